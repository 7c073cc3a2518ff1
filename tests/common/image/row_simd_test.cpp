// The vector row kernels against their scalar bodies on every instruction set
// built here, and the operations that use them against the plain bilinear
// (8-bit and pair) and step-2 formulas: exact even reductions take their centre-pair forms only
// where those give the general path's bytes.
// kel-test-labels: simd
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/image/box_rows.h"
#include "common/image/format_kernels.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "common/image/resize_geometry.h"
#include "common/image/row_simd.h"
#include "tests/support/random_plane.h"
#include "tests/support/simd_testing.h"

namespace {

using namespace kel_com_image;
using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// One row kernel: n outputs from two rows of `in` bytes each; the vector
// body (through the dispatcher) and the scalar body.
struct RowCase {
  const char* name;
  std::function<int32_t(int32_t n)> inBytes;
  std::function<void(uint8_t*, const uint8_t*, const uint8_t*, int32_t)> vec, ref;
  bool inPlace;  // out may be the first input row
};

std::vector<RowCase> rowCases() {
  std::vector<RowCase> c;
  for (int32_t k : {2, 4, 6, 8}) {
    auto in = [k](int32_t n) { return k * n; };
    c.push_back({"pairMean", in,
                 [k](uint8_t* o, const uint8_t* a, const uint8_t*, int32_t n) { centrePairMeanRow(o, a, n, k); },
                 [k](uint8_t* o, const uint8_t* a, const uint8_t*, int32_t n) { centrePairMeanRow_C(o, a, n, k); },
                 true});
    c.push_back({"pairMean2", in,
                 [k](uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t n) { centrePairMean2Row(o, a, b, n, k); },
                 [k](uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t n) { centrePairMean2Row_C(o, a, b, n, k); },
                 true});
    c.push_back({"pairBox", in,
                 [k](uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t n) { centrePairBoxRow(o, a, b, n, k); },
                 [k](uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t n) { centrePairBoxRow_C(o, a, b, n, k); },
                 true});
  }
  c.push_back({"halvePairs", [](int32_t n) { return 2 * n + (n & 1); }, boxHalvePairsRow, boxHalvePairsRow_C, true});
  c.push_back({"diagonal", [](int32_t n) { return 2 * n; }, diagonalMeanRow, diagonalMeanRow_C, false});
  for (int32_t v : {0, 1, 63, 64, 127, 128}) {
    c.push_back({"blend7", [](int32_t n) { return n; },
                 [v](uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t n) { blend7Row(o, a, b, v, n); },
                 [v](uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t n) { blend7Row_C(o, a, b, v, n); },
                 true});
  }
  // Resampling steps across: just over 1, 1.5, 3 and 40 source pixels a
  // column, from a first position with a fraction.
  for (int32_t step : {0x8000 + 123, 0xC000, 3 * 0x8000 + 7, 40 * 0x8000 + 5}) {
    const int32_t x0 = 0x3000;
    auto in = [step](int32_t n) { return static_cast<int32_t>(((x0 + static_cast<int64_t>(n - 1) * step) >> 15) + 2); };
    c.push_back({"lerp", in,
                 [step, in](uint8_t* o, const uint8_t* a, const uint8_t*, int32_t n) { lerpRow(o, a, in(n), n, x0, step); },
                 [step](uint8_t* o, const uint8_t* a, const uint8_t*, int32_t n) { lerpRow_C(o, a, n, x0, step); },
                 false});
  }
  return c;
}

// Widths 1..67 cover every vector length's body and tail; the inputs sit at
// an odd address in buffers of exactly the bytes the kernel may read, so a
// read past them is caught by the address sanitizer; the bytes after the
// row's end must stay as they were.
TEST(RowSimdTest, VectorBodiesMatchScalarBodiesOnEveryTarget) {
  const std::vector<RowCase> cases = rowCases();
  kel_test::forEachSimdTarget([&] {
    for (size_t ci = 0; ci < cases.size(); ++ci) {
      const RowCase& rc = cases[ci];
      for (int32_t n = 1; n <= 67; ++n) {
        SCOPED_TRACE(testing::Message() << rc.name << " case " << ci << " n " << n);
        const size_t in = static_cast<size_t>(rc.inBytes(n));
        const Bytes a = randomBytes(in + 1, 7 * n + ci), b = randomBytes(in + 1, 11 * n + ci);
        Bytes outV(n + 5, 0xA5), outR(outV);
        rc.vec(outV.data(), a.data() + 1, b.data() + 1, n);
        rc.ref(outR.data(), a.data() + 1, b.data() + 1, n);
        ASSERT_EQ(outV, outR);
        if (rc.inPlace) {
          Bytes row(a);
          rc.vec(row.data() + 1, row.data() + 1, b.data() + 1, n);
          ASSERT_TRUE(memcmp(row.data() + 1, outR.data(), n) == 0);
        }
      }
    }
  });
}

// The vertical blend over the full range of values at its extreme weights:
// exact against the formula (the reference is rounded half up in 7 bits).
TEST(RowSimdTest, Blend7ExtremesOverEveryByte) {
  Bytes a(256), b(256);
  for (int i = 0; i < 256; ++i) {
    a[i] = static_cast<uint8_t>(i);
    b[i] = static_cast<uint8_t>(255 - i);
  }
  kel_test::forEachSimdTarget([&] {
    Bytes d(256);
    blend7Row(d.data(), a.data(), b.data(), 0, 256);
    EXPECT_EQ(d, a);
    blend7Row(d.data(), a.data(), b.data(), 128, 256);
    EXPECT_EQ(d, b);
  });
}

// The pair kernels of the interleaved-chroma resize: centre-pair sums and the
// 14-bit vertical blend over lines of five fractional bits (at most 8160).
TEST(RowSimdTest, PairKernelsMatchScalarBodiesOnEveryTarget) {
  kel_test::forEachSimdTarget([&] {
    for (int32_t n = 1; n <= 67; ++n) {
      for (int32_t k : {2, 4, 6, 8}) {
        const Bytes row = randomBytes(2 * static_cast<size_t>(k) * n + 1, n * k);
        std::vector<uint16_t> v(2 * n + 3, 0xBEEF), r(v);
        centrePairPixelsRow(v.data(), row.data() + 1, n, k);
        centrePairPixelsRow_C(r.data(), row.data() + 1, n, k);
        ASSERT_EQ(v, r) << "k " << k << " n " << n;
      }
      std::mt19937 rng(n);
      std::vector<uint16_t> a(n), b(n);
      for (int32_t j = 0; j < n; ++j) {
        a[j] = static_cast<uint16_t>(j == 0 ? 8160 : rng() % 8161);
        b[j] = static_cast<uint16_t>(j == 1 ? 8160 : rng() % 8161);
      }
      for (int32_t w : {0, 1, 8192, 8193, 16383, 16384}) {
        Bytes dv(n + 4, 0x77), dr(dv);
        blendFix5Row(dv.data(), a.data(), b.data(), w, n);
        blendFix5Row_C(dr.data(), a.data(), b.data(), w, n);
        ASSERT_EQ(dv, dr) << "w " << w << " n " << n;
      }
    }
  });
}

// The doubling across at each quarter weight: n source bytes a row at an
// odd address in buffers of exactly n bytes, 2 n outputs, the bytes after
// them untouched.
TEST(RowSimdTest, DoublingAcrossMatchesItsScalarBodyOnEveryTarget) {
  kel_test::forEachSimdTarget([&] {
    for (int32_t n = 1; n <= 67; ++n) {
      for (int32_t wb = 0; wb < 4; ++wb) {
        const Bytes a = randomBytes(n + 1, 13 * n + wb), b = randomBytes(n + 1, 17 * n + wb);
        Bytes v(2 * n + 5, 0x5A), r(v);
        doubleAcrossRow(v.data(), a.data() + 1, b.data() + 1, n, wb);
        doubleAcrossRow_C(r.data(), a.data() + 1, b.data() + 1, n, wb);
        ASSERT_EQ(v, r) << "n " << n << " wb " << wb;
      }
    }
  });
}

// ---- whole operations ------------------------------------------------------

using Plane = kel_test::RandomPlane;

// The general reducing path of the 8-bit bilinear resize, pixel by pixel:
// Q15 across (edges repeated), then the 7-bit vertical weight over the
// destination's first multiple of 8 columns and the Q15 one after them.
uint8_t bilinearPixel(const Plane& s, int32_t dw, int32_t dh, int32_t i, int32_t j) {
  const ResizeGeometry g = resizeGeometry(s.w, dw);
  const ResizeRow r = resizeRow(i, s.h, dh);
  auto across = [&](int32_t y) -> uint32_t {
    const int64_t x = g.startX + static_cast<int64_t>(j) * g.stepX;
    if (x < 0) return s.at(0, y);
    const int64_t c = x >> 15;
    if (c >= s.w - 1) return s.at(s.w - 1, y);
    const uint32_t f = static_cast<uint32_t>(x & 0x7fff);
    return (s.at(c, y) * (0x8000 - f) + s.at(c + 1, y) * f + 0x4000) >> 15;
  };
  const uint32_t A = across(r.row0), B = across(r.row1), fy = r.fy;
  if (j < (dw & ~7)) {
    const uint32_t v = (fy + 128) >> 8;
    return static_cast<uint8_t>((A * (128 - v) + B * v + 64) >> 7);
  }
  return static_cast<uint8_t>((A * (0x8000 - fy) + B * fy + 0x4000) >> 15);
}

// The same for interleaved pairs: five fractional bits across, then the
// 14-bit vertical weight over the first multiple of 8 bytes of the row and a
// Q20 one after them.
uint8_t bilinearPairSample(const Plane& s, int32_t dw, int32_t dh, int32_t i, int32_t j, int32_t c) {
  const ResizeGeometry g = resizeGeometry(s.w, dw);
  const ResizeRow r = resizeRow(i, s.h, dh);
  auto across = [&](int32_t y) -> uint32_t {
    const int64_t x = g.startX + static_cast<int64_t>(j) * g.stepX;
    const int64_t p = x >> 15;
    if (p >= s.w - 1) return s.at(s.w - 1, y, c) * 32;
    const uint32_t u = static_cast<uint32_t>(x & 0x7fff);
    return (s.at(p, y, c) * (0x8000 - u) + s.at(p + 1, y, c) * u + 512) >> 10;
  };
  const uint32_t A = across(r.row0), B = across(r.row1), fy = r.fy;
  if (2 * j + c < ((2 * dw) & ~7)) {
    const uint32_t w = (fy + 2) >> 1;
    const uint32_t t = ((A * (0x4000 - w)) >> 15) + ((B * w) >> 15);
    return static_cast<uint8_t>(std::min<uint32_t>((t + 8) >> 4, 255));
  }
  return static_cast<uint8_t>((A * (0x8000 - fy) + B * fy + 0x80000) >> 20);
}

class RowSimdOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ImageOps_init(&ops_, &ctx_);
  }
  kel_com_MemCtx ctx_;
  kel_com_ImageOps ops_;
};

