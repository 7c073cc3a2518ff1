// Vector bodies of the wide-format rows: whole 10-bit UYVY blocks, whole
// words of three 10-bit samples, whole pairs of M8L2 groups, runs of M8L2
// greens, Bayer green blocks and the wide demosaic's table pass, each lane
// computing what the scalar body computes for its block, word, group or
// pixel; the scalar bodies finish every row.
#include "common/image/format_rows_vec.h"

#include <stddef.h>
#include <stdint.h>

#include "common/base/byte_ranges.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/image/format_rows_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_image {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
namespace {

using D32 = hn::ScalableTag<uint32_t>;
using V32 = hn::Vec<D32>;
using D16h = hn::Rebind<uint16_t, D32>;  // as many 16-bit lanes as D32 has

// The 10-bit value of a 16-bit-container sample: its low 10 bits, or the
// 16-bit sample rounded (v < 0xFFC0 ? (v + 32) >> 6 : 1023, which is the
// minimum of the two for every 16-bit v).
template <bool From16>
HWY_INLINE V32 tenBits(V32 v) {
  const D32 d;
  if (From16) return hn::Min(hn::ShiftRight<6>(hn::Add(v, hn::Set(d, 32u))), hn::Set(d, 1023u));
  return hn::And(v, hn::Set(d, 1023u));
}

HWY_INLINE V32 word3(V32 a, V32 b, V32 c) {
  return hn::Or(a, hn::Or(hn::ShiftLeft<10>(b), hn::ShiftLeft<20>(c)));
}

// Lanes(D32) blocks at a time: lane k holds block k's three U, three V and
// three luma pairs, read de-interleaved, and its four words, written
// interleaved.
template <bool From16>
int64_t uyvyPack(uint8_t* out, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, int64_t blocks) {
  const D32 d;
  const D16h dh;
  const int64_t N = static_cast<int64_t>(hn::Lanes(d));
  const V32 lo16 = hn::Set(d, 0xFFFFu);
  int64_t b = 0;
  for (; b + N <= blocks; b += N) {
    hn::Vec<D16h> u0, u1, u2, v0, v1, v2;
    hn::LoadInterleaved3(dh, reinterpret_cast<const uint16_t*>(lu) + 3 * b, u0, u1, u2);
    hn::LoadInterleaved3(dh, reinterpret_cast<const uint16_t*>(lv) + 3 * b, v0, v1, v2);
    V32 p0, p1, p2;  // luma pairs (Y0, Y1), (Y2, Y3), (Y4, Y5)
    hn::LoadInterleaved3(d, reinterpret_cast<const uint32_t*>(ly) + 3 * b, p0, p1, p2);
    const V32 U0 = tenBits<From16>(hn::PromoteTo(d, u0)), U1 = tenBits<From16>(hn::PromoteTo(d, u1)),
              U2 = tenBits<From16>(hn::PromoteTo(d, u2));
    const V32 V0 = tenBits<From16>(hn::PromoteTo(d, v0)), V1 = tenBits<From16>(hn::PromoteTo(d, v1)),
              V2 = tenBits<From16>(hn::PromoteTo(d, v2));
    const V32 Y0 = tenBits<From16>(hn::And(p0, lo16)), Y1 = tenBits<From16>(hn::ShiftRight<16>(p0));
    const V32 Y2 = tenBits<From16>(hn::And(p1, lo16)), Y3 = tenBits<From16>(hn::ShiftRight<16>(p1));
    const V32 Y4 = tenBits<From16>(hn::And(p2, lo16)), Y5 = tenBits<From16>(hn::ShiftRight<16>(p2));
    hn::StoreInterleaved4(word3(U0, Y0, V0), word3(Y1, U1, Y2), word3(V1, Y3, U2), word3(Y4, V2, Y5), d,
                          reinterpret_cast<uint32_t*>(out) + 4 * b);
  }
  return b;
}

template <int Shift>
HWY_INLINE V32 field(V32 w) {
  const D32 d;
  return hn::And(hn::ShiftRight<Shift>(w), hn::Set(d, 1023u));
}

// Values of 16 bits or fewer back into 16-bit lanes.
HWY_INLINE hn::Vec<D16h> narrow(V32 v) {
  const D16h dh;
  return hn::DemoteTo(dh, hn::BitCast(hn::RebindToSigned<D32>(), v));
}

template <bool To16>
int64_t uyvyUnpack(uint8_t* ly, uint8_t* lu, uint8_t* lv, const uint8_t* in, int64_t blocks) {
  const D32 d;
  const D16h dh;
  const int64_t N = static_cast<int64_t>(hn::Lanes(d));
  constexpr int kUp = To16 ? 6 : 0;
  int64_t b = 0;
  for (; b + N <= blocks; b += N) {
    V32 w0, w1, w2, w3;
    hn::LoadInterleaved4(d, reinterpret_cast<const uint32_t*>(in) + 4 * b, w0, w1, w2, w3);
    const V32 U0 = field<0>(w0), Y0 = field<10>(w0), V0 = field<20>(w0);
    const V32 Y1 = field<0>(w1), U1 = field<10>(w1), Y2 = field<20>(w1);
    const V32 V1 = field<0>(w2), Y3 = field<10>(w2), U2 = field<20>(w2);
    const V32 Y4 = field<0>(w3), V2 = field<10>(w3), Y5 = field<20>(w3);
    hn::StoreInterleaved3(narrow(hn::ShiftLeft<kUp>(U0)), narrow(hn::ShiftLeft<kUp>(U1)),
                          narrow(hn::ShiftLeft<kUp>(U2)), dh, reinterpret_cast<uint16_t*>(lu) + 3 * b);
    hn::StoreInterleaved3(narrow(hn::ShiftLeft<kUp>(V0)), narrow(hn::ShiftLeft<kUp>(V1)),
                          narrow(hn::ShiftLeft<kUp>(V2)), dh, reinterpret_cast<uint16_t*>(lv) + 3 * b);
    // Each luma pair as one 32-bit lane: the first sample low.
    const V32 P0 = hn::Or(hn::ShiftLeft<kUp>(Y0), hn::ShiftLeft<16 + kUp>(Y1));
    const V32 P1 = hn::Or(hn::ShiftLeft<kUp>(Y2), hn::ShiftLeft<16 + kUp>(Y3));
    const V32 P2 = hn::Or(hn::ShiftLeft<kUp>(Y4), hn::ShiftLeft<16 + kUp>(Y5));
    hn::StoreInterleaved3(P0, P1, P2, d, reinterpret_cast<uint32_t*>(ly) + 3 * b);
  }
  return b;
}

}  // namespace
#endif  // HWY_TARGET != HWY_SCALAR

