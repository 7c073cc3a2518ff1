// Descriptor distances in vectors. The Hamming count is an integer sum of
// per-word population counts, and the int16 sum exact in 32-bit lanes, so any
// order gives the scalar numbers. The float distance keeps the scalar order:
// one 4-float vector is exactly its four running lanes, added in k order, and
// the lanes are combined and the last three terms added as the scalar body
// does. Bodies are read from whole records, so a vector reaching past the
// values a distance uses stays inside the record; lanes past them are masked.
#include "engine/alignkit/descriptor_distance_vec.h"

#include <stddef.h>

#include "common/base/arm_semantics.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/alignkit/descriptor_distance_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "common/filter/lane_records-inl.h"

// Compiled once, however often the target loop includes this file.
#ifndef KEL_ALIGNKIT_DISTANCE_SCALAR_PIECES
#define KEL_ALIGNKIT_DISTANCE_SCALAR_PIECES
namespace kel_vc_desc {
namespace {

// Scalar pieces the vector bodies share with the scalar forms.
inline float absDiff(float p, float q) {
  const float d = p - q;
  return d < 0 ? -d : d;
}

// The four running lanes combined, then the terms of 40, 41 and 42.
inline int32_t finishFloat43(const float lane[4], const float* a, const float* b) {
  float sum = ((lane[0] + lane[1]) + lane[2]) + lane[3];
  for (int k = 40; k < 43; ++k) sum += absDiff(a[k], b[k]);
  return kel_com_Arm_floatToInt32(sum * 4096.0f);
}

inline int32_t cosineOf(float dot) { return kel_com_Arm_doubleToInt32((1.0 - (double)dot) * 1048576.0); }

}  // namespace
}  // namespace kel_vc_desc
#endif  // KEL_ALIGNKIT_DISTANCE_SCALAR_PIECES

HWY_BEFORE_NAMESPACE();
namespace kel_vc_desc {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr int32_t kHammingBytes = 128;

int32_t HammingV(const uint8_t* a, const uint8_t* b, int32_t bound) {
  const hn::ScalableTag<uint64_t> d;
  const size_t lanes = hn::Lanes(d);
  // Per 64-bit word counts; a 16-byte block is two words.
  HWY_ALIGN uint64_t words[kHammingBytes / 8];
  for (size_t i = 0; i < kHammingBytes / 8; i += lanes) {
    const auto x = hn::LoadU(d, reinterpret_cast<const uint64_t*>(a) + i);
    const auto y = hn::LoadU(d, reinterpret_cast<const uint64_t*>(b) + i);
    hn::Store(hn::PopulationCount(hn::Xor(x, y)), d, words + i);
  }
  int32_t count = 0;
  for (int block = 0; block < 8; ++block) {
    count += static_cast<int32_t>(words[2 * block] + words[2 * block + 1]);
    if (count > bound) return count;
  }
  return count;
}

void HammingManyV(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  const hn::ScalableTag<uint64_t> d;
  const size_t lanes = hn::Lanes(d);
  const uint64_t* qw = reinterpret_cast<const uint64_t*>(q);
  // The query's words stay in registers where four vectors hold them.
  if (lanes * 4 == kHammingBytes / 8) {
    const auto q0 = hn::LoadU(d, qw), q1 = hn::LoadU(d, qw + lanes);
    const auto q2 = hn::LoadU(d, qw + 2 * lanes), q3 = hn::LoadU(d, qw + 3 * lanes);
    for (int32_t j = 0; j < n; ++j) {
      const uint64_t* r = reinterpret_cast<const uint64_t*>(t + static_cast<ptrdiff_t>(j) * stride);
      const auto c0 = hn::PopulationCount(hn::Xor(q0, hn::LoadU(d, r)));
      const auto c1 = hn::PopulationCount(hn::Xor(q1, hn::LoadU(d, r + lanes)));
      const auto c2 = hn::PopulationCount(hn::Xor(q2, hn::LoadU(d, r + 2 * lanes)));
      const auto c3 = hn::PopulationCount(hn::Xor(q3, hn::LoadU(d, r + 3 * lanes)));
      const auto s = hn::Add(hn::Add(c0, c1), hn::Add(c2, c3));
      out[j] = static_cast<int32_t>(hn::GetLane(hn::SumOfLanes(d, s)));
    }
    return;
  }
  for (int32_t j = 0; j < n; ++j) {
    const uint64_t* r = reinterpret_cast<const uint64_t*>(t + static_cast<ptrdiff_t>(j) * stride);
    auto s = hn::Zero(d);
    for (size_t i = 0; i < kHammingBytes / 8; i += lanes)
      s = hn::Add(s, hn::PopulationCount(hn::Xor(hn::LoadU(d, qw + i), hn::LoadU(d, r + i))));
    out[j] = static_cast<int32_t>(hn::GetLane(hn::SumOfLanes(d, s)));
  }
}

// Sum of |a_k - b_k| over the 43 int16 values, in 32-bit lanes.
HWY_INLINE int32_t l1Int16One(const int16_t* a, const int16_t* b) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<int16_t, decltype(d)> d16;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  auto s = hn::Zero(d);
  int32_t k = 0;
  for (; k + lanes <= 43; k += lanes)
    s = hn::Add(s, hn::Abs(hn::Sub(hn::PromoteTo(d, hn::LoadU(d16, a + k)), hn::PromoteTo(d, hn::LoadU(d16, b + k)))));
  if (k < 43) {
    const auto diff = hn::Abs(hn::Sub(hn::PromoteTo(d, hn::LoadU(d16, a + k)), hn::PromoteTo(d, hn::LoadU(d16, b + k))));
    s = hn::Add(s, hn::IfThenElseZero(hn::FirstN(d, static_cast<size_t>(43 - k)), diff));
  }
  return hn::GetLane(hn::SumOfLanes(d, s));
}