// Exact even reductions across (k = 2..8, both passes fused when the rows
// fall half-way too), reductions by other factors and equal widths, on
// strided views of odd heights: every byte as the general path gives it.
TEST_F(RowSimdOpsTest, ResizeReductionsGiveTheGeneralPathsBytes) {
  struct Case {
    int32_t kx, ky;  // exact factors, 0: the sizes below
    int32_t sw, sh;
  };
  const Case cases[] = {
      {2, 2, 0, 0}, {4, 4, 0, 0}, {6, 6, 0, 0}, {8, 8, 0, 0},  // centre-pair forms both ways
      {2, 3, 0, 0}, {8, 1, 0, 0},                              // across only: rows off the half
      {3, 2, 0, 0}, {10, 10, 0, 0},                            // odd and wider factors: general path
      {0, 0, 101, 37},                                         // a non-integer ratio
  };
  kel_test::forEachSimdTarget([&] {
    for (const Case& c : cases) {
      for (int32_t dw = 1; dw <= 67; dw += (dw < 20 ? 1 : 7)) {
        for (int32_t dh : {1, 3, 5}) {
          const int32_t sw = c.kx ? c.kx * dw : c.sw, sh = c.ky ? c.ky * dh : c.sh + dh;
          if (sw < dw) continue;
          SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
          for (const kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_UINT88}) {
            Plane src(&ctx_, sw, sh, 3, static_cast<uint32_t>(sw * 131 + sh), f);
            Plane dst(&ctx_, dw, dh, 5, 1, f);
            const Bytes before = dst.bytes;
            ASSERT_EQ(kel_com_ImageOps_resize(&ops_, &dst.img, &src.img), KEL_COM_OK);
            for (int32_t i = 0; i < dh; ++i) {
              for (int32_t j = 0; j < dw; ++j) {
                for (int32_t c = 0; c < src.channels; ++c) {
                  const uint8_t want = f == KEL_COM_PF_UINT8 ? bilinearPixel(src, dw, dh, i, j)
                                                             : bilinearPairSample(src, dw, dh, i, j, c);
                  ASSERT_EQ(dst.at(j, i, c), want) << "format " << f << " at " << j << "," << i << " channel " << c;
                }
              }
              // The stride's padding stays untouched.
              for (int32_t b = dw * dst.channels; b < dst.stride; ++b)
                ASSERT_EQ(dst.bytes[static_cast<size_t>(i) * dst.stride + b], before[static_cast<size_t>(i) * dst.stride + b]);
            }
          }
        }
      }
    }
  });
}

