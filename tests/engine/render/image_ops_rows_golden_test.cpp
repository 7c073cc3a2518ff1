// kel-test-labels: simd
// The chroma merge, the fills by format and the line sharpening keep, on every
// instruction set this machine runs, the bytes their scalar rows gave: digests
// (status and every byte of the buffers, the padding between rows and the
// guard bytes after them included) of images 1 to 67 pixels wide and a wide
// one, at odd addresses with odd strides, holding random bytes, runs of 0 and
// 255, and fill values at the ends of their ranges. On the wide rows the
// merge's vector body, where the target has one, must do all but the tail.
#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/image/yuv_rgb_rows.h"
#include "engine/render/image_ops_parallel.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

// One buffer holding an image's planes at an odd address, each row `pad`
// bytes short of its stride, and guard bytes after the last plane; every
// byte starts random.
struct PaddedImage {
  std::vector<uint8_t> buf;
  kel_com_Image img;
  PaddedImage(int32_t w, int32_t h, kel_com_PixelFormat f, uint32_t seed, int32_t pad = 3) {
    const bool semi = f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR;
    const int32_t bpp = f == KEL_COM_PF_INT32 ? 4 : f == KEL_COM_PF_UINT88 ? 2 : 1;
    const int32_t s0 = bpp * w + pad, s1 = ((w + 1) & ~1) + pad;
    const size_t luma = static_cast<size_t>(s0) * h, chroma = semi ? static_cast<size_t>(s1) * ((h + 1) / 2) : 0;
    buf.resize(1 + luma + chroma + 64);
    std::mt19937 g(seed);
    kel_test::randomBytes(g, buf.data(), buf.size());
    kel_com_Image_init(&img, nullptr);
    kel_com_ImagePlanes planes = {};
    if (semi) {
      planes.two.plane[0] = buf.data() + 1, planes.two.stride[0] = s0;
      planes.two.plane[1] = buf.data() + 1 + luma, planes.two.stride[1] = s1;
    } else {
      planes.one.plane[0] = buf.data() + 1, planes.one.stride[0] = s0;
    }
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, w, h, &planes, f));
  }
  ~PaddedImage() { kel_com_Image_destroy(&img); }
  PaddedImage(const PaddedImage&) = delete;
  PaddedImage& operator=(const PaddedImage&) = delete;
  uint8_t* row(int32_t y) { return img.plane[0] + static_cast<ptrdiff_t>(y) * img.stride[0]; }
};

void addAll(kel_test::Fnv& h, const PaddedImage& im, kel_com_Status st) {
  h.addValue(st);
  h.add(im.buf);
}

// Plane bytes: random, or (every third row of a kind) runs of 0 and 255,
// which reach the ends of every sum.
void extremeRows(PaddedImage& im, int32_t rowBytes, uint32_t seed) {
  std::mt19937 g(seed);
  for (int32_t y = 0; y < im.img.height; ++y) {
    uint8_t* r = im.row(y);
    for (int32_t x = 0; x < rowBytes; ++x) {
      switch ((y + seed) % 3) {
        case 0: r[x] = static_cast<uint8_t>(g() >> 24); break;
        case 1: r[x] = (x / 3 + y) % 2 ? 255 : 0; break;
        default: r[x] = g() % 4 == 0 ? 0 : g() % 3 == 0 ? 255 : static_cast<uint8_t>(g() >> 24); break;
      }
    }
  }
}

std::vector<int32_t> widths() { return kel_test::simdTestWidths(301); }

uint64_t mergeDigest() {
  kel_test::Fnv h;
  uint32_t seed = 1;
  for (int32_t w : widths()) {
    for (int32_t rows : {1, 3}) {
      // The planes are a little wider and taller than dst: only dst's size is read.
      PaddedImage dst(w, rows, KEL_COM_PF_UINT88, seed++), u(w + 2, rows + 1, KEL_COM_PF_UINT8, seed++),
          v(w + 1, rows, KEL_COM_PF_UINT8, seed++, 0);
      extremeRows(u, w + 2, seed++);
      extremeRows(v, w + 1, seed++);
      addAll(h, dst, kel_vc_ImageOps_mergeChroma(nullptr, &dst.img, &u.img, &v.img));
      // The other chroma order.
      addAll(h, dst, kel_vc_ImageOps_mergeChroma(nullptr, &dst.img, &v.img, &u.img));
    }
  }
  return h.h;
}

