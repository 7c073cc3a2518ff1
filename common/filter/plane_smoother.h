// The plane smoother: an in-place noise filter for 8-bit YUV images with a
// luma pre-pass (trimmed mean of the five-pixel cross), a luma level stage
// (weighted mean of eight sparse neighbours) and chroma passes (means over
// direct neighbours and far candidates that agree in U, V and luma). Border
// frame first by border jobs, then the interior tile by tile on a wavefront
// (4:2:0) or in two row bands per stage (packed 4:2:2).
#ifndef KEL_COMMON_FILTER_PLANE_SMOOTHER_H
#define KEL_COMMON_FILTER_PLANE_SMOOTHER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/filter/tile_wavefront.h"
#include "common/image/image.h"

extern "C" {

typedef struct kel_com_PlaneSmoother {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;  // required by run
  int32_t prepass;           // non-zero: luma pre-pass
  int32_t level;             // <= 0 off; 1, 2 narrow; 3, 4 wide; above 4 written back as 4
  int32_t passes;            // chroma passes; <= 0 none; above 3 written back as 3
  int32_t chromaThreshold;   // strict bound on U, V and luma differences of a candidate
  int32_t thresholdOverride;  // non-zero: replaces the level's weight threshold
  int32_t shiftOverride;      // the weight shift that goes with it
  int32_t chromaThresholdOverride;  // non-zero: replaces chromaThreshold
} kel_com_PlaneSmoother;

// Rows that a band job reads from a copy taken before its stage: the rows of
// [y0, y1) outside the band's own rows [ownY0, ownY1), so that both bands of a
// stage see each other's rows as they were before it.
typedef struct kel_com_PlaneSmootherSeam {
  int32_t y0;
  int32_t y1;
  int32_t ownY0;
  int32_t ownY1;
  const uint8_t* rows;  // row y0 of the copy
  int32_t stride;
} kel_com_PlaneSmootherSeam;

// The record of the luma stages and their border jobs.
typedef struct kel_com_PlaneSmootherJob {
  kel_com_Image* src;
  kel_com_Image* dst;
  kel_com_Rect interior;
  int32_t threshold;  // weight threshold t
  int32_t shift;      // weight shift s
  const int32_t* weightMap;
  const int32_t* reciprocals;
  uint8_t reciprocalHigh[32];  // reciprocal >> 7, kept to 8 bits
  uint8_t reciprocalLow[32];   // reciprocal & 0x7f
  const kel_com_PlaneSmootherSeam* seam;  // NULL: every row read from dst
} kel_com_PlaneSmootherJob;

// An offset in luma pixels.
typedef struct kel_com_PlaneSmootherOffset {
  int32_t dx;
  int32_t dy;
} kel_com_PlaneSmootherOffset;

// The record of one chroma sub-pass and of the chroma border job.
typedef struct kel_com_PlaneSmootherPassJob {
  kel_com_Image* src;
  kel_com_Image* dst;
  kel_com_Rect interior;
  int32_t threshold;  // chroma threshold T
  const kel_com_PlaneSmootherOffset* active;  // eight pairs, pair 0 the centre
  const kel_com_PlaneSmootherOffset* borderLeft;
  const kel_com_PlaneSmootherOffset* borderTop;
  const kel_com_PlaneSmootherOffset* borderRight;
  const kel_com_PlaneSmootherOffset* borderBottom;
  const int32_t* reciprocals;
  uint8_t reciprocalHigh[8];  // reciprocals 5..12, >> 8
  uint8_t reciprocalLow[8];   // & 0xff
  kel_com_PlaneSmootherOffset corner[8];  // filled by the border job
  const kel_com_PlaneSmootherSeam* seam;  // NULL: every row read from dst
} kel_com_PlaneSmootherPassJob;

typedef kel_com_Status (*kel_com_PlaneSmootherKernel)(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// The argument of a packed 4:2:2 band job.
typedef struct kel_com_PlaneSmootherBand {
  int32_t band;  // 0 upper, 1 lower
  void* job;
  const kel_com_Rect* interior;
  kel_com_PlaneSmootherKernel kernel;
} kel_com_PlaneSmootherBand;

extern const int32_t kel_com_PlaneSmoother_levelThresholds[4];
extern const int32_t kel_com_PlaneSmoother_levelShifts[4];
// Sub-passes 1a, 1b, 2, 3.
extern const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_passOffsets[4][8];
// Table 1a with the signs forced inward.
extern const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_borderTop[8];
extern const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_borderBottom[8];
extern const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_borderLeft[8];
extern const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_borderRight[8];

kel_com_Status kel_com_PlaneSmoother_init(kel_com_PlaneSmoother* smoother, kel_com_MemCtx* ctx);
kel_com_Status kel_com_PlaneSmoother_destroy(kel_com_PlaneSmoother* smoother);
kel_com_Status kel_com_PlaneSmoother_setThreadPool(kel_com_PlaneSmoother* smoother, kel_com_ThreadPool* pool);
int32_t kel_com_PlaneSmoother_getPoolWorkSize(void);
// Filters dst in place; src must be dst or share its plane 0 (and its format).
// 0x80000010 for other sources or formats outside packed 4:2:2 (36 to 43) and
// 4:2:0 (47 to 49); 0x80000001 for a missing image or one under twice the
// margin per side; 0x80000004 when a table or the wavefront cannot be taken;
// 0xC0000000 without a pool. Nothing is written on any of these.
kel_com_Status kel_com_PlaneSmoother_run(kel_com_PlaneSmoother* smoother, kel_com_Image* src, kel_com_Image* dst);

// Table fills: entry d = clamp((t - d) >> s, 0, 3); entry i = 32768 / max(i, 1).
void kel_com_PlaneSmoother_weightMap(int32_t* map, int32_t threshold, int32_t shift);
void kel_com_PlaneSmoother_reciprocals(int32_t* table);

kel_com_Status kel_com_PlaneSmoother_bandJob(void* arg);
kel_com_Status kel_com_PlaneSmoother_passBandJob(void* arg);

// Chroma sub-pass kernels (kel_com_PlaneSmootherPassJob) and border jobs.
kel_com_Status kel_com_PlaneSmoother_chromaPassSemiPlanar(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_chromaPassPlanar(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_chromaPassYuv422(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_chromaBorderSemiPlanar(void* job);
kel_com_Status kel_com_PlaneSmoother_chromaBorderPlanar(void* job);
kel_com_Status kel_com_PlaneSmoother_chromaBorderYuv422(void* job);

// Luma kernels (kel_com_PlaneSmootherJob) and the pre-pass border jobs.
kel_com_Status kel_com_PlaneSmoother_prepassYuv420(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_prepassYuv422(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_levelNarrowYuv420(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_levelWideYuv420(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_levelNarrowYuv422(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_levelWideYuv422(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
kel_com_Status kel_com_PlaneSmoother_prepassBorderYuv420(void* job);
kel_com_Status kel_com_PlaneSmoother_prepassBorderYuv422(void* job);

// Level-stage border rings (kel_com_PlaneSmootherJob).
kel_com_Status kel_com_PlaneSmoother_levelNarrowBorderYuv420(void* job);
kel_com_Status kel_com_PlaneSmoother_levelWideBorderYuv420(void* job);
kel_com_Status kel_com_PlaneSmoother_levelNarrowBorderYuv422(void* job);
kel_com_Status kel_com_PlaneSmoother_levelWideBorderYuv422(void* job);

}  // extern "C"

namespace kel_com_filter {

// Bytes that a run on an image `width` pixels wide takes from a buffer-backed
// memory context (block tags included) when its pool's jobs are drawn from
// the same context and at most `jobs` of them are alive at once. A caller
// that lends the smoother and its pool such a context takes the whole
// working memory on its own thread before the run, and no thread of the run
// asks the C allocator for anything.
size_t planeSmootherWorkBytes(int32_t width, int32_t jobs);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_PLANE_SMOOTHER_H
