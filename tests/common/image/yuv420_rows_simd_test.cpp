// kel-test-labels: simd
// The vector rows of the 4:2:0 kernels and of the whole-image conversion's
// row kernels against their scalar forms (or the published per-sample rules)
// on every instruction set this machine runs: widths 1 to 67, rows at odd
// addresses with guard bytes after them, rows that overlap, and the count of
// pixels each vector body reports.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "common/image/channel_order.h"
#include "common/image/color.h"
#include "common/image/convert.h"
#include "common/image/convert_rows.h"
#include "common/image/format_kernels.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/kernels_color.h"
#include "common/image/yuv420_ops.h"
#include "common/image/yuv_rgb_rows.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;
namespace ki = kel_com_image;

class Yuv420RowsSimd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {
 protected:
  void SetUp() override {
    OpsTestOf::SetUp();
    ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  }
  // A vector body that did nothing on a vector target is a fault: from 64
  // pixels on (the widest vector of bytes) it must have done some.
  void expectCount(int32_t done, int32_t w, int32_t even) const {
    EXPECT_EQ(0, done % 2);
    EXPECT_LE(done, even);
    if (GetParam() != HWY_SCALAR && w >= 64) {
      EXPECT_GT(done, 0) << "width " << w;
      EXPECT_GT(done, even - 64) << "width " << w;
    }
  }
};
KEL_SIMD_TARGET_SUITE(Yuv420RowsSimd);

// Byte positions (R, G, B, alpha) of RGB888, BGR888 and the twelve RGBA
// orders.
std::vector<ki::RgbPositions> allPositions() {
  std::vector<ki::RgbPositions> out = {{0, 1, 2, 3}, {2, 1, 0, 3}};
  for (const ki::RgbaOrder& o : ki::kRgbaOrders) out.push_back({o.r, o.g, o.b, o.a});
  return out;
}

// The 7-bit form (or the 15-bit one) per pixel straight from its formula,
// into a packed row.
void rgbReference(uint8_t* d, int bpp, const ki::RgbPositions& o, const uint8_t* y, const uint8_t* u,
                  const uint8_t* v, int step, int32_t w, ki::ColourForm form = ki::kColour7) {
  for (int32_t x = 0; x < w; ++x) {
    const int Y = y[x], e = v[(x >> 1) * step] - 128, c = u[(x >> 1) * step] - 128;
    auto clamp = [](int t) { return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t); };
    uint8_t* p = d + x * bpp;
    if (form == ki::kColour15) {
      p[o.r] = clamp(Y + ((45941 * e) >> 15));
      p[o.g] = clamp(Y - ((11272 * c + 23396 * e) >> 15));
      p[o.b] = clamp(Y + ((58065 * c) >> 15));
    } else {
      p[o.r] = clamp(Y + ((179 * e + 64) >> 7));
      p[o.g] = clamp(Y + ((64 - 91 * e - 44 * c) >> 7));
      p[o.b] = clamp(Y + ((227 * c + 64) >> 7));
    }
    if (bpp == 4) p[o.a] = 255;
  }
}

