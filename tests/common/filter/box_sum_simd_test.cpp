// kel-test-labels: simd
// Box sums in kind (FLOAT, INT32, UINT16), whose column pass runs as a vector
// body: digests of whole sums recorded from the column-by-column pass, on
// every instruction set, and the column step against its scalar body at
// widths 1 to 67 from odd first columns, with guard samples past the end.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/filter/box_sum.h"
#include "common/filter/box_sum_vec.h"
#include "tests/common/filter/box_testing.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_box_test::Img;
using kel_box_test::Ops;

// Finite floats with fractions, so that every addition rounds; integers over
// their whole range, so that the sums wrap.
void fill(kel_com_Image* img, uint32_t seed) {
  std::mt19937 gen(seed);
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + static_cast<size_t>(y) * img->stride[0];
    for (int32_t x = 0; x < img->width; ++x) {
      if (img->format == KEL_COM_PF_FLOAT) {
        const float v = static_cast<float>(static_cast<int32_t>(gen() % 2000001) - 1000000) / 997.0f;
        memcpy(row + 4 * x, &v, 4);
      } else if (img->format == KEL_COM_PF_INT32) {
        const uint32_t v = gen();
        memcpy(row + 4 * x, &v, 4);
      } else {
        const uint16_t v = static_cast<uint16_t>(gen());
        memcpy(row + 2 * x, &v, 2);
      }
    }
  }
}

class BoxSumSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(BoxSumSimd);

TEST_P(BoxSumSimd, SumsKeepTheirDigests) {
  const struct {
    int format;
    const char* name;
  } kinds[] = {{KEL_COM_PF_FLOAT, "float"}, {KEL_COM_PF_INT32, "int32"}, {KEL_COM_PF_UINT16, "uint16"}};
  const int sizes[][2] = {{9, 7}, {17, 33}, {67, 20}, {130, 9}};
  std::map<std::string, uint64_t> got;
  for (const auto& k : kinds)
    for (const auto& s : sizes) {
      kel_test::Fnv h;
      for (int window : {1, 3, 5, 9})
        for (bool inPlace : {false, true}) {
          Ops ops(false);
          Img src(&ops.ctx, s[0], s[1], k.format), dst(&ops.ctx, s[0], s[1], k.format);
          fill(&src.i, static_cast<uint32_t>(window * 1000 + s[0] * 7 + s[1]));
          fill(&dst.i, 5);  // a refused call leaves it as it was
          kel_com_Image* out = inPlace ? &src.i : &dst.i;
          const kel_com_Status st = kel_com_ImageOps_boxSum(&ops.ops, out, &src.i, window);
          h.add(&st, sizeof st);
          const std::vector<uint8_t> bytes = inPlace ? src.bytes() : dst.bytes();
          h.add(bytes.data(), bytes.size());
        }
      got[std::string(k.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1])] = h.h;
    }
  kel_test::expectDigests(got, {
                                     {"float 130x9", 0xce2433725c9b5df7ull},
                                     {"float 17x33", 0xea8b0c8d0f4fef8bull},
                                     {"float 67x20", 0x28b855a88352148full},
                                     {"float 9x7", 0xa043a3354f8ab17cull},
                                     {"int32 130x9", 0x7651fffbb78f7fefull},
                                     {"int32 17x33", 0x762ff8a0ee39527bull},
                                     {"int32 67x20", 0x05983665c720d41full},
                                     {"int32 9x7", 0x6081960d02e5b7f2ull},
                                     {"uint16 130x9", 0x43fb62799603f3cfull},
                                     {"uint16 17x33", 0x1cb2a8c492b4ea37ull},
                                     {"uint16 67x20", 0x61bc37d1374c6c47ull},
                                     {"uint16 9x7", 0xbde449baca425033ull},
                                 });
}

// The column step against its scalar body: rows of exactly the samples read,
// one byte past an aligned start (no sample alignment), guard bytes after
// the written row, every first column 0 to 3 and every end up to 67.
TEST_P(BoxSumSimd, ColumnStepEqualsItsScalarBody) {
  using Step = void (*)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t);
  const struct {
    Step vec, scalar;
    int32_t size;
    bool isFloat;
  } kinds[] = {{kel_com_filter::boxColumnStepFloat, kel_com_filter::boxColumnStepFloat_C, 4, true},
               {kel_com_filter::boxColumnStepInt32, kel_com_filter::boxColumnStepInt32_C, 4, false},
               {kel_com_filter::boxColumnStepUint16, kel_com_filter::boxColumnStepUint16_C, 2, false}};
  std::mt19937 gen(45);
  for (const auto& k : kinds)
    for (int32_t x1 = 1; x1 <= 67; ++x1)
      for (int32_t x0 = 0; x0 < 4 && x0 < x1; ++x0) {
        const size_t bytes = static_cast<size_t>(x1) * k.size;
        std::vector<uint8_t> rows[3];
        for (std::vector<uint8_t>& r : rows) {
          r.resize(bytes + 1);
          for (size_t b = 1; b < r.size(); ++b) r[b] = static_cast<uint8_t>(gen());
          if (k.isFloat)  // finite values with fractions
            for (int32_t x = 0; x < x1; ++x) {
              const float v = static_cast<float>(static_cast<int32_t>(gen() % 2000001) - 1000000) / 997.0f;
              memcpy(&r[1 + static_cast<size_t>(x) * 4], &v, 4);
            }
        }
        std::vector<uint8_t> want(bytes + 17, 0xA5), got(bytes + 17, 0xA5);
        k.scalar(&want[1], &rows[0][1], &rows[1][1], &rows[2][1], x0, x1);
        k.vec(&got[1], &rows[0][1], &rows[1][1], &rows[2][1], x0, x1);
        ASSERT_TRUE(want == got) << "size " << k.size << " columns " << x0 << ".." << x1;
      }
}

}  // namespace
