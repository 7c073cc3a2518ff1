// kel-test-labels: simd threads
// The colour distance of two 4:2:0 semi-planar images keeps its bytes on
// every instruction set this machine runs: digests recorded from the
// pixel-by-pixel rows of the common library's absolute difference (keys
// 0x130 and 0x131, on the caller's thread and on a pool) and of the engine's
// colour difference, over widths 1 to 67 and odd sizes, rows at odd
// addresses and odd strides, with random bytes, the extremes of both signs
// and differences of one. Both operations give the same map of the same
// images.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/image/arith.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "engine/render/image_ops_parallel.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

// A 4:2:0 semi-planar image (or a UINT8 plane) over its own buffers, each
// plane one byte past an aligned start with a stride of the width plus an
// odd pad: every row starts at its own odd or even address.
struct Planes {
  std::vector<uint8_t> luma, chroma;
  kel_com_Image img;
  int32_t w, h, s0, s1;
  Planes(int32_t width, int32_t height, kel_com_PixelFormat f, int32_t pad) : w(width), h(height) {
    s0 = w + pad;
    s1 = ((w + 1) & ~1) + pad;
    luma.assign(static_cast<size_t>(s0) * h + 1, 0);
    kel_com_Image_init(&img, nullptr);
    kel_com_ImagePlanes p = {};
    if (f == KEL_COM_PF_UINT8) {
      p.one.plane[0] = luma.data() + 1, p.one.stride[0] = s0;
    } else {
      chroma.assign(static_cast<size_t>(s1) * ((h + 1) / 2) + 1, 0);
      p.two.plane[0] = luma.data() + 1, p.two.plane[1] = chroma.data() + 1;
      p.two.stride[0] = s0, p.two.stride[1] = s1;
    }
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, w, h, &p, f));
  }
  ~Planes() { kel_com_Image_destroy(&img); }
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  uint8_t* row(int plane, int32_t y) { return img.plane[plane] + static_cast<ptrdiff_t>(y) * img.stride[plane]; }
  int32_t rowBytes(int plane) const { return plane == 0 ? w : (w + 1) & ~1; }
  int32_t rows(int plane) const { return plane == 0 ? h : (h + 1) / 2; }
  // Every byte of the buffers, pads included: a write past a row shows.
  void addTo(kel_test::Fnv& f) const {
    f.add(luma);
    f.add(chroma);
  }
};

// Contents: 0 random, 1 a all 255 and b all 0, 2 the reverse, 3 bytes 0 or
// 255 at random in both, 4 b one off a (-1, 0 or +1) on every plane.
void fillPair(Planes& a, Planes& b, int kind, std::mt19937& g) {
  for (int p = 0; p < 2; ++p)
    for (int32_t y = 0; y < a.rows(p); ++y) {
      uint8_t* ra = a.row(p, y);
      uint8_t* rb = b.row(p, y);
      for (int32_t x = 0; x < a.rowBytes(p); ++x) {
        switch (kind) {
          case 0: ra[x] = static_cast<uint8_t>(g()), rb[x] = static_cast<uint8_t>(g()); break;
          case 1: ra[x] = 255, rb[x] = 0; break;
          case 2: ra[x] = 0, rb[x] = 255; break;
          case 3: ra[x] = g() & 1 ? 255 : 0, rb[x] = g() & 1 ? 255 : 0; break;
          default: {
            ra[x] = static_cast<uint8_t>(1 + g() % 254);
            rb[x] = static_cast<uint8_t>(ra[x] + static_cast<int>(g() % 3) - 1);
          }
        }
      }
    }
}

struct Size {
  int32_t w, h;
};
std::vector<Size> sizes() {
  std::vector<Size> s;
  for (int32_t w = 1; w <= 67; ++w)
    for (int32_t h : {1, 2, 3, 6}) s.push_back({w, h});
  for (Size big : {Size{130, 17}, Size{301, 33}, Size{97, 100}, Size{256, 9}}) s.push_back(big);
  return s;
}

// Runs one operation over every size and content; `op` writes dst from a
// and b. The destination starts as random bytes, so unwritten bytes count.
template <class Op>
uint64_t digestOf(kel_com_PixelFormat f, Op&& op) {
  kel_test::Fnv h;
  std::mt19937 g(0x130);
  int32_t n = 0;
  for (const Size& s : sizes()) {
    const int32_t pad = 1 + 2 * (n % 3);
    const int kind = n++ % 5;
    Planes a(s.w, s.h, f, pad), b(s.w, s.h, f, pad + 2), d(s.w, s.h, KEL_COM_PF_UINT8, pad + 4);
    fillPair(a, b, kind, g);
    for (uint8_t& v : d.luma) v = static_cast<uint8_t>(g());
    const kel_com_Status st = op(&d.img, &a.img, &b.img);
    h.addValue(st);
    d.addTo(h);
  }
  return h.h;
}

