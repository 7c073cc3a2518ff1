// The 3x3 median filter: the median of nine as a network of minima and maxima,
// its fifteen slots as instances of the rank-filter template, and the
// operation over the shared format table.
#include "common/filter/median3x3.h"

#include <string.h>

#include "common/filter/rank3x3.h"
#include "common/filter/rank3x3_layouts.h"

namespace {

// Compare and select: the first operand unless the second is strictly
// smaller (greater). A NaN on either side fails the compare, so the second
// operand is taken; its bits pass unchanged.
template <typename T>
struct Select {
  static T mn(T x, T y) { return x <= y ? x : y; }
  static T mx(T x, T y) { return x >= y ? x : y; }
};

// The float vector columns: lane minimum and maximum in the IEEE 754-2019
// sense. Any NaN operand gives a NaN (a signalling one quietened, the first
// operand's first), and -0 counts as below +0.
struct FloatLanes {
  static uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
  }
  static float quiet(float f) {
    const uint32_t u = bits(f) | 0x00400000u;
    float q;
    memcpy(&q, &u, 4);
    return q;
  }
  static bool signalling(float f) { return f != f && (bits(f) & 0x00400000u) == 0; }
  // The NaN that a lane operation with a NaN operand gives.
  static float nanOf(float x, float y) {
    if (signalling(x)) return quiet(x);
    if (signalling(y)) return quiet(y);
    return x != x ? x : y;
  }
  static float pick(float x, float y, bool wantMax) {
    if (x != x || y != y) return nanOf(x, y);
    if (x == y) return ((bits(x) >> 31) != 0) == wantMax ? y : x;
    return (x < y) == wantMax ? y : x;
  }
  static float mn(float x, float y) { return pick(x, y, false); }
  static float mx(float x, float y) { return pick(x, y, true); }
};

// The median of nine: each row's triple sorted (lo, hi, then its minimum,
// middle and maximum), the largest row minimum P, the median of the row
// middles M, the smallest row maximum Q, and the median of Q, M and P. For
// floats the operand order decides which side of a NaN compare is handed on.
template <typename T, class S>
struct Median9 {
  static T med3(T u, T v, T w) { return S::mx(S::mn(u, v), S::mn(S::mx(u, v), w)); }
  static void sort3(T l, T m, T r, T* lo3, T* mid3, T* hi3) {
    const T lo = S::mn(l, m), hi = S::mx(l, m), t = S::mn(hi, r);
    *hi3 = S::mx(hi, r);
    *lo3 = S::mn(lo, t);
    *mid3 = S::mx(lo, t);
  }
  static T window(T al, T am, T ar, T cl, T cm, T cr, T bl, T bm, T br) {
    T minA, midA, maxA, minC, midC, maxC, minB, midB, maxB;
    sort3(al, am, ar, &minA, &midA, &maxA);
    sort3(cl, cm, cr, &minC, &midC, &maxC);
    sort3(bl, bm, br, &minB, &midB, &maxB);
    const T p = S::mx(S::mx(minA, minC), minB);
    const T m = med3(midA, midC, midB);
    const T q = S::mn(S::mn(maxA, maxC), maxB);
    return med3(q, m, p);
  }
};

// Integers: one form for every column.
template <typename T>
struct MedianOf {
  using Single = Median9<T, Select<T>>;
  using Lane = Single;
  static constexpr int kLanes = 0;
};

// Floats: blocks of four columns from column 1 take the lane forms.
template <>
struct MedianOf<float> {
  using Single = Median9<float, Select<float>>;
  using Lane = Median9<float, FloatLanes>;
  static constexpr int kLanes = 4;
};

// Without ops the call runs on this thread and its scratch has no context.
template <class L>
kel_com_Status medianWorker(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                            kel_com_PoolJobFn band, kel_com_PoolJobFn bandInPlace) {
  kel_com_ImageOps serial;
  if (ops == NULL) {
    kel_com_ImageOps_init(&serial, NULL);
    ops = &serial;
  }
  return kel_com_filter::rankWorker<L, MedianOf<typename L::Sample>>(ops, dst, src, band, bandInPlace);
}

}  // namespace

// A slot's worker and its two band callbacks over one layout.
#define KEL_COM_MEDIAN3X3_DEFINE_(Slot, Lay)                                                       \
  kel_com_Status kel_com_ImageOps_median3x3##Slot##Band(void* arg) {                               \
    return kel_com_filter::bandOutOfPlace<kel_com_filter::lay::Lay,                                \
                                          MedianOf<kel_com_filter::lay::Lay::Sample>>(arg);        \
  }                                                                                                \
  kel_com_Status kel_com_ImageOps_median3x3##Slot##BandInPlace(void* arg) {                        \
    return kel_com_filter::bandInPlace<kel_com_filter::lay::Lay,                                   \
                                       MedianOf<kel_com_filter::lay::Lay::Sample>>(arg);           \
  }                                                                                                \
  kel_com_Status kel_com_ImageOps_median3x3##Slot(kel_com_ImageOps* ops, kel_com_Image* dst,      \
                                                 kel_com_Image* src) {                             \
    return medianWorker<kel_com_filter::lay::Lay>(ops, dst, src, kel_com_ImageOps_median3x3##Slot##Band, \
                                                  kel_com_ImageOps_median3x3##Slot##BandInPlace);  \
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
  kel_com_filter::filterRowsInPlace<kel_com_filter::lay::Rgb888, MedianOf<uint8_t>>(dst, held, ring, start, end);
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
