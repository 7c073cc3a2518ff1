// The native side of JniCheckProbe: one JNI call made while an exception is
// pending, which only -Xcheck:jni reports (the call itself still works).
#include <jni.h>

#include "com_kelvrainc_test_JniCheckProbe.h"

extern "C" JNIEXPORT jint JNICALL
Java_com_kelvrainc_test_JniCheckProbe_lengthWithExceptionPending(JNIEnv* env, jclass,
                                                                 jstring text) {
  env->FindClass("com/kelvrainc/test/NoSuchClass");  // leaves NoClassDefFoundError pending
  jint length = env->GetStringLength(text);
  env->ExceptionClear();
  return length;
}
