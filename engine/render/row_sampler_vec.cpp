// Vector bodies of the row samplers. Each lane gathers the 32-bit word at its
// top-left sample and the word one row below: a luma sample and its right
// neighbour are a word's two low bytes, a chroma pair and the pair to its
// right the whole word.
#include "engine/render/row_sampler_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/row_sampler_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The Q15 positions of one vector of outputs, lane i at (x + i dx, y + i dy),
// moved on a vector at a time; they wrap as the scalar loop's 32-bit adds do
// (unsigned lanes, read as signed).
template <class D>
struct Walk {
  using DU = hn::RebindToUnsigned<D>;
  D d;
  hn::Vec<DU> ux, uy, stepX, stepY;
  Walk(D d_, int32_t x0, int32_t y0, int32_t dx, int32_t dy) : d(d_) {
    const DU du;
    const auto iota = hn::Iota(du, 0);
    ux = hn::Add(hn::Set(du, static_cast<uint32_t>(x0)), hn::Mul(iota, hn::Set(du, static_cast<uint32_t>(dx))));
    uy = hn::Add(hn::Set(du, static_cast<uint32_t>(y0)), hn::Mul(iota, hn::Set(du, static_cast<uint32_t>(dy))));
    stepX = hn::Set(du, static_cast<uint32_t>(dx) * static_cast<uint32_t>(hn::Lanes(du)));
    stepY = hn::Set(du, static_cast<uint32_t>(dy) * static_cast<uint32_t>(hn::Lanes(du)));
  }
  hn::Vec<D> x() const { return hn::BitCast(d, ux); }
  hn::Vec<D> y() const { return hn::BitCast(d, uy); }
  void advance() {
    ux = hn::Add(ux, stepX);
    uy = hn::Add(uy, stepY);
  }
};

// The 7-bit kernel of each lane from the words t (its row) and b (the row
// below) at the lane's position (x, y).
template <class D>
hn::Vec<D> Kernel7(D d, hn::Vec<D> t, hn::Vec<D> b, hn::Vec<D> x, hn::Vec<D> y) {
  const auto low = hn::Set(d, 0xFF), frac = hn::Set(d, 127), full = hn::Set(d, 128);
  const auto fx = hn::And(hn::ShiftRight<8>(x), frac), fy = hn::And(hn::ShiftRight<8>(y), frac);
  const auto gx = hn::Sub(full, fx);
  const auto top = hn::Add(hn::Mul(gx, hn::And(t, low)), hn::Mul(fx, hn::And(hn::ShiftRight<8>(t), low)));
  const auto bottom = hn::Add(hn::Mul(gx, hn::And(b, low)), hn::Mul(fx, hn::And(hn::ShiftRight<8>(b), low)));
  return hn::ShiftRight<14>(hn::Add(hn::Add(hn::Mul(fy, bottom), hn::Mul(hn::Sub(full, fy), top)), hn::Set(d, 8192)));
}

