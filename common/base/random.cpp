// The Mersenne-Twister random generator: the library's own seeding, one twist
// step per draw, and integer and floating-point draws built on 32-bit words.
#include "common/base/random.h"

#include <stddef.h>
#include <string.h>

namespace {

constexpr int32_t kTableWords = 4096;

struct Params {
  int32_t n, m, r;
  uint32_t a;
  int32_t u, s;
  uint32_t b;
  int32_t t;
  uint32_t c;
  int32_t l;
};

// Type 1 is MT19937. Type 0 takes the sizes, matrix and tempering of MT11213A
// but keeps m = 397 and r = 31, so its second tap is the word 46 places on.
constexpr Params kParams[2] = {
    {351, 397, 31, 0xCCAB8EE7u, 11, 7, 0x31B6AB00u, 15, 0xFFE50000u, 17},
    {624, 397, 31, 0x9908B0DFu, 11, 7, 0x9D2C5680u, 15, 0xEFC60000u, 18},
};

inline uint32_t step(uint32_t x) { return x * (2 * x + 3) + 1; }

// 53 random bits: the first draw's 32 above the second draw's top 21.
inline uint64_t next53(kel_com_Random* rng) {
  const uint64_t d1 = kel_com_Random_nextU32(rng);
  const uint64_t d2 = kel_com_Random_nextU32(rng);
  return (d1 << 21) + (d2 >> 11);
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Random_init(kel_com_Random* rng, kel_com_MemCtx* ctx) {
  memset(rng, 0, sizeof(*rng));
  rng->type = 1;
  rng->ctx = ctx;
  return KEL_COM_OK;
}

int32_t kel_com_Random_getWorkSize(void) {
  return kTableWords * static_cast<int32_t>(sizeof(uint32_t)) + kParams[1].n * static_cast<int32_t>(sizeof(uint32_t));
}

kel_com_Status kel_com_Random_seed(kel_com_Random* rng, uint32_t seed) {
  if (rng->type != 0 && rng->type != 1) {
    kel_com_Mem_free(rng->ctx, rng->state);
    rng->state = NULL;
    return KEL_COM_ERROR_FAILED;
  }
  const Params& p = kParams[rng->type];
  // Everything is allocated before the earlier state is given up: a reseed
  // that cannot get memory leaves the generator as it was.
  uint32_t* state = static_cast<uint32_t*>(kel_com_Mem_malloc(rng->ctx, static_cast<size_t>(p.n) * sizeof(uint32_t)));
  if (!state) return KEL_COM_ERROR_NO_MEMORY;
  uint32_t* table = static_cast<uint32_t*>(kel_com_Mem_malloc(rng->ctx, kTableWords * sizeof(uint32_t)));
  if (!table) {
    kel_com_Mem_free(rng->ctx, state);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  // The state words are picked, by the top 12 bits of the running value, from
  // a table filled from the same running value.
  uint32_t x = seed;
  for (int32_t i = 0; i < kTableWords; ++i) {
    const uint32_t g = step(x);
    table[i] = (g & 0xFFFF0000u) | (x >> 16);
    x = step(g);
  }
  for (int32_t i = 0; i < p.n; ++i) {
    state[i] = table[x >> 20];
    x = step(x);
  }
  kel_com_Mem_free(rng->ctx, table);
  kel_com_Mem_free(rng->ctx, rng->state);

  rng->w = 32;
  rng->n = p.n;
  rng->m = p.m;
  rng->r = p.r;
  rng->upperMask = 0x80000000u;
  rng->lowerMask = 0x7FFFFFFFu;
  rng->u = p.u;
  rng->l = p.l;
  rng->s = p.s;
  rng->t = p.t;
  rng->a = p.a;
  rng->b = p.b;
  rng->c = p.c;
  rng->state = state;
  rng->index = 0;
  return KEL_COM_OK;
}

uint32_t kel_com_Random_nextU32(kel_com_Random* rng) {
  // An unseeded generator draws zeros rather than reading through NULL.
  if (!rng->state || rng->n <= 0) return 0;
  uint32_t* st = rng->state;
  const int32_t n = rng->n;
  const int32_t i = rng->index;
  const uint32_t y = (st[i] & rng->upperMask) | (st[(i + 1) % n] & rng->lowerMask);
  uint32_t z = (y >> 1) ^ ((y & 1u) ? rng->a : 0u);
  z ^= st[(i + rng->m) % n];
  st[i] = z;
  rng->index = (i + 1) % n;
  z ^= z >> rng->u;
  z ^= (z << rng->s) & rng->b;
  z ^= (z << rng->t) & rng->c;
  z ^= z >> rng->l;
  return z;
}

int32_t kel_com_Random_nextInt(kel_com_Random* rng, int32_t lo, int32_t hi) {
  uint32_t v = kel_com_Random_nextU32(rng);
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
  if (d <= 0) {
    if (lo >= hi) return static_cast<int32_t>(v);
    // The range is wider than 2^31: draw until a value falls inside it.
    while (!(lo <= static_cast<int32_t>(v) && static_cast<int32_t>(v) < hi)) v = kel_com_Random_nextU32(rng);
    return static_cast<int32_t>(v);
  }
  uint32_t q = v >> 1;
  if ((d & (d - 1)) == 0) return lo + static_cast<int32_t>((uint64_t{q} * static_cast<uint32_t>(d)) >> 31);
  uint32_t r = q % static_cast<uint32_t>(d);
  // q in the incomplete last bucket of 31-bit values: draw again.
  while (int64_t{q} - r + (d - 1) > INT32_MAX) {
    q = kel_com_Random_nextU32(rng) >> 1;
    r = q % static_cast<uint32_t>(d);
  }
  return static_cast<int32_t>(int64_t{lo} + r);
}

float kel_com_Random_nextFloatClosed(kel_com_Random* rng) {
  return static_cast<float>(kel_com_Random_nextU32(rng) >> 8) / 16777215.0f;
}

float kel_com_Random_nextFloat(kel_com_Random* rng) {
  return static_cast<float>(kel_com_Random_nextU32(rng) >> 8) * (1.0f / 16777216.0f);
}

double kel_com_Random_nextDoubleClosed(kel_com_Random* rng) {
  return static_cast<double>(next53(rng)) / 9007199254740991.0;
}

double kel_com_Random_nextDouble(kel_com_Random* rng) {
  return static_cast<double>(next53(rng)) * (1.0 / 9007199254740992.0);
}

kel_com_Status kel_com_Random_destroy(kel_com_Random* rng) {
  kel_com_Mem_free(rng->ctx, rng->state);
  rng->state = NULL;
  return KEL_COM_OK;
}

}  // extern "C"
