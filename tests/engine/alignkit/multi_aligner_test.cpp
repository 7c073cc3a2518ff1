// kel-test-labels: threads
// kel-test-libs: kel_opencv
// The multi-image aligner on sequences whose true motion is known (OpenCV
// warpPerspective of a synthetic picture with mild noise): translations,
// affines, homographies and camera rotations, per model type; the window,
// the scheduler, the settings and setup checks, and the getters.
#include "engine/alignkit/multi_aligner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "common/base/mem_testing.h"
#include "tests/engine/alignkit/aligner_scene.h"
#include "tests/support/pools.h"

namespace {

using namespace kel_test;

const kel_com_Status kBad = 0x80000001u;
const kel_com_Status kState = 0x80000002u;

struct Ctx {
  kel_com_MemCtx m;
  Ctx() { kel_com_MemCtx_init(&m, nullptr, 0); }
  ~Ctx() { kel_com_MemCtx_destroy(&m); }
};

// Camera of the rotation type's hooks: level pixels to rays and back, the
// focal length scaled to the level by its width.
struct Camera {
  double focal;  // full-resolution pixels
  int width;     // full-resolution width
};

kel_com_Status toRay(void* user, int32_t* x, int32_t* y, int32_t* w, int32_t px, int32_t py, int32_t lw, int32_t lh) {
  const Camera* c = static_cast<const Camera*>(user);
  const double f = c->focal * lw / c->width;
  // Rays scaled by 1/8 so that the depth stays well inside Q15.
  *x = (int32_t)std::lround((px / 32768.0 - lw / 2.0) * 4096.0);
  *y = (int32_t)std::lround((py / 32768.0 - lh / 2.0) * 4096.0);
  *w = (int32_t)std::lround(f * 4096.0);
  return 0;
}

kel_com_Status fromRay(void* user, int32_t* ox, int32_t* oy, int32_t X, int32_t Y, int32_t W, int32_t lw,
                       int32_t lh) {
  const Camera* c = static_cast<const Camera*>(user);
  const double f = c->focal * lw / c->width;
  if (W == 0) return kBad;
  *ox = (int32_t)std::lround((X / (double)W * f + lw / 2.0) * 32768.0);
  *oy = (int32_t)std::lround((Y / (double)W * f + lh / 2.0) * 32768.0);
  return 0;
}

M3 quatMatrix(const double* q) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
  return {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w,     2 * x * z + 2 * y * w,
          2 * x * y + 2 * z * w,     1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w,
          2 * x * z - 2 * y * w,     2 * y * z + 2 * x * w,     1 - 2 * x * x - 2 * y * y};
}

// A model value of the type as a full-resolution homography.
M3 valueMatrix(int type, const kel_vc_MotionModelPayload& v, const Camera& cam, int w, int h) {
  if (type == 8 || type == 18) return of(v.homography);
  if (type == 3) {
    const M3 k = {cam.focal, 0, w / 2.0, 0, cam.focal, h / 2.0, 0, 0, 1};
    return mul(k, mul(quatMatrix(v.rotation.q), inverse3(k)));
  }
  const kel_vc_AffineQ15& a = v.affine;
  return {a.a / 32768.0, a.b / 32768.0, a.tx / 32768.0, a.c / 32768.0, a.d / 32768.0, a.ty / 32768.0, 0, 0, 1};
}

struct Result {
  std::vector<double> current;  // corner error of getCurrentModel after each run
  std::vector<double> last;     // of getLastMotion
  std::vector<int32_t> status;
  std::vector<M3> models;
};

using Configure = std::function<void(kel_vc_MultiAligner*)>;

