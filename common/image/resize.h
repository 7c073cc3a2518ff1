// Bilinear resize in Q15 fixed point (0x8000 = one pixel): the operation, its
// plane resizers, the band kernels it runs on the thread pool and the line
// resamplers of the byte-pixel kernels.
#ifndef KEL_COMMON_IMAGE_RESIZE_H
#define KEL_COMMON_IMAGE_RESIZE_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// Argument block of one band job.
typedef struct kel_com_ResizeBandArg {
  kel_com_Image* dst;        // image or plane view written
  const kel_com_Image* src;  // image or plane view read
  void* lineA;               // two lines of the destination width in the
  void* lineB;               // kernel's line type, private to the band
  kel_com_Rect band;         // {0, first row, destination width, end row}
} kel_com_ResizeBandArg;

// Scales src to dst's size; dst's format selects the path and the source is
// read in dst's layout. Equal sizes copy (equal formats) or convert.
// 0x80000010 for a destination format without a path, 0x80000004 when the
// line buffers cannot be allocated, 0x80000001 for missing planes or sides of
// 65536 pixels or more, 0x80000000 when dst has pixels but src has none;
// otherwise every destination row (and every chroma row a path resizes) has
// been written when it returns 0.
kel_com_Status kel_com_ImageOps_resize(kel_com_ImageOps* ops, kel_com_Image* dst,
                                       const kel_com_Image* src);
// Plane 0 of dst from plane 0 of src, as 8-bit samples.
kel_com_Status kel_com_ImageOps_resizeUint8Plane(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                 const kel_com_Image* src);
// Plane 0 of dst from plane 0 of src, as pairs of 8-bit samples.
kel_com_Status kel_com_ImageOps_resizeUint88Plane(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                  const kel_com_Image* src);

// Band kernels: 0x80000000 when dst or src has a zero width or height (nothing
// written), else 0; an empty band returns 0 at once.
kel_com_Status kel_com_ResizeBand_uint8(const kel_com_ResizeBandArg* arg);
kel_com_Status kel_com_ResizeBand_uint16(const kel_com_ResizeBandArg* arg);
kel_com_Status kel_com_ResizeBand_int32(const kel_com_ResizeBandArg* arg);
kel_com_Status kel_com_ResizeBand_float(const kel_com_ResizeBandArg* arg);
kel_com_Status kel_com_ResizeBand_uint88(const kel_com_ResizeBandArg* arg);
kel_com_Status kel_com_ResizeBand_rgb888(const kel_com_ResizeBandArg* arg);
kel_com_Status kel_com_ResizeBand_rgba8888(const kel_com_ResizeBandArg* arg);

// Resamples one source row into lineBytes / (3 or 4) pixels of line. first
// points at the first sampled pixel (start_x >> 15 when start_x >= 0x8000,
// else pixel 0), last at the row's last pixel.
void kel_com_ResizeLine_rgb888(uint8_t* line, int32_t lineBytes, const uint8_t* first,
                               const uint8_t* last, int32_t srcWidth, int32_t stepX,
                               int32_t startX);
void kel_com_ResizeLine_rgba8888(uint8_t* line, int32_t lineBytes, const uint8_t* first,
                                 const uint8_t* last, int32_t srcWidth, int32_t stepX,
                                 int32_t startX);

#ifdef __cplusplus
}  // extern "C"

namespace kel_com_image {

// Bytes that kel_com_ImageOps_resize without a pool takes from its context in
// all, each block counted with kel_com_heap::blockBytes, for a destination
// `dstWidth` pixels wide; SIZE_MAX for a format it does not size (any but
// UINT8, UINT88 and the semi-planar 4:2:0 orders).
size_t resizeScratchBytes(int32_t dstWidth, int32_t format);

// Rows [*y0, *y1) of band i when dh rows are cut into n bands.
void resizeBandRows(int32_t i, int32_t n, int32_t dh, int32_t* y0, int32_t* y1);

}  // namespace kel_com_image
#endif

#endif  // KEL_COMMON_IMAGE_RESIZE_H
