// The 5-point cross median filter: its fifteen slots as instances of the
// rank-filter template with the median of the five-point cross
// (median_select.h), and the operation over the shared format table.
#include "common/filter/cross_median5.h"

#include "common/filter/median_select.h"
#include "common/filter/rank3x3.h"
#include "common/filter/rank3x3_layouts.h"

namespace {

template <class L>
using Cross = kel_com_filter::SelectFilter<kel_com_filter::Cross5, L>;

}  // namespace

// A slot's worker and its two band jobs over one layout.
#define KEL_COM_CROSS_MEDIAN5_DEFINE_(Slot, L)                                                    \
  kel_com_Status kel_com_BandJob_crossMedian5##Slot(void* arg) {                                  \
    return Cross<kel_com_filter::Lay##L>::band(arg);                                            \
  }                                                                                               \
  kel_com_Status kel_com_BandJob_crossMedian5##Slot##InPlace(void* arg) {                         \
    return Cross<kel_com_filter::Lay##L>::bandHeld(arg);                                        \
  }                                                                                               \
  kel_com_Status kel_com_ImageOps_crossMedian5##Slot(kel_com_ImageOps* ops, kel_com_Image* dst,  \
                                                     kel_com_Image* src) {                        \
    return Cross<kel_com_filter::Lay##L>::worker(ops, dst, src, kel_com_BandJob_crossMedian5##Slot, \
                                                   kel_com_BandJob_crossMedian5##Slot##InPlace); \
  }

extern "C" {

KEL_COM_CROSS_MEDIAN5_DEFINE_(Rgb888, Rgb888)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Uint8, Uint8)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Yuv422Yuyv, Yuyv)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Yuv422Uyvy, Uyvy)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Yuv444Yuv, Yuv444Yuv)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Yuv444Uyv, Yuv444Uyv)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Yuv444Uvy, Yuv444Uvy)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Uint16, Uint16)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Int32, Int32)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Float, Float)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Uint8FromYuv422Yuyv, Uint8FromYuyv)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Uint8FromYuv422Uyvy, Uint8FromUyvy)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Uint8FromYuv444Yuv, Uint8FromYuv444Yuv)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Uint8FromYuv444Uyv, Uint8FromYuv444Uyv)
KEL_COM_CROSS_MEDIAN5_DEFINE_(Uint8FromYuv444Uvy, Uint8FromYuv444Uvy)

kel_com_Status kel_com_ImageOps_crossMedian5(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
  using namespace kel_com_filter;
  static const RankWorkers kWorkers = {
      /* kLayUint8 */ kel_com_ImageOps_crossMedian5Uint8,
      /* kLayRgb888 */ kel_com_ImageOps_crossMedian5Rgb888,
      /* kLayYuyv */ kel_com_ImageOps_crossMedian5Yuv422Yuyv,
      /* kLayUyvy */ kel_com_ImageOps_crossMedian5Yuv422Uyvy,
      /* kLayYuv444Yuv */ kel_com_ImageOps_crossMedian5Yuv444Yuv,
      /* kLayYuv444Uyv */ kel_com_ImageOps_crossMedian5Yuv444Uyv,
      /* kLayYuv444Uvy */ kel_com_ImageOps_crossMedian5Yuv444Uvy,
      /* kLayUint16 */ kel_com_ImageOps_crossMedian5Uint16,
      /* kLayInt32 */ kel_com_ImageOps_crossMedian5Int32,
      /* kLayFloat */ kel_com_ImageOps_crossMedian5Float,
      /* kLayUint8FromYuyv */ kel_com_ImageOps_crossMedian5Uint8FromYuv422Yuyv,
      /* kLayUint8FromUyvy */ kel_com_ImageOps_crossMedian5Uint8FromYuv422Uyvy,
      /* kLayUint8FromYuv444Yuv */ kel_com_ImageOps_crossMedian5Uint8FromYuv444Yuv,
      /* kLayUint8FromYuv444Uyv */ kel_com_ImageOps_crossMedian5Uint8FromYuv444Uyv,
      /* kLayUint8FromYuv444Uvy */ kel_com_ImageOps_crossMedian5Uint8FromYuv444Uvy,
  };
  return rankDispatch(kWorkers, ops, dst, src);
}

}  // extern "C"