// Exact doublings across with rows doubled (quarter phases), kept (whole
// rows), halved (halves) and enlarged by 1.5 (other phases: two passes), on
// strided views: every byte as the general path's formula gives it, which
// at quarter phases is the same in its 7-bit and Q15 forms.
TEST_F(RowSimdOpsTest, ResizeDoublingsGiveTheGeneralPathsBytes) {
  kel_test::forEachSimdTarget([&] {
    for (int32_t sw = 1; sw <= 67; sw += (sw < 20 ? 1 : 6)) {
      for (int32_t sh : {1, 2, 4, 6}) {
        for (int32_t dh : {2 * sh, sh, (sh + 1) / 2, sh * 3 / 2}) {
          if (dh < 1) continue;
          const int32_t dw = 2 * sw;
          SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
          Plane src(&ctx_, sw, sh, 3, static_cast<uint32_t>(sw * 131 + sh), KEL_COM_PF_UINT8);
          Plane dst(&ctx_, dw, dh, 5, 1, KEL_COM_PF_UINT8);
          const Bytes before = dst.bytes;
          ASSERT_EQ(kel_com_ImageOps_resize(&ops_, &dst.img, &src.img), KEL_COM_OK);
          for (int32_t i = 0; i < dh; ++i) {
            for (int32_t j = 0; j < dw; ++j) ASSERT_EQ(dst.at(j, i), bilinearPixel(src, dw, dh, i, j)) << j << "," << i;
            for (int32_t b = dw; b < dst.stride; ++b)
              ASSERT_EQ(dst.bytes[static_cast<size_t>(i) * dst.stride + b], before[static_cast<size_t>(i) * dst.stride + b]);
          }
        }
      }
    }
  });
}

