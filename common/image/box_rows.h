// Rounded box means of one output row: 2x2 and 4x4 blocks of 8-bit samples,
// one channel or interleaved pairs averaged component by component. The row
// kernel behind every 2:1 and 4:1 box reduction of plane rows.
#ifndef KEL_COMMON_IMAGE_BOX_ROWS_H
#define KEL_COMMON_IMAGE_BOX_ROWS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// out[b] for b < n: the mean of two (four) horizontally adjacent samples of
// the same channel in each of the two (four) rows, rounded half up:
// (sum + 2) >> 2, resp. (sum + 8) >> 4. channels is 1 (a plane) or 2
// (interleaved pairs); each input row must hold 2 n (4 n) bytes.
void kel_com_BoxRows_halve(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t channels);
void kel_com_BoxRows_quarter(uint8_t* out, const uint8_t* const rows[4], int32_t n, int32_t channels);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_IMAGE_BOX_ROWS_H
