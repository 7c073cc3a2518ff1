// The sanitizer tree's programs keep every module they load
// (keep_modules.cpp), on each path a test program takes: a block that a
// closed module still holds is not a leak, whatever the module and whoever
// closes it, while a block that the program or a kept module loses still is.
// Each case loads a module file of its own, so that its load is a new one
// whatever ran before it in the process.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <set>
#include <string>

namespace {

using Hold = int (*)(size_t);
using Close = int (*)(void*);
using Lose = uintptr_t (*)(size_t);

bool isLoaded(const char* path) { return dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr; }

// The module at path, which no earlier case may have loaded.
void* openFresh(const char* path) {
  EXPECT_FALSE(isLoaded(path)) << path << " was loaded before its case";
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, module) << dlerror();
  return module;
}

template <typename Fn>
Fn symbol(void* module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}

// The module at path, loaded afresh and made to hold a block in its global.
void* openHolding(const char* path) {
  void* module = openFresh(path);
  if (module == nullptr) return nullptr;
  Hold hold = symbol<Hold>(module, "kel_test_holdBlock");
  EXPECT_NE(nullptr, hold);
  EXPECT_EQ(1, hold != nullptr ? hold(4096) : 0);
  return module;
}

// Closed as a library closes what it loaded: through the process's global
// symbol lookup, which finds the program's dlclose only if it is exported.
// The first close of a program whose start made none.
void closedThroughTheGlobalLookup() {
  void* module = openHolding(KEL_MODULE_GLOBAL);
  ASSERT_NE(nullptr, module);
  Close closeAsALibrary = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "dlclose"));
  ASSERT_NE(nullptr, closeAsALibrary);
  EXPECT_EQ(0, closeAsALibrary(module)) << dlerror();
  EXPECT_TRUE(isLoaded(KEL_MODULE_GLOBAL)) << "the module was unloaded";
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
}

// An engine program's path: its first close (a property read) marks what is
// loaded then, and the driver it loads later is closed after that new load.
void loadedAfterAnEarlierMarking() {
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(nullptr, self);
  ASSERT_EQ(0, dlclose(self));  // every module loaded now is marked
  void* module = openHolding(KEL_MODULE_LATER);
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(0, dlclose(module)) << dlerror();
  EXPECT_TRUE(isLoaded(KEL_MODULE_LATER)) << "a module loaded after the first marking was unloaded";
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
}

// As Mesa's loader closes the driver: one module closes another through its
// own reference to dlclose, bound when it was loaded.
void closedFromInsideAModule() {
  void* closer = dlopen(KEL_MODULE_CLOSER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, closer) << dlerror();
  Close closeFromInside = symbol<Close>(closer, "kel_test_closeModule");
  ASSERT_NE(nullptr, closeFromInside);
  void* module = openHolding(KEL_MODULE_CLOSED);
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(0, closeFromInside(module)) << dlerror();
  EXPECT_TRUE(isLoaded(KEL_MODULE_CLOSED)) << "the module closed from inside another was unloaded";
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
}

// Keeping a module keeps what its globals hold, not what it drops.
void aBlockAKeptModuleLosesIsReported() {
  void* module = openFresh(KEL_MODULE_LOSER);
  ASSERT_NE(nullptr, module);
  Lose lose = symbol<Lose>(module, "kel_test_loseBlock");
  ASSERT_NE(nullptr, lose);
  const uintptr_t hidden = lose(333);
  EXPECT_EQ(0, dlclose(module)) << dlerror();
  EXPECT_TRUE(isLoaded(KEL_MODULE_LOSER));
  EXPECT_NE(0, __lsan_do_recoverable_leak_check()) << "the block the module lost was not reported";
  free(reinterpret_cast<void*>(~hidden));
}

// The pointer is kept only with its bits flipped, where the leak checker's
// scan cannot recognise it, and the block is freed once the check has run.
uintptr_t g_hidden;

__attribute__((noinline)) void loseBlock() {
  void* block = malloc(333);
  g_hidden = ~reinterpret_cast<uintptr_t>(block);
}

void aBlockTheProgramLosesIsReported() {
  loseBlock();
  EXPECT_NE(0, __lsan_do_recoverable_leak_check()) << "the block the program lost was not reported";
  free(reinterpret_cast<void*>(~g_hidden));
}

// A library that closes, from its destructor, a module loaded after the
// program's last close (libEGL closes its vendor library so, and a tool that
// fails before the engine starts has made no close at all): the close comes
// while the loader finalises the modules, some of them finalised already, and
// the block the closed module holds must still be reachable when the leak
// checker runs, after every destructor. In a program of its own
// (keep_modules_exit.cpp) that makes no close.
void closedWhileTheProgramExits() {
  const std::string command = KEL_EXIT_PROGRAM " " KEL_MODULE_EXITCLOSER " " KEL_MODULE_EXITCLOSED " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, out);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ":\n" << text;
}

int listModule(struct dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
    static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
  return 0;
}

std::set<std::string> loadedModules() {
  std::set<std::string> names;
  dl_iterate_phdr(&listModule, &names);
  return names;
}

// The real thing: Mesa loads its driver when a display is initialised and
// closes it, from inside its own library, when the display is terminated.
void aSurfacelessDisplayKeepsWhatItLoaded() {
  const std::set<std::string> before = loadedModules();
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  ASSERT_NE(EGL_NO_DISPLAY, display) << std::hex << eglGetError();
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr)) << std::hex << eglGetError();
  const std::set<std::string> initialised = loadedModules();
  EXPECT_TRUE(eglTerminate(display)) << std::hex << eglGetError();
  const std::set<std::string> after = loadedModules();
  std::string came, gone;
  for (const std::string& name : initialised) {
    if (before.count(name) != 0) continue;
    came += " " + name;
    if (after.count(name) == 0) gone += " " + name;
  }
  ASSERT_FALSE(came.empty()) << "initialising the display loaded no module (a display made earlier in this "
                                "process may have loaded them)";
  EXPECT_TRUE(gone.empty()) << "unloaded when the display was terminated:" << gone << "\n(loaded:" << came << ")";
}

struct Case {
  const char* name;
  void (*run)();
};

// In this order a program meets them: its first close, then later closes
// after new loads.
const Case kCases[] = {
    {"ClosedThroughTheGlobalLookup", closedThroughTheGlobalLookup},
    {"LoadedAfterAnEarlierMarking", loadedAfterAnEarlierMarking},
    {"ClosedFromInsideAModule", closedFromInsideAModule},
    {"ABlockAKeptModuleLosesIsReported", aBlockAKeptModuleLosesIsReported},
    {"ABlockTheProgramLosesIsReported", aBlockTheProgramLosesIsReported},
    {"ClosedWhileTheProgramExits", closedWhileTheProgramExits},
    {"ASurfacelessDisplayKeepsWhatItLoaded", aSurfacelessDisplayKeepsWhatItLoaded},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KeepModules : public ::testing::TestWithParam<Case> {};

TEST_P(KeepModules, Case) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Paths, KeepModules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
