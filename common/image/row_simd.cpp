// Row kernels of the 8-bit reductions and resamplers: one vector body per
// kernel, compiled for every instruction set Highway targets here, and the
// scalar bodies that define the bytes.
#include <stddef.h>
#include <stdint.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/image/row_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "common/image/row_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_image {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<uint16_t>;
using V16 = hn::Vec<D16>;
using D8h = hn::Rebind<uint8_t, D16>;  // as many bytes as D16 has lanes
using DI16 = hn::RebindToSigned<D16>;

// Stores 16-bit lanes that hold 0..255 as bytes.
HWY_INLINE void storeBytes(V16 v, uint8_t* out) {
  const D8h d8;
  const DI16 di;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, v)), d8, out);
}

HWY_INLINE V16 loadBytes(const uint8_t* p) {
  const D16 d;
  const D8h d8;
  return hn::PromoteTo(d, hn::LoadU(d8, p));
}

// The centre pair (units K/2 - 1 and K/2) of Lanes(d) consecutive groups of
// K units, widened; a unit is a byte in 16-bit lanes, a pixel of two bytes
// in 32-bit lanes. The groups are read whole as lanes of two units: the pair
// is the high unit of one lane and the low unit of the next when K / 2 is
// even, both units of one lane otherwise.
template <int K, class D>
HWY_INLINE void centrePair(D d, const uint8_t* p, hn::Vec<D>& a, hn::Vec<D>& b) {
  using T = hn::TFromD<D>;
  constexpr int kBits = 4 * sizeof(T);
  using V = hn::Vec<D>;
  const T* w = reinterpret_cast<const T*>(p);
  const V low = hn::Set(d, static_cast<T>((T{1} << kBits) - 1));
  if constexpr (K == 2) {
    const V v = hn::LoadU(d, w);
    a = hn::And(v, low);
    b = hn::ShiftRight<kBits>(v);
  } else if constexpr (K == 4) {
    V v0, v1;
    hn::LoadInterleaved2(d, w, v0, v1);
    a = hn::ShiftRight<kBits>(v0);
    b = hn::And(v1, low);
  } else if constexpr (K == 6) {
    V v0, v1, v2;
    hn::LoadInterleaved3(d, w, v0, v1, v2);
    a = hn::And(v1, low);
    b = hn::ShiftRight<kBits>(v1);
  } else {
    V v0, v1, v2, v3;
    hn::LoadInterleaved4(d, w, v0, v1, v2, v3);
    a = hn::ShiftRight<kBits>(v1);
    b = hn::And(v2, low);
  }
}

enum PairMode { kMean1, kMean2, kBox };

// Whole vectors of one row; returns the outputs written.
template <int K, PairMode M>
int32_t centrePairVec(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  const D16 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    V16 a0, b0;
    centrePair<K>(d, r0 + static_cast<ptrdiff_t>(K) * j, a0, b0);
    if (M == kMean1) {
      storeBytes(hn::AverageRound(a0, b0), out + j);
      continue;
    }
    V16 a1, b1;
    centrePair<K>(d, r1 + static_cast<ptrdiff_t>(K) * j, a1, b1);
    if (M == kMean2) {
      storeBytes(hn::AverageRound(hn::AverageRound(a0, b0), hn::AverageRound(a1, b1)), out + j);
    } else {
      const V16 s = hn::Add(hn::Add(a0, b0), hn::Add(hn::Add(a1, b1), hn::Set(d, 2)));
      storeBytes(hn::ShiftRight<2>(s), out + j);
    }
  }
  return j;
}

