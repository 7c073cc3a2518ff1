// The image record of the library: one owned block for all planes, or planes
// borrowed from a caller or from another image (views), and its copies.
#ifndef KEL_COMMON_IMAGE_IMAGE_H
#define KEL_COMMON_IMAGE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/pixel_format.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_Image {
  int32_t width;   // pixels
  int32_t height;  // rows
  kel_com_PixelFormat format;
  int32_t external;  // 1: planes borrowed (caller memory or a view); 0: owned block or none
  uint8_t* plane[3];
  int32_t stride[3];  // bytes between starts of consecutive rows; 0 for absent planes
  kel_com_MemCtx* ctx;
} kel_com_Image;

// Caller planes for kel_com_Image_configure, laid out by the plane count of the
// format: pointers first, then the 32-bit strides of as many planes.
typedef union kel_com_ImagePlanes {
  struct {
    void* plane[1];
    int32_t stride[1];
  } one;
  struct {
    void* plane[2];
    int32_t stride[2];
  } two;
  struct {
    void* plane[3];
    int32_t stride[3];
  } three;
} kel_com_ImagePlanes;

// Rectangle with exclusive ends: the width is x1 - x0.
typedef struct kel_com_Rect {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
} kel_com_Rect;

kel_com_Status kel_com_Image_init(kel_com_Image* img, kel_com_MemCtx* ctx);
kel_com_Status kel_com_Image_destroy(kel_com_Image* img);

// Sets size and format. With planes the record borrows them (an owned block is
// freed first); without, it owns one block for all planes, kept when the total
// byte count is unchanged and reallocated otherwise. Sizes whose planes could
// not be addressed with 32-bit strides and offsets are refused.
kel_com_Status kel_com_Image_configure(kel_com_Image* img, int32_t width, int32_t height,
                                       const kel_com_ImagePlanes* planes,
                                       kel_com_PixelFormat format);
// Owning image when pixels is NULL; otherwise wraps caller memory with tight
// strides: pixels is the plane itself for a one-plane format, else an array of
// two or three plane pointers.
kel_com_Status kel_com_Image_create(kel_com_Image* img, int32_t width, int32_t height,
                                    void* pixels, kel_com_PixelFormat format);
// Wraps one caller buffer holding all planes back to back, laid out as an owned
// block would be.
kel_com_Status kel_com_Image_attachBuffer(kel_com_Image* img, int32_t width, int32_t height,
                                          void* buffer, size_t bufferSize,
                                          kel_com_PixelFormat format);

// dst becomes a borrowed view of a rectangle of src, in src's format.
kel_com_Status kel_com_Image_viewRect(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                      int32_t y, int32_t width, int32_t height);
// dst becomes a borrowed one-plane view of one plane of src; the rectangle is
// given in luma pixels.
kel_com_Status kel_com_Image_viewLuma(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                      int32_t y, int32_t width, int32_t height);
kel_com_Status kel_com_Image_viewU(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                   int32_t y, int32_t width, int32_t height);
kel_com_Status kel_com_Image_viewV(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                   int32_t y, int32_t width, int32_t height);
kel_com_Status kel_com_Image_viewChroma(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                        int32_t y, int32_t width, int32_t height);

// Copies the pixels of src into dst; an owning or empty dst takes src's size and
// format, a borrowed dst must already have them.
kel_com_Status kel_com_Image_copy(kel_com_Image* dst, const kel_com_Image* src);
// Copies rect of src to (x, y) of dst.
kel_com_Status kel_com_Image_copyRect(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                      int32_t y, const kel_com_Rect* rect);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_IMAGE_H
