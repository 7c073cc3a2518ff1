// What the dense aligner and the seam flow share inside the engine: the task
// descriptors of the row kernels, how row jobs and band jobs are run, and the
// small image and status helpers of both. Internal.
#ifndef KEL_ENGINE_RENDER_DENSE_INTERNAL_H
#define KEL_ENGINE_RENDER_DENSE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/base/math.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/arith.h"
#include "common/image/image.h"
#include "engine/render/dense_align.h"

namespace kel_vc_dense {

extern const kel_com_TaskDesc kTensorRow;
extern const kel_com_TaskDesc kSmoothRow3;
extern const kel_com_TaskDesc kSmoothRow2;
extern const kel_com_TaskDesc kSmoothRow5;
extern const kel_com_TaskDesc kSmoothColumns;
extern const kel_com_TaskDesc kSmoothColumnsFloat;
extern const kel_com_TaskDesc kSolveRow;
extern const kel_com_TaskDesc kMismatchRow;
extern const kel_com_TaskDesc kFlowRow;
extern const kel_com_TaskDesc kErrorRow;
extern const kel_com_TaskDesc kGatherRow;
extern const kel_com_TaskDesc kWarpGridRow;
extern const kel_com_TaskDesc kGatherCellRow;

// A kind-1 descriptor: the claiming batch loop around a row kernel.
#define KEL_VC_DENSE_ROW_DESC(fn) {&kel_com_Task_itemBatch<fn>, KEL_COM_TASK_SERIAL(fn), 1}

constexpr float kLambda = 746496.0f;  // 864 squared on both tensor diagonals

// The square root of x in [256, 2^17) to a relative error far below 1e-12:
// Newton steps on the reciprocal root from a first guess read off the bits.
inline double rootEstimate(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  b = 0x5FE6EB50C7B537A9ull - (b >> 1);
  double y;
  memcpy(&y, &b, sizeof y);
  for (int i = 0; i < 4; ++i) y = y * (1.5 - 0.5 * x * y * y);
  return x * y;
}

// The pyramid's local gain divisor: kel_com_Math_sqrt(var + 256) rounded to
// float, which is what the normalisation uses. Rounding is monotonic, so when
// both ends of a band of 1e-11 around the estimate round to one float, so
// does kel_com_Math_sqrt, which lies far closer than that to the true root;
// only the rare value near a rounding boundary takes the exact function.
inline float normaliseRoot(float var) {
  const double x = static_cast<double>(var + 256.0f);
  if (x < 131072.0) {  // NaN fails this too
    const double d = rootEstimate(x);
    const float lo = static_cast<float>(d * (1.0 - 1e-11)), hi = static_cast<float>(d * (1.0 + 1e-11));
    if (lo == hi) return lo;
  }
  return static_cast<float>(kel_com_Math_sqrt(x));
}

inline bool isNoMemory(kel_com_Status s) {
  return (s & KEL_COM_ERROR_NO_MEMORY) == KEL_COM_ERROR_NO_MEMORY;
}

// Runs items 0 .. count - 1 of a kind-1 descriptor. A scheduler that is not
// running would run nothing at all, so the items then run in the caller.
inline void runRows(kel_com_TaskScheduler* sched, const kel_com_TaskDesc* desc, void* arg, int32_t count) {
  if (count < 1) return;
  if (sched != NULL && (sched->state.load() & 1u) == 0) sched = NULL;
  kel_com_Task_parallelFor(sched, desc, arg, count);
}

// Items of a vertical filter: n when the rows exceed the threshold, else 1.
inline int32_t blockItems(int32_t rows, int32_t per) { return rows > per - 1 ? rows / per : 1; }

inline uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}
template <typename T>
inline T* rowAs(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<T*>(rowOf(img, y));
}

// Releases an image and leaves it ready for reuse with the same context.
inline void releaseImage(kel_com_Image* img) {
  kel_com_MemCtx* ctx = img->ctx;
  kel_com_Image_destroy(img);
  kel_com_Image_init(img, ctx);
}

