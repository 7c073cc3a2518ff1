// The 5-point cross median filter: one operation that picks a slot worker by
// the pair of formats, and per slot a worker with its two band jobs (out of
// place, in place) for the thread pool.
#ifndef KEL_COMMON_FILTER_CROSS_MEDIAN5_H
#define KEL_COMMON_FILTER_CROSS_MEDIAN5_H

#include "common/base/status.h"
#include "common/filter/max3x3.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// Every filtered sample of dst becomes the median of the same sample of src
// and its four direct neighbours (up, left, right, down), a neighbour outside
// the image being the sample itself. In place when dst and src share plane 0.
// ops may be NULL: the call then runs on the calling thread. 0x80000001 for a
// missing image (or an image without plane 0), 0x80000010 for an empty image,
// differing sizes or a pair of formats without a slot for the case;
// otherwise the worker's status.
kel_com_Status kel_com_ImageOps_crossMedian5(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src);

// Slot workers, called by the operation once it has checked the pair.
#define KEL_COM_CROSS_MEDIAN5_DECLARE_(Slot)                                                     \
  kel_com_Status kel_com_ImageOps_crossMedian5##Slot(kel_com_ImageOps* ops, kel_com_Image* dst, \
                                                     kel_com_Image* src);                       \
  kel_com_Status kel_com_BandJob_crossMedian5##Slot(void* arg);                                  \
  kel_com_Status kel_com_BandJob_crossMedian5##Slot##InPlace(void* arg);

KEL_COM_CROSS_MEDIAN5_DECLARE_(Rgb888)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Uint8)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Yuv422Yuyv)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Yuv422Uyvy)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Yuv444Yuv)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Yuv444Uyv)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Yuv444Uvy)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Uint16)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Int32)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Float)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Uint8FromYuv422Yuyv)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Uint8FromYuv422Uyvy)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Uint8FromYuv444Yuv)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Uint8FromYuv444Uyv)
KEL_COM_CROSS_MEDIAN5_DECLARE_(Uint8FromYuv444Uvy)

#undef KEL_COM_CROSS_MEDIAN5_DECLARE_

}  // extern "C"

#endif  // KEL_COMMON_FILTER_CROSS_MEDIAN5_H
