// The dense aligner's per-cell sums and grouped error, one cell per 32-bit
// lane. A load of four bytes per lane holds the cell's four columns, so the
// column of a pixel is a byte of its lane and no sum crosses lanes; the
// integer sums are exact, so their order is free.
#include "engine/render/dense_kernels_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/dense_kernels_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_dense {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One lane cannot hold a cell's four bytes: the scalar loops do every cell.
int32_t TensorCellsVec(int32_t*, const uint8_t* const*, int32_t) { return 0; }
int32_t MismatchCellsVec(int32_t*, const uint8_t* const*, const uint8_t* const*, int32_t) { return 0; }
int32_t GroupedErrorCellsVec(uint8_t*, const uint8_t* const*, const uint8_t* const*, const uint8_t*, int32_t, int32_t) {
  return 0;
}
#else

// The cells' four bytes from p on, one cell per lane (little-endian: column
// k of the cell is byte k of its lane).
template <class D>
HWY_INLINE hn::Vec<hn::RebindToUnsigned<D>> CellBytes(D /* d */, const uint8_t* p) {
  const hn::RebindToUnsigned<D> du;
  const hn::Repartition<uint8_t, D> d8;
  return hn::BitCast(du, hn::LoadU(d8, p));
}

// Column k of every cell as a signed value.
template <int k, class D, class VU>
HWY_INLINE hn::Vec<D> Column(D d, VU v) {
  const hn::RebindToUnsigned<D> du;
  if (k == 3) return hn::BitCast(d, hn::ShiftRight<24>(v));
  return hn::BitCast(d, hn::And(hn::ShiftRight<8 * k>(v), hn::Set(du, 0xFF)));
}

template <class D>
using UVec = hn::Vec<hn::RebindToUnsigned<D>>;

// The gradients of column k of the cells of one pixel row: gx from the bytes
// one to the left and one to the right, gy from the rows above and below.
template <int k, class D>
HWY_INLINE void Gradients(D d, UVec<D> left, UVec<D> right, UVec<D> above, UVec<D> below, hn::Vec<D>* gx,
                          hn::Vec<D>* gy) {
  *gx = hn::Sub(Column<k>(d, right), Column<k>(d, left));
  *gy = hn::Sub(Column<k>(d, below), Column<k>(d, above));
}

template <class D>
HWY_INLINE int32_t TensorCells(D d, int32_t* HWY_RESTRICT out, const uint8_t* const* a, int32_t i, int32_t cells) {
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  for (; i + n <= cells; i += n) {
    const int32_t p = 2 + 4 * i;
    auto sxx = hn::Zero(d), sxy = hn::Zero(d), syy = hn::Zero(d);
    for (int r = 0; r < 4; ++r) {
      const UVec<D> left = CellBytes(d, a[r + 1] + p - 1), right = CellBytes(d, a[r + 1] + p + 1);
      const UVec<D> above = CellBytes(d, a[r] + p), below = CellBytes(d, a[r + 2] + p);
      hn::Vec<D> gx, gy;
#define KEL_TENSOR_COLUMN(k)                                     \
  Gradients<k>(d, left, right, above, below, &gx, &gy);          \
  sxx = hn::Add(sxx, hn::Mul(gx, gx));                           \
  sxy = hn::Add(sxy, hn::Mul(gx, gy));                           \
  syy = hn::Add(syy, hn::Mul(gy, gy));
      KEL_TENSOR_COLUMN(0) KEL_TENSOR_COLUMN(1) KEL_TENSOR_COLUMN(2) KEL_TENSOR_COLUMN(3)
#undef KEL_TENSOR_COLUMN
    }
    hn::StoreInterleaved3(sxx, sxy, syy, d, out + 3 * i);
  }
  return i;
}

