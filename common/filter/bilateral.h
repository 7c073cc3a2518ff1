// Bilateral smoothing by intensity levels: the full-resolution form with nine
// levels and box-smoothed range images, its half and third-size wrappers, and
// the quarter-resolution form with seven levels gathered per 4x4 cell.
#ifndef KEL_COMMON_FILTER_BILATERAL_H
#define KEL_COMMON_FILTER_BILATERAL_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

typedef struct kel_com_BilateralSplatJob {
  kel_com_ImageOps* ops;
  kel_com_Image* J;
  kel_com_Image* W;
  const kel_com_Image* src;
  const kel_com_Image* guide;
  const float* range;
  int32_t x0, y0, x1, y1;
} kel_com_BilateralSplatJob;

typedef struct kel_com_BilateralAccumulateJob {
  kel_com_ImageOps* ops;
  kel_com_Image* N;
  kel_com_Image* D;
  const kel_com_Image* J;
  const kel_com_Image* W;
  const kel_com_Image* guide;
  const float* hat;
  int32_t x0, y0, x1, y1;
} kel_com_BilateralAccumulateJob;

typedef struct kel_com_BilateralQuarterReduce {
  kel_com_ImageOps* ops;
  kel_com_Image* Q1;
  kel_com_Image* Q2;
  const kel_com_Image* src;
  const kel_com_Image* guide;
  const uint8_t* range;  // 64 entries
  uint8_t level;
  int32_t x0, y0, x1, y1;  // quarter rows
} kel_com_BilateralQuarterReduce;

typedef struct kel_com_BilateralQuarterExpand {
  kel_com_ImageOps* ops;
  kel_com_Image* N;
  kel_com_Image* D;
  const kel_com_Image* Q1;
  const kel_com_Image* Q2;
  const kel_com_Image* guide;
  uint8_t level;
  int32_t halfWidth;       // of the hat, 42
  int32_t x0, y0, x1, y1;  // full-resolution rows
} kel_com_BilateralQuarterExpand;

// UINT8 planes of one size (else 0x80000001); dst may be src or guide. The
// window is spatialQ15 / 32768 of the square root of the area, the range
// sigma in grey levels. The status of the first failing step; dst untouched then.
kel_com_Status kel_com_ImageOps_bilateralLevels(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                                const kel_com_Image* guide, int32_t spatialQ15, double sigma);
kel_com_Status kel_com_ImageOps_bilateralLevelsHalf(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                    const kel_com_Image* src, const kel_com_Image* guide,
                                                    int32_t spatialQ15, double sigma);
kel_com_Status kel_com_ImageOps_bilateralLevelsThird(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                     const kel_com_Image* src, const kel_com_Image* guide,
                                                     int32_t spatialQ15, double sigma);
// The quarter-resolution form; also 0x80000001 below 2 columns or 4 rows.
kel_com_Status kel_com_ImageOps_bilateralLevelsQuarter(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                       const kel_com_Image* src, const kel_com_Image* guide,
                                                       int32_t spatialQ15, double sigma);

kel_com_Status kel_com_BilateralLevels_splatJob(void* job);
kel_com_Status kel_com_BilateralLevels_accumulateJob(void* job);
kel_com_Status kel_com_BilateralQuarter_reduceJob(void* job);
kel_com_Status kel_com_BilateralQuarter_expandJob(void* job);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_BILATERAL_H