// Step-2 luma of an 8-bit plane: the truncated mean of the diagonal pair of
// each 2x2 block, from rectangles at odd offsets of a strided source.
TEST_F(RowSimdOpsTest, LumaStepTwoIsTheDiagonalMean) {
  kel_test::forEachSimdTarget([&] {
    for (int32_t w = 2; w <= 140; w += 3) {
      for (const kel_com_Rect rect : {kel_com_Rect{0, 0, w, 4}, kel_com_Rect{1, 1, w, 8}, kel_com_Rect{3, 2, w, 9}}) {
        if (rect.x1 - rect.x0 < 2) continue;
        Plane src(&ctx_, w, 9, 7, static_cast<uint32_t>(w));
        kel_com_Image dst;
        kel_com_Image_init(&dst, &ctx_);
        ASSERT_EQ(kel_com_Image_extractLuma(&dst, &src.img, &rect, 2), KEL_COM_OK);
        ASSERT_EQ(dst.width, (rect.x1 - rect.x0) / 2);
        for (int32_t i = 0; i < dst.height; ++i) {
          for (int32_t j = 0; j < dst.width; ++j) {
            const int32_t x = rect.x0 + 2 * j, y = rect.y0 + 2 * i;
            ASSERT_EQ(dst.plane[0][i * dst.stride[0] + j], (src.at(x, y) + src.at(x + 1, y + 1)) >> 1)
                << "w " << w << " at " << j << "," << i;
          }
        }
        kel_com_Image_destroy(&dst);
      }
    }
  });
}

