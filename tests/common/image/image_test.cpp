// Image record: configure rules, wrapping, views, copies, failure paths.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

namespace {

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }
kel_com_SizeQuery Q(unsigned n) { return static_cast<kel_com_SizeQuery>(n); }

class ImageTest : public testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }

  // A fresh record that the test destroys itself.
  kel_com_Image Fresh() {
    kel_com_Image img;
    memset(&img, 0xCD, sizeof(img));
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_init(&img, &ctx_));
    return img;
  }

  kel_com_MemCtx ctx_;
};

bool SameRecord(const kel_com_Image& a, const kel_com_Image& b) {
  bool same = a.width == b.width && a.height == b.height && a.format == b.format &&
              a.external == b.external && a.ctx == b.ctx;
  for (int p = 0; p < 3; ++p) same = same && a.plane[p] == b.plane[p] && a.stride[p] == b.stride[p];
  return same;
}

void Fill(const kel_com_Image& img, uint8_t seed) {
  const kel_com_PixelFormatLayout& l = kel_com_PixelFormat_layoutTable[img.format];
  for (int p = 0; p < 3 && l.plane[p].bytes; ++p) {
    const int rows = (img.height + (1 << l.plane[p].rowShift) - 1) >> l.plane[p].rowShift;
    const int bytes = l.plane[p].bytes * ((img.width + l.plane[p].pixels - 1) / l.plane[p].pixels);
    for (int r = 0; r < rows; ++r)
      for (int b = 0; b < bytes; ++b)
        img.plane[p][static_cast<ptrdiff_t>(r) * img.stride[p] + b] =
            static_cast<uint8_t>(seed + 7 * p + 13 * r + 3 * b);
  }
}

TEST_F(ImageTest, InitAndDestroyZeroTheRecord) {
  kel_com_Image img = Fresh();
  EXPECT_EQ(&ctx_, img.ctx);
  EXPECT_EQ(nullptr, img.plane[0]);
  EXPECT_EQ(0, img.external);
  EXPECT_EQ(0, img.width);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 8, 8, nullptr, KEL_COM_PF_RGB888));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
  kel_com_Image zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_TRUE(SameRecord(zero, img));  // ctx cleared as well
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_init(nullptr, &ctx_));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_destroy(nullptr));
}

// An owned block holds the planes back to back, each with its tight row bytes.
TEST_F(ImageTest, OwnedLayoutFollowsSizeQueriesForEveryFormat) {
  for (int f = 1; f < 87; ++f) {
    SCOPED_TRACE(kel_com_PixelFormat_getName(F(f)));
    kel_com_Image img = Fresh();
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 13, 7, nullptr, F(f)));
    EXPECT_EQ(0, img.external);
    const int planes = kel_com_PixelFormat_getPlaneCount(F(f));
    EXPECT_EQ(kel_com_PixelFormat_getSize(13, 7, F(f), Q(4)), uint32_t(img.stride[0]));
    EXPECT_EQ(kel_com_PixelFormat_getSize(13, 7, F(f), Q(7)), uint32_t(img.stride[1]));
    EXPECT_EQ(kel_com_PixelFormat_getSize(13, 7, F(f), Q(10)), uint32_t(img.stride[2]));
    if (planes >= 2)
      EXPECT_EQ(img.plane[0] + kel_com_PixelFormat_getSize(13, 7, F(f), Q(2)), img.plane[1]);
    else
      EXPECT_EQ(nullptr, img.plane[1]);
    if (planes == 3)
      EXPECT_EQ(img.plane[1] + kel_com_PixelFormat_getSize(13, 7, F(f), Q(5)), img.plane[2]);
    else
      EXPECT_EQ(nullptr, img.plane[2]);
    // The whole block is writable (ASan checks the bounds).
    memset(img.plane[0], 0x11, kel_com_PixelFormat_getSize(13, 7, F(f), Q(0)));
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
  }
}

TEST_F(ImageTest, ConfigureKeepsTheBlockExactlyWhenTheTotalIsUnchanged) {
  const kel_com_PixelFormat nv12 = KEL_COM_PF_YUV420_SEMIPLANAR;
  struct Case {
    const char* why;
    int w, h;
    kel_com_PixelFormat format;
    bool keeps;
  };
  const Case cases[] = {
      {"same bytes, other format (640*720 = 640*480*3/2)", 640, 720, KEL_COM_PF_UINT8, true},
      {"same bytes, rotated size", 480, 640, nv12, true},
      {"same bytes, 16-bit samples", 320, 720, KEL_COM_PF_UINT16, true},
      {"odd height aligns to 482 rows", 640, 481, nv12, false},
      {"smaller", 320, 240, nv12, false},
      {"larger", 1280, 720, nv12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    kel_com_Image img = Fresh();
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 640, 480, nullptr, nv12));
    uint8_t* block = img.plane[0];
    memset(block, 0x5A, 640 * 480 * 3 / 2);
    const long allocs = kel_com_MemTesting_allocCount();
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, c.w, c.h, nullptr, c.format));
    EXPECT_EQ(c.keeps ? 0 : 1, kel_com_MemTesting_allocCount() - allocs);
    EXPECT_EQ(c.w, img.width);
    EXPECT_EQ(c.h, img.height);
    EXPECT_EQ(c.format, img.format);
    if (c.keeps) {
      EXPECT_EQ(block, img.plane[0]);
      std::vector<uint8_t> expect(640 * 480 * 3 / 2, 0x5A);
      EXPECT_EQ(0, memcmp(expect.data(), img.plane[0], expect.size()));
    }
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
  }
}

