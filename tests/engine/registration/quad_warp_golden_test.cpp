// kel-test-labels: simd
// The 8-bit span kernel keeps, on every instruction set this machine runs,
// the bytes its scalar rows gave: digests (status and every plane) of
// single-plane and 4:2:0 warps from fixed pseudo-random sources, over steps
// from a strong enlargement to beyond two pixels a column, steps down and up
// the source rows, quads inside the source, across its edges and wholly
// outside it, widths from 1 to beyond a few blocks of eight, and all sixteen
// option sets; and whole-image homography warps like the loop closure's.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "engine/registration/quad_warp.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

constexpr int32_t S = 0x8000;

// Every row of every plane of img, stride gaps included, from rng.
void fillImage(kel_com_Image* img, std::mt19937& rng, uint8_t value, bool random) {
  const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
  for (int p = 0; p < 3; ++p) {
    if (img->plane[p] == nullptr) continue;
    const size_t n = static_cast<size_t>(img->stride[p]) *
                     kel_com_PixelFormat_getSize(img->width, img->height, img->format, rows[p]);
    if (random)
      kel_test::randomBytes(rng, img->plane[p], n);
    else
      memset(img->plane[p], value, n);
  }
}

void addImage(kel_test::Fnv* h, const kel_com_Image* img) {
  const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
  for (int p = 0; p < 3; ++p) {
    if (img->plane[p] == nullptr) continue;
    h->add(img->plane[p],
           static_cast<size_t>(img->stride[p]) * kel_com_PixelFormat_getSize(img->width, img->height, img->format, rows[p]));
  }
}

// A source of random bytes and a destination of one format; st says whether
// both were made (its value goes into the digest).
struct WarpImages {
  kel_com_Image src, dst;
  kel_com_Status st;
  WarpImages(kel_com_MemCtx* ctx, kel_com_PixelFormat fmt, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
             std::mt19937& rng) {
    kel_com_Image_init(&src, ctx);
    kel_com_Image_init(&dst, ctx);
    st = kel_com_Image_create(&src, sw, sh, nullptr, fmt);
    if (st == KEL_COM_OK) st = kel_com_Image_create(&dst, dw, dh, nullptr, fmt);
    if (st == KEL_COM_OK) fillImage(&src, rng, 0, true);
  }
  ~WarpImages() {
    kel_com_Image_destroy(&dst);
    kel_com_Image_destroy(&src);
  }
};

// Steps per column: a strong enlargement, about one pixel, the largest the
// blocks of eight take, and beyond.
const int32_t kStepX[] = {0x100, 0x4000, 0x7fff, 0x8000, 0x8123, 0xc000, 0xfffe, 0xffff, 0x18000};
// Steps down (or up) the source rows per column: level rows, blocks that stay
// on one source row, and blocks that cross one.
const int32_t kStepY[] = {0, 37, -37, 0x400, -0x400, 0xfff, -0xfff, 0x3000};
const int32_t kWidths[] = {1, 7, 8, 9, 15, 16, 17, 33, 67, 130};