// Whole blocks done from the first; the scalar body does the rest.
int64_t UyvyPackV(uint8_t* out, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, int64_t blocks, bool from16) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)ly, (void)lu, (void)lv, (void)blocks, (void)from16;
  return 0;
#else
  return from16 ? uyvyPack<true>(out, ly, lu, lv, blocks) : uyvyPack<false>(out, ly, lu, lv, blocks);
#endif
}

int64_t UyvyUnpackV(uint8_t* ly, uint8_t* lu, uint8_t* lv, const uint8_t* in, int64_t blocks, bool to16) {
#if HWY_TARGET == HWY_SCALAR
  (void)ly, (void)lu, (void)lv, (void)in, (void)blocks, (void)to16;
  return 0;
#else
  return to16 ? uyvyUnpack<true>(ly, lu, lv, in, blocks) : uyvyUnpack<false>(ly, lu, lv, in, blocks);
#endif
}

// Whole words done from the first: lane k takes word k's three fields and
// writes them as three consecutive samples.
int64_t Unpack10To16V(uint8_t* out, const uint8_t* in, int64_t words) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)in, (void)words;
  return 0;
#else
  const D32 d;
  const D16h dh;
  const int64_t N = static_cast<int64_t>(hn::Lanes(d));
  int64_t i = 0;
  for (; i + N <= words; i += N) {
    const V32 w = hn::LoadU(d, reinterpret_cast<const uint32_t*>(in) + i);
    hn::StoreInterleaved3(narrow(field<0>(w)), narrow(field<10>(w)), narrow(field<20>(w)), dh,
                          reinterpret_cast<uint16_t*>(out) + 3 * i);
  }
  return i;
#endif
}

