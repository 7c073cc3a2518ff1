// Bayer kernels: one green-extraction template and one demosaic template over
// a sample reader per storage (8-bit bytes, 16-bit samples, the upper bytes
// of the M8L2 packing), plus packing, unpacking, mosaic and fill.
#include "common/image/bayer.h"

#include <stddef.h>
#include <string.h>

#include "common/base/mem.h"
#include "common/image/format_rows_vec.h"
#include "common/image/kernels_color.h"
#include "common/image/kernels_fill.h"
#include "common/image/kernels_luma.h"
#include "common/image/vect_clones.h"

using namespace kel_com_image;

namespace {

// ---------------------------------------------------------------------------
// Sample readers: G(x) of one row.

struct Bayer8Samples {
  static int get(const uint8_t* row, int32_t x) { return row[x]; }
};
struct BayerWideSamples {
  static int get(const uint8_t* row, int32_t x) {
    return static_cast<int>(load16(row + 2 * static_cast<ptrdiff_t>(x)));
  }
};
// The upper eight bits of pixel x of an M8L2 row.
struct BayerPackedUpper {
  static int get(const uint8_t* row, int32_t x) { return row[x + (x >> 2)]; }
};

enum Family { kFamily8, kFamilyWide, kFamilyPacked };

// Green parity of the colour order of a format (RGGB, GRBG, GBRG, BGGR).
constexpr int kGreenParity[4] = {1, 0, 0, 1};
// Colour of each cell of the 2 x 2 tile by order: 0 R, 1 G, 2 B; index
// (y & 1) * 2 + (x & 1).
constexpr int kCells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};

constexpr bool cellsAgreeWithParity() {
  for (int o = 0; o < 4; ++o)
    for (int c = 0; c < 4; ++c)
      if ((kCells[o][c] == 1) != ((((c & 1) ^ (c >> 1) ^ kGreenParity[o]) & 1) == 0)) return false;
  return true;
}
static_assert(cellsAgreeWithParity(), "green cells follow the parity rule");

// Colour order 0 to 3 of a Bayer format, -1 for any other format.
int orderOf(int32_t f) {
  if (f >= KEL_COM_PF_BAYER8_RGGB && f <= KEL_COM_PF_BAYER16_BGGR) return (f - KEL_COM_PF_BAYER8_RGGB) & 3;
  return -1;
}

// ---------------------------------------------------------------------------
// Green extraction.

// Step 1: both pixels of pair k take the green at column g + 2k, shifted.
template <class S>
void pairGreens(uint8_t* __restrict out, const uint8_t* __restrict row, int32_t g, int32_t pairs, int shift) {
  for (int32_t k = 0; k < pairs; ++k) {
    const uint8_t v = static_cast<uint8_t>(S::get(row, g + 2 * k) >> shift);
    out[2 * static_cast<ptrdiff_t>(k)] = v;
    out[2 * static_cast<ptrdiff_t>(k) + 1] = v;
  }
}
// Step 2: pixel j takes the mean of the greens at a + 2j of r0 and b + 2j of
// r1, shifted.
template <class S>
void meanGreens(uint8_t* __restrict out, const uint8_t* __restrict r0, const uint8_t* __restrict r1, int32_t a,
                int32_t b, int32_t n, int shift) {
  for (int32_t j = 0; j < n; ++j)
    out[j] = static_cast<uint8_t>(((S::get(r0, a + 2 * j) + S::get(r1, b + 2 * j)) >> 1) >> shift);
}

