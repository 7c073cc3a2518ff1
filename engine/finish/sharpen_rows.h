// The cored difference of sharpening's two blurs added to one luma row, for
// the columns that run in groups of eight: the C body, which is the
// reference, and a vector body that gives the same bytes on every
// instruction set dispatched to. Internal.
#ifndef KEL_ENGINE_FINISH_SHARPEN_ROWS_H
#define KEL_ENGINE_FINISH_SHARPEN_ROWS_H

#include <stdint.h>

namespace kel_vc_sharpen {

// out[x] for x in [from, n): A and B are the five horizontally filtered rows
// (rows i - 2 .. i + 2) of the wide and the narrow blur, KW and KN the centres
// of their vertical taps, amount the Q15 gain.
void groupsC(uint8_t* out, const int16_t* const* A, const int16_t* const* B, const int16_t* KW, const int16_t* KN,
             int32_t amount, int32_t from, int32_t n);
// The same from 0 on: returns how far it got, the rest is groupsC's.
int32_t groupsVec(uint8_t* out, const int16_t* const* A, const int16_t* const* B, const int16_t* KW,
                  const int16_t* KN, int32_t amount, int32_t n);

}  // namespace kel_vc_sharpen

#endif  // KEL_ENGINE_FINISH_SHARPEN_ROWS_H
