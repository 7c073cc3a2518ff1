// The streamed bilateral filter by levels. A record holds one pixel's 18
// running quantities (nine values, nine weights), or a group of them when
// three threads share the lanes; the row passes slide whole
// records along a row, the column passes add and subtract whole rows of
// records, so each lane sees exactly the additions of its own image in the
// banded form and no float sum changes its order.
#include "common/filter/bilateral_levels_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/bilateral_levels_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/filter/lane_records-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#include "common/filter/box_sweep-inl.h"

// Eight lanes at most, so that a record is a whole number of vectors on
// every target.
using DL = lanes::DF;
using VL = lanes::VF;
using lanes::kN;
static_assert(kLevelLanes % kN == 0, "a record is whole vectors");
// Vectors of a record holding both chains (values in lanes 0..8, weights in
// 9..17).
constexpr int32_t kBoth = kLevelLanes / kN;

// A record of KC vectors as the accumulator of the shared running-sum sweep.
template <int32_t KC>
struct Rec {
  VL v[KC];
  Rec() = default;
  HWY_INLINE explicit Rec(int32_t k) {
    for (int32_t c = 0; c < KC; ++c) v[c] = hn::Set(DL(), static_cast<float>(k));
  }
  static HWY_INLINE Rec load(const float* p) {
    Rec a;
    for (int32_t c = 0; c < KC; ++c) a.v[c] = hn::LoadU(DL(), p + c * kN);
    return a;
  }
  HWY_INLINE void store(float* p) const {
    for (int32_t c = 0; c < KC; ++c) hn::StoreU(v[c], DL(), p + c * kN);
  }
  HWY_INLINE Rec& operator+=(const Rec& o) {
    for (int32_t c = 0; c < KC; ++c) v[c] = hn::Add(v[c], o.v[c]);
    return *this;
  }
  HWY_INLINE Rec& operator-=(const Rec& o) {
    for (int32_t c = 0; c < KC; ++c) v[c] = hn::Sub(v[c], o.v[c]);
    return *this;
  }
  HWY_INLINE Rec operator*(const Rec& b) const {
    Rec p;
    for (int32_t c = 0; c < KC; ++c) p.v[c] = hn::Mul(v[c], b.v[c]);
    return p;
  }
};

// Record i of a row, and storing one: the sweep's loads and stores.
template <int32_t KC>
struct RecIn {
  const float* p;
  HWY_INLINE Rec<KC> operator()(int32_t i) const {
    return Rec<KC>::load(p + static_cast<ptrdiff_t>(i) * KC * kN);
  }
};
template <int32_t KC>
struct RecOut {
  float* p;
  HWY_INLINE void operator()(int32_t x, const Rec<KC>& t) const {
    t.store(p + static_cast<ptrdiff_t>(x) * KC * kN);
  }
};

// A row pass of the box sum over w records.
template <int32_t KC>
HWY_NOINLINE void rowPass(float* out, const float* in, int32_t w, int32_t r) {
  boxRunningSum<Rec<KC>>(RecIn<KC>{in}, RecOut<KC>{out}, w, r);
}

// Row 0 of a column pass: (r + 1) times row 0 plus rows 1..r, n floats a
// row apart.
void columnFirst(float* HWY_RESTRICT acc, const float* rows, int32_t r, int32_t n) {
  const DL d;
  const VL k = hn::Set(d, static_cast<float>(r + 1));
  for (int32_t i = 0; i < n; i += kN) {
    VL t = hn::Mul(k, hn::LoadU(d, rows + i));
    for (int32_t j = 1; j <= r; ++j) t = hn::Add(t, hn::LoadU(d, rows + static_cast<ptrdiff_t>(j) * n + i));
    hn::StoreU(t, d, acc + i);
  }
}

// A further row of a column pass: the row above plus the entering row minus
// the leaving one.
void columnStep(float* HWY_RESTRICT acc, const float* in, const float* gone, int32_t n) {
  const DL d;
  for (int32_t i = 0; i < n; i += kN)
    hn::StoreU(hn::Sub(hn::Add(hn::LoadU(d, acc + i), hn::LoadU(d, in + i)), hn::LoadU(d, gone + i)), d, acc + i);
}

// The splat of one row: range weight times source (value lanes) or times 1
// (weight lanes), the weight's own value.
template <int32_t KC>
void splat(float* HWY_RESTRICT out, const uint8_t* s, const uint8_t* g, const float* rt, const float* ms, int32_t w) {
  constexpr int32_t kL = KC * kN;
  for (int32_t x = 0; x < w; ++x)
    (Rec<KC>::load(rt + g[x] * kL) * Rec<KC>::load(ms + s[x] * kL)).store(out + static_cast<ptrdiff_t>(x) * kL);
}

