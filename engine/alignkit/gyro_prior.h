// kel_vc_GyroPrior: integrates gyroscope rates between two images into a
// rotation and delivers it as the homography K R K^-1 of a pinhole camera, a
// motion model a caller can give the multi-image aligner as a prior.
#ifndef KEL_ENGINE_ALIGNKIT_GYRO_PRIOR_H
#define KEL_ENGINE_ALIGNKIT_GYRO_PRIOR_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/alignkit/motion_model.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_GyroPrior {
  kel_com_MemCtx* allocator;
  int32_t width, height;
  uint64_t lastTime;  // ns
  int32_t sampleCount;
  double biasX, biasY, biasZ;  // rad/s
  double qx, qy, qz, qw;
  int32_t kind;  // field of view across 0 the width, 1 the height, 2 the diagonal
  double invTanHalfFov;
  double focal;  // pixels
} kel_vc_GyroPrior;

kel_com_Status kel_vc_GyroPrior_init(kel_vc_GyroPrior* prior, kel_com_MemCtx* allocator);
kel_com_Status kel_vc_GyroPrior_destroy(kel_vc_GyroPrior* prior);
kel_com_Status kel_vc_GyroPrior_setFieldOfView(kel_vc_GyroPrior* prior, int32_t kind, double degrees);
kel_com_Status kel_vc_GyroPrior_setSize(kel_vc_GyroPrior* prior, int32_t width, int32_t height);
// A sample stamped before the last one integrates nothing (its time is taken).
kel_com_Status kel_vc_GyroPrior_addSample(kel_vc_GyroPrior* prior, uint64_t time, double rx, double ry, double rz);
kel_com_Status kel_vc_GyroPrior_takeHomography(kel_vc_GyroPrior* prior, kel_vc_MotionModel* model);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_GYRO_PRIOR_H
