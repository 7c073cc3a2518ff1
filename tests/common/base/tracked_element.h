// A test element that owns heap memory and is tracked by address, so that every
// construct, destroy and copy a container runs can be checked for balance:
// constructing a live slot, destroying or assigning to a dead one, and copying
// from a dead one are all recorded as faults.
#ifndef KEL_TESTS_COMMON_BASE_TRACKED_ELEMENT_H
#define KEL_TESTS_COMMON_BASE_TRACKED_ELEMENT_H

#include <stdint.h>
#include <stdlib.h>

#include <unordered_set>

#include "common/base/status.h"

namespace kel_test {

// key comes first, so containers without a compare callback order by it.
struct Tracked {
  int32_t key;
  int32_t pad;
  int64_t* value;  // owned; the element's payload
};

struct Tracker {
  std::unordered_set<const void*> live;
  long ctors = 0, dtors = 0, copies = 0, faults = 0;
  void reset() { *this = Tracker(); }
};

inline Tracker& tracker() {
  static Tracker t;
  return t;
}

inline kel_com_Status trackedCtor(void* element, void*) {
  Tracker& t = tracker();
  ++t.ctors;
  if (!t.live.insert(element).second) ++t.faults;
  Tracked* e = static_cast<Tracked*>(element);
  e->key = 0;
  e->pad = 0;
  e->value = static_cast<int64_t*>(malloc(sizeof(int64_t)));
  *e->value = 0;
  return KEL_COM_OK;
}

inline kel_com_Status trackedDtor(void* element) {
  Tracker& t = tracker();
  ++t.dtors;
  if (t.live.erase(element) != 1) {
    ++t.faults;
    return KEL_COM_OK;
  }
  Tracked* e = static_cast<Tracked*>(element);
  free(e->value);
  e->value = nullptr;
  return KEL_COM_OK;
}

inline kel_com_Status trackedCopy(void* dst, const void* src) {
  Tracker& t = tracker();
  ++t.copies;
  if (dst == src) return KEL_COM_OK;
  // The source may be a plain value built by the test (not constructed by a
  // container): only its key and the pointed-to payload are read.
  if (!t.live.count(dst)) {
    ++t.faults;
    return KEL_COM_OK;
  }
  Tracked* d = static_cast<Tracked*>(dst);
  const Tracked* s = static_cast<const Tracked*>(src);
  if (!s->value) {  // a destroyed element
    ++t.faults;
    return KEL_COM_OK;
  }
  d->key = s->key;
  *d->value = *s->value;
  return KEL_COM_OK;
}

// A value for the test to pass into a container: not tracked, not owned.
struct Value {
  int64_t payload;
  Tracked element;
  explicit Value(int32_t key, int64_t v) : payload(v), element{key, 0, &payload} {}
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
};

inline int64_t valueOf(const void* element) { return *static_cast<const Tracked*>(element)->value; }

}  // namespace kel_test

#endif  // KEL_TESTS_COMMON_BASE_TRACKED_ELEMENT_H
