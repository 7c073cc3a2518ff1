// Banded drivers whose second submission fails: each returns the failure only
// after the band it had queued has finished, so the caller may free its
// images at once (a sanitizer build sees any late write).
// kel-test-labels: threads

#include <gtest/gtest.h>

#include <functional>

#include "common/base/mem_testing.h"
#include "engine/merger/box_reduce.h"
#include "engine/merger/colour_diff.h"
#include "engine/merger/tone_curve.h"
#include "engine/merger/warp.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

constexpr kel_com_PixelFormat kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR;

TEST(MergerBands, AFailedSubmissionWaitsForTheBandsAlreadyQueued) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Pool pool(&ctx, 2, 4);
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  const kel_vc_ColourDiffWeights weights = {8192, 8192, 8192};
  const kel_vc_ToneCurveParams curve = {0.0, 1.0, 77.0};
  struct Case {
    const char* name;
    int dw, dh;
    kel_com_PixelFormat dstFormat;
    std::function<kel_com_Status(kel_com_Image*, kel_com_Image*)> run;
    int firstRows;  // rows the first band writes
    uint8_t value;  // what they hold
  } cases[] = {
      {"quarter", 64, 64, kNv12,
       [&](kel_com_Image* d, kel_com_Image* s) { return kel_vc_MergeOps_quarterNv12(&pool.p, d, s); }, 16, 100},
      {"warp bands", 256, 1024, kNv12,
       [&](kel_com_Image* d, kel_com_Image* s) { return kel_vc_MergeOps_warpInBands(&pool.p, d, s, &id); }, 256, 100},
      {"difference map", 256, 1024, KEL_COM_PF_UINT8,
       [&](kel_com_Image* d, kel_com_Image* s) {
         return kel_vc_MergeOps_colourDifferenceMap(&pool.p, d, s, s, &weights);
       },
       256, 0},
      {"tone curve", 256, 1024, kNv12,
       [&](kel_com_Image* d, kel_com_Image* s) { return kel_vc_MergeOps_applyToneCurve(&pool.p, d, s, &curve); },
       1024 / 4, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = std::make_unique<Img>(256, 1024, kNv12);
    src->fill(0, 100), src->fill(1, 128);
    auto dst = std::make_unique<Img>(c.dw, c.dh, c.dstFormat);
    dst->fill(0, 1);
    kel_com_MemTesting_failAfter(2, 0);  // the second band's copy
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, c.run(dst->get(), src->get()));
    kel_com_MemTesting_failAfter(0, 0);
    for (int y = 0; y < c.firstRows; ++y) ASSERT_EQ(c.value, dst->at(0, 0, y)) << y;
    dst.reset();
    src.reset();
  }
  kel_com_MemCtx_destroy(&ctx);
}

}  // namespace
