// kel-test-labels: simd
// The tone curves' vector groups against the same rows taken pixel by pixel,
// on every instruction set this machine runs: NV12 and NV21 frames of every
// even width from 2 to 66 (no group, part groups, a lone last group of 8 and
// pairs after it) and 2 to 9 rows (an odd last row stays untouched), each
// plane in an exact-size buffer at an odd address with guard bytes after it,
// into a fresh destination and in place; curves of random knots or random
// tables, and flat ones at 0 and 255, over random bytes that reach both ends
// of every range.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "engine/merger/tone_curve.h"
#include "engine/merger/tone_curve_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class ToneCurveSimd : public kel_test::SimdCtxTest {};
KEL_SIMD_TARGET_SUITE(ToneCurveSimd);

// An NV12 or NV21 frame over exact-size guarded planes.
struct Frame {
  GuardedRows luma, chroma;
  kel_com_Image img;
  Frame(int32_t w, int32_t h, kel_com_PixelFormat f) : luma(h, w), chroma((h + 1) / 2, w) {
    kel_com_Image_init(&img, nullptr);
    kel_com_ImagePlanes planes = {};
    planes.two.plane[0] = luma.data(), planes.two.stride[0] = w;
    planes.two.plane[1] = chroma.data(), planes.two.stride[1] = w;
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, w, h, &planes, f));
  }
  ~Frame() { kel_com_Image_destroy(&img); }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = luma.all();
    out.insert(out.end(), chroma.all().begin(), chroma.all().end());
    return out;
  }
  bool guarded() const { return luma.guardIntact() && chroma.guardIntact(); }
  void randomise(std::mt19937& rng) {
    kel_test::randomBytes(rng, luma.data(), luma.bytes());
    kel_test::randomBytes(rng, chroma.data(), chroma.bytes());
  }
  void copyFrom(const Frame& o) {
    std::copy(o.luma.all().begin(), o.luma.all().end() - GuardedRows::kGuard, luma.data() - 1);
    std::copy(o.chroma.all().begin(), o.chroma.all().end() - GuardedRows::kGuard, chroma.data() - 1);
  }
};

// 0: random knots, 1: random tables, 2: knots all 0, 3: tables all 255.
struct Curves {
  uint8_t knots[33], tables[3][256];
  Curves(std::mt19937& rng, int kind) {
    for (uint8_t& k : knots) k = kind == 2 ? 0 : static_cast<uint8_t>(rng() >> 24);
    for (auto& t : tables)
      for (uint8_t& v : t) v = kind == 3 ? 255 : static_cast<uint8_t>(rng() >> 24);
  }
  kel_vc_ToneCurveJob job(Frame& dst, const Frame& src, int kind) const {
    const bool k = kind % 2 == 0;
    return {&dst.img, &src.img, 0, 0, dst.img.width, dst.img.height, k ? knots : nullptr,
            k ? nullptr : tables[0], k ? nullptr : tables[1], k ? nullptr : tables[2]};
  }
};

TEST_P(ToneCurveSimd, RowsMatchTheirPixelForm) {
  std::mt19937 rng(115);
  for (int32_t w = 2; w <= 66; w += 2)
    for (int kind = 0; kind < 4; ++kind)
      for (const bool nv21 : {false, true}) {
        const int32_t h = 2 + (w / 2 + kind) % 8;
        const kel_com_PixelFormat f = nv21 ? KEL_COM_PF_YVU420_SEMIPLANAR : KEL_COM_PF_YUV420_SEMIPLANAR;
        const Curves curves(rng, kind);
        Frame src(w, h, f), want(w, h, f), got(w, h, f), wantInPlace(w, h, f), inPlace(w, h, f);
        src.randomise(rng);
        wantInPlace.copyFrom(src), inPlace.copyFrom(src);
        const std::vector<uint8_t> before = src.bytes();
        kel_vc_ToneCurveJob j = curves.job(want, src, kind);
        ASSERT_EQ(KEL_COM_OK, kel_vc_merger::toneCurveRows(&j, nv21, false));
        j = curves.job(got, src, kind);
        ASSERT_EQ(KEL_COM_OK, kel_vc_merger::toneCurveRows(&j, nv21, true));
        j = curves.job(wantInPlace, wantInPlace, kind);
        ASSERT_EQ(KEL_COM_OK, kel_vc_merger::toneCurveRows(&j, nv21, false));
        j = curves.job(inPlace, inPlace, kind);
        ASSERT_EQ(KEL_COM_OK, kel_vc_merger::toneCurveRows(&j, nv21, true));
        SCOPED_TRACE(testing::Message() << w << " x " << h << " curve " << kind << (nv21 ? " NV21" : " NV12"));
        EXPECT_TRUE(want.bytes() == got.bytes());
        EXPECT_TRUE(wantInPlace.bytes() == inPlace.bytes());
        EXPECT_TRUE(got.guarded() && inPlace.guarded());
        EXPECT_TRUE(src.bytes() == before);
      }
}

}  // namespace
