// Rendering of a sweep: attitude and its exact angular rate, frames, gyroscope
// samples and the truth panorama.
#include "tools/sweep/sweep.h"

#include <math.h>

#include <algorithm>
#include <thread>

namespace kel_tool {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180;

uint64_t mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A standard normal value that depends only on its counter (Box-Muller), so a
// frame's noise is the same whatever order the frames are rendered in.
double gaussian(uint64_t key) {
  // Two hashes of one key give the two uniforms; the +0.5 keeps u1 above zero so log(u1) stays
  // finite.
  const uint64_t a = mix64(key), b = mix64(key ^ 0xA5A5A5A5DEADBEEFull);
  const double u1 = ((double)(a >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  const double u2 = (double)(b >> 11) * (1.0 / 9007199254740992.0);
  return sqrt(-2.0 * log(u1)) * cos(2 * kPi * u2);
}

// Runs body(first, last) over bands of rows on a few threads; the scene is
// read-only and every row is written by one band, so the result is the same
// whatever the thread count.
template <typename Body>
void parallelRows(int rows, int step, Body body) {
  // hardware_concurrency may report 0, hence the floor of one thread; the ceiling is eight.
  const int threads = (int)std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  // Each band gets at least step*8 rows: 100 rows with step 2 allow 100/16 = 6 bands, and fewer
  // than 16 rows run on the calling thread alone.
  const int bands = std::max(1, std::min(threads, rows / std::max(1, step * 8)));
  if (bands == 1) {
    body(0, rows);
    return;
  }
  std::vector<std::thread> pool;
  for (int b = 0; b < bands; ++b) {
    // Band edges on multiples of step, so row pairs stay together.
    const int first = (int)((int64_t)rows * b / bands) / step * step;
    // With 100 rows, 6 bands and step 2, band 1 starts at 16 and band 2 at 33 rounded down to 32;
    // each band ends where the next starts and the last ends at rows, so every row is covered
    // once.
    const int last = b + 1 == bands ? rows : (int)((int64_t)rows * (b + 1) / bands) / step * step;
    pool.emplace_back(body, first, last);
  }
  for (std::thread& t : pool) t.join();
}

// Row-major product out = a*b; out is written while a and b are still read, so attitude passes a
// separate tmp.
void mul3(const double a[9], const double b[9], double out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

Rgb samplePicture(const RgbImage& p, double fx, double fy) {
  // Bilinear, wrapping across and clamping up and down.
  const double x0f = floor(fx), y0f = floor(fy);
  const double ax = fx - x0f, ay = fy - y0f;
  Rgb out{0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    // The low bit of k picks the right neighbour and the high bit the lower one, giving weights
    // (1-ax)(1-ay), ax(1-ay), (1-ax)ay and ax*ay.
    int x = (int)x0f + (k & 1), y = (int)y0f + (k >> 1);
    // The double modulo keeps x in [0, width) for negative x too, e.g. -1 becomes width-1, so
    // longitude wraps.
    x = ((x % p.width) + p.width) % p.width;
    y = std::min(p.height - 1, std::max(0, y));
    const double w = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
    const uint8_t* px = &p.rgb[((size_t)y * p.width + x) * 3];
    out.r += w * px[0];
    out.g += w * px[1];
    out.b += w * px[2];
  }
  return out;
}

}  // namespace

Sweep::Sweep(const SweepSettings& settings) : settings_(settings) {
  // Pinhole focal length in pixels: width 1000 with aovx 90 degrees gives 500 / tan(45°) = 500.
  focal_ = 0.5 * settings_.width / tan(0.5 * settings_.aovx * kDeg);
  // Soft edges one and a half pixels wide at the frame's resolution.
  scene_.reset(new Scene(settings_.seed, 1.5 / focal_));
}

// No procedural scene is built here; colours come from the picture, held by pointer.
Sweep::Sweep(const SweepSettings& settings, const RgbImage* picture, PictureProjection projection)
    : settings_(settings), picture_(picture), projection_(projection) {
  focal_ = 0.5 * settings_.width / tan(0.5 * settings_.aovx * kDeg);
}

// Vertical angle of view from the same focal: height 750 with focal 500 gives 2*atan(0.75), about
// 73.7 degrees.
double Sweep::aovy() const { return 2 * atan(0.5 * settings_.height / focal_) / kDeg; }

int64_t Sweep::frameTimestamp(int k) const { return settings_.startNs + (int64_t)llround(frameTime(k) * 1e9); }

double Sweep::heading(double t) const { return settings_.startHeading + settings_.speed * t; }

// R turns camera axes into world axes as Ry*Rx*Rz: yaw by minus the heading about y, pitch about
// x, roll about z, with the roll wobble's phase shifted by one radian.
void Sweep::attitude(double t, double R[9]) const {
  const double a = -heading(t) * kDeg;
  const double b = (settings_.pitch + settings_.pitchWobble * sin(2 * kPi * settings_.pitchWobbleHz * t)) * kDeg;
  const double c = settings_.rollWobble * sin(2 * kPi * settings_.rollWobbleHz * t + 1.0) * kDeg;
  const double ry[9] = {cos(a), 0, sin(a), 0, 1, 0, -sin(a), 0, cos(a)};
  const double rx[9] = {1, 0, 0, 0, cos(b), -sin(b), 0, sin(b), cos(b)};
  const double rz[9] = {cos(c), -sin(c), 0, sin(c), cos(c), 0, 0, 0, 1};
  double tmp[9];
  mul3(ry, rx, tmp);
  mul3(tmp, rz, R);
}

void Sweep::angularRate(double t, double w[3]) const {
  // R = Ry(a) Rx(b) Rz(c), so R^T dR/dt = [w]x with
  // w = a' Rz(c)^T Rx(b)^T e_y + b' Rz(c)^T e_x + c' e_z.
  const double b = (settings_.pitch + settings_.pitchWobble * sin(2 * kPi * settings_.pitchWobbleHz * t)) * kDeg;
  const double c = settings_.rollWobble * sin(2 * kPi * settings_.rollWobbleHz * t + 1.0) * kDeg;
  // The heading enters R negated, so a' is minus the speed in radians per second.
  const double da = -settings_.speed * kDeg;
  const double db =
      settings_.pitchWobble * kDeg * 2 * kPi * settings_.pitchWobbleHz * cos(2 * kPi * settings_.pitchWobbleHz * t);
  const double dc =
      settings_.rollWobble * kDeg * 2 * kPi * settings_.rollWobbleHz * cos(2 * kPi * settings_.rollWobbleHz * t + 1.0);
  // Rz(c)^T Rx(b)^T e_y works out to (sin c cos b, cos c cos b, -sin b), so the rate comes out in
  // the camera's own axes.
  w[0] = da * sin(c) * cos(b) + db * cos(c);
  w[1] = da * cos(c) * cos(b) - db * sin(c);
  w[2] = -da * sin(b) + dc;
}

// Longitude is measured from -z toward +x, latitude above the horizontal plane.
Rgb Sweep::sceneColour(const double d[3]) const {
  if (picture_ == nullptr) return scene_->colour(d[0], d[1], d[2]);
  const double lon = atan2(d[0], -d[2]);
  const double horiz = sqrt(d[0] * d[0] + d[2] * d[2]);
  const double lat = atan2(d[1], horiz);
  // Pixel centres sit at half-integers, hence -0.5: longitude -pi lands on the left edge of pixel
  // 0.
  const double fx = (lon + kPi) / (2 * kPi) * picture_->width - 0.5;
  double fy;
  if (projection_ == PictureProjection::kEquirectangular) {
    // Latitude +90 degrees is the top edge and rows run linearly down to -90.
    fy = (0.5 * kPi - lat) / kPi * picture_->height - 0.5;
  } else {
    // This projection puts tan(latitude) at width/(2*pi) pixels per unit from the middle row,
    // unbounded straight up or down, so those directions are black.
    if (horiz < 1e-9) return Rgb{0, 0, 0};
    fy = 0.5 * picture_->height - 0.5 - d[1] / horiz * (picture_->width / (2 * kPi));
  }
  return samplePicture(*picture_, fx, fy);
}

void Sweep::renderFrame(int k, bool clean, Nv21* out) const {
  const int w = settings_.width, h = settings_.height;
  out->order = settings_.order;
  out->resize(w, h);
  double R[9];
  attitude(frameTime(k), R);
  // Exposure ramps linearly from 1 at the first frame to 1+exposureDrift at the last; clean frames
  // and one-frame sweeps keep 1, which also keeps the divisor above zero.
  const double gain = clean || settings_.frames < 2 ? 1.0 : 1.0 + settings_.exposureDrift * k / (settings_.frames - 1);
  const double sigma = clean ? 0.0 : settings_.noise;
  // Noise keys for each pixel are XORed into this key, so a frame's noise does not depend on how
  // rows are split among threads.
  const uint64_t frameKey = mix64(settings_.seed * 0x100000001B3ull + (uint64_t)k);
  parallelRows(h, 2, [&](int firstRow, int lastRow) {
    // Each band has its own two-row chroma buffer indexed by row parity; bands start on even rows,
    // so a pair never straddles two threads.
    std::vector<double> u((size_t)w * 2), v((size_t)w * 2);  // chroma of the current row pair
    for (int y = firstRow; y < lastRow; ++y) {
      for (int x = 0; x < w; ++x) {
        // The camera looks down -z with y up; offsets from the image centre at depth focal form
        // the ray, which R turns into the world.
        const double dx = x - 0.5 * (w - 1), dy = 0.5 * (h - 1) - y, dz = -focal_;
        const double d[3] = {R[0] * dx + R[1] * dy + R[2] * dz, R[3] * dx + R[4] * dy + R[5] * dz,
                             R[6] * dx + R[7] * dy + R[8] * dz};
        const Rgb c = sceneColour(d);
        double Y, U, V;
        rgbToYuv(c.r * gain, c.g * gain, c.b * gain, &Y, &U, &V);
        if (sigma > 0) Y += sigma * gaussian(frameKey ^ ((uint64_t)y * w + x) * 3);
        out->y[(size_t)y * w + x] = clampToByte(Y);
        u[(size_t)(y & 1) * w + x] = U;
        v[(size_t)(y & 1) * w + x] = V;
      }
      // After the odd row of a pair, each 2x2 block's chroma is averaged into one sample, as a
      // 4:2:0 frame holds it.
      if (y & 1) {
        for (int x = 0; x < w; x += 2) {
          double su = 0, sv = 0;
          for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
              su += u[(size_t)j * w + x + i];
              sv += v[(size_t)j * w + x + i];
            }
          su /= 4;
          sv /= 4;
          if (sigma > 0) {
            const uint64_t key = frameKey ^ (((uint64_t)y * w + x) * 3 + 1);
            su += 0.5 * sigma * gaussian(key);
            sv += 0.5 * sigma * gaussian(key + 1);
          }
          // The interleaved chroma row for pair y/2 holds w bytes, two per block; the order
          // decides whether V or U comes first.
          uint8_t* cp = &out->vu[(size_t)(y / 2) * w + x];
          cp[settings_.order == ChromaOrder::kVU ? 0 : 1] = clampToByte(sv);
          cp[settings_.order == ChromaOrder::kVU ? 1 : 0] = clampToByte(su);
        }
      }
    }
  });
}

std::vector<GyroSampleRecord> Sweep::gyroSamples() const {
  std::vector<GyroSampleRecord> out;
  const double end = frameTime(std::max(0, settings_.frames - 1));
  // Samples run every 1/gyroHz from 0 through the last frame's time: an end of 2.0 s at 100 Hz
  // gives 201, and the 1e-9 keeps 199.9999 from dropping one.
  const int64_t count = (int64_t)floor(end * settings_.gyroHz + 1e-9) + 1;
  for (int64_t j = 0; j < count; ++j) {
    const double t = j / settings_.gyroHz;
    GyroSampleRecord s;
    s.timestamp = settings_.startNs + (int64_t)llround(t * 1e9);
    angularRate(t, s.rate);
    out.push_back(s);
  }
  return out;
}

TruthGeometry Sweep::truthGeometry() const {
  double lo = heading(0), hi = heading(0);
  for (int k = 1; k < settings_.frames; ++k) {
    lo = std::min(lo, heading(frameTime(k)));
    hi = std::max(hi, heading(frameTime(k)));
  }
  TruthGeometry g;
  // The truth panorama's pixels per degree equal a frame's at its centre: focal pixels per radian
  // times radians per degree.
  g.ppd = focal_ * kDeg;
  g.lon0 = lo - 0.5 * settings_.aovx;
  // The span is capped at a full turn: headings 0 to 300 with aovx 90 would otherwise need 390
  // degrees.
  const double lonSpan = std::min(360.0, hi - lo + settings_.aovx);
  g.lat0 = settings_.pitch + 0.5 * aovy();
  g.width = (int)ceil(lonSpan * g.ppd);
  g.height = (int)ceil(aovy() * g.ppd);
  return g;
}

void Sweep::renderTruth(RgbImage* out) const {
  const TruthGeometry g = truthGeometry();
  out->width = g.width;
  out->height = g.height;
  out->rgb.assign((size_t)g.width * g.height * 3, 0);
  parallelRows(g.height, 1, [&](int firstRow, int lastRow) {
    for (int y = firstRow; y < lastRow; ++y) {
      // Samples are taken at pixel centres, latitude falling down the rows and longitude rising
      // across them.
      const double lat = (g.lat0 - (y + 0.5) / g.ppd) * kDeg;
      for (int x = 0; x < g.width; ++x) {
        const double lon = (g.lon0 + (x + 0.5) / g.ppd) * kDeg;
        // Same convention as sceneColour: longitude 0 looks down -z and up is +y.
        const double d[3] = {cos(lat) * sin(lon), sin(lat), -cos(lat) * cos(lon)};
        const Rgb c = sceneColour(d);
        uint8_t* p = &out->rgb[((size_t)y * g.width + x) * 3];
        p[0] = clampToByte(c.r);
        p[1] = clampToByte(c.g);
        p[2] = clampToByte(c.b);
      }
    }
  });
}

}  // namespace kel_tool
