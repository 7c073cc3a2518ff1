// kel-test-labels: simd
// The primitives' vector row bodies against the per-sample formulas of the
// operations, written here from their definitions (clamps, low bits, wraps,
// IEEE single precision), on every instruction set built here: widths 1 to
// 67, rows at odd addresses in exact-size buffers with guard bytes, the
// count each body reports (a body that does nothing fails on the vector
// targets), and in-place calls through the whole-image operations.
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/image/arith.h"
#include "common/image/arith_scalar.h"
#include "common/image/bitshift.h"
#include "common/image/blend.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/prim_simd.h"
#include "common/image/resize_geometry.h"
#include "tests/support/simd_testing.h"

namespace {

using namespace kel_com_image;
using kel_test::GuardedRows;

constexpr uint8_t kUntouched = 0xC3;

int bytesOf(int code) { return code == 1 ? 1 : code == 3 ? 2 : 4; }

// Sample i of a row of the given type code, as the operations widen it:
// unsigned zero-extended, INT32 signed, FLOAT as its value.
double sampleAt(const uint8_t* row, int code, int32_t i) {
  switch (code) {
    case 1: return row[i];
    case 3: { uint16_t v; memcpy(&v, row + 2 * i, 2); return v; }
    case 4: { int32_t v; memcpy(&v, row + 4 * i, 4); return v; }
    default: { float v; memcpy(&v, row + 4 * i, 4); return v; }
  }
}

// Stores an integer result's low bits, or a float, as sample i.
void storeAt(uint8_t* row, int code, int32_t i, double v) {
  if (code == 5) {
    const float f = static_cast<float>(v);
    memcpy(row + 4 * i, &f, 4);
    return;
  }
  const uint32_t u = static_cast<uint32_t>(static_cast<int64_t>(v));
  memcpy(row + bytesOf(code) * i, &u, static_cast<size_t>(bytesOf(code)));
}

int64_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
double clampTo(double v, double hi) { return v < 0 ? 0 : v > hi ? hi : v; }
float clearSign(float f) { return std::fabs(f); }

// Pixel-wise formulas per operation and pair (a, b already widened; d the
// destination's old value for multiply-accumulate).
double pixelwiseOracle(PixelOp op, PrimPair pair, double a, double b, double d) {
  const int dst = pair >> 8;
  const double hi = dst == 1 ? 255 : 65535;
  if (pair == kPairF32F32) {
    const float x = static_cast<float>(a), y = static_cast<float>(b);
    switch (op) {
      case kPixAdd: return x + y;
      case kPixSub: return x - y;
      case kPixMul: return x * y;
      case kPixDiv: return x / y;
      case kPixMac: { const float p = x * y; return static_cast<float>(d) + p; }
      case kPixAbsDiff: return clearSign(x - y);
      case kPixMax: return x >= y ? x : y;
      case kPixMin: return x <= y ? x : y;
      default: return clearSign(x);
    }
  }
  const int64_t x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
  switch (op) {
    case kPixAdd: return pair == kPairU8U8 ? clampTo(x + y, 255) : wrap32(x + y);
    case kPixSub: return pair == kPairI32I32 ? wrap32(x - y) : clampTo(x - y, pair == kPairU16U16 ? 65535 : 255);
    case kPixMul: return pair == kPairU16U16 ? clampTo(x * y, hi) : wrap32(x * y);
    // Truncating, in 64 bits; a zero divisor gives 0 (the phone's rule).
    case kPixDiv: return y == 0 ? 0 : wrap32(x / y);
    case kPixAbsDiff: { const int64_t t = wrap32(x - y); return wrap32(t < 0 ? -t : t); }
    case kPixMax: return x > y ? x : y;
    case kPixMin: return x < y ? x : y;
    case kPixAbs: return wrap32(x < 0 ? -x : x);
    default: return x;  // copy
  }
}

struct PixCase {
  PixelOp op;
  PrimPair pair;
};
// Every operation and pair the whole-image operations route to a vector body.
const PixCase kPixCases[] = {
    {kPixAdd, kPairU8U8},      {kPixSub, kPairU8U8},       {kPixMul, kPairU8U8},     {kPixAbsDiff, kPairU8U8},
    {kPixMax, kPairU8U8},      {kPixMin, kPairU8U8},       {kPixSub, kPairU16U16},   {kPixMul, kPairU16U16},
    {kPixAbsDiff, kPairU16U16}, {kPixMax, kPairU16U16},    {kPixMin, kPairU16U16},   {kPixAdd, kPairI32U8},
    {kPixSub, kPairI32U8},     {kPixMul, kPairI32U8},      {kPixAbsDiff, kPairI32U8}, {kPixMax, kPairI32U8},
    {kPixMin, kPairI32U8},     {kPixCopy, kPairI32U8},     {kPixAdd, kPairI32I32},   {kPixSub, kPairI32I32},
    {kPixMul, kPairI32I32},    {kPixDiv, kPairI32I32},     {kPixAbsDiff, kPairI32I32}, {kPixMax, kPairI32I32},   {kPixMin, kPairI32I32},
    {kPixAbs, kPairI32I32},    {kPixAbs, kPairU8I32},      {kPixAdd, kPairF32F32},   {kPixSub, kPairF32F32},
    {kPixMul, kPairF32F32},    {kPixDiv, kPairF32F32},     {kPixMac, kPairF32F32},   {kPixAbsDiff, kPairF32F32},
    {kPixMax, kPairF32F32},    {kPixMin, kPairF32F32},     {kPixAbs, kPairF32F32},
};

// Random source samples: bytes, and for wider types values that reach the
// edges of their range (INT32_MIN, 65535, special floats) often.
void randomSamples(std::mt19937& rng, uint8_t* p, int code, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t r = rng();
    if (code == 5) {
      const uint32_t u = rng() % 3 == 0 ? kel_test::specialFloatBits(rng, true) : r;
      memcpy(p + 4 * i, &u, 4);
    } else if (code == 4) {
      const int32_t edges[] = {INT32_MIN, INT32_MAX, -1, 0, 255, -256, 65536};
      const int32_t v = rng() % 4 == 0 ? edges[rng() % 7] : static_cast<int32_t>(r) >> (rng() % 24);
      memcpy(p + 4 * i, &v, 4);
    } else if (code == 3) {
      const uint16_t v = rng() % 4 == 0 ? 65535 : static_cast<uint16_t>(r >> (rng() % 16));
      memcpy(p + 2 * i, &v, 2);
    } else {
      p[i] = static_cast<uint8_t>(r >> 24);
    }
  }
}

