// The sensor-fusion binding's native object and sample record.
#ifndef KEL_BINDINGS_GYROCOMBINER_GYROCOMBINER_JNI_H
#define KEL_BINDINGS_GYROCOMBINER_GYROCOMBINER_JNI_H

#include <jni.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The number of samples one setSensorData call can pass.
#define KEL_JNI_FUSION_SAMPLE_SLOTS 512

// One sample as the library takes it: Java mTimeStamp, then mValues[0..2].
typedef struct kel_jni_SensorSample {
  int64_t timeStamp;
  double x, y, z;
} kel_jni_SensorSample;

// The native object behind a Java handle.
typedef struct kel_jni_FusionObject {
  void* workBuffer;         // owned; handed to the library
  int32_t workBufferSize;
  kel_jni_SensorSample samples[KEL_JNI_FUSION_SAMPLE_SLOTS];
  void* libraryHandle;      // written by the library; every call gets its address
} kel_jni_FusionObject;

// Reads a Java sensor sample (mTimeStamp, mValues[0..2]) into out; false,
// with no exception left pending, for a null sample, a class without the two
// fields, or mValues null or shorter than 3.
bool kel_jni_SensorSample_read(JNIEnv* env, jobject sample, kel_jni_SensorSample* out);

#ifdef __cplusplus
}
#endif

#endif  // KEL_BINDINGS_GYROCOMBINER_GYROCOMBINER_JNI_H