TEST_P(Yuv420RowsSimd, RgbRowsMatchTheFormulas) {
  std::mt19937 rng(53);
  const std::vector<ki::RgbPositions> all = allPositions();
  for (size_t k = 0; k < 2 * all.size(); ++k) {
    const ki::RgbPositions& o = all[k % all.size()];
    const ki::ColourForm form = k < all.size() ? ki::kColour7 : ki::kColour15;
    {
      const int b = k % all.size() < 2 ? 3 : 4;  // RGB888 and BGR888, then the RGBA orders
      const int pos[4] = {o.r, o.g, o.b, o.a};
      for (int kind = 0; kind < 3; ++kind) {  // planar, U-first pairs, V-first pairs
        for (int32_t w = 1; w <= 67; ++w) {
          for (int two = 0; two < 2; ++two) {
            const int32_t pairs = (w + 1) / 2;
            GuardedRows luma(2, w), chroma(2, kind == 0 ? pairs : 2 * pairs);
            kel_test::randomBytes(rng, luma.data(), luma.bytes());
            kel_test::randomBytes(rng, chroma.data(), chroma.bytes());
            const ki::Chroma420Row c =
                kind == 0   ? ki::Chroma420Row{chroma.row(0), chroma.row(1), 1}
                : kind == 1 ? ki::Chroma420Row{chroma.row(0), chroma.row(0) + 1, 2}
                            : ki::Chroma420Row{chroma.row(0) + 1, chroma.row(0), 2};
            GuardedRows got(2, w * b, 0x11), want(2, w * b, 0x11);
            const int32_t done = ki::yuvToRgbPairRows(form, c, luma.row(0), two ? luma.row(1) : nullptr, got.row(0),
                                                      two ? got.row(1) : nullptr, w, b, pos);
            expectCount(done, w, w & ~1);
            // The vector part only; past it the row is untouched.
            for (int r = 0; r <= two; ++r) rgbReference(want.row(r), b, o, luma.row(r), c.u, c.v, c.step, done, form);
            ASSERT_EQ(got.all(), want.all()) << "form " << form << " positions " << o.r << o.g << o.b << o.a << " bytes " << b
                                             << " chroma " << kind << " width " << w << " rows " << 1 + two;
            ASSERT_TRUE(got.guardIntact());
          }
        }
      }
    }
  }
}

// Every (U, V) with luma 0 and 255, where the offsets push hardest past both
// ends of a byte, through the whole 4:2:0 kernels.
TEST_P(Yuv420RowsSimd, ExtremeChromaClampsLikeTheFormula) {
  const int w = 512, h = 2;
  kel_com_Image src, dst;
  kel_com_Image_init(&src, &ctx_);
  kel_com_Image_init(&dst, &ctx_);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&src, w, h, nullptr, KEL_COM_PF_YUV420_PLANAR));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&dst, w, h, nullptr, KEL_COM_PF_RGB888));
  std::vector<uint8_t> want(w * 3);
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      src.plane[1][v] = static_cast<uint8_t>(u), src.plane[2][v] = static_cast<uint8_t>(v);
      src.plane[0][2 * v] = 0, src.plane[0][2 * v + 1] = 255;
      src.plane[0][src.stride[0] + 2 * v] = static_cast<uint8_t>(v), src.plane[0][src.stride[0] + 2 * v + 1] = 128;
    }
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv420PlanarToRgb888(&dst, &src));
    for (int r = 0; r < h; ++r) {
      rgbReference(want.data(), 3, {0, 1, 2, 3}, src.plane[0] + r * src.stride[0], src.plane[1], src.plane[2], 1, w);
      ASSERT_EQ(0, memcmp(want.data(), dst.plane[0] + r * dst.stride[0], w * 3)) << "u " << u << " row " << r;
    }
  }
  kel_com_Image_destroy(&src);
  kel_com_Image_destroy(&dst);
}

// A destination row that overlaps its sources is left to the C rows.
TEST_P(Yuv420RowsSimd, OverlappingRowsAreLeftToTheCRows) {
  std::vector<uint8_t> buf(3 * 128 + 256, 7);
  const int pos[4] = {0, 1, 2, 3};
  const ki::Chroma420Row c{buf.data() + 128, buf.data() + 129, 2};
  EXPECT_EQ(0, ki::yuvToRgbPairRows(ki::kColour7, c, buf.data(), nullptr, buf.data() + 64, nullptr, 128, 3, pos));
  uint8_t* p0[3] = {buf.data(), buf.data() + 200, buf.data() + 300};
  EXPECT_EQ(0, ki::rgbPlanes6Rows(buf.data() + 40, buf.data() + 64, nullptr, p0, p0, 64));
}