// The halvings stay in bytes: the rounded mean of two bytes is one
// instruction, no widening needed.
template <PairMode M>
int32_t halvingMeanVec(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  const hn::ScalableTag<uint8_t> d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    hn::Vec<decltype(d)> e0, o0;
    hn::LoadInterleaved2(d, r0 + 2 * static_cast<ptrdiff_t>(j), e0, o0);
    auto m = hn::AverageRound(e0, o0);
    if (M != kMean1) {
      hn::Vec<decltype(d)> e1, o1;
      hn::LoadInterleaved2(d, r1 + 2 * static_cast<ptrdiff_t>(j), e1, o1);
      const auto m1 = hn::AverageRound(e1, o1);
      if (M == kBox) {
        // The mean of the two rounded means is the block mean rounded half
        // up, except that it is one too high when a pair sum was odd and the
        // two means differ in parity.
        const auto high = hn::And(hn::And(hn::Or(hn::Xor(e0, o0), hn::Xor(e1, o1)), hn::Xor(m, m1)), hn::Set(d, 1));
        m = hn::Sub(hn::AverageRound(m, m1), high);
      } else {
        m = hn::AverageRound(m, m1);
      }
    }
    hn::StoreU(m, d, out + j);
  }
  return j;
}

template <PairMode M>
int32_t centrePairByFactor(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k) {
  switch (k) {
    case 2: return halvingMeanVec<M>(out, r0, r1, n);
    case 4: return centrePairVec<4, M>(out, r0, r1, n);
    case 6: return centrePairVec<6, M>(out, r0, r1, n);
    case 8: return centrePairVec<8, M>(out, r0, r1, n);
    default: return 0;
  }
}

int32_t CentrePairMeanV(uint8_t* out, const uint8_t* r, int32_t n, int32_t k) {
  return centrePairByFactor<kMean1>(out, r, r, n, k);
}

int32_t CentrePairMean2V(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k) {
  return centrePairByFactor<kMean2>(out, r0, r1, n, k);
}

int32_t CentrePairBoxV(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k) {
  return centrePairByFactor<kBox>(out, r0, r1, n, k);
}

// Pairs: each 16-bit word of the output is one (c0, c1) pair; the source
// words alternate between the two pairs of a block.
int32_t BoxHalvePairsV(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  const D16 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const V16 low = hn::Set(d, 0xFF), two = hn::Set(d, 2);
  const int32_t pairs = n / 2;
  int32_t p = 0;
  for (; p + N <= pairs; p += N) {
    V16 a0, a1, b0, b1;
    hn::LoadInterleaved2(d, reinterpret_cast<const uint16_t*>(r0 + 4 * static_cast<ptrdiff_t>(p)), a0, a1);
    hn::LoadInterleaved2(d, reinterpret_cast<const uint16_t*>(r1 + 4 * static_cast<ptrdiff_t>(p)), b0, b1);
    const V16 c0 = hn::Add(hn::Add(hn::And(a0, low), hn::And(a1, low)),
                           hn::Add(hn::Add(hn::And(b0, low), hn::And(b1, low)), two));
    const V16 c1 = hn::Add(hn::Add(hn::ShiftRight<8>(a0), hn::ShiftRight<8>(a1)),
                           hn::Add(hn::Add(hn::ShiftRight<8>(b0), hn::ShiftRight<8>(b1)), two));
    const V16 v = hn::Or(hn::ShiftRight<2>(c0), hn::ShiftLeft<6>(hn::And(c1, hn::Set(d, 0x3FC))));
    hn::StoreU(v, d, reinterpret_cast<uint16_t*>(out + 2 * static_cast<ptrdiff_t>(p)));
  }
  return 2 * p;
}

#if HWY_TARGET != HWY_SCALAR
// Adjacent lanes summed, in order: lanes 2i and 2i + 1 of lo then hi.
HWY_INLINE V16 pairSums(V16 lo, V16 hi) {
  const D16 d;
  return hn::Add(hn::ConcatEven(d, hi, lo), hn::ConcatOdd(d, hi, lo));
}

