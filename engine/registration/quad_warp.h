// Tiled homography warp and quad warp: a destination rectangle is filled from
// a source quadrilateral by per-layout span kernels that step each row at a
// constant Q15 source step, clip it against the source, and sample by point
// or bilinear lookup. The homography warp cuts the destination into 128x128
// tiles and maps only each tile's corners exactly.
#ifndef KEL_ENGINE_REGISTRATION_QUAD_WARP_H
#define KEL_ENGINE_REGISTRATION_QUAD_WARP_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// One corner of a quad in Q15 pixels (0x8000 is one pixel).
typedef struct kel_vc_WarpPoint {
  int32_t x;
  int32_t y;
} kel_vc_WarpPoint;

// Corners in the order top-left, bottom-left, top-right, bottom-right. As a
// destination only tl.x, tl.y, bl.y and tr.x count: the rectangle of columns
// tl.x>>15 .. (tr.x>>15) - 1 and rows tl.y>>15 .. (bl.y>>15) - 1.
typedef struct kel_vc_WarpQuad {
  kel_vc_WarpPoint p[4];
} kel_vc_WarpQuad;

typedef struct kel_vc_WarpOptions {
  int32_t bilinear;        // bilinear luma / single plane inside its bilinear span
  int32_t chromaBilinear;  // the same for 4:2:0 chroma pairs
  int32_t fill;            // outside pixels become 0 (chroma 128); else they keep their value
  int32_t skipEdges;       // point-sampled luma edge segments count as outside
} kel_vc_WarpOptions;

typedef struct kel_vc_WarpBandJob {
  const kel_com_ImageOps* ops;
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_vc_Transform* homography;
  kel_vc_WarpOptions options;
  int32_t firstRow;
  int32_t endRow;
} kel_vc_WarpBandJob;

// The first destination column goes in through `column`; the clipper writes the
// point-sampling bound into `point` and the bilinear bound into `bilinear`.
typedef struct kel_vc_WarpSpanEnd {
  int32_t column;
  int32_t point;
  int32_t bilinear;
} kel_vc_WarpSpanEnd;

// Whole destination, options bilinear, fill.
kel_com_Status kel_vc_Warp_homography(const kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                      const kel_vc_Transform* homography);

// options: {fill, bilinear, chromaBilinear, skipEdges}. Four row bands on
// ops->pool (on the caller's thread without a pool). Returns the status of a
// failed submission, else the OR of the band results; 0x80000001 for NULL
// arguments.
kel_com_Status kel_vc_Warp_homographyWithOptions(const kel_com_ImageOps* ops, const int32_t options[4],
                                                 kel_com_Image* dst, const kel_com_Image* src,
                                                 const kel_vc_Transform* homography);

// Band job body; job is a kel_vc_WarpBandJob. 0x80000000 for a source format
// without a homography kernel (UINT16 included), 0x80000001 for a destination
// of another format; the destination untouched.
kel_com_Status kel_vc_Warp_homographyTiles(void* job);

// One destination rectangle from one source quadrilateral, bilinear with
// fill, in the caller's thread. ctx is not used. A format without a kernel
// gives 0x80000004; a destination of another format or a rectangle outside
// it 0x80000001, nothing written.
kel_com_Status kel_vc_Warp_quad(void* ctx, kel_com_Image* dst, const int32_t dstX[4], const int32_t dstY[4],
                                const kel_com_Image* src, const int32_t srcX[4], const int32_t srcY[4]);

// Clips the row from column start->column (source position x, y) to column
// end->column (position xEnd, yEnd) against a width x height source at the
// step (stepX > 0, stepY) per column. Point span [start->point, end->point):
// positions in [0, W) x [0, H); bilinear span [start->bilinear,
// end->bilinear): positions in [1, W - 1) x [1, H - 1). Returns whether the
// point span is non-empty.
bool kel_vc_Warp_clipSpan(kel_vc_WarpSpanEnd* start, kel_vc_WarpSpanEnd* end, int32_t x, int32_t y, int32_t xEnd,
                          int32_t yEnd, int32_t width, int32_t height, int32_t stepX, int32_t stepY);

// Span kernels: the destination rectangle of dstQuad from the source quad.
// Always 0. The destination must have the source's format.
kel_com_Status kel_vc_Warp_spanYuv8(kel_com_Image* dst, const kel_vc_WarpQuad* dstQuad, const kel_com_Image* src,
                                    const kel_vc_WarpQuad* srcQuad, const kel_vc_WarpOptions* options);
kel_com_Status kel_vc_Warp_spanUint16(kel_com_Image* dst, const kel_vc_WarpQuad* dstQuad, const kel_com_Image* src,
                                      const kel_vc_WarpQuad* srcQuad, const kel_vc_WarpOptions* options);
kel_com_Status kel_vc_Warp_spanInt32(kel_com_Image* dst, const kel_vc_WarpQuad* dstQuad, const kel_com_Image* src,
                                     const kel_vc_WarpQuad* srcQuad, const kel_vc_WarpOptions* options);
kel_com_Status kel_vc_Warp_spanRgba8888(kel_com_Image* dst, const kel_vc_WarpQuad* dstQuad, const kel_com_Image* src,
                                        const kel_vc_WarpQuad* srcQuad, const kel_vc_WarpOptions* options);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_QUAD_WARP_H
