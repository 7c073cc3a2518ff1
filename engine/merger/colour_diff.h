// Colour-difference map of two registered NV12/NV21 frames: per pixel the
// largest absolute red, green or blue difference (BT.601 full range), scaled.
#ifndef KEL_ENGINE_MERGER_COLOUR_DIFF_H
#define KEL_ENGINE_MERGER_COLOUR_DIFF_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// Red, green and blue weights in Q13 (8192 = 1.0).
typedef struct kel_vc_ColourDiffWeights {
  int32_t red;
  int32_t green;
  int32_t blue;
} kel_vc_ColourDiffWeights;

// Map rows [first, end); the pool copies it.
typedef struct kel_vc_ColourDiffJob {
  int32_t first;
  int32_t end;
  kel_vc_ColourDiffWeights weights;
  kel_com_Image* map;
  const kel_com_Image* a;
  const kel_com_Image* b;
} kel_vc_ColourDiffJob;

// map (one 8-bit plane, at least 2 x 1) from a and b (NV12/NV21 of a's chroma
// order, at least the map's size). 0x80000010 when a is neither NV12 nor
// NV21, 0x80000001 for other unfit images; the map is unchanged then. The
// last row of an odd height is left unwritten.
kel_com_Status kel_vc_MergeOps_colourDifferenceMap(kel_com_ThreadPool* pool, kel_com_Image* map, const kel_com_Image* a,
                                                   const kel_com_Image* b, const kel_vc_ColourDiffWeights* weights);
kel_com_Status kel_vc_MergeOps_colourDifferenceRowsNv12(kel_vc_ColourDiffJob* job);
kel_com_Status kel_vc_MergeOps_colourDifferenceRowsNv21(kel_vc_ColourDiffJob* job);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_COLOUR_DIFF_H
