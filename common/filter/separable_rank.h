// Separable maximum and minimum filters of UINT8 and FLOAT images: a pass
// along each row, then one down the columns over a ring of first-pass rows,
// with the edge samples replicated. The 3x3 filters run in bands on the
// context's pool over a private copy of the source; the 5x5 maximum runs on
// the calling thread.
#ifndef KEL_COMMON_FILTER_SEPARABLE_RANK_H
#define KEL_COMMON_FILTER_SEPARABLE_RANK_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// One band of a banded 3x3 call; the pool copies the record into each job.
typedef struct kel_com_SeparableBandJob {
  kel_com_Image* dst;
  int32_t x0;  // first column, 0
  int32_t y0;  // first row
  int32_t x1;  // last column, width - 1
  int32_t y1;  // last row; below y0 for an empty band
  void* rowBuffer;  // the band's own ring of three first-pass rows
  kel_com_Image* srcCopy;  // the whole source, shared read-only by all bands
} kel_com_SeparableBandJob;

// Every sample of dst becomes the maximum (minimum) of the 3x3 neighbourhood
// of the same position in src, edge samples replicated. Pairs: UINT8 from
// UINT8 or from the luma plane of YUV420_SEMIPLANAR and YVU420_SEMIPLANAR,
// FLOAT from FLOAT; dst may be src. A NaN sample counts only where its whole
// window is NaN. With a pool in ops the rows run in as many bands as the pool
// runs jobs at once. 0x80000001 for any other pair, a NULL argument, an image
// without pixels or of another size than the other; 0x80000004 when the
// scratch memory cannot be had; the status of a refused job. dst is untouched
// on every failure but that last.
kel_com_Status kel_com_ImageOps_max3x3Separable(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src);
kel_com_Status kel_com_ImageOps_min3x3Separable(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src);

// The band jobs: job points to a kel_com_SeparableBandJob. Return 0.
kel_com_Status kel_com_ImageOps_max3x3SeparableBand(void* job);
kel_com_Status kel_com_ImageOps_min3x3SeparableBand(void* job);

// The 5x5 maximum, with the pairs and edge rule of the 3x3 filters, always on
// the calling thread; ops may be NULL, and otherwise only lends its memory
// context to the row buffer. Failures as above (0x80000001, 0x80000004).
kel_com_Status kel_com_ImageOps_max5x5Separable(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_SEPARABLE_RANK_H