// Step 3: the mean of the four greens around the block's centre, which sit
// at its corners when its top-left pixel is green and at the middles of its
// edges otherwise. A step of 3 alternates the two from block to block, so the
// loop takes blocks in pairs, the first of each pair of the kind CornersFirst
// says: no branch, no parity worked out per block.
template <class S>
inline int corners3(const uint8_t* r0, const uint8_t* r2, int32_t xs, int shift) {
  return ((S::get(r0, xs) + S::get(r0, xs + 2) + S::get(r2, xs) + S::get(r2, xs + 2)) >> 2) >> shift;
}
template <class S>
inline int edges3(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int32_t xs, int shift) {
  return ((S::get(r0, xs + 1) + S::get(r1, xs) + S::get(r1, xs + 2) + S::get(r2, xs + 1)) >> 2) >> shift;
}
template <class S, bool CornersFirst>
void greens3(uint8_t* __restrict out, const uint8_t* __restrict r0, const uint8_t* __restrict r1,
             const uint8_t* __restrict r2, int32_t x0, int32_t n, int shift, int32_t j0) {
  const int32_t pairs = n / 2;
  for (int32_t k = j0 / 2; k < pairs; ++k) {
    const int32_t xa = x0 + 6 * k, xb = xa + 3;
    out[2 * k] = static_cast<uint8_t>(CornersFirst ? corners3<S>(r0, r2, xa, shift) : edges3<S>(r0, r1, r2, xa, shift));
    out[2 * k + 1] =
        static_cast<uint8_t>(CornersFirst ? edges3<S>(r0, r1, r2, xb, shift) : corners3<S>(r0, r2, xb, shift));
  }
  if ((n & 1) && j0 < n) {
    const int32_t xa = x0 + 6 * pairs;
    out[n - 1] = static_cast<uint8_t>(CornersFirst ? corners3<S>(r0, r2, xa, shift) : edges3<S>(r0, r1, r2, xa, shift));
  }
}
// Step 4: the four greens at a, a + 2 of rows 0 and 2 of the block (the
// corners of step 3), a the block's first green column (the same parity in
// every block of a row).
template <class S>
void greens4(uint8_t* __restrict out, const uint8_t* __restrict r0, const uint8_t* __restrict r2, int32_t a,
             int32_t n, int shift) {
  for (int32_t j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(corners3<S>(r0, r2, a + 4 * j, shift));
}
// Step 5 of 8-bit samples: four greens of rows 1 and 3, on a diagonal when
// row 1 starts green, else on a square; alternating from block to block, so
// taken in pairs as at step 3.
inline int diagonal5(const uint8_t* r1, const uint8_t* r3, int32_t xs) {
  return (r1[xs] + r1[xs + 2] + r3[xs + 2] + r3[xs + 4]) >> 2;
}
inline int square5(const uint8_t* r1, const uint8_t* r3, int32_t xs) {
  return (r1[xs + 1] + r1[xs + 3] + r3[xs + 1] + r3[xs + 3]) >> 2;
}
template <bool DiagonalFirst>
void greens5x8(uint8_t* __restrict out, const uint8_t* __restrict r1, const uint8_t* __restrict r3, int32_t x0,
               int32_t n, int32_t j0) {
  const int32_t pairs = n / 2;
  for (int32_t k = j0 / 2; k < pairs; ++k) {
    const int32_t xa = x0 + 10 * k, xb = xa + 5;
    out[2 * k] = static_cast<uint8_t>(DiagonalFirst ? diagonal5(r1, r3, xa) : square5(r1, r3, xa));
    out[2 * k + 1] = static_cast<uint8_t>(DiagonalFirst ? square5(r1, r3, xb) : diagonal5(r1, r3, xb));
  }
  if ((n & 1) && j0 < n) {
    const int32_t xa = x0 + 10 * pairs;
    out[n - 1] = static_cast<uint8_t>(DiagonalFirst ? diagonal5(r1, r3, xa) : square5(r1, r3, xa));
  }
}
// Steps 5 and 6 otherwise: the mean of every green of the Step x Step block,
// the blocks j = first, first + by, ... all of green parity Q at their
// top-left pixel (with it the count of greens, so the division is by a
// constant). The sum is shifted before the division for the wide family.
template <class S, bool Wide, int Step, int Q>
void greensMean(uint8_t* __restrict out, const uint8_t* const* rows, int32_t x0, int32_t first, int32_t by,
                int32_t n, int shift) {
  constexpr uint32_t kCount = ((Step - Q + 1) / 2) * ((Step + 1) / 2) + ((Step - (Q ^ 1) + 1) / 2) * (Step / 2);
  for (int32_t j = first; j < n; j += by) {
    const int32_t xs = x0 + Step * j;
    uint32_t sum = 0;
    // Fully unrolled, so that the loop over blocks is the innermost one.
#pragma GCC unroll 6
    for (int y = 0; y < Step; ++y)
#pragma GCC unroll 3
      for (int x = (Q ^ y) & 1; x < Step; x += 2) sum += static_cast<uint32_t>(S::get(rows[y], xs + x));
    if (Wide) sum >>= shift;
    out[j] = static_cast<uint8_t>(sum / kCount);
  }
}
// One output row at steps 3 to 6 (not the M8L2 family), each step a loop of
// its own. Kept out of line: inlined, it slowed the step-1 loop beside it.
template <class S, Family F>
__attribute__((noinline)) void blockGreens(uint8_t* out, const kel_com_Image* src, int32_t x0, int32_t ys,
                                           int32_t step, int p, int32_t W, int shift) {
  const uint8_t* r0 = rowOf(src, 0, ys);
  const uint8_t* r1 = rowOf(src, 0, ys + 1);
  const bool green0 = ((x0 ^ ys ^ p) & 1) == 0;
  if (step == 3) {
    const uint8_t* rows[3] = {r0, r1, rowOf(src, 0, ys + 2)};
    green3Row(out, rows, x0, W, green0 ? 0 : 1, F == kFamilyWide, shift);
  } else if (step == 4) {
    greens4<S>(out, r0, rowOf(src, 0, ys + 2), x0 + (green0 ? 0 : 1), W, shift);
  } else if (step == 5) {
    const uint8_t* rows[5];
    for (int y = 0; y < 5; ++y) rows[y] = rowOf(src, 0, ys + y);
    green5Row(out, rows, x0, W, (x0 ^ ys ^ p) & 1, F == kFamilyWide, shift);
  } else {
    const uint8_t* rows[6];
    for (int y = 0; y < 6; ++y) rows[y] = rowOf(src, 0, ys + y);
    green6Row(out, rows, x0, W, (x0 ^ ys ^ p) & 1, F == kFamilyWide, shift);
  }
}

template <class S, Family F>
void greenRows(const kel_com_Image* dst, const kel_com_Image* src, int32_t x0, int32_t y0,
               int32_t step, int p, int shift) {
  const int32_t W = dst->width, srcW = src->width;
  auto green = [p](int32_t x, int32_t y) { return ((x ^ y ^ p) & 1) == 0; };
  for (int32_t i = 0; i < dst->height; ++i) {
    const int32_t ys = y0 + step * i;
    const uint8_t* r0 = rowOf(src, 0, ys);
    uint8_t* out = rowOf(dst, 0, i);
    if (step == 1) {
      if (F == kFamilyPacked) {
        m8l2GreenRow(out, r0, x0, W, srcW, (ys ^ p) & 1);
      } else {
        // Both pixels of a pair get the pair's green. A lone last pixel whose
        // pair green would lie past the row takes the green before it.
        const int32_t off = (p ^ x0 ^ ys) & 1;
        // Whole pairs whose green lies inside the row first, in a loop of
        // its own without the edge rule.
        const int32_t inside = srcW - x0 - off <= 0 ? 0 : (srcW - x0 - off + 1) / 2;
        const int32_t whole = inside < W / 2 ? inside : W / 2;
        pairGreens<S>(out, r0, x0 + off, whole, shift);
        for (int32_t k = whole; 2 * k < W; ++k) {
          int32_t xg = x0 + 2 * k + off;
          if (xg >= srcW) xg = xg >= 2 ? xg - 2 : x0 + 2 * k;
          const uint8_t v = static_cast<uint8_t>(S::get(r0, xg) >> shift);
          out[2 * k] = v;
          if (2 * k + 1 < W) out[2 * k + 1] = v;
        }
      }
      continue;
    }
    const uint8_t* r1 = rowOf(src, 0, ys + 1);
    if (step == 2 && F != kFamilyPacked) {
      // The green of each 2 x 2 block is at a column of the same parity in
      // every block of a row pair.
      meanGreens<S>(out, r0, r1, x0 + ((p ^ x0 ^ ys) & 1), x0 + ((p ^ x0 ^ (ys + 1)) & 1), W, shift);
      continue;
    }
    if (F != kFamilyPacked && step >= 3 && step <= 6) {
      blockGreens<S, F>(out, src, x0, ys, step, p, W, shift);
      continue;
    }
    for (int32_t j = 0; j < W; ++j) {
      const int32_t xs = x0 + step * j;
      int v;
      if (step == 2) {
        const int a = S::get(r0, xs + ((p ^ xs ^ ys) & 1));
        const int b = S::get(r1, xs + ((p ^ xs ^ (ys + 1)) & 1));
        v = ((a + b) >> 1) >> shift;
      } else if (step == 3) {
        const uint8_t* r2 = rowOf(src, 0, ys + 2);
        if (green(xs, ys))
          v = ((S::get(r0, xs) + S::get(r0, xs + 2) + S::get(r2, xs) + S::get(r2, xs + 2)) >> 2) >> shift;
        else
          v = ((S::get(r0, xs + 1) + S::get(r1, xs) + S::get(r1, xs + 2) + S::get(r2, xs + 1)) >> 2) >>
              shift;
      } else if (step == 4) {
        const uint8_t* r2 = rowOf(src, 0, ys + 2);
        const int32_t t = green(xs, ys) ? 0 : 1;
        v = ((S::get(r0, xs + t) + S::get(r0, xs + t + 2) + S::get(r2, xs + t) + S::get(r2, xs + t + 2)) >>
             2) >> shift;
      } else if (F == kFamily8 && step == 5) {
        const uint8_t* r3 = rowOf(src, 0, ys + 3);
        const int32_t t = green(xs, ys + 1) ? 0 : 1;
        v = (t == 0 ? S::get(r1, xs) + S::get(r1, xs + 2) + S::get(r3, xs + 2) + S::get(r3, xs + 4)
                    : S::get(r1, xs + 1) + S::get(r1, xs + 3) + S::get(r3, xs + 1) + S::get(r3, xs + 3)) >>
            2;
      } else if (F == kFamilyPacked) {
        // Point sampling; the start column follows the row's parity only.
        v = S::get(r0, x0 + ((ys ^ p) & 1) + step * j);
      } else {
        int64_t sum = 0;
        int32_t count = 0;
        for (int32_t y = ys; y < ys + step; ++y) {
          const uint8_t* r = rowOf(src, 0, y);
          for (int32_t x = xs + ((xs ^ y ^ p) & 1); x < xs + step; x += 2, ++count) sum += S::get(r, x);
        }
        if (F == kFamilyWide) sum >>= shift;
        v = count == 0 ? 0 : static_cast<int>(sum / count);
      }
      out[j] = static_cast<uint8_t>(v);
    }
  }
}

// The common frame: checks, source plane, creation of dst, the family check
// (after dst exists, as for every luma kernel), then the rows.
template <class S, Family F>
kel_com_Status extractGreen(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* rect,
                            int32_t step, int p, int shift, bool familyOk) {
  kel_com_Status st = lumaCheck(dst, src, rect, step);
  if (st != KEL_COM_OK) return st;
  if (rect->x1 > rect->x0 && rect->y1 > rect->y0) {
    // The packed step-1 rule may look one pixel right of the rectangle, up to
    // the source's own width.
    const int64_t px = F == kFamilyPacked ? src->width : rect->x1;
    const int64_t bytes = F == kFamily8 ? px : F == kFamilyWide ? 2 * px : (px + 3) / 4 * 5;
    if (familyOk && !planeHolds(src, 0, static_cast<uint64_t>(bytes), rect->y1))
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  st = lumaCreate(dst, rect, step);
  if (st != KEL_COM_OK) return st;
  if (!familyOk) return KEL_COM_ERROR_BAD_ARGUMENT;
  greenRows<S, F>(dst, src, rect->x0, rect->y0, step, p, shift);
  return KEL_COM_OK;
}

// Forwarders of the 16-bit families: their own four formats only.
kel_com_Status extractWideFamily(kel_com_Image* dst, const kel_com_Image* src,
                                 const kel_com_Rect* rect, int32_t step, int32_t first, int shift) {
  if (dst == NULL || src == NULL || src->format < first || src->format > first + 3)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_com_Image_extractLumaBayerWide(dst, src, rect, step, kGreenParity[src->format - first],
                                            shift);
}

// ---------------------------------------------------------------------------
// Demosaic.

// Mirror of an index one step outside 0..n-1 (n >= 1): -1 -> 1 and n -> n - 2,
// each kept inside a one-sample line.
inline int32_t mirrorLow(int32_t n) { return n > 1 ? 1 : 0; }
inline int32_t mirrorHigh(int32_t n) { return n > 1 ? n - 2 : 0; }

// What each output channel of a site takes, by the site's colour and its
// neighbours' (the same for every other pixel of a row): the sample itself,
// the mean of the four cross neighbours, of the four diagonals, of the two
// horizontal or of the two vertical neighbours, or (the wide demosaic's green
// at a green site) the sample blended with its diagonals.
enum Take { kSelf, kCross, kDiag, kHoriz, kVert, kGreenBlend };

// Per pixel: the raw neighbour sums and the colour of the site, handed to Out
// which turns them into the three bytes. Wide forms green from its diagonals
// at green sites; the plain form keeps the green sample. Used at the two edge
// columns, whose neighbours are mirrored.
template <class S, class Out>
void demosaicPixel(const uint8_t* up, const uint8_t* mid, const uint8_t* dn, int32_t x, int32_t w,
                   const int* cells, const int* cellsBelow, uint8_t* out, const Out& put) {
  const int32_t xl = x > 0 ? x - 1 : mirrorLow(w), xr = x + 1 < w ? x + 1 : mirrorHigh(w);
  const int C = S::get(mid, x);
  const int N = S::get(up, x), Sv = S::get(dn, x), Wv = S::get(mid, xl), E = S::get(mid, xr);
  const int diag = S::get(up, xl) + S::get(up, xr) + S::get(dn, xl) + S::get(dn, xr);
  int idx[3];
  const int c = cells[x & 1];
  if (c != 1) {
    idx[c] = C;
    idx[1] = (N + Sv + Wv + E + 2) >> 2;
    idx[2 - c] = (diag + 2) >> 2;
    put(out, idx, C, diag, false);
  } else {
    idx[cells[(x + 1) & 1]] = (Wv + E + 1) >> 1;
    idx[cellsBelow[x & 1]] = (N + Sv + 1) >> 1;
    idx[1] = C;
    put(out, idx, C, diag, true);
  }
}

// What channel k (0 R, 1 G, 2 B) takes at a site of parity `odd` of a row
// with the given cells: the same choices as demosaicPixel makes.
// A green site's horizontal neighbours are the colour of the row's other
// cell; its vertical ones are the remaining colour (the row below's cell).
inline Take takeOf(int k, int odd, const int* cells, bool wide) {
  const int c = cells[odd];
  if (c != 1) return k == c ? kSelf : k == 1 ? kCross : kDiag;
  if (k == 1) return wide ? kGreenBlend : kSelf;
  return k == cells[odd ^ 1] ? kHoriz : kVert;
}

// Masks rather than a chain of selects: a loop with branches is not
// vectorised, and the compiler keeps such chains as branches.
inline int takeValue(int take, int self, int cross, int diag, int horiz, int vert, int blend) {
  return (self & -static_cast<int>(take == kSelf)) | (cross & -static_cast<int>(take == kCross)) |
         (diag & -static_cast<int>(take == kDiag)) | (horiz & -static_cast<int>(take == kHoriz)) |
         (vert & -static_cast<int>(take == kVert)) | (blend & -static_cast<int>(take == kGreenBlend));
}

// The interior pixels x0 .. x0 + n - 1 of a row (neighbours all inside): one
// counted loop whose every pixel computes every candidate and keeps, per
// channel, the one its parity takes. put(i, r, g, b) stores pixel x0 + i.
template <class S, class Put>
KEL_VECT_CLONES void demosaicRun(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                                 const uint8_t* __restrict dn, int32_t x0, int32_t n, const int take[3][2], Put put) {
  const int t00 = take[0][0], t01 = take[0][1], t10 = take[1][0], t11 = take[1][1], t20 = take[2][0],
            t21 = take[2][1];
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = x0 + i;
    const int C = S::get(mid, x);
    const int N = S::get(up, x), Sv = S::get(dn, x), Wv = S::get(mid, x - 1), E = S::get(mid, x + 1);
    const int diag = S::get(up, x - 1) + S::get(up, x + 1) + S::get(dn, x - 1) + S::get(dn, x + 1);
    const int cross = (N + Sv + Wv + E + 2) >> 2, diagMean = (diag + 2) >> 2;
    const int horiz = (Wv + E + 1) >> 1, vert = (N + Sv + 1) >> 1, blend = (4 * C + diag + 4) >> 3;
    const int odd = -(x & 1);
    const int tr = (t00 & ~odd) | (t01 & odd), tg = (t10 & ~odd) | (t11 & odd), tb = (t20 & ~odd) | (t21 & odd);
    put(i, takeValue(tr, C, cross, diagMean, horiz, vert, blend), takeValue(tg, C, cross, diagMean, horiz, vert, blend),
        takeValue(tb, C, cross, diagMean, horiz, vert, blend));
  }
}

// Three bytes a pixel straight into the destination row.
struct PlainPut {
  uint8_t* out;
  void operator()(int32_t i, int r, int g, int b) const {
    uint8_t* p = out + 3 * static_cast<ptrdiff_t>(i);
    p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
  }
};
// Three channel values a pixel into separate rows, for a table pass after.
struct StagePut {
  int32_t* __restrict r;
  int32_t* __restrict g;
  int32_t* __restrict b;
  void operator()(int32_t i, int rv, int gv, int bv) const { r[i] = rv, g[i] = gv, b[i] = bv; }
};

template <class S, class Out>
void demosaicRows(const kel_com_Image* dst, const kel_com_Image* src, int order, const Out& put) {
  constexpr bool kWide = Out::kWide;
  constexpr int32_t kRun = 256;
  int32_t sr[kRun], sg[kRun], sb[kRun];
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* up = rowOf(src, 0, y > 0 ? y - 1 : mirrorLow(h));
    const uint8_t* mid = rowOf(src, 0, y);
    const uint8_t* dn = rowOf(src, 0, y + 1 < h ? y + 1 : mirrorHigh(h));
    uint8_t* out = rowOf(dst, 0, y);
    const int* cells = kCells[order] + 2 * (y & 1);
    const int* cellsBelow = kCells[order] + 2 * ((y + 1) & 1);
    demosaicPixel<S>(up, mid, dn, 0, w, cells, cellsBelow, out, put);
    if (w > 2) {
      int take[3][2];
      for (int k = 0; k < 3; ++k)
        for (int odd = 0; odd < 2; ++odd) take[k][odd] = takeOf(k, odd, cells, kWide);
      for (int32_t x = 1; x < w - 1; x += kRun) {
        const int32_t n = w - 1 - x < kRun ? w - 1 - x : kRun;
        if (kWide) {
          demosaicRun<S>(up, mid, dn, x, n, take, StagePut{sr, sg, sb});
          put.run(out + 3 * static_cast<ptrdiff_t>(x), sr, sg, sb, n);
        } else {
          demosaicRun<S>(up, mid, dn, x, n, take, PlainPut{out + 3 * static_cast<ptrdiff_t>(x)});
        }
      }
    }
    if (w > 1) demosaicPixel<S>(up, mid, dn, w - 1, w, cells, cellsBelow, out + 3 * static_cast<ptrdiff_t>(w - 1), put);
  }
}

