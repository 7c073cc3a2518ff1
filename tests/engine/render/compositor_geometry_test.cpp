// The compositor's canvas geometry: sizes and scales from the frames and the
// sweep, the canvas position of a camera rotation and its continuity across a
// turn, the map back from the canvas into the frame, and the canvases the tile
// arrays cannot hold. Rotations come from cv::Rodrigues, expected values from
// libm.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <random>

#include "engine/render/compositor.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Compositor {
  Compositor() : c(new kel_vc_Compositor) { kel_vc_Compositor_init(c.get(), nullptr); }
  ~Compositor() { kel_vc_Compositor_destroy(c.get()); }
  kel_vc_Compositor* operator->() { return c.get(); }
  kel_vc_Compositor* get() { return c.get(); }
  std::unique_ptr<kel_vc_Compositor> c;
};

// World-to-camera rotation of a rotation vector (axis times angle).
kel_vc_Transform rodrigues(double x, double y, double z) {
  cv::Mat r;
  cv::Rodrigues(cv::Vec3d(x, y, z), r);
  kel_vc_Transform t;
  for (int i = 0; i < 9; ++i) t.m[i] = r.at<double>(i / 3, i % 3);
  t.angles[0] = t.angles[1] = t.angles[2] = 0;
  return t;
}

// A compositor with the frame geometry of 1920 x 1080 at 70 degrees and the
// canvas of a direction.
void setUp(kel_vc_Compositor* c, int32_t direction) {
  kel_vc_Compositor_setFrameGeometry(c, 1920, 1080, 70.0);
  kel_vc_Compositor_setDirection(c, direction, direction);
}

}  // namespace

TEST(CompositorGeometry, FrameGeometryOf1920x1080At70Degrees) {
  Compositor c;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_setFrameGeometry(c.get(), 1920, 1080, 70.0));
  const double f = hypot(1920, 1080) / 2 / tan(35 * kPi / 180);
  EXPECT_NEAR(1573.04, c->focalLength, 0.005);
  EXPECT_NEAR(f, c->focalLength, 1e-9);
  EXPECT_NEAR(62.79, c->viewAngleH, 0.005);
  EXPECT_NEAR(37.89, c->viewAngleV, 0.005);
  EXPECT_NEAR(2 * atan(540 / f) * 180 / kPi, c->viewAngleV, 1e-9);
  EXPECT_EQ(240, c->reducedWidth);
  EXPECT_EQ(134, c->reducedHeight);  // 135 rounded down to even
  EXPECT_NEAR(1 / hypot(960, 540), c->inverseHalfDiagonal, 1e-18);
  EXPECT_DOUBLE_EQ(1.2 * 960, c->meshHalfX);  // no lens model
}

// The worked sizes: h = 1080 seen at 40 degrees, sweep 400, and the gain.
TEST(CompositorGeometry, CanvasSizes) {
  struct Case {
    const char* why;
    int32_t direction;
    double gain;
    int32_t width, height, period, startOffset;
  };
  const Case cases[] = {
      {"direction 6", 6, 1.0, 10816, 1536, 9720, 960},
      {"direction 5 starts at the far end", 5, 1.0, 10816, 1536, 9720, 10816 - 960},
      {"gain 1.5 stretches the along axis only", 6, 1.5, 16256, 1536, 14580, 960},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Compositor c;
    c->frameWidth = 1920;
    c->frameHeight = 1080;
    c->viewAngleV = 40.0;
    c->aspectRatioGain = k.gain;
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_setDirection(c.get(), k.direction, k.direction));
    EXPECT_EQ(k.width, c->canvasWidth);
    EXPECT_EQ(k.height, c->canvasHeight);
    EXPECT_EQ(k.period, c->period);
    EXPECT_EQ(k.startOffset, c->startOffset);
    EXPECT_DOUBLE_EQ(kPi / 4860, c->acrossRadiansPerPixel);
    EXPECT_DOUBLE_EQ(kPi / 4860 / k.gain, c->alongRadiansPerPixel);
  }
  // A later setDirection keeps the canvas it finds.
  Compositor c;
  c->frameWidth = 1920;
  c->frameHeight = 1080;
  c->viewAngleV = 40.0;
  kel_vc_Compositor_computeCanvasSize(c.get(), 2);
  c->viewAngleV = 20.0;
  kel_vc_Compositor_setDirection(c.get(), 6, 6);
  EXPECT_EQ(10816, c->canvasWidth);
}

// Pure yaw (horizontal sweeps) or pitch (vertical) moves the position along
// the sweep by the angle over the radians per pixel; the across coordinate
// stays at the canvas middle.
TEST(CompositorGeometry, ProjectionOfPureTurns) {
  for (int32_t direction : {3, 4, 5, 6}) {
    for (double angle : {-0.9, -0.2, 0.0, 0.05, 0.7, 1.4}) {
      SCOPED_TRACE(testing::Message() << "direction " << direction << " angle " << angle);
      Compositor c;
      setUp(c.get(), direction);
      const bool horizontal = direction >= 5;
      // The camera turned by +angle sees the world turned by -angle.
      const kel_vc_Transform r = horizontal ? rodrigues(0, -angle, 0) : rodrigues(angle, 0, 0);
      double x, y;
      ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_projectFrame(c.get(), &x, &y, &r));
      double along = angle / c->alongRadiansPerPixel + c->startOffset;
      const double limit = horizontal ? c->canvasWidth : c->canvasHeight;
      while (along > limit) along -= c->period;
      while (along < 0) along += c->period;
      EXPECT_NEAR(along, horizontal ? x : y, 1e-9);
      EXPECT_NEAR(0.5 * (horizontal ? c->canvasHeight : c->canvasWidth), horizontal ? y : x, 1e-9);
    }
  }
}

