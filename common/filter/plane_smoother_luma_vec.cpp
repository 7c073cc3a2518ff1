// The plane smoother's luma blocks, one pixel a 16-bit lane: samples widened
// from bytes (every second byte of a packed row), weights by saturating
// arithmetic and the reciprocal of each lane's weight sum from a 32-entry
// table, the products rounded as (sum x reciprocal + 16384) >> 15.
#include "common/filter/plane_smoother_luma_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/plane_smoother_luma_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using D = hn::FixedTag<int16_t, 8>;
using V = hn::Vec<D>;

// Eight luma samples from sample x of a row.
struct Samples {
  int32_t first;  // < 0: one byte a sample
  HWY_INLINE V at(const uint8_t* row, int32_t x) const {
    const D d;
    if (first < 0) return hn::PromoteTo(d, hn::LoadU(hn::FixedTag<uint8_t, 8>(), row + x));
    const V pairs = hn::BitCast(d, hn::LoadU(hn::FixedTag<uint8_t, 16>(), row + 2 * x + first));
    return hn::And(pairs, hn::Set(d, 0xFF));
  }
};

HWY_INLINE V absDiff(V a, V b) { return hn::Sub(hn::Max(a, b), hn::Min(a, b)); }

// Entry i (0..31) of the table per lane: bytes 2 (i & 7) and 2 (i & 7) + 1
// of the eight-entry quarter i >> 3.
HWY_INLINE V lookup(const V (&t)[4], V i) {
  const D d;
  const hn::FixedTag<uint8_t, 16> db;
  const V bytes = hn::Add(hn::Mul(hn::And(i, hn::Set(d, 7)), hn::Set(d, 514)), hn::Set(d, 256));
  auto from = [&](int q) { return hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(db, t[q]), hn::BitCast(db, bytes))); };
  const V q = hn::ShiftRight<3>(i);
  const V low = hn::IfThenElse(hn::Eq(q, hn::Zero(d)), from(0), from(1));
  const V high = hn::IfThenElse(hn::Eq(q, hn::Set(d, 2)), from(2), from(3));
  return hn::IfThenElse(hn::Lt(q, hn::Set(d, 2)), low, high);
}

template <int Stage>
int32_t blocks(const LumaRows& rows, uint8_t* out, int32_t x, int32_t count, int32_t first, const LumaLevel& lv) {
  const D d;
  const Samples S{first};
  const V c4 = hn::Set(d, 4), three = hn::Set(d, 3), top = hn::Set(d, 255), t = hn::Set(d, static_cast<int16_t>(lv.t));
  const V rec[4] = {hn::LoadU(d, lv.recips), hn::LoadU(d, lv.recips + 8), hn::LoadU(d, lv.recips + 16),
                    hn::LoadU(d, lv.recips + 24)};
  auto row = [&](int dy) { return rows.rows[dy + 5]; };
  int32_t done = 0;
  for (; done + 8 <= count; done += 8) {
    const int32_t at = x + done;
    const V c = S.at(row(0), at);
    V result;
    if (Stage == kLumaPrepass) {
      const V v[4] = {S.at(row(-1), at), S.at(row(0), at - 1), S.at(row(0), at + 1), S.at(row(1), at)};
      const V lo = hn::Min(hn::Min(hn::Min(v[0], v[1]), hn::Min(v[2], v[3])), c);
      const V hi = hn::Max(hn::Max(hn::Max(v[0], v[1]), hn::Max(v[2], v[3])), c);
      const V sum = hn::Add(hn::Add(hn::Add(v[0], v[1]), hn::Add(v[2], v[3])), c);
      result = hn::MulFixedPoint15(hn::Sub(hn::Sub(sum, lo), hi), hn::Set(d, 10922));
    } else {
      static constexpr int8_t kNarrow[8][2] = {{-3, -3}, {0, -3}, {3, -3}, {-3, 0}, {3, 0}, {-3, 2}, {0, 2}, {3, 2}};
      static constexpr int8_t kWide[8][2] = {{-5, -5}, {0, -5}, {5, -5}, {-2, 0}, {3, 0}, {-3, 4}, {1, 4}, {4, 4}};
      const int8_t(*taps)[2] = Stage == kLumaNarrow ? kNarrow : kWide;
      V ref = c;
      if (Stage == kLumaWide) {
        const V six = hn::Add(hn::Add(hn::Add(S.at(row(0), at - 2), S.at(row(0), at + 2)),
                                      hn::Add(S.at(row(-1), at - 1), S.at(row(-1), at + 1))),
                              hn::Add(S.at(row(1), at - 1), S.at(row(1), at + 1)));
        ref = hn::ShiftRight<3>(hn::Add(hn::Add(hn::Add(c, c), six), c4));
      }
      V wsum = three, sum = hn::Mul(c, three);
      for (int k = 0; k < 8; ++k) {
        const V n = S.at(row(taps[k][1]), at + taps[k][0]);
        const V w = hn::Min(hn::ShiftRightSame(hn::Max(hn::Sub(t, absDiff(n, ref)), hn::Zero(d)), lv.s), three);
        wsum = hn::Add(wsum, w);
        sum = hn::Add(sum, hn::Mul(w, n));
      }
      result = hn::MulFixedPoint15(sum, lookup(rec, wsum));
    }
    result = hn::Min(result, top);
    if (first < 0) {
      hn::StoreU(hn::DemoteTo(hn::FixedTag<uint8_t, 8>(), result), hn::FixedTag<uint8_t, 8>(), out + at);
    } else {
      // Luma bytes only: the chroma bytes between them are not this stage's.
      HWY_ALIGN int16_t lanes[8];
      hn::Store(result, d, lanes);
      for (int k = 0; k < 8; ++k) out[2 * (at + k) + first] = static_cast<uint8_t>(lanes[k]);
    }
  }
  return done;
}

int32_t LumaBlocksV(int32_t stage, const LumaRows& rows, uint8_t* out, int32_t x, int32_t count, int32_t first,
                    const LumaLevel& level) {
  switch (stage) {
    case kLumaPrepass: return blocks<kLumaPrepass>(rows, out, x, count, first, level);
    case kLumaNarrow: return blocks<kLumaNarrow>(rows, out, x, count, first, level);
    default: return blocks<kLumaWide>(rows, out, x, count, first, level);
  }
}

#else  // HWY_SCALAR: the pixel-by-pixel kernels do it all.

int32_t LumaBlocksV(int32_t, const LumaRows&, uint8_t*, int32_t, int32_t, int32_t, const LumaLevel&) { return -1; }

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(LumaBlocksV);

int32_t lumaBlocks(int32_t stage, const LumaRows& rows, uint8_t* out, int32_t x, int32_t count, int32_t first,
                   const LumaLevel& level) {
  return HWY_DYNAMIC_DISPATCH(LumaBlocksV)(stage, rows, out, x, count, first, level);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