// Equal samples, NaNs of any payload counting as equal unless exactNaNs: the
// arithmetic bodies do not promise which of two NaN operands comes out.
bool sameSample(const uint8_t* got, const uint8_t* want, int code, int32_t i, bool exactNaNs) {
  const int b = bytesOf(code);
  if (memcmp(got + b * i, want + b * i, static_cast<size_t>(b)) == 0) return true;
  return !exactNaNs && code == 5 && std::isnan(sampleAt(got, 5, i)) && std::isnan(sampleAt(want, 5, i));
}

// The float operations whose result is one operand's bits (abs: with the
// sign cleared), a NaN of any kind handed on as it is; their value through
// double would quieten a signalling NaN.
bool handsOnBits(PixelOp op) { return op == kPixMax || op == kPixMin || op == kPixAbs; }
uint32_t handedOnBits(PixelOp op, uint32_t a, uint32_t b) {
  const float x = kel_com_bitsFloat(a), y = kel_com_bitsFloat(b);
  switch (op) {
    case kPixMax: return x >= y ? a : b;
    case kPixMin: return x <= y ? a : b;
    default: return a & 0x7FFFFFFFu;
  }
}

// Runs body(out, n) on an output row prefilled with kUntouched at an odd
// address with guard bytes after it; checks that the count is within the
// row (and not 0 on a vector target once the row holds a few vectors), that
// the samples it covers equal want, and that nothing past them changed.
void checkBody(int dstCode, int32_t n, const std::vector<uint8_t>& want,
               const std::function<int64_t(uint8_t*, int32_t)>& body, const std::string& what,
               int32_t minForVector = 64, bool exactNaNs = false) {
  const int b = bytesOf(dstCode);
  GuardedRows out(1, b * n, kUntouched);
  const int64_t done = body(out.data(), n);
  SCOPED_TRACE(what + " n=" + std::to_string(n));
  ASSERT_GE(done, 0);
  ASSERT_LE(done, n);
  if (n >= minForVector && kel_com_image::rowSimdTarget() != HWY_SCALAR) {
    EXPECT_GT(done, 0);
  }
  for (int64_t i = 0; i < done; ++i)
    if (!sameSample(out.data(), want.data(), dstCode, static_cast<int32_t>(i), exactNaNs)) {
      uint32_t gotBits = 0, wantBits = 0;
      memcpy(&gotBits, out.data() + bytesOf(dstCode) * i, static_cast<size_t>(bytesOf(dstCode)));
      memcpy(&wantBits, want.data() + bytesOf(dstCode) * i, static_cast<size_t>(bytesOf(dstCode)));
      ADD_FAILURE() << "sample " << i << " got " << sampleAt(out.data(), dstCode, static_cast<int32_t>(i))
                    << " want " << sampleAt(want.data(), dstCode, static_cast<int32_t>(i)) << std::hex << " (0x"
                    << gotBits << " against 0x" << wantBits << ")";
      return;
    }
  for (int64_t i = done * b; i < int64_t{n} * b; ++i) ASSERT_EQ(kUntouched, out.data()[i]) << "byte " << i;
  EXPECT_TRUE(out.guardIntact());
}

