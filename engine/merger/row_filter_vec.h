// The seven- and five-tap row filters' inner positions as vector bodies
// chosen at run time, beside the position-by-position filter in warp.cpp
// that defines their samples. Internal.
#ifndef KEL_ENGINE_MERGER_ROW_FILTER_VEC_H
#define KEL_ENGINE_MERGER_ROW_FILTER_VEC_H

#include <stdint.h>

#include "common/base/status.h"

namespace kel_vc_merger {

// Inner positions from x while a whole vector fits before `end`, with the
// taps taps[0] .. taps[radius] (the kernel symmetric); every byte from
// x - radius to end + radius - 1 must lie in the row. Returns the position
// reached, or x where the target has no vector body.
int32_t rowFilterGroups(int16_t* out, const uint8_t* in, int32_t x, int32_t end, const int16_t* taps,
                        int32_t radius);

// The row filter of `radius` 3 or 2 with its vector groups or with every
// position taken one by one: the second gives the samples the first must
// give.
kel_com_Status rowFilter(int16_t* out, const uint8_t* in, int32_t n, const int16_t* taps, int32_t radius,
                         bool vector);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_ROW_FILTER_VEC_H
