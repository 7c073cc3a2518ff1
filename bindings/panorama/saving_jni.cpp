// Raw frame saving, the saved-input mode and the sensor-log conversion of the
// panorama binding; files open by path or through the Java file-descriptor
// provider.
#include <stddef.h>
#include <android/log.h>
#include <stdlib.h>
#include <string.h>

#include "bindings/panorama/files.h"
#include "bindings/panorama/image_convert.h"
#include "bindings/panorama/jni_util.h"

#ifdef KEL_JNI_GENERATED_HEADERS
#include "com_kelvrainc_core_KelvraVistacraft3.h"
#endif

using namespace kel_jni;

namespace {

// The frame's three camera planes, checked against what writing the raw file
// and packing the frame read.
struct CameraFrame {
  uint8_t *y, *u, *v;
  bool fits;
};

CameraFrame cameraFrame(JNIEnv* env, jobject y, jobject u, jobject v, int32_t id, int32_t ys,
                        int32_t us, int32_t vs, int32_t w, int32_t h, bool packing) {
  CameraFrame f;
  int64_t yc, uc, vc;
  f.y = directAddress(env, y, &yc);
  f.u = directAddress(env, u, &uc);
  f.v = directAddress(env, v, &vc);
  const kel_jni_RawSpans raw = kel_jni_Raw_spans(id, ys, us, vs, w, h);
  int64_t ySpan = raw.y, uSpan = raw.u, vSpan = raw.v;
  if (packing) {
    const kel_jni_PackSpans p = kel_jni_Yuv_packSpans(id, ys, us, vs, w, h, 0);
    ySpan = p.y > ySpan ? p.y : ySpan;
    uSpan = p.u > uSpan ? p.u : uSpan;
    vSpan = p.v > vSpan ? p.v : vSpan;
  }
  const bool semiPlanar = id == KEL_JNI_FORMAT_NV12 || id == KEL_JNI_FORMAT_NV21;
  f.fits = w > 0 && h > 0 && ys >= 0 && us >= 0 && vs >= 0 && f.y != nullptr && yc >= ySpan;
  if (semiPlanar) {
    f.fits = f.fits && (uSpan == 0 || chromaHolds(f.u, uc, f.v, vc, uSpan)) &&
             (vSpan == 0 || chromaHolds(f.v, vc, f.u, uc, vSpan));
  } else {
    f.fits = f.fits && (uSpan == 0 || (f.u && uc >= uSpan)) && (vSpan == 0 || (f.v && vc >= vSpan));
  }
  return f;
}

const char* extensionOf(const char* path) {
  const char* dot = strrchr(path, '.');
  return dot ? dot + 1 : nullptr;
}

// Keeps one packed copy of the frame in the next slot of the saved-input list.
jint keepFrame(kel_jni_PanoramaObject* o, const CameraFrame& f, int32_t ys, int32_t us, int32_t vs,
               const char* path) {
  const int32_t w = o->frameWidth, h = o->frameHeight, id = o->frameFormat;
  const kel_jni_PackSpans spans = kel_jni_Yuv_packSpans(id, ys, us, vs, w, h, 0);
  // Strided chroma of an odd height packs one row more than w x h x 3 / 2.
  const int64_t layout = static_cast<int64_t>(w) * h * 3 / 2;
  const int64_t bytes = spans.dst > layout ? spans.dst : layout;
  if (bytes > INT32_MAX) return kNoMemory;
  uint8_t* scratch = static_cast<uint8_t*>(calloc(static_cast<size_t>(bytes), 1));
  if (scratch == nullptr) return kNoMemory;
  jint status = static_cast<jint>(kel_jni_Yuv_packPlanes(scratch, f.y, f.u, f.v, id, ys, us, vs, w, h));
  __android_log_print(ANDROID_LOG_ERROR, KEL_JNI_TAG, "addImageData\n");
  jint slot = kOk;
  const size_t pathLength = path ? strlen(path) : 0;
  if (o->savedCount >= o->savedCapacity) {
    slot = kNoMemory;
  } else if (pathLength >= KEL_JNI_SAVED_PATH_BYTES) {
    slot = kBadArgument;  // cut short it would name another file
  } else {
    kel_jni_SavedFrame* frame = static_cast<kel_jni_SavedFrame*>(malloc(sizeof(kel_jni_SavedFrame)));
    if (frame == nullptr) {
      slot = kNoMemory;
    } else {
      kel_jni_SavedFrame*& held = o->savedFrames[o->savedCount];
      if (held != nullptr) {
        free(held->data);
        free(held);
      }
      frame->data = scratch;
      frame->size = static_cast<int32_t>(bytes);
      frame->reserved = 0;
      scratch = nullptr;  // the record owns the copy now
      held = frame;
      memcpy(o->savedPaths[o->savedCount], path ? path : "", pathLength + 1);
      ++o->savedCount;
    }
  }
  free(scratch);
  return status | slot;
}

}  // namespace