// Whole pairs of M8L2 groups (10 bytes, 8 samples) per 16 bytes read: a byte
// shuffle puts each sample's upper byte above its group's low-bits byte in a
// 16-bit lane, and a multiply by 4^(3 - k) lifts sample k's two low bits to
// bits 6 and 7 of the low byte. Returns the groups done; `groups` is the
// number whose bytes plus the 6 read after the last pair lie inside the row.
int64_t M8l2UnpackV(uint8_t* out, const uint8_t* in, int64_t groups) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)in, (void)groups;
  return 0;
#else
  const hn::Full128<uint8_t> d8;
  const hn::Full128<uint16_t> d16;
  alignas(16) static constexpr uint8_t kShuffle[16] = {4, 0, 4, 1, 4, 2, 4, 3, 9, 5, 9, 6, 9, 7, 9, 8};
  alignas(16) static constexpr uint16_t kLift[8] = {64, 16, 4, 1, 64, 16, 4, 1};
  const auto shuffle = hn::Load(d8, kShuffle);
  const auto lift = hn::Load(d16, kLift);
  const auto high = hn::Set(d16, 0x3FCu), low = hn::Set(d16, 3u);
  int64_t g = 0;
  // 16 bytes are read from each pair's start: 6 past its 10.
  for (; g + 2 <= groups; g += 2) {
    const auto v = hn::BitCast(d16, hn::TableLookupBytes(hn::LoadU(d8, in + 5 * g), shuffle));
    // (v >> 6) & 0x3FC: the upper byte times 4; the low bits from the lifted
    // low byte.
    const auto hi = hn::And(hn::ShiftRight<6>(v), high);
    const auto lo = hn::And(hn::ShiftRight<6>(hn::Mul(hn::And(v, hn::Set(d16, 0xFFu)), lift)), low);
    hn::StoreU(hn::Or(hi, lo), d16, reinterpret_cast<uint16_t*>(out) + 4 * g);
  }
  return g;
#endif
}

// Runs of 16 green outputs from a whole group on (so q is the parity of
// the run's own pixels): each run's pixels lie in
// four groups (20 bytes) and, for q = 0, the first pixel of the fifth. Two
// 16-byte loads 10 bytes apart each hold 8 pixels and their right
// neighbours at the same offsets, so one byte table serves both halves.
// `runs` is the number whose two loads lie inside the row.
int64_t M8l2GreenV(uint8_t* out, const uint8_t* in, int64_t runs, int q) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)in, (void)runs, (void)q;
  return 0;
#else
  const hn::Full128<uint8_t> d8;
  // Output k of 8 takes pixel k | 1 (q = 1) or k + (k & 1) (q = 0), at byte
  // pixel + pixel / 4.
  alignas(16) static constexpr uint8_t kFrom[2][16] = {{0, 2, 2, 5, 5, 7, 7, 10, 0, 2, 2, 5, 5, 7, 7, 10},
                                                       {1, 1, 3, 3, 6, 6, 8, 8, 1, 1, 3, 3, 6, 6, 8, 8}};
  const auto from = hn::Load(d8, kFrom[q & 1]);
  int64_t r = 0;
  for (; r < runs; ++r) {
    const auto lo = hn::TableLookupBytes(hn::LoadU(d8, in + 20 * r), from);
    const auto hi = hn::TableLookupBytes(hn::LoadU(d8, in + 20 * r + 10), from);
    hn::StoreU(hn::ConcatLowerLower(d8, hi, lo), d8, out + 16 * r);
  }
  return r;
#endif
}

