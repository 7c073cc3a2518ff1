// The tone curves' groups in 16-bit lanes: 16 luma columns a step, the even
// and the odd columns of each row a vector of 8 lanes beside the 8 chroma
// pairs they share, so the chroma terms are computed once for both rows.
// Every multiply is a Q15 multiply rounded half up, exact in 16 bits. The
// knot curve looks its pair of knots up from four 8-entry tables; the
// 256-entry tables are gathered as 32-bit entries where x86 vectors hold 8
// of them, and read lane by lane elsewhere.
#include "engine/merger/tone_curve_vec.h"

#include <string.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/tone_curve_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "engine/merger/denoise_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using DI = hn::RebindToSigned<D>;
using VI = hn::Vec<DI>;

HWY_INLINE VI mul(VI a, int16_t k) { return hn::MulFixedPoint15(a, hn::Set(DI(), k)); }
HWY_INLINE VI clip(VI x) {
  const DI di;
  return hn::Min(hn::Max(hn::ShiftRight<3>(hn::Add(x, hn::Set(di, 4))), hn::Zero(di)), hn::Set(di, 255));
}
HWY_INLINE VI toI(V v) { return hn::BitCast(DI(), v); }
HWY_INLINE V toU(VI v) { return hn::BitCast(D(), v); }

// Knot k and k + 1 of v >> 3 weighted by 8 - (v & 7) and v & 7, rounded.
struct KnotCurve {
  Recips t;
  HWY_INLINE void operator()(VI (&v)[5][3]) const {
    for (auto& colour : v)
      for (VI& c : colour) c = one(c);
  }
  HWY_INLINE VI one(VI v) const {
    const D d;
    const V u = toU(v), f = hn::And(u, hn::Set(d, 7));
    const V e = lookup(t, hn::ShiftRight<3>(u));
    const V a = hn::And(e, hn::Set(d, 0xFF)), b = hn::ShiftRight<8>(e);
    return toI(hn::ShiftRight<3>(hn::Add(hn::Add(hn::Mul(hn::Sub(hn::Set(d, 8), f), a), hn::Mul(f, b)), hn::Set(d, 4))));
  }
};

// Entry v of the channel's table: gathered from the 32-bit tables where x86
// vectors hold 8 of them; elsewhere lane by lane, all the lanes of a step
// stored at once, so that the loads back wait on their stores only once.
struct TableCurve {
  const uint8_t* const* rgb;
  const int32_t* wide;
  HWY_INLINE void operator()(VI (&v)[5][3]) const {
    const DI di;
    HWY_ALIGN int16_t lanes[5][3][8];
#if HWY_TARGET <= HWY_AVX2 && HWY_ARCH_X86
    if (wide != NULL) {
      const hn::FixedTag<int32_t, 8> d32;
      for (int s = 0; s < 5; ++s)
        for (int c = 0; c < 3; ++c)
          v[s][c] = hn::DemoteTo(di, hn::GatherIndex(d32, wide + 256 * c, hn::PromoteTo(d32, v[s][c])));
      return;
    }
#endif
    for (int s = 0; s < 5; ++s)
      for (int c = 0; c < 3; ++c) hn::Store(v[s][c], di, lanes[s][c]);
    for (int s = 0; s < 5; ++s)
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 8; ++i) lanes[s][c][i] = rgb[c][lanes[s][c][i]];
    for (int s = 0; s < 5; ++s)
      for (int c = 0; c < 3; ++c) v[s][c] = hn::Load(di, lanes[s][c]);
  }
};

