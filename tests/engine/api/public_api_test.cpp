// The engine's sixteen exported functions driven as a camera application
// drives them: through libkelvra_vistacraft3.so loaded with dlopen.
// kel-test-libs: kel_properties kel_android_log
#include <gtest/gtest.h>
#include <math.h>

#include <functional>

#include "platform/log/log_record.h"
#include "tests/engine/api/vc3_library.h"

using vc3test::library;
using vc3test::Rgba;
using vc3test::Yuv420;

namespace {

constexpr uint32_t kOk = 0, kFailed = 0x80000000u, kBadArgument = 0x80000001u, kBadState = 0x80000002u,
                   kUnsupported = 0x80000010u, kBadData = 0x80000040u;

class PublicApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library().error.empty()) << library().error;
    kel_props_clear();
  }
};

// How far a capture has gone before the call under test.
enum Stage { kInitialized, kStarted, kAttached, kEnded };

struct Capture {
  KelvraVistacraft3_Handle handle = nullptr;
  Yuv420 output{1, 1, 1};
  Rgba preview{64, 48};
  Yuv420 frame{640, 480, 640};

  explicit Capture(Stage stage, KelvraVistacraft3_InitParams p = vc3test::initParams()) {
    auto& vc = library();
    EXPECT_EQ(kOk, vc.init(&handle, &p));
    if (stage == kInitialized) return;
    EXPECT_EQ(kOk, vc.start(&handle));
    if (stage == kStarted) return;
    KelvraVistacraft3_AttachResult r;
    KelvraVistacraft3_Image f = frame.image();
    EXPECT_EQ(kOk, vc.attach(&handle, &f, &r));
    if (stage == kAttached) return;
    int32_t clip[4], endStatus;
    EXPECT_EQ(kOk, vc.end(&handle, clip, 1, &endStatus));
  }
  ~Capture() {
    if (handle != nullptr) {
      EXPECT_EQ(kOk, library().uninit(&handle));
    }
  }
};

bool sameParams(const KelvraVistacraft3_RuntimeParams& a, const KelvraVistacraft3_RuntimeParams& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

KelvraVistacraft3_RuntimeParams paramsOf(KelvraVistacraft3_Handle* h) {
  KelvraVistacraft3_RuntimeParams p;
  memset(&p, 0, sizeof p);
  library().getParams(h, &p);
  return p;
}

KelvraVistacraft3_RuntimeParams allNegative() {
  KelvraVistacraft3_RuntimeParams p;
  p.use_deform = p.use_deghost = p.nr_strength = p.unsharp_strength = -1;
  p.aspect_ratio_gain = p.shrink_ratio = p.zrotation_coeff = p.draw_threshold = -1;
  p.distortion_k1 = p.distortion_k2 = p.distortion_k3 = p.distortion_k4 = -1;
  p.aov_gain = p.rotation_ratio = -1;
  p.reverse_warning = p.reverse_error = p.too_far_warning = p.too_far_error = p.fast_warning = -1;
  p.motion_detection_mode = p.projection_mode = -1;
  return p;
}

// Only the aspect gain set (negative: unchanged), and the fields that have no
// "unchanged" value at their defaults.
KelvraVistacraft3_RuntimeParams withGain(double gain) {
  KelvraVistacraft3_RuntimeParams r = allNegative();
  r.aspect_ratio_gain = gain;
  r.motion_detection_mode = 1;
  r.projection_mode = 0;
  r.distortion_k1 = r.distortion_k2 = r.distortion_k3 = r.distortion_k4 = 0;
  return r;
}

}  // namespace

