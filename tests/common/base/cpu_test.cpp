// kel-test-labels: threads
// CPU count and affinity, the clock, and the integer helpers.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/base/cpu.h"
#include "common/base/cpu_testing.h"
#include "common/base/thread.h"

namespace {

uint32_t currentMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
  uint32_t mask = 0;
  for (int c = 0; c < 32; ++c)
    if (CPU_ISSET(c, &set)) mask |= 1u << c;
  return mask;
}

TEST(Cpu, CountCoversTheCpusWeMayRunOn) {
  int32_t n = kel_com_Cpu_getCount();
  ASSERT_GE(n, 1);
  cpu_set_t set;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
  EXPECT_GE(n, CPU_COUNT(&set));
}

// Pinning runs on a thread of its own, so the test process keeps its CPUs.
TEST(Cpu, AffinityReadsBackThroughTheSystem) {
  std::thread([] {
    const uint32_t allowed = currentMask();
    ASSERT_NE(0u, allowed);
    const uint32_t lowest = allowed & (0u - allowed);
    const uint32_t highest = 1u << (31 - __builtin_clz(allowed));

    EXPECT_EQ(KEL_COM_OK, kel_com_Cpu_setAffinity(nullptr, lowest));
    EXPECT_EQ(lowest, currentMask());
    EXPECT_EQ(KEL_COM_OK, kel_com_Cpu_setAffinity(nullptr, lowest | highest));
    EXPECT_EQ(lowest | highest, currentMask());
    // All CPUs: at least those the thread started with, and only CPUs that exist.
    EXPECT_EQ(KEL_COM_OK, kel_com_Cpu_setAffinity(nullptr, 0xFFFFFFFFu));
    const uint32_t all = currentMask();
    EXPECT_EQ(allowed, all & allowed);
    if (kel_com_Cpu_getCount() < 32) {
      EXPECT_EQ(0u, all >> kel_com_Cpu_getCount());
    }

    EXPECT_EQ(KEL_COM_OK, kel_com_Cpu_setAffinity(nullptr, lowest));
    // Masks naming no usable CPU succeed and leave the thread where it was.
    uint32_t none = ~allowed & (kel_com_Cpu_getCount() < 32 ? 0x80000000u : 0u);
    EXPECT_EQ(KEL_COM_OK, kel_com_Cpu_setAffinity(nullptr, none));
    EXPECT_EQ(lowest, currentMask());
    EXPECT_EQ(KEL_COM_OK, kel_com_Cpu_setAffinity(nullptr, 0));
    EXPECT_EQ(lowest, currentMask());
  }).join();
}

// The library's own threads skip a pin to the mask they already hold, but
// never when something else moved them meanwhile; other threads always pin.
TEST(Cpu, RepeatedPinOnTheLibrarysThreadsMakesNoSystemCall) {
  const uint32_t allowed = currentMask();
  if (__builtin_popcount(allowed) < 2) GTEST_SKIP() << "needs two CPUs";
  const uint32_t lowest = allowed & (0u - allowed);
  const uint32_t highest = 1u << (31 - __builtin_clz(allowed));

  kel_com_Thread thread;
  kel_com_Thread_init(&thread, nullptr);
  auto own = [](void* arg) -> kel_com_Status {
    const uint32_t* m = static_cast<const uint32_t*>(arg);
    const uint32_t lowest = m[0], highest = m[1];
    const long calls = kel_com_CpuTesting_getSystemCalls();
    kel_com_Cpu_setAffinity(nullptr, lowest);
    kel_com_Cpu_setAffinity(nullptr, lowest);
    EXPECT_EQ(calls + 1, kel_com_CpuTesting_getSystemCalls());
    EXPECT_EQ(lowest, currentMask());
    // Moved behind the library's back: the thread now runs outside its record.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(31 - __builtin_clz(highest), &set);
    EXPECT_EQ(0, sched_setaffinity(0, sizeof set, &set));
    kel_com_Cpu_setAffinity(nullptr, lowest);
    EXPECT_EQ(calls + 2, kel_com_CpuTesting_getSystemCalls());
    EXPECT_EQ(lowest, currentMask());
    // A forgotten record, another mask, a mask the system refuses: each pins.
    kel_com_Cpu_forgetAffinity();
    kel_com_Cpu_setAffinity(nullptr, lowest);
    kel_com_Cpu_setAffinity(nullptr, lowest | highest);
    kel_com_Cpu_setAffinity(nullptr, 0);
    kel_com_Cpu_setAffinity(nullptr, 0);
    EXPECT_EQ(calls + 6, kel_com_CpuTesting_getSystemCalls());
    EXPECT_EQ(lowest | highest, currentMask());
    return KEL_COM_OK;
  };
  uint32_t masks[2] = {lowest, highest};
  ASSERT_EQ(KEL_COM_OK, kel_com_Thread_start(&thread, own, masks));
  EXPECT_EQ(KEL_COM_OK, kel_com_Thread_join(&thread));

  std::thread([lowest] {
    const long calls = kel_com_CpuTesting_getSystemCalls();
    kel_com_Cpu_setAffinity(nullptr, lowest);
    kel_com_Cpu_setAffinity(nullptr, lowest);
    EXPECT_EQ(calls + 2, kel_com_CpuTesting_getSystemCalls());
  }).join();
}

