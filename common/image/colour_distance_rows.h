// The colour distance of two 4:2:0 semi-planar images, row pair by row pair:
// per pixel the largest absolute difference among R, G and B, from the luma
// difference and the differences of the pixel's chroma pair. The scalar row
// defines the bytes; the vector row does whole groups of pixels in byte lanes
// and the scalar row finishes. The common library's absolute difference of
// two 4:2:0 images and the engine's colour-difference map both run these rows.
#ifndef KEL_COMMON_IMAGE_COLOUR_DISTANCE_ROWS_H
#define KEL_COMMON_IMAGE_COLOUR_DISTANCE_ROWS_H

#include <stdint.h>

namespace kel_com_image {

// The three colour terms of a chroma difference in Q15, rounded (1.402,
// 0.714 and 0.344, 1.772 of BT.601): what each of R, G and B moves beyond
// the luma difference.
struct ColourTerms15 {
  int32_t r, g, b;
};
inline ColourTerms15 colourTerms15(int32_t dU, int32_t dV) {
  return {(45941 * dV + 16384) >> 15, (16384 - 23396 * dV - 11272 * dU) >> 15, (58065 * dU + 16384) >> 15};
}

inline int32_t colourAbs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t colourMax(int32_t a, int32_t b) { return a > b ? a : b; }

// One pixel from its differences dY, dU, dV (a - b). The groups of eight use
// 1/64 units (89, 45, 22, 113), narrowed once with rounding; the rest of a
// row the Q15 terms above.
inline uint8_t colourDistance64(int32_t dY, int32_t dU, int32_t dV) {
  const int32_t r = 64 * dY + 89 * dV, g = 64 * dY - (22 * dU + 45 * dV), b = 64 * dY + 113 * dU;
  const int32_t m = (colourMax(colourAbs(r), colourMax(colourAbs(g), colourAbs(b))) + 32) >> 6;
  return static_cast<uint8_t>(m > 255 ? 255 : m);
}
inline uint8_t colourDistance15(int32_t dY, int32_t dU, int32_t dV) {
  const ColourTerms15 t = colourTerms15(dU, dV);
  const int32_t m = colourMax(colourAbs(dY + t.r), colourMax(colourAbs(dY + t.g), colourAbs(dY + t.b)));
  return static_cast<uint8_t>(m > 255 ? 255 : m);
}

// One row pair of w pixels over one chroma row, or one row alone (d1 NULL;
// ya1 and yb1 are then not read): d0 and d1 from the luma rows ya0 - yb0 and
// ya1 - yb1 and the chroma rows ca - cb, U at byte uIdx of each pair (0 for
// U-first, 1 for V-first pairs). Pixels below w & ~7 take the 1/64 form, the
// others the Q15 form; the last pixel of an odd width w > 1 repeats the one
// to its left. The C row starts at column x0 (even) and is the reference,
// in place or overlapping too: its order of reads and writes defines the
// bytes. The dispatching row returns how many pixels of each row its vector
// part did: none where an output row meets a row it reads (or the other
// output row) other than from the same first byte.
void colourDistanceRows_C(uint8_t* d0, uint8_t* d1, const uint8_t* ya0, const uint8_t* yb0, const uint8_t* ya1,
                          const uint8_t* yb1, const uint8_t* ca, const uint8_t* cb, int32_t uIdx, int32_t w,
                          int32_t x0);
int32_t colourDistanceRows(uint8_t* d0, uint8_t* d1, const uint8_t* ya0, const uint8_t* yb0, const uint8_t* ya1,
                           const uint8_t* yb1, const uint8_t* ca, const uint8_t* cb, int32_t uIdx, int32_t w);

// The vector part alone, over the first n pixels (n even): the 1/64 form
// for a prefix, a whole number of pairs, the same for both rows. An output
// row may be a source row (the same first byte) but may not meet one
// otherwise. Returns its length; the single-lane target does none.
int32_t colourDistance64Rows(uint8_t* d0, uint8_t* d1, const uint8_t* ya0, const uint8_t* yb0, const uint8_t* ya1,
                             const uint8_t* yb1, const uint8_t* ca, const uint8_t* cb, int32_t uIdx, int32_t n);

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_COLOUR_DISTANCE_ROWS_H
