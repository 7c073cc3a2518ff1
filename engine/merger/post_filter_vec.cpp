// The table post-filter's groups of 8 in 16-bit lanes: one pixel a lane,
// the sums of up to 224 x 255 plus 28 samples exact in unsigned 16 bits, the
// reciprocal of each lane's count looked up from the slice at the weight.
#include "engine/merger/post_filter_vec.h"

#include <string.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/post_filter_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "engine/merger/denoise_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Eight bytes from column c of a row of `width`, each column clamped into
// the row.
HWY_INLINE V clampedLoad(const uint8_t* row, int32_t c, int32_t width) {
  if (c >= 0 && c + 8 <= width) return load8(row + c);
  uint8_t t[8];
  for (int32_t k = 0; k < 8; ++k) t[k] = row[c + k < 0 ? 0 : (c + k < width - 1 ? c + k : width - 1)];
  return load8(t);
}

// Weight x E plus every sample within D of E, over the count: the
// selective mean of a group.
template <class Sample>
HWY_INLINE V selectiveMean(V E, V vD, V vw, const Recips& rec, int32_t count, const Sample& sample) {
  V sum = hn::Mul(vw, E), N = vw;
  for (int32_t i = 0; i < count; ++i) {
    const V v = sample(i);
    accept(hn::Lt(absDiff(E, v), vD), v, sum, N);
  }
  return divide(sum, N, lookup(rec, hn::Sub(N, vw)));
}

template <int Form>
int32_t lumaGroups(const PostRows& r, const uint8_t* mapRow, uint8_t* out, int32_t x, int32_t n, int32_t width,
                   int32_t threshold, int32_t blendBase, int32_t weight, const RecipSlice& slice) {
  const D d;
  const Recips rec = recipTables(slice);
  const V vw = hn::Set(d, static_cast<uint16_t>(weight)), c4 = hn::Set(d, 4), c8 = hn::Set(d, 8), c64 = hn::Set(d, 64);
  int32_t done = 0;
  for (; Form == kPostInterior ? n - done >= 8 : done < n; done += 8) {
    const int32_t x0 = x + done;
    auto at = [&](int32_t dx, int32_t dy) {
      return Form == kPostInterior ? load8(r.near[dy + 2] + x0 + dx) : clampedLoad(r.near[dy + 2], x0 + dx, width);
    };
    // One map cell covers the group.
    const int32_t L = mapRow[x0 >> 3];
    const int32_t D = (threshold * L) >> 3;
    const V P = at(0, 0);
    const V edge = hn::Add(hn::Add(at(-1, 0), at(1, 0)), hn::Add(at(0, -1), at(0, 1)));
    const V diag = hn::Add(hn::Add(at(-1, -1), at(1, -1)), hn::Add(at(-1, 1), at(1, 1)));
    int32_t a, b;  // weights of S and P, out of 128
    V S, vD;
    if (Form == kPostInterior) {
      const V far = hn::Add(hn::Add(at(-2, 0), at(2, 0)), hn::Add(at(0, -2), at(0, 2)));
      S = hn::ShiftRight<4>(hn::Add(hn::Add(hn::ShiftLeft<1>(edge), diag), hn::Add(far, c8)));
      const int32_t bl = blendBase + L < 255 ? blendBase + L : 255;
      a = clampi(bl - 16, 0, 128), b = 128 - a;
      vD = hn::Set(d, static_cast<uint16_t>(D < 255 ? D : 255));
    } else {
      if (Form == kPostBinomial) {
        S = hn::ShiftRight<4>(hn::Add(hn::Add(hn::ShiftLeft<1>(edge), diag), hn::Add(hn::ShiftLeft<2>(P), c8)));
      } else {
        S = hn::ShiftRight<3>(hn::Add(hn::Add(edge, diag), c4));
      }
      const int32_t m = clampi(blendBase + L, 32, 160);
      a = m - 32, b = 160 - m;
      // Differences are at most 255: any D above that accepts them all.
      vD = hn::Set(d, static_cast<uint16_t>(D < 256 ? D : 256));
    }
    const V E = hn::ShiftRight<7>(hn::Add(
        hn::Add(hn::Mul(hn::Set(d, static_cast<uint16_t>(a)), S), hn::Mul(hn::Set(d, static_cast<uint16_t>(b)), P)),
        c64));
    const V result = selectiveMean(E, vD, vw, rec, r.count, [&](int32_t i) {
      return Form == kPostInterior ? load8(r.src[i] + x0 + r.dx[i]) : clampedLoad(r.src[i], x0 + r.dx[i], width);
    });
    if (n - done >= 8) {
      store8(result, out + x0);
    } else {
      uint8_t t[8];
      store8(result, t);
      memcpy(out + x0, t, static_cast<size_t>(n - done));
    }
  }
  return done < n ? done : n;
}

