// 4:2:0 semi-planar -> packed RGB rows. The C rows hold the arithmetic: per
// 2x2 block three chroma offsets in Q15 (floored), added to each luma sample
// and clamped. The vector rows compute the offsets of two pairs in each 32-bit
// lane, exactly as the C rows do, pack them to one 16-bit lane per pair, and
// widen each to the bytes of its pair's two pixels. Beside them live the
// 4:2:0 repacking rows (chroma split and merge, packed 4:2:2, 10-bit words
// and samples), which only move and shift bytes.
#include "common/image/yuv_rgb_rows.h"

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <utility>

#include "common/base/byte_ranges.h"
#include "common/image/kernels_fill.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/image/yuv_rgb_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_image {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using D8 = hn::ScalableTag<uint8_t>;
using DU16 = hn::Repartition<uint16_t, D8>;
using DI16 = hn::Repartition<int16_t, D8>;
using DU32 = hn::Repartition<uint32_t, D8>;
using DI32 = hn::Repartition<int32_t, D8>;
using V8 = hn::Vec<D8>;
using VI16 = hn::Vec<DI16>;
using VI32 = hn::Vec<DI32>;

// Chroma of the n / 2 pairs under n pixels, one 16-bit lane (0..255) per pair.
template <bool Vu>
struct SemiChroma {
  const uint8_t* c;
  HWY_INLINE void load(int32_t x, VI16& u, VI16& v) const {
    const DI16 d;
    const auto q = hn::BitCast(d, hn::LoadU(D8(), c + x));
    const auto lo = hn::And(q, hn::Set(d, 0xFF)), hi = hn::BitCast(d, hn::ShiftRight<8>(hn::BitCast(DU16(), q)));
    u = Vu ? hi : lo;
    v = Vu ? lo : hi;
  }
};
struct PlanarChroma {
  const uint8_t *u, *v;
  HWY_INLINE void load(int32_t x, VI16& U, VI16& V) const {
    const DI16 d;
    const hn::Rebind<uint8_t, DI16> dh;
    U = hn::PromoteTo(d, hn::LoadU(dh, u + x / 2));
    V = hn::PromoteTo(d, hn::LoadU(dh, v + x / 2));
  }
};