// Sums of the byte pairs of 2 Lanes(d) bytes, where the instruction set adds
// neighbouring bytes into 16 bits in one step (x86 from SSSE3, NEON). With
// Swap, each group of four bytes (c0 c1 c0 c1: two pixels of two channels)
// is first turned to (c0 c0 c1 c1), so that each sum is one channel's.
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR
HWY_INLINE __m128i groupSwap128() { return _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15); }
#endif
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL)
constexpr bool kPairAdd = true;
template <bool Swap = false>
HWY_INLINE V16 bytePairSums(const uint8_t* p) {
  __m512i v = _mm512_loadu_si512(reinterpret_cast<const void*>(p));
  if constexpr (Swap) v = _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(groupSwap128()));
  return V16{_mm512_maddubs_epi16(v, _mm512_set1_epi8(1))};
}
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2
constexpr bool kPairAdd = true;
template <bool Swap = false>
HWY_INLINE V16 bytePairSums(const uint8_t* p) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (Swap) v = _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(groupSwap128()));
  return V16{_mm256_maddubs_epi16(v, _mm256_set1_epi8(1))};
}
#elif HWY_ARCH_X86 && (HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3)
constexpr bool kPairAdd = true;
template <bool Swap = false>
HWY_INLINE V16 bytePairSums(const uint8_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (Swap) v = _mm_shuffle_epi8(v, groupSwap128());
  return V16{_mm_maddubs_epi16(v, _mm_set1_epi8(1))};
}
#elif HWY_TARGET == HWY_NEON
constexpr bool kPairAdd = true;
template <bool Swap = false>
HWY_INLINE V16 bytePairSums(const uint8_t* p) {
  static const uint8_t kSwap[16] = {0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15};
  uint8x16_t v = vld1q_u8(p);
  if constexpr (Swap) v = vqtbl1q_u8(v, vld1q_u8(kSwap));
  return V16{vpaddlq_u8(v)};
}
#else
constexpr bool kPairAdd = false;
template <bool Swap = false>
HWY_INLINE V16 bytePairSums(const uint8_t*) {
  return hn::Zero(D16());
}
#endif

// Neighbouring 32-bit lanes summed word by word, in order: lanes 2i and
// 2i + 1 of lo then hi. On words (c0, c1) of one block's halves it gives the
// block's (c0, c1) sums.
HWY_INLINE V16 pairSums32(V16 lo, V16 hi) {
  const D16 d;
  const hn::Repartition<uint32_t, D16> d32;
  const auto x = hn::BitCast(d32, lo), y = hn::BitCast(d32, hi);
  return hn::Add(hn::BitCast(d, hn::ConcatEven(d32, y, x)), hn::BitCast(d, hn::ConcatOdd(d32, y, x)));
}

