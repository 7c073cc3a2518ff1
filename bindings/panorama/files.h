// File work of the panorama binding that needs no JVM: raw frame files and the
// sensor-log conversion. Files are opened through an open function so that the
// Java file-descriptor provider and plain paths serve alike.
#ifndef KEL_BINDINGS_PANORAMA_FILES_H
#define KEL_BINDINGS_PANORAMA_FILES_H

#include <stdint.h>
#include <stdio.h>

#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens name with a stdio mode ("wb", "rt", "wt"); null when it does not open.
typedef FILE* (*kel_jni_OpenFn)(void* context, const char* name, const char* mode);

// fopen as an open function.
FILE* kel_jni_openPath(void* context, const char* name, const char* mode);

// Bytes a raw frame file reads from each plane: y, u, v.
typedef struct kel_jni_RawSpans {
  int64_t y, u, v;
} kel_jni_RawSpans;
kel_jni_RawSpans kel_jni_Raw_spans(int32_t id, int32_t ys, int32_t us, int32_t vs, int32_t w,
                                   int32_t h);
// Writes the planes of one frame with no gap and no header: luma rows, then the
// chroma rows of the format (47: U and V; 48: from U; 49: from V; others none).
// 0, or 0xC0000000 when a write fails.
kel_com_Status kel_jni_Raw_writeFrame(FILE* file, const uint8_t* y, const uint8_t* u,
                                      const uint8_t* v, int32_t id, int32_t ys, int32_t us,
                                      int32_t vs, int32_t w, int32_t h);

// Length of the path buffers of the sensor-log conversion, terminator included.
#define KEL_JNI_SENSOR_PATH_BYTES 256

// Merges the sensor files of one recording into the tagged log name. With a
// folder the files are dir/<file> and the log dir/name; with dir null the bare
// file names are handed to open. 0; 0x80000008 when the log or a required input
// does not open; 0x80000001 when a path does not fit its buffer.
kel_com_Status kel_jni_SensorLog_convert(kel_jni_OpenFn open, void* context, const char* dir,
                                         const char* name);

#ifdef __cplusplus
}
#endif

#endif  // KEL_BINDINGS_PANORAMA_FILES_H
