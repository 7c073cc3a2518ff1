// CPU count and pinning, clock, integer square root, byte swaps and hashes.
#include "common/base/cpu.h"
#include "common/base/cpu_testing.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// Blocks are little-endian whatever the host.
inline uint32_t loadLe32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void (*g_affinityHook)(uint32_t) = NULL;

// The calling thread's record of its pin (see kel_com_Cpu_keepAffinityRecord).
thread_local bool t_recordKept = false;
thread_local bool t_maskKnown = false;
thread_local uint32_t t_mask = 0;
thread_local long t_systemCalls = 0;

// A pin to the mask the thread already holds changes nothing. The current CPU
// outside the recorded mask shows that something else moved the thread (the
// system takes a pinned thread off a CPU that goes offline): then the record
// is not trusted.
bool alreadyPinned(uint32_t mask) {
  if (!t_recordKept || !t_maskKnown || t_mask != mask) return false;
  const int cpu = sched_getcpu();
  return cpu >= 0 && cpu < 32 && ((mask >> cpu) & 1u) != 0;
}

int64_t fib(int32_t n) { return n < 2 ? 1 : fib(n - 2) + fib(n - 1); }

}  // namespace

extern "C" {

int32_t kel_com_Cpu_getCount(void) {
  long n = sysconf(_SC_NPROCESSORS_CONF);
  return n <= 1 ? 1 : (int32_t)n;
}

kel_com_Status kel_com_Cpu_setAffinity(kel_com_MemCtx* ctx, uint32_t mask) {
  (void)ctx;
  void (*hook)(uint32_t) = __atomic_load_n(&g_affinityHook, __ATOMIC_ACQUIRE);
  if (hook) {
    hook(mask);
    t_maskKnown = false;
    return KEL_COM_OK;
  }
  if (alreadyPinned(mask)) return KEL_COM_OK;
  // The platform's own call, whatever the processor architecture; a mask
  // without any existing CPU is refused by the kernel and changes nothing.
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 32; ++cpu)
    if (mask & (1u << cpu)) CPU_SET(cpu, &set);
  const bool pinned = sched_setaffinity(0, sizeof(set), &set) == 0;
  ++t_systemCalls;
  t_maskKnown = t_recordKept && pinned;
  t_mask = mask;
  return KEL_COM_OK;
}

int64_t kel_com_Clock_nowNs(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) return 0;
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int32_t kel_com_Math_isqrt(int32_t n) {
  // Newton's step below would divide by zero once x reaches 0.
  if (n <= 0) return 0;
  int32_t x = 1;
  if (n >= 2) {
    int32_t m = n;
    do {
      x *= 2;
      m >>= 1;
    } while (x < m);
  }
  for (;;) {
    int32_t y = (n / x + x) >> 1;
    if (y >= x) break;
    x = y;
  }
  return x;
}