int64_t rawClockNs() {
  struct timespec ts;
  EXPECT_EQ(0, clock_gettime(CLOCK_MONOTONIC_RAW, &ts));
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// The raw monotonic clock in nanoseconds: every reading lies between two
// direct readings of that clock taken around it.
TEST(Clock, RawMonotonicNanoseconds) {
  int64_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    const int64_t before = rawClockNs();
    const int64_t now = kel_com_Clock_nowNs();
    const int64_t after = rawClockNs();
    ASSERT_LE(before, now);
    ASSERT_LE(now, after);
    ASSERT_LE(last, now);
    last = now;
  }
  EXPECT_GT(last, 0);
}

TEST(Isqrt, SmallValues) {
  const int32_t cases[][2] = {{0, 0},   {1, 1},    {2, 1},    {3, 1},    {4, 2},
                              {15, 3},  {16, 4},   {255, 15}, {256, 16}, {2147395599, 46339},
                              {2147395600, 46340}, {2147483647, 46340}};
  for (const auto& c : cases) EXPECT_EQ(c[1], kel_com_Math_isqrt(c[0])) << c[0];
}

TEST(ByteSwap, ReversesInPlace) {
  uint8_t b2[] = {1, 2}, b4[] = {1, 2, 3, 4}, b8[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t w2[] = {2, 1}, w4[] = {4, 3, 2, 1}, w8[] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(KEL_COM_OK, kel_com_Math_swap16(b2));
  EXPECT_EQ(KEL_COM_OK, kel_com_Math_swap32(b4));
  EXPECT_EQ(KEL_COM_OK, kel_com_Math_swap64(b8));
  EXPECT_EQ(0, memcmp(b2, w2, 2));
  EXPECT_EQ(0, memcmp(b4, w4, 4));
  EXPECT_EQ(0, memcmp(b8, w8, 8));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Math_swap16(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Math_swap32(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Math_swap64(nullptr));
}

TEST(Fibonacci, FirstTermsAndRecurrence) {
  const int64_t want[] = {1, 1, 2, 3, 5, 8, 13, 21};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(want[n], kel_com_Math_fibonacci(n));
  EXPECT_EQ(1, kel_com_Math_fibonacci(-4));
  EXPECT_EQ(1346269, kel_com_Math_fibonacci(30));  // F(31)
}

// The published verification of MurmurHash3: hash the keys {}, {0}, {0,1}, ...
// up to 255 bytes with seed 256 - length, hash the concatenated results with
// seed 0, and read the first four bytes little-endian.
template <int kWords, typename Hash>
uint32_t verification(Hash hash) {
  uint8_t key[256];
  uint32_t hashes[256 * kWords];
  for (int i = 0; i < 256; ++i) {
    key[i] = (uint8_t)i;
    uint32_t st[kWords];
    for (auto& w : st) w = 256u - i;
    hash(st, key, i);
    memcpy(&hashes[i * kWords], st, sizeof(st));
  }
  uint32_t fin[kWords] = {};
  hash(fin, hashes, (int32_t)sizeof(hashes));
  return fin[0];
}

TEST(Murmur3, PublishedVerificationValues) {
  EXPECT_EQ(0xB0F57EE3u, (verification<1>(kel_com_Hash_murmur3)));
  EXPECT_EQ(0xB3ECE62Au, (verification<4>(kel_com_Hash_murmur3x128)));
  uint32_t h = 0;
  kel_com_Hash_murmur3(&h, "", 0);
  EXPECT_EQ(0u, h);
}

// The tail is read byte by byte, never past the end: a key ending at the last
// byte of a buffer hashes like the same key elsewhere (ASan sees any overread).
TEST(Murmur3, TailStaysInsideTheData) {
  std::vector<uint8_t> buf(64);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = (uint8_t)(i * 37 + 1);
  for (int len = 0; len <= 19; ++len) {
    std::vector<uint8_t> exact(buf.end() - len, buf.end());
    uint32_t a = 7, b = 7;
    kel_com_Hash_murmur3(&a, buf.data() + buf.size() - len, len);
    kel_com_Hash_murmur3(&b, exact.data(), len);
    EXPECT_EQ(a, b) << len;
    uint32_t c[4] = {1, 2, 3, 4}, d[4] = {1, 2, 3, 4};
    kel_com_Hash_murmur3x128(c, buf.data() + buf.size() - len, len);
    kel_com_Hash_murmur3x128(d, exact.data(), len);
    EXPECT_EQ(0, memcmp(c, d, sizeof(c))) << len;
  }
}

}  // namespace
