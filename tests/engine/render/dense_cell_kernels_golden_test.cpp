// kel-test-labels: simd
// The dense aligner's per-cell row kernels (tensor sums, mismatch sums and the
// matching error with both floors) give, on every instruction set this
// machine runs, the bytes their scalar bodies gave before they had vector
// bodies: digests of every output byte over rows of 1 to 67 cells and a wide
// one, on views whose rows start at odd addresses, from textures of low
// contrast (errors near the floor) and from noise of full range (16-bit
// residuals that wrap). A case without its recorded digest prints its line.
#include <stdint.h>
#include <string.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "engine/render/dense_align.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

class DenseCellKernelsGolden : public kel_test::SimdCtxTest {
 protected:
  // An image of w x h that is a view at (1, 1) of a larger one, so that its
  // rows start at odd addresses and bytes lie around it.
  kel_com_Image* make(int32_t w, int32_t h, kel_com_PixelFormat f, std::mt19937& rng) {
    imgs_.emplace_back();
    kel_com_Image* frame = &imgs_.back();
    kel_com_Image_init(frame, &ctx_);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(frame, w + 3, h + 2, nullptr, f));
    kel_test::randomBytes(rng, frame->plane[0], static_cast<size_t>(frame->stride[0]) * frame->height);
    imgs_.emplace_back();
    kel_com_Image* view = &imgs_.back();
    kel_com_Image_init(view, &ctx_);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_viewRect(view, frame, 1, 1, w, h));
    return view;
  }
  void TearDown() override {
    for (auto it = imgs_.rbegin(); it != imgs_.rend(); ++it) kel_com_Image_destroy(&*it);
    imgs_.clear();
    SimdCtxTest::TearDown();
  }
  std::deque<kel_com_Image> imgs_;
};
KEL_SIMD_TARGET_SUITE(DenseCellKernelsGolden);

// The kinds of scene: a low-contrast ramp with a little noise and flow bytes
// near 128 (errors near the floor); the same ramp, the second image off by up
// to 12 and flow bytes of 96 to 160 (errors spread over the byte range);
// noise of full range with any flow bytes; and bytes of 0 or 255, the second
// image mostly equal to the first, with flow bytes of 0, 128 or 255
// (residuals at the 16-bit limits, which wrap).
enum Kind { kTexture, kSpread, kNoise, kExtreme, kKinds };
const char* const kKindNames[kKinds] = {"texture", "spread", "noise", "extreme"};

uint8_t pixel(Kind kind, int32_t base, int32_t x, int32_t y, std::mt19937& rng) {
  switch (kind) {
    case kTexture:
    case kSpread: return static_cast<uint8_t>(base + ((x + 2 * y) >> 3) % 16 + static_cast<int32_t>(rng() % 5));
    case kNoise: return static_cast<uint8_t>(rng() >> 24);
    default: return rng() % 2 ? 255 : 0;
  }
}

uint8_t flowByte(Kind kind, std::mt19937& rng) {
  switch (kind) {
    case kTexture: return static_cast<uint8_t>(120 + rng() % 17);
    case kSpread: return static_cast<uint8_t>(96 + rng() % 65);
    case kNoise: return static_cast<uint8_t>(rng() >> 24);
    default: return rng() % 3 == 0 ? 0 : (rng() % 2 ? 255 : 128);
  }
}

void addImage(kel_test::Fnv& f, const kel_com_Image& img, size_t rowBytes) {
  f.addRows(img.plane[0], img.stride[0], rowBytes, img.height);
}

