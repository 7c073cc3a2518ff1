// Quality measures of the block matcher's last estimate, on level 0 of the
// previous and current pyramids.
#include <string.h>

#include "common/base/cpu.h"
#include "engine/alignkit/block_matcher.h"
#include "engine/registration/q15_arith.h"

namespace {

using kel_q15::add;
using kel_q15::mul;

// Level 0 counts as present only when the set exists, its first plane is non-null and both sides
// are positive; each measure below returns its own default otherwise.
bool hasLevel0(const kel_com_Image* set) {
  return set != NULL && set[0].plane[0] != NULL && set[0].width > 0 && set[0].height > 0;
}

inline const uint8_t* row(const kel_com_Image* img, int32_t y) { return img->plane[0] + (ptrdiff_t)y * img->stride[0]; }

// Maps (x, y) through model B with the given rounding term; the row model
// maps through its own operation.
void mapB(const kel_vc_BlockMatcher* m, int32_t* X, int32_t* Y, int32_t x, int32_t y, int32_t round) {
  // The row model maps through its own routine and ignores the rounding term.
  if (m->modelId == KEL_VC_BLOCK_ROW_QUAD) {
    kel_vc_RowQuadModel_mapPoint((const kel_vc_RowQuadModel*)m->modelB, X, Y, x, y);
    return;
  }
  // Otherwise model B is read as a Q15 affine: the products and translation keep 15 fraction bits
  // until the rounding term is added and the sum shifted down, so 0x4000 rounds to the nearest
  // pixel.
  const kel_vc_AffineQ15* a = (const kel_vc_AffineQ15*)m->modelB;
  *X = add(add(add(mul(a->a, x), mul(a->b, y)), a->tx), round) >> 15;
  *Y = add(add(add(mul(a->c, x), mul(a->d, y)), a->ty), round) >> 15;
}

int32_t quadrantSum(const kel_com_Image* img, int32_t x, int32_t y) {
  const uint8_t* r0 = row(img, y) + x;
  const uint8_t* r1 = row(img, y + 1) + x;
  return r0[0] + r0[1] + r1[0] + r1[1];
}

}  // namespace

extern "C" {

// 0xffff also signals previous and current level-0 sizes that differ, so the stored spread is
// returned only for a matching pair.
int32_t kel_vc_BlockMatcher_getSpread(const kel_vc_BlockMatcher* m) {
  if (m == NULL || !hasLevel0(m->previous) || !hasLevel0(m->current) || m->previous[0].width != m->current[0].width ||
      m->previous[0].height != m->current[0].height)
    return 0xffff;
  return m->spread;
}

int32_t kel_vc_BlockMatcher_getTotalWeight(const kel_vc_BlockMatcher* m) {
  if (m == NULL || !hasLevel0(m->current)) return 0xffff;
  // No features gives 0, but a missing current image gives 0xffff, so callers can tell the two
  // apart.
  if (m->previousFeatures == NULL || m->previousFeatures[0].count == 0) return 0;
  int32_t sum = 0;
  for (int32_t i = 0; i < m->previousFeatures[0].count; ++i) sum = add(sum, m->previousFeatures[0].items[i].reserved1[1]);
  return sum;
}

int32_t kel_vc_BlockMatcher_maxLocalResidual(const kel_vc_BlockMatcher* m, const kel_com_Rect* rect) {
  if (m == NULL || rect == NULL || !hasLevel0(m->previous) || !hasLevel0(m->current) || m->modelB == NULL) return 0;
  const kel_com_Image* P = &m->previous[0];
  const kel_com_Image* C = &m->current[0];
  int32_t best = 0;
  // Samples every fourth pixel of the rectangle, ends exclusive, with (x, y) in previous-frame
  // pixels mapped into the current frame.
  for (int32_t y = rect->y0; y < rect->y1; y += 4) {
    for (int32_t x = rect->x0; x < rect->x1; x += 4) {
      int32_t X, Y;
      mapB(m, &X, &Y, x, y, 0x4000);
      // The 4 x 4 patch spans x-2..x+1 and y-2..y+1 on both sides, so points within 2 pixels of
      // either border are skipped.
      if (!(x >= 2 && y >= 2 && x < P->width - 2 && y < P->height - 2 && X >= 2 && Y >= 2 && X < C->width - 2 &&
            Y < C->height - 2))
        continue;
      int32_t r = 0;
      for (int32_t q = 0; q < 4; ++q) {
        // q runs over offsets (-2,-2), (0,-2), (-2,0) and (0,0), comparing the four 2 x 2 sums
        // rather than single pixels, which averages out single-pixel noise.
        int32_t ox = (q & 1) * 2 - 2, oy = (q >> 1) * 2 - 2;
        int32_t d = quadrantSum(P, x + ox, y + oy) - quadrantSum(C, X + ox, Y + oy);
        r += d < 0 ? -d : d;
      }
      // Each quadrant difference is at most 4 x 255, so dividing the sum of four by 16 keeps r
      // within 0..255.
      r >>= 4;
      if (r > best) best = r;
    }
  }
  return mul(best, m->cornerThreshold >> 7) >> 8;
}

int32_t kel_vc_BlockMatcher_directionalContrast(const kel_vc_BlockMatcher* m) {
  if (m == NULL || !hasLevel0(m->previous)) return 0;
  const kel_com_Image* P = &m->previous[0];
  const int32_t w = P->width, h = P->height;
  // The step is the root of (w-1)(h-1)/128, e.g. 48 for 640 x 480, so the grid is about the same
  // size whatever the frame size; it is floored at 1.
  int32_t step = kel_com_Math_isqrt(mul(w - 1, h - 1) >> 7);
  if (step < 1) step = 1;
  int32_t sums[4] = {0, 0, 0, 0};
  for (int32_t y = 1; y < h - 1; y += step) {
    for (int32_t x = 0; x + 1 < w - 1; x += step) {
      // Each sample reads rows y..y+2 and columns x+1..x+3, so frames below 4 x 4 add nothing and
      // the result is 0.
      if (x + 3 >= w || y + 2 >= h) continue;
      int32_t p[3][3];
      for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i) p[j][i] = row(P, y + j)[x + 1 + i];
      int32_t all = 0;
      for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i) all += p[j][i];
      int32_t rows[3], cols[3];
      for (int32_t j = 0; j < 3; ++j) {
        rows[j] = p[j][0] + p[j][1] + p[j][2];
        cols[j] = p[0][j] + p[1][j] + p[2][j];
      }
      int32_t diag = p[0][0] + p[1][1] + p[2][2], anti = p[0][2] + p[1][1] + p[2][0];
      // Four zero-sum kernels: second differences across rows, across columns, and along each
      // diagonal (off-diagonal +1, diagonal -2).
      int32_t k[4] = {rows[0] + rows[2] - 2 * rows[1], cols[0] + cols[2] - 2 * cols[1], (all - diag) - 2 * diag,
                      (all - anti) - 2 * anti};
      // Adding 1 per sample keeps lo at least the sample count, so a flat frame gives just under
      // 256.
      for (int32_t d = 0; d < 4; ++d) sums[d] = add(sums[d], 1 + (k[d] < 0 ? -k[d] : k[d]));
    }
  }
  int32_t lo = sums[0], hi = sums[0];
  for (int32_t d = 1; d < 4; ++d) {
    if (sums[d] < lo) lo = sums[d];
    if (sums[d] > hi) hi = sums[d];
  }
  // The ratio of strongest to weakest direction, scaled by 256.
  return kel_q15::shl(hi, 8) / add(lo, 1);
}

