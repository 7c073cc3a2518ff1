// The one-pass resize's columns between the borders in vector lanes: one
// column a 32-bit lane, each gathering the 32-bit word at its left sample
// in the upper and the lower row, whose two low bytes are the sample and its
// right neighbour. Both 7-bit stages on 32-bit lanes with the C loop's sums
// and shift, so the bytes are those of onePassRow_C.
#include "engine/render/one_pass_row_vec.h"

#include <stddef.h>
#include <string.h>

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

int32_t OnePassRow(uint8_t* HWY_RESTRICT out, int32_t j, int32_t end, const uint8_t* U, const uint8_t* L, int32_t S,
                   int32_t* pos, int32_t step, int32_t fy) {
  const D32 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  int32_t p = *pos;
  if (S < 2 || S >= 65536) return j;
  // Rows of 2 or 3 samples are too short for a word at every sample: they
  // are read from copies padded with zeros.
  uint8_t padU[8] = {0}, padL[8] = {0};
  if (S < 4) {
    memcpy(padU, U, static_cast<size_t>(S));
    memcpy(padL, L, static_cast<size_t>(S));
    U = padU, L = padL;
  }
  const int32_t* u = reinterpret_cast<const int32_t*>(U);
  const int32_t* l = reinterpret_cast<const int32_t*>(L);
  const int64_t lastPos = (static_cast<int64_t>(S) - 1) * 32768;
  // The last sample whose word lies inside the row.
  const int64_t lastWordX = S < 4 ? S : S - 4;
  const auto lane = hn::Mul(hn::Iota(d, 0), hn::Set(d, step));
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

int32_t onePassRowVec(uint8_t* out, int32_t j, int32_t end, const uint8_t* U, const uint8_t* L, int32_t S,
                      int32_t* p, int32_t step, int32_t fy) {
  return HWY_DYNAMIC_DISPATCH(OnePassRow)(out, j, end, U, L, S, p, step, fy);
}

}  // namespace kel_vc_render
#endif  // HWY_ONCE