using lanes::transpose;

// The products of the hat weights and the smoothed record of each pixel:
// emit(x, lanes) takes kN pixels' products turned so that lanes[i] holds lane
// i of each, emit1(x, p) one pixel's.
template <int32_t KC, class Emit, class Emit1>
void products(const float* acc, const uint8_t* g, const float* ht, int32_t w, const Emit& emit, const Emit1& emit1) {
  constexpr int32_t kL = KC * kN;
  const DL d;
  int32_t x = 0;
  for (; x + kN <= w; x += kN) {
    VL lanes[kL];
    for (int32_t c = 0; c < KC; ++c) {
      VL v[kN];
      for (int32_t j = 0; j < kN; ++j)
        v[j] = hn::Mul(hn::LoadU(d, ht + g[x + j] * kL + c * kN),
                       hn::LoadU(d, acc + static_cast<ptrdiff_t>(x + j) * kL + c * kN));
      transpose(v, lanes + c * kN);
    }
    emit(x, lanes);
  }
  HWY_ALIGN float p[kL];
  for (; x < w; ++x) {
    (Rec<KC>::load(ht + g[x] * kL) * Rec<KC>::load(acc + static_cast<ptrdiff_t>(x) * kL)).store(p);
    emit1(x, p);
  }
}

// Lanes first..first+count-1 added in order to a sum that starts at zero.
template <typename T>
HWY_INLINE T laneSum(const T* lanes, int32_t first, int32_t count, T zero) {
  T t = zero;
  for (int32_t l = first; l < first + count; ++l) t = t + lanes[l];
  return t;
}

// The quotient of the two chains' sums (levels in order from zero) and its
// byte.
void finish(uint8_t* HWY_RESTRICT out, const float* acc, const uint8_t* g, const float* ht, int32_t w) {
  products<kBoth>(
      acc, g, ht, w,
      [&](int32_t x, const VL* v) {
        const VL z = hn::Zero(DL());
        lanes::storeLowBytes(lanes::clampedInt(hn::Div(laneSum(v, 0, 9, z), laneSum(v, 9, 9, z))), out + x);
      },
      [&](int32_t x, const float* p) { out[x] = clampedByte(laneSum(p, 0, 9, 0.0f) / laneSum(p, 9, 9, 0.0f)); });
}

// Lane groups streamed apart. The nine levels' sums of either chain run in
// order from zero, so the sum over levels 0..7 can be taken apart and level
// 8 added to it afterwards with the same result: group 0 holds the values of
// levels 0..7, group 1 their weights, group 2 the value and the weight of
// level 8.
constexpr int32_t kEight = (8 + kN - 1) / kN;
constexpr int32_t kPair = (2 + kN - 1) / kN;

// Group 0 or 1: one float per pixel, the sum over the eight levels.
void eightSums(float* HWY_RESTRICT out, const float* acc, const uint8_t* g, const float* ht, int32_t w) {
  products<kEight>(
      acc, g, ht, w, [&](int32_t x, const VL* v) { hn::StoreU(laneSum(v, 0, 8, hn::Zero(DL())), DL(), out + x); },
      [&](int32_t x, const float* p) { out[x] = laneSum(p, 0, 8, 0.0f); });
}

// Group 2: the value product and the weight product of level 8.
void pairProducts(float* HWY_RESTRICT out0, float* HWY_RESTRICT out1, const float* acc, const uint8_t* g,
                  const float* ht, int32_t w) {
  products<kPair>(
      acc, g, ht, w,
      [&](int32_t x, const VL* v) {
        hn::StoreU(v[0], DL(), out0 + x);
        hn::StoreU(v[1], DL(), out1 + x);
      },
      [&](int32_t x, const float* p) {
        out0[x] = p[0];
        out1[x] = p[1];
      });
}