TEST_F(ImageTest, ConfigureSwitchesBetweenOwnedAndBorrowed) {
  std::vector<uint8_t> caller(64 * 64 * 4, 0x77);
  kel_com_ImagePlanes one;
  memset(&one, 0, sizeof(one));
  one.one.plane[0] = caller.data();
  one.one.stride[0] = 256;

  // Owned -> borrowed frees the block (LeakSanitizer sees a leak otherwise).
  kel_com_Image img = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 32, 32, nullptr, KEL_COM_PF_RGBA8888));
  long allocs = kel_com_MemTesting_allocCount();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 64, 64, &one, KEL_COM_PF_RGBA8888));
  EXPECT_EQ(0, kel_com_MemTesting_allocCount() - allocs);
  EXPECT_EQ(1, img.external);
  EXPECT_EQ(caller.data(), img.plane[0]);
  EXPECT_EQ(256, img.stride[0]);
  EXPECT_EQ(nullptr, img.plane[1]);
  EXPECT_EQ(0, img.stride[1]);

  // Borrowed -> borrowed: nothing allocated, nothing freed.
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 16, 16, &one, KEL_COM_PF_UINT8));
  EXPECT_EQ(0, kel_com_MemTesting_allocCount() - allocs);

  // Borrowed -> owned allocates a fresh block; the caller's memory is untouched.
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 64, 64, nullptr, KEL_COM_PF_RGBA8888));
  EXPECT_EQ(1, kel_com_MemTesting_allocCount() - allocs);
  EXPECT_EQ(0, img.external);
  EXPECT_NE(caller.data(), img.plane[0]);
  memset(img.plane[0], 0, 64 * 64 * 4);
  EXPECT_EQ(std::vector<uint8_t>(64 * 64 * 4, 0x77), caller);

  // Size 0 frees the block and leaves an empty record of the given format.
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 0, 5, nullptr, KEL_COM_PF_YUV420_PLANAR));
  EXPECT_EQ(nullptr, img.plane[0]);
  EXPECT_EQ(nullptr, img.plane[1]);
  EXPECT_EQ(0, img.external);
  EXPECT_EQ(KEL_COM_PF_YUV420_PLANAR, img.format);

  // A borrowed record is released without freeing the caller's memory.
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 64, 64, &one, KEL_COM_PF_RGBA8888));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
  EXPECT_EQ(0x77, caller[0]);
}

TEST_F(ImageTest, ConfigureTakesAsManyCallerPlanesAsTheFormatHas) {
  uint8_t a[64], b[64], c[64];
  kel_com_ImagePlanes d;
  memset(&d, 0, sizeof(d));
  d.three.plane[0] = a;
  d.three.plane[1] = b;
  d.three.plane[2] = c;
  d.three.stride[0] = 8;
  d.three.stride[1] = 4;
  d.three.stride[2] = 2;
  kel_com_Image img = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 8, 8, &d, KEL_COM_PF_YUV420_PLANAR));
  EXPECT_TRUE(img.plane[0] == a && img.plane[1] == b && img.plane[2] == c);
  EXPECT_TRUE(img.stride[0] == 8 && img.stride[1] == 4 && img.stride[2] == 2);

  kel_com_ImagePlanes two;
  memset(&two, 0, sizeof(two));
  two.two.plane[0] = a;
  two.two.plane[1] = b;
  two.two.stride[0] = 8;
  two.two.stride[1] = 8;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 8, 8, &two, KEL_COM_PF_YUV420_SEMIPLANAR));
  EXPECT_TRUE(img.plane[0] == a && img.plane[1] == b && img.plane[2] == nullptr);
  EXPECT_TRUE(img.stride[0] == 8 && img.stride[1] == 8 && img.stride[2] == 0);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
}

TEST_F(ImageTest, ConfigureRefusesBadArgumentsAndUnaddressableSizes) {
  kel_com_Image img = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 16, 16, nullptr, KEL_COM_PF_UINT8));
  const kel_com_Image before = img;
  struct Case {
    const char* why;
    int w, h, format;
  };
  const Case cases[] = {
      {"negative width", -1, 4, 1},
      {"negative height", 4, -1, 1},
      {"format above 86", 4, 4, 87},
      {"negative format", 4, 4, -1},
      {"total would wrap to 2^18 in 32 bits", 65536, 65537, KEL_COM_PF_RGBA8888},
      {"total above 2^31 - 1", 46341, 46341, KEL_COM_PF_UINT8},
      {"row bytes above 2^31 - 1 with no rows", INT_MAX, 0, KEL_COM_PF_RGBA8888},
      {"aligned width 2^31", INT_MAX, 1, KEL_COM_PF_YUV420_SEMIPLANAR},
      {"aligned rows 2^31", 0, INT_MAX, KEL_COM_PF_YUV420_SEMIPLANAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_configure(&img, c.w, c.h, nullptr, F(c.format)));
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_create(&img, c.w, c.h, nullptr, F(c.format)));
    uint8_t byte;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
              kel_com_Image_attachBuffer(&img, c.w, c.h, &byte, SIZE_MAX, F(c.format)));
    EXPECT_TRUE(SameRecord(before, img));  // untouched, block kept
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_configure(nullptr, 4, 4, nullptr, KEL_COM_PF_UINT8));
  // The largest addressable image is accepted as a borrowed one.
  uint8_t byte = 0;
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, INT_MAX, 1, &byte, KEL_COM_PF_UINT8));
  EXPECT_EQ(INT_MAX, img.stride[0]);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
}

