// What the vector-kernel tests share: random bytes from a fixed seed, and a
// row buffer that sits one byte past an aligned start with guard bytes after
// it, so that a vector body that reads or writes past its row, or relies on
// alignment, shows up.
#ifndef KEL_TESTS_SUPPORT_SIMD_TESTING_H
#define KEL_TESTS_SUPPORT_SIMD_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

namespace kel_test {

inline void randomBytes(std::mt19937& rng, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng() >> 24);
}

// rows x stride bytes at an odd address, followed by kGuard bytes of 0x5A.
class GuardedRows {
 public:
  static constexpr size_t kGuard = 64;
  GuardedRows(int rows, int32_t stride, uint8_t fill = 0xA5)
      : stride_(stride), bytes_(static_cast<size_t>(rows) * stride), buf_(bytes_ + kGuard + 1, fill) {
    for (size_t i = 0; i < kGuard; ++i) buf_[1 + bytes_ + i] = 0x5A;
  }
  uint8_t* data() { return buf_.data() + 1; }
  uint8_t* row(int r) { return data() + static_cast<size_t>(r) * stride_; }
  int32_t stride() const { return stride_; }
  size_t bytes() const { return bytes_; }
  bool guardIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (buf_[1 + bytes_ + i] != 0x5A) return false;
    return true;
  }
  const std::vector<uint8_t>& all() const { return buf_; }

 private:
  int32_t stride_;
  size_t bytes_;
  std::vector<uint8_t> buf_;
};

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_SIMD_TESTING_H
