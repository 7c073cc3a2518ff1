// Projective warp in row pairs with exact division every 64 columns, and its
// span samplers.
#include "engine/render/projective_warp.h"

#include "common/base/arm_semantics.h"
#include "common/base/task.h"
#include "engine/render/projective_runs_vec.h"
#include "engine/render/row_jobs.h"
#include "engine/render/row_sampler_vec.h"
#include "engine/render/sample_kernels.h"

using namespace kel_vc_render;

namespace {

inline const uint8_t* pix(const kel_com_Image* img, int32_t col, int32_t row, int channels) {
  return rowAt(img, row) + static_cast<ptrdiff_t>(col) * channels;
}

inline bool coarseInside(int32_t x, int32_t y, int32_t W, int32_t H, int32_t margin) {
  return x >= 0 && y >= 0 && (x >> 15) <= W - margin && (y >> 15) <= H - 2;
}

void lumaFast(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  const int32_t groups = n & ~7;
  int32_t i = lumaRunsVec(out, groups, img, x, y, dx, dy);
  x = along(x, dx, i);
  y = along(y, dy, i);
  for (; i < groups; i += 8) {
    lumaRun8(out + i, img, x, y, dx, dy);
    x = addWrap(x, static_cast<int32_t>(8 * static_cast<int64_t>(dx)));
    y = addWrap(y, static_cast<int32_t>(8 * static_cast<int64_t>(dy)));
  }
  const ptrdiff_t stride = img->stride[0];
  for (; i < n; ++i, x = addWrap(x, dx), y = addWrap(y, dy))
    out[i] = bilinear7(pix(img, x >> 15, y >> 15, 1), 1, stride, x, y);
}

void lumaChecked(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  const int32_t W = img->width, H = img->height;
  const int64_t endX = x + static_cast<int64_t>(n) * dx, endY = y + static_cast<int64_t>(n) * dy;
  if (endX >= INT32_MIN && endX <= INT32_MAX && endY >= INT32_MIN && endY <= INT32_MAX &&
      coarseInside(x, y, W, H, 16) &&
      coarseInside(static_cast<int32_t>(endX), static_cast<int32_t>(endY), W, H, 16)) {
    lumaFast(out, n, img, x, y, dx, dy);
    return;
  }
  const ptrdiff_t stride = img->stride[0];
  for (int32_t i = 0; i < n;) {
    const int32_t cx = x >> 15, cy = y >> 15;
    if (x < 0 || y < 0 || cx >= W || cy >= H) {
      out[i] = 0;
    } else if (cx > W - 2 || cy > H - 2) {
      out[i] = *pix(img, cx, cy, 1);
    } else if (n - i > 8 && cx < W - 16 && runFits(y, dx, dy, 8)) {
      roundedRun(out + i, 8, 1, rowAt(img, cy), stride, x, y, dx, dy);
      i += 8;
      x = addWrap(x, static_cast<int32_t>(8 * static_cast<int64_t>(dx)));
      y = addWrap(y, static_cast<int32_t>(8 * static_cast<int64_t>(dy)));
      continue;
    } else {
      out[i] = bilinear15(pix(img, cx, cy, 1), 1, stride, x, y, 0);
    }
    ++i;
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

// The chroma pair kernels of the span sampler; `inside` spans skip the tests.
void chromaSpanImpl(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
                    int32_t dy) {
  const int32_t W = img->width, H = img->height, pairs = n / 2;
  const ptrdiff_t stride = img->stride[0];
  const int64_t endX = x + static_cast<int64_t>(n) * dx, endY = y + static_cast<int64_t>(n) * dy;
  const bool inside = endX >= INT32_MIN && endX <= INT32_MAX && endY >= INT32_MIN && endY <= INT32_MAX &&
                      coarseInside(x, y, W, H, 8) &&
                      coarseInside(static_cast<int32_t>(endX), static_cast<int32_t>(endY), W, H, 8);
  int32_t p = 0;
  if (inside) {
    const int32_t groupPairs = (n & ~15) / 2;
    p = chromaRunsVec(out, groupPairs, img, x, y, dx, dy);
    x = along(x, dx, p);
    y = along(y, dy, p);
    for (; p < groupPairs; p += 4) {
      chromaRun4(out + 2 * p, img, x, y, dx, dy);
      x = addWrap(x, static_cast<int32_t>(4 * static_cast<int64_t>(dx)));
      y = addWrap(y, static_cast<int32_t>(4 * static_cast<int64_t>(dy)));
    }
    for (; p < pairs; ++p, x = addWrap(x, dx), y = addWrap(y, dy))
      for (int c = 0; c < 2; ++c)
        out[2 * p + c] = bilinear15(pix(img, x >> 15, y >> 15, 2) + c, 2, stride, x, y, 0);
    return;
  }
  for (; p < pairs; ++p, x = addWrap(x, dx), y = addWrap(y, dy)) {
    const int32_t cx = x >> 15, cy = y >> 15;
    uint8_t* o = out + 2 * p;
    if (x < 0 || y < 0 || cx >= W || cy >= H) {
      o[0] = 128;
      o[1] = 128;
    } else if (cx > W - 2 || cy > H - 2) {
      o[0] = pix(img, cx, cy, 2)[0];
      o[1] = pix(img, cx, cy, 2)[1];
    } else {
      for (int c = 0; c < 2; ++c) o[c] = bilinear15(pix(img, cx, cy, 2) + c, 2, stride, x, y, 0);
    }
  }
}

// Exact source position of one destination point, optionally mapped again.
struct Projector {
  const kel_vc_WarpHomographyArgs* a;
  void position(double X, double Y, double Z, int32_t* x, int32_t* y) const {
    int32_t qx = kel_com_Arm_doubleToInt32(X * 32768 / Z);
    int32_t qy = kel_com_Arm_doubleToInt32(Y * 32768 / Z);
    if (a->mapFn != NULL) {
      double mx = 0, my = 0;
      a->mapFn(a->mapCtx, &mx, &my, qx / 32768.0, qy / 32768.0);
      qx = kel_com_Arm_doubleToInt32(mx * 32768);
      qy = kel_com_Arm_doubleToInt32(my * 32768);
    }
    *x = qx;
    *y = qy;
  }
};

kel_com_Status runWarp(kel_com_TaskScheduler* sched, kel_vc_WarpHomographyArgs* args) {
  const kel_com_Image* src = args->src;
  const kel_com_Image* dst = args->dst;
  if (dst == NULL || src == NULL || args->transform == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool semi = src->format != KEL_COM_PF_UINT8;
  if (semi && (!isSemiPlanar420(src->format) || !isSemiPlanar420(dst->format))) return KEL_COM_ERROR_UNSUPPORTED;
  if (src->plane[0] == NULL || src->width <= 0 || src->height <= 0 || dst->plane[0] == NULL || dst->width <= 0 ||
      dst->height <= 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (semi && (src->plane[1] == NULL || dst->plane[1] == NULL)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Row pairs, and the last row of an odd height as an item of its own.
  return kel_com_Task_parallelFor(sched, rowJob<kel_vc_ImageOps_warpHomographyRows>(), args, (dst->height + 1) / 2);
}

}  // namespace

extern "C" {

void kel_vc_RowSampler_lumaSpanChecked(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                                       int32_t dx, int32_t dy) {
  lumaChecked(out, n, img, x, y, dx, dy);
}

void kel_vc_RowSampler_lumaSpanFast(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                                    int32_t dx, int32_t dy) {
  if (n <= 0) return;
  // The caller vouches for the span; one that would still read outside
  // (runs round up to 256 units past a position) is sampled checked.
  if (!spanWithin(addWrap(x, dx >= 0 ? 256 : 0), dx, n, static_cast<int64_t>(img->width) - 2) ||
      !spanWithin(y, dy, n, static_cast<int64_t>(img->height) - 2) || x < 0) {
    lumaChecked(out, n, img, x, y, dx, dy);
    return;
  }
  lumaFast(out, n, img, x, y, dx, dy);
}

void kel_vc_RowSampler_chromaSpan(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                                  int32_t dx, int32_t dy) {
  if (n < 2) return;
  chromaSpanImpl(out, n, img, x, y, dx, dy);
}

kel_com_Status kel_vc_ImageOps_warpHomographyRows(void* argsIn, int32_t item, kel_com_TaskThreadCtx*) {
  const kel_vc_WarpHomographyArgs* a = static_cast<const kel_vc_WarpHomographyArgs*>(argsIn);
  const double* m = a->transform->m;
  kel_com_Image* dst = a->dst;
  const kel_com_Image* src = a->src;
  const bool semi = src->format != KEL_COM_PF_UINT8;
  const int32_t W = dst->width, SW = src->width, SH = src->height;
  const int32_t rowE = 2 * item;
  const bool hasO = rowE + 1 < dst->height;
  const Projector proj = {a};

  kel_com_Image chroma;
  kel_com_Image_init(&chroma, dst->ctx);
  bool chromaOk = false;
  if (semi)
    chromaOk = kel_com_Image_viewChroma(&chroma, src, 0, 0, SW, SH) == KEL_COM_OK && chroma.plane[0] != NULL &&
               chroma.width > 0 && chroma.height > 0;

  // Numerators and denominator at column 0 of both rows.
  double X[2], Y[2], Z[2];
  for (int r = 0; r < 2; ++r) {
    const double row = rowE + r;
    X[r] = m[1] * row + m[2];
    Y[r] = m[4] * row + m[5];
    Z[r] = m[7] * row + m[8];
  }
  int32_t sx[2], sy[2];
  for (int r = 0; r < 2; ++r) proj.position(X[r], Y[r], Z[r], &sx[r], &sy[r]);

  uint8_t* outE = dst->plane[0] + static_cast<ptrdiff_t>(rowE) * dst->stride[0];
  uint8_t* outO = hasO ? outE + dst->stride[0] : NULL;
  uint8_t* outC = semi ? dst->plane[1] + static_cast<ptrdiff_t>(item) * dst->stride[1] : NULL;

  for (int32_t x0 = 0; x0 < W; x0 += 64) {
    const int32_t n = W - x0 < 64 ? W - x0 : 64;
    int32_t ex[2], ey[2], dx[2], dy[2];
    for (int r = 0; r < 2; ++r) {
      X[r] += m[0] * n;
      Y[r] += m[3] * n;
      Z[r] += m[6] * n;
      proj.position(X[r], Y[r], Z[r], &ex[r], &ey[r]);
      dx[r] = kel_com_Arm_divInt32(subWrap(ex[r], sx[r]), n);
      dy[r] = kel_com_Arm_divInt32(subWrap(ey[r], sy[r]), n);
    }
    bool fast = x0 > 0;
    for (int r = 0; r < 2 && fast; ++r)
      fast = coarseInside(sx[r], sy[r], SW, SH, 8) && coarseInside(ex[r], ey[r], SW, SH, 8);
    for (int r = 0; r < 2; ++r) {
      uint8_t* out = r == 0 ? outE : outO;
      if (out == NULL) continue;
      if (fast)
        kel_vc_RowSampler_lumaSpanFast(out + x0, n, src, sx[r], sy[r], dx[r], dy[r]);
      else
        lumaChecked(out + x0, n, src, sx[r], sy[r], dx[r], dy[r]);
    }
    if (chromaOk) {
      // The mean of the two rows, halved into pair units.
      const int32_t cx = addWrap(addWrap(sx[0], sx[1]), 2) >> 2, cy = addWrap(addWrap(sy[0], sy[1]), 2) >> 2;
      const int32_t cdx = shlWrap(addWrap(addWrap(dx[0], dx[1]), 2) >> 2, 1);
      const int32_t cdy = shlWrap(addWrap(addWrap(dy[0], dy[1]), 2) >> 2, 1);
      // A last odd column's pair lies beyond the span's whole pairs; the
      // chroma row has room for it.
      const int32_t bytes = (x0 + n == W && (n & 1)) ? n + 1 : n;
      kel_vc_RowSampler_chromaSpan(outC + x0, bytes, &chroma, cx, cy, cdx, cdy);
    }
    for (int r = 0; r < 2; ++r) {
      sx[r] = ex[r];
      sy[r] = ey[r];
    }
  }
  kel_com_Image_destroy(&chroma);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ImageOps_warpHomography(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                              kel_com_Image* dst, const kel_com_Image* src,
                                              const kel_vc_Mat3* transform) {
  (void)memctx;
  kel_vc_WarpHomographyArgs args = {dst, src, NULL, NULL, transform};
  return runWarp(sched, &args);
}

kel_com_Status kel_vc_ImageOps_warpHomographyMapped(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                                    void* mapCtx, kel_vc_WarpMapFn mapFn, kel_com_Image* dst,
                                                    const kel_com_Image* src, const kel_vc_Mat3* transform) {
  (void)memctx;
  kel_vc_WarpHomographyArgs args = {dst, src, mapCtx, mapFn, transform};
  return runWarp(sched, &args);
}

}  // extern "C"