// Init refuses bad records and bad format combinations, and never writes the
// caller's handle variable when it fails.
TEST_F(PublicApi, InitChecksArgumentsAndFormats) {
  struct Case {
    const char* name;
    std::function<void(KelvraVistacraft3_InitParams&)> change;
    uint32_t expected;
  };
  const Case cases[] = {
      {"valid", [](KelvraVistacraft3_InitParams&) {}, kOk},
      {"width 0", [](KelvraVistacraft3_InitParams& p) { p.width = 0; }, kBadArgument},
      {"height -1", [](KelvraVistacraft3_InitParams& p) { p.height = -1; }, kBadArgument},
      {"input 0", [](KelvraVistacraft3_InitParams& p) { p.input_format = 0; }, kBadArgument},
      {"input 90", [](KelvraVistacraft3_InitParams& p) { p.input_format = 90; }, kBadArgument},
      // 11 passes the export's range check; the engine takes no RGBA input.
      {"input RGBA8888", [](KelvraVistacraft3_InitParams& p) { p.input_format = 11; }, kUnsupported},
      {"input planar 4:2:0", [](KelvraVistacraft3_InitParams& p) { p.input_format = 47; }, kOk},
      {"planar input, output V first",
       [](KelvraVistacraft3_InitParams& p) {
         p.input_format = 47;
         p.output_format = 49;
       },
       kOk},
      {"crossed chroma order U/V", [](KelvraVistacraft3_InitParams& p) { p.output_format = 49; }, kBadArgument},
      {"crossed chroma order V/U",
       [](KelvraVistacraft3_InitParams& p) {
         p.input_format = 49;
         p.output_format = 48;
       },
       kBadArgument},
      {"output planar", [](KelvraVistacraft3_InitParams& p) { p.output_format = 47; }, kUnsupported},
      {"output 0", [](KelvraVistacraft3_InitParams& p) { p.output_format = 0; }, kUnsupported},
      {"preview UINT8", [](KelvraVistacraft3_InitParams& p) { p.preview_format = 1; }, kUnsupported},
      // Public 10 is a second name of RGBA8888.
      {"preview public 10", [](KelvraVistacraft3_InitParams& p) { p.preview_format = 10; }, kOk},
      {"preview semi-planar", [](KelvraVistacraft3_InitParams& p) { p.preview_format = 49; }, kOk},
      // Public 51 has no common format: NONE.
      {"output public 51", [](KelvraVistacraft3_InitParams& p) { p.output_format = 51; }, kUnsupported},
  };
  auto& vc = library();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KelvraVistacraft3_InitParams p = vc3test::initParams();
    c.change(p);
    const KelvraVistacraft3_InitParams before = p;
    void* const sentinel = reinterpret_cast<void*>(0x1234);
    KelvraVistacraft3_Handle handle = sentinel;
    EXPECT_EQ(c.expected, vc.init(&handle, &p));
    EXPECT_EQ(0, memcmp(&before, &p, sizeof p)) << "init changed the caller's record";
    if (c.expected == kOk) {
      EXPECT_NE(sentinel, handle);
      EXPECT_EQ(kOk, vc.uninit(&handle));
      EXPECT_EQ(nullptr, handle);
    } else {
      EXPECT_EQ(sentinel, handle);
    }
  }
  KelvraVistacraft3_InitParams p = vc3test::initParams();
  KelvraVistacraft3_Handle handle = nullptr;
  EXPECT_EQ(kBadArgument, vc.init(nullptr, &p));
  EXPECT_EQ(kBadArgument, vc.init(&handle, nullptr));
  EXPECT_EQ(nullptr, handle);
}