// A failed reallocation leaves no plane pointing into the freed block.
TEST_F(ImageTest, FailedAllocationClearsEveryPlane) {
  struct Case {
    const char* why;
    bool borrowedBefore;
    kel_com_PixelFormat format;
  };
  const Case cases[] = {
      {"owned three-plane image", false, KEL_COM_PF_YUV420_PLANAR},
      {"owned two-plane image", false, KEL_COM_PF_YUV420_SEMIPLANAR},
      {"borrowed three-plane image", true, KEL_COM_PF_YUV422_PLANAR},
  };
  std::vector<uint8_t> caller(64 * 64 * 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    kel_com_Image img = Fresh();
    if (c.borrowedBefore) {
      void* planes[3] = {caller.data(), caller.data() + 4096, caller.data() + 8192};
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&img, 64, 64, planes, c.format));
    } else {
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 64, 64, nullptr, c.format));
    }
    kel_com_MemTesting_failAfter(1, 0);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Image_configure(&img, 128, 96, nullptr, c.format));
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(nullptr, img.plane[p]) << "plane " << p;
      EXPECT_EQ(0, img.stride[p]) << "plane " << p;
    }
    EXPECT_EQ(0, img.external);
    // The size and format fields keep their old values.
    EXPECT_EQ(64, img.width);
    EXPECT_EQ(64, img.height);
    EXPECT_EQ(c.format, img.format);
    EXPECT_EQ(&ctx_, img.ctx);
    // The record is usable again and destroys cleanly (no double free).
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 128, 96, nullptr, c.format));
    memset(img.plane[0], 0, kel_com_PixelFormat_getSize(128, 96, c.format, Q(0)));
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
  }
}

TEST_F(ImageTest, CreateWrapsCallerPlanesWithTightStrides) {
  // Three plane pointers at width 7: strides 8, 4 and 4.
  uint8_t y[8 * 4], u[4 * 2], v[4 * 2];
  void* planes[3] = {y, u, v};
  kel_com_Image img = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&img, 7, 3, planes, KEL_COM_PF_YUV420_PLANAR));
  EXPECT_EQ(1, img.external);
  EXPECT_TRUE(img.plane[0] == y && img.plane[1] == u && img.plane[2] == v);
  EXPECT_TRUE(img.stride[0] == 8 && img.stride[1] == 4 && img.stride[2] == 4);
  // A one-plane format takes the pixel pointer itself.
  uint8_t rgb[5 * 3 * 2];
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&img, 5, 2, rgb, KEL_COM_PF_RGB888));
  EXPECT_EQ(rgb, img.plane[0]);
  EXPECT_EQ(15, img.stride[0]);
  // Without pixels it owns a block.
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&img, 5, 2, nullptr, KEL_COM_PF_RGB888));
  EXPECT_EQ(0, img.external);
  EXPECT_NE(nullptr, img.plane[0]);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
}

TEST_F(ImageTest, AttachBufferLaysPlanesOutLikeAnOwnedBlock) {
  const kel_com_PixelFormat f = KEL_COM_PF_YUV420_PLANAR;
  const uint32_t size = kel_com_PixelFormat_getSize(9, 5, f, Q(0));
  std::vector<uint8_t> buffer(size);
  kel_com_Image owned = Fresh(), att = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&owned, 9, 5, nullptr, f));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_attachBuffer(&att, 9, 5, buffer.data(), size - 1, f));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_attachBuffer(&att, 9, 5, nullptr, size, f));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_attachBuffer(&att, 9, 5, buffer.data(), size, F(87)));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_attachBuffer(&att, 9, 5, buffer.data(), size, f));
  EXPECT_EQ(1, att.external);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(owned.plane[p] - owned.plane[0], att.plane[p] - buffer.data());
    EXPECT_EQ(owned.stride[p], att.stride[p]);
  }
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_attachBuffer(&att, 4, 4, buffer.data(), size, KEL_COM_PF_NONE));
  EXPECT_EQ(nullptr, att.plane[0]);
  // Attaching to an owning record gives its block back (else LeakSanitizer reports it).
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_attachBuffer(&owned, 9, 5, buffer.data(), size, f));
  EXPECT_EQ(buffer.data(), owned.plane[0]);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&owned));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&att));
}

// --- Views -----------------------------------------------------------------

// Strides of the borrowed sources of the view tables: distinct, so that each
// expected offset shows which stride and which row it used.
constexpr int kS0 = 1000, kS1 = 700, kS2 = 600;

