// The call model of the fuzzer: a sequence of calls over the sixteen exported
// functions drawn from one seed, and its execution against the library as a
// camera application would make the calls, right or wrong. A call's arguments
// are drawn when it runs, from its own number and the captures' state, so that
// any subset of a sequence replays the same way.
#ifndef KEL_TESTS_FUZZ_API_FUZZ_CALLS_H
#define KEL_TESTS_FUZZ_API_FUZZ_CALLS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace apifuzz {

// A small, fast generator of our own (splitmix64), so that a seed means the
// same sequence on every machine and library version.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0.
  uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
  int32_t range(int32_t lo, int32_t hi) { return lo + (int32_t)below((uint32_t)(hi - lo + 1)); }
  double unit() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  bool chance(uint32_t percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

enum Function : uint8_t {
  kGetVersion,
  kInit,
  kUninit,
  kStart,
  kAttach,
  kEnd,
  kSetParams,
  kGetParams,
  kGetRecommendedOutputSize,
  kSetOutputImageAndPreviewImage,
  kSetInitialRotationByGravity,
  kSetRotationVector,
  kSetGyroscopeData,
  kGetGoalAngle,
  kSetOutputAngleHw,
  kGetGalleryData,
  kFunctionCount
};

// How an argument set is drawn.
enum ArgumentClass : uint8_t {
  kValid,     // what a careful application passes
  kBoundary,  // smallest and largest sizes, zero counts, odd sizes, 0 and 360
  kInvalid,   // out-of-range numbers and formats
  kNonFinite, // NaN and infinities
  kHuge,      // huge sizes, counts and values
  kNegative,  // negative sizes, strides and counts
  kNarrow,    // strides smaller than the rows they claim
  kNull,      // null pointers where the records go
  kClassCount
};

struct Call {
  Function function;
  uint8_t capture;  // 0 or 1: two captures interleave
  ArgumentClass argumentClass;
  uint64_t draw;  // the seed of this call's arguments
};

// The calls of one seed: up to 400, mostly along a capture's road with
// misordered and hostile calls among them.
std::vector<Call> generate(uint64_t seed);

// One line per call, for a report.
std::string describe(const Call& call);

// What went wrong in a sequence that ran to its end: empty when nothing.
// Faults the sanitizers see end the process instead.
struct Outcome {
  std::string failure;
};

// Runs the calls against the library and releases every capture afterwards.
Outcome execute(const std::vector<Call>& calls);

// Loads the library; an error text when it cannot be used.
std::string prepare();

}  // namespace apifuzz

#endif  // KEL_TESTS_FUZZ_API_FUZZ_CALLS_H
