// The seam blend of the loop closure: the low-frequency colour difference of
// the two strips is evened out with a ramp across the width, a minimum-cost
// seam is searched at about 921,600 pixels, and the strips are blended along
// the feathered seam mask.
#include <stdint.h>
#include <string.h>

#include "common/base/heap.h"

#include "common/filter/gauss7.h"
#include "common/filter/gaussian_blur.h"
#include "common/image/blend.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"
#include "common/image/resize_area.h"
#include "engine/finish/loop_closure.h"
#include "engine/finish/loop_closure_cost_vec.h"
#include "engine/finish/loop_closure_internal.h"
#include "engine/finish/loop_closure_seam.h"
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

// The candidates read two columns either side of the band and the row
// below: smaller cost images have no admissible seam.
inline bool seamFits(int32_t w, int32_t h) { return w >= 11 && h >= 3; }
// What the table holds where no entry is computed: outside the band and on
// the last row.
constexpr int32_t kUnreached = 0x100000;
// Column moves of the path by move code.
constexpr int32_t kMove[8] = {0, -1, 1, -2, 2, 0, 0, 0};

// Entries [c0, c1) of a row of the seam table from the row above (P, pMin its
// smallest value) and the cost rows r and r + 1; their move codes also into
// codes[c0, c1) unless codes is NULL. Returns the smallest entry written.
int32_t seamRow(int32_t* out, uint8_t* codes, const int32_t* P, int32_t pMin, const uint8_t* cr, const uint8_t* cn,
                int32_t c0, int32_t c1) {
  int32_t lowest = INT32_MAX;
  int32_t c = c0 + seamRowVec(out + c0, codes == NULL ? NULL : codes + c0, P + c0, pMin, cr + c0, cn + c0, c1 - c0,
                              &lowest);
  for (; c < c1; ++c) {
    const int32_t N = cr[c - 2] + cr[c - 1] + cr[c] + cr[c + 1] + cr[c + 2];
    const int32_t a1 = cr[c - 1] + cn[c - 1], a2 = cr[c - 2] + cn[c - 2];
    const int32_t b1 = cr[c + 1] + cn[c + 1], b2 = cr[c + 2] + cn[c + 2];
    const int32_t cand[5] = {
        (P[c] & ~7) - (pMin & ~7) + 8 * N,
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
    if (codes != NULL) codes[c] = static_cast<uint8_t>(best & 7);
    lowest = minI(lowest, best);
  }
  return lowest;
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

// Independent calls as the items of one job, each on one thread: the planes
// of the difference blurred apart (each plane's chain of small half-size
// passes costs several times its work when handed to the pool), and the
// planes of the two strips resized apart (a plane resized in one thread takes
// less than its bands spread over the pool). The calls' scratch comes from
// one block taken on the caller's thread: taken from the C allocator on a
// worker, it would give that thread an arena that keeps it after the
// capture.
struct CallJob {
  kel_com_Status (*run)(CallJob* job, int32_t i);
  kel_com_MemCtx* ctx;  // what the calls allocate from
  kel_com_Image dst[4];
  kel_com_Image src[4];
  double sigma[2];
  kel_com_Status status[4];
};
kel_com_Status callItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  CallJob* job = static_cast<CallJob*>(arg);
  job->status[i] = job->run(job, i);
  return KEL_COM_OK;
}
kel_com_Status blurOne(CallJob* job, int32_t i) {
  kel_com_ImageOps inThread = {job->ctx, NULL, NULL};
  return kel_com_ImageOps_gaussianBlur(&inThread, &job->dst[i], &job->dst[i], job->sigma[i]);
}
kel_com_Status resizeOne(CallJob* job, int32_t i) {
  kel_com_ImageOps inThread = {job->ctx, NULL, NULL};
  return kel_com_ImageOps_resize(&inThread, &job->dst[i], &job->src[i]);
}
size_t blurBytes(const CallJob* job, int32_t i) {
  const kel_com_Image& d = job->dst[i];
  return kel_com_filter::gaussianBlurScratchBytes(d.width, d.height, d.format, job->sigma[i]);
}
size_t resizeBytes(const CallJob* job, int32_t i) {
  return kel_com_image::resizeScratchBytes(job->dst[i].width, job->dst[i].format);
}

const kel_com_TaskDesc kDiffTask = {&rowDispatch<diffItem>, KEL_COM_TASK_SERIAL(diffItem), 1};
const kel_com_TaskDesc kRampTask = {&rowDispatch<rampItem>, KEL_COM_TASK_SERIAL(rampItem), 1};
const kel_com_TaskDesc kCostTask = {&rowDispatch<costItem>, KEL_COM_TASK_SERIAL(costItem), 1};
const kel_com_TaskDesc kCallTask = {&rowDispatch<callItem>, KEL_COM_TASK_SERIAL(callItem), 1};

// Runs the first n items of a job whose views are set up (st: how that went);
// the first failing item's status. When the block for all the items' scratch
// cannot be had, or a call's scratch cannot be sized, the items run one after
// another here on the caller's context: the same calls, the same bytes.
kel_com_Status runCalls(kel_com_TaskScheduler* scheduler, CallJob* job, int32_t n,
                        size_t (*scratch)(const CallJob*, int32_t), kel_com_Status st) {
  if (st == KEL_COM_OK) {
    size_t payload = 0;
    for (int32_t i = 0; i < n && payload != SIZE_MAX; ++i) {
      const size_t b = scratch(job, i);
      payload = b > SIZE_MAX / 2 - payload ? SIZE_MAX : payload + b;
    }
    kel_com_heap::Lent lent;
    kel_com_MemCtx* const owner = job->ctx;
    kel_com_MemCtx* const lentCtx =
        payload == SIZE_MAX ? NULL : kel_com_heap::lend(&lent, owner, kel_com_heap::bufferBytes(payload));
    if (lentCtx != NULL) {
      job->ctx = lentCtx;
      st = kel_com_Task_parallelFor(scheduler, &kCallTask, job, n);
      kel_com_heap::giveBack(&lent);
      job->ctx = owner;
    } else {
      for (int32_t i = 0; i < n; ++i) job->status[i] = job->run(job, i);
    }
  }
  for (int32_t i = 0; i < n && st == KEL_COM_OK; ++i) st = job->status[i];
  for (int32_t i = 0; i < 4; ++i) {
    kel_com_Image_destroy(&job->dst[i]);
    kel_com_Image_destroy(&job->src[i]);
  }
  return st;
}
CallJob newJob(kel_com_Status (*run)(CallJob*, int32_t), kel_com_MemCtx* ctx) {
  CallJob job;
  job.run = run;
  job.ctx = ctx;
  for (int32_t i = 0; i < 4; ++i) {
    kel_com_Image_init(&job.dst[i], ctx);
    kel_com_Image_init(&job.src[i], ctx);
    job.status[i] = KEL_COM_OK;
  }
  return job;
}

// As kel_com_ImageOps_gaussianBlur(img, img, sigma) of a 4:2:0 semi-planar
// image (the chroma plane at half the sigma), the two planes at once.
kel_com_Status blurPlanes(kel_com_MemCtx* ctx, kel_com_TaskScheduler* scheduler, kel_com_Image* img, double sigma) {
  CallJob job = newJob(blurOne, ctx);
  job.sigma[0] = sigma;
  job.sigma[1] = sigma / 2;
  kel_com_Status st = kel_com_Image_viewLuma(&job.dst[0], img, 0, 0, img->width, img->height);
  st |= kel_com_Image_viewChroma(&job.dst[1], img, 0, 0, img->width, img->height);
  return runCalls(scheduler, &job, 2, blurBytes, st);
}

// As kel_vc_ImageOps_resize of dst0 from src0 and of dst1 from src1 (4:2:0
// semi-planar), all at once: each image whole, or each plane apart where the
// sides are even and the chroma planes thus exactly half the luma's.
kel_com_Status resizeBoth(kel_com_MemCtx* ctx, kel_com_TaskScheduler* scheduler, kel_com_Image* dst0,
                          const kel_com_Image* src0, kel_com_Image* dst1, const kel_com_Image* src1) {
  CallJob job = newJob(resizeOne, ctx);
  const kel_com_Image* const dst[2] = {dst0, dst1};
  const kel_com_Image* const src[2] = {src0, src1};
  const bool even = ((dst0->width | dst0->height | src0->width | src0->height | dst1->width | dst1->height |
                      src1->width | src1->height) & 1) == 0;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t k = 0; k < 2; ++k) {
    const kel_com_Image *d = dst[k], *s = src[k];
    if (even) {
      st |= kel_com_Image_viewLuma(&job.dst[2 * k], d, 0, 0, d->width, d->height);
      st |= kel_com_Image_viewLuma(&job.src[2 * k], s, 0, 0, s->width, s->height);
      st |= kel_com_Image_viewChroma(&job.dst[2 * k + 1], d, 0, 0, d->width, d->height);
      st |= kel_com_Image_viewChroma(&job.src[2 * k + 1], s, 0, 0, s->width, s->height);
    } else {
      st |= kel_com_Image_viewRect(&job.dst[k], d, 0, 0, d->width, d->height);
      st |= kel_com_Image_viewRect(&job.src[k], s, 0, 0, s->width, s->height);
    }
  }
  return runCalls(scheduler, &job, even ? 4 : 2, resizeBytes, st);
}

