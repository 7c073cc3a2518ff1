// Scale-space blob keypoints: a Gaussian scale pyramid of 16-bit levels, a
// Hessian-determinant response kept as a compact 16-bit code, extrema over
// position and scale refined to sub-pixel and sub-level precision, and the
// per-level gradient images (magnitude, orientation) the histogram descriptor
// reads.
#ifndef KEL_ENGINE_ALIGNKIT_KEYPOINTS_H
#define KEL_ENGINE_ALIGNKIT_KEYPOINTS_H

#include <stdint.h>

#include "common/base/array.h"
#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_PYRAMID_LEVEL_SLOTS 6
#define KEL_VC_PYRAMID_LEVELS 5

typedef struct kel_vc_ScaleOctave {
  kel_com_Image level[KEL_VC_PYRAMID_LEVEL_SLOTS];     // UINT16, (w >> o, h >> o)
  kel_com_Image gradient[KEL_VC_PYRAMID_LEVEL_SLOTS];  // FLOAT, (2 * level w, level h)
  double scale[KEL_VC_PYRAMID_LEVEL_SLOTS];            // nominal scale of each level
} kel_vc_ScaleOctave;

typedef struct kel_vc_ScalePyramid {
  kel_com_MemCtx* ctx;
  kel_vc_ScaleOctave* octaves;
  kel_com_ImageOps* ops;  // resize, shift and blur
  kel_com_ThreadPool* pool;  // gradient bands
  int32_t octaveCount;    // 0 = empty
} kel_vc_ScalePyramid;

typedef struct kel_vc_KeypointDetector {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;  // set by the owner before setup
  kel_com_ImageOps* ops;     // NULL until setup
  kel_com_ImageOps ownOps;
  kel_vc_ScalePyramid* pyramid;  // in use
  kel_vc_ScalePyramid ownPyramid;
  int32_t width;  // of the image given to detect
  int32_t height;
  int32_t setupWidth;
  int32_t setupHeight;
  int32_t maxPerOctave;  // 1024 by default
} kel_vc_KeypointDetector;

typedef struct kel_vc_Keypoint {
  int32_t x;         // Q15 pixels
  int32_t y;         // Q15 pixels
  int32_t strength;  // response code & 0x7fff
  int32_t scale;     // Q10 pixels
  int32_t octave;
  int32_t level;  // 1..3
} kel_vc_Keypoint;

// A signed 16-bit response sample: bit 15 sign, bits 10..14 shift e, bits 0..9
// the magnitude shifted right by e.
typedef int16_t kel_vc_ResponseCode;
kel_vc_ResponseCode kel_vc_ResponseCode_encode(int32_t v);
int64_t kel_vc_ResponseCode_decode(kel_vc_ResponseCode code);

kel_com_Status kel_vc_ScalePyramid_init(kel_vc_ScalePyramid* pyr, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_ScalePyramid_allocate(kel_vc_ScalePyramid* pyr, int32_t width, int32_t height);
kel_com_Status kel_vc_ScalePyramid_build(kel_vc_ScalePyramid* pyr, const kel_com_Image* input);
kel_com_Status kel_vc_ScalePyramid_buildGradients(kel_vc_ScalePyramid* pyr);
kel_com_Status kel_vc_ScalePyramid_clear(kel_vc_ScalePyramid* pyr);
kel_com_Status kel_vc_ScalePyramid_destroy(kel_vc_ScalePyramid* pyr);

// Job records of the pool bands.
typedef struct kel_vc_ResponseJob {
  kel_vc_KeypointDetector* detector;
  int32_t x0, y0, x1, y1;
  kel_com_Image* response;
  const kel_com_Image* level;
  float scale;
} kel_vc_ResponseJob;
kel_com_Status kel_vc_KeypointDetector_responseBand(void* job);

typedef struct kel_vc_GradientJob {
  kel_vc_ScalePyramid* pyramid;
  kel_com_Image* gradient;
  const kel_com_Image* level;
  int32_t firstRow;
  int32_t endRow;
} kel_vc_GradientJob;
kel_com_Status kel_vc_ScalePyramid_gradientBand(void* job);

kel_com_Status kel_vc_KeypointDetector_init(kel_vc_KeypointDetector* det, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_KeypointDetector_destroy(kel_vc_KeypointDetector* det);
kel_com_Status kel_vc_KeypointDetector_release(kel_vc_KeypointDetector* det);
kel_com_Status kel_vc_KeypointDetector_setup(kel_vc_KeypointDetector* det, int32_t width, int32_t height);
// out: kel_com_Array of kel_vc_Keypoint, emptied first. input: UINT8, or 4:2:0
// semi-planar whose luma is used.
kel_com_Status kel_vc_KeypointDetector_detect(kel_vc_KeypointDetector* det, kel_com_Array* out,
                                              const kel_com_Image* input);

// The worker count a band split uses: the pool's started workers, at least 1.
int32_t kel_vc_Alignkit_bandCount(const kel_com_ThreadPool* pool);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_KEYPOINTS_H