template <class D>
HWY_INLINE int32_t MismatchCells(D d, int32_t* HWY_RESTRICT out, const uint8_t* const* a, const uint8_t* const* b,
                                 int32_t i, int32_t cells) {
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  for (; i + n <= cells; i += n) {
    const int32_t p = 2 + 4 * i;
    auto bx = hn::Zero(d), by = hn::Zero(d);
    for (int r = 0; r < 4; ++r) {
      const UVec<D> left = CellBytes(d, a[r + 1] + p - 1), right = CellBytes(d, a[r + 1] + p + 1);
      const UVec<D> above = CellBytes(d, a[r] + p), below = CellBytes(d, a[r + 2] + p);
      const UVec<D> centre = CellBytes(d, a[r + 1] + p), second = CellBytes(d, b[r] + p);
      hn::Vec<D> gx, gy;
#define KEL_MISMATCH_COLUMN(k)                                              \
  Gradients<k>(d, left, right, above, below, &gx, &gy);                     \
  {                                                                         \
    const auto diff = hn::Sub(Column<k>(d, second), Column<k>(d, centre)); \
    bx = hn::Add(bx, hn::Mul(gx, diff));                                    \
    by = hn::Add(by, hn::Mul(gy, diff));                                    \
  }
      KEL_MISMATCH_COLUMN(0) KEL_MISMATCH_COLUMN(1) KEL_MISMATCH_COLUMN(2) KEL_MISMATCH_COLUMN(3)
#undef KEL_MISMATCH_COLUMN
    }
    hn::StoreInterleaved2(bx, by, d, out + 2 * i);
  }
  return i;
}

// v modulo 2^16 as a signed 16-bit value, in a 32-bit lane.
template <class V>
HWY_INLINE V Wrap16(V v) {
  return hn::ShiftRight<16>(hn::ShiftLeft<16>(v));
}

// v clamped to the signed 16-bit range: a saturating 16-bit step on values
// that a 32-bit lane holds exactly.
template <class D>
HWY_INLINE hn::Vec<D> Sat16(D d, hn::Vec<D> v) {
  return hn::Min(hn::Max(v, hn::Set(d, -32768)), hn::Set(d, 32767));
}

template <class D>
HWY_INLINE int32_t GroupedErrorCells(D d, uint8_t* HWY_RESTRICT out, const uint8_t* const* a,
                                     const uint8_t* const* b, const uint8_t* flow, int32_t floor, int32_t i,
                                     int32_t cells) {
  const hn::RebindToUnsigned<D> du;
  const hn::Rebind<uint16_t, D> d16;
  const hn::Repartition<uint8_t, decltype(d16)> dPairs;
  const hn::Rebind<uint8_t, D> dOut;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  const auto floorV = hn::Set(d, floor), k128 = hn::Set(d, 128);
  for (; i + n <= cells; i += n) {
    const int32_t p = 2 + 4 * i;
    // The cell's flow bytes (dx, dy) as one 16-bit pair per lane.
    const auto pair = hn::PromoteTo(du, hn::BitCast(d16, hn::LoadU(dPairs, flow + 2 * i)));
    const auto fx = hn::Sub(hn::BitCast(d, hn::And(pair, hn::Set(du, 0xFF))), k128);
    const auto fy = hn::Sub(hn::BitCast(d, hn::ShiftRight<8>(pair)), k128);
    hn::Vec<D> col0 = hn::Zero(d), col1 = col0, col2 = col0, col3 = col0;
    for (int r = 0; r < 4; ++r) {
      const UVec<D> left = CellBytes(d, a[r + 1] + p - 1), right = CellBytes(d, a[r + 1] + p + 1);
      const UVec<D> above = CellBytes(d, a[r] + p), below = CellBytes(d, a[r + 2] + p);
      const UVec<D> centre = CellBytes(d, a[r + 1] + p), second = CellBytes(d, b[r] + p);
      hn::Vec<D> gx, gy;
      // e as the scalar forms it in 32 bits, then taken modulo 2^16; its
      // absolute value too, so that -32768 stays -32768. The term's own
      // saturation is left out: the terms of one call lie within 4096 of
      // each other, so by the time one passes a limit every column sum
      // before it has the same sign and the column's saturation gives the
      // same value (a 32-bit lane holds the unsaturated sum for any floor
      // below 2^30 in size).
#define KEL_ERROR_COLUMN(k, col)                                                                           \
  Gradients<k>(d, left, right, above, below, &gx, &gy);                                                    \
  {                                                                                                        \
    const auto e = hn::Sub(hn::Mul(k128, hn::Sub(Column<k>(d, second), Column<k>(d, centre))),            \
                           hn::Add(hn::Mul(fx, gx), hn::Mul(fy, gy)));                                      \
    const auto mag = Wrap16(hn::Abs(Wrap16(e)));                                                           \
    col = Sat16(d, hn::Add(col, hn::Sub(hn::ShiftRight<4>(mag), floorV)));                                 \
  }
      KEL_ERROR_COLUMN(0, col0) KEL_ERROR_COLUMN(1, col1) KEL_ERROR_COLUMN(2, col2) KEL_ERROR_COLUMN(3, col3)
#undef KEL_ERROR_COLUMN
    }
    const auto s = Wrap16(hn::Add(hn::Add(col0, col1), hn::Add(col2, col3)));
    const auto e = hn::ShiftRight<3>(hn::Add(s, hn::Set(d, 4)));
    hn::StoreU(hn::DemoteTo(dOut, hn::Min(hn::Max(e, hn::Zero(d)), hn::Set(d, 255))), dOut, out + i);
  }
  return i;
}

