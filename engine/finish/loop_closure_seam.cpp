// The seam blend of the loop closure: the low-frequency colour difference of
// the two strips is evened out with a ramp across the width, a minimum-cost
// seam is searched at about 921,600 pixels, and the strips are blended along
// the feathered seam mask.
#include <string.h>

#include "common/filter/gauss7.h"
#include "common/filter/gaussian_blur.h"
#include "common/image/blend.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"
#include "common/image/resize_area.h"
#include "engine/finish/loop_closure.h"
#include "engine/finish/loop_closure_internal.h"
#include "engine/render/gaussian.h"
#include "engine/render/row_jobs.h"

namespace {

using kel_vc_render::rowDispatch;
using namespace kel_vc_loop;

// Block (2x2 luma and one chroma pair) valid when its four luma are non-zero.
inline bool blockValid(const uint8_t* y0, const uint8_t* y1, int32_t i) {
  return y0[i] != 0 && y0[i + 1] != 0 && y1[i] != 0 && y1[i + 1] != 0;
}
// The reduced size the seam is searched at.
kel_com_Status seamSize(int32_t w, int32_t h, int32_t* ws, int32_t* hs) {
  int32_t fw = 0, fh = 0;
  kel_com_Status st = kel_com_Size_fitToArea(&fw, &fh, w, h, 921600);
  if (st != KEL_COM_OK) return st;
  *ws = fw & ~1;
  *hs = fh & ~1;
  return KEL_COM_OK;
}

// Row bodies behind the claim loop, with the argument record's own type.
kel_com_Status diffItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  return kel_vc_LoopClosure_diffRow(static_cast<kel_vc_LoopClosure_diffTask*>(arg), i, tctx);
}
kel_com_Status rampItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  return kel_vc_LoopClosure_colourRampRow(static_cast<kel_vc_LoopClosure_colourRampTask*>(arg), i, tctx);
}
kel_com_Status costItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  return kel_vc_LoopClosure_seamCostRow(static_cast<kel_vc_LoopClosure_seamCostTask*>(arg), i, tctx);
}

const kel_com_TaskDesc kDiffTask = {&rowDispatch<diffItem>, KEL_COM_TASK_SERIAL(diffItem), 1};
const kel_com_TaskDesc kRampTask = {&rowDispatch<rampItem>, KEL_COM_TASK_SERIAL(rampItem), 1};
const kel_com_TaskDesc kCostTask = {&rowDispatch<costItem>, KEL_COM_TASK_SERIAL(costItem), 1};

}  // namespace