// Every refused call returns the documented status and leaves the capture as
// it was: the parameters unchanged and the rest of the capture still runs.
TEST_F(PublicApi, RefusedCallsChangeNothing) {
  using Call = std::function<uint32_t(Capture&)>;
  struct Case {
    const char* name;
    Stage stage;
    Call call;
    uint32_t expected;
  };
  auto& vc = library();
  static KelvraVistacraft3_Handle nullHandle = nullptr;
  const Case cases[] = {
      {"uninit of a null variable", kInitialized, [&](Capture&) { return vc.uninit(nullptr); }, kBadArgument},
      {"uninit of a variable without handle", kInitialized, [&](Capture&) { return vc.uninit(&nullHandle); },
       kBadArgument},
      {"start without handle", kInitialized, [&](Capture&) { return vc.start(&nullHandle); }, kBadArgument},
      {"second start", kStarted, [&](Capture& c) { return vc.start(&c.handle); }, kBadState},
      {"attach before start", kInitialized,
       [&](Capture& c) {
         KelvraVistacraft3_Image f = c.frame.image();
         KelvraVistacraft3_AttachResult r;
         return vc.attach(&c.handle, &f, &r);
       },
       kBadState},
      {"attach with null frame", kStarted,
       [&](Capture& c) {
         KelvraVistacraft3_AttachResult r;
         return vc.attach(&c.handle, nullptr, &r);
       },
       kBadArgument},
      {"attach with null result", kStarted,
       [&](Capture& c) {
         KelvraVistacraft3_Image f = c.frame.image();
         return vc.attach(&c.handle, &f, nullptr);
       },
       kBadArgument},
      {"end before start", kInitialized,
       [&](Capture& c) {
         int32_t clip[4], status = -1;
         uint32_t s = vc.end(&c.handle, clip, 0, &status);
         EXPECT_EQ(2, status);
         return s;
       },
       kBadState},
      {"end with null rectangle", kStarted,
       [&](Capture& c) {
         int32_t status;
         return vc.end(&c.handle, nullptr, 0, &status);
       },
       kBadArgument},
      {"end with null end status", kStarted,
       [&](Capture& c) {
         int32_t clip[4];
         return vc.end(&c.handle, clip, 0, nullptr);
       },
       kBadArgument},
      {"second end", kEnded,
       [&](Capture& c) {
         int32_t clip[4], status = -1;
         uint32_t s = vc.end(&c.handle, clip, 0, &status);
         EXPECT_EQ(2, status);
         return s;
       },
       kBadState},
      {"setParams with null record", kInitialized, [&](Capture& c) { return vc.setParams(&c.handle, nullptr); },
       kBadArgument},
      {"getParams with null record", kInitialized, [&](Capture& c) { return vc.getParams(&c.handle, nullptr); },
       kBadArgument},
      {"output size before start", kInitialized,
       [&](Capture& c) {
         int32_t w, h;
         return vc.getRecommendedOutputSize(&c.handle, &w, &h);
       },
       kBadState},
      {"output size with null height", kStarted,
       [&](Capture& c) {
         int32_t w;
         return vc.getRecommendedOutputSize(&c.handle, &w, nullptr);
       },
       kBadArgument},
      {"images with null preview", kStarted,
       [&](Capture& c) {
         KelvraVistacraft3_Image o = c.output.image();
         return vc.setOutputImageAndPreviewImage(&c.handle, &o, nullptr);
       },
       kBadArgument},
      {"gravity before start", kInitialized,
       [&](Capture& c) { return vc.setInitialRotationByGravity(&c.handle, 0, 9.8, 0); }, kBadState},
      {"rotation vector before start", kInitialized,
       [&](Capture& c) {
         KelvraVistacraft3_RotationVector v = {0, 0, 0};
         return vc.setRotationVector(&c.handle, &v);
       },
       kBadState},
      {"rotation vector null", kStarted, [&](Capture& c) { return vc.setRotationVector(&c.handle, nullptr); },
       kBadArgument},
      {"gyroscope before start", kInitialized,
       [&](Capture& c) {
         KelvraVistacraft3_GyroSample g = {1, 0, 0, 0};
         return vc.setGyroscopeData(&c.handle, &g, 1);
       },
       kBadState},
      {"gyroscope count 0", kStarted,
       [&](Capture& c) {
         KelvraVistacraft3_GyroSample g = {1, 0, 0, 0};
         return vc.setGyroscopeData(&c.handle, &g, 0);
       },
       kBadArgument},
      {"gyroscope null samples", kStarted, [&](Capture& c) { return vc.setGyroscopeData(&c.handle, nullptr, 1); },
       kBadArgument},
      {"output angle before any attach", kStarted, [&](Capture& c) { return vc.setOutputAngleHw(&c.handle, 360); },
       kBadState},
      // End releases the core: frames, samples and images that would reach it
      // are refused, and a finished output handed in again is not cleared.
      {"attach after end", kEnded,
       [&](Capture& c) {
         KelvraVistacraft3_Image f = c.frame.image();
         KelvraVistacraft3_AttachResult r;
         return vc.attach(&c.handle, &f, &r);
       },
       kBadState},
      {"images after end", kEnded,
       [&](Capture& c) {
         Yuv420 finished(64, 64, 64, 77);
         Rgba preview(64, 48);
         KelvraVistacraft3_Image o = finished.image(), pv = preview.image();
         uint32_t s = vc.setOutputImageAndPreviewImage(&c.handle, &o, &pv);
         EXPECT_EQ(77, finished.luma[0]);
         EXPECT_EQ(77, finished.chroma.back());
         return s;
       },
       kBadState},
      {"gyroscope after end", kEnded,
       [&](Capture& c) {
         KelvraVistacraft3_GyroSample g = {1, 0, 0, 0};
         return vc.setGyroscopeData(&c.handle, &g, 1);
       },
       kBadState},
      {"rotation vector after end", kEnded,
       [&](Capture& c) {
         KelvraVistacraft3_RotationVector v = {0, 0, 0};
         return vc.setRotationVector(&c.handle, &v);
       },
       kBadState},
      {"gravity after end", kEnded, [&](Capture& c) { return vc.setInitialRotationByGravity(&c.handle, 0, 9.8, 0); },
       kBadState},
      {"gallery data before end", kAttached,
       [&](Capture& c) {
         uint8_t buffer[4096];
         int32_t length = sizeof buffer, clip[4] = {0, 0, 100, 50};
         KelvraVistacraft3_GalleryInfo info;
         return vc.getGalleryData(&c.handle, buffer, &length, clip, "a", "b", &info);
       },
       kBadState},
      {"gallery data into 4095 bytes", kEnded,
       [&](Capture& c) {
         uint8_t buffer[4096];
         int32_t length = 4095, clip[4] = {0, 0, 100, 50};
         KelvraVistacraft3_GalleryInfo info;
         return vc.getGalleryData(&c.handle, buffer, &length, clip, "a", "b", &info);
       },
       kBadArgument},
      {"gallery data without dates", kEnded,
       [&](Capture& c) {
         uint8_t buffer[4096];
         int32_t length = sizeof buffer, clip[4] = {0, 0, 100, 50};
         KelvraVistacraft3_GalleryInfo info;
         return vc.getGalleryData(&c.handle, buffer, &length, clip, nullptr, "b", &info);
       },
       kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture(c.stage);
    const KelvraVistacraft3_Handle handle = capture.handle;
    const KelvraVistacraft3_RuntimeParams before = paramsOf(&capture.handle);
    EXPECT_EQ(c.expected, c.call(capture));
    EXPECT_EQ(handle, capture.handle);
    EXPECT_TRUE(sameParams(before, paramsOf(&capture.handle)));
    // The capture goes on from where it was.
    if (c.stage == kInitialized) {
      EXPECT_EQ(kOk, vc.start(&capture.handle));
    }
    if (c.stage != kEnded) {
      KelvraVistacraft3_Image f = capture.frame.image();
      KelvraVistacraft3_AttachResult r;
      EXPECT_EQ(kOk, vc.attach(&capture.handle, &f, &r));
      int32_t clip[4], endStatus = -1;
      EXPECT_EQ(kOk, vc.end(&capture.handle, clip, 1, &endStatus));
      EXPECT_EQ(1, endStatus);
    }
  }
}

// setParams: a negative value leaves a field alone, except the distortion
// coefficients and the two modes, which are always applied.
TEST_F(PublicApi, ParamsDefaultsAndNegativeValues) {
  auto& vc = library();
  Capture capture(kInitialized);
  KelvraVistacraft3_RuntimeParams p = paramsOf(&capture.handle);
  EXPECT_EQ(1, p.use_deform);
  EXPECT_EQ(1, p.use_deghost);
  EXPECT_EQ(0, p.nr_strength);
  EXPECT_EQ(0, p.unsharp_strength);
  EXPECT_EQ(1.0, p.aspect_ratio_gain);
  EXPECT_EQ(8.0, p.shrink_ratio);
  EXPECT_EQ(0.95, p.zrotation_coeff);
  EXPECT_EQ(1.0, p.draw_threshold);
  EXPECT_EQ(0.0, p.distortion_k1);
  EXPECT_EQ(0.0, p.distortion_k4);
  EXPECT_EQ(1.0, p.aov_gain);
  EXPECT_EQ(1.0, p.rotation_ratio);
  EXPECT_EQ(0.5, p.reverse_warning);
  EXPECT_EQ(1.0, p.reverse_error);
  EXPECT_EQ(0.3, p.too_far_warning);
  EXPECT_EQ(0.5, p.too_far_error);
  EXPECT_EQ(1.0, p.fast_warning);
  EXPECT_EQ(1, p.motion_detection_mode);
  EXPECT_EQ(0, p.projection_mode);

  const KelvraVistacraft3_RuntimeParams negative = allNegative();
  EXPECT_EQ(kOk, vc.setParams(&capture.handle, &negative));
  KelvraVistacraft3_RuntimeParams expected = p;
  expected.distortion_k1 = expected.distortion_k2 = expected.distortion_k3 = expected.distortion_k4 = -1;
  expected.motion_detection_mode = 0;
  expected.projection_mode = -1;
  EXPECT_TRUE(sameParams(expected, paramsOf(&capture.handle)));

  // A pair is applied only when both members are non-negative.
  KelvraVistacraft3_RuntimeParams half = allNegative();
  half.reverse_warning = 0.7;
  half.too_far_warning = 0.1;
  half.too_far_error = 0.2;
  half.motion_detection_mode = 1;
  EXPECT_EQ(kOk, vc.setParams(&capture.handle, &half));
  KelvraVistacraft3_RuntimeParams now = paramsOf(&capture.handle);
  EXPECT_EQ(0.5, now.reverse_warning);
  EXPECT_EQ(0.1, now.too_far_warning);
  EXPECT_EQ(0.2, now.too_far_error);
  EXPECT_EQ(1, now.motion_detection_mode);
}

// After start the guidance thresholds are refused, the rest still applied.
TEST_F(PublicApi, GuidanceThresholdsOnlyBeforeStart) {
  auto& vc = library();
  Capture capture(kStarted);
  KelvraVistacraft3_RuntimeParams p = allNegative();
  p.nr_strength = 3;
  p.draw_threshold = 2.5;
  p.fast_warning = 2.0;
  p.motion_detection_mode = 1;
  p.projection_mode = 0;
  p.distortion_k1 = p.distortion_k2 = p.distortion_k3 = p.distortion_k4 = 0;
  EXPECT_EQ(kBadState, vc.setParams(&capture.handle, &p));
  KelvraVistacraft3_RuntimeParams now = paramsOf(&capture.handle);
  EXPECT_EQ(3, now.nr_strength);
  EXPECT_EQ(2.5, now.draw_threshold);
  EXPECT_EQ(1.0, now.fast_warning);

  p.fast_warning = -1;
  EXPECT_EQ(kOk, vc.setParams(&capture.handle, &p));
}

// The canvas size of a decided direction, from the frame size and view angles
// computed independently with the C library.
TEST_F(PublicApi, RecommendedOutputSizeOnceTheDirectionIsKnown) {
  auto& vc = library();
  const double kPi = 3.141592653589793;
  struct Case {
    int32_t direction, rotation;
  };
  const Case cases[] = {{6, 0}, {5, 180}, {6, 90}, {3, 0}, {4, 270}, {1, 0}, {2, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << " rotation " << c.rotation);
    KelvraVistacraft3_InitParams p = vc3test::initParams(c.direction, c.rotation);
    Capture capture(kStarted, p);
    int32_t w = -1, h = -1;
    ASSERT_EQ(kOk, vc.getRecommendedOutputSize(&capture.handle, &w, &h));
    const double diag = hypot(p.width, p.height);
    const double phi = 2 * atan(tan(p.aovx * kPi / 360) * diag / p.width);
    const double f = diag * 0.5 / tan(phi / 2);
    const bool acrossX = c.direction == 1 || c.direction == 3 || c.direction == 4;
    const double length = acrossX ? p.width : p.height;
    const double angle = 2 * atan2(length * 0.5, f) * 180 / kPi;
    const int32_t across = ((int32_t)(length * 1.4) + 63) & ~63;
    const int32_t along = ((int32_t)(1.6 * p.goal_angle * length / angle) + 63) & ~63;
    int32_t canvasW = acrossX ? across : along, canvasH = acrossX ? along : across;
    if (c.rotation == 90 || c.rotation == 270) std::swap(canvasW, canvasH);
    EXPECT_EQ(canvasW, w);
    EXPECT_EQ(canvasH, h);
  }
  // Left to the engine: no size until an attach decides the direction.
  Capture undecided(kStarted, vc3test::initParams(0));
  int32_t w = -1, h = -1;
  EXPECT_EQ(kBadState, vc.getRecommendedOutputSize(&undecided.handle, &w, &h));
  EXPECT_EQ(0, w);
  EXPECT_EQ(0, h);
}

// The direction code restates the direction for the output rotation; a
// rotation other than the four right angles counts as 0 everywhere.
TEST_F(PublicApi, DirectionCodes) {
  auto& vc = library();
  const int32_t rotations[] = {0, 90, 180, 270, 45};
  const int32_t expected[6][5] = {{1, 2, 1, 2, 1}, {2, 1, 2, 1, 2}, {3, 6, 4, 5, 3},
                                  {4, 5, 3, 6, 4}, {5, 3, 6, 4, 5}, {6, 4, 5, 3, 6}};
  for (int32_t d = 1; d <= 6; ++d) {
    for (int r = 0; r < 5; ++r) {
      SCOPED_TRACE(testing::Message() << "direction " << d << " rotation " << rotations[r]);
      Capture capture(kStarted, vc3test::initParams(d, rotations[r]));
      KelvraVistacraft3_Image f = capture.frame.image();
      KelvraVistacraft3_AttachResult result;
      memset(&result, 0xFF, sizeof result);
      const uint32_t status = vc.attach(&capture.handle, &f, &result);
      // Directions 1 and 2 are not decided yet: the frame has no position.
      EXPECT_EQ(d <= 2 ? kFailed : kOk, status);
      EXPECT_EQ(d, result.direction);
      EXPECT_EQ(expected[d - 1][r], result.direction_code);
      // The output size follows the same rule: rotation 45 does not swap.
      int32_t w0, h0, w, h;
      Capture upright(kStarted, vc3test::initParams(d, 0));
      vc.getRecommendedOutputSize(&upright.handle, &w0, &h0);
      vc.getRecommendedOutputSize(&capture.handle, &w, &h);
      const bool swapped = rotations[r] == 90 || rotations[r] == 270;
      EXPECT_EQ(swapped ? h0 : w0, w);
    }
  }
}

// A direction the engine cannot decide from fails every attach with 0x80000040.
TEST_F(PublicApi, UndecidableInitDirection) {
  auto& vc = library();
  Capture capture(kStarted, vc3test::initParams(9));
  KelvraVistacraft3_Image f = capture.frame.image();
  KelvraVistacraft3_AttachResult r;
  EXPECT_EQ(kBadData, vc.attach(&capture.handle, &f, &r));
  EXPECT_EQ(kBadData, vc.attach(&capture.handle, &f, &r));
  int32_t clip[4], endStatus;
  EXPECT_EQ(kOk, vc.end(&capture.handle, clip, 1, &endStatus));
}

// The main road of a capture: sizes, images, frames, end, gallery data.
TEST_F(PublicApi, CaptureMainRoad) {
  auto& vc = library();
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  KelvraVistacraft3_Handle handle = nullptr;
  ASSERT_EQ(kOk, vc.init(&handle, &p));
  ASSERT_EQ(kOk, vc.start(&handle));
  EXPECT_EQ(kOk, vc.setInitialRotationByGravity(&handle, 0, 9.8, 0));
  int32_t w, h;
  ASSERT_EQ(kOk, vc.getRecommendedOutputSize(&handle, &w, &h));
  Yuv420 output(w, h, w, 77);
  Rgba preview(320, 240);
  KelvraVistacraft3_Image o = output.image(), pv = preview.image();
  ASSERT_EQ(kOk, vc.setOutputImageAndPreviewImage(&handle, &o, &pv));
  // The output is cleared to black: luma 0, chroma 128.
  EXPECT_EQ(0, output.luma.front());
  EXPECT_EQ(0, output.luma.back());
  EXPECT_EQ(128, output.chroma.front());
  EXPECT_EQ(128, output.chroma.back());

  Yuv420 frame(640, 480, 704);  // a padded stride is honoured
  for (int i = 0; i < 5; ++i) {
    KelvraVistacraft3_GyroSample g = {1000000LL * i, 0.01, 0.02, 0.03};
    EXPECT_EQ(kOk, vc.setGyroscopeData(&handle, &g, 1));
    KelvraVistacraft3_RotationVector v = {0, 0, 0};
    EXPECT_EQ(kOk, vc.setRotationVector(&handle, &v));
    KelvraVistacraft3_Image f = frame.image();
    KelvraVistacraft3_AttachResult r;
    ASSERT_EQ(kOk, vc.attach(&handle, &f, &r));
    EXPECT_EQ(6, r.direction);
    EXPECT_EQ(6, r.direction_code);
    // A flat frame has nothing to register against.
    EXPECT_EQ(KELVRA_VISTACRAFT3_REGISTRATION_FAILED, r.guidance);
  }
  EXPECT_EQ(kOk, vc.setOutputAngleHw(&handle, 200.0));
  int32_t clip[4] = {-1, -1, -1, -1}, endStatus = -1;
  ASSERT_EQ(kOk, vc.end(&handle, clip, 1, &endStatus));
  EXPECT_EQ(1, endStatus);

  uint8_t buffer[4096];
  int32_t length = sizeof buffer;
  const int32_t galleryClip[4] = {0, 10, 4000, 1010};
  KelvraVistacraft3_GalleryInfo info;
  ASSERT_EQ(kOk, vc.getGalleryData(&handle, buffer, &length, galleryClip, "2026:12:14", "2026:12:14", &info));
  EXPECT_EQ(0xFF, buffer[0]);
  EXPECT_EQ(0xE1, buffer[1]);
  EXPECT_EQ(length - 2, buffer[2] * 256 + buffer[3]);
  EXPECT_EQ(4000, info.cropped_width);
  EXPECT_EQ(1000, info.cropped_height);
  const std::string packet(reinterpret_cast<char*>(buffer) + 33, (size_t)length - 33);
  EXPECT_NE(std::string::npos, packet.find("GPano:SourcePhotosCount=\"5\""));
  EXPECT_NE(std::string::npos, packet.find("GPano:UsePanoramaViewer=\"True\""));

  EXPECT_EQ(kOk, vc.uninit(&handle));
  EXPECT_EQ(nullptr, handle);
}

// A semi-planar preview must have even sizes.
TEST_F(PublicApi, SemiPlanarPreviewSizes) {
  auto& vc = library();
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  p.preview_format = 48;
  // The images outlive the capture: its uninit reads the canvas into them.
  Yuv420 output(64, 64, 64);
  Yuv420 odd(641, 480, 642), even(640, 480, 640);
  Capture capture(kStarted, p);
  KelvraVistacraft3_Image o = output.image(), bad = odd.image(), good = even.image();
  EXPECT_EQ(kBadArgument, vc.setOutputImageAndPreviewImage(&capture.handle, &o, &bad));
  EXPECT_EQ(kOk, vc.setOutputImageAndPreviewImage(&capture.handle, &o, &good));
}

// Uninit stops a capture that was never ended.
TEST_F(PublicApi, UninitWithoutEnd) {
  auto& vc = library();
  for (Stage stage : {kInitialized, kStarted, kAttached}) {
    Capture capture(stage);
    EXPECT_EQ(kOk, vc.uninit(&capture.handle));
    EXPECT_EQ(nullptr, capture.handle);
  }
}

TEST_F(PublicApi, GoalAngle) {
  auto& vc = library();
  KelvraVistacraft3_InitParams p = vc3test::initParams(6, 90);
  p.width = 4000;
  p.height = 3000;
  double goal = -1;
  ASSERT_EQ(kOk, vc.getGoalAngle(&goal, &p, 4.0));
  // Rotation 90, direction 6: the frame height and its view angle; c2 = 16832.
  const double kPi = 3.141592653589793;
  const double diag = 5000.0;
  const double phi = 2 * atan(tan(30 * kPi / 180) * diag / 4000);
  const double f = diag * 0.5 / tan(phi / 2);
  const double alphaY = 2 * atan2(1500.0, f) * 180 / kPi;
  EXPECT_NEAR(alphaY * (16832 / 0.915) / 3000, goal, 1e-9);
  // Rotation 45 acts as 0 here as in a capture: the width and its angle.
  double upright = -1, odd = -2;
  p.output_rotation = 0;
  ASSERT_EQ(kOk, vc.getGoalAngle(&upright, &p, 4.0));
  p.output_rotation = 45;
  ASSERT_EQ(kOk, vc.getGoalAngle(&odd, &p, 4.0));
  EXPECT_EQ(upright, odd);
  EXPECT_NE(goal, upright);
  p.direction = 0;
  EXPECT_EQ(kBadArgument, vc.getGoalAngle(&goal, &p, 4.0));
  EXPECT_EQ(kBadArgument, vc.getGoalAngle(nullptr, &p, 4.0));
}

TEST_F(PublicApi, Version) {
  const char* v = library().getVersion();
  ASSERT_NE(nullptr, v);
  EXPECT_NE(nullptr, strstr(v, "Kelvra Vistacraft Ver.3.1.0"));
  EXPECT_NE(nullptr, strstr(v, "2022/11/23"));
}

// Every message carries the engine's tag; errors at priority 6 from level 1,
// progress at 3 from level 2, the init listing only at exactly 2.
TEST_F(PublicApi, LogLevels) {
  auto& vc = library();
  struct Case {
    int enable, level;
    bool errors, progress, initListing;
  };
  const Case cases[] = {{0, 3, false, false, false},
                        {1, 0, false, false, false},
                        {1, 1, true, false, false},
                        {1, 2, true, true, true},
                        {1, 3, true, true, false}};
  kel_log::setQuiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "enable " << c.enable << " level " << c.level);
    kel_log::clear();
    vc3test::DebugProperties props(c.enable, 0, c.level, 0, "");
    KelvraVistacraft3_InitParams p = vc3test::initParams(6);
    KelvraVistacraft3_Handle h = nullptr;
    ASSERT_EQ(kOk, vc.init(&h, &p));
    ASSERT_EQ(kOk, vc.start(&h));
    EXPECT_EQ(kBadState, vc.start(&h));
    ASSERT_EQ(kOk, vc.uninit(&h));

    const std::vector<kel_log::Entry> log = kel_log::entries();
    auto has = [&](int priority, const std::string& text) {
      for (const kel_log::Entry& e : log) {
        if (e.priority == priority && e.text == text) return true;
      }
      return false;
    };
    for (const kel_log::Entry& e : log) EXPECT_EQ("Kelvra_VC3", e.tag);
    EXPECT_EQ(c.errors,
              has(6, "KelvraVistacraft3 Internal SDK Version : Kelvra Internal Vistacraft3 Ver.1.0.1 2022-06-10"));
    EXPECT_EQ(c.errors, has(6, "Faile to kelvra vistacraft3 start, ret = 80000002"));
    EXPECT_EQ(c.progress, has(3, "KelvraVistacraft3 init success."));
    EXPECT_EQ(c.progress, has(3, "Draw Logo : false"));
    EXPECT_EQ(c.progress, has(3, "KelvraVistacraft3 start success."));
    EXPECT_EQ(c.progress, has(3, "shrink_ratio             : 8.000000"));
    EXPECT_EQ(c.progress, has(3, "KelvraVistacraft3 uninit success."));
    EXPECT_EQ(c.initListing, has(3, "KelvraVistacraft3 Init Params:"));
    EXPECT_EQ(c.initListing, has(3, "input image size         : 640 x 480"));
    if (!c.errors) {
      EXPECT_TRUE(log.empty());
    }
  }
  kel_log::setQuiet(false);
}

