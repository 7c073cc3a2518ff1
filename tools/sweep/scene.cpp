// The procedural scene: value noise on a 3D lattice evaluated on the view
// direction (no seam at the date line, no pinching at the poles) and shapes
// bucketed by direction cell so that a frame costs a few shapes per pixel.
#include "tools/sweep/scene.h"

#include <math.h>

#include <algorithm>

namespace kel_tool {
namespace {

constexpr double kPi = 3.141592653589793;

uint64_t mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double unit(uint64_t h) { return (double)(h >> 11) * (1.0 / 9007199254740992.0); }

// Quintic fade: the noise has continuous first and second derivatives, so it
// resamples smoothly.
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

double smoothstep(double e0, double e1, double x) {
  double t = (x - e0) / (e1 - e0);
  t = std::min(1.0, std::max(0.0, t));
  return t * t * (3 - 2 * t);
}

// floor() for the small coordinates of the noise lattice, without a call.
double fastFloor(double v) {
  const double t = (double)(int64_t)v;
  return t > v ? t - 1 : t;
}

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

void normalize(double v[3]) {
  const double n = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  v[0] /= n;
  v[1] /= n;
  v[2] /= n;
}

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

int lonCell(double lon, int cells) {
  int c = (int)floor((lon + kPi) / (2 * kPi) * cells);
  return ((c % cells) + cells) % cells;
}

int latCell(double lat, int cells) {
  const int c = (int)floor((lat + kPi / 2) / kPi * cells);
  return std::min(cells - 1, std::max(0, c));
}

}  // namespace

Scene::Scene(uint64_t seed, double edgeRadians) : seed_(mix64(seed)), edge_(edgeRadians) {
  uint64_t state = seed_ ^ 0x5CE9E5ull;
  auto next = [&state]() {
    state = mix64(state);
    return unit(state);
  };
  for (int i = 0; i < 256; ++i) {
    perm_[i] = (uint8_t)i;
    values_[i] = next();
  }
  for (int i = 255; i > 0; --i) std::swap(perm_[i], perm_[(int)(next() * (i + 1))]);
  const int count = 220;
  shapes_.reserve(count);
  for (int i = 0; i < count; ++i) {
    Shape s{};
    // Uniform on the sphere, kept away from the poles where nobody sweeps.
    const double z = 2 * next() - 1;
    const double phi = 2 * kPi * next();
    const double r = sqrt(std::max(0.0, 1 - z * z));
    s.c[0] = r * cos(phi);
    s.c[1] = z * 0.8;
    s.c[2] = r * sin(phi);
    normalize(s.c);
    const double up[3] = {0, 1, 0};
    cross(up, s.c, s.u);
    normalize(s.u);
    cross(s.c, s.u, s.v);
    const double turn = kPi * next();
    for (int k = 0; k < 3; ++k) {
      const double a = s.u[k], b = s.v[k];
      s.u[k] = cos(turn) * a + sin(turn) * b;
      s.v[k] = -sin(turn) * a + cos(turn) * b;
    }
    s.radius = (1.0 + 5.0 * next()) * kPi / 180;
    s.square = next() < 0.5 ? 1 : 0;
    s.colour = Rgb{20 + 215 * next(), 20 + 215 * next(), 20 + 215 * next()};
    const double reach = s.radius * 1.5 + edge_ + 0.01;
    s.cosReach = cos(reach);
    shapes_.push_back(s);

    // Every direction cell that the shape's bounding cap may touch, with a
    // cell of margin, lists it.
    const double lat = asin(std::max(-1.0, std::min(1.0, s.c[1])));
    const double lon = atan2(s.c[0], -s.c[2]);
    const double cellLat = kPi / kLatCells, cellLon = 2 * kPi / kLonCells;
    const int lat0 = latCell(lat - reach - cellLat, kLatCells), lat1 = latCell(lat + reach + cellLat, kLatCells);
    const double coslat = cos(std::min(kPi / 2, fabs(lat) + reach));
    const bool allLon = coslat < 0.05 || sin(reach) / coslat >= 1.0;
    const double dLon = allLon ? kPi : asin(sin(reach) / coslat) + cellLon;
    const int span = allLon ? kLonCells : std::min(kLonCells, (int)ceil(2 * dLon / cellLon) + 1);
    const int lonStart = lonCell(lon - dLon, kLonCells);
    for (int a = lat0; a <= lat1; ++a)
      for (int b = 0; b < span; ++b) cells_[a * kLonCells + (lonStart + b) % kLonCells].push_back(i);
  }
}

double Scene::noise(double x, double y, double z, uint64_t salt) const {
  const double fx = fastFloor(x), fy = fastFloor(y), fz = fastFloor(z);
  // Lattice values through a seeded permutation: its period of 256 cells is
  // far beyond the few dozen cells the unit sphere spans at the finest octave.
  const int ix = (int)(int64_t)fx + (int)(salt * 97), iy = (int)(int64_t)fy + (int)(salt * 61),
            iz = (int)(int64_t)fz + (int)(salt * 31);
  const double tx = fade(x - fx), ty = fade(y - fy), tz = fade(z - fz);
  double corner[8];
  for (int k = 0; k < 8; ++k) {
    const int h = perm_[(perm_[(perm_[(ix + (k & 1)) & 255] + iy + ((k >> 1) & 1)) & 255] + iz + (k >> 2)) & 255];
    corner[k] = values_[h];
  }
  const double x00 = corner[0] + (corner[1] - corner[0]) * tx, x10 = corner[2] + (corner[3] - corner[2]) * tx;
  const double x01 = corner[4] + (corner[5] - corner[4]) * tx, x11 = corner[6] + (corner[7] - corner[6]) * tx;
  const double y0 = x00 + (x10 - x00) * ty, y1 = x01 + (x11 - x01) * ty;
  return y0 + (y1 - y0) * tz;
}

double Scene::fbm(double x, double y, double z, uint64_t salt, int octaves) const {
  double sum = 0, amp = 1, norm = 0, f = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * noise(x * f, y * f, z * f, salt * 8 + (uint64_t)o);
    norm += amp;
    amp *= 0.55;
    f *= 2.0;
  }
  // Averaged octaves cluster round one half: stretch them back to full range.
  return clamp01(0.5 + (sum / norm - 0.5) * 2.4);
}

