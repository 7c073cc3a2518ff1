// kel-test-labels: simd
// The vector bodies of the 3x3 mean, the sharpening and the Laplacian on
// every instruction set this machine runs: each over rows of 1 to 67 values
// at odd addresses with guard bytes after the output, against the plain
// loops' arithmetic written out here, with the count they return (a body
// that does nothing fails); the sharpening in place and at the extreme
// strengths; and the three whole filters in place at widths 1 to 67 against
// the same arithmetic over the clamped window.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/filter/filter3x3_vec.h"
#include "common/filter/gauss_small.h"
#include "common/filter/laplacian3x3.h"
#include "common/filter/sharpen3x3.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/guarded_image.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

// The most lanes of a type of `bytes` bytes that any instruction set here
// has (64-byte vectors).
constexpr int32_t maxLanes(int bytes) { return 64 / bytes; }

// A body's count: within the row, leaving less than a vector, and not 0 when
// the row holds a whole vector.
void expectCount(int32_t got, int32_t from, int32_t to, int laneBytes) {
  ASSERT_LE(from, got);
  ASSERT_LE(got, to);
  EXPECT_LT(to - got, maxLanes(laneBytes));
  if (to - from >= maxLanes(laneBytes)) {
    EXPECT_GT(got, from);
  }
}

template <typename T>
std::vector<T> randomRow(std::mt19937& rng, int32_t n) {
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(rng() >> (32 - 8 * sizeof(T)));
  return v;
}

inline int32_t sharpenRule(int32_t c, int32_t s, int32_t strength) {
  const int32_t d = (32 * strength * (9 * c - s) + 16384) >> 15;
  return std::min(std::max(((9 * c + d) * 3640 + 16384) >> 15, 0), 255);
}

class Filter3x3Simd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {
 protected:
  void SetUp() override {
    kel_test::OpsTestOf<kel_test::SimdTargetTest>::SetUp();
    ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  }
};
KEL_SIMD_TARGET_SUITE(Filter3x3Simd);

TEST_P(Filter3x3Simd, RowSumsAndMeanColumns) {
  std::mt19937 rng(31);
  for (int32_t w = 1; w <= 67; ++w) {
    SCOPED_TRACE(w);
    kel_test::GuardedRows src(1, w);
    kel_test::randomBytes(rng, src.data(), src.bytes());
    std::vector<uint16_t> sums(w + 1, 0xBEEF);
    const int32_t to = std::max(w - 1, 1);
    const int32_t got = kel_com_filter::rowSums3(sums.data(), src.data(), 1, to);
    expectCount(got, 1, to, 2);
    for (int32_t x = 1; x < got; ++x) ASSERT_EQ(src.data()[x - 1] + src.data()[x] + src.data()[x + 1], sums[x]) << x;
    for (int32_t x = got; x <= w; ++x) ASSERT_EQ(0xBEEF, sums[x]) << x;
    ASSERT_EQ(0xBEEF, sums[0]);

    // Sums of three bytes up to 765, the extremes included.
    std::vector<int16_t> r[3];
    for (auto& row : r) {
      row.resize(w);
      for (int16_t& v : row) v = static_cast<int16_t>(rng() % 4 == 0 ? (rng() & 1) * 765 : rng() % 766);
    }
    kel_test::GuardedRows out(1, w);
    const int32_t n = kel_com_filter::meanColumns3(out.data(), r[0].data(), r[1].data(), r[2].data(), w);
    expectCount(n, 0, w, 2);
    EXPECT_TRUE(out.guardIntact());
    for (int32_t x = 0; x < n; ++x)
      ASSERT_EQ(std::min(((r[0][x] + r[1][x] + r[2][x]) * 3640 + (1 << 14)) >> 15, 255), out.data()[x]) << x;
  }
}