class ViewTest : public ImageTest {
 protected:
  // A borrowed src of the format, 40 x 12, over a buffer big enough for the
  // strides above.
  kel_com_Image Source(int format) {
    kel_com_ImagePlanes d;
    memset(&d, 0, sizeof(d));
    d.three.plane[0] = buf0_;
    d.three.plane[1] = buf1_;
    d.three.plane[2] = buf2_;
    d.three.stride[0] = kS0;
    d.three.stride[1] = kS1;
    d.three.stride[2] = kS2;
    const int n = kel_com_PixelFormat_getPlaneCount(F(format));
    if (n == 2) {
      d.two.stride[0] = kS0;
      d.two.stride[1] = kS1;
    } else if (n <= 1) {
      d.one.stride[0] = kS0;
    }
    kel_com_Image src = Fresh();
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&src, 40, 12, &d, F(format)));
    return src;
  }
  uint8_t buf0_[12 * kS0];
  uint8_t buf1_[12 * kS1];
  uint8_t buf2_[12 * kS2];
};

// Offsets of the view at (7, 5) of every supported format, written out from
// the per-family rules (x and y odd so that every rounding shows).
TEST_F(ViewTest, RectViewOffsetsOfEveryFamily) {
  struct Case {
    std::vector<int> formats;
    long off[3];  // -1: no plane
  };
  const long y0 = 5 * kS0, y1 = 5 * kS1, y2 = 5 * kS2, h1 = 2 * kS1, h2 = 2 * kS2;
  const Case cases[] = {
      {{1, 65, 66, 67, 68}, {y0 + 7, -1, -1}},
      {{2, 3, 6, 8, 69, 70, 71, 72, 77, 78, 79, 80, 81, 82, 83, 84}, {y0 + 14, -1, -1}},
      {{4, 5, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}, {y0 + 28, -1, -1}},
      {{9, 10, 29, 30, 31, 32, 33, 34, 85}, {y0 + 21, -1, -1}},
      {{24}, {y0 + 42, -1, -1}},
      {{25, 26, 27, 28}, {y0 + 112, -1, -1}},
      {{86}, {y0 + 84, -1, -1}},
      {{36, 37, 38, 39, 40, 41, 42, 43}, {y0 + 12, -1, -1}},  // 2 * (x & ~1)
      {{73, 74, 75, 76}, {y0 + 8, -1, -1}},                   // x + x / 4
      {{35}, {y0 + 7, y1 + 7, y2 + 7}},
      {{44}, {y0 + 7, y1 + 3, y2 + 3}},
      {{45, 46}, {y0 + 7, y1 + 6, -1}},
      {{47}, {y0 + 7, h1 + 3, h2 + 3}},
      {{48, 49}, {y0 + 7, h1 + 6, -1}},
      {{50, 63}, {y0 + 14, y1 + 6, y2 + 6}},
      {{51, 52}, {y0 + 14, h1 + 12, -1}},
      {{64}, {y0 + 28, y1 + 12, y2 + 12}},
  };
  int covered = 0;
  for (const Case& c : cases) {
    for (int f : c.formats) {
      SCOPED_TRACE(kel_com_PixelFormat_getName(F(f)));
      ++covered;
      kel_com_Image src = Source(f);
      kel_com_Image view = Fresh();
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &src, 7, 5, 4, 4));
      EXPECT_EQ(1, view.external);
      EXPECT_EQ(4, view.width);
      EXPECT_EQ(4, view.height);
      EXPECT_EQ(f, view.format);
      uint8_t* const base[3] = {buf0_, buf1_, buf2_};
      for (int p = 0; p < 3; ++p) {
        if (c.off[p] < 0) {
          EXPECT_EQ(nullptr, view.plane[p]) << "plane " << p;
          continue;
        }
        EXPECT_EQ(c.off[p], view.plane[p] - base[p]) << "plane " << p;
        EXPECT_EQ(src.stride[p], view.stride[p]) << "plane " << p;
      }
      EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&view));
    }
  }
  EXPECT_EQ(87 - 1 - 1 - 10, covered);

  // NV12 at (3, 3): plane 1 starts at 1 * s1 + 2.
  kel_com_Image src = Source(KEL_COM_PF_YUV420_SEMIPLANAR), view = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &src, 3, 3, 4, 4));
  EXPECT_EQ(kS1 + 2, view.plane[1] - buf1_);
}

TEST_F(ViewTest, RectViewOfFormatsWithoutAViewAndEmptyRectangles) {
  for (int f : {0, 23, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62}) {
    SCOPED_TRACE(kel_com_PixelFormat_getName(F(f)));
    kel_com_Image src = Source(f), view = Fresh();
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_viewRect(&view, &src, 0, 0, 2, 2));
    // An empty rectangle does not look at the format: NULL planes.
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &src, 6, 2, 0, 3));
    EXPECT_EQ(nullptr, view.plane[0]);
    EXPECT_EQ(0, view.width);
    EXPECT_EQ(3, view.height);
    EXPECT_EQ(1, view.external);
  }
}

