// kel-test-labels: simd
// The descriptor distances' vector bodies on every instruction set this
// machine runs, against their scalar bodies: whole 528-byte records packed
// off every vector alignment (bit strings at odd addresses) with guard bytes
// after the last one, 1 to 67 of them, random bodies and near twins, junk in
// the body bytes a distance does not use, extreme int16 values, negative
// zeros and saturating float sums, and every bound of the Hamming count's
// early exit; the 128-float L1 and the cosine scored many at once, one
// candidate per lane.
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/alignkit/descriptor_distance_vec.h"
#include "engine/alignkit/descriptors.h"
#include "tests/support/simd_testing.h"

namespace {

using namespace kel_vc_desc;

constexpr int32_t kRecord = static_cast<int32_t>(sizeof(kel_vc_FeatureDescriptor));
static_assert(kRecord == 528, "record size");
constexpr int32_t kBody = 16;

class DescriptorDistanceSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(DescriptorDistanceSimd);

// n records in a guarded buffer, `skew` bytes past an aligned start: an odd
// address for the bit strings, one off every vector alignment but aligned to
// the element for int16 and float values.
struct Records {
  kel_test::GuardedRows rows;
  Records(int n, int kind) : rows(n, kRecord, 0xA5, kind == 2 ? 1 : 4) {}
  uint8_t* body(int j) { return rows.row(j) + kBody; }
};

void fillValues(std::mt19937& g, uint8_t* body, int kind) {
  switch (kind) {
    case 0: {  // int16 over the whole range, extremes often
      int16_t* v = reinterpret_cast<int16_t*>(body);
      for (int k = 0; k < 43; ++k) {
        const uint32_t r = g() % 8;
        v[k] = r == 0 ? INT16_MIN : r == 1 ? INT16_MAX : static_cast<int16_t>(g());
      }
      break;
    }
    case 1:
    case 3:
    case 4: {  // floats: small, zeros of both signs, huge (saturating sums); all 128 for kind 3
      float* v = reinterpret_cast<float*>(body);
      for (int k = 0; k < (kind == 3 ? 128 : 43); ++k) {
        const uint32_t r = g() % 16;
        v[k] = r == 0 ? 0.0f : r == 1 ? -0.0f : r == 2 ? 3.0e34f : static_cast<float>(static_cast<int>(g() % 20001) - 10000) / 50000.0f;
      }
      break;
    }
    default: kel_test::randomBytes(g, body, 128); break;
  }
}

// The Many forms of each kind: 0 int16 L1, 1 float L1 of 43, 2 Hamming,
// 3 float L1 of 128, 4 cosine of 43.
typedef void (*Many)(int32_t*, const uint8_t*, const uint8_t*, int32_t, int32_t);
const Many kScalarMany[] = {l1Int16Many_C, l1Float43Many_C, hammingMany_C, l1Float128Many_C, cosine43Many_C};
const Many kVectorMany[] = {l1Int16Many, l1Float43Many, hammingMany, l1Float128Many, cosine43Many};

TEST_P(DescriptorDistanceSimd, ManyEqualsTheScalarBodyForEveryCount) {
  ASSERT_EQ(GetParam(), distanceSimdTarget());
  std::mt19937 g(41);
  for (int kind = 0; kind < 5; ++kind) {
    for (int32_t n = 1; n <= 67; ++n) {
      Records r(n + 1, kind);  // record 0 is the query
      kel_test::randomBytes(g, r.rows.data(), r.rows.bytes());
      for (int j = 0; j <= n; ++j) fillValues(g, r.body(j), kind);
      if (n > 1) memcpy(r.body(1), r.body(0), 512);  // a twin: distance 0 (cosine: of itself)
      std::vector<int32_t> want(n + 2, -7), got(n + 2, -7);
      kScalarMany[kind](want.data(), r.body(0), r.body(1), kRecord, n);
      kVectorMany[kind](got.data(), r.body(0), r.body(1), kRecord, n);
      ASSERT_EQ(want, got) << "kind " << kind << " n " << n;
      ASSERT_TRUE(r.rows.guardIntact());
    }
  }
}

TEST_P(DescriptorDistanceSimd, SingleDistancesEqualTheScalarBody) {
  ASSERT_EQ(GetParam(), distanceSimdTarget());
  std::mt19937 g(43);
  for (int round = 0; round < 3000; ++round) {
    const int kind = round % 3;
    Records r(2, kind);
    kel_test::randomBytes(g, r.rows.data(), r.rows.bytes());
    fillValues(g, r.body(0), kind);
    fillValues(g, r.body(1), kind);
    if (round % 5 == 0) memcpy(r.body(1), r.body(0), 128 - round % 128);
    switch (kind) {
      case 0: {
        const int16_t* a = reinterpret_cast<const int16_t*>(r.body(0));
        const int16_t* b = reinterpret_cast<const int16_t*>(r.body(1));
        ASSERT_EQ(l1Int16_C(a, b), l1Int16(a, b));
        break;
      }
      case 1: {
        const float* a = reinterpret_cast<const float*>(r.body(0));
        const float* b = reinterpret_cast<const float*>(r.body(1));
        ASSERT_EQ(l1Float43_C(a, b), l1Float43(a, b));
        break;
      }
      default:
        // Every bound around the counts of the first blocks, and none.
        for (const int32_t bound : {-1, 0, 1, 5, 20, 63, 64, 65, 128, 256, 511, 512, INT32_MAX})
          ASSERT_EQ(hamming_C(r.body(0), r.body(1), bound), hamming(r.body(0), r.body(1), bound)) << bound;
        break;
    }
    ASSERT_TRUE(r.rows.guardIntact());
  }
}

// The record-level functions, which the matcher and the lists use, are the
// dispatched bodies: an exact oracle for each, written out here.
TEST_P(DescriptorDistanceSimd, RecordDistancesKeepTheirDefinitions) {
  ASSERT_EQ(GetParam(), distanceSimdTarget());
  std::mt19937 g(47);
  kel_vc_FeatureDescriptor a, b;
  for (int round = 0; round < 500; ++round) {
    kel_test::randomBytes(g, reinterpret_cast<uint8_t*>(&a), sizeof a);
    kel_test::randomBytes(g, reinterpret_cast<uint8_t*>(&b), sizeof b);
    // Hamming with the bound 0: the count of the first block that differs.
    int32_t first = 0;
    for (int block = 0; block < 8 && first == 0; ++block)
      for (int i = 0; i < 16; ++i) first += __builtin_popcount((unsigned)(a.body[16 * block + i] ^ b.body[16 * block + i]));
    ASSERT_EQ(first, kel_vc_Descriptor_distanceHamming(&a, &b, 0));
    int64_t l1 = 0;
    for (int k = 0; k < 43; ++k) {
      int16_t x, y;
      memcpy(&x, a.body + 2 * k, 2);
      memcpy(&y, b.body + 2 * k, 2);
      l1 += std::abs((int)x - (int)y);
    }
    ASSERT_EQ(l1, kel_vc_Descriptor_distanceL1Int16(&a, &b, 0));
  }
}

}  // namespace
