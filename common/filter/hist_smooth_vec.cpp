// Integral-histogram row kernels. The build keeps each slot's running bin
// weights of the row in vector lanes (bins) and adds the row above; the
// output reads a pixel's 17 box counts as a record of lanes, weighs them,
// turns kN pixels' records so that each lane is one pixel, and sums the bins
// in the scalar body's order.
#include "common/filter/hist_smooth_vec.h"

#include <string.h>

#include "common/base/arm_semantics.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/hist_smooth_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/filter/lane_records-inl.h"

// Shared by every target's pass over this file: defined once.
#ifndef KEL_HIST_SMOOTH_VEC_SHARED
#define KEL_HIST_SMOOTH_VEC_SHARED
namespace kel_com_filter {
namespace {

inline int32_t centre(int32_t m) { return 255 * m / 16; }

// Bin weights of every key as records: (16 - key % 16) at bin key / 16,
// key % 16 at the next.
struct KeyWeights {
  uint32_t w[256][kHistRecord];
  constexpr KeyWeights() : w() {
    for (int32_t k = 0; k < 256; ++k) {
      w[k][k >> 4] = static_cast<uint32_t>(16 - (k & 15));
      w[k][(k >> 4) + 1] += static_cast<uint32_t>(k & 15);
    }
  }
};
constexpr KeyWeights kKeyWeights;

}  // namespace
}  // namespace kel_com_filter
#endif  // KEL_HIST_SMOOTH_VEC_SHARED

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Up to 16 bins a vector, bin 16 on its own.
using DB = hn::CappedTag<uint32_t, 16>;
constexpr int32_t kNB = static_cast<int32_t>(hn::MaxLanes(DB()));
constexpr int32_t kCB = 16 / kNB;

void BuildRow(const HistBuildRow& r) {
  const DB d;
  hn::Vec<DB> run[kCB];
  for (int32_t c = 0; c < kCB; ++c) run[c] = hn::Zero(d);
  uint32_t run16 = 0;
  memset(r.cur, 0, sizeof(uint32_t) * kHistBins);
  for (int32_t s = 1; s < r.slots; ++s) {
    if (s >= r.first && s < r.last) {
      const int32_t i = s - r.first;
      const uint32_t scale = (r.a != nullptr ? static_cast<uint32_t>(r.a[i] >> r.aShift) : 1u) *
                             (r.b != nullptr ? static_cast<uint32_t>(r.b[i]) : 1u);
      const uint32_t* w = kKeyWeights.w[r.key[i]];
      const auto k = hn::Set(d, scale);
      for (int32_t c = 0; c < kCB; ++c) run[c] = hn::Add(run[c], hn::Mul(hn::LoadU(d, w + c * kNB), k));
      run16 += w[16] * scale;
    }
    uint32_t* cur = r.cur + static_cast<ptrdiff_t>(s) * kHistBins;
    if (r.prev != nullptr) {
      const uint32_t* prev = r.prev + static_cast<ptrdiff_t>(s) * kHistBins;
      for (int32_t c = 0; c < kCB; ++c) hn::StoreU(hn::Add(hn::LoadU(d, prev + c * kNB), run[c]), d, cur + c * kNB);
      cur[16] = prev[16] + run16;
    } else {
      for (int32_t c = 0; c < kCB; ++c) hn::StoreU(run[c], d, cur + c * kNB);
      cur[16] = run16;
    }
  }
}

// Records of 24 lanes as whole vectors of at most 8.
using lanes::DF;
using lanes::VF;
using lanes::DI;
using lanes::kN;
using lanes::transpose;
using lanes::clampedInt;
using lanes::storeLowBytes;
using DU = hn::Rebind<uint32_t, DF>;
// Chunks that hold bins 0..16.
constexpr int32_t kUsed = (kHistBins + kN - 1) / kN;

// Lanes of kN pixels' values, widened from bytes to float.
HWY_INLINE VF bytesToFloat(const uint8_t* p) {
  return hn::ConvertTo(DF(), hn::PromoteTo(DI(), hn::LoadU(hn::Rebind<uint8_t, DF>(), p)));
}

