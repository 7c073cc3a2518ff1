// Warp-and-blend into a canvas: the weight-map stretch, the row-pair bodies
// and the luma and chroma row blenders.
#include "engine/merger/warp_blend.h"

#include "engine/merger/merge_util.h"
#include "engine/merger/warp_blend_rows.h"
#include "engine/merger/warp_sample.h"
#include "engine/render/image_rows_vec.h"

using namespace kel_vc_merger;

namespace {

// The two stretched weight rows from the span's first column; a column past
// the canvas (the last chroma pair of an odd width) takes the last share.
struct Weights {
  const uint8_t *w0, *w1;
  int32_t a;
  int32_t columns;
  // The column is clamped to the last one: with columns = 5, column 5 reads column 4's share.
  int32_t share(int32_t col) const {
    return blendShare(w0, w1, a, col < columns ? col : columns - 1);
  }
};

inline uint8_t mix(int32_t m, int32_t canvas, int32_t sample) { return blendMix(m, canvas, sample); }

// Each output reads its canvas byte before overwriting it, mixing in the source by its column's
// share. With scalar set, every column takes the per-pixel bilinear7 loop; otherwise the group
// blender takes the leading columns and reports how many it did.
void fastBlend(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
               const Weights& w, bool scalar) {
  int32_t i = 0;
  if (!scalar) {
    // Groups never reach past the row, whose columns all have a share.
    i = blendLumaGroups(out, n, s, x, y, dx, dy, w.w0, w.w1, w.a);
    x += static_cast<int64_t>(i) * dx;
    y += static_cast<int64_t>(i) * dy;
  }
  for (; i < n; ++i, x += dx, y += dy) out[i] = mix(w.share(i), out[i], bilinear7(s, x, y, 0));
}

void boundedBlend(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                  const Weights& w) {
  for (int32_t i = 0; i < n;) {
    // Unlike the warp, which writes 0 here, the blend leaves the canvas as it is outside the frame
    // and reads no share.
    if (outside(s, x, y)) {
      // The canvas keeps its value.
    } else if (lastColumnOrRow(s, x, y)) {
      out[i] = mix(w.share(i), out[i], nearest(s, x, y, 0));
    } else if (groupFits(y, dy, 8) && (x >> 15) < s.W - 8 && n - i > 8) {
      // The same three tests as the warp's group, in another order; each of the eight lanes is
      // mixed with its own column's share.
      for (int32_t k = 0; k < 8; ++k)
        out[i + k] = mix(w.share(i + k), out[i + k], groupLane(s, x, y, dx, dy, k, 0, 16));
      x += 8 * static_cast<int64_t>(dx);
      y += 8 * static_cast<int64_t>(dy);
      i += 8;
      continue;
    } else {
      out[i] = mix(w.share(i), out[i], bilinear7(s, x, y, 0));
    }
    ++i;
    x += dx;
    y += dy;
  }
}

bool rowInside(const SrcPlane& s, int64_t x, int64_t y, int32_t marginX) {
  return x >= 0 && y >= 0 && (x >> 15) <= s.W - marginX && (y >> 15) <= s.H - 2;
}

// One share per pair, that of its even column 2p, serves both bytes. Pairs outside the frame are
// skipped and keep the canvas.
void chromaBlend(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                 const Weights& w) {
  const int32_t pairs = n >> 1;
  const int64_t ex = x + static_cast<int64_t>(pairs) * dx, ey = y + static_cast<int64_t>(pairs) * dy;
  int32_t p = 0;
  // As in the warp, both end positions inside with a margin of 8 pair columns put every position
  // of the row inside.
  if (rowInside(s, x, y, 8) && rowInside(s, ex, ey, 8)) {
    p = blendChromaGroups(out, pairs, s, x, y, dx, dy, w.w0, w.w1, w.a, w.columns);
    x += static_cast<int64_t>(p) * dx;
    y += static_cast<int64_t>(p) * dy;
    for (; p < pairs; ++p, x += dx, y += dy) {
      const int32_t m = w.share(2 * p);
      for (int32_t c = 0; c < 2; ++c) out[2 * p + c] = mix(m, out[2 * p + c], bilinear15(s, x, y, c));
    }
    return;
  }
  for (; p < pairs; ++p, x += dx, y += dy) {
    if (outside(s, x, y)) continue;
    const int32_t m = w.share(2 * p);
    const bool edge = lastColumnOrRow(s, x, y);
    for (int32_t c = 0; c < 2; ++c)
      out[2 * p + c] = mix(m, out[2 * p + c], edge ? nearest(s, x, y, c) : bilinear15(s, x, y, c));
  }
}

// One weight-map row stretched to the canvas width.
void stretchRow(const kel_vc_WarpBlendArgs* a, int32_t r) {
  // Q15 source positions start at a->start and move by a->step per canvas column. Leading negative
  // positions copy the first weight, and positions past (Ww - 1) << 15 copy the last. For Ww = 4
  // and Wc = 8 (step 16384, start -8192): column 0 copies src[0], columns 1 to 6 interpolate from
  // p = 8192 to 90112, and column 7, at 106496, copies src[3].
  const uint8_t* src = rowOf(a->weightMap, 0, r);
  uint8_t* out = rowOf(a->stretched, 0, r);
  const int32_t Wc = a->canvas->width, Ww = a->weightMap->width;
  const int64_t step = a->step;
  auto at = [&](int64_t j) { return src[j < 0 ? 0 : (j >= Ww ? Ww - 1 : j)]; };
  int64_t p = a->start;
  int32_t i = 0;
  for (; p < 0 && i < Wc; ++i, p += step) out[i] = src[0];
  // Groups run only when enlarging. The vector groups go first and return the index and position
  // they reached; scalar groups of eight then continue up to groupEnd.
  if (Wc >= Ww && step > 0) {
    // Below 2^16 weight columns every position of the groups fits 31 bits.
    if (Ww < 65536 && i < a->groupEnd) {
      int32_t p32 = static_cast<int32_t>(p);
      i = kel_vc_render::enlargeGroupsVec(out, i, static_cast<int32_t>(a->groupEnd), src, Ww, &p32,
                                           static_cast<int32_t>(step));
      p = p32;
    }
    int64_t base = p >> 15;
    for (; i < a->groupEnd; i += 8) {
      for (int32_t k = 0; k < 8 && i + k < Wc; ++k) {
        // Within a group each lane's position is kept in 1/128 column. v adds p's 7-bit fraction
        // to k steps rounded to 1/128, j is its column past base, and f is its 7-bit weight. With
        // step 16384 and fraction 0, lane 3 gives v = 192, j = base + 1 and f = 64.
        const int64_t v = ((p >> 8) & 127) + ((k * step + 128) >> 8);
        const int64_t j = base + (v >> 7);
        const int32_t f = static_cast<int32_t>(v & 127);
        out[i + k] = static_cast<uint8_t>((f * at(j + 1) + (128 - f) * at(j) + 64) >> 7);
      }
      // base moves by the whole columns of eight steps plus the carry of p's own fraction, read
      // before p advances. With step 16384 and fraction 0, that is 4 columns.
      base += (8 * step + (p & 0x7fff)) >> 15;
      p += 8 * step;
    }
  }
  // The rest interpolate at 15-bit precision while the left column still has a right neighbour.
  for (; i < Wc && p < (static_cast<int64_t>(Ww) - 1) << 15; ++i, p += step) {
    const int64_t f = p & 0x7fff;
    out[i] = static_cast<uint8_t>((f * at((p >> 15) + 1) + (0x8000 - f) * at(p >> 15) + 0x4000) >> 15);
  }
  for (; i < Wc; ++i) out[i] = src[Ww - 1];
}

// The pair's two weight rows come from the centre-aligned map of its odd row y | 1 onto the Hw
// stretched rows, in Q15: ((2(y|1) + 1)Hw - Hc) / (2Hc). For Hc = 8, Hw = 4 and y = 2: c = 40960,
// rows 1 and 2, va = (8192 + 128) >> 8 = 32 of 128. Both rows of the pair use these weights.
void blendPair(const kel_vc_WarpBlendArgs* a, int32_t item) {
  const int32_t y = 2 * item;
  const kel_com_Image* canvas = a->canvas;
  const int64_t Hw = a->stretched->height, Hc = canvas->height;
  const int64_t c = Hc == 0 ? 0 : (((2 * (y | 1) + 1) * Hw - Hc) * 32768) / (2 * Hc);
  const int32_t va = static_cast<int32_t>(((c & 0x7fff) + 128) >> 8);
  // r0 floors c and clamps it to the map. r1 is 0 for every negative c, since c >> 15 floors to -1
  // there, and is then clamped to the last row.
  const int64_t r0 = c >> 15 < 0 ? 0 : (c >> 15 > Hw - 1 ? Hw - 1 : c >> 15);
  int64_t r1 = c < -0x8000 ? 0 : (c >> 15) + 1;
  r1 = r1 > Hw - 1 ? Hw - 1 : r1;
  const uint8_t* w0 = rowOf(a->stretched, 0, static_cast<int32_t>(r0));
  const uint8_t* w1 = rowOf(a->stretched, 0, static_cast<int32_t>(r1));
  const kel_com_Image* f = a->frame;
  const SrcPlane luma = planeOf(f, 1);
  // The frame's interleaved chroma seen as a plane of pairs, its sizes halved with round-up.
  const SrcPlane chroma{f->plane[1], f->stride[1], (f->width + 1) >> 1, (f->height + 1) >> 1, 2};
  uint8_t* l0 = rowOf(canvas, 0, y);
  uint8_t* l1 = rowOf(canvas, 0, y + 1);
  uint8_t* cr = rowOf(canvas, 1, y >> 1);
  walkSpans(a->T, y, canvas->width, f->width, f->height, [&](const Span& s) {
    if (!s.valid) return;  // no source: the canvas keeps its values
    // columns counts the canvas columns from the span start, so share never reads past the canvas
    // row.
    const Weights w{w0 + s.x0, w1 + s.x0, va, canvas->width - s.x0};
    if (s.safe) {
      fastBlend(l0 + s.x0, s.L, luma, s.xs0, s.ys0, s.dx0, s.dy0, w, a->scalar != 0);
      fastBlend(l1 + s.x0, s.L, luma, s.xs1, s.ys1, s.dx1, s.dy1, w, a->scalar != 0);
    } else {
      boundedBlend(l0 + s.x0, s.L, luma, s.xs0, s.ys0, s.dx0, s.dy0, w);
      boundedBlend(l1 + s.x0, s.L, luma, s.xs1, s.ys1, s.dx1, s.dy1, w);
    }
    chromaBlend(cr + s.x0, (s.L + 1) & ~1, chroma, s.cx(), s.cy(), s.cdx(), s.cdy(), w);
  });
}

// Validation comes first and writes nothing. The weight map is stretched across into a temporary
// image of canvas width and map height. All of its rows are stretched before any pair is blended,
// since each pair reads two rows chosen by its own position. The temporary is destroyed whatever
// either phase returns.
kel_com_Status blendInto(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx, kel_com_Image* canvas,
                         const kel_com_Image* frame, const kel_vc_Transform* T, const kel_com_Image* weightMap,
                         int32_t scalar) {
  if (canvas == NULL || frame == NULL || T == NULL || weightMap == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isNv(canvas->format) || !isNv(frame->format) || weightMap->format != KEL_COM_PF_UINT8)
    return KEL_COM_ERROR_UNSUPPORTED;
  if (!hasPixels(canvas) || !hasChroma(canvas) || !hasPixels(frame) || !hasChroma(frame) || !hasPixels(weightMap))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image stretched;
  kel_com_Image_init(&stretched, ctx);
  kel_com_Status st = kel_com_Image_create(&stretched, canvas->width, weightMap->height, NULL, weightMap->format);
  if (st != KEL_COM_OK) return st;
  const int64_t Wc = canvas->width, Ww = weightMap->width;
  kel_vc_WarpBlendArgs args = {canvas, frame, T, weightMap, &stretched, 0, 0, 0, scalar};
  // Q15 step and centre-aligned start: Ww = 4 and Wc = 8 give step 16384 (half a column) and start
  // -8192. groupEnd leaves 0x40000 / step canvas columns, the width of 8 source columns, to the
  // tail; for step 16384 that is 16, so a canvas of 8 gets no groups.
  args.step = Ww * 32768 / Wc;
  args.start = (Ww - Wc) * 32768 / (2 * Wc);
  // A canvas more than 32768 times wider than the map has a step of 0; it
  // then takes the per-pixel path only.
  args.groupEnd = args.step > 0 ? Wc - 0x40000 / args.step : 0;
  static const kel_com_TaskDesc stretchDesc = {kel_vc_Warp_weightRowsDispatch,
                                               KEL_COM_TASK_SERIAL(kel_vc_Warp_weightRowBody), 1};
  static const kel_com_TaskDesc pairDesc = {kel_vc_Warp_blendPairDispatch,
                                            KEL_COM_TASK_SERIAL(kel_vc_Warp_blendPairBody), 1};
  static const kel_com_TaskDesc scalarDesc = {kel_vc_Warp_blendPairScalarDispatch,
                                              KEL_COM_TASK_SERIAL(kel_vc_Warp_blendPairScalarBody), 1};
  st = kel_com_Task_parallelFor(sched, &stretchDesc, &args, weightMap->height);
  // canvas height >> 1 pairs, so an odd last canvas row is not blended.
  if (st == KEL_COM_OK)
    st = kel_com_Task_parallelFor(sched, scalar ? &scalarDesc : &pairDesc, &args, canvas->height >> 1);
  kel_com_Image_destroy(&stretched);
  return st;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Warp_blendIntoCanvas(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx, kel_com_Image* canvas,
                                           const kel_com_Image* frame, const kel_vc_Transform* T,
                                           const kel_com_Image* weightMap) {
  return blendInto(sched, ctx, canvas, frame, T, weightMap, 0);
}

kel_com_Status kel_vc_Warp_blendIntoCanvasScalar(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                                 kel_com_Image* canvas, const kel_com_Image* frame,
                                                 const kel_vc_Transform* T, const kel_com_Image* weightMap) {
  return blendInto(sched, ctx, canvas, frame, T, weightMap, 1);
}

kel_com_Status kel_vc_Warp_weightRowBody(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  stretchRow(static_cast<const kel_vc_WarpBlendArgs*>(arg), item);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Warp_weightRowsDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                              int32_t end, uint32_t mask, int32_t* pinned) {
  return dispatchRows<kel_vc_Warp_weightRowBody>(tctx, arg, next, end, mask, pinned);
}

kel_com_Status kel_vc_Warp_blendPairBody(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  blendPair(static_cast<const kel_vc_WarpBlendArgs*>(arg), item);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Warp_blendPairDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                             int32_t end, uint32_t mask, int32_t* pinned) {
  return dispatchRows<kel_vc_Warp_blendPairBody>(tctx, arg, next, end, mask, pinned);
}

// The scalar variant: the same record with the scalar flag set.
kel_com_Status kel_vc_Warp_blendPairScalarBody(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  // Each item works on its own copy, so the shared record is never written while other tasks read
  // it.
  kel_vc_WarpBlendArgs a = *static_cast<const kel_vc_WarpBlendArgs*>(arg);
  a.scalar = 1;
  blendPair(&a, item);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Warp_blendPairScalarDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                                   int32_t end, uint32_t mask, int32_t* pinned) {
  return dispatchRows<kel_vc_Warp_blendPairScalarBody>(tctx, arg, next, end, mask, pinned);
}

void kel_vc_Warp_blendRowBounded(uint8_t* canvas, int32_t n, const kel_com_Image* frame, int32_t x, int32_t y,
                                 int32_t dx, int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a) {
  // columns = n, so share clamps at column n - 1 of the given weight rows.
  boundedBlend(canvas, n, planeOf(frame, 1), x, y, dx, dy, Weights{w0, w1, a, n});
}

void kel_vc_Warp_blendRowFast(uint8_t* canvas, int32_t n, const kel_com_Image* frame, int32_t x, int32_t y, int32_t dx,
                              int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a) {
  fastBlend(canvas, n, planeOf(frame, 1), x, y, dx, dy, Weights{w0, w1, a, n}, false);
}

void kel_vc_Warp_blendRowFastScalar(uint8_t* canvas, int32_t n, const kel_com_Image* frame, int32_t x, int32_t y,
                                    int32_t dx, int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a) {
  fastBlend(canvas, n, planeOf(frame, 1), x, y, dx, dy, Weights{w0, w1, a, n}, true);
}

void kel_vc_Warp_blendChromaRow(uint8_t* canvas, int32_t n, const kel_com_Image* frame, int32_t x, int32_t y,
                                int32_t dx, int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a) {
  // frame is read as the one-plane view of interleaved pairs. Each pair takes the share at its
  // even byte column.
  chromaBlend(canvas, n, planeOf(frame, 2), x, y, dx, dy, Weights{w0, w1, a, n});
}

}  // extern "C"
