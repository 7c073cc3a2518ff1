// kel-test-labels: simd
// The separable maximum and minimum filters' vector bodies on every
// instruction set this machine runs: each pass over rows of 1 to 67 values at
// an odd address with guard bytes after them, against the plain rule (the
// extreme folded left to right; for floats a NaN never wins against a
// number, of two NaNs the later stays), bit for bit, with the count they
// return; and the whole filters at widths 1 to 67 in place against the same
// rule over the clamped window.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/filter/separable_rank.h"
#include "common/filter/separable_rank_vec.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/guarded_image.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

template <typename T>
T pickRule(T a, T b, bool min) {
  return ((min ? b < a : b > a) || a != a) ? b : a;
}

template <typename T>
T load(const uint8_t* p, ptrdiff_t i) {
  T v;
  memcpy(&v, p + i * static_cast<ptrdiff_t>(sizeof(T)), sizeof(T));
  return v;
}

// The most lanes of T any instruction set here has (64-byte vectors): a body
// must leave fewer values than that to the plain loop.
template <typename T>
constexpr int32_t kMaxLanes = 64 / sizeof(T);

class SeparableRankSimd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {
 protected:
  void SetUp() override {
    kel_test::OpsTestOf<kel_test::SimdTargetTest>::SetUp();
    ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  }
};
KEL_SIMD_TARGET_SUITE(SeparableRankSimd);

template <typename T, class Body>
void checkRowPass(std::mt19937& rng, Body body) {
  for (int32_t r : {1, 2})
    for (bool min : {false, true})
      for (int32_t w = 1; w <= 67; ++w) {
        kel_test::GuardedRows src(1, w * static_cast<int32_t>(sizeof(T))), out(1, w * static_cast<int32_t>(sizeof(T)));
        if (sizeof(T) == 1) {
          kel_test::randomBytes(rng, src.data(), src.bytes());
        } else {
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t u = kel_test::specialFloatBits(rng, true);
            memcpy(src.data() + 4 * x, &u, 4);
          }
        }
        const std::vector<uint8_t> before = out.all();
        const int32_t from = r < w ? r : w, to = w - r > from ? w - r : from;
        const int32_t got = body(out.data(), src.data(), from, to, r, min);
        SCOPED_TRACE(testing::Message() << "w " << w << " r " << r << " min " << min);
        ASSERT_LE(from, got);
        ASSERT_LE(got, to);
        EXPECT_LT(to - got, kMaxLanes<T>);
        if (to - from >= kMaxLanes<T>) {
          EXPECT_GT(got, from);  // a body that does nothing fails here
        }
        EXPECT_TRUE(out.guardIntact());
        for (int32_t x = 0; x < w; ++x) {
          if (x < from || x >= got) {  // untouched
            ASSERT_EQ(0, memcmp(out.data() + x * sizeof(T), before.data() + 1 + x * sizeof(T), sizeof(T))) << x;
            continue;
          }
          T m = load<T>(src.data(), x - r);
          for (int32_t k = 1; k <= 2 * r; ++k) m = pickRule(m, load<T>(src.data(), x - r + k), min);
          ASSERT_EQ(0, memcmp(out.data() + x * sizeof(T), &m, sizeof(T))) << "x " << x;
        }
      }
}

TEST_P(SeparableRankSimd, RowPassMatchesThePlainFold) {
  std::mt19937 rng(17);
  checkRowPass<uint8_t>(rng, [](uint8_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t r, bool min) {
    return kel_com_filter::separableRow8(out, s, from, to, r, min);
  });
  checkRowPass<float>(rng, [](uint8_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t r, bool min) {
    // The ring rows that the first pass writes are floats in their own
    // (aligned) block; the source rows may sit anywhere.
    std::vector<float> ring(static_cast<size_t>(to) + 1);
    const int32_t got = kel_com_filter::separableRowFloat(ring.data(), s, from, to, r, min);
    for (int32_t x = from; x < got; ++x) memcpy(out + 4 * x, &ring[x], 4);
    return got;
  });
}