// The offsets (within -255..255) that each colour form adds to a pair's
// luma, one 16-bit lane per pair.
//
// Q15, as the band jobs of the whole-image conversion take them: the
// products need 32 bits, so the even and the odd pairs of a 32-bit lane are
// computed apart and packed back into their 16-bit lanes.
struct Form15 {
  static HWY_INLINE void offsets(VI16 u, VI16 v, VI16& r, VI16& g, VI16& b) { split(u, v, r, g, b, of32); }
  template <class Of32>
  static HWY_INLINE void split(VI16 u, VI16 v, VI16& r, VI16& g, VI16& b, Of32 of) {
    const DI32 d;
    const DU32 du;
    const auto lo16 = hn::Set(du, 0xFFFFu);
    auto even = [&](VI16 t) { return hn::BitCast(d, hn::And(hn::BitCast(du, t), lo16)); };
    auto odd = [&](VI16 t) { return hn::BitCast(d, hn::ShiftRight<16>(hn::BitCast(du, t))); };
    auto pack = [&](VI32 e, VI32 o) {
      return hn::BitCast(DI16(), hn::Or(hn::And(hn::BitCast(du, e), lo16), hn::ShiftLeft<16>(hn::BitCast(du, o))));
    };
    VI32 re, ge, be, ro, go, bo;
    of(even(u), even(v), re, ge, be);
    of(odd(u), odd(v), ro, go, bo);
    r = pack(re, ro), g = pack(ge, go), b = pack(be, bo);
  }
  static HWY_INLINE void of32(VI32 u, VI32 v, VI32& r, VI32& g, VI32& b) {
    const DI32 d;
    r = hn::ShiftRight<15>(hn::Sub(hn::Mul(v, hn::Set(d, 45941)), hn::Set(d, 5864064)));
    g = hn::ShiftRight<15>(
        hn::Sub(hn::Sub(hn::Set(d, 4455168), hn::Mul(u, hn::Set(d, 11272))), hn::Mul(v, hn::Set(d, 23396))));
    b = hn::ShiftRight<15>(hn::Sub(hn::Mul(u, hn::Set(d, 58065)), hn::Set(d, 7415936)));
  }
};
// The 7-bit form of the 4:2:0 kernels, rounded: every product fits 16 bits.
struct Form7 {
  static HWY_INLINE void offsets(VI16 u, VI16 v, VI16& r, VI16& g, VI16& b) {
    const DI16 d;
    const auto e = hn::Sub(v, hn::Set(d, 128)), c = hn::Sub(u, hn::Set(d, 128)), half = hn::Set(d, 64);
    r = hn::ShiftRight<7>(hn::Add(hn::Mul(e, hn::Set(d, 179)), half));
    g = hn::ShiftRight<7>(hn::Sub(hn::Sub(half, hn::Mul(e, hn::Set(d, 91))), hn::Mul(c, hn::Set(d, 44))));
    b = hn::ShiftRight<7>(hn::Add(hn::Mul(c, hn::Set(d, 227)), half));
  }
};
// The 15-bit form of the 4:2:2 and 4:4:4 kernels, without rounding; the
// products need 32 bits as in Form15.
struct Form15Plain {
  static HWY_INLINE void offsets(VI16 u, VI16 v, VI16& r, VI16& g, VI16& b) {
    Form15::split(u, v, r, g, b, of32);
  }
  static HWY_INLINE void of32(VI32 u, VI32 v, VI32& r, VI32& g, VI32& b) {
    const DI32 d;
    const VI32 c = hn::Sub(u, hn::Set(d, 128)), e = hn::Sub(v, hn::Set(d, 128));
    r = hn::ShiftRight<15>(hn::Mul(e, hn::Set(d, 45941)));
    g = hn::Neg(hn::ShiftRight<15>(hn::Add(hn::Mul(c, hn::Set(d, 11272)), hn::Mul(e, hn::Set(d, 23396)))));
    b = hn::ShiftRight<15>(hn::Mul(c, hn::Set(d, 58065)));
  }
};
// The 6-bit form of the RGB planes: min(255, (max(64 Y + t, 0) + 32) >> 6)
// is Y + ((t + 32) >> 6) clamped to a byte, 64 Y being a whole multiple.
struct Form6 {
  static HWY_INLINE void offsets(VI16 u, VI16 v, VI16& r, VI16& g, VI16& b) {
    const DI16 d;
    const auto half = hn::Set(d, 32);
    r = hn::ShiftRight<6>(hn::Add(hn::Sub(hn::Mul(v, hn::Set(d, 89)), hn::Set(d, 11485)), half));
    g = hn::ShiftRight<6>(
        hn::Add(hn::Sub(hn::Set(d, 8669), hn::Add(hn::Mul(v, hn::Set(d, 45)), hn::Mul(u, hn::Set(d, 22)))), half));
    b = hn::ShiftRight<6>(hn::Add(hn::Sub(hn::Mul(u, hn::Set(d, 113)), hn::Set(d, 14516)), half));
  }
};

// Destinations of one row: packed pixels with the channel (0 R, 1 G, 2 B,
// 3 alpha) of each byte fixed, or given at run time, or three planes.
template <int Bpp, int R, int G, int B>
struct Packed {
  uint8_t* row;
  template <int Pos>
  static HWY_INLINE V8 at(V8 r, V8 g, V8 b, V8 a) {
    return Pos == R ? r : Pos == G ? g : Pos == B ? b : a;
  }
  HWY_INLINE void store(int32_t x, V8 r, V8 g, V8 b, V8 a) const {
    const D8 d;
    uint8_t* p = row + static_cast<ptrdiff_t>(x) * Bpp;
    if (Bpp == 3)
      hn::StoreInterleaved3(at<0>(r, g, b, a), at<1>(r, g, b, a), at<2>(r, g, b, a), d, p);
    else
      hn::StoreInterleaved4(at<0>(r, g, b, a), at<1>(r, g, b, a), at<2>(r, g, b, a), at<3>(r, g, b, a), d, p);
  }
};
// Each byte of the pixel built from masks made once per row: the channel's
// vector where the byte holds it, 0 elsewhere.
struct AnyPacked4 {
  uint8_t* row;
  V8 mr[4], mg[4], mb[4], ma[4];
  AnyPacked4(uint8_t* p, const int* chan) : row(p) {
    const D8 d;
    for (int k = 0; k < 4; ++k) {
      mr[k] = chan[k] == 0 ? hn::Set(d, 0xFF) : hn::Zero(d);
      mg[k] = chan[k] == 1 ? hn::Set(d, 0xFF) : hn::Zero(d);
      mb[k] = chan[k] == 2 ? hn::Set(d, 0xFF) : hn::Zero(d);
      ma[k] = chan[k] == 3 ? hn::Set(d, 0xFF) : hn::Zero(d);
    }
  }
  HWY_INLINE V8 at(int k, V8 r, V8 g, V8 b) const {
    return hn::Or(hn::Or(hn::And(mr[k], r), hn::And(mg[k], g)), hn::Or(hn::And(mb[k], b), ma[k]));
  }
  HWY_INLINE void store(int32_t x, V8 r, V8 g, V8 b, V8) const {
    hn::StoreInterleaved4(at(0, r, g, b), at(1, r, g, b), at(2, r, g, b), at(3, r, g, b), D8(),
                          row + static_cast<ptrdiff_t>(x) * 4);
  }
};
struct Planes {
  uint8_t* const* p;  // R, G, B rows
  HWY_INLINE void store(int32_t x, V8 r, V8 g, V8 b, V8) const {
    const D8 d;
    hn::StoreU(r, d, p[0] + x);
    hn::StoreU(g, d, p[1] + x);
    hn::StoreU(b, d, p[2] + x);
  }
};

