// kel-test-libs: kel_python3
// The random generator: 100000 draws against the Python standard library's
// Mersenne Twister started from the same state, the
// published MT19937 value, integer ranges and floating-point draws computed
// from the reference words, the library's own seeding, and failures.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/base/random.h"

namespace {

struct RandomTest : ::testing::Test {
  kel_com_MemCtx ctx;
  void SetUp() override { kel_com_MemCtx_init(&ctx, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
};

// Ends the generator on every path, an assertion that returns early too: its
// state is not left behind for the leak checker. A copy would end the same
// state twice.
struct Generator {
  kel_com_Random rng;
  explicit Generator(kel_com_MemCtx* ctx) { kel_com_Random_init(&rng, ctx); }
  ~Generator() { kel_com_Random_destroy(&rng); }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;
};

// The reference: the Python standard library's Mersenne Twister. The state
// words are installed with random.setstate as a state that twists before its
// first output (position 624), as the generator under test does, and the
// draws are getrandbits(32), which returns one raw 32-bit output.
const char kReferenceScript[] = R"(import random, sys
words = [int(w) for w in open(sys.argv[1]).read().split()]
assert len(words) == 624
random.setstate((3, tuple(words) + (624,), None))
count = int(sys.argv[2])
sys.stdout.write("\n".join(str(random.getrandbits(32)) for _ in range(count)) + "\n")
)";

// A temporary file holding TEXT, its path in *path; false with why in *why
// when it cannot be made or written.
bool writeTemp(const std::string& text, std::string* path, std::string* why) {
  static const char kTemplate[] = "/tmp/kel_random_XXXXXX";
  char name[sizeof kTemplate];
  memcpy(name, kTemplate, sizeof kTemplate);
  const int fd = mkstemp(name);
  if (fd < 0) {
    *why = std::string("cannot make a temporary file like ") + kTemplate + ": " + strerror(errno);
    return false;
  }
  *path = name;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    *why = *path + ": " + strerror(errno);
    close(fd);
    return false;
  }
  const bool written = fputs(text.c_str(), f) >= 0;
  if (fclose(f) != 0 || !written) {
    *why = "cannot write the temporary file " + *path;
    return false;
  }
  return true;
}

// What a file holds; empty when it cannot be read.
std::string readFile(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

// COUNT draws of the reference generator from the given 624 words; fewer,
// with why in *why (the interpreter's own error output among it), when the
// interpreter the tree was configured with could not run the script.
std::vector<uint32_t> pythonDraws(const uint32_t* state, int count, std::string* why) {
  std::string words;
  for (int i = 0; i < 624; ++i) words += std::to_string(state[i]) + "\n";
  std::string script, stateFile, errors;
  std::vector<uint32_t> out;
  if (writeTemp(kReferenceScript, &script, why) && writeTemp(words, &stateFile, why) &&
      writeTemp("", &errors, why)) {
    // The oracle is no part of what is tested: a library preloaded into this
    // program (a sanitizer's runtime, say) is not handed on to it.
    const std::string cmd = std::string("env -u LD_PRELOAD '") + KEL_PYTHON3 + "' -S -E " + script + " " +
                            stateFile + " " + std::to_string(count) + " 2>" + errors;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      unsigned long v;
      while (static_cast<int>(out.size()) < count && fscanf(p, "%lu", &v) == 1) out.push_back(static_cast<uint32_t>(v));
      const int status = pclose(p);
      if (status != 0 || static_cast<int>(out.size()) != count) {
        const std::string end = status == -1          ? "could not be waited for"
                                : WIFEXITED(status)   ? "exited with " + std::to_string(WEXITSTATUS(status))
                                : WIFSIGNALED(status) ? "was ended by signal " + std::to_string(WTERMSIG(status))
                                                      : "ended with wait status " + std::to_string(status);
        *why = cmd + "\n" + end + " after " + std::to_string(out.size()) + " of " + std::to_string(count) +
               " draws; its error output:\n" + readFile(errors);
      }
    } else {
      *why = std::string("cannot start ") + cmd + ": " + strerror(errno);
    }
  }
  for (const std::string* f : {&script, &stateFile, &errors})
    if (!f->empty()) unlink(f->c_str());
  if (static_cast<int>(out.size()) != count) out.clear();
  return out;
}

// The reference words read in order.
struct Stream {
  const std::vector<uint32_t>& words;
  size_t at = 0;
  uint32_t next() { return words.at(at++); }
};

// nextInt written the textbook way: reject 31-bit values at or above the
// largest multiple of the range; a power of two takes the top bits; a range
// wider than 2^31 takes whole words that fall inside.
int32_t expectedInt(Stream& s, int32_t lo, int32_t hi) {
  const int64_t width = int64_t{hi} - lo;
  uint32_t v = s.next();
  if (width <= 0) return static_cast<int32_t>(v);
  if (width >= (int64_t{1} << 31)) {
    while (!(lo <= static_cast<int32_t>(v) && static_cast<int32_t>(v) < hi)) v = s.next();
    return static_cast<int32_t>(v);
  }
  if ((width & (width - 1)) == 0) {
    int k = 0;
    while ((int64_t{1} << k) < width) ++k;
    return static_cast<int32_t>(lo + (k ? int64_t{v >> (32 - k)} : 0));
  }
  const int64_t limit = width * ((int64_t{1} << 31) / width);
  int64_t q = v >> 1;
  while (q >= limit) q = s.next() >> 1;
  return static_cast<int32_t>(lo + q % width);
}

TEST_F(RandomTest, DrawsMatchPythonMersenneTwister) {
  Generator gen(&ctx);
  kel_com_Random& rng = gen.rng;
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, 20260101));
  ASSERT_EQ(624, rng.n);
  const int kDraws = 100000;
  std::string why;
  const std::vector<uint32_t> want = pythonDraws(rng.state, kDraws, &why);
  ASSERT_EQ(static_cast<size_t>(kDraws), want.size()) << why;
  for (int i = 0; i < kDraws; ++i) ASSERT_EQ(want[i], kel_com_Random_nextU32(&rng)) << "draw " << i;

  // The same state through the range and floating-point draws.
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, 20260101));
  Stream s{want};
  struct Range {
    int32_t lo, hi;
  };
  const Range ranges[] = {
      {0, 1},          {0, 7},          {0, 8},         {-5, 1000},           {0, 1 << 30},
      {0, (1 << 30) + 1},                // about half of the 31-bit values are redrawn
      {INT_MIN, INT_MAX}, {-(1 << 30), 1 << 30}, {INT_MIN, 0},  // 2^31 and wider: whole words
      {5, 5},          {7, 3},          {100, 101},     {INT_MAX - 6, INT_MAX},
  };
  const int nRanges = static_cast<int>(sizeof(ranges) / sizeof(ranges[0]));
  int i = 0;
  while (s.at + 8 < want.size() - 64) {
    const Range& r = ranges[i % nRanges];
    ASSERT_EQ(expectedInt(s, r.lo, r.hi), kel_com_Random_nextInt(&rng, r.lo, r.hi))
        << "call " << i << " [" << r.lo << ", " << r.hi << ")";
    switch (i % 4) {
      case 0: {
        const float want_ = ldexpf(static_cast<float>(s.next() >> 8), -24);
        ASSERT_EQ(want_, kel_com_Random_nextFloat(&rng));
        break;
      }
      case 1: {
        const float want_ = static_cast<float>(s.next() >> 8) / 16777215.0f;
        ASSERT_EQ(want_, kel_com_Random_nextFloatClosed(&rng));
        break;
      }
      case 2: {
        const uint64_t hi = s.next(), lo = s.next();
        ASSERT_EQ(ldexp(static_cast<double>((hi << 21) | (lo >> 11)), -53), kel_com_Random_nextDouble(&rng));
        break;
      }
      default: {
        const uint64_t hi = s.next(), lo = s.next();
        const double want_ = static_cast<double>((hi << 21) | (lo >> 11)) / 9007199254740991.0;
        ASSERT_EQ(want_, kel_com_Random_nextDoubleClosed(&rng));
        break;
      }
    }
    ++i;
  }
}

