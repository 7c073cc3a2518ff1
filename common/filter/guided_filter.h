// The side-window guided filter: an edge-preserving, self-guided smoothing of
// one plane (the luma of a YUV image, or a UINT8, UINT16 or FLOAT image). Gains
// and offsets come from one-dimensional windows in four directions at a
// reduced resolution, the eight side windows of every pixel weighted by their
// flatness; they are upsampled and applied as q = a*I + b. Configure allocates
// everything once; apply builds views only.
#ifndef KEL_COMMON_FILTER_GUIDED_FILTER_H
#define KEL_COMMON_FILTER_GUIDED_FILTER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Element classes: the format number of the class's sample type.
#define KEL_COM_GUIDED_CLASS_NONE 0
#define KEL_COM_GUIDED_CLASS_8BIT 1
#define KEL_COM_GUIDED_CLASS_16BIT 3
#define KEL_COM_GUIDED_CLASS_FLOAT 5

// Largest radius apply accepts.
#define KEL_COM_GUIDED_MAX_RADIUS 101

typedef struct kel_com_GuidedFilterConfig {
  int32_t kind;   // 0; not interpreted
  uint8_t shift;  // coefficients on images reduced by 2^shift per side: 0, 1 or 2
} kel_com_GuidedFilterConfig;

// The core's owned images, in order; its region views follow the same order.
enum {
  KEL_COM_GUIDED_CORE_GUIDE_SUMS = 0,  // UINT16 (FLOAT)
  KEL_COM_GUIDED_CORE_SQUARE_SUMS,     // INT32 (FLOAT)
  KEL_COM_GUIDED_CORE_SPARE_SUMS,      // INT32 (FLOAT)
  KEL_COM_GUIDED_CORE_ROWS_A,          // the four directions' gains and offsets,
  KEL_COM_GUIDED_CORE_ROWS_B,          // in the class's element format
  KEL_COM_GUIDED_CORE_COLUMNS_A,
  KEL_COM_GUIDED_CORE_COLUMNS_B,
  KEL_COM_GUIDED_CORE_DIAGONAL_A,
  KEL_COM_GUIDED_CORE_DIAGONAL_B,
  KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_A,
  KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_B,
  KEL_COM_GUIDED_CORE_SCRATCH8,      // UINT8
  KEL_COM_GUIDED_CORE_SCRATCH32,     // INT32
  KEL_COM_GUIDED_CORE_ROW_SCRATCH16, // UINT16, one row
  KEL_COM_GUIDED_CORE_IMAGES
};

// Inner working context: every image at the reduced size w' x h'.
typedef struct kel_com_GuidedFilterCore {
  kel_com_MemCtx* ctx;
  kel_com_TaskScheduler* scheduler;
  int32_t width;   // w'
  int32_t height;  // h'
  kel_com_Image image[KEL_COM_GUIDED_CORE_IMAGES];
  kel_com_Image view[KEL_COM_GUIDED_CORE_IMAGES];  // at the reduced region
  kel_com_Rect region;                             // reduced region
  uint8_t shift;
} kel_com_GuidedFilterCore;

typedef struct kel_com_GuidedFilter {
  kel_com_MemCtx* ctx;
  kel_com_TaskScheduler* scheduler;  // NULL: every row job on the calling thread
  kel_com_GuidedFilterCore core;
  int32_t width;  // as configured, full resolution
  int32_t height;
  int32_t elementClass;
  kel_com_Image dstLuma;
  kel_com_Image srcLuma;
  kel_com_Image reducedA;       // owned, w' x h'
  kel_com_Image reducedB;       // owned
  kel_com_Image reducedGuide;   // owned: the guide, or its 2^s x 2^s block sums
  kel_com_Image reducedSquare;  // owned: its squares, or their block sums
  kel_com_Image srcRegion;
  kel_com_Image dstRegion;
  kel_com_Image reducedAView;
  kel_com_Image reducedBView;
  kel_com_Image reducedGuideView;
  kel_com_Image reducedSquareView;
  kel_com_Rect region;         // full resolution, ends exclusive
  kel_com_Rect reducedRegion;  // the region's corners shifted right by s
  kel_com_GuidedFilterConfig config;
} kel_com_GuidedFilter;

