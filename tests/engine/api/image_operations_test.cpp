// kel-test-libs: kel_opencv
// The internal operations on a caller's image: each wraps the caller's planes
// in the state's format and gives exactly the bytes of the operation it
// stands for run on a copy; a strength of 0 leaves the image; missing planes
// are refused before anything is touched. Noise reduction needs the main
// scheduler, which runs from start: before it the operation reports the
// missing scheduler and leaves the image. Closing a finished panorama finds
// the one turn of a canvas whose end repeats its start.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "engine/finish/finish.h"
#include "engine/finish/loop_closure.h"
#include "engine/registration/lens_model.h"
#include "engine/render/lens_remap.h"
#include "tests/engine/finish/loop_closure_canvas.h"

namespace {

constexpr kel_com_Status kOk = 0, kBadArgument = 0x80000001u;

struct Engine {
  std::vector<uint8_t> buffer = std::vector<uint8_t>((size_t)kelvra_Vistacraft_getBufferSize());
  kelvra_Vistacraft_State* state = nullptr;
  Engine() {
    kelvra_Vistacraft_InitParams p;
    memset(&p, 0, sizeof p);
    p.input_format = "YUV420_SEMIPLANAR";
    p.output_format = "YUV420_SEMIPLANAR";
    p.preview_format = "RGBA8888";
    p.direction = 6;
    p.width = 640;
    p.height = 480;
    p.aovx = 60.0;
    p.aovy = 47.0;
    p.goal_angle = 288.0;
    EXPECT_EQ(kOk, kelvra_Vistacraft_initialize(&state, buffer.data(), (int32_t)buffer.size(), &p));
  }
  ~Engine() { kelvra_Vistacraft_finalize(&state); }
};

// A semi-planar 4:2:0 picture in tight planes: a bright square on a ramp
// with a little texture, so that sharpening, noise reduction and the lens
// remap all change it.
struct Picture {
  int w, h;
  std::vector<uint8_t> luma, chroma;
  Picture(int w_, int h_) : w(w_), h(h_), luma((size_t)w_ * h_), chroma((size_t)w_ * (h_ / 2)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool square = x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
        luma[(size_t)y * w + x] = (uint8_t)((square ? 200 : 40 + x * 100 / w) + ((x * 7 + y * 13) % 9));
      }
    for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = (uint8_t)(110 + (i * 7) % 37);
  }
  kelvra_Vistacraft_Planes planes() { return {w, h, luma.data(), chroma.data(), nullptr}; }
  bool operator==(const Picture& o) const { return luma == o.luma && chroma == o.chroma; }
};

// The picture's planes as an engine image in the state's format.
struct View {
  kel_com_Image img;
  View(Picture& p, int32_t format) {
    kel_com_Image_init(&img, nullptr);
    void* planes[2] = {p.luma.data(), p.chroma.data()};
    EXPECT_EQ(kOk, kel_com_Image_create(&img, p.w, p.h, planes, (kel_com_PixelFormat)format));
  }
  ~View() { kel_com_Image_destroy(&img); }
};

