// kel_vc_AttitudeFilter: device orientation from batches of gyroscope,
// accelerometer and magnetometer samples. Each update derives absolute
// angles from gravity and the magnetic field, propagates a gyro attitude,
// blends the two per angle, optionally learns the gyro bias, and hands the
// batch to the attitude smoother, which gives the output attitude.
#ifndef KEL_ENGINE_ALIGNKIT_ATTITUDE_FILTER_H
#define KEL_ENGINE_ALIGNKIT_ATTITUDE_FILTER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/alignkit/attitude_smoother.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_ATTITUDE_MAX_SAMPLES 512

enum {
  KEL_VC_STREAM_GYROSCOPE = 0,
  KEL_VC_STREAM_ACCELEROMETER = 1,
  KEL_VC_STREAM_MAGNETOMETER = 2,
  KEL_VC_STREAM_ROTATION_VECTOR = 3
};

typedef struct kel_vc_SensorSample {
  uint64_t time;  // ns
  double x, y, z;
} kel_vc_SensorSample;

typedef struct kel_vc_AttitudeFilter {
  kel_com_MemCtx* ctx;
  kel_vc_SensorSample* samples[4];  // 512 each, allocated by start
  int32_t counts[4];
  double calibration[4][4];  // per stream: reserved, then the bias x, y, z
  kel_vc_SensorSample last[4];
  int32_t gyroWeight, tiltWeight, headingWeight;  // 112, 16, 16
  double* yawRing;
  double* pitchRing;
  double* rollRing;
  double (*matrixRing)[9];
  int32_t ringLength;  // 10
  int32_t ringPosition;
  int32_t batchCount;
  double gyroAttitude[9];
  double batchRotation[9];
  double attitude[9];
  double blendCorrection[9];
  double gravity[3];   // (0, -9.8, 0)
  double magnetic[3];  // (0, 0, 1)
  int32_t mode;
  int32_t biasLearning;  // 1
  int32_t biasMode;      // 1
  double midpoints[KEL_VC_ATTITUDE_MAX_SAMPLES][4];  // rates (y, x, z) and half the step in seconds
  kel_vc_AttitudeSmoother smoother;
} kel_vc_AttitudeFilter;

kel_com_Status kel_vc_AttitudeFilter_init(kel_vc_AttitudeFilter* f, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_AttitudeFilter_setMode(kel_vc_AttitudeFilter* f, int32_t mode);
// index 0 gyro, 1 tilt, 2 heading; another index 0x80000001.
kel_com_Status kel_vc_AttitudeFilter_setWeight(kel_vc_AttitudeFilter* f, int32_t value, int32_t index);
kel_com_Status kel_vc_AttitudeFilter_setBiasLearning(kel_vc_AttitudeFilter* f, int32_t on);
kel_com_Status kel_vc_AttitudeFilter_setBiasMode(kel_vc_AttitudeFilter* f, int32_t mode);
// stream 0..3, else 0x80000001.
kel_com_Status kel_vc_AttitudeFilter_setCalibration(kel_vc_AttitudeFilter* f, const double values[4], int32_t stream);
kel_com_Status kel_vc_AttitudeFilter_start(kel_vc_AttitudeFilter* f);
// count 0..512 and stream 0..3, else 0x80000001; before start 0x80000002.
kel_com_Status kel_vc_AttitudeFilter_setSamples(kel_vc_AttitudeFilter* f, const kel_vc_SensorSample* samples,
                                                int32_t count, int32_t stream);
kel_com_Status kel_vc_AttitudeFilter_update(kel_vc_AttitudeFilter* f);
kel_com_Status kel_vc_AttitudeFilter_getRotation(const kel_vc_AttitudeFilter* f, double out[9]);
kel_com_Status kel_vc_AttitudeFilter_getAngles(const kel_vc_AttitudeFilter* f, double* yaw, double* pitch,
                                               double* roll);
kel_com_Status kel_vc_AttitudeFilter_meanVector(kel_vc_AttitudeFilter* f, int32_t stream, double out[3]);
kel_com_Status kel_vc_AttitudeFilter_releaseBuffers(kel_vc_AttitudeFilter* f);
kel_com_Status kel_vc_AttitudeFilter_destroy(kel_vc_AttitudeFilter* f);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_ATTITUDE_FILTER_H
