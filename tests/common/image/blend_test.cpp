// Blend, stretch and table lookup: the worked values, random images against
// the truncating and rounding formulas, the chroma rows' weights, refused
// keys, and the stretch and lookup ranges.
#include <gtest/gtest.h>

#include <math.h>

#include "common/image/blend.h"
#include "primitives_testing.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_prim_test::TestImage;

constexpr int U8 = 1, I32 = 4, F32 = 5, RGB = 9, BGR = 10, NV12 = 48, NV21 = 49;

class Blend : public kel_test::OpsTest {};

int clampW(int w) { return w > 128 ? 128 : w; }
int truncBlend(int a, int b, int w) { return (clampW(w) * a + (128 - clampW(w)) * b) >> 7; }
int roundBlend(int a, int b, int w) { return (a * clampW(w) + b * (128 - clampW(w)) + 64) >> 7; }

// Weights spread over 0..128, with the ends frequent.
void randomWeights(TestImage& w, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < w->height; ++y)
    for (int x = 0; x < w->width * (w->format == RGB ? 3 : 1); ++x) {
      const uint32_t r = rng() % 8;
      w.row(0, y)[x] = static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 128 : rng() % 129);
    }
}

TEST_F(Blend, TruncatingKeysMatchTheFormula) {
  for (int fmt : {U8, RGB, BGR}) {
    const int ch = fmt == U8 ? 1 : 3;
    TestImage a(11, 6, fmt, 2), b(11, 6, fmt, 1), w(11, 6, U8, 3), dst(11, 6, fmt, 4);
    a.randomize(1);
    b.randomize(2);
    randomWeights(w, 3);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blend(&ops_, dst.get(), a.get(), b.get(), w.get()));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 11 * ch; ++x)
        ASSERT_EQ(truncBlend(a.row(0, y)[x], b.row(0, y)[x], w.row(0, y)[x / ch]), dst.row(0, y)[x])
            << fmt << " at " << x << "," << y;
  }
}

// Luma of every row and chroma from the even rows' weights, every chroma byte
// of an odd width included; the weight map differs between the two rows of a
// pair, so taking the odd row's weights would show.
TEST_F(Blend, Yuv420BlendRoundsAndTakesChromaWeightsFromEvenRows) {
  for (int fmt : {NV12, NV21})
    for (int width : {7, 16}) {
      SCOPED_TRACE(testing::Message() << fmt << " width " << width);
      const int h = 9;
      TestImage a(width, h, fmt, 1), b(width, h, fmt, 2), w(width, h, U8, 3), dst(width, h, fmt);
      a.randomize(4);
      b.randomize(5);
      randomWeights(w, 6);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blend(&ops_, dst.get(), a.get(), b.get(), w.get()));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(roundBlend(a.row(0, y)[x], b.row(0, y)[x], w.row(0, y)[x]), dst.row(0, y)[x]);
      const int cb = (width + 1) & ~1;
      for (int r = 0; r < (h + 1) / 2; ++r)
        for (int j = 0; j < cb; ++j)
          ASSERT_EQ(roundBlend(a.row(1, r)[j], b.row(1, r)[j], w.row(0, 2 * r)[std::min(j, width - 1)]),
                    dst.row(1, r)[j])
              << "chroma " << j << "," << r;
    }
}

TEST_F(Blend, WorkedValues) {
  // 1 and 0 at weight 64: truncation gives 0, the 4:2:0 rounding 1.
  TestImage a(2, 2, U8), b(2, 2, U8), w(2, 2, U8), d(2, 2, U8);
  memset(a.row(0, 0), 1, 4);
  memset(b.row(0, 0), 0, 4);
  memset(w.row(0, 0), 64, 4);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blend(&ops_, d.get(), a.get(), b.get(), w.get()));
  EXPECT_EQ(0, d.row(0, 0)[0]);
  TestImage na(2, 2, NV12), nb(2, 2, NV12), nd(2, 2, NV12);
  memset(na.row(0, 0), 1, 4);
  memset(nb.row(0, 0), 0, 4);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blend(&ops_, nd.get(), na.get(), nb.get(), w.get()));
  EXPECT_EQ(1, nd.row(0, 0)[0]);

  // Weight 128 gives a, weight 0 gives b, on every path.
  for (int fmt : {U8, RGB, BGR, NV12, NV21})
    for (int weight : {0, 128}) {
      TestImage pa(9, 5, fmt), pb(9, 5, fmt), pw(9, 5, U8), pd(9, 5, fmt);
      pa.randomize(7);
      pb.randomize(8);
      memset(pw.row(0, 0), weight, pw.bytes(0));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blend(&ops_, pd.get(), pa.get(), pb.get(), pw.get()));
      EXPECT_EQ((weight ? pa : pb).samples(), pd.samples()) << fmt << " weight " << weight;
    }
}

