// kel-test-labels: simd
// The box mean's 8-bit members, whose passes run in image order as vector
// bodies, against the transposing C passes on every instruction set this
// machine runs: planes, pairs, RGB, 4:2:0 luma and chroma and luma alone, at
// widths 1 to 67, odd heights (even for 4:2:0) and several windows, from
// strided source views and in place, and planes whose windows pass 16-bit
// sums. Sizes a window does not fit are refused as before.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/thread_pool.h"
#include "common/filter/box_mean.h"
#include "common/image/image.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

struct PlanePasses {
  kel_com_PoolJobFn first, second;
  kel_com_PixelFormat tmpFormat;
};
const PlanePasses kU8 = {kel_com_BoxMean_uint8Pass1, kel_com_BoxMean_uint8Pass2, KEL_COM_PF_UINT16};
const PlanePasses kU88 = {kel_com_BoxMean_uint88Pass1, kel_com_BoxMean_uint88Pass2, KEL_COM_PF_UINT1616};
const PlanePasses kRgb = {kel_com_BoxMean_rgb888Pass1, kel_com_BoxMean_rgb888Pass2, KEL_COM_PF_RGB161616};
const PlanePasses kChroma = {kel_com_BoxMean_chromaPass1, kel_com_BoxMean_chromaPass2, KEL_COM_PF_UINT1616};

struct Case {
  const char* name;
  kel_com_PixelFormat src, dst;
  const PlanePasses* passes;  // of plane 0 (the luma for 4:2:0)
  bool chroma;                // plane 1 too, with the chroma window
};
const Case kCases[] = {
    {"Uint8", KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, &kU8, false},
    {"Uint88", KEL_COM_PF_UINT88, KEL_COM_PF_UINT88, &kU88, false},
    {"Rgb888", KEL_COM_PF_RGB888, KEL_COM_PF_RGB888, &kRgb, false},
    {"Nv21", KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR, &kU8, true},
    {"Uint8 from Nv12 luma", KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_UINT8, &kU8, false},
};

class BoxMeanSimd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {
 protected:
  // The transposing C passes over one plane (as an image of its own).
  void reference(kel_com_Image* dst, kel_com_Image* src, int32_t window, const PlanePasses& p) {
    kel_com_Image tmp;
    kel_com_Image_init(&tmp, &ctx_);
    ASSERT_EQ(kel_com_Image_create(&tmp, dst->height, dst->width, nullptr, p.tmpFormat), KEL_COM_OK);
    const kel_com_BoxPassJob one = {&ops_, &tmp, src, window, 0, 0, src->width, src->height};
    p.first(const_cast<kel_com_BoxPassJob*>(&one));  // the jobs only read their argument
    const kel_com_BoxPassJob two = {&ops_, dst, &tmp, window, 0, 0, tmp.width, tmp.height};
    p.second(const_cast<kel_com_BoxPassJob*>(&two));
    kel_com_Image_destroy(&tmp);
  }
};
KEL_SIMD_TARGET_SUITE(BoxMeanSimd);

void expectSameRows(const kel_com_Image* got, const kel_com_Image* want, int plane, int rows, size_t bytes,
                    const char* what) {
  for (int y = 0; y < rows; ++y)
    ASSERT_EQ(memcmp(got->plane[plane] + y * got->stride[plane], want->plane[plane] + y * want->stride[plane], bytes),
              0)
        << what << " plane " << plane << " row " << y;
}