#if HWY_TARGET != HWY_SCALAR
namespace {

// Sums of samples of type T in lanes twice as wide.
template <typename T>
struct Wider;
template <>
struct Wider<uint8_t> {
  using type = uint16_t;
};
template <>
struct Wider<uint16_t> {
  using type = uint32_t;
};

// Lanes(wide) blocks of 3 at a time: lane j holds sample k of block j of
// each row as vector k of an interleaved load, the two means worked out in
// every lane and each lane keeping the one its parity takes.
template <typename T>
int64_t green3(uint8_t* out, const uint8_t* const* rows, int64_t n, int first, int shift) {
  using DW = hn::ScalableTag<typename Wider<T>::type>;
  const DW dw;
  const hn::Rebind<T, DW> dt;
  const hn::Rebind<uint8_t, DW> d8;
  const int64_t N = static_cast<int64_t>(hn::Lanes(dw));
  const T* r0 = reinterpret_cast<const T*>(rows[0]);
  const T* r1 = reinterpret_cast<const T*>(rows[1]);
  const T* r2 = reinterpret_cast<const T*>(rows[2]);
  int64_t j = 0;
  for (; j + N <= n; j += N) {
    hn::Vec<decltype(dt)> a0, a1, a2, b0, b1, b2, c0, c1, c2;
    hn::LoadInterleaved3(dt, r0 + 3 * j, a0, a1, a2);
    hn::LoadInterleaved3(dt, r1 + 3 * j, b0, b1, b2);
    hn::LoadInterleaved3(dt, r2 + 3 * j, c0, c1, c2);
    const auto corners = hn::Add(hn::Add(hn::PromoteTo(dw, a0), hn::PromoteTo(dw, a2)),
                                 hn::Add(hn::PromoteTo(dw, c0), hn::PromoteTo(dw, c2)));
    const auto edges = hn::Add(hn::Add(hn::PromoteTo(dw, a1), hn::PromoteTo(dw, b0)),
                               hn::Add(hn::PromoteTo(dw, b2), hn::PromoteTo(dw, c1)));
    // N is even, so lane parity is block parity.
    const auto mean = first == 0 ? hn::OddEven(edges, corners) : hn::OddEven(corners, edges);
    hn::StoreU(hn::TruncateTo(d8, hn::ShiftRightSame(hn::ShiftRight<2>(mean), shift)), d8, out + j);
  }
  return j;
}

// (sum >> shift) / 18 of sums below 2^21. 8-bit sums (below 4591): the high
// half of sum * 58255 (2^20 / 18 rounded up), shifted 4 more, is the
// quotient for every sum below 74898. Wider sums: in single precision, where
// the sum and 18 are exact and the rounded quotient of two integers below
// 2^24 never reaches the next integer, so truncation gives the quotient.
HWY_INLINE hn::Vec<hn::ScalableTag<uint16_t>> by18(hn::Vec<hn::ScalableTag<uint16_t>> sum, int) {
  const hn::ScalableTag<uint16_t> d;
  return hn::ShiftRight<4>(hn::MulHigh(sum, hn::Set(d, 58255)));
}
HWY_INLINE hn::Vec<hn::ScalableTag<uint32_t>> by18(hn::Vec<hn::ScalableTag<uint32_t>> sum, int shift) {
  const hn::ScalableTag<uint32_t> d;
  const hn::RebindToSigned<decltype(d)> di;
  const hn::Rebind<float, decltype(d)> df;
  const auto f = hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRightSame(sum, shift)));
  return hn::BitCast(d, hn::ConvertTo(di, hn::Div(f, hn::Set(df, 18.0f))));
}

// Lanes(wide) blocks of 6 at a time: each block row read as three pairs of
// samples (one wide lane each), its greens the three low or the three high
// halves.
template <typename T>
int64_t green6(uint8_t* out, const uint8_t* const* rows, int64_t n, int q, int shift) {
  using W = typename Wider<T>::type;
  const hn::ScalableTag<W> dw;
  const hn::Rebind<uint8_t, decltype(dw)> d8;
  const int64_t N = static_cast<int64_t>(hn::Lanes(dw));
  constexpr int kBits = 8 * sizeof(T);
  const auto low = hn::Set(dw, static_cast<W>((1u << kBits) - 1));
  int64_t j = 0;
  for (; j + N <= n; j += N) {
    auto sum = hn::Zero(dw);
    for (int y = 0; y < 6; ++y) {
      hn::Vec<decltype(dw)> p0, p1, p2;
      hn::LoadInterleaved3(dw, reinterpret_cast<const W*>(rows[y]) + 3 * j, p0, p1, p2);
      const auto three = ((q ^ y) & 1) ? hn::Add(hn::Add(hn::ShiftRight<kBits>(p0), hn::ShiftRight<kBits>(p1)),
                                                  hn::ShiftRight<kBits>(p2))
                                       : hn::Add(hn::Add(hn::And(p0, low), hn::And(p1, low)), hn::And(p2, low));
      sum = hn::Add(sum, three);
    }
    hn::StoreU(hn::TruncateTo(d8, by18(sum, shift)), d8, out + j);
  }
  return j;
}

