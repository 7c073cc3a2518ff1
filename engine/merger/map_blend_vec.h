// The blend through upsampled maps in groups: the upsampling's groups of 8
// columns with their 7-bit lane phases and the blend's groups of columns, as
// vector bodies chosen at run time beside the pixel-by-pixel arithmetic that
// defines their bytes. Internal.
#ifndef KEL_ENGINE_MERGER_MAP_BLEND_VEC_H
#define KEL_ENGINE_MERGER_MAP_BLEND_VEC_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/merger/map_blend.h"

namespace kel_vc_merger {

// Upsampling groups of 8 of one map row of mw bytes from column j while the
// group starts below `limit`, column j sampling map position o + j m (Q15,
// at least 0; m at most 32768). Returns the column after the last group, or
// -1 where the target has no vector body (nothing written).
int32_t upsampleGroups(uint8_t* out, const uint8_t* row, int32_t mw, int32_t j, int32_t limit, int32_t o,
                       int32_t m);
// Columns 0 .. n - 1 of `out` mixed with `base` (detail rows d0, d1 added to
// the base when not null) by the weights sampled between rows w0 and w1 with
// vertical weight D (0..128), as many as whole groups hold. Returns the first
// column left, 0 where the target has no vector body.
int32_t mixGroups(uint8_t* out, const uint8_t* base, const uint8_t* w0, const uint8_t* w1, const uint8_t* d0,
                  const uint8_t* d1, int32_t D, int32_t n);

// A band of the blend with every group taken pixel by pixel: the bytes the
// vector groups must give.
kel_com_Status blendRowsScalar(kel_vc_BlendJob* job);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_MAP_BLEND_VEC_H