int32_t L1Int16V(const int16_t* a, const int16_t* b) { return l1Int16One(a, b); }

void L1Int16ManyV(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  const int16_t* a = reinterpret_cast<const int16_t*>(q);
  for (int32_t j = 0; j < n; ++j)
    out[j] = l1Int16One(a, reinterpret_cast<const int16_t*>(t + static_cast<ptrdiff_t>(j) * stride));
}

#if HWY_TARGET == HWY_SCALAR
// One lane cannot hold the four running sums: that target keeps the scalar
// body.
HWY_INLINE int32_t l1Float43One(const float* a, const float* b) {
  float lane[4] = {0, 0, 0, 0};
  for (int k = 0; k < 40; ++k) lane[k & 3] += absDiff(a[k], b[k]);
  return finishFloat43(lane, a, b);
}
#else
HWY_INLINE int32_t l1Float43One(const float* a, const float* b) {
  const hn::FixedTag<float, 4> d;
  auto s = hn::Zero(d);
  for (int k = 0; k < 40; k += 4) s = hn::Add(s, hn::Abs(hn::Sub(hn::LoadU(d, a + k), hn::LoadU(d, b + k))));
  HWY_ALIGN float lane[4];
  hn::Store(s, d, lane);
  return finishFloat43(lane, a, b);
}
#endif

int32_t L1Float43V(const float* a, const float* b) { return l1Float43One(a, b); }

void L1Float43ManyV(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  const float* a = reinterpret_cast<const float*>(q);
  for (int32_t j = 0; j < n; ++j)
    out[j] = l1Float43One(a, reinterpret_cast<const float*>(t + static_cast<ptrdiff_t>(j) * stride));
}

// kN candidates a block, one per lane: each candidate's next kN values are
// turned into lanes, and every lane adds its terms in k order. Up to kBlocks
// blocks run side by side, so that their chains of additions overlap.
// finish(sum) gives the result of a lane.
template <int32_t kValues, int32_t kBlocks, class Term, class Finish>
HWY_INLINE int32_t blocksInLanes(int32_t* out, const float* a, const uint8_t* t, int32_t stride, int32_t j,
                                 const Term& term, const Finish& finish) {
  namespace lanes = kel_com_filter::HWY_NAMESPACE::lanes;
  const lanes::DF d;
  constexpr int32_t kN = lanes::kN;
  lanes::VF s[kBlocks];
  for (int32_t b = 0; b < kBlocks; ++b) s[b] = hn::Zero(d);
  for (int32_t k = 0; k < kValues; k += kN) {
    for (int32_t b = 0; b < kBlocks; ++b) {
      lanes::VF v[kN], at[kN];
      for (int32_t c = 0; c < kN; ++c)
        v[c] = hn::LoadU(d, reinterpret_cast<const float*>(t + static_cast<ptrdiff_t>(j + b * kN + c) * stride) + k);
      lanes::transpose(v, at);
      for (int32_t i = 0; i < kN && k + i < kValues; ++i) s[b] = hn::Add(s[b], term(hn::Set(d, a[k + i]), at[i]));
    }
  }
  HWY_ALIGN float sums[kN];
  for (int32_t b = 0; b < kBlocks; ++b) {
    hn::Store(s[b], d, sums);
    for (int32_t c = 0; c < kN; ++c) out[j + b * kN + c] = finish(sums[c]);
  }
  return j + kBlocks * kN;
}

template <int32_t kValues, class Term, class Finish>
HWY_INLINE int32_t manyInLanes(int32_t* out, const float* a, const uint8_t* t, int32_t stride, int32_t n,
                               const Term& term, const Finish& finish) {
  constexpr int32_t kN = kel_com_filter::HWY_NAMESPACE::lanes::kN;
  int32_t j = 0;
  while (j + 4 * kN <= n) j = blocksInLanes<kValues, 4>(out, a, t, stride, j, term, finish);
  while (j + kN <= n) j = blocksInLanes<kValues, 1>(out, a, t, stride, j, term, finish);
  return j;
}

int32_t L1Float128ManyV(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  return manyInLanes<128>(
      out, reinterpret_cast<const float*>(q), t, stride, n,
      [](hn::Vec<kel_com_filter::HWY_NAMESPACE::lanes::DF> x, hn::Vec<kel_com_filter::HWY_NAMESPACE::lanes::DF> y) {
        return hn::Abs(hn::Sub(x, y));
      },
      [](float sum) { return kel_com_Arm_floatToInt32(sum); });
}