// Step 5 of 8-bit samples, 16 blocks (80 bytes of rows 1 and 3) at a time:
// each of a block's four terms is a byte at 5 j + offset, gathered from the
// five 16-byte loads of its row by five byte tables (0x80 where the byte lies
// in another load) and an OR. The loops are unrolled so that the ten loads
// stay in registers: rolled, the body ran 1.5 times slower than the scalar
// one.
struct Step5Tables {
  // [diagonal first][term][load][output]
  uint8_t t[2][4][5][16];
};
constexpr Step5Tables step5Tables() {
  Step5Tables s{};
  for (int df = 0; df < 2; ++df)
    for (int j = 0; j < 16; ++j) {
      const bool diagonal = ((j & 1) == 0) == (df == 1);
      // Rows 1, 1, 3, 3: (0, 2, 2, 4) on the diagonal, (1, 3, 1, 3) on the square.
      const int off[4] = {diagonal ? 0 : 1, diagonal ? 2 : 3, diagonal ? 2 : 1, diagonal ? 4 : 3};
      for (int t = 0; t < 4; ++t)
        for (int l = 0; l < 5; ++l) {
          const int at = 5 * j + off[t];
          s.t[df][t][l][j] = static_cast<uint8_t>(at / 16 == l ? at % 16 : 0x80);
        }
    }
  return s;
}
alignas(16) constexpr Step5Tables kStep5 = step5Tables();

int64_t green5x8(uint8_t* out, const uint8_t* r1, const uint8_t* r3, int64_t n, int q) {
  const hn::Full128<uint8_t> d8;
  const hn::Full128<uint16_t> d16;
  const hn::Full64<uint8_t> d8h;
  const auto& tab = kStep5.t[q & 1];
  int64_t j = 0;
  for (; j + 16 <= n; j += 16) {
    hn::Vec<decltype(d8)> a[5], b[5];
#pragma GCC unroll 5
    for (int l = 0; l < 5; ++l) a[l] = hn::LoadU(d8, r1 + 5 * j + 16 * l), b[l] = hn::LoadU(d8, r3 + 5 * j + 16 * l);
    hn::Vec<decltype(d8)> term[4];
#pragma GCC unroll 4
    for (int t = 0; t < 4; ++t) {
      const auto* from = t < 2 ? a : b;
      auto v = hn::TableLookupBytesOr0(from[0], hn::Load(d8, tab[t][0]));
#pragma GCC unroll 4
      for (int l = 1; l < 5; ++l) v = hn::Or(v, hn::TableLookupBytesOr0(from[l], hn::Load(d8, tab[t][l])));
      term[t] = v;
    }
    auto lo = hn::Zero(d16), hi = hn::Zero(d16);
#pragma GCC unroll 4
    for (int t = 0; t < 4; ++t) {
      lo = hn::Add(lo, hn::PromoteTo(d16, hn::LowerHalf(d8h, term[t])));
      hi = hn::Add(hi, hn::PromoteTo(d16, hn::UpperHalf(d8h, term[t])));
    }
    // Sums of four bytes, a quarter of them below 256.
    hn::StoreU(hn::Combine(d8, hn::TruncateTo(d8h, hn::ShiftRight<2>(hi)), hn::TruncateTo(d8h, hn::ShiftRight<2>(lo))),
               d8, out + j);
  }
  return j;
}

}  // namespace
#endif  // HWY_TARGET != HWY_SCALAR

// Whole vectors of blocks from the first at step 3 (kind: which block
// parity takes the corners), 5 or 6 (kind: q); the scalar body does the rest.
int64_t BlockGreenV(uint8_t* out, const uint8_t* const* rows, int64_t n, int step, int kind, bool wide, int shift) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)rows, (void)n, (void)step, (void)kind, (void)wide, (void)shift;
  return 0;
#else
  if (step == 3) return wide ? green3<uint16_t>(out, rows, n, kind, shift) : green3<uint8_t>(out, rows, n, kind, 0);
  // Step 5 of 16-bit samples stays scalar: staged column sums and every
  // fifth of their five-column sums came out no faster than the scalar body.
  if (step == 5) return wide ? 0 : green5x8(out, rows[1], rows[3], n, kind);
  return wide ? green6<uint16_t>(out, rows, n, kind, shift) : green6<uint8_t>(out, rows, n, kind, 0);
#endif
}