int32_t PostLumaGroupsV(PostLumaForm form, const PostRows& r, const uint8_t* mapRow, uint8_t* out, int32_t x, int32_t n,
                        int32_t width, int32_t threshold, int32_t blendBase, int32_t weight, const RecipSlice& slice) {
  switch (form) {
    case kPostInterior:
      return lumaGroups<kPostInterior>(r, mapRow, out, x, n, width, threshold, blendBase, weight, slice);
    case kPostMean8: return lumaGroups<kPostMean8>(r, mapRow, out, x, n, width, threshold, blendBase, weight, slice);
    default: return lumaGroups<kPostBinomial>(r, mapRow, out, x, n, width, threshold, blendBase, weight, slice);
  }
}

// The eight pairs (chroma) or bytes (guide) of a neighbour at column offset
// dx for the group at x0: columns from max(x0 + dx, 0), the last ones held
// at the row's end.
HWY_INLINE V pairsAt(const uint8_t* row, int32_t x0, int32_t dx, int32_t width) {
  const int32_t s = x0 + dx > 0 ? x0 + dx : 0;
  if (s + 8 <= width) return pairs(row + 2 * static_cast<intptr_t>(s));
  uint8_t t[16];
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t c = s + k < width - 1 ? s + k : width - 1;
    t[2 * k] = row[2 * c], t[2 * k + 1] = row[2 * c + 1];
  }
  return pairs(t);
}
HWY_INLINE V bytesAt(const uint8_t* row, int32_t x0, int32_t dx, int32_t width) {
  const int32_t s = x0 + dx > 0 ? x0 + dx : 0;
  if (s + 8 <= width) return load8(row + s);
  uint8_t t[8];
  for (int32_t k = 0; k < 8; ++k) t[k] = row[s + k < width - 1 ? s + k : width - 1];
  return load8(t);
}

int32_t PostChromaGroupsV(const PostRows& r, const uint8_t* mapRow, uint8_t* out, int32_t width, int32_t end,
                          int32_t threshold, int32_t weight, const RecipSlice& slice) {
  const D d;
  const Recips rec = recipTables(slice);
  const V vw = hn::Set(d, static_cast<uint16_t>(weight)), vt = hn::Set(d, static_cast<uint16_t>(threshold));
  const V c10 = hn::Set(d, 10), top = hn::Set(d, 255);
  const auto lowHalf = hn::FirstN(d, 4);
  int32_t x0 = 0;
  for (; x0 < end; x0 += 8) {
    // A map cell covers 4 chroma pixels.
    const V L = hn::IfThenElse(lowHalf, hn::Set(d, mapRow[x0 >> 2]), hn::Set(d, mapRow[(x0 >> 2) + 1]));
    const V m = hn::Min(hn::Add(L, c10), top);
    const V Lg = hn::ShiftRight<1>(m), TC = hn::Min(hn::ShiftRight<3>(hn::Mul(m, vt)), top);
    const V c = pairsAt(r.near[2], x0, 0, width), left = pairsAt(r.near[2], x0, -1, width),
            right = pairsAt(r.near[2], x0, 1, width), up = pairsAt(r.near[1], x0, 0, width),
            down = pairsAt(r.near[3], x0, 0, width);
    V RU, RV;
    crossMeans(c, left, right, up, down, RU, RV);
    const V g0 = bytesAt(r.guideRow, x0, 0, width);
    V SU = hn::Mul(vw, RU), SV = hn::Mul(vw, RV), N = vw;
    for (int32_t i = 0; i < r.count; ++i)
      acceptGuided(pairsAt(r.src[i], x0, r.dx[i], width), bytesAt(r.guide[i], x0, r.dx[i], width), g0, Lg, RU, RV, TC,
                   TC, SU, SV, N);
    const V rN = lookup(rec, hn::Sub(N, vw));
    storePairs(divide(SU, N, rN), divide(SV, N, rN), out + 2 * static_cast<intptr_t>(x0));
  }
  return x0;
}

#else  // HWY_SCALAR: the pixel-by-pixel passes do it all.

int32_t PostLumaGroupsV(PostLumaForm, const PostRows&, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                        int32_t, int32_t, const RecipSlice&) {
  return -1;
}
int32_t PostChromaGroupsV(const PostRows&, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                          const RecipSlice&) {
  return -1;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

HWY_EXPORT(PostLumaGroupsV);
HWY_EXPORT(PostChromaGroupsV);

int32_t postLumaGroups(PostLumaForm form, const PostRows& rows, const uint8_t* mapRow, uint8_t* out, int32_t x,
                       int32_t n, int32_t width, int32_t threshold, int32_t blendBase, int32_t weight,
                       const RecipSlice& recips) {
  return HWY_DYNAMIC_DISPATCH(PostLumaGroupsV)(form, rows, mapRow, out, x, n, width, threshold, blendBase, weight,
                                               recips);
}

int32_t postChromaGroups(const PostRows& rows, const uint8_t* mapRow, uint8_t* out, int32_t width, int32_t end,
                         int32_t threshold, int32_t weight, const RecipSlice& recips) {
  return HWY_DYNAMIC_DISPATCH(PostChromaGroupsV)(rows, mapRow, out, width, end, threshold, weight, recips);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
