// Row kernels of 4:2:0 semi-planar -> packed RGB: the plain C rows, which are
// the reference, and the vector rows, which reproduce them byte for byte on
// every instruction set the build dispatches to.
#ifndef KEL_COMMON_IMAGE_YUV_RGB_ROWS_H
#define KEL_COMMON_IMAGE_YUV_RGB_ROWS_H

#include <stdint.h>

namespace kel_com_image {

// Packed destination layouts.
enum RgbLayoutId : int32_t { kRgbRgb888, kRgbBgr888, kRgbRgba8888, kRgbBgra8888, kRgbArgb8888, kRgbLayoutCount };

// One row pair (y1 and d1 given) or a last odd row (y1 and d1 NULL) of w
// pixels: chroma pairs at c (U first, or V first when vu), luma rows y0 and
// y1, destination rows d0 and d1. An odd width converts its last column from
// the pair that covers it. The C form starts at column x0 (even).
void yuv420spToRgbRowsC(RgbLayoutId layout, bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1,
                        uint8_t* d0, uint8_t* d1, int32_t x0, int32_t w);
void yuv420spToRgbRows(RgbLayoutId layout, bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0,
                       uint8_t* d1, int32_t w);

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_YUV_RGB_ROWS_H