// 4x4 block means. Each 16-bit word holds two neighbouring samples: of one
// channel (C = 1), then a block is two adjacent words; or one pixel's pair
// of channels (C = 2), then a block is four adjacent words per channel.
// Column sums of the four rows fit 16 bits (at most 8 x 255).
template <int C>
int32_t boxQuarterVec(uint8_t* out, const uint8_t* const rows[4], int32_t n) {
  const D16 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const V16 low = hn::Set(d, 0xFF), eight = hn::Set(d, 8);
  constexpr int kWords = 2 * C;  // vectors of words read per row and step
  int32_t b = 0;
  for (; b + C * N <= n; b += C * N) {
    V16 lo[kWords], hi[kWords];
    if constexpr (C == 1 && kPairAdd) {
      // Pair sums straight from the bytes, the four rows added after.
      const ptrdiff_t at = 4 * static_cast<ptrdiff_t>(b);
      const V16 s0 = hn::Add(hn::Add(bytePairSums(rows[0] + at), bytePairSums(rows[1] + at)),
                             hn::Add(bytePairSums(rows[2] + at), bytePairSums(rows[3] + at)));
      const V16 s1 = hn::Add(hn::Add(bytePairSums(rows[0] + at + 2 * N), bytePairSums(rows[1] + at + 2 * N)),
                             hn::Add(bytePairSums(rows[2] + at + 2 * N), bytePairSums(rows[3] + at + 2 * N)));
      storeBytes(hn::ShiftRight<4>(hn::Add(pairSums(s0, s1), eight)), out + b);
      continue;
    }
    if constexpr (C == 2 && kPairAdd) {
      // One channel's pair sums per word (c0 of pixels 0-1, c1 of 0-1, c0 of
      // 2-3, ...), the four rows added, then a block's two halves.
      const ptrdiff_t at = 4 * static_cast<ptrdiff_t>(b);
      V16 s[4];
      for (int k = 0; k < 4; ++k) {
        const ptrdiff_t o = at + 2 * static_cast<ptrdiff_t>(N) * k;
        s[k] = hn::Add(hn::Add(bytePairSums<true>(rows[0] + o), bytePairSums<true>(rows[1] + o)),
                       hn::Add(bytePairSums<true>(rows[2] + o), bytePairSums<true>(rows[3] + o)));
      }
      storeBytes(hn::ShiftRight<4>(hn::Add(pairSums32(s[0], s[1]), eight)), out + b);
      storeBytes(hn::ShiftRight<4>(hn::Add(pairSums32(s[2], s[3]), eight)), out + b + N);
      continue;
    }
    for (int k = 0; k < kWords; ++k) lo[k] = hi[k] = hn::Zero(d);
    for (int r = 0; r < 4; ++r) {
      const uint16_t* w = reinterpret_cast<const uint16_t*>(rows[r] + 4 * static_cast<ptrdiff_t>(b));
      for (int k = 0; k < kWords; ++k) {
        const V16 v = hn::LoadU(d, w + k * N);
        lo[k] = hn::Add(lo[k], hn::And(v, low));
        hi[k] = hn::Add(hi[k], hn::ShiftRight<8>(v));
      }
    }
    if constexpr (C == 1) {
      const V16 s = pairSums(hn::Add(lo[0], hi[0]), hn::Add(lo[1], hi[1]));
      storeBytes(hn::ShiftRight<4>(hn::Add(s, eight)), out + b);
    } else {
      const V16 s0 = pairSums(pairSums(lo[0], lo[1]), pairSums(lo[2], lo[3]));
      const V16 s1 = pairSums(pairSums(hi[0], hi[1]), pairSums(hi[2], hi[3]));
      const V16 v = hn::Or(hn::ShiftRight<4>(hn::Add(s0, eight)), hn::ShiftLeft<4>(hn::And(hn::Add(s1, eight), hn::Set(d, 0xFF0))));
      hn::StoreU(v, d, reinterpret_cast<uint16_t*>(out + b));
    }
  }
  return b;
}

#endif

// One lane has no neighbour to pair with: the scalar body does it all.
int32_t BoxQuarterV(uint8_t* out, const uint8_t* const rows[4], int32_t n, int32_t channels) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)rows, (void)n, (void)channels;
  return 0;
#else
  return channels == 2 ? boxQuarterVec<2>(out, rows, n) : boxQuarterVec<1>(out, rows, n);
#endif
}

int32_t DiagonalMeanV(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  const hn::ScalableTag<uint8_t> d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const auto one = hn::Set(d, 1);
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    hn::Vec<decltype(d)> e0, o0, e1, o1;
    hn::LoadInterleaved2(d, r0 + 2 * static_cast<ptrdiff_t>(j), e0, o0);
    hn::LoadInterleaved2(d, r1 + 2 * static_cast<ptrdiff_t>(j), e1, o1);
    // The rounded mean less the half it rounded up: the truncated mean.
    hn::StoreU(hn::Sub(hn::AverageRound(e0, o1), hn::And(hn::Xor(e0, o1), one)), d, out + j);
  }
  return j;
}

int32_t Blend7V(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t v, int32_t n) {
  const D16 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const V16 wa = hn::Set(d, static_cast<uint16_t>(128 - v)), wb = hn::Set(d, static_cast<uint16_t>(v));
  const V16 half = hn::Set(d, 64);
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    const V16 s = hn::Add(hn::Add(hn::Mul(loadBytes(a + j), wa), hn::Mul(loadBytes(b + j), wb)), half);
    storeBytes(hn::ShiftRight<7>(s), out + j);
  }
  return j;
}

