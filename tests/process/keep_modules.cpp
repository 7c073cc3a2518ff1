// Linked into every test program of a sanitizer tree: no module that a test
// program has loaded is ever unloaded.
//
// Mesa unloads its driver when the last display is terminated, and blocks
// that the driver (or a library it brought) keeps for the life of the process
// are then held only by globals of an unmapped module: the leak checker
// reports them, and whether it does depends on the driver's version and on
// the machine it runs on, not on the code under test. A test
// that starts and ends the engine, or makes a GL context of its own, is
// exposed whether or not it asks for anything, so the programs do it for
// every test: the program's own dlclose, which every library in the process
// calls, first marks every module loaded at that moment to stay (the driver
// and whatever came with it among them), then hands the call on. Nothing is
// loaded or initialised ahead of time, so a program that never draws pays
// nothing, and one that does pays a walk of the module list at a dlclose that
// follows a load (a tenth of a millisecond in the sanitizer tree). The
// engine's own blocks are untouched by this: a block the engine loses is
// still reported, with the engine's frames.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stddef.h>

#include <string>
#include <vector>

namespace {

using CloseFn = int (*)(void*);

CloseFn nextClose() {
  static const CloseFn next = reinterpret_cast<CloseFn>(dlsym(RTLD_NEXT, "dlclose"));
  return next;
}

struct ModuleList {
  unsigned long long adds = 0;
  std::vector<std::string> names;
};

// The loader's count of loads so far, which every entry carries; 0 from a
// loader that does not count.
unsigned long long addsOf(const struct dl_phdr_info* info, size_t size) {
  return size >= offsetof(struct dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds ? info->dlpi_adds : 0;
}

// The names are copied: the loader's own strings could go if another thread
// unloaded a module, and no module may be opened from inside the walk, which
// holds a lock that dlopen takes after its own.
int listModule(struct dl_phdr_info* info, size_t size, void* data) {
  auto* list = static_cast<ModuleList*>(data);
  list->adds = addsOf(info, size);
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') list->names.emplace_back(info->dlpi_name);
  return 0;
}

// The count alone, off the first entry.
int readAdds(struct dl_phdr_info* info, size_t size, void* data) {
  *static_cast<unsigned long long*>(data) = addsOf(info, size);
  return 1;
}

pthread_mutex_t g_pinLock = PTHREAD_MUTEX_INITIALIZER;
// How many loads the loader had counted when every module was last marked:
// until it counts another, there is nothing new to mark.
unsigned long long g_pinnedAdds = 0;

void keepEveryModule() {
  unsigned long long adds = 0;
  dl_iterate_phdr(&readAdds, &adds);
  pthread_mutex_lock(&g_pinLock);
  const bool marked = adds != 0 && adds == g_pinnedAdds;
  pthread_mutex_unlock(&g_pinLock);
  if (marked) return;
  ModuleList list;
  dl_iterate_phdr(&listModule, &list);
  pthread_mutex_lock(&g_pinLock);
  if (list.adds == 0 || list.adds != g_pinnedAdds) {
    // The reference each dlopen takes is kept: closing it again would look,
    // to anything that watches dlclose, like the library's own close.
    for (const std::string& name : list.names)
      if (dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
        dlerror();  // (the loader's own entries, such as the vDSO): not the caller's error
    g_pinnedAdds = list.adds;
  }
  pthread_mutex_unlock(&g_pinLock);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
  const CloseFn next = nextClose();
  if (next == nullptr) return -1;
  keepEveryModule();
  return next(handle);
}
