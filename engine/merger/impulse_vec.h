// The impulse suppressions' groups of 8 (the noise reduction's row filter and
// the post-filter's pre-pass) as vector bodies chosen at run time, beside
// the pixel-by-pixel group arithmetic that defines their bytes. Internal.
#ifndef KEL_ENGINE_MERGER_IMPULSE_VEC_H
#define KEL_ENGINE_MERGER_IMPULSE_VEC_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/merger/denoise.h"

namespace kel_vc_merger {

// Groups of 8 of one row from column x while the group starts below `end`:
// rows[0..6] point at column 0 of the source rows y - 3 .. y + 3 as the
// filter clamps them, and every sample of a group, 3 columns either side,
// must lie inside them. Pixels go to `out`, another image's row. They return
// the column after the last group, or -1 where the target has no vector body
// (the caller then takes the pixel-by-pixel form).
//
// The noise reduction's: `map` is the strength map's row y, strength 0..255.
int32_t impulseGroups(const uint8_t* const* rows, const uint8_t* map, uint8_t* out, int32_t x, int32_t end,
                      int32_t strength);
// The post-filter's: `cells` is the noise map's row y >> 3, each group taking
// the cell of its first column; gain 0..255.
int32_t preImpulseGroups(const uint8_t* const* rows, const uint8_t* cells, uint8_t* out, int32_t x, int32_t end,
                         int32_t gain);

// The noise reduction's row filter with every group taken pixel by pixel:
// the bytes the vector groups must give.
kel_com_Status impulseRowScalar(const kel_vc_DenoiseImpulseRowJob* job, int32_t item);
// The post-filter's pre-pass of luma row y from src into dst (their plane 0)
// with the noise map and gain 0..255, with the vector groups or with every
// group taken pixel by pixel.
kel_com_Status preImpulseRow(const kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* map,
                             int32_t gain, int32_t y, bool vector);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_IMPULSE_VEC_H