// The low byte of a float converted as the phones convert it: truncated,
// saturated to int32, NaN as 0.
HWY_INLINE hn::Vec<DI> armInt32(VF q) {
  const DF d;
  const DI di;
  const auto big = hn::Ge(q, hn::Set(d, 2147483648.0f));
  auto i = hn::ConvertTo(di, hn::Min(hn::Max(q, hn::Set(d, -2147483648.0f)), hn::Set(d, 2147483520.0f)));
  i = hn::IfThenElse(hn::RebindMask(di, big), hn::Set(di, INT32_MAX), i);
  return hn::IfThenZeroElse(hn::RebindMask(di, hn::Ne(q, q)), i);
}

// Lanes 0..16 of kN pixels: per bin m, one pixel per lane, of the box counts
// of ring q times the weight records (or, with `centres`, also times c_m).
template <class Weigh>
HWY_INLINE void binLanes(const HistOutRow& r, int32_t q, int32_t x, const Weigh& weigh, VF* lanes) {
  const DU du;
  const uint32_t* b = r.bottom[q];
  const uint32_t* t = r.top[q];
  for (int32_t c = 0; c < kUsed; ++c) {
    VF v[kN];
    for (int32_t j = 0; j < kN; ++j) {
      const ptrdiff_t right = static_cast<ptrdiff_t>(r.right + x + j) * kHistBins + c * kN;
      const ptrdiff_t left = static_cast<ptrdiff_t>(r.left + x + j) * kHistBins + c * kN;
      auto s = hn::Sub(hn::LoadU(du, b + right), hn::LoadU(du, b + left));
      if (t != nullptr) s = hn::Add(s, hn::Sub(hn::LoadU(du, t + left), hn::LoadU(du, t + right)));
      v[j] = weigh(j, c, hn::ConvertTo(DF(), hn::BitCast(DI(), s)));
    }
    transpose(v, lanes + c * kN);
  }
}

