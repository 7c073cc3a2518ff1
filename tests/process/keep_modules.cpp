// Linked into every test program of the address-sanitizer tree, and into its
// two tools: no module that such a program has loaded is ever unloaded.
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
// and whatever came with it among them), then hands the call on.
//
// Nothing is loaded or initialised ahead of time. The first dlclose of a
// program marks what is loaded then, and every engine start makes one (its
// property read closes the property library again), so a program that starts
// the engine pays one marking even if it never draws; later closes pay a
// reading of the loader's count of loads, and a walk of the module list only
// when that count has moved since the last marking, as does the program's
// exit (keepAtExit). docs/design.md (Tests) gives what each costs as
// measured. The engine's own blocks are untouched by this: a block the engine
// loses is still reported, with the engine's frames.
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>

#include <atomic>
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

// The loader's count of loads when every module then loaded had been marked,
// the highest any close has reached: until the loader counts past it, there
// is nothing new to mark. No lock of ours is held across a loader call: a
// close made while the loader holds its own lock (a module's constructor or
// destructor that closes another, as a driver's may) would otherwise wait
// for ours while another thread, holding ours, waits in dlopen for the
// loader's. Two closes that race both mark, which is harmless: a module
// marked twice simply stays.
std::atomic<unsigned long long> g_pinnedAdds{0};

// Set once the loader has begun to finalise the modules as the program exits.
// A module finalised by then is initialised again by any dlopen that reaches
// it (the runtime of the sanitizers among them, which then aborts), so no
// close after that marks anything: the program's own destructor, which the
// loader runs before any library's, has marked every module loaded then.
std::atomic<bool> g_exiting{false};

void keepEveryModule() {
  if (g_exiting.load(std::memory_order_acquire)) return;
  unsigned long long adds = 0;
  dl_iterate_phdr(&readAdds, &adds);
  if (adds != 0 && adds <= g_pinnedAdds.load(std::memory_order_acquire)) return;
  ModuleList list;
  dl_iterate_phdr(&listModule, &list);
  // The reference each dlopen takes is kept: closing it again would look,
  // to anything that watches dlclose, like the library's own close.
  for (const std::string& name : list.names)
    if (dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
      dlerror();  // (the loader's own entries, such as the vDSO): not the caller's error
  unsigned long long pinned = g_pinnedAdds.load(std::memory_order_relaxed);
  while (pinned < list.adds &&
         !g_pinnedAdds.compare_exchange_weak(pinned, list.adds, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// A library's destructor may close a module that it loaded after the
// program's last close (libEGL closes its vendor library so): that module is
// marked here, before the loader finalises any module, and its blocks are
// still reachable when the leak checker runs, after every destructor.
__attribute__((destructor)) void keepAtExit() {
  keepEveryModule();
  g_exiting.store(true, std::memory_order_release);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
  const CloseFn next = nextClose();
  if (next == nullptr) return -1;
  keepEveryModule();
  return next(handle);
}