// Rows of bytes from the three groups' planes (rings of planeRows rows of w
// floats):
// level 8 added to the sums over levels 0..7, then the quotient as finish
// makes it.
void Quotients(uint8_t* dst, ptrdiff_t dstStride, const float* const* planes, int32_t planeRows, int32_t w,
               int32_t y0, int32_t y1) {
  const DL d;
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* out = dst + y * dstStride;
    const ptrdiff_t o = static_cast<ptrdiff_t>(y % planeRows) * w;
    const float *n = planes[0] + o, *dd = planes[1] + o, *n8 = planes[2] + o, *d8 = planes[3] + o;
    int32_t x = 0;
    for (; x + kN <= w; x += kN)
      lanes::storeLowBytes(lanes::clampedInt(hn::Div(hn::Add(hn::LoadU(d, n + x), hn::LoadU(d, n8 + x)),
                                                     hn::Add(hn::LoadU(d, dd + x), hn::LoadU(d, d8 + x)))),
                           out + x);
    for (; x < w; ++x) out[x] = clampedByte((n[x] + n8[x]) / (dd[x] + d8[x]));
  }
}

// Per guide value the range (or hat) weight of each lane's level; per source
// value the multiplier of each lane (the value for a value lane, 1 for a
// weight lane); zeros in unused lanes. Lane i carries level level[i] (-1 for
// none), a weight when weight[i].
template <int32_t KC>
void tables(const float* range, const float* hat, const int8_t* level, const bool* weight, float* rt, float* ms,
            float* ht) {
  constexpr int32_t kL = KC * kN;
  for (int32_t v = 0; v < 256; ++v) {
    float* a = rt + v * kL;
    float* b = ms + v * kL;
    float* c = ht + v * kL;
    for (int32_t i = 0; i < kL; ++i) {
      const int32_t l = level[i];
      a[i] = l < 0 ? 0.0f : range[l * 256 + v];
      c[i] = l < 0 ? 0.0f : hat[l * 256 + v];
      b[i] = l < 0 ? 0.0f : weight[i] ? 1.0f : static_cast<float>(v);
    }
  }
}

// The lanes of a record of KC vectors for group `group`; a record of both
// chains whole (group 3) has the values in lanes 0..8, the weights in 9..17.
template <int32_t KC>
void groupLanes(int32_t group, int8_t* level, bool* weight) {
  constexpr int32_t kL = KC * kN;
  for (int32_t i = 0; i < kL; ++i) {
    level[i] = -1;
    weight[i] = false;
  }
  if constexpr (KC == kBoth) {
    for (int32_t l = 0; l < 9; ++l) {
      level[l] = level[9 + l] = static_cast<int8_t>(l);
      weight[9 + l] = true;
    }
  } else if (group == 2) {
    level[0] = level[1] = 8;
    weight[1] = true;
  } else {
    for (int32_t l = 0; l < 8; ++l) {
      level[l] = static_cast<int8_t>(l);
      weight[l] = group == 1;
    }
  }
}

// Splat, box sums twice and the level sums of records of KC vectors, streamed
// row by row over source rows y0..y1-1, the rings and sums kept in scratch
// from one stretch of rows to the next (the first starts at row 0, the last
// ends at h); out(y, acc, g, ht) takes the smoothed records of row y, the
// rows from bilateralStreamedRows(y0) up to bilateralStreamedRows(y1).
template <int32_t KC, class Out>
void stream(const uint8_t* src, ptrdiff_t srcStride, const uint8_t* guide, ptrdiff_t guideStride, int32_t w,
            int32_t h, int32_t r, const float* range, const float* hat, int32_t group, float* scratch, int32_t y0,
            int32_t y1, const Out& out) {
  constexpr int32_t kL = KC * kN;
  const int32_t n = w * kL, ringRows = 2 * r + 2;
  float* rt = scratch;
  float* ms = rt + 256 * kL;
  float* ht = ms + 256 * kL;
  float* row = ht + 256 * kL;
  float* acc1 = row + n;
  float* acc2 = acc1 + n;
  float* ring1 = acc2 + n;
  float* ring2 = ring1 + static_cast<ptrdiff_t>(ringRows) * n;
  if (y0 == 0) {
    int8_t level[kL];
    bool weight[kL];
    groupLanes<KC>(group, level, weight);
    tables<KC>(range, hat, level, weight, rt, ms, ht);
  }
  auto slot = [&](float* ring, int32_t y) { return ring + static_cast<ptrdiff_t>(y % ringRows) * n; };
  // One column pass's result row y (rows of the ring up to min(y + r, h - 1)
  // present) into acc.
  auto column = [&](float* acc, float* ring, int32_t y) {
    if (y == 0) {
      columnFirst(acc, ring, r, n);  // rows 0..r sit in slots 0..r
    } else {
      columnStep(acc, slot(ring, y + r < h - 1 ? y + r : h - 1), slot(ring, y - r - 1 > 0 ? y - r - 1 : 0), n);
    }
  };
  auto third = [&](int32_t y) {  // second column pass and the output row
    column(acc2, ring2, y);
    out(y, acc2, guide + y * guideStride, ht);
  };
  auto second = [&](int32_t y) {  // first column pass, second row pass
    column(acc1, ring1, y);
    rowPass<KC>(slot(ring2, y), acc1, w, r);
    if (y >= r) third(y - r);
  };
  for (int32_t y = y0; y < y1; ++y) {
    splat<KC>(row, src + y * srcStride, guide + y * guideStride, rt, ms, w);
    rowPass<KC>(slot(ring1, y), row, w, r);
    if (y >= r) second(y - r);
  }
  if (y1 < h) return;
  for (int32_t y = h - r; y < h; ++y) second(y);
  for (int32_t y = h - r; y < h; ++y) third(y);
}

