// The C interface of the sensor-fusion library libkelvra_gyrocombiner as the
// sensor-fusion binding uses it. On a phone the library ships with its own
// header; on this machine the stand-in in this folder answers these functions.
//
// The stand-in integrates gyroscope rates into an attitude: every call takes the
// address of the caller's handle slot first; statuses are 0 for success,
// 0x80000001 for a bad argument and 0x80000002 for a call in the wrong state.
#ifndef KEL_PLATFORM_GYROCOMBINER_KELVRA_GYROCOMBINER_H
#define KEL_PLATFORM_GYROCOMBINER_KELVRA_GYROCOMBINER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One sample: time stamp in nanoseconds, then the three axes.
typedef struct kelvra_GyroCombiner_Sample {
  int64_t timeStamp;
  double x, y, z;
} kelvra_GyroCombiner_Sample;

// Sample types: gyroscope rates in rad/s are integrated; accelerometer and
// magnetometer samples are taken and ignored by the stand-in.
#define KELVRA_GYROCOMBINER_TYPE_GYROSCOPE 0
#define KELVRA_GYROCOMBINER_TYPE_ACCELEROMETER 1
#define KELVRA_GYROCOMBINER_TYPE_MAGNETOMETER 2

// The most samples one setSensorData call takes.
#define KELVRA_GYROCOMBINER_MAX_SAMPLES 512

#define KELVRA_GYROCOMBINER_OK 0
#define KELVRA_GYROCOMBINER_ERROR_ARGUMENT ((int32_t)0x80000001u)
#define KELVRA_GYROCOMBINER_ERROR_STATE ((int32_t)0x80000002u)

const char* kelvra_GyroCombiner_getVersion(void);
int32_t kelvra_GyroCombiner_getBufferSize(void);
// Sets up the library inside buffer (at least getBufferSize bytes, 8-aligned)
// and stores its handle in *slot; the identity attitude, mode 0, offset mode 0.
int32_t kelvra_GyroCombiner_initialize(void** slot, void* buffer, int32_t size);
// Clears *slot; the buffer is no longer used.
int32_t kelvra_GyroCombiner_finalize(void** slot);
// 0 integrates the gyroscope, 1 holds the attitude (samples are consumed only).
int32_t kelvra_GyroCombiner_setMode(void** slot, int32_t mode);
// 0 foreground, 1 background; recorded only.
int32_t kelvra_GyroCombiner_setAppState(void** slot, int32_t state);
// Display rotation in degrees (0, 90, 180, 270), applied by output matrix mode 1.
int32_t kelvra_GyroCombiner_setRotation(void** slot, int32_t rotation);
// Accuracy 0 to 3 of a sensor type; recorded only.
int32_t kelvra_GyroCombiner_setSensorReliability(void** slot, int32_t type, int32_t accuracy);
// 0 ignores the gyroscope offset, 1 subtracts it from every rate.
int32_t kelvra_GyroCombiner_setOffsetMode(void** slot, int32_t mode);
// The gyroscope offset (type 0 only); the record is read during the call.
int32_t kelvra_GyroCombiner_setOffset(void** slot, const kelvra_GyroCombiner_Sample* sample,
                                      int32_t type);
// Queues n samples of one type for the next calc (at most 512 queued).
int32_t kelvra_GyroCombiner_setSensorData(void** slot, const kelvra_GyroCombiner_Sample* samples,
                                          int32_t n, int32_t type);
// Integrates the queued gyroscope samples: each rate acts from the previous
// gyroscope time stamp to its own; the first sample only starts the clock.
int32_t kelvra_GyroCombiner_calc(void** slot);
// The attitude R (device to world), row-major; mode 1 gives R * Rz(rotation).
int32_t kelvra_GyroCombiner_outputRotationMatrix3x3(void** slot, int32_t mode, double* matrix);
// The angles of R = Rz(yaw) * Ry(pitch) * Rx(roll) in radians.
int32_t kelvra_GyroCombiner_outputRotationAngle(void** slot, double* yaw, double* pitch,
                                                double* roll);

#ifdef __cplusplus
}
#endif

#endif  // KEL_PLATFORM_GYROCOMBINER_KELVRA_GYROCOMBINER_H