// The 2x2 box halving that every 2:1 reduction of the library runs on, one
// channel and interleaved pairs, against the rounded mean of its four
// samples, in place as the reductions of an image into itself do.
TEST(RowSimdBoxTest, HalvingIsTheRoundedBlockMean) {
  kel_test::forEachSimdTarget([&] {
    for (int32_t channels : {1, 2}) {
      for (int32_t n = 1; n <= 67; ++n) {
        const Bytes r0 = randomBytes(2 * n + 2, n), r1 = randomBytes(2 * n + 2, n + 100);
        Bytes out(n);
        kel_com_BoxRows_halve(out.data(), r0.data(), r1.data(), n, channels);
        for (int32_t b = 0; b < n; ++b) {
          const int32_t s = (b / channels) * 2 * channels + b % channels;
          ASSERT_EQ(out[b], (r0[s] + r0[s + channels] + r1[s] + r1[s + channels] + 2) >> 2) << channels << " " << n;
        }
        Bytes self(r0);
        kel_com_BoxRows_halve(self.data(), self.data(), r1.data(), n, channels);
        ASSERT_TRUE(memcmp(self.data(), out.data(), n) == 0);
      }
    }
  });
}

// The byte-wise halving corrects the mean of two rounded means by one where
// it rounds twice: every pair (a, b) of the first row against pairs (c, d)
// of the second with each low-bit pattern and the extremes.
TEST(RowSimdBoxTest, HalvingOverEveryPairOfTheFirstRow) {
  Bytes r0(2 * 65536), r1(2 * 65536), out(65536);
  for (int32_t i = 0; i < 65536; ++i) {
    r0[2 * i] = static_cast<uint8_t>(i >> 8);
    r0[2 * i + 1] = static_cast<uint8_t>(i);
  }
  const int32_t values[] = {0, 1, 2, 3, 254, 255};
  kel_test::forEachSimdTarget([&] {
    for (int32_t c : values) {
      for (int32_t d : values) {
        for (int32_t i = 0; i < 65536; ++i) {
          r1[2 * i] = static_cast<uint8_t>(c);
          r1[2 * i + 1] = static_cast<uint8_t>(d);
        }
        kel_com_BoxRows_halve(out.data(), r0.data(), r1.data(), 65536, 1);
        for (int32_t i = 0; i < 65536; ++i)
          ASSERT_EQ(out[i], ((i >> 8) + (i & 255) + c + d + 2) >> 2) << (i >> 8) << " " << (i & 255) << " " << c << " " << d;
      }
    }
  });
}

