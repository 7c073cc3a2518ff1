// kel-test-labels: threads
// The bridge to the table post-filter: a rectangle filtered in place equals
// the post-filter run on a copy of the rectangle with the working
// configuration, byte for byte, and nothing outside it changes; empty,
// misaligned and foreign inputs.
#include <gtest/gtest.h>

#include <vector>

#include "engine/finish/table_filter.h"
#include "engine/merger/post_filter.h"
#include "tests/engine/merger/merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

constexpr kel_com_PixelFormat kNv21 = KEL_COM_PF_YVU420_SEMIPLANAR;

// The merger's working configuration with the two values a caller sets.
kel_vc_PostFilterParams working(int32_t detailStrength, double lumaThreshold) {
  // Zero-initialised so that every field not set here, such as the settings of any pass after the
  // first, stays zero; one luma pass of radius 7 and one chroma pass of radius 10, with only the
  // detail strength and the luma threshold left to the caller.
  kel_vc_PostFilterParams p = {};
  p.lumaPasses = 1, p.lumaRadius[0] = 7, p.lumaSamples[0] = 16, p.lumaCentreWeight[0] = 16, p.lumaBlendBase[0] = 32;
  p.lumaThreshold[0] = lumaThreshold;
  p.chromaPasses = 1, p.chromaRadius[0] = 10, p.chromaSamples[0] = 16, p.chromaCentreWeight[0] = 16;
  p.chromaThreshold[0] = 5.0;
  p.detailStrength = detailStrength;
  p.detailSigmaFine = 0.1, p.detailSigmaCoarse = 0.6, p.detailCoring = 0.0;
  p.chromaGain = 1024;
  return p;
}

// Copies the rectangle's luma rows and then its chroma rows at half height; a chroma row holds
// interleaved pairs, so it takes the same byte count as a luma row. For {8, 6, 96, 70} that is
// luma rows 6 to 69 and chroma rows 3 to 34, 88 bytes each.
void crop(Img& dst, Img& src, const kel_com_Rect& r) {
  for (int y = r.y0; y < r.y1; ++y) memcpy(dst.row(0, y - r.y0), src.row(0, y) + r.x0, r.x1 - r.x0);
  for (int y = r.y0 / 2; y < r.y1 / 2; ++y) memcpy(dst.row(1, y - r.y0 / 2), src.row(1, y) + r.x0, r.x1 - r.x0);
}

// A scene with edges and noise, so that every pass has something to keep and
// something to smooth.
void scene(Img& img, uint32_t seed) {
  // The luma plane gets a checkerboard of plus or minus 40 in cells 13 wide and 11 tall, and both
  // planes get noise in [-12, 12], clamped to 0..255; one seed always gives the same scene, so
  // both sides of the comparison start alike.
  img.smooth(0.4);
  std::mt19937 g(seed);
  for (int p = 0; p < 2; ++p)
    img.each(p, [&](uint8_t& v, int32_t x, int32_t y) {
      const int edge = ((x / 13 + y / 11) & 1) ? 40 : -40;
      const int n = static_cast<int>(g() % 25) - 12;
      const int s = v + (p == 0 ? edge : 0) + n;
      v = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    });
}

