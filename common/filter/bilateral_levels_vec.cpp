// The streamed bilateral filter by levels. A record holds one pixel's 18
// running quantities (nine values, nine weights); the row passes slide whole
// records along a row, the column passes add and subtract whole rows of
// records, so each lane sees exactly the additions of its own image in the
// banded form and no float sum changes its order.
#include "common/filter/bilateral_levels_vec.h"

#include <string.h>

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
constexpr int32_t kC = kLevelLanes / kN;
static_assert(kLevelLanes % kN == 0, "a record is whole vectors");

// A record as the accumulator of the shared running-sum sweep.
struct Rec {
  VL v[kC];
  Rec() = default;
  HWY_INLINE explicit Rec(int32_t k) {
    for (int32_t c = 0; c < kC; ++c) v[c] = hn::Set(DL(), static_cast<float>(k));
  }
  static HWY_INLINE Rec load(const float* p) {
    Rec a;
    for (int32_t c = 0; c < kC; ++c) a.v[c] = hn::LoadU(DL(), p + c * kN);
    return a;
  }
  HWY_INLINE void store(float* p) const {
    for (int32_t c = 0; c < kC; ++c) hn::StoreU(v[c], DL(), p + c * kN);
  }
  HWY_INLINE Rec& operator+=(const Rec& o) {
    for (int32_t c = 0; c < kC; ++c) v[c] = hn::Add(v[c], o.v[c]);
    return *this;
  }
  HWY_INLINE Rec& operator-=(const Rec& o) {
    for (int32_t c = 0; c < kC; ++c) v[c] = hn::Sub(v[c], o.v[c]);
    return *this;
  }
  HWY_INLINE Rec operator*(const Rec& b) const {
    Rec p;
    for (int32_t c = 0; c < kC; ++c) p.v[c] = hn::Mul(v[c], b.v[c]);
    return p;
  }
};

// Record i of a row, and storing one: the sweep's loads and stores.
struct RecIn {
  const float* p;
  HWY_INLINE Rec operator()(int32_t i) const { return Rec::load(p + static_cast<ptrdiff_t>(i) * kLevelLanes); }
};
struct RecOut {
  float* p;
  HWY_INLINE void operator()(int32_t x, const Rec& t) const { t.store(p + static_cast<ptrdiff_t>(x) * kLevelLanes); }
};

// A row pass of the box sum over w records.
HWY_NOINLINE void rowPass(float* out, const float* in, int32_t w, int32_t r) {
  boxRunningSum<Rec>(RecIn{in}, RecOut{out}, w, r);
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
void splat(float* HWY_RESTRICT out, const uint8_t* s, const uint8_t* g, const float* rt, const float* ms, int32_t w) {
  for (int32_t x = 0; x < w; ++x)
    (Rec::load(rt + g[x] * kLevelLanes) * Rec::load(ms + s[x] * kLevelLanes))
        .store(out + static_cast<ptrdiff_t>(x) * kLevelLanes);
}

using lanes::transpose;

// The products of the hat weights and the smoothed record of each pixel,
// accumulated in level order from zero (kN pixels at a time, one per lane),
// then the quotient and its byte.
void finish(uint8_t* HWY_RESTRICT out, const float* acc, const uint8_t* g, const float* ht, int32_t w) {
  const DL d;
  int32_t x = 0;
  for (; x + kN <= w; x += kN) {
    VL lanes[kLevelLanes];
    for (int32_t c = 0; c < kC; ++c) {
      VL v[kN];
      for (int32_t j = 0; j < kN; ++j)
        v[j] = hn::Mul(hn::LoadU(d, ht + g[x + j] * kLevelLanes + c * kN),
                       hn::LoadU(d, acc + static_cast<ptrdiff_t>(x + j) * kLevelLanes + c * kN));
      transpose(v, lanes + c * kN);
    }
    VL n = hn::Zero(d), dd = hn::Zero(d);
    for (int32_t l = 0; l < 9; ++l) {
      n = hn::Add(n, lanes[l]);
      dd = hn::Add(dd, lanes[9 + l]);
    }
    lanes::storeLowBytes(lanes::clampedInt(hn::Div(n, dd)), out + x);
  }
  HWY_ALIGN float p[kLevelLanes];
  for (; x < w; ++x) {
    (Rec::load(ht + g[x] * kLevelLanes) * Rec::load(acc + static_cast<ptrdiff_t>(x) * kLevelLanes)).store(p);
    float n = 0.0f, dd = 0.0f;
    for (int32_t l = 0; l < 9; ++l) {
      n += p[l];
      dd += p[9 + l];
    }
    out[x] = clampedByte(n / dd);
  }
}

void Stream(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, const uint8_t* guide,
            ptrdiff_t guideStride, int32_t w, int32_t h, int32_t r, const float* range, const float* hat,
            float* scratch) {
  const int32_t n = w * kLevelLanes, ringRows = 2 * r + 2;
  float* rt = scratch;
  float* ms = rt + 256 * kLevelLanes;
  float* ht = ms + 256 * kLevelLanes;
  float* row = ht + 256 * kLevelLanes;
  float* acc1 = row + n;
  float* acc2 = acc1 + n;
  float* ring1 = acc2 + n;
  float* ring2 = ring1 + static_cast<ptrdiff_t>(ringRows) * n;
  // Per guide value the nine range (or hat) weights twice over; per source
  // value the multipliers of the value and weight lanes.
  for (int32_t v = 0; v < 256; ++v) {
    float* a = rt + v * kLevelLanes;
    float* b = ms + v * kLevelLanes;
    float* c = ht + v * kLevelLanes;
    memset(a, 0, sizeof(float) * kLevelLanes);
    memset(b, 0, sizeof(float) * kLevelLanes);
    memset(c, 0, sizeof(float) * kLevelLanes);
    for (int32_t l = 0; l < 9; ++l) {
      a[l] = a[9 + l] = range[l * 256 + v];
      c[l] = c[9 + l] = hat[l * 256 + v];
      b[l] = static_cast<float>(v);
      b[9 + l] = 1.0f;
    }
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
    finish(dst + y * dstStride, acc2, guide + y * guideStride, ht, w);
  };
  auto second = [&](int32_t y) {  // first column pass, second row pass
    column(acc1, ring1, y);
    rowPass(slot(ring2, y), acc1, w, r);
    if (y >= r) third(y - r);
  };
  for (int32_t y = 0; y < h; ++y) {
    splat(row, src + y * srcStride, guide + y * guideStride, rt, ms, w);
    rowPass(slot(ring1, y), row, w, r);
    if (y >= r) second(y - r);
  }
  for (int32_t y = h - r; y < h; ++y) second(y);
  for (int32_t y = h - r; y < h; ++y) third(y);
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(Stream);

size_t bilateralStreamFloats(int32_t w, int32_t r) {
  return (size_t)3 * 256 * kLevelLanes + (size_t)w * kLevelLanes * (3 + 2 * (2 * (size_t)r + 2));
}

void bilateralLevelsStream(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                           const uint8_t* guide, ptrdiff_t guideStride, int32_t w, int32_t h, int32_t r,
                           const float* range, const float* hat, float* scratch) {
  HWY_DYNAMIC_DISPATCH(Stream)(dst, dstStride, src, srcStride, guide, guideStride, w, h, r, range, hat, scratch);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
