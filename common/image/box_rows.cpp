// Rounded 2x2 and 4x4 box means of one output row.
#include "common/image/box_rows.h"

#include "common/image/row_simd.h"

namespace {

template <int C>
void quarterRow(uint8_t* out, const uint8_t* const rows[4], int32_t n) {
  for (int32_t b = 0; b < n; ++b) {
    const int32_t c = b % C, s = (b / C) * 4 * C + c;
    int32_t sum = 8;
    for (int r = 0; r < 4; ++r) {
      const uint8_t* p = rows[r] + s;
      sum += p[0] + p[C] + p[2 * C] + p[3 * C];
    }
    out[b] = static_cast<uint8_t>(sum >> 4);
  }
}

}  // namespace

extern "C" {

void kel_com_BoxRows_halve(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t channels) {
  if (channels == 2)
    kel_com_image::boxHalvePairsRow(out, r0, r1, n);
  else
    kel_com_image::centrePairBoxRow(out, r0, r1, n, 2);
}

void kel_com_BoxRows_quarter(uint8_t* out, const uint8_t* const rows[4], int32_t n, int32_t channels) {
  if (channels == 2)
    quarterRow<2>(out, rows, n);
  else
    quarterRow<1>(out, rows, n);
}

}  // extern "C"