class PrimSimd : public kel_test::SimdCtxTest {
 protected:
  void SetUp() override {
    SimdCtxTest::SetUp();
    ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());
  }
};

TEST_P(PrimSimd, PixelwiseRowsMatchTheFormulas) {
  std::mt19937 rng(11);
  for (const PixCase& c : kPixCases) {
    const int dc = c.pair >> 8, sc = c.pair & 0xff;
    for (int32_t n = 1; n <= 67; ++n) {
      GuardedRows a(1, bytesOf(sc) * n), b(1, bytesOf(sc) * n);
      randomSamples(rng, a.data(), sc, n);
      randomSamples(rng, b.data(), sc, n);
      std::vector<uint8_t> acc(static_cast<size_t>(bytesOf(dc)) * n, kUntouched), want(acc.size());
      if (c.op == kPixMac) randomSamples(rng, acc.data(), dc, n);
      const bool bits = c.pair == kPairF32F32 && handsOnBits(c.op);
      for (int32_t i = 0; i < n; ++i) {
        storeAt(want.data(), dc, i,
                pixelwiseOracle(c.op, c.pair, sampleAt(a.data(), sc, i), sampleAt(b.data(), sc, i),
                                c.op == kPixMac ? sampleAt(acc.data(), dc, i) : 0));
        if (bits) {
          uint32_t x, y;
          memcpy(&x, a.data() + 4 * i, 4), memcpy(&y, b.data() + 4 * i, 4);
          const uint32_t r = handedOnBits(c.op, x, y);
          memcpy(want.data() + 4 * i, &r, 4);
        }
      }
      checkBody(dc, n, want, [&](uint8_t* out, int32_t len) {
        if (c.op == kPixMac) memcpy(out, acc.data(), acc.size());
        const int32_t done = pixelwiseRowVec(c.op, c.pair, out, a.data(), b.data(), len);
        // The accumulator's untouched part must read as untouched.
        if (c.op == kPixMac) memset(out + bytesOf(dc) * done, kUntouched, acc.size() - bytesOf(dc) * static_cast<size_t>(done));
        return done;
      }, "pixelwise op " + std::to_string(c.op) + " pair " + std::to_string(c.pair), 64, bits);
    }
  }
}

