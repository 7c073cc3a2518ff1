// Delay injection at the library's hand-off points: while a HandoffDelays is
// alive, every pool submit, job or unit start and release of rows, tiles or
// slots waits a time drawn from a seeded sequence (nothing, a yield, or a
// sleep of up to `maxMicros`), so that one test run walks through orders of
// arrival a quiet machine would almost never show. The n-th hand-off of a run
// (counted across all threads) always draws the n-th value of the seed's
// sequence.
#ifndef KEL_TESTS_SUPPORT_HANDOFF_DELAYS_H
#define KEL_TESTS_SUPPORT_HANDOFF_DELAYS_H

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "common/base/handoff.h"

namespace kel_test {

class HandoffDelays {
 public:
  explicit HandoffDelays(uint64_t seed, int32_t maxMicros = 60) {
    state().seed.store(seed * 0x9E3779B97F4A7C15ull + 1, std::memory_order_relaxed);
    state().count.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& c : state().perSite) c.store(0, std::memory_order_relaxed);
    state().maxMicros.store(maxMicros > 0 ? maxMicros : 1, std::memory_order_relaxed);
    kel_com_handoffHook.store(&hook, std::memory_order_release);
  }
  ~HandoffDelays() { kel_com_handoffHook.store(nullptr, std::memory_order_release); }
  HandoffDelays(const HandoffDelays&) = delete;
  HandoffDelays& operator=(const HandoffDelays&) = delete;

  // Hand-offs seen since the delays were installed.
  static uint64_t count() { return state().count.load(std::memory_order_relaxed); }
  // Hand-offs seen at one site (a kind ORed with its schedule) since then.
  static uint64_t count(int32_t site) {
    return site >= 0 && site < KEL_COM_HANDOFF_SITES ? state().perSite[site].load(std::memory_order_relaxed) : 0;
  }
  // Whether every kind of hand-off of one schedule was seen.
  static bool reachedEveryKind(int32_t schedule) {
    return count(KEL_COM_HANDOFF_SUBMIT | schedule) > 0 && ranUnits(schedule);
  }
  // Whether units of one schedule were started and released (a scheduler's
  // parallel-for runs its items without a submit of its own).
  static bool ranUnits(int32_t schedule) {
    return count(KEL_COM_HANDOFF_START | schedule) > 0 && count(KEL_COM_HANDOFF_RELEASE | schedule) > 0;
  }

 private:
  struct State {
    std::atomic<uint64_t> seed{0};
    std::atomic<uint64_t> count{0};
    std::atomic<int32_t> maxMicros{1};
    std::atomic<uint64_t> perSite[KEL_COM_HANDOFF_SITES] = {};
  };
  static State& state() {
    static State s;
    return s;
  }

  // SplitMix64 of the seed and the hand-off's number.
  static uint64_t draw(uint64_t seed, uint64_t n) {
    uint64_t z = seed + n * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  static void hook(int32_t site) {
    State& s = state();
    const uint64_t n = s.count.fetch_add(1, std::memory_order_relaxed);
    if (site >= 0 && site < KEL_COM_HANDOFF_SITES) s.perSite[site].fetch_add(1, std::memory_order_relaxed);
    const uint64_t r = draw(s.seed.load(std::memory_order_relaxed) + (uint64_t)site, n);
    // Half the hand-offs go straight through, three in eight yield the core
    // and one in eight sleeps.
    const uint64_t kind = r & 7;
    if (kind < 4) return;
    if (kind < 7) {
      std::this_thread::yield();
      return;
    }
    const int32_t us = 1 + (int32_t)((r >> 8) % (uint64_t)s.maxMicros.load(std::memory_order_relaxed));
    const struct timespec d = {0, 1000L * us};
    nanosleep(&d, nullptr);
  }
};

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_HANDOFF_DELAYS_H