template <typename T, class Body>
void checkColumns(std::mt19937& rng, Body body) {
  for (int32_t n : {3, 5})
    for (bool min : {false, true})
      for (int32_t w = 1; w <= 67; ++w) {
        std::vector<std::vector<T>> rows(n, std::vector<T>(w));
        for (auto& row : rows)
          for (T& v : row) {
            if (sizeof(T) == 1) {
              v = static_cast<T>(rng() >> 24);
            } else {
              const uint32_t u = kel_test::specialFloatBits(rng, true);
              memcpy(&v, &u, 4);
            }
          }
        std::vector<const T*> ptrs;
        for (auto& row : rows) ptrs.push_back(row.data());
        kel_test::GuardedRows out(1, w * static_cast<int32_t>(sizeof(T)));
        const int32_t got = body(out.data(), ptrs.data(), n, w, min);
        SCOPED_TRACE(testing::Message() << "w " << w << " n " << n << " min " << min);
        ASSERT_LE(0, got);
        ASSERT_LE(got, w);
        EXPECT_LT(w - got, kMaxLanes<T>);
        if (w >= kMaxLanes<T>) {
          EXPECT_GT(got, 0);
        }
        EXPECT_TRUE(out.guardIntact());
        for (int32_t x = 0; x < got; ++x) {
          T m = rows[0][x];
          for (int32_t i = 1; i < n; ++i) m = pickRule(m, rows[i][x], min);
          ASSERT_EQ(0, memcmp(out.data() + x * sizeof(T), &m, sizeof(T))) << "x " << x;
        }
      }
}

TEST_P(SeparableRankSimd, ColumnPassMatchesThePlainFold) {
  std::mt19937 rng(19);
  checkColumns<uint8_t>(rng, kel_com_filter::separableColumns8);
  checkColumns<float>(rng, kel_com_filter::separableColumnsFloat);
}

// The whole filters in place over exact-size rows at an odd address: the
// rule over each clamped window, every width from 1 to 67.
TEST_P(SeparableRankSimd, FiltersInPlaceMatchTheClampedWindow) {
  std::mt19937 rng(23);
  struct F {
    kel_com_Status (*fn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
    int32_t r;
    bool min;
  } filters[] = {{kel_com_ImageOps_max3x3Separable, 1, false},
                 {kel_com_ImageOps_min3x3Separable, 1, true},
                 {kel_com_ImageOps_max5x5Separable, 2, false}};
  for (const F& f : filters)
    for (kel_com_PixelFormat fmt : {KEL_COM_PF_UINT8, KEL_COM_PF_FLOAT})
      for (int32_t w = 1; w <= 67; ++w) {
        const int32_t h = 1 + w % 6;
        kel_test::GuardedImage img(fmt, w, h);
        kel_test::fillRandom(img, fmt, true, rng);
        const std::vector<uint8_t> src = img.all();
        ASSERT_EQ(KEL_COM_OK, f.fn(&ops_, &img.img, &img.img));
        EXPECT_TRUE(img.rows.guardIntact());
        const int32_t bytes = kel_test::sampleBytesOf(fmt);
        const uint8_t* s = src.data() + 1;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            auto at = [&](int32_t yy, int32_t xx) {
              yy = yy < 0 ? 0 : yy >= h ? h - 1 : yy;
              xx = xx < 0 ? 0 : xx >= w ? w - 1 : xx;
              return s + (static_cast<size_t>(yy) * w + xx) * bytes;
            };
            if (fmt == KEL_COM_PF_UINT8) {
              uint8_t m = *at(y, x);
              for (int32_t dy = -f.r; dy <= f.r; ++dy)
                for (int32_t dx = -f.r; dx <= f.r; ++dx) m = f.min ? std::min(m, *at(y + dy, x + dx)) : std::max(m, *at(y + dy, x + dx));
              ASSERT_EQ(m, img.rows.data()[static_cast<size_t>(y) * w + x]) << w << " " << x << "," << y;
            } else {
              float m = load<float>(at(y, x), 0);
              bool number = false;
              for (int32_t dy = -f.r; dy <= f.r; ++dy)
                for (int32_t dx = -f.r; dx <= f.r; ++dx) {
                  const float v = load<float>(at(y + dy, x + dx), 0);
                  if (v == v && (!number || (f.min ? v < m : v > m))) m = v, number = true;
                }
              const float got = load<float>(img.rows.data(), static_cast<ptrdiff_t>(y) * w + x);
              if (number) {
                // By value: which zero of two comes out depends on the ring's
                // order, which the pass tests above pin down.
                ASSERT_EQ(got, m) << w << " " << x << "," << y;
              } else {
                ASSERT_NE(got, got) << w << " " << x << "," << y;  // a window all NaN stays NaN
              }
            }
          }
      }
}

}  // namespace
