// The 8-bit warp kernel's luma blocks of eight, one block per vector of eight
// 16-bit lanes. A block reads at most the 16 source bytes from its first
// pixel on (its last lane's offset is at most 14 for a step up to 0xfffe),
// so each of its lanes picks its pixel and right neighbour out of one
// 16-byte table per source row; every lane term is the scalar block's 16-bit
// one, wrapping alike. A block that crosses a source row, or a step beyond
// 0xfffe in the point-sampled blocks, goes to the scalar body.
//
// The chroma blocks of four pairs: the eight bytes of a block and the eight
// from its second byte pair on, each from the source row and the one below,
// are exactly the ten bytes per row the scalar block reads; all lanes share
// the first pair's weights, and no term passes 16 bits. A block in which only
// the first pair counts goes to the scalar body.
#include "engine/registration/quad_warp_vec.h"

#include <string.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/registration/quad_warp_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_reg {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One lane holds no block: the scalar bodies do them.
void BilinearBlocksV(uint8_t* out, WarpLumaWalk* walk, int32_t blocks) { warpBilinearBlocks_C(out, walk, blocks); }
void PointBlocksV(uint8_t* out, WarpLumaWalk* walk, int32_t blocks) { warpPointBlocks_C(out, walk, blocks); }
int32_t ChromaBlocksV(uint8_t* out, WarpChromaWalk* walk, int32_t bytes) {
  return warpChromaBlocks_C(out, walk, bytes);
}
#else
using D16 = hn::Full128<uint16_t>;
using D8 = hn::Full128<uint8_t>;
using V16 = hn::Vec<D16>;
using V8 = hn::Vec<D8>;

constexpr int64_t kS = 0x8000;

// The 16 bytes of a source row from p on; near the row's end only the
// `avail` bytes that are there, the rest 0 (lanes reach them with no weight,
// or not at all).
HWY_INLINE V8 rowTable(const uint8_t* p, int64_t avail) {
  const D8 d8;
  if (avail >= 16) return hn::LoadU(d8, p);
  HWY_ALIGN uint8_t part[16] = {};
  memcpy(part, p, static_cast<size_t>(avail));
  return hn::Load(d8, part);
}

// Lane k: the byte at offset lane k of the table, zero-extended (an index
// with its top bit set gives 0).
HWY_INLINE V16 pick(V8 table, V16 offsets) {
  const D16 d;
  const D8 d8;
  return hn::BitCast(d, hn::TableLookupBytesOr0(table, hn::BitCast(d8, hn::Or(offsets, hn::Set(d, 0x8000)))));
}

HWY_INLINE void storeBlock(V16 v, uint8_t* out) {
  const hn::Full128<int16_t> di;
  const hn::Rebind<uint8_t, decltype(di)> d8;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, v)), d8, out);
}

// (lane k d + 128) >> 8 for lanes 0 to 7, the rounded offset of lane k in
// 1/128 pixel; |step| < 2^27 so that 7 steps stay in 32 bits.
HWY_INLINE V16 laneSteps(int32_t step) {
  HWY_ALIGN uint16_t s[8];
  for (int32_t k = 0; k < 8; ++k) s[k] = static_cast<uint16_t>((k * step + 128) >> 8);
  return hn::Load(D16(), s);
}

void BilinearBlocksV(uint8_t* out, WarpLumaWalk* walk, int32_t blocks) {
  const D16 d;
  const int32_t sd = walk->d, se = walk->e;
  // The lane weights need 0 <= l + 8 e < 0x8000, so |e| < 0x1000 in every
  // block that uses them.
  if (blocks <= 0 || se <= -0x1000 || se >= 0x1000) {
    warpBilinearBlocks_C(out, walk, blocks);
    return;
  }
  const V16 stepX = laneSteps(sd), stepY = laneSteps(se);
  const V16 full = hn::Set(d, 128), low7 = hn::Set(d, 127), one = hn::Set(d, 1), half = hn::Set(d, 64);
  const V16 top8 = hn::Set(d, 255);
  const int32_t stride = walk->stride;
  for (int32_t b = 0; b < blocks; ++b, out += 8) {
    const int64_t x = walk->x, y = walk->y;
    const int32_t m = static_cast<int32_t>(x & 0x7fff), l = static_cast<int32_t>(y & 0x7fff);
    const int32_t l8 = l + 8 * se;
    if (l8 < 0 || l8 >= kS) {
      warpBilinearBlocks_C(out, walk, 1);  // moves the walk on itself
      continue;
    }
    const int64_t col = x >> 15;
    const uint8_t* q = walk->plane + (y >> 15) * stride + col;
    const int64_t avail = walk->lastCol - col + 1;
    const V8 qt = rowTable(q, avail), rt = rowTable(q + stride, avail);
    const V16 p = hn::Add(hn::Set(d, static_cast<uint16_t>(m >> 8)), stepX);
    const V16 off = hn::ShiftRight<7>(p), f = hn::And(p, low7), g = hn::Sub(full, f);
    const V16 off1 = hn::Add(off, one);
    const V16 top = hn::ShiftRight<7>(hn::Add(hn::Mul(pick(qt, off), g), hn::Mul(pick(qt, off1), f)));
    const V16 bottom = hn::ShiftRight<7>(hn::Add(hn::Mul(pick(rt, off), g), hn::Mul(pick(rt, off1), f)));
    // w may be -1 or 128: the 16-bit sum wraps as the scalar block's does.
    const V16 w = hn::Add(hn::Set(d, static_cast<uint16_t>(l >> 8)), stepY);
    const V16 sum = hn::Add(hn::Add(hn::Mul(bottom, w), hn::Mul(top, hn::Sub(full, w))), half);
    storeBlock(hn::Min(hn::ShiftRight<7>(sum), top8), out);
    walk->x += 8 * static_cast<int64_t>(sd);
    walk->y += 8 * static_cast<int64_t>(se);
  }
}

