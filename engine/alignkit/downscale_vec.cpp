// The reductions' truncated four-sample means, one destination pixel per
// 16-bit lane. Neighbouring samples (the 2 reduction and the box halving) are
// one byte pair of the row, added in one widening step where the instruction
// set has one, and both rows' sums give the mean as the upper byte of 64
// times their sum: whole vectors of means from pairs of vectors of each row,
// read from the row's first sample on. Samples further apart are split from
// their groups by interleaved loads, widened, added and narrowed by the
// shift. Sums of four bytes fit the lanes, so every lane is the scalar body's
// integer.
#include "engine/alignkit/downscale_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/alignkit/downscale_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_downscale {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
int32_t TruncatedMeanRowsV(uint8_t* out, ptrdiff_t outStep, const uint8_t* p, const uint8_t* q, ptrdiff_t step,
                           int32_t rows, int32_t xs, int32_t xe, int32_t f) {
  for (int32_t k = 0; k < rows; ++k, out += outStep, p += step, q += step) truncatedMeans_C(out, p, q, xs, xe, f);
  return 0;
}
#else
// The sums of the byte pairs of v, one pair to a 16-bit lane; 64 times them
// where kPairsScaled. Where the instruction set multiplies bytes and adds
// neighbouring products in one step (x86 from SSSE3) weights of 64 give the
// factor for nothing; NEON adds the pairs in one step, and elsewhere a lane's
// halves are added, and the sum of both rows is scaled once.
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL || HWY_TARGET == HWY_AVX2 || \
                     HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3)
constexpr bool kPairsScaled = true;
#if HWY_TARGET != HWY_SSE4 && HWY_TARGET != HWY_SSSE3
HWY_INLINE hn::Vec256<uint16_t> bytePairs(hn::Vec256<uint8_t> v) {
  return hn::Vec256<uint16_t>{_mm256_maddubs_epi16(v.raw, _mm256_set1_epi8(64))};
}
#endif
HWY_INLINE hn::Vec128<uint16_t> bytePairs(hn::Vec128<uint8_t> v) {
  return hn::Vec128<uint16_t>{_mm_maddubs_epi16(v.raw, _mm_set1_epi8(64))};
}
#elif HWY_TARGET == HWY_NEON
constexpr bool kPairsScaled = false;
HWY_INLINE hn::Vec128<uint16_t> bytePairs(hn::Vec128<uint8_t> v) { return hn::Vec128<uint16_t>{vpaddlq_u8(v.raw)}; }
#else
constexpr bool kPairsScaled = false;
template <class V8>
HWY_INLINE auto bytePairs(V8 v) {
  const hn::Repartition<uint16_t, hn::DFromV<V8>> d16;
  const auto w = hn::BitCast(d16, v);
  return hn::Add(hn::And(w, hn::Set(d16, uint16_t{0xFF})), hn::ShiftRight<8>(w));
}
#endif

// 64 times the four-sample sums of the pairs of a and b, lane for lane. A sum
// is at most 4 x 255, so 64 times it fits 16 bits unsigned and its upper
// byte is the sum shifted right by 2: the truncated mean.
template <class V8>
HWY_INLINE auto quadSums64(V8 a, V8 b) {
  const auto s = hn::Add(bytePairs(a), bytePairs(b));
  if constexpr (kPairsScaled) return s;
  else return hn::ShiftLeft<6>(s);
}

// Box halving, Lanes(d8) means from 2 Lanes(d8) bytes of each row: every
// load starts where the last one ended, and a vector of means takes one
// pairing of the upper bytes of two sum vectors.
template <class D8>
HWY_INLINE void halvesAt(D8 d8, uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t x) {
  const size_t n = hn::Lanes(d8);
  const uint8_t* a = p + 2 * static_cast<ptrdiff_t>(x);
  const uint8_t* b = q + 2 * static_cast<ptrdiff_t>(x);
  const auto lo = quadSums64(hn::LoadU(d8, a), hn::LoadU(d8, b));
  const auto hi = quadSums64(hn::LoadU(d8, a + n), hn::LoadU(d8, b + n));
  hn::StoreU(hn::ConcatOdd(d8, hn::BitCast(d8, hi), hn::BitCast(d8, lo)), d8, out + x);
}

// Fewer means than a whole vector: Lanes(d16) of them from one vector of each
// row, narrowed.
template <class D16>
HWY_INLINE void halvesHalfAt(D16 /* d16 */, uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t x) {
  const hn::Repartition<uint8_t, D16> dr;
  const hn::Rebind<uint8_t, D16> d8;
  const auto s = quadSums64(hn::LoadU(dr, p + 2 * static_cast<ptrdiff_t>(x)),
                            hn::LoadU(dr, q + 2 * static_cast<ptrdiff_t>(x)));
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D16>(), hn::ShiftRight<8>(s))), d8, out + x);
}