extern "C" {

kel_com_Status kel_vc_LoopClosure_diffRow(kel_vc_LoopClosure_diffTask* task, int32_t item,
                                          kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  const kel_com_Image *d = task->difference, *p1 = task->minuend, *p2 = task->subtrahend;
  const int32_t y = 2 * item, w = d->width;
  if (y + 1 >= d->height) return KEL_COM_OK;
  const uint8_t *a0 = at(p1, 0, 0, y), *a1 = at(p1, 0, 0, y + 1), *ac = at(p1, 1, 0, item);
  const uint8_t *b0 = at(p2, 0, 0, y), *b1 = at(p2, 0, 0, y + 1), *bc = at(p2, 1, 0, item);
  uint8_t *d0 = at(d, 0, 0, y), *d1 = at(d, 0, 0, y + 1), *dc = at(d, 1, 0, item);
  for (int32_t i = 0; i + 1 < w; i += 2) {
    if (blockValid(a0, a1, i) && blockValid(b0, b1, i)) {
      d0[i] = static_cast<uint8_t>(clampI(a0[i] - b0[i], -48, 48) + 128);
      d0[i + 1] = static_cast<uint8_t>(clampI(a0[i + 1] - b0[i + 1], -48, 48) + 128);
      d1[i] = static_cast<uint8_t>(clampI(a1[i] - b1[i], -48, 48) + 128);
      d1[i + 1] = static_cast<uint8_t>(clampI(a1[i + 1] - b1[i + 1], -48, 48) + 128);
      dc[i] = static_cast<uint8_t>(clampI(ac[i] - bc[i], -48, 48) + 128);
      dc[i + 1] = static_cast<uint8_t>(clampI(ac[i + 1] - bc[i + 1], -48, 48) + 128);
    } else {
      d0[i] = d0[i + 1] = d1[i] = d1[i + 1] = dc[i] = dc[i + 1] = 128;
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_colourRampRow(kel_vc_LoopClosure_colourRampTask* task, int32_t item,
                                                kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  const kel_com_Image *x0 = task->left, *x1 = task->right, *d = task->difference;
  const int32_t y = 2 * item, w = d->width;
  if (y + 1 >= d->height || w <= 0) return KEL_COM_OK;
  const int32_t step = (1 << 30) / w;
  uint8_t *p0 = at(x0, 0, 0, y), *p1 = at(x0, 0, 0, y + 1), *pc = at(x0, 1, 0, item);
  uint8_t *q0 = at(x1, 0, 0, y), *q1 = at(x1, 0, 0, y + 1), *qc = at(x1, 1, 0, item);
  const uint8_t *d0 = at(d, 0, 0, y), *d1 = at(d, 0, 0, y + 1), *dc = at(d, 1, 0, item);
  for (int32_t i = 0; i + 1 < w; i += 2) {
    const int32_t r = static_cast<int32_t>((static_cast<int64_t>(i) * step) >> 23);
    uint8_t* const samples[2][6] = {{p0 + i, p0 + i + 1, p1 + i, p1 + i + 1, pc + i, pc + i + 1},
                                    {q0 + i, q0 + i + 1, q1 + i, q1 + i + 1, qc + i, qc + i + 1}};
    const uint8_t* const diffs[6] = {d0 + i, d0 + i + 1, d1 + i, d1 + i + 1, dc + i, dc + i + 1};
    // X0 moves towards X1's low frequencies with weight (128 - r), X1 towards
    // X0's with weight r; shifts are arithmetic.
    if (blockValid(p0, p1, i)) {
      for (int k = 0; k < 6; ++k) {
        const int32_t dv = *diffs[k] - 128;
        *samples[0][k] = static_cast<uint8_t>(clampI(*samples[0][k] + ((dv * (128 - r) + 64) >> 7), 1, 255));
      }
    }
    if (blockValid(q0, q1, i)) {
      for (int k = 0; k < 6; ++k) {
        const int32_t dv = *diffs[k] - 128;
        *samples[1][k] = static_cast<uint8_t>(clampI(*samples[1][k] - ((dv * r + 64) >> 7), 1, 255));
      }
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_seamCostRow(kel_vc_LoopClosure_seamCostTask* task, int32_t item,
                                              kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  const kel_com_Image *c = task->cost, *r1 = task->first, *r2 = task->second;
  const int32_t y = 2 * item, w = c->width;
  if (y + 1 >= c->height) return KEL_COM_OK;
  const uint8_t* a[2] = {at(r1, 0, 0, y), at(r1, 0, 0, y + 1)};
  const uint8_t* b[2] = {at(r2, 0, 0, y), at(r2, 0, 0, y + 1)};
  const uint8_t *ac = at(r1, 1, 0, item), *bc = at(r2, 1, 0, item);
  uint8_t* out[2] = {at(c, 0, 0, y), at(c, 0, 0, y + 1)};
  for (int32_t i = 0; i + 1 < w; i += 2) {
    const int32_t chroma = absI(ac[i] - bc[i]) + absI(ac[i + 1] - bc[i + 1]);
    int32_t best = 255;
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < 2; ++col) {
        const int32_t y1 = a[row][i + col], y2 = b[row][i + col];
        int32_t cost;
        if (y1 == 0 && y2 == 0) {
          cost = 255;
        } else if (y1 == 0 || y2 == 0) {
          cost = 128;
        } else {
          cost = clampI(4 * (absI(y1 - y2) + chroma), 32, 132) - 32;
        }
        best = minI(best, cost);
      }
    }
    out[0][i] = out[0][i + 1] = out[1][i] = out[1][i + 1] = static_cast<uint8_t>(best);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_findSeam(const kel_com_Image* cost, kel_com_Image* table, int32_t* path) {
  if (cost == NULL || table == NULL || path == NULL || table->format != KEL_COM_PF_INT32 ||
      table->width != cost->width || table->height != cost->height) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const int32_t w = cost->width, h = cost->height;
  // The candidates read two columns either side of the band and the row
  // below: smaller images have no admissible seam.
  if (w < 11 || h < 3) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t m = (3 * w) / 16, half = w >> 1;
  auto T = [&](int32_t r) { return reinterpret_cast<int32_t*>(table->plane[0] + static_cast<intptr_t>(r) * table->stride[0]); };
  auto C = [&](int32_t r) { return cost->plane[0] + static_cast<intptr_t>(r) * cost->stride[0]; };
  for (int32_t r = 0; r < h; ++r) {
    int32_t* row = T(r);
    for (int32_t c = 0; c < w; ++c) row[c] = 0x100000;
  }
  for (int32_t c = 0; c < w; ++c) T(0)[c] = half - absI(half - c);
  for (int32_t r = 1; r <= h - 2; ++r) {
    const int32_t* P = T(r - 1);
    int32_t p = 0;
    if (r > 1) {
      p = P[0];
      for (int32_t c = 1; c < w; ++c) p = minI(p, P[c]);
    }
    const uint8_t *cr = C(r), *cn = C(r + 1);
    int32_t* out = T(r);
    for (int32_t c = m; c < w - m; ++c) {
      const int32_t N = cr[c - 2] + cr[c - 1] + cr[c] + cr[c + 1] + cr[c + 2];
      const int32_t a1 = cr[c - 1] + cn[c - 1], a2 = cr[c - 2] + cn[c - 2];
      const int32_t b1 = cr[c + 1] + cn[c + 1], b2 = cr[c + 2] + cn[c + 2];
      const int32_t cand[5] = {
          (P[c] & ~7) - (p & ~7) + 8 * N,
          ((P[c - 1] & ~7) + 8 * (N + 4 + 2 * a1)) + 1,
          ((P[c + 1] & ~7) + 8 * (N + 4 + 2 * b1)) + 2,
          (P[c - 2] & ~7) + 8 * (N + 4 + 2 * a1 + 2 * a2) + 35,
          (P[c + 2] & ~7) + 8 * (N + 4 + 2 * b1 + 2 * b2) + 36,
      };
      int32_t best = cand[0];
      for (int k = 1; k < 5; ++k) {
        if (best > cand[k]) best = cand[k];
      }
      out[c] = best;
    }
  }
  const int32_t* last = T(h - 2);
  int32_t L = m;
  for (int32_t c = m + 1; c < w - m; ++c) {
    if (last[c] < last[L]) L = c;
  }
  path[h - 2] = path[h - 1] = L;
  static const int32_t kMove[8] = {0, -1, 1, -2, 2, 0, 0, 0};
  for (int32_t r = h - 3; r >= 1; --r) {
    L += kMove[T(r + 1)[L] & 7];
    path[r] = L;
  }
  path[0] = path[1];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_blendSeam(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                            kel_com_TaskScheduler* scheduler, kel_com_Image* dst, kel_com_Image* a,
                                            kel_com_Image* b, int32_t bLeftOfA) {
  if (!isSemiPlanar420(dst) || !isSemiPlanar420(a) || !isSemiPlanar420(b) || a->format != b->format ||
      dst->format != a->format || a->width != b->width || a->height != b->height || dst->width != a->width ||
      dst->height != a->height) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const int32_t w = a->width, h = a->height;
  int32_t ws = 0, hs = 0;
  kel_com_Status st = seamSize(w, h, &ws, &hs);
  if (st != KEL_COM_OK) return st;
  // Refused before the colour ramp changes anything: no seam fits.
  if (ws < 11 || hs < 3) return KEL_COM_ERROR_BAD_ARGUMENT;

  kel_com_ImageOps ops = {memCtx, pool, NULL}, inCaller = {memCtx, NULL, NULL};
  kel_com_Image M, R1, R2, R3, D, table, r1Luma;
  kel_com_Image* const owned[] = {&M, &R1, &R2, &R3, &D, &table, &r1Luma};
  for (kel_com_Image* img : owned) kel_com_Image_init(img, memCtx);
  int32_t* path = NULL;

  do {
    if ((st = kel_com_Image_create(&M, w, h, NULL, KEL_COM_PF_UINT8)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&R1, ws, hs, NULL, a->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&R2, ws, hs, NULL, a->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&R3, ws, hs, NULL, a->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&D, w, h, NULL, a->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&table, ws, hs, NULL, KEL_COM_PF_INT32)) != KEL_COM_OK) break;
    path = static_cast<int32_t*>(kel_com_Mem_malloc(memCtx, sizeof(int32_t) * static_cast<size_t>(hs)));
    if (path == NULL) {
      st = KEL_COM_ERROR_NO_MEMORY;
      break;
    }

    kel_vc_LoopClosure_diffTask diff = {&D, bLeftOfA ? a : b, bLeftOfA ? b : a};
    if ((st = kel_com_Task_parallelFor(scheduler, &kDiffTask, &diff, h / 2)) != KEL_COM_OK) break;
    // The wide blur is a chain of small half-size passes: handing each of
    // them to the pool costs several times their work, so they run here.
    if ((st = kel_com_ImageOps_gaussianBlur(&inCaller, &D, &D, 40.0)) != KEL_COM_OK) break;
    kel_vc_LoopClosure_colourRampTask ramp = {bLeftOfA ? b : a, bLeftOfA ? a : b, &D};
    if ((st = kel_com_Task_parallelFor(scheduler, &kRampTask, &ramp, h / 2)) != KEL_COM_OK) break;

    if ((st = kel_vc_ImageOps_resize(pool, scheduler, &R1, a)) != KEL_COM_OK) break;
    if ((st = kel_vc_ImageOps_resize(pool, scheduler, &R2, b)) != KEL_COM_OK) break;
    if ((st = kel_com_ImageOps_fillYuv(&ops, &R3, 0, 128, 128)) != KEL_COM_OK) break;
    kel_vc_LoopClosure_seamCostTask cost = {&R3, &R1, &R2};
    if ((st = kel_com_Task_parallelFor(scheduler, &kCostTask, &cost, hs / 2)) != KEL_COM_OK) break;

    if ((st = kel_vc_LoopClosure_findSeam(&R3, &table, path)) != KEL_COM_OK) break;

    // The mask: the start strip's side of the seam 128, the other 0.
    const uint8_t before = bLeftOfA ? 128 : 0, after = bLeftOfA ? 0 : 128;
    for (int32_t r = 0; r < hs; ++r) {
      uint8_t* row = at(&R1, 0, 0, r);
      const int32_t p = clampI(path[r], 0, ws);
      memset(row, before, static_cast<size_t>(p));
      memset(row + p, after, static_cast<size_t>(ws - p));
    }
    if ((st = kel_com_Image_viewLuma(&r1Luma, &R1, 0, 0, ws, hs)) != KEL_COM_OK) break;
    if ((st = kel_com_ImageOps_gaussian7Uint8(&ops, &r1Luma, &r1Luma, 1.2)) != KEL_COM_OK) break;
    if ((st = kel_com_ImageOps_resize(&ops, &M, &r1Luma)) != KEL_COM_OK) break;
    st = kel_com_ImageOps_blend(&ops, dst, a, b, &M);
  } while (0);

  kel_com_Mem_free(memCtx, path);
  for (kel_com_Image* img : owned) kel_com_Image_destroy(img);
  return st;
}

}  // extern "C"
