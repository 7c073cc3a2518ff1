// Hostile values from a caller: time stamps that overflow or run backwards,
// goal angles and gains that leave no drawable canvas, and odd-sized frames
// whose chroma planes are exactly as large as the image model says. Each bad
// call gets a clear status and changes nothing, and the capture goes on: a
// good frame attached afterwards is placed as it would have been without it.
// kel-test-labels: slow
// kel-test-libs: kel_properties kel_android_log
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <limits>
#include <vector>

#include "tests/engine/api/core_fixture.h"
#include "tests/engine/api/vc3_library.h"

using coretest::Engine;
using vc3test::library;

namespace {

constexpr uint32_t kOk = 0, kBadArgument = 0x80000001u, kBadState = 0x80000002u;

// ---- gyroscope time stamps --------------------------------------------------

struct Placement {
  double x, y;
  int32_t queued;
};

// Two frames of a direction-6 sweep with a gyroscope turn between them; the
// hostile samples, when given, come right after the first frame.
Placement gyroSweep(const std::vector<KelvraVistacraft3_GyroSample>& hostile) {
  Engine e(6);
  e.startScripted();
  EXPECT_EQ(kOk, e.attach());
  if (!hostile.empty()) {
    EXPECT_EQ(kOk, kelvra_Vistacraft_setGyroscopeData(&e.state, hostile.data(), (int32_t)hostile.size()));
    // No interval was integrated from the hostile stamps.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(i % 4 == 0 ? 1.0 : 0.0, e.core().sensorRotation.m[i]) << i;
  }
  // A fresh stream: its first sample only sets the time, the second turns
  // the camera by 0.1 rad about its y axis.
  const KelvraVistacraft3_GyroSample fresh[2] = {{2000000000LL, 0, 0, 0}, {3000000000LL, -0.1, 0, 0}};
  EXPECT_EQ(kOk, kelvra_Vistacraft_setGyroscopeData(&e.state, &fresh[0], 1));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setGyroscopeData(&e.state, &fresh[1], 1));
  EXPECT_EQ(kOk, e.attach());
  return {e.core().positionX, e.core().positionY, e.queued()};
}

TEST(HostileGyroscope, OverflowingBackwardAndHugeStampsIntegrateNothing) {
  const Placement reference = gyroSweep({});
  ASSERT_GT(reference.x, 0.0);
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    std::vector<KelvraVistacraft3_GyroSample> samples;
  };
  const Case cases[] = {
      {"near INT64_MIN after 1.5 s", {{1500000000LL, 1, 1, 1}, {kMin, 1, 1, 1}}},
      {"INT64_MAX after 0", {{0, 1, 1, 1}, {kMax, 1, 1, 1}}},
      {"backwards", {{2000000000LL, 1, 1, 1}, {1000000000LL, 1, 1, 1}}},
      {"a century later", {{5, 2, 2, 2}, {5 + 3155760000000000000LL, 2, 2, 2}}},
      {"negative then INT64_MAX", {{-1, 1, 1, 1}, {kMax, 1, 1, 1}, {kMin, 1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Placement p = gyroSweep(c.samples);
    EXPECT_EQ(reference.x, p.x);
    EXPECT_EQ(reference.y, p.y);
    EXPECT_EQ(reference.queued, p.queued);
  }
}

// ---- goal angles and gains that leave no canvas -------------------------------

class HostileCanvas : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library().error.empty()) << library().error;
    kel_props_clear();
  }
};

KelvraVistacraft3_RuntimeParams paramsOf(KelvraVistacraft3_Handle* h) {
  KelvraVistacraft3_RuntimeParams p;
  memset(&p, 0, sizeof p);
  EXPECT_EQ(kOk, library().getParams(h, &p));
  return p;
}

