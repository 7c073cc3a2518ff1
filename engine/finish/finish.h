// Finishing of the output image after a capture: the noise reduction and
// sharpening of the clip rectangle (the largest rectangle of painted
// content, render/content_bounds.h).
#ifndef KEL_ENGINE_FINISH_FINISH_H
#define KEL_ENGINE_FINISH_FINISH_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/render/content_bounds.h"

#ifdef __cplusplus
extern "C" {
#endif

// Plane smoothing of the rectangle (chroma pass, threshold 5) and then a
// self-guided filter of its luma with eps = strength / 2. An empty rectangle
// returns 0; otherwise the status of the first failing step.
kel_com_Status kel_vc_Finish_denoise(kel_com_ThreadPool* pool, kel_com_TaskScheduler* scheduler,
                                     kel_com_MemCtx* memCtx, const kel_com_Rect* rect, kel_com_Image* image,
                                     int32_t radius, double strength);

// Sharpens the luma of the rectangle by a cored difference of two Gaussian
// blurs at half the strength; chroma is left as it is.
kel_com_Status kel_vc_Finish_sharpen(kel_com_ThreadPool* pool, kel_com_MemCtx* memCtx, const kel_com_Rect* rect,
                                     kel_com_Image* image, double sigmaWide, double sigmaNarrow, double strength);

// Kernel of one blur direction: Q15 taps in slots 1 to 5 (3 the centre).
typedef struct kel_vc_SharpenKernel {
  int16_t tap[8];
} kel_vc_SharpenKernel;

typedef struct kel_vc_SharpenJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  void* unused;
  int16_t* wideRows;    // 10 rows of the width: a ring of 5, then rows e and e + 1
  int16_t* narrowRows;
  const kel_vc_SharpenKernel* wideH;
  const kel_vc_SharpenKernel* narrowH;
  const kel_vc_SharpenKernel* wideV;
  const kel_vc_SharpenKernel* narrowV;
  int32_t amount;
  int32_t zero;
  int32_t firstRow;
  int32_t endRow;
} kel_vc_SharpenJob;

// Amounts above this make 8 x luma plus the correction leave 16 bits.
#define KEL_VC_SHARPEN_MAX_AMOUNT 30727

// Sharpens a UINT8 view in place; lumaSize gives width and height. Two bands
// with a pool, one without; 0x80000004 when a row buffer is missing, and
// 0x80000001 (nothing changed) for views narrower than 7 pixels.
kel_com_Status kel_vc_Finish_sharpenLuma(kel_com_ThreadPool* pool, kel_com_MemCtx* memCtx, kel_com_Image* luma,
                                         kel_com_Image* lumaSize, int32_t landscape, double sigmaWide,
                                         double sigmaNarrow, double amount);
// count (5) Q15 taps of a Gaussian summing to 32768.
void kel_vc_Finish_gaussTaps5(int16_t* taps, const int32_t* count, double sigma);
kel_com_Status kel_vc_Finish_sharpenPrologue(void* job);
kel_com_Status kel_vc_Finish_sharpenRows(void* job);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_FINISH_FINISH_H