struct PlainOut {
  static constexpr bool kWide = false;
  void operator()(uint8_t* out, const int* idx, int, int, bool) const {
    out[0] = static_cast<uint8_t>(idx[0]);
    out[1] = static_cast<uint8_t>(idx[1]);
    out[2] = static_cast<uint8_t>(idx[2]);
  }
  void run(uint8_t*, const int32_t*, const int32_t*, const int32_t*, int32_t) const {}
};

// One pixel's channel values through the tables (values past the last
// entry clamp to it) and the matrix.
void mapPixel(uint8_t* out, const int32_t v[3], const DemosaicMap& map) {
  int64_t rgb[3];
  for (int k = 0; k < 3; ++k) rgb[k] = map.table[k][v[k] > map.last ? map.last : v[k]];
  for (int k = 0; k < 3; ++k) {
    // 64-bit products: large gains or matrix entries saturate instead of wrapping.
    const int64_t s = map.m[3 * k] * rgb[0] + map.m[3 * k + 1] * rgb[1] + map.m[3 * k + 2] * rgb[2];
    out[k] = s < 0 ? 0 : static_cast<uint8_t>((s >> 17) > 255 ? 255 : (s >> 17));
  }
}
struct TableOut {
  static constexpr bool kWide = true;
  DemosaicMap map;
  void operator()(uint8_t* out, const int* idx, int C, int diag, bool greenSite) const {
    int32_t v[3] = {idx[0], idx[1], idx[2]};
    if (greenSite) v[1] = (4 * C + diag + 4) >> 3;
    mapPixel(out, v, map);
  }
  // The staged channel values of n pixels through the tables and the matrix.
  void run(uint8_t* out, const int32_t* r, const int32_t* g, const int32_t* b, int32_t n) const {
    demosaicMapRow(out, r, g, b, n, map);
  }
};

