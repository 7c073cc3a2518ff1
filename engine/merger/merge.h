// The still merger's merge: frames taken in order, refused by score,
// coverage or ghost area, compared with the base at the ghost size and
// blended into the canvas with per-pixel weights that keep moving objects
// out.
#ifndef KEL_ENGINE_MERGER_MERGE_H
#define KEL_ENGINE_MERGER_MERGE_H

#include <stdint.h>

#include "engine/merger/still_merger.h"

extern "C" {

// One band of a merge step over rows y0 <= y < y1.
typedef struct kel_vc_MergeBandJob {
  kel_com_ImageOps* ops;
  kel_com_Image* dst;         // equalised luma, or the weight map
  const kel_com_Image* a;     // blurred base luma, or the weight sum
  const kel_com_Image* b;     // blurred current luma, or the ghost map
  kel_com_Image* corr;        // correction map (wide equalisation)
  kel_com_Image* sum;         // weight sum written by the weight job
  const uint8_t* table;
  int32_t* counters;
  int32_t x0, y0, x1, y1;
  int32_t band, bandCount;
} kel_vc_MergeBandJob;

kel_com_Status kel_vc_StillMerger_equalizeNarrowJob(void* job);
kel_com_Status kel_vc_StillMerger_equalizeWideJob(void* job);
kel_com_Status kel_vc_StillMerger_countGhostJob(void* job);
kel_com_Status kel_vc_StillMerger_weightJob(void* job);

// frames indexed by frame index; order holds max(mergeCount, addedCount)
// entries (negative: the last frame). An entry outside the burst answers
// 0x80000000, a mergeCount outside 0 .. frameCount 0x80000001 and a frame
// to merge that the intake did not take 0x80000002, all before anything
// changes.
kel_com_Status kel_vc_StillMerger_merge(kel_vc_StillMerger* merger, kel_com_Image* frames, const int32_t* order,
                                        int32_t mergeCount);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_MERGE_H