// The reductions by 3 and 4: their sampled bytes split from their groups
// by interleaved loads and widened, Lanes(d16) groups from group x.
template <int F, int A, int B, class D16>
HWY_INLINE void meansAt(D16 d16, uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t x) {
  const hn::Rebind<uint8_t, D16> d8;
  const hn::RebindToSigned<D16> di;
  hn::Vec<decltype(d8)> u[4], v[4];
  const ptrdiff_t at = static_cast<ptrdiff_t>(F) * x;
  if (F == 3) hn::LoadInterleaved3(d8, p + at, u[0], u[1], u[2]), hn::LoadInterleaved3(d8, q + at, v[0], v[1], v[2]);
  if (F == 4)
    hn::LoadInterleaved4(d8, p + at, u[0], u[1], u[2], u[3]), hn::LoadInterleaved4(d8, q + at, v[0], v[1], v[2], v[3]);
  const auto sum = hn::Add(hn::Add(hn::PromoteTo(d16, u[A]), hn::PromoteTo(d16, u[B])),
                           hn::Add(hn::PromoteTo(d16, v[A]), hn::PromoteTo(d16, v[B])));
  // At most 255 after the shift: the saturating narrowing keeps it.
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, hn::ShiftRight<2>(sum))), d8, out + x);
}

template <int F, int A, int B>
HWY_INLINE int32_t means(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe) {
  const hn::ScalableTag<uint16_t> dw;
  const hn::CappedTag<uint16_t, 8> d8lanes;
  const int32_t n = static_cast<int32_t>(hn::Lanes(dw)), m = static_cast<int32_t>(hn::Lanes(d8lanes));
  int32_t x = xs;
  for (; x + n <= xe; x += n) meansAt<F, A, B>(dw, out, p, q, x);
  for (; x + m <= xe; x += m) meansAt<F, A, B>(d8lanes, out, p, q, x);
  return x - xs;
}

// At most 32 bytes a vector: the halving moves bytes at the cache's pace, and
// on the CPUs it was measured on, which split 64-byte vectors in two, the
// wider loop was 2 to 4 per cent slower.
HWY_INLINE int32_t halves(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe) {
  const hn::CappedTag<uint8_t, 32> d8;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d8));
  int32_t x = xs;
  for (; x + 2 * n <= xe; x += 2 * n) {
    halvesAt(d8, out, p, q, x);
    halvesAt(d8, out, p, q, x + n);
  }
  if (x + n <= xe) halvesAt(d8, out, p, q, x), x += n;
  // What is left, fewer than n: at most one step of each narrower width.
  if (x + 16 <= xe && n > 16) halvesHalfAt(hn::CappedTag<uint16_t, 16>(), out, p, q, x), x += 16;
  if (x + 8 <= xe && n > 8) halvesHalfAt(hn::CappedTag<uint16_t, 8>(), out, p, q, x), x += 8;
  return x - xs;
}

// Row after row, each finished by the scalar body: what the vector body does
// is the same for every row.
template <int32_t (*Row)(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t)>
HWY_INLINE int32_t rowsOf(uint8_t* out, ptrdiff_t outStep, const uint8_t* p, const uint8_t* q, ptrdiff_t step,
                          int32_t rows, int32_t xs, int32_t xe, int32_t f) {
  int32_t done = 0;
  for (int32_t k = 0; k < rows; ++k, out += outStep, p += step, q += step) {
    done = Row(out, p, q, xs, xe);
    if (xs + done < xe) truncatedMeans_C(out, p, q, xs + done, xe, f);
  }
  return done;
}

int32_t TruncatedMeanRowsV(uint8_t* out, ptrdiff_t outStep, const uint8_t* p, const uint8_t* q, ptrdiff_t step,
                           int32_t rows, int32_t xs, int32_t xe, int32_t f) {
  if (f == 2) return rowsOf<halves>(out, outStep, p, q, step, rows, xs, xe, f);
  if (f == 3) return rowsOf<means<3, 0, 2>>(out, outStep, p, q, step, rows, xs, xe, f);
  return rowsOf<means<4, 1, 3>>(out, outStep, p, q, step, rows, xs, xe, f);
}
#endif

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_downscale
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_downscale {

HWY_EXPORT(TruncatedMeanRowsV);
HWY_EXPORT(TargetV);

void truncatedMeans_C(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe, int32_t f) {
  const int32_t a = f == 4 ? 1 : 0, b = f == 2 ? 1 : (f == 3 ? 2 : 3);
  for (int32_t x = xs; x < xe; ++x)
    out[x] = static_cast<uint8_t>((p[f * x + a] + p[f * x + b] + q[f * x + a] + q[f * x + b]) >> 2);
}

int32_t truncatedMeans(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe, int32_t f) {
  return truncatedMeanRows(out, 0, p, q, 0, 1, xs, xe, f);
}

int32_t truncatedMeanRows(uint8_t* out, ptrdiff_t outStep, const uint8_t* p, const uint8_t* q, ptrdiff_t step,
                          int32_t rows, int32_t xs, int32_t xe, int32_t f) {
  if (xe <= xs || rows <= 0) return 0;
  return HWY_DYNAMIC_DISPATCH(TruncatedMeanRowsV)(out, outStep, p, q, step, rows, xs, xe, f);
}

int64_t downscaleSimdTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

}  // namespace kel_vc_downscale
#endif  // HWY_ONCE
