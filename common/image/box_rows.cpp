// Rounded 2x2 and 4x4 box means of one output row.
#include "common/image/box_rows.h"

#include "common/image/row_simd.h"

extern "C" {

void kel_com_BoxRows_halve(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t channels) {
  if (channels == 2)
    kel_com_image::boxHalvePairsRow(out, r0, r1, n);
  else
    kel_com_image::centrePairBoxRow(out, r0, r1, n, 2);
}

void kel_com_BoxRows_quarter(uint8_t* out, const uint8_t* const rows[4], int32_t n, int32_t channels) {
  kel_com_image::boxQuarterRow(out, rows, n, channels);
}

}  // extern "C"
