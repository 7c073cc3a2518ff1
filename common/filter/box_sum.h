// Box sums: every output sample is the unnormalised sum of the input samples
// in a window centred on it, borders replicated; a row pass into a temporary
// image and a column pass into the destination, in bands on the context's pool.
#ifndef KEL_COMMON_FILTER_BOX_SUM_H
#define KEL_COMMON_FILTER_BOX_SUM_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// Argument of the in-kind line passes. A row pass filters rows y0..y1-1 over
// the source's full width; a column pass columns x0..x1-1 over rows 0..y1-1.
typedef struct kel_com_BoxSumJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  int32_t radius;
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
} kel_com_BoxSumJob;

// Argument of the transposing passes: source rows y0..y1-1, full width, each
// filtered row written as a column of the tightly packed destination.
typedef struct kel_com_BoxPassJob {
  kel_com_ImageOps* ops;  // carried for the caller, not read by the passes
  kel_com_Image* dst;
  kel_com_Image* src;
  int32_t window;
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
} kel_com_BoxPassJob;

// FLOAT, INT32 and UINT16 in kind (radius window / 2, so an even window sums
// window + 1 samples); RGB161616 from RGB888 with radius (window - 1) >> 1 and
// window at most 15. dst may be src.
kel_com_Status kel_com_ImageOps_boxSum(kel_com_ImageOps* ops, kel_com_Image* dst,
                                       const kel_com_Image* src, int32_t window);
// As above with windowX along rows and windowY along columns: FLOAT, INT32, and
// RGB161616 from RGB888 with both windows at most 25.
kel_com_Status kel_com_ImageOps_boxSumXY(kel_com_ImageOps* ops, kel_com_Image* dst,
                                         const kel_com_Image* src, int32_t windowX,
                                         int32_t windowY);

// Pool jobs; arg points to a kel_com_BoxSumJob (in kind) or kel_com_BoxPassJob (RGB).
kel_com_Status kel_com_BoxSum_floatRows(void* arg);
kel_com_Status kel_com_BoxSum_floatColumns(void* arg);
kel_com_Status kel_com_BoxSum_int32Rows(void* arg);
kel_com_Status kel_com_BoxSum_int32Columns(void* arg);
kel_com_Status kel_com_BoxSum_uint16Rows(void* arg);
kel_com_Status kel_com_BoxSum_uint16Columns(void* arg);
kel_com_Status kel_com_BoxSum_rgb888Pass1(void* arg);
kel_com_Status kel_com_BoxSum_rgb888Pass2(void* arg);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_FILTER_BOX_SUM_H
