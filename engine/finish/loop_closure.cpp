// The mesh loop closure: registration, dense alignment and a mesh warp bring
// the end strip onto the start strip, the seam blend joins them, and a second
// mesh bends the stretch between the strips to meet the corrected end strip.
#include "engine/finish/loop_closure.h"

#include <string.h>

#include "common/base/math.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"
#include "common/image/resize_area.h"
#include "engine/finish/loop_closure_internal.h"
#include "engine/render/cell_warp.h"
#include "engine/render/dense_align.h"
#include "engine/render/row_jobs.h"

namespace {

using kel_vc_render::rowDispatch;
using namespace kel_vc_loop;

kel_com_Status warpItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  return kel_vc_LoopClosure_warpCellRow(static_cast<kel_vc_LoopClosure_warpJob*>(arg), i, tctx);
}

inline int32_t toFixed(double v) { return static_cast<int32_t>(v * 4096.0); }

// Cell (row, c) of the job's mesh, its row pairs [firstPair, endPair); a
// cell that cannot be warped stays black.
void warpCell(const kel_vc_LoopClosure_warpJob* job, int32_t row, int32_t c, int32_t firstPair = 0,
              int32_t endPair = INT32_MAX) {
  const kel_vc_MeshGrid* g = job->grid;
  const int32_t n0 = row * g->cols, n1 = (row + 1) * g->cols;
  const kel_vc_CornerQuad dx = {{toFixed(g->dstX[n0 + c]), toFixed(g->dstX[n0 + c + 1]), toFixed(g->dstX[n0 + c]),
                                 toFixed(g->dstX[n0 + c + 1])}};
  const kel_vc_CornerQuad dy = {{toFixed(g->dstY[n0 + c]), toFixed(g->dstY[n0 + c]), toFixed(g->dstY[n1 + c]),
                                 toFixed(g->dstY[n1 + c])}};
  const kel_vc_CornerQuad sx = {{toFixed(g->srcX[n0 + c]), toFixed(g->srcX[n0 + c + 1]), toFixed(g->srcX[n1 + c]),
                                 toFixed(g->srcX[n1 + c + 1])}};
  const kel_vc_CornerQuad sy = {{toFixed(g->srcY[n0 + c]), toFixed(g->srcY[n0 + c + 1]), toFixed(g->srcY[n1 + c]),
                                 toFixed(g->srcY[n1 + c + 1])}};
  kel_vc_ImageOps_warpMeshCellPairs(job->destination, &dx, &dy, job->source, &sx, &sy, firstPair, endPair);
}