// INT32 division where double lanes could go wrong: zero divisors, -1 (the
// one quotient beyond INT32 range), quotients just below an integer whose
// rounding must not reach it, and the extremes. Every lane of every vector
// gets each case, in the vector part and through the whole-image operation.
TEST_P(PrimSimd, Int32DivisionEdgeCases) {
  const struct {
    int32_t a, b, q;
  } cases[] = {
      {7, -2, -3},       {-7, 2, -3},         {5, 0, 0},           {0, 0, 0},          {INT32_MIN, 0, 0},
      {INT32_MIN, -1, INT32_MIN},             {INT32_MAX, -1, -INT32_MAX},             {INT32_MIN, 1, INT32_MIN},
      {INT32_MIN, INT32_MIN, 1},              {INT32_MAX, INT32_MIN, 0},               {-1, INT32_MIN, 0},
      {INT32_MIN, INT32_MAX, -1},             {INT32_MAX, INT32_MAX, 1},               {INT32_MAX - 1, INT32_MAX, 0},
      {INT32_MAX, 2, 1073741823},             {INT32_MIN, 3, -715827882},              {2147483646, 46341, 46340},
      {-2147483647, 65536, -32767},           {INT32_MIN, -2, 1073741824},             {1, 0x7fffffff, 0},
  };
  constexpr int32_t kCases = sizeof cases / sizeof cases[0];
  const int32_t n = 67;
  GuardedRows a(1, 4 * n), b(1, 4 * n);
  for (int32_t shift = 0; shift < kCases; shift += 7) {
    std::vector<uint8_t> want(4 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const auto& c = cases[(i + shift) % kCases];
      memcpy(a.data() + 4 * i, &c.a, 4);
      memcpy(b.data() + 4 * i, &c.b, 4);
      memcpy(want.data() + 4 * i, &c.q, 4);
    }
    checkBody(4, n, want, [&](uint8_t* out, int32_t len) {
      return pixelwiseRowVec(kPixDiv, kPairI32I32, out, a.data(), b.data(), len);
    }, "division edges shift " + std::to_string(shift), 8);
    kel_com_ImageOps ops;
    kel_com_ImageOps_init(&ops, &ctx_);
    kel_com_Image ia, ib;
    for (auto p : {std::make_pair(&ia, &a), std::make_pair(&ib, &b)}) {
      kel_com_Image_init(p.first, nullptr);
      kel_com_ImagePlanes planes = {};
      planes.one.plane[0] = p.second->data(), planes.one.stride[0] = 4 * n;
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(p.first, n, 1, &planes, KEL_COM_PF_INT32));
    }
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_divide(&ops, &ia, &ia, &ib));
    EXPECT_EQ(0, memcmp(a.data(), want.data(), want.size())) << "in place, shift " << shift;
    EXPECT_TRUE(a.guardIntact());
    kel_com_Image_destroy(&ia);
    kel_com_Image_destroy(&ib);
  }
}

// Scalar-operand formulas: the exact result stored by the pair's rule.
double scalarOracle(ScalarOp op, PrimPair pair, double s, int32_t k, float v) {
  if (pair == kPairF32F32) {
    const float x = static_cast<float>(s);
    switch (op) {
      case kScAdd: return x + v;
      case kScSub: return x - v;
      case kScSubFrom: return v - x;
      case kScMul: return x * v;
      case kScMax: return x >= v ? x : v;
      default: return x <= v ? x : v;
    }
  }
  const int64_t x = static_cast<int64_t>(s);
  int64_t r;
  switch (op) {
    case kScAdd: r = x + k; break;
    case kScSub: r = x - k; break;
    case kScSubFrom: r = k - x; break;
    case kScMul: r = x * k; break;
    case kScMax: r = x > k ? x : k; break;
    default: r = x < k ? x : k; break;
  }
  const bool clamps = op != kScMax && op != kScMin && !(op == kScAdd && pair == kPairU16U16);
  if (pair == kPairU8U8 && clamps) return clampTo(static_cast<double>(r), 255);
  if (pair == kPairU16U16 && clamps) return clampTo(static_cast<double>(r), 65535);
  return static_cast<double>(wrap32(r));  // low bits: storeAt keeps the type's width
}