kel_com_Status kel_com_GuidedFilterConfig_init(kel_com_GuidedFilterConfig* config);
// Bytes of pixel memory configure would allocate; -1 where it would refuse.
int32_t kel_com_GuidedFilter_getWorkSize(int32_t width, int32_t height, int32_t format,
                                         const kel_com_GuidedFilterConfig* config);
kel_com_Status kel_com_GuidedFilter_init(kel_com_GuidedFilter* gf, kel_com_MemCtx* ctx);
kel_com_Status kel_com_GuidedFilter_destroy(kel_com_GuidedFilter* gf);
kel_com_Status kel_com_GuidedFilter_release(kel_com_GuidedFilter* gf);
kel_com_Status kel_com_GuidedFilter_setScheduler(kel_com_GuidedFilter* gf, kel_com_TaskScheduler* scheduler);
// Rounds the rectangle out to multiples of 2^s, limited to the configured size;
// NULL clears the region.
kel_com_Status kel_com_GuidedFilter_setRect(kel_com_GuidedFilter* gf, const kel_com_Rect* rect);
// Allocates for images of this size and format's class; the region becomes the
// whole image. Shifts above 2 are refused before anything is released.
kel_com_Status kel_com_GuidedFilter_configure(kel_com_GuidedFilter* gf, int32_t width, int32_t height,
                                              int32_t format, const kel_com_GuidedFilterConfig* config);

// Filters the region of src's luma into dst's luma (into src's when dst is
// NULL). A started scheduler or none: an idle one is refused (0x80000002), as
// are eps below -1e-12 (0x80000001) and regions too small for the side
// windows, reduced width below 2R + 2 or height below max(2R, R + 2) with
// R = ((radius >> s) | 1) >> 2 (0x80000001); nothing is written then.
kel_com_Status kel_com_GuidedFilter_apply(kel_com_GuidedFilter* gf, kel_com_Image* dst, kel_com_Image* src,
                                          int32_t radius, float eps);
kel_com_Status kel_com_GuidedFilter_viewRegion(kel_com_GuidedFilter* gf, kel_com_Image* dstLuma,
                                               kel_com_Image* srcLuma);

// The stages around the coefficients.
kel_com_Status kel_com_GuidedFilter_reduceGuide(kel_com_GuidedFilter* gf, kel_com_Image* reducedGuide,
                                                kel_com_Image* reducedSquare, kel_com_Image* srcRegion);
kel_com_Status kel_com_GuidedFilter_writeOutput(kel_com_GuidedFilter* gf, kel_com_Image* dstRegion,
                                                kel_com_Image* srcRegion, kel_com_Image* reducedA,
                                                kel_com_Image* reducedB);

// Alternative strategies (dst NULL: in place, as in apply).
kel_com_Status kel_com_GuidedFilter_applyBox(kel_com_GuidedFilter* gf, kel_com_Image* dst, kel_com_Image* src,
                                             int32_t radius, float eps);
kel_com_Status kel_com_GuidedFilter_applyTwoPass(kel_com_GuidedFilter* gf, kel_com_Image* dst,
                                                 kel_com_Image* src, int32_t radius, float eps1, float eps2);
kel_com_Status kel_com_GuidedFilter_filterReducedGuide(kel_com_GuidedFilter* gf, kel_com_Image* dst,
                                                       kel_com_Image* src, int32_t radius, float eps);
kel_com_Status kel_com_GuidedFilter_applyFromReducedGuide(kel_com_GuidedFilter* gf, kel_com_Image* dst,
                                                          kel_com_Image* src, int32_t radius, float eps);
kel_com_Status kel_com_GuidedFilter_applyPrefiltered(kel_com_GuidedFilter* gf, kel_com_Image* dst,
                                                     kel_com_Image* src, int32_t radius, float eps1,
                                                     float eps2);

int32_t kel_com_GuidedFilterCore_getWorkSize(int32_t width, int32_t height, int32_t format);
kel_com_Status kel_com_GuidedFilterCore_init(kel_com_GuidedFilterCore* core, kel_com_MemCtx* ctx);
kel_com_Status kel_com_GuidedFilterCore_destroy(kel_com_GuidedFilterCore* core);
kel_com_Status kel_com_GuidedFilterCore_release(kel_com_GuidedFilterCore* core);
kel_com_Status kel_com_GuidedFilterCore_setScheduler(kel_com_GuidedFilterCore* core,
                                                     kel_com_TaskScheduler* scheduler);