void PointBlocksV(uint8_t* out, WarpLumaWalk* walk, int32_t blocks) {
  const D16 d;
  const int64_t sd = walk->d, se = walk->e;
  // Beyond 0xfffe a lane's offset may pass the 16-byte table; a block on one
  // source row needs |e| < 0x1000.
  if (blocks <= 0 || sd > 0xfffe || se <= -0x1000 || se >= 0x1000) {
    warpPointBlocks_C(out, walk, blocks);
    return;
  }
  const V16 stepX = laneSteps(static_cast<int32_t>(sd));
  const int32_t stride = walk->stride;
  for (int32_t b = 0; b < blocks; ++b, out += 8) {
    const int64_t x = walk->x, y = walk->y;
    const int64_t l8 = (y & 0x7fff) + 8 * se;
    if (l8 < 0 || l8 >= kS) {
      warpPointBlocks_C(out, walk, 1);
      continue;
    }
    const int64_t col = x >> 15, room = walk->lastCol - col;
    const V8 qt = rowTable(walk->plane + (y >> 15) * stride + col, room + 1);
    V16 off = hn::ShiftRight<7>(hn::Add(hn::Set(d, static_cast<uint16_t>((x & 0x7fff) >> 8)), stepX));
    // Rounding may reach one pixel past the exact one; never past the row.
    if (room < 15) off = hn::Min(off, hn::Set(d, static_cast<uint16_t>(room)));
    storeBlock(pick(qt, off), out);
    walk->x += 8 * sd;
    walk->y += 8 * se;
  }
}

int32_t ChromaBlocksV(uint8_t* out, WarpChromaWalk* walk, int32_t bytes) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  const int64_t sd = walk->d, se = walk->e;
  // Four pairs advance exactly four source pairs on one source row only when
  // 0x18000 < 4 d < 0x28000 and |4 e| < 0x8000; else every block keeps only
  // its first pair.
  if (4 * sd <= 0x18000 || 4 * sd >= 0x28000 || 4 * se <= -kS || 4 * se >= kS)
    return warpChromaBlocks_C(out, walk, bytes);
  const V16 round3 = hn::Set(d, 4), round7 = hn::Set(d, 64);
  const int32_t stride = walk->stride;
  int32_t k = 0;
  while (bytes - k > 8) {
    const int64_t cx = walk->x, cy = walk->y;
    const int32_t fx = static_cast<int32_t>(cx & 0x7fff), fy = static_cast<int32_t>(cy & 0x7fff);
    const int64_t fx4 = fx + 4 * sd, fy4 = fy + 4 * se;
    if (fx4 < 0x20000 || fx4 >= 0x28000 || fy4 < 0 || fy4 >= kS) {
      k += warpChromaBlocks_C(out + k, walk, 9);  // nine bytes hold one block
      continue;
    }
    const uint8_t* q = walk->plane + (cy >> 15) * stride + (cx >> 15) * 2;
    const uint8_t* r = q + stride;
    const int32_t lw = ((32768 - fx) >> 10) & 0xff, tw = (32768 - fy) >> 10;
    const V16 tv = hn::Set(d, static_cast<uint16_t>(tw)), bv = hn::Set(d, static_cast<uint16_t>(32 - tw));
    const V16 lv = hn::Set(d, static_cast<uint16_t>(lw)), rv = hn::Set(d, static_cast<uint16_t>(32 - lw));
    const V16 q0 = hn::PromoteTo(d, hn::LoadU(d8, q)), q2 = hn::PromoteTo(d, hn::LoadU(d8, q + 2));
    const V16 r0 = hn::PromoteTo(d, hn::LoadU(d8, r)), r2 = hn::PromoteTo(d, hn::LoadU(d8, r + 2));
    const V16 left = hn::ShiftRight<3>(hn::Add(hn::Add(hn::Mul(q0, tv), hn::Mul(r0, bv)), round3));
    const V16 right = hn::ShiftRight<3>(hn::Add(hn::Add(hn::Mul(q2, tv), hn::Mul(r2, bv)), round3));
    storeBlock(hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(left, lv), hn::Mul(right, rv)), round7)), out + k);
    k += 8;
    walk->x += 4 * sd;
    walk->y += 4 * se;
  }
  return k;
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_reg
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_reg {

HWY_EXPORT(BilinearBlocksV);
HWY_EXPORT(PointBlocksV);
HWY_EXPORT(ChromaBlocksV);

void warpBilinearBlocks(uint8_t* out, WarpLumaWalk* walk, int32_t blocks) {
  HWY_DYNAMIC_DISPATCH(BilinearBlocksV)(out, walk, blocks);
}

void warpPointBlocks(uint8_t* out, WarpLumaWalk* walk, int32_t blocks) {
  HWY_DYNAMIC_DISPATCH(PointBlocksV)(out, walk, blocks);
}

int32_t warpChromaBlocks(uint8_t* out, WarpChromaWalk* walk, int32_t bytes) {
  return HWY_DYNAMIC_DISPATCH(ChromaBlocksV)(out, walk, bytes);
}

}  // namespace kel_vc_reg
#endif  // HWY_ONCE
