// kel-test-labels: simd
// The reductions' truncated means and the patch tracker's costs and offset
// tables in vectors on every instruction set this machine runs, against the
// scalar bodies: 1 to 67 destination pixels and rows of several of the
// widest vectors, from several first pixels, one row or several in a call,
// rows exactly as long as the samples read (guard bytes after them) at odd
// addresses, bytes at both extremes, every brightness offset a table entry
// can give, and table rows of 1 to 67 entries.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "engine/alignkit/downscale.h"
#include "engine/alignkit/downscale_vec.h"
#include "engine/alignkit/patch_cost_vec.h"
#include "tests/support/simd_testing.h"

namespace {

class PyramidTrackSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(PyramidTrackSimd);

uint8_t draw(std::mt19937& g, int kind) {
  return kind == 0 ? static_cast<uint8_t>(g() >> 24) : kind == 1 ? ((g() & 1) ? 255 : 0) : 255;
}

// The widths: every remainder of every vector width, a few whole vectors,
// and rows of several of the widest vectors with every narrower step after.
std::vector<int32_t> meanWidths() {
  std::vector<int32_t> w = kel_test::simdTestWidths();
  for (const int32_t n : {127, 128, 136, 183, 200, 255, 256, 264, 390}) w.push_back(n);
  return w;
}

// The vector body, where the target has one, does every whole group of
// eight: a row that fell back to the scalar body would give the same bytes.
void expectVectorDid(int32_t done, int32_t n, int32_t f) {
  const int32_t want = kel_vc_downscale::downscaleSimdTarget() == HWY_SCALAR ? 0 : (n & ~7);
  EXPECT_EQ(want, done) << "f " << f << ": the vector body did " << done << " of " << n;
}

TEST_P(PyramidTrackSimd, TruncatedMeansEqualTheScalarBody) {
  ASSERT_EQ(GetParam(), kel_vc_downscale::downscaleSimdTarget());
  std::mt19937 g(3);
  for (const int32_t f : {2, 3, 4})
    for (const int32_t xs : {0, 1, 5})
      for (const int32_t n : meanWidths()) {
        const int32_t xe = xs + n;
        // Rows end at the last byte a group reads.
        kel_test::GuardedRows p(1, f * xe, 0, 1), q(1, f * xe, 0, 3), a(1, xe, 0x11, 1), b(1, xe, 0x11, 1);
        const int kind = n % 3;
        for (int32_t i = 0; i < f * xe; ++i) p.data()[i] = draw(g, kind), q.data()[i] = draw(g, kind);
        kel_vc_downscale::truncatedMeans_C(a.data(), p.data(), q.data(), xs, xe, f);
        expectVectorDid(kel_vc_downscale::truncatedMeans(b.data(), p.data(), q.data(), xs, xe, f), n, f);
        ASSERT_EQ(0, memcmp(a.data(), b.data(), xe)) << "f " << f << " xs " << xs << " n " << n;
        ASSERT_TRUE(b.guardIntact() && p.guardIntact() && q.guardIntact()) << f << " " << n;
      }
}

// Several rows in one call: each row its own pair of source rows and its own
// destination row, the bytes between destination rows untouched, the last
// source row ending at the last byte read.
TEST_P(PyramidTrackSimd, TruncatedMeanRowsEqualTheScalarBodyRowByRow) {
  ASSERT_EQ(GetParam(), kel_vc_downscale::downscaleSimdTarget());
  std::mt19937 g(11);
  constexpr int32_t kRows = 3;
  for (const int32_t f : {2, 3, 4})
    for (const int32_t n : meanWidths()) {
      const int32_t xs = n % 2, xe = xs + n, in = f * xe + 5, outStride = xe + 3;
      // Source rows 2k and 2k + 1, `in` bytes apart, are pair k; the last
      // row ends at its last byte read.
      kel_test::GuardedRows src(1, (2 * kRows - 1) * in + f * xe, 0, 1);
      kel_test::GuardedRows a(1, (kRows - 1) * outStride + xe, 0x11, 3), b(1, (kRows - 1) * outStride + xe, 0x11, 3);
      for (size_t i = 0; i < src.bytes(); ++i) src.data()[i] = draw(g, static_cast<int>(i % 3));
      for (int32_t k = 0; k < kRows; ++k)
        kel_vc_downscale::truncatedMeans_C(a.data() + k * outStride, src.data() + 2 * k * in,
                                           src.data() + (2 * k + 1) * in, xs, xe, f);
      expectVectorDid(kel_vc_downscale::truncatedMeanRows(b.data(), outStride, src.data(), src.data() + in, 2 * in,
                                                          kRows, xs, xe, f),
                      n, f);
      ASSERT_EQ(0, memcmp(a.data(), b.data(), b.bytes())) << "f " << f << " n " << n;
      ASSERT_TRUE(b.guardIntact() && src.guardIntact()) << f << " " << n;
    }
}

// Through the kernels: every destination width 1 to 67 and wider ones, from
// odd first columns, against the four-sample means written out here
// (truncated in groups of eight from the first pixel, the tail rounded), the
// source's rows exactly its width and the destination's exactly its own.
TEST_P(PyramidTrackSimd, KernelsMeanGroupsAndTails) {
  ASSERT_EQ(GetParam(), kel_vc_downscale::downscaleSimdTarget());
  std::mt19937 g(9);
  struct Kernel {
    int32_t f, ra, rb, ca, cb;
    bool box;
  };
  const Kernel kernels[] = {{2, 0, 1, 0, 1, false}, {3, 0, 2, 0, 2, false}, {4, 1, 3, 1, 3, false}, {2, 1, 2, 1, 2, true}};
  for (const Kernel& k : kernels)
    for (const int32_t n : meanWidths()) {
      const int32_t x0 = k.box ? 1 : k.f + 1, y0 = k.box ? 0 : 2;
      const int32_t dx0 = x0 / k.f, dx1 = dx0 + n;
      const int32_t sw = k.box ? 2 * dx1 + 1 : k.f * dx1, sh = k.box ? 5 : y0 + 2 * k.f;
      kel_test::GuardedRows src(sh, sw, 0, 1), dst(3, dx1, 0x77, 1);
      for (size_t i = 0; i < src.bytes(); ++i) src.data()[i] = draw(g, static_cast<int>(i % 3 == 0));
      kel_com_Image s{}, d{};
      s.width = sw, s.height = sh, s.format = KEL_COM_PF_UINT8, s.external = 1, s.plane[0] = src.data(), s.stride[0] = sw;
      d.width = dx1, d.height = 3, d.format = KEL_COM_PF_UINT8, d.external = 1, d.plane[0] = dst.data(), d.stride[0] = dx1;
      if (k.box) {
        const kel_com_Rect r = {dx0, 0, dx1, 2};
        ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_halveBoxRect(&d, &s, &r));
      } else {
        const kel_com_Rect r = {x0, y0, k.f * dx1, y0 + 2 * k.f};
        ASSERT_EQ(KEL_COM_OK, kel_vc_IntDownscale_run(&d, &s, k.f, &r, nullptr));
      }
      const int32_t dy0 = k.box ? 0 : y0 / k.f;
      for (int32_t y = dy0; y < dy0 + 2; ++y)
        for (int32_t x = dx0; x < dx1; ++x) {
          const uint8_t* p = src.row(k.f * y + k.ra);
          const uint8_t* q = src.row(k.f * y + k.rb);
          const int32_t sum = p[k.f * x + k.ca] + p[k.f * x + k.cb] + q[k.f * x + k.ca] + q[k.f * x + k.cb];
          const int32_t want = x - dx0 < (n & ~7) ? sum >> 2 : (sum + 2) >> 2;
          ASSERT_EQ(want, dst.row(y)[x]) << "f " << k.f << (k.box ? " box" : "") << " n " << n << " x " << x;
        }
      ASSERT_TRUE(dst.guardIntact() && src.guardIntact());
    }
}