// Each lane gathers the 32-bit word at its sample: the sample and its right
// neighbour are the word's two low bytes. Stops before the first vector
// whose last word would reach rowBytes.
int32_t LerpV(uint8_t* out, const uint8_t* r, int32_t rowBytes, int32_t n, int32_t x0, int32_t step) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const auto offsets = hn::Mul(hn::Iota(d, 0), hn::Set(d, step));
  const auto frac = hn::Set(d, 0x7fff), one = hn::Set(d, 0x8000), half = hn::Set(d, 0x4000), low = hn::Set(d, 0xFF);
  const int32_t* base = reinterpret_cast<const int32_t*>(r);
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    const int64_t first = x0 + static_cast<int64_t>(j) * step;
    if (((first + static_cast<int64_t>(N - 1) * step) >> 15) + 4 > rowBytes) break;
    const auto x = hn::Add(hn::Set(d, static_cast<int32_t>(first)), offsets);
    const auto f = hn::And(x, frac);
    const auto w = hn::GatherOffset(d, base, hn::ShiftRight<15>(x));
    const auto a = hn::And(w, low), b = hn::And(hn::ShiftRight<8>(w), low);
    const auto v = hn::ShiftRight<15>(hn::Add(hn::Add(hn::Mul(a, hn::Sub(one, f)), hn::Mul(b, f)), half));
    hn::StoreU(hn::DemoteTo(d8, v), d8, out + j);
  }
  return j;
}

using D32 = hn::ScalableTag<uint32_t>;
using V32 = hn::Vec<D32>;

template <int K>
int32_t centrePixelsVec(uint16_t* line, const uint8_t* r, int32_t n) {
  const D32 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const V32 low = hn::Set(d, 0xFF);
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    V32 a, b;
    centrePair<K>(d, r + 2 * static_cast<ptrdiff_t>(K) * j, a, b);
    const V32 c0 = hn::Add(hn::And(a, low), hn::And(b, low));
    const V32 c1 = hn::Add(hn::ShiftRight<8>(a), hn::ShiftRight<8>(b));
    // Both channels' line values in one word, channel 0 in the low half.
    const V32 v = hn::Or(hn::ShiftLeft<4>(c0), hn::ShiftLeft<20>(c1));
    hn::StoreU(v, d, reinterpret_cast<uint32_t*>(line + 2 * static_cast<ptrdiff_t>(j)));
  }
  return j;
}

int32_t CentrePixelsV(uint16_t* line, const uint8_t* r, int32_t n, int32_t k) {
  switch (k) {
    case 2: return centrePixelsVec<2>(line, r, n);
    case 4: return centrePixelsVec<4>(line, r, n);
    case 6: return centrePixelsVec<6>(line, r, n);
    case 8: return centrePixelsVec<8>(line, r, n);
    default: return 0;
  }
}

// (a wa) >> 15 is the high half of (2 a) wa: lines stay below 8192 and the
// weights at most 16384, so both factors fit 16 bits and the product is exact.
int32_t BlendFix5V(uint8_t* out, const uint16_t* a, const uint16_t* b, int32_t w, int32_t n) {
  const D16 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const V16 wa = hn::Set(d, static_cast<uint16_t>(0x4000 - w)), wb = hn::Set(d, static_cast<uint16_t>(w));
  const V16 eight = hn::Set(d, 8);
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    const V16 A = hn::ShiftLeft<1>(hn::LoadU(d, a + j)), B = hn::ShiftLeft<1>(hn::LoadU(d, b + j));
    const V16 t = hn::Add(hn::MulHigh(A, wa), hn::MulHigh(B, wb));
    // Saturating to a byte is the clamp at 255.
    storeBytes(hn::ShiftRight<4>(hn::Add(t, eight)), out + j);
  }
  return j;
}

