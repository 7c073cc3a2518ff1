// kel-test-labels: simd
// The seven-tap blur's vector groups (the chroma row pass's groups of 8
// pixels, the column pass's groups of 8 samples) against the same passes
// with every group taken pixel by pixel, on every instruction set this
// machine runs: planes 1 to 67 pixels wide, rows at odd addresses (16-bit
// rows one sample off) in exact-size buffers with guard bytes after them,
// Gaussian kernels from the identity (centre -32768) to a wide one and
// random taps, and 16-bit samples over their whole range; then the whole
// blur in place against separate images.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "engine/merger/detail.h"
#include "engine/merger/gauss7.h"
#include "engine/merger/gauss7_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class Gauss7Simd : public kel_test::SimdCtxTest {};
KEL_SIMD_TARGET_SUITE(Gauss7Simd);

// An image over exact-size guarded rows of w samples of `bytes` bytes each.
struct Plane {
  GuardedRows rows;
  kel_com_Image img;
  Plane(int32_t w, int32_t h, kel_com_PixelFormat f, int32_t bytes, size_t skew = 1)
      : rows(h, w * bytes, 0xA5, skew) {
    kel_com_Image_init(&img, nullptr);
    kel_com_ImagePlanes planes = {};
    planes.one.plane[0] = rows.data(), planes.one.stride[0] = w * bytes;
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, w, h, &planes, f));
  }
  ~Plane() { kel_com_Image_destroy(&img); }
};

// Seven taps each (the passes take the centre's address): Gaussians of
// several sigmas (the first the identity), random taps and taps of -32768.
std::vector<std::vector<int16_t>> kernels(std::mt19937& rng) {
  std::vector<std::vector<int16_t>> out;
  for (double sigma : {0.1, 0.7, 1.6, 4.0}) {
    int16_t taps[7];
    kel_vc_Detail_makeKernel(taps, sigma, 0);
    out.emplace_back(taps, taps + 7);
  }
  for (int i = 0; i < 2; ++i) {
    std::vector<int16_t> t(7);
    for (int16_t& v : t) v = static_cast<int16_t>(rng());
    out.push_back(t);
  }
  out.push_back({-32768, 1, -32768, -32768, -32768, 1, -32768});
  return out;
}

// A pass of both forms over every row of fresh outputs: same bytes, guards
// kept, source unchanged.
void same(kel_vc_Gauss7Job job, Plane& want, Plane& got, bool chroma, bool column) {
  kel_vc_Gauss7Job a = job, b = job;
  a.dst = &want.img, b.dst = &got.img;
  ASSERT_EQ(KEL_COM_OK, kel_vc_merger::gauss7PassScalar(&a, chroma, column));
  kel_com_Status st;
  if (column)
    st = chroma ? kel_vc_Gauss7_columnPassUint88(&b) : kel_vc_Gauss7_columnPassUint8(&b);
  else
    st = chroma ? kel_vc_Gauss7_rowPassUint88(&b) : kel_vc_Gauss7_rowPassUint8(&b);
  ASSERT_EQ(KEL_COM_OK, st);
  EXPECT_TRUE(want.rows.all() == got.rows.all());
  EXPECT_TRUE(got.rows.guardIntact());
}

TEST_P(Gauss7Simd, PassesMatchTheirPixelForm) {
  std::mt19937 rng(114);
  for (int32_t w = 1; w <= 67; ++w) {
    const int32_t h = 1 + w % 5;
    for (const auto& taps : kernels(rng))
      for (int chroma = 0; chroma < 2; ++chroma) {
        SCOPED_TRACE(testing::Message() << "width " << w << (chroma ? " pairs" : " plane") << " taps " << taps[3]
                                        << " " << taps[4] << " " << taps[5] << " " << taps[6]);
        const int32_t n = chroma ? 2 * w : w;
        const kel_com_PixelFormat f = chroma ? KEL_COM_PF_UINT88 : KEL_COM_PF_UINT8;
        // Row pass: bytes into Q5 samples.
        Plane src(w, h, f, chroma ? 2 : 1), want(n, h, KEL_COM_PF_INT16, 2, 2), got(n, h, KEL_COM_PF_INT16, 2, 2);
        kel_test::randomBytes(rng, src.rows.data(), src.rows.bytes());
        const std::vector<uint8_t> srcBefore = src.rows.all();
        kel_vc_Gauss7Job job = {nullptr, &src.img, taps.data() + 3, 7, 0, h};
        same(job, want, got, chroma, false);
        // Column pass: 16-bit samples of any value into bytes.
        Plane mid(n, h, KEL_COM_PF_INT16, 2, 2), want8(w, h, f, chroma ? 2 : 1), got8(w, h, f, chroma ? 2 : 1);
        kel_test::randomBytes(rng, mid.rows.data(), mid.rows.bytes());
        for (size_t i = 0; i < mid.rows.bytes(); i += 2) {
          uint8_t* v = mid.rows.data() + i;  // little-endian samples
          if (w % 3 == 0) v[1] &= 0x1F;      // Q5 values as the row pass leaves them
          // Pairs and centres of -32768, which a tap of -32768 turns to 32767.
          if (w % 3 == 1) v[0] = 0, v[1] = v[1] & 1 ? 0x80 : 0xC0;
        }
        const std::vector<uint8_t> midBefore = mid.rows.all();
        job.src = &mid.img;
        same(job, want8, got8, chroma, true);
        EXPECT_TRUE(src.rows.all() == srcBefore);
        EXPECT_TRUE(mid.rows.all() == midBefore);
      }
  }
}

TEST_P(Gauss7Simd, BlurInPlaceMatchesSeparateImages) {
  std::mt19937 rng(115);
  for (int32_t w : {10, 17, 24, 33, 67})
    for (int chroma = 0; chroma < 2; ++chroma) {
      const kel_com_PixelFormat f = chroma ? KEL_COM_PF_UINT88 : KEL_COM_PF_UINT8;
      const int32_t bytes = chroma ? 2 : 1;
      Plane img(w, 9, f, bytes), out(w, 9, f, bytes);
      kel_test::randomBytes(rng, img.rows.data(), img.rows.bytes());
      ASSERT_EQ(KEL_COM_OK, (chroma ? kel_vc_Gauss7_blurUint88 : kel_vc_Gauss7_blurUint8)(nullptr, &ctx_, &out.img,
                                                                                          &img.img, 1.3));
      ASSERT_EQ(KEL_COM_OK, (chroma ? kel_vc_Gauss7_blurUint88 : kel_vc_Gauss7_blurUint8)(nullptr, &ctx_, &img.img,
                                                                                          &img.img, 1.3));
      EXPECT_TRUE(img.rows.all() == out.rows.all()) << w;
      EXPECT_TRUE(img.rows.guardIntact()) << w;
    }
}

}  // namespace
