// 4:2:0 semi-planar -> packed RGB rows. The C rows hold the arithmetic: per
// 2x2 block three chroma offsets in Q15 (floored), added to each luma sample
// and clamped. The vector rows compute the offsets of two pairs in each 32-bit
// lane, exactly as the C rows do, pack them to one 16-bit lane per pair, and
// widen each to the bytes of its pair's two pixels.
#include "common/image/yuv_rgb_rows.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/image/yuv_rgb_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_image {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Byte position -> channel (0 R, 1 G, 2 B, 3 alpha) of each layout.
template <int Bpp, int R, int G, int B>
struct Packed {
  static constexpr int kBpp = Bpp;
  template <int Pos, class V>
  static V at(V r, V g, V b, V a) {
    return Pos == R ? r : Pos == G ? g : Pos == B ? b : a;
  }
};

template <class D32>
HWY_INLINE hn::Vec<D32> floorQ15(hn::Vec<D32> v) {
  return hn::ShiftRight<15>(v);
}

// Offsets of a pair from its U and V (32-bit lanes, 0..255).
template <class D32>
HWY_INLINE void offsets(D32 d, hn::Vec<D32> u, hn::Vec<D32> v, hn::Vec<D32>& r, hn::Vec<D32>& g, hn::Vec<D32>& b) {
  r = floorQ15<D32>(hn::Sub(hn::Mul(v, hn::Set(d, 45941)), hn::Set(d, 5864064)));
  g = floorQ15<D32>(
      hn::Sub(hn::Sub(hn::Set(d, 4455168), hn::Mul(u, hn::Set(d, 11272))), hn::Mul(v, hn::Set(d, 23396))));
  b = floorQ15<D32>(hn::Sub(hn::Mul(u, hn::Set(d, 58065)), hn::Set(d, 7415936)));
}

template <class L, bool Vu, bool Two>
int32_t rowsT(const uint8_t* HWY_RESTRICT c, const uint8_t* HWY_RESTRICT y0, const uint8_t* HWY_RESTRICT y1,
              uint8_t* HWY_RESTRICT d0, uint8_t* HWY_RESTRICT d1, int32_t w) {
  const hn::ScalableTag<uint8_t> d8;
  const hn::Repartition<uint16_t, decltype(d8)> du16;
  const hn::Repartition<int16_t, decltype(d8)> di16;
  const hn::Repartition<uint32_t, decltype(d8)> du32;
  const hn::Repartition<int32_t, decltype(d8)> di32;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d8));
  const auto byte = hn::Set(du32, 0xFFu);
  const auto lo16 = hn::Set(du32, 0xFFFFu);
  const auto zero = hn::Zero(di16);
  const auto alpha = hn::Set(d8, 255);
  // Two 16-bit lanes (the even and the odd pair) from 32-bit lanes.
  auto pack = [&](hn::Vec<decltype(di32)> e, hn::Vec<decltype(di32)> o) {
    return hn::BitCast(di16, hn::Or(hn::And(hn::BitCast(du32, e), lo16), hn::ShiftLeft<16>(hn::BitCast(du32, o))));
  };
  // A pair's offset (within -255..255) as its size up and its size down, each
  // byte repeated for the pair's two pixels: luma plus the offset clamped to a
  // byte is then one saturating add and one saturating subtract.
  struct Offset {
    hn::Vec<decltype(d8)> up, down;
  };
  auto split = [&](hn::Vec<decltype(di16)> t) {
    const auto up = hn::BitCast(du16, hn::Max(t, zero)), down = hn::BitCast(du16, hn::Max(hn::Sub(zero, t), zero));
    return Offset{hn::BitCast(d8, hn::Or(up, hn::ShiftLeft<8>(up))),
                  hn::BitCast(d8, hn::Or(down, hn::ShiftLeft<8>(down)))};
  };
  auto store = [&](const uint8_t* yr, uint8_t* dr, const Offset& tr, const Offset& tg, const Offset& tb) {
    const auto y = hn::LoadU(d8, yr);
    const auto r = hn::SaturatedSub(hn::SaturatedAdd(y, tr.up), tr.down);
    const auto g = hn::SaturatedSub(hn::SaturatedAdd(y, tg.up), tg.down);
    const auto b = hn::SaturatedSub(hn::SaturatedAdd(y, tb.up), tb.down);
    if (L::kBpp == 3) {
      hn::StoreInterleaved3(L::template at<0>(r, g, b, alpha), L::template at<1>(r, g, b, alpha),
                            L::template at<2>(r, g, b, alpha), d8, dr);
    } else {
      hn::StoreInterleaved4(L::template at<0>(r, g, b, alpha), L::template at<1>(r, g, b, alpha),
                            L::template at<2>(r, g, b, alpha), L::template at<3>(r, g, b, alpha), d8, dr);
    }
  };
  int32_t x = 0;
  for (; x + n <= w; x += n) {
    // Bytes 0..3 of a lane: the pair of pixels x, x+1 and the pair of x+2, x+3.
    const auto q = hn::BitCast(du32, hn::LoadU(d8, c + x));
    const auto b0 = hn::BitCast(di32, hn::And(q, byte));
    const auto b1 = hn::BitCast(di32, hn::And(hn::ShiftRight<8>(q), byte));
    const auto b2 = hn::BitCast(di32, hn::And(hn::ShiftRight<16>(q), byte));
    const auto b3 = hn::BitCast(di32, hn::ShiftRight<24>(q));
    hn::Vec<decltype(di32)> re, ge, be, ro, go, bo;
    offsets(di32, Vu ? b1 : b0, Vu ? b0 : b1, re, ge, be);
    offsets(di32, Vu ? b3 : b2, Vu ? b2 : b3, ro, go, bo);
    const Offset tr = split(pack(re, ro)), tg = split(pack(ge, go)), tb = split(pack(be, bo));
    store(y0 + x, d0 + static_cast<ptrdiff_t>(x) * L::kBpp, tr, tg, tb);
    if (Two) store(y1 + x, d1 + static_cast<ptrdiff_t>(x) * L::kBpp, tr, tg, tb);
  }
  return x;
}

template <class L>
int32_t rowsL(bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0, uint8_t* d1, int32_t w) {
  if (y1 != nullptr)
    return vu ? rowsT<L, true, true>(c, y0, y1, d0, d1, w) : rowsT<L, false, true>(c, y0, y1, d0, d1, w);
  return vu ? rowsT<L, true, false>(c, y0, y1, d0, d1, w) : rowsT<L, false, false>(c, y0, y1, d0, d1, w);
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
    case kRgbRgb888:
      return rowsL<Packed<3, 0, 1, 2> >(vu, c, y0, y1, d0, d1, even);
    case kRgbBgr888:
      return rowsL<Packed<3, 2, 1, 0> >(vu, c, y0, y1, d0, d1, even);
    case kRgbRgba8888:
      return rowsL<Packed<4, 0, 1, 2> >(vu, c, y0, y1, d0, d1, even);
    case kRgbBgra8888:
      return rowsL<Packed<4, 2, 1, 0> >(vu, c, y0, y1, d0, d1, even);
    case kRgbArgb8888:
      return rowsL<Packed<4, 1, 2, 3> >(vu, c, y0, y1, d0, d1, even);
    default:
      return 0;
  }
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
constexpr RgbLayout kLayouts[kRgbLayoutCount] = {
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

void yuv420spToRgbRowsC(RgbLayoutId layout, bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1,
                        uint8_t* d0, uint8_t* d1, int32_t x0, int32_t w) {
  const RgbLayout& L = kLayouts[layout];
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

}  // namespace kel_com_image
#endif  // HWY_ONCE
