// The AArch64 instructions that common/base/arm_semantics.h and arm_recip.h
// copy, one function each, so that a test on an AArch64 machine can set the
// copies against the instructions themselves (defined there only), and the
// record of where the two disagree.
#ifndef KEL_TESTS_COMMON_BASE_ARM_INSTRUCTIONS_H
#define KEL_TESTS_COMMON_BASE_ARM_INSTRUCTIONS_H

#include <stdint.h>

#include <ostream>
#include <sstream>
#include <string>

namespace kel_arm_insn {

// Where a copy and its instruction disagree: how often, and the first few
// operands with both results.
class Disagreements {
 public:
  template <class In, class Out>
  void check(const char* what, const In& in, const Out& copy, const Out& insn) {
    if (copy == insn) return;
    if (count_++ < 8) {
      std::ostringstream s;
      s.precision(17);
      s << "  " << what << "(" << in << "): copy " << copy << ", instruction " << insn << "\n";
      examples_ += s.str();
    }
  }
  int count() const { return count_; }
  const std::string& examples() const { return examples_; }

 private:
  int count_ = 0;
  std::string examples_;
};

// Two operands, as a disagreement names them.
template <class T>
struct Operands {
  T a, b;
};
template <class T>
std::ostream& operator<<(std::ostream& s, const Operands<T>& o) {
  return s << o.a << ", " << o.b;
}

// A float's bits, compared as bits and shown in hexadecimal.
struct Bits {
  uint32_t v;
  bool operator==(const Bits& o) const { return v == o.v; }
};
inline std::ostream& operator<<(std::ostream& s, const Bits& b) {
  return s << "0x" << std::hex << b.v << std::dec;
}

}  // namespace kel_arm_insn

#if defined(__aarch64__)

#include <arm_neon.h>

namespace kel_arm_insn {

// FCVTZS and FCVTZU: to a 32- or 64-bit integer, truncating, from a double or a float.
inline int32_t fcvtzsWd(double x) {
  int32_t r;
  asm("fcvtzs %w0, %d1" : "=r"(r) : "w"(x));
  return r;
}
inline int32_t fcvtzsWs(float x) {
  int32_t r;
  asm("fcvtzs %w0, %s1" : "=r"(r) : "w"(x));
  return r;
}
inline uint32_t fcvtzuWd(double x) {
  uint32_t r;
  asm("fcvtzu %w0, %d1" : "=r"(r) : "w"(x));
  return r;
}
inline uint32_t fcvtzuWs(float x) {
  uint32_t r;
  asm("fcvtzu %w0, %s1" : "=r"(r) : "w"(x));
  return r;
}
inline int64_t fcvtzsXd(double x) {
  int64_t r;
  asm("fcvtzs %x0, %d1" : "=r"(r) : "w"(x));
  return r;
}

// SDIV and UDIV, 32 and 64 bits.
inline int32_t sdivW(int32_t a, int32_t b) {
  int32_t q;
  asm("sdiv %w0, %w1, %w2" : "=r"(q) : "r"(a), "r"(b));
  return q;
}
inline uint32_t udivW(uint32_t a, uint32_t b) {
  uint32_t q;
  asm("udiv %w0, %w1, %w2" : "=r"(q) : "r"(a), "r"(b));
  return q;
}
inline int64_t sdivX(int64_t a, int64_t b) {
  int64_t q;
  asm("sdiv %x0, %x1, %x2" : "=r"(q) : "r"(a), "r"(b));
  return q;
}
inline uint64_t udivX(uint64_t a, uint64_t b) {
  uint64_t q;
  asm("udiv %x0, %x1, %x2" : "=r"(q) : "r"(a), "r"(b));
  return q;
}
// MSUB, which forms the remainder after a division: a - q * b.
inline uint32_t msubW(uint32_t a, uint32_t q, uint32_t b) {
  uint32_t r;
  asm("msub %w0, %w1, %w2, %w3" : "=r"(r) : "r"(q), "r"(b), "r"(a));
  return r;
}

// FRECPE and FRECPS on one lane of a vector, as the kernels use them.
inline float frecpe(float x) { return vget_lane_f32(vrecpe_f32(vdup_n_f32(x)), 0); }
inline float frecps(float a, float b) { return vget_lane_f32(vrecps_f32(vdup_n_f32(a), vdup_n_f32(b)), 0); }

}  // namespace kel_arm_insn

#endif  // __aarch64__

#endif  // KEL_TESTS_COMMON_BASE_ARM_INSTRUCTIONS_H
