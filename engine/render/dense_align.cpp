// The coarse-to-fine dense aligner: flow grid, image sets, the locally
// normalised pyramid and the run that estimates one displacement per 4x4 cell
// at every level and adds it, resampled, to the grid.
#include "engine/render/dense_align.h"

#include <string.h>

#include <atomic>

#include "common/base/heap.h"
#include "common/base/math.h"
#include "common/filter/gaussian_blur.h"
#include "common/image/arith.h"
#include "common/image/resize.h"
#include "engine/registration/level_transform.h"
#include "engine/render/dense_internal.h"
#include "engine/render/dense_normalise_vec.h"
#include "engine/render/gaussian.h"

using namespace kel_vc_dense;

namespace {

// A level's local statistics come from Gaussian blurs of sigma 1.6, whose
// taps fall below 2^-12 beyond 5 pixels. The level is normalised in tiles,
// each blurred with kHalo pixels of its neighbours around it (clipped at the
// level's edges): an output whose reach, and one pixel more, lies inside its
// tile gets the very float sums the whole level would give it (the same
// kernel, the same order of additions), so any split and any thread give the
// same bytes. The float temporaries of a tile stay small enough to be served
// again and again from the allocator's free blocks and the caches.
constexpr int32_t kTileRows = 128, kTileCols = 512;
constexpr int32_t kHalo = 8;
constexpr double kSigma = 1.6;

// Levels (or spans) of fewer pixels run in the caller: up to about the size
// of a 640 x 512 level, handing the steps to the workers costs more than
// they save.
constexpr int64_t kInCallerArea = 400000;

struct NormaliseArgs {
  kel_com_MemCtx* ctx;
  const kel_com_Image* src;  // the level before normalisation
  const kel_com_Image* dst;  // where its normalised bytes go: not src, which the tiles read across
  int32_t rows, cols;        // tiles down and across
  int32_t spanLo, spanHi;    // the columns the tiles across share out
  std::atomic<kel_com_Status> status;
};

// The span [*a, *b) of part k of n parts of length, and around it the span
// [*lo, *hi) with the halo; a single part is the whole length.
void split(int32_t length, int32_t n, int32_t k, int32_t* a, int32_t* b, int32_t* lo, int32_t* hi) {
  *a = static_cast<int32_t>(static_cast<int64_t>(k) * length / n);
  *b = static_cast<int32_t>(static_cast<int64_t>(k + 1) * length / n);
  *lo = n == 1 || *a - kHalo < 0 ? 0 : *a - kHalo;
  *hi = n == 1 || *b + kHalo > length ? length : *b + kHalo;
}

// Part k of n parts of the columns [spanLo, spanHi) of a side of `length`:
// its columns [*a, *b) and, around them, the columns [*lo, *hi) with the halo,
// clipped to the side. Over the whole side these are split's parts.
void piece(int32_t spanLo, int32_t spanHi, int32_t length, int32_t n, int32_t k, int32_t* a, int32_t* b,
           int32_t* lo, int32_t* hi) {
  const int64_t span = spanHi - spanLo;
  *a = spanLo + static_cast<int32_t>(k * span / n);
  *b = spanLo + static_cast<int32_t>((k + 1) * span / n);
  *lo = *a - kHalo < 0 ? 0 : *a - kHalo;
  *hi = *b + kHalo > length ? length : *b + kHalo;
}

// Tile k's block.
NormaliseBlock tileBlock(const NormaliseArgs* a, int32_t k) {
  NormaliseBlock b;
  b.src = a->src;
  b.dst = a->dst;
  split(a->src->height, a->rows, k / a->cols, &b.y0, &b.y1, &b.top, &b.bottom);
  piece(a->spanLo, a->spanHi, a->src->width, a->cols, k % a->cols, &b.x0, &b.x1, &b.left, &b.right);
  return b;
}

// Tile k: its own pixels normalised into dst.
kel_com_Status normaliseTile(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  NormaliseArgs* a = static_cast<NormaliseArgs*>(arg);
  const NormaliseBlock b = tileBlock(a, k);
  const kel_com_Status st = normaliseBlock(a->ctx, b, kSigma);
  if (st != KEL_COM_OK) a->status.fetch_or(st);
  return st;
}

const kel_com_TaskDesc kNormaliseTile = KEL_VC_DENSE_ROW_DESC(normaliseTile);

// Tiles of a side: at least the tile's size each, so every tile spans more
// than twice the blur's reach and the blur's kernel is the whole level's; a
// side shorter than two tiles is one tile.
int32_t tilesAlong(int32_t length, int32_t tile) { return length / tile > 1 ? length / tile : 1; }

// Columns narrower than this are normalised as this many (or as the whole
// side): a tile's blur then keeps the whole level's kernel.
constexpr int32_t kMinSpan = 64;

// The columns of `want` (clipped to a side of `length`) that a tile split
// normalises, widened to kMinSpan, and the columns they read; both empty
// when nothing is wanted.
void spanColumns(int32_t length, Cols want, Cols* span, Cols* reach) {
  *span = *reach = Cols{0, 0};
  if (want.lo < 0) want.lo = 0;
  if (want.hi > length) want.hi = length;
  if (want.hi <= want.lo) return;
  if (want.hi - want.lo < kMinSpan) {
    want.lo = want.hi - kMinSpan < 0 ? 0 : want.hi - kMinSpan;
    want.hi = want.lo + kMinSpan > length ? length : want.lo + kMinSpan;
  }
  *span = want;
  *reach = Cols{want.lo - kHalo < 0 ? 0 : want.lo - kHalo, want.hi + kHalo > length ? length : want.hi + kHalo};
}

// dst = src locally normalised (both luma views of one size) in the columns
// [span.lo, span.hi) (all of them for an empty span).
kel_com_Status normalise(const kel_vc_DenseImageSet* set, const kel_com_Image* dst, const kel_com_Image* src,
                         Cols span = Cols{0, 0}) {
  if (span.hi <= span.lo) span = Cols{0, src->width};
  NormaliseArgs args;
  args.ctx = set->ctx;
  args.src = src;
  args.dst = dst;
  args.rows = tilesAlong(src->height, kTileRows);
  args.cols = tilesAlong(span.hi - span.lo, kTileCols);
  args.spanLo = span.lo;
  args.spanHi = span.hi;
  args.status.store(KEL_COM_OK);
  // Every tile's row scratch comes from one block taken here: the tiles run
  // on the scheduler's workers, which must not take memory of their own.
  size_t bytes = 0;
  for (int32_t k = 0; k < args.rows * args.cols; ++k)
    bytes += kel_com_heap::blockBytes(normaliseScratchBytes(tileBlock(&args, k), kSigma));
  kel_com_heap::Lent lent;
  args.ctx = kel_com_heap::lend(&lent, set->ctx, kel_com_heap::bufferBytes(bytes));
  if (args.ctx == NULL) return KEL_COM_ERROR_NO_MEMORY;
  runRows(set->scheduler, &kNormaliseTile, &args, args.rows * args.cols);
  kel_com_heap::giveBack(&lent);
  return args.status.load();
}

// Rows of the planes after the first (the chroma of a YUV source) copied
// from src into dst of the same size and format, on the scheduler.
struct PlaneRows {
  const kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t plane;
  size_t rowBytes;
};

kel_com_Status copyPlaneRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const PlaneRows* a = static_cast<const PlaneRows*>(arg);
  memcpy(a->dst->plane[a->plane] + static_cast<ptrdiff_t>(y) * a->dst->stride[a->plane],
         a->src->plane[a->plane] + static_cast<ptrdiff_t>(y) * a->src->stride[a->plane], a->rowBytes);
  return KEL_COM_OK;
}