// Table of channel c: the gain times the offset-corrected sample on a 10-bit
// scale. Formed in 64 bits, so offsets and gains of any size give the
// mathematically exact entry (the same as 32-bit arithmetic wherever that
// does not overflow).
void buildTable(int32_t* t, int32_t n, int32_t offset, int32_t gain) {
  const int64_t o = offset >> 15;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t a = static_cast<int64_t>(gain) * (i - o);
    const int64_t v = a < 0 ? 0 : ((a >> 15) << 10) / n;
    t[i] = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  }
}

// Whole M8L2 groups of a row: four high bytes, then a byte of the four
// pixels' low two bits (first pixel lowest). A counted loop over groups with
// the group's samples named one by one, so that the compiler loads groups as
// lanes.
inline void packGroups(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t groups) {
  for (int32_t k = 0; k < groups; ++k) {
    const uint8_t* p = in + 8 * static_cast<ptrdiff_t>(k);
    uint8_t* o = out + 5 * static_cast<ptrdiff_t>(k);
    const uint32_t s0 = load16(p), s1 = load16(p + 2), s2 = load16(p + 4), s3 = load16(p + 6);
    o[0] = static_cast<uint8_t>(s0 >> 2), o[1] = static_cast<uint8_t>(s1 >> 2);
    o[2] = static_cast<uint8_t>(s2 >> 2), o[3] = static_cast<uint8_t>(s3 >> 2);
    o[4] = static_cast<uint8_t>((s0 & 3) | (s1 & 3) << 2 | (s2 & 3) << 4 | (s3 & 3) << 6);
  }
}

}  // namespace

