// kel-test-labels: simd
// The guided filter's 16-bit, float and 32-bit-sums window coefficient
// kernels, the block coefficients, the squared-guide pre-smoothing and the
// 8-bit combination of the border rows give, on every instruction set this
// machine runs, the bytes their scalar bodies gave before they had vector
// bodies: digests of the status and every output byte over widths 1 to 67 and
// a wide one, window lengths, shifts and smoothing constants, from sums drawn
// both as real windows (variance near 0 of either sign after rounding) and as
// arbitrary values. A case without its recorded digest prints its line.
#include <stdint.h>
#include <string.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/guided_kernels.h"
#include "common/image/image.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

template <typename T>
void put(kel_com_Image* img, int y, int x, T v) {
  memcpy(img->plane[0] + static_cast<size_t>(y) * img->stride[0] + x * sizeof(T), &v, sizeof(T));
}

void addImage(kel_test::Fnv& f, const kel_com_Image& img, int32_t bpp) {
  for (int32_t y = 0; y < img.height; ++y)
    f.add(img.plane[0] + static_cast<size_t>(y) * img.stride[0], static_cast<size_t>(img.width) * bpp);
}

class GuidedKernelsGolden : public kel_test::SimdCtxTest {
 protected:
  kel_com_Image* make(int32_t w, int32_t h, kel_com_PixelFormat f) {
    imgs_.emplace_back();
    kel_com_Image* img = &imgs_.back();
    kel_com_Image_init(img, &ctx_);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(img, w, h, nullptr, f));
    memset(img->plane[0], 0x5C, static_cast<size_t>(img->stride[0]) * h);
    return img;
  }
  void TearDown() override {
    for (kel_com_Image& i : imgs_) kel_com_Image_destroy(&i);
    imgs_.clear();
    SimdCtxTest::TearDown();
  }
  std::deque<kel_com_Image> imgs_;  // jobs hold the records' addresses
};
KEL_SIMD_TARGET_SUITE(GuidedKernelsGolden);

std::vector<int32_t> widths() {
  std::vector<int32_t> w;
  for (int32_t i = 1; i <= 67; ++i) w.push_back(i);
  w.push_back(301);
  return w;
}