// Start refuses every goal angle whose canvas cannot be drawn, whatever the
// direction; the capture stays initialised and unstarted.
TEST_F(HostileCanvas, StartRefusesGoalAnglesWithoutACanvas) {
  auto& vc = library();
  const double inf = std::numeric_limits<double>::infinity();
  const double goals[] = {-1.79e308, inf, -inf, NAN, 1e300, 1e-300, 4.9e-324, -2.147e9, 0.0};
  struct Case {
    int32_t w, h, direction;
  };
  const Case cases[] = {{16, 1024, 0}, {16, 1024, 5}, {352, 288, 2}, {352, 288, 3}};
  for (const Case& size : cases) {
    const int32_t direction = size.direction;
    {
      for (double goal : goals) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " direction " << direction << " goal " << goal);
        KelvraVistacraft3_InitParams p = vc3test::initParams(direction);
        p.width = p.stride = size.w;
        p.height = size.h;
        p.goal_angle = goal;
        KelvraVistacraft3_Handle h = nullptr;
        ASSERT_EQ(kOk, vc.init(&h, &p));
        const KelvraVistacraft3_RuntimeParams before = paramsOf(&h);
        EXPECT_EQ(kBadArgument, vc.start(&h));
        int32_t w = -1, ht = -1;
        EXPECT_EQ(kBadState, vc.getRecommendedOutputSize(&h, &w, &ht));
        const KelvraVistacraft3_RuntimeParams after = paramsOf(&h);
        EXPECT_EQ(0, memcmp(&before, &after, sizeof before));
        vc3test::Yuv420 frame(size.w, size.h, size.w);
        KelvraVistacraft3_Image f = frame.image();
        KelvraVistacraft3_AttachResult r;
        EXPECT_EQ(kBadState, vc.attach(&h, &f, &r));
        EXPECT_EQ(kBadState, vc.setOutputAngleHw(&h, 1.0));
        int32_t clip[4], endStatus = -1;
        EXPECT_EQ(kBadState, vc.end(&h, clip, 1, &endStatus));
        EXPECT_EQ(2, endStatus);
        EXPECT_EQ(kOk, vc.uninit(&h));
      }
    }
  }
}

struct Step {
  int32_t status, direction, code;
  double x, y;
};

// A direction-0 capture whose turn decides a direction 5 sweep after start;
// the hostile gain, when given, comes between start and the turn.
std::vector<Step> undecidedSweep(double hostileGain) {
  auto& vc = library();
  KelvraVistacraft3_InitParams p = vc3test::initParams(0);
  p.width = p.stride = 160;
  p.height = 120;
  KelvraVistacraft3_Handle h = nullptr;
  EXPECT_EQ(kOk, vc.init(&h, &p));
  EXPECT_EQ(kOk, vc.start(&h));
  if (!isnan(hostileGain)) {
    KelvraVistacraft3_RuntimeParams before = paramsOf(&h);
    KelvraVistacraft3_RuntimeParams r = before;
    r.aspect_ratio_gain = hostileGain;
    r.reverse_warning = r.reverse_error = r.too_far_warning = r.too_far_error = r.fast_warning = -1;
    EXPECT_EQ(kBadArgument, vc.setParams(&h, &r));
    const KelvraVistacraft3_RuntimeParams after = paramsOf(&h);
    EXPECT_EQ(before.aspect_ratio_gain, after.aspect_ratio_gain);
    int32_t w = -1, ht = -1;
    EXPECT_EQ(kBadState, vc.getRecommendedOutputSize(&h, &w, &ht));
  }
  vc3test::Yuv420 frame(160, 120, 160);
  std::vector<Step> steps;
  int64_t t = 0;
  for (int i = 0; i < 6; ++i) {
    const KelvraVistacraft3_GyroSample g = {t, 0.6, 0, 0};
    t += 100000000LL;
    EXPECT_EQ(kOk, vc.setGyroscopeData(&h, &g, 1));
    KelvraVistacraft3_Image f = frame.image();
    KelvraVistacraft3_AttachResult r;
    memset(&r, 0, sizeof r);
    const int32_t st = (int32_t)vc.attach(&h, &f, &r);
    steps.push_back({st, r.direction, r.direction_code, r.position_x, r.position_y});
  }
  int32_t w = -1, ht = -1;
  EXPECT_EQ(kOk, vc.getRecommendedOutputSize(&h, &w, &ht));
  EXPECT_GT(w, 0);
  EXPECT_GT(ht, 0);
  EXPECT_EQ(kOk, vc.uninit(&h));
  return steps;
}

// A gain that leaves no canvas for the direction still to be decided is
// refused after start; the sweep then decides and places its frames as if
// the call had not been made.
TEST_F(HostileCanvas, GainAfterStartRefusedWhileTheCanvasWaits) {
  const std::vector<Step> reference = undecidedSweep(NAN);
  ASSERT_EQ(kOk, (uint32_t)reference.back().status);
  ASSERT_GE(reference.back().direction, 3);
  for (double gain : {1e300, 1e6, 0.0, 1e-300}) {
    SCOPED_TRACE(gain);
    const std::vector<Step> steps = undecidedSweep(gain);
    ASSERT_EQ(reference.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(reference[i].status, steps[i].status) << i;
      EXPECT_EQ(reference[i].direction, steps[i].direction) << i;
      EXPECT_EQ(reference[i].code, steps[i].code) << i;
      EXPECT_EQ(reference[i].x, steps[i].x) << i;
      EXPECT_EQ(reference[i].y, steps[i].y) << i;
    }
  }
}

// ---- odd frame sizes ------------------------------------------------------------

