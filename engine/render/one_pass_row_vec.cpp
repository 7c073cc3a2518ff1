// The one-pass resize's columns: the C loop that defines their bytes, and
// the columns between the borders in vector lanes, one column a 32-bit lane.
// Up to a reduction by 4 the two rows are first blended down (on 16-bit
// lanes, a stretch of source columns at a time) and each column gathers one
// word of the blend; past it each column gathers a word at its left sample
// from each row. Either way the sums are the C loop's own terms and the
// shift its shift, so the bytes are those of onePassRow_C.
#include "engine/render/one_pass_row_vec.h"

#include <stddef.h>

#include "engine/render/sample_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/one_pass_row_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A single lane is the C loop: that target leaves the row to it.
#if HWY_TARGET == HWY_SCALAR
int32_t OnePassRow(uint8_t*, int32_t j, int32_t, const uint8_t*, const uint8_t*, int32_t, int32_t*, int32_t,
                   int32_t) {
  return j;
}
#else
using D32 = hn::ScalableTag<int32_t>;
using D8q = hn::Rebind<uint8_t, D32>;

// (128 - fx) a + fx b = 128 a + fx (b - a) from the lanes' words, a and b the
// word's bytes k and k + 1 (k = 0 unless Shifted).
template <bool Shifted>
HWY_INLINE hn::Vec<D32> across(hn::Vec<D32> word, hn::Vec<D32> shift, hn::Vec<D32> fx) {
  const D32 d;
  if (Shifted) word = hn::Shr(word, shift);
  const auto a = hn::And(word, hn::Set(d, 0xFF)), b = hn::And(hn::ShiftRight<8>(word), hn::Set(d, 0xFF));
  return hn::Add(hn::ShiftLeft<7>(a), hn::Mul(fx, hn::Sub(b, a)));
}

// Large reductions: a word gathered from each row a column.
// One vector of columns from the lane positions pv (all in [0, (S - 1)
// 32768)). Unshifted, every lane's word lies inside the rows; Shifted, the
// word of a lane is read from min(x, S - 4) at most two bytes to the left,
// for the last columns of a row of at least 4 samples.
template <bool Shifted>
HWY_INLINE void columns(uint8_t* out, hn::Vec<D32> pv, const int32_t* U, const int32_t* L, int32_t S,
                        hn::Vec<D32> fy) {
  const D32 d;
  const auto x = hn::ShiftRight<15>(pv), fx = hn::And(hn::ShiftRight<8>(pv), hn::Set(d, 127));
  auto off = x, shift = x;
  if (Shifted) {
    off = hn::Min(x, hn::Set(d, S - 4));
    shift = hn::ShiftLeft<3>(hn::Sub(x, off));
  }
  const auto u = across<Shifted>(hn::GatherOffset(d, U, off), shift, fx);
  const auto l = across<Shifted>(hn::GatherOffset(d, L, off), shift, fx);
  // fy l + (128 - fy) u + 8192 = 128 u + fy (l - u) + 8192, never negative.
  const auto v = hn::ShiftRight<14>(hn::Add(hn::Add(hn::ShiftLeft<7>(u), hn::Mul(fy, hn::Sub(l, u))), hn::Set(d, 8192)));
  hn::StoreU(hn::DemoteTo(D8q(), v), D8q(), out);
}

// The vertical blend first, fy L[x] + (128 - fy) U[x] (at most 128 x 255,
// on 16-bit lanes) for source columns x0 up to x1 into V, and then across
// from one gathered word of V a column: (128 - fx) V[x] + fx V[x + 1] is the
// C loop's sum term by term, so the bytes are the same.
using D16 = hn::ScalableTag<uint16_t>;
using D8h = hn::Rebind<uint8_t, D16>;

HWY_INLINE void blendDown(uint16_t* V, const uint8_t* U, const uint8_t* L, int32_t n, int32_t fy) {
  const D16 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const auto wl = hn::Set(d, static_cast<uint16_t>(fy)), wu = hn::Set(d, static_cast<uint16_t>(128 - fy));
  int32_t k = 0;
  for (; k + N <= n; k += N)
    hn::StoreU(hn::Add(hn::Mul(wl, hn::PromoteTo(d, hn::LoadU(D8h(), L + k))),
                       hn::Mul(wu, hn::PromoteTo(d, hn::LoadU(D8h(), U + k)))),
               d, V + k);
  for (; k < n; ++k) V[k] = static_cast<uint16_t>(fy * L[k] + (128 - fy) * U[k]);
}