// Whole vectors of pixels: the three table entries by indexed loads, the
// matrix in 32-bit lanes (the caller has checked that no sum leaves them).
int64_t DemosaicMapV(uint8_t* out, const int32_t* r, const int32_t* g, const int32_t* b, int64_t n,
                     const DemosaicMap* map) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)r, (void)g, (void)b, (void)n, (void)map;
  return 0;
#else
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int64_t N = static_cast<int64_t>(hn::Lanes(d));
  const auto last = hn::Set(d, map->last), zero = hn::Zero(d), top = hn::Set(d, 255);
  int64_t i = 0;
  for (; i + N <= n; i += N) {
    const auto R = hn::GatherIndex(d, map->table[0], hn::Min(hn::LoadU(d, r + i), last));
    const auto G = hn::GatherIndex(d, map->table[1], hn::Min(hn::LoadU(d, g + i), last));
    const auto B = hn::GatherIndex(d, map->table[2], hn::Min(hn::LoadU(d, b + i), last));
    hn::Vec<decltype(d8)> byte[3];
    for (int k = 0; k < 3; ++k) {
      const auto s = hn::Add(hn::Add(hn::Mul(hn::Set(d, map->m[3 * k]), R), hn::Mul(hn::Set(d, map->m[3 * k + 1]), G)),
                             hn::Mul(hn::Set(d, map->m[3 * k + 2]), B));
      byte[k] = hn::DemoteTo(d8, hn::Min(hn::Max(hn::ShiftRight<17>(s), zero), top));
    }
    hn::StoreInterleaved3(byte[0], byte[1], byte[2], d8, out + 3 * i);
  }
  return i;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_image {

HWY_EXPORT(UyvyPackV);
HWY_EXPORT(UyvyUnpackV);
HWY_EXPORT(Unpack10To16V);
HWY_EXPORT(M8l2UnpackV);
HWY_EXPORT(M8l2GreenV);
HWY_EXPORT(BlockGreenV);
HWY_EXPORT(DemosaicMapV);

int64_t uyvyPackRow(uint8_t* out, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, int64_t pairs, bool from16) {
  const int64_t whole = pairs / 3, outBytes = 16 * whole;
  int64_t done = 0;
  if (!kel_com_bytesMeet(out, outBytes, ly, 12 * whole) && !kel_com_bytesMeet(out, outBytes, lu, 6 * whole) &&
      !kel_com_bytesMeet(out, outBytes, lv, 6 * whole))
    done = HWY_DYNAMIC_DISPATCH(UyvyPackV)(out, ly, lu, lv, whole, from16);
  uyvyPackRow_C(out, ly, lu, lv, pairs, done, from16);
  return 3 * done;
}

int64_t uyvyUnpackRow(uint8_t* ly, uint8_t* lu, uint8_t* lv, const uint8_t* in, int64_t pairs, bool to16) {
  const int64_t whole = pairs / 3, inBytes = 16 * whole;
  int64_t done = 0;
  if (!kel_com_bytesMeet(in, inBytes, ly, 12 * whole) && !kel_com_bytesMeet(in, inBytes, lu, 6 * whole) && !kel_com_bytesMeet(in, inBytes, lv, 6 * whole) &&
      !kel_com_bytesMeet(ly, 12 * whole, lu, 6 * whole) && !kel_com_bytesMeet(ly, 12 * whole, lv, 6 * whole) &&
      !kel_com_bytesMeet(lu, 6 * whole, lv, 6 * whole))
    done = HWY_DYNAMIC_DISPATCH(UyvyUnpackV)(ly, lu, lv, in, whole, to16);
  uyvyUnpackRow_C(ly, lu, lv, in, pairs, done, to16);
  return 3 * done;
}

int64_t unpack10To16Row(uint8_t* out, const uint8_t* in, int64_t n) {
  const int64_t words = n / 3;
  int64_t done = 0;
  if (!kel_com_bytesMeet(out, 6 * words, in, 4 * words)) done = HWY_DYNAMIC_DISPATCH(Unpack10To16V)(out, in, words);
  unpack10To16Row_C(out, in, n, 3 * done);
  return 3 * done;
}

int64_t m8l2UnpackRow(uint8_t* out, const uint8_t* in, int32_t w) {
  // Groups whose 5 bytes lie inside the row, less those whose pair would read
  // past its end (16 bytes from a pair's start, 10 of them its own).
  const int64_t inBytes = (int64_t{w} + 3) / 4 * 5, readable = inBytes >= 16 ? (inBytes - 16) / 5 + 2 : 0;
  const int64_t whole = w / 4 < readable ? w / 4 : readable;
  int64_t done = 0;
  if (!kel_com_bytesMeet(out, 8 * whole, in, inBytes)) done = HWY_DYNAMIC_DISPATCH(M8l2UnpackV)(out, in, whole);
  m8l2UnpackRow_C(out, in, w, static_cast<int32_t>(4 * done));
  return 4 * done;
}

int64_t m8l2GreenRow(uint8_t* out, const uint8_t* row, int32_t x0, int32_t n, int32_t srcW, int q) {
  // Outputs up to the first whole group by the scalar body; then runs of 16
  // whose loads (26 bytes from the run's first group) stay inside the row.
  const int32_t pre = n < ((4 - (x0 & 3)) & 3) ? n : ((4 - (x0 & 3)) & 3);
  m8l2GreenRow_C(out, row, x0, pre, srcW, q, 0);
  const int64_t first = (int64_t{x0} + pre) / 4 * 5, rowBytes = (int64_t{srcW} + 3) / 4 * 5;
  const int64_t byBytes = rowBytes - first >= 26 ? (rowBytes - first - 26) / 20 + 1 : 0;
  const int64_t runs = (n - pre) / 16 < byBytes ? (n - pre) / 16 : byBytes;
  int64_t done = 0;
  if (runs > 0 && !kel_com_bytesMeet(out + pre, 16 * runs, row + first, 20 * runs + 6))
    done = HWY_DYNAMIC_DISPATCH(M8l2GreenV)(out + pre, row + first, runs, q);
  m8l2GreenRow_C(out, row, x0, n, srcW, q, pre + static_cast<int32_t>(16 * done));
  return 16 * done;
}

// Green of `step` block rows: the vector body from the row's first block
// unless the output row meets a block row, then the scalar body from where
// it stopped.
template <int Step, class Scalar>
int64_t blockGreenRow(uint8_t* out, const uint8_t* const rows[Step], int32_t x0, int32_t n, int kind, bool wide,
                   int shift, Scalar scalar) {
  const int64_t bytes = wide ? 2 : 1, span = bytes * Step * int64_t{n};
  const uint8_t* at[Step];
  bool met = false;
  for (int y = 0; y < Step; ++y) {
    at[y] = rows[y] + bytes * x0;
    met = met || kel_com_bytesMeet(out, n, at[y], span);
  }
  const int64_t done = met ? 0 : HWY_DYNAMIC_DISPATCH(BlockGreenV)(out, at, n, Step, kind, wide, shift);
  scalar(out, rows, x0, n, kind, wide, shift, static_cast<int32_t>(done));
  return done;
}

int64_t green3Row(uint8_t* out, const uint8_t* const rows[3], int32_t x0, int32_t n, int first, bool wide, int shift) {
  return blockGreenRow<3>(out, rows, x0, n, first, wide, shift, green3Row_C);
}

int64_t green5Row(uint8_t* out, const uint8_t* const rows[5], int32_t x0, int32_t n, int q, bool wide, int shift) {
  return blockGreenRow<5>(out, rows, x0, n, q, wide, shift, green5Row_C);
}

int64_t green6Row(uint8_t* out, const uint8_t* const rows[6], int32_t x0, int32_t n, int q, bool wide, int shift) {
  return blockGreenRow<6>(out, rows, x0, n, q, wide, shift, green6Row_C);
}

int64_t demosaicMapRow(uint8_t* out, const int32_t* r, const int32_t* g, const int32_t* b, int32_t n,
                    const DemosaicMap& map) {
  const int64_t outBytes = 3 * int64_t{n}, inBytes = 4 * int64_t{n};
  int64_t done = 0;
  if (map.fits32 && !kel_com_bytesMeet(out, outBytes, r, inBytes) && !kel_com_bytesMeet(out, outBytes, g, inBytes) &&
      !kel_com_bytesMeet(out, outBytes, b, inBytes))
    done = HWY_DYNAMIC_DISPATCH(DemosaicMapV)(out, r, g, b, n, &map);
  demosaicMapRow_C(out, r, g, b, n, map, static_cast<int32_t>(done));
  return done;
}

}  // namespace kel_com_image
#endif  // HWY_ONCE