TEST_F(RandomTest, PublishedMt19937Value) {
  // The reference seeding of 5489 installed as the state: the first output is
  // 3499211612 and the 10000th is 4123659995.
  Generator gen(&ctx);
  kel_com_Random& rng = gen.rng;
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, 1));
  rng.state[0] = 5489;
  for (uint32_t i = 1; i < 624; ++i) rng.state[i] = 1812433253u * (rng.state[i - 1] ^ (rng.state[i - 1] >> 30)) + i;
  rng.index = 0;
  EXPECT_EQ(3499211612u, kel_com_Random_nextU32(&rng));
  uint32_t v = 0;
  for (int i = 2; i <= 10000; ++i) v = kel_com_Random_nextU32(&rng);
  EXPECT_EQ(4123659995u, v);
}

// The library's seeding, as stated: a 4096-word table from the running value,
// then state words picked from it by the value's top 12 bits.
std::vector<uint32_t> expectedSeeding(uint32_t x, int n) {
  auto step = [](uint32_t y) { return y * (2 * y + 3) + 1; };
  std::vector<uint32_t> table(4096), state(n);
  for (uint32_t& e : table) {
    const uint32_t g = step(x);
    e = (g & 0xFFFF0000u) | (x >> 16);
    x = step(g);
  }
  for (uint32_t& w : state) {
    w = table[x >> 20];
    x = step(x);
  }
  return state;
}

