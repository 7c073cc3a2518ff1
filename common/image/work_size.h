// Sizing helpers over the layout table: buffer sizes with slack, the working
// memory a frame needs, resolution classes, size queries by format name and
// the stride check of the engine's public image record.
#ifndef KEL_COMMON_IMAGE_WORK_SIZE_H
#define KEL_COMMON_IMAGE_WORK_SIZE_H

#include <stdint.h>

#include "common/image/pixel_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// The engine's public image record; only the layout matters here (width,
// height, three plane pointers, three 32-bit strides), the definition lives
// with the engine's interface.
typedef struct KelvraVistacraft3_Image KelvraVistacraft3_Image;

#define KEL_COM_RESOLUTION_CLASSES 23  // table entries; class 23 is smaller, 24 larger

// Total bytes of the format at this size plus 64 bytes of slack.
uint32_t kel_com_PixelFormat_getBufferSize(int32_t width, int32_t height, kel_com_PixelFormat format);
// Bytes of working memory that processing one frame of this size and format takes.
uint32_t kel_com_Image_getWorkBufferSize(int32_t width, int32_t height, kel_com_PixelFormat format);
// Class 0 (largest) to 22 of width * height by the resolution table; 23 below
// the smallest entry, 24 above the largest.
int32_t kel_com_Resolution_getClass(int32_t width, int32_t height);
// Pixel count of a class 0 to 22; 0 for any other class.
int32_t kel_com_Resolution_getPixelCount(int32_t resolutionClass);

// kel_com_PixelFormat_getSize with the format given by name (an unknown name
// gives 0) and a fixed query.
uint32_t kel_com_PixelFormat_getFrameSizeByName(int32_t width, int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getPlane0SizeByName(int32_t width, int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getPlane1SizeByName(int32_t width, int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getPlane2SizeByName(int32_t width, int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getChromaSizeByName(int32_t width, int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getRowsByName(int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getPlane0RowsByName(int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getPlane1RowsByName(int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getPlane2RowsByName(int32_t height, const char* name);
uint32_t kel_com_PixelFormat_getChromaRowsByName(int32_t height, const char* name);

int32_t kel_com_returnOne(void);

// 1 when the strides of the public image leave room for the format's rows at
// the image's width (an odd width of a 4:2:2 or 4:2:0 YUV layout needs the
// width rounded up to even), else 0. A NULL image gives 0.
int32_t kel_com_PixelFormat_checkPublicStrides(const KelvraVistacraft3_Image* image,
                                               kel_com_PixelFormat format);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_WORK_SIZE_H