// The RGB planes' per-pixel rules, written out: groups of eight in the 6-bit
// form, the rest with per-pair offsets.
void planesReference(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* y, const uint8_t* c, int32_t w) {
  auto clamp = [](int t) { return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t); };
  for (int32_t x = 0; x < w; ++x) {
    const int Y = y[x], U = c[2 * (x >> 1)], V = c[2 * (x >> 1) + 1];
    if (x < (w & ~7)) {
      auto six = [](int t) { return static_cast<uint8_t>(std::min(255, (std::max(t, 0) + 32) >> 6)); };
      r[x] = six(64 * Y + 89 * V - 11485);
      g[x] = six(64 * Y + 8669 - (45 * V + 22 * U));
      b[x] = six(64 * Y + 113 * U - 14516);
    } else {
      r[x] = clamp(Y + ((89 * V - 11485) >> 6));
      g[x] = clamp(Y - ((((23396 * V + 11272 * U) >> 9) - 8669) >> 6));
      b[x] = clamp(Y + ((113 * U - 14516) >> 6));
    }
  }
}

TEST_P(Yuv420RowsSimd, RgbPlanesMatchTheRules) {
  std::mt19937 rng(11);
  for (int32_t w = 1; w <= 67; ++w) {
    for (int32_t h : {1, 2, 3}) {
      kel_com_Image src;
      kel_com_Image_init(&src, &ctx_);
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&src, w, h, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR));
      kel_test::randomBytes(rng, src.plane[0], static_cast<size_t>(src.stride[0]) * h);
      kel_test::randomBytes(rng, src.plane[1], static_cast<size_t>(src.stride[1]) * ((h + 1) / 2));
      kel_test::GuardedPlane r(w, h), g(w, h), b(w, h);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(&ops_, &r.img, &g.img, &b.img, &src));
      std::vector<uint8_t> wr(w), wg(w), wb(w);
      for (int32_t y = 0; y < h; ++y) {
        planesReference(wr.data(), wg.data(), wb.data(), src.plane[0] + y * src.stride[0],
                        src.plane[1] + (y / 2) * src.stride[1], w);
        ASSERT_EQ(0, memcmp(wr.data(), r.rows.row(y), w)) << "R width " << w << " row " << y;
        ASSERT_EQ(0, memcmp(wg.data(), g.rows.row(y), w)) << "G width " << w << " row " << y;
        ASSERT_EQ(0, memcmp(wb.data(), b.rows.row(y), w)) << "B width " << w << " row " << y;
      }
      EXPECT_TRUE(r.rows.guardIntact() && g.rows.guardIntact() && b.rows.guardIntact());
      // The vector body's own count over the groups of eight of row 0.
      if (w >= 8) {
        std::vector<uint8_t> o(3 * w);
        uint8_t* p[3] = {o.data(), o.data() + w, o.data() + 2 * w};
        expectCount(ki::rgbPlanes6Rows(src.plane[1], src.plane[0], nullptr, p, p, w & ~7), w, w & ~7);
      }
      kel_com_Image_destroy(&src);
    }
  }
}

TEST_P(Yuv420RowsSimd, ChromaPairsSplitAndMergeLikeTheCRows) {
  std::mt19937 rng(5);
  for (int iu = 0; iu < 2; ++iu) {
    for (int32_t n = 1; n <= 67; ++n) {
      GuardedRows c(1, 2 * n), u(1, n), v(1, n), u2(1, n), v2(1, n);
      kel_test::randomBytes(rng, c.data(), c.bytes());
      ki::splitPairsRow(u.data(), v.data(), c.data(), n, iu);
      ki::splitPairsRow_C(u2.data(), v2.data(), c.data(), n, iu);
      ASSERT_EQ(u.all(), u2.all()) << "split n " << n << " iu " << iu;
      ASSERT_EQ(v.all(), v2.all()) << "split n " << n << " iu " << iu;
      // Merged back, the pairs are the ones split.
      GuardedRows m(1, 2 * n);
      ki::mergePairsRow(m.data(), u.data(), v.data(), n, iu);
      ASSERT_EQ(0, memcmp(m.data(), c.data(), 2 * n)) << "merge n " << n << " iu " << iu;
      ASSERT_TRUE(u.guardIntact() && v.guardIntact() && m.guardIntact());
    }
  }
}

