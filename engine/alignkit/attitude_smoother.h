// kel_vc_AttitudeSmoother: the output stage of the attitude filter. It keeps
// one state per sensor batch (a frame) in a ring of 256, works three frames
// behind the newest (re-propagation, gravity and heading corrections, an
// average of the predictions of older frames), carries the result forward by
// the newest gyroscope samples, and estimates the gyroscope bias while still.
#ifndef KEL_ENGINE_ALIGNKIT_ATTITUDE_SMOOTHER_H
#define KEL_ENGINE_ALIGNKIT_ATTITUDE_SMOOTHER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/alignkit/rotation_fit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_ATTITUDE_RING 256

typedef struct kel_vc_AttitudeState {
  kel_com_MemCtx* ctx;
  int32_t sampleCount;
  double* samples;  // sampleCount x {rate x, y, z, half step in seconds}
  double bias[3];
  double reserved0;
  double gravity[3];
  double gravityUnit[3];
  double magnetic[3];
  double magneticUnit[3];
  double initialAngles[3];  // first frames only
  kel_vc_Quat attitude;     // at the end of the frame
  kel_vc_Quat propagated;
  kel_vc_Quat tiltCorrected;
  kel_vc_Quat headingCorrected;
  double reserved1[4];
  int32_t frame;
  double motion;  // largest squared Frobenius distance to the newest frames
  double jitter;  // (d.w - 1)^2 + d.x^2 + d.y^2 + d.z^2 of the frame's gyro rotation d
  double jerk;
} kel_vc_AttitudeState;

typedef struct kel_vc_AttitudeSmoother {
  kel_com_MemCtx* ctx;
  double gyroBias[3];  // the bias of frame 0, set by the filter
  kel_vc_Quat attitude;
  double biasSums[4];  // sum dt w_x, dt w_y, dt w_z, dt while collecting
  double magneticSum[3];
  kel_vc_AttitudeState states[KEL_VC_ATTITUDE_RING];
  int32_t correctionMode;   // the filter mode 0..3
  int32_t stillRefinement;  // 1: refine the bias while still
  int32_t biasMode;         // 0 collect, 1 apply
  int32_t previousBiasMode;
  int32_t biasModeChanged;
  int32_t frame;
  int32_t collectionStart;
} kel_vc_AttitudeSmoother;

kel_com_Status kel_vc_AttitudeSmoother_init(kel_vc_AttitudeSmoother* s, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_AttitudeSmoother_reset(kel_vc_AttitudeSmoother* s);
kel_com_Status kel_vc_AttitudeSmoother_destroy(kel_vc_AttitudeSmoother* s);
// samples: n x {rate x, y, z, half step}; n < 0 counts as 0.
kel_com_Status kel_vc_AttitudeSmoother_update(kel_vc_AttitudeSmoother* s, int32_t n, const double (*samples)[4],
                                              const double gravity[3], const double magnetic[3]);
kel_com_Status kel_vc_AttitudeSmoother_getRotation(const kel_vc_AttitudeSmoother* s, double out[9]);
kel_com_Status kel_vc_AttitudeState_integrateGyro(const kel_vc_AttitudeState* state, kel_vc_Quat* q,
                                                  const double bias[3]);
kel_com_Status kel_vc_AttitudeState_correctTilt(const kel_vc_AttitudeState* state, kel_vc_Quat* out,
                                                const kel_vc_Quat* q, double w);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_ATTITUDE_SMOOTHER_H
