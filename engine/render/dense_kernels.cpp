// Row kernels and band jobs of the dense aligner, shared with the seam flow:
// per-cell tensor and mismatch sums, their 7-tap smoothing, the regularised
// solve, the cell flow, its matching error, the block gathering of the flow
// smoothing and the grid warp of the moving level.
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/image/byte_luma.h"
#include "common/image/pixel_format.h"
#include "engine/render/cell_warp.h"
#include "engine/render/dense_internal.h"
#include "engine/render/dense_kernels_vec.h"

namespace kel_vc_dense {

namespace {

// Clamps an index into [0, n) so the 7-tap filters repeat the end records and rows outward: with n
// = 10, i = -2 gives 0 and i = 12 gives 9.
inline int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// One 7-tap pass (1 3 6 7 6 3 1) along a row of n records of K values, the
// end records repeated outward. Integer sums stay far inside 32 bits (27 times
// a cell sum); they are formed in 64 bits all the same.
template <typename T, typename Acc, int K>
void smoothLine(T* dst, const T* src, int32_t n) {
  // The taps sum to 27 and nothing divides them back, so a constant row of 10 comes out as 270,
  // and a row pass followed by a column pass scales by 729. A cell tensor sum reaches at most 16 x
  // 255^2 = 1,040,400, and 729 times that, about 7.6e8, still fits in int32.
  static const Acc taps[7] = {1, 3, 6, 7, 6, 3, 1};
  for (int32_t i = 0; i < n; ++i) {
    for (int c = 0; c < K; ++c) {
      // At i = 0 the three records before the start clamp to record 0, which then weighs 1 + 3 + 6
      // + 7 = 17, against 6, 3 and 1 for records 1 to 3.
      Acc s = taps[0] * static_cast<Acc>(src[clampIndex(i - 3, n) * K + c]);
      for (int k = 1; k < 7; ++k) s = s + taps[k] * static_cast<Acc>(src[clampIndex(i - 3 + k, n) * K + c]);
      // Record i is written before records i + 1 .. i + 3 are read, so dst must not be src.
      dst[i * K + c] = static_cast<T>(s);
    }
  }
}

// Rows of block item a of n: b = ceil(h / n) rounded up to a multiple of 8.
inline void blockRows(int32_t a, int32_t n, int32_t h, int32_t* first, int32_t* last) {
  if (n < 1) n = 1;
  // Example: h = 100 rows split into n = 3 items gives ceil 34, rounded up to b = 40, so the items
  // take rows 0-39, 40-79 and 80-99. With h = 10 and n = 3, b is 8 and item 2 gets first 10 and
  // last 9, which is an empty range.
  const int32_t b = (((h + n - 1) / n) + 7) & ~7;
  const int64_t f = static_cast<int64_t>(a) * b, l = f + b - 1;
  *first = static_cast<int32_t>(f < h ? f : h);
  *last = static_cast<int32_t>(l < h - 1 ? l : h - 1);
}

// Reads the item count of the current batch from the scheduler's context, or 1 without one, so a
// direct call with item 0 and no context covers every row.
inline int32_t itemCount(const kel_com_TaskThreadCtx* tctx) {
  return tctx != NULL && tctx->count > 0 ? tctx->count : 1;
}

template <typename T, typename Acc>
void smoothColumnsItem(const kel_vc_DenseSmoothArgs* a, int32_t item, int32_t n) {
  static const Acc taps[7] = {1, 3, 6, 7, 6, 3, 1};
  const int32_t h = a->src->height, w = a->dst->width;
  int32_t first, last;
  blockRows(item, n, h, &first, &last);
  for (int32_t y = first; y <= last; ++y) {
    const T* rows[7];
    // Rows above 0 and below h - 1 repeat the edge rows, just as smoothLine repeats the end
    // records.
    for (int k = 0; k < 7; ++k) rows[k] = rowAs<const T>(a->src, clampIndex(y - 3 + k, h));
    T* out = rowAs<T>(a->dst, y);
    for (int32_t x = 0; x < w; ++x) {
      Acc s = taps[0] * static_cast<Acc>(rows[0][x]);
      for (int k = 1; k < 7; ++k) s = s + taps[k] * static_cast<Acc>(rows[k][x]);
      out[x] = static_cast<T>(s);
    }
  }
}

inline uint8_t clampByte(double v) {
  // After the range checks the value is truncated toward zero; NaN and negative values give 0.
  if (!(v >= 0.0)) return 0;  // NaN as well
  if (v > 255.0) return 255;
  return static_cast<uint8_t>(v);
}

// Keeps only the low 16 bits, as a 16-bit lane would: 40000 becomes -25536.
inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
// Clamps to the int16 range, as a saturating 16-bit add would.
inline int16_t sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The residual e of every pixel of cell i on cell row j, row-major.
inline void cellResiduals(const kel_vc_DenseErrorArgs* a, int32_t i, int32_t j, int32_t e[16]) {
  // F holds two bytes per cell, each displacement biased by 128, so fx and fy lie in -128..127.
  const uint8_t* f = rowOf(a->F, j) + 2 * i;
  const int32_t fx = static_cast<int32_t>(f[0]) - 128, fy = static_cast<int32_t>(f[1]) - 128;
  for (int r = 0; r < 4; ++r) {
    // Cell (i, j) covers x = 2 + 4i .. 5 + 4i and y = 2 + 4j .. 5 + 4j. The two-pixel border keeps
    // the central differences at x +- 1 and y +- 1 inside the image.
    const int32_t y = 2 + 4 * j + r;
    const uint8_t* up = rowOf(a->A, y - 1);
    const uint8_t* mid = rowOf(a->A, y);
    const uint8_t* dn = rowOf(a->A, y + 1);
    const uint8_t* b = rowOf(a->B, y);
    for (int k = 0; k < 4; ++k) {
      const int32_t x = 2 + 4 * i + k;
      const int32_t gx = mid[x + 1] - mid[x - 1], gy = dn[x] - up[x];
      // This is the residual of the cell's linearised match: 128 times the grey difference of B
      // and A, minus the flow's dot product with A's central-difference gradient.
      e[4 * r + k] = 128 * (b[x] - mid[x]) - (fx * gx + fy * gy);
    }
  }
}

// Cells taken eight at a time: 16-bit lanes, a pixel below the floor offsets
// one above it, and the sum is rounded.
inline uint8_t groupedError(const int32_t e[16], int32_t floor) {
  // Each pixel adds |e| >> 4 minus the floor, saturated to 16 bits. The column sums saturate, and
  // adding the four columns wraps. Example with floor 16: eight pixels at |e| = 0 and eight at 512
  // give 8 x (-16) + 8 x 16 = 0, so byte 0, while plainError gives 16 for the same cell.
  int16_t S = 0;
  for (int k = 0; k < 4; ++k) {
    int16_t col = 0;
    for (int r = 0; r < 4; ++r) {
      const int16_t v = wrap16(e[4 * r + k]);
      // -32768 has no 16-bit magnitude, so it stays negative, as a 16-bit absolute value leaves
      // it.
      const int16_t av = v == -32768 ? v : static_cast<int16_t>(v < 0 ? -v : v);
      const int16_t t = sat16((av >> 4) - floor);
      col = sat16(col + t);
    }
    S = wrap16(S + col);
  }
  // Adding 4 before the arithmetic shift rounds to nearest. A negative sum clamps to 0: sixteen
  // pixels with |e| = 0 and floor 16 give S = -256 and byte 0.
  const int32_t v = (static_cast<int32_t>(S) + 4) >> 3;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The remaining cells: 32 bits, no pixel counts below the floor, truncated.
inline uint8_t plainError(const int32_t e[16], int32_t floor) {
  // Starting at -16 floor and raising each term to the floor makes S the sum of the excesses over
  // the floor, so S is never negative. For the mixed cell above, -256 + 8 x 16 + 8 x 32 = 128,
  // which gives byte 16. Any S of 2048 or more saturates at 255.
  int32_t S = -16 * floor;
  for (int k = 0; k < 16; ++k) {
    const int32_t m = (e[k] < 0 ? -e[k] : e[k]) >> 4;
    S += m > floor ? m : floor;
  }
  return S < 2048 ? static_cast<uint8_t>(S >> 3) : 255;
}

// The six rows of an image that the gradients of cell row j read (from the
// one above its first row to the one below its last), and the four rows of
// its cells.
inline void gradientRows(const kel_com_Image* img, int32_t j, const uint8_t* rows[6]) {
  // Takes rows 4j + 1 .. 4j + 6: the cell rows 4j + 2 .. 4j + 5, plus one row above and one below
  // for the vertical differences.
  for (int m = 0; m < 6; ++m) rows[m] = rowOf(img, 4 * j + 1 + m);
}
inline void cellRows(const kel_com_Image* img, int32_t j, const uint8_t* rows[4]) {
  for (int m = 0; m < 4; ++m) rows[m] = rowOf(img, 4 * j + 2 + m);
}

}  // namespace

bool hasEightBitPlane0(const kel_com_Image* img) {
  return kel_com_image::hasBytePlaneLuma(img->format) && img->plane[0] != NULL;
}

void initImageSets(kel_vc_DenseImageSet* sets, kel_com_MemCtx* ctx) {
  // Initialises all ten sets and their ten levels regardless of setCount or levelCount. The
  // scheduler and pool fields are left untouched.
  for (int k = 0; k < KEL_VC_DENSE_MAX_SETS; ++k) {
    kel_vc_DenseImageSet* s = &sets[k];
    s->ctx = ctx;
    for (int l = 0; l < KEL_VC_DENSE_MAX_LEVELS; ++l) {
      kel_com_Image_init(&s->levels[l], ctx);
      kel_com_Image_init(&s->stored[l], ctx);
      kel_com_Image_init(&s->smoothed[l], ctx);
      kel_com_Image_init(&s->cellSolve[l], ctx);
      kel_com_Image_init(&s->cellResponse[l], ctx);
    }
  }
}

void releaseImageSets(kel_vc_DenseImageSet* sets) {
  // releaseImage keeps each image's context, so the sets can be rebuilt without calling
  // initImageSets again. The sets' own ctx, scheduler and pool fields stay as they are.
  for (int k = 0; k < KEL_VC_DENSE_MAX_SETS; ++k)
    for (int l = 0; l < KEL_VC_DENSE_MAX_LEVELS; ++l) {
      releaseImage(&sets[k].levels[l]);
      releaseImage(&sets[k].stored[l]);
      releaseImage(&sets[k].smoothed[l]);
      releaseImage(&sets[k].cellSolve[l]);
      releaseImage(&sets[k].cellResponse[l]);
    }
}

void bothValidLine(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n) {
  // Writes 255 only where both sources are non-zero, since a zero byte is a pixel without content.
  for (int32_t x = 0; x < n; ++x) dst[x] = (a[x] != 0 && b[x] != 0) ? 255 : 0;
}

void maskSumsLine(const uint8_t* q, int32_t* sums, int32_t perCell, int32_t cells) {
  // A cell whose mask byte is anything but 255 (partly or wholly invalid) gets all perCell of its
  // sums set to zero.
  for (int32_t i = 0; i < cells; ++i)
    if (q[i] != 255) memset(sums + static_cast<ptrdiff_t>(i) * perCell, 0, sizeof(int32_t) * perCell);
}

void maskErrorLine(const uint8_t* q, uint8_t* e, int32_t cells) {
  // Masked cells get the largest error byte, 255.
  for (int32_t i = 0; i < cells; ++i)
    if (q[i] != 255) e[i] = 255;
}

// Each descriptor wraps its kernel in the claiming batch loop, but an item means different things.
// For the tensor, mismatch, solve, flow and error kernels it is one cell row. For the warp it is
// one grid row, and for gather one block of four cell rows. smoothRow3 and smoothRow5 take one
// image row, while smoothRow2 and both column passes take a blockRows block.
const kel_com_TaskDesc kTensorRow = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_tensorRow);
const kel_com_TaskDesc kSmoothRow3 = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_smoothRow3);
const kel_com_TaskDesc kSmoothRow2 = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_smoothRow2);
const kel_com_TaskDesc kSmoothRow5 = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_smoothRow5);
const kel_com_TaskDesc kSmoothColumns = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_smoothColumns);
const kel_com_TaskDesc kSmoothColumnsFloat = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_smoothColumnsFloat);
const kel_com_TaskDesc kSolveRow = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_solveRow);
const kel_com_TaskDesc kMismatchRow = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_mismatchRow);
const kel_com_TaskDesc kFlowRow = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_flowRow);
const kel_com_TaskDesc kErrorRow = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_errorRow);
const kel_com_TaskDesc kGatherRow = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_gatherRow);
const kel_com_TaskDesc kWarpGridRow = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_warpGridRow);

}  // namespace kel_vc_dense