TEST(TableFilter, RectangleEqualsThePostFilterOnACopy) {
  struct Case {
    const char* why;
    kel_com_Rect rect;
    int32_t level;
    double strength;
    int32_t detail;  // what the level means to the post-filter
    int threads;
  } cases[] = {
      {"detail step on, inner rectangle", {8, 6, 96, 70}, 7, 20.0, 3, 0},
      {"negative level: a negative detail strength", {8, 6, 96, 70}, -7, 20.0, -3, 0},
      {"no detail step, whole image", {0, 0, 112, 80}, 1, 35.0, 0, 0},
      {"rows on a scheduler and bands on a pool", {16, 10, 112, 74}, 4, 12.5, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Img image(112, 80, kNv21);
    scene(image, 11);
    const int w = c.rect.x1 - c.rect.x0, h = c.rect.y1 - c.rect.y0;
    // The map has one byte per 8 x 8 block, plus one in each direction: for 88 x 64 it is 12 x 9,
    // every byte set to 16.
    Img expected(w, h, kNv21), map((w >> 3) + 1, (h >> 3) + 1, KEL_COM_PF_UINT8);
    crop(expected, image, c.rect);
    map.fill(0, 16);
    kel_vc_PostFilter pf;
    kel_vc_PostFilter_init(&pf, nullptr);
    // The detail value is written out in each case, not derived from the level; the threshold is
    // the strength over 5, so 20.0 gives 4.0.
    const kel_vc_PostFilterParams p = working(c.detail, c.strength / 5.0);
    ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&pf, expected.get(), expected.get(), map.get(), &p));

    const std::vector<uint8_t> before = image.all();
    // With no threads asked for, the scheduler and pool are still built with one thread, but the
    // filter is handed null for both and runs serially.
    kel_test::Scheduler sched(nullptr, c.threads > 0 ? c.threads : 1, c.threads > 0);
    kel_test::Pool pool(nullptr, c.threads > 0 ? c.threads : 1, 16);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_tableFilter(c.threads > 0 ? &pool.p : nullptr,
                                                    c.threads > 0 ? sched.s.get() : nullptr, nullptr, &c.rect,
                                                    image.get(), c.level, c.strength));
    // Counts the luma bytes inside the rectangle that differ from the image before filtering.
    int changed = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 112; ++x) {
        const bool inside = x >= c.rect.x0 && x < c.rect.x1 && y >= c.rect.y0 && y < c.rect.y1;
        const uint8_t got = image.at(0, x, y);
        if (inside) {
          ASSERT_EQ(expected.at(0, x - c.rect.x0, y - c.rect.y0), got) << x << "," << y;
          changed += got != before[y * 112 + x];
        } else {
          ASSERT_EQ(before[y * 112 + x], got) << "outside " << x << "," << y;
        }
      }
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 112; ++x) {
        // Chroma row y covers luma rows 2y and 2y + 1; since the rectangle's top edge is even, its
        // chroma rows start at y0 / 2.
        const bool inside = x >= c.rect.x0 && x < c.rect.x1 && 2 * y >= c.rect.y0 && 2 * y < c.rect.y1;
        const uint8_t got = image.at(1, x, y);
        if (inside)
          ASSERT_EQ(expected.at(1, x - c.rect.x0, y - c.rect.y0 / 2), got) << "chroma " << x << "," << y;
        else
          ASSERT_EQ(before[112 * 80 + y * 112 + x], got) << "chroma outside " << x << "," << y;
      }
    // A quarter of the luma bytes, 1408 for 88 x 64, must have changed.
    EXPECT_GT(changed, w * h / 4);  // the filter did run
  }
}

// Every case, including those that return OK with nothing to do, must leave the image byte for
// byte as it was.
TEST(TableFilter, InputsItRefusesOrSkips) {
  struct Case {
    const char* why;
    kel_com_Rect rect;
    kel_com_PixelFormat format;
    kel_com_Status expected;
  } cases[] = {
      {"x0 = x1: nothing to do", {20, 4, 20, 40}, kNv21, KEL_COM_OK},
      {"inverted rows: nothing to do", {0, 40, 64, 8}, kNv21, KEL_COM_OK},
      {"odd left edge", {3, 4, 41, 40}, kNv21, KEL_COM_ERROR_BAD_ARGUMENT},
      {"odd height", {2, 4, 40, 39}, kNv21, KEL_COM_ERROR_BAD_ARGUMENT},
      {"odd top edge", {2, 5, 40, 41}, kNv21, KEL_COM_ERROR_BAD_ARGUMENT},
      {"past the right edge", {2, 4, 66, 40}, kNv21, KEL_COM_ERROR_BAD_ARGUMENT},
      {"negative corner", {-2, 0, 40, 40}, kNv21, KEL_COM_ERROR_BAD_ARGUMENT},
      {"planar 4:2:0", {0, 0, 64, 48}, KEL_COM_PF_YUV420_PLANAR, KEL_COM_ERROR_UNSUPPORTED},
      {"grey", {0, 0, 64, 48}, KEL_COM_PF_UINT8, KEL_COM_ERROR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    Img image(64, 48, c.format);
    image.random(5);
    const std::vector<uint8_t> before = image.all();
    EXPECT_EQ(c.expected, kel_vc_Finish_tableFilter(nullptr, nullptr, nullptr, &c.rect, image.get(), 9, 30.0))
        << c.why;
    EXPECT_EQ(before, image.all()) << c.why;
  }
  // Null arguments are refused separately: first a null rectangle, then a null image.
  Img image(64, 48, kNv21);
  const kel_com_Rect r = {0, 0, 64, 48};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_tableFilter(nullptr, nullptr, nullptr, nullptr, image.get(), 1, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_tableFilter(nullptr, nullptr, nullptr, &r, nullptr, 1, 1));
}

}  // namespace
