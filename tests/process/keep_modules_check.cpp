// The sanitizer trees' test programs keep every module they load
// (keep_modules.cpp): a block that a closed module still holds is not a leak,
// whatever the module, while a block the program itself loses still is.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <stdint.h>
#include <stdlib.h>

namespace {

TEST(KeepModules, ABlockHeldByAClosedModuleStaysReachable) {
  void* module = dlopen(KEL_HELD_BLOCK_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << dlerror();
  using Hold = int (*)(size_t);
  auto hold = reinterpret_cast<Hold>(dlsym(module, "kel_test_holdBlock"));
  ASSERT_NE(nullptr, hold);
  ASSERT_EQ(1, hold(4096));
  // Closed as a library closes what it loaded: through the process's global
  // symbol lookup, which finds the program's dlclose only if it is exported.
  using Close = int (*)(void*);
  auto closeAsALibrary = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "dlclose"));
  ASSERT_NE(nullptr, closeAsALibrary);
  EXPECT_EQ(0, closeAsALibrary(module)) << dlerror();
  EXPECT_NE(nullptr, dlopen(KEL_HELD_BLOCK_MODULE, RTLD_NOW | RTLD_NOLOAD)) << "the module was unloaded";
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
}

// The pointer is kept only with its bits flipped, where the leak checker's
// scan cannot recognise it, and the block is freed once the check has run.
uintptr_t g_hidden;

__attribute__((noinline)) void loseBlock() {
  void* block = malloc(333);
  g_hidden = ~reinterpret_cast<uintptr_t>(block);
}

TEST(KeepModules, ABlockTheProgramLosesIsStillReported) {
  loseBlock();
  EXPECT_NE(0, __lsan_do_recoverable_leak_check());
  free(reinterpret_cast<void*>(~g_hidden));
}

}  // namespace
