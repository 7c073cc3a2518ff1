// Golden digests: FNV-1a over the bytes an operation gives, and the check of
// named digests against the ones recorded before a change. A name without a
// recorded digest fails and prints its line for the table.
#ifndef KEL_TESTS_SUPPORT_GOLDEN_DIGEST_H
#define KEL_TESTS_SUPPORT_GOLDEN_DIGEST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kel_test {

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
};

inline void expectDigests(const std::map<std::string, uint64_t>& got, const std::map<std::string, uint64_t>& before) {
  for (const auto& d : got) {
    const auto it = before.find(d.first);
    if (it == before.end()) {
      ADD_FAILURE() << "no digest for " << d.first;
      printf("    {\"%s\", 0x%016llxull},\n", d.first.c_str(), (unsigned long long)d.second);
      continue;
    }
    EXPECT_EQ(it->second, d.second) << d.first;
  }
}

// A digest per width of an operation's run, recorded before a change.
struct WidthDigest {
  int32_t w;
  uint64_t digest;
};

// Each width's digest from run(w) against the recorded one; a mismatch
// prints the line for the table.
template <class Run, size_t N>
void expectWidthDigests(const WidthDigest (&table)[N], Run&& run) {
  for (const WidthDigest& g : table) {
    const uint64_t got = run(g.w);
    if (got != g.digest) {
      printf("    {%d, 0x%016llxull},\n", g.w, (unsigned long long)got);
      ADD_FAILURE() << "width " << g.w;
    }
  }
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_GOLDEN_DIGEST_H
