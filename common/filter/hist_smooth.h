// Integral-histogram smoothing of 8-bit planes: every pixel's neighbourhood
// summarised by a 17-bin interpolated histogram read in constant time from
// integral histograms over a ring of rows, weighted by a range kernel around
// the guide's value. Self-guided, guided and weighted forms in column stripes
// on the pool, and two single-thread forms with a two-level window.
#ifndef KEL_COMMON_FILTER_HIST_SMOOTH_H
#define KEL_COMMON_FILTER_HIST_SMOOTH_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// One stripe, copied into the pool job. ring points at this stripe's integral
// rings; table at the range table of the form.
typedef struct kel_com_HistSmoothStripe {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_com_Image* guide;
  const kel_com_Image* weights;
  int32_t radius;
  const float* table;
  kel_com_ImageOps* ops;
  kel_com_Rect rect;  // {x0, 0, x1, height}
  uint32_t* ring;
} kel_com_HistSmoothStripe;

// All images 8-bit planes of the source's size (else 0x80000001); sQ15 the
// range sigma in Q15 grey levels, d the radius per 1024 of the diagonal.
// 0x80000004 when a table, ring or scratch copy cannot be allocated, dst then
// untouched. dst may be any of the inputs.
kel_com_Status kel_com_ImageOps_histSmooth(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                           int32_t sQ15, int32_t d);
kel_com_Status kel_com_ImageOps_histSmoothGuided(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                                 const kel_com_Image* guide, int32_t sQ15, int32_t d);
kel_com_Status kel_com_ImageOps_histSmoothWeighted(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                   const kel_com_Image* src, const kel_com_Image* guide,
                                                   const kel_com_Image* weights, int32_t sQ15, int32_t d);
// Single-thread forms, window of radius R plus radius R / 2; may run in place.
kel_com_Status kel_com_HistSmooth_guidedSerial(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Image* guide, int32_t sQ15, int32_t d);
kel_com_Status kel_com_HistSmooth_weightedSerial(kel_com_Image* dst, const kel_com_Image* src,
                                                 const kel_com_Image* guide, const kel_com_Image* weights,
                                                 int32_t sQ15, int32_t d);

void kel_com_HistSmooth_stripeSelf(kel_com_HistSmoothStripe* stripe);
void kel_com_HistSmooth_stripeGuided(kel_com_HistSmoothStripe* stripe);
void kel_com_HistSmooth_stripeWeighted(kel_com_HistSmoothStripe* stripe);
kel_com_Status kel_com_HistSmooth_jobSelf(void* stripe);
kel_com_Status kel_com_HistSmooth_jobGuided(void* stripe);
kel_com_Status kel_com_HistSmooth_jobWeighted(void* stripe);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_HIST_SMOOTH_H