// Gallery geometry: a full turn (caller-set angle of exactly 360) makes the
// full panorama the clip width by half of it; a clip taller than that is not
// offset.
TEST_F(PublicApi, GalleryGeometryOfAFullTurn) {
  auto& vc = library();
  struct Case {
    int32_t clipHeight, expectedTop;
  };
  for (const Case& c : {Case{1001, 1499}, Case{5000, 0}}) {
    Capture capture(kAttached);
    ASSERT_EQ(kOk, vc.setOutputAngleHw(&capture.handle, 360.0));
    int32_t clip[4], endStatus;
    ASSERT_EQ(kOk, vc.end(&capture.handle, clip, 1, &endStatus));
    uint8_t buffer[4096];
    int32_t length = sizeof buffer;
    const int32_t galleryClip[4] = {100, 0, 8100, c.clipHeight};
    KelvraVistacraft3_GalleryInfo info;
    ASSERT_EQ(kOk, vc.getGalleryData(&capture.handle, buffer, &length, galleryClip, "d1", "d2", &info));
    EXPECT_EQ(8000, info.full_width);
    EXPECT_EQ(4000, info.full_height);
    EXPECT_EQ(0, info.cropped_left);
    EXPECT_EQ(c.expectedTop, info.cropped_top);
    const std::string packet(reinterpret_cast<char*>(buffer), (size_t)length);
    // One frame: not worth a panorama viewer.
    EXPECT_NE(std::string::npos, packet.find("      GPano:UsePanoramaViewer=\"False\"\n"));
    EXPECT_NE(std::string::npos, packet.find("      GPano:FirstPhotoDate=\"d1\"\n"));
    EXPECT_NE(std::string::npos,
              packet.find("      GPano:LargestValidInteriorRectHeight=\"" + std::to_string(c.clipHeight) + "\"/>\n"));
    EXPECT_EQ(0, packet.compare(4, 29, std::string("http://ns.adobe.com/xap/1.0/\0", 29)));
    EXPECT_EQ(0, packet.compare(packet.size() - 26, 26, "  </rdf:RDF>\n</x:xmpmeta>\n"));
    EXPECT_LT(length, 1024);
  }
}