// The 4x4 box quarter of one channel and of interleaved pairs against the
// rounded mean of its sixteen samples, on widths that leave every tail, at an
// odd address with exactly the bytes it may read; out may be the first row.
TEST(RowSimdBoxTest, QuarterIsTheRoundedBlockMean) {
  kel_test::forEachSimdTarget([&] {
    for (int32_t channels : {1, 2}) {
      for (int32_t n = channels; n <= 67 * channels; n += channels) {
        std::vector<Bytes> r;
        for (int k = 0; k < 4; ++k) r.push_back(randomBytes(4 * n + 1, 31 * n + k + channels));
        const uint8_t* rows[4] = {r[0].data() + 1, r[1].data() + 1, r[2].data() + 1, r[3].data() + 1};
        Bytes out(n + 3, 0xA5);
        kel_com_BoxRows_quarter(out.data(), rows, n, channels);
        for (int32_t b = 0; b < n; ++b) {
          const int32_t s = (b / channels) * 4 * channels + b % channels;
          int32_t sum = 8;
          for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i) sum += rows[k][s + i * channels];
          ASSERT_EQ(out[b], sum >> 4) << channels << " " << n << " " << b;
        }
        ASSERT_EQ(out[n], 0xA5);
        Bytes self(r[0]);
        const uint8_t* inPlace[4] = {self.data() + 1, rows[1], rows[2], rows[3]};
        kel_com_BoxRows_quarter(self.data() + 1, inPlace, n, channels);
        ASSERT_TRUE(memcmp(self.data() + 1, out.data(), n) == 0);
      }
    }
  });
}

// The sums of sixteen extremes: no lane may wrap at 4080 + 8.
TEST(RowSimdBoxTest, QuarterOfSaturatedBlocks) {
  const Bytes ones(4 * 200, 255), zeros(4 * 200, 0);
  kel_test::forEachSimdTarget([&] {
    for (int32_t channels : {1, 2}) {
      const uint8_t* full[4] = {ones.data(), ones.data(), ones.data(), ones.data()};
      const uint8_t* one[4] = {zeros.data(), zeros.data(), zeros.data(), ones.data()};
      Bytes out(200);
      kel_com_BoxRows_quarter(out.data(), full, 200, channels);
      ASSERT_EQ(out, Bytes(200, 255));
      kel_com_BoxRows_quarter(out.data(), one, 200, channels);
      ASSERT_EQ(out, Bytes(200, (4 * 255 + 8) >> 4));
    }
  });
}

// The merger's and the filters' 4:1 reductions keep the bytes the scalar rows
// gave: digests of quarters of fixed random rows of every width up to 131
// bytes (and one wide row), one channel and pairs, in one FNV-1a stream.
TEST(RowSimdBoxTest, QuarterKeepsItsBytes) {
  kel_test::forEachSimdTarget([&] {
    for (int32_t channels : {1, 2}) {
      kel_test::Fnv h;
      for (int32_t n : [] {
             std::vector<int32_t> w;
             for (int32_t i = 1; i <= 131; ++i) w.push_back(i);
             w.push_back(4001);
             return w;
           }()) {
        if (n % channels) continue;
        std::mt19937 rng(static_cast<uint32_t>(n * 4 + channels));
        std::vector<Bytes> r(4, Bytes(4 * n));
        for (auto& row : r)
          for (auto& v : row) v = static_cast<uint8_t>(rng());
        const uint8_t* rows[4] = {r[0].data(), r[1].data(), r[2].data(), r[3].data()};
        Bytes out(n);
        kel_com_BoxRows_quarter(out.data(), rows, n, channels);
        h.add(out.data(), out.size());
      }
      EXPECT_EQ(h.h, channels == 1 ? 0x56489472a574c323ull : 0xed4bfe5b017343aaull) << channels;
    }
  });
}

}  // namespace
