// The tone curves' groups of 8 luma columns on NV12/NV21 as vector bodies
// chosen at run time, beside the pixel-by-pixel group arithmetic that defines
// their bytes. Internal.
#ifndef KEL_ENGINE_MERGER_TONE_CURVE_VEC_H
#define KEL_ENGINE_MERGER_TONE_CURVE_VEC_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/merger/tone_curve.h"

namespace kel_vc_merger {

// The curve of a job: `knotPairs` (one curve) holds knot k in the low byte of
// entry k and knot k + 1 in its high byte, k = 0..31; otherwise `rgb` holds
// the red, green and blue tables of 256 entries.
struct ToneTables {
  const uint16_t* knotPairs;
  const uint8_t* rgb[3];
  const int32_t* wide;  // the three tables again as 32-bit entries, red first
};

// The groups of one row pair, columns 0 .. `groups` - 1 (a multiple of 8):
// `sy` and `dy` point at column 0 of the source and destination luma rows i
// and i + 1, `sc` and `dc` at chroma row i / 2, chroma pairs V before U when
// `nv21`. Each group reads all its samples before it writes, so the
// destination may be the source. Returns `groups`, or -1 where the target
// has no vector body (the caller then takes the pixel-by-pixel form).
int32_t toneCurveGroups(const uint8_t* const* sy, const uint8_t* sc, uint8_t* const* dy, uint8_t* dc,
                        int32_t groups, bool nv21, const ToneTables& tables);

// A row kernel with every group taken pixel by pixel (vector false): the
// bytes the vector groups must give.
kel_com_Status toneCurveRows(kel_vc_ToneCurveJob* job, bool nv21, bool vector);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_TONE_CURVE_VEC_H