// In place (U over the pairs it is split from, pairs over the U they are
// merged from), the bytes are those of the C rows' order.
TEST_P(Yuv420RowsSimd, ChromaPairsInPlaceKeepTheCOrder) {
  std::mt19937 rng(6);
  for (int32_t n : {1, 16, 33, 64, 67}) {
    for (int iu = 0; iu < 2; ++iu) {
      std::vector<uint8_t> a(4 * n), b;
      kel_test::randomBytes(rng, a.data(), a.size());
      b = a;
      ki::splitPairsRow(a.data(), a.data() + 3 * n, a.data(), n, iu);
      ki::splitPairsRow_C(b.data(), b.data() + 3 * n, b.data(), n, iu);
      ASSERT_EQ(a, b) << "split n " << n;
      ki::mergePairsRow(a.data(), a.data() + n, a.data() + 3 * n, n, iu);
      ki::mergePairsRow_C(b.data(), b.data() + n, b.data() + 3 * n, n, iu);
      ASSERT_EQ(a, b) << "merge n " << n;
    }
  }
}

// Widths 1 to 67 and a few around the widest vector steps (128 pixels of
// packed 4:2:2, 192 samples of 10-bit words on AVX-512).
std::vector<int32_t> repackWidths() {
  std::vector<int32_t> w;
  for (int32_t n = 1; n <= 67; ++n) w.push_back(n);
  for (int32_t n : {95, 96, 97, 127, 128, 129, 191, 192, 193, 200, 257, 385}) w.push_back(n);
  return w;
}

// Whole vector steps must have been done on a vector target once a row
// holds one of the widest; never more than the row.
void expectRepackCount(int64_t done, int64_t n, int64_t widestStep) {
  EXPECT_LE(done, n);
  if (kel_com_image::rowSimdTarget() != HWY_SCALAR && n >= widestStep) {
    EXPECT_GT(done, 0) << "n " << n;
  }
}

// Packed 4:2:2 from the luma and chroma rows, for every permutation of the
// four byte positions (the eight orders and more) and one that writes a
// byte twice (the vector body leaves that to the C row): the bytes of the
// C row, exact-size rows at odd addresses, nothing written past the row.
TEST_P(Yuv420RowsSimd, Packed422RowsMatchTheCRow) {
  std::mt19937 rng(21);
  std::vector<std::array<int, 4>> orders;
  std::array<int, 4> p = {0, 1, 2, 3};
  do orders.push_back(p); while (std::next_permutation(p.begin(), p.end()));
  orders.push_back({1, 1, 0, 3});
  for (const auto& pos : orders)
    for (int32_t w : repackWidths()) {
      const int32_t pairs = (w + 1) / 2;
      GuardedRows y(1, w), c(1, 2 * pairs), out(1, 4 * pairs, 0x33), want(1, 4 * pairs, 0x33);
      kel_test::randomBytes(rng, y.data(), y.bytes());
      kel_test::randomBytes(rng, c.data(), c.bytes());
      const int32_t done = ki::packed422Row(out.data(), y.data(), c.data(), w, pos.data());
      ki::packed422Row_C(want.data(), y.data(), c.data(), w, pos.data());
      ASSERT_EQ(want.all(), out.all()) << "w " << w << " pos " << pos[0] << pos[1] << pos[2] << pos[3];
      EXPECT_EQ(0, done % 2);
      if (pos[0] != pos[1]) expectRepackCount(done, w, 128);
    }
}

// 10-bit words and 16-bit samples from 8-bit rows: the bytes of the C rows.
TEST_P(Yuv420RowsSimd, TenBitRowsMatchTheCRows) {
  std::mt19937 rng(22);
  for (int32_t n : repackWidths()) {
    GuardedRows in(1, n), words(1, 4 * ((n + 2) / 3), 0x33), wantWords(1, 4 * ((n + 2) / 3), 0x33);
    GuardedRows wide(1, 2 * n, 0x33), wantWide(1, 2 * n, 0x33);
    kel_test::randomBytes(rng, in.data(), in.bytes());
    const int64_t packed = ki::pack10Row(words.data(), in.data(), n);
    ki::pack10Row_C(wantWords.data(), in.data(), n);
    ASSERT_EQ(wantWords.all(), words.all()) << "pack n " << n;
    EXPECT_EQ(0, packed % 3);
    expectRepackCount(packed, n, 192);
    const int64_t widened = ki::widen10Row(wide.data(), in.data(), n);
    ki::widen10Row_C(wantWide.data(), in.data(), n);
    ASSERT_EQ(wantWide.all(), wide.all()) << "widen n " << n;
    expectRepackCount(widened, n, 64);
  }
}

