// The 3x3 median filter: one operation that picks a slot worker by the pair of
// formats, and per slot a worker with its two band callbacks (out of place,
// in place) for the thread pool.
#ifndef KEL_COMMON_FILTER_MEDIAN3X3_H
#define KEL_COMMON_FILTER_MEDIAN3X3_H

#include "common/base/status.h"
#include "common/filter/max3x3.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// Every filtered sample of dst becomes the median of the nine samples of the
// 3x3 neighbourhood of the same position in src, the border replicated. In
// place when dst and src share plane 0. ops may be NULL: the call then runs on
// the calling thread. 0x80000001 for a missing image (or an image without
// plane 0), 0x80000010 for an empty image, differing sizes or a pair of
// formats without a slot for the case; otherwise the worker's status.
kel_com_Status kel_com_ImageOps_median3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src);

// Slot workers, called by the operation once it has checked the pair.
#define KEL_COM_MEDIAN3X3_DECLARE_(Slot)                                                         \
  kel_com_Status kel_com_ImageOps_median3x3##Slot(kel_com_ImageOps* ops, kel_com_Image* dst,    \
                                                   kel_com_Image* src);                         \
  kel_com_Status kel_com_ImageOps_median3x3##Slot##Band(void* arg);                              \
  kel_com_Status kel_com_ImageOps_median3x3##Slot##BandInPlace(void* arg);

KEL_COM_MEDIAN3X3_DECLARE_(Rgb888)
KEL_COM_MEDIAN3X3_DECLARE_(Uint8)
KEL_COM_MEDIAN3X3_DECLARE_(Yuyv)
KEL_COM_MEDIAN3X3_DECLARE_(Uyvy)
KEL_COM_MEDIAN3X3_DECLARE_(Yuv444Yuv)
KEL_COM_MEDIAN3X3_DECLARE_(Yuv444Uyv)
KEL_COM_MEDIAN3X3_DECLARE_(Yuv444Uvy)
KEL_COM_MEDIAN3X3_DECLARE_(Uint16)
KEL_COM_MEDIAN3X3_DECLARE_(Int32)
KEL_COM_MEDIAN3X3_DECLARE_(Float)
KEL_COM_MEDIAN3X3_DECLARE_(YuyvToUint8)
KEL_COM_MEDIAN3X3_DECLARE_(UyvyToUint8)
KEL_COM_MEDIAN3X3_DECLARE_(Yuv444YuvToUint8)
KEL_COM_MEDIAN3X3_DECLARE_(Yuv444UyvToUint8)
KEL_COM_MEDIAN3X3_DECLARE_(Yuv444UvyToUint8)

#undef KEL_COM_MEDIAN3X3_DECLARE_

// The in-place row walk over RGB888 rows [start, end), end >= start + 2: the
// band's first and last results into rows 0 and 1 of held, the unfiltered
// rows it still needs in the three rows of ring.
void kel_com_ImageOps_median3x3Rgb888Rows(kel_com_Image* dst, const kel_com_Image* held,
                                          const kel_com_Image* ring, int32_t start, int32_t end);

// The grey-output band jobs under the names the band-job family uses: the
// same callbacks as the ...ToUint8Band and ...ToUint8BandInPlace ones above.
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv422Yuyv(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv422Uyvy(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv444Yuv(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv444Uyv(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv444Uvy(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv422YuyvInPlace(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv422UyvyInPlace(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv444YuvInPlace(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv444UyvInPlace(void* arg);
kel_com_Status kel_com_BandJob_median3x3Uint8FromYuv444UvyInPlace(void* arg);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_MEDIAN3X3_H
