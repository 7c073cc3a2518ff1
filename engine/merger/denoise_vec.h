// The 8-pixel groups of the tile noise reduction's inner tiles as vector
// bodies chosen at run time, beside the pixel-by-pixel group arithmetic in
// denoise_luma.cpp and denoise_chroma.cpp that defines their bytes. Internal.
#ifndef KEL_ENGINE_MERGER_DENOISE_VEC_H
#define KEL_ENGINE_MERGER_DENOISE_VEC_H

#include <stdint.h>

#include "engine/merger/denoise.h"
#include "engine/merger/denoise_filters.h"

namespace kel_vc_merger {

// 32 reciprocals from recip[first] on, 0 past the table's end.
struct RecipSlice {
  uint16_t r[32];
};
RecipSlice recipSlice(int32_t first);

// Whole groups of 8 of one row of an inner tile, in place and left to right,
// each group reading all its samples before it writes: pixels x .. x + n - 1
// (n rounded down to 8) of the row that `row` points at (its pixel 0) in a
// plane of `stride` bytes a row. Every sample must lie inside the plane. They
// return the pixels done, or -1 where the target has no vector body (the
// caller then takes the pixel-by-pixel form).
//
// Luma selective mean of a window (WindowKind), strength and centre weight
// 0..255 with centreWeight plus the window's weight at most 128; `recips` is
// the slice from recip[centreWeight].
int32_t lumaTileGroups(int32_t window, uint8_t* row, intptr_t stride, const uint8_t* map, int32_t x, int32_t n,
                       int32_t strength, int32_t centreWeight, const RecipSlice& recips);
// The row form of the same mean: reads the row `src` points at (its pixel 0)
// and writes pixels x .. x + n - 1 of `out`, another image's row.
int32_t lumaRowGroups(int32_t window, const uint8_t* src, intptr_t stride, const uint8_t* map, uint8_t* out, int32_t x,
                      int32_t n, int32_t strength, int32_t centreWeight, const RecipSlice& recips);
// Dark-speck removal.
int32_t speckTileGroups(uint8_t* row, intptr_t stride, const uint8_t* map, int32_t x, int32_t n, int32_t strength);
// Chroma filter of a sample set: `chroma` is the chroma row y, `luma` the
// luma row 2y and `map` the map row 2y; x and n count chroma pixels;
// strengths 0..255; `recips` the slice from recip[5].
int32_t chromaTileGroups(const Offset* set, uint8_t* chroma, intptr_t chromaStride, const uint8_t* luma,
                         intptr_t lumaStride, const uint8_t* map, int32_t x, int32_t n, int32_t strengthU,
                         int32_t strengthV, const RecipSlice& recips);

// Groups of the chroma row filter from column 0 while count - x >= 8:
// rows[dy + 9] and guide[dy + 9] are the source's chroma row and the guide's
// row y + dy as the filter clamps them, map the map row 2y, out the
// destination's chroma row; strengths 0..255 (the factor 8 included);
// `recips` the slice from recip[5]. The columns of an offset dx come from
// max(x + dx, 0) on, unclamped at the right: the caller keeps them inside.
int32_t chromaRowGroups(const uint8_t* const* rows, const uint8_t* const* guide, const uint8_t* map, uint8_t* out,
                        int32_t count, int32_t strengthU, int32_t strengthV, const RecipSlice& recips);

// The filters with every group taken pixel by pixel: the bytes the vector
// groups must give.
kel_com_Status lumaRowScalar(const kel_vc_DenoiseLumaRowJob* job, int32_t y, int32_t window);
kel_com_Status chromaRowScalar(const kel_vc_DenoiseChromaRowJob* job, int32_t y);
kel_com_Status speckTileScalar(const kel_vc_DenoiseSpeckJob* job);
kel_com_Status lumaTileScalar(const kel_vc_DenoiseLumaTileJob* job, int32_t window);
kel_com_Status chromaTileScalar(const kel_vc_DenoiseChromaTileJob* job, const Offset* set);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_DENOISE_VEC_H