// Whole vectors of one row pair (or of one row when Two is false); returns
// the pixels converted (even, from 0).
template <class Form, class Chroma, class Out, bool Two>
int32_t rowsT(const Chroma& ch, const uint8_t* HWY_RESTRICT y0, const uint8_t* HWY_RESTRICT y1, const Out& o0,
              const Out& o1, int32_t w) {
  const D8 d8;
  const DU16 du16;
  const DI16 di16;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d8));
  const auto zero = hn::Zero(di16);
  const auto alpha = hn::Set(d8, 255);
  // A pair's offset as its size up and its size down, each byte repeated for
  // the pair's two pixels: luma plus the offset clamped to a byte is then one
  // saturating add and one saturating subtract.
  struct Offset {
    V8 up, down;
  };
  auto split = [&](VI16 t) {
    const auto up = hn::BitCast(du16, hn::Max(t, zero)), down = hn::BitCast(du16, hn::Max(hn::Sub(zero, t), zero));
    return Offset{hn::BitCast(d8, hn::Or(up, hn::ShiftLeft<8>(up))),
                  hn::BitCast(d8, hn::Or(down, hn::ShiftLeft<8>(down)))};
  };
  auto put = [&](const uint8_t* yr, const Out& o, int32_t x, const Offset& tr, const Offset& tg, const Offset& tb) {
    const auto y = hn::LoadU(d8, yr + x);
    o.store(x, hn::SaturatedSub(hn::SaturatedAdd(y, tr.up), tr.down),
            hn::SaturatedSub(hn::SaturatedAdd(y, tg.up), tg.down),
            hn::SaturatedSub(hn::SaturatedAdd(y, tb.up), tb.down), alpha);
  };
  int32_t x = 0;
  for (; x + n <= w; x += n) {
    VI16 u, v, r, g, b;
    ch.load(x, u, v);
    Form::offsets(u, v, r, g, b);
    const Offset tr = split(r), tg = split(g), tb = split(b);
    put(y0, o0, x, tr, tg, tb);
    if (Two) put(y1, o1, x, tr, tg, tb);
  }
  return x;
}

template <class Form, class Chroma, class Out>
int32_t rowsOneOrTwo(const Chroma& ch, const uint8_t* y0, const uint8_t* y1, const Out& o0, const Out& o1, int32_t w) {
  return y1 != nullptr ? rowsT<Form, Chroma, Out, true>(ch, y0, y1, o0, o1, w)
                       : rowsT<Form, Chroma, Out, false>(ch, y0, y1, o0, o1, w);
}

template <class Form, class Out>
int32_t bySemiOrder(bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1, const Out& o0, const Out& o1,
                    int32_t w) {
  return vu ? rowsOneOrTwo<Form>(SemiChroma<true>{c}, y0, y1, o0, o1, w)
            : rowsOneOrTwo<Form>(SemiChroma<false>{c}, y0, y1, o0, o1, w);
}

template <class Form, int Bpp, int R, int G, int B>
int32_t packedQ(bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0, uint8_t* d1, int32_t w) {
  using P = Packed<Bpp, R, G, B>;
  return bySemiOrder<Form>(vu, c, y0, y1, P{d0}, P{d1}, w);
}