// The 43 values are read in whole vectors: the body holds 128.
int32_t Cosine43ManyV(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  return manyInLanes<43>(
      out, reinterpret_cast<const float*>(q), t, stride, n,
      [](hn::Vec<kel_com_filter::HWY_NAMESPACE::lanes::DF> x, hn::Vec<kel_com_filter::HWY_NAMESPACE::lanes::DF> y) {
        return hn::Mul(x, y);
      },
      cosineOf);
}

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_desc
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_desc {

HWY_EXPORT(HammingV);
HWY_EXPORT(HammingManyV);
HWY_EXPORT(L1Int16V);
HWY_EXPORT(L1Int16ManyV);
HWY_EXPORT(L1Float43V);
HWY_EXPORT(L1Float43ManyV);
HWY_EXPORT(L1Float128ManyV);
HWY_EXPORT(Cosine43ManyV);
HWY_EXPORT(TargetV);

int32_t hamming_C(const uint8_t* a, const uint8_t* b, int32_t bound) {
  int32_t count = 0;
  for (int block = 0; block < 8; ++block) {
    for (int i = 0; i < 16; ++i) count += __builtin_popcount(static_cast<unsigned>(a[16 * block + i] ^ b[16 * block + i]));
    if (count > bound) return count;
  }
  return count;
}

void hammingMany_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  for (int32_t j = 0; j < n; ++j) out[j] = hamming_C(q, t + static_cast<ptrdiff_t>(j) * stride, INT32_MAX);
}

int32_t l1Int16_C(const int16_t* a, const int16_t* b) {
  int32_t sum = 0;
  for (int k = 0; k < 43; ++k) {
    const int32_t d = static_cast<int32_t>(a[k]) - b[k];
    sum += d < 0 ? -d : d;
  }
  return sum;
}

void l1Int16Many_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  for (int32_t j = 0; j < n; ++j)
    out[j] = l1Int16_C(reinterpret_cast<const int16_t*>(q),
                       reinterpret_cast<const int16_t*>(t + static_cast<ptrdiff_t>(j) * stride));
}

int32_t l1Float43_C(const float* a, const float* b) {
  float lane[4] = {0, 0, 0, 0};
  for (int k = 0; k < 40; ++k) lane[k & 3] += absDiff(a[k], b[k]);
  return finishFloat43(lane, a, b);
}

void l1Float43Many_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  for (int32_t j = 0; j < n; ++j)
    out[j] = l1Float43_C(reinterpret_cast<const float*>(q),
                         reinterpret_cast<const float*>(t + static_cast<ptrdiff_t>(j) * stride));
}

int32_t l1Float128_C(const float* a, const float* b) {
  float sum = 0;
  for (int k = 0; k < 128; ++k) sum += absDiff(a[k], b[k]);
  return kel_com_Arm_floatToInt32(sum);
}

int32_t cosine43_C(const float* a, const float* b) {
  float dot = 0;
  for (int k = 0; k < 43; ++k) dot += a[k] * b[k];
  return cosineOf(dot);
}

void l1Float128Many_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  for (int32_t j = 0; j < n; ++j)
    out[j] = l1Float128_C(reinterpret_cast<const float*>(q),
                          reinterpret_cast<const float*>(t + static_cast<ptrdiff_t>(j) * stride));
}

void cosine43Many_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  for (int32_t j = 0; j < n; ++j)
    out[j] = cosine43_C(reinterpret_cast<const float*>(q),
                        reinterpret_cast<const float*>(t + static_cast<ptrdiff_t>(j) * stride));
}

// Candidates past the last whole block take the scalar body.
void l1Float128Many(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(L1Float128ManyV)(out, q, t, stride, n);
  l1Float128Many_C(out + j, q, t + static_cast<ptrdiff_t>(j) * stride, stride, n - j);
}

void cosine43Many(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  const int32_t j = HWY_DYNAMIC_DISPATCH(Cosine43ManyV)(out, q, t, stride, n);
  cosine43Many_C(out + j, q, t + static_cast<ptrdiff_t>(j) * stride, stride, n - j);
}

int32_t hamming(const uint8_t* a, const uint8_t* b, int32_t bound) { return HWY_DYNAMIC_DISPATCH(HammingV)(a, b, bound); }
void hammingMany(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  HWY_DYNAMIC_DISPATCH(HammingManyV)(out, q, t, stride, n);
}
int32_t l1Int16(const int16_t* a, const int16_t* b) { return HWY_DYNAMIC_DISPATCH(L1Int16V)(a, b); }
void l1Int16Many(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  HWY_DYNAMIC_DISPATCH(L1Int16ManyV)(out, q, t, stride, n);
}
int32_t l1Float43(const float* a, const float* b) { return HWY_DYNAMIC_DISPATCH(L1Float43V)(a, b); }
void l1Float43Many(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n) {
  HWY_DYNAMIC_DISPATCH(L1Float43ManyV)(out, q, t, stride, n);
}
int64_t distanceSimdTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

}  // namespace kel_vc_desc
#endif  // HWY_ONCE