int32_t OutRow(const HistOutRow& r) {
  const DF d;
  if (kN == 1) return 0;  // the scalar body is the same work
  int32_t x = 0;
  for (; x + kN <= r.n; x += kN) {
    VF num[kUsed * kN], den[kUsed * kN];
    if (r.form == kHistSelf) {
      // k = K(c_m - v) times the count; the sums take k c_m and k.
      auto weigh = [&](int32_t j, int32_t c, VF f) {
        return hn::Mul(hn::LoadU(d, r.records + r.src[x + j] * kHistRecord + c * kN), f);
      };
      binLanes(r, 0, x, weigh, den);
      const VF k0 = hn::Set(d, r.table[256]);
      VF n = hn::Mul(k0, bytesToFloat(r.src + x)), dd = k0;
      for (int32_t m = 0; m < kHistBins; ++m) {
        n = hn::Add(n, hn::Mul(den[m], hn::Set(d, static_cast<float>(centre(m)))));
        dd = hn::Add(dd, den[m]);
      }
      storeLowBytes(clampedInt(hn::Div(n, dd)), r.out + x);
      continue;
    }
    const bool weighted = r.form == kHistWeighted;
    const VF tiny = hn::Set(d, 1e-9f);
    auto weigh = [&](int32_t j, int32_t c, VF f) {
      const VF t = hn::LoadU(d, r.records + r.guide[x + j] * kHistRecord + c * kN);
      const VF p = hn::Mul(t, f);
      // Bins of weight up to 1e-9 take no part: adding +0 leaves a sum as it is.
      return weighted ? hn::IfThenElseZero(hn::Gt(t, tiny), p) : p;
    };
    binLanes(r, 1, x, weigh, num);
    binLanes(r, 0, x, weigh, den);
    VF n = hn::Mul(tiny, bytesToFloat(r.src + x)), dd = tiny;
    for (int32_t m = 0; m < kHistBins; ++m) {
      n = hn::Add(n, num[m]);
      dd = hn::Add(dd, den[m]);
    }
    const VF q = hn::Div(n, dd);
    storeLowBytes(weighted ? clampedInt(q) : armInt32(hn::Add(q, hn::Set(d, 0.5f))), r.out + x);
  }
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(BuildRow);
HWY_EXPORT(OutRow);

void histBuildRow(const HistBuildRow& row) { HWY_DYNAMIC_DISPATCH(BuildRow)(row); }

void histBuildRow_C(const HistBuildRow& r) {
  memset(r.cur, 0, sizeof(uint32_t) * kHistBins);
  uint32_t px[kHistBins];
  for (int32_t s = 1; s < r.slots; ++s) {
    memset(px, 0, sizeof(px));
    if (s >= r.first && s < r.last) {
      const int32_t i = s - r.first;
      const uint32_t scale = (r.a != nullptr ? static_cast<uint32_t>(r.a[i] >> r.aShift) : 1u) *
                             (r.b != nullptr ? static_cast<uint32_t>(r.b[i]) : 1u);
      px[r.key[i] >> 4] += static_cast<uint32_t>(16 - (r.key[i] & 15)) * scale;
      px[(r.key[i] >> 4) + 1] += static_cast<uint32_t>(r.key[i] & 15) * scale;
    }
    uint32_t* c = r.cur + static_cast<ptrdiff_t>(s) * kHistBins;
    const uint32_t* l = c - kHistBins;
    if (r.prev != nullptr) {
      const uint32_t* p = r.prev + static_cast<ptrdiff_t>(s) * kHistBins;
      for (int32_t m = 0; m < kHistBins; ++m) c[m] = p[m] + l[m] - p[m - kHistBins] + px[m];
    } else {
      for (int32_t m = 0; m < kHistBins; ++m) c[m] = l[m] + px[m];
    }
  }
}

int32_t histOutRow(const HistOutRow& row) { return HWY_DYNAMIC_DISPATCH(OutRow)(row); }

void histOutRow_C(const HistOutRow& r, int32_t from) {
  auto box = [&](int32_t q, int32_t i, int32_t m) {
    const uint32_t* b = r.bottom[q];
    const ptrdiff_t right = static_cast<ptrdiff_t>(r.right + i) * kHistBins + m;
    const ptrdiff_t left = static_cast<ptrdiff_t>(r.left + i) * kHistBins + m;
    uint32_t s = b[right] - b[left];
    if (r.top[q] != nullptr) s += r.top[q][left] - r.top[q][right];
    return static_cast<int32_t>(s);
  };
  const float* T = r.table;
  for (int32_t i = from; i < r.n; ++i) {
    if (r.form == kHistSelf) {
      const int32_t v = r.src[i];
      float num = T[256] * static_cast<float>(v), den = T[256];
      for (int32_t m = 0; m < kHistBins; ++m) {
        const float k = T[centre(m) - v + 256] * static_cast<float>(box(0, i, m));
        num += k * static_cast<float>(centre(m));
        den += k;
      }
      r.out[i] = clampedByte(num / den);
      continue;
    }
    const float* t = T + r.guide[i] * kHistBins;
    float num = 1e-9f * static_cast<float>(r.src[i]), den = 1e-9f;
    for (int32_t m = 0; m < kHistBins; ++m) {
      if (r.form == kHistWeighted && !(t[m] > 1e-9f)) continue;
      num += t[m] * static_cast<float>(box(1, i, m));
      den += t[m] * static_cast<float>(box(0, i, m));
    }
    r.out[i] = r.form == kHistGuided ? static_cast<uint8_t>(kel_com_Arm_floatToInt32(num / den + 0.5f))
                                     : clampedByte(num / den);
  }
}

void histRecords(float* records, const float* table, HistForm form) {
  for (int32_t v = 0; v < 256; ++v) {
    float* rec = records + v * kHistRecord;
    memset(rec, 0, sizeof(float) * kHistRecord);
    for (int32_t m = 0; m < kHistBins; ++m)
      rec[m] = form == kHistSelf ? table[centre(m) - v + 256] : table[v * kHistBins + m];
  }
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