TEST_P(GuidedKernelsGolden, WindowCoefficientsKeepTheirDigests) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  std::map<std::string, uint64_t> got;
  const float epsilons[] = {0.25f, 20.0f, 3000.0f};
  for (int task : {KEL_COM_GUIDED_COEF16, KEL_COM_GUIDED_COEF_FLOAT, KEL_COM_GUIDED_COEF_FLOAT_SECOND}) {
    const bool isFloat = task != KEL_COM_GUIDED_COEF16;
    for (int shift = 0; shift <= 2; ++shift)
      for (int len : {1, 5, 11}) {
        kel_test::Fnv f;
        std::mt19937 rng(static_cast<uint32_t>(task * 100 + shift * 10 + len));
        for (int32_t w : widths()) {
          const int32_t h = 3;
          const kel_com_PixelFormat sf = isFloat ? KEL_COM_PF_FLOAT : KEL_COM_PF_UINT16;
          kel_com_Image* s = make(w, h, sf);
          kel_com_Image* q = make(w, h, isFloat ? KEL_COM_PF_FLOAT : KEL_COM_PF_INT32);
          const int32_t n = len << (2 * shift);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
              // A real window of n samples of up to 10 bits (or 8 bits for a
              // sum that must fit 16 bits), or arbitrary sums.
              uint32_t sum = 0, sumSq = 0;
              const uint32_t mode = rng() % 4;
              if (mode < 3) {
                const uint32_t top = isFloat ? 256u : (n * 1023u <= 65535u ? 1024u : 65536u / n);
                const uint32_t base = rng() % top, spread = mode == 0 ? 0 : (mode == 1 ? 2 : top);
                for (int32_t i = 0; i < n; ++i) {
                  uint32_t v = base + (spread ? rng() % spread : 0);
                  if (v >= top) v = top - 1;
                  sum += v;
                  sumSq += v * v;
                }
              } else {
                sum = rng() & 0xFFFFu;
                sumSq = rng();
              }
              if (isFloat) {
                put<float>(s, y, x, static_cast<float>(sum) / 255.0f);
                put<float>(q, y, x, static_cast<float>(sumSq) / 65025.0f);
              } else {
                put<uint16_t>(s, y, x, static_cast<uint16_t>(sum));
                put<uint32_t>(q, y, x, sumSq);
              }
            }
          for (float eps : epsilons) {
            kel_com_Image* a = make(w, h, isFloat ? KEL_COM_PF_FLOAT : KEL_COM_PF_UINT16);
            kel_com_Image* b = make(w, h, isFloat ? KEL_COM_PF_FLOAT : KEL_COM_PF_UINT16);
            kel_com_GuidedCoefJob job = {a, b, s, q, len, eps, static_cast<uint8_t>(shift)};
            const kel_com_Status st = kel_com_Task_parallelFor(nullptr, &kel_com_GuidedKernel_tasks[task], &job, h);
            f.add(&st, sizeof st);
            addImage(f, *a, isFloat ? 4 : 2);
            addImage(f, *b, isFloat ? 4 : 2);
          }
        }
        got["coef task " + std::to_string(task) + " shift " + std::to_string(shift) + " L " + std::to_string(len)] =
            f.h;
      }
  }
  kel_test::expectDigests(got, {
                                  {"coef task 1 shift 0 L 1", 0x76d5461d423d8196ull},
                                  {"coef task 1 shift 0 L 11", 0x94177d525ccc34e5ull},
                                  {"coef task 1 shift 0 L 5", 0xa0a53bd20d181e0dull},
                                  {"coef task 1 shift 1 L 1", 0xf41a3c866bfdac98ull},
                                  {"coef task 1 shift 1 L 11", 0xc94ef0ce1a774805ull},
                                  {"coef task 1 shift 1 L 5", 0x58d1fd3472885be2ull},
                                  {"coef task 1 shift 2 L 1", 0xe76cbee64b60c59bull},
                                  {"coef task 1 shift 2 L 11", 0xc16f45cb37869a42ull},
                                  {"coef task 1 shift 2 L 5", 0xdf96351c8abcc727ull},
                                  {"coef task 3 shift 0 L 1", 0x2d48bed3e5732bc2ull},
                                  {"coef task 3 shift 0 L 11", 0x69edd823484b32d9ull},
                                  {"coef task 3 shift 0 L 5", 0x7ad4170432a1bac5ull},
                                  {"coef task 3 shift 1 L 1", 0x584cfe3f883e8692ull},
                                  {"coef task 3 shift 1 L 11", 0x6a170ce6ab0a36aaull},
                                  {"coef task 3 shift 1 L 5", 0x45e880efc97e6532ull},
                                  {"coef task 3 shift 2 L 1", 0x085f600f334c546eull},
                                  {"coef task 3 shift 2 L 11", 0x7ac96c9056a1aef8ull},
                                  {"coef task 3 shift 2 L 5", 0x03df423454118ed2ull},
                                  {"coef task 5 shift 0 L 1", 0x8cfae04cf07e30a3ull},
                                  {"coef task 5 shift 0 L 11", 0xd91c3995529e6fd5ull},
                                  {"coef task 5 shift 0 L 5", 0x725b2e55085368d3ull},
                                  {"coef task 5 shift 1 L 1", 0xfdf0d04216e6bdf8ull},
                                  {"coef task 5 shift 1 L 11", 0xc7cc70a52610e05eull},
                                  {"coef task 5 shift 1 L 5", 0xd67f10a4709fd70cull},
                                  {"coef task 5 shift 2 L 1", 0x32df792174d09fc9ull},
                                  {"coef task 5 shift 2 L 11", 0x9730bbdbc81bab68ull},
                                  {"coef task 5 shift 2 L 5", 0xca3eeea7962dfef1ull},
                              });
}

