// Finishing of the still merger: the count map, noise reduction steered by
// it, chroma gain and curve, mapped detail, the post-filter alternative and
// the iterative sharpening.
#ifndef KEL_ENGINE_MERGER_FINISH_H
#define KEL_ENGINE_MERGER_FINISH_H

#include <stdint.h>

#include "engine/merger/post_filter.h"
#include "engine/merger/still_merger.h"

extern "C" {

// One band of a finishing step; rows y0 <= y < y1 and pixels x0 <= x < x1
// (chroma pairs of a two-byte view treated alike).
typedef struct kel_vc_StillMergerBandJob {
  kel_com_ImageOps* ops;
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_com_Image* blur;
  int32_t gain;
  int32_t x0, y0, x1, y1;
} kel_vc_StillMergerBandJob;

kel_com_Status kel_vc_StillMerger_overshootJob(void* job);       // dst := 2 src - blur
kel_com_Status kel_vc_StillMerger_correctJob(void* job);         // dst := dst + src - blur
kel_com_Status kel_vc_StillMerger_chromaCurveJob(void* job);     // dst := curve(dst)
kel_com_Status kel_vc_StillMerger_chromaGainJob(void* job);      // dst := gain(src)
kel_com_Status kel_vc_StillMerger_chromaGainInPlaceJob(void* job);
kel_com_Status kel_vc_StillMerger_chromaCopyJob(void* job);

// Smallest k >= 2 with (frameCount * 128) >> k <= 128.
int32_t kel_vc_StillMerger_countShift(int32_t frameCount);
kel_com_Status kel_vc_StillMerger_buildCountMap(kel_vc_StillMerger* merger);
// Needs a canvas and an output of at least width x height (0x80000002 and
// 0x80000001 otherwise, before anything changes).
kel_com_Status kel_vc_StillMerger_finish(kel_vc_StillMerger* merger);
// NULL postParams derive the record from the merger's parameters, limited to
// what the post-filter accepts. A refused run is reported.
kel_com_Status kel_vc_StillMerger_finishWithPostFilter(kel_vc_StillMerger* merger,
                                                       const kel_vc_PostFilterParams* postParams);
kel_com_Status kel_vc_StillMerger_sharpenIterative(kel_vc_StillMerger* merger, kel_com_Image* image, double sigma,
                                                   double finalSigma);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_FINISH_H
