// The table post-filter's row jobs and the 8-pixel groups of its luma
// interiors and chroma rows as vector bodies chosen at run time, beside the
// pixel-by-pixel passes in post_filter.cpp that define their bytes. Internal.
#ifndef KEL_ENGINE_MERGER_POST_FILTER_VEC_H
#define KEL_ENGINE_MERGER_POST_FILTER_VEC_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/merger/denoise_vec.h"
#include "engine/merger/merge_util.h"
#include "engine/merger/post_filter.h"

namespace kel_vc_merger {

// A plane of w x h samples of `step` bytes (1 luma, 2 chroma pairs).
struct PostPlane {
  uint8_t* p;
  int32_t stride, w, h;
  uint8_t* row(int32_t y) const { return p + static_cast<intptr_t>(y) * stride; }
  int32_t at(int32_t x, int32_t y, int32_t step = 1, int32_t lane = 0) const {
    return row(clampi(y, 0, h - 1))[clampi(x, 0, w - 1) * step + lane];
  }
};

// What every row of one pass reads.
struct PostRowJob {
  PostPlane src, dst, guide;
  const kel_com_Image* map;
  const kel_vc_SampleOffset* pattern;  // entries 5 .. 5 + samples - 1
  int32_t samples;
  int32_t threshold;  // N or T
  int32_t weight;
  int32_t blendBase;
  int32_t gain;  // impulse gain, low 8 bits
};

// The rows a row's groups read, clamped into the planes: the source rows
// y - 2 .. y + 2, the guide row y (chroma), and for each of the `count`
// neighbours (the fixed ones, then the pattern) its source and guide rows and
// its column offset.
struct PostRows {
  const uint8_t* near[5];
  const uint8_t* guideRow;
  const uint8_t* src[4 + KEL_VC_POST_FILTER_MAX_SAMPLES];
  const uint8_t* guide[4 + KEL_VC_POST_FILTER_MAX_SAMPLES];
  int32_t dx[4 + KEL_VC_POST_FILTER_MAX_SAMPLES];
  int32_t count;
};

// The three forms of the luma pass's centre estimate.
enum PostLumaForm {
  kPostInterior,  // the 5 x 5 star, columns unclamped, D capped at 255
  kPostMean8,     // the mean of the 8 neighbours (edge rows, left columns)
  kPostBinomial,  // the 3 x 3 binomial (right-hand columns)
};

// Luma pixels x .. x + n - 1 (x a multiple of 8) of a row of `width` in one
// form, written to `out` (the destination row's pixel 0), in groups of 8 that
// share a map cell; the edge forms clamp every column into the row and may
// end in a part group, the interior form takes whole groups only and wants
// every column inside the row. `mapRow` is the noise map's row y >> 3;
// threshold 0..255, weight 2..224 and `recips` the slice from recip[weight].
// Returns the pixels done, or -1 where the target has no vector body (the
// caller then goes pixel by pixel).
int32_t postLumaGroups(PostLumaForm form, const PostRows& rows, const uint8_t* mapRow, uint8_t* out, int32_t x,
                       int32_t n, int32_t width, int32_t threshold, int32_t blendBase, int32_t weight,
                       const RecipSlice& recips);

// Chroma groups from column 0 while the group start is below `end`, at most
// width - 8 (width in chroma pixels): a neighbour at column offset dx gives
// pixel x0 + k the column min(max(x0 + dx, 0) + k, width - 1). `mapRow` is
// the noise map's row (2y) >> 3, out the destination's chroma row; threshold
// 0..255, weight 2..224, `recips` the slice from recip[weight]. Returns the
// pixels done, or -1 where the target has no vector body.
int32_t postChromaGroups(const PostRows& rows, const uint8_t* mapRow, uint8_t* out, int32_t width, int32_t end,
                         int32_t threshold, int32_t weight, const RecipSlice& recips);

// The passes' rows with every pixel taken one by one: the bytes the vector
// groups must give.
kel_com_Status postLumaRowScalar(const PostRowJob* job, int32_t y);
kel_com_Status postChromaRowScalar(const PostRowJob* job, int32_t y);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_POST_FILTER_VEC_H