// Rows that overlap their source (the output over the luma or the samples)
// keep the C rows' order of reads and writes.
TEST_P(Yuv420RowsSimd, RepackingRowsOverlappingTheirSourceKeepTheCOrder) {
  std::mt19937 rng(23);
  const int pos[4] = {0, 2, 1, 3};
  for (int32_t n : {64, 67, 130, 200}) {
    const int32_t pairs = (n + 1) / 2;
    std::vector<uint8_t> a(8 * static_cast<size_t>(n) + 8), b;
    kel_test::randomBytes(rng, a.data(), a.size());
    b = a;
    ki::packed422Row(a.data(), a.data() + 1, a.data() + 4 * pairs, n, pos);
    ki::packed422Row_C(b.data(), b.data() + 1, b.data() + 4 * pairs, n, pos);
    ASSERT_EQ(a, b) << "packed n " << n;
    ki::pack10Row(a.data(), a.data(), n);
    ki::pack10Row_C(b.data(), b.data(), n);
    ASSERT_EQ(a, b) << "pack n " << n;
    ki::widen10Row(a.data() + 1, a.data() + 2, n);
    ki::widen10Row_C(b.data() + 1, b.data() + 2, n);
    ASSERT_EQ(a, b) << "widen n " << n;
  }
}

// The whole-image conversion's row kernels against the per-sample rules.
struct RowCase {
  const char* name;
  kel_com_PixelFormat dst, src;
  ki::RowConversion kind;
  int dstBytes, srcBytes;
};
const RowCase kRowCases[] = {
    {"u8 to float", KEL_COM_PF_FLOAT, KEL_COM_PF_UINT8, ki::kRowU8ToF32, 4, 1},
    {"float to u8", KEL_COM_PF_UINT8, KEL_COM_PF_FLOAT, ki::kRowF32ToU8, 1, 4},
    {"i32 to float", KEL_COM_PF_FLOAT, KEL_COM_PF_INT32, ki::kRowI32ToF32, 4, 4},
    {"float to i32", KEL_COM_PF_INT32, KEL_COM_PF_FLOAT, ki::kRowF32ToI32, 4, 4},
    {"u16 to float", KEL_COM_PF_FLOAT, KEL_COM_PF_UINT16, ki::kRowU16ToF32, 4, 2},
    {"float to u16", KEL_COM_PF_UINT16, KEL_COM_PF_FLOAT, ki::kRowF32ToU16, 2, 4},
    {"u8 to u16", KEL_COM_PF_UINT16, KEL_COM_PF_UINT8, ki::kRowU8ToU16, 2, 1},
    {"u16 to u8", KEL_COM_PF_UINT8, KEL_COM_PF_UINT16, ki::kRowU16ToU8, 1, 2},
    {"u8 to i32", KEL_COM_PF_INT32, KEL_COM_PF_UINT8, ki::kRowU8ToI32, 4, 1},
    {"grey to rgb", KEL_COM_PF_RGB888, KEL_COM_PF_UINT8, ki::kRowGreyToRgb, 3, 1},
    {"u16 to i32", KEL_COM_PF_INT32, KEL_COM_PF_UINT16, ki::kRowU16ToI32, 4, 2},
    {"i32 to u8", KEL_COM_PF_UINT8, KEL_COM_PF_INT32, ki::kRowI32ToU8, 1, 4},
};