TEST_P(GuidedKernelsGolden, SquareSmoothingKeepsItsDigests) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  std::map<std::string, uint64_t> got;
  for (int task : {KEL_COM_GUIDED_SQUARE_SMOOTH8, KEL_COM_GUIDED_SQUARE_SMOOTH16}) {
    const bool wide = task == KEL_COM_GUIDED_SQUARE_SMOOTH16;
    for (int shift = 0; shift <= 2; ++shift) {
      kel_test::Fnv f;
      std::mt19937 rng(static_cast<uint32_t>(task * 10 + shift));
      const int32_t n = 1 << (2 * shift);
      for (int32_t w : widths())
        for (float eps : {0.5f, 40.0f, 9000.0f}) {
          const int32_t h = 5;
          kel_com_Image* g = make(w, h, wide ? KEL_COM_PF_UINT16 : KEL_COM_PF_UINT8);
          kel_com_Image* q = make(w, h, wide ? KEL_COM_PF_INT32 : KEL_COM_PF_UINT16);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
              // Block sums of n pixels (10-bit with the 16-bit guide); the
              // 8-bit guide holds one value whose square may be spread.
              const uint32_t mode = rng() % 3;
              if (wide) {
                uint32_t sum = 0, sumSq = 0;
                const uint32_t base = rng() % 1024, spread = mode == 0 ? 0 : (mode == 1 ? 3 : 1024);
                for (int32_t i = 0; i < n; ++i) {
                  uint32_t v = base + (spread ? rng() % spread : 0);
                  if (v > 1023) v = 1023;
                  sum += v;
                  sumSq += v * v;
                }
                put<uint16_t>(g, y, x, static_cast<uint16_t>(sum));
                put<uint32_t>(q, y, x, sumSq);
              } else {
                const uint32_t v = rng() & 0xFF, sq = (v * v + n - 1) / n;
                const uint32_t extra = mode == 0 ? 0 : (mode == 1 ? rng() % 4 : rng() % (65536 - sq));
                put<uint8_t>(g, y, x, static_cast<uint8_t>(v));
                put<uint16_t>(q, y, x, static_cast<uint16_t>(sq + extra));
              }
            }
          kel_com_GuidedSquareSmoothJob job = {};
          job.square = q;
          job.guide = g;
          job.shift = static_cast<uint8_t>(shift);
          job.eps = eps;
          const kel_com_Status st = kel_com_Task_parallelFor(nullptr, &kel_com_GuidedKernel_tasks[task], &job, 4);
          f.add(&st, sizeof st);
          addImage(f, *q, wide ? 4 : 2);
        }
      got["square task " + std::to_string(task) + " shift " + std::to_string(shift)] = f.h;
    }
  }
  kel_test::expectDigests(got, {
                                  {"square task 7 shift 0", 0x008355733e8c353eull},
                                  {"square task 7 shift 1", 0xcd4e0c04b84765c6ull},
                                  {"square task 7 shift 2", 0x71205a7ce93f3f9eull},
                                  {"square task 8 shift 0", 0x92a3202632cdd0b7ull},
                                  {"square task 8 shift 1", 0x35931b55e44cf414ull},
                                  {"square task 8 shift 2", 0x254af5cf317540e5ull},
                              });
}