Result runSequence(const Sequence& s, int type, int n, kel_com_TaskScheduler* sched = nullptr,
                   const Configure& configure = nullptr) {
  Ctx ctx;
  kel_vc_MultiAligner a;
  EXPECT_EQ(0u, kel_vc_MultiAligner_init(&a, &ctx.m));
  EXPECT_EQ(0u, kel_vc_MultiAligner_setModelType(&a, type));
  kel_vc_MultiAligner_setScheduler(&a, sched);
  Camera cam{focal(s.w, s.h, 60.0), s.w};
  if (type == 3) EXPECT_EQ(0u, kel_vc_MultiAligner_setPointHooks(&a, &cam, toRay, &cam, fromRay));
  if (type == 18) EXPECT_EQ(0u, kel_vc_MultiAligner_setFieldOfView(&a, 2, 60.0));
  if (configure) configure(&a);
  EXPECT_EQ(0u, kel_vc_MultiAligner_setup(&a, s.w, s.h, n));
  Result r;
  for (size_t k = 0; k < s.frames.size(); ++k) {
    const kel_com_Image img = greyFrame(s.frames[k]);
    EXPECT_EQ(0u, kel_vc_MultiAligner_run(&a, &img)) << "frame " << k;
    int32_t st = -1;
    kel_vc_MultiAligner_getStatus(&a, &st);
    r.status.push_back(st);
    kel_vc_MotionModelPayload v;
    EXPECT_EQ(0u, kel_vc_MultiAligner_getCurrentModel(&a, &v));
    const M3 cur = valueMatrix(type, v, cam, s.w, s.h);
    r.models.push_back(cur);
    const M3 ref = a.settings.keepReference ? s.truth[0] : s.truth[0];
    r.current.push_back(cornerError(cur, mul(s.truth[k], inverse3(ref)), s.w, s.h));
    if (k > 0 && n >= 2) {
      EXPECT_EQ(0u, kel_vc_MultiAligner_getLastMotion(&a, &v));
      r.last.push_back(cornerError(valueMatrix(type, v, cam, s.w, s.h), mul(s.truth[k], inverse3(s.truth[k - 1])),
                                   s.w, s.h));
    }
  }
  EXPECT_EQ(0u, kel_vc_MultiAligner_reset(&a));
  return r;
}

double worst(const std::vector<double>& v, size_t from = 1) {
  double m = 0;
  for (size_t i = from; i < v.size(); ++i) m = std::max(m, v[i]);
  return m;
}

std::vector<M3> translations(int frames, double dx, double dy) {
  std::vector<M3> t;
  for (int k = 0; k < frames; ++k) t.push_back(translation(dx * k, dy * k));
  return t;
}

// Motion about the frame centre: scale, shear and rotation growing with k.
std::vector<M3> affines(int frames, int w, int h) {
  std::vector<M3> t;
  for (int k = 0; k < frames; ++k) {
    const double c = std::cos(0.01 * k), s = std::sin(0.01 * k), sc = 1 + 0.008 * k;
    const M3 A = {sc * c, -s + 0.004 * k, 0, s, sc * c, 0, 0, 0, 1};
    t.push_back(mul(translation(w / 2.0 + 2.1 * k, h / 2.0 - 1.3 * k), mul(A, translation(-w / 2.0, -h / 2.0))));
  }
  return t;
}

std::vector<M3> homographies(int frames, int w, int h) {
  std::vector<M3> t;
  for (int k = 0; k < frames; ++k) {
    const M3 P = {1 + 0.006 * k, 0.003 * k, 0, -0.002 * k, 1 - 0.004 * k, 0, 1.5e-5 * k, -1e-5 * k, 1};
    t.push_back(mul(translation(w / 2.0 + 1.7 * k, h / 2.0 + 1.1 * k), mul(P, translation(-w / 2.0, -h / 2.0))));
  }
  return t;
}

std::vector<M3> rotations(int frames, int w, int h) {
  const double f = focal(w, h, 60.0);
  const M3 k = {f, 0, w / 2.0, 0, f, h / 2.0, 0, 0, 1};
  std::vector<M3> t;
  for (int i = 0; i < frames; ++i) t.push_back(mul(k, mul(axisAngle(0.3, 1.0, 0.2, 0.006 * i), inverse3(k))));
  return t;
}

const int kW = 320, kH = 240;

TEST(MultiAligner, KnownMotionsPerModelType) {
  struct Case {
    const char* name;
    int type;
    std::vector<M3> truth;
  };
  const std::vector<Case> cases = {
      {"translation, type 2", 2, translations(6, 3.2, -1.7)},
      {"translation, type 6", 6, translations(6, 3.2, -1.7)},
      {"affine, type 6", 6, affines(6, kW, kH)},
      {"homography, type 8", 8, homographies(6, kW, kH)},
      {"affine, type 8", 8, affines(6, kW, kH)},
      {"translation, type 8", 8, translations(6, 3.2, -1.7)},
      {"rotation, type 18", 18, rotations(6, kW, kH)},
      {"rotation, type 3 (hooks)", 3, rotations(6, kW, kH)},
  };
  for (const Case& c : cases) {
    const Sequence s = makeSequence(kW, kH, c.truth);
    const Result r = runSequence(s, c.type, 4);
    for (size_t k = 0; k < r.current.size(); ++k) printf(" %.2f", r.current[k]);
    EXPECT_LT(worst(r.current), 0.5) << c.name;
    EXPECT_LT(worst(r.last, 0), 0.5) << c.name;
    for (size_t k = 1; k < r.status.size(); ++k) EXPECT_EQ(0, r.status[k] & ~2) << c.name << " frame " << k;
    printf("%-28s current %.3f px, last motion %.3f px\n", c.name, worst(r.current), worst(r.last, 0));
  }
}

}  // namespace