TEST_P(PyramidTrackSimd, PatchCostsEqualTheScalarBody) {
  ASSERT_EQ(GetParam(), kel_vc_patch::patchCostSimdTarget());
  std::mt19937 g(13);
  for (const int32_t P : {5, 7})
    for (int variant = 0; variant < 60; ++variant) {
      const int32_t ws = variant % 2 ? P : P + 1 + static_cast<int32_t>(g() % 20);
      // Exactly the bytes the vector body may read: P rows and 8 bytes of the last.
      kel_test::GuardedRows w(1, (P - 1) * ws + 8, 0, 1 + variant % 3), t(1, (P - 1) * P + 8, 0, 1);
      const int kind = variant % 3;
      for (size_t i = 0; i < w.bytes(); ++i) w.data()[i] = draw(g, kind);
      for (size_t i = 0; i < t.bytes(); ++i) t.data()[i] = draw(g, (kind + 1) % 3);
      const int32_t es[] = {0, 256, -256, static_cast<int32_t>(g() % 513) - 256};
      for (const int32_t e : es)
        ASSERT_EQ(kel_vc_patch::patchCost_C(w.data(), ws, t.data(), P, e),
                  kel_vc_patch::patchCost(w.data(), ws, t.data(), P, e))
            << "P " << P << " e " << e << " variant " << variant;
    }
}

TEST_P(PyramidTrackSimd, OffsetTablesEqualTheScalarBody) {
  ASSERT_EQ(GetParam(), kel_vc_patch::patchCostSimdTarget());
  std::mt19937 g(19);
  struct Form {
    int32_t P, k, m;
  };
  for (const Form& f : {Form{5, 2, 20968}, Form{7, 1, 21392}})
    for (int32_t side = 1; side <= 67; ++side) {
      const int32_t W = side + f.P - 1, I = W + 1, stride = (side + 7) & ~7;
      // The integral's rows wrap: any 16-bit entries, seven spare ones after.
      std::vector<uint16_t> integral(static_cast<size_t>(I) * I + 7);
      for (auto& v : integral) v = static_cast<uint16_t>(g());
      for (const int32_t sum : {0, 65535, static_cast<int32_t>(g() % 12000)}) {
        kel_test::GuardedRows a(side, stride * 2, 0x3C, 2), b(side, stride * 2, 0x3C, 2);
        int16_t* oa = reinterpret_cast<int16_t*>(a.data());
        int16_t* ob = reinterpret_cast<int16_t*>(b.data());
        kel_vc_patch::offsetTable_C(oa, stride, sum, integral.data(), W, side, f.P, f.k, f.m);
        kel_vc_patch::offsetTable(ob, stride, sum, integral.data(), W, side, f.P, f.k, f.m);
        for (int32_t r = 0; r < side; ++r)
          ASSERT_EQ(0, memcmp(oa + r * stride, ob + r * stride, sizeof(int16_t) * side))
              << "P " << f.P << " side " << side << " row " << r;
        ASSERT_TRUE(b.guardIntact());
      }
    }
}

}  // namespace