double Scene::coverage(const Shape& s, const double d[3]) const {
  const double along = dot(d, s.c);
  if (along < s.cosReach) return 0;
  // Gnomonic coordinates in the shape's tangent plane, as angles.
  const double a = atan(dot(d, s.u) / along), b = atan(dot(d, s.v) / along);
  const double dist = s.square ? std::max(fabs(a), fabs(b)) : sqrt(a * a + b * b);
  return smoothstep(s.radius + 0.5 * edge_, s.radius - 0.5 * edge_, dist);
}

Rgb Scene::colour(double x, double y, double z) const {
  double d[3] = {x, y, z};
  normalize(d);
  const double n1 = fbm(d[0] * 4 + 11.5, d[1] * 4 - 3.25, d[2] * 4 + 7.75, 1, 4);
  const double n2 = fbm(d[0] * 1.7 - 5.5, d[1] * 1.7 + 2.5, d[2] * 1.7 - 9.0, 2, 2);
  const double n3 = fbm(d[0] * 9 + 1.0, d[1] * 9 + 4.0, d[2] * 9 - 2.0, 3, 2);
  const double lum = 35 + 190 * clamp01(0.1 + 0.75 * n1 + 0.35 * (n3 - 0.5));
  Rgb c{lum * (0.75 + 0.5 * n2), lum, lum * (1.25 - 0.5 * n2)};
  const double lon = atan2(d[0], -d[2]);
  const double lat = atan2(d[1], sqrt(d[0] * d[0] + d[2] * d[2]));
  for (int i : cells_[latCell(lat, kLatCells) * kLonCells + lonCell(lon, kLonCells)]) {
    const Shape& s = shapes_[i];
    const double w = coverage(s, d);
    if (w <= 0) continue;
    c.r += (s.colour.r - c.r) * w;
    c.g += (s.colour.g - c.g) * w;
    c.b += (s.colour.b - c.b) * w;
  }
  c.r = std::min(255.0, std::max(0.0, c.r));
  c.g = std::min(255.0, std::max(0.0, c.g));
  c.b = std::min(255.0, std::max(0.0, c.b));
  return c;
}

}  // namespace kel_tool