TEST_F(ViewTest, ViewsRefuseRectanglesOutsideAndMissingPlanes) {
  typedef kel_com_Status (*ViewFn)(kel_com_Image*, const kel_com_Image*, int32_t, int32_t, int32_t, int32_t);
  const ViewFn views[] = {kel_com_Image_viewRect, kel_com_Image_viewLuma, kel_com_Image_viewU,
                          kel_com_Image_viewV, kel_com_Image_viewChroma};
  struct Case {
    const char* why;
    int x, y, w, h;
  };
  const Case cases[] = {
      {"negative x", -1, 0, 2, 2},
      {"negative y", 0, -2, 2, 2},
      {"negative width", 0, 0, -2, 2},
      {"negative height", 0, 0, 2, -2},
      {"past the right edge", 38, 0, 4, 2},
      {"past the bottom edge", 0, 10, 2, 4},
      {"x + width wraps in 32 bits", 100, 0, INT_MAX - 50, 2},
      {"y + height wraps in 32 bits", 0, 100, 2, INT_MAX - 50},
  };
  for (int f : {KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_YUV420_SEMIPLANAR}) {
    kel_com_Image src = Source(f), view = Fresh();
    for (const ViewFn fn : views) {
      for (const Case& c : cases)
        EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, fn(&view, &src, c.x, c.y, c.w, c.h)) << c.why;
      EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, fn(nullptr, &src, 0, 0, 2, 2));
      EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, fn(&view, nullptr, 0, 0, 2, 2));
      kel_com_Image broken = src;
      broken.plane[0] = nullptr;
      EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, fn(&view, &broken, 0, 0, 2, 2));
      broken = src;
      broken.stride[0] = 0;
      EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, fn(&view, &broken, 0, 0, 2, 2));
    }
    // A chroma plane the format has must be there.
    kel_com_Image broken = src;
    broken.plane[1] = nullptr;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_viewRect(&view, &broken, 0, 0, 2, 2));
    broken = src;
    broken.stride[1] = -4;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_viewRect(&view, &broken, 0, 0, 2, 2));
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &src, 38, 10, 2, 2));  // touching the corner
  }
  // The plane a plane view shows must be there too.
  kel_com_Image src = Source(KEL_COM_PF_YUV420_PLANAR), view = Fresh();
  src.plane[2] = nullptr;
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_viewU(&view, &src, 0, 0, 4, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_viewV(&view, &src, 0, 0, 4, 4));
}

TEST_F(ViewTest, PlaneViewFormatsSizesAndOffsets) {
  typedef kel_com_Status (*ViewFn)(kel_com_Image*, const kel_com_Image*, int32_t, int32_t, int32_t, int32_t);
  struct Case {
    const char* op;
    ViewFn fn;
    std::vector<int> formats;
    kel_com_PixelFormat view;
    int w, h;  // of a 9 x 7 request at (7, 5)
    int plane;
    long off;
  };
  const long y0 = 5 * kS0, y1 = 5 * kS1, y2 = 5 * kS2, h1 = 2 * kS1, h2 = 2 * kS2;
  const kel_com_PixelFormat u8 = KEL_COM_PF_UINT8, u16 = KEL_COM_PF_UINT16, fl = KEL_COM_PF_FLOAT;
  const Case cases[] = {
      {"luma", kel_com_Image_viewLuma, {1, 35, 44, 45, 46, 47, 48, 49}, u8, 9, 7, 0, y0 + 7},
      {"luma", kel_com_Image_viewLuma, {3, 50, 51, 52, 63}, u16, 9, 7, 0, y0 + 14},
      {"luma", kel_com_Image_viewLuma, {64}, fl, 9, 7, 0, y0 + 28},
      {"U", kel_com_Image_viewU, {35}, u8, 9, 7, 1, y1 + 7},
      {"U", kel_com_Image_viewU, {44}, u8, 4, 7, 1, y1 + 3},
      {"U", kel_com_Image_viewU, {47}, u8, 4, 3, 1, h1 + 3},
      {"U", kel_com_Image_viewU, {50, 63}, u16, 4, 7, 1, y1 + 6},
      {"U", kel_com_Image_viewU, {64}, fl, 4, 7, 1, y1 + 12},
      {"V", kel_com_Image_viewV, {35}, u8, 9, 7, 2, y2 + 7},
      {"V", kel_com_Image_viewV, {44}, u8, 4, 7, 2, y2 + 3},
      {"V", kel_com_Image_viewV, {47}, u8, 4, 3, 2, h2 + 3},
      {"V", kel_com_Image_viewV, {50, 63}, u16, 4, 7, 2, y2 + 6},
      {"V", kel_com_Image_viewV, {64}, fl, 4, 7, 2, y2 + 12},
      {"chroma", kel_com_Image_viewChroma, {45, 46}, KEL_COM_PF_UINT88, 4, 7, 1, y1 + 6},
      {"chroma", kel_com_Image_viewChroma, {48, 49}, KEL_COM_PF_UINT88, 4, 3, 1, h1 + 6},
      {"chroma", kel_com_Image_viewChroma, {51, 52}, KEL_COM_PF_UINT1616, 4, 3, 1, h1 + 12},
  };
  uint8_t* const base[3] = {buf0_, buf1_, buf2_};
  const int strides[3] = {kS0, kS1, kS2};
  for (const Case& c : cases) {
    for (int f = 0; f < 87; ++f) {
      bool listed = false;
      for (const Case& d : cases) {
        if (d.fn != c.fn) continue;
        for (int g : d.formats) listed |= g == f;
      }
      kel_com_Image src = Source(f), view = Fresh();
      SCOPED_TRACE(testing::Message() << c.op << " of " << kel_com_PixelFormat_getName(F(f)));
      bool inThisCase = false;
      for (int g : c.formats) inThisCase |= g == f;
      if (!listed) {
        EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, c.fn(&view, &src, 7, 5, 9, 7));
        continue;
      }
      if (!inThisCase) continue;
      ASSERT_EQ(KEL_COM_OK, c.fn(&view, &src, 7, 5, 9, 7));
      EXPECT_EQ(c.view, view.format);
      EXPECT_EQ(c.w, view.width);
      EXPECT_EQ(c.h, view.height);
      EXPECT_EQ(1, view.external);
      EXPECT_EQ(c.off, view.plane[0] - base[c.plane]);
      EXPECT_EQ(strides[c.plane], view.stride[0]);
      EXPECT_EQ(nullptr, view.plane[1]);
    }
  }
  // An empty request does not look at the format.
  kel_com_Image rgb = Source(KEL_COM_PF_RGB888), view = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewLuma(&view, &rgb, 3, 3, 0, 5));
  EXPECT_EQ(KEL_COM_PF_UINT8, view.format);
  EXPECT_EQ(nullptr, view.plane[0]);
  EXPECT_EQ(5, view.height);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewChroma(&view, &rgb, 3, 3, 5, 0));
  EXPECT_EQ(KEL_COM_PF_UINT88, view.format);
  EXPECT_EQ(5, view.width);
}

