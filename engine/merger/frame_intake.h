// Frame intake of the still merger: work images, sharpness scores and
// registration of the frames, the coverage test of a frame transform, the
// reference choice, the re-basing on it with the common crop, and the frame
// transform query.
#ifndef KEL_ENGINE_MERGER_FRAME_INTAKE_H
#define KEL_ENGINE_MERGER_FRAME_INTAKE_H

#include <stdint.h>

#include "engine/merger/still_merger.h"

extern "C" {

// Prepares slot index (0 .. frameCount - 1, else 0x80000001) from a 4:2:0
// semi-planar frame without registering it.
kel_com_Status kel_vc_StillMerger_addFrame(kel_vc_StillMerger* merger, const kel_com_Image* image, int32_t index);
// Prepares slot addedCount and registers it against frame 0 at once;
// 0x80000002 past the announced frames.
kel_com_Status kel_vc_StillMerger_addAndRegisterFrame(kel_vc_StillMerger* merger, const kel_com_Image* image);
// Makes frame base (negative: 0) the reference, excludes frames that failed
// or cover too little, and narrows the crop to what all kept frames cover.
kel_com_Status kel_vc_StillMerger_setReference(kel_vc_StillMerger* merger, int32_t base);

// 1 when the base area that the transform's frame covers is at least
// params.coveragePercent of the frame, else 0; rect (x0, y0, x1, y1) gets
// the inner rectangle of the covered area when given. A singular transform
// covers nothing.
int32_t kel_vc_StillMerger_checkCoverage(const kel_vc_StillMerger* merger, int32_t* rect,
                                         const kel_vc_Transform* transform);
// The usable frame with the highest score (frame 0 unless another beats it
// strictly); always 0.
kel_com_Status kel_vc_StillMerger_chooseReference(const kel_vc_StillMerger* merger, int32_t* index);
// A negative index asks for the last frame. 0x80000000 and NULL outside the
// burst; NULL with 0 (and mergeCode 1) for a frame that is excluded or does
// not cover enough.
kel_com_Status kel_vc_StillMerger_getFrameTransform(kel_vc_StillMerger* merger, const kel_vc_Transform** result,
                                                    int32_t index);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_FRAME_INTAKE_H