TEST_P(BoxMeanSimd, MatchesTheTransposingCPasses) {
  std::mt19937 rng(55);
  for (const Case& c : kCases) {
    const bool yuvDst = c.chroma;
    const int bpp = c.passes == &kU88 ? 2 : c.passes == &kRgb ? 3 : 1;
    // Windows summed directly and as running sums.
    for (int32_t window : {1, 3, 5, 9, 11, 17, 19, 41}) {
      for (int w = 1; w <= 67; ++w) {
        for (int h : window < 17 ? std::vector<int>{1, 5, 9, 12} : std::vector<int>{window, window + 3}) {
          const bool yuvSrc = c.src == KEL_COM_PF_YUV420_SEMIPLANAR || c.src == KEL_COM_PF_YVU420_SEMIPLANAR;
          if (yuvSrc && ((w | h) & 1)) continue;
          kel_com_Image frame, src, got, want;
          ASSERT_TRUE(kel_test::randomFrameView(&frame, &src, &ctx_, c.src, w, h, 2, 2, 4, 2, rng));
          for (kel_com_Image* img : {&got, &want}) {
            kel_com_Image_init(img, &ctx_);
            ASSERT_EQ(kel_com_Image_create(img, w, h, nullptr, c.dst), KEL_COM_OK);
          }
          const kel_com_Status st = kel_com_ImageOps_boxMean(&ops_, &got, &src, window);
          const int32_t wc = ((window >> 1) + 1) | 1;
          const bool fits = w >= window && h >= window && (!yuvDst || (w / 2 >= wc && h / 2 >= wc));
          ASSERT_EQ(st, fits ? KEL_COM_OK : KEL_COM_ERROR_BAD_ARGUMENT) << c.name << " " << w << "x" << h;
          if (fits) {
            kel_com_Image sl, wl;
            kel_com_Image_init(&sl, &ctx_);
            kel_com_Image_init(&wl, &ctx_);
            if (yuvSrc) {
              ASSERT_EQ(kel_com_Image_viewLuma(&sl, &src, 0, 0, w, h), KEL_COM_OK);
            }
            if (yuvDst) {
              ASSERT_EQ(kel_com_Image_viewLuma(&wl, &want, 0, 0, w, h), KEL_COM_OK);
            }
            reference(yuvDst ? &wl : &want, yuvSrc ? &sl : &src, window, *c.passes);
            kel_com_Image_destroy(&sl);
            kel_com_Image_destroy(&wl);
            if (c.chroma) {
              kel_com_Image sc, wcimg;
              kel_com_Image_init(&sc, &ctx_);
              kel_com_Image_init(&wcimg, &ctx_);
              ASSERT_EQ(kel_com_Image_viewChroma(&sc, &src, 0, 0, w, h), KEL_COM_OK);
              ASSERT_EQ(kel_com_Image_viewChroma(&wcimg, &want, 0, 0, w, h), KEL_COM_OK);
              reference(&wcimg, &sc, wc, kChroma);
              kel_com_Image_destroy(&sc);
              kel_com_Image_destroy(&wcimg);
              expectSameRows(&got, &want, 1, h / 2, static_cast<size_t>(w), c.name);
            }
            expectSameRows(&got, &want, 0, h, static_cast<size_t>(w) * bpp, c.name);
            // In place, where the formats agree: the source view onto itself
            // is refused (its rows are not back to back), a tight copy is not.
            if (c.src == c.dst) {
              ASSERT_EQ(kel_com_ImageOps_boxMean(&ops_, &src, &src, window), KEL_COM_ERROR_BAD_ARGUMENT);
              kel_com_Image copy;
              kel_com_Image_init(&copy, &ctx_);
              ASSERT_EQ(kel_com_Image_create(&copy, w, h, nullptr, c.src), KEL_COM_OK);
              for (int y = 0; y < h; ++y)
                memcpy(copy.plane[0] + y * copy.stride[0], src.plane[0] + y * src.stride[0], w * bpp);
              if (c.chroma)
                for (int y = 0; y < h / 2; ++y)
                  memcpy(copy.plane[1] + y * copy.stride[1], src.plane[1] + y * src.stride[1], w);
              ASSERT_EQ(kel_com_ImageOps_boxMean(&ops_, &copy, &copy, window), KEL_COM_OK);
              expectSameRows(&copy, &want, 0, h, static_cast<size_t>(w) * bpp, c.name);
              if (c.chroma) expectSameRows(&copy, &want, 1, h / 2, static_cast<size_t>(w), c.name);
              kel_com_Image_destroy(&copy);
            }
          }
          for (kel_com_Image* img : {&want, &got, &src, &frame}) kel_com_Image_destroy(img);
        }
      }
    }
  }
}

// One channel's window sums as differences of 16-bit prefix sums hold up to
// 257 bytes; from a window of 259 on, the rows keep running sums (past 1024
// pixels a chunk at a time). Bright planes (bytes 254 and 255) bring the sums
// to 2^16 - 1 at 257 and past 2^16 at 259.
TEST_P(BoxMeanSimd, OneChannelPastThePrefixSumsWindow) {
  std::mt19937 rng(57);
  struct Size {
    int32_t window, w, h;
    bool bright;
  };
  for (const Size& z : {Size{257, 257, 257, true}, Size{259, 259, 259, true}, Size{259, 1100, 260, false},
                        Size{301, 330, 301, false}}) {
    kel_com_Image frame, src, got, want;
    ASSERT_TRUE(kel_test::randomFrameView(&frame, &src, &ctx_, KEL_COM_PF_UINT8, z.w, z.h, 2, 2, 4, 2, rng));
    if (z.bright)
      for (int32_t y = 0; y < z.h; ++y)
        for (int32_t x = 0; x < z.w; ++x) src.plane[0][y * src.stride[0] + x] = static_cast<uint8_t>(254 + rng() % 2);
    for (kel_com_Image* img : {&got, &want}) {
      kel_com_Image_init(img, &ctx_);
      ASSERT_EQ(kel_com_Image_create(img, z.w, z.h, nullptr, KEL_COM_PF_UINT8), KEL_COM_OK);
    }
    ASSERT_EQ(kel_com_ImageOps_boxMean(&ops_, &got, &src, z.window), KEL_COM_OK);
    reference(&want, &src, z.window, kU8);
    expectSameRows(&got, &want, 0, z.h, static_cast<size_t>(z.w), z.bright ? "bright" : "random");
    for (kel_com_Image* img : {&want, &got, &src, &frame}) kel_com_Image_destroy(img);
  }
}

}  // namespace