// The byte-output kernels that divide their first floor(W/8)*8 pixels by the
// reciprocal estimate: the window coefficients from 32-bit and from 16-bit
// sums (whose vector bodies are one) and the block coefficients. Sums of real
// windows or blocks (flat ones, whose variance rounds to either side of 0,
// and ones whose mean passes 255), and arbitrary sums of 2^31 and more;
// smoothing constants from the ordinary ones to a subnormal and a huge one,
// whose estimates leave the ordinary range, and a negative one that drives
// the gain past its byte.
TEST_P(GuidedKernelsGolden, ByteCoefficientKernelsKeepTheirDigests) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  std::map<std::string, uint64_t> got;
  const float epsilons[] = {0.25f, 20.0f, 3000.0f, 1e-40f, 3e38f, -0.5f};
  // Sums of n samples, of 8 bits (and of 10 in every other window of the
  // 32-bit sums): flat, spread by 3, spread over the range; or arbitrary sums
  // (the 32-bit sums of 2^31 and more half the time, the 16-bit ones wrapped).
  auto sums = [&](std::mt19937& rng, int32_t w, int32_t h, kel_com_PixelFormat sf, int32_t n, kel_com_Image** s,
                  kel_com_Image** q) {
    *s = make(w, h, sf);
    *q = make(w, h, KEL_COM_PF_INT32);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t top = sf == KEL_COM_PF_INT32 && (x + y) % 2 == 0 ? 1024u : 256u, mode = rng() % 4;
        uint32_t sum = 0, sumSq = 0;
        if (mode == 3) {
          sum = rng();
          sumSq = rng();
        } else {
          const uint32_t base = rng() % top, spread = mode == 0 ? 0 : (mode == 1 ? 3 : top);
          for (int32_t i = 0; i < n; ++i) {
            uint32_t v = base + (spread ? rng() % spread : 0);
            if (v >= top) v = top - 1;
            sum += v;
            sumSq += v * v;
          }
        }
        if (sf == KEL_COM_PF_INT32)
          put<uint32_t>(*s, y, x, sum);
        else
          put<uint16_t>(*s, y, x, static_cast<uint16_t>(sum));
        put<uint32_t>(*q, y, x, sumSq);
      }
  };
  for (int shift = 0; shift <= 2; ++shift) {
    for (int len : {1, 5, 11})
      for (const bool wide : {true, false}) {  // the 32-bit-sums kernel, the 8-bit class's
        kel_test::Fnv f;
        std::mt19937 rng(static_cast<uint32_t>((wide ? 200 : 400) + shift * 10 + len));
        for (int32_t w : widths()) {
          const int32_t h = 3;
          kel_com_Image *s, *q;
          sums(rng, w, h, wide ? KEL_COM_PF_INT32 : KEL_COM_PF_UINT16, len << (2 * shift), &s, &q);
          for (float eps : epsilons) {
            kel_com_Image* a = make(w, h, KEL_COM_PF_UINT8);
            kel_com_Image* b = make(w, h, KEL_COM_PF_UINT8);
            kel_com_GuidedCoefJob job = {a, b, s, q, len, eps, static_cast<uint8_t>(shift)};
            const int task = wide ? KEL_COM_GUIDED_COEF_SUMS32 : KEL_COM_GUIDED_COEF8;
            const kel_com_Status st = kel_com_Task_parallelFor(nullptr, &kel_com_GuidedKernel_tasks[task], &job, h);
            f.add(&st, sizeof st);
            addImage(f, *a, 1);
            addImage(f, *b, 1);
          }
        }
        got[std::string(wide ? "sums32" : "sums16") + " shift " + std::to_string(shift) + " L " + std::to_string(len)] =
            f.h;
      }
    kel_test::Fnv f;
    std::mt19937 rng(static_cast<uint32_t>(300 + shift));
    for (int32_t w : widths()) {
      const int32_t h = 3;
      kel_com_Image *s, *q;
      sums(rng, w, h, KEL_COM_PF_UINT16, 1 << (2 * shift), &s, &q);
      for (float eps : epsilons) {
        kel_com_Image* a = make(w, h, KEL_COM_PF_UINT8);
        kel_com_Image* b = make(w, h, KEL_COM_PF_UINT8);
        kel_com_GuidedBlockCoefJob job = {a, b, s, q, eps, static_cast<uint8_t>(shift)};
        const kel_com_Status st =
            kel_com_Task_parallelFor(nullptr, &kel_com_GuidedKernel_tasks[KEL_COM_GUIDED_BLOCK_COEF], &job, h);
        f.add(&st, sizeof st);
        addImage(f, *a, 1);
        addImage(f, *b, 1);
      }
    }
    got["block shift " + std::to_string(shift)] = f.h;
  }
  kel_test::expectDigests(got, {
                                  {"block shift 0", 0xb5b9176bd88ea49bull},
                                  {"block shift 1", 0x7a1ff671b0fb4753ull},
                                  {"block shift 2", 0xde38e8137901c56dull},
                                  {"sums16 shift 0 L 1", 0x04939c6b859e38bcull},
                                  {"sums16 shift 0 L 11", 0x96d735ce93979cd7ull},
                                  {"sums16 shift 0 L 5", 0x895e6d1c15825e7full},
                                  {"sums16 shift 1 L 1", 0x84c5c95c03b8e455ull},
                                  {"sums16 shift 1 L 11", 0x8be2230779d79571ull},
                                  {"sums16 shift 1 L 5", 0x98431f2a13475429ull},
                                  {"sums16 shift 2 L 1", 0xc833e004af26869eull},
                                  {"sums16 shift 2 L 11", 0xc0c9f3fb9dfd83c3ull},
                                  {"sums16 shift 2 L 5", 0xbb173522931c4385ull},
                                  {"sums32 shift 0 L 1", 0x80290cd8ac357835ull},
                                  {"sums32 shift 0 L 11", 0xb996819fdb8b07d2ull},
                                  {"sums32 shift 0 L 5", 0x02925f3808513b3eull},
                                  {"sums32 shift 1 L 1", 0x0997a228b5ba590dull},
                                  {"sums32 shift 1 L 11", 0x596f27f8d1188380ull},
                                  {"sums32 shift 1 L 5", 0xd436c7c77c34e613ull},
                                  {"sums32 shift 2 L 1", 0xbb33ff7c6c228c52ull},
                                  {"sums32 shift 2 L 11", 0x515e336970393d58ull},
                                  {"sums32 shift 2 L 5", 0xc28c85aef21a703eull},
                              });
}

