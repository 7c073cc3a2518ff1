// The hand-off points of the threaded schedules (a job handed to a pool or a
// scheduler, a worker starting a unit of work, a unit releasing rows or tiles
// that others wait for). Each calls kel_com_handoff, which does nothing unless
// a test has installed a hook: the delay tests use it to shake the order in
// which threads reach these points. Not part of any export.
#ifndef KEL_COMMON_BASE_HANDOFF_H
#define KEL_COMMON_BASE_HANDOFF_H

#include <stdint.h>

#include <atomic>

typedef void (*kel_com_HandoffHook)(int32_t site);

// A site is a kind in the two low bits ORed with the schedule it belongs to,
// so that a test can tell which schedules a run went through.
enum {
  KEL_COM_HANDOFF_SUBMIT = 0,   // work handed to a pool, a scheduler or a ring
  KEL_COM_HANDOFF_START = 1,    // a thread about to take or run a unit
  KEL_COM_HANDOFF_RELEASE = 2,  // a unit about to publish what others wait for
  KEL_COM_HANDOFF_KINDS = 4,
};
enum {
  KEL_COM_HANDOFF_AT_POOL = 0 << 2,       // the job thread pool
  KEL_COM_HANDOFF_AT_SCHEDULER = 1 << 2,  // the task scheduler and its parallel-for
  KEL_COM_HANDOFF_AT_PLANE_SMOOTHER = 2 << 2,  // the plane smoother's row units
  KEL_COM_HANDOFF_AT_WAVEFRONT = 3 << 2,  // the tile wavefront's hand-on of tiles
  KEL_COM_HANDOFF_AT_RING = 4 << 2,       // the compositor's frame ring and render thread
  KEL_COM_HANDOFF_SITES = 5 << 2,
};

extern std::atomic<kel_com_HandoffHook> kel_com_handoffHook;

// One relaxed load and a branch that is never taken outside the tests.
inline void kel_com_handoff(int32_t site) {
  const kel_com_HandoffHook hook = kel_com_handoffHook.load(std::memory_order_relaxed);
  if (__builtin_expect(hook != nullptr, 0)) hook(site);
}

#endif  // KEL_COMMON_BASE_HANDOFF_H