TEST_P(PrimSimd, ScalarOperandRowsMatchTheFormulas) {
  std::mt19937 rng(12);
  const PrimPair pairs[] = {kPairU8U8, kPairU16U16, kPairI32U8, kPairI32I32, kPairF32F32};
  const int32_t ks[] = {0, 3, -2, 255, 256, 300, 511, 600, -1, -300, 65535, 65536, 70000, -70000, INT32_MAX, INT32_MIN};
  const float vs[] = {0.0f, -0.0f, 2.5f, -1e30f, INFINITY};
  for (PrimPair pair : pairs)
    for (int op = kScAdd; op < kScNone; ++op)
      for (int32_t n : {1, 7, 16, 33, 67}) {
        if (op == kScSubFrom && pair == kPairU16U16) continue;  // refused by the operation
        for (size_t q = 0; q < sizeof ks / sizeof ks[0]; ++q) {
          const int dc = pair >> 8, sc = pair & 0xff;
          const int32_t k = ks[q];
          const float v = vs[q % 5];
          GuardedRows s(1, bytesOf(sc) * n);
          randomSamples(rng, s.data(), sc, n);
          std::vector<uint8_t> want(static_cast<size_t>(bytesOf(dc)) * n);
          for (int32_t i = 0; i < n; ++i)
            storeAt(want.data(), dc, i, scalarOracle(static_cast<ScalarOp>(op), pair, sampleAt(s.data(), sc, i), k, v));
          checkBody(dc, n, want, [&](uint8_t* out, int32_t len) {
            return scalarOperandRowVec(static_cast<ScalarOp>(op), pair, out, s.data(), len, k, v);
          }, "scalar op " + std::to_string(op) + " pair " + std::to_string(pair) + " k " + std::to_string(k));
        }
      }
}

// A NaN operand of any kind leaves the float row to the scalar body (which
// arith_scalar_test holds to the rule): the vector body writes nothing.
TEST_P(PrimSimd, NanOperandLeavesTheFloatRowToTheScalarBody) {
  std::mt19937 rng(17);
  const int32_t n = 67;
  GuardedRows s(1, 4 * n);
  randomSamples(rng, s.data(), 5, n);
  for (size_t k = 0; k < kel_test::kNanKinds; ++k)
    for (int op = kScAdd; op < kScNone; ++op) {
      const float v = kel_com_bitsFloat(kel_test::nanKind(k));
      const std::vector<uint8_t> untouched(4 * static_cast<size_t>(n), kUntouched);
      checkBody(5, n, untouched, [&](uint8_t* out, int32_t len) -> int64_t {
        const int32_t done = scalarOperandRowVec(static_cast<ScalarOp>(op), kPairF32F32, out, s.data(), len, 0, v);
        EXPECT_EQ(0, done);
        return done;
      }, "NaN operand op " + std::to_string(op) + " kind " + std::to_string(k), n + 1);
    }
}