// A vector of at most eight lanes on one source row whose samples and right
// neighbours lie within 16 bytes takes its words from one 16-byte load of
// each row instead of gathers (the lanes' bytes picked out of each 128-bit
// block, which holds the whole load); the others gather.
int32_t LumaBilinearVec(uint8_t* HWY_RESTRICT out, int32_t n, const uint8_t* plane, int32_t stride, int32_t end,
                        int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t lift) {
  const hn::CappedTag<int32_t, 8> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
#if HWY_TARGET != HWY_SCALAR
  const hn::Repartition<uint8_t, decltype(d)> bytes;
  // Bytes 2 and 3 of each lane's word are not read: index 0x80 gives 0.
  const auto pick = hn::Set(d, static_cast<int32_t>(0x80800100u));
#endif
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const int32_t* base = reinterpret_cast<const int32_t*>(plane);
  const auto down = hn::Set(d, stride), floor = hn::Set(d, lift);
  Walk<decltype(d)> p(d, x, y, dx, dy);
  int32_t i = 0;
  for (; i + N <= n; i += N) {
    hn::Vec<decltype(d)> t, b;
#if HWY_TARGET != HWY_SCALAR
    // The row lies inside the plane, so its positions do not wrap.
    const int64_t x0 = static_cast<int64_t>(x) + static_cast<int64_t>(i) * dx;
    const int64_t y0 = static_cast<int64_t>(y) + static_cast<int64_t>(i) * dy;
    const int64_t x1 = x0 + static_cast<int64_t>(N - 1) * dx, y1 = y0 + static_cast<int64_t>(N - 1) * dy;
    const int64_t first = (x0 < x1 ? x0 : x1) >> 15, last = (x0 < x1 ? x1 : x0) >> 15;
    const int64_t row = y0 >> 15;
    const int64_t at = row * stride + first;
    if ((y1 >> 15) == row && last - first <= 14 && at + stride + 16 <= end) {
      const auto rel = hn::Sub(hn::ShiftRight<15>(p.x()), hn::Set(d, static_cast<int32_t>(first)));
      const auto idx = hn::BitCast(bytes, hn::Add(pick, hn::Mul(rel, hn::Set(d, 0x0101))));
      t = hn::BitCast(d, hn::TableLookupBytesOr0(hn::LoadDup128(bytes, plane + at), idx));
      b = hn::BitCast(d, hn::TableLookupBytesOr0(hn::LoadDup128(bytes, plane + at + stride), idx));
    } else
#else
    (void)end;
#endif
    {
      const auto off = hn::Add(hn::Mul(hn::ShiftRight<15>(p.y()), down), hn::ShiftRight<15>(p.x()));
      t = hn::GatherOffset(d, base, off);
      b = hn::GatherOffset(d, base, hn::Add(off, down));
    }
    hn::StoreU(hn::DemoteTo(d8, hn::Max(Kernel7(d, t, b, p.x(), p.y()), floor)), d8, out + i);
    p.advance();
  }
  return i;
}

// Lanes outside the kernel's rows and columns give 0; a vector whose words
// could reach past the plane's last byte (at most end) ends the prefix.
int32_t LumaClampVec(uint8_t* HWY_RESTRICT out, int32_t n, const uint8_t* plane, int32_t stride, int32_t width,
                     int32_t height, int32_t end, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const int32_t* base = reinterpret_cast<const int32_t*>(plane);
  const auto down = hn::Set(d, stride), zero = hn::Zero(d);
  const auto lastCol = hn::Set(d, width - 1), lastRow = hn::Set(d, height - 1), limit = hn::Set(d, end - stride - 3);
  Walk<decltype(d)> p(d, x, y, dx, dy);
  int32_t i = 0;
  for (; i + N <= n; i += N) {
    const auto col = hn::Max(hn::ShiftRight<15>(p.x()), zero), row = hn::Max(hn::ShiftRight<15>(p.y()), zero);
    const auto valid = hn::And(hn::Lt(col, lastCol), hn::Lt(row, lastRow));
    if (hn::AllFalse(d, valid)) {
      hn::StoreU(hn::DemoteTo(d8, zero), d8, out + i);
      p.advance();
      continue;
    }
    // Lanes outside read where the furthest lane inside reads: the plane may
    // be a view whose first words belong to no one.
    const auto inside = hn::IfThenElseZero(valid, hn::Add(hn::Mul(hn::IfThenElseZero(valid, row), down), col));
    const auto off = hn::IfThenElse(valid, inside, hn::MaxOfLanes(d, inside));
    if (!hn::AllTrue(d, hn::Lt(off, limit))) break;
    const auto t = hn::GatherOffset(d, base, off);
    const auto b = hn::GatherOffset(d, base, hn::Add(off, down));
    hn::StoreU(hn::DemoteTo(d8, hn::IfThenElseZero(valid, Kernel7(d, t, b, p.x(), p.y()))), d8, out + i);
    p.advance();
  }
  return i;
}