// The merge's rows are the common pair interleave's, and on the widest rows
// its vector body does all but the last vector's worth: a merge that always
// fell back to its scalar body would keep every digest here.
void expectMergeRowsByTheVectorBody() {
  const int32_t w = widths().back(), rows = 3;
  PaddedImage dst(w, rows, KEL_COM_PF_UINT88, 900), u(w + 2, rows, KEL_COM_PF_UINT8, 901),
      v(w + 1, rows, KEL_COM_PF_UINT8, 902, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_mergeChroma(nullptr, &dst.img, &u.img, &v.img));
  for (int32_t y = 0; y < rows; ++y) {
    std::vector<uint8_t> row(2 * static_cast<size_t>(w));
    const int32_t done = kel_com_image::mergePairsRow(row.data(), u.row(y), v.row(y), w, 0);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), dst.row(y))) << "row " << y;
    // The vectors are at most 32 bytes of each plane.
    if (kel_com_image::rowSimdTarget() != HWY_SCALAR) {
      EXPECT_GT(done, w - 32) << "row " << y;
    }
  }
}

// Values whose low bits or bytes sit at the ends of their ranges, and ones
// past a byte that must be cut to it.
const int32_t kFillValues[][3] = {
    {0, 128, 128}, {255, 0, 255}, {-1, 255, 0}, {16, 1, 2}, {0x01020304, 0x1FF, -2},
    {INT32_MIN, 256, 0x7F}, {INT32_MAX, -129, 300}, {0x7F80, 0x80, 0x81},
};

uint64_t fillDigest(kel_com_PixelFormat f) {
  kel_test::Fnv h;
  uint32_t seed = 100 + static_cast<uint32_t>(f);
  for (int32_t w : widths()) {
    for (int32_t rows : {1, 2, 5}) {
      for (const auto& v : kFillValues) {
        PaddedImage im(w, rows, f, seed++, w % 2 ? 3 : 0);
        addAll(h, im, kel_vc_ImageOps_fill(nullptr, &im.img, v[0], v[1], v[2]));
      }
    }
  }
  return h.h;
}

// Lines from none (|dx|, |dy| at most 1) to beyond the 32-step clamp, each
// sign and both axes alone.
const int32_t kLines[][2] = {{1, -1}, {2, 0}, {3, 2}, {5, -3}, {-7, 0}, {0, 4}, {-6, -9}, {40, -100}, {33, 1}};

uint64_t sharpenDigest() {
  kel_test::Fnv h;
  uint32_t seed = 200;
  for (int32_t w : widths()) {
    for (const auto& l : kLines) {
      const int32_t n = std::min(32, std::max(std::abs(l[0]), std::abs(l[1])));
      // Enough rows for some to lie inside the margin, and a short image
      // whose rows all lie in it.
      for (int32_t rows : {2 * n + 3, n + 1}) {
        PaddedImage src(w, rows, KEL_COM_PF_UINT8, seed++, 5), dst(w + 1, rows, KEL_COM_PF_UINT8, seed++);
        extremeRows(src, w, seed++);
        addAll(h, dst, kel_vc_ImageOps_sharpenAlongLine(nullptr, &dst.img, &src.img, l[0], l[1]));
      }
    }
  }
  return h.h;
}

TEST(ImageOpsRowsGolden, SameBytesAsTheScalarRowsGave) {
  const std::map<std::string, uint64_t> before = {
      {"fill int32", 0x912164dcea0ba961ull},
      {"fill nv12", 0x8d8d076b06bcd91aull},
      {"fill nv21", 0x8c9a32650daa91f7ull},
      {"fill uint8", 0x1aba0636975da7baull},
      {"fill uint88", 0xe57c418f406474f8ull},
      {"merge chroma", 0x09367dbe1521127full},
      {"sharpen along line", 0x9569dc8399b302a7ull},
  };
  kel_test::forEachSimdTarget([&] {
    std::map<std::string, uint64_t> got;
    got["merge chroma"] = mergeDigest();
    expectMergeRowsByTheVectorBody();
    got["fill uint8"] = fillDigest(KEL_COM_PF_UINT8);
    got["fill int32"] = fillDigest(KEL_COM_PF_INT32);
    got["fill uint88"] = fillDigest(KEL_COM_PF_UINT88);
    got["fill nv12"] = fillDigest(KEL_COM_PF_YUV420_SEMIPLANAR);
    got["fill nv21"] = fillDigest(KEL_COM_PF_YVU420_SEMIPLANAR);
    got["sharpen along line"] = sharpenDigest();
    kel_test::expectDigests(got, before);
  });
}

}  // namespace