// Rows of a colour form through any chroma reader into any packed layout.
template <class Form, class Chroma>
int32_t rowsPacked(const Chroma& ch, const uint8_t* y0, const uint8_t* y1, uint8_t* d0, uint8_t* d1, int32_t w, int32_t bpp,
              const int* pos, const int* chan) {
  if (bpp == 3) {
    if (pos[0] == 0 && pos[1] == 1 && pos[2] == 2)
      return rowsOneOrTwo<Form>(ch, y0, y1, Packed<3, 0, 1, 2>{d0}, Packed<3, 0, 1, 2>{d1}, w);
    if (pos[0] == 2 && pos[1] == 1 && pos[2] == 0)
      return rowsOneOrTwo<Form>(ch, y0, y1, Packed<3, 2, 1, 0>{d0}, Packed<3, 2, 1, 0>{d1}, w);
    return 0;
  }
  // The orders of the conversion's band jobs are fixed; the others choose
  // their bytes at run time.
  if (pos[0] == 0 && pos[1] == 1 && pos[2] == 2 && pos[3] == 3)
    return rowsOneOrTwo<Form>(ch, y0, y1, Packed<4, 0, 1, 2>{d0}, Packed<4, 0, 1, 2>{d1}, w);
  if (pos[0] == 2 && pos[1] == 1 && pos[2] == 0 && pos[3] == 3)
    return rowsOneOrTwo<Form>(ch, y0, y1, Packed<4, 2, 1, 0>{d0}, Packed<4, 2, 1, 0>{d1}, w);
  if (pos[0] == 1 && pos[1] == 2 && pos[2] == 3 && pos[3] == 0)
    return rowsOneOrTwo<Form>(ch, y0, y1, Packed<4, 1, 2, 3>{d0}, Packed<4, 1, 2, 3>{d1}, w);
  return rowsOneOrTwo<Form>(ch, y0, y1, AnyPacked4(d0, chan), AnyPacked4(d1, chan), w);
}

#endif  // HWY_TARGET != HWY_SCALAR

// Columns converted (even, from 0): the rest is left to the C rows.
int32_t Yuv420spToRgbVec(int32_t layout, bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0,
                         uint8_t* d1, int32_t w) {
#if HWY_TARGET == HWY_SCALAR
  (void)layout, (void)vu, (void)c, (void)y0, (void)y1, (void)d0, (void)d1, (void)w;
  return 0;
#else
  const int32_t even = w & ~1;
  switch (layout) {
    case kRgbRgb888: return packedQ<Form15, 3, 0, 1, 2>(vu, c, y0, y1, d0, d1, even);
    case kRgbBgr888: return packedQ<Form15, 3, 2, 1, 0>(vu, c, y0, y1, d0, d1, even);
    case kRgbRgba8888: return packedQ<Form15, 4, 0, 1, 2>(vu, c, y0, y1, d0, d1, even);
    case kRgbBgra8888: return packedQ<Form15, 4, 2, 1, 0>(vu, c, y0, y1, d0, d1, even);
    case kRgbArgb8888: return packedQ<Form15, 4, 1, 2, 3>(vu, c, y0, y1, d0, d1, even);
    default: return 0;
  }
#endif
}

#if HWY_TARGET != HWY_SCALAR
template <class Form>
int32_t byChroma(const Chroma420Row& c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0, uint8_t* d1, int32_t w,
                 int32_t bpp, const int* pos, const int* chan) {
  if (c.step == 1) return rowsPacked<Form>(PlanarChroma{c.u, c.v}, y0, y1, d0, d1, w, bpp, pos, chan);
  if (c.u < c.v) return rowsPacked<Form>(SemiChroma<false>{c.u}, y0, y1, d0, d1, w, bpp, pos, chan);
  return rowsPacked<Form>(SemiChroma<true>{c.v}, y0, y1, d0, d1, w, bpp, pos, chan);
}
#endif

// pos: byte of R, G, B and alpha; chan: the channel of each byte.
int32_t YuvToRgbPairsVec(int32_t form, const Chroma420Row& c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0,
                         uint8_t* d1, int32_t w, int32_t bpp, const int* pos, const int* chan) {
#if HWY_TARGET == HWY_SCALAR
  (void)form, (void)c, (void)y0, (void)y1, (void)d0, (void)d1, (void)w, (void)bpp, (void)pos, (void)chan;
  return 0;
#else
  const int32_t even = w & ~1;
  return form == kColour15 ? byChroma<Form15Plain>(c, y0, y1, d0, d1, even, bpp, pos, chan)
                           : byChroma<Form7>(c, y0, y1, d0, d1, even, bpp, pos, chan);
#endif
}

int32_t RgbPlanes6Vec(const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* const* p0, uint8_t* const* p1,
                      int32_t w) {
#if HWY_TARGET == HWY_SCALAR
  (void)c, (void)y0, (void)y1, (void)p0, (void)p1, (void)w;
  return 0;
#else
  return rowsOneOrTwo<Form6>(SemiChroma<false>{c}, y0, y1, Planes{p0}, Planes{p1}, w);
#endif
}

