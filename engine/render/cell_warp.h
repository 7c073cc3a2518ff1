// Mesh cell warps: fill one axis-aligned destination cell from the source
// quadrilateral given by its four corner positions, outright or blended into
// what the canvas already holds.
#ifndef KEL_ENGINE_RENDER_CELL_WARP_H
#define KEL_ENGINE_RENDER_CELL_WARP_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Four corner coordinates of a cell in 1/4096 pixel (Q12), in the order
// top-left, top-right, bottom-left, bottom-right. A cell takes one quad of x
// coordinates and one of y coordinates.
typedef struct kel_vc_CornerQuad {
  int32_t c[4];
} kel_vc_CornerQuad;

#define KEL_VC_CORNER_TL 0
#define KEL_VC_CORNER_TR 1
#define KEL_VC_CORNER_BL 2
#define KEL_VC_CORNER_BR 3

// Destination cell (X_TL >> 12, Y_TL >> 12), (X_TR - X_TL) >> 12 wide and
// (Y_BL - Y_TL) >> 12 high, from the source quadrilateral (srcX, srcY).
// Source UINT8 (destination plane 0 only) or semi-planar YUV 4:2:0 (48/49,
// destination of the same family); anything else gives 0x80000010 with
// nothing written. A semi-planar cell must start at an even column and row
// (its chroma pairs are its own), else 0x80000001 with nothing written. Only
// the part of the cell inside the destination is written, and an odd cell
// height never writes the row below the cell.
kel_com_Status kel_vc_ImageOps_warpMeshCell(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                            const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                            const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY);
// The same for the cell's row pairs k in [firstPair, endPair) only (rows
// y0 + 2k and y0 + 2k + 1, chroma row y0 / 2 + k): each written byte is the
// one the whole cell's warp writes, so a cell can be drawn in bands of rows.
kel_com_Status kel_vc_ImageOps_warpMeshCellPairs(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                                 const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                                 const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY,
                                                 int32_t firstPair, int32_t endPair);

// Cell (x0, y0, w, h) of a semi-planar destination from a semi-planar source.
// Without a weight image the samples replace the canvas; with one, each
// column is blended by its sampled weight, fully where the canvas is still
// empty (luma 0), and a source luma of 0 never overwrites the canvas. Nothing
// happens when w < 1, h < 1 or skip is non-zero. x0 and y0 must be even
// (0x80000001 otherwise) and both images semi-planar 4:2:0 (0x80000010
// otherwise), the weight image 8-bit; nothing is written on a refusal. Any
// width is handled (in runs of 128 columns); only the part inside the
// destination is written.
kel_com_Status kel_vc_ImageOps_warpMeshCellBlend(kel_com_Image* dst, int32_t x0, int32_t y0, int32_t w,
                                                 int32_t h, const kel_com_Image* src,
                                                 const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY,
                                                 const kel_com_Image* weights,
                                                 const kel_vc_CornerQuad* weightX,
                                                 const kel_vc_CornerQuad* weightY, int32_t skip);

// Library variants with exact per-row edge interpolation (positions Q12).
// Luma only where the position and its four neighbours are valid (non-zero);
// chroma pairs copied at even rows and columns.
kel_com_Status kel_vc_ImageOps_warpMeshCellValid(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                                 const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                                 const kel_vc_CornerQuad* srcX,
                                                 const kel_vc_CornerQuad* srcY);
// Blended by weights[(sy (y >> 12)) >> 15][(sx (x >> 12)) >> 15], sx and sy
// Q15 scale factors from source pixels into the weight image.
kel_com_Status kel_vc_ImageOps_warpMeshCellMasked(kel_com_Image* dst, const kel_vc_CornerQuad* dstX,
                                                  const kel_vc_CornerQuad* dstY, const kel_com_Image* src,
                                                  const kel_vc_CornerQuad* srcX,
                                                  const kel_vc_CornerQuad* srcY, const kel_com_Image* weights,
                                                  int32_t sx, int32_t sy);
// As the masked variant, with a semi-planar correction image (offsets around
// 128) added before blending, scaled into it by cx and cy (Q15).
kel_com_Status kel_vc_ImageOps_warpMeshCellCorrected(
    kel_com_Image* dst, const kel_vc_CornerQuad* dstX, const kel_vc_CornerQuad* dstY,
    const kel_com_Image* src, const kel_vc_CornerQuad* srcX, const kel_vc_CornerQuad* srcY,
    const kel_com_Image* weights, int32_t sx, int32_t sy, const kel_com_Image* correction, int32_t cx,
    int32_t cy);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_CELL_WARP_H
