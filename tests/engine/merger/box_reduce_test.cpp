// The merger's 2:1 and 4:1 box reductions against libyuv's box scaler, the
// routes of its two reduction chains, and the refusals that keep reads
// inside the source.
// kel-test-labels: threads
// kel-test-libs: kel_libyuv

#include "engine/merger/box_reduce.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <memory>

#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "engine/merger/still_merger.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

// libyuv's box scale of one plane region (w x h bytes of one channel).
std::vector<uint8_t> yuvBox(const uint8_t* src, int stride, int w, int h, int dw, int dh) {
  // The output is packed with a stride of dw bytes, so sample (x, r) sits at index r * dw + x.
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh);
  libyuv::ScalePlane(src, stride, w, h, out.data(), dw, dw, dh, libyuv::kFilterBox);
  return out;
}

// Expected planes of a factor-f box reduction of src to dw x dh: luma, then
// each chroma channel split out and scaled on its own.
void expectBoxOf(Img& src, Img& dst, int f) {
  // Only the f * dw by f * dh corner of the source feeds the reduction; for width 71 and factor 4
  // the destination is 16 wide, so columns 64 to 70 are never read and the reference ignores them
  // too.
  const int dw = dst.im.width, dh = dst.im.height;
  const std::vector<uint8_t> y = yuvBox(src.row(0, 0), src.im.stride[0], f * dw, f * dh, dw, dh);
  for (int r = 0; r < dh; ++r)
    for (int x = 0; x < dw; ++x) ASSERT_EQ(y[r * dw + x], dst.at(0, x, r)) << "luma " << x << "," << r;
  // A UINT8 destination has no chroma plane, so only luma is compared.
  if (dst.planes() < 2) return;
  // For factor 2 and a 32-wide destination this is 32 source pairs (64 bytes) over dh source
  // chroma rows.
  const int sp = f * dw / 2, sr = f * dh / 2;  // source chroma pairs and rows used
  std::vector<uint8_t> a(static_cast<size_t>(sp) * sr), b(a.size());
  // Splitting by byte position rather than by U and V lets the same check serve NV12 and NV21: the
  // first byte of each pair goes to a, the second to b.
  libyuv::SplitUVPlane(src.row(1, 0), src.im.stride[1], a.data(), sp, b.data(), sp, sp, sr);
  const std::vector<uint8_t> ca = yuvBox(a.data(), sp, sp, sr, dw / 2, dh / 2);
  const std::vector<uint8_t> cb = yuvBox(b.data(), sp, sp, sr, dw / 2, dh / 2);
  for (int r = 0; r < dh / 2; ++r)
    for (int p = 0; p < dw / 2; ++p) {
      // Destination pair p occupies bytes 2p and 2p + 1 of the chroma row.
      ASSERT_EQ(ca[r * (dw / 2) + p], dst.at(1, 2 * p, r)) << "chroma 0 " << p << "," << r;
      ASSERT_EQ(cb[r * (dw / 2) + p], dst.at(1, 2 * p + 1, r)) << "chroma 1 " << p << "," << r;
    }
}

TEST(MergerBoxReduce, HalveAndQuarterMatchLibyuvBoxForWidthsOfEveryRemainder) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Pool pool(&ctx, 3, 3);
  for (kel_com_PixelFormat fmt : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    for (int sw = 64; sw < 72; ++sw) {  // 8k .. 8k + 7
      // Heights 40, 42, 44 and 46 vary with the width so the row count is not always a multiple of
      // the factor.
      const int sh = 40 + (sw & 3) * 2;
      Img src(sw, sh, fmt);
      src.random(sw);
      for (int f : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "format " << fmt << " width " << sw << " factor " << f);
        // Both sides are rounded down to even; width 71 at factor 4 gives 17 & ~1 = 16, height 46
        // gives 11 & ~1 = 10.
        Img dst((sw / f) & ~1, (sh / f) & ~1, fmt);
        // The null pool runs the serial path; both paths are held to the same libyuv reference.
        kel_com_ThreadPool* pools[] = {nullptr, &pool.p};
        for (kel_com_ThreadPool* p : pools) {
          // Zeroing before each driver keeps the pooled run from passing on bytes the serial run
          // left behind.
          dst.fill(0, 0), dst.fill(1, 0);
          EXPECT_EQ(0u, f == 2 ? kel_vc_MergeOps_halveNv12(p, dst.get(), src.get())
                               : kel_vc_MergeOps_quarterNv12(p, dst.get(), src.get()));
          expectBoxOf(src, dst, f);
        }
      }
      // A UINT8 destination takes the luma alone, odd widths included.
      Img luma(sw / 2, (sh / 2) & ~1, KEL_COM_PF_UINT8);
      EXPECT_EQ(0u, kel_vc_MergeOps_halveNv12(&pool.p, luma.get(), src.get()));
      expectBoxOf(src, luma, 2);
    }
  }
  kel_com_MemCtx_destroy(&ctx);
}

