// kel-test-labels: simd
// The blend through maps' vector groups (upsampling groups of 8 with their
// lane phases, blend groups with the detail map, chroma on odd rows) against
// the same band with every group taken pixel by pixel, on every instruction
// set this machine runs: destinations 1 to 67 pixels wide of every layout,
// maps narrower than, as wide as and wider than the destination, every plane,
// map row and scratch row in an exact-size buffer at an odd address with
// guard bytes after it; shares within 0..128 and beyond.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "engine/merger/map_blend.h"
#include "engine/merger/map_blend_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class MapBlendSimd : public kel_test::SimdCtxTest {};
KEL_SIMD_TARGET_SUITE(MapBlendSimd);

// An image over exact-size guarded planes: luma w x h, chroma (if any)
// of (w + 1) & ~1 bytes by (h + 1) / 2 rows.
struct Guarded {
  GuardedRows luma, chroma;
  kel_com_Image img;
  Guarded(int32_t w, int32_t h, kel_com_PixelFormat f)
      : luma(h, w), chroma(f == KEL_COM_PF_UINT8 ? 0 : (h + 1) / 2, (w + 1) & ~1) {
    kel_com_Image_init(&img, nullptr);
    kel_com_ImagePlanes planes = {};
    if (f == KEL_COM_PF_UINT8) {
      planes.one.plane[0] = luma.data(), planes.one.stride[0] = w;
    } else {
      planes.two.plane[0] = luma.data(), planes.two.plane[1] = chroma.data();
      planes.two.stride[0] = w, planes.two.stride[1] = chroma.stride();
    }
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, w, h, &planes, f));
  }
  ~Guarded() { kel_com_Image_destroy(&img); }
  void random(std::mt19937& rng) {
    kel_test::randomBytes(rng, luma.data(), luma.bytes());
    kel_test::randomBytes(rng, chroma.data(), chroma.bytes());
  }
  bool sameAs(const Guarded& o) const { return luma.all() == o.luma.all() && chroma.all() == o.chroma.all(); }
  bool intact() const { return luma.guardIntact() && chroma.guardIntact(); }
};

// Scratch for one band: four exact-size guarded rows of w bytes.
struct Scratch {
  GuardedRows r[4];
  explicit Scratch(int32_t w) : r{GuardedRows(1, w), GuardedRows(1, w), GuardedRows(1, w), GuardedRows(1, w)} {}
  void into(kel_vc_BlendJob& job) {
    job.weightRow0 = r[0].data(), job.weightRow1 = r[1].data();
    job.detailRow0 = r[2].data(), job.detailRow1 = r[3].data();
  }
  bool intact() const { return r[0].guardIntact() && r[1].guardIntact() && r[2].guardIntact() && r[3].guardIntact(); }
};

TEST_P(MapBlendSimd, BandsMatchTheirPixelForm) {
  std::mt19937 rng(119);
  const kel_com_PixelFormat formats[] = {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR,
                                         KEL_COM_PF_UINT8};
  int n = 0;
  for (int32_t w = 1; w <= 67; ++w)
    for (int32_t mw : {1, 3, w / 3 + 1, w / 2 + 2, w - 1, w, w + 3}) {
      if (mw < 1 || (static_cast<int64_t>(mw) * 32768) / w == 0) continue;
      for (int detail = 0; detail < 2; ++detail, ++n) {
        const int32_t h = 1 + (w + mw) % 8, mh = 1 + (w + 2 * mw) % 5;
        const kel_com_PixelFormat f = formats[n % 3];
        SCOPED_TRACE(testing::Message() << "width " << w << " height " << h << " map " << mw << " x " << mh
                                        << " format " << f << (detail ? " with detail" : ""));
        Guarded want(w, h, f), got(w, h, f), base(w, h, f), weights(mw, mh, KEL_COM_PF_UINT8),
            details(mw, mh, KEL_COM_PF_UINT8);
        want.random(rng), base.random(rng), details.random(rng);
        memcpy(got.luma.data(), want.luma.data(), want.luma.bytes());
        memcpy(got.chroma.data(), want.chroma.data(), want.chroma.bytes());
        // Shares within 0..128 except in every fourth case.
        for (size_t i = 0; i < weights.luma.bytes(); ++i)
          weights.luma.data()[i] = static_cast<uint8_t>(n % 4 == 3 ? rng() >> 24 : rng() % 129);
        const std::vector<uint8_t> baseBefore = base.luma.all(), mapBefore = weights.luma.all();
        Scratch sa(w), sb(w);
        kel_vc_BlendJob a = {};
        a.dst = &want.img, a.base = &base.img, a.weightMap = &weights.img;
        a.detailMap = detail ? &details.img : nullptr;
        a.first = 0, a.end = h;
        kel_vc_BlendJob b = a;
        b.dst = &got.img;
        sa.into(a), sb.into(b);
        ASSERT_EQ(KEL_COM_OK, kel_vc_merger::blendRowsScalar(&a));
        ASSERT_EQ(KEL_COM_OK, detail ? kel_vc_MergeOps_blendRowsWithDetail(&b) : kel_vc_MergeOps_blendRows(&b));
        EXPECT_TRUE(got.sameAs(want));
        EXPECT_TRUE(got.intact() && sb.intact());
        EXPECT_TRUE(base.luma.all() == baseBefore && weights.luma.all() == mapBefore);
      }
    }
}

}  // namespace
