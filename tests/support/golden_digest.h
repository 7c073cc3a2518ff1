// Golden digests: FNV-1a over the status and the bytes an operation gives,
// and the check of named digests against the ones recorded before a change.
// A name without a recorded digest fails and prints its line for the table;
// a recorded name that the run no longer produces fails too.
#ifndef KEL_TESTS_SUPPORT_GOLDEN_DIGEST_H
#define KEL_TESTS_SUPPORT_GOLDEN_DIGEST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kel_test {

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void add(const std::vector<uint8_t>& bytes) { add(bytes.data(), bytes.size()); }
  // A status (or any other plain value) by its bytes, so that a refused call
  // and the bytes it left behind are both pinned.
  template <class T>
  void addValue(const T& v) {
    add(&v, sizeof v);
  }
  // `rows` rows of `rowBytes` bytes, `stride` bytes apart: a view's pixels
  // without the bytes between its rows.
  void addRows(const uint8_t* p, ptrdiff_t stride, size_t rowBytes, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) add(p + y * stride, rowBytes);
  }
  // One step over a whole sample rather than its bytes, as the digests of
  // 16-bit filter rows were recorded.
  void word(uint64_t v) { h = (h ^ v) * 1099511628211ull; }
};

// Every produced digest against the recorded one, and every recorded name
// against the produced ones: a case that is no longer run fails as loudly as
// one whose bytes changed.
inline void expectDigests(const std::map<std::string, uint64_t>& got, const std::map<std::string, uint64_t>& before) {
  for (const auto& d : got) {
    const auto it = before.find(d.first);
    if (it == before.end()) {
      ADD_FAILURE() << "no digest for " << d.first;
      printf("    {\"%s\", 0x%016llxull},\n", d.first.c_str(), (unsigned long long)d.second);
      continue;
    }
    if (it->second != d.second) {
      ADD_FAILURE() << d.first << ": recorded 0x" << std::hex << it->second << ", got 0x" << d.second;
      printf("    {\"%s\", 0x%016llxull},\n", d.first.c_str(), (unsigned long long)d.second);
    }
  }
  for (const auto& b : before)
    if (got.count(b.first) == 0) ADD_FAILURE() << "recorded but not produced: " << b.first;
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
