// The 3x3 median filter: its fifteen slots as instances of the rank-filter
// template with the median of nine (median_select.h), and the operation over
// the shared format table.
#include "common/filter/median3x3.h"

#include <string.h>

#include "common/filter/median_select.h"
#include "common/filter/rank3x3.h"
#include "common/filter/rank3x3_layouts.h"

namespace {

template <class L>
using Median = kel_com_filter::SelectFilter<kel_com_filter::Median9, L>;

}  // namespace

// A slot's worker and its two band callbacks over one layout.
#define KEL_COM_MEDIAN3X3_DEFINE_(Slot, L)                                                       \
  kel_com_Status kel_com_ImageOps_median3x3##Slot##Band(void* arg) {                             \
    return Median<kel_com_filter::Lay##L>::band(arg);                                          \
  }                                                                                              \
  kel_com_Status kel_com_ImageOps_median3x3##Slot##BandInPlace(void* arg) {                      \
    return Median<kel_com_filter::Lay##L>::bandHeld(arg);                                      \
  }                                                                                              \
  kel_com_Status kel_com_ImageOps_median3x3##Slot(kel_com_ImageOps* ops, kel_com_Image* dst,    \
                                                 kel_com_Image* src) {                           \
    return Median<kel_com_filter::Lay##L>::worker(ops, dst, src, kel_com_ImageOps_median3x3##Slot##Band, \
                                                    kel_com_ImageOps_median3x3##Slot##BandInPlace); \
  }

// The band-job names of the grey-output slots.
#define KEL_COM_MEDIAN3X3_BANDJOB_(Name, Slot)                                                     \
  kel_com_Status kel_com_BandJob_median3x3Uint8From##Name(void* arg) {                             \
    return kel_com_ImageOps_median3x3##Slot##Band(arg);                                            \
  }                                                                                                \
  kel_com_Status kel_com_BandJob_median3x3Uint8From##Name##InPlace(void* arg) {                    \
    return kel_com_ImageOps_median3x3##Slot##BandInPlace(arg);                                     \
  }

extern "C" {

KEL_COM_MEDIAN3X3_DEFINE_(Rgb888, Rgb888)
KEL_COM_MEDIAN3X3_DEFINE_(Uint8, Uint8)
KEL_COM_MEDIAN3X3_DEFINE_(Yuyv, Yuyv)
KEL_COM_MEDIAN3X3_DEFINE_(Uyvy, Uyvy)
KEL_COM_MEDIAN3X3_DEFINE_(Yuv444Yuv, Yuv444Yuv)
KEL_COM_MEDIAN3X3_DEFINE_(Yuv444Uyv, Yuv444Uyv)
KEL_COM_MEDIAN3X3_DEFINE_(Yuv444Uvy, Yuv444Uvy)
KEL_COM_MEDIAN3X3_DEFINE_(Uint16, Uint16)
KEL_COM_MEDIAN3X3_DEFINE_(Int32, Int32)
KEL_COM_MEDIAN3X3_DEFINE_(Float, Float)
KEL_COM_MEDIAN3X3_DEFINE_(YuyvToUint8, Uint8FromYuyv)
KEL_COM_MEDIAN3X3_DEFINE_(UyvyToUint8, Uint8FromUyvy)
KEL_COM_MEDIAN3X3_DEFINE_(Yuv444YuvToUint8, Uint8FromYuv444Yuv)
KEL_COM_MEDIAN3X3_DEFINE_(Yuv444UyvToUint8, Uint8FromYuv444Uyv)
KEL_COM_MEDIAN3X3_DEFINE_(Yuv444UvyToUint8, Uint8FromYuv444Uvy)

KEL_COM_MEDIAN3X3_BANDJOB_(Yuv422Yuyv, YuyvToUint8)
KEL_COM_MEDIAN3X3_BANDJOB_(Yuv422Uyvy, UyvyToUint8)
KEL_COM_MEDIAN3X3_BANDJOB_(Yuv444Yuv, Yuv444YuvToUint8)
KEL_COM_MEDIAN3X3_BANDJOB_(Yuv444Uyv, Yuv444UyvToUint8)
KEL_COM_MEDIAN3X3_BANDJOB_(Yuv444Uvy, Yuv444UvyToUint8)

void kel_com_ImageOps_median3x3Rgb888Rows(kel_com_Image* dst, const kel_com_Image* held,
                                          const kel_com_Image* ring, int32_t start, int32_t end) {
  kel_com_filter::filterRowsInPlace<kel_com_filter::LayRgb888, Median<kel_com_filter::LayRgb888>::Op>(dst, held, ring,
                                                                                             start, end);
}

kel_com_Status kel_com_ImageOps_median3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
  using namespace kel_com_filter;
  static const RankWorkers kWorkers = {
      /* kLayUint8 */ kel_com_ImageOps_median3x3Uint8,
      /* kLayRgb888 */ kel_com_ImageOps_median3x3Rgb888,
      /* kLayYuyv */ kel_com_ImageOps_median3x3Yuyv,
      /* kLayUyvy */ kel_com_ImageOps_median3x3Uyvy,
      /* kLayYuv444Yuv */ kel_com_ImageOps_median3x3Yuv444Yuv,
      /* kLayYuv444Uyv */ kel_com_ImageOps_median3x3Yuv444Uyv,
      /* kLayYuv444Uvy */ kel_com_ImageOps_median3x3Yuv444Uvy,
      /* kLayUint16 */ kel_com_ImageOps_median3x3Uint16,
      /* kLayInt32 */ kel_com_ImageOps_median3x3Int32,
      /* kLayFloat */ kel_com_ImageOps_median3x3Float,
      /* kLayUint8FromYuyv */ kel_com_ImageOps_median3x3YuyvToUint8,
      /* kLayUint8FromUyvy */ kel_com_ImageOps_median3x3UyvyToUint8,
      /* kLayUint8FromYuv444Yuv */ kel_com_ImageOps_median3x3Yuv444YuvToUint8,
      /* kLayUint8FromYuv444Uyv */ kel_com_ImageOps_median3x3Yuv444UyvToUint8,
      /* kLayUint8FromYuv444Uvy */ kel_com_ImageOps_median3x3Yuv444UvyToUint8,
  };
  return rankDispatch(kWorkers, ops, dst, src);
}

}  // extern "C"