TEST_P(PrimSimd, ShiftRowsMatchTheFormulas) {
  std::mt19937 rng(13);
  const PrimPair pairs[] = {kPairU8U8,  kPairU8U16,  kPairU8I32, kPairU16U8,
                            kPairU16U16, kPairU16I32, kPairI32U8, kPairI32I32};
  for (PrimPair pair : pairs)
    for (bool left : {false, true})
      for (int32_t m : {0, 1, 4, 8, 15, 16, 31})
        for (int32_t n = 1; n <= 67; n += 3) {
          const int dc = pair >> 8, sc = pair & 0xff;
          GuardedRows s(1, bytesOf(sc) * n);
          randomSamples(rng, s.data(), sc, n);
          std::vector<uint8_t> want(static_cast<size_t>(bytesOf(dc)) * n);
          for (int32_t i = 0; i < n; ++i) {
            const int64_t x = static_cast<int64_t>(sampleAt(s.data(), sc, i));
            // Widened to 32 bits, shifted, cut: arithmetic right for INT32.
            const uint32_t u = static_cast<uint32_t>(x);
            const uint32_t r = left ? u << m : sc == 4 ? static_cast<uint32_t>(static_cast<int32_t>(u) >> m) : u >> m;
            storeAt(want.data(), dc, i, static_cast<double>(static_cast<int32_t>(r)));
          }
          checkBody(dc, n, want, [&](uint8_t* out, int32_t len) { return shiftRowVec(pair, left, out, s.data(), len, m); },
                    "shift pair " + std::to_string(pair) + (left ? " left " : " right ") + std::to_string(m));
        }
}

// Weights from 0 to 255: inside the map's range, its ends, and beyond it
// (read as 128).
TEST_P(PrimSimd, BlendRowsMatchTheFormulas) {
  std::mt19937 rng(14);
  for (int32_t n = 1; n <= 67; ++n) {
    for (int channels : {0, 1, 3}) {  // 0: the rounded blend, one weight a byte
      const int32_t bytes = n * (channels == 3 ? 3 : 1);
      GuardedRows a(1, bytes), b(1, bytes), w(1, n);
      kel_test::randomBytes(rng, a.data(), bytes);
      kel_test::randomBytes(rng, b.data(), bytes);
      kel_test::randomBytes(rng, w.data(), n);
      for (int32_t i = 0; i < n; i += 5) w.data()[i] = i % 2 ? 128 : 0;
      std::vector<uint8_t> want(bytes);
      for (int32_t i = 0; i < bytes; ++i) {
        const int32_t x = channels == 3 ? i / 3 : i;
        const int32_t wt = w.data()[x] > 128 ? 128 : w.data()[x];
        const int32_t av = a.data()[i], bv = b.data()[i];
        want[i] = static_cast<uint8_t>(channels == 0 ? (av * wt + bv * (128 - wt) + 64) >> 7 : (wt * av + (128 - wt) * bv) >> 7);
      }
      checkBody(1, bytes, want, [&](uint8_t* out, int32_t) -> int64_t {
        if (channels == 0) return blendRoundRowVec(out, a.data(), b.data(), w.data(), n);
        return static_cast<int64_t>(blendTruncRowVec(channels, out, a.data(), b.data(), w.data(), n)) * channels;
      }, "blend channels " + std::to_string(channels), channels == 3 ? 3 * 64 : 64);
    }
  }
}

TEST_P(PrimSimd, PatternFillRowsHoldThePattern) {
  for (int bytes : {2, 4})
    for (int32_t n = 1; n <= 67; ++n) {
      const uint32_t pattern = 0x89ABCDEFu;
      std::vector<uint8_t> want(static_cast<size_t>(bytes) * n);
      for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(pattern >> (8 * (i % bytes)));
      checkBody(bytes == 2 ? 3 : 4, n, want, [&](uint8_t* out, int32_t len) { return fillPatternRowVec(out, len, pattern, bytes); },
                "fill " + std::to_string(bytes));
    }
}

