// kel-test-labels: simd
// The integral-histogram row kernels' vector bodies against their scalar
// bodies on every instruction set this machine runs: integral rows of 1 to
// 67 slots with every stretch of counted pixels, with and without a row
// above and each scale factor; output rows of 1 to 67 pixels of each form
// from integral rows built from pixels and from wild 32-bit values (negative
// counts, quotients beyond every range), weights at and around the 1e-9
// cut. Every row is exactly its size, at an odd address (4 bytes off for
// 32-bit rows) with guard bytes after.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "common/filter/hist_smooth_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_com_filter::kHistBins;
using kel_test::GuardedRows;

class HistSmoothSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(HistSmoothSimd);

uint32_t* words(GuardedRows& g) { return reinterpret_cast<uint32_t*>(g.data()); }

// n random bytes at an odd address.
struct Bytes {
  GuardedRows g;
  Bytes(int32_t n, std::mt19937& rng) : g(1, n) { kel_test::randomBytes(rng, g.data(), g.bytes()); }
  uint8_t* p() { return g.data(); }
};

TEST_P(HistSmoothSimd, BuildRow) {
  std::mt19937 rng(7);
  for (int32_t slots = 1; slots <= 67; ++slots) {
    for (int variant = 0; variant < 6; ++variant) {
      SCOPED_TRACE(std::to_string(slots) + " slots, variant " + std::to_string(variant));
      const int32_t n = slots * kHistBins;
      GuardedRows prev(1, n * 4, 0, 4), want(1, n * 4, 0xA5, 4), got(1, n * 4, 0xA5, 4);
      kel_test::randomBytes(rng, prev.data(), prev.bytes());
      memset(prev.data(), 0, sizeof(uint32_t) * kHistBins);  // every integral row starts with a zero slot
      // Counted slots: all but the leading one, none, or a stretch inside.
      int32_t first = 1, last = slots;
      if (variant == 1) first = last = slots;
      if (variant >= 2 && slots > 1) {
        first = 1 + (int32_t)(rng() % (slots - 1));
        last = first + (int32_t)(rng() % (slots - first + 1));
      }
      Bytes key(slots, rng), a(slots, rng), b(slots, rng);
      kel_com_filter::HistBuildRow row = {nullptr, variant == 3 ? nullptr : words(prev), slots, first, last,
                                          key.p(), variant >= 4 ? a.p() : nullptr, variant == 5 ? 3 : 0,
                                          variant % 2 == 0 ? b.p() : nullptr};
      row.cur = words(want);
      kel_com_filter::histBuildRow_C(row);
      row.cur = words(got);
      kel_com_filter::histBuildRow(row);
      ASSERT_EQ(want.all(), got.all());
      ASSERT_TRUE(got.guardIntact());
    }
  }
}

// Rings of two rows (bottom, top) per kind, the table and records of a form.
struct OutCase {
  std::vector<GuardedRows> rows;
  std::vector<float> table, records;
  OutCase(kel_com_filter::HistForm form, int32_t slots, bool wild, std::mt19937& rng) {
    const int32_t n = slots * kHistBins + kel_com_filter::kHistPad;
    for (int i = 0; i < 4; ++i) rows.emplace_back(1, n * 4, 0, 4);
    // Integral rows of random pixels: the top rows (2, 3) first, the bottom
    // rows (0, 1) going on from them; counts in 0 and 2, value sums in 1 and 3.
    for (int i : {3, 2, 1, 0}) {
      if (wild) {
        kel_test::randomBytes(rng, rows[i].data(), rows[i].bytes());
        continue;
      }
      std::vector<uint8_t> key(slots), scale(slots);
      for (int32_t s = 0; s < slots; ++s) key[s] = (uint8_t)rng(), scale[s] = (uint8_t)rng();
      const kel_com_filter::HistBuildRow b = {words(rows[i]), i < 2 ? words(rows[i + 2]) : nullptr,
                                              slots, 1, slots, key.data(), nullptr, 0,
                                              i % 2 == 1 ? scale.data() : nullptr};
      kel_com_filter::histBuildRow_C(b);
    }
    // Weights from 0 up to 256, some at or just around the 1e-9 cut.
    table.resize(form == kel_com_filter::kHistSelf ? 513 : 256 * kHistBins);
    for (float& t : table) {
      const uint32_t r = rng();
      t = r % 7 == 0 ? 1e-9f : r % 7 == 1 ? 1.1e-9f : r % 7 == 2 ? 0.0f : (float)(r % 65536) / 256.0f;
    }
    records.resize(256 * kel_com_filter::kHistRecord);
    kel_com_filter::histRecords(records.data(), table.data(), form);
  }
  const uint32_t* at(int i) { return reinterpret_cast<const uint32_t*>(rows[i].data()); }
};

// The pixels the vector body of an output row does on the set under test:
// whole groups of its float lanes (at most 8); none where a lane is a pixel.
int32_t wholeGroups(int64_t target, int32_t n) {
  const int32_t lanes = target == HWY_SCALAR ? 1 : (target <= HWY_AVX2 ? 8 : 4);
  return lanes == 1 ? 0 : n - n % lanes;
}

TEST_P(HistSmoothSimd, OutputRow) {
  std::mt19937 rng(11);
  const kel_com_filter::HistForm forms[] = {kel_com_filter::kHistSelf, kel_com_filter::kHistGuided,
                                            kel_com_filter::kHistWeighted};
  for (kel_com_filter::HistForm form : forms) {
    for (int32_t n = 1; n <= 67; ++n) {
      for (int variant = 0; variant < 4; ++variant) {
        const bool wild = variant >= 2, top = variant % 2 == 1;
        const int32_t radius = (int32_t)(rng() % 5), left = (int32_t)(rng() % 3), right = left + 2 * radius + 1;
        SCOPED_TRACE("form " + std::to_string(form) + ", " + std::to_string(n) + " pixels, variant " +
                     std::to_string(variant));
        OutCase c(form, right + n, wild, rng);
        Bytes src(n, rng), guide(n, rng);
        GuardedRows want(1, n), got(1, n);
        kel_com_filter::HistOutRow row = {form, want.data(), src.p(), guide.p(), {c.at(0), c.at(1)},
                                          {top ? c.at(2) : nullptr, top ? c.at(3) : nullptr}, right, left, n,
                                          c.table.data(), c.records.data()};
        kel_com_filter::histOutRow_C(row, 0);
        row.out = got.data();
        const int32_t done = kel_com_filter::histOutRow(row);
        ASSERT_EQ(wholeGroups(GetParam(), n), done);
        kel_com_filter::histOutRow_C(row, done);
        ASSERT_EQ(want.all(), got.all());
        ASSERT_TRUE(got.guardIntact());
      }
    }
  }
}

}  // namespace