// Caller planes allocated exactly as the image model lays them out: luma rows
// of the width rounded up to even, chroma planes of (w + 1) / 2 x (h + 1) / 2
// samples, each chroma sample distinct.
struct OddFrame {
  int32_t w, h, cw, ch;
  bool planar;
  std::vector<uint8_t> y, a, b;
  OddFrame(int32_t width, int32_t height, bool isPlanar)
      : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2), planar(isPlanar) {
    y.assign((size_t)2 * cw * h, 90);
    if (planar) {
      a.resize((size_t)cw * ch);
      b.resize((size_t)cw * ch);
      for (int32_t r = 0; r < ch; ++r)
        for (int32_t c = 0; c < cw; ++c) {
          a[(size_t)r * cw + c] = u(c, r);
          b[(size_t)r * cw + c] = v(c, r);
        }
    } else {
      a.resize((size_t)2 * cw * ch);
      for (int32_t r = 0; r < ch; ++r)
        for (int32_t c = 0; c < cw; ++c) {
          a[(size_t)r * 2 * cw + 2 * c] = u(c, r);
          a[(size_t)r * 2 * cw + 2 * c + 1] = v(c, r);
        }
    }
  }
  static uint8_t u(int32_t c, int32_t r) { return (uint8_t)(c * 7 + r * 13); }
  static uint8_t v(int32_t c, int32_t r) { return (uint8_t)(255 - c * 5 - r * 3); }
  KelvraVistacraft3_Image image() {
    KelvraVistacraft3_Image im;
    memset(&im, 0, sizeof im);
    im.width = w;
    im.height = h;
    im.plane0 = y.data();
    im.stride0 = 2 * cw;
    im.plane1 = a.data();
    im.stride1 = planar ? cw : 2 * cw;
    if (planar) {
      im.plane2 = b.data();
      im.stride2 = cw;
    }
    return im;
  }
};

// Every accepted input format, every odd and even width and height: the frame
// is queued and its whole chroma, odd last column and row included, reaches
// the slot's copy without a read past the caller's planes.
TEST(HostileFrames, OddSizesReachTheSlotWhole) {
  struct Format {
    const char *input, *output;
    bool uFirst;  // of the slot; a semi-planar input is copied as it is
  };
  const Format formats[] = {{"YUV420_PLANAR", "YUV420_SEMIPLANAR", true},
                            {"YUV420_PLANAR", "YVU420_SEMIPLANAR", false},
                            {"YUV420_SEMIPLANAR", "YUV420_SEMIPLANAR", true},
                            {"YVU420_SEMIPLANAR", "YVU420_SEMIPLANAR", true}};
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{64, 48}, {65, 48}, {64, 49}, {65, 49}, {321, 239}};
  for (const Format& f : formats) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(testing::Message() << f.input << " -> " << f.output << " " << s.w << "x" << s.h);
      const bool planar = strcmp(f.input, "YUV420_PLANAR") == 0;
      std::vector<uint8_t> out;  // outlives the capture that borrows it
      Engine e(6, 0, s.w, s.h, f.input, f.output);
      e.startScripted();
      int32_t ow = 0, oh = 0;
      ASSERT_EQ(kOk, kelvra_Vistacraft_getRecommendedOutputSize(&e.state, &ow, &oh));
      out.assign((size_t)ow * oh * 3 / 2, 1);
      kelvra_Vistacraft_Planes planes = {ow, oh, out.data(), out.data() + (size_t)ow * oh, nullptr};
      ASSERT_EQ(kOk, kelvra_Vistacraft_setOutputImage(&e.state, &planes));
      OddFrame frame(s.w, s.h, planar);
      KelvraVistacraft3_Image im = frame.image();
      int32_t guidance = -1;
      ASSERT_EQ(kOk, kelvra_Vistacraft_attach(&e.state, &im, &guidance));
      ASSERT_EQ(1, e.queued());
      const kel_com_Image& slot = e.comp().slots[0].frameImage;
      ASSERT_EQ(s.w, slot.width);
      ASSERT_EQ(s.h, slot.height);
      int32_t wrong = 0;
      for (int32_t r = 0; r < frame.ch; ++r) {
        const uint8_t* row = slot.plane[1] + (ptrdiff_t)r * slot.stride[1];
        for (int32_t c = 0; c < frame.cw; ++c) {
          const uint8_t first = f.uFirst ? OddFrame::u(c, r) : OddFrame::v(c, r);
          const uint8_t second = f.uFirst ? OddFrame::v(c, r) : OddFrame::u(c, r);
          wrong += row[2 * c] != first || row[2 * c + 1] != second;
        }
      }
      EXPECT_EQ(0, wrong);
      int32_t endStatus = -1;
      EXPECT_EQ(kOk, kelvra_Vistacraft_end(&e.state, 1, &endStatus));
    }
  }
}

}  // namespace