// Quarter phases on byte lanes: with u = (a + b) >> 1, (3 a + b + 2) >> 2
// is the rounded mean of a and u (the quarter lost from u's halving never
// crosses a whole), so every step stays in bytes.
using D8 = hn::ScalableTag<uint8_t>;
using V8 = hn::Vec<D8>;

HWY_INLINE V8 floorMean(V8 a, V8 b) {
  return hn::Sub(hn::AverageRound(a, b), hn::And(hn::Xor(a, b), hn::Set(D8(), 1)));
}

// ((4 - WB) a + WB b + 2) >> 2.
template <int WB>
HWY_INLINE V8 quarterMix(V8 a, V8 b) {
  if (WB == 0) return a;
  if (WB == 2) return hn::AverageRound(a, b);
  return WB == 1 ? hn::AverageRound(a, floorMean(a, b)) : hn::AverageRound(b, floorMean(a, b));
}

// Source bytes m .. m + N of each row make output bytes 1 + 2 m .. 2 m + 2 N.
template <int WB>
HWY_INLINE void doubleAcrossAt(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t m) {
  const D8 d;
  const V8 a0 = hn::LoadU(d, r0 + m), b0 = hn::LoadU(d, r0 + m + 1);
  const V8 f0 = floorMean(a0, b0);
  V8 e = hn::AverageRound(a0, f0), o = hn::AverageRound(b0, f0);
  if (WB != 0) {
    const V8 a1 = hn::LoadU(d, r1 + m), b1 = hn::LoadU(d, r1 + m + 1);
    const V8 f1 = floorMean(a1, b1);
    e = quarterMix<WB>(e, hn::AverageRound(a1, f1));
    o = quarterMix<WB>(o, hn::AverageRound(b1, f1));
  }
  hn::StoreInterleaved2(e, o, d, out + 1 + 2 * static_cast<ptrdiff_t>(m));
}

// The last vector ends at the row's end, overlapping the one before it
// (the bytes they share are the same).
template <int WB>
int32_t doubleAcrossVec(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  const int32_t N = static_cast<int32_t>(hn::Lanes(D8()));
  if (n <= N) return 0;
  int32_t m = 0;
  for (; m + N < n; m += N) doubleAcrossAt<WB>(out, r0, r1, m);
  doubleAcrossAt<WB>(out, r0, r1, n - 1 - N);
  return n - 1;
}

int32_t DoubleAcrossV(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t wb) {
  switch (wb) {
    case 0: return doubleAcrossVec<0>(out, r0, r1, n);
    case 1: return doubleAcrossVec<1>(out, r0, r1, n);
    case 2: return doubleAcrossVec<2>(out, r0, r1, n);
    case 3: return doubleAcrossVec<3>(out, r0, r1, n);
    default: return 0;
  }
}

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_image {

HWY_EXPORT(CentrePairMeanV);
HWY_EXPORT(CentrePairMean2V);
HWY_EXPORT(CentrePairBoxV);
HWY_EXPORT(BoxHalvePairsV);
HWY_EXPORT(BoxQuarterV);
HWY_EXPORT(DiagonalMeanV);
HWY_EXPORT(Blend7V);
HWY_EXPORT(LerpV);
HWY_EXPORT(CentrePixelsV);
HWY_EXPORT(BlendFix5V);
HWY_EXPORT(DoubleAcrossV);
HWY_EXPORT(TargetV);

int64_t rowSimdTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

namespace {

inline int32_t centreOf(int32_t k) { return k / 2 - 1; }

// Output bytes j0 .. j1 - 1 of a doubled row (see doubleAcrossRow_C).
int32_t doubledAt(const uint8_t* r, int32_t n, int32_t j) {
  if (j == 0) return r[0];
  if (j == 2 * n - 1) return r[n - 1];
  const int32_t m = (j - 1) >> 1, a = r[m], b = r[m + 1];
  return (j & 1) ? (3 * a + b + 2) >> 2 : (a + 3 * b + 2) >> 2;
}

void doubleAcrossSpan(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t wb, int32_t j0,
                      int32_t j1) {
  for (int32_t j = j0; j < j1; ++j)
    out[j] = static_cast<uint8_t>(((4 - wb) * doubledAt(r0, n, j) + wb * doubledAt(r1, n, j) + 2) >> 2);
}

}  // namespace

void centrePairMeanRow_C(uint8_t* out, const uint8_t* r, int32_t n, int32_t k) {
  const uint8_t* p = r + centreOf(k);
  for (int32_t j = 0; j < n; ++j, p += k) out[j] = static_cast<uint8_t>((p[0] + p[1] + 1) >> 1);
}

void centrePairMean2Row_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k) {
  const uint8_t* p = r0 + centreOf(k);
  const uint8_t* q = r1 + centreOf(k);
  for (int32_t j = 0; j < n; ++j, p += k, q += k) {
    const int32_t m0 = (p[0] + p[1] + 1) >> 1, m1 = (q[0] + q[1] + 1) >> 1;
    out[j] = static_cast<uint8_t>((m0 + m1 + 1) >> 1);
  }
}

void centrePairBoxRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k) {
  const uint8_t* p = r0 + centreOf(k);
  const uint8_t* q = r1 + centreOf(k);
  for (int32_t j = 0; j < n; ++j, p += k, q += k) out[j] = static_cast<uint8_t>((p[0] + p[1] + q[0] + q[1] + 2) >> 2);
}

void boxHalvePairsRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  for (int32_t b = 0; b < n; ++b) {
    const int32_t s = (b >> 1) * 4 + (b & 1);
    out[b] = static_cast<uint8_t>((r0[s] + r0[s + 2] + r1[s] + r1[s + 2] + 2) >> 2);
  }
}

void boxQuarterRow_C(uint8_t* out, const uint8_t* const rows[4], int32_t n, int32_t channels) {
  for (int32_t b = 0; b < n; ++b) {
    const int32_t s = (b / channels) * 4 * channels + b % channels;
    int32_t sum = 8;
    for (int r = 0; r < 4; ++r) {
      const uint8_t* p = rows[r] + s;
      sum += p[0] + p[channels] + p[2 * channels] + p[3 * channels];
    }
    out[b] = static_cast<uint8_t>(sum >> 4);
  }
}

void diagonalMeanRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  for (int32_t j = 0; j < n; ++j) out[j] = static_cast<uint8_t>((r0[2 * j] + r1[2 * j + 1]) >> 1);
}

void blend7Row_C(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t v, int32_t n) {
  for (int32_t j = 0; j < n; ++j) d[j] = static_cast<uint8_t>((a[j] * (128 - v) + b[j] * v + 64) >> 7);
}

void lerpRow_C(uint8_t* out, const uint8_t* r, int32_t n, int32_t x0, int32_t step) {
  int64_t x = x0;
  for (int32_t j = 0; j < n; ++j, x += step) {
    const int32_t c = static_cast<int32_t>(x >> 15);
    const uint32_t f = static_cast<uint32_t>(x & 0x7fff);
    out[j] = static_cast<uint8_t>((r[c] * (0x8000 - f) + r[c + 1] * f + 0x4000) >> 15);
  }
}

void centrePairPixelsRow_C(uint16_t* line, const uint8_t* r, int32_t n, int32_t k) {
  const uint8_t* p = r + 2 * centreOf(k);
  for (int32_t j = 0; j < n; ++j, p += 2 * k) {
    line[2 * j] = static_cast<uint16_t>((p[0] + p[2]) * 16);
    line[2 * j + 1] = static_cast<uint16_t>((p[1] + p[3]) * 16);
  }
}

void doubleAcrossRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t wb) {
  doubleAcrossSpan(out, r0, r1, n, wb, 0, 2 * n);
}