HWY_INLINE void acrossBlended(uint8_t* out, hn::Vec<D32> pv, const uint16_t* V, int32_t x0) {
  const D32 d;
  const auto x = hn::ShiftRight<15>(pv), fx = hn::And(hn::ShiftRight<8>(pv), hn::Set(d, 127));
  const auto word = hn::GatherOffset(d, reinterpret_cast<const int32_t*>(V), hn::ShiftLeft<1>(hn::Sub(x, hn::Set(d, x0))));
  const auto a = hn::And(word, hn::Set(d, 0xFFFF)), b = hn::ShiftRight<16>(word);
  const auto v = hn::ShiftRight<14>(hn::Add(hn::Add(hn::ShiftLeft<7>(a), hn::Mul(fx, hn::Sub(b, a))), hn::Set(d, 8192)));
  hn::StoreU(hn::DemoteTo(D8q(), v), D8q(), out);
}

// Source columns blended at a time, on the stack.
constexpr int32_t kChunk = 1024;

int32_t OnePassRow(uint8_t* HWY_RESTRICT out, int32_t j, int32_t end, const uint8_t* U, const uint8_t* L, int32_t S,
                   int32_t* pos, int32_t step, int32_t fy) {
  const D32 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  int32_t p = *pos;
  if (S < 2 || S >= 65536) return j;
  const int64_t lastPos = (static_cast<int64_t>(S) - 1) * 32768;
  const auto lane = hn::Mul(hn::Iota(d, 0), hn::Set(d, step));
  // Up to a reduction by 4 the vertical blend of every source column costs
  // less than a second gather a column.
  if (step <= 4 * 32768) {
    uint16_t V[kChunk];
    while (j + N <= end && p >= 0 && p < lastPos) {
      const int32_t x0 = p >> 15, x1 = S - x0 < kChunk ? S : x0 + kChunk;
      blendDown(V, U + x0, L + x0, x1 - x0, fy);
      const int32_t before = j;
      for (; j + N <= end; j += N) {
        const int64_t last = static_cast<int64_t>(p) + static_cast<int64_t>(N - 1) * step;
        // Every lane's right sample inside the chunk (so below S).
        if (p < 0 || (last >> 15) + 1 >= x1) break;
        acrossBlended(out + j, hn::Add(hn::Set(d, p), lane), V, x0);
        p = static_cast<int32_t>(static_cast<uint32_t>(p) + static_cast<uint32_t>(N) * static_cast<uint32_t>(step));
      }
      if (j == before) break;
    }
    *pos = p;
    return j;
  }
  const int32_t* u = reinterpret_cast<const int32_t*>(U);
  const int32_t* l = reinterpret_cast<const int32_t*>(L);
  // Past a reduction by 4 the rows have more than 4 samples; the last
  // sample whose word lies inside them:
  const int64_t lastWordX = S - 4;
  const auto fyv = hn::Set(d, fy);
  for (; j + N <= end; j += N) {
    const int64_t last = static_cast<int64_t>(p) + static_cast<int64_t>(N - 1) * step;
    if (p < 0 || last >= lastPos) break;
    // Every lane's position below 2^31: the wrapping lane sums are exact.
    const auto pv = hn::Add(hn::Set(d, p), lane);
    if ((last >> 15) <= lastWordX)
      columns<false>(out + j, pv, u, l, S, fyv);
    else
      columns<true>(out + j, pv, u, l, S, fyv);
    p = static_cast<int32_t>(static_cast<uint32_t>(p) + static_cast<uint32_t>(N) * static_cast<uint32_t>(step));
  }
  *pos = p;
  return j;
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_render {

HWY_EXPORT(OnePassRow);

void onePassRow_C(uint8_t* out, int32_t j, int32_t end, const uint8_t* U, const uint8_t* L, int32_t S, int32_t p,
                  int32_t step, int32_t f) {
  const int64_t lastPos = (static_cast<int64_t>(S) - 1) * 32768;
  const int32_t fy = f >> 8;
  for (; j < end; ++j, p = addWrap(p, step)) {
    if (p < 0 || p >= lastPos) {
      const int32_t x = p < 0 ? 0 : S - 1;
      out[j] = static_cast<uint8_t>((f * L[x] + (32768 - f) * U[x] + 16384) >> 15);
      continue;
    }
    const int32_t x = p >> 15, fx = (p >> 8) & 127;
    out[j] = static_cast<uint8_t>(
        (fy * ((128 - fx) * L[x] + fx * L[x + 1]) + (128 - fy) * ((128 - fx) * U[x] + fx * U[x + 1]) + 8192) >> 14);
  }
}

int32_t onePassRowVec(uint8_t* out, int32_t j, int32_t end, const uint8_t* U, const uint8_t* L, int32_t S,
                      int32_t* p, int32_t step, int32_t fy) {
  return HWY_DYNAMIC_DISPATCH(OnePassRow)(out, j, end, U, L, S, p, step, fy);
}

}  // namespace kel_vc_render
#endif  // HWY_ONCE