// One sample by its rule; floats compared to the limits in double.
void ruleOf(ki::RowConversion k, const uint8_t* s, uint8_t* d) {
  float f;
  int32_t i;
  uint16_t h;
  memcpy(&f, s, 4), memcpy(&i, s, 4), memcpy(&h, s, 2);
  const double x = f;
  switch (k) {
    case ki::kRowU8ToF32: f = s[0], memcpy(d, &f, 4); break;
    case ki::kRowF32ToU8: d[0] = !(x > 0) ? 0 : x >= 255 ? 255 : static_cast<uint8_t>(trunc(x)); break;
    case ki::kRowI32ToF32: f = static_cast<float>(static_cast<double>(i)), memcpy(d, &f, 4); break;
    case ki::kRowF32ToI32:
      i = x != x ? 0 : x >= 2147483648.0 ? INT32_MAX : x <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(trunc(x));
      memcpy(d, &i, 4);
      break;
    case ki::kRowU16ToF32: f = h, memcpy(d, &f, 4); break;
    case ki::kRowF32ToU16:
      h = !(x > 0) ? 0 : x >= 4294967296.0 ? 0xFFFF : static_cast<uint16_t>(static_cast<uint64_t>(trunc(x)) & 0xFFFF);
      memcpy(d, &h, 2);
      break;
    case ki::kRowU8ToU16: h = s[0], memcpy(d, &h, 2); break;
    case ki::kRowU16ToU8: d[0] = static_cast<uint8_t>(h); break;
    case ki::kRowU8ToI32: i = s[0], memcpy(d, &i, 4); break;
    case ki::kRowU16ToI32: i = h, memcpy(d, &i, 4); break;
    case ki::kRowI32ToU8: d[0] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i); break;
    default: d[0] = d[1] = d[2] = s[0]; break;
  }
}

void randomSamples(std::mt19937& rng, uint8_t* p, size_t n, kel_com_PixelFormat f) {
  if (f == KEL_COM_PF_INT32) {  // around the byte range and anywhere
    for (size_t k = 0; k + 4 <= n; k += 4) {
      const uint32_t r = rng();
      const int32_t v = r % 4 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(r % 700) - 200;
      memcpy(p + k, &v, 4);
    }
    return;
  }
  if (f != KEL_COM_PF_FLOAT) return kel_test::randomBytes(rng, p, n);
  for (size_t k = 0; k + 4 <= n; k += 4) {
    const uint32_t r = rng();
    uint32_t bits = kel_test::specialFloatBits(rng, true);
    if (r % 3 == 0) {
      const float big[] = {255.0f, 254.99998f, 65535.9f, 65536.0f + 100.0f, 2147483520.0f, 2147483648.0f,
                           3e9f,   4294967040.0f, 4294967296.0f, -2147483648.0f, -2147483904.0f, 1e20f, -0.7f};
      memcpy(&bits, &big[rng() % (sizeof(big) / sizeof(big[0]))], 4);
    } else if (r % 3 == 1) {
      const float v = static_cast<float>(static_cast<int32_t>(rng() % 140000) - 2000) / 7.0f;
      memcpy(&bits, &v, 4);
    }
    memcpy(p + k, &bits, 4);
  }
}

TEST_P(Yuv420RowsSimd, ConvertRowKernelsFollowTheRules) {
  std::mt19937 rng(3);
  for (const RowCase& c : kRowCases) {
    for (int32_t w = 1; w <= 67; ++w) {
      GuardedRows s(2, w * c.srcBytes), d(2, w * c.dstBytes);
      randomSamples(rng, s.data(), s.bytes(), c.src);
      kel_com_Image si, di;
      kel_com_Image_init(&si, &ctx_);
      kel_com_Image_init(&di, &ctx_);
      kel_com_ImagePlanes sp = {}, dp = {};
      sp.one.plane[0] = s.data(), sp.one.stride[0] = w * c.srcBytes;
      dp.one.plane[0] = d.data(), dp.one.stride[0] = w * c.dstBytes;
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&si, w, 2, &sp, c.src));
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&di, w, 2, &dp, c.dst));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, &di, &si));
      for (int32_t x = 0; x < 2 * w; ++x) {
        uint8_t want[4];
        ruleOf(c.kind, s.data() + x * c.srcBytes, want);
        ASSERT_EQ(0, memcmp(want, d.data() + x * c.dstBytes, c.dstBytes))
            << c.name << " width " << w << " sample " << x;
      }
      ASSERT_TRUE(d.guardIntact()) << c.name;
      if (GetParam() != HWY_SCALAR && w >= 64) {
        const int32_t done = ki::convertRowVec(c.kind, d.data(), s.data(), w);
        EXPECT_GT(done, w - 64) << c.name;
      }
      kel_com_Image_destroy(&si);
      kel_com_Image_destroy(&di);
    }
  }
}