TEST_F(RandomTest, OwnSeedingAndBothParameterSets) {
  Generator gen(&ctx);
  kel_com_Random& rng = gen.rng;
  EXPECT_EQ(1, rng.type);
  EXPECT_EQ(18880, kel_com_Random_getWorkSize());
  for (int type : {1, 0}) {
    const int n = type ? 624 : 351;
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
      rng.type = type;
      ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, seed));
      ASSERT_EQ(n, rng.n);
      EXPECT_EQ(0, rng.index);
      EXPECT_EQ(expectedSeeding(seed, n), std::vector<uint32_t>(rng.state, rng.state + n)) << type << " " << seed;
    }
  }
  // Type 0 draws: the twist with its tap 46 words on (397 mod 351) and the
  // MT11213A matrix and tempering, written out directly.
  rng.type = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, 99));
  std::vector<uint32_t> mt = expectedSeeding(99, 351);
  for (int k = 0; k < 2000; ++k) {
    const int i = k % 351;
    const uint32_t y = (mt[i] & 0x80000000u) | (mt[(i + 1) % 351] & 0x7FFFFFFFu);
    uint32_t z = mt[(i + 46) % 351] ^ (y >> 1) ^ (y & 1 ? 0xCCAB8EE7u : 0u);
    mt[i] = z;
    z ^= z >> 11;
    z ^= (z << 7) & 0x31B6AB00u;
    z ^= (z << 15) & 0xFFE50000u;
    z ^= z >> 17;
    ASSERT_EQ(z, kel_com_Random_nextU32(&rng)) << k;
  }
  // Two generators seeded alike agree; reseeding restarts the sequence.
  Generator otherGen(&ctx);
  kel_com_Random& other = otherGen.rng;
  rng.type = 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, 7));
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&other, 7));
  std::vector<uint32_t> first;
  for (int k = 0; k < 1000; ++k) {
    first.push_back(kel_com_Random_nextU32(&rng));
    ASSERT_EQ(first.back(), kel_com_Random_nextU32(&other));
  }
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, 7));
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(first[k], kel_com_Random_nextU32(&rng));
}

// Inverse of the MT19937 tempering, so a chosen output can be planted.
uint32_t untemper(uint32_t z) {
  auto undoRight = [](uint32_t y, int shift) {
    uint32_t x = y;
    for (int i = 0; i < 32; i += shift) x = y ^ (x >> shift);
    return x;
  };
  auto undoLeft = [](uint32_t y, int shift, uint32_t mask) {
    uint32_t x = y;
    for (int i = 0; i < 32; i += shift) x = y ^ ((x << shift) & mask);
    return x;
  };
  z = undoRight(z, 18);
  z = undoLeft(z, 15, 0xEFC60000u);
  z = undoLeft(z, 7, 0x9D2C5680u);
  return undoRight(z, 11);
}