void blendFix5Row_C(uint8_t* d, const uint16_t* a, const uint16_t* b, int32_t w, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    const int32_t t = ((a[j] * (0x4000 - w)) >> 15) + ((b[j] * w) >> 15);
    const int32_t r = (t + 8) >> 4;
    d[j] = static_cast<uint8_t>(r > 255 ? 255 : r);
  }
}

// Each vector body does the whole vectors; the scalar body finishes the row.

void centrePairMeanRow(uint8_t* out, const uint8_t* r, int32_t n, int32_t k) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(CentrePairMeanV)(out, r, n, k);
  centrePairMeanRow_C(out + j, r + static_cast<ptrdiff_t>(k) * j, n - j, k);
}

void centrePairMean2Row(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(CentrePairMean2V)(out, r0, r1, n, k);
  const ptrdiff_t s = static_cast<ptrdiff_t>(k) * j;
  centrePairMean2Row_C(out + j, r0 + s, r1 + s, n - j, k);
}

void centrePairBoxRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(CentrePairBoxV)(out, r0, r1, n, k);
  const ptrdiff_t s = static_cast<ptrdiff_t>(k) * j;
  centrePairBoxRow_C(out + j, r0 + s, r1 + s, n - j, k);
}

void boxHalvePairsRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  const int32_t b = HWY_DYNAMIC_DISPATCH(BoxHalvePairsV)(out, r0, r1, n);
  boxHalvePairsRow_C(out + b, r0 + 2 * static_cast<ptrdiff_t>(b), r1 + 2 * static_cast<ptrdiff_t>(b), n - b);
}

void boxQuarterRow(uint8_t* out, const uint8_t* const rows[4], int32_t n, int32_t channels) {
  const int32_t b = HWY_DYNAMIC_DISPATCH(BoxQuarterV)(out, rows, n, channels);
  const ptrdiff_t s = 4 * static_cast<ptrdiff_t>(b);
  const uint8_t* const rest[4] = {rows[0] + s, rows[1] + s, rows[2] + s, rows[3] + s};
  boxQuarterRow_C(out + b, rest, n - b, channels);
}

void diagonalMeanRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(DiagonalMeanV)(out, r0, r1, n);
  diagonalMeanRow_C(out + j, r0 + 2 * static_cast<ptrdiff_t>(j), r1 + 2 * static_cast<ptrdiff_t>(j), n - j);
}

void blend7Row(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t v, int32_t n) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(Blend7V)(d, a, b, v, n);
  blend7Row_C(d + j, a + j, b + j, v, n - j);
}

void lerpRow(uint8_t* out, const uint8_t* r, int32_t rowBytes, int32_t n, int32_t x0, int32_t step) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(LerpV)(out, r, rowBytes, n, x0, step);
  lerpRow_C(out + j, r, n - j, static_cast<int32_t>(x0 + static_cast<int64_t>(j) * step), step);
}

void centrePairPixelsRow(uint16_t* line, const uint8_t* r, int32_t n, int32_t k) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(CentrePixelsV)(line, r, n, k);
  centrePairPixelsRow_C(line + 2 * static_cast<ptrdiff_t>(j), r + 2 * static_cast<ptrdiff_t>(k) * j, n - j, k);
}

void blendFix5Row(uint8_t* d, const uint16_t* a, const uint16_t* b, int32_t w, int32_t n) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(BlendFix5V)(d, a, b, w, n);
  blendFix5Row_C(d + j, a + j, b + j, w, n - j);
}

void doubleAcrossRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t wb) {
  const int32_t m = HWY_DYNAMIC_DISPATCH(DoubleAcrossV)(out, r0, r1, n, wb);
  doubleAcrossSpan(out, r0, r1, n, wb, 0, 1);
  doubleAcrossSpan(out, r0, r1, n, wb, 1 + 2 * m, 2 * n);
}

}  // namespace kel_com_image
#endif  // HWY_ONCE
