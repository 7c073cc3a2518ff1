// Pixel format sizes against libavutil's image size computations, for every
// layout the two libraries share. Even sizes only: at odd sizes the two
// differ by design (this library rounds the width of 4:2:x layouts up for
// luma as well, libavutil only for chroma).
#include <gtest/gtest.h>

#include <stddef.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include "common/image/pixel_format.h"

namespace {

struct Pair {
  AVPixelFormat av;
  kel_com_PixelFormat ours;
};

const Pair kShared[] = {
    {AV_PIX_FMT_NV12, KEL_COM_PF_YUV420_SEMIPLANAR},
    {AV_PIX_FMT_NV21, KEL_COM_PF_YVU420_SEMIPLANAR},
    {AV_PIX_FMT_YUV420P, KEL_COM_PF_YUV420_PLANAR},
    {AV_PIX_FMT_YUYV422, KEL_COM_PF_YUV422_YUYV},
    {AV_PIX_FMT_YVYU422, KEL_COM_PF_YUV422_YVYU},
    {AV_PIX_FMT_UYVY422, KEL_COM_PF_YUV422_UYVY},
    {AV_PIX_FMT_RGB24, KEL_COM_PF_RGB888},
    {AV_PIX_FMT_BGR24, KEL_COM_PF_BGR888},
    {AV_PIX_FMT_RGBA, KEL_COM_PF_RGBA8888},
    {AV_PIX_FMT_BGRA, KEL_COM_PF_BGRA8888},
    {AV_PIX_FMT_ARGB, KEL_COM_PF_ARGB8888},
    {AV_PIX_FMT_ABGR, KEL_COM_PF_ABGR8888},
    {AV_PIX_FMT_RGB565LE, KEL_COM_PF_RGB565},
    {AV_PIX_FMT_GRAY8, KEL_COM_PF_UINT8},
    {AV_PIX_FMT_GRAY16LE, KEL_COM_PF_UINT16},
    {AV_PIX_FMT_GRAYF32LE, KEL_COM_PF_FLOAT},
    {AV_PIX_FMT_YA8, KEL_COM_PF_UINT88},
    {AV_PIX_FMT_YA16LE, KEL_COM_PF_UINT1616},
    {AV_PIX_FMT_RGB48LE, KEL_COM_PF_RGB161616},
    {AV_PIX_FMT_X2BGR10LE, KEL_COM_PF_RGB10B_PACKED_LE_XBGR},
    {AV_PIX_FMT_YUV444P, KEL_COM_PF_YUV444_PLANAR},
    {AV_PIX_FMT_YUV422P, KEL_COM_PF_YUV422_PLANAR},
    {AV_PIX_FMT_NV16, KEL_COM_PF_YUV422_SEMIPLANAR},
    {AV_PIX_FMT_P010LE, KEL_COM_PF_YUV10B420_SEMIPLANAR},
    {AV_PIX_FMT_YUV422P10LE, KEL_COM_PF_YUV10B422_PLANAR},
    {AV_PIX_FMT_YUV444P16LE, KEL_COM_PF_YUV16B444_PLANAR},
    {AV_PIX_FMT_YUV422P16LE, KEL_COM_PF_YUV16B422_PLANAR},
    {AV_PIX_FMT_BAYER_RGGB8, KEL_COM_PF_BAYER8_RGGB},
    {AV_PIX_FMT_BAYER_RGGB16LE, KEL_COM_PF_BAYER16_RGGB},
};

kel_com_SizeQuery Q(unsigned n) { return static_cast<kel_com_SizeQuery>(n); }

TEST(PixelFormatAgainstAvutil, TotalsRowBytesAndPlaneSizes) {
  const int widths[] = {2, 4, 6, 16, 638, 640, 1920, 4000};
  const int heights[] = {2, 4, 10, 480, 1080, 3000};
  const unsigned rowBytesQuery[3] = {4, 7, 10};
  const unsigned bytesQuery[3] = {2, 5, 8};
  for (const Pair& p : kShared) {
    SCOPED_TRACE(kel_com_PixelFormat_getName(p.ours));
    for (int w : widths) {
      int lines[4];
      ASSERT_GE(av_image_fill_linesizes(lines, p.av, w), 0);
      for (int h : heights) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        EXPECT_EQ(static_cast<uint32_t>(av_image_get_buffer_size(p.av, w, h, 1)),
                  kel_com_PixelFormat_getSize(w, h, p.ours, Q(0)));
        ptrdiff_t lines64[4] = {lines[0], lines[1], lines[2], lines[3]};
        size_t sizes[4];
        ASSERT_GE(av_image_fill_plane_sizes(sizes, p.av, h, lines64), 0);
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(static_cast<uint32_t>(lines[k]),
                    kel_com_PixelFormat_getSize(w, h, p.ours, Q(rowBytesQuery[k])))
              << "plane " << k;
          EXPECT_EQ(sizes[k], kel_com_PixelFormat_getSize(w, h, p.ours, Q(bytesQuery[k])))
              << "plane " << k;
        }
      }
    }
  }
}

}  // namespace