TEST_P(Filter3x3Simd, SharpenRowAtEveryStrengthAndInPlace) {
  std::mt19937 rng(37);
  for (int32_t strength : {0, 1, 1024, 3000, -700, 32767, -32768})
    for (int32_t w = 1; w <= 67; ++w) {
      SCOPED_TRACE(testing::Message() << "w " << w << " strength " << strength);
      // Row sums of real neighbourhoods (the centre row's sum holds the
      // centre), bytes at 0 and 255 often, so that 9 c - S spans -2040..2040.
      kel_test::GuardedRows centre(1, w), out(1, w);
      auto byte = [&] { return static_cast<uint16_t>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng() >> 24); };
      // Adds draws one a statement: the operands of + have no order.
      auto plus = [&](uint16_t sum, int draws) {
        for (int i = 0; i < draws; ++i) sum = static_cast<uint16_t>(sum + byte());
        return sum;
      };
      std::vector<uint16_t> r[3];
      for (auto& row : r) row.resize(w);
      for (int32_t x = 0; x < w; ++x) {
        centre.data()[x] = static_cast<uint8_t>(byte());
        r[0][x] = plus(0, 3);
        r[1][x] = plus(centre.data()[x], 2);
        r[2][x] = plus(0, 3);
      }
      const std::vector<uint8_t> c(centre.data(), centre.data() + w);
      const int32_t n = kel_com_filter::sharpenRow(out.data(), centre.data(), r[0].data(), r[1].data(), r[2].data(),
                                                   w, strength);
      expectCount(n, 0, w, 4);
      EXPECT_TRUE(out.guardIntact());
      for (int32_t x = 0; x < n; ++x)
        ASSERT_EQ(sharpenRule(c[x], r[0][x] + r[1][x] + r[2][x], strength), out.data()[x]) << x;
      // In place: the output over its own centre row.
      const int32_t m = kel_com_filter::sharpenRow(centre.data(), centre.data(), r[0].data(), r[1].data(),
                                                   r[2].data(), w, strength);
      ASSERT_EQ(n, m);
      EXPECT_TRUE(centre.guardIntact());
      ASSERT_EQ(0, memcmp(centre.data(), out.data(), n));
      ASSERT_EQ(0, memcmp(centre.data() + n, c.data() + n, w - n));
    }
}

// Padded rows of T (one sample either side), n values each, at an address
// `skew` past an aligned one.
template <typename T>
struct PaddedRows {
  kel_test::GuardedRows block;
  explicit PaddedRows(int32_t n) : block(3, (n + 2) * static_cast<int32_t>(sizeof(T)), 0, sizeof(T)) {}
  T* row(int i) { return reinterpret_cast<T*>(block.row(i)) + 1; }
};

template <typename T, typename Body, typename Rule>
void checkLaplacian(std::mt19937& rng, Body body, Rule rule, int laneBytes) {
  for (int32_t w = 1; w <= 67; ++w) {
    SCOPED_TRACE(testing::Message() << "w " << w << " sample bytes " << sizeof(T));
    PaddedRows<T> in(w);
    for (int i = 0; i < 3; ++i) {
      const std::vector<T> v = randomRow<T>(rng, w + 2);
      memcpy(in.row(i) - 1, v.data(), sizeof(T) * (w + 2));
    }
    kel_test::GuardedRows out(1, w * static_cast<int32_t>(sizeof(T)), 0xA5, sizeof(T));
    T* o = reinterpret_cast<T*>(out.data());
    const int32_t n = body(o, in.row(0), in.row(1), in.row(2), w);
    expectCount(n, 0, w, laneBytes);
    EXPECT_TRUE(out.guardIntact());
    for (int32_t x = 0; x < n; ++x) {
      const T *a = in.row(0), *c = in.row(1), *b = in.row(2);
      ASSERT_EQ(rule(a, c, b, x), o[x]) << x;
    }
  }
}

template <typename A, typename T>
A laplacianOf(const T* a, const T* c, const T* b, int32_t x) {
  A l = static_cast<A>(8) * static_cast<A>(c[x]);
  l -= c[x - 1];
  l -= c[x + 1];
  l -= a[x - 1];
  l -= a[x];
  l -= a[x + 1];
  l -= b[x - 1];
  l -= b[x];
  l -= b[x + 1];
  return l;
}