// Chroma pairs split into two rows and merged back, a whole vector of pairs
// per step.
int32_t SplitPairsVec(uint8_t* first, uint8_t* second, const uint8_t* c, int32_t n) {
  const hn::ScalableTag<uint8_t> d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + N <= n; i += N) {
    hn::Vec<decltype(d)> a, b;
    hn::LoadInterleaved2(d, c + 2 * static_cast<ptrdiff_t>(i), a, b);
    hn::StoreU(a, d, first + i);
    hn::StoreU(b, d, second + i);
  }
  return i;
}

// The merge's interleave crosses 128-bit blocks: on 512-bit vectors it ran
// a sixth slower than on 256-bit ones, so its vectors are held to 32 bytes.
int32_t MergePairsVec(uint8_t* c, const uint8_t* first, const uint8_t* second, int32_t n) {
  const hn::CappedTag<uint8_t, 32> d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + N <= n; i += N)
    hn::StoreInterleaved2(hn::LoadU(d, first + i), hn::LoadU(d, second + i), d, c + 2 * static_cast<ptrdiff_t>(i));
  return i;
}

// The eight packed 4:2:2 orders are the luma row and the chroma row (its
// pairs swapped for V first) interleaved byte by byte (YUYV, UYVY and
// kin) or two bytes by two (YYUV, UVYY and kin), one of them first: a
// vector of pixels per step.
//
// These rows stream memory through little arithmetic: 512-bit vectors and
// their cross-block permutes ran them slower than 256-bit ones, so the
// vectors are held to 32 bytes.
using D8Stream = hn::CappedTag<uint8_t, 32>;

#if HWY_TARGET != HWY_SCALAR
template <bool Words, bool LumaFirst, bool Swap>
int32_t zipRows(uint8_t* out, const uint8_t* y, const uint8_t* c, int32_t w) {
  const D8Stream d;
  const hn::Repartition<uint16_t, decltype(d)> d16;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  int32_t x = 0;
  for (; x + N <= w; x += N) {
    const auto vy = hn::LoadU(d, y + x);
    auto vc = hn::BitCast(d16, hn::LoadU(d, c + x));
    if (Swap) vc = hn::Or(hn::ShiftLeft<8>(vc), hn::ShiftRight<8>(vc));
    const auto first = LumaFirst ? vy : hn::BitCast(d, vc), second = LumaFirst ? hn::BitCast(d, vc) : vy;
    if (Words) {
      hn::StoreInterleaved2(hn::BitCast(d16, first), hn::BitCast(d16, second), d16,
                            reinterpret_cast<uint16_t*>(out + 2 * static_cast<ptrdiff_t>(x)));
    } else {
      hn::StoreInterleaved2(first, second, d, out + 2 * static_cast<ptrdiff_t>(x));
    }
  }
  return x;
}

template <bool Words, bool LumaFirst>
int32_t zipRowsSwapped(bool swap, uint8_t* out, const uint8_t* y, const uint8_t* c, int32_t w) {
  return swap ? zipRows<Words, LumaFirst, true>(out, y, c, w) : zipRows<Words, LumaFirst, false>(out, y, c, w);
}
#endif

// Packed 4:2:2 from a luma row and its chroma pairs; chan gives the stream
// of each byte of a pixel pair (0, 1 the lumas, 2, 3 the chroma bytes).
// Orders that are no zip of the two rows split both into their two streams
// and store the four interleaved, a vector of pixel pairs per step.
int32_t Packed422Vec(uint8_t* out, const uint8_t* y, const uint8_t* c, int32_t w, const int* chan) {
#if HWY_TARGET != HWY_SCALAR
  if (chan[0] == 0 && chan[2] == 1) return zipRowsSwapped<false, true>(chan[1] == 3, out, y, c, w);
  if (chan[1] == 0 && chan[3] == 1) return zipRowsSwapped<false, false>(chan[0] == 3, out, y, c, w);
  if (chan[0] == 0 && chan[1] == 1) return zipRowsSwapped<true, true>(chan[2] == 3, out, y, c, w);
  if (chan[2] == 0 && chan[3] == 1) return zipRowsSwapped<true, false>(chan[0] == 3, out, y, c, w);
#endif
  const D8Stream d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  int32_t x = 0;
  for (; x + 2 * N <= w; x += 2 * N) {
    hn::Vec<decltype(d)> s[4];
    hn::LoadInterleaved2(d, y + x, s[0], s[1]);
    hn::LoadInterleaved2(d, c + x, s[2], s[3]);
    hn::StoreInterleaved4(s[chan[0]], s[chan[1]], s[chan[2]], s[chan[3]], d, out + 2 * static_cast<ptrdiff_t>(x));
  }
  return x;
}