TEST(MergerBoxReduce, RoundedMeansOfThePublishedBlocks) {
  Img src(4, 4, KEL_COM_PF_YUV420_SEMIPLANAR);
  src.fill(0, 0), src.fill(1, 128);
  src.at(0, 0, 0) = 10, src.at(0, 1, 0) = 20, src.at(0, 0, 1) = 30, src.at(0, 1, 1) = 42;
  Img half(2, 2, KEL_COM_PF_YUV420_SEMIPLANAR);
  ASSERT_EQ(0u, kel_vc_MergeOps_halveNv12(nullptr, half.get(), src.get()));
  // The block sums to 102, a mean of 25.5; getting 26 means the halving rounds half up.
  EXPECT_EQ(26, half.at(0, 0, 0));  // 25.5 rounds up
  Img quarter(2, 2, KEL_COM_PF_YUV420_SEMIPLANAR);
  Img src8(8, 8, KEL_COM_PF_YUV420_SEMIPLANAR);
  src8.fill(0, 0), src8.fill(1, 128);
  src8.at(0, 3, 3) = 8;
  ASSERT_EQ(0u, kel_vc_MergeOps_quarterNv12(nullptr, quarter.get(), src8.get()));
  // The 4 x 4 block holds one 8 and fifteen zeros; a rounding bias of 8 before the shift by 4
  // gives 1, where plain truncation would give 0.
  EXPECT_EQ(1, quarter.at(0, 0, 0));  // (8 + 8) >> 4
}

TEST(MergerBoxReduce, OddDestinationHeightLeavesItsLastRowForEveryDriver) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Scheduler sched(&ctx, 3);
  Img src(32, 14, KEL_COM_PF_YUV420_SEMIPLANAR);
  src.random(5);
  for (int driver = 0; driver < 2; ++driver) {
    // Seven destination rows from fourteen source rows leave row 6 without a complete chroma row
    // pair.
    Img dst(16, 7, KEL_COM_PF_YUV420_SEMIPLANAR);
    // The luma value 77 marks rows no driver wrote.
    dst.fill(0, 77);
    ASSERT_EQ(0u, driver == 0 ? kel_vc_MergeOps_halveNv12(nullptr, dst.get(), src.get())
                              : kel_vc_MergeOps_halveNv12Tasks(sched.s.get(), dst.get(), src.get()));
    // Both the serial and the task driver must leave the unpaired last row alone.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(77, dst.at(0, x, 6));
    Img whole(16, 8, KEL_COM_PF_YUV420_SEMIPLANAR);
    // The reference copies the 14 luma and 7 chroma rows into an even 16-row source; rows 14 and
    // 15 stay unset, which is harmless because only rows 0 to 5 are compared.
    Img src16(32, 16, KEL_COM_PF_YUV420_SEMIPLANAR);
    for (int y = 0; y < 14; ++y) memcpy(src16.row(0, y), src.row(0, y), 32);
    for (int y = 0; y < 7; ++y) memcpy(src16.row(1, y), src.row(1, y), 32);
    ASSERT_EQ(0u, kel_vc_MergeOps_halveNv12(nullptr, whole.get(), src16.get()));
    for (int y = 0; y < 6; ++y) EXPECT_EQ(0, memcmp(whole.row(0, y), dst.row(0, y), 16));
  }
  kel_com_MemCtx_destroy(&ctx);
}