TEST_F(RandomTest, RangeAndFloatEdges) {
  Generator gen(&ctx);
  kel_com_Random& rng = gen.rng;
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, 3));
  // The next output is all ones: the twisted word is state[397] when words 0 and 1 are 0.
  auto plant = [&](uint32_t output) {
    rng.index = 0;
    rng.state[0] = rng.state[1] = 0;
    rng.state[397] = untemper(output);
  };
  plant(0xFFFFFFFFu);
  ASSERT_EQ(0xFFFFFFFFu, kel_com_Random_nextU32(&rng));
  plant(0xFFFFFF00u);
  EXPECT_EQ(1.0f, kel_com_Random_nextFloatClosed(&rng));
  plant(0xFFFFFFFFu);
  EXPECT_EQ(1.0f - ldexpf(1.0f, -24), kel_com_Random_nextFloat(&rng));
  plant(0x12345678u);
  EXPECT_EQ(0x12345678, kel_com_Random_nextInt(&rng, 5, 5));  // raw draws
  plant(0x87654321u);
  EXPECT_EQ(static_cast<int32_t>(0x87654321u), kel_com_Random_nextInt(&rng, 7, 3));

  // Counts of a rejection range and a power-of-two range stay near uniform;
  // [0, 1) only gives 0; the widest range never gives its upper end.
  int counts7[7] = {}, counts8[8] = {};
  for (int k = 0; k < 70000; ++k) {
    const int32_t a = kel_com_Random_nextInt(&rng, 0, 7);
    const int32_t b = kel_com_Random_nextInt(&rng, 0, 8);
    ASSERT_TRUE(a >= 0 && a < 7 && b >= 0 && b < 8);
    ++counts7[a];
    ++counts8[b];
    ASSERT_EQ(0, kel_com_Random_nextInt(&rng, 0, 1));
    ASSERT_LT(kel_com_Random_nextInt(&rng, INT_MIN, INT_MAX), INT_MAX);
  }
  for (int c : counts7) EXPECT_NEAR(10000, c, 500);
  for (int c : counts8) EXPECT_NEAR(8750, c, 500);
  kel_com_Random_destroy(&rng);
  EXPECT_EQ(nullptr, rng.state);
  EXPECT_EQ(624, rng.n);  // parameters stay
}

TEST_F(RandomTest, SeedingFailures) {
  Generator gen(&ctx);
  kel_com_Random& rng = gen.rng;
  rng.type = 2;
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_Random_seed(&rng, 1));
  EXPECT_EQ(nullptr, rng.state);
  EXPECT_EQ(0u, kel_com_Random_nextU32(&rng));  // unseeded: zeros, no crash
  EXPECT_EQ(0, kel_com_Random_nextInt(&rng, 0, 7));

  // A reseed without memory for the state or for the table keeps the
  // generator as it was.
  rng.type = 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&rng, 5));
  Generator twinGen(&ctx);
  kel_com_Random& twin = twinGen.rng;
  ASSERT_EQ(KEL_COM_OK, kel_com_Random_seed(&twin, 5));
  for (int failing = 1; failing <= 2; ++failing) {
    kel_com_MemTesting_failAfter(failing, 0);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Random_seed(&rng, 6));
    kel_com_MemTesting_failAfter(0, 0);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(kel_com_Random_nextU32(&twin), kel_com_Random_nextU32(&rng));
  }
  // Type 0 asks for 351 words (1404 bytes), and a failure there keeps the type-1 state too.
  rng.type = 0;
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Random_seed(&rng, 6));
  EXPECT_EQ(624, rng.n);
  EXPECT_EQ(kel_com_Random_nextU32(&twin), kel_com_Random_nextU32(&rng));
}

}  // namespace