TEST(ImageOperations, SharpenAndDenoiseEqualTheFinishingStepsOnTheWholeImage) {
  struct Case {
    const char* name;
    kel_com_Status (*entry)(kelvra_Vistacraft_State**, const kelvra_Vistacraft_Planes*, int32_t);
    kel_com_Status (*direct)(kelvra_Vistacraft_State*, kel_com_Image*, int32_t);
    bool needsStart;
  };
  const Case cases[] = {
      {"sharpen", kelvra_Vistacraft_sharpenImage,
       [](kelvra_Vistacraft_State* s, kel_com_Image* im, int32_t k) {
         const kel_com_Rect whole = {0, 0, im->width, im->height};
         return kel_vc_Finish_sharpen(&s->pool, rtest::Ctx(), &whole, im, 1.8, 1.2, (double)k);
       },
       false},
      {"denoise", kelvra_Vistacraft_denoiseImage,
       [](kelvra_Vistacraft_State* s, kel_com_Image* im, int32_t k) {
         const kel_com_Rect whole = {0, 0, im->width, im->height};
         return kel_vc_Finish_denoise(&s->pool, &s->scheduler, rtest::Ctx(), &whole, im, 41, (double)k);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    Picture image(96, 64), expected(96, 64);
    const Picture untouched = image;
    kelvra_Vistacraft_Planes planes = image.planes();
    EXPECT_EQ(kOk, c.entry(&e.state, &planes, 0));
    EXPECT_TRUE(image == untouched);
    if (c.needsStart) {
      EXPECT_NE(kOk, c.entry(&e.state, &planes, 40));
      EXPECT_TRUE(image == untouched);
    }

    ASSERT_EQ(kOk, kelvra_Vistacraft_start(&e.state));
    ASSERT_EQ(kOk, c.entry(&e.state, &planes, 40));
    {
      View v(expected, e.state->inputFormat);
      ASSERT_EQ(kOk, c.direct(e.state, &v.img, 40));
    }
    EXPECT_TRUE(image == expected);
    EXPECT_FALSE(image == untouched);

    kelvra_Vistacraft_Planes missing = planes;
    missing.plane1 = nullptr;
    const Picture before = image;
    EXPECT_EQ(kBadArgument, c.entry(&e.state, &missing, 40));
    EXPECT_EQ(kBadArgument, c.entry(&e.state, nullptr, 40));
    EXPECT_TRUE(image == before);
  }
}

// The stored coefficients, as floats, drive the lens remap: into the output
// when one is given, else into the input itself, with the same bytes.
TEST(ImageOperations, UndistortRemapsWithTheStoredCoefficients) {
  Engine e;
  ASSERT_EQ(kOk, kelvra_Vistacraft_setDistortion(&e.state, 0.12, -0.03, 0.0, 0.0));
  Picture input(96, 64), output(96, 64), expected(96, 64);
  memset(output.luma.data(), 0, output.luma.size());
  kelvra_Vistacraft_Planes in = input.planes(), out = output.planes();
  ASSERT_EQ(kOk, kelvra_Vistacraft_undistortImage(&e.state, &out, &in));
  {
    View src(expected, e.state->inputFormat);
    Picture copy = expected;
    View dst(copy, e.state->outputFormat);
    kel_vc_LensModel model;
    kel_vc_LensModel_init(&model, nullptr);
    ASSERT_EQ(kOk, kel_vc_LensModel_build(&model, 0.12f, -0.03f, 0.0f, 0.0f));
    ASSERT_EQ(kOk, kel_vc_LensModel_remapImage(&model, &dst.img, &src.img));
    kel_vc_LensModel_destroy(&model);
    expected = copy;
  }
  EXPECT_TRUE(output == expected);
  EXPECT_FALSE(output == input);

  ASSERT_EQ(kOk, kelvra_Vistacraft_undistortImage(&e.state, nullptr, &in));
  EXPECT_TRUE(input == expected);

  kelvra_Vistacraft_Planes missing = out;
  missing.plane0 = nullptr;
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_undistortImage(&e.state, &missing, &in));
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_undistortImage(&e.state, &out, nullptr));
}

// A finished panorama exactly one turn plus one strip wide, every pixel
// painted: strips of that width at both ends of its content lie one turn
// apart, the closure succeeds and the rectangle spans one turn; the image
// and the rectangle equal the steps run by hand on a copy.
TEST(ImageOperations, CloseLoopOfAFinishedPanorama) {
  using namespace lctest;
  Engine e;
  const int W = kPeriod + kStrip;
  Canvas canvas(kPeriod, W, kH, 6.0, 2.0, false), copy(kPeriod, W, kH, 6.0, 2.0, false);
  ASSERT_EQ(rtest::Luma(canvas.img), rtest::Luma(copy.img));
  // The canvas is laid out as the state's output format reads it.
  canvas.img.img.format = (kel_com_PixelFormat)e.state->outputFormat;
  copy.img.img.format = canvas.img.img.format;
  kelvra_Vistacraft_Planes planes = {W, kH, canvas.img.img.plane[0], canvas.img.img.plane[1], nullptr};
  ASSERT_EQ(canvas.img.img.stride[0], W);
  int32_t x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  ASSERT_EQ(kOk, kelvra_Vistacraft_closeLoopOfImage(&e.state, &planes, kStrip, &x0, &y0, &x1, &y1));
  EXPECT_NEAR(kPeriod, x1 - x0, 8);

  kel_com_Rect bounds, span = {0, 0, 0, 0};
  ASSERT_EQ(kOk, kel_vc_Finish_findContentBounds(nullptr, nullptr, &bounds, &copy.img.img));
  kel_com_Rect start = {bounds.x0, 0, bounds.x0 + kStrip, kH}, end = {bounds.x1 - kStrip, 0, bounds.x1, kH};
  int32_t score = 0;
  ASSERT_EQ(kOk, kel_vc_LoopClosure_run(rtest::Ctx(), nullptr, nullptr, &copy.img.img, &start, &end, 250, 0, &score,
                                        &span));
  ASSERT_EQ(kOk, kel_vc_Finish_findContentBounds(nullptr, nullptr, &bounds, &copy.img.img));
  EXPECT_EQ(span.x0, x0);
  EXPECT_EQ(span.x1, x1);
  EXPECT_EQ(bounds.y0, y0);
  EXPECT_EQ(bounds.y1, y1);
  EXPECT_EQ(canvas.bytes(), copy.bytes());

  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_closeLoopOfImage(&e.state, &planes, kStrip, &x0, nullptr, &x1, &y1));
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_closeLoopOfImage(&e.state, nullptr, kStrip, &x0, &y0, &x1, &y1));
}

}  // namespace
