// Mesh cell warps: incremental corner interpolation in Q15 and the row
// samplers for the cells the compositor, the lens remap and the loop closure
// draw; the exact-interpolation library variants.
#include "engine/render/cell_warp.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "engine/render/image_rows_vec.h"
#include "engine/render/row_sampler.h"
#include "engine/render/row_sampler_vec.h"
#include "engine/render/sample_kernels.h"

using namespace kel_vc_render;

namespace {

// Source positions of one coordinate along the rows of a cell, two rows at a
// time: the even row and the odd row of the current pair, each a start and a
// column step, advanced incrementally from pair to pair.
struct EdgeWalk {
  int32_t startE, startO, stepE, stepO, sL2, d;

  EdgeWalk(const kel_vc_CornerQuad* q, int32_t w, int32_t h) {
    const int32_t tl = q->c[KEL_VC_CORNER_TL], tr = q->c[KEL_VC_CORNER_TR];
    const int32_t bl = q->c[KEL_VC_CORNER_BL], br = q->c[KEL_VC_CORNER_BR];
    sL2 = kel_com_Arm_divInt32(shlWrap(subWrap(bl, tl), 4), h);
    const int32_t sL = sL2 >> 1;
    const int32_t sR2 = kel_com_Arm_divInt32(shlWrap(subWrap(br, tr), 4), h);
    const int32_t tl8 = shlWrap(tl, 3), tr8 = shlWrap(tr, 3);
    startE = tl8;
    stepE = kel_com_Arm_divInt32(subWrap(tr8, tl8), w);
    startO = addWrap(tl8, sL);
    stepO = kel_com_Arm_divInt32(subWrap(subWrap(addWrap(tr8, sR2 >> 1), tl8), sL), w);
    d = kel_com_Arm_divInt32(subWrap(sR2, sL2), w);
  }
  void advance() {
    startE = addWrap(startE, sL2);
    startO = addWrap(startO, sL2);
    stepE = addWrap(stepE, d);
    stepO = addWrap(stepO, d);
  }
};

inline uint8_t* dstRow(const kel_com_Image* img, int plane, int32_t row) {
  return img->plane[plane] + static_cast<ptrdiff_t>(row) * img->stride[plane];
}

inline int32_t chromaRows(const kel_com_Image* img) { return (img->height + 1) >> 1; }
inline int32_t chromaBytes(const kel_com_Image* img) { return (img->width + 1) & ~1; }

bool hasPlanes(const kel_com_Image* img, bool semi) {
  if (img == NULL || img->plane[0] == NULL || img->width <= 0 || img->height <= 0) return false;
  return !semi || img->plane[1] != NULL;
}

// The columns [lo, hi) of a cell of width w at x0 that lie inside a
// destination of width W.
struct Span {
  int32_t lo, hi;
  Span(int32_t x0, int32_t w, int32_t W) {
    lo = x0 < 0 ? -x0 : 0;
    const int64_t right = static_cast<int64_t>(W) - x0;
    hi = right < w ? static_cast<int32_t>(right < 0 ? 0 : right) : w;
  }
  bool empty() const { return lo >= hi; }
};

// The chroma view of a semi-planar source: W/2 pairs by H/2 rows.
bool chromaView(kel_com_Image* view, const kel_com_Image* src, kel_com_MemCtx* ctx) {
  kel_com_Image_init(view, ctx);
  return kel_com_Image_viewChroma(view, src, 0, 0, src->width, src->height) == KEL_COM_OK &&
         view->plane[0] != NULL && view->width > 0 && view->height > 0;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_ImageOps_warpMeshCell(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                            const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                            const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY) {
  return kel_vc_ImageOps_warpMeshCellPairs(dst, dstX, dstY, src, srcX, srcY, 0, INT32_MAX);
}

kel_com_Status kel_vc_ImageOps_warpMeshCellPairs(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                                 const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                                 const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY,
                                                 int32_t firstPair, int32_t endPair) {
  if (dstX == NULL || dstY == NULL || srcX == NULL || srcY == NULL || src == NULL || dst == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool semi = isSemiPlanar420(src->format);
  if (src->format != KEL_COM_PF_UINT8 && !semi) return KEL_COM_ERROR_UNSUPPORTED;
  if (semi && !isSemiPlanar420(dst->format)) return KEL_COM_ERROR_UNSUPPORTED;

  const int32_t x0 = dstX->c[KEL_VC_CORNER_TL] >> 12, y0 = dstY->c[KEL_VC_CORNER_TL] >> 12;
  const int32_t w = subWrap(dstX->c[KEL_VC_CORNER_TR], dstX->c[KEL_VC_CORNER_TL]) >> 12;
  const int32_t hq = subWrap(dstY->c[KEL_VC_CORNER_BL], dstY->c[KEL_VC_CORNER_TL]);
  const int32_t h = hq >> 12;
  if (w <= 0 || h <= 0 || hq < 4096) return KEL_COM_OK;
  if (!hasPlanes(src, semi) || !hasPlanes(dst, semi)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (semi && ((x0 | y0) & 1)) return KEL_COM_ERROR_BAD_ARGUMENT;

  const Span cols(x0, w, dst->width);
  if (cols.empty() || y0 >= dst->height || static_cast<int64_t>(y0) + h <= 0) return KEL_COM_OK;

  const int64_t xLimit = (static_cast<int64_t>(src->width) - 1) * 4096;
  const int64_t yLimit = (static_cast<int64_t>(src->height) - 1) * 4096;
  bool inside = true;
  for (int i = 0; i < 4; ++i)
    inside = inside && srcX->c[i] >= 0 && srcX->c[i] < xLimit && srcY->c[i] >= 0 && srcY->c[i] < yLimit;

  kel_com_Image chroma;
  if (semi && !chromaView(&chroma, src, dst->ctx)) return KEL_COM_ERROR_BAD_ARGUMENT;

  typedef void (*Sampler)(uint8_t*, int32_t, const kel_com_Image*, int32_t, int32_t, int32_t, int32_t);
  const Sampler luma = !inside ? kel_vc_RowSampler_lumaBilinearClamp
                       : semi  ? kel_vc_RowSampler_lumaBilinearLift
                               : kel_vc_RowSampler_lumaBilinear;
  const Sampler chromaSampler = inside ? kel_vc_RowSampler_chromaBilinear : kel_vc_RowSampler_chromaNearestClip;
  const int32_t n = cols.hi - cols.lo;
  // Chroma bytes of the cell's columns, a whole number of pairs of the row.
  const int32_t chromaEnd = semi ? (chromaBytes(dst) - x0 < cols.hi ? chromaBytes(dst) - x0 : cols.hi) : 0;
  const int32_t chromaCount = chromaEnd - cols.lo;

  EdgeWalk wx(srcX, w, h), wy(srcY, w, h);
  // The walk reaches the first pair by the adds the whole cell would make.
  const int32_t first = firstPair > 0 ? firstPair : 0;
  for (int32_t k = 0; k < first && 2 * k < h; ++k) wx.advance(), wy.advance();
  for (int32_t k = first; 2 * k < h && k < endPair; ++k, wx.advance(), wy.advance()) {
    const int32_t rowE = y0 + 2 * k, rowO = rowE + 1;
    if (rowE >= dst->height) break;
    if (rowE >= 0)
      luma(dstRow(dst, 0, rowE) + x0 + cols.lo, n, src, along(wx.startE, wx.stepE, cols.lo),
           along(wy.startE, wy.stepE, cols.lo), wx.stepE, wy.stepE);
    if (2 * k + 1 < h && rowO >= 0 && rowO < dst->height)
      luma(dstRow(dst, 0, rowO) + x0 + cols.lo, n, src, along(wx.startO, wx.stepO, cols.lo),
           along(wy.startO, wy.stepO, cols.lo), wx.stepO, wy.stepO);
    const int32_t crow = (y0 >> 1) + k;
    if (semi && crow >= 0 && crow < chromaRows(dst) && chromaCount >= 2)
      chromaSampler(dstRow(dst, 1, crow) + x0 + cols.lo, chromaCount, &chroma,
                    along(wx.startE >> 1, wx.stepE, cols.lo / 2), along(wy.startE >> 1, wy.stepE, cols.lo / 2),
                    wx.stepE, wy.stepE);
  }
  if (semi) kel_com_Image_destroy(&chroma);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ImageOps_warpMeshCellBlend(kel_com_Image* dst, int32_t x0, int32_t y0, int32_t w,
                                                 int32_t h, const kel_com_Image* src,
                                                 const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY,
                                                 const kel_com_Image* weights,
                                                 const kel_vc_CornerQuad* weightX,
                                                 const kel_vc_CornerQuad* weightY, int32_t skip) {
  if (w < 1 || h < 1 || skip != 0) return KEL_COM_OK;
  if (dst == NULL || src == NULL || srcX == NULL || srcY == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isSemiPlanar420(dst->format) || !isSemiPlanar420(src->format)) return KEL_COM_ERROR_UNSUPPORTED;
  if (!hasPlanes(dst, true) || !hasPlanes(src, true)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((x0 | y0) & 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool weighted = weights != NULL;
  if (weighted && (weightX == NULL || weightY == NULL || weights->plane[0] == NULL || weights->width <= 0 ||
                   weights->height <= 0))
    return KEL_COM_ERROR_BAD_ARGUMENT;

  const Span cols(x0, w, dst->width);
  if (cols.empty() || y0 >= dst->height || static_cast<int64_t>(y0) + h <= 0) return KEL_COM_OK;

  kel_com_Image chroma;
  if (!chromaView(&chroma, src, dst->ctx)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t chromaW = chroma.width, chromaH = chroma.height;
  const int32_t w8 = w & ~7;
  const int32_t chromaEnd = chromaBytes(dst) - x0 < cols.hi ? chromaBytes(dst) - x0 : cols.hi;

  // Scratch rows of one run of at most 128 columns.
  enum { kRun = 128 };
  uint8_t M[kRun], A[kRun], L[kRun], C[kRun];

  EdgeWalk sx(srcX, w, h), sy(srcY, w, h);
  // The weight walk is only read with a weight image.
  const kel_vc_CornerQuad zero = {{0, 0, 0, 0}};
  EdgeWalk mx(weighted ? weightX : &zero, w, h), my(weighted ? weightY : &zero, w, h);

  for (int32_t k = 0; 2 * k < h; ++k, sx.advance(), sy.advance(), mx.advance(), my.advance()) {
    const int32_t rowE = y0 + 2 * k, rowO = rowE + 1;
    if (rowE >= dst->height) break;
    const bool hasE = rowE >= 0;
    // The odd row of the last pair of an odd-height cell lies below the cell.
    const bool hasO = 2 * k + 1 < h && rowO >= 0 && rowO < dst->height;
    const int32_t crow = (y0 >> 1) + k;
    const bool hasC = crow >= 0 && crow < chromaRows(dst);
    uint8_t* dE = hasE ? dstRow(dst, 0, rowE) + x0 : NULL;
    uint8_t* dO = hasO ? dstRow(dst, 0, rowO) + x0 : NULL;
    uint8_t* dC = hasC ? dstRow(dst, 1, crow) + x0 : NULL;

    for (int32_t cs = cols.lo; cs < cols.hi; cs += kRun) {
      const int32_t n = cols.hi - cs < kRun ? cols.hi - cs : kRun;
      if (weighted) {
        kel_vc_RowSampler_lumaBilinearClamp(M, n, weights, along(mx.startE, mx.stepE, cs),
                                            along(my.startE, my.stepE, cs), mx.stepE, my.stepE);
        const int32_t single = w8 - cs < n ? w8 - cs : n;
        const int32_t tested =
            single > 0 ? cellWeightsVec(A, M, hasE ? dE + cs : NULL, hasO ? dO + cs : NULL, single) : 0;
        for (int32_t i = tested; i < n; ++i) {
          const int32_t c = cs + i;
          // Columns in whole groups of eight are tested one by one, the rest
          // by column pairs (a last odd column alone), on the cell's rows.
          int32_t first = c, last = c;
          if (c >= w8) {
            first = w8 + ((c - w8) & ~1);
            last = first + 1 < cols.hi ? first + 1 : first;
            if (first < cols.lo) first = cols.lo;
          }
          bool empty = false;
          for (int32_t t = first; t <= last; ++t)
            empty = empty || (hasE && dE[t] == 0) || (hasO && dO[t] == 0);
          A[i] = empty ? 128 : static_cast<uint8_t>((M[i] + 1) >> 1);
        }
      }
      for (int r = 0; r < 2; ++r) {
        uint8_t* d = r == 0 ? dE : dO;
        if (d == NULL) continue;
        const EdgeWalk& ex = sx;
        const int32_t x = along(r == 0 ? ex.startE : ex.startO, r == 0 ? ex.stepE : ex.stepO, cs);
        const int32_t y = along(r == 0 ? sy.startE : sy.startO, r == 0 ? sy.stepE : sy.stepO, cs);
        kel_vc_RowSampler_lumaBilinearClip(weighted ? L : d + cs, n, src, x, y, r == 0 ? ex.stepE : ex.stepO,
                                           r == 0 ? sy.stepE : sy.stepO);
        if (!weighted) continue;
        for (int32_t i = cellBlendVec(d + cs, L, A, n); i < n; ++i) {
          if (L[i] == 0) continue;
          const int32_t v = (d[cs + i] * (128 - A[i]) + L[i] * A[i] + 64) >> 7;
          d[cs + i] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
      }
      if (dC == NULL) continue;
      const int32_t cn = (chromaEnd - cs < n ? chromaEnd - cs : n) & ~1;
      if (cn <= 0) continue;
      // First pair at the midpoint of the even row's first two columns,
      // start + step / 2, halved into pair units and rounded for the nearest
      // pick: an identity cell takes the pairs of its own columns.
      int32_t px = addWrap(addWrap(shlWrap(sx.startE, 1), sx.stepE) >> 2, 16384);
      int32_t py = addWrap(addWrap(shlWrap(sy.startE, 1), sy.stepE) >> 2, 16384);
      px = along(px, sx.stepE, cs / 2);
      py = along(py, sy.stepE, cs / 2);
      uint8_t* out = weighted ? C : dC + cs;
      for (int32_t i = 0; i + 1 < cn; i += 2) {
        if (px < 0 || py < 0 || (px >> 15) >= chromaW || (py >> 15) >= chromaH) {
          out[i] = 128;
          out[i + 1] = 128;
        } else {
          const uint8_t* p = chroma.plane[0] + static_cast<ptrdiff_t>(py >> 15) * chroma.stride[0] +
                             static_cast<ptrdiff_t>(px >> 15) * 2;
          out[i] = p[0];
          out[i + 1] = p[1];
        }
        px = addWrap(px, sx.stepE);
        py = addWrap(py, sy.stepE);
      }
      if (!weighted) continue;
      for (int32_t i = cellBlendVec(dC + cs, C, A, cn); i < cn; ++i) {
        if (C[i] == 0) continue;
        const int32_t v = (dC[cs + i] * (128 - A[i]) + C[i] * A[i] + 64) >> 7;
        dC[cs + i] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
  kel_com_Image_destroy(&chroma);
  return KEL_COM_OK;
}

}  // extern "C"

namespace {

enum class Variant { kValid, kMasked, kCorrected };

struct VariantArgs {
  const kel_com_Image* weights;
  int32_t sx, sy;
  const kel_com_Image* correction;
  int32_t cx, cy;
};

// Index into a lookup image scaled by a Q15 factor, held inside the image.
inline int32_t scaledIndex(int32_t scale, int32_t v, int32_t size, int shift) {
  const int64_t i = (static_cast<int64_t>(scale) * v) >> shift;
  return i < 0 ? 0 : i >= size ? size - 1 : static_cast<int32_t>(i);
}

inline uint8_t clampByte(int32_t v, int32_t lo) { return static_cast<uint8_t>(v < lo ? lo : v > 255 ? 255 : v); }

kel_com_Status warpVariant(Variant kind, kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                           const kel_vc_CornerQuad* dstY, const kel_com_Image* src, const kel_vc_CornerQuad* srcX,
                           const kel_vc_CornerQuad* srcY, const VariantArgs& a) {
  if (dst == NULL || src == NULL || dstX == NULL || dstY == NULL || srcX == NULL || srcY == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool semi = isSemiPlanar420(src->format);
  if (src->format != KEL_COM_PF_UINT8 && !semi) return KEL_COM_ERROR_UNSUPPORTED;
  if (semi && !isSemiPlanar420(dst->format)) return KEL_COM_ERROR_UNSUPPORTED;
  if (!hasPlanes(src, semi) || !hasPlanes(dst, semi)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kind != Variant::kValid && !hasPlanes(a.weights, false)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kind == Variant::kCorrected &&
      (!hasPlanes(a.correction, true) || !isSemiPlanar420(a.correction->format)))
    return KEL_COM_ERROR_BAD_ARGUMENT;

  const int32_t x0 = dstX->c[KEL_VC_CORNER_TL] >> 12, y0 = dstY->c[KEL_VC_CORNER_TL] >> 12;
  const int32_t w = subWrap(dstX->c[KEL_VC_CORNER_TR], dstX->c[KEL_VC_CORNER_TL]) >> 12;
  const int32_t h = subWrap(dstY->c[KEL_VC_CORNER_BL], dstY->c[KEL_VC_CORNER_TL]) >> 12;
  if (w <= 0 || h <= 0) return KEL_COM_OK;
  const Span cols(x0, w, dst->width);
  const int32_t W = src->width, H = src->height;

  for (int32_t r = 0; r < h; ++r) {
    const int32_t row = y0 + r;
    if (row < 0 || row >= dst->height) continue;
    // Exact edge positions of this row (Q12), then the column step.
    int32_t pos[2], step[2];
    const kel_vc_CornerQuad* q[2] = {srcX, srcY};
    for (int i = 0; i < 2; ++i) {
      const int64_t left = kel_com_Arm_divInt64(
          static_cast<int64_t>(q[i]->c[KEL_VC_CORNER_TL]) * (h - r) + static_cast<int64_t>(q[i]->c[KEL_VC_CORNER_BL]) * r,
          h);
      const int64_t right = kel_com_Arm_divInt64(
          static_cast<int64_t>(q[i]->c[KEL_VC_CORNER_TR]) * (h - r) + static_cast<int64_t>(q[i]->c[KEL_VC_CORNER_BR]) * r,
          h);
      pos[i] = static_cast<int32_t>(left);
      step[i] = static_cast<int32_t>(kel_com_Arm_divInt64(right - left, w));
    }
    uint8_t* d = dstRow(dst, 0, row);
    uint8_t* dc = semi && ((row >> 1) < chromaRows(dst)) ? dstRow(dst, 1, row >> 1) : NULL;
    for (int32_t c = cols.lo; c < cols.hi; ++c) {
      const int32_t x = along(pos[0], step[0], c), y = along(pos[1], step[1], c);
      if (x < 0 || y < 0 || (x >> 12) >= W - 1 || (y >> 12) >= H - 1) continue;
      const int32_t col = x0 + c;
      const uint8_t* s0 = src->plane[0] + static_cast<ptrdiff_t>(y >> 12) * src->stride[0] + (x >> 12);
      const uint8_t* s1 = s0 + src->stride[0];
      const int fx = (x >> 5) & 127, fy = (y >> 5) & 127;
      const int32_t L =
          (fy * ((128 - fx) * s1[0] + fx * s1[1]) + (128 - fy) * ((128 - fx) * s0[0] + fx * s0[1]) + 8192) >> 14;
      const bool pairColumn = ((row | col) & 1) == 0 && dc != NULL && col + 1 < chromaBytes(dst);
      const uint8_t* sc = semi ? src->plane[1] + static_cast<ptrdiff_t>(y >> 13) * src->stride[1] + ((x >> 12) & ~1)
                               : NULL;
      if (kind == Variant::kValid) {
        if (s0[0] == 0 || s0[1] == 0 || s1[0] == 0 || s1[1] == 0) continue;
        d[col] = static_cast<uint8_t>(L);
        if (pairColumn && semi) {
          dc[col] = sc[0];
          dc[col + 1] = sc[1];
        }
        continue;
      }
      const int32_t I = d[col];
      const kel_com_Image* m = a.weights;
      const int32_t M = m->plane[0][static_cast<ptrdiff_t>(scaledIndex(a.sy, y >> 12, m->height, 15)) * m->stride[0] +
                                    scaledIndex(a.sx, x >> 12, m->width, 15)];
      const int32_t A = I == 0 ? 128 : (M * 128 + 128) >> 8;
      if (kind == Variant::kMasked) {
        const int32_t v = (A * L + (128 - A) * I + 64) >> 7;
        d[col] = static_cast<uint8_t>(v == 0 ? 1 : v);
        if (pairColumn && semi)
          for (int b = 0; b < 2; ++b) dc[col + b] = static_cast<uint8_t>(((128 - A) * dc[col + b] + A * sc[b] + 64) >> 7);
        continue;
      }
      const kel_com_Image* k = a.correction;
      const int32_t kr = scaledIndex(a.cy, y >> 12, k->height, 15), kc = scaledIndex(a.cx, x >> 12, k->width, 15);
      const int32_t K = k->plane[0][static_cast<ptrdiff_t>(kr) * k->stride[0] + kc];
      const int32_t v = A * (L + K - 128) + (128 - A) * I;
      d[col] = v <= 63 ? 1 : clampByte((v + 64) >> 7, 1);
      if (pairColumn && semi) {
        const int32_t krc = scaledIndex(a.cy, y >> 12, chromaRows(k), 16);
        const int32_t kcc = scaledIndex(a.cx, x >> 12, k->width, 15) & ~1;
        const uint8_t* kp = k->plane[1] + static_cast<ptrdiff_t>(krc) * k->stride[1] + kcc;
        for (int b = 0; b < 2; ++b) {
          const int32_t value = sc[b] + (kcc + b < chromaBytes(k) ? kp[b] : 128) - 128;
          dc[col + b] = clampByte(((128 - A) * dc[col + b] + A * value + 64) >> 7, 0);
        }
      }
    }
  }
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_ImageOps_warpMeshCellValid(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                                 const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                                 const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY) {
  const VariantArgs a = {NULL, 0, 0, NULL, 0, 0};
  return warpVariant(Variant::kValid, dst, dstX, dstY, src, srcX, srcY, a);
}

kel_com_Status kel_vc_ImageOps_warpMeshCellMasked(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                                  const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                                  const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY,
                                                  const kel_com_Image* weights, int32_t sx, int32_t sy) {
  const VariantArgs a = {weights, sx, sy, NULL, 0, 0};
  return warpVariant(Variant::kMasked, dst, dstX, dstY, src, srcX, srcY, a);
}

kel_com_Status kel_vc_ImageOps_warpMeshCellCorrected(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                                     const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                                     const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY,
                                                     const kel_com_Image* weights, int32_t sx, int32_t sy,
                                                     const kel_com_Image* correction, int32_t cx, int32_t cy) {
  const VariantArgs a = {weights, sx, sy, correction, cx, cy};
  return warpVariant(Variant::kCorrected, dst, dstX, dstY, src, srcX, srcY, a);
}

}  // extern "C"