namespace kel_com_image {

void m8l2UnpackRow_C(uint8_t* out, const uint8_t* in, int32_t w, int32_t x0) {
  in += 5 * static_cast<ptrdiff_t>(x0 / 4);
  for (int32_t x = x0; x < w; x += 4, in += 5) {
    const int n = w - x < 4 ? w - x : 4;  // the last group stops at the row's end
    for (int k = 0; k < n; ++k)
      store16(out + 2 * static_cast<ptrdiff_t>(x + k), static_cast<uint32_t>(in[k]) << 2 | ((in[4] >> (2 * k)) & 3u));
  }
}

void green3Row_C(uint8_t* out, const uint8_t* const rows[3], int32_t x0, int32_t n, int first, bool wide, int shift,
                 int32_t j0) {
  const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2];
  if (wide) {
    if (first == 0)
      greens3<BayerWideSamples, true>(out, r0, r1, r2, x0, n, shift, j0);
    else
      greens3<BayerWideSamples, false>(out, r0, r1, r2, x0, n, shift, j0);
  } else {
    if (first == 0)
      greens3<Bayer8Samples, true>(out, r0, r1, r2, x0, n, 0, j0);
    else
      greens3<Bayer8Samples, false>(out, r0, r1, r2, x0, n, 0, j0);
  }
}

