// One destination row of the engine's one-pass 8-bit bilinear resize: the C
// columns that define its bytes, and the vector body that does a prefix of
// the columns between the borders with the same integer steps. Internal to
// the engine.
#ifndef KEL_ENGINE_RENDER_ONE_PASS_ROW_VEC_H
#define KEL_ENGINE_RENDER_ONE_PASS_ROW_VEC_H

#include <stdint.h>

namespace kel_vc_render {

// Columns j up to end of a row from the upper and lower source rows U and L
// (S samples each), the first at Q15 position p, the next ones step further
// on (32-bit wrapping adds); f is the row's vertical Q15 fraction. A column
// left of the first sample or at or right of the last takes the vertical
// blend of that source column, (f L + (32768 - f) U + 16384) >> 15; a column
// between takes the 7-bit bilinear value with fy = f >> 8 and fx = (p >> 8) &
// 127, (fy ((128 - fx) L[x] + fx L[x+1]) + (128 - fy) ((128 - fx) U[x] + fx
// U[x+1]) + 8192) >> 14 with x = p >> 15. This loop is the definition of the
// bytes.
void onePassRow_C(uint8_t* out, int32_t j, int32_t end, const uint8_t* U, const uint8_t* L, int32_t S, int32_t p,
                  int32_t step, int32_t f);

// The columns between the borders in vector lanes, by the formula above with
// fy = f >> 8: from column j at position *p (left alone when negative), whole
// vectors while j < end and every lane's position lies below (S - 1) 32768.
// S must be below 65536 (positions of 31 bits). Reads U and L only inside
// their S samples and writes only the columns it does. Returns the column
// reached; *p follows it as the C loop's adds would.
int32_t onePassRowVec(uint8_t* out, int32_t j, int32_t end, const uint8_t* U, const uint8_t* L, int32_t S,
                      int32_t* p, int32_t step, int32_t fy);

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_ONE_PASS_ROW_VEC_H
