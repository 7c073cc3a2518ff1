// Working-memory estimate, resolution classes, size queries by name and the
// public stride check.
#include <gtest/gtest.h>

#include <stdint.h>

#include "common/image/work_size.h"
// The engine's public record the stride check reads.
#include "engine/api/kelvra_vistacraft3.h"

namespace {

TEST(WorkSize, EstimateOfFullHdSemiPlanar) {
  // The per-row term 4 * h * (w + 10) is larger than the frame buffer here.
  const uint64_t frame = 1920u * 1620u + 64u, rows = 4u * 1080u * 1930u;
  ASSERT_GT(rows, frame);
  EXPECT_EQ(kel_com_Image_getWorkBufferSize(1920, 1080, KEL_COM_PF_YUV420_SEMIPLANAR),
            1440u * 1080u + rows + 1056256u);
  EXPECT_EQ(kel_com_PixelFormat_getBufferSize(1920, 1080, KEL_COM_PF_YUV420_SEMIPLANAR), frame);
}

TEST(WorkSize, LargeFramesUseHalfTheirSize) {
  // 4000 x 3000 RGB161616: half width 2000 > 1440, half height 1500 > 1080,
  // and the frame itself (72 MB) is larger than the row term.
  const uint64_t frame = 4000u * 3000u * 6u + 64u;
  ASSERT_GT(frame, 4u * 3000u * 4010u);
  EXPECT_EQ(kel_com_Image_getWorkBufferSize(4000, 3000, KEL_COM_PF_RGB161616),
            2000u * 1500u + frame + 1056256u);
  // Only the width is large: the height term stays 1080.
  EXPECT_EQ(kel_com_Image_getWorkBufferSize(3000, 100, KEL_COM_PF_UINT8),
            1500u * 1080u + 4u * 100u * 3010u + 1056256u);
  // An unknown format has no frame: the row term alone.
  EXPECT_EQ(kel_com_Image_getWorkBufferSize(10, 10, static_cast<kel_com_PixelFormat>(99)),
            1440u * 1080u + 4u * 10u * 20u + 1056256u);
}

TEST(WorkSize, ResolutionClasses) {
  struct Case {
    int32_t w, h, cls;
  } cases[] = {{1920, 1080, 8}, {1921, 1080, 8}, {1280, 720, 15},   {100, 100, 23},
               {7680, 4320, 0}, {7681, 4320, 24}, {5761, 5760, 24}, {128, 96, 22},
               {12287, 1, 23},  {33177599, 1, 1}, {33177600, 1, 0},  {0, 0, 23}};
  for (const Case& c : cases)
    EXPECT_EQ(kel_com_Resolution_getClass(c.w, c.h), c.cls) << c.w << " x " << c.h;
  // Every table entry is the smallest pixel count of its own class.
  for (int32_t k = 0; k < 23; ++k) {
    const int32_t n = kel_com_Resolution_getPixelCount(k);
    EXPECT_EQ(kel_com_Resolution_getClass(n, 1), k);
    EXPECT_EQ(kel_com_Resolution_getClass(n - 1, 1), k + 1);
  }
  EXPECT_EQ(kel_com_Resolution_getPixelCount(0), 33177600);
  EXPECT_EQ(kel_com_Resolution_getPixelCount(22), 12288);
  EXPECT_EQ(kel_com_Resolution_getPixelCount(23), 0);
  EXPECT_EQ(kel_com_Resolution_getPixelCount(-1), 0);
}

TEST(WorkSize, QueriesByName) {
  EXPECT_EQ(kel_com_PixelFormat_getPlane1SizeByName(640, 480, "YUV420_SEMIPLANAR"), 640u * 240u);
  EXPECT_EQ(kel_com_PixelFormat_getChromaSizeByName(640, 480, "YUV420_SEMIPLANAR"), 640u * 240u);
  EXPECT_EQ(kel_com_PixelFormat_getPlane1SizeByName(640, 480, "NV12"), 0u);
  EXPECT_EQ(kel_com_PixelFormat_getFrameSizeByName(640, 480, "YUV420_PLANAR"), 640u * 480u * 3 / 2);
  EXPECT_EQ(kel_com_PixelFormat_getPlane0SizeByName(641, 3, "YUV420_PLANAR"), 642u * 4u);
  EXPECT_EQ(kel_com_PixelFormat_getPlane2SizeByName(640, 480, "YUV420_PLANAR"), 320u * 240u);
  EXPECT_EQ(kel_com_PixelFormat_getPlane2SizeByName(640, 480, "YUV420_SEMIPLANAR"), 0u);
  EXPECT_EQ(kel_com_PixelFormat_getRowsByName(481, "YUV420_SEMIPLANAR"), 482u);
  EXPECT_EQ(kel_com_PixelFormat_getPlane0RowsByName(481, "YUV420_SEMIPLANAR"), 482u);
  EXPECT_EQ(kel_com_PixelFormat_getPlane1RowsByName(481, "YUV420_SEMIPLANAR"), 241u);
  EXPECT_EQ(kel_com_PixelFormat_getChromaRowsByName(481, "YUV420_SEMIPLANAR"), 241u);
  EXPECT_EQ(kel_com_PixelFormat_getPlane2RowsByName(481, "YUV420_PLANAR"), 241u);
  EXPECT_EQ(kel_com_PixelFormat_getRowsByName(10, NULL), 0u);
  EXPECT_EQ(kel_com_returnOne(), 1);
}

TEST(WorkSize, PublicStrides) {
  auto check = [](int32_t w, int32_t s0, int32_t s1, int32_t s2, kel_com_PixelFormat f) {
    KelvraVistacraft3_Image img{w, 4, nullptr, nullptr, nullptr, s0, s1, s2};
    return kel_com_PixelFormat_checkPublicStrides(&img, f);
  };
  const kel_com_PixelFormat nv12 = KEL_COM_PF_YUV420_SEMIPLANAR;
  EXPECT_EQ(check(641, 641, 641, 0, nv12), 0);
  EXPECT_EQ(check(641, 642, 642, 0, nv12), 1);
  EXPECT_EQ(check(641, 642, 641, 0, nv12), 0);
  EXPECT_EQ(check(640, 1, 1, 0, nv12), 1);  // even widths always pass
  EXPECT_EQ(check(641, 641, 641, 0, KEL_COM_PF_YVU420_SEMIPLANAR), 0);
  EXPECT_EQ(check(641, 642, 642, 0, KEL_COM_PF_YVU422_SEMIPLANAR), 1);
  // Planar 4:2:0 needs 642 luma bytes and 321 bytes in each chroma plane.
  EXPECT_EQ(check(641, 642, 321, 321, KEL_COM_PF_YUV420_PLANAR), 1);
  EXPECT_EQ(check(641, 642, 321, 320, KEL_COM_PF_YUV420_PLANAR), 0);
  EXPECT_EQ(check(641, 642, 321, 320, KEL_COM_PF_YUV422_PLANAR), 0);
  // Layouts outside the checked classes pass whatever their strides.
  EXPECT_EQ(check(641, 1, 1, 1, KEL_COM_PF_RGBA8888), 1);
  EXPECT_EQ(check(641, 1, 1, 1, KEL_COM_PF_YUV444_PLANAR), 1);
  EXPECT_EQ(check(641, 1, 1, 1, KEL_COM_PF_YUV10B420_SEMIPLANAR), 1);
  EXPECT_EQ(kel_com_PixelFormat_checkPublicStrides(NULL, nv12), 0);
}

}  // namespace
