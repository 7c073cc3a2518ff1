// A procedural scene on the sphere of view directions: smoothed value noise
// for texture plus soft-edged discs and squares for corners, all seeded and
// nothing periodic, so a sweep can be rendered from any attitude without a
// picture on disk.
#ifndef KEL_TOOLS_SWEEP_SCENE_H
#define KEL_TOOLS_SWEEP_SCENE_H

#include <stdint.h>

#include <vector>

namespace kel_tool {

struct Rgb {
  double r, g, b;  // 0 to 255
};

class Scene {
 public:
  // edgeRadians: width of the soft edge of every shape; keep it near one
  // pixel of the camera that looks at the scene so that sampling does not alias.
  Scene(uint64_t seed, double edgeRadians);

  // Colour seen along a view direction (need not be unit length).
  Rgb colour(double x, double y, double z) const;

 private:
  struct Shape {
    double c[3];  // centre direction, unit
    double u[3];  // tangent axes at the centre
    double v[3];
    double radius;    // angular half size, radians
    double cosReach;  // bounding cap: dot(d, c) below this misses the shape
    int square;       // 0 disc, 1 square
    Rgb colour;
  };
  static constexpr int kLonCells = 36;
  static constexpr int kLatCells = 18;

  double noise(double x, double y, double z, uint64_t salt) const;
  double fbm(double x, double y, double z, uint64_t salt, int octaves) const;
  double coverage(const Shape& s, const double d[3]) const;

  uint64_t seed_;
  uint8_t perm_[256];
  double values_[256];
  double edge_;
  std::vector<Shape> shapes_;
  std::vector<int> cells_[kLonCells * kLatCells];  // shape indices by direction cell
};

}  // namespace kel_tool

#endif  // KEL_TOOLS_SWEEP_SCENE_H
