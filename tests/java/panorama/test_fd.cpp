// The native side of TestFdProvider: a raw descriptor for a path, which Java
// cannot hand out on its own.
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include "com_kelvrainc_test_TestFdProvider.h"

extern "C" JNIEXPORT jint JNICALL Java_com_kelvrainc_test_TestFdProvider_openFd(JNIEnv* env, jclass,
                                                                               jstring path, jboolean write) {
  const char* p = env->GetStringUTFChars(path, nullptr);
  if (p == nullptr) return -1;
  int fd = write ? open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : open(p, O_RDONLY | O_CLOEXEC);
  env->ReleaseStringUTFChars(path, p);
  return fd;
}

extern "C" JNIEXPORT jint JNICALL Java_com_kelvrainc_test_TestFdProvider_openCount(JNIEnv*, jclass) {
  // Descriptors open in this process: a descriptor the binding fails to close
  // shows here.
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++n;
  }
  return n;
}
