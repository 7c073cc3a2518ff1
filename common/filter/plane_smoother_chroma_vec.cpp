// The semi-planar chroma block of the plane smoother, one sample per 16-bit
// lane: its two chroma bytes are the lane's low and high byte, and the even
// luma byte of each pair is the sample's luma.
#include "common/filter/plane_smoother_chroma_vec.h"

#include "common/filter/plane_smoother_rows.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/plane_smoother_chroma_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// The sums of one vector of samples at luma x: s0 and s1 over the centre, the
// accepted candidates and the four direct neighbours as they stand in the
// rows, n the accepted count, c0 and c1 the centre's chroma.
template <class D>
struct ChromaSums {
  hn::Vec<D> s0, s1, n, c0, c1;
};

template <class D>
ChromaSums<D> chromaSums(D d, const ChromaBlockRows& rows, int32_t x, int32_t t) {
  using V = hn::Vec<D>;
  const hn::Repartition<uint8_t, D> d8;
  const V low = hn::Set(d, 0xFF);
  auto pairs = [&](const uint8_t* p) { return hn::BitCast(d, hn::LoadU(d8, p)); };
  auto first = [&](V v) { return hn::And(v, low); };
  auto second = [&](V v) { return hn::And(hn::ShiftRight<8>(v), low); };
  auto absDiff = [](V a, V b) { return hn::Sub(hn::Max(a, b), hn::Min(a, b)); };
  // Differences lie in 0..255: any threshold above 256 takes them all, and
  // none below 1 takes any.
  const V tv = hn::Set(d, static_cast<int16_t>(t < 0 ? 0 : (t > 256 ? 256 : t)));

  const V c = pairs(rows.chroma + x), y = first(pairs(rows.luma + x));
  const V c0 = first(c), c1 = second(c);
  V s0 = c0, s1 = c1, n = hn::Zero(d);
  for (int k = 0; k < 7; ++k) {
    const int32_t cx = x + rows.dx[k];
    const V e = pairs(rows.candChroma[k] + cx);
    const V d0 = first(e), d1 = second(e), dy = first(pairs(rows.candLuma[k] + cx));
    const auto take = hn::And(hn::And(hn::Lt(absDiff(c0, d0), tv), hn::Lt(absDiff(c1, d1), tv)),
                              hn::Lt(absDiff(y, dy), tv));
    s0 = hn::Add(s0, hn::IfThenElseZero(take, d0));
    s1 = hn::Add(s1, hn::IfThenElseZero(take, d1));
    n = hn::Sub(n, hn::VecFromMask(d, take));
  }
  const V l = pairs(rows.chroma + x - 2), rt = pairs(rows.chroma + x + 2), u = pairs(rows.up + x),
          w = pairs(rows.down + x);
  // Built whole: a default-constructed vector member is not compiled for
  // the target on every compiler.
  return ChromaSums<D>{hn::Add(s0, hn::Add(hn::Add(first(l), first(rt)), hn::Add(first(u), first(w)))),
                       hn::Add(s1, hn::Add(hn::Add(second(l), second(rt)), hn::Add(second(u), second(w)))), n, c0,
                       c1};
}

#endif

// False where the target has no 16-byte vectors: the caller then filters the
// block sample by sample.
bool ChromaBlock8(const ChromaBlockRows& rows, int32_t x, int32_t t, const int32_t* reciprocals, uint8_t out[8][2]) {
#if HWY_TARGET == HWY_SCALAR
  (void)rows, (void)x, (void)t, (void)reciprocals, (void)out;
  return false;
#else
  const hn::FixedTag<uint8_t, 16> d8;
  const hn::FixedTag<int16_t, 8> d;
  using V = hn::Vec<decltype(d)>;
  const auto sums = chromaSums(d, rows, x, t);
  const V s0 = sums.s0, s1 = sums.s1, n = sums.n;
  // The sums stay below 12 x 255; reciprocals that fit 16 bits make each
  // (sum x reciprocal + 16384) >> 15 one rounding 16-bit multiply, picked by
  // lane from the eight that 0 to 7 accepted candidates need.
  bool fits = true;
  HWY_ALIGN int16_t table[8];
  for (int k = 0; k < 8; ++k) {
    fits = fits && reciprocals[k + 5] >= 0 && reciprocals[k + 5] <= 32767;
    table[k] = static_cast<int16_t>(reciprocals[k + 5]);
  }
  if (fits) {
    // Bytes 2n and 2n + 1 of the table for a lane that accepted n.
    const V idx = hn::Add(hn::Mul(n, hn::Set(d, 514)), hn::Set(d, 256));
    const V rec = hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(d8, hn::Load(d, table)), hn::BitCast(d8, idx)));
    const V top = hn::Set(d, 255);
    const V r0 = hn::Min(hn::MulFixedPoint15(s0, rec), top), r1 = hn::Min(hn::MulFixedPoint15(s1, rec), top);
    hn::StoreU(hn::BitCast(d8, hn::Or(r0, hn::ShiftLeft<8>(r1))), d8, &out[0][0]);
    return true;
  }
  HWY_ALIGN int16_t a0[8], a1[8], an[8];
  hn::Store(s0, d, a0);
  hn::Store(s1, d, a1);
  hn::Store(n, d, an);
  for (int k = 0; k < 8; ++k) {
    const int32_t rec = reciprocals[an[k] + 5];
    out[k][0] = kel_com_smoother::saturate255((a0[k] * rec + 16384) >> 15);
    out[k][1] = kel_com_smoother::saturate255((a1[k] * rec + 16384) >> 15);
  }
  return true;