// Refusals: each leaves the destination as it was.
TEST(MergerBoxReduce, UnfitImagesAreRefusedAndNothingIsWritten) {
  Img nv(32, 32, KEL_COM_PF_YUV420_SEMIPLANAR), grey(32, 32, KEL_COM_PF_UINT8);
  nv.random(1), grey.random(2);
  // fromGrey picks the source with no chroma plane, and factor picks halve or quarter.
  struct Case {
    const char* why;
    int w, h;
    kel_com_PixelFormat dstFormat;
    bool fromGrey;
    int factor;
    kel_com_Status expected;
  } cases[] = {
      {"source without chroma", 16, 16, KEL_COM_PF_UINT8, true, 2, KEL_COM_ERROR_UNSUPPORTED},
      {"source without chroma, quarter", 8, 8, KEL_COM_PF_YUV420_SEMIPLANAR, true, 4, KEL_COM_ERROR_UNSUPPORTED},
      {"odd chroma width would read past the row", 15, 16, KEL_COM_PF_YUV420_SEMIPLANAR, false, 2,
       KEL_COM_ERROR_BAD_ARGUMENT},
      {"wider than half the source", 18, 16, KEL_COM_PF_YUV420_SEMIPLANAR, false, 2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"taller than a quarter of the source", 8, 10, KEL_COM_PF_YUV420_SEMIPLANAR, false, 4,
       KEL_COM_ERROR_BAD_ARGUMENT},
      {"other chroma order", 16, 16, KEL_COM_PF_YVU420_SEMIPLANAR, false, 2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"quarter into luma alone", 8, 8, KEL_COM_PF_UINT8, false, 4, KEL_COM_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Img dst(c.w, c.h, c.dstFormat);
    dst.random(9);
    // The snapshot lets each refusal be checked for leaving every destination byte untouched.
    const std::vector<uint8_t> before = dst.all();
    const kel_com_Image* src = c.fromGrey ? grey.get() : nv.get();
    const kel_com_Status st = c.factor == 2 ? kel_vc_MergeOps_halveNv12(nullptr, dst.get(), src)
                                            : kel_vc_MergeOps_quarterNv12(nullptr, dst.get(), src);
    EXPECT_EQ(c.expected, st);
    if (c.factor == 2) {
      // Only halving has a task driver; even with a null scheduler it is expected to give the same
      // refusal.
      EXPECT_EQ(c.expected, kel_vc_MergeOps_halveNv12Tasks(nullptr, dst.get(), src));
    }
    EXPECT_EQ(before, dst.all());
  }
}

// The routes of the two chains, each against the same steps made by hand.
class MergerReduceChain : public ::testing::Test {
 protected:
  // Each test gets a merger initialised and started before it runs, and TearDown destroys it
  // before the memory context it was created with.
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    merger_.reset(new kel_vc_StillMerger());
    ASSERT_EQ(0u, kel_vc_StillMerger_init(merger_.get(), &ctx_));
    ASSERT_EQ(0u, kel_vc_StillMerger_start(merger_.get(), 640, 480, 1, nullptr));
  }
  void TearDown() override {
    kel_vc_StillMerger_destroy(merger_.get());
    kel_com_MemCtx_destroy(&ctx_);
  }
  // A fresh ImageOps is made and destroyed around each resize, so no state carries between calls.
  kel_com_Status resize(Img& dst, Img& src) {
    kel_com_ImageOps ops;
    kel_com_ImageOps_init(&ops, nullptr);
    const kel_com_Status st = kel_com_ImageOps_resize(&ops, dst.get(), src.get());
    kel_com_ImageOps_destroy(&ops);
    return st;
  }
  kel_com_MemCtx ctx_;
  std::unique_ptr<kel_vc_StillMerger> merger_;
};