TEST_F(Blend, RefusedKeysLeaveTheDestination) {
  struct Case {
    int dst, a;
  } cases[] = {{RGB, U8}, {47, 47}, {U8, RGB}, {NV12, NV21}, {F32, F32}, {11, 11}};
  for (const Case& c : cases) {
    TestImage d(4, 4, c.dst), a(4, 4, c.a), b(4, 4, c.a), w(4, 4, U8);
    d.randomize(9);
    const auto before = d.snapshot();
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_blend(&ops_, d.get(), a.get(), b.get(), w.get()));
    EXPECT_EQ(before, d.snapshot());
  }
}

TEST_F(Blend, BandedRunsTheJobOfTheDestinationFormat) {
  // RGB888 of width 10: all 30 bytes of a row, each under its own weight byte.
  TestImage a(10, 5, RGB), b(10, 5, RGB), w(10, 5, RGB), d(10, 5, RGB);
  a.randomize(10);
  b.randomize(11);
  randomWeights(w, 12);
  kel_com_BlendBandArg arg{&ops_, d.get(), a.get(), b.get(), w.get(), -1, -1, -1, -1};
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blendBanded(&arg));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(roundBlend(a.row(0, y)[x], b.row(0, y)[x], w.row(0, y)[x]), d.row(0, y)[x]);
  // Height 5 is one band of 4 rows and one of 1: the block holds the last.
  EXPECT_EQ(0, arg.x0);
  EXPECT_EQ(4, arg.y0);
  EXPECT_EQ(10, arg.x1);
  EXPECT_EQ(5, arg.y1);

  TestImage na(6, 6, NV21), nb(6, 6, NV21), nw(6, 6, U8), nd(6, 6, NV21), viaBlend(6, 6, NV21);
  na.randomize(13);
  nb.randomize(14);
  randomWeights(nw, 15);
  kel_com_BlendBandArg narg{&ops_, nd.get(), na.get(), nb.get(), nw.get(), 0, 0, 0, 0};
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blendBanded(&narg));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blend(&ops_, viaBlend.get(), na.get(), nb.get(), nw.get()));
  EXPECT_EQ(viaBlend.samples(), nd.samples());

  TestImage u(4, 4, U8);
  kel_com_BlendBandArg bad{&ops_, u.get(), u.get(), u.get(), u.get(), 0, 0, 0, 0};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_blendBanded(&bad));
}

TEST_F(Blend, StretchFloat) {
  TestImage src(3, 1, F32), dst(3, 1, U8);
  src.set<float>(0, 0, -1.0f);
  src.set<float>(1, 0, 0.0f);
  src.set<float>(2, 0, 1.0f);
  // lo = hi: the data's own range.
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_stretchToUint8(&ops_, dst.get(), src.get(), 0, 0));
  EXPECT_EQ(0, dst.row(0, 0)[0]);
  EXPECT_EQ(127, dst.row(0, 0)[1]);
  EXPECT_EQ(255, dst.row(0, 0)[2]);
  // A given range: beyond it clamps, NaN gives 0.
  src.set<float>(0, 0, 20.0f);
  src.set<float>(1, 0, -5.0f);
  src.set<float>(2, 0, NAN);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_stretchToUint8(&ops_, dst.get(), src.get(), 0, 10));
  EXPECT_EQ(255, dst.row(0, 0)[0]);
  EXPECT_EQ(0, dst.row(0, 0)[1]);
  EXPECT_EQ(0, dst.row(0, 0)[2]);
  // So does a NaN of every other kind, signalling ones of both signs included.
  for (size_t n = 0; n < kel_test::kNanKinds; ++n) {
    src.set<uint32_t>(2, 0, kel_test::nanKind(n));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_stretchToUint8(&ops_, dst.get(), src.get(), 0, 10));
    EXPECT_EQ(0, dst.row(0, 0)[2]) << std::hex << kel_test::nanKind(n);
  }
  // A constant image: every pixel 0.
  for (float c : {0.0f, 5.0f, -3.5f}) {
    TestImage k(4, 3, F32, 2), kd(4, 3, U8);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) k.set<float>(x, y, c);
    kd.randomize(1);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_stretchToUint8(&ops_, kd.get(), k.get(), 3, 3));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(0, kd.row(0, y)[x]) << c;
  }
  // Random data over its own range against the single-precision formula;
  // NaNs of every kind after the first sample take no part in the range and
  // give 0.
  TestImage r(17, 5, F32, 3), rd(17, 5, U8);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-40.0f, 90.0f);
  float lo = 1e30f, hi = -1e30f;
  size_t nans = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 17; ++x) {
      if (x + y > 0 && rng() % 4 == 0) {
        const uint32_t nan = nans < kel_test::kNanKinds ? kel_test::nanKind(nans++) : kel_test::signallingNaNBits(rng);
        r.set<uint32_t>(x, y, nan);
        continue;
      }
      const float v = dist(rng);
      r.set<float>(x, y, v);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_stretchToUint8(&ops_, rd.get(), r.get(), 5, -5));
  const float k = 255.0f / (hi - lo);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 17; ++x) {
      volatile float diff = r.at<float>(x, y) - lo;
      const float t = k * diff;
      const int want = !(t >= 0) ? 0 : t > 255 ? 255 : static_cast<int>(t);
      ASSERT_EQ(want, rd.row(0, y)[x]) << x << "," << y << std::hex << " 0x" << r.at<uint32_t>(x, y);
    }
}

