// Helpers of the panorama binding's entry points.
#include "bindings/panorama/jni_util.h"

#include <android/log.h>
#include <unistd.h>

namespace kel_jni {

void logEntry(const char* method) {
  __android_log_print(ANDROID_LOG_ERROR, KEL_JNI_TAG, "Java_com_kelvrainc_core_KelvraVistacraft3_%s\n",
                      method);
}

bool arrayHolds(JNIEnv* env, jarray a, int64_t n) {
  return a != nullptr && n >= 0 && env->GetArrayLength(a) >= n;
}

uint8_t* directAddress(JNIEnv* env, jobject buffer, int64_t* capacity) {
  *capacity = -1;
  if (buffer == nullptr) return nullptr;
  void* p = env->GetDirectBufferAddress(buffer);
  if (p == nullptr) return nullptr;
  *capacity = env->GetDirectBufferCapacity(buffer);
  return static_cast<uint8_t*>(p);
}

uint8_t* directBytes(JNIEnv* env, jobject buffer, int64_t n) {
  int64_t capacity;
  uint8_t* p = directAddress(env, buffer, &capacity);
  return p != nullptr && n >= 0 && capacity >= n ? p : nullptr;
}

bool chromaHolds(const uint8_t* a, int64_t aCapacity, const uint8_t* b, int64_t bCapacity,
                 int64_t span) {
  if (a == nullptr) return span == 0;
  if (aCapacity >= span) return true;
  return b != nullptr && span > 0 && aCapacity >= span - 1 && bCapacity >= span - 1 &&
         (b == a + 1 || a == b + 1);
}

StringChars::StringChars(JNIEnv* env, jstring s)
    : env_(env), string_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}

StringChars::~StringChars() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
}

FdProvider::FdProvider(JNIEnv* env, jobject provider) : env_(env), provider_(provider) {
  if (provider == nullptr) return;
  jclass cls = env->GetObjectClass(provider);
  write_ = env->GetMethodID(cls, "getWriteFdAtInputDir", "(Ljava/lang/String;)I");
  read_ = write_ ? env->GetMethodID(cls, "getReadFdAtInputDir", "(Ljava/lang/String;)I") : nullptr;
  close_ = read_ ? env->GetMethodID(cls, "closeParcelFileDescriptor", "()V") : nullptr;
  env->DeleteLocalRef(cls);
  if (close_ == nullptr) {
    env->ExceptionClear();  // NoSuchMethodError: a bad argument
    usable_ = false;
  }
}

FdProvider::~FdProvider() {
  if (provider_ == nullptr || !usable_) return;
  env_->CallVoidMethod(provider_, close_);
  // An exception thrown by the provider is its own failure; it must not leak
  // into the next JNI call.
  if (env_->ExceptionCheck()) env_->ExceptionClear();
}

FILE* FdProvider::open(const char* name, const char* mode) {
  if (provider_ == nullptr) return fopen(name, mode);
  if (!usable_) return nullptr;
  jstring s = env_->NewStringUTF(name);
  if (s == nullptr) {
    env_->ExceptionClear();
    return nullptr;
  }
  jint fd = env_->CallIntMethod(provider_, mode[0] == 'w' ? write_ : read_, s);
  env_->DeleteLocalRef(s);
  if (env_->ExceptionCheck()) {
    env_->ExceptionClear();
    return nullptr;
  }
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode[0] == 'w' ? "w" : "r");
  if (f == nullptr) close(fd);
  return f;
}

FILE* FdProvider::openFn(void* self, const char* name, const char* mode) {
  return static_cast<FdProvider*>(self)->open(name, mode);
}

}  // namespace kel_jni
