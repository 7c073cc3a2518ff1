// The native side of TestFdProvider: a raw descriptor for a path, which Java
// cannot hand out on its own.
#include <fcntl.h>
#include <jni.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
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

extern "C" JNIEXPORT jint JNICALL Java_com_kelvrainc_test_TestFdProvider_openCount(JNIEnv* env, jclass,
                                                                                  jstring under) {
  // Descriptors of this process open on a file below a folder: one the binding
  // fails to close shows here. The JVM's own descriptors come and go on other
  // files, so only the folder's are counted.
  const char* prefix = env->GetStringUTFChars(under, nullptr);
  if (prefix == nullptr) return -1;
  const size_t length = strlen(prefix);
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) continue;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = readlink(link, target, sizeof target - 1);
    if (got > 0 && static_cast<size_t>(got) >= length && strncmp(target, prefix, length) == 0) ++n;
  }
  env->ReleaseStringUTFChars(under, prefix);
  return n;
}