const kel_com_TaskDesc kCopyPlaneRow = KEL_VC_DENSE_ROW_DESC(copyPlaneRow);

kel_com_Status copyChroma(kel_com_TaskScheduler* scheduler, const kel_com_Image* dst, const kel_com_Image* src) {
  const int32_t w = src->width, h = src->height;
  const kel_com_PixelFormat f = src->format;
  const kel_com_SizeQuery rows[2] = {KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
  const kel_com_SizeQuery bytes[2] = {KEL_COM_SIZE_PLANE1_ROW_BYTES, KEL_COM_SIZE_PLANE2_ROW_BYTES};
  for (int32_t p = 1; p <= 2; ++p) {
    const int64_t n = kel_com_PixelFormat_getSize(w, h, f, rows[p - 1]);
    const int64_t rowBytes = kel_com_PixelFormat_getSize(w, h, f, bytes[p - 1]);
    if (n <= 0 || rowBytes <= 0) continue;
    if (src->plane[p] == NULL || dst->plane[p] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
    PlaneRows args = {dst, src, p, static_cast<size_t>(rowBytes)};
    runRows(scheduler, &kCopyPlaneRow, &args, static_cast<int32_t>(n));
  }
  return KEL_COM_OK;
}

}  // namespace

namespace kel_vc_dense {

void fillWeights(float* weights, double s) {
  for (int i = 0; i < 256; ++i)
    weights[i] = static_cast<float>(kel_com_Math_exp(-static_cast<double>(i * i) / s) * 1024.0 + 1.0);
}

void levelRect(const kel_com_Rect& r, int32_t l, kel_com_Rect* out) {
  const int32_t x0 = r.x0 >> l, y0 = r.y0 >> l, x1 = r.x1 >> l, y1 = r.y1 >> l;
  const int32_t w = x1 - x0, h = y1 - y0, W = w & ~3, H = h & ~3;
  out->x0 = x0 + ((w - W) >> 1);
  out->y0 = y0 + ((h - H) >> 1);
  out->x1 = out->x0 + W;
  out->y1 = out->y0 + H;
}

void translation(kel_vc_Transform* t, double x, double y) {
  kel_vc_Transform_setIdentity(t);
  t->m[2] = x;
  t->m[5] = y;
}

// The cell flow F and error E of the level crops A and B against set 0's cell
// solve: mismatch sums (cleared where the cell mask Q, if any, is not 255),
// smoothed as the run smooths them, one regularised step per cell, and the
// fit error of each cell (255 where Q is not 255).
kel_com_Status cellFlow(kel_vc_DenseAlign* da, const kel_com_Image* A, const kel_com_Image* B, kel_com_Image* Q,
                        int32_t l, kel_com_Image* F, kel_com_Image* E) {
  const int32_t cw = (A->width - 4) >> 2, ch = (A->height - 4) >> 2;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, da->ctx);
  kel_com_ImageOps_setThreadPool(&ops, da->pool);
  ScopedImages<2> im(da->ctx);  // P, scratch
  kel_com_Status st = makeImage(im[0], 2 * cw, ch, KEL_COM_PF_INT32);
  if (st == KEL_COM_OK) st = makeImage(im[1], 2 * cw, ch, KEL_COM_PF_INT32);
  if (st == KEL_COM_OK) st = makeImage(F, cw, ch, KEL_COM_PF_UINT88);
  if (st == KEL_COM_OK) st = makeImage(E, cw, ch, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  kel_vc_DenseMismatchArgs mis = {im[0], A, B};
  runRows(da->scheduler, &kMismatchRow, &mis, ch);
  if (Q != NULL) {
    kel_vc_DenseBandArgs band = {&ops, Q, im[0], NULL, 0, 0, cw, ch};
    runPoolBands<kel_vc_DenseAlign_maskMismatchBand>(da->pool, band, ch);
  }
  kel_vc_DenseSmoothArgs rows = {im[1], im[0]}, cols = {im[0], im[1]};
  runRows(da->scheduler, &kSmoothRow2, &rows, blockItems(ch, 16));
  runRows(da->scheduler, &kSmoothColumns, &cols, blockItems(ch, 16));
  kel_vc_DenseFlowArgs flow = {F, &da->sets[0].cellSolve[l], im[0]};
  runRows(da->scheduler, &kFlowRow, &flow, ch);
  kel_vc_DenseErrorArgs err = {E, A, B, F, 16};
  runRows(da->scheduler, &kErrorRow, &err, ch);
  if (Q != NULL) {
    kel_vc_DenseBandArgs band = {&ops, Q, E, NULL, 0, 0, cw, ch};
    runPoolBands<kel_vc_DenseAlign_maskErrorBand>(da->pool, band, ch);
  }
  return KEL_COM_OK;
}

// The cell mask: the both-valid mask without its 2-pixel border, resized to
// one byte per cell.
kel_com_Status cellMask(kel_vc_DenseAlign* da, const kel_com_Image* mask, int32_t cw, int32_t ch, kel_com_Image* Q) {
  kel_com_Image view;
  kel_com_Image_init(&view, da->ctx);
  kel_com_Status st = makeImage(Q, cw, ch, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  st = kel_com_Image_viewRect(&view, mask, 2, 2, mask->width - 4, mask->height - 4);
  if (st == KEL_COM_OK) st = kel_vc_ImageOps_resize(da->pool, da->scheduler, Q, &view);
  kel_com_Image_destroy(&view);
  return memoryOnly(st);
}

}  // namespace kel_vc_dense

namespace {

// Adds the resampled cell flow to every node: at levels above 0 the grid is
// carried to the next finer level's pixels on the way.
void addToGrid(kel_vc_FlowGrid* grid, const kel_com_Image* N, int32_t level) {
  for (int32_t j = 0; j < grid->height; ++j) {
    const uint8_t* n = rowOf(N, j);
    float* g = grid->data + 2 * static_cast<ptrdiff_t>(j) * grid->width;
    for (int32_t i = 0; i < 2 * grid->width; ++i) {
      const float d = static_cast<float>(static_cast<int32_t>(n[i]) - 128);
      g[i] = level > 0 ? 2.0f * g[i] + d / 32.0f : g[i] + d / 64.0f;
    }
  }
}

// One level of the run once A, B and C are ready: cell flow, its error, the
// block smoothing on wide levels, and the grid update.
kel_com_Status estimateLevel(kel_vc_DenseAlign* da, kel_vc_FlowGrid* grid, kel_com_Image* A, kel_com_Image* B,
                             kel_com_Image* C, int32_t l, const float* weights) {
  kel_com_MemCtx* ctx = da->ctx;
  kel_vc_DenseImageSet* ref = &da->sets[0];
  const int32_t W = A->width, H = A->height, cw = (W - 4) >> 2, ch = (H - 4) >> 2;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, ctx);
  kel_com_ImageOps_setThreadPool(&ops, da->pool);
  ScopedImages<4> im(ctx);  // F, E, Q, N
  kel_com_Image *F = im[0], *E = im[1], *Q = im[2], *N = im[3];
  kel_com_Status st = cellMask(da, C, cw, ch, Q);
  if (st == KEL_COM_OK) st = cellFlow(da, A, B, Q, l, F, E);
  if (st != KEL_COM_OK) return st;

  const int32_t qw = cw >> 2, qh = ch / 4;
  if (cw >= 33 && qh >= 1) {
    const int32_t xo = (cw - 4 * qw) >> 1, yo = (ch - 4 * qh) >> 1;
    ScopedImages<5> s(ctx);  // G5, F4, views of F, the response and E
    st = kel_vc_ImageOps_gaussBlur7(da->pool, ctx, E, E, 1.8);
    if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;
    st = makeImage(s[0], 5 * qw, qh, KEL_COM_PF_FLOAT);
    if (st == KEL_COM_OK) st = makeImage(s[1], qw, qh, KEL_COM_PF_UINT88);
    if (st != KEL_COM_OK) return st;
    st = kel_com_Image_viewRect(s[2], F, xo, yo, 4 * qw, 4 * qh);
    st |= kel_com_Image_viewRect(s[3], &ref->cellResponse[l], xo, yo, 4 * qw, 4 * qh);
    st |= kel_com_Image_viewRect(s[4], E, xo, yo, 4 * qw, 4 * qh);
    if (st != KEL_COM_OK) return st;
    kel_vc_DenseGatherArgs gather = {s[0], s[2], s[3], s[4], xo, yo, weights};
    runRows(da->scheduler, &kGatherRow, &gather, qh);
    st = kel_vc_DenseAlign_smoothCells5(ctx, da->scheduler, s[0], s[0]);
    if (st == KEL_COM_OK) st = kel_vc_DenseAlign_smoothCells5(ctx, da->scheduler, s[0], s[0]);
    if (st != KEL_COM_OK) return st;
    for (int32_t j = 0; j < qh; ++j) {
      const float* g = rowAs<const float>(s[0], j);
      uint8_t* f4 = rowOf(s[1], j);
      for (int32_t i = 0; i < qw; ++i) {
        const float dx = g[5 * i + 2] / g[5 * i + 4], dy = g[5 * i + 3] / g[5 * i + 4];
        const double bx = static_cast<double>(dx) * 64.0 + 128.0, by = static_cast<double>(dy) * 64.0 + 128.0;
        f4[2 * i] = !(bx >= 0.0) ? 0 : (bx > 255.0 ? 255 : static_cast<uint8_t>(bx));
        f4[2 * i + 1] = !(by >= 0.0) ? 0 : (by > 255.0 ? 255 : static_cast<uint8_t>(by));
      }
    }
    st = kel_com_ImageOps_resize(&ops, F, s[1]);
    if (st != KEL_COM_OK) return memoryOnly(st);  // the level adds nothing
  }

  if (grid->width < 1 || grid->height < 1) return KEL_COM_OK;
  st = makeImage(N, grid->width, grid->height, KEL_COM_PF_UINT88);
  if (st != KEL_COM_OK) return st;
  st = kel_com_ImageOps_resize(&ops, N, F);
  if (st != KEL_COM_OK) return memoryOnly(st);
  addToGrid(grid, N, l);
  return KEL_COM_OK;
}

// Bounds the columns of every level of the moving image that the run's warp
// can sample: the grid's displacements grow by at most 4 pixels a level (2 at
// level 0) and double on the way down, and a cell's source lies inside the
// hull of its corners, each the level homography of a point of the level
// rectangle less a displacement. A homography whose denominator changes sign
// over the rectangle, or a grid that is not finite, bounds nothing (false).
bool movingColumns(kel_vc_DenseAlign* da, const kel_vc_FlowGrid* grid, const kel_vc_Transform* homography,
                   const kel_com_Rect& rect, int32_t depth, int32_t width, Cols* need) {
  const int64_t nodes = grid->width > 0 && grid->height > 0 ? static_cast<int64_t>(grid->width) * grid->height : 0;
  double g = 0.0;
  for (int64_t i = 0; i < 2 * nodes; ++i) {
    const double v = grid->data[i];
    if (!(v - v == 0.0)) return false;
    g = v < 0 ? (-v > g ? -v : g) : (v > g ? v : g);
  }
  constexpr double kMargin = 8.0;  // the bilinear neighbour, the walks' rounding, and room to spare
  for (int32_t l = depth - 1; l >= 0; --l) {
    need[l] = Cols{0, 0};
    kel_com_Rect lr;
    levelRect(rect, l, &lr);
    const int32_t W = lr.x1 - lr.x0, H = lr.y1 - lr.y0;
    const bool runs = !(W < 8 || H < 8 || da->sets[0].levels[l].plane[0] == NULL);
    if (runs && nodes > 0) {
      kel_vc_Transform Hl, offset;
      if (kel_vc_Transform_rescale(&Hl, homography, NULL, 0, 1.0 / static_cast<double>(1 << l)) != KEL_COM_OK)
        return false;
      translation(&offset, lr.x0, lr.y0);
      kel_vc_Transform_multiply(&Hl, &Hl, &offset);
      const double* m = Hl.m;
      double lo = 0.0, hi = 0.0;
      int32_t sign = 0;
      for (int c = 0; c < 4; ++c) {
        const double x = (c & 1) ? W : 0, y = (c & 2) ? H : 0;
        const double d = m[6] * x + m[7] * y + m[8];
        const int32_t s = d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
        if (s == 0 || (sign != 0 && s != sign)) return false;
        sign = s;
        double X = 0, Y = 0;
        kel_vc_Transform_mapPoint(&Hl, &X, &Y, x, y);
        if (!(X - X == 0.0)) return false;
        if (c == 0 || X < lo) lo = X;
        if (c == 0 || X > hi) hi = X;
      }
      const int32_t wl = width >> l;
      const double a = lo - g - kMargin, b = hi + g + kMargin;
      const int32_t ca = a < 0.0 ? 0 : (a > wl ? wl : static_cast<int32_t>(a));
      const int32_t cb = b < 0.0 ? 0 : (b >= wl ? wl : static_cast<int32_t>(b) + 1);
      need[l] = Cols{ca, cb};
    }
    g = l > 0 ? 2.0 * g + (runs ? 4.0 : 0.0) + 1.0 : g + 3.0;
  }
  return true;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_FlowGrid_init(kel_vc_FlowGrid* grid, kel_com_MemCtx* ctx) {
  if (grid == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  grid->data = NULL;
  grid->width = 0;
  grid->height = 0;
  grid->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FlowGrid_create(kel_vc_FlowGrid* grid, int32_t width, int32_t height) {
  if (grid == NULL || grid->data != NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t n = static_cast<int64_t>(width) * height;
  if (n > 0) {
    if (n > (int64_t{1} << 40)) return KEL_COM_ERROR_NO_MEMORY;
    const size_t bytes = static_cast<size_t>(n) * 2 * sizeof(float);
    float* data = static_cast<float*>(kel_com_Mem_malloc(grid->ctx, bytes));
    if (data == NULL) return KEL_COM_ERROR_NO_MEMORY;
    memset(data, 0, bytes);
    grid->data = data;
  }
  grid->width = width;
  grid->height = height;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FlowGrid_destroy(kel_vc_FlowGrid* grid) {
  if (grid == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (grid->data != NULL) kel_com_Mem_free(grid->ctx, grid->data);
  grid->data = NULL;
  grid->width = 0;
  grid->height = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_init(kel_vc_DenseAlign* da, kel_com_MemCtx* ctx) {
  if (da == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(da, 0, sizeof(*da));
  initImageSets(da->sets, ctx);
  kel_vc_Solver_init(&da->solvers[0], ctx);
  kel_vc_Solver_init(&da->solvers[1], ctx);
  da->fieldOfView = 70.0f;
  da->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_configure(kel_vc_DenseAlign* da, int32_t width, int32_t height,
                                           const kel_com_Rect* rect, int32_t setCount) {
  if (da == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  da->setCount = setCount;
  if (rect == NULL) {
    da->ownRect = kel_com_Rect{0, 0, width, height};
    da->rect = &da->ownRect;
  } else {
    da->rect = rect;
  }
  da->width = static_cast<float>(width);
  da->height = static_cast<float>(height);
  for (int32_t k = 0; k < setCount && k < KEL_VC_DENSE_MAX_SETS; ++k) {
    da->sets[k].scheduler = da->scheduler;
    da->sets[k].pool = da->pool;
  }
  int32_t i = 1;
  for (; i < KEL_VC_DENSE_MAX_LEVELS; ++i) {
    const int32_t w = width >> i, h = height >> i;
    if ((w < h ? w : h) <= 15) break;
  }
  da->depth = i;
  return KEL_COM_OK;
}

}  // extern "C"

namespace {

// The span of both (an empty one adds nothing).
Cols hull(Cols a, Cols b) {
  if (a.hi <= a.lo) return b;
  if (b.hi <= b.lo) return a;
  return Cols{a.lo < b.lo ? a.lo : b.lo, a.hi > b.hi ? a.hi : b.hi};
}

// c widened by m on both sides and clipped to [0, length).
Cols widen(Cols c, int32_t m, int32_t length) {
  if (c.hi <= c.lo) return c;
  c.lo = c.lo - m < 0 ? 0 : c.lo - m;
  c.hi = c.hi + m > length ? length : c.hi + m;
  return c.hi > c.lo ? c : Cols{0, 0};
}

// What one level of a pyramid built in columns computes: the columns it
// normalises and blurs, and the columns of the level before normalisation
// that the normalisation reads.
struct LevelPlan {
  Cols normalised;
  Cols blurred;  // blurred in place afterwards
  Cols raw;      // of the level before normalisation (level 0: the source)
};

// Plans the columns of every level from the columns `need` of each blurred
// level that will be read: a blurred column reads 3 normalised ones either
// side, a normalised column reads its halo of the level before normalisation,
// and that level, an exact halving across of the normalised level above
// (levels 2 and on), reads two columns of it per column; a halving that is not
// exact reads the whole level above.
void planColumns(const kel_com_Image* src, int32_t levels, const Cols* need, LevelPlan* plan) {
  Cols fromBelow[KEL_VC_DENSE_MAX_LEVELS];  // normalised columns the next smaller level reads
  for (int32_t k = 0; k < levels; ++k) fromBelow[k] = Cols{0, 0};
  for (int32_t k = levels - 1; k >= 0; --k) {
    const int32_t wk = src->width >> k;
    LevelPlan& p = plan[k];
    p.blurred = wk < 1 ? Cols{0, 0} : widen(need[k], 0, wk);
    spanColumns(wk, hull(widen(p.blurred, 3, wk), fromBelow[k]), &p.normalised, &p.raw);
    if (k < 2 || p.raw.hi <= p.raw.lo) continue;
    const int32_t above = src->width >> (k - 1);
    if (above == 2 * wk) {
      fromBelow[k - 1] = Cols{2 * p.raw.lo, 2 * p.raw.hi};
    } else {
      p.raw = Cols{0, wk};
      fromBelow[k - 1] = Cols{0, above};
    }
  }
}

// A view of `block`, which holds columns lo .. lo + its width of a level
// `width` wide, in the level's columns: column x of the view is column x - lo
// of the block. Only the block's columns may be reached through it.
kel_com_Status levelView(kel_com_Image* view, const kel_com_Image* block, int32_t lo, int32_t width) {
  releaseImage(view);
  kel_com_ImagePlanes p;
  memset(&p, 0, sizeof(p));
  p.one.plane[0] = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block->plane[0]) - static_cast<uintptr_t>(lo));
  p.one.stride[0] = block->stride[0];
  return kel_com_Image_configure(view, width, block->height, &p, KEL_COM_PF_UINT8);
}

// The columns of a level `width` wide built in columns that get a block:
// those it normalises (which hold what is blurred and what the next level
// reads), at least one, and kSpare more either side. Nothing reads the spare
// columns; they keep a read that strays past the planned columns inside the
// block.
constexpr int32_t kSpare = 16;
Cols keptColumns(const LevelPlan& p, int32_t width) {
  return p.normalised.hi > p.normalised.lo ? widen(p.normalised, kSpare, width) : Cols{0, 1};
}

}  // namespace

namespace kel_vc_dense {

kel_com_Status buildPyramidCols(kel_vc_DenseImageSet* set, const kel_com_Image* src, int32_t levels,
                                const Cols* need) {
  if (set == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (levels > KEL_VC_DENSE_MAX_LEVELS) levels = KEL_VC_DENSE_MAX_LEVELS;
  set->levelCount = levels;
  if (levels < 1) return KEL_COM_OK;
  if (!hasEightBitPlane0(src) || src->width < 1 || src->height < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  LevelPlan plan[KEL_VC_DENSE_MAX_LEVELS];
  if (need != NULL) planColumns(src, levels, need, plan);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, set->ctx);
  kel_com_ImageOps_setThreadPool(&ops, set->pool);
  // Luma views of the source and of a level, a level before normalisation,
  // column views of the resize, and the block of a level before
  // normalisation built in columns.
  ScopedImages<6> v(set->ctx);
  kel_com_Status st = lumaView(v[0], src);
  if (st != KEL_COM_OK) return st;
  kel_com_TaskScheduler* const scheduler = set->scheduler;
  kel_com_ThreadPool* const pool = set->pool;
  // Small levels (or spans of them) run in the caller, as the run's small
  // levels do.
  auto place = [&](int64_t area) {
    set->scheduler = area < kInCallerArea ? NULL : scheduler;
    set->pool = area < kInCallerArea ? NULL : pool;
    kel_com_ImageOps_setThreadPool(&ops, set->pool);
  };
  struct Restore {
    kel_vc_DenseImageSet* set;
    kel_com_TaskScheduler* scheduler;
    kel_com_ThreadPool* pool;
    ~Restore() {
      set->scheduler = scheduler;
      set->pool = pool;
    }
  } restore = {set, scheduler, pool};
  for (int32_t k = 0; k < levels; ++k) {
    kel_com_Image* level = &set->levels[k];
    const int32_t wk = src->width >> k, hk = src->height >> k;
    const Cols cols = need == NULL ? Cols{0, wk} : plan[k].raw;
    place(static_cast<int64_t>(cols.hi - cols.lo) * hk);
    if (wk < 1 || hk < 1) {  // a source too small for this level: the level stays empty
      releaseImage(level);
      releaseImage(&set->stored[k]);
      continue;
    }
    const kel_com_Image* raw = v[0];
    if (need != NULL) {
      // Built in columns, a level (and the level before normalisation) keeps
      // only its columns, so that a wide source costs no more memory than a
      // narrow one.
      const Cols keep = keptColumns(plan[k], wk);
      st = ensureImage(&set->stored[k], keep.hi - keep.lo, hk, KEL_COM_PF_UINT8);
      if (st == KEL_COM_OK) st = levelView(level, &set->stored[k], keep.lo, wk);
      if (st == KEL_COM_OK && k > 0) {
        const Cols r = plan[k].raw.hi > plan[k].raw.lo ? plan[k].raw : Cols{0, 1};
        st = ensureImage(v[5], r.hi - r.lo, hk, KEL_COM_PF_UINT8);
        if (st == KEL_COM_OK) st = levelView(v[2], v[5], r.lo, wk);
      }
      if (st != KEL_COM_OK) return st;
    } else {
      releaseImage(&set->stored[k]);
    }
    if (k == 0) {
      // Level 0 has the source's size and format; its luma is all written
      // by the normalisation, so only the other planes are copied.
      if (need == NULL) {
        st = ensureImage(level, wk, hk, src->format);
        if (st == KEL_COM_OK) st = copyChroma(set->scheduler, level, src);
      }
      if (st != KEL_COM_OK) return st;
    } else {
      if (need == NULL) {
        st = ensureImage(level, wk, hk, KEL_COM_PF_UINT8);
        if (st == KEL_COM_OK) st = ensureImage(v[2], wk, hk, KEL_COM_PF_UINT8);
      }
      if (st != KEL_COM_OK) return st;
      const kel_com_Image* from = k == 1 ? v[0] : &set->levels[k - 1];
      if (need == NULL) {
        st = kel_com_ImageOps_resize(&ops, v[2], from);
      } else if (plan[k].raw.hi > plan[k].raw.lo) {
        const Cols c = plan[k].raw;
        if (from->width == 2 * wk) {
          // An exact halving across: each column is the rounded mean of two
          // columns above, wherever the view starts.
          st = kel_com_Image_viewRect(v[3], v[2], c.lo, 0, c.hi - c.lo, hk);
          if (st == KEL_COM_OK) st = kel_com_Image_viewRect(v[4], from, 2 * c.lo, 0, 2 * (c.hi - c.lo), from->height);
          if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(&ops, v[3], v[4]);
        } else {
          st = kel_com_ImageOps_resize(&ops, v[2], from);
        }
      }
      if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;
      raw = v[2];
    }
    st = lumaView(v[1], level);
    if (st == KEL_COM_OK) {
      if (need == NULL) {
        st = normalise(set, v[1], raw);
      } else if (plan[k].normalised.hi > plan[k].normalised.lo) {
        st = normalise(set, v[1], raw, plan[k].normalised);
      }
    }
    if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;
  }
  for (int32_t k = 0; k < levels; ++k) {
    if (set->levels[k].plane[0] == NULL) continue;
    const Cols cols = need == NULL ? Cols{0, set->levels[k].width} : plan[k].blurred;
    place(static_cast<int64_t>(cols.hi - cols.lo) * set->levels[k].height);
    if (need == NULL) {
      st = lumaView(v[1], &set->levels[k]);
    } else {
      // The blur reads 3 columns either side; those it writes beyond the
      // wanted ones are never read.
      const Cols c = widen(plan[k].blurred, 3, set->levels[k].width);
      if (c.hi <= c.lo) continue;
      st = kel_com_Image_viewLuma(v[1], &set->levels[k], c.lo, 0, c.hi - c.lo, set->levels[k].height);
    }
    if (st == KEL_COM_OK) st = kel_vc_ImageOps_gaussBlur7(set->pool, set->ctx, v[1], v[1], 1.0);
    if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;
  }
  return KEL_COM_OK;
}

}  // namespace kel_vc_dense

extern "C" {

kel_com_Status kel_vc_DenseAlign_buildPyramid(kel_vc_DenseImageSet* set, const kel_com_Image* src, int32_t levels) {
  return buildPyramidCols(set, src, levels, NULL);
}

kel_com_Status kel_vc_DenseAlign_setImage(kel_vc_DenseAlign* da, const kel_com_Image* src, int32_t k) {
  if (da == NULL || k < 0 || k >= KEL_VC_DENSE_MAX_SETS) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_DenseAlign_buildPyramid(&da->sets[k], src, da->depth);
}
kel_com_Status kel_vc_DenseAlign_setFirstImage(kel_vc_DenseAlign* da, const kel_com_Image* src) {
  return kel_vc_DenseAlign_setImage(da, src, 0);
}
kel_com_Status kel_vc_DenseAlign_setSecondImage(kel_vc_DenseAlign* da, const kel_com_Image* src) {
  return kel_vc_DenseAlign_setImage(da, src, 1);
}

kel_com_Status kel_vc_DenseAlign_destroy(kel_vc_DenseAlign* da) {
  if (da == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  releaseImageSets(da->sets);
  kel_vc_Solver_destroy(&da->solvers[0]);
  kel_vc_Solver_destroy(&da->solvers[1]);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_flowLevel(kel_vc_DenseAlign* da, const kel_com_Image* mask, int32_t l) {
  if (da == NULL || l < 0 || l >= KEL_VC_DENSE_MAX_LEVELS) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_DenseImageSet* ref = &da->sets[0];
  const kel_com_Rect r = da->levelRects[l];
  const int32_t W = r.x1 - r.x0, H = r.y1 - r.y0, cw = (W - 4) >> 2, ch = (H - 4) >> 2;
  const kel_com_Image* level = &ref->levels[l];
  if (cw < 1 || ch < 1 || level->plane[0] == NULL || r.x0 < 0 || r.y0 < 0 || r.x1 > level->width ||
      r.y1 > level->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_MemCtx* ctx = da->ctx;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, ctx);
  kel_com_ImageOps_setThreadPool(&ops, da->pool);
  ScopedImages<6> im(ctx);  // T, scratch, Q, three views
  kel_com_Status st = ensureImage(&ref->smoothed[l], level->width, level->height, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  st = kel_com_Image_viewLuma(im[3], level, r.x0, r.y0, W, H);
  st |= kel_com_Image_viewRect(im[4], &ref->smoothed[l], r.x0, r.y0, W, H);
  if (st != KEL_COM_OK) return st;
  st = kel_vc_ImageOps_gaussBlur7(da->pool, ctx, im[4], im[3], 1.5);
  if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;
  st = makeImage(im[0], 3 * cw, ch, KEL_COM_PF_INT32);
  if (st == KEL_COM_OK) st = makeImage(im[1], 3 * cw, ch, KEL_COM_PF_INT32);
  if (st == KEL_COM_OK) st = ensureImage(&ref->cellSolve[l], 3 * cw, ch, KEL_COM_PF_FLOAT);
  if (st == KEL_COM_OK) st = ensureImage(&ref->cellResponse[l], cw, ch, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  kel_vc_DenseTensorArgs tensor = {im[0], im[4]};
  runRows(da->scheduler, &kTensorRow, &tensor, ch);
  if (mask != NULL) {
    st = makeImage(im[2], cw, ch, KEL_COM_PF_UINT8);
    if (st != KEL_COM_OK) return st;
    st = kel_com_Image_viewRect(im[5], mask, 2, 2, W - 4, H - 4);
    if (st == KEL_COM_OK) st = kel_vc_ImageOps_resize(da->pool, da->scheduler, im[2], im[5]);
    if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;
    kel_vc_DenseBandArgs band = {&ops, im[2], im[0], NULL, 0, 0, cw, ch};
    runPoolBands<kel_vc_DenseAlign_maskTensorBand>(da->pool, band, ch);
  }
  kel_vc_DenseSmoothArgs rows = {im[1], im[0]}, cols = {im[0], im[1]};
  runRows(da->scheduler, &kSmoothRow3, &rows, ch);
  runRows(da->scheduler, &kSmoothColumns, &cols, blockItems(ch, 32));
  kel_vc_DenseSolveArgs solve = {&ref->cellResponse[l], &ref->cellSolve[l], im[0], kLambda, 128.0f};
  runRows(da->scheduler, &kSolveRow, &solve, ch);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_run(kel_vc_DenseAlign* da, kel_vc_FlowGrid* grid, const kel_com_Image* reference,
                                     const kel_com_Image* moving, const kel_vc_Transform* homography) {
  if (da == NULL || grid == NULL || reference == NULL || moving == NULL || homography == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (grid->width > 0 && grid->height > 0 && grid->data == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (da->rect == NULL || da->depth < 1) return KEL_COM_ERROR_BAD_STATE;
  if (!hasEightBitPlane0(reference) || !hasEightBitPlane0(moving)) return KEL_COM_ERROR_UNSUPPORTED;
  const kel_com_Rect rect = *da->rect;
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 > reference->width || rect.y1 > reference->height ||
      rect.x0 >= rect.x1 || rect.y0 >= rect.y1 || moving->width < 1 || moving->height < 1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t depth = da->depth > KEL_VC_DENSE_MAX_LEVELS ? KEL_VC_DENSE_MAX_LEVELS : da->depth;
  kel_com_MemCtx* ctx = da->ctx;

  // The grid as it came, so that a run that fails part way gives it back.
  const int64_t nodes = grid->width > 0 && grid->height > 0 ? static_cast<int64_t>(grid->width) * grid->height : 0;
  const size_t gridBytes = static_cast<size_t>(nodes) * 2 * sizeof(float);
  float* saved = NULL;
  if (nodes > 0) {
    saved = static_cast<float*>(kel_com_Mem_malloc(ctx, gridBytes));
    if (saved == NULL) return KEL_COM_ERROR_NO_MEMORY;
    memcpy(saved, grid->data, gridBytes);
  }

  float weights[256];
  fillWeights(weights, 512.0);

  // A, B and C of a level view blocks of the finest level's size, which every
  // level fits: the pages the coarse levels touch serve level 0 again.
  ScopedImages<8> im(ctx);  // A, B, C, views of the two levels, the blocks of A, B and C
  kel_com_Image *A = im[0], *B = im[1], *C = im[2];
  kel_com_Rect finest;
  levelRect(rect, 0, &finest);
  // The run reads only the luma of the reference's levels: built in all its
  // columns, level 0 is spared a copy of the other planes.
  Cols all[KEL_VC_DENSE_MAX_LEVELS];
  for (int32_t l = 0; l < depth; ++l) all[l] = Cols{0, reference->width >> l};
  kel_com_Status st = buildPyramidCols(&da->sets[0], reference, depth, all);
  if (st == KEL_COM_OK) {
    // The moving image may be far wider than what the warps sample: only the
    // columns they can reach are built.
    Cols need[KEL_VC_DENSE_MAX_LEVELS];
    const bool bounded =
        da->wholeMoving == 0 && movingColumns(da, grid, homography, rect, depth, moving->width, need);
    st = buildPyramidCols(&da->sets[1], moving, depth, bounded ? need : NULL);
  }
  kel_com_TaskScheduler* const scheduler = da->scheduler;
  kel_com_ThreadPool* const pool = da->pool;
  for (int32_t l = depth - 1; l >= 0 && st == KEL_COM_OK; --l) {
    kel_com_Rect* lr = &da->levelRects[l];
    levelRect(rect, l, lr);
    translation(&da->levelOffsets[l], lr->x0, lr->y0);
    const int32_t W = lr->x1 - lr->x0, H = lr->y1 - lr->y0;
    // A small level runs in the caller: waking the workers would cost more
    // than its work, and every step gives the same bytes either way.
    const bool inCaller = static_cast<int64_t>(W) * H < kInCallerArea;
    da->scheduler = inCaller ? NULL : scheduler;
    da->pool = inCaller ? NULL : pool;
    kel_vc_Transform Hl;
    st = kel_vc_Transform_rescale(&Hl, homography, NULL, 0, 1.0 / static_cast<double>(1 << l));
    if (st != KEL_COM_OK) break;
    kel_vc_Transform_multiply(&Hl, &Hl, &da->levelOffsets[l]);
    if (W < 8 || H < 8 || da->sets[0].levels[l].plane[0] == NULL) {
      // No cell fits this level: it estimates nothing, but the grid still
      // moves on to the next level's pixels.
      if (l > 0)
        for (int64_t i = 0; i < 2 * nodes; ++i) grid->data[i] *= 2.0f;
      continue;
    }
    for (int32_t i = 0; i < 3 && st == KEL_COM_OK; ++i) {
      st = ensureImage(im[5 + i], finest.x1 - finest.x0, finest.y1 - finest.y0, KEL_COM_PF_UINT8);
      if (st == KEL_COM_OK) st = kel_com_Image_viewRect(im[i], im[5 + i], 0, 0, W, H);
    }
    if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(im[4], &da->sets[0].levels[l], lr->x0, lr->y0, W, H);
    if (st != KEL_COM_OK) break;
    // A is the reference level's crop: the level offset is a whole-pixel
    // translation, whose warp gives every pixel back as it is.
    PlaneRows crop = {A, im[4], 0, static_cast<size_t>(W)};
    runRows(da->scheduler, &kCopyPlaneRow, &crop, H);
    const kel_com_Image* movingLevel = &da->sets[1].levels[l];
    if (nodes > 0 && movingLevel->plane[0] != NULL && lumaView(im[3], movingLevel) == KEL_COM_OK) {
      kel_vc_DenseWarpGridArgs warp = {da, grid, &Hl, B, im[3]};
      runRows(da->scheduler, &kWarpGridRow, &warp, grid->height);
    } else {
      for (int32_t y = 0; y < H; ++y) memset(rowOf(B, y), 0, static_cast<size_t>(W));
    }
    kel_com_ImageOps ops;
    kel_com_ImageOps_init(&ops, ctx);
    kel_com_ImageOps_setThreadPool(&ops, da->pool);
    kel_vc_DenseBandArgs band = {&ops, C, A, B, 0, 0, W, H};
    runPoolBands<kel_vc_DenseAlign_bothValidBand>(da->pool, band, H);
    st = kel_vc_ImageOps_gaussBlur7(da->pool, ctx, A, A, 1.0);
    st |= kel_vc_ImageOps_gaussBlur7(da->pool, ctx, B, B, 1.0);
    st |= kel_vc_ImageOps_gaussBlur7(da->pool, ctx, C, C, 1.0);
    st |= kel_vc_ImageOps_gaussBlur7(da->pool, ctx, C, C, 1.0);
    st = memoryOnly(st);
    if (st == KEL_COM_OK) st = kel_vc_DenseAlign_flowLevel(da, C, l);
    if (st == KEL_COM_OK) st = estimateLevel(da, grid, A, B, C, l, weights);
  }
  da->scheduler = scheduler;
  da->pool = pool;
  if (st != KEL_COM_OK && saved != NULL) memcpy(grid->data, saved, gridBytes);
  if (saved != NULL) kel_com_Mem_free(ctx, saved);
  return st;
}

}  // extern "C"
