// The merger's projective warp: samplers, row pairs, scheduler and pool-band
// drivers; and the seven- and five-tap row filters.
#include "engine/merger/warp.h"

#include <string.h>

#include "engine/merger/merge_util.h"
#include "engine/merger/warp_rows.h"
#include "engine/merger/warp_sample.h"

using namespace kel_vc_merger;

namespace {

// Runs before anything is written. The format is tested before the sizes, so an unsupported
// destination wins even on empty images. A UINT8 destination takes a UINT8 or NV source, of which
// only luma is sampled; an NV destination needs the same format, and chroma, on both sides.
kel_com_Status checkWarp(const kel_com_Image* dst, const kel_com_Image* src, const kel_vc_Transform* T) {
  if (dst == NULL || src == NULL || T == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->format != KEL_COM_PF_UINT8 && !isNv(dst->format)) return KEL_COM_ERROR_UNSUPPORTED;
  if (!hasPixels(dst) || !hasPixels(src) || dst->width != src->width || dst->height != src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->format == KEL_COM_PF_UINT8) {
    if (src->format != KEL_COM_PF_UINT8 && !isNv(src->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  } else if (src->format != dst->format || !hasChroma(src) || !hasChroma(dst)) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  return KEL_COM_OK;
}

// The interleaved chroma plane seen as a plane of pairs, its sizes halved with round-up: a 7 by 5
// image gives 4 by 3 pairs.
SrcPlane chromaPlaneOf(const kel_com_Image* img) {
  return SrcPlane{img->plane[1], img->stride[1], (img->width + 1) >> 1, (img->height + 1) >> 1, 2};
}

// The vector sampler returns how many leading columns it wrote. x and y advance by that many
// steps, so the bilinear7 tail resumes at the same Q15 position. Nothing here checks bounds.
void fastRow(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy) {
  int32_t i = sampleLumaGroups(out, n, s, x, y, dx, dy);
  x += static_cast<int64_t>(i) * dx;
  y += static_cast<int64_t>(i) * dy;
  for (; i < n; ++i, x += dx, y += dy) out[i] = static_cast<uint8_t>(bilinear7(s, x, y, 0));
}

// The integer x must leave marginX columns and the integer y one row: on a 640 by 480 plane with
// margin 16, x up to 624 and y up to 478 pass. Negative positions fail before the shifts.
bool rowInside(const SrcPlane& s, int64_t x, int64_t y, int32_t marginX) {
  return x >= 0 && y >= 0 && (x >> 15) <= s.W - marginX && (y >> 15) <= s.H - 2;
}

void boundedRow(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy) {
  const int64_t ex = x + static_cast<int64_t>(n) * dx, ey = y + static_cast<int64_t>(n) * dy;
  // The positions move along a line and the accepted region is a box. So when the first position
  // and the one n steps later both pass, every position sampled between them passes too.
  if (rowInside(s, x, y, 16) && rowInside(s, ex, ey, 16)) {
    fastRow(out, n, s, x, y, dx, dy);
    return;
  }
  // Each position takes the first case that holds: outside gives luma 0, the last column or row
  // takes the nearest sample, then a group of 8 when more than 8 remain and both group tests allow
  // it, otherwise a single bilinear15.
  for (int32_t i = 0; i < n;) {
    if (outside(s, x, y)) {
      out[i] = 0;
    } else if (lastColumnOrRow(s, x, y)) {
      out[i] = nearest(s, x, y, 0);
    } else if (n - i > 8 && (x >> 15) < s.W - 8 && groupFits(y, dy, 8)) {
      // The fast sampler's group: it stays between two rows, so the same bytes.
      sampleLumaGroups(out + i, 8, s, x, y, dx, dy);
      x += 8 * static_cast<int64_t>(dx);
      y += 8 * static_cast<int64_t>(dy);
      i += 8;
      // The group has already moved x, y and i on by eight, so the single-step advance below must
      // be skipped.
      continue;
    } else {
      out[i] = static_cast<uint8_t>(bilinear15(s, x, y, 0));
    }
    ++i;
    x += dx;
    y += dy;
  }
}

// n bytes are n / 2 pairs with one position each, so an odd n leaves its last byte unwritten. The
// end test keeps a margin of 8 pair columns. Pairs past the vector groups take bilinear15 one byte
// at a time.
void chromaRow(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy) {
  const int32_t pairs = n >> 1;
  const int64_t ex = x + static_cast<int64_t>(pairs) * dx, ey = y + static_cast<int64_t>(pairs) * dy;
  int32_t p = 0;
  if (rowInside(s, x, y, 8) && rowInside(s, ex, ey, 8)) {
    p = sampleChromaGroups(out, pairs, s, x, y, dx, dy);
    x += static_cast<int64_t>(p) * dx;
    y += static_cast<int64_t>(p) * dy;
    for (; p < pairs; ++p, x += dx, y += dy)
      for (int32_t c = 0; c < 2; ++c) out[2 * p + c] = static_cast<uint8_t>(bilinear15(s, x, y, c));
    return;
  }
  for (; p < pairs; ++p, x += dx, y += dy) {
    for (int32_t c = 0; c < 2; ++c) {
      // Outside the source, chroma takes 128, the neutral value, where luma takes 0.
      if (outside(s, x, y))
        out[2 * p + c] = 128;
      else if (lastColumnOrRow(s, x, y))
        out[2 * p + c] = nearest(s, x, y, c);
      else
        out[2 * p + c] = static_cast<uint8_t>(bilinear15(s, x, y, c));
    }
  }
}

// Rows are clamped to [max(y0, 0), min(y1, H)) and taken two at a time, chroma row y / 2 with each
// pair. With H = 5 and rows 0..5, the pairs are 0-1 and 2-3, and row 4 is left alone.
void rowPairs(kel_com_Image* dst, const kel_com_Rect* rows, const kel_com_Image* src, const kel_vc_Transform* T,
              bool chroma) {
  const SrcPlane luma = planeOf(src, 1);
  const SrcPlane cs = chroma ? chromaPlaneOf(src) : SrcPlane{};
  const int32_t W = dst->width, H = dst->height;
  const int32_t y1 = rows->y1 < H ? rows->y1 : H;
  for (int32_t y = rows->y0 < 0 ? 0 : rows->y0; y + 1 < y1; y += 2) {
    uint8_t* r0 = rowOf(dst, 0, y);
    uint8_t* r1 = rowOf(dst, 0, y + 1);
    uint8_t* cr = chroma ? rowOf(dst, 1, y >> 1) : NULL;
    // Each span is filled whole. With no source it is cleared to luma 0 and chroma 128; otherwise
    // it is sampled, with per-pixel checks only when the span is not marked safe.
    walkSpans(T, y, W, W, H, [&](const Span& s) {
      if (!s.valid) {
        memset(r0 + s.x0, 0, s.L);
        memset(r1 + s.x0, 0, s.L);
        // Chroma lengths round up to even, so a span of odd length still covers the pair its last
        // column shares: L = 5 gives 6 bytes.
        if (chroma) memset(cr + s.x0, 128, (s.L + 1) & ~1);
        return;
      }
      if (s.safe) {
        fastRow(r0 + s.x0, s.L, luma, s.xs0, s.ys0, s.dx0, s.dy0);
        fastRow(r1 + s.x0, s.L, luma, s.xs1, s.ys1, s.dx1, s.dy1);
      } else {
        boundedRow(r0 + s.x0, s.L, luma, s.xs0, s.ys0, s.dx0, s.dy0);
        boundedRow(r1 + s.x0, s.L, luma, s.xs1, s.ys1, s.dx1, s.dy1);
      }
      if (chroma) chromaRow(cr + s.x0, (s.L + 1) & ~1, cs, s.cx(), s.cy(), s.cdx(), s.cdy());
    });
  }
}

// Row filter of 'taps' taps (7 or 5): the edges read every stored tap with
// the row's end bytes repeated; inside, the kernel is taken as symmetric.
template <int R>
kel_com_Status filterRow(int16_t* out, const uint8_t* in, int32_t n, const int16_t* t, bool vector) {
  if (out == NULL || in == NULL || t == NULL || n < 7) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The sum starts at 512, half of 1024, so the shift by 10 rounds to nearest. Taps run from t[-R]
  // to t[R], so t points at the centre tap. Clamped indices repeat the end bytes: at x = 0 with R
  // = 3, in[0] is read for k = -3 .. 0.
  auto edge = [&](int32_t x) {
    int32_t sum = 512;
    for (int32_t k = -R; k <= R; ++k) sum += t[k] * in[clampi(x + k, 0, n - 1)];
    out[x] = static_cast<int16_t>(sat16(sum >> 10));
  };
  // The first and last R + 1 columns go through edge. With n = 7 and R = 3, head is 4 and tail is
  // 3, so the last loop starts at head and the two edge loops cover each column once.
  const int32_t head = R + 1, tail = n - (R + 1);
  for (int32_t x = 0; x < head && x < n; ++x) edge(x);
  if (vector) {
    filterInner(out, in, head, tail, t, R);
  } else {
    filterInner_C(out, in, head, tail, t, R);
  }
  for (int32_t x = tail > head ? tail : head; x < n; ++x) edge(x);
  return KEL_COM_OK;
}

}  // namespace

// Radius 3 selects seven taps; any other radius takes five.
kel_com_Status kel_vc_merger::rowFilter(int16_t* out, const uint8_t* in, int32_t n, const int16_t* taps, int32_t radius,
                                        bool vector) {
  return radius == 3 ? filterRow<3>(out, in, n, taps, vector) : filterRow<2>(out, in, n, taps, vector);
}

extern "C" {

void kel_vc_Warp_sampleRowBounded(uint8_t* out, int32_t n, const kel_com_Image* src, int32_t x, int32_t y, int32_t dx,
                                  int32_t dy) {
  boundedRow(out, n, planeOf(src, 1), x, y, dx, dy);
}

void kel_vc_Warp_sampleRowFast(uint8_t* out, int32_t n, const kel_com_Image* src, int32_t x, int32_t y, int32_t dx,
                               int32_t dy) {
  fastRow(out, n, planeOf(src, 1), x, y, dx, dy);
}

void kel_vc_Warp_sampleChromaRow(uint8_t* out, int32_t n, const kel_com_Image* src, int32_t x, int32_t y, int32_t dx,
                                 int32_t dy) {
  // src is read as the one-plane view of interleaved pairs, not as an NV image.
  chromaRow(out, n, planeOf(src, 2), x, y, dx, dy);
}

kel_com_Status kel_vc_Warp_rowPairsYuv(kel_com_Image* dst, const kel_com_Rect* rows, const kel_com_Image* src,
                                       const kel_vc_Transform* T) {
  if (rows == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = checkWarp(dst, src, T);
  if (st != KEL_COM_OK) return st;
  // checkWarp accepts a UINT8 destination; this entry writes chroma, so it refuses one.
  if (!isNv(dst->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  rowPairs(dst, rows, src, T, true);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Warp_rowPairsLuma(kel_com_Image* dst, const kel_com_Rect* rows, const kel_com_Image* src,
                                        const kel_vc_Transform* T) {
  if (rows == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = checkWarp(dst, src, T);
  if (st != KEL_COM_OK) return st;
  rowPairs(dst, rows, src, T, false);
  return KEL_COM_OK;
}

// Item k is the row pair 2k, 2k + 1. Chroma is written for any destination that is not UINT8.
kel_com_Status kel_vc_Warp_rowPairBody(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const kel_vc_WarpArgs* a = static_cast<const kel_vc_WarpArgs*>(arg);
  const kel_com_Rect rows = {0, 2 * item, a->dst->width, 2 * item + 2};
  rowPairs(a->dst, &rows, a->src, a->T, a->dst->format != KEL_COM_PF_UINT8);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Warp_rowPairDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                           int32_t end, uint32_t mask, int32_t* pinned) {
  return dispatchRows<kel_vc_Warp_rowPairBody>(tctx, arg, next, end, mask, pinned);
}

// One task per row pair, height >> 1 items, so an odd last row gets none. Validation runs once
// here, not in the bodies.
kel_com_Status kel_vc_Warp_projectiveScheduled(kel_com_TaskScheduler* sched, kel_com_MemCtx*, kel_com_Image* dst,
                                               const kel_com_Image* src, const kel_vc_Transform* T) {
  static const kel_com_TaskDesc desc = {kel_vc_Warp_rowPairDispatch, KEL_COM_TASK_SERIAL(kel_vc_Warp_rowPairBody), 1};
  const kel_com_Status st = checkWarp(dst, src, T);
  if (st != KEL_COM_OK) return st;
  kel_vc_WarpArgs arg = {dst, src, T};
  return kel_com_Task_parallelFor(sched, &desc, &arg, dst->height >> 1);
}

kel_com_Status kel_vc_MergeOps_warpBandJob(kel_vc_WarpBandJob* job) {
  const kel_com_Rect rows = {0, job->first, job->dst->width, job->end};
  if (job->dst->format == KEL_COM_PF_UINT8) return kel_vc_Warp_rowPairsLuma(job->dst, &rows, job->src, job->T);
  return kel_vc_Warp_rowPairsYuv(job->dst, &rows, job->src, job->T);
}

kel_com_Status kel_vc_MergeOps_warpInBands(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src,
                                           const kel_vc_Transform* T) {
  kel_com_Status st = checkWarp(dst, src, T);
  if (st != KEL_COM_OK) return st;
  const int32_t n = poolBands(pool), H = dst->height;
  // Band bounds round up to a multiple of 256, clamped to H, so each band starts on an even row
  // and its pairs keep their chroma rows. For H = 1000 and three bands: 0-512, 512-768, 768-1000.
  // For H = 300 and four bands, bands 1 and 2 come out empty and are skipped.
  auto bound = [&](int32_t k) {
    const int64_t r = ((static_cast<int64_t>(H) * k / n) + 255) & ~static_cast<int64_t>(255);
    return static_cast<int32_t>(r < H ? r : H);
  };
  for (int32_t k = 0; k < n; ++k) {
    kel_vc_WarpBandJob job = {dst, src, T, bound(k), bound(k + 1)};
    if (job.first >= job.end) continue;
    // The pool copies the job, so the one on this stack is reused each round. A failed submit
    // stops the queuing, but the jobs already queued are still waited for, and the submit error is
    // returned ahead of the wait's.
    st = kel_com_ThreadPool_submit(pool, reinterpret_cast<kel_com_PoolJobFn>(kel_vc_MergeOps_warpBandJob), &job,
                                   sizeof(job));
    if (st != KEL_COM_OK) break;
  }
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  return st != KEL_COM_OK ? st : waited;
}

kel_com_Status kel_vc_Rows_filter7(int16_t* out, const uint8_t* in, int32_t n, const int16_t* taps) {
  return filterRow<3>(out, in, n, taps, true);
}

kel_com_Status kel_vc_Rows_filter5(int16_t* out, const uint8_t* in, int32_t n, const int16_t* taps) {
  return filterRow<2>(out, in, n, taps, true);
}

}  // extern "C"