// Writing through a view changes exactly the viewed rectangle of the parent.
TEST_F(ImageTest, WritingThroughAViewChangesExactlyThatRectangle) {
  struct Case {
    kel_com_PixelFormat format;
    int x, y, w, h;
  };
  const Case cases[] = {
      {KEL_COM_PF_RGB888, 3, 2, 5, 4},
      {KEL_COM_PF_YUV422_YUYV, 4, 1, 6, 5},
      {KEL_COM_PF_YUV420_SEMIPLANAR, 4, 2, 6, 6},
      {KEL_COM_PF_YUV420_PLANAR, 2, 4, 8, 4},
      {KEL_COM_PF_YUV10B420_SEMIPLANAR, 6, 2, 4, 2},
      {KEL_COM_PF_BAYER16_RGGB, 1, 1, 3, 9},
  };
  const int W = 16, H = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(kel_com_PixelFormat_getName(c.format));
    kel_com_Image parent = Fresh(), before = Fresh(), view = Fresh(), ink = Fresh();
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&parent, W, H, nullptr, c.format));
    Fill(parent, 1);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&before, &parent));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &parent, c.x, c.y, c.w, c.h));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&ink, c.w, c.h, nullptr, c.format));
    memset(ink.plane[0], 0xEE, kel_com_PixelFormat_getSize(c.w, c.h, c.format, Q(0)));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&view, &ink));
    // Expected: in each plane, the rows and byte columns the rectangle covers
    // (samples of a plane cover pixels/bytes of its layout group).
    const kel_com_PixelFormatLayout& l = kel_com_PixelFormat_layoutTable[c.format];
    for (int p = 0; p < 3 && l.plane[p].bytes; ++p) {
      const int sh = l.plane[p].rowShift, px = l.plane[p].pixels, by = l.plane[p].bytes;
      const int r0 = c.y >> sh, r1 = (c.y + c.h + (1 << sh) - 1) >> sh;
      const int b0 = c.x / px * by, b1 = (c.x + c.w + px - 1) / px * by;
      const int rows = (H + (1 << sh) - 1) >> sh;
      for (int r = 0; r < rows; ++r)
        for (int b = 0; b < parent.stride[p]; ++b) {
          const bool inside = r >= r0 && r < r1 && b >= b0 && b < b1;
          const uint8_t got = parent.plane[p][r * parent.stride[p] + b];
          const uint8_t old = before.plane[p][r * before.stride[p] + b];
          ASSERT_EQ(inside ? 0xEE : old, got) << "plane " << p << " row " << r << " byte " << b;
        }
    }
    // Releasing the view leaves the parent intact.
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&view));
    EXPECT_EQ(0xEE, parent.plane[0][c.y * parent.stride[0] + c.x * l.plane[0].bytes / l.plane[0].pixels]);
    for (kel_com_Image* i : {&parent, &before, &ink}) EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(i));
  }
}

// A view into a block the destination owns would dangle once the destination
// gave its block up to become that view.
TEST_F(ImageTest, ViewIntoTheDestinationsOwnBlockIsRefused) {
  kel_com_Image img = Fresh(), sub = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 16, 16, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_viewRect(&img, &img, 2, 2, 4, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_viewLuma(&img, &img, 2, 2, 4, 4));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewChroma(&sub, &img, 2, 2, 4, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_viewRect(&img, &sub, 0, 0, 2, 2));
  EXPECT_EQ(0, img.external);
  EXPECT_NE(nullptr, img.plane[0]);
  // A borrowed record may narrow itself to a part of what it shows.
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&sub, &sub, 1, 1, 1, 1));
  EXPECT_EQ(img.plane[1] + img.stride[1] * 2 + 4, sub.plane[0]);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&sub));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&img));
}

// --- Copies ----------------------------------------------------------------

