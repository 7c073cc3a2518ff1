// The engine's seven-tap Gaussian passes over 8-bit samples: the plain C
// passes, which are the reference, and the same passes with vector bodies
// that reproduce them byte for byte on every instruction set dispatched to.
#ifndef KEL_ENGINE_RENDER_GAUSSIAN_ROWS_H
#define KEL_ENGINE_RENDER_GAUSSIAN_ROWS_H

#include <stdint.h>

namespace kel_vc_render {

// Horizontal pass of n >= 1 samples per channel, `ch` interleaved, into Q5
// values, edges replicated; t is the centre of seven 32-bit taps. Away from
// the edges the taps right of the centre serve both sides.
void gaussRowH7C(int16_t* out, const uint8_t* in, int32_t n, int32_t ch, const int32_t* t);
void gaussRowH7(int16_t* out, const uint8_t* in, int32_t n, int32_t ch, const int32_t* t);
// Vertical pass: n results from seven rows of horizontal-pass values of 8-bit
// samples (0..8160) and taps[0..6], each term rounded from Q15, the sum
// rounded from Q5 and clamped to a byte.
void gaussRowV7C(uint8_t* out, const int16_t* const* rows, int32_t n, const int32_t* taps);
void gaussRowV7(uint8_t* out, const int16_t* const* rows, int32_t n, const int32_t* taps);

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_GAUSSIAN_ROWS_H