// A row converted over itself, or over bytes it still has to read, keeps the
// scalar order: the vector rows leave it alone.
TEST_P(Yuv420RowsSimd, ConvertRowsInPlaceKeepTheScalarOrder) {
  std::mt19937 rng(4);
  for (const RowCase& c : kRowCases) {
    const int32_t w = 67;
    std::vector<uint8_t> buf(static_cast<size_t>(w) * 4);
    randomSamples(rng, buf.data(), buf.size(), c.src);
    EXPECT_EQ(0, ki::convertRowVec(c.kind, buf.data(), buf.data(), w)) << c.name;
    EXPECT_EQ(0, ki::convertRowVec(c.kind, buf.data() + 1, buf.data(), w)) << c.name;
  }
}

// RGB888 and BGR888 into both semi-planar chroma orders by the band rows,
// against the per-pixel rules: luma of every pixel, chroma of each pair from
// its top-left pixel, clamped to a byte.
TEST_P(Yuv420RowsSimd, RgbToYuv420RowsFollowTheRules) {
  std::mt19937 rng(9);
  for (int bgr = 0; bgr < 2; ++bgr) {
    for (int vu = 0; vu < 2; ++vu) {
      for (int32_t w = 1; w <= 67; ++w) {
        for (int32_t h : {1, 2, 3}) {
          kel_com_Image src, dst;
          kel_com_Image_init(&src, &ctx_);
          kel_com_Image_init(&dst, &ctx_);
          ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&src, w, h, nullptr, bgr ? KEL_COM_PF_BGR888 : KEL_COM_PF_RGB888));
          ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&dst, w, h, nullptr,
                                                     vu ? KEL_COM_PF_YVU420_SEMIPLANAR : KEL_COM_PF_YUV420_SEMIPLANAR));
          kel_test::randomBytes(rng, src.plane[0], static_cast<size_t>(src.stride[0]) * h);
          if (w > 2) memset(src.plane[0], 0, 3), src.plane[0][2 - 2 * bgr] = 255;  // pure blue: U would be 256
          ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, &dst, &src));
          for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
              const uint8_t* p = src.plane[0] + y * src.stride[0] + 3 * x;
              const int R = p[bgr ? 2 : 0], G = p[1], B = p[bgr ? 0 : 2];
              ASSERT_EQ((9798 * R + 19235 * G + 3735 * B + 0x4000) >> 15, dst.plane[0][y * dst.stride[0] + x])
                  << "width " << w << " row " << y << " column " << x;
              if ((y & 1) || (x & 1)) continue;
              auto clamp = [](int t) { return t < 0 ? 0 : t > 255 ? 255 : t; };
              const uint8_t* c = dst.plane[1] + (y / 2) * dst.stride[1] + x;
              ASSERT_EQ(clamp((16384 * B - 10846 * G - 5538 * R + 0x404000) >> 15), c[vu]) << "U width " << w;
              ASSERT_EQ(clamp((16384 * R - 13730 * G - 2654 * B + 0x404000) >> 15), c[1 - vu]) << "V width " << w;
            }
          }
          if (GetParam() != HWY_SCALAR && w >= 32) {
            const int32_t done = ki::rgbToYuv420spVec(bgr, vu, src.plane[0], nullptr, dst.plane[0], nullptr,
                                                      dst.plane[1], w);
            EXPECT_GT(done, w - 32) << "width " << w;
          }
          kel_com_Image_destroy(&src);
          kel_com_Image_destroy(&dst);
        }
      }
    }
  }
}

}  // namespace
