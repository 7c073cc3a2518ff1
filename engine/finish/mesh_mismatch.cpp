// How well a mesh brings a source image onto a reference: the closure asks it
// of the dense flow before trusting it (see loop_closure.cpp).
#include "engine/finish/loop_closure_internal.h"

#include "common/base/mem.h"
#include "engine/render/row_jobs.h"

namespace kel_vc_loop {

namespace {

// Luma of src at (x, y) bilinearly, or -1 where the four pixels around it are
// not all inside and painted (luma above 0).
double sampleLuma(const kel_com_Image& src, double x, double y) {
  if (!(x >= 0.0 && y >= 0.0)) return -1.0;  // also refuses NaN
  const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
  if (ix + 1 >= src.width || iy + 1 >= src.height) return -1.0;
  const uint8_t* r0 = at(&src, 0, ix, iy);
  const uint8_t* r1 = r0 + src.stride[0];
  if (r0[0] == 0 || r0[1] == 0 || r1[0] == 0 || r1[1] == 0) return -1.0;
  const double fx = x - ix, fy = y - iy;
  const double top = r0[0] + fx * (r0[1] - r0[0]);
  const double bottom = r1[0] + fx * (r1[1] - r1[0]);
  return top + fy * (bottom - top);
}

struct Meshes {
  const kel_com_Image* ref;
  const kel_com_Image* src;
  const double *dstX, *dstY, *srcX1, *srcY1, *srcX2, *srcY2;
  int32_t cols, rows, step;
};

// The samples of grid row y, inside row r of cells, in the order of the
// cells and of x in them: each counted sample's two absolute differences go
// to `add`.
template <class Add>
void sampleRow(const Meshes& m, int32_t r, int32_t y, Add&& add) {
  const int32_t cols = m.cols;
  const double ya = m.dstY[r * cols], yb = m.dstY[(r + 1) * cols];
  const double w = (y - ya) / (yb - ya);
  for (int32_t c = 0; c + 1 < cols; ++c) {
    const int32_t n = r * cols + c;
    const double xa = m.dstX[n], xb = m.dstX[n + 1];
    for (int32_t x = firstOnLattice(xa, m.step); x < xb && x < m.ref->width; x += m.step) {
      const uint8_t a = *at(m.ref, 0, x, y);
      if (a == 0) continue;
      const double u = (x - xa) / (xb - xa);
      const double s1 = sampleLuma(*m.src, blendNodes(m.srcX1, n, cols, u, w), blendNodes(m.srcY1, n, cols, u, w));
      const double s2 = sampleLuma(*m.src, blendNodes(m.srcX2, n, cols, u, w), blendNodes(m.srcY2, n, cols, u, w));
      if (s1 < 0.0 || s2 < 0.0) continue;
      add(s1 > a ? s1 - a : a - s1, s2 > a ? s2 - a : a - s2);
    }
  }
}

// Calls f(r, y) for every grid row in the order the sums take them.
template <class F>
void forEachGridRow(const Meshes& m, F&& f) {
  for (int32_t r = 0; r + 1 < m.rows; ++r) {
    const double ya = m.dstY[r * m.cols], yb = m.dstY[(r + 1) * m.cols];
    for (int32_t y = firstOnLattice(ya, m.step); y < yb && y < m.ref->height; y += m.step) f(r, y);
  }
}

// Rows of samples taken on the scheduler: row i's differences are kept in
// its own slots, and the sums are then taken over them one by one in the
// serial order, so that they round exactly as the serial loop does.
struct RowSamples {
  const Meshes* m;
  const int32_t* cell;   // row of cells of each grid row
  const int32_t* y;      // the grid row's y
  int32_t capacity;      // slots per grid row
  double* d;             // capacity pairs per grid row
  int32_t* count;        // pairs kept per grid row
};

kel_com_Status sampleRowItem(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  const RowSamples* s = static_cast<const RowSamples*>(arg);
  double* d = s->d + 2 * static_cast<ptrdiff_t>(i) * s->capacity;
  int32_t k = 0;
  sampleRow(*s->m, s->cell[i], s->y[i], [&](double a, double b) {
    d[2 * k] = a;
    d[2 * k + 1] = b;
    ++k;
  });
  s->count[i] = k;
  return KEL_COM_OK;
}

// The most samples one grid row can hold.
int32_t rowCapacity(const Meshes& m) {
  int64_t most = 0;
  for (int32_t r = 0; r + 1 < m.rows; ++r) {
    int64_t k = 0;
    for (int32_t c = 0; c + 1 < m.cols; ++c) {
      const double xa = m.dstX[r * m.cols + c], xb = m.dstX[r * m.cols + c + 1];
      for (int32_t x = firstOnLattice(xa, m.step); x < xb && x < m.ref->width; x += m.step) ++k;
    }
    most = k > most ? k : most;
  }
  return most > (1 << 24) ? -1 : static_cast<int32_t>(most);
}

}  // namespace

MeshMismatch compareMeshes(const kel_com_Image& ref, const kel_com_Image& src, const double* dstX,
                           const double* dstY, int32_t cols, int32_t rows, const double* srcX1,
                           const double* srcY1, const double* srcX2, const double* srcY2, int32_t step) {
  return compareMeshesOn(NULL, NULL, ref, src, dstX, dstY, cols, rows, srcX1, srcY1, srcX2, srcY2, step);
}

MeshMismatch compareMeshesOn(kel_com_MemCtx* memCtx, kel_com_TaskScheduler* scheduler, const kel_com_Image& ref,
                             const kel_com_Image& src, const double* dstX, const double* dstY, int32_t cols,
                             int32_t rows, const double* srcX1, const double* srcY1, const double* srcX2,
                             const double* srcY2, int32_t step) {
  MeshMismatch out = {0.0, 0.0, 0};
  const Meshes m = {&ref, &src, dstX, dstY, srcX1, srcY1, srcX2, srcY2, cols, rows, step < 1 ? 1 : step};
  auto add = [&](double a, double b) {
    out.first += a;
    out.second += b;
    out.samples += 1;
  };
  int32_t gridRows = 0;
  forEachGridRow(m, [&](int32_t, int32_t) { ++gridRows; });
  const int32_t capacity = scheduler != NULL && gridRows > 1 ? rowCapacity(m) : -1;
  void* block = NULL;
  if (capacity > 0) {
    const size_t bytes = (2 * sizeof(double) * static_cast<size_t>(capacity) + 3 * sizeof(int32_t)) *
                         static_cast<size_t>(gridRows);
    block = kel_com_Mem_malloc(memCtx, bytes);
  }
  if (block == NULL) {  // one by one on the caller
    forEachGridRow(m, [&](int32_t r, int32_t y) { sampleRow(m, r, y, add); });
    return out;
  }
  double* d = static_cast<double*>(block);
  int32_t* cell = reinterpret_cast<int32_t*>(d + 2 * static_cast<size_t>(capacity) * gridRows);
  RowSamples s = {&m, cell, cell + gridRows, capacity, d, cell + 2 * gridRows};
  int32_t i = 0;
  forEachGridRow(m, [&](int32_t r, int32_t y) {
    cell[i] = r;
    cell[gridRows + i] = y;
    s.count[i] = -1;
    ++i;
  });
  kel_com_Task_parallelFor(scheduler, kel_vc_render::rowJob<sampleRowItem>(), &s, gridRows);
  for (int32_t g = 0; g < gridRows; ++g) {
    // A stopped scheduler runs no item: the caller takes the rows it left.
    if (s.count[g] < 0) sampleRowItem(&s, g, NULL);
    const double* row = d + 2 * static_cast<ptrdiff_t>(g) * capacity;
    for (int32_t k = 0; k < s.count[g]; ++k) add(row[2 * k], row[2 * k + 1]);
  }
  kel_com_Mem_free(memCtx, block);
  return out;
}

}  // namespace kel_vc_loop
