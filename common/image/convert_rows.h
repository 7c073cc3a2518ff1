// Vector parts of the whole-image conversion's row kernels (the sample
// conversions of the numeric formats and grey to RGB888) and of its RGB to
// 4:2:0 band rows, run on the best
// instruction set of the machine (chosen at run time on x86, NEON on
// AArch64). The row kernels' scalar loops define the values and finish
// every row.
#ifndef KEL_COMMON_IMAGE_CONVERT_ROWS_H
#define KEL_COMMON_IMAGE_CONVERT_ROWS_H

#include <stdint.h>

namespace kel_com_image {

enum RowConversion : int32_t {
  kRowU8ToF32,    // float = byte
  kRowF32ToU8,    // byte = float truncated, 0 below or NaN, 255 above
  kRowI32ToF32,   // float = int32 rounded to nearest
  kRowF32ToI32,   // int32 = float truncated, saturating, NaN 0
  kRowU16ToF32,   // float = uint16
  kRowF32ToU16,   // uint16 = low 16 bits of the unsigned truncation, 0 below or NaN
  kRowU8ToU16,    // zero-extended
  kRowU16ToU8,    // low byte
  kRowU8ToI32,    // zero-extended
  kRowGreyToRgb,  // the byte three times
  kRowU16ToI32,   // zero-extended
  kRowI32ToU8,    // clamped to 0..255
  kRowConversionCount
};

// The first samples of a row of n (whole vectors): returns how many it
// converted, 0 when the rows overlap.
int32_t convertRowVec(RowConversion kind, uint8_t* d, const uint8_t* s, int32_t n);

// The vector part of the RGB888 (BGR888 when bgr) to 4:2:0 semi-planar band
// rows (V first when vu): a row pair s0, s1 (s1 and y1 NULL: one row) into
// luma rows y0, y1 and the chroma row c, from column 0. Returns the columns
// converted (even), 0 when rows overlap.
int32_t rgbToYuv420spVec(bool bgr, bool vu, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* c,
                         int32_t w);

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_CONVERT_ROWS_H