// The top and bottom R rows as the coefficient stage combines them (south or
// north rays missing, the reciprocal estimate over the middle columns).
TEST_P(GuidedKernelsGolden, BorderRowsOfTheCombinationKeepTheirDigests) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  std::map<std::string, uint64_t> got;
  for (int r = 1; r <= 4; ++r)
    for (int kind = 0; kind < 2; ++kind) {
      kel_test::Fnv f;
      std::mt19937 rng(static_cast<uint32_t>(r * 2 + kind));
      for (int32_t extra = 0; extra <= 70; ++extra) {
        const int32_t w = 2 * r + extra, h = 2 * r + 1 + extra % 3;
        kel_com_Image* in[8];
        for (int k = 0; k < 8; ++k) {
          in[k] = make(w, h, KEL_COM_PF_UINT8);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
              // Gains over their byte range (the weight wraps above 128), or
              // the Q7 range a kernel writes.
              const uint32_t v = rng();
              const uint8_t s = (k % 2 == 0 && kind == 1) ? static_cast<uint8_t>(v % 129) : static_cast<uint8_t>(v);
              put<uint8_t>(in[k], y, x, s);
            }
        }
        kel_com_Image* ao = make(w, h, KEL_COM_PF_UINT8);
        kel_com_Image* bo = make(w, h, KEL_COM_PF_UINT8);
        const kel_com_GuidedCombineJob job = {ao, bo, in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], 2 * r + 1};
        for (int32_t y = 0; y < r; ++y) kel_com_GuidedCombine_row(&job, y, false, true, KEL_COM_GUIDED_ESTIMATE);
        for (int32_t y = h - r; y < h; ++y) kel_com_GuidedCombine_row(&job, y, true, false, KEL_COM_GUIDED_ESTIMATE);
        addImage(f, *ao, 1);
        addImage(f, *bo, 1);
      }
      got["border R " + std::to_string(r) + (kind ? " q7" : " bytes")] = f.h;
    }
  kel_test::expectDigests(got, {
                                  {"border R 1 bytes", 0x68ffde43185f8288ull},
                                  {"border R 1 q7", 0x3aa3e8370b679c5dull},
                                  {"border R 2 bytes", 0xafef6a1807c2570aull},
                                  {"border R 2 q7", 0xf645e58c34fb9212ull},
                                  {"border R 3 bytes", 0x415aa5c8e5f19462ull},
                                  {"border R 3 q7", 0xe7fb72407f6529ccull},
                                  {"border R 4 bytes", 0x1d208b92f3ece830ull},
                                  {"border R 4 q7", 0x957941558c75eb29ull},
                              });
}

}  // namespace