#endif
}

int32_t ChromaBlocks(const ChromaBlockRows& rows, int32_t x, int32_t count, int32_t t, const int32_t* reciprocals,
                     uint8_t* chroma) {
#if HWY_TARGET == HWY_SCALAR
  (void)rows, (void)x, (void)count, (void)t, (void)reciprocals, (void)chroma;
  return 0;
#else
  const hn::CappedTag<int16_t, 16> d;
  const hn::Repartition<uint8_t, decltype(d)> d8;
  using V = hn::Vec<decltype(d)>;
  constexpr int32_t kLanes = 16;
  if (static_cast<int32_t>(hn::Lanes(d)) != kLanes) return 0;  // one block a vector: chromaBlock8's
  HWY_ALIGN int16_t table[16];
  for (int k = 0; k < 8; ++k) {
    if (reciprocals[k + 5] < 0 || reciprocals[k + 5] > 32767) return 0;
    table[k] = table[k + 8] = static_cast<int16_t>(reciprocals[k + 5]);
  }
  const V recTable = hn::Load(d, table);  // the eight reciprocals in each 16-byte half
  const V top = hn::Set(d, 255);
  int32_t done = 0;
  for (; done + kLanes <= count; done += kLanes) {
    const int32_t at = x + 2 * done;
    // Every left neighbour as it stands before the store: the samples that
    // open a block after the first take their fix below.
    const auto sums = chromaSums(d, rows, at, t);
    const V s0 = sums.s0, s1 = sums.s1, n = sums.n, c0 = sums.c0, c1 = sums.c1;
    const V idx = hn::Add(hn::Mul(n, hn::Set(d, 514)), hn::Set(d, 256));
    const V rec = hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(d8, recTable), hn::BitCast(d8, idx)));
    const V r0 = hn::Min(hn::MulFixedPoint15(s0, rec), top), r1 = hn::Min(hn::MulFixedPoint15(s1, rec), top);
    HWY_ALIGN int16_t o0[kLanes], o1[kLanes], a0[kLanes], a1[kLanes], in0[kLanes], in1[kLanes], rr[kLanes];
    hn::Store(r0, d, o0);
    hn::Store(r1, d, o1);
    hn::Store(s0, d, a0);
    hn::Store(s1, d, a1);
    hn::Store(c0, d, in0);
    hn::Store(c1, d, in1);
    hn::Store(rec, d, rr);
    // Lane 8 opens the second block: its left neighbour is lane 7 as written.
    const int32_t f0 = a0[8] + o0[7] - in0[7], f1 = a1[8] + o1[7] - in1[7];
    o0[8] = static_cast<int16_t>(kel_com_smoother::saturate255((f0 * rr[8] + 16384) >> 15));
    o1[8] = static_cast<int16_t>(kel_com_smoother::saturate255((f1 * rr[8] + 16384) >> 15));
    const V v0 = hn::Load(d, o0), v1 = hn::Load(d, o1);
    hn::StoreU(hn::BitCast(d8, hn::Or(v0, hn::ShiftLeft<8>(v1))), d8, chroma + at);
  }
  return done;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(ChromaBlock8);
HWY_EXPORT(ChromaBlocks);

bool chromaBlock8(const ChromaBlockRows& rows, int32_t x, int32_t t, const int32_t* reciprocals, uint8_t out[8][2]) {
  return HWY_DYNAMIC_DISPATCH(ChromaBlock8)(rows, x, t, reciprocals, out);
}

int32_t chromaBlocks(const ChromaBlockRows& rows, int32_t x, int32_t count, int32_t t, const int32_t* reciprocals,
                     uint8_t* chroma) {
  return HWY_DYNAMIC_DISPATCH(ChromaBlocks)(rows, x, count, t, reciprocals, chroma);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