uint64_t spanDigest(kel_com_MemCtx* ctx, kel_com_PixelFormat fmt) {
  kel_test::Fnv h;
  std::mt19937 rng(static_cast<uint32_t>(fmt) * 977u);
  WarpImages im(ctx, fmt, 161, 91, 140, 12, rng);
  kel_com_Image &src = im.src, &dst = im.dst;
  h.addValue(im.st);
  if (im.st == KEL_COM_OK) {
    for (const int32_t d : kStepX) {
      for (const int32_t e : kStepY) {
        for (const int32_t w : kWidths) {
          // A start inside the source with room, near its right or bottom
          // edge, or left of and above it.
          const int32_t where = static_cast<int32_t>(rng() % 4);
          int64_t x0 = static_cast<int64_t>(rng() % (150 * S)) + S, y0 = static_cast<int64_t>(rng() % (80 * S)) + S;
          if (where == 1) x0 = 161LL * S - static_cast<int64_t>(d) * (w / 2) - static_cast<int64_t>(rng() % (3 * S));
          if (where == 2) y0 = 91LL * S - static_cast<int64_t>(rng() % (4 * S)) - (e > 0 ? static_cast<int64_t>(e) * w : 0);
          if (where == 3) x0 = -static_cast<int64_t>(rng() % (6 * S)), y0 = -static_cast<int64_t>(rng() % (3 * S));
          const int32_t rows = 1 + static_cast<int32_t>(rng() % 6), firstRow = static_cast<int32_t>(rng() % 6);
          const int32_t dx0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(141 - w));
          // The left edge drifts a little per row; the right edge keeps the step.
          const int32_t driftX = static_cast<int32_t>(rng() % 0x3000) - 0x1800, driftY = S + static_cast<int32_t>(rng() % 0x800);
          kel_vc_WarpQuad dq, sq;
          dq.p[0] = {dx0 * S, firstRow * S};
          dq.p[1] = {dx0 * S, (firstRow + rows) * S};
          dq.p[2] = {(dx0 + w) * S, firstRow * S};
          dq.p[3] = {(dx0 + w) * S, (firstRow + rows) * S};
          const int64_t x1 = x0 + static_cast<int64_t>(d) * w, y1 = y0 + static_cast<int64_t>(e) * w;
          sq.p[0] = {static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
          sq.p[1] = {static_cast<int32_t>(x0 + driftX * rows), static_cast<int32_t>(y0 + driftY * rows)};
          sq.p[2] = {static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
          sq.p[3] = {static_cast<int32_t>(x1 + driftX * rows), static_cast<int32_t>(y1 + driftY * rows)};
          for (int32_t o = 0; o < 16; ++o) {
            const kel_vc_WarpOptions opt = {o & 1, (o >> 1) & 1, (o >> 2) & 1, (o >> 3) & 1};
            fillImage(&dst, rng, 0xA5, false);
            h.addValue(kel_vc_Warp_spanYuv8(&dst, &dq, &src, &sq, &opt));
            addImage(&h, &dst);
          }
        }
      }
    }
  }
  return h.h;
}

// Whole-image warps as the homography loop closure makes them: a slight
// rotation and perspective, a shift beyond the left edge, and a reduction.
uint64_t homographyDigest(kel_com_MemCtx* ctx, kel_com_PixelFormat fmt) {
  static const kel_vc_Transform kH[] = {
      {{0.9995, -0.0312, 3.25, 0.0312, 0.9995, -2.5, 1e-5, -2e-5, 1.0}, {0, 0, 0}},
      {{1.0, 0.0, -17.75, 0.0, 1.0, 4.125, 0.0, 0.0, 1.0}, {0, 0, 0}},
      {{1.6, 0.05, 1.5, -0.04, 1.45, 2.0, 0.0, 0.0, 1.0}, {0, 0, 0}},
  };
  static const int32_t kOptions[][4] = {{1, 1, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}, {1, 0, 1, 1}};
  kel_test::Fnv h;
  std::mt19937 rng(static_cast<uint32_t>(fmt) * 31u + 5u);
  WarpImages im(ctx, fmt, 301, 204, 290, 196, rng);
  kel_com_Image &src = im.src, &dst = im.dst;
  h.addValue(im.st);
  if (im.st == KEL_COM_OK) {
    kel_com_ImageOps ops = {ctx, nullptr, nullptr};
    for (const kel_vc_Transform& H : kH) {
      for (const auto& o : kOptions) {
        fillImage(&dst, rng, 0x3C, false);
        h.addValue(kel_vc_Warp_homographyWithOptions(&ops, o, &dst, &src, &H));
        addImage(&h, &dst);
      }
    }
  }
  return h.h;
}

TEST(QuadWarpGolden, SameBytesAsTheScalarRowsGave) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  const std::map<std::string, uint64_t> before = {
      {"homography grey", 0x5f880ddd35df77abull},
      {"homography nv12", 0x0423c702ddad4d2full},
      {"homography nv21", 0x528b828a883ad903ull},
      {"span grey", 0xb967e1a293ee7107ull},
      {"span nv12", 0xb2382e0de7e8709bull},
  };
  kel_test::forEachSimdTarget([&] {
    std::map<std::string, uint64_t> got;
    got["span grey"] = spanDigest(&ctx, KEL_COM_PF_UINT8);
    got["span nv12"] = spanDigest(&ctx, KEL_COM_PF_YUV420_SEMIPLANAR);
    got["homography nv12"] = homographyDigest(&ctx, KEL_COM_PF_YUV420_SEMIPLANAR);
    got["homography nv21"] = homographyDigest(&ctx, KEL_COM_PF_YVU420_SEMIPLANAR);
    got["homography grey"] = homographyDigest(&ctx, KEL_COM_PF_UINT8);
    kel_test::expectDigests(got, before);
  });
  kel_com_MemCtx_destroy(&ctx);
}

}  // namespace