#if HWY_TARGET != HWY_SCALAR
// Quarter k (0..3) of a byte vector, widened to 32-bit lanes.
template <int K>
HWY_INLINE hn::Vec<DU32> quarterU32(hn::Vec<D8> v) {
  const hn::Half<D8> dh;
  const hn::Half<decltype(dh)> dq;
  const auto half = K < 2 ? hn::LowerHalf(dh, v) : hn::UpperHalf(dh, v);
  return hn::PromoteTo(DU32(), K % 2 == 0 ? hn::LowerHalf(dq, half) : hn::UpperHalf(dq, half));
}

template <int K>
HWY_INLINE void storeWords(uint8_t* out, hn::Vec<D8> a, hn::Vec<D8> b, hn::Vec<D8> c) {
  const DU32 d;
  const auto w = hn::Or(hn::Or(hn::ShiftLeft<2>(quarterU32<K>(a)), hn::ShiftLeft<12>(quarterU32<K>(b))),
                        hn::ShiftLeft<22>(quarterU32<K>(c)));
  hn::StoreU(w, d, reinterpret_cast<uint32_t*>(out + 4 * K * hn::Lanes(d)));
}
#endif

// Whole groups of three samples, a vector of groups per step: the samples
// split three ways, each third widened to 32 bits in quarters and shifted
// into its field.
int64_t Pack10Vec(uint8_t* out, const uint8_t* in, int64_t n) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)in, (void)n;
  return 0;
#else
  const D8 d;
  const int64_t N = static_cast<int64_t>(hn::Lanes(d));
  int64_t g = 0;
  for (; 3 * (g + N) <= n; g += N) {
    V8 a, b, c;
    hn::LoadInterleaved3(d, in + 3 * g, a, b, c);
    uint8_t* o = out + 4 * g;
    storeWords<0>(o, a, b, c);
    storeWords<1>(o, a, b, c);
    storeWords<2>(o, a, b, c);
    storeWords<3>(o, a, b, c);
  }
  return 3 * g;
#endif
}

int64_t Widen10Vec(uint8_t* out, const uint8_t* in, int64_t n) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)in, (void)n;
  return 0;