using namespace kel_vc_dense;

extern "C" {

kel_com_Status kel_vc_DenseAlign_tensorRow(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseTensorArgs* a = static_cast<const kel_vc_DenseTensorArgs*>(arg);
  // T holds three int32 per cell, so cw is its width divided by three. The vector kernel leaves
  // complete sums for its first `done` cells; the remaining cells are zeroed and then accumulated
  // over the four pixel rows.
  const int32_t cw = a->T->width / 3;
  int32_t* out = rowAs<int32_t>(a->T, j);
  const uint8_t* rows[6];
  gradientRows(a->S, j, rows);
  const int32_t done = cw > 0 ? tensorCellsVec(out, rows, cw) : 0;
  memset(out + 3 * done, 0, sizeof(int32_t) * 3 * (cw - done));
  for (int r = 0; r < 4; ++r) {
    const int32_t y = 2 + 4 * j + r;
    const uint8_t* up = rowOf(a->S, y - 1);
    const uint8_t* mid = rowOf(a->S, y);
    const uint8_t* dn = rowOf(a->S, y + 1);
    for (int32_t i = done; i < cw; ++i) {
      int32_t sxx = 0, sxy = 0, syy = 0;
      for (int k = 0; k < 4; ++k) {
        const int32_t x = 2 + 4 * i + k;
        const int32_t gx = mid[x + 1] - mid[x - 1], gy = dn[x] - up[x];
        sxx += gx * gx;
        sxy += gx * gy;
        syy += gy * gy;
      }
      out[3 * i] += sxx;
      out[3 * i + 1] += sxy;
      out[3 * i + 2] += syy;
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_mismatchRow(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseMismatchArgs* a = static_cast<const kel_vc_DenseMismatchArgs*>(arg);
  // P holds two int32 per cell, so cw is its width divided by two. Each cell gets bx = sum of gx
  // (B - A) and by = sum of gy (B - A) over its 16 pixels, with the gradients taken from A only.
  const int32_t cw = a->P->width / 2;
  int32_t* out = rowAs<int32_t>(a->P, j);
  const uint8_t* rowsA[6];
  const uint8_t* rowsB[4];
  gradientRows(a->A, j, rowsA);
  cellRows(a->B, j, rowsB);
  const int32_t done = cw > 0 ? mismatchCellsVec(out, rowsA, rowsB, cw) : 0;
  memset(out + 2 * done, 0, sizeof(int32_t) * 2 * (cw - done));
  for (int r = 0; r < 4; ++r) {
    const int32_t y = 2 + 4 * j + r;
    const uint8_t* up = rowOf(a->A, y - 1);
    const uint8_t* mid = rowOf(a->A, y);
    const uint8_t* dn = rowOf(a->A, y + 1);
    const uint8_t* b = rowOf(a->B, y);
    for (int32_t i = done; i < cw; ++i) {
      int32_t bx = 0, by = 0;
      for (int k = 0; k < 4; ++k) {
        const int32_t x = 2 + 4 * i + k;
        const int32_t d = b[x] - mid[x];
        bx += (mid[x + 1] - mid[x - 1]) * d;
        by += (dn[x] - up[x]) * d;
      }
      out[2 * i] += bx;
      out[2 * i + 1] += by;
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_smoothRow3(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseSmoothArgs* a = static_cast<const kel_vc_DenseSmoothArgs*>(arg);
  smoothLine<int32_t, int64_t, 3>(rowAs<int32_t>(a->dst, y), rowAs<const int32_t>(a->src, y), a->src->width / 3);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_smoothRow2(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx) {
  const kel_vc_DenseSmoothArgs* a = static_cast<const kel_vc_DenseSmoothArgs*>(arg);
  int32_t first, last;
  // Unlike smoothRow3 and smoothRow5, an item here is a block of rows, which blockRows picks from
  // the batch's item count.
  blockRows(item, itemCount(tctx), a->src->height, &first, &last);
  for (int32_t y = first; y <= last; ++y)
    smoothLine<int32_t, int64_t, 2>(rowAs<int32_t>(a->dst, y), rowAs<const int32_t>(a->src, y), a->src->width / 2);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_smoothRow5(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseSmoothArgs* a = static_cast<const kel_vc_DenseSmoothArgs*>(arg);
  smoothLine<float, float, 5>(rowAs<float>(a->dst, y), rowAs<const float>(a->src, y), a->src->width / 5);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_smoothColumns(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx) {
  smoothColumnsItem<int32_t, int64_t>(static_cast<const kel_vc_DenseSmoothArgs*>(arg), item, itemCount(tctx));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_smoothColumnsFloat(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx) {
  smoothColumnsItem<float, float>(static_cast<const kel_vc_DenseSmoothArgs*>(arg), item, itemCount(tctx));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_solveRow(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseSolveArgs* a = static_cast<const kel_vc_DenseSolveArgs*>(arg);
  // The response image has one byte per cell, so its width is the cell count.
  const int32_t cw = a->response->width;
  const int32_t* t = rowAs<const int32_t>(a->T, j);
  float* m = rowAs<float>(a->solve, j);
  uint8_t* resp = rowOf(a->response, j);
  const float k = -0.06f, c = 5.86650867e-11f, lambda = a->lambda;
  for (int32_t i = 0; i < cw; ++i) {
    const float sxx = static_cast<float>(t[3 * i]), sxy = static_cast<float>(t[3 * i + 1]),
                syy = static_cast<float>(t[3 * i + 2]);
    const float tr = sxx + syy;
    // Computes the corner response det - 0.06 tr^2, scaled by c. A pure edge (sxx = X, sxy = syy =
    // 0) gives -0.06 X^2 c < 0 and so byte 1. The bytes stay in 1..255 and are never 0; NaN also
    // gives 1.
    const float r = (sxx * syy - sxy * sxy + k * (tr * tr)) * c;
    resp[i] = !(r >= 1.0f) ? 1 : (r > 255.0f ? 255 : static_cast<uint8_t>(r));
    // This is the determinant of T + lambda I. With lambda > 0 and sxx syy >= sxy^2 (these are
    // sums of squares with non-negative weights), d is at least lambda^2 in exact arithmetic.
    const float d = (lambda + sxx) * (lambda + syy) - sxy * sxy;
    const float g = a->scale / d;
    // Stores scale times the inverse of T + lambda I. flowRow pairs m2 with bx and m0 with by, so
    // m0 = g (lambda + sxx) is the by coefficient of fy.
    m[3 * i] = g * (lambda + sxx);
    m[3 * i + 1] = -g * sxy;
    m[3 * i + 2] = g * (lambda + syy);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_flowRow(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseFlowArgs* a = static_cast<const kel_vc_DenseFlowArgs*>(arg);
  const int32_t cw = a->F->width;
  const float* m = rowAs<const float>(a->solve, j);
  const int32_t* p = rowAs<const int32_t>(a->P, j);
  uint8_t* f = rowOf(a->F, j);
  for (int32_t i = 0; i < cw; ++i) {
    const float bx = static_cast<float>(p[2 * i]), by = static_cast<float>(p[2 * i + 1]);
    // Computes f = scale (T + lambda I)^-1 b, which expands to fx = g ((lambda + syy) bx - sxy by)
    // and fy = g ((lambda + sxx) by - sxy bx).
    const float fx = m[3 * i + 2] * bx + m[3 * i + 1] * by;
    const float fy = m[3 * i + 1] * bx + m[3 * i] * by;
    // Adding 128.5 before truncation applies the 128 bias and rounds at the same time: fx = 1.3
    // gives 129, fx = -0.6 gives 127, and anything below -128.5 gives 0.
    f[2 * i] = clampByte(static_cast<double>(fx) + 128.5);
    f[2 * i + 1] = clampByte(static_cast<double>(fy) + 128.5);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_errorRow(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseErrorArgs* a = static_cast<const kel_vc_DenseErrorArgs*>(arg);
  const int32_t cw = a->E->width;
  uint8_t* out = rowOf(a->E, j);
  int32_t e[16];
  // Cells go in groups of eight while more than eight remain.
  const int32_t grouped = cw > 8 ? ((cw - 1) / 8) * 8 : 0;
  // cw = 17 gives 16 grouped cells and one plain cell; cw = 16 gives 8 of each; cw <= 8 gives no
  // grouped cells. So the last one to eight cells always go through plainError.
  int32_t i = 0;
  if (grouped > 0) {
    const uint8_t* rowsA[6];
    const uint8_t* rowsB[4];
    gradientRows(a->A, j, rowsA);
    cellRows(a->B, j, rowsB);
    // The vector kernel returns how many cells it did, and the scalar loop below finishes the
    // grouped cells under the same 16-bit rules.
    i = groupedErrorCellsVec(out, rowsA, rowsB, rowOf(a->F, j), a->floor, grouped);
  }
  for (; i < grouped; ++i) {
    cellResiduals(a, i, j, e);
    out[i] = groupedError(e, a->floor);
  }
  for (; i < cw; ++i) {
    cellResiduals(a, i, j, e);
    out[i] = plainError(e, a->floor);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_gatherRow(void* arg, int32_t b, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseGatherArgs* a = static_cast<const kel_vc_DenseGatherArgs*>(arg);
  // Each G5 row gathers four cell rows (b is a block row), with five floats per block of 4 x 4
  // cells. Cells beyond column 4 qw are not read.
  const int32_t qw = a->G5->width / 5;
  float* g = rowAs<float>(a->G5, b);
  memset(g, 0, sizeof(float) * 5 * qw);
  for (int32_t y = 4 * b; y < 4 * b + 4; ++y) {
    const uint8_t* flow = rowOf(a->flow, y);
    const uint8_t* resp = rowOf(a->response, y);
    const uint8_t* err = rowOf(a->error, y);
    for (int32_t i = 0; i < qw; ++i) {
      float* r = g + 5 * i;
      for (int32_t x = 4 * i; x < 4 * i + 4; ++x) {
        // Since solveRow's responses are at least 1, the response factor here is at least 0.2.
        const float w = (static_cast<float>(resp[x]) - 0.8f) * a->W[err[x]];
        r[0] += w * static_cast<float>(a->xo + x);
        r[1] += w * static_cast<float>(a->yo + y);
        // Flow bytes count in 1/64 units around the 128 bias: byte 192 gives +1 and byte 96 gives
        // -0.5.
        r[2] += w * static_cast<float>(static_cast<int32_t>(flow[2 * x]) - 128) / 64.0f;
        r[3] += w * static_cast<float>(static_cast<int32_t>(flow[2 * x + 1]) - 128) / 64.0f;
        r[4] += w;
      }
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_warpGridRow(void* arg, int32_t row, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseWarpGridArgs* a = static_cast<const kel_vc_DenseWarpGridArgs*>(arg);
  const kel_vc_FlowGrid* grid = a->grid;
  const int32_t gw = grid->width, gh = grid->height;
  if (gw < 1 || gh < 1) return KEL_COM_OK;
  const int64_t W = a->B->width, H = a->B->height;
  // Grid row `row` covers the B rows from row H / gh to (row + 1) H / gh, each end rounded down to
  // even. Example with H = 100 and gh = 8: row 1 covers 12..24 (25 rounds down to 24). An empty
  // span does nothing.
  const int64_t y0 = ((row * H) / gh) & ~int64_t{1};
  int64_t y1 = (((row + 1) * H) / gh) & ~int64_t{1};
  if (y1 > H) y1 = H;
  if (y0 == y1) return KEL_COM_OK;
  // The corner node rows are row and row + 1, clamped, so the last grid row's bottom corners reuse
  // its own nodes; the columns below are clamped the same way.
  const int32_t r0 = clampIndex(row, gh), r1 = clampIndex(row + 1, gh);
  for (int32_t i = 0; i < gw; ++i) {
    const int64_t x0 = ((i * W) / gw) & ~int64_t{1};
    int64_t x1 = (((i + 1) * W) / gw) & ~int64_t{1};
    if (x1 > W) x1 = W;
    if (x0 == x1) continue;
    const int32_t c0 = clampIndex(i, gw), c1 = clampIndex(i + 1, gw);
    const int64_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    const int32_t cols[4] = {c0, c1, c0, c1}, rows[4] = {r0, r0, r1, r1};
    kel_vc_CornerQuad dx, dy, sx, sy;
    for (int c = 0; c < 4; ++c) {
      const float* f = grid->data + 2 * (static_cast<ptrdiff_t>(rows[c]) * gw + cols[c]);
      double X = 0, Y = 0;
      kel_vc_Transform_mapPoint(a->Hl, &X, &Y, static_cast<double>(xs[c]), static_cast<double>(ys[c]));
      // Destination and source corners are in 12-bit fixed point (times 4096). Each source corner
      // is Hl of the corner minus that node's displacement, so moving is sampled at Hl(p) - f.
      dx.c[c] = static_cast<int32_t>(xs[c] * 4096);
      dy.c[c] = static_cast<int32_t>(ys[c] * 4096);
      sx.c[c] = kel_com_Arm_doubleToInt32((X - f[0]) * 4096.0);
      sy.c[c] = kel_com_Arm_doubleToInt32((Y - f[1]) * 4096.0);
    }
    kel_vc_ImageOps_warpMeshCell(a->B, &dx, &dy, a->moving, &sx, &sy);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_bothValidBand(void* arg) {
  const kel_vc_DenseBandArgs* a = static_cast<const kel_vc_DenseBandArgs*>(arg);
  // Writes a for the band of rows [y0, y1) over columns x0 .. x1, reading b and c.
  for (int32_t y = a->y0; y < a->y1; ++y)
    bothValidLine(rowOf(a->a, y) + a->x0, rowOf(a->b, y) + a->x0, rowOf(a->c, y) + a->x0, a->x1 - a->x0);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_maskTensorBand(void* arg) {
  const kel_vc_DenseBandArgs* a = static_cast<const kel_vc_DenseBandArgs*>(arg);
  // a is the cell mask, one byte per cell, and fixes the cell count; b holds three int32 per cell.
  for (int32_t y = a->y0; y < a->y1; ++y) maskSumsLine(rowOf(a->a, y), rowAs<int32_t>(a->b, y), 3, a->a->width);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_maskMismatchBand(void* arg) {
  const kel_vc_DenseBandArgs* a = static_cast<const kel_vc_DenseBandArgs*>(arg);
  for (int32_t y = a->y0; y < a->y1; ++y) maskSumsLine(rowOf(a->a, y), rowAs<int32_t>(a->b, y), 2, a->a->width);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_maskErrorBand(void* arg) {
  const kel_vc_DenseBandArgs* a = static_cast<const kel_vc_DenseBandArgs*>(arg);
  // a is the cell mask, and b holds the error bytes of the same cells.
  for (int32_t y = a->y0; y < a->y1; ++y) maskErrorLine(rowOf(a->a, y), rowOf(a->b, y), a->a->width);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_smoothCells5(kel_com_MemCtx* ctx, kel_com_TaskScheduler* scheduler,
                                              kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || src == NULL || src->plane[0] == NULL || dst->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image scratch;
  kel_com_Image_init(&scratch, ctx);
  const kel_com_Status st = makeImage(&scratch, src->width, src->height, KEL_COM_PF_FLOAT);
  if (st != KEL_COM_OK) return st;
  // The row pass writes to scratch and the column pass reads from scratch into dst, so dst may be
  // src. The column pass must follow the whole row pass, because each output row reads three
  // scratch rows on either side.
  kel_vc_DenseSmoothArgs rows = {&scratch, src};
  runRows(scheduler, &kSmoothRow5, &rows, src->height);
  kel_vc_DenseSmoothArgs cols = {dst, &scratch};
  // The column pass is split into blockItems(width, 16) items (1 for a width under 16), and
  // blockRows divides the height among them.
  runRows(scheduler, &kSmoothColumnsFloat, &cols, blockItems(src->width, 16));
  kel_com_Image_destroy(&scratch);
  return KEL_COM_OK;
}

}  // extern "C"