kel_com_Status kel_com_Math_swap16(void* p) {
  if (p == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  uint8_t* b = static_cast<uint8_t*>(p);
  uint8_t t = b[0];
  b[0] = b[1];
  b[1] = t;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Math_swap32(void* p) {
  if (p == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  uint8_t* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 2; ++i) {
    uint8_t t = b[i];
    b[i] = b[3 - i];
    b[3 - i] = t;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Math_swap64(void* p) {
  if (p == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  uint8_t* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) {
    uint8_t t = b[i];
    b[i] = b[7 - i];
    b[7 - i] = t;
  }
  return KEL_COM_OK;
}

int64_t kel_com_Math_fibonacci(int32_t n) { return fib(n); }

void kel_com_Hash_murmur3(uint32_t* state, const void* data, int32_t len) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
  uint32_t h1 = *state;
  int32_t nblocks = len / 4;
  for (int32_t i = 0; i < nblocks; ++i) {
    uint32_t k1 = loadLe32(bytes + 4 * i);
    k1 *= c1;
    k1 = rotl32(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl32(h1, 13);
    h1 = h1 * 5 + 0xe6546b64u;
  }
  const uint8_t* tail = bytes + 4 * nblocks;
  uint32_t k1 = 0;
  switch (len & 3) {
    case 3:
      k1 ^= (uint32_t)tail[2] << 16;
      [[fallthrough]];
    case 2:
      k1 ^= (uint32_t)tail[1] << 8;
      [[fallthrough]];
    case 1:
      k1 ^= tail[0];
      k1 *= c1;
      k1 = rotl32(k1, 15);
      k1 *= c2;
      h1 ^= k1;
  }
  h1 ^= (uint32_t)len;
  *state = fmix32(h1);
}

void kel_com_Hash_murmur3x128(uint32_t state[4], const void* data, int32_t len) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const int32_t nblocks = len / 16;
  uint32_t h1 = state[0], h2 = state[1], h3 = state[2], h4 = state[3];
  const uint32_t c1 = 0x239b961bu, c2 = 0xab0e9789u, c3 = 0x38b34ae5u, c4 = 0xa1e38b93u;

  for (int32_t i = 0; i < nblocks; ++i) {
    const uint8_t* b = bytes + 16 * i;
    uint32_t k1 = loadLe32(b), k2 = loadLe32(b + 4), k3 = loadLe32(b + 8), k4 = loadLe32(b + 12);
    k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
    h1 = rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1bu;
    k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
    h2 = rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747u;
    k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
    h3 = rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35u;
    k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
    h4 = rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17u;
  }

  const uint8_t* tail = bytes + 16 * nblocks;
  uint32_t k1 = 0, k2 = 0, k3 = 0, k4 = 0;
  switch (len & 15) {
    case 15: k4 ^= (uint32_t)tail[14] << 16; [[fallthrough]];
    case 14: k4 ^= (uint32_t)tail[13] << 8; [[fallthrough]];
    case 13:
      k4 ^= (uint32_t)tail[12];
      k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
      [[fallthrough]];
    case 12: k3 ^= (uint32_t)tail[11] << 24; [[fallthrough]];
    case 11: k3 ^= (uint32_t)tail[10] << 16; [[fallthrough]];
    case 10: k3 ^= (uint32_t)tail[9] << 8; [[fallthrough]];
    case 9:
      k3 ^= (uint32_t)tail[8];
      k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
      [[fallthrough]];
    case 8: k2 ^= (uint32_t)tail[7] << 24; [[fallthrough]];
    case 7: k2 ^= (uint32_t)tail[6] << 16; [[fallthrough]];
    case 6: k2 ^= (uint32_t)tail[5] << 8; [[fallthrough]];
    case 5:
      k2 ^= (uint32_t)tail[4];
      k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
      [[fallthrough]];
    case 4: k1 ^= (uint32_t)tail[3] << 24; [[fallthrough]];
    case 3: k1 ^= (uint32_t)tail[2] << 16; [[fallthrough]];
    case 2: k1 ^= (uint32_t)tail[1] << 8; [[fallthrough]];
    case 1:
      k1 ^= (uint32_t)tail[0];
      k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
  }

  h1 ^= (uint32_t)len; h2 ^= (uint32_t)len; h3 ^= (uint32_t)len; h4 ^= (uint32_t)len;
  h1 += h2; h1 += h3; h1 += h4;
  h2 += h1; h3 += h1; h4 += h1;
  h1 = fmix32(h1); h2 = fmix32(h2); h3 = fmix32(h3); h4 = fmix32(h4);
  h1 += h2; h1 += h3; h1 += h4;
  h2 += h1; h3 += h1; h4 += h1;
  state[0] = h1;
  state[1] = h2;
  state[2] = h3;
  state[3] = h4;
}

void kel_com_CpuTesting_setAffinityHook(void (*hook)(uint32_t mask)) {
  __atomic_store_n(&g_affinityHook, hook, __ATOMIC_RELEASE);
}

long kel_com_CpuTesting_getSystemCalls(void) { return t_systemCalls; }

int32_t kel_com_Util_toBool(int32_t v) { return v != 0 ? 1 : 0; }

void* kel_com_Util_passThrough(void* p) { return p; }

int32_t kel_com_Util_getConstant(void) { return 6400; }

}  // extern "C"

void kel_com_Cpu_keepAffinityRecord(bool on) {
  t_recordKept = on;
  t_maskKnown = false;
}

void kel_com_Cpu_forgetAffinity(void) { t_maskKnown = false; }
