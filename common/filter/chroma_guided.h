// Luma-guided chroma filter: the chroma of a semi-planar 8-bit YUV image
// refitted, per window of 2x2 cells of a reduced working image, as a linear
// function of (Y, U, V) with a noise-scaled regularisation, then interpolated
// back and applied in place.
#ifndef KEL_COMMON_FILTER_CHROMA_GUIDED_H
#define KEL_COMMON_FILTER_CHROMA_GUIDED_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// Elements of a cell: statistics Y, U, V, YY, UU, VV, YU, YV, UV; coefficients
// aUY, aUU, aUV, bU, aVY, aVU, aVV, bV.
enum { KEL_COM_CHROMA_GUIDED_STATS = 9, KEL_COM_CHROMA_GUIDED_COEFFS = 8 };

// Argument of every step's descriptor. The cell images are INT32 (statistics)
// and FLOAT (coefficients) with the cell's elements side by side in a row.
typedef struct kel_com_ChromaGuidedStep {
  kel_com_Image* smallLuma;
  kel_com_Image* smallChroma;
  kel_com_Image* stats;
  kel_com_Image* statsScratch;
  kel_com_Image* noise;
  kel_com_Image* coeffs;
  kel_com_Image* coeffScratch;
  kel_com_Image* lerped;
  kel_com_Image* chroma;  // the image's chroma view, rewritten by the apply
  int32_t* columnSums;
  float* columnCoeffSums;
  int32_t cells;     // K, per row
  int32_t cellRows;  // Kr
  int32_t radius;
  int32_t window;
  float epsY, epsU, epsV, gain;
} kel_com_ChromaGuidedStep;

// The working images of the cell statistics (nine INT32 sums per 2x2 cell)
// and of the cell coefficients (eight floats per cell), and the horizontal
// sums beside each: cells x cellRows cells in the image's memory context.
kel_com_Status kel_com_ChromaGuided_cellStats(kel_com_Image* img, int32_t cells, int32_t cellRows);
kel_com_Status kel_com_ChromaGuided_cellCoefficients(kel_com_Image* img, int32_t cells, int32_t cellRows);

extern const kel_com_TaskDesc kel_com_ChromaGuided_cellStatsDesc;
extern const kel_com_TaskDesc kel_com_ChromaGuided_statsRowSumsDesc;
extern const kel_com_TaskDesc kel_com_ChromaGuided_statsColumnSumsDesc;
extern const kel_com_TaskDesc kel_com_ChromaGuided_coefficientsDesc;
extern const kel_com_TaskDesc kel_com_ChromaGuided_coeffRowSumsDesc;
extern const kel_com_TaskDesc kel_com_ChromaGuided_coeffColumnMeansDesc;
extern const kel_com_TaskDesc kel_com_ChromaGuided_coeffRowLerpDesc;
extern const kel_com_TaskDesc kel_com_ChromaGuided_applyDesc;

// image: YUV420/YVU420/YUV422/YVU422 semi-planar; sizeImage gives W x H, the
// working size (W / scale, H / scale) rounded. 0x80000001 for another format,
// a scale below 1 or a radius (window >> 1) not below the cell counts;
// 0x80000002 for a scheduler that is not running; otherwise the first failing
// step's status, the chroma then untouched.
kel_com_Status kel_com_ChromaGuided_filter(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                           kel_com_MemCtx* ctx, kel_com_Image* sizeImage, kel_com_Image* image,
                                           kel_com_Image* noiseMap, int32_t window, float epsY, float epsU,
                                           float epsV, float gain, float scale);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_CHROMA_GUIDED_H
