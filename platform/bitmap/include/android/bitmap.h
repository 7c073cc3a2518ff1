// The bitmap interface of the phone's graphics library as this tree's code
// calls it: size, stride and format of a Java bitmap, and its pixels locked in
// place. On a phone the platform's own header and library take its place; on
// this machine the stand-in in platform/bitmap answers these functions.
#ifndef KEL_PLATFORM_BITMAP_ANDROID_BITMAP_H
#define KEL_PLATFORM_BITMAP_ANDROID_BITMAP_H

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results: 0 success, negative failures.
#define ANDROID_BITMAP_RESULT_SUCCESS 0
#define ANDROID_BITMAP_RESULT_BAD_PARAMETER (-1)
#define ANDROID_BITMAP_RESULT_JNI_EXCEPTION (-2)
#define ANDROID_BITMAP_RESULT_ALLOCATION_FAILED (-3)

// Pixel formats the callers of this tree meet.
enum AndroidBitmapFormat {
  ANDROID_BITMAP_FORMAT_NONE = 0,
  ANDROID_BITMAP_FORMAT_RGBA_8888 = 1,
  ANDROID_BITMAP_FORMAT_RGB_565 = 4,
};

typedef struct AndroidBitmapInfo {
  uint32_t width;   // pixels
  uint32_t height;  // rows
  uint32_t stride;  // bytes per row
  int32_t format;   // an AndroidBitmapFormat
  uint32_t flags;
} AndroidBitmapInfo;

int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info);
// Pins the pixels and stores their address; every successful lock needs one
// unlock.
int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** pixels);
int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap);

#ifdef __cplusplus
}
#endif

#endif  // KEL_PLATFORM_BITMAP_ANDROID_BITMAP_H