// 16 luma columns of rows i and i + 1 and their 8 chroma pairs.
template <class Curve>
HWY_INLINE void step(const uint8_t* y0, const uint8_t* y1, const uint8_t* c, uint8_t* o0, uint8_t* o1, uint8_t* oc,
                     bool nv21, const Curve& curve) {
  const DI di;
  const V l0 = pairs(y0), l1 = pairs(y1), ch = pairs(c);
  const VI Y[4] = {toI(first(l0)), toI(second(l0)), toI(first(l1)), toI(second(l1))};
  const VI c128 = hn::Set(di, 128);
  const VI cu = hn::ShiftLeft<4>(hn::Sub(toI(nv21 ? second(ch) : first(ch)), c128));
  const VI cv = hn::ShiftLeft<4>(hn::Sub(toI(nv21 ? first(ch) : second(ch)), c128));
  const VI rC = mul(cv, 22970), gC = hn::Add(mul(cv, -11698), mul(cu, -5636)), bC = mul(cu, 29032);
  // The five colours of the step (the four samples, then the combined luma
  // term), each channel in eighths, through the curves.
  VI col[5][3];
  for (int s = 0; s < 5; ++s) {
    const VI y8 = s < 4 ? hn::ShiftLeft<3>(Y[s]) : hn::ShiftLeft<1>(hn::Add(hn::Add(Y[0], Y[2]), hn::ShiftLeft<1>(Y[3])));
    col[s][0] = clip(hn::Add(y8, rC)), col[s][1] = clip(hn::Add(y8, gC)), col[s][2] = clip(hn::Add(y8, bC));
  }
  curve(col);
  for (auto& colour : col)
    for (VI& v : colour) v = hn::ShiftLeft<4>(v);
  V out[4];
  for (int s = 0; s < 4; ++s)
    out[s] = toU(clip(hn::Add(hn::Add(mul(col[s][0], 4898), mul(col[s][1], 9617)), mul(col[s][2], 1867))));
  const VI R = col[4][0], G = col[4][1], B = col[4][2];
  const VI c1024 = hn::Set(di, 1024);
  const V U = toU(clip(hn::Add(hn::Add(c1024, mul(R, -2768)), hn::Add(mul(G, -5423), mul(B, 8192)))));
  const V Vv = toU(clip(hn::Add(hn::Add(c1024, mul(R, 8192)), hn::Add(mul(G, -6864), mul(B, -1327)))));
  storePairs(out[0], out[1], o0);
  storePairs(out[2], out[3], o1);
  if (nv21)
    storePairs(Vv, U, oc);
  else
    storePairs(U, Vv, oc);
}

template <class Curve>
HWY_INLINE int32_t groupsOf(const uint8_t* const* sy, const uint8_t* sc, uint8_t* const* dy, uint8_t* dc,
                            int32_t groups, bool nv21, const Curve& curve) {
  int32_t x = 0;
  for (; x + 16 <= groups; x += 16) step(sy[0] + x, sy[1] + x, sc + x, dy[0] + x, dy[1] + x, dc + x, nv21, curve);
  if (x < groups) {
    // A last group of 8 through a step of 16 on copies.
    uint8_t in[3][16] = {}, out[3][16];
    memcpy(in[0], sy[0] + x, 8), memcpy(in[1], sy[1] + x, 8), memcpy(in[2], sc + x, 8);
    step(in[0], in[1], in[2], out[0], out[1], out[2], nv21, curve);
    memcpy(dy[0] + x, out[0], 8), memcpy(dy[1] + x, out[1], 8), memcpy(dc + x, out[2], 8);
    x += 8;
  }
  return x;
}

int32_t ToneCurveGroupsV(const uint8_t* const* sy, const uint8_t* sc, uint8_t* const* dy, uint8_t* dc,
                         int32_t groups, bool nv21, const ToneTables& tables) {
  if (tables.knotPairs != NULL) return groupsOf(sy, sc, dy, dc, groups, nv21, KnotCurve{tables32(tables.knotPairs)});
  return groupsOf(sy, sc, dy, dc, groups, nv21, TableCurve{tables.rgb, tables.wide});
}

#else  // HWY_SCALAR: the pixel-by-pixel form does it all.

int32_t ToneCurveGroupsV(const uint8_t* const*, const uint8_t*, uint8_t* const*, uint8_t*, int32_t, bool,
                         const ToneTables&) {
  return -1;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

HWY_EXPORT(ToneCurveGroupsV);

int32_t toneCurveGroups(const uint8_t* const* sy, const uint8_t* sc, uint8_t* const* dy, uint8_t* dc,
                        int32_t groups, bool nv21, const ToneTables& tables) {
  return HWY_DYNAMIC_DISPATCH(ToneCurveGroupsV)(sy, sc, dy, dc, groups, nv21, tables);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