// An owned image of that size and format; a failed allocation leaves no
// planes behind and reads as out of memory.
inline kel_com_Status makeImage(kel_com_Image* img, int32_t w, int32_t h, kel_com_PixelFormat f) {
  if (w < 1 || h < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = kel_com_Image_create(img, w, h, NULL, f);
  if (st == KEL_COM_OK) return KEL_COM_OK;
  releaseImage(img);
  return isNoMemory(st) ? KEL_COM_ERROR_NO_MEMORY : st;
}

// Images of one scope, released when it ends.
template <int N>
struct ScopedImages {
  kel_com_Image img[N];
  explicit ScopedImages(kel_com_MemCtx* ctx) {
    for (int i = 0; i < N; ++i) kel_com_Image_init(&img[i], ctx);
  }
  ~ScopedImages() {
    for (int i = 0; i < N; ++i) kel_com_Image_destroy(&img[i]);
  }
  kel_com_Image* operator[](int i) { return &img[i]; }
};

inline kel_com_Status lumaView(kel_com_Image* view, const kel_com_Image* img) {
  return kel_com_Image_viewLuma(view, img, 0, 0, img->width, img->height);
}

// Keeps an image's block when it already has the size and format.
inline kel_com_Status ensureImage(kel_com_Image* img, int32_t w, int32_t h, kel_com_PixelFormat f) {
  if (img->plane[0] != NULL && img->external == 0 && img->width == w && img->height == h && img->format == f)
    return KEL_COM_OK;
  return makeImage(img, w, h, f);
}

// Any step that ran out of memory turns the whole operation into 0x80000004;
// other statuses of the steps do not steer anything.
inline kel_com_Status memoryOnly(kel_com_Status st) { return isNoMemory(st) ? KEL_COM_ERROR_NO_MEMORY : KEL_COM_OK; }

// v = (v - mean) 128 / sqrt(var + 256) + 128 in single precision with
// var = max(0, Qb - mean x mean), clamped to [1, 255]; 0 (no content) stays 0.
// The vector body does a prefix of the line, the scalar loop the rest.
void normaliseLine(uint8_t* out, const uint8_t* in, const float* mean, const float* qb, int32_t n);

// A block of a level to normalise: its pixels [x0, x1) x [y0, y1) of src go
// to dst, with the local statistics of the tile [left, right) x [top, bottom)
// around it blurred as one image (the tile holds the block).
struct NormaliseBlock {
  const kel_com_Image* src;
  const kel_com_Image* dst;
  int32_t left, top, right, bottom;
  int32_t x0, y0, x1, y1;
};

// The block normalised with the mean and mean square of the tile's float
// Gaussian blur of that sigma; 0x80000004 when its row scratch cannot be had.
kel_com_Status normaliseBlock(kel_com_MemCtx* ctx, const NormaliseBlock& block, double sigma);
// The bytes of that row scratch.
size_t normaliseScratchBytes(const NormaliseBlock& block, double sigma);

// The error weights W[i] = exp(-i^2 / s) 1024 + 1 of the 256 error bytes.
void fillWeights(float* weights, double s);
// The rectangle of interest at level l: shifted by l, its size rounded down to
// multiples of 4 and centred in the shifted one.
void levelRect(const kel_com_Rect& r, int32_t l, kel_com_Rect* out);
// The identity with the translation (x, y).
void translation(kel_vc_Transform* t, double x, double y);

// Every image of ten sets initialised with ctx, resp. released (the context
// stays).
void initImageSets(kel_vc_DenseImageSet* sets, kel_com_MemCtx* ctx);
void releaseImageSets(kel_vc_DenseImageSet* sets);

// True for a format whose first plane is 8-bit luma (or plain bytes).
bool hasEightBitPlane0(const kel_com_Image* img);

// Pool bands of the aligner: P bands (the pool's parallelism, 1 without a
// pool), band k from ((k H) / P + 3) & ~3 to (((k + 1) H) / P + 3) & ~3, at
// most H. Every band has run when it returns.
template <kel_com_Status (*Job)(void*)>
kel_com_Status asBandJob(kel_vc_DenseBandArgs* a) {
  return Job(a);
}
template <kel_com_Status (*Job)(void*)>
kel_com_Status runPoolBands(kel_com_ThreadPool* pool, const kel_vc_DenseBandArgs& proto, int32_t rows) {
  int32_t P = pool != NULL ? kel_com_ThreadPool_getParallelism(pool) : 1;
  if (P < 1) P = 1;
  if (P > kel_com_image::kMaxBands) P = kel_com_image::kMaxBands;
  const int64_t H = rows;
  return kel_com_image::runBandList<kel_vc_DenseBandArgs, &asBandJob<Job>>(
      pool, proto, P, [&](kel_vc_DenseBandArgs* a, int32_t k) {
        const int64_t y0 = ((k * H) / P + 3) & ~int64_t{3}, y1 = (((k + 1) * H) / P + 3) & ~int64_t{3};
        a->x0 = 0;
        a->y0 = static_cast<int32_t>(y0 < H ? y0 : H);
        a->y1 = static_cast<int32_t>(y1 < H ? y1 : H);
      });
}

// Columns [lo, hi) of one level; empty when hi <= lo.
struct Cols {
  int32_t lo, hi;
};

// The pyramid of kel_vc_DenseAlign_buildPyramid, or with `need` (one span a
// level) only what reaches those columns of each blurred level: level k
// (8-bit luma only, level 0 too) then keeps just the columns it normalises in
// the set's stored block and views them in the level's columns. Every column
// it writes holds the bytes of the whole build.
kel_com_Status buildPyramidCols(kel_vc_DenseImageSet* set, const kel_com_Image* src, int32_t levels,
                                const Cols* need);

// The cell flow F and error E of the level crops A and B against set 0's cell
// solve at level l (Q, when given, masks the cells), and the cell mask Q of a
// both-valid mask: what a level's estimate and the global solves share.
kel_com_Status cellFlow(kel_vc_DenseAlign* da, const kel_com_Image* A, const kel_com_Image* B, kel_com_Image* Q,
                        int32_t l, kel_com_Image* F, kel_com_Image* E);
kel_com_Status cellMask(kel_vc_DenseAlign* da, const kel_com_Image* mask, int32_t cw, int32_t ch, kel_com_Image* Q);

// The per-row rules that the pool band jobs and the seam flow's row jobs share.
void bothValidLine(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n);
void maskSumsLine(const uint8_t* q, int32_t* sums, int32_t perCell, int32_t cells);
void maskErrorLine(const uint8_t* q, uint8_t* e, int32_t cells);

}  // namespace kel_vc_dense

#endif  // KEL_ENGINE_RENDER_DENSE_INTERNAL_H