void Stream(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, const uint8_t* guide,
            ptrdiff_t guideStride, int32_t w, int32_t h, int32_t r, const float* range, const float* hat,
            float* scratch) {
  stream<kBoth>(src, srcStride, guide, guideStride, w, h, r, range, hat, 3, scratch, 0, h,
                [&](int32_t y, const float* acc, const uint8_t* g, const float* ht) {
                  finish(dst + y * dstStride, acc, g, ht, w);
                });
}

void StreamGroup(int32_t group, float* out0, float* out1, int32_t planeRows, const uint8_t* src,
                 ptrdiff_t srcStride, const uint8_t* guide, ptrdiff_t guideStride, int32_t w, int32_t h, int32_t r,
                 const float* range, const float* hat, float* scratch, int32_t y0, int32_t y1) {
  auto row = [&](float* p, int32_t y) { return p + static_cast<ptrdiff_t>(y % planeRows) * w; };
  if (group == 2) {
    stream<kPair>(src, srcStride, guide, guideStride, w, h, r, range, hat, group, scratch, y0, y1,
                  [&](int32_t y, const float* acc, const uint8_t* g, const float* ht) {
                    pairProducts(row(out0, y), row(out1, y), acc, g, ht, w);
                  });
  } else {
    stream<kEight>(src, srcStride, guide, guideStride, w, h, r, range, hat, group, scratch, y0, y1,
                   [&](int32_t y, const float* acc, const uint8_t* g, const float* ht) {
                     eightSums(row(out0, y), acc, g, ht, w);
                   });
  }
}

int32_t GroupLanes(int32_t group) { return (group == 2 ? kPair : group == 3 ? kBoth : kEight) * kN; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(Stream);
HWY_EXPORT(StreamGroup);
HWY_EXPORT(Quotients);
HWY_EXPORT(GroupLanes);

namespace {
size_t streamFloats(int32_t group, int32_t w, int32_t r) {
  const size_t lanes = (size_t)HWY_DYNAMIC_DISPATCH(GroupLanes)(group);
  return 3 * 256 * lanes + (size_t)w * lanes * (3 + 2 * (2 * (size_t)r + 2));
}
}  // namespace

size_t bilateralStreamFloats(int32_t w, int32_t r) { return streamFloats(3, w, r); }

size_t bilateralGroupFloats(int32_t group, int32_t w, int32_t r) { return streamFloats(group, w, r); }

void bilateralLevelsStream(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                           const uint8_t* guide, ptrdiff_t guideStride, int32_t w, int32_t h, int32_t r,
                           const float* range, const float* hat, float* scratch) {
  HWY_DYNAMIC_DISPATCH(Stream)(dst, dstStride, src, srcStride, guide, guideStride, w, h, r, range, hat, scratch);
}

int32_t bilateralStreamedRows(int32_t y, int32_t h, int32_t r) {
  return y >= h ? h : y > 2 * r ? y - 2 * r : 0;
}

void bilateralLevelsGroup(int32_t group, float* out0, float* out1, int32_t planeRows, const uint8_t* src,
                          ptrdiff_t srcStride, const uint8_t* guide, ptrdiff_t guideStride, int32_t w, int32_t h,
                          int32_t r, const float* range, const float* hat, float* scratch, int32_t y0, int32_t y1) {
  HWY_DYNAMIC_DISPATCH(StreamGroup)(group, out0, out1, planeRows, src, srcStride, guide, guideStride, w, h, r, range,
                                    hat, scratch, y0, y1);
}

void bilateralLevelsQuotients(uint8_t* dst, ptrdiff_t dstStride, const float* const* planes, int32_t planeRows,
                              int32_t w, int32_t y0, int32_t y1) {
  HWY_DYNAMIC_DISPATCH(Quotients)(dst, dstStride, planes, planeRows, w, y0, y1);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
