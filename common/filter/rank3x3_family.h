// What the maximum and the minimum filter share beyond the rank template: the
// fifteen layouts as template arguments, the two reductions (the larger or the
// smaller of two samples), and the macros that make a filter's workers, band
// callbacks and worker table from the list of layouts.
#ifndef KEL_COMMON_FILTER_RANK3X3_FAMILY_H
#define KEL_COMMON_FILTER_RANK3X3_FAMILY_H

#include <stdint.h>
#include <string.h>

#include "common/base/float_bits.h"
#include "common/filter/rank3x3.h"
#include "common/filter/rank3x3_layouts.h"
#include "common/filter/rank3x3_names.h"

namespace kel_com_filter {

// The list of layouts runs in the order of the layout numbers, so that a
// worker table made from it is indexed by them.
#define KEL_COM_RANK3X3_ID_(Name) kLay##Name,
constexpr LayoutId kListedLayouts[] = {KEL_COM_RANK3X3_LAYOUTS_(KEL_COM_RANK3X3_ID_)};
#undef KEL_COM_RANK3X3_ID_
constexpr bool listedInOrder() {
  for (int i = 0; i < kLayoutCount; ++i)
    if (kListedLayouts[i] != i) return false;
  return sizeof(kListedLayouts) / sizeof(kListedLayouts[0]) == kLayoutCount;
}
static_assert(listedInOrder(), "the layout list must follow the layout numbers");

// The larger (kMin false) or the smaller (kMin true) of two samples. Integer
// extremes are exact: columns computed singly and lane columns are the same
// select.
template <typename T, bool kMin>
struct Extreme {
  struct Single {
    static T f(T x, T y) { return kMin ? (x <= y ? x : y) : (x >= y ? x : y); }
  };
  using Lane = Single;
  static constexpr int kLanes = 0;
  static constexpr int kNet = kMin ? kNetMin : kNetMax;
};

inline bool isNan(float f) { return f != f; }
inline bool isSignalling(float f) { return isNan(f) && (kel_com_floatBits(f) & 0x00400000u) == 0; }

// Floats: columns computed singly keep the first operand unless the second is
// greater (for the minimum: smaller), so a NaN second operand wins and a NaN
// first loses. The vector columns use the IEEE 754-2019 maximum and minimum:
// +0 beats -0 in the maximum and -0 beats +0 in the minimum, and any NaN
// propagates, the first signalling NaN quietened, else the first NaN as it is.
template <bool kMin>
struct Extreme<float, kMin> {
  struct Single {
    static float f(float x, float y) { return kMin ? (x <= y ? x : y) : (x >= y ? x : y); }
  };
  struct Lane {
    static float f(float x, float y) {
      if (isNan(x) || isNan(y)) {
        if (isSignalling(x)) return kel_com_bitsFloat(kel_com_floatBits(x) | 0x00400000u);
        if (isSignalling(y)) return kel_com_bitsFloat(kel_com_floatBits(y) | 0x00400000u);
        return isNan(x) ? x : y;
      }
      if (x == y) return ((kel_com_floatBits(x) >> 31) != 0) == kMin ? x : y;
      return kMin ? (x < y ? x : y) : (x > y ? x : y);
    }
  };
  static constexpr int kLanes = 4;
  static constexpr int kNet = kMin ? kNetMin : kNetMax;
};

}  // namespace kel_com_filter

// A layout's worker and its two band callbacks for the filter Op (max3x3 or
// min3x3), which keeps the smaller sample when kMin is true.
#define KEL_COM_RANK3X3_DEFINE_(Op, kMin, Name)                                                      \
  kel_com_Status kel_com_ImageOps_##Op##Name##Band(void* arg) {                                      \
    using L = kel_com_filter::Lay##Name;                                                              \
    return kel_com_filter::bandOutOfPlace<L, kel_com_filter::Extreme<L::Sample, kMin>>(arg);         \
  }                                                                                                  \
  kel_com_Status kel_com_ImageOps_##Op##Name##BandInPlace(void* arg) {                               \
    using L = kel_com_filter::Lay##Name;                                                              \
    return kel_com_filter::bandInPlace<L, kel_com_filter::Extreme<L::Sample, kMin>>(arg);            \
  }                                                                                                  \
  kel_com_Status kel_com_ImageOps_##Op##Name(kel_com_ImageOps* ops, kel_com_Image* dst,             \
                                             kel_com_Image* src) {                                   \
    using L = kel_com_filter::Lay##Name;                                                              \
    return kel_com_filter::rankWorker<L, kel_com_filter::Extreme<L::Sample, kMin>>(                  \
        ops, dst, src, kel_com_ImageOps_##Op##Name##Band, kel_com_ImageOps_##Op##Name##BandInPlace); \
  }

#endif  // KEL_COMMON_FILTER_RANK3X3_FAMILY_H
