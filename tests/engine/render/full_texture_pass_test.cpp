// kel-test-labels: gpu
// kel-test-libs: kel_gles
// The renderer's two full-texture passes against a CPU model of their
// geometry (computed in doubles): the rotation pass looks a tangent-plane
// view through T up in a full-sphere source, the projective pass maps a
// sphere back through T's inverse onto that view. Both read back through the
// test's own framebuffer, luma and chroma.
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <vector>

#include "tests/engine/render/gl_renderer_util.h"

namespace {

using rendertest::ReadTexture;
using rendertest::RendererScope;
using rendertest::StridedImage;

constexpr double kPi = 3.141592653589793;

// Bilinear with clamp-to-edge over channel c of an RGBA read-back or a plane.
double Sample(const std::vector<uint8_t>& texels, int step, int c, int w, int h, double x, double y) {
  // The floor splits each coordinate into a cell and a fraction: x = 2.25 weighs column 2 by 0.75
  // and column 3 by 0.25.
  const double fx = std::floor(x), fy = std::floor(y), ax = x - fx, ay = y - fy;
  auto at = [&](int i, int j) {
    // Clamping the indices gives clamp-to-edge: at x = -0.5 the cell is -1 and both taps land on
    // column 0, so the result is column 0 itself.
    i = std::min(std::max(i, 0), w - 1);
    j = std::min(std::max(j, 0), h - 1);
    // `step` is bytes per texel (4 for an RGBA read-back, 1 for luma, 2 for chroma pairs) and `c`
    // picks the byte within it.
    return static_cast<double>(texels[static_cast<size_t>(j * w + i) * step + c]);
  };
  const int i = static_cast<int>(fx), j = static_cast<int>(fy);
  return (1 - ay) * ((1 - ax) * at(i, j) + ax * at(i + 1, j)) + ay * ((1 - ax) * at(i, j + 1) + ax * at(i + 1, j + 1));
}

void Apply(const kel_vc_Transform& t, const double in[3], double out[3]) {
  // A row-major 3 x 3 product over the first nine entries of `m`; the transform's second array is
  // not read.
  for (int r = 0; r < 3; ++r) out[r] = t.m[3 * r] * in[0] + t.m[3 * r + 1] * in[1] + t.m[3 * r + 2] * in[2];
}

TEST(FullTexturePass, RotationAndProjectivePassesFollowTheSphereModel) {
  RendererScope s;
  // The source sphere: longitude across, latitude down, smooth content.
  const int sw = 128, sh = 64;
  StridedImage sphere(sw, sh, sw, sw);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) sphere.y(x, y) = static_cast<uint8_t>(128 + 90 * std::sin(0.09 * x) * std::cos(0.11 * y));
  for (int y = 0; y < sh / 2; ++y)
    for (int x = 0; x < sw; ++x) sphere.c(x, y) = static_cast<uint8_t>(128 + 60 * std::cos(0.13 * x + 0.2 * y + (x & 1)));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &sphere.img, 0));

  kel_vc_Transform t;
  kel_vc_Transform_setRotationX(&t, 30 * kPi / 180);
  const int w = 32, h = 32;
  const float span = 2.0f;
  // Renders slot 1 from slot 0 as a w x h view whose tangent plane at distance 1 is `span` wide,
  // as the model below assumes.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_drawRotation(&s.r, 1, 0, &t, w, h, span));
  // The image's bytes hold the luma plane, then the chroma plane, both with stride sw.
  std::vector<uint8_t> sphereLuma(sphere.bytes.begin(), sphere.bytes.begin() + sw * sh);
  std::vector<uint8_t> sphereChroma(sphere.bytes.begin() + sw * sh, sphere.bytes.end());

  // Rotation pass: target pixel centre -> (u, v, 1) -> T -> longitude, latitude.
  int worst = 0;
  for (int plane = 0; plane < 2; ++plane) {
    const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
    const std::vector<uint8_t> got = ReadTexture(s.tex(1, plane), pw, ph);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        // Pixel centres mapped to [-1, 1]: x = 0 of 32 gives -0.96875.
        const double nx = (x + 0.5) / pw * 2 - 1, ny = (y + 0.5) / ph * 2 - 1;
        const double p[3] = {nx * span / 2 * w / h, ny * span / 2, 1};
        double e[3];
        Apply(t, p, e);
        // Longitude and latitude normalised to [0, 1]: the direction (0, 0, 1) lands at (0.5,
        // 0.5), the middle of the sphere.
        const double su = std::atan2(e[0], e[2]) / (2 * kPi) + 0.5;
        const double sv = std::atan2(e[1], std::hypot(e[0], e[2])) / kPi + 0.5;
        for (int c = 0; c < (plane ? 2 : 1); ++c) {
          // Subtracting 0.5 turns a normalised position into a texel-centred one; chroma is
          // sampled on its half-size grid as pairs.
          const double want = plane ? Sample(sphereChroma, 2, c, sw / 2, sh / 2, su * sw / 2 - 0.5, sv * sh / 2 - 0.5)
                                    : Sample(sphereLuma, 1, 0, sw, sh, su * sw - 0.5, sv * sh - 0.5);
          // The read-back is RGBA, so texel x of row y starts at byte 4 * (y * pw + x).
          worst = std::max(worst, std::abs(got[4 * (y * pw + x) + c] - static_cast<int>(std::lround(want))));
        }
      }
  }
  // Two levels allow for the GPU's own interpolation rounding.
  EXPECT_LE(worst, 2) << "rotation pass";
  // The pass's target reads back through the renderer as plain 4:2:0 samples.
  rtest::Img view(w, h, KEL_COM_PF_YUV420_SEMIPLANAR);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &view.img, 1, nullptr));
  const std::vector<uint8_t> lumaTexels = ReadTexture(s.tex(1, 0), w, h);
  const std::vector<uint8_t> chromaTexels = ReadTexture(s.tex(1, 1), w / 2, h / 2);
  int mismatches = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The plane written to the image must equal the texture's bytes exactly, luma and both
      // chroma channels.
      mismatches += view.at(x, y) != lumaTexels[4 * (y * w + x)];
      if (x < w / 2 && y < h / 2)
        for (int b = 0; b < 2; ++b) mismatches += view.c(x, y, b) != chromaTexels[4 * (y * (w / 2) + x) + b];
    }
  EXPECT_EQ(0, mismatches);

  // Projective pass from the view back onto a sphere of 64 x 32.
  const int pw = 64, ph = 32;
  // Renders slot 2 from the view in slot 1, 64 x 32 texels of longitude and latitude.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_drawProjective(&s.r, 2, 1, &t, pw, ph, span));
  kel_vc_Transform inverse;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Transform_invert(&inverse, &t));
  worst = 0;
  int cleared = 0;
  for (int plane = 0; plane < 2; ++plane) {
    const int vw = plane ? w / 2 : w, vh = plane ? h / 2 : h, tw = plane ? pw / 2 : pw, th = plane ? ph / 2 : ph;
    const std::vector<uint8_t> view = ReadTexture(s.tex(1, plane), vw, vh);
    const std::vector<uint8_t> got = ReadTexture(s.tex(2, plane), tw, th);
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) {
        // Longitude spans [-pi, pi] and latitude [-pi/2, pi/2]; longitude 0, latitude 0 is the
        // direction (0, 0, 1).
        const double lon = ((x + 0.5) / tw * 2 - 1) * kPi, lat = ((y + 0.5) / th * 2 - 1) * kPi / 2;
        const double dir[3] = {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
        double e[3];
        Apply(inverse, dir, e);
        if (std::fabs(e[2]) < 0.05) continue;  // at the horizon either side may win
        for (int c = 0; c < (plane ? 2 : 1); ++c) {
          const int g = got[4 * (y * tw + x) + c];
          // A direction with negative depth lies behind the view: luma must stay 0 and chroma at
          // 128 or 127.
          if (e[2] < 0) {
            cleared += g != (plane ? 128 : 0) && g != (plane ? 127 : 0);
            continue;
          }
          // Perspective division onto the tangent plane; u lies in [0, 1] while |e[0] / e[2]| is
          // at most span / 2.
          const double u = e[0] / e[2] / span + 0.5, v = e[1] / e[2] / span + 0.5;
          const double want = Sample(view, 4, c, vw, vh, u * vw - 0.5, v * vh - 0.5);
          worst = std::max(worst, std::abs(g - static_cast<int>(std::lround(want))));
        }
      }
  }
  EXPECT_LE(worst, 2) << "projective pass";
  EXPECT_EQ(0, cleared) << "directions behind the view keep the clear value";
}

TEST(FullTexturePass, RefusesWhatItCannotDraw) {
  RendererScope s;
  kel_vc_Transform t, singular;
  kel_vc_Transform_setIdentity(&t);
  memset(&singular, 0, sizeof(singular));
  // Refusals in turn: an out-of-range slot, a target equal to its source, a width of 1, no
  // transform, and a singular transform that cannot be inverted.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlRenderer_drawRotation(&s.r, rendertest::kImages, 0, &t, 8, 8, 2));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlRenderer_drawRotation(&s.r, 1, 1, &t, 8, 8, 2));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlRenderer_drawRotation(&s.r, 1, 0, &t, 1, 8, 2));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlRenderer_drawRotation(&s.r, 1, 0, nullptr, 8, 8, 2));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlRenderer_drawProjective(&s.r, 1, 0, &singular, 8, 8, 2));
  // After these refusals slot 2 still has no size.
  EXPECT_EQ(0, s.r.sizes[2].width);
}

}  // namespace