void green5Row_C(uint8_t* out, const uint8_t* const rows[5], int32_t x0, int32_t n, int q, bool wide, int shift,
                 int32_t j0) {
  if (!wide) {
    // Row 1's first pixel is green when row 0's is not.
    if (q)
      greens5x8<true>(out, rows[1], rows[3], x0, n, j0);
    else
      greens5x8<false>(out, rows[1], rows[3], x0, n, j0);
    return;
  }
  // An odd step alternates the parity from block to block.
  for (int32_t first = j0; first < j0 + 2; ++first) {
    if ((q ^ first) & 1)
      greensMean<BayerWideSamples, true, 5, 1>(out, rows, x0, first, 2, n, shift);
    else
      greensMean<BayerWideSamples, true, 5, 0>(out, rows, x0, first, 2, n, shift);
  }
}

void green6Row_C(uint8_t* out, const uint8_t* const rows[6], int32_t x0, int32_t n, int q, bool wide, int shift,
                 int32_t j0) {
  if (wide) {
    if (q)
      greensMean<BayerWideSamples, true, 6, 1>(out, rows, x0, j0, 1, n, shift);
    else
      greensMean<BayerWideSamples, true, 6, 0>(out, rows, x0, j0, 1, n, shift);
  } else {
    if (q)
      greensMean<Bayer8Samples, false, 6, 1>(out, rows, x0, j0, 1, n, 0);
    else
      greensMean<Bayer8Samples, false, 6, 0>(out, rows, x0, j0, 1, n, 0);
  }
}

void demosaicMapRow_C(uint8_t* out, const int32_t* r, const int32_t* g, const int32_t* b, int32_t n,
                      const DemosaicMap& map, int32_t i0) {
  for (int32_t i = i0; i < n; ++i) {
    const int32_t v[3] = {r[i], g[i], b[i]};
    mapPixel(out + 3 * static_cast<ptrdiff_t>(i), v, map);
  }
}

// A non-green pixel takes its right neighbour; the last pixel of a row has
// none and takes its left one, so no byte past the row is read.
void m8l2GreenRow_C(uint8_t* out, const uint8_t* row, int32_t x0, int32_t n, int32_t srcW, int q, int32_t j0) {
  for (int32_t j = j0; j < n; ++j) {
    int32_t x = x0 + j;
    if ((x ^ q) & 1) x = x + 1 < srcW ? x + 1 : (x > 0 ? x - 1 : x);
    out[j] = static_cast<uint8_t>(BayerPackedUpper::get(row, x));
  }
}

}  // namespace kel_com_image

