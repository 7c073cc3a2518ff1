// The seven-tap blur's groups (the chroma row pass's groups of 8 pixels and
// the column pass's groups of 8 samples) as vector bodies chosen at run time,
// beside the pixel-by-pixel group arithmetic that defines their bytes.
// Internal.
#ifndef KEL_ENGINE_MERGER_GAUSS7_VEC_H
#define KEL_ENGINE_MERGER_GAUSS7_VEC_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/merger/gauss7.h"

namespace kel_vc_merger {

// `groups` chroma groups of 8 pixels from pixel 4 of an interleaved row of
// byte pairs into Q5 samples, each term truncated; t points at the centre
// tap. Every pixel of a group, 3 either side, must lie in the row.
// Returns false where the target has no vector body (nothing written).
bool pairRowGroups(int16_t* out, const uint8_t* in, int32_t groups, const int16_t* t);
// Column samples 0 .. n - 1 (n a multiple of 8) from the seven Q5 rows
// r[0..6] (rows i - 3 .. i + 3 as the pass clamps them), each pair term
// rounded. Returns false where the target has no vector body.
bool columnGroups(uint8_t* out, const int16_t* const* r, int32_t n, const int16_t* t);

// A band of the blur's passes with every group taken pixel by pixel: the
// bytes the vector groups must give.
kel_com_Status gauss7PassScalar(kel_vc_Gauss7Job* job, bool chroma, bool column);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_GAUSS7_VEC_H