// The blend dst = (M a + (128 - M) b + 64) >> 7 (M capped at 128) for dst
// being b: where M is 0 that leaves b as it is, where it is 128 it is a. A
// row's mask is `before` up to the seam's feathered edge and `after` beyond
// it, so only the columns between the leftmost and the rightmost edge over
// all rows are blended, and the side whose mask is 128 is a copied. Every
// column outside is checked to hold its side's value. Another dst gets the
// whole blend.
kel_com_Status blendAcross(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* a, kel_com_Image* b,
                           const kel_com_Image* M, uint8_t before, uint8_t after) {
  if (dst->plane[0] != b->plane[0] || dst->plane[1] != b->plane[1] || dst->stride[0] != b->stride[0] ||
      dst->stride[1] != b->stride[1]) {
    return kel_com_ImageOps_blend(ops, dst, a, b, M);
  }
  const int32_t w = dst->width, h = dst->height;
  int32_t lo = w, hi = 0;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* row = at(M, 0, 0, r);
    lo = minI(lo, firstOther(row, w, before));
    hi = maxI(hi, lastOther(row, w, after) + 1);
  }
  // Whole blocks of the 4:2:0 layout: the chroma pair of columns i and i + 1
  // takes the weights of those columns.
  lo &= ~1;
  hi = minI(w, (hi + 1) & ~1);
  if (hi < lo) hi = lo;
  kel_com_Image views[4];
  for (kel_com_Image& v : views) kel_com_Image_init(&v, ops->ctx);
  kel_com_Status st = KEL_COM_OK;
  const kel_com_Rect sides[2] = {{0, 0, lo, h}, {hi, 0, w, h}};
  const uint8_t values[2] = {before, after};
  for (int k = 0; k < 2 && st == KEL_COM_OK; ++k) {
    const kel_com_Rect& s = sides[k];
    if (values[k] == 0 || s.x1 <= s.x0) continue;
    st = kel_com_Image_viewRect(&views[0], dst, s.x0, 0, s.x1 - s.x0, h);
    st |= kel_com_Image_viewRect(&views[1], a, s.x0, 0, s.x1 - s.x0, h);
    if (st == KEL_COM_OK) st = kel_com_Image_copy(&views[0], &views[1]);
  }
  if (st == KEL_COM_OK && lo < hi) {
    st = kel_com_Image_viewRect(&views[0], dst, lo, 0, hi - lo, h);
    st |= kel_com_Image_viewRect(&views[1], a, lo, 0, hi - lo, h);
    st |= kel_com_Image_viewRect(&views[2], b, lo, 0, hi - lo, h);
    st |= kel_com_Image_viewRect(&views[3], M, lo, 0, hi - lo, h);
    if (st == KEL_COM_OK) st = kel_com_ImageOps_blend(ops, &views[0], &views[1], &views[2], &views[3]);
  }
  for (kel_com_Image& v : views) kel_com_Image_destroy(&v);
  return st;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_LoopClosure_diffRow(kel_vc_LoopClosure_diffTask* task, int32_t item,
                                          kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  const kel_com_Image *d = task->difference, *p1 = task->minuend, *p2 = task->subtrahend;
  const int32_t y = 2 * item, w = d->width;
  if (y + 1 >= d->height) return KEL_COM_OK;
  const BlockRows rows = {at(d, 0, 0, y),  at(d, 0, 0, y + 1),  at(d, 1, 0, item),
                          at(p1, 0, 0, y), at(p1, 0, 0, y + 1), at(p1, 1, 0, item),
                          at(p2, 0, 0, y), at(p2, 0, 0, y + 1), at(p2, 1, 0, item)};
  const uint8_t *a0 = rows.a0, *a1 = rows.a1, *ac = rows.ac, *b0 = rows.b0, *b1 = rows.b1, *bc = rows.bc;
  uint8_t *d0 = rows.d0, *d1 = rows.d1, *dc = rows.dc;
  for (int32_t i = blockDiffVec(rows, w & ~1); i + 1 < w; i += 2) {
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
  const BlockRows rows = {at(d, 0, 0, y),  at(d, 0, 0, y + 1),  at(d, 1, 0, item),
                          at(x0, 0, 0, y), at(x0, 0, 0, y + 1), at(x0, 1, 0, item),
                          at(x1, 0, 0, y), at(x1, 0, 0, y + 1), at(x1, 1, 0, item)};
  uint8_t *p0 = rows.a0, *p1 = rows.a1, *pc = rows.ac, *q0 = rows.b0, *q1 = rows.b1, *qc = rows.bc;
  const uint8_t *d0 = rows.d0, *d1 = rows.d1, *dc = rows.dc;
  for (int32_t i = colourRampVec(rows, step, w & ~1); i + 1 < w; i += 2) {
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
  const BlockRows rows = {at(c, 0, 0, y),  at(c, 0, 0, y + 1),  NULL,
                          at(r1, 0, 0, y), at(r1, 0, 0, y + 1), at(r1, 1, 0, item),
                          at(r2, 0, 0, y), at(r2, 0, 0, y + 1), at(r2, 1, 0, item)};
  const uint8_t* a[2] = {rows.a0, rows.a1};
  const uint8_t* b[2] = {rows.b0, rows.b1};
  const uint8_t *ac = rows.ac, *bc = rows.bc;
  uint8_t* out[2] = {rows.d0, rows.d1};
  for (int32_t i = seamCostVec(rows, w & ~1); i + 1 < w; i += 2) {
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
  if (!seamFits(w, h)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t m = (3 * w) / 16, half = w >> 1;
  auto T = [&](int32_t r) { return reinterpret_cast<int32_t*>(table->plane[0] + static_cast<intptr_t>(r) * table->stride[0]); };
  for (int32_t r = 0; r < h; ++r) {
    int32_t* row = T(r);
    for (int32_t c = 0; c < w; ++c) row[c] = kUnreached;
  }
  for (int32_t c = 0; c < w; ++c) T(0)[c] = half - absI(half - c);
  for (int32_t r = 1; r <= h - 2; ++r) {
    const int32_t* P = T(r - 1);
    int32_t p = 0;
    if (r > 1) {
      p = P[0];
      for (int32_t c = 1; c < w; ++c) p = minI(p, P[c]);
    }
    seamRow(T(r), NULL, P, p, at(cost, 0, 0, r), at(cost, 0, 0, r + 1), m, w - m);
  }
  const int32_t* last = T(h - 2);
  int32_t L = m;
  for (int32_t c = m + 1; c < w - m; ++c) {
    if (last[c] < last[L]) L = c;
  }
  path[h - 2] = path[h - 1] = L;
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

  kel_com_ImageOps ops = {memCtx, pool, NULL};
  kel_com_Image M, R1, R2, R3, D, r1Luma;
  kel_com_Image* const owned[] = {&M, &R1, &R2, &R3, &D, &r1Luma};
  for (kel_com_Image* img : owned) kel_com_Image_init(img, memCtx);
  int32_t* path = NULL;

  do {
    // Fresh memory costs a page fault per page at its first touch, so the
    // later images live in the earlier ones' planes once those are done
    // with: the cost in the difference's luma (when it is as large), the
    // path's move codes in R2's luma, the full-size mask in the difference's
    // luma again.
    if ((st = kel_com_Image_create(&R1, ws, hs, NULL, a->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&R2, ws, hs, NULL, a->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&D, w, h, NULL, a->format)) != KEL_COM_OK) break;
    st = ws <= w && hs <= h ? kel_com_Image_viewLuma(&R3, &D, 0, 0, ws, hs)
                            : kel_com_Image_create(&R3, ws, hs, NULL, KEL_COM_PF_UINT8);
    if (st != KEL_COM_OK) break;
    path = static_cast<int32_t*>(kel_com_Mem_malloc(memCtx, sizeof(int32_t) * static_cast<size_t>(hs)));
    if (path == NULL) {
      st = KEL_COM_ERROR_NO_MEMORY;
      break;
    }

    // An odd last column or row belongs to no block and the difference job
    // leaves it: it takes no correction (128) rather than whatever the fresh
    // memory held, which the blur would spread over the strip.
    if (((w | h) & 1) != 0 && (st = kel_com_ImageOps_fillYuv(&ops, &D, 128, 128, 128)) != KEL_COM_OK) break;
    kel_vc_LoopClosure_diffTask diff = {&D, bLeftOfA ? a : b, bLeftOfA ? b : a};
    if ((st = kel_com_Task_parallelFor(scheduler, &kDiffTask, &diff, h / 2)) != KEL_COM_OK) break;
    if ((st = blurPlanes(memCtx, scheduler, &D, 40.0)) != KEL_COM_OK) break;
    kel_vc_LoopClosure_colourRampTask ramp = {bLeftOfA ? b : a, bLeftOfA ? a : b, &D};
    if ((st = kel_com_Task_parallelFor(scheduler, &kRampTask, &ramp, h / 2)) != KEL_COM_OK) break;

    if ((st = resizeBoth(memCtx, scheduler, &R1, a, &R2, b)) != KEL_COM_OK) break;
    // R3 needs no black fill first: the search reads only its luma, every
    // byte of which the cost job writes.
    kel_vc_LoopClosure_seamCostTask cost = {&R3, &R1, &R2};
    if ((st = kel_com_Task_parallelFor(scheduler, &kCostTask, &cost, hs / 2)) != KEL_COM_OK) break;

    if ((st = findSeamCodes(memCtx, &R3, &R2, path)) != KEL_COM_OK) break;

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
    if ((st = kel_com_Image_viewLuma(&M, &D, 0, 0, w, h)) != KEL_COM_OK) break;
    if ((st = kel_com_ImageOps_resize(&ops, &M, &r1Luma)) != KEL_COM_OK) break;
    st = blendAcross(&ops, dst, a, b, &M, before, after);
  } while (0);

  kel_com_Mem_free(memCtx, path);
  for (kel_com_Image* img : owned) kel_com_Image_destroy(img);
  return st;
}

}  // extern "C"

namespace kel_vc_loop {

kel_com_Status findSeamCodes(kel_com_MemCtx* ctx, const kel_com_Image* cost, kel_com_Image* codes, int32_t* path) {
  if (cost == NULL || codes == NULL || path == NULL || codes->plane[0] == NULL || codes->width < cost->width ||
      codes->height < cost->height) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const int32_t w = cost->width, h = cost->height;
  if (!seamFits(w, h)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t m = (3 * w) / 16, half = w >> 1;
  // Row 0, then two rows taking turns; outside the band they keep what the
  // table holds there, which the two columns either side of the band read.
  int32_t* rows = static_cast<int32_t*>(kel_com_Mem_malloc(ctx, 3 * sizeof(int32_t) * static_cast<size_t>(w)));
  if (rows == NULL) return KEL_COM_ERROR_NO_MEMORY;
  for (int32_t c = 0; c < w; ++c) {
    rows[c] = half - absI(half - c);
    rows[w + c] = rows[2 * w + c] = kUnreached;
  }
  const int32_t* P = rows;
  int32_t p = 0;  // the smallest entry of the row above
  for (int32_t r = 1; r <= h - 2; ++r) {
    int32_t* out = rows + (r & 1 ? w : 2 * w);
    // Outside the band every row from 1 on holds kUnreached, so the row's
    // smallest entry is the band's or that.
    p = minI(kUnreached, seamRow(out, at(codes, 0, 0, r), P, p, at(cost, 0, 0, r), at(cost, 0, 0, r + 1), m, w - m));
    P = out;
  }
  int32_t L = m;
  for (int32_t c = m + 1; c < w - m; ++c) {
    if (P[c] < P[L]) L = c;
  }
  path[h - 2] = path[h - 1] = L;
  for (int32_t r = h - 3; r >= 1; --r) {
    // A path that left the band runs straight on: kUnreached has code 0.
    if (L >= m && L < w - m) L += kMove[at(codes, 0, 0, r + 1)[L] & 7];
    path[r] = L;
  }
  path[0] = path[1];
  kel_com_Mem_free(ctx, rows);
  return KEL_COM_OK;
}

}  // namespace kel_vc_loop
