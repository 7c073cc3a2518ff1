// Helpers the panorama binding's entry points share: handles, entry lines,
// argument checks on Java arrays and direct buffers, string characters and the
// Java file-descriptor provider.
#ifndef KEL_BINDINGS_PANORAMA_JNI_UTIL_H
#define KEL_BINDINGS_PANORAMA_JNI_UTIL_H

#include <jni.h>
#include <stdint.h>
#include <stdio.h>

#include "bindings/panorama/panorama_jni.h"

#define KEL_PANORAMA_METHOD(ret, name) \
  extern "C" JNIEXPORT ret JNICALL Java_com_kelvrainc_core_KelvraVistacraft3_##name

namespace kel_jni {

constexpr jint kOk = 0;
constexpr jint kFailed = static_cast<jint>(0x80000000u);
constexpr jint kBadArgument = static_cast<jint>(0x80000001u);
constexpr jint kBadState = static_cast<jint>(0x80000002u);
constexpr jint kNoMemory = static_cast<jint>(0x80000004u);
constexpr jint kFileOpen = static_cast<jint>(0x80000008u);
constexpr jint kUnsupported = static_cast<jint>(0x80000010u);
constexpr jint kSystem = static_cast<jint>(0xC0000000u);

inline kel_jni_PanoramaObject* objectOf(jlong handle) {
  return reinterpret_cast<kel_jni_PanoramaObject*>(static_cast<intptr_t>(handle));
}
inline kel_jni_OutputInfo* infoOf(jlong handle) {
  return reinterpret_cast<kel_jni_OutputInfo*>(static_cast<intptr_t>(handle));
}
inline KelvraVistacraft3_Handle* engineOf(kel_jni_PanoramaObject* o) { return &o->engine; }

// "Java_com_kelvrainc_core_KelvraVistacraft3_<method>" at priority 6.
void logEntry(const char* method);

// True when the Java array is not null and holds at least n elements.
bool arrayHolds(JNIEnv* env, jarray a, int64_t n);
// The address of a direct buffer that holds at least n bytes, else null.
uint8_t* directBytes(JNIEnv* env, jobject buffer, int64_t n);
// The capacity of a direct buffer (-1 for null or not direct) and its address.
uint8_t* directAddress(JNIEnv* env, jobject buffer, int64_t* capacity);

// A semi-planar chroma buffer holds span bytes, or one fewer when the other
// chroma buffer starts on its second byte: a camera hands out the interleaved
// plane as two overlapping views, and the last pair's second byte lies in the
// other one.
bool chromaHolds(const uint8_t* a, int64_t aCapacity, const uint8_t* b, int64_t bCapacity,
                 int64_t span);

// The modified UTF-8 characters of a Java string, released with the object.
class StringChars {
 public:
  StringChars(JNIEnv* env, jstring s);
  ~StringChars();
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

// The Java file-descriptor provider of one native call: files open through
// getWriteFdAtInputDir / getReadFdAtInputDir and fdopen, and
// closeParcelFileDescriptor is called once when the call is done. Without a
// provider, files open by path.
class FdProvider {
 public:
  FdProvider(JNIEnv* env, jobject provider);
  ~FdProvider();
  // False when the provider lacks one of its three methods.
  bool usable() const { return usable_; }
  bool present() const { return provider_ != nullptr; }
  FILE* open(const char* name, const char* mode);
  // kel_jni_OpenFn over a FdProvider.
  static FILE* openFn(void* self, const char* name, const char* mode);

 private:
  JNIEnv* env_;
  jobject provider_;
  jmethodID write_ = nullptr, read_ = nullptr, close_ = nullptr;
  bool usable_ = true;
};

}  // namespace kel_jni

#endif  // KEL_BINDINGS_PANORAMA_JNI_UTIL_H