// The 8-sample blocks at 7-bit weights, written out from the block rule:
// sample k of the block at x uses p = ((x >> 8) & 0x7f) + lane offset k,
// pixel (x >> 15) + (p >> 7) and weight p & 0x7f on the next pixel.
TEST_P(PrimSimd, EnlargingBlocksFollowTheBlockRule) {
  std::mt19937 rng(15);
  const int32_t sides[][2] = {{2, 17}, {4, 8}, {5, 67}, {7, 67}, {10, 33}, {17, 40}, {33, 33}, {40, 67}, {3, 256}, {64, 130}};
  for (int sampleBytes : {1, 2})
    for (const auto& sd : sides) {
      const int32_t sw = sd[0], dw = sd[1];
      const ResizeGeometry g = resizeGeometry(sw, dw);
      GuardedRows row(1, sampleBytes * sw);
      kel_test::randomBytes(rng, row.data(), static_cast<size_t>(sampleBytes) * sw);
      // The block phase starts where the left edge ends.
      int32_t j0 = 0;
      int64_t x0 = g.startX;
      while (x0 < 0) x0 += g.stepX, ++j0;
      const int32_t limit = dw - 0x40000 / g.stepX;
      if (j0 >= limit) continue;
      std::vector<uint8_t> want(static_cast<size_t>(sampleBytes) * dw, kUntouched);
      int64_t x = x0;
      for (int32_t j = j0; j < limit; j += 8, x += 8 * int64_t{g.stepX})
        for (int k = 0; k < 8; ++k) {
          const int32_t p = static_cast<int32_t>((x >> 8) & 0x7f) + ((k * g.stepX + 128) >> 8);
          const int32_t c = static_cast<int32_t>(x >> 15) + (p >> 7), w = p & 0x7f;
          const double a = sampleAt(row.data(), sampleBytes == 1 ? 1 : 3, c);
          const double b = sampleAt(row.data(), sampleBytes == 1 ? 1 : 3, c + 1);
          storeAt(want.data(), sampleBytes == 1 ? 1 : 3, j + k, (static_cast<int32_t>(a) * (128 - w) + static_cast<int32_t>(b) * w + 64) >> 7);
        }
      // The body writes from j0 on; the samples before it are the caller's.
      std::vector<uint8_t> shifted(want.begin() + static_cast<ptrdiff_t>(sampleBytes) * j0, want.end());
      checkBody(sampleBytes == 1 ? 1 : 3, dw - j0, shifted, [&](uint8_t* out, int32_t) -> int64_t {
        int64_t xv = x0;
        uint8_t* line = out - static_cast<ptrdiff_t>(sampleBytes) * j0;
        const int32_t j = enlargeBlocksVec(line, sampleBytes, row.data(), sw, j0, limit, &xv, g.stepX, g.lane);
        EXPECT_EQ(x0 + int64_t{j - j0} * g.stepX, xv);
        EXPECT_EQ(0, (j - j0) % 8);
        return j - j0;
      }, "enlarge " + std::to_string(sw) + " to " + std::to_string(dw) + " bytes " + std::to_string(sampleBytes));
    }
}

