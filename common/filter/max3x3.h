// The 3x3 maximum filter (grey dilation): one operation that picks a layout
// worker by the pair of formats, and per layout a worker with its two band
// callbacks (out of place, in place) for the thread pool.
#ifndef KEL_COMMON_FILTER_MAX3X3_H
#define KEL_COMMON_FILTER_MAX3X3_H

#include <stdint.h>

#include <atomic>

#include "common/base/status.h"
#include "common/filter/rank3x3_names.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// The argument block that all bands of one call share. A band job receives a
// private copy of a pointer to it.
typedef struct kel_com_BandJob {
  kel_com_Image* dst;       // the image being filtered when in place
  kel_com_Image* src;       // NULL in place
  kel_com_Image* heldRows;  // in place: 2 rows a band, its first and last result rows
  kel_com_Image* ringRows;  // in place: 3 rows a band, unfiltered image rows
  int32_t bandCount;
  std::atomic<int32_t> nextBand;  // claimed by fetch-add only
} kel_com_BandJob;

// Every filtered sample of dst becomes the maximum of the 3x3 neighbourhood of
// the same position in src, clipped to the image. In place when dst and src
// share plane 0. 0x80000001 for a missing image (or a NULL ops, or an image
// without plane 0), 0x80000010 for an empty image, differing sizes or a pair
// of formats without a layout for the case; otherwise the worker's status.
kel_com_Status kel_com_ImageOps_max3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src);

// Layout workers, called by the operation once it has checked the pair.
#define KEL_COM_MAX3X3_DECLARE_(Layout)                                                        \
  kel_com_Status kel_com_ImageOps_max3x3##Layout(kel_com_ImageOps* ops, kel_com_Image* dst,   \
                                                  kel_com_Image* src);                        \
  kel_com_Status kel_com_ImageOps_max3x3##Layout##Band(void* arg);                             \
  kel_com_Status kel_com_ImageOps_max3x3##Layout##BandInPlace(void* arg);

KEL_COM_RANK3X3_LAYOUTS_(KEL_COM_MAX3X3_DECLARE_)

#undef KEL_COM_MAX3X3_DECLARE_

}  // extern "C"

#endif  // KEL_COMMON_FILTER_MAX3X3_H