// Strips the closure cannot work on, refused before anything changes: empty
// or unequal strips, strips that overlap or touch (no gap to bend), and
// strips too small to hold a seam at the reduced size.
kel_com_Status checkStrips(const kel_com_Rect& A, const kel_com_Rect& B, bool bLeftOfA) {
  const int32_t Aw = A.x1 - A.x0, Ah = A.y1 - A.y0;
  if (Aw <= 0 || Ah <= 0 || B.x1 - B.x0 != Aw || B.y1 - B.y0 != Ah) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t gap = bLeftOfA ? A.x0 - B.x1 : B.x0 - A.x1;
  if (gap <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t ws = 0, hs = 0;
  if (kel_com_Size_fitToArea(&ws, &hs, Aw, Ah, 921600) != KEL_COM_OK) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((ws & ~1) < 11 || (hs & ~1) < 3) return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

// The mesh warps lift a sampled luma of 0 to 1 wherever a cell lies inside
// its source, which would turn the canvas's unpainted margins into painted
// pixels that the content bounds then take in. The read-back canvas marks an
// unpainted 2x2 block by a chroma pair of (0, 0), which no painted block has
// (its chroma is at least 1): such blocks get their luma 0 back. Here along
// chroma row k and the two luma rows under it, from even column x0 to x1.
void keepUnpaintedPairs(kel_com_Image* img, int32_t k, int32_t x0, int32_t x1) {
  const uint8_t* c = at(img, 1, 0, k);
  uint8_t* y0 = at(img, 0, 0, 2 * k);
  uint8_t* y1 = at(img, 0, 0, 2 * k + 1);
  const int32_t end = minI(x1, img->width);
  for (int32_t i = x0; i + 1 < end; i += 2) {
    if (c[i] == 0 && c[i + 1] == 0) y0[i] = y0[i + 1] = y1[i] = y1[i + 1] = 0;
  }
}

// Item k is chroma row k: items share nothing, so they run on the scheduler.
kel_com_Status keepUnpaintedRow(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  kel_com_Image* img = static_cast<kel_com_Image*>(arg);
  keepUnpaintedPairs(img, k, 0, img->width);
  return KEL_COM_OK;
}

void keepUnpainted(kel_com_TaskScheduler* scheduler, kel_com_Image* img) {
  kel_com_Task_parallelFor(scheduler, kel_vc_render::rowJob<keepUnpaintedRow>(), img, img->height / 2);
}

// Whether the source holds an unpainted luma pixel within one pixel of the
// box around the source corners of the cell whose top-left node is n.
bool unpaintedInBox(const kel_com_Image* src, double x0, double x1, double y0, double y1) {
  if (!(x0 - 1.0 < src->width && y0 - 1.0 < src->height && x1 + 2.0 > 0.0 && y1 + 2.0 > 0.0)) return false;
  const int32_t ax = x0 - 1.0 > 0.0 ? static_cast<int32_t>(x0 - 1.0) : 0;
  const int32_t ay = y0 - 1.0 > 0.0 ? static_cast<int32_t>(y0 - 1.0) : 0;
  const int32_t bx = x1 + 2.0 < src->width ? static_cast<int32_t>(x1 + 2.0) : src->width;
  const int32_t by = y1 + 2.0 < src->height ? static_cast<int32_t>(y1 + 2.0) : src->height;
  for (int32_t y = ay; y < by; ++y) {
    if (memchr(at(src, 0, ax, y), 0, static_cast<size_t>(bx - ax)) != NULL) return true;
  }
  return false;
}

inline void widen(double v, double* lo, double* hi) {
  *lo = v < *lo ? v : *lo;
  *hi = v > *hi ? v : *hi;
}

bool unpaintedWithin(const kel_com_Image* src, const kel_vc_MeshGrid* g, int32_t n) {
  const int32_t corners[4] = {n, n + 1, n + g->cols, n + g->cols + 1};
  double x0 = g->srcX[n], x1 = x0, y0 = g->srcY[n], y1 = y0;
  for (int32_t k : corners) {
    widen(g->srcX[k], &x0, &x1);
    widen(g->srcY[k], &y0, &y1);
  }
  return unpaintedInBox(src, x0, x1, y0, y1);
}

// The same for the cell's destination row at fraction w of its height: its
// source positions lie on the segment between the ends of the row, which the
// one-pixel margin of the box holds with room for rounding.
bool unpaintedAlongRow(const kel_com_Image* src, const kel_vc_MeshGrid* g, int32_t n, double w) {
  const int32_t cols = g->cols;
  const double xl = g->srcX[n] + w * (g->srcX[n + cols] - g->srcX[n]);
  const double xr = g->srcX[n + 1] + w * (g->srcX[n + cols + 1] - g->srcX[n + 1]);
  const double yl = g->srcY[n] + w * (g->srcY[n + cols] - g->srcY[n]);
  const double yr = g->srcY[n + 1] + w * (g->srcY[n + cols + 1] - g->srcY[n + 1]);
  double x0 = xl, x1 = xl, y0 = yl, y1 = yl;
  widen(xr, &x0, &x1);
  widen(yr, &y0, &y1);
  return unpaintedInBox(src, x0, x1, y0, y1);
}

// A warp samples its source bilinearly, so a pixel whose source pixels
// include an unpainted one (luma 0) mixes content with black, and the warp
// lifts what it samples to at least 1: along the canvas's top and bottom
// fringe that paints rows no frame covered with dark blends, which the chroma
// marker misses (the chroma there is mixed too) and the clip then takes in.
// Such pixels get their luma 0 back, here in the rows [rowFrom, rowTo) of the
// cell whose top-left node is n.
void keepUnpaintedCell(const kel_vc_LoopClosure_warpJob* job, int32_t n, int32_t rowFrom, int32_t rowTo) {
  const kel_vc_MeshGrid* g = job->grid;
  kel_com_Image* dst = job->destination;
  const kel_com_Image* src = job->source;
  const int32_t cols = g->cols;
  const double xa = g->dstX[n], xb = g->dstX[n + 1], ya = g->dstY[n], yb = g->dstY[n + cols];
  if (!(xb > xa) || !(yb > ya)) return;
  if (!unpaintedWithin(src, g, n)) return;  // most cells: nothing to look at
  for (int32_t y = maxI(firstOnLattice(ya, 1), rowFrom); y < yb && y < dst->height && y < rowTo; ++y) {
    const double w = (y - ya) / (yb - ya);
    if (!unpaintedAlongRow(src, g, n, w)) continue;  // most rows of a fringe cell
    uint8_t* row = at(dst, 0, 0, y);
    for (int32_t x = firstOnLattice(xa, 1); x < xb && x < dst->width; ++x) {
      if (row[x] == 0) continue;
      const double u = (x - xa) / (xb - xa);
      const double sx = blendNodes(g->srcX, n, cols, u, w), sy = blendNodes(g->srcY, n, cols, u, w);
      if (!(sx >= 0.0 && sy >= 0.0 && sx < src->width && sy < src->height)) continue;  // the warp wrote 0
      const int32_t ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
      // Only the pixels the bilinear sample weighs: a whole position
      // weighs its own column or row alone.
      const int32_t jx = (sx > ix && ix + 1 < src->width) ? 1 : 0;
      const int32_t jy = (sy > iy && iy + 1 < src->height) ? 1 : 0;
      const uint8_t* s0 = at(src, 0, ix, iy);
      const uint8_t* s1 = s0 + jy * src->stride[0];
      if (s0[0] == 0 || s0[jx] == 0 || s1[0] == 0 || s1[jx] == 0) row[x] = 0;
    }
  }
}

// Whether the destination nodes lie on even, non-negative whole pixels and
// never decrease along the mesh's rows and columns: cells then never share a
// pixel, and each covers whole chroma pairs of its own, so bands of cells
// can be drawn apart and the chroma marker read cell by cell.
bool evenLattice(const kel_vc_MeshGrid* g) {
  const int32_t count = g->cols * g->rows;
  for (int32_t k = 0; k < count; ++k) {
    const double both[2] = {g->dstX[k], g->dstY[k]};
    for (const double v : both) {
      if (!(v >= 0.0 && v < 1073741824.0)) return false;
      const int32_t i = static_cast<int32_t>(v);
      if (i != v || (i & 1) != 0) return false;
    }
    if (k % g->cols != 0 && g->dstX[k] < g->dstX[k - 1]) return false;
    if (k >= g->cols && g->dstY[k] < g->dstY[k - g->cols]) return false;
  }
  return true;
}

// The mesh warp with both unpainted passes, in items of a band of row pairs
// across a run of neighbouring cells of one row of cells. On an even lattice
// an item's passes touch its own destination pixels only and read the
// source, so items share nothing, and a row of cells no longer waits on one
// worker; the item walks the band's rows across its cells, a few source rows
// read left to right. The passes only zero luma, on tests that neither
// changes, so taking them item by item leaves the bytes of the whole-image
// passes.
struct CellWarp {
  const kel_vc_LoopClosure_warpJob* job;
  int32_t pairs;    // row pairs of a band
  int32_t bands;    // bands of a row of cells
  int32_t cells;    // cells of a run
  int32_t runs;     // runs of a row of cells
  bool markPairs;   // the chroma marker inside the items too
};

kel_com_Status cellWarpItem(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const CellWarp* w = static_cast<const CellWarp*>(arg);
  const kel_vc_MeshGrid* g = w->job->grid;
  kel_com_Image* dst = w->job->destination;
  const int32_t r = item / (w->bands * w->runs), band = (item / w->runs) % w->bands;
  const int32_t first = (item % w->runs) * w->cells, end = minI(first + w->cells, g->cols - 1);
  const int32_t p0 = band * w->pairs, p1 = p0 + w->pairs;
  for (int32_t c = first; c < end; ++c) {
    warpCell(w->job, r, c, p0, p1);
    const int32_t n = r * g->cols + c;
    const int32_t ya = static_cast<int32_t>(g->dstY[n]), yb = static_cast<int32_t>(g->dstY[n + g->cols]);
    if (w->markPairs) {
      const int32_t x0 = static_cast<int32_t>(g->dstX[n]), x1 = static_cast<int32_t>(g->dstX[n + 1]);
      const int32_t k1 = minI(minI(yb / 2, ya / 2 + p1), dst->height / 2);
      for (int32_t k = ya / 2 + p0; k < k1; ++k) keepUnpaintedPairs(dst, k, x0, x1);
    }
    keepUnpaintedCell(w->job, n, ya + 2 * p0, ya + 2 * p1);
  }
  return KEL_COM_OK;
}

// Warps the job's mesh and gives luma 0 back to its unpainted pixels, the
// chroma marker's included when markPairs (the cells then cover the whole
// destination); true when that marker was read. Bands of 16 rows, runs of
// cells about 2048 pixels wide; a mesh off the even lattice goes by whole
// rows of cells as before, its chroma marker left to the caller.
bool warpKeepingUnpainted(kel_com_TaskScheduler* scheduler, const kel_vc_LoopClosure_warpJob* job, bool markPairs) {
  const kel_vc_MeshGrid* g = job->grid;
  if (g->cols < 2 || g->rows < 2) return false;
  const bool even = evenLattice(g);
  CellWarp w = {job, INT32_MAX / 2, 1, g->cols - 1, 1, false};
  if (even) {
    int32_t tallest = 0;
    for (int32_t r = 0; r + 1 < g->rows; ++r)
      tallest = maxI(tallest, static_cast<int32_t>(g->dstY[(r + 1) * g->cols] - g->dstY[r * g->cols]));
    const int32_t width = maxI(1, static_cast<int32_t>(g->dstX[1] - g->dstX[0]));
    w.pairs = 8;
    w.bands = maxI(1, ((tallest + 1) / 2 + w.pairs - 1) / w.pairs);
    w.cells = clampI(2048 / width, 1, g->cols - 1);
    w.runs = (g->cols - 2 + w.cells) / w.cells;
    w.markPairs = markPairs;
  }
  kel_com_Task_parallelFor(scheduler, kel_vc_render::rowJob<cellWarpItem>(), &w, (g->rows - 1) * w.bands * w.runs);
  return w.markPairs;
}

// Whether any luma of the image is painted (non-zero).
bool anyPainted(const kel_com_Image& img) {
  for (int32_t y = 0; y < img.height; ++y) {
    const uint8_t* row = at(&img, 0, 0, y);
    for (int32_t x = 0; x < img.width; ++x) {
      if (row[x] != 0) return true;
    }
  }
  return false;
}

// The closed panorama into image: the columns of N at x0, black (luma 0,
// chroma 128) on either side of them. Item k is chroma row k and the luma
// rows over it, the copy and both sides at once: rows share nothing.
struct Delivery {
  kel_com_Image* image;
  const kel_com_Image* N;
  int32_t x0;
};

kel_com_Status deliverRow(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const Delivery* d = static_cast<const Delivery*>(arg);
  kel_com_Image* image = d->image;
  const int32_t W = image->width, x1 = d->x0 + d->N->width;
  for (int32_t y = 2 * k; y < 2 * k + 2 && y < image->height; ++y) {
    uint8_t* row = at(image, 0, 0, y);
    memset(row, 0, static_cast<size_t>(d->x0));
    memcpy(row + d->x0, at(d->N, 0, 0, y), static_cast<size_t>(d->N->width));
    memset(row + x1, 0, static_cast<size_t>(W - x1));
  }
  // Chroma pairs of the columns: x0 is even, N's width too.
  uint8_t* row = at(image, 1, 0, k);
  memset(row, 128, static_cast<size_t>(d->x0));
  memcpy(row + d->x0, at(d->N, 1, 0, k), static_cast<size_t>(d->N->width));
  memset(row + x1, 128, static_cast<size_t>(((W + 1) & ~1) - x1));
  return KEL_COM_OK;
}

kel_com_Status deliverTurn(kel_com_ImageOps* ops, kel_com_Image* image, const kel_com_Image* N, int32_t x0) {
  kel_com_Image view;
  kel_com_Image_init(&view, image->ctx);
  const kel_com_Status st = kel_com_Image_viewRect(&view, image, x0, 0, N->width, N->height);
  kel_com_Image_destroy(&view);
  if (st != KEL_COM_OK) return st;
  if (N->height != image->height || ((x0 | N->width) & 1) != 0 || N->format != image->format)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  Delivery d = {image, N, x0};
  return kel_com_Task_parallelFor(ops->scheduler, kel_vc_render::rowJob<deliverRow>(), &d, (image->height + 1) / 2);
}

}  // namespace

extern "C" {

const kel_com_TaskDesc kel_vc_LoopClosure_warpTask = {&rowDispatch<warpItem>, KEL_COM_TASK_SERIAL(warpItem), 1};

kel_com_Status kel_vc_MeshGrid_create(kel_vc_MeshGrid* grid, kel_com_MemCtx* ctx, int32_t cols, int32_t rows) {
  if (grid == NULL || cols < 1 || rows < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(grid, 0, sizeof(*grid));
  grid->memCtx = ctx;
  const size_t bytes = sizeof(double) * static_cast<size_t>(cols) * static_cast<size_t>(rows);
  double** arrays[4] = {&grid->srcX, &grid->srcY, &grid->dstX, &grid->dstY};
  for (double** a : arrays) {
    *a = static_cast<double*>(kel_com_Mem_malloc(ctx, bytes));
    if (*a == NULL) {
      kel_vc_MeshGrid_release(grid);
      return KEL_COM_ERROR_NO_MEMORY;
    }
  }
  grid->cols = cols;
  grid->rows = rows;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MeshGrid_release(kel_vc_MeshGrid* grid) {
  if (grid == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  double** arrays[4] = {&grid->srcX, &grid->srcY, &grid->dstX, &grid->dstY};
  for (double** a : arrays) {
    if (*a != NULL) {
      kel_com_Mem_free(grid->memCtx, *a);
      *a = NULL;
    }
  }
  grid->cols = 0;
  grid->rows = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_warpCellRow(kel_vc_LoopClosure_warpJob* job, int32_t row,
                                              kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  const kel_vc_MeshGrid* g = job->grid;
  if (g->cols < 2 || row < 0 || row + 1 >= g->rows) return KEL_COM_OK;
  for (int32_t c = 0; c + 1 < g->cols; ++c) warpCell(job, row, c);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_drawSoftLine(kel_com_Image* image, float x0, float y0, float x1, float y1) {
  if (image == NULL || image->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  float dx = x1 - x0, dy = y1 - y0;
  if (dx == 0.0f && dy == 0.0f) return KEL_COM_OK;
  const bool yMajor = (dy < 0 ? -dy : dy) > (dx < 0 ? -dx : dx);
  float xs = x0, ys = y0, xe = x1, ye = y1;
  if ((yMajor ? dy : dx) < 0.0f) {
    xs = x1, ys = y1, xe = x0, ye = y0;
    dx = -dx, dy = -dy;
  }
  const int32_t W = image->width, H = image->height;
  const double L = kel_com_Math_hypot(dy, -dx);
  const double s = kel_com_Math_sqrt(2.0);
  auto shade = [&](int32_t x, int32_t y) {
    const double dist = (dy * (x - xs) - dx * (y - ys)) / L;
    const double sd = s * dist;
    const double e = kel_com_Math_exp(-(sd * sd));
    uint8_t* p = image->plane[0] + static_cast<intptr_t>(y) * image->stride[0] + x;
    double v = 255.0 * e + (1.0 - e) * *p + 0.5;
    v = v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v);
    *p = static_cast<uint8_t>(static_cast<int32_t>(v));
  };
  if (!yMajor) {
    const int32_t xa = static_cast<int32_t>(xs > 0.0f ? xs : 0.0f);
    const int32_t xb = static_cast<int32_t>(xe < W - 1 ? xe : static_cast<float>(W - 1));
    for (int32_t x = xa; x <= xb; ++x) {
      const float yc = dy * static_cast<float>(x - xs) / dx + ys;
      const int32_t ya = static_cast<int32_t>(yc - 3 > 0.0f ? yc - 3 : 0.0f);
      const int32_t yb = static_cast<int32_t>(yc + 3 < H - 1 ? yc + 3 : static_cast<float>(H - 1));
      for (int32_t y = ya; y <= yb; ++y) shade(x, y);
    }
  } else {
    const int32_t ya = static_cast<int32_t>(ys > 0.0f ? ys : 0.0f);
    const int32_t yb = static_cast<int32_t>(ye < H ? ye : static_cast<float>(H));
    for (int32_t y = ya; y < yb; ++y) {
      const float xc = dx * static_cast<float>(y - ys) / dy + xs;
      const int32_t xa = static_cast<int32_t>(xc - 3 > 0.0f ? xc - 3 : 0.0f);
      const int32_t xb = static_cast<int32_t>(xc + 3 < W - 1 ? xc + 3 : static_cast<float>(W - 1));
      for (int32_t x = xa; x <= xb; ++x) shade(x, y);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_drawGrid(kel_vc_MeshGrid* grid, kel_com_Image* image) {
  if (grid == NULL || image == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t r = 0; r < grid->rows; ++r) {
    for (int32_t c = 0; c < grid->cols; ++c) {
      const int32_t n = r * grid->cols + c;
      const float x = static_cast<float>(grid->srcX[n]), y = static_cast<float>(grid->srcY[n]);
      if (c + 1 < grid->cols) {
        kel_vc_LoopClosure_drawSoftLine(image, x, y, static_cast<float>(grid->srcX[n + 1]),
                                        static_cast<float>(grid->srcY[n + 1]));
      }
      if (r + 1 < grid->rows) {
        kel_vc_LoopClosure_drawSoftLine(image, x, y, static_cast<float>(grid->srcX[n + grid->cols]),
                                        static_cast<float>(grid->srcY[n + grid->cols]));
      }
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_run(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                      kel_com_TaskScheduler* scheduler, kel_com_Image* image,
                                      kel_com_Rect* startStrip, kel_com_Rect* endStrip, int32_t searchPercent,
                                      int32_t outWidth, int32_t* matchScore, kel_com_Rect* span) {
  if (image == NULL || startStrip == NULL || endStrip == NULL || span == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isSemiPlanar420(image)) return KEL_COM_ERROR_UNSUPPORTED;

  // 1. Orientation (from the caller's rectangles), then the 8-pixel grid.
  const bool bLeftOfA = endStrip->x0 < startStrip->x0;
  snapTo8(startStrip);
  snapTo8(endStrip);
  const kel_com_Rect A = *startStrip, B = *endStrip;
  const int32_t W = image->width, H = image->height;
  const int32_t Aw = A.x1 - A.x0, Ah = A.y1 - A.y0;

  kel_com_Image viewA, viewB, refA, C, N, NB, startCopy, weights;
  kel_com_Image* const owned[] = {&viewA, &viewB, &refA, &C, &N, &NB, &startCopy, &weights};
  for (kel_com_Image* img : owned) kel_com_Image_init(img, memCtx);
  kel_vc_MeshGrid mesh1, mesh2, plain;  // plain: the first mesh without the flow
  memset(&mesh1, 0, sizeof(mesh1));
  memset(&mesh2, 0, sizeof(mesh2));
  memset(&plain, 0, sizeof(plain));
  kel_vc_FlowGrid flow;
  kel_vc_FlowGrid_init(&flow, memCtx);
  kel_com_ImageOps ops = {memCtx, pool, NULL};
  kel_com_Status st;

  do {
    // 2. Views: they confirm that both strips and the end region lie inside.
    if ((st = kel_com_Image_viewRect(&viewA, image, A.x0, A.y0, Aw, Ah)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_viewRect(&viewB, image, B.x0, B.y0, B.x1 - B.x0, B.y1 - B.y0)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_viewRect(&refA, image, A.x0, A.y0, Aw, Ah)) != KEL_COM_OK) break;
    if ((st = checkStrips(A, B, bLeftOfA)) != KEL_COM_OK) break;
    // Strips with nothing painted have nothing to match or blend: closing
    // them would deliver an empty panorama as a closed loop.
    if (!anyPainted(viewA) || !anyPainted(viewB)) {
      st = KEL_COM_ERROR_FAILED;
      break;
    }
    const int32_t d = 10 * (B.x1 - B.x0);
    const int32_t left = maxI(B.x0 - d, 0), top = maxI(B.y0, 0);
    const kel_com_Rect Cr = {roundUp8(left), roundUp8(top), 0, 0};
    const int32_t Cw = roundDown8(minI(B.x1 + d, W) - left), Ch = roundDown8(minI(B.y1, H) - top);
    if ((st = kel_com_Image_viewRect(&C, image, Cr.x0, Cr.y0, Cw, Ch)) != KEL_COM_OK) break;

    // 3. Registration: strip-A coordinates to strip-B coordinates.
    kel_vc_Transform T;
    if ((st = kel_vc_LoopClosure_registerStrips(memCtx, pool, scheduler, &T, image, &A, &B, searchPercent,
                                                matchScore)) != KEL_COM_OK) {
      break;
    }

    // 4. Into C's coordinates; a registration that throws the strip out of C
    // falls back to centring it.
    kel_vc_Transform T2, shift;
    kel_vc_Transform_setIdentity(&shift);
    shift.m[2] = B.x0 - Cr.x0;
    shift.m[5] = B.y0 - Cr.y0;
    kel_vc_Transform_multiply(&T2, &shift, &T);
    const double corners[4][2] = {{0, 0}, {0, Ah - 1.0}, {Aw - 1.0, 0}, {Aw - 1.0, Ah - 1.0}};
    for (const auto& p : corners) {
      double mx = 0, my = 0;
      kel_vc_Transform_mapPoint(&T2, &mx, &my, p[0], p[1]);
      if (!(mx > 0.0 && mx < Cw)) {
        kel_vc_Transform_setIdentity(&T2);
        T2.m[2] = (Cw - Aw) >> 1;
        break;
      }
    }

    // 5. Dense alignment of C to strip A.
    const int32_t gw = (Aw + 63) / 64 + 1, gh = (Ah + 63) / 64 + 1;
    if ((st = kel_vc_FlowGrid_create(&flow, gw, gh)) != KEL_COM_OK) break;
    if (flow.data == NULL) {
      st = KEL_COM_ERROR_NO_MEMORY;
      break;
    }
    kel_com_Status denseStatus;
    {
      kel_vc_DenseAlign* da = static_cast<kel_vc_DenseAlign*>(kel_com_Mem_malloc(memCtx, sizeof(kel_vc_DenseAlign)));
      if (da == NULL) {
        st = KEL_COM_ERROR_NO_MEMORY;
        break;
      }
      kel_vc_DenseAlign_init(da, memCtx);
      da->scheduler = scheduler;
      da->pool = pool;
      denseStatus = kel_vc_DenseAlign_configure(da, Aw, Ah, NULL, 2);
      if (denseStatus == KEL_COM_OK) denseStatus = kel_vc_DenseAlign_run(da, &flow, &refA, &C, &T2);
      kel_vc_DenseAlign_destroy(da);
      kel_com_Mem_free(memCtx, da);
    }

    // 6. First mesh over strip B, its source in C: the registration sampled
    // at the nodes, corrected by the flow most strongly mid-strip.
    if ((st = kel_com_Image_create(&weights, gw, 1, NULL, KEL_COM_PF_FLOAT)) != KEL_COM_OK) break;
    if ((st = kel_vc_MeshGrid_create(&mesh1, memCtx, gw, gh)) != KEL_COM_OK) break;
    if ((st = kel_vc_MeshGrid_create(&plain, memCtx, gw, gh)) != KEL_COM_OK) break;
    mesh1.scheduler = scheduler;
    float* weight = reinterpret_cast<float*>(weights.plane[0]);
    const int32_t h = gw >> 1;
    for (int32_t c = 0; c < gw; ++c) {
      const double dc = c - h;
      weight[c] = static_cast<float>(kel_com_Math_exp(-(4.0 / (h * h)) * dc * dc));
    }
    for (int32_t r = 0; r < gh; ++r) {
      for (int32_t c = 0; c < gw; ++c) {
        const int32_t n = r * gw + c;
        const double x = minI(64 * c, Aw), y = minI(64 * r, Ah);
        double mx = 0, my = 0;
        kel_vc_Transform_mapPoint(&T2, &mx, &my, x, y);
        const float fx = flow.data[2 * n], fy = flow.data[2 * n + 1];
        const float px = weight[c] * fx, py = weight[c] * fy;
        mesh1.dstX[n] = x;
        mesh1.dstY[n] = y;
        mesh1.srcX[n] = mx - px;
        mesh1.srcY[n] = my - py;
        plain.srcX[n] = mx;
        plain.srcY[n] = my;
      }
    }
    // The flow corrects the registration, but its coarsest levels, a few
    // dozen pixels wide, can misjudge a sub-pixel shift that every finer
    // level then doubles: on strips the registration already fits it can
    // pull the end strip pixels away. It is kept only when it brings the
    // end region closer to the start strip than the registration alone.
    const MeshMismatch m = compareMeshesOn(memCtx, scheduler, refA, C, mesh1.dstX, mesh1.dstY, gw, gh, mesh1.srcX, mesh1.srcY,
                                         plain.srcX, plain.srcY, 4);
    if (!(m.first < m.second)) {
      memcpy(mesh1.srcX, plain.srcX, sizeof(double) * gw * gh);
      memcpy(mesh1.srcY, plain.srcY, sizeof(double) * gw * gh);
    }
    // 7.
    kel_com_Image_destroy(&weights);
    kel_vc_FlowGrid_destroy(&flow);
    if ((st = denseStatus) != KEL_COM_OK) break;

    // 8, 9. The closed panorama is black but for the end strip and the gap,
    // the turn's columns [x0N, x0N + Nw): N holds those columns only.
    const int32_t x0N = bLeftOfA ? B.x0 : A.x1, Nw = (bLeftOfA ? A.x0 : B.x1) - x0N;
    if ((st = kel_com_Image_create(&N, Nw, H, NULL, image->format)) != KEL_COM_OK) break;
    // A fill sets every row alike: its rows run on the scheduler (when it
    // runs; a stopped one would run none), the first touch of this
    // large image with them.
    kel_com_ImageOps rowOps = {memCtx, pool, NULL};
    if (scheduler != NULL && (scheduler->state.load() & 1u) != 0) rowOps.scheduler = scheduler;
    if ((st = kel_com_ImageOps_fillYuv(&rowOps, &N, 0, 128, 128)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_viewRect(&NB, &N, B.x0 - x0N, B.y0, Aw, Ah)) != KEL_COM_OK) break;

    // 11. The end region resampled onto strip B.
    kel_vc_LoopClosure_warpJob job1 = {&mesh1, &NB, &C};
    // Its cells cover strip B whole.
    if (!warpKeepingUnpainted(scheduler, &job1, true)) keepUnpainted(scheduler, &NB);

    // 12. Seam blend against a copy of the start strip: the colour ramp must
    // not reach the caller's image when a later step fails.
    if ((st = kel_com_Image_create(&startCopy, Aw, Ah, NULL, image->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_copy(&startCopy, &viewA)) != KEL_COM_OK) break;
    if ((st = kel_vc_LoopClosure_blendSeam(memCtx, pool, scheduler, &NB, &startCopy, &NB, bLeftOfA ? 1 : 0)) !=
        KEL_COM_OK) {
      break;
    }

    // 13. Second mesh across the gap: no displacement at the start strip's
    // edge, the first mesh's pull on the end strip's edge where they meet.
    const int32_t xLeft = bLeftOfA ? B.x1 : A.x1;
    const int32_t g = bLeftOfA ? A.x0 - B.x1 : B.x0 - A.x1;
    const int32_t anchor = bLeftOfA ? gw - 1 : 0;
    const int32_t y0 = bLeftOfA ? B.y0 : A.y0;
    const int32_t cols2 = (g + 255) / 256 + 1;
    if ((st = kel_vc_MeshGrid_create(&mesh2, memCtx, cols2, gh)) != KEL_COM_OK) break;
    mesh2.scheduler = scheduler;
    for (int32_t i = 0; i < gh; ++i) {
      const int32_t a = i * gw + anchor;
      const double du = (mesh1.srcX[a] - mesh1.dstX[a]) + (Cr.x0 - B.x0);
      const double dv = (mesh1.srcY[a] - mesh1.dstY[a]) + (Cr.y0 - B.y0);
      const double y = y0 + minI(64 * i, Ah);
      for (int32_t j = 0; j < cols2; ++j) {
        const int32_t z = minI(256 * j, g);
        const double f = bLeftOfA ? 1.0 - static_cast<double>(z) / g : static_cast<double>(z) / g;
        const int32_t n = i * cols2 + j;
        mesh2.dstX[n] = xLeft - x0N + z;
        mesh2.dstY[n] = y;
        mesh2.srcX[n] = (xLeft + z) + f * du;
        mesh2.srcY[n] = y + f * dv;
      }
    }

    // 15. The gap resampled from the image into N.
    kel_vc_LoopClosure_warpJob job2 = {&mesh2, &N, image};
    // The chroma marker also reaches strip B after the seam blend; the rows
    // of N outside both meshes hold the fill, which it leaves.
    if (warpKeepingUnpainted(scheduler, &job2, true)) {
      keepUnpainted(scheduler, &NB);
    } else {
      keepUnpainted(scheduler, &N);
    }

    // 16. One turn.
    if (bLeftOfA) {
      *span = kel_com_Rect{B.x0, A.y0, A.x0, A.y1};
    } else {
      *span = kel_com_Rect{A.x1, A.y0, B.x1, A.y1};
    }

    // 17. Output.
    if (outWidth < 1) {
      st = deliverTurn(&rowOps, image, &N, x0N);
    } else {
      kel_com_Image from, to;
      kel_com_Image_init(&from, memCtx);
      kel_com_Image_init(&to, memCtx);
      st = kel_com_Image_viewRect(&from, &N, span->x0 - x0N, span->y0, span->x1 - span->x0, span->y1 - span->y0);
      span->x0 = 0;
      span->x1 = outWidth;
      if (st == KEL_COM_OK) st = kel_com_Image_viewRect(&to, image, 0, span->y0, outWidth, span->y1 - span->y0);
      if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(&ops, &to, &from);
      kel_com_Image_destroy(&to);
      kel_com_Image_destroy(&from);
    }
  } while (0);

  // 18.
  kel_vc_MeshGrid_release(&mesh1);
  kel_vc_MeshGrid_release(&mesh2);
  kel_vc_MeshGrid_release(&plain);
  kel_vc_FlowGrid_destroy(&flow);
  for (kel_com_Image* img : owned) kel_com_Image_destroy(img);
  return st;
}

}  // extern "C"