TEST_P(DenseCellKernelsGolden, CellSumsAndErrorsKeepTheirDigests) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  std::map<std::string, uint64_t> got;
  for (int k = 0; k < kKinds; ++k) {
    const Kind kind = static_cast<Kind>(k);
    kel_test::Fnv tensor, mismatch, error16, error24;
    std::mt19937 rng(static_cast<uint32_t>(90 + k));
    for (int32_t cw : kel_test::simdTestWidths()) {
      const int32_t ch = 2, W = 4 * cw + 4 + cw % 4, H = 4 * ch + 4 + cw % 3;
      kel_com_Image* A = make(W, H, KEL_COM_PF_UINT8, rng);
      kel_com_Image* B = make(W, H, KEL_COM_PF_UINT8, rng);
      const int32_t base = static_cast<int32_t>(rng() % 200) + 20;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          uint8_t* a = A->plane[0] + static_cast<ptrdiff_t>(y) * A->stride[0] + x;
          uint8_t* b = B->plane[0] + static_cast<ptrdiff_t>(y) * B->stride[0] + x;
          *a = pixel(kind, base, x, y, rng);
          if (kind == kSpread)
            *b = static_cast<uint8_t>(*a + static_cast<int32_t>(rng() % 25) - 12);
          else if (kind == kExtreme)
            *b = rng() % 4 ? *a : static_cast<uint8_t>(255 - *a);
          else
            *b = pixel(kind, base, x, y, rng);
        }
      kel_com_Image* T = make(3 * cw, ch, KEL_COM_PF_INT32, rng);
      kel_com_Image* P = make(2 * cw, ch, KEL_COM_PF_INT32, rng);
      kel_com_Image* F = make(cw, ch, KEL_COM_PF_UINT88, rng);
      for (int32_t j = 0; j < ch; ++j)
        for (int32_t i = 0; i < 2 * cw; ++i) F->plane[0][j * F->stride[0] + i] = flowByte(kind, rng);
      kel_com_Image* E16 = make(cw, ch, KEL_COM_PF_UINT8, rng);
      kel_com_Image* E24 = make(cw, ch, KEL_COM_PF_UINT8, rng);
      kel_vc_DenseTensorArgs ta = {T, A};
      kel_vc_DenseMismatchArgs ma = {P, A, B};
      kel_vc_DenseErrorArgs ea16 = {E16, A, B, F, 16};
      kel_vc_DenseErrorArgs ea24 = {E24, A, B, F, 24};
      for (int32_t j = 0; j < ch; ++j) {
        EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_tensorRow(&ta, j, nullptr));
        EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_mismatchRow(&ma, j, nullptr));
        EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_errorRow(&ea16, j, nullptr));
        EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_errorRow(&ea24, j, nullptr));
      }
      addImage(tensor, *T, 12 * static_cast<size_t>(cw));
      addImage(mismatch, *P, 8 * static_cast<size_t>(cw));
      addImage(error16, *E16, cw);
      addImage(error24, *E24, cw);
    }
    const std::string name = std::string(" ") + kKindNames[k];
    got["tensor" + name] = tensor.h;
    got["mismatch" + name] = mismatch.h;
    got["error floor 16" + name] = error16.h;
    got["error floor 24" + name] = error24.h;
  }
  kel_test::expectDigests(got, {
                                  {"error floor 16 extreme", 0x8d84fd409bbdd1fcull},
                                  {"error floor 16 noise", 0x2449550b631081bdull},
                                  {"error floor 16 spread", 0x1b7dfd6782988a92ull},
                                  {"error floor 16 texture", 0x96210e88ad8fb472ull},
                                  {"error floor 24 extreme", 0x10c5d53e15a4554dull},
                                  {"error floor 24 noise", 0x2449550b631081bdull},
                                  {"error floor 24 spread", 0x0c3ae4b76f23f58dull},
                                  {"error floor 24 texture", 0x0629add3938226ffull},
                                  {"mismatch extreme", 0x26c858cb00dd077cull},
                                  {"mismatch noise", 0x0b5c0b45c97508d8ull},
                                  {"mismatch spread", 0x95e3399c79124c17ull},
                                  {"mismatch texture", 0x7d471cfd67812880ull},
                                  {"tensor extreme", 0xbfed8e8d584f386full},
                                  {"tensor noise", 0xd3f67744a0d7a69aull},
                                  {"tensor spread", 0xd5187a2e32ba20c2ull},
                                  {"tensor texture", 0x6420c3ba8c814461ull},
                              });
}

}  // namespace
