// FNV-1a, 64 bits: a digest of a benchmark's results, so that a change that
// only makes the engine faster can be seen to keep every byte.
#ifndef KEL_BENCH_DIGEST_H
#define KEL_BENCH_DIGEST_H

#include <stddef.h>
#include <stdint.h>

namespace kel_bench {

struct Digest {
  uint64_t h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <typename T>
  void add(const T& v) {
    add(&v, sizeof v);
  }
};

}  // namespace kel_bench

#endif  // KEL_BENCH_DIGEST_H
