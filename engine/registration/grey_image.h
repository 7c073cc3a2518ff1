// Grey (UINT8) images of the registration pyramid: level 0 from a rectangle of
// the camera frame at a chosen scale, contrast standardisation, the half-size
// reduction between levels and the subtraction of the local 5 x 5 mean.
#ifndef KEL_ENGINE_REGISTRATION_GREY_IMAGE_H
#define KEL_ENGINE_REGISTRATION_GREY_IMAGE_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_ThreadPool kel_com_ThreadPool;

// Luma of the frame from rect's first corner at step (Q15: the source distance
// between two output pixels). A fractional step samples points into dst's
// existing size; a whole step f averages f x f blocks into
// ((x1 - x0) / f) x ((y1 - y0) / f), in row bands on the pool when one is
// given. A rectangle that would read outside the frame is refused (0x80000001).
kel_com_Status kel_vc_GreyImage_extractLuma(kel_com_Image* dst, const kel_com_Image* frame, const kel_com_Rect* rect,
                                            int32_t step, kel_com_ThreadPool* pool);

// dst(v) = about (v - mean) * 64 / deviation + 128, the deviation at least
// minDeviation; dst may be src. mean and deviation (either may be null)
// receive the measured statistics.
kel_com_Status kel_vc_GreyImage_standardize(kel_com_Image* dst, kel_com_Image* src, int32_t* mean, int32_t* deviation,
                                            int32_t minDeviation, kel_com_ThreadPool* pool);

// The same mapping with row-wise statistics and no minimum.
kel_com_Status kel_vc_GreyImage_normalizeContrast(kel_com_Image* dst, kel_com_Image* src);

// dst = src reduced to ((w - 2) >> 1) x ((h - 2) >> 1) by a six-tap diagonal
// low-pass kernel. dst must not be src.
kel_com_Status kel_vc_GreyImage_halve(kel_com_Image* dst, const kel_com_Image* src);
// One output row of the six-tap kernel, columns x0 .. x1 - 1 (out and the
// rows indexed in output columns: output k reads source columns 2k .. 2k + 3
// of the source rows 2j .. 2j + 3 given as r0 .. r3). The diagonal pattern
// alternates with k - x0.
void kel_vc_GreyImage_halveRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                               const uint8_t* r3, int32_t x0, int32_t x1);
// The same in 16 row bands on the pool when dst already has the halved size
// and more than 30 rows.
kel_com_Status kel_vc_GreyImage_halveParallel(kel_com_Image* dst, const kel_com_Image* src, kel_com_ThreadPool* pool);

// Sum of |a(x, y) - b(x + dx, y + dy)| over the pixels where both images
// exist, UINT8 or INT32 samples: 1 with the sum and the pixel count in cost
// and area when cost / area beats bestCost / bestArea (products exact), 0
// when there is no overlap or the rows summed so far already cannot beat it.
int32_t kel_vc_GreyImage_sadUint8(const kel_com_Image* a, const kel_com_Image* b, int32_t dx, int32_t dy,
                                  int64_t bestCost, int64_t bestArea, int64_t* cost, int64_t* area);
int32_t kel_vc_GreyImage_sadInt32(const kel_com_Image* a, const kel_com_Image* b, int32_t dx, int32_t dy,
                                  int64_t bestCost, int64_t bestArea, int64_t* cost, int64_t* area);

// Each pixel minus the mean of its 5 x 5 neighbourhood (clipped at the border),
// re-centred at 128; dst may be src.
kel_com_Status kel_vc_GreyImage_subtractLocalMean(kel_com_Image* dst, kel_com_Image* src);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_GREY_IMAGE_H
