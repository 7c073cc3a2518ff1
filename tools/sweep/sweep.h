// The sweep maker: a pinhole camera of a given view angle turning at a chosen
// speed with a small pitch and roll wobble, looking at a scene on the sphere
// of directions. It renders NV21 frames (with optional noise and exposure
// drift), the gyroscope samples of the same motion and the true panorama of
// the swept region, so every test and benchmark knows the real camera motion.
//
// Axes are the device's: x right, y up, z out of the screen; the camera looks
// along -z. An attitude maps device directions to world directions; heading
// is the longitude the camera looks at, positive to the right.
#ifndef KEL_TOOLS_SWEEP_SWEEP_H
#define KEL_TOOLS_SWEEP_SWEEP_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/sweep/scene.h"
#include "tools/sweep/yuv.h"

namespace kel_tool {

struct SweepSettings {
  int width = 320;     // even
  int height = 240;    // even
  double aovx = 60.0;  // horizontal view angle, degrees
  double fps = 30.0;
  int frames = 40;
  double speed = 30.0;        // heading rate, degrees per second; positive pans right
  double startHeading = 0.0;  // degrees
  double pitch = 0.0;         // mean pitch, degrees
  double pitchWobble = 1.0;   // amplitude, degrees
  double pitchWobbleHz = 0.7;
  double rollWobble = 0.7;  // amplitude, degrees
  double rollWobbleHz = 0.45;
  double noise = 1.5;           // standard deviation on luma, 8-bit levels; chroma gets half
  double exposureDrift = 0.04;  // relative gain reached by the last frame
  double gyroHz = 200.0;
  ChromaOrder order = ChromaOrder::kVU;
  uint64_t seed = 1;
  int64_t startNs = 1000000000;  // time stamp of the first frame
};

struct GyroSampleRecord {
  int64_t timestamp;  // nanoseconds
  double rate[3];     // radians per second about the device axes
};

// Where the truth panorama sits on the sphere: equirectangular, pixel (X, Y)
// has its centre at longitude lon0 + (X + 0.5) / ppd and latitude
// lat0 - (Y + 0.5) / ppd, in degrees.
struct TruthGeometry {
  double lon0;
  double lat0;
  double ppd;  // pixels per degree
  int width;
  int height;
};

// A picture wrapped round the viewer: an equirectangular panorama covers the
// whole sphere; a cylinder covers 360 degrees across and, up and down, what
// its height gives at the same pixels per radian at the horizon.
enum class PictureProjection { kEquirectangular, kCylinder };

class Sweep {
 public:
  // Procedural scene, seeded by the settings.
  explicit Sweep(const SweepSettings& settings);
  // A picture as the scene; it must stay alive as long as the sweep.
  Sweep(const SweepSettings& settings, const RgbImage* picture, PictureProjection projection);

  const SweepSettings& settings() const { return settings_; }
  double focal() const { return focal_; }                      // pixels
  double aovy() const;                                         // degrees
  double frameTime(int k) const { return k / settings_.fps; }  // seconds after the first frame
  int64_t frameTimestamp(int k) const;
  double heading(double t) const;  // degrees

  void attitude(double t, double R[9]) const;     // world from device, row-major
  void angularRate(double t, double w[3]) const;  // radians per second, device axes
  Rgb sceneColour(const double d[3]) const;

  // clean: no noise and no exposure drift.
  void renderFrame(int k, bool clean, Nv21* out) const;
  // Samples every 1/gyroHz from the first frame to the last.
  std::vector<GyroSampleRecord> gyroSamples() const;
  TruthGeometry truthGeometry() const;
  void renderTruth(RgbImage* out) const;

 private:
  SweepSettings settings_;
  double focal_;
  std::unique_ptr<Scene> scene_;
  const RgbImage* picture_ = nullptr;
  PictureProjection projection_ = PictureProjection::kEquirectangular;
};

}  // namespace kel_tool

#endif  // KEL_TOOLS_SWEEP_SWEEP_H