kel_com_Status kel_vc_BlockMatcher_residualStats(const kel_vc_BlockMatcher* m, kel_vc_BlockResidualStats* out) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroing first means every failure leaves all fields 0.
  memset(out, 0, sizeof *out);
  if (m == NULL || !hasLevel0(m->previous) || !hasLevel0(m->current) || m->modelB == NULL) return KEL_COM_ERROR_BAD_STATE;
  const kel_com_Image* P = &m->previous[0];
  const kel_com_Image* C = &m->current[0];
  const int32_t w = P->width, h = P->height;
  // Below 2 x 2 the half-size residual image would have no pixel to divide by.
  if (C->width != w || C->height != h || w < 2 || h < 2) return KEL_COM_ERROR_BAD_STATE;
  kel_com_Image D;
  kel_com_Image_init(&D, m->ctx);
  kel_com_Status st = kel_com_Image_create(&D, w / 2, h / 2, NULL, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) {
    kel_com_Image_destroy(&D);
    return st;
  }
  int32_t total = 0;
  for (int32_t y = 0; y < h - 1; y += 2) {
    uint8_t* d = D.plane[0] + (ptrdiff_t)(y / 2) * D.stride[0];
    for (int32_t x = 0; x < w - 1; x += 2) {
      int32_t X, Y, v = 0;
      mapB(m, &X, &Y, x, y, 16386);
      // Pixels whose 2 x 2 block maps outside stay 0 but still count in the mean's denominator.
      if (X >= 0 && Y >= 0 && X < w - 1 && Y < h - 1) {
        for (int32_t j = 0; j < 2; ++j)
          for (int32_t i = 0; i < 2; ++i) {
            int32_t e = row(P, y + j)[x + i] - row(C, Y + j)[X + i];
            v += e < 0 ? -e : e;
          }
        // Four differences of at most 255, shifted by 3, stay within 0..127 and fit uint8.
        v >>= 3;
      }
      d[x / 2] = (uint8_t)v;
      total += v;
    }
  }
  // Dividing by width before shifting keeps the total small; e.g. 4 x 4 frames give a 2 x 2
  // residual image, and a total of 40 gives 2560, 10 x 256.
  out->mean = ((total / D.width) << 8) / D.height;
  int32_t best = 0;
  // Only whole, non-overlapping 6 x 6 tiles are scanned, so a residual image below 6 on either
  // side leaves block at 0.
  for (int32_t q = 0; 6 * q < D.height - 5; ++q) {
    for (int32_t p = 0; 6 * p < D.width - 5; ++p) {
      int32_t s = 0;
      for (int32_t j = 0; j < 6; ++j) {
        const uint8_t* r = D.plane[0] + (ptrdiff_t)(6 * q + j) * D.stride[0] + 6 * p;
        for (int32_t i = 0; i < 6; ++i) s += r[i];
      }
      if (s > best) best = s;
    }
  }
  out->block = best * 256 / 36;
  out->reserved = 0;
  return kel_com_Image_destroy(&D);
}

}  // extern "C"