// Whole vectors first, then vectors of four lanes where the full ones are
// wider; the scalar loops finish the row.
int32_t TensorCellsVec(int32_t* HWY_RESTRICT out, const uint8_t* const* a, int32_t cells) {
  const int32_t i = TensorCells(hn::ScalableTag<int32_t>(), out, a, 0, cells);
  return TensorCells(hn::CappedTag<int32_t, 4>(), out, a, i, cells);
}

int32_t MismatchCellsVec(int32_t* HWY_RESTRICT out, const uint8_t* const* a, const uint8_t* const* b, int32_t cells) {
  const int32_t i = MismatchCells(hn::ScalableTag<int32_t>(), out, a, b, 0, cells);
  return MismatchCells(hn::CappedTag<int32_t, 4>(), out, a, b, i, cells);
}

int32_t GroupedErrorCellsVec(uint8_t* HWY_RESTRICT out, const uint8_t* const* a, const uint8_t* const* b,
                             const uint8_t* flow, int32_t floor, int32_t cells) {
  const int32_t i = GroupedErrorCells(hn::ScalableTag<int32_t>(), out, a, b, flow, floor, 0, cells);
  return GroupedErrorCells(hn::CappedTag<int32_t, 4>(), out, a, b, flow, floor, i, cells);
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_dense
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_dense {

HWY_EXPORT(TensorCellsVec);
HWY_EXPORT(MismatchCellsVec);
HWY_EXPORT(GroupedErrorCellsVec);

int32_t tensorCellsVec(int32_t* out, const uint8_t* const* a, int32_t cells) {
  return HWY_DYNAMIC_DISPATCH(TensorCellsVec)(out, a, cells);
}

int32_t mismatchCellsVec(int32_t* out, const uint8_t* const* a, const uint8_t* const* b, int32_t cells) {
  return HWY_DYNAMIC_DISPATCH(MismatchCellsVec)(out, a, b, cells);
}

int32_t groupedErrorCellsVec(uint8_t* out, const uint8_t* const* a, const uint8_t* const* b, const uint8_t* flow,
                             int32_t floor, int32_t cells) {
  return HWY_DYNAMIC_DISPATCH(GroupedErrorCellsVec)(out, a, b, flow, floor, cells);
}

}  // namespace kel_vc_dense
#endif  // HWY_ONCE