#else
  const D8Stream d;
  const hn::Repartition<uint16_t, D8Stream> d16;
  const hn::Half<D8Stream> dh;
  const int64_t N = static_cast<int64_t>(hn::Lanes(d));
  int64_t i = 0;
  for (; i + N <= n; i += N) {
    const auto v = hn::LoadU(d, in + i);
    uint16_t* o = reinterpret_cast<uint16_t*>(out + 2 * i);
    hn::StoreU(hn::ShiftLeft<2>(hn::PromoteTo(d16, hn::LowerHalf(dh, v))), d16, o);
    hn::StoreU(hn::ShiftLeft<2>(hn::PromoteTo(d16, hn::UpperHalf(dh, v))), d16, o + N / 2);
  }
  return i;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_image {
namespace {

inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Byte positions of R, G, B and of the alpha byte (-1: none) in a pixel.
struct RgbLayout {
  int bpp, r, g, b, a;
};
constexpr RgbLayout kRgbLayouts[kRgbLayoutCount] = {
    {3, 0, 1, 2, -1}, {3, 2, 1, 0, -1}, {4, 0, 1, 2, 3}, {4, 2, 1, 0, 3}, {4, 1, 2, 3, 0}};

// The three chroma offsets of a block, shared by its four pixels.
struct ChromaTerms {
  int32_t dR, dG, dB;
};
inline ChromaTerms chromaTerms(int32_t u, int32_t v) {
  return ChromaTerms{(45941 * v - 5864064) >> 15, (4455168 - 11272 * u - 23396 * v) >> 15, (58065 * u - 7415936) >> 15};
}

inline void putRgb(const RgbLayout& L, uint8_t* p, int32_t Y, const ChromaTerms& t) {
  p[L.r] = clamp255(Y + t.dR);
  p[L.g] = clamp255(Y + t.dG);
  p[L.b] = clamp255(Y + t.dB);
  if (L.a >= 0) p[L.a] = 255;
}

}  // namespace

HWY_EXPORT(Yuv420spToRgbVec);
HWY_EXPORT(YuvToRgbPairsVec);
HWY_EXPORT(RgbPlanes6Vec);
HWY_EXPORT(SplitPairsVec);
HWY_EXPORT(MergePairsVec);
HWY_EXPORT(Packed422Vec);
HWY_EXPORT(Pack10Vec);
HWY_EXPORT(Widen10Vec);

namespace {

// Whether a destination range meets any of the source ranges.
bool meetsAny(const void* d, size_t dn, std::initializer_list<std::pair<const void*, size_t>> sources) {
  for (const auto& s : sources)
    if (s.first != nullptr && kel_com_bytesMeet(d, dn, s.first, s.second)) return true;
  return false;
}

}  // namespace

void yuv420spToRgbRowsC(RgbLayoutId layout, bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1,
                        uint8_t* d0, uint8_t* d1, int32_t x0, int32_t w) {
  const RgbLayout& L = kRgbLayouts[layout];
  const int32_t wEven = w & ~1;
  for (int32_t x = x0; x < wEven; x += 2) {
    const ChromaTerms t = chromaTerms(c[x + (vu ? 1 : 0)], c[x + (vu ? 0 : 1)]);
    putRgb(L, d0 + x * L.bpp, y0[x], t);
    putRgb(L, d0 + (x + 1) * L.bpp, y0[x + 1], t);
    if (y1 != nullptr) {
      putRgb(L, d1 + x * L.bpp, y1[x], t);
      putRgb(L, d1 + (x + 1) * L.bpp, y1[x + 1], t);
    }
  }
  if (w & 1) {  // the last column's block is cut at the image's edge
    const ChromaTerms t = chromaTerms(c[wEven + (vu ? 1 : 0)], c[wEven + (vu ? 0 : 1)]);
    putRgb(L, d0 + wEven * L.bpp, y0[wEven], t);
    if (y1 != nullptr) putRgb(L, d1 + wEven * L.bpp, y1[wEven], t);
  }
}

void yuv420spToRgbRows(RgbLayoutId layout, bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0,
                       uint8_t* d1, int32_t w) {
  const int32_t done = HWY_DYNAMIC_DISPATCH(Yuv420spToRgbVec)(layout, vu, c, y0, y1, d0, d1, w);
  yuv420spToRgbRowsC(layout, vu, c, y0, y1, d0, d1, done, w);
}

int32_t yuvToRgbPairRows(ColourForm form, const Chroma420Row& c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0,
                         uint8_t* d1, int32_t w, int32_t bpp, const int pos[4]) {
  if (w < 2 || (bpp != 3 && bpp != 4)) return 0;
  // The channel of each byte; positions that are not a permutation of the
  // pixel's bytes (a byte written twice) stay with the C rows.
  int chan[4] = {-1, -1, -1, -1};
  for (int k = 0; k < bpp; ++k) {
    if (pos[k] < 0 || pos[k] >= bpp || chan[pos[k]] >= 0) return 0;
    chan[pos[k]] = k;
  }
  const size_t pairs = static_cast<size_t>(w + 1) / 2, out = static_cast<size_t>(w) * bpp;
  const std::initializer_list<std::pair<const void*, size_t>> sources = {
      {y0, static_cast<size_t>(w)}, {y1, static_cast<size_t>(w)}, {c.u, c.step * pairs}, {c.v, c.step * pairs}};
  if (meetsAny(d0, out, sources) || (d1 != nullptr && (meetsAny(d1, out, sources) || kel_com_bytesMeet(d0, out, d1, out))))
    return 0;
  return HWY_DYNAMIC_DISPATCH(YuvToRgbPairsVec)(form, c, y0, y1, d0, d1, w, bpp, pos, chan);
}

int32_t rgbPlanes6Rows(const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* const p0[3],
                       uint8_t* const p1[3], int32_t w) {
  const size_t n = static_cast<size_t>(w);
  const std::initializer_list<std::pair<const void*, size_t>> sources = {{y0, n}, {y1, n}, {c, n + 1}};
  for (int k = 0; k < 3; ++k) {
    if (meetsAny(p0[k], n, sources) || (y1 != nullptr && meetsAny(p1[k], n, sources))) return 0;
    for (int j = 0; j < 3; ++j)
      if ((j != k && kel_com_bytesMeet(p0[k], n, p0[j], n)) || (y1 != nullptr && kel_com_bytesMeet(p0[k], n, p1[j], n))) return 0;
  }
  return HWY_DYNAMIC_DISPATCH(RgbPlanes6Vec)(c, y0, y1, p0, p1, w);
}

void splitPairsRow_C(uint8_t* u, uint8_t* v, const uint8_t* c, int32_t n, int iu) {
  const int iv = 1 - iu;
  for (int32_t i = 0; i < n; ++i) u[i] = c[2 * i + iu], v[i] = c[2 * i + iv];
}

void mergePairsRow_C(uint8_t* c, const uint8_t* u, const uint8_t* v, int32_t n, int iu) {
  const int iv = 1 - iu;
  for (int32_t i = 0; i < n; ++i) c[2 * i + iu] = u[i], c[2 * i + iv] = v[i];
}

// Overlapping rows keep the C order of reads and writes.
void splitPairsRow(uint8_t* u, uint8_t* v, const uint8_t* c, int32_t n, int iu) {
  const size_t k = n > 0 ? static_cast<size_t>(n) : 0;
  int32_t done = 0;
  if (!kel_com_bytesMeet(u, k, c, 2 * k) && !kel_com_bytesMeet(v, k, c, 2 * k) && !kel_com_bytesMeet(u, k, v, k))
    done = iu == 0 ? HWY_DYNAMIC_DISPATCH(SplitPairsVec)(u, v, c, n) : HWY_DYNAMIC_DISPATCH(SplitPairsVec)(v, u, c, n);
  splitPairsRow_C(u + done, v + done, c + 2 * static_cast<ptrdiff_t>(done), n - done, iu);
}

int32_t mergePairsRow(uint8_t* c, const uint8_t* u, const uint8_t* v, int32_t n, int iu) {
  const size_t k = n > 0 ? static_cast<size_t>(n) : 0;
  int32_t done = 0;
  if (!kel_com_bytesMeet(c, 2 * k, u, k) && !kel_com_bytesMeet(c, 2 * k, v, k))
    done = iu == 0 ? HWY_DYNAMIC_DISPATCH(MergePairsVec)(c, u, v, n) : HWY_DYNAMIC_DISPATCH(MergePairsVec)(c, v, u, n);
  mergePairsRow_C(c + 2 * static_cast<ptrdiff_t>(done), u + done, v + done, n - done, iu);
  return done;
}

void packed422Row_C(uint8_t* out, const uint8_t* y, const uint8_t* c, int32_t w, const int pos[4]) {
  for (int32_t x = 0; x < w; x += 2, out += 4) {
    out[pos[0]] = y[x];
    out[pos[1]] = y[x + 1 < w ? x + 1 : x];
    out[pos[2]] = c[x];
    out[pos[3]] = c[x + 1];
  }
}

// The vector rows take whole pixel pairs when the positions are a
// permutation of the 4 bytes and the output meets neither source.
int32_t packed422Row(uint8_t* out, const uint8_t* y, const uint8_t* c, int32_t w, const int pos[4]) {
  const size_t n = w > 0 ? static_cast<size_t>(w) : 0, outBytes = 2 * ((n + 1) / 2) * 2;
  int chan[4] = {-1, -1, -1, -1};
  bool permutation = true;
  for (int k = 0; k < 4 && permutation; ++k) {
    permutation = pos[k] >= 0 && pos[k] < 4 && chan[pos[k]] < 0;
    if (permutation) chan[pos[k]] = k;
  }
  int32_t done = 0;
  if (permutation && !kel_com_bytesMeet(out, outBytes, y, n) && !kel_com_bytesMeet(out, outBytes, c, n + 1))
    done = HWY_DYNAMIC_DISPATCH(Packed422Vec)(out, y, c, w, chan);
  packed422Row_C(out + 2 * static_cast<ptrdiff_t>(done), y + done, c + done, w - done, pos);
  return done;
}

void pack10Row_C(uint8_t* out, const uint8_t* in, int64_t n) {
  for (int64_t i = 0; i < n; i += 3, out += 4) {
    uint32_t w = 0;
    for (int k = 0; k < 3 && i + k < n; ++k) w |= (static_cast<uint32_t>(in[i + k]) << 2) << (10 * k);
    store32(out, w);
  }
}

int64_t pack10Row(uint8_t* out, const uint8_t* in, int64_t n) {
  const size_t k = n > 0 ? static_cast<size_t>(n) : 0;
  int64_t done = 0;
  if (!kel_com_bytesMeet(out, 4 * ((k + 2) / 3), in, k)) done = HWY_DYNAMIC_DISPATCH(Pack10Vec)(out, in, n);
  pack10Row_C(out + 4 * (done / 3), in + done, n - done);
  return done;
}

void widen10Row_C(uint8_t* out, const uint8_t* in, int64_t n) {
  for (int64_t k = 0; k < n; ++k) store16(out + 2 * k, static_cast<uint32_t>(in[k]) << 2);
}

int64_t widen10Row(uint8_t* out, const uint8_t* in, int64_t n) {
  const size_t k = n > 0 ? static_cast<size_t>(n) : 0;
  int64_t done = 0;
  if (!kel_com_bytesMeet(out, 2 * k, in, k)) done = HWY_DYNAMIC_DISPATCH(Widen10Vec)(out, in, n);
  widen10Row_C(out + 2 * done, in + done, n - done);
  return done;
}

}  // namespace kel_com_image
#endif  // HWY_ONCE
