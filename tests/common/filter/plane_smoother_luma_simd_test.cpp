// kel-test-labels: simd
// The plane smoother's luma kernels with their vector blocks against the
// sample-by-sample reference on every instruction set this machine runs: the
// pre-pass and both level stencils on 4:2:0 and the four packed orders the
// kernels serve, rectangles 1 to 67 pixels wide from odd and even columns (so
// odd addresses, full blocks and tails), in place with every byte outside the
// rectangle (chroma bytes of packed rows included) left as it was, and weight
// rules from the level constants to a threshold of 255 and a shift of 0.
#include "common/filter/plane_smoother.h"
#include "tests/common/filter/plane_smoother_testing.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_smoother_test::Records;
using kel_smoother_test::Yuv;

class PlaneSmootherLumaSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(PlaneSmootherLumaSimd);

struct Kernel {
  kel_com_PlaneSmootherKernel fn;
  int kind;  // as refLuma takes it: 0 pre-pass, 1 narrow, 2 wide
  bool packed;
};
const Kernel kKernels[] = {
    {kel_com_PlaneSmoother_prepassYuv420, 0, false},     {kel_com_PlaneSmoother_levelNarrowYuv420, 1, false},
    {kel_com_PlaneSmoother_levelWideYuv420, 2, false},   {kel_com_PlaneSmoother_prepassYuv422, 0, true},
    {kel_com_PlaneSmoother_levelNarrowYuv422, 1, true},  {kel_com_PlaneSmoother_levelWideYuv422, 2, true},
};

TEST_P(PlaneSmootherLumaSimd, KernelsMatchReferenceOnEveryWidth) {
  const int tables[][2] = {{8, 1}, {12, 2}, {16, 2}, {255, 0}, {40, 3}};
  for (const Kernel& k : kKernels)
    for (int f = 0; f < (k.packed ? 4 : 1); ++f) {
      const kel_com_PixelFormat format =
          k.packed ? kel_smoother_test::kPackedOrders[f].format : KEL_COM_PF_YUV420_SEMIPLANAR;
      Yuv got(80, 24, format), want(80, 24, format);
      for (int w = 1; w <= 67; ++w) {
        const int* ts = tables[(w + f) % 5];
        SCOPED_TRACE(testing::Message() << "kind " << k.kind << " format " << format << " width " << w << " t "
                                        << ts[0] << " s " << ts[1]);
        // Narrow noise so that weights mix; every fourth width full range.
        got.randomize(100u + (uint32_t)(w * 7 + f), w % 4 == 0 ? 0 : 90, w % 4 == 0 ? 255 : 110);
        want.setBytes(got.bytes());
        Records rec(&got.img, 5, ts[0], ts[1], 5);
        const int x0 = 5 + (w & 1), y0 = 5 + w % 3;
        ASSERT_EQ(KEL_COM_OK, k.fn(&rec.job, x0, y0, x0 + w, y0 + 3));
        kel_smoother_test::refLuma(want, k.kind, ts[0], ts[1], x0, y0, x0 + w, y0 + 3);
        ASSERT_TRUE(want.bytes() == got.bytes());
      }
    }
}

}  // namespace