kel_com_Status kel_com_GuidedFilterCore_setRegion(kel_com_GuidedFilterCore* core, const kel_com_Rect* region);
kel_com_Status kel_com_GuidedFilterCore_setShift(kel_com_GuidedFilterCore* core, uint8_t shift);
kel_com_Status kel_com_GuidedFilterCore_allocate(kel_com_GuidedFilterCore* core, int32_t width, int32_t height,
                                                 int32_t format);
kel_com_Status kel_com_GuidedFilterCore_viewRegion(kel_com_GuidedFilterCore* core);

// Coefficient stage: window sums in four directions, their coefficients, and
// the combination of each pixel's side windows. rr = (radius >> s) | 1.
kel_com_Status kel_com_GuidedFilterCore_computeCoefficients(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                           kel_com_Image* outB, kel_com_Image* guide,
                                                           kel_com_Image* square, int32_t rr, float eps);
kel_com_Status kel_com_GuidedFilterCore_directionCoefficients(kel_com_GuidedFilterCore* core, kel_com_Image* a,
                                                             kel_com_Image* b, kel_com_Image* sums,
                                                             kel_com_Image* squareSums, int32_t windowLength,
                                                             float eps);
kel_com_Status kel_com_GuidedFilterCore_combineDirections(
    kel_com_GuidedFilterCore* core, kel_com_Image* outA, kel_com_Image* outB, kel_com_Image* rowsA,
    kel_com_Image* rowsB, kel_com_Image* columnsA, kel_com_Image* columnsB, kel_com_Image* diagonalA,
    kel_com_Image* diagonalB, kel_com_Image* antiDiagonalA, kel_com_Image* antiDiagonalB, int32_t windowLength);

kel_com_Status kel_com_GuidedFilterCore_computeBoxCoefficients(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                              kel_com_Image* outB, kel_com_Image* guide,
                                                              kel_com_Image* square, int32_t rr, float eps);
kel_com_Status kel_com_GuidedFilterCore_computeTwoPass(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                      kel_com_Image* outB, kel_com_Image* guide,
                                                      kel_com_Image* square, int32_t rr, float eps1, float eps2);
kel_com_Status kel_com_GuidedFilterCore_applyToGuide(kel_com_GuidedFilterCore* core, kel_com_Image* guide,
                                                    kel_com_Image* square, kel_com_Image* a, kel_com_Image* b);
kel_com_Status kel_com_GuidedFilterCore_computeAndApplyToGuide(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                              kel_com_Image* outB, kel_com_Image* guide,
                                                              kel_com_Image* square, int32_t rr, float eps);
kel_com_Status kel_com_GuidedFilterCore_computeSecondPass(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                         kel_com_Image* outB, kel_com_Image* guide,
                                                         kel_com_Image* square, int32_t rr, float eps);
kel_com_Status kel_com_GuidedFilterCore_computePrefiltered(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                          kel_com_Image* outB, kel_com_Image* guide,
                                                          kel_com_Image* square, int32_t rr, float eps1,
                                                          float eps2);
kel_com_Status kel_com_GuidedFilterCore_computeBlockCoefficients(kel_com_GuidedFilterCore* core, kel_com_Image* a,
                                                                kel_com_Image* b, kel_com_Image* sums,
                                                                kel_com_Image* squareSums, float eps);
kel_com_Status kel_com_GuidedFilterCore_computeFourDirections(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                             kel_com_Image* outB, kel_com_Image* guide,
                                                             kel_com_Image* square, int32_t rr, float eps);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
namespace kel_com_filter {

// kel_com_GuidedFilter_apply that calls gate(user) once its coefficients are
// ready, before its first write to dst; a failing gate ends it with that
// status and nothing written. Until then the call only reads src, so other
// work may go on reading it.
kel_com_Status guidedApplyGated(kel_com_GuidedFilter* gf, kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                float eps, kel_com_Status (*gate)(void*), void* user);

}  // namespace kel_com_filter
#endif

#endif  // KEL_COMMON_FILTER_GUIDED_FILTER_H