// Extreme numbers from a caller give clear results, never undefined
// arithmetic (the sanitizer build aborts on any).
TEST_F(PublicApi, ExtremeValuesGiveClearResults) {
  auto& vc = library();
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  // A 640 x 480 frame swept along its width: s = 640, and the view angle
  // across it is aovx itself (f = w / (2 tan(aovx / 2)) whatever the
  // diagonal, so 2 atan(w / 2 / f) = aovx = 60). c1 = 640 * 1.4 = 896, and
  // the goal 60 (c2 / 0.915) / 640 is exactly 25 c2 / 244. c2 is c1 times the
  // ratio, truncated (saturating, NaN as 0) and rounded up to a multiple of
  // 16, at most 2^31 - 16: past that the rounding once wrapped to -2^31.
  struct Case {
    double ratio;
    int64_t c2;
  };
  const Case cases[] = {
      {2.0, 1792},
      {2147483620.5 / 896, 2147483632},  // rounds up to the last multiple
      {2147483640.5 / 896, 2147483632},  // the next multiple, 2^31, is past the range
      {1e300, 2147483632},               // the product saturates at 2^31 - 1
      {-1e300, -2147483648},             // and at -2^31, already a multiple
      {(double)NAN, 0},
      {0.0, 0},
  };
  double goal;
  for (const Case& c : cases) {
    goal = -1;
    ASSERT_EQ(kOk, vc.getGoalAngle(&goal, &p, c.ratio)) << c.ratio;
    const double want = 25.0 * (double)c.c2 / 244;
    EXPECT_NEAR(want, goal, 1e-12 * fabs(want)) << "ratio " << c.ratio << ", c2 " << c.c2;
  }
  // No view angle: no angle to plan, whatever the ratio.
  p.aovx = 0;
  goal = -1;
  EXPECT_EQ(kOk, vc.getGoalAngle(&goal, &p, 2.0));
  EXPECT_EQ(0.0, goal);

  // A canvas beyond the tile arrays (no view angle, an unbounded goal, a gain
  // of 0 or a huge one) is refused at start, and the capture stays unstarted.
  for (double gain : {1e300, 0.0}) {
    SCOPED_TRACE(gain);
    KelvraVistacraft3_InitParams q = vc3test::initParams(6);
    q.aovx = 0;  // no view angle at all
    q.goal_angle = 1e308;
    Capture capture(kInitialized, q);
    KelvraVistacraft3_RuntimeParams r = withGain(gain);
    ASSERT_EQ(kOk, vc.setParams(&capture.handle, &r));
    EXPECT_EQ(kBadArgument, vc.start(&capture.handle));
    KelvraVistacraft3_Image f = capture.frame.image();
    KelvraVistacraft3_AttachResult res;
    EXPECT_EQ(kBadState, vc.attach(&capture.handle, &f, &res));
  }
  // A work image that cannot exist (shrink ratio 0) fails the start too.
  {
    Capture capture(kInitialized, vc3test::initParams(6));
    KelvraVistacraft3_RuntimeParams r = withGain(-1);
    r.shrink_ratio = 0;
    ASSERT_EQ(kOk, vc.setParams(&capture.handle, &r));
    EXPECT_NE(kOk, vc.start(&capture.handle));
  }
  // A work image of no pixels at all (shrink ratio 1e300) tracks nothing but
  // runs.
  for (int32_t mode : {0, 1}) {
    Capture capture(kInitialized, vc3test::initParams(6));
    KelvraVistacraft3_RuntimeParams r = withGain(-1);
    r.shrink_ratio = 1e300;
    r.motion_detection_mode = mode;
    ASSERT_EQ(kOk, vc.setParams(&capture.handle, &r));
    ASSERT_EQ(kOk, vc.start(&capture.handle));
    KelvraVistacraft3_Image f = capture.frame.image();
    KelvraVistacraft3_AttachResult res;
    EXPECT_EQ(kOk, vc.attach(&capture.handle, &f, &res));
    EXPECT_EQ(kOk, vc.attach(&capture.handle, &f, &res));
  }
  // Unusual gains that the canvas holds run a whole capture.
  for (double gain : {1e-3, 3.0}) {
    SCOPED_TRACE(gain);
    KelvraVistacraft3_InitParams q = vc3test::initParams(6);
    q.goal_angle = 1000;
    Capture capture(kInitialized, q);
    KelvraVistacraft3_RuntimeParams r = withGain(gain);
    ASSERT_EQ(kOk, vc.setParams(&capture.handle, &r));
    ASSERT_EQ(kOk, vc.start(&capture.handle));
    int32_t w, h;
    EXPECT_EQ(kOk, vc.getRecommendedOutputSize(&capture.handle, &w, &h));
    KelvraVistacraft3_Image f = capture.frame.image();
    KelvraVistacraft3_AttachResult res;
    EXPECT_EQ(kOk, vc.attach(&capture.handle, &f, &res));
    int32_t clip[4], endStatus;
    ASSERT_EQ(kOk, vc.end(&capture.handle, clip, 1, &endStatus));
    uint8_t buffer[4096];
    int32_t length = sizeof buffer;
    const int32_t wild[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    KelvraVistacraft3_GalleryInfo info;
    EXPECT_EQ(kOk, vc.getGalleryData(&capture.handle, buffer, &length, wild, "a", "b", &info));
    EXPECT_LE(length, 4096);
  }
}

// Mesh nodes and tile origins keep canvas positions in 20.12 in 32 bits: the
// longest side start takes is 524,288 pixels, whose last pixel is 524,287 x
// 4096 (what is drawn there: canvas_limit_test).
TEST_F(PublicApi, CanvasAtTheLimitOfTheMeshPositions) {
  auto& vc = library();
  {
    SCOPED_TRACE("524,288 pixels along");
    Capture capture(kInitialized, vc3test::squareSweep(524288 - 30));
    ASSERT_EQ(kOk, vc.start(&capture.handle));
    int32_t w = 0, h = 0;
    ASSERT_EQ(kOk, vc.getRecommendedOutputSize(&capture.handle, &w, &h));
    EXPECT_EQ(524288, w);
    EXPECT_EQ(128, h);
  }
  // One step of 64 further, and the sequence a fuzzer found (its canvas is
  // over 700,000 pixels along): refused at start, and the capture stays
  // unstarted.
  const KelvraVistacraft3_InitParams found = [] {
    KelvraVistacraft3_InitParams p = vc3test::initParams(5, 180);
    p.width = p.stride = 1024;
    p.height = 16;
    p.input_format = p.output_format = 49;
    p.aovx = 0.5;
    p.aovy = 43.9776;
    p.goal_angle = 225;
    return p;
  }();
  struct Case {
    const char* why;
    KelvraVistacraft3_InitParams params;
  };
  for (const Case& c :
       {Case{"524,352 pixels along", vc3test::squareSweep(524352 - 30)}, Case{"found by the fuzzer", found}}) {
    SCOPED_TRACE(c.why);
    Capture capture(kInitialized, c.params);
    EXPECT_EQ(kBadArgument, vc.start(&capture.handle));
    int32_t w = -1, h = -1;
    EXPECT_EQ(kBadState, vc.getRecommendedOutputSize(&capture.handle, &w, &h));
    Yuv420 output(3072, 24, 3072);
    Rgba preview(256, 4);
    KelvraVistacraft3_Image o = output.image(), pv = preview.image();
    EXPECT_EQ(kOk, vc.setOutputImageAndPreviewImage(&capture.handle, &o, &pv));
    Yuv420 frame(c.params.width, c.params.height, c.params.width);
    KelvraVistacraft3_Image f = frame.image();
    KelvraVistacraft3_AttachResult r;
    EXPECT_EQ(kBadState, vc.attach(&capture.handle, &f, &r));
  }
}