TEST_P(Filter3x3Simd, LaplacianRowsOfEverySampleType) {
  std::mt19937 rng(41);
  checkLaplacian<uint8_t>(rng, kel_com_filter::laplacianRow8,
                          [](const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t x) {
                            const int32_t l = laplacianOf<int32_t>(a, c, b, x);
                            return static_cast<uint8_t>(std::min(std::abs(l), 255));
                          },
                          2);
  checkLaplacian<uint16_t>(rng, kel_com_filter::laplacianRow16,
                           [](const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x) {
                             const int32_t l = laplacianOf<int32_t>(a, c, b, x);
                             return static_cast<uint16_t>(std::min(std::abs(l), 65535));
                           },
                           4);
  // Floats: every rounding of the eight subtractions in their order.
  for (int32_t w = 1; w <= 67; ++w) {
    SCOPED_TRACE(w);
    PaddedRows<float> in(w);
    for (int i = 0; i < 3; ++i)
      for (int32_t x = -1; x <= w; ++x)
        in.row(i)[x] = static_cast<float>(static_cast<int32_t>(rng() % 2000001) - 1000000) / 8191.0f;
    std::vector<float> out(w, -7.0f);
    const int32_t n = kel_com_filter::laplacianRowFloat(out.data(), in.row(0), in.row(1), in.row(2), w);
    expectCount(n, 0, w, 4);
    for (int32_t x = 0; x < n; ++x) {
      const float want = laplacianOf<float>(in.row(0), in.row(1), in.row(2), x);
      ASSERT_EQ(0, memcmp(&want, &out[x], 4)) << x << ": " << want << " " << out[x];
    }
    for (int32_t x = n; x < w; ++x) ASSERT_EQ(-7.0f, out[x]);
  }
}

// The whole filters on UINT8 in place over exact-size rows at an odd
// address, widths 1 to 67, against the arithmetic over the clamped window.
TEST_P(Filter3x3Simd, FiltersInPlaceMatchTheClampedWindow) {
  std::mt19937 rng(43);
  for (int kind = 0; kind < 3; ++kind)
    for (int32_t w = 1; w <= 67; ++w) {
      const int32_t h = 1 + w % 5;
      SCOPED_TRACE(testing::Message() << "kind " << kind << " w " << w);
      kel_test::GuardedImage img(KEL_COM_PF_UINT8, w, h);
      kel_test::fillRandom(img, KEL_COM_PF_UINT8, false, rng);
      const std::vector<uint8_t> src(img.rows.data(), img.rows.data() + img.rows.bytes());
      auto at = [&](int32_t y, int32_t x) {
        return static_cast<int32_t>(
            src[static_cast<size_t>(std::min(std::max(y, 0), h - 1)) * w + std::min(std::max(x, 0), w - 1)]);
      };
      kel_com_Status st = KEL_COM_OK;
      if (kind == 0) st = kel_com_ImageOps_mean3x3(&ops_, &img.img, &img.img);
      if (kind == 1) st = kel_com_ImageOps_sharpen3x3(&ops_, &img.img, &img.img, 1500);
      if (kind == 2) st = kel_com_ImageOps_laplacian3x3(&ops_, &img.img, &img.img);
      ASSERT_EQ(KEL_COM_OK, st);
      EXPECT_TRUE(img.rows.guardIntact());
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          int32_t sum = 0;
          for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) sum += at(y + dy, x + dx);
          const int32_t c = at(y, x);
          const int32_t want = kind == 0   ? std::min((sum * 3640 + (1 << 14)) >> 15, 255)
                               : kind == 1 ? sharpenRule(c, sum, 1500)
                                           : std::min(std::abs(9 * c - sum), 255);
          ASSERT_EQ(want, img.rows.data()[static_cast<size_t>(y) * w + x]) << x << "," << y;
        }
    }
}

}  // namespace