// canvasToFrame undoes projectFrame: the projected position of a rotation maps
// back to the frame centre. A previous position at the start keeps every
// position on its own turn (a whole period is a whole number of pixels, not
// exactly 360 degrees).
TEST(CompositorGeometry, CanvasToFrameInvertsProjection) {
  std::mt19937 random(19);
  std::uniform_real_distribution<double> turn(-0.5, 0.5);
  for (int32_t direction : {3, 6}) {
    Compositor c;
    setUp(c.get(), direction);
    for (int i = 0; i < 200; ++i) {
      // A statement per draw, last argument first: the order is then the
      // code's, not the compiler's.
      const double tz = turn(random);
      const double ty = turn(random);
      const double tx = turn(random);
      const kel_vc_Transform r = rodrigues(tx, ty, tz);
      c->previousX = direction == 6 ? c->startOffset : 0.5 * c->canvasWidth;
      c->previousY = direction == 6 ? 0.5 * c->canvasHeight : c->startOffset;
      double x, y, fx, fy, ray[3];
      kel_vc_Compositor_projectFrame(c.get(), &x, &y, &r);
      ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_canvasToFrame(c.get(), &r, direction == 6, &fx, &fy, ray,
                                                            c->startOffset, x, y, c->inverseHalfDiagonal));
      EXPECT_NEAR(960.0, fx, 1e-9) << i;
      EXPECT_NEAR(540.0, fy, 1e-9) << i;
      EXPECT_NEAR(1.0, ray[2], 1e-12) << i;  // straight along the optical axis
    }
  }
}

// Continuity: the first frame is brought onto the canvas by whole turns; later
// frames take the turn nearest the previous position.
TEST(CompositorGeometry, AlongContinuity) {
  const kel_vc_Transform identity = rodrigues(0, 0, 0);
  Compositor c;
  c->frameWidth = 1920;
  c->frameHeight = 1080;
  c->viewAngleV = 40.0;
  kel_vc_Compositor_setDirection(c.get(), 6, 6);
  double x, y;
  c->startOffset = c->canvasWidth + 10;  // the first frame lands past the canvas end
  kel_vc_Compositor_projectFrame(c.get(), &x, &y, &identity);
  EXPECT_DOUBLE_EQ(c->canvasWidth + 10 - 9720, x);
  c->startOffset = -10;
  kel_vc_Compositor_projectFrame(c.get(), &x, &y, &identity);
  EXPECT_DOUBLE_EQ(9710, x);
  // Across the atan2 branch cut next to a previous position of 100.
  c->previousX = 100;
  c->previousY = 700;
  c->startOffset = 100 + 9720 - 5;
  kel_vc_Compositor_projectFrame(c.get(), &x, &y, &identity);
  EXPECT_DOUBLE_EQ(95, x);
  // Within half a turn the value stays.
  c->startOffset = 100 + 4860;
  kel_vc_Compositor_projectFrame(c.get(), &x, &y, &identity);
  EXPECT_DOUBLE_EQ(4960, x);
}

// Inverse map cases: the planar identity, and the cut at c_z <= 0.4 for the
// curved projections (about 66.4 degrees off the axis).
TEST(CompositorGeometry, CanvasToFrameCases) {
  const kel_vc_Transform identity = rodrigues(0, 0, 0);
  Compositor c;
  setUp(c.get(), 6);
  double x, y;
  c->projectionMode = 3;
  kel_vc_Compositor_canvasToFrame(c.get(), &identity, 1, &x, &y, nullptr, c->startOffset, c->startOffset,
                                  0.5 * c->canvasHeight, c->inverseHalfDiagonal);
  EXPECT_DOUBLE_EQ(960, x);
  EXPECT_DOUBLE_EQ(540, y);
  // Planar: a canvas pixel is a frame pixel.
  kel_vc_Compositor_canvasToFrame(c.get(), &identity, 1, &x, &y, nullptr, c->startOffset, c->startOffset + 100,
                                  0.5 * c->canvasHeight - 30, c->inverseHalfDiagonal);
  EXPECT_NEAR(1060, x, 1e-9);
  EXPECT_NEAR(510, y, 1e-9);
  for (int32_t mode : {0, 1, 2}) {
    c->projectionMode = mode;
    for (double degrees : {65.0, 67.0}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " " << degrees << " degrees");
      // An across offset d whose angle is `degrees` in this mode.
      const double a = degrees * kPi / 180;
      const double d = mode == 0 ? a / c->acrossRadiansPerPixel : tan(a) * c->focalLength;
      kel_vc_Compositor_canvasToFrame(c.get(), &identity, 1, &x, &y, nullptr, c->startOffset, c->startOffset,
                                      0.5 * c->canvasHeight + d, c->inverseHalfDiagonal);
      if (degrees > 66.5) {
        EXPECT_EQ(-1.0, x);
        EXPECT_EQ(-1.0, y);
      } else {
        EXPECT_NEAR(540 + c->focalLength * tan(a), y, 1e-6);
      }
    }
  }
}

