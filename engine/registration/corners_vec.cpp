// The Harris column sums on 32-bit lanes, one column a lane: differences and
// products of bytes are exact there, and a column's four products sum the
// same in any order, so the C loop that finishes a row gives equal sums.
#include "engine/registration/corners_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/registration/corners_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_reg {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int32_t ColumnSums(const uint8_t* top, ptrdiff_t stride, int32_t x0, int32_t count, int32_t* HWY_RESTRICT xx,
                   int32_t* HWY_RESTRICT yy, int32_t* HWY_RESTRICT xy) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  using V = hn::Vec<decltype(d)>;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  int32_t c = 0;
  for (; c + n <= count; c += n) {
    V sxx = hn::Zero(d), syy = hn::Zero(d), sxy = hn::Zero(d);
    for (int32_t r = 0; r < 4; ++r) {
      const uint8_t* p = top + r * stride + x0 + c;
      const V ix = hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, p + 1)), hn::PromoteTo(d, hn::LoadU(d8, p - 1)));
      const V iy = hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, p + stride)), hn::PromoteTo(d, hn::LoadU(d8, p - stride)));
      sxx = hn::Add(sxx, hn::Mul(ix, ix));
      syy = hn::Add(syy, hn::Mul(iy, iy));
      sxy = hn::Add(sxy, hn::Mul(ix, iy));
    }
    hn::StoreU(sxx, d, xx + c);
    hn::StoreU(syy, d, yy + c);
    hn::StoreU(sxy, d, xy + c);
  }
  return c;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_reg
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_reg {

HWY_EXPORT(ColumnSums);

void harrisColumnSums(const uint8_t* top, ptrdiff_t stride, int32_t x0, int32_t count, int32_t* xx, int32_t* yy,
                      int32_t* xy) {
  for (int32_t c = HWY_DYNAMIC_DISPATCH(ColumnSums)(top, stride, x0, count, xx, yy, xy); c < count; ++c) {
    int32_t sxx = 0, syy = 0, sxy = 0;
    for (int32_t r = 0; r < 4; ++r) {
      const uint8_t* p = top + r * stride + x0 + c;
      const int32_t ix = (int32_t)p[1] - (int32_t)p[-1];
      const int32_t iy = (int32_t)p[stride] - (int32_t)p[-stride];
      sxx += ix * ix;
      syy += iy * iy;
      sxy += ix * iy;
    }
    xx[c] = sxx;
    yy[c] = syy;
    xy[c] = sxy;
  }
}

}  // namespace kel_vc_reg
#endif  // HWY_ONCE