// In place through the whole-image operations: the destination is the
// first source, at an odd address with guard bytes, over widths 1 to 67.
TEST_P(PrimSimd, InPlaceOperationsMatchACopy) {
  std::mt19937 rng(16);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx_);
  const kel_com_PixelFormat formats[] = {KEL_COM_PF_UINT8, KEL_COM_PF_UINT16, KEL_COM_PF_INT32, KEL_COM_PF_FLOAT};
  for (kel_com_PixelFormat f : formats)
    for (int32_t w = 1; w <= 67; w += 2) {
      const int code = f == KEL_COM_PF_UINT8 ? 1 : f == KEL_COM_PF_UINT16 ? 3 : f == KEL_COM_PF_INT32 ? 4 : 5;
      const int32_t bytes = bytesOf(code) * w;
      GuardedRows a(2, bytes), b(2, bytes), d(2, bytes), ad(2, bytes);
      randomSamples(rng, a.data(), code, 2 * w);
      randomSamples(rng, b.data(), code, 2 * w);
      memcpy(ad.data(), a.data(), a.bytes());
      kel_com_Image ia, ib, id, iad;
      for (auto p : {std::make_pair(&ia, &a), std::make_pair(&ib, &b), std::make_pair(&id, &d), std::make_pair(&iad, &ad)}) {
        kel_com_Image_init(p.first, nullptr);
        kel_com_ImagePlanes planes = {};
        planes.one.plane[0] = p.second->data(), planes.one.stride[0] = bytes;
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(p.first, w, 2, &planes, f));
      }
      // Into a separate destination, then in place on a copy of a.
      const kel_com_Status s1 = kel_com_ImageOps_subtract(&ops, &id, &ia, &ib);
      const kel_com_Status s2 = kel_com_ImageOps_subtract(&ops, &iad, &iad, &ib);
      EXPECT_EQ(s1, s2);
      EXPECT_EQ(0, memcmp(d.data(), ad.data(), d.bytes())) << "subtract format " << f << " w " << w;
      if (f == KEL_COM_PF_INT32) {
        memcpy(ad.data(), a.data(), a.bytes());
        EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_divide(&ops, &id, &ia, &ib));
        EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_divide(&ops, &iad, &iad, &ib));
        EXPECT_EQ(0, memcmp(d.data(), ad.data(), d.bytes())) << "divide format " << f << " w " << w;
      }
      const kel_com_Status s3 = kel_com_ImageOps_maxScalar(&ops, &id, &ia, 3.0f);
      memcpy(ad.data(), a.data(), a.bytes());
      const kel_com_Status s4 = kel_com_ImageOps_maxScalar(&ops, &iad, &iad, 3.0f);
      EXPECT_EQ(s3, s4);
      EXPECT_EQ(0, memcmp(d.data(), ad.data(), d.bytes())) << "maxScalar format " << f << " w " << w;
      if (f != KEL_COM_PF_FLOAT) {
        const kel_com_Status s5 = kel_com_ImageOps_shift(&ops, &id, &ia, -3);
        memcpy(ad.data(), a.data(), a.bytes());
        const kel_com_Status s6 = kel_com_ImageOps_shift(&ops, &iad, &iad, -3);
        EXPECT_EQ(s5, s6);
        EXPECT_EQ(KEL_COM_OK, s5);
        EXPECT_EQ(0, memcmp(d.data(), ad.data(), d.bytes())) << "shift format " << f << " w " << w;
      }
      for (const GuardedRows* g : {&a, &b, &d, &ad}) EXPECT_TRUE(g->guardIntact());
      for (kel_com_Image* i : {&ia, &ib, &id, &iad}) kel_com_Image_destroy(i);
    }
}

// Rows that overlap in memory without being the same samples keep the
// one-sample order: a destination one sample past its source carries each
// result into the next sample.
TEST_P(PrimSimd, OverlappingRowsKeepTheSampleOrder) {
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx_);
  const int32_t w = 40;
  std::vector<uint8_t> buf(w + 1, 1);
  kel_com_Image src, dst;
  kel_com_Image_init(&src, nullptr);
  kel_com_Image_init(&dst, nullptr);
  kel_com_ImagePlanes ps = {}, pd = {};
  ps.one.plane[0] = buf.data(), ps.one.stride[0] = w + 1;
  pd.one.plane[0] = buf.data() + 1, pd.one.stride[0] = w + 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&src, w, 1, &ps, KEL_COM_PF_UINT8));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&dst, w, 1, &pd, KEL_COM_PF_UINT8));
  // dst[x] = src[x] + 1 with dst[x] == src[x + 1]: 1, 2, 3, ...
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_addScalar(&ops, &dst, &src, 1.0f));
  for (int32_t x = 0; x <= w; ++x) EXPECT_EQ(x + 1, buf[x]) << x;
  for (kel_com_Image* i : {&src, &dst}) kel_com_Image_destroy(i);
}

KEL_SIMD_TARGET_SUITE(PrimSimd);

}  // namespace