TEST_F(ImageTest, CopyHonoursStridesAndLeavesRowPaddingAlone) {
  // NV12 at 7 x 5: luma rows of 7 bytes, 3 chroma rows of 8 bytes.
  const kel_com_PixelFormat f = KEL_COM_PF_YUV420_SEMIPLANAR;
  std::vector<uint8_t> s0(5 * 11, 0xAA), s1(3 * 13, 0xAB), d0(5 * 16, 0x55), d1(3 * 9, 0x56);
  for (int r = 0; r < 5; ++r)
    for (int b = 0; b < 7; ++b) s0[r * 11 + b] = static_cast<uint8_t>(10 * r + b);
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 8; ++b) s1[r * 13 + b] = static_cast<uint8_t>(100 + 10 * r + b);
  kel_com_ImagePlanes ps, pd;
  memset(&ps, 0, sizeof(ps));
  memset(&pd, 0, sizeof(pd));
  ps.two.plane[0] = s0.data();
  ps.two.plane[1] = s1.data();
  ps.two.stride[0] = 11;
  ps.two.stride[1] = 13;
  pd.two.plane[0] = d0.data();
  pd.two.plane[1] = d1.data();
  pd.two.stride[0] = 16;
  pd.two.stride[1] = 9;
  kel_com_Image src = Fresh(), dst = Fresh(), owned = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&src, 7, 5, &ps, f));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&dst, 7, 5, &pd, f));
  const std::vector<uint8_t> s0Before = s0, s1Before = s1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&dst, &src));
  for (int r = 0; r < 5; ++r)
    for (int b = 0; b < 16; ++b)
      ASSERT_EQ(b < 7 ? 10 * r + b : 0x55, d0[r * 16 + b]) << "luma row " << r << " byte " << b;
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 9; ++b)
      ASSERT_EQ(b < 8 ? 100 + 10 * r + b : 0x56, d1[r * 9 + b]) << "chroma row " << r << " byte " << b;
  EXPECT_EQ(s0Before, s0);
  EXPECT_EQ(s1Before, s1);

  // Into an empty record: allocates with tight strides and the same pixels.
  const long allocs = kel_com_MemTesting_allocCount();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&owned, &src));
  EXPECT_EQ(1, kel_com_MemTesting_allocCount() - allocs);
  EXPECT_EQ(0, owned.external);
  EXPECT_EQ(8, owned.stride[0]);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(0, memcmp(&s0[r * 11], owned.plane[0] + r * 8, 7));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(0, memcmp(&s1[r * 13], owned.plane[1] + r * 8, 8));
  for (kel_com_Image* i : {&src, &dst, &owned}) EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(i));
}

TEST_F(ImageTest, CopyRefusals) {
  kel_com_Image src = Fresh(), dst = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&src, 8, 8, nullptr, KEL_COM_PF_RGBA8888));
  Fill(src, 3);
  std::vector<uint8_t> other(16 * 8 * 4, 0x42);
  struct Case {
    const char* why;
    int w, h;
    kel_com_PixelFormat format;
  };
  const Case borrowedMismatch[] = {
      {"other width", 16, 8, KEL_COM_PF_RGBA8888},
      {"other height", 8, 16, KEL_COM_PF_RGBA8888},
      {"other format", 8, 8, KEL_COM_PF_BGRA8888},
  };
  for (const Case& c : borrowedMismatch) {
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&dst, c.w, c.h, other.data(), c.format));
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copy(&dst, &src)) << c.why;
    EXPECT_EQ(std::vector<uint8_t>(other.size(), 0x42), other) << c.why;
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copy(nullptr, &src));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copy(&dst, nullptr));
  kel_com_Image bad = src;
  bad.width = 0;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copy(&dst, &bad));
  bad = src;
  bad.format = F(87);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copy(&dst, &bad));
  bad = src;
  bad.format = KEL_COM_PF_YUV420_SEMIPLANAR;  // its plane 1 is missing
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copy(&dst, &bad));
  kel_com_Image empty = Fresh();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copy(&dst, &empty));
  // Same record or same plane 0: nothing to do.
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_copy(&src, &src));
  // Allocation failure of an empty destination.
  kel_com_Image fresh = Fresh();
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Image_copy(&fresh, &src));
  EXPECT_EQ(nullptr, fresh.plane[0]);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&src));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(&dst));
}

// Copying a view of an image into that image: the new block is filled before
// the old one, which the view reads, is given back.
TEST_F(ImageTest, CopyOfAViewIntoItsOwnParent) {
  kel_com_Image img = Fresh(), view = Fresh(), expect = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 16, 8, nullptr, KEL_COM_PF_YUV420_PLANAR));
  Fill(img, 9);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &img, 4, 2, 8, 4));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&expect, &view));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&img, &view));
  EXPECT_EQ(8, img.width);
  EXPECT_EQ(4, img.height);
  EXPECT_EQ(0, img.external);
  EXPECT_EQ(0, memcmp(expect.plane[0], img.plane[0], kel_com_PixelFormat_getSize(8, 4, img.format, Q(0))));
  // Failure on the way leaves the parent as it was.
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &img, 2, 2, 4, 2));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Image_copy(&img, &view));
  EXPECT_EQ(8, img.width);
  EXPECT_EQ(0, memcmp(expect.plane[0], img.plane[0], kel_com_PixelFormat_getSize(8, 4, img.format, Q(0))));
  for (kel_com_Image* i : {&img, &view, &expect}) EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(i));
}