// The common library's absolute difference on the caller's thread and on a
// pool of three workers (bands of a quarter of the height).
class ColourDistanceGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ImageOps_init(&serial_, &ctx_);
    kel_com_ImageOps_init(&pooled_, &ctx_);
    kel_com_ThreadPool_init(&pool_, &ctx_);
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool_, 3, 64));
    pooled_.pool = &pool_;
  }
  void TearDown() override {
    kel_com_ThreadPool_destroy(&pool_);
    kel_com_MemCtx_destroy(&ctx_);
  }
  uint64_t absDiffDigest(kel_com_PixelFormat f, kel_com_ImageOps* ops) {
    return digestOf(f, [ops](kel_com_Image* d, kel_com_Image* a, kel_com_Image* b) {
      return kel_com_ImageOps_absDiff(ops, d, a, b);
    });
  }
  kel_com_MemCtx ctx_;
  kel_com_ImageOps serial_, pooled_;
  kel_com_ThreadPool pool_;
};

uint64_t engineDigest(kel_com_PixelFormat f) {
  return digestOf(f, [](kel_com_Image* d, kel_com_Image* a, kel_com_Image* b) {
    return kel_vc_ImageOps_colourDifference(nullptr, d, a, b, nullptr);
  });
}

TEST_F(ColourDistanceGolden, SameBytesAsThePixelByPixelRowsGave) {
  const std::map<std::string, uint64_t> before = {
      {"absdiff 0x130", 0x57d4c97da17ba69eull},      {"absdiff 0x130 pool", 0x57d4c97da17ba69eull},
      {"absdiff 0x131", 0xc20dfa45f315849dull},      {"absdiff 0x131 pool", 0xc20dfa45f315849dull},
      {"engine nv12", 0x57d4c97da17ba69eull},        {"engine nv21", 0xc20dfa45f315849dull},
  };
  kel_test::forEachSimdTarget([&] {
    std::map<std::string, uint64_t> got;
    got["absdiff 0x130"] = absDiffDigest(KEL_COM_PF_YUV420_SEMIPLANAR, &serial_);
    got["absdiff 0x131"] = absDiffDigest(KEL_COM_PF_YVU420_SEMIPLANAR, &serial_);
    got["absdiff 0x130 pool"] = absDiffDigest(KEL_COM_PF_YUV420_SEMIPLANAR, &pooled_);
    got["absdiff 0x131 pool"] = absDiffDigest(KEL_COM_PF_YVU420_SEMIPLANAR, &pooled_);
    got["engine nv12"] = engineDigest(KEL_COM_PF_YUV420_SEMIPLANAR);
    got["engine nv21"] = engineDigest(KEL_COM_PF_YVU420_SEMIPLANAR);
    kel_test::expectDigests(got, before);
  });
}

// The two operations compute the same map: the same formulas on the same
// pixels, pairs of rows over one chroma row, an odd last column repeating
// its neighbour and an odd last row paired with itself.
TEST_F(ColourDistanceGolden, CommonAndEngineMapsAgree) {
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    std::vector<uint64_t> common, engine;
    digestOf(f, [&](kel_com_Image* d, kel_com_Image* a, kel_com_Image* b) {
      kel_com_ImageOps_absDiff(&pooled_, d, a, b);
      kel_test::Fnv h;
      for (int32_t y = 0; y < d->height; ++y) h.add(d->plane[0] + y * d->stride[0], d->width);
      common.push_back(h.h);
      memset(d->plane[0], 0x5A, static_cast<size_t>(d->stride[0]) * (d->height - 1) + d->width);
      kel_vc_ImageOps_colourDifference(nullptr, d, a, b, nullptr);
      kel_test::Fnv e;
      for (int32_t y = 0; y < d->height; ++y) e.add(d->plane[0] + y * d->stride[0], d->width);
      engine.push_back(e.h);
      return KEL_COM_OK;
    });
    ASSERT_EQ(common.size(), engine.size());
    for (size_t i = 0; i < common.size(); ++i) ASSERT_EQ(common[i], engine[i]) << "case " << i << " format " << f;
  }
}

}  // namespace
