// Tone operations on NV12/NV21 frames: a luma table on the scheduler, and one
// curve (33 knots) or three RGB curves (256 entries) applied to the BT.601
// full-range colour of every pixel in pool bands.
#ifndef KEL_ENGINE_MERGER_TONE_CURVE_H
#define KEL_ENGINE_MERGER_TONE_CURVE_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

typedef struct kel_vc_ToneCurveParams {
  double gain;
  double exponent;
  double offset;  // 8-bit code values
} kel_vc_ToneCurveParams;

typedef struct kel_vc_RgbCurveParams {
  double gain;
  double exponent;
  double offset;  // added to the normalised input before the power
  double bias;    // added after the power, normalised
} kel_vc_RgbCurveParams;

// Rows [y0, y1) of a band; the pool copies it. The kernels take the width
// from the destination.
typedef struct kel_vc_ToneCurveJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  const uint8_t* knots;  // 33 entries
  const uint8_t* red;    // 256 entries each
  const uint8_t* green;
  const uint8_t* blue;
} kel_vc_ToneCurveJob;

// Plane 0 of dst := lut[plane 0 of src], one row per task; dst may be src.
kel_com_Status kel_vc_MergeOps_applyLumaLut(kel_com_TaskScheduler* sched, kel_com_Image* dst, const kel_com_Image* src,
                                            const uint8_t* lut);
kel_com_Status kel_vc_MergeOps_lutRowBody(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeOps_lutRowDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                              int32_t end, uint32_t mask, int32_t* pinned);

// dst and src NV12 or NV21 of one format, dst of even width and no larger
// than src; dst may be src. 0x80000001 (nothing written) otherwise. A last
// row of an odd height is left untouched.
kel_com_Status kel_vc_MergeOps_applyToneCurve(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src,
                                              const kel_vc_ToneCurveParams* params);
kel_com_Status kel_vc_MergeOps_applyRgbCurves(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src,
                                              const kel_vc_RgbCurveParams* red, const kel_vc_RgbCurveParams* green,
                                              const kel_vc_RgbCurveParams* blue);

kel_com_Status kel_vc_MergeOps_toneCurveRowsNv12(kel_vc_ToneCurveJob* job);
kel_com_Status kel_vc_MergeOps_toneCurveRowsNv21(kel_vc_ToneCurveJob* job);
kel_com_Status kel_vc_MergeOps_rgbCurveRowsNv12(kel_vc_ToneCurveJob* job);
kel_com_Status kel_vc_MergeOps_rgbCurveRowsNv21(kel_vc_ToneCurveJob* job);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_TONE_CURVE_H