// Two overlapping views of one image copy as if through a buffer, in either
// direction.
TEST_F(ImageTest, CopyBetweenOverlappingViewsOfOneImage) {
  struct Case {
    int sx, sy, dx, dy;
  };
  const Case cases[] = {{0, 0, 2, 2}, {2, 2, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 2}, {4, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy);
    kel_com_Image img = Fresh(), a = Fresh(), b = Fresh(), expect = Fresh();
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, 16, 12, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR));
    Fill(img, 5);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&a, &img, c.sx, c.sy, 10, 8));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&b, &img, c.dx, c.dy, 10, 8));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&expect, &a));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&b, &a));
    for (int r = 0; r < 8; ++r)
      ASSERT_EQ(0, memcmp(expect.plane[0] + r * expect.stride[0], b.plane[0] + r * b.stride[0], 10)) << r;
    for (int r = 0; r < 4; ++r)
      ASSERT_EQ(0, memcmp(expect.plane[1] + r * expect.stride[1], b.plane[1] + r * b.stride[1], 10)) << r;
    for (kel_com_Image* i : {&img, &a, &b, &expect}) EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(i));
  }
}

TEST_F(ImageTest, CopyRectMovesOneRectangle) {
  const kel_com_PixelFormat f = KEL_COM_PF_YUV420_SEMIPLANAR;
  kel_com_Image src = Fresh(), dst = Fresh(), before = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&src, 12, 8, nullptr, f));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&dst, 10, 10, nullptr, f));
  Fill(src, 40);
  Fill(dst, 90);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&before, &dst));
  const kel_com_Rect rect = {2, 2, 8, 6};  // 6 x 4 from (2, 2) to (4, 0)
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_copyRect(&dst, &src, 4, 0, &rect));
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      const bool inside = c >= 4 && r < 4;
      const uint8_t expect = inside ? src.plane[0][(r + 2) * 12 + c - 2] : before.plane[0][r * 10 + c];
      ASSERT_EQ(expect, dst.plane[0][r * 10 + c]) << r << "," << c;
    }
  for (int r = 0; r < 5; ++r)
    for (int b = 0; b < 10; ++b) {
      const bool inside = b >= 4 && r < 2;
      const uint8_t expect = inside ? src.plane[1][(r + 1) * 12 + b - 2] : before.plane[1][r * 10 + b];
      ASSERT_EQ(expect, dst.plane[1][r * 10 + b]) << r << "," << b;
    }

  struct Case {
    const char* why;
    int x, y;
    kel_com_Rect rect;
    kel_com_Status status;
  };
  const Case cases[] = {
      {"empty rectangle", 0, 0, {4, 4, 4, 6}, KEL_COM_OK},
      {"inverted rectangle", 0, 0, {6, 4, 4, 6}, KEL_COM_OK},
      {"odd destination x", 1, 0, {0, 0, 2, 2}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"odd source y0", 0, 0, {0, 1, 2, 3}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"outside the destination", 8, 8, {0, 0, 4, 4}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"outside the source", 0, 0, {8, 0, 14, 2}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"width wraps in 32 bits", 0, 0, {-2, 0, INT_MAX, 2}, KEL_COM_ERROR_BAD_ARGUMENT},
  };
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&before, &dst));
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, kel_com_Image_copyRect(&dst, &src, c.x, c.y, &c.rect)) << c.why;
    EXPECT_EQ(0, memcmp(before.plane[0], dst.plane[0], 150)) << c.why;
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copyRect(&dst, &src, 0, 0, nullptr));
  // Different formats cannot be copied into each other.
  kel_com_Image gray = Fresh();
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&gray, 10, 10, nullptr, KEL_COM_PF_UINT8));
  const kel_com_Rect small = {0, 0, 2, 2};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_copyRect(&gray, &src, 0, 0, &small));
  // A destination without a layout (NONE) is refused, not divided by.
  kel_com_Image none = Fresh();
  uint8_t byte = 0;
  kel_com_ImagePlanes d;
  memset(&d, 0, sizeof(d));
  d.one.plane[0] = &byte;
  d.one.stride[0] = 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&none, 4, 4, &d, KEL_COM_PF_NONE));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_copyRect(&none, &src, 0, 0, &small));
  for (kel_com_Image* i : {&src, &dst, &before, &gray, &none}) EXPECT_EQ(KEL_COM_OK, kel_com_Image_destroy(i));
}

TEST(ImageOps, ContextHoldsPoolAndSchedulerWithoutOwningThem) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  memset(&ops, 0xCD, sizeof(ops));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_init(&ops, &ctx));
  EXPECT_EQ(&ctx, ops.ctx);
  EXPECT_EQ(nullptr, ops.pool);
  EXPECT_EQ(nullptr, ops.scheduler);
  kel_com_ThreadPool* pool = reinterpret_cast<kel_com_ThreadPool*>(&ctx);  // never dereferenced
  kel_com_TaskScheduler* sched = reinterpret_cast<kel_com_TaskScheduler*>(&ops);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_setThreadPool(&ops, pool));
  ops.scheduler = sched;
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_prepare(&ops));
  EXPECT_EQ(pool, ops.pool);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_destroy(&ops));
  EXPECT_EQ(nullptr, ops.pool);
  EXPECT_EQ(&ctx, ops.ctx);
  EXPECT_EQ(sched, ops.scheduler);
}

}  // namespace
