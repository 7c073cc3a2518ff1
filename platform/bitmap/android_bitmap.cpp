// The bitmap stand-in: reads the fields of the Java test class
// android.graphics.Bitmap (width, height, stride, format, a direct ByteBuffer of
// pixels, a lock counter and failure switches). The locked address is the
// buffer's own, so a test sees every byte written through it.
#include <android/bitmap.h>

#define KEL_BITMAP_API __attribute__((visibility("default")))

namespace {

// The class's fields, looked up per call: the stand-in keeps no state, so a
// test can load and unload classes as it likes.
struct Fields {
  jfieldID width, height, stride, format, pixels, lockCount, failInfo, failLock;
};

bool lookUp(JNIEnv* env, jclass cls, Fields* f) {
  f->width = env->GetFieldID(cls, "width", "I");
  f->height = f->width ? env->GetFieldID(cls, "height", "I") : nullptr;
  f->stride = f->height ? env->GetFieldID(cls, "stride", "I") : nullptr;
  f->format = f->stride ? env->GetFieldID(cls, "format", "I") : nullptr;
  f->pixels = f->format ? env->GetFieldID(cls, "pixels", "Ljava/nio/ByteBuffer;") : nullptr;
  f->lockCount = f->pixels ? env->GetFieldID(cls, "lockCount", "I") : nullptr;
  f->failInfo = f->lockCount ? env->GetFieldID(cls, "failInfo", "I") : nullptr;
  f->failLock = f->failInfo ? env->GetFieldID(cls, "failLock", "I") : nullptr;
  return f->failLock != nullptr;
}

// The fields of bitmap's class, or a negative result (an exception from a
// missing field is cleared: a wrong object is a bad parameter).
int fieldsOf(JNIEnv* env, jobject bitmap, Fields* f) {
  if (env == nullptr || bitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  jclass cls = env->GetObjectClass(bitmap);
  bool ok = lookUp(env, cls, f);
  env->DeleteLocalRef(cls);
  if (!ok) {
    env->ExceptionClear();
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

}  // namespace

extern "C" {

KEL_BITMAP_API int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info) {
  Fields f;
  int r = fieldsOf(env, bitmap, &f);
  if (r != 0) return r;
  jint fail = env->GetIntField(bitmap, f.failInfo);
  if (fail != 0) return fail;
  if (info != nullptr) {
    info->width = static_cast<uint32_t>(env->GetIntField(bitmap, f.width));
    info->height = static_cast<uint32_t>(env->GetIntField(bitmap, f.height));
    info->stride = static_cast<uint32_t>(env->GetIntField(bitmap, f.stride));
    info->format = env->GetIntField(bitmap, f.format);
    info->flags = 0;
  }
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

KEL_BITMAP_API int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** pixels) {
  Fields f;
  int r = fieldsOf(env, bitmap, &f);
  if (r != 0) return r;
  jint fail = env->GetIntField(bitmap, f.failLock);
  if (fail != 0) return fail;
  jobject buffer = env->GetObjectField(bitmap, f.pixels);
  void* address = buffer ? env->GetDirectBufferAddress(buffer) : nullptr;
  env->DeleteLocalRef(buffer);
  if (address == nullptr) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
  env->SetIntField(bitmap, f.lockCount, env->GetIntField(bitmap, f.lockCount) + 1);
  if (pixels != nullptr) *pixels = address;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

KEL_BITMAP_API int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap) {
  Fields f;
  int r = fieldsOf(env, bitmap, &f);
  if (r != 0) return r;
  jint count = env->GetIntField(bitmap, f.lockCount);
  // An unlock without its lock is the caller's fault; the counter shows it.
  env->SetIntField(bitmap, f.lockCount, count - 1);
  return count > 0 ? ANDROID_BITMAP_RESULT_SUCCESS : ANDROID_BITMAP_RESULT_BAD_PARAMETER;
}

}  // extern "C"
