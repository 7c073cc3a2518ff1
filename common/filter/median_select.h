// What the median filters share over the rank template: their selection
// networks, compare-and-select minimum and maximum, the float vector columns'
// IEEE 754-2019 forms, the column classes per sample type, and a worker that
// also runs without ops.
#ifndef KEL_COMMON_FILTER_MEDIAN_SELECT_H
#define KEL_COMMON_FILTER_MEDIAN_SELECT_H

#include <stdint.h>
#include <string.h>

#include "common/filter/rank3x3.h"

namespace kel_com_filter {

#include "common/filter/rank_nets-inl.h"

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

// The window rules of the two median filters over the minimum and maximum S:
// the median of nine, and the median of the five-point cross, whose window
// corners take no part. For floats the operand order decides which side of a
// NaN compare is handed on.
template <typename T, class S>
struct Median9 {
  static constexpr int kNet = kNetMedian9;
  static T window(T al, T am, T ar, T cl, T cm, T cr, T bl, T bm, T br) {
    return Median9Net<S>::of(al, am, ar, cl, cm, cr, bl, bm, br);
  }
};
template <typename T, class S>
struct Cross5 {
  static constexpr int kNet = kNetCross5;
  static T window(T, T up, T, T left, T centre, T right, T, T down, T) {
    return Cross5Net<S>::of(up, left, centre, right, down);
  }
};

// A window rule Net<T, S> over the minimum and maximum S: integers use one
// form for every column; floats take the lane forms in blocks of four
// columns from column 1.
template <template <typename, class> class Net, typename T>
struct SelectOp {
  using Single = Net<T, Select<T>>;
  using Lane = Single;
  static constexpr int kLanes = 0;
  static constexpr int kNet = NetOf<Single>::value;  // the selection it names to vector bodies
};
template <template <typename, class> class Net>
struct SelectOp<Net, float> {
  using Single = Net<float, Select<float>>;
  using Lane = Net<float, FloatLanes>;
  static constexpr int kLanes = 4;
  static constexpr int kNet = NetOf<Single>::value;
};

// A selection filter over layout L: its band callbacks and its worker, which
// without ops runs on this thread with scratch of no memory context. The
// worker is handed the C callbacks so that the pool runs them by their names.
template <template <typename, class> class Net, class L>
struct SelectFilter {
  using Op = SelectOp<Net, typename L::Sample>;
  static kel_com_Status band(void* arg) { return bandOutOfPlace<L, Op>(arg); }
  static kel_com_Status bandHeld(void* arg) { return bandInPlace<L, Op>(arg); }
  static kel_com_Status worker(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                               kel_com_PoolJobFn outOfPlace, kel_com_PoolJobFn inPlace) {
    kel_com_ImageOps serial;
    if (ops == NULL) {
      kel_com_ImageOps_init(&serial, NULL);
      ops = &serial;
    }
    return rankWorker<L, Op>(ops, dst, src, outOfPlace, inPlace);
  }
};

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_MEDIAN_SELECT_H