extern "C" {

kel_com_Status kel_com_BayerDemosaicParams_init(kel_com_BayerDemosaicParams* params) {
  if (params == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(params, 0, sizeof *params);
  for (int c = 0; c < 3; ++c) {
    params->gain[c] = 0x8000;
    params->extra[c] = 0x8000;
    params->matrix[4 * c] = 0x8000;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_extractLumaBayer8(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Rect* rect, int32_t step) {
  const bool ok = src != NULL && kel_com_PixelFormat_isBayer8(src->format);
  return extractGreen<Bayer8Samples, kFamily8>(dst, src, rect, step,
                                               ok ? kGreenParity[orderOf(src->format)] : 0, 0, ok);
}

kel_com_Status kel_com_Image_extractLumaBayer10Packed(kel_com_Image* dst, const kel_com_Image* src,
                                                      const kel_com_Rect* rect, int32_t step) {
  const bool ok = src != NULL && kel_com_PixelFormat_isBayer10Packed(src->format);
  return extractGreen<BayerPackedUpper, kFamilyPacked>(
      dst, src, rect, step, ok ? kGreenParity[orderOf(src->format)] : 0, 0, ok);
}

kel_com_Status kel_com_Image_extractLumaBayer10Unpacked(kel_com_Image* dst,
                                                        const kel_com_Image* src,
                                                        const kel_com_Rect* rect, int32_t step) {
  return extractWideFamily(dst, src, rect, step, KEL_COM_PF_BAYER10_UNPACKED_RGGB, 2);
}
kel_com_Status kel_com_Image_extractLumaBayer12(kel_com_Image* dst, const kel_com_Image* src,
                                                const kel_com_Rect* rect, int32_t step) {
  return extractWideFamily(dst, src, rect, step, KEL_COM_PF_BAYER12_UNPACKED_RGGB, 4);
}
kel_com_Status kel_com_Image_extractLumaBayer16(kel_com_Image* dst, const kel_com_Image* src,
                                                const kel_com_Rect* rect, int32_t step) {
  return extractWideFamily(dst, src, rect, step, KEL_COM_PF_BAYER16_RGGB, 8);
}

kel_com_Status kel_com_Image_extractLumaBayerWide(kel_com_Image* dst, const kel_com_Image* src,
                                                  const kel_com_Rect* rect, int32_t step,
                                                  int32_t parity, int32_t shift) {
  if (shift < 0 || shift > 16) return KEL_COM_ERROR_BAD_ARGUMENT;
  return extractGreen<BayerWideSamples, kFamilyWide>(dst, src, rect, step, parity & 1, shift, true);
}

// The checks both directions of the 10-bit packing share: a packed row holds
// a 5-byte group per 4 pixels, an unpacked row 2 bytes a pixel. *empty is set
// for an image without pixels, which needs no work.
static kel_com_Status checkPackingPair(kel_com_Image* dst, const kel_com_Image* src, bool srcPacked,
                                       bool* empty) {
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int32_t w = src->width, h = src->height;
  *empty = h <= 0 || w <= 0;
  if (*empty) return KEL_COM_OK;
  const uint64_t packed = static_cast<uint64_t>((int64_t{w} + 3) / 4 * 5);
  const uint64_t unpacked = static_cast<uint64_t>(2 * int64_t{w});
  if (!planeHolds(src, 0, srcPacked ? packed : unpacked, h) ||
      !planeHolds(dst, 0, srcPacked ? unpacked : packed, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertBayer10PackedToUnpacked(kel_com_Image* dst,
                                                            const kel_com_Image* src) {
  bool empty = false;
  const kel_com_Status st = checkPackingPair(dst, src, true, &empty);
  if (st != KEL_COM_OK || empty) return st;
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) m8l2UnpackRow(rowOf(dst, 0, y), rowOf(src, 0, y), w);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertBayer10UnpackedToPacked(kel_com_Image* dst,
                                                            const kel_com_Image* src) {
  bool empty = false;
  const kel_com_Status st = checkPackingPair(dst, src, false, &empty);
  if (st != KEL_COM_OK || empty) return st;
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    uint8_t* out = rowOf(dst, 0, y);
    packGroups(out, in, w / 4);
    const int32_t x = w & ~3;
    if (x == w) continue;
    out += 5 * static_cast<ptrdiff_t>(w / 4);
    // Pixels past the width (the padding of the last group) pack as 0.
    uint32_t s[4] = {0, 0, 0, 0};
    for (int k = 0; k < w - x; ++k) s[k] = load16(in + 2 * static_cast<ptrdiff_t>(x + k));
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(s[k] >> 2);
    out[4] = static_cast<uint8_t>((s[0] & 3) | (s[1] & 3) << 2 | (s[2] & 3) << 4 | (s[3] & 3) << 6);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertBayer8ToRgb888(kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || src == NULL || dst == src) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!kel_com_PixelFormat_isBayer8(src->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = src->width, h = src->height;
  if (w > 0 && h > 0 && !planeHolds(src, 0, static_cast<uint64_t>(w), h)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width == w && dst->height == h) {
    // Used as it stands: it must be able to take three bytes a pixel.
    if (w > 0 && h > 0 && !planeHolds(dst, 0, 3 * static_cast<uint64_t>(w), h))
      return KEL_COM_ERROR_BAD_ARGUMENT;
  } else {
    const kel_com_Status st = kel_com_Image_create(dst, w, h, NULL, KEL_COM_PF_RGB888);
    if (kel_com_Status_isFailure(st)) return st;
  }
  if (w <= 0 || h <= 0 || dst->plane[0] == NULL) return KEL_COM_OK;
  demosaicRows<Bayer8Samples>(dst, src, orderOf(src->format), PlainOut{});
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_demosaicBayerWide(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_BayerDemosaicParams* params) {
  if (dst == NULL || src == NULL || dst == src) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t f = src->format;
  if (!kel_com_PixelFormat_isBayerWide(src->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = src->width, h = src->height;
  if (w > 0 && h > 0 && !planeHolds(src, 0, 2 * static_cast<uint64_t>(w), h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_com_Image_create(dst, w, h, NULL, KEL_COM_PF_RGB888);
  if (kel_com_Status_isFailure(st)) return st;
  if (w <= 0 || h <= 0) return KEL_COM_OK;
  if (dst->plane[0] == NULL) return KEL_COM_ERROR_NO_MEMORY;
  kel_com_BayerDemosaicParams defaults;
  if (params == NULL) {
    kel_com_BayerDemosaicParams_init(&defaults);
    params = &defaults;
  }
  const int32_t n = f <= KEL_COM_PF_BAYER10_UNPACKED_BGGR ? 1024 : f <= KEL_COM_PF_BAYER12_UNPACKED_BGGR ? 4096 : 65536;
  int32_t* tables[3] = {NULL, NULL, NULL};
  for (int c = 0; c < 3; ++c) {
    tables[c] = static_cast<int32_t*>(kel_com_Mem_malloc(dst->ctx, sizeof(int32_t) * static_cast<size_t>(n)));
    if (tables[c] == NULL) st = KEL_COM_ERROR_NO_MEMORY;
  }
  if (st == KEL_COM_OK) {
    TableOut out;
    uint64_t top[3];
    for (int c = 0; c < 3; ++c) {
      buildTable(tables[c], n, params->offset[c], params->gain[c]);
      out.map.table[c] = tables[c];
      top[c] = 0;
      for (int32_t i = 0; i < n; ++i) top[c] = static_cast<uint64_t>(tables[c][i]) > top[c] ? tables[c][i] : top[c];
    }
    out.map.last = n - 1;
    memcpy(out.map.m, params->matrix, sizeof out.map.m);
    // Entries are never negative: a row's sum is bounded by its entries'
    // magnitudes times the tables' largest entries (each product below 2^62).
    out.map.fits32 = true;
    for (int k = 0; k < 3; ++k) {
      uint64_t bound = 0;
      for (int c = 0; c < 3; ++c) {
        const int64_t e = out.map.m[3 * k + c];
        bound += static_cast<uint64_t>(e < 0 ? -e : e) * top[c];
      }
      if (bound > INT32_MAX) out.map.fits32 = false;
    }
    demosaicRows<BayerWideSamples>(dst, src, orderOf(f), out);
  }
  for (int c = 0; c < 3; ++c)
    if (tables[c] != NULL) kel_com_Mem_free(dst->ctx, tables[c]);
  return st;
}

kel_com_Status kel_com_Image_convertBayerWideToRgb888(kel_com_Image* dst, const kel_com_Image* src) {
  return kel_com_Image_demosaicBayerWide(dst, src, NULL);
}

kel_com_Status kel_com_Image_mosaicRgb888ToBayer16(kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || src == NULL || dst == src) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!kel_com_PixelFormat_isBayer16(dst->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = src->width & ~1, h = src->height & ~1;
  if (src->width < 0 || src->height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (w > 0 && h > 0 && !planeHolds(src, 0, 3 * static_cast<uint64_t>(w), h)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = kel_com_Image_create(dst, w, h, NULL, dst->format);
  if (kel_com_Status_isFailure(st)) return st;
  if (w == 0 || h == 0) return KEL_COM_OK;
  if (dst->plane[0] == NULL) return KEL_COM_ERROR_NO_MEMORY;
  const int* cells = kCells[orderOf(dst->format)];
  for (int32_t y = 0; y < h; ++y)
    mosaicPairs<2>(rowOf(dst, 0, y), rowOf(src, 0, y), w / 2, cells[2 * (y & 1)], cells[2 * (y & 1) + 1], 8);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_fillBayerWide(kel_com_Image* img, int32_t value) {
  if (img == NULL || img->width < 0 || img->height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (img->width == 0 || img->height == 0) return KEL_COM_OK;
  if (!planeHolds(img, 0, 2 * static_cast<uint64_t>(img->width), img->height))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const uint8_t pattern[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  fillPlane<2>(img->plane[0], img->stride[0], img->height, img->width, pattern);
  return KEL_COM_OK;
}

}  // extern "C"
