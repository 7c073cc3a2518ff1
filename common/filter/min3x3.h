// The 3x3 minimum filter (grey erosion): one operation that picks a layout
// worker by the pair of formats, and per layout a worker with its two band
// callbacks (out of place, in place) for the thread pool. The twin of the
// maximum filter, with the same checks, format pairs and band scheme.
#ifndef KEL_COMMON_FILTER_MIN3X3_H
#define KEL_COMMON_FILTER_MIN3X3_H

#include "common/base/status.h"
#include "common/filter/max3x3.h"
#include "common/filter/rank3x3_names.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// Every filtered sample of dst becomes the minimum of the 3x3 neighbourhood of
// the same position in src, clipped to the image. In place when dst and src
// share plane 0. 0x80000001 for a missing image (or a NULL ops, or an image
// without plane 0), 0x80000010 for an empty image, differing sizes or a pair
// of formats without a layout for the case; otherwise the worker's status.
kel_com_Status kel_com_ImageOps_min3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src);

// Layout workers, called by the operation once it has checked the pair; their
// band callbacks take a pointer to the pool's copy of a kel_com_BandJob*.
#define KEL_COM_MIN3X3_DECLARE_(Layout)                                                        \
  kel_com_Status kel_com_ImageOps_min3x3##Layout(kel_com_ImageOps* ops, kel_com_Image* dst,   \
                                                  kel_com_Image* src);                        \
  kel_com_Status kel_com_ImageOps_min3x3##Layout##Band(void* arg);                             \
  kel_com_Status kel_com_ImageOps_min3x3##Layout##BandInPlace(void* arg);

KEL_COM_RANK3X3_LAYOUTS_(KEL_COM_MIN3X3_DECLARE_)

#undef KEL_COM_MIN3X3_DECLARE_

// The band jobs of the five luma layouts (UINT8 from packed 4:2:2 or 4:4:4
// YUV), choosing the layout by the source's format: out of place by the
// job's source, in place by its ring scratch. 0x80000010 for another format,
// no band claimed.
kel_com_Status kel_com_ImageOps_min3x3LumaBand(void* arg);
kel_com_Status kel_com_ImageOps_min3x3LumaBandInPlace(void* arg);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_MIN3X3_H
