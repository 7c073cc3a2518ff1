// kel-test-labels: simd threads
// The banded luma extraction keeps, on every instruction set this machine
// runs, the bytes its scalar rows gave: digests (status and bytes) of level 0
// cut at whole steps 2 to 5 from fixed pseudo-random frames, with crops at odd
// and even offsets, output widths from 1 to beyond a few vectors, and crops
// that end at the frame's last column and row.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/thread_pool.h"
#include "engine/registration/grey_image.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

struct Crop {
  int32_t frameW, frameH, x0, y0, outW, outH;
};

// The frames' widths are those of the crops' right edges, or a few columns
// more: a crop ending at the last column reads up to its last byte.
const Crop kCrops[] = {
    {7, 6, 0, 0, 1, 1},        // a single output pixel
    {40, 9, 1, 1, 7, 2},       // odd offsets, odd width below a vector
    {64, 12, 0, 2, 15, 2},     // one short of 16
    {100, 13, 3, 0, 16, 3},    // exactly 16
    {121, 10, 2, 1, 17, 2},    // one past 16
    {260, 11, 5, 3, 33, 2},    // a few vectors and a tail
    {400, 20, 1, 0, 67, 3},    // 67 columns
};

uint64_t lumaDigest(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, int32_t f, kel_com_PixelFormat fmt) {
  kel_test::Fnv h;
  std::mt19937 rng(static_cast<uint32_t>(100 + f));
  for (const Crop& c : kCrops) {
    for (int tight = 0; tight < 2; ++tight) {
      // The tight frame ends where the crop's last block ends.
      const int32_t fw = tight ? c.x0 + f * c.outW : c.frameW, fh = tight ? c.y0 + f * c.outH : c.frameH;
      if (fw < c.x0 + f * c.outW || fh < c.y0 + f * c.outH) continue;
      kel_com_Image frame, dst;
      kel_com_Image_init(&frame, ctx);
      kel_com_Image_init(&dst, ctx);
      kel_com_Status st = kel_com_Image_create(&frame, fw, fh, nullptr, fmt);
      for (int32_t r = 0; st == KEL_COM_OK && r < fh; ++r)
        kel_test::randomBytes(rng, frame.plane[0] + static_cast<size_t>(r) * frame.stride[0], fw);
      if (st == KEL_COM_OK) st = kel_com_Image_create(&dst, c.outW, c.outH, nullptr, KEL_COM_PF_UINT8);
      const kel_com_Rect crop = {c.x0, c.y0, c.x0 + f * c.outW, c.y0 + f * c.outH};
      // Bytes a refused call leaves are known ones.
      for (int32_t r = 0; st == KEL_COM_OK && r < dst.height; ++r)
        memset(dst.plane[0] + static_cast<size_t>(r) * dst.stride[0], 0xA5, dst.width);
      if (st == KEL_COM_OK) st = kel_vc_GreyImage_extractLuma(&dst, &frame, &crop, f << 15, pool);
      h.add(&st, sizeof(st));
      for (int32_t r = 0; r < dst.height; ++r) h.add(dst.plane[0] + static_cast<size_t>(r) * dst.stride[0], dst.width);
      kel_com_Image_destroy(&dst);
      kel_com_Image_destroy(&frame);
    }
  }
  return h.h;
}

TEST(GreyLumaGolden, SameBytesAsTheScalarRowsGave) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.threads = 2;
  ASSERT_EQ(kel_com_ThreadPool_start(&pool, 8, 8), KEL_COM_OK);
  const std::map<std::string, uint64_t> before = {
      {"grey step 2", 0x97d8b3ff0abb56b8ull}, {"grey step 3", 0x47728895ee0e70c1ull},
      {"grey step 4", 0x95d2614f5b9671b7ull}, {"grey step 5", 0xc8b3b0f4c343e004ull},
      {"nv21 step 2", 0x97d8b3ff0abb56b8ull}, {"nv21 step 3", 0x47728895ee0e70c1ull},
      {"nv21 step 4", 0x95d2614f5b9671b7ull}, {"nv21 step 5", 0xc8b3b0f4c343e004ull},
  };
  kel_test::forEachSimdTarget([&] {
    std::map<std::string, uint64_t> got;
    for (int32_t f = 2; f <= 5; ++f) {
      got["nv21 step " + std::to_string(f)] = lumaDigest(&pool, &ctx, f, KEL_COM_PF_YVU420_SEMIPLANAR);
      got["grey step " + std::to_string(f)] = lumaDigest(&pool, &ctx, f, KEL_COM_PF_UINT8);
    }
    kel_test::expectDigests(got, before);
  });
  kel_com_ThreadPool_destroy(&pool);
  kel_com_MemCtx_destroy(&ctx);
}

}  // namespace