KEL_PANORAMA_METHOD(jint, nativeSaveYuv)(JNIEnv* env, jclass, jlong obj, jobject y, jobject u,
                                         jobject v, jint ys, jint us, jint vs, jint, jint, jint,
                                         jstring path, jobject fdProvider) {
  logEntry("nativeSaveYuv");
  kel_jni_PanoramaObject* o = objectOf(obj);
  if (o == nullptr) return kBadArgument;
  const int32_t w = o->frameWidth, h = o->frameHeight, id = o->frameFormat;
  const CameraFrame f = cameraFrame(env, y, u, v, id, ys, us, vs, w, h, o->savedInput != 0);
  if (!f.fits) return kBadArgument;
  StringChars chars(env, path);
  if (o->savedInput) return keepFrame(o, f, ys, us, vs, chars.get());
  if (chars.get() == nullptr) return kOk;
  FdProvider provider(env, fdProvider);
  if (!provider.usable()) return kBadArgument;
  // No encoder is built in: a jpg request writes nothing, not even an empty
  // file that would pass for a picture.
  const char* ext = extensionOf(chars.get());
  if (ext != nullptr && strcmp(ext, "jpg") == 0) {
    if (id == KEL_JNI_FORMAT_I420 || id == KEL_JNI_FORMAT_NV12 || id == KEL_JNI_FORMAT_NV21) {
      __android_log_print(ANDROID_LOG_ERROR, KEL_JNI_TAG, "jpeg_engine_encode\n");
    }
    return kUnsupported;
  }
  FILE* file = provider.open(chars.get(), "wb");
  if (file == nullptr) return kSystem;
  jint status = static_cast<jint>(kel_jni_Raw_writeFrame(file, f.y, f.u, f.v, id, ys, us, vs, w, h));
  if (fclose(file) != 0) status |= kSystem;
  return status;
}

KEL_PANORAMA_METHOD(jint, nativeCreateInputImageBuffer)(JNIEnv*, jclass, jlong obj, jint capacity) {
  logEntry("nativeCreateInputImageBuffer");
  kel_jni_PanoramaObject* o = objectOf(obj);
  if (o == nullptr || capacity < 0) return kBadArgument;
  // A second call replaces the first list rather than orphaning it.
  for (int32_t i = 0; i < o->savedCapacity; ++i) {
    if (o->savedFrames[i] != nullptr) {
      free(o->savedFrames[i]->data);
      free(o->savedFrames[i]);
    }
    free(o->savedPaths[i]);
  }
  free(o->savedFrames);
  free(o->savedPaths);
  o->savedFrames = nullptr;
  o->savedPaths = nullptr;
  o->savedInput = o->savedCapacity = o->savedCount = 0;

  const size_t n = static_cast<size_t>(capacity);
  kel_jni_SavedFrame** frames = static_cast<kel_jni_SavedFrame**>(calloc(n ? n : 1, sizeof *frames));
  char** paths = static_cast<char**>(calloc(n ? n : 1, sizeof *paths));
  bool ok = frames != nullptr && paths != nullptr;
  for (size_t i = 0; ok && i < n; ++i) {
    paths[i] = static_cast<char*>(calloc(KEL_JNI_SAVED_PATH_BYTES, 1));
    ok = paths[i] != nullptr;
  }
  if (!ok) {
    for (size_t i = 0; paths != nullptr && i < n; ++i) free(paths[i]);
    free(paths);
    free(frames);
    return kNoMemory;
  }
  o->savedFrames = frames;
  o->savedPaths = paths;
  o->savedInput = 1;
  o->savedCapacity = capacity;
  o->savedCount = 0;
  return kOk;
}

jint kel_jni_endSavedInput(JNIEnv* env, kel_jni_PanoramaObject* o, jobject fdProvider) {
  FdProvider provider(env, fdProvider);
  if (!provider.usable()) return kBadArgument;
  for (int32_t i = 0; i < o->savedCount; ++i) {
    const kel_jni_SavedFrame* frame = o->savedFrames[i];
    if (frame == nullptr) continue;
    FILE* file = provider.open(o->savedPaths[i], "wb");
    if (file == nullptr) continue;  // skipped; the others are still written
    fwrite(frame->data, 1, static_cast<size_t>(frame->size), file);
    fclose(file);
  }
  return kOk;
}

KEL_PANORAMA_METHOD(jint, nativeSavePanorama360)(JNIEnv*, jclass, jlong, jstring) {
  logEntry("nativeSavePanorama360");
  return kOk;
}

KEL_PANORAMA_METHOD(jint, nativePreparePanorama360)(JNIEnv*, jclass, jlong) {
  logEntry("nativePreparePanorama360");
  return kOk;
}

KEL_PANORAMA_METHOD(jint, nativeSavePanorama360Delay)(JNIEnv*, jclass, jlong, jstring) {
  logEntry("nativeSavePanorama360Delay");
  return kOk;
}

KEL_PANORAMA_METHOD(jint, nativeSaveNotPanorama)(JNIEnv* env, jclass, jobject, jobject, jobject,
                                                 jobject, jint, jint, jint, jint, jint, jint,
                                                 jstring format, jint, jint, jstring) {
  logEntry("nativeSaveNotPanorama");
  {
    StringChars name(env, format);
    kel_jni_Format_fromName(name.get());
  }
  __android_log_print(ANDROID_LOG_ERROR, KEL_JNI_TAG, "jpeg_engine_encode\n");
  // Nothing is encoded or written, whatever the format.
  return kUnsupported;
}

KEL_PANORAMA_METHOD(jint, nativeConvertSensorDataFile)(JNIEnv* env, jclass, jstring dir, jstring name,
                                                       jobject fdProvider) {
  StringChars dirChars(env, dir);
  StringChars nameChars(env, name);
  if (nameChars.get() == nullptr || (fdProvider == nullptr && dirChars.get() == nullptr)) {
    return kBadArgument;
  }
  FdProvider provider(env, fdProvider);
  if (!provider.usable()) return kBadArgument;
  return static_cast<jint>(kel_jni_SensorLog_convert(FdProvider::openFn, &provider,
                                                     provider.present() ? nullptr : dirChars.get(),
                                                     nameChars.get()));
}