TEST_F(Blend, StretchInt32) {
  struct Case {
    int32_t lo, hi, s;
    int want;
  } cases[] = {{0, 255, 100, 100}, {0, 255, 255, 255}, {0, 255, 300, 255}, {0, 255, -5, 0},
               // A span above 2^20 truncates the scale to 0: every pixel 0.
               {0, 2000000, 1500000, 0},
               // A span beyond 2^31 must not wrap into a negative scale.
               {INT32_MIN, INT32_MAX, 5, 0}};
  for (const Case& c : cases) {
    TestImage src(1, 1, I32), dst(1, 1, U8);
    src.set<int32_t>(0, 0, c.s);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_stretchInt32ToUint8(&ops_, dst.get(), src.get(), c.lo, c.hi));
    EXPECT_EQ(c.want, dst.row(0, 0)[0]) << c.lo << ".." << c.hi << " " << c.s;
  }
  // lo >= hi: the image's own minimum and maximum.
  TestImage src(4, 2, I32, 4), dst(4, 2, U8);
  const int32_t v[8] = {-10, 0, 10, 20, 30, 40, 50, 246};
  for (int i = 0; i < 8; ++i) src.set<int32_t>(i % 4, i / 4, v[i]);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_stretchInt32ToUint8(&ops_, dst.get(), src.get(), 1, 1));
  const int64_t d = 1048576 / 256;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::min<int64_t>((d * (v[i] + 10)) >> 12, 255), dst.row(0, i / 4)[i % 4]);
  // Sources of another format would be read past their rows: refused.
  TestImage u8(4, 2, U8);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_stretchInt32ToUint8(&ops_, dst.get(), u8.get(), 0, 9));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_stretchToUint8(&ops_, dst.get(), u8.get(), 0, 9));
}

TEST_F(Blend, TableLookup) {
  uint8_t table[300];
  for (int i = 0; i < 300; ++i) table[i] = static_cast<uint8_t>(255 - i);
  TestImage src(13, 4, U8, 3), dst(13, 4, U8, 1);
  src.randomize(21);
  dst.randomize(22);
  const auto before = dst.snapshot();
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_applyTable(&ops_, dst.get(), src.get(), table, 32));
  EXPECT_EQ(before, dst.snapshot());
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_applyTable(&ops_, dst.get(), src.get(), table, 257));
  EXPECT_EQ(before, dst.snapshot());
  TestImage u16(13, 4, 3);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_applyTable(&ops_, dst.get(), u16.get(), table, 300));
  EXPECT_EQ(before, dst.snapshot());
  // Lengths 33 to 256; bytes at or above a short table's length read its last
  // entry instead of past its end.
  for (int length : {33, 100, 256}) {
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_applyTable(&ops_, dst.get(), src.get(), table, length));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 13; ++x)
        ASSERT_EQ(table[std::min<int>(src.row(0, y)[x], length - 1)], dst.row(0, y)[x]) << length;
  }
  // In place.
  TestImage self(13, 4, U8, 3);
  self.restore(src.snapshot());
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_applyTable(&ops_, self.get(), self.get(), table, 256));
  EXPECT_EQ(dst.samples(), self.samples());
}

}  // namespace

namespace {

TEST(BlendInPlace, EqualsOutOfPlace) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  for (int fmt : {U8, RGB, BGR, NV12, NV21})
    for (int which = 0; which < 2; ++which) {
      TestImage a(7, 5, fmt, 2), b(7, 5, fmt, 2), w(7, 5, U8), out(7, 5, fmt, 2);
      a.randomize(31);
      b.randomize(32);
      randomWeights(w, 33);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blend(&ops, out.get(), a.get(), b.get(), w.get()));
      TestImage& self = which ? b : a;
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_blend(&ops, self.get(), a.get(), b.get(), w.get()));
      EXPECT_EQ(out.samples(), self.samples()) << fmt << (which ? " in b" : " in a");
    }
}

}  // namespace
