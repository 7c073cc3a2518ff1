// Cored difference-of-Gaussians detail on an 8-bit plane, scaled per pixel by
// a strength map, in a chain of 64-row strip tasks over a 320-row ring of
// row-filtered lines.
#ifndef KEL_ENGINE_MERGER_DETAIL_CORED_H
#define KEL_ENGINE_MERGER_DETAIL_CORED_H

#include <stdint.h>

#include <atomic>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"

extern "C" {

#define KEL_VC_DETAIL_STRIP_ROWS 64
#define KEL_VC_DETAIL_RING_ROWS 320

// What every strip task shares.
typedef struct kel_vc_DetailCoredJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_com_Image* strength;
  kel_com_Image* ring;  // INT16-sized samples: A at 2x, B at 2x + 1, Q5
  int16_t kernelA[7];
  int16_t kernelB[7];
  int32_t gain;
  int32_t core;  // Q5
  int32_t ringHeight;
} kel_vc_DetailCoredJob;

// One strip task: it filters source rows start .. start + 63 into the ring
// and output rows previous .. previous + 63 out of it.
typedef struct kel_vc_DetailStripTask {
  const kel_vc_DetailCoredJob* job;
  int32_t start;
  int32_t previous;
  int32_t startRing;
  int32_t previousRing;
} kel_vc_DetailStripTask;

// dst, src and strength (128 = 1.0): UINT8 planes (plane 0 of NV12/NV21
// too) of one size, at least 7 columns wide; gain c and core d in grey
// levels. Refused (0x80000001) untouched otherwise. dst may be src: a row
// is written two strips after its source row was filtered, by the item that
// reads it.
kel_com_Status kel_vc_Detail_enhanceCored(kel_com_TaskScheduler* scheduler, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                          const kel_com_Image* src, const kel_com_Image* strength, double a, double b,
                                          double c, double d);
kel_com_Status kel_vc_Detail_stripRow(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_Detail_stripDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                           int32_t end, uint32_t mask, int32_t* pinned);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_DETAIL_CORED_H