TEST_F(MergerReduceChain, RoutesOfDownscaleAndReduceToSize) {
  const kel_com_PixelFormat nv = KEL_COM_PF_YUV420_SEMIPLANAR;
  Img src(1920, 1088, nv);
  src.smooth();
  // 960 x 544: downscale halves exactly.
  {
    // 1920 / 960 and 1088 / 544 are both exactly 2, so downscale must match a single halving byte
    // for byte.
    Img got(960, 544, nv), want(960, 544, nv);
    ASSERT_EQ(0u, kel_vc_MergeOps_downscale(nullptr, nullptr, got.get(), src.get()));
    ASSERT_EQ(0u, kel_vc_MergeOps_halveNv12(nullptr, want.get(), src.get()));
    EXPECT_EQ(want.all(), got.all());
  }
  // 640 x 362 (ratios 3 and 3): a half step, then the bilinear resize.
  {
    // 1920 / 640 = 3 and 1088 / 362 = 3 in integer division; both chains take one half step to 960
    // x 544 and then resize, so both must equal that pair of steps.
    Img got(640, 362, nv), got2(640, 362, nv), half(960, 544, nv), want(640, 362, nv);
    ASSERT_EQ(0u, kel_vc_MergeOps_downscale(nullptr, nullptr, got.get(), src.get()));
    ASSERT_EQ(0u, kel_vc_StillMerger_reduceToSize(merger_.get(), got2.get(), src.get()));
    ASSERT_EQ(0u, kel_vc_MergeOps_halveNv12(nullptr, half.get(), src.get()));
    ASSERT_EQ(0u, resize(want, half));
    EXPECT_EQ(want.all(), got.all());
    EXPECT_EQ(want.all(), got2.all());
  }
  // One eighth: a quarter step, then downscale halves exactly and the
  // merger's chain resizes.
  {
    // At one eighth the chains part: both quarter to 480 x 272, then downscale halves once more
    // while reduceToSize resizes, so each is compared with its own reference.
    Img got(240, 136, nv), got2(240, 136, nv), quarter(480, 272, nv), halved(240, 136, nv), resized(240, 136, nv);
    ASSERT_EQ(0u, kel_vc_MergeOps_downscale(nullptr, nullptr, got.get(), src.get()));
    ASSERT_EQ(0u, kel_vc_StillMerger_reduceToSize(merger_.get(), got2.get(), src.get()));
    ASSERT_EQ(0u, kel_vc_MergeOps_quarterNv12(nullptr, quarter.get(), src.get()));
    ASSERT_EQ(0u, kel_vc_MergeOps_halveNv12(nullptr, halved.get(), quarter.get()));
    ASSERT_EQ(0u, resize(resized, quarter));
    EXPECT_EQ(halved.all(), got.all());
    EXPECT_EQ(resized.all(), got2.all());
  }
}

TEST_F(MergerReduceChain, RatiosThreeAndFiveTakeAHalfStepFirst) {
  const kel_com_PixelFormat nv = KEL_COM_PF_YVU420_SEMIPLANAR;
  // Ratios of 3 in width (960 / 320) and 5 in height (1000 / 200), on NV21, still take a half step
  // to 480 x 500 before the resize.
  Img src(960, 1000, nv), got(320, 200, nv), got2(320, 200, nv), half(480, 500, nv), want(320, 200, nv);
  src.smooth(0.4);
  ASSERT_EQ(0u, kel_vc_MergeOps_downscale(nullptr, nullptr, got.get(), src.get()));
  ASSERT_EQ(0u, kel_vc_StillMerger_reduceToSize(merger_.get(), got2.get(), src.get()));
  ASSERT_EQ(0u, kel_vc_MergeOps_halveNv12(nullptr, half.get(), src.get()));
  ASSERT_EQ(0u, resize(want, half));
  EXPECT_EQ(want.all(), got.all());
  EXPECT_EQ(want.all(), got2.all());
}

TEST_F(MergerReduceChain, SourceWithoutChromaStopsTheChain) {
  // Before, the chain went on from an intermediate nothing had filled.
  Img src(256, 256, KEL_COM_PF_UINT8), dst(32, 32, KEL_COM_PF_UINT8);
  src.random(3);
  dst.fill(0, 9);
  // A luma-only source is refused by both chains with the same status.
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_StillMerger_reduceToSize(merger_.get(), dst.get(), src.get()));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_MergeOps_downscale(nullptr, nullptr, dst.get(), src.get()));
  // The 9s show that neither chain wrote the destination before refusing.
  for (uint8_t v : dst.all()) ASSERT_EQ(9, v);
}

}  // namespace
