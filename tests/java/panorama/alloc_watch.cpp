// A counting layer over the C library's allocator, preloaded into the JVM of
// the sweep test: between begin and end it records every block that code in
// the watched address ranges (the engine's and the binding's text) allocates,
// and forgets a block when anyone frees it, so a block those libraries never
// give back is still live at the end. The blocks themselves come from the C
// library unchanged; nothing here allocates.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

constexpr int kMaxRanges = 16;
constexpr size_t kSlots = size_t(1) << 20;  // a power of two
constexpr uintptr_t kEmpty = 0, kGone = 1;  // a slot never used, a slot whose block was freed

// Open addressing with linear probing; cleared by begin.
uintptr_t g_slots[kSlots];
size_t g_used;  // slots not empty, gone ones included
long g_live, g_made;
bool g_full;
uintptr_t g_ranges[2 * kMaxRanges];
int g_rangeCount;
int g_watching;  // read without the lock on the allocation path
int g_tracking;  // blocks may be recorded: frees must look
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

size_t slotOf(uintptr_t p) { return static_cast<size_t>((p >> 4) * 0x9E3779B97F4A7C15ull) & (kSlots - 1); }

bool watched(const void* caller) {
  if (!__atomic_load_n(&g_watching, __ATOMIC_ACQUIRE)) return false;
  const uintptr_t a = reinterpret_cast<uintptr_t>(caller);
  for (int i = 0; i < g_rangeCount; ++i) {
    if (a >= g_ranges[2 * i] && a < g_ranges[2 * i + 1]) return true;
  }
  return false;
}

// Both under the lock.
void insert(uintptr_t p) {
  if (g_used >= kSlots / 2) {
    g_full = true;
    return;
  }
  size_t i = slotOf(p);
  while (g_slots[i] != kEmpty && g_slots[i] != kGone) i = (i + 1) & (kSlots - 1);
  if (g_slots[i] == kEmpty) ++g_used;
  g_slots[i] = p;
  ++g_live;
  ++g_made;
}

bool remove(uintptr_t p) {
  for (size_t i = slotOf(p); g_slots[i] != kEmpty; i = (i + 1) & (kSlots - 1)) {
    if (g_slots[i] == p) {
      g_slots[i] = kGone;
      --g_live;
      return true;
    }
  }
  return false;
}

void record(void* p) {
  if (p == nullptr) return;
  pthread_mutex_lock(&g_lock);
  insert(reinterpret_cast<uintptr_t>(p));
  pthread_mutex_unlock(&g_lock);
}

// Forgets p before the C library may hand its address out again.
bool forget(void* p) {
  if (p == nullptr || !__atomic_load_n(&g_tracking, __ATOMIC_ACQUIRE)) return false;
  pthread_mutex_lock(&g_lock);
  const bool known = remove(reinterpret_cast<uintptr_t>(p));
  pthread_mutex_unlock(&g_lock);
  return known;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  if (watched(__builtin_return_address(0))) record(p);
  return p;
}

__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  if (watched(__builtin_return_address(0))) record(p);
  return p;
}

__attribute__((visibility("default"))) void* realloc(void* old, size_t size) {
  const bool known = forget(old);
  void* p = __libc_realloc(old, size);
  if (p != nullptr ? (known || watched(__builtin_return_address(0))) : (known && size != 0)) {
    record(p != nullptr ? p : old);  // a failed realloc leaves the old block in place
  }
  return p;
}

__attribute__((visibility("default"))) void free(void* p) {
  forget(p);
  __libc_free(p);
}

// Starts a count: ranges holds n [begin, end) pairs of code addresses whose
// allocations are recorded. Returns 0, or -1 for too many ranges.
__attribute__((visibility("default"))) int kel_allocWatch_begin(const uintptr_t* ranges, int n) {
  if (n < 0 || n > kMaxRanges) return -1;
  pthread_mutex_lock(&g_lock);
  for (size_t i = 0; i < kSlots; ++i) g_slots[i] = kEmpty;
  g_used = 0;
  g_live = g_made = 0;
  g_full = false;
  for (int i = 0; i < 2 * n; ++i) g_ranges[i] = ranges[i];
  g_rangeCount = n;
  __atomic_store_n(&g_tracking, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&g_watching, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&g_lock);
  return 0;
}

// Ends the count: the blocks recorded since begin and those of them still
// live. Returns 0, or -1 when the record overflowed and the figures are short.
__attribute__((visibility("default"))) int kel_allocWatch_end(long* live, long* made) {
  pthread_mutex_lock(&g_lock);
  __atomic_store_n(&g_watching, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&g_tracking, 0, __ATOMIC_RELEASE);
  *live = g_live;
  *made = g_made;
  const int status = g_full ? -1 : 0;
  pthread_mutex_unlock(&g_lock);
  return status;
}

}  // extern "C"
