// CPU count and pinning, the raw monotonic clock, and small integer helpers
// (integer square root, byte swaps, MurmurHash3).
#ifndef KEL_COMMON_BASE_CPU_H
#define KEL_COMMON_BASE_CPU_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

extern "C" {

// Configured processors, at least 1.
int32_t kel_com_Cpu_getCount(void);
// Restricts the calling thread to the CPUs of mask (bit n = CPU n). Always 0:
// a mask naming no existing CPU leaves the thread where it was.
kel_com_Status kel_com_Cpu_setAffinity(kel_com_MemCtx* ctx, uint32_t mask);
// Raw monotonic clock in nanoseconds; 0 when it cannot be read.
int64_t kel_com_Clock_nowNs(void);

// floor(sqrt(n)) for n >= 0.
int32_t kel_com_Math_isqrt(int32_t n);
kel_com_Status kel_com_Math_swap16(void* p);
kel_com_Status kel_com_Math_swap32(void* p);
kel_com_Status kel_com_Math_swap64(void* p);
// 1 for n < 2, else fibonacci(n - 2) + fibonacci(n - 1).
int64_t kel_com_Math_fibonacci(int32_t n);

// MurmurHash3 x86_32 seeded with *state; the hash is stored back.
void kel_com_Hash_murmur3(uint32_t* state, const void* data, int32_t len);
// MurmurHash3 x86_128; lanes start from state[0..3], the result is stored back.
void kel_com_Hash_murmur3x128(uint32_t state[4], const void* data, int32_t len);

int32_t kel_com_Util_toBool(int32_t v);
void* kel_com_Util_passThrough(void* p);
int32_t kel_com_Util_getConstant(void);

}  // extern "C"

// On the library's own threads (kel_com_Thread), where only the library's
// code runs and every pin goes through kel_com_Cpu_setAffinity, the thread
// keeps a record of the mask it was last given and a repeated pin to that
// mask makes no system call while the thread still runs on one of its CPUs.
// kel_com_Thread turns the record on for the threads it starts; code that
// hands such a thread to anything else (a caller's callback) forgets it.
void kel_com_Cpu_keepAffinityRecord(bool on);
void kel_com_Cpu_forgetAffinity(void);

#endif  // KEL_COMMON_BASE_CPU_H
