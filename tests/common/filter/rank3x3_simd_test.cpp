// kel-test-labels: simd
// The 3x3 maximum, minimum and median of bytes with their vector body against
// the C row kernel (the median against a plain sort of the nine values) on
// every instruction set this machine runs: planes and RGB at widths 1 to 67
// and odd heights, views into larger frames, out of place and in place, with
// the frame around the destination untouched.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/max3x3.h"
#include "common/filter/median3x3.h"
#include "common/filter/min3x3.h"
#include "common/filter/rank3x3_family.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

// The reduction without its vector body: the C row kernel alone.
template <bool kMin>
struct PlainExtreme {
  using Single = typename kel_com_filter::Extreme<uint8_t, kMin>::Single;
  using Lane = Single;
  static constexpr int kLanes = 0;
};

// The median of nine by sorting them: no network, no vector body.
struct SortedMedian {
  struct Single {
    static uint8_t window(uint8_t al, uint8_t am, uint8_t ar, uint8_t cl, uint8_t cm, uint8_t cr, uint8_t bl,
                          uint8_t bm, uint8_t br) {
      uint8_t v[9] = {al, am, ar, cl, cm, cr, bl, bm, br};
      std::sort(v, v + 9);
      return v[4];
    }
  };
  using Lane = Single;
  static constexpr int kLanes = 0;
};

typedef kel_com_Status (*RankFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
struct Case {
  const char* name;
  kel_com_PixelFormat format;
  int bpp;
  RankFn fn;
  void (*ref)(const kel_com_Image*, const kel_com_Image*, int32_t, int32_t);
};
const Case kCases[] = {
    {"max Uint8", KEL_COM_PF_UINT8, 1, kel_com_ImageOps_max3x3,
     kel_com_filter::filterRows<kel_com_filter::LayUint8, PlainExtreme<false>>},
    {"min Uint8", KEL_COM_PF_UINT8, 1, kel_com_ImageOps_min3x3,
     kel_com_filter::filterRows<kel_com_filter::LayUint8, PlainExtreme<true>>},
    {"max Rgb888", KEL_COM_PF_RGB888, 3, kel_com_ImageOps_max3x3,
     kel_com_filter::filterRows<kel_com_filter::LayRgb888, PlainExtreme<false>>},
    {"min Rgb888", KEL_COM_PF_RGB888, 3, kel_com_ImageOps_min3x3,
     kel_com_filter::filterRows<kel_com_filter::LayRgb888, PlainExtreme<true>>},
    {"median Uint8", KEL_COM_PF_UINT8, 1, kel_com_ImageOps_median3x3,
     kel_com_filter::filterRows<kel_com_filter::LayUint8, SortedMedian>},
    {"median Rgb888", KEL_COM_PF_RGB888, 3, kel_com_ImageOps_median3x3,
     kel_com_filter::filterRows<kel_com_filter::LayRgb888, SortedMedian>},
};

class Rank3x3Simd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {};
KEL_SIMD_TARGET_SUITE(Rank3x3Simd);

TEST_P(Rank3x3Simd, MatchesTheCRowKernelOnViewsAndInPlace) {
  std::mt19937 rng(33);
  for (const Case& c : kCases) {
    for (int w = 1; w <= 67; ++w) {
      for (int h : {1, 2, 5, 9}) {
        kel_com_Image srcFrame, src, dstFrame, dst, want;
        ASSERT_TRUE(kel_test::randomFrameView(&srcFrame, &src, &ctx_, c.format, w, h, 1, 1, 3, 2, rng));
        ASSERT_TRUE(kel_test::randomFrameView(&dstFrame, &dst, &ctx_, c.format, w, h, 2, 1, 3, 2, rng));
        kel_com_Image_init(&want, &ctx_);
        ASSERT_EQ(kel_com_Image_create(&want, w, h, nullptr, c.format), KEL_COM_OK);
        std::vector<uint8_t> around(dstFrame.plane[0],
                                    dstFrame.plane[0] + static_cast<size_t>(dstFrame.stride[0]) * dstFrame.height);
        c.ref(&want, &src, 0, h);
        ASSERT_EQ(c.fn(&ops_, &dst, &src), KEL_COM_OK);
        ASSERT_EQ(c.fn(&ops_, &src, &src), KEL_COM_OK);  // in place
        const size_t bytes = static_cast<size_t>(w) * c.bpp;
        for (int y = 0; y < h; ++y) {
          const uint8_t* expect = want.plane[0] + y * want.stride[0];
          ASSERT_EQ(memcmp(dst.plane[0] + y * dst.stride[0], expect, bytes), 0)
              << c.name << " " << w << "x" << h << " row " << y;
          ASSERT_EQ(memcmp(src.plane[0] + y * src.stride[0], expect, bytes), 0)
              << c.name << " in place " << w << "x" << h << " row " << y;
          memcpy(&around[(y + 1) * dstFrame.stride[0] + 2 * c.bpp], expect, bytes);
        }
        ASSERT_EQ(memcmp(dstFrame.plane[0], around.data(), around.size()), 0) << c.name << " " << w << "x" << h;
        for (kel_com_Image* img : {&want, &dst, &dstFrame, &src, &srcFrame}) kel_com_Image_destroy(img);
      }
    }
  }
}

}  // namespace
