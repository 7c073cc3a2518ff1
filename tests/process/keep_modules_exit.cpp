// A program whose only close comes from a module's destructor as it exits
// (keep_modules_check.cpp, ClosedWhileTheProgramExits): it links a library of
// the check's (finalised before any module it loads), loads the two modules it
// is given, makes the second hold a block and the first close the second from
// its destructor, and returns without a close of its own.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int kel_test_holdBlock(size_t size);

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s CLOSER CLOSED\n", argv[0]);
    return 2;
  }
  if (kel_test_holdBlock(16) != 1) return 2;  // the linked library's, held by its global
  void* closer = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  void* closed = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (closer == nullptr || closed == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto hold = reinterpret_cast<int (*)(size_t)>(dlsym(closed, "kel_test_holdBlock"));
  auto closeAtExit = reinterpret_cast<void (*)(void*)>(dlsym(closer, "kel_test_closeAtExit"));
  if (hold == nullptr || closeAtExit == nullptr || hold(4096) != 1) {
    fprintf(stderr, "the modules lack their functions\n");
    return 2;
  }
  closeAtExit(closed);
  return 0;
}
