// The quarter bilateral filter's four-row expansion, eight (or more) columns
// per step. The horizontal bilinear values of a quarter row serve all four
// rows of a group, so they are formed once per chunk of columns: a vector of
// cells at a time, the four columns of each cell from the cell's sample and
// its right neighbour, stored interleaved back into column order. The rows
// then weigh them vertically and add the hat-weighted products. Every value
// is the plain job's products and sums in its order, with no fused step (the
// build forbids contraction), so every float is the plain job's.
#include "common/filter/bilateral_quarter_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/bilateral_quarter_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_bilateral {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static const float kW[4] = {0.875f, 0.625f, 0.375f, 0.125f};

// Cells i, i + lanes, ... of quarter row q from cell m0 while a whole vector
// of them remains: column k of cell m is kW[k] q[m] + kW[3 - k] q[m + 1], at
// out[4 (m - m0) + k]. Returns the first cell not done.
template <class D>
int32_t InterpolateCellVectors(D d, float* HWY_RESTRICT out, const float* HWY_RESTRICT q, int32_t m0, int32_t i,
                               int32_t cells) {
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const auto w0 = hn::Set(d, kW[0]), w1 = hn::Set(d, kW[1]), w2 = hn::Set(d, kW[2]), w3 = hn::Set(d, kW[3]);
  for (; i + lanes <= cells; i += lanes) {
    const auto a = hn::LoadU(d, q + m0 + i), b = hn::LoadU(d, q + m0 + i + 1);
    hn::StoreInterleaved4(hn::Add(hn::Mul(w0, a), hn::Mul(w3, b)), hn::Add(hn::Mul(w1, a), hn::Mul(w2, b)),
                          hn::Add(hn::Mul(w2, a), hn::Mul(w1, b)), hn::Add(hn::Mul(w3, a), hn::Mul(w0, b)), d,
                          out + 4 * i);
  }
  return i;
}

// The bilinear values of `cells` whole cells from cell m0: whole vectors,
// then groups of four cells, then single cells. Reads q[m0] .. q[m0 + cells],
// as the plain job does.
void InterpolateCells(float* HWY_RESTRICT out, const float* HWY_RESTRICT q, int32_t m0, int32_t cells) {
  int32_t i = InterpolateCellVectors(hn::ScalableTag<float>(), out, q, m0, 0, cells);
  i = InterpolateCellVectors(hn::CappedTag<float, 4>(), out, q, m0, i, cells);
  for (; i < cells; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = kW[k] * q[m0 + i] + kW[3 - k] * q[m0 + i + 1];
}

int32_t BilateralExpandGroup(float* const* N, float* const* D, const uint8_t* const* g, const float* a1,
                             const float* b1, const float* a2, const float* b2, int32_t level, int32_t halfWidth,
                             int32_t xa, int32_t xb) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(df));
  constexpr int32_t kChunk = 256;
  HWY_ALIGN float h[4][kChunk];  // a1, b1, a2, b2 interpolated along the row
  int32_t x0 = xa;
  const int32_t step = lanes < 4 ? 4 : lanes;  // whole vectors of whole cells
  const int32_t end = xb > xa ? xa + (xb - xa) / step * step : xa;
  for (; x0 < end; x0 += kChunk) {
    const int32_t n = end - x0 < kChunk ? end - x0 : kChunk;
    const float* q[4] = {a1, b1, a2, b2};
    for (int i = 0; i < 4; ++i) InterpolateCells(h[i], q[i], (x0 - 2) >> 2, n / 4);
    for (int l = 0; l < 4; ++l) {
      const auto wy0 = hn::Set(df, kW[l]), wy1 = hn::Set(df, kW[3 - l]);
      const auto lev = hn::Set(di, level), hw = hn::Set(di, halfWidth);
      for (int32_t c = 0; c < n; c += lanes) {
        const int32_t x = x0 + c;
        const auto gv = hn::BitCast(di, hn::PromoteTo(hn::RebindToUnsigned<decltype(di)>(), hn::LoadU(d8, g[l] + x)));
        const auto t = hn::Sub(hw, hn::Abs(hn::Sub(gv, lev)));
        const auto on = hn::RebindMask(df, hn::Gt(t, hn::Zero(di)));
        const auto tf = hn::ConvertTo(df, t);
        const auto v1 = hn::Add(hn::Mul(wy0, hn::Load(df, h[0] + c)), hn::Mul(wy1, hn::Load(df, h[1] + c)));
        const auto v2 = hn::Add(hn::Mul(wy0, hn::Load(df, h[2] + c)), hn::Mul(wy1, hn::Load(df, h[3] + c)));
        const auto n0 = hn::LoadU(df, N[l] + x), d0 = hn::LoadU(df, D[l] + x);
        hn::StoreU(hn::IfThenElse(on, hn::Add(n0, hn::Mul(tf, v1)), n0), df, N[l] + x);
        hn::StoreU(hn::IfThenElse(on, hn::Add(d0, hn::Mul(tf, v2)), d0), df, D[l] + x);
      }
    }
  }
  return end;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_bilateral
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_bilateral {

HWY_EXPORT(BilateralExpandGroup);

int32_t bilateralExpandGroup(float* const* N, float* const* D, const uint8_t* const* g, const float* a1,
                             const float* b1, const float* a2, const float* b2, int32_t level, int32_t halfWidth,
                             int32_t xa, int32_t xb) {
  return HWY_DYNAMIC_DISPATCH(BilateralExpandGroup)(N, D, g, a1, b1, a2, b2, level, halfWidth, xa, xb);
}

}  // namespace kel_com_bilateral
#endif  // HWY_ONCE