int32_t ChromaBilinearVec(uint8_t* HWY_RESTRICT out, int32_t pairs, const uint8_t* plane, int32_t stride,
                          int32_t x, int32_t y, int32_t dx, int32_t dy) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint16_t, decltype(d)> d16;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const int32_t* base = reinterpret_cast<const int32_t*>(plane);
  const auto low = hn::Set(d, 0xFF), frac = hn::Set(d, 0x7fff), full = hn::Set(d, 32768);
  const auto down = hn::Set(d, stride);
  Walk<decltype(d)> p(d, x, y, dx, dy);
  int32_t i = 0;
  for (; i + N <= pairs; i += N) {
    const auto off = hn::Add(hn::Mul(hn::ShiftRight<15>(p.y()), down), hn::ShiftLeft<1>(hn::ShiftRight<15>(p.x())));
    const auto t = hn::GatherOffset(d, base, off);
    const auto b = hn::GatherOffset(d, base, hn::Add(off, down));
    const auto fx = hn::And(p.x(), frac), fy = hn::And(p.y(), frac);
    const auto gx = hn::Sub(full, fx), gy = hn::Sub(full, fy);
    // Channel c of the left pair is byte c of the word, of the right pair
    // byte c + 2; each row cut to Q5 before the vertical step.
    auto channel = [&](int c) {
      const int s = 8 * c;
      const auto tl = hn::And(hn::ShiftRightSame(t, s), low), tr = hn::And(hn::ShiftRightSame(t, s + 16), low);
      const auto bl = hn::And(hn::ShiftRightSame(b, s), low), br = hn::And(hn::ShiftRightSame(b, s + 16), low);
      const auto top = hn::ShiftRight<10>(hn::Add(hn::Mul(gx, tl), hn::Mul(fx, tr)));
      const auto bottom = hn::ShiftRight<10>(hn::Add(hn::Mul(gx, bl), hn::Mul(fx, br)));
      return hn::ShiftRight<20>(hn::Add(hn::Mul(top, gy), hn::Mul(fy, bottom)));
    };
    // Both bytes of a pair in one 16-bit lane, channel 0 first in memory
    // (every target this builds for is little-endian).
    const auto pair = hn::Or(channel(0), hn::ShiftLeft<8>(channel(1)));
    hn::StoreU(hn::DemoteTo(d16, pair), d16, reinterpret_cast<uint16_t*>(out + 2 * static_cast<ptrdiff_t>(i)));
    p.advance();
  }
  return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_render {

HWY_EXPORT(LumaBilinearVec);
HWY_EXPORT(ChromaBilinearVec);
HWY_EXPORT(LumaClampVec);

namespace {

// Offsets of the whole plane fit in 32 bits (with room for the row below).
bool offsetsFit(ptrdiff_t stride, int32_t height) {
  return stride > 0 && stride <= INT32_MAX / 2 && static_cast<int64_t>(stride) * (height + 1) <= INT32_MAX;
}

// The largest integer part over the row's n positions from v by step.
int32_t lastIndex(int32_t v, int32_t step, int32_t n) {
  const int64_t end = static_cast<int64_t>(v) + static_cast<int64_t>(n - 1) * step;
  return static_cast<int32_t>((v > end ? v : end) >> 15);
}

}  // namespace

int32_t lumaBilinearVec(uint8_t* out, int32_t n, const uint8_t* plane, ptrdiff_t stride, int32_t width,
                        int32_t height, int32_t x, int32_t y, int32_t dx, int32_t dy, bool lift) {
  if (n <= 0 || !offsetsFit(stride, height)) return 0;
  // A word read at the second last row reaches two bytes past the sample's
  // right neighbour: past the plane's end only where that row is the
  // image's second last and the column one of its last three.
  if (lastIndex(y, dy, n) >= height - 2 && lastIndex(x, dx, n) > width - 4) return 0;
  const int32_t end = static_cast<int32_t>(stride * (height - 1) + width);
  return HWY_DYNAMIC_DISPATCH(LumaBilinearVec)(out, n, plane, static_cast<int32_t>(stride), end, x, y, dx, dy,
                                               lift ? 1 : 0);
}

int32_t lumaClampVec(uint8_t* out, int32_t n, const uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t height,
                     int32_t x, int32_t y, int32_t dx, int32_t dy) {
  // A lane reads a word on its row and on the row below: the plane must hold
  // two rows of a word each.
  if (n <= 0 || width < 4 || height < 2 || !offsetsFit(stride, height)) return 0;
  const int32_t end = static_cast<int32_t>(stride * (height - 1) + width);
  return HWY_DYNAMIC_DISPATCH(LumaClampVec)(out, n, plane, static_cast<int32_t>(stride), width, height, end, x, y,
                                            dx, dy);
}

int32_t chromaBilinearVec(uint8_t* out, int32_t pairs, const uint8_t* plane, ptrdiff_t stride, int32_t width,
                          int32_t height, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  (void)width;
  if (pairs <= 0 || !offsetsFit(stride, height)) return 0;
  return HWY_DYNAMIC_DISPATCH(ChromaBilinearVec)(out, pairs, plane, static_cast<int32_t>(stride), x, y, dx, dy);
}

}  // namespace kel_vc_render
#endif  // HWY_ONCE
