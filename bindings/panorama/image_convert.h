// Camera image kernels of the panorama binding: semi-planar resize, conversion
// to 32-bit bitmap pixels with rotation, and packing of camera planes. They
// take plain memory, so they are tested without a JVM.
#ifndef KEL_BINDINGS_PANORAMA_IMAGE_CONVERT_H
#define KEL_BINDINGS_PANORAMA_IMAGE_CONVERT_H

#include <stdint.h>

#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// A semi-planar frame whose two planes have rows of width bytes.
typedef struct kel_jni_YuvSemiPlanar {
  int32_t width;
  int32_t height;
  uint8_t* luma;
  uint8_t* chroma;
} kel_jni_YuvSemiPlanar;

// The work of one thread of the bitmap conversion.
typedef struct kel_jni_ArgbBand {
  int32_t sourceWidth;
  int32_t rows;
  int32_t bitmapWidth;
  int32_t bitmapHeight;
  const uint8_t* y;
  const uint8_t* v;
  const uint8_t* u;
  uint32_t* out;
  int32_t rotation;
  int32_t pixelStep;
  int32_t rowStep;
} kel_jni_ArgbBand;

// Bilinear resize of src into dst (Q15 positions, 4-bit weights); writes the
// even-sized part of dst.
void kel_jni_Yuv_resize(const kel_jni_YuvSemiPlanar* dst, const kel_jni_YuvSemiPlanar* src);
// Converts one band; also the body of the second thread.
void* kel_jni_Yuv_toArgbRows(void* band);
// Converts a semi-planar frame of ws x hs into a bitmap of w x h pixels that the
// rotated frame fills exactly, the upper half on a thread of its own.
void kel_jni_Yuv_toArgbRotated(int32_t ws, int32_t hs, int32_t w, int32_t h, const uint8_t* frame,
                               uint32_t* pixels, int32_t rotation, int vFirst);
// Bytes of a semi-planar frame of w x h (rows of w) that the resize and the
// conversion read: w x h x 3 / 2 for even sizes.
int64_t kel_jni_Yuv_semiPlanarBytes(int32_t w, int32_t h);

// Packs three camera planes with row strides into dst in the layout of format
// id (47, 48, 49); other ids write the luma only and give 0x80000001.
kel_com_Status kel_jni_Yuv_packPlanes(uint8_t* dst, const uint8_t* y, const uint8_t* u,
                                      const uint8_t* v, int32_t id, int32_t ys, int32_t us,
                                      int32_t vs, int32_t w, int32_t h);
// Packs three camera planes into NV12 whatever the chroma order (48, 49); the
// bytes written, or 0 for other ids after the luma.
int32_t kel_jni_Yuv_packNv12(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                             int32_t id, int32_t ys, int32_t us, int32_t vs, int32_t w, int32_t h);
// A packed semi-planar frame (48 or 49) into NV12; the bytes written, or 0 for
// other ids after the luma.
int32_t kel_jni_Yuv_rawToNv12(uint8_t* dst, const uint8_t* src, int32_t id, int32_t w, int32_t h);

// How much the packers touch, so that callers can check Java arrays and
// buffers first: bytes written to dst, and the bytes read from each plane
// (ySpan, uSpan, vSpan). nv12 selects kel_jni_Yuv_packNv12's layout.
typedef struct kel_jni_PackSpans {
  int64_t dst, y, u, v;
} kel_jni_PackSpans;
kel_jni_PackSpans kel_jni_Yuv_packSpans(int32_t id, int32_t ys, int32_t us, int32_t vs, int32_t w,
                                        int32_t h, int nv12);

// Bytes of a row-strided plane: rows rows of rowBytes, stride apart.
int64_t kel_jni_planeSpan(int64_t rows, int64_t stride, int64_t rowBytes);

#ifdef __cplusplus
}
#endif

#endif  // KEL_BINDINGS_PANORAMA_IMAGE_CONVERT_H
