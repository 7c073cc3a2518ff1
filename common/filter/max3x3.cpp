// The 3x3 maximum filter: its reductions, its fifteen layouts as instances of
// the rank-filter template, and the operation over the shared format table.
#include "common/filter/max3x3.h"

#include "common/filter/rank3x3.h"

namespace {

using kel_com_filter::Layout;

// Integer maxima are exact: both forms are the same select.
template <typename T>
struct MaxOf {
  struct Single {
    static T f(T x, T y) { return x >= y ? x : y; }
  };
  using Lane = Single;
  static constexpr int kLanes = 0;
};

inline uint32_t floatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
inline float bitsFloat(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}
inline bool isNan(float f) { return f != f; }
inline bool isSignalling(float f) { return isNan(f) && (floatBits(f) & 0x00400000u) == 0; }

// Floats: columns computed singly keep the first operand unless the second is
// greater (a NaN second operand wins, a NaN first loses); the vector columns
// use the IEEE 754-2019 maximum, where +0 beats -0 and any NaN propagates,
// the first signalling NaN quietened, else the first NaN as it is.
template <>
struct MaxOf<float> {
  struct Single {
    static float f(float x, float y) { return x >= y ? x : y; }
  };
  struct Lane {
    static float f(float x, float y) {
      if (isNan(x) || isNan(y)) {
        if (isSignalling(x)) return bitsFloat(floatBits(x) | 0x00400000u);
        if (isSignalling(y)) return bitsFloat(floatBits(y) | 0x00400000u);
        return isNan(x) ? x : y;
      }
      if (x == y) return (floatBits(x) >> 31) != 0 ? y : x;
      return x > y ? x : y;
    }
  };
  static constexpr int kLanes = 4;
};

// Layouts: sample type, samples per source and result pixel, first filtered
// sample and how many.
using LayUint8 = Layout<uint8_t, 1, 1, 0, 1>;
using LayRgb888 = Layout<uint8_t, 3, 3, 0, 3>;
using LayYuyv = Layout<uint8_t, 2, 2, 0, 1>;
using LayUyvy = Layout<uint8_t, 2, 2, 1, 1>;
using LayYuv444Yuv = Layout<uint8_t, 3, 3, 0, 1>;
using LayYuv444Uyv = Layout<uint8_t, 3, 3, 1, 1>;
using LayYuv444Uvy = Layout<uint8_t, 3, 3, 2, 1>;
using LayUint16 = Layout<uint16_t, 1, 1, 0, 1>;
using LayInt32 = Layout<int32_t, 1, 1, 0, 1>;
using LayFloat = Layout<float, 1, 1, 0, 1>;
using LayUint8FromYuyv = Layout<uint8_t, 2, 1, 0, 1>;
using LayUint8FromUyvy = Layout<uint8_t, 2, 1, 1, 1>;
using LayUint8FromYuv444Yuv = Layout<uint8_t, 3, 1, 0, 1>;
using LayUint8FromYuv444Uyv = Layout<uint8_t, 3, 1, 1, 1>;
using LayUint8FromYuv444Uvy = Layout<uint8_t, 3, 1, 2, 1>;

}  // namespace

// A layout's worker and its two band callbacks.
#define KEL_COM_MAX3X3_DEFINE_(Name)                                                              \
  kel_com_Status kel_com_ImageOps_max3x3##Name##Band(void* arg) {                                 \
    return kel_com_filter::bandOutOfPlace<Lay##Name, MaxOf<Lay##Name::Sample>>(arg);              \
  }                                                                                               \
  kel_com_Status kel_com_ImageOps_max3x3##Name##BandInPlace(void* arg) {                          \
    return kel_com_filter::bandInPlace<Lay##Name, MaxOf<Lay##Name::Sample>>(arg);                 \
  }                                                                                               \
  kel_com_Status kel_com_ImageOps_max3x3##Name(kel_com_ImageOps* ops, kel_com_Image* dst,        \
                                              kel_com_Image* src) {                               \
    return kel_com_filter::rankWorker<Lay##Name, MaxOf<Lay##Name::Sample>>(                      \
        ops, dst, src, kel_com_ImageOps_max3x3##Name##Band, kel_com_ImageOps_max3x3##Name##BandInPlace); \
  }

extern "C" {

KEL_COM_MAX3X3_DEFINE_(Uint8)
KEL_COM_MAX3X3_DEFINE_(Rgb888)
KEL_COM_MAX3X3_DEFINE_(Yuyv)
KEL_COM_MAX3X3_DEFINE_(Uyvy)
KEL_COM_MAX3X3_DEFINE_(Yuv444Yuv)
KEL_COM_MAX3X3_DEFINE_(Yuv444Uyv)
KEL_COM_MAX3X3_DEFINE_(Yuv444Uvy)
KEL_COM_MAX3X3_DEFINE_(Uint16)
KEL_COM_MAX3X3_DEFINE_(Int32)
KEL_COM_MAX3X3_DEFINE_(Float)
KEL_COM_MAX3X3_DEFINE_(Uint8FromYuyv)
KEL_COM_MAX3X3_DEFINE_(Uint8FromUyvy)
KEL_COM_MAX3X3_DEFINE_(Uint8FromYuv444Yuv)
KEL_COM_MAX3X3_DEFINE_(Uint8FromYuv444Uyv)
KEL_COM_MAX3X3_DEFINE_(Uint8FromYuv444Uvy)

kel_com_Status kel_com_ImageOps_max3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
  using namespace kel_com_filter;
  static const RankWorkers kWorkers = {
      /* kLayUint8 */ kel_com_ImageOps_max3x3Uint8,
      /* kLayRgb888 */ kel_com_ImageOps_max3x3Rgb888,
      /* kLayYuyv */ kel_com_ImageOps_max3x3Yuyv,
      /* kLayUyvy */ kel_com_ImageOps_max3x3Uyvy,
      /* kLayYuv444Yuv */ kel_com_ImageOps_max3x3Yuv444Yuv,
      /* kLayYuv444Uyv */ kel_com_ImageOps_max3x3Yuv444Uyv,
      /* kLayYuv444Uvy */ kel_com_ImageOps_max3x3Yuv444Uvy,
      /* kLayUint16 */ kel_com_ImageOps_max3x3Uint16,
      /* kLayInt32 */ kel_com_ImageOps_max3x3Int32,
      /* kLayFloat */ kel_com_ImageOps_max3x3Float,
      /* kLayUint8FromYuyv */ kel_com_ImageOps_max3x3Uint8FromYuyv,
      /* kLayUint8FromUyvy */ kel_com_ImageOps_max3x3Uint8FromUyvy,
      /* kLayUint8FromYuv444Yuv */ kel_com_ImageOps_max3x3Uint8FromYuv444Yuv,
      /* kLayUint8FromYuv444Uyv */ kel_com_ImageOps_max3x3Uint8FromYuv444Uyv,
      /* kLayUint8FromYuv444Uvy */ kel_com_ImageOps_max3x3Uint8FromYuv444Uvy,
  };
  return rankDispatch(kWorkers, ops, dst, src);
}

}  // extern "C"