// Canvases the compositor cannot draw are refused in either orientation: more
// than 230 tiles of 4096 pixels, a side whose last pixel the 32-bit fixed-point
// canvas positions cannot hold (524,288 pixels at the usual reduction, fewer
// where the cell blend's reduced Q15 walk is finer), no pixel, or a period
// under one pixel.
TEST(CompositorGeometry, CanvasLimits) {
  Compositor probe;
  kel_vc_Compositor_setFrameGeometry(probe.get(), 1920, 1080, 70.0);
  // The vertical orientation is the longer one here: 1920 pixels over A_h.
  // Along sizes round up to 64, so a sweep of (size - 30) pixels gives size.
  const double perDegree = 1920 / probe->viewAngleH;
  struct Case {
    const char* why;
    double sweep, gain;
    bool fits;
    int32_t shift = 3;
  };
  const Case cases[] = {
      {"usual sweep", 400, 1.0, true},
      {"524,288 along: the last node at 524,287 x 4096", (524288 - 30) / perDegree, 1.0, true},
      {"524,352 along: the last node beyond 2^31", (524352 - 30) / perDegree, 1.0, false},
      {"231 tiles along", 230 * 4096.0 / perDegree + 0.1, 1.0, false},
      // The weight walk of the cell blend is Q15 of the reduced canvas.
      {"reduction 1: 131,072 along", (131072 - 30) / perDegree, 1.0, true, 1},
      {"reduction 1: 131,136 along", (131136 - 30) / perDegree, 1.0, false, 1},
      {"reduction 4: still the nodes' 524,288", (524288 - 30) / perDegree, 1.0, true, 4},
      {"reduction 4: 524,352", (524352 - 30) / perDegree, 1.0, false, 4},
      {"unbounded goal angle", 1e308, 1.0, false},
      {"huge gain", 400, 1e300, false},
      {"gain 0: period 0", 400, 0.0, false},
      {"tiny gain: period 0", 400, 1e-6, false},
      {"negative gain", 400, -1.0, false},
      {"not-a-number gain", 400, NAN, false},
      // No pixel along the sweep: a negative, tiny or not-a-number sweep.
      {"negative sweep", -1.79e308, 1.0, false},
      {"sweep of -2.147e9 degrees", -2.147e9 * 1.6, 1.0, false},
      {"infinite sweep", INFINITY, 1.0, false},
      {"minus infinite sweep", -INFINITY, 1.0, false},
      {"not-a-number sweep", NAN, 1.0, false},
      {"tiny sweep", 1e-300, 1.0, false},
      {"one degree", 1.0, 1.0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Compositor c;
    c->sweepAngle = k.sweep;
    c->aspectRatioGain = k.gain;
    c->reductionShift = k.shift;
    kel_vc_Compositor_setFrameGeometry(c.get(), 1920, 1080, 70.0);
    EXPECT_EQ(k.fits ? KEL_COM_OK : KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Compositor_checkCanvas(c.get()));
    if (k.fits) {
      kel_vc_Compositor_computeCanvasSize(c.get(), 3);
      EXPECT_GT(c->canvasHeight, 0);
      EXPECT_LE((int64_t)((c->canvasWidth + 4095) / 4096) * ((c->canvasHeight + 4095) / 4096), 230);
    }
  }
  // Two tiles across: the tile arrays, not the side, end the canvas at 115
  // tiles along.
  for (const int32_t tiles : {115, 116}) {
    SCOPED_TRACE(tiles);
    Compositor c;
    kel_vc_Compositor_setFrameGeometry(c.get(), 4096, 4096, 70.0);
    c->sweepAngle = (tiles * 4096 - 30) / (4096 / c->viewAngleH);
    EXPECT_EQ(tiles == 115 ? KEL_COM_OK : KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Compositor_checkCanvas(c.get()));
  }
  // A canvas that cannot be drawn is not computed, and the direction is not
  // taken: nothing of the compositor changes.
  {
    Compositor bad;
    bad->sweepAngle = -1.79e308;
    kel_vc_Compositor_setFrameGeometry(bad.get(), 16, 1024, 70.0);
    for (int32_t direction : {3, 5, 6}) {
      EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Compositor_setDirection(bad.get(), direction, direction));
      EXPECT_EQ(0, bad->canvasWidth);
      EXPECT_EQ(0, bad->canvasHeight);
      EXPECT_EQ(0, bad->startOffset);
      EXPECT_EQ(0, bad->direction);
    }
  }
  // No view angle at all.
  Compositor c;
  kel_vc_Compositor_setFrameGeometry(c.get(), 1920, 1080, 0.0);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Compositor_checkCanvas(c.get()));
}
