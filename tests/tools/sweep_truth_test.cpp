// kel-test-labels: threads
// kel-test-libs: kel_tools
// The sweep maker tells the truth: clean frames warped back with their known
// attitude agree with the truth panorama, and the gyroscope samples integrate
// to the rotation between two frames' attitudes.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "tools/sweep/sweep.h"

namespace {

using kel_tool::GyroSampleRecord;
using kel_tool::Nv21;
using kel_tool::RgbImage;
using kel_tool::Sweep;
using kel_tool::SweepSettings;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180;

double luma(const uint8_t* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

double bilinear(const Nv21& f, double u, double v) {
  const int x = (int)floor(u), y = (int)floor(v);
  const double a = u - x, b = v - y;
  auto at = [&](int xx, int yy) { return (double)f.y[(size_t)yy * f.width + xx]; };
  return (1 - b) * ((1 - a) * at(x, y) + a * at(x + 1, y)) + b * ((1 - a) * at(x, y + 1) + a * at(x + 1, y + 1));
}

// PSNR of frame k's luma, warped onto the truth panorama through the frame's
// attitude, over the truth pixels the frame covers. count gets their number.
double warpBackPsnr(const Sweep& sweep, const RgbImage& truth, int k, long* count) {
  Nv21 frame;
  sweep.renderFrame(k, true, &frame);
  double R[9];
  sweep.attitude(sweep.frameTime(k), R);
  const kel_tool::TruthGeometry g = sweep.truthGeometry();
  const double f = sweep.focal(), cx = 0.5 * (frame.width - 1), cy = 0.5 * (frame.height - 1);
  double sse = 0;
  *count = 0;
  for (int y = 0; y < truth.height; ++y) {
    const double lat = (g.lat0 - (y + 0.5) / g.ppd) * kDeg;
    for (int x = 0; x < truth.width; ++x) {
      const double lon = (g.lon0 + (x + 0.5) / g.ppd) * kDeg;
      const double w[3] = {cos(lat) * sin(lon), sin(lat), -cos(lat) * cos(lon)};
      // Device direction: R^T w.
      const double d[3] = {R[0] * w[0] + R[3] * w[1] + R[6] * w[2], R[1] * w[0] + R[4] * w[1] + R[7] * w[2],
                           R[2] * w[0] + R[5] * w[1] + R[8] * w[2]};
      if (d[2] > -1e-6) continue;
      const double u = cx + f * d[0] / -d[2], v = cy - f * d[1] / -d[2];
      if (u < 1 || v < 1 || u > frame.width - 2 || v > frame.height - 2) continue;
      const double e = bilinear(frame, u, v) - luma(&truth.rgb[((size_t)y * truth.width + x) * 3]);
      sse += e * e;
      ++*count;
    }
  }
  return *count == 0 ? 0 : 10 * log10(255.0 * 255.0 / (sse / *count));
}

// Rotation from the frame at ta to the frame at tb (R_a^T R_b), by integrating
// the body rates: piecewise linear between samples, one exponential step per
// interval with the mean rate.
void integrateGyro(const std::vector<GyroSampleRecord>& s, int64_t ta, int64_t tb, double out[9]) {
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto rateAt = [&](int64_t t, double w[3]) {
    size_t i = 0;
    while (i + 2 < s.size() && s[i + 1].timestamp <= t) ++i;
    const double a = (double)(t - s[i].timestamp) / (double)(s[i + 1].timestamp - s[i].timestamp);
    for (int c = 0; c < 3; ++c) w[c] = s[i].rate[c] + a * (s[i + 1].rate[c] - s[i].rate[c]);
  };
  std::vector<int64_t> knots{ta};
  for (const GyroSampleRecord& g : s)
    if (g.timestamp > ta && g.timestamp < tb) knots.push_back(g.timestamp);
  knots.push_back(tb);
  for (size_t k = 0; k + 1 < knots.size(); ++k) {
    double w0[3], w1[3];
    rateAt(knots[k], w0);
    rateAt(knots[k + 1], w1);
    const double dt = (knots[k + 1] - knots[k]) * 1e-9;
    double r[3] = {0.5 * (w0[0] + w1[0]) * dt, 0.5 * (w0[1] + w1[1]) * dt, 0.5 * (w0[2] + w1[2]) * dt};
    const double th = sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    double E[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (th > 0) {
      // Rodrigues: I + sin(th) K + (1 - cos(th)) K^2 with K the unit axis's cross matrix.
      const double x = r[0] / th, y = r[1] / th, z = r[2] / th, sn = sin(th), c1 = 1 - cos(th);
      const double K[9] = {0, -z, y, z, 0, -x, -y, x, 0};
      double K2[9];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) K2[i * 3 + j] = K[i * 3] * K[j] + K[i * 3 + 1] * K[3 + j] + K[i * 3 + 2] * K[6 + j];
      for (int i = 0; i < 9; ++i) E[i] += sn * K[i] + c1 * K2[i];
    }
    double n[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) n[i * 3 + j] = R[i * 3] * E[j] + R[i * 3 + 1] * E[3 + j] + R[i * 3 + 2] * E[6 + j];
    for (int i = 0; i < 9; ++i) R[i] = n[i];
  }
  for (int i = 0; i < 9; ++i) out[i] = R[i];
}

// Angle of the rotation A^T B, degrees.
double angleBetween(const double A[9], const double B[9]) {
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += A[k * 3 + i] * B[k * 3 + i];
  return acos(std::max(-1.0, std::min(1.0, 0.5 * (trace - 1)))) / kDeg;
}

SweepSettings smallSettings() {
  SweepSettings s;
  s.width = 160;
  s.height = 120;
  s.frames = 24;
  return s;
}

TEST(SweepTruth, CleanFramesWarpedBackMatchTheTruth) {
  struct Case {
    const char* name;
    double aovx, pitch, pitchWobble, rollWobble, speed;
    int frame;
  };
  const Case cases[] = {
      {"level start", 60, 0, 1.0, 0.7, 30, 0},
      {"mid sweep, wobbling", 60, 0, 1.0, 0.7, 30, 17},
      {"wide lens, tilted up, strong roll", 80, 12, 3.0, 4.0, 45, 9},
      {"narrow lens panning left", 40, -8, 2.0, 2.0, -25, 20},
  };
  for (const Case& c : cases) {
    SweepSettings settings = smallSettings();
    settings.aovx = c.aovx;
    settings.pitch = c.pitch;
    settings.pitchWobble = c.pitchWobble;
    settings.rollWobble = c.rollWobble;
    settings.speed = c.speed;
    const Sweep sweep(settings);
    RgbImage truth;
    sweep.renderTruth(&truth);
    long covered = 0;
    const double psnr = warpBackPsnr(sweep, truth, c.frame, &covered);
    SCOPED_TRACE(c.name);
    // Most of the frame lands inside the truth band (wobble moves a little out).
    EXPECT_GT(covered, 0.6 * settings.width * settings.height);
    EXPECT_GT(psnr, 38.0);
  }
}

TEST(SweepTruth, AHalfDegreeAttitudeErrorIsCaught) {
  // The measure must be sharp enough to matter: the truth of a sweep that
  // starts half a degree further right, read with this sweep's geometry, is
  // this truth seen with a half-degree heading error.
  SweepSettings settings = smallSettings();
  SweepSettings shifted = settings;
  shifted.startHeading += 0.5;
  RgbImage wrongTruth;
  Sweep(shifted).renderTruth(&wrongTruth);
  long covered = 0;
  EXPECT_LT(warpBackPsnr(Sweep(settings), wrongTruth, 5, &covered), 30.0);
}

TEST(SweepTruth, GyroIntegratesToTheRelativeRotation) {
  struct Case {
    const char* name;
    double pitch, pitchWobble, rollWobble, speed, gyroHz;
    int a, b;
  };
  const Case cases[] = {
      {"neighbours", 0, 1.0, 0.7, 30, 200, 3, 4},
      {"whole sweep", 0, 1.0, 0.7, 30, 200, 0, 23},
      // Pitched with a strong wobble: body and world rates differ a lot here.
      {"pitched, strong wobble", 20, 5.0, 4.0, 60, 200, 2, 21},
      {"slow gyro, fast pan left", -10, 2.0, 2.0, -90, 100, 1, 15},
  };
  for (const Case& c : cases) {
    SweepSettings settings = smallSettings();
    settings.pitch = c.pitch;
    settings.pitchWobble = c.pitchWobble;
    settings.rollWobble = c.rollWobble;
    settings.speed = c.speed;
    settings.gyroHz = c.gyroHz;
    const Sweep sweep(settings);
    double Ra[9], Rb[9], truth[9], measured[9];
    sweep.attitude(sweep.frameTime(c.a), Ra);
    sweep.attitude(sweep.frameTime(c.b), Rb);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) truth[i * 3 + j] = Ra[i] * Rb[j] + Ra[3 + i] * Rb[3 + j] + Ra[6 + i] * Rb[6 + j];
    integrateGyro(sweep.gyroSamples(), sweep.frameTimestamp(c.a), sweep.frameTimestamp(c.b), measured);
    SCOPED_TRACE(c.name);
    EXPECT_LT(angleBetween(truth, measured), 0.05);
    // And the motion is real: the frames are well apart.
    EXPECT_GT(angleBetween(Ra, Rb), 0.5);
  }
}

TEST(SweepTruth, PicturesWrapRoundTheViewerLikeTheScene) {
  // The procedural scene drawn into an equirectangular picture and into a
  // 360-degree cylinder; a sweep over either picture sees what the sweep over
  // the scene sees, up to the picture's resampling.
  SweepSettings settings = smallSettings();
  settings.width = 96;
  settings.height = 72;
  settings.pitch = 5;
  const Sweep scene(settings);
  const int w = 1200;  // about two picture pixels per frame pixel
  RgbImage equirect, cylinder;
  equirect.width = cylinder.width = w;
  equirect.height = w / 2;
  cylinder.height = w / 3;
  equirect.rgb.assign((size_t)equirect.width * equirect.height * 3, 0);
  cylinder.rgb.assign((size_t)cylinder.width * cylinder.height * 3, 0);
  for (RgbImage* pic : {&equirect, &cylinder}) {
    for (int y = 0; y < pic->height; ++y) {
      const double lat = pic == &equirect ? (90 - (y + 0.5) * 180.0 / pic->height) * kDeg
                                          : atan((0.5 * pic->height - (y + 0.5)) * 2 * kPi / w);
      if (fabs(lat) > 40 * kDeg) continue;  // the sweep never looks there
      for (int x = 0; x < w; ++x) {
        const double lon = ((x + 0.5) * 360.0 / w - 180) * kDeg;
        const double d[3] = {cos(lat) * sin(lon), sin(lat), -cos(lat) * cos(lon)};
        const kel_tool::Rgb c = scene.sceneColour(d);
        uint8_t* p = &pic->rgb[((size_t)y * w + x) * 3];
        p[0] = kel_tool::clampToByte(c.r);
        p[1] = kel_tool::clampToByte(c.g);
        p[2] = kel_tool::clampToByte(c.b);
      }
    }
  }
  for (const auto& c : {std::make_pair(&equirect, kel_tool::PictureProjection::kEquirectangular),
                        std::make_pair(&cylinder, kel_tool::PictureProjection::kCylinder)}) {
    const Sweep fromPicture(settings, c.first, c.second);
    for (int k : {0, 13}) {
      Nv21 a, b;
      scene.renderFrame(k, true, &a);
      fromPicture.renderFrame(k, true, &b);
      double sse = 0;
      for (size_t i = 0; i < a.y.size(); ++i) sse += (double)(a.y[i] - b.y[i]) * (a.y[i] - b.y[i]);
      const double psnr = 10 * log10(255.0 * 255.0 / (sse / a.y.size()));
      EXPECT_GT(psnr, 40.0) << (c.first == &equirect ? "equirectangular" : "cylinder") << " frame " << k;
    }
  }
}

TEST(SweepTruth, NoiseAndExposureDriftAreAsAskedAndSeeded) {
  SweepSettings settings = smallSettings();
  settings.noise = 4.0;
  settings.exposureDrift = 0.1;
  const Sweep sweep(settings);
  Nv21 clean, noisy, again;
  const int last = settings.frames - 1;
  sweep.renderFrame(last, true, &clean);
  sweep.renderFrame(last, false, &noisy);
  sweep.renderFrame(last, false, &again);
  EXPECT_EQ(noisy.y, again.y);
  EXPECT_EQ(noisy.vu, again.vu);
  // Unclipped pixels: noisy = clean * 1.1 + noise of sigma 4 (plus rounding).
  double sum = 0, sum2 = 0;
  long n = 0;
  for (size_t i = 0; i < clean.y.size(); ++i) {
    if (clean.y[i] < 20 || clean.y[i] > 200) continue;
    const double e = noisy.y[i] - 1.1 * clean.y[i];
    sum += e;
    sum2 += e * e;
    ++n;
  }
  ASSERT_GT(n, 1000);
  const double mean = sum / n, sigma = sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.5);
  EXPECT_NEAR(sigma, 4.0, 0.4);

  SweepSettings other = settings;
  other.seed = 2;
  Nv21 elsewhere;
  Sweep(other).renderFrame(last, true, &elsewhere);
  long differ = 0;
  for (size_t i = 0; i < clean.y.size(); ++i) differ += std::abs(clean.y[i] - elsewhere.y[i]) > 8;
  EXPECT_GT(differ, (long)clean.y.size() / 4);
}

}  // namespace
