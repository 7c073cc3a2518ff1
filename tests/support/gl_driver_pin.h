// Keeps Mesa's driver module loaded for the whole test program. Mesa unloads
// its driver when the last display is terminated, while blocks that the
// driver keeps for the life of the process are still held by globals of the
// unloaded module: the leak checker would report them. Kept loaded, the
// driver's globals still reach them. EGL is looked up at run time, so a test
// that drives the engine needs no link to it.
#ifndef KEL_TESTS_SUPPORT_GL_DRIVER_PIN_H
#define KEL_TESTS_SUPPORT_GL_DRIVER_PIN_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <string.h>

namespace kel_test {

// Every module that a display's initialisation loaded (the driver and the
// libraries it brings) stays loaded.
inline int PinDriverModule(struct dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}

struct PinDriver : ::testing::Environment {
  void SetUp() override {
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) return;
    using GetDisplay = void* (*)(void*);
    using Initialize = unsigned (*)(void*, int*, int*);
    using Terminate = unsigned (*)(void*);
    auto getDisplay = reinterpret_cast<GetDisplay>(dlsym(egl, "eglGetDisplay"));
    auto initialize = reinterpret_cast<Initialize>(dlsym(egl, "eglInitialize"));
    auto terminate = reinterpret_cast<Terminate>(dlsym(egl, "eglTerminate"));
    if (getDisplay != nullptr && initialize != nullptr && terminate != nullptr) {
      void* display = getDisplay(nullptr);
      if (display != nullptr && initialize(display, nullptr, nullptr)) {
        dl_iterate_phdr(&PinDriverModule, nullptr);
        terminate(display);
      }
    }
  }
};

inline ::testing::Environment* const kPinDriver = ::testing::AddGlobalTestEnvironment(new PinDriver);

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_GL_DRIVER_PIN_H
