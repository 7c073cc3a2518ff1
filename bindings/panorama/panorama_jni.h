// The panorama binding's native objects, its format-name table and the helpers
// its Java entry points share.
#ifndef KEL_BINDINGS_PANORAMA_PANORAMA_JNI_H
#define KEL_BINDINGS_PANORAMA_PANORAMA_JNI_H

#include <jni.h>
#include <stdint.h>

#include "common/base/status.h"
#include "engine/api/kelvra_vistacraft3.h"

#ifdef __cplusplus
extern "C" {
#endif

// Public format numbers the binding knows by name.
#define KEL_JNI_FORMAT_RGBA8888 11
#define KEL_JNI_FORMAT_YUYV 36
#define KEL_JNI_FORMAT_I420 47
#define KEL_JNI_FORMAT_NV12 48
#define KEL_JNI_FORMAT_NV21 49

// Log tags: entry traces and lookups, parameter listings, and the engine's own
// tag for the one engine status the binding logs.
#define KEL_JNI_TAG "Kelvra_VC3_jni"
#define KEL_JNI_PARAM_TAG "KelvraVistacraft3_JNI"
#define KEL_JNI_ENGINE_TAG "Kelvra_VC3"

// Length of a saved-input path buffer, terminator included.
#define KEL_JNI_SAVED_PATH_BYTES 1024

typedef struct kel_jni_FormatName {
  const char* name;
  int32_t id;
} kel_jni_FormatName;

// {name, id} rows ended by a row with a null name.
extern const kel_jni_FormatName kel_jni_formatNameTable[];

// The id of the first row whose name equals name exactly, or 0; logs the lookup.
int32_t kel_jni_Format_fromName(const char* name);

typedef struct kel_jni_OutputInfo {
  KelvraVistacraft3_Image output;  // what the engine receives as its output image
  KelvraVistacraft3_Image spare[2];
  KelvraVistacraft3_Image* whole;  // the output record after a whole-image view
  KelvraVistacraft3_Image crop;
  KelvraVistacraft3_Image* cropView;
  int32_t inputFormat;
  void* ownedBuffer;
  // The format the output buffer was allocated in (0: none).
  int32_t outputFormat;
} kel_jni_OutputInfo;

typedef struct kel_jni_SavedFrame {
  uint8_t* data;  // owned
  int32_t size;   // bytes
  int32_t reserved;
} kel_jni_SavedFrame;

typedef struct kel_jni_PanoramaObject {
  KelvraVistacraft3_Handle engine;  // the engine writes its capture handle here
  KelvraVistacraft3_InitParams init;
  KelvraVistacraft3_RuntimeParams run;
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t frameFormat;
  KelvraVistacraft3_Image preview;
  int32_t previousDirection;
  int32_t lastDirection;
  kel_jni_OutputInfo* outputInfo;  // not owned
  int32_t endMode;
  int32_t endStatus;
  int32_t savedInput;
  int32_t savedCapacity;
  int32_t savedCount;
  kel_jni_SavedFrame** savedFrames;
  char** savedPaths;
  // The preview bitmap the engine paints into: a global reference, its pixels
  // locked from nativeSetPreviewImageSize until end or finish.
  jobject previewBitmap;
  // Set once the engine holds the output buffer; it may write into it until
  // the capture is closed, so the buffer must not move.
  int32_t outputHeld;
} kel_jni_PanoramaObject;

// Allocates one buffer for the planes of an image of format id and fills image.
kel_com_Status kel_jni_ImageData_createWithAlloc(int32_t id, int32_t width, int32_t height,
                                                 KelvraVistacraft3_Image* image);

#ifdef __cplusplus
}
#endif

#endif  // KEL_BINDINGS_PANORAMA_PANORAMA_JNI_H
