// The Mersenne-Twister random generator with its parameters in the record.
#ifndef KEL_COMMON_BASE_RANDOM_H
#define KEL_COMMON_BASE_RANDOM_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_Random {
  int32_t w;  // word size, 32
  int32_t n;  // state words
  int32_t m;  // offset of the second tap
  int32_t r;  // separation point of one word
  uint32_t upperMask;
  uint32_t lowerMask;
  int32_t u;  // tempering shifts: u and l right, s and t left
  int32_t l;
  int32_t s;
  int32_t t;
  uint32_t a;  // twist matrix constant
  uint32_t b;  // tempering mask with s
  uint32_t c;  // tempering mask with t
  int32_t index;     // next state word to twist
  uint32_t* state;   // n words
  int32_t type;      // parameter set: 1 (MT19937, the default) or 0; set before seeding
  kel_com_MemCtx* ctx;
} kel_com_Random;

kel_com_Status kel_com_Random_init(kel_com_Random* rng, kel_com_MemCtx* ctx);
// Bytes seeding the default type holds at its peak.
int32_t kel_com_Random_getWorkSize(void);
kel_com_Status kel_com_Random_seed(kel_com_Random* rng, uint32_t seed);
uint32_t kel_com_Random_nextU32(kel_com_Random* rng);
// Uniform in [lo, hi); lo >= hi gives a raw draw.
int32_t kel_com_Random_nextInt(kel_com_Random* rng, int32_t lo, int32_t hi);
float kel_com_Random_nextFloatClosed(kel_com_Random* rng);    // [0, 1]
float kel_com_Random_nextFloat(kel_com_Random* rng);          // [0, 1)
double kel_com_Random_nextDoubleClosed(kel_com_Random* rng);  // [0, 1]
double kel_com_Random_nextDouble(kel_com_Random* rng);        // [0, 1)
kel_com_Status kel_com_Random_destroy(kel_com_Random* rng);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_RANDOM_H
