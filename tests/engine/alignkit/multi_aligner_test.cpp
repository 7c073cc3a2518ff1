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
  if (type == 3) {
    EXPECT_EQ(0u, kel_vc_MultiAligner_setPointHooks(&a, &cam, toRay, &cam, fromRay));
  }
  if (type == 18) {
    EXPECT_EQ(0u, kel_vc_MultiAligner_setFieldOfView(&a, 2, 60.0));
  }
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
    r.current.push_back(cornerError(cur, mul(s.truth[k], inverse3(s.truth[0])), s.w, s.h));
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

// Shears and scales of one axis about the centre: the families of types 14
// (x' = x + b y + tx, y' = d y + ty) and 24 (x' = a x + tx, y' = c x + y + ty).
std::vector<M3> oneAxis(int frames, int w, int h, int type) {
  std::vector<M3> t;
  for (int k = 0; k < frames; ++k) {
    const M3 A = type == 14 ? M3{1, 0.012 * k, 0, 0, 1 + 0.006 * k, 0, 0, 0, 1}
                            : M3{1 + 0.006 * k, 0, 0, 0.012 * k, 1, 0, 0, 0, 1};
    t.push_back(mul(translation(w / 2.0 + 1.9 * k, h / 2.0 - 1.2 * k), mul(A, translation(-w / 2.0, -h / 2.0))));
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

struct Case {
  const char* name;
  int type;
  int w, h;
  std::vector<M3> truth;
};

void expectTracked(const Case& c, int n = 4) {
  const Sequence s = makeSequence(c.w, c.h, c.truth);
  const Result r = runSequence(s, c.type, n);
  EXPECT_LT(worst(r.current), 0.5) << c.name;
  EXPECT_LT(worst(r.last, 0), 0.5) << c.name;
  for (size_t k = 1; k < r.status.size(); ++k) EXPECT_EQ(0, r.status[k] & ~2) << c.name << " frame " << k;
  printf("%-28s getCurrentModel %.3f px, getLastMotion %.3f px\n", c.name, worst(r.current), worst(r.last, 0));
}

TEST(MultiAligner, TranslationsAndAffines) {
  for (const Case& c : {Case{"translation, type 2", 2, kW, kH, translations(6, 3.2, -1.7)},
                        Case{"translation, type 6", 6, kW, kH, translations(6, 3.2, -1.7)},
                        Case{"affine, type 6", 6, kW, kH, affines(6, kW, kH)},
                        Case{"shear in x, type 14", 14, kW, kH, oneAxis(6, kW, kH, 14)},
                        Case{"shear in y, type 24", 24, kW, kH, oneAxis(6, kW, kH, 24)}})
    expectTracked(c);
}

// Eight parameters need more of the frame than the smaller models.
TEST(MultiAligner, Homographies) {
  expectTracked({"homography, type 8", 8, 640, 480, homographies(6, 640, 480)});
}

TEST(MultiAligner, CameraRotations) {
  for (const Case& c : {Case{"rotation, type 18", 18, kW, kH, rotations(6, kW, kH)},
                        Case{"rotation, type 3 (hooks)", 3, kW, kH, rotations(6, kW, kH)}})
    expectTracked(c);
}

// With keepReference 0 the window drops its first image on every run and the
// current model chains through the dropped ones back to the first image.
TEST(MultiAligner, ChainsWithoutFixedReference) {
  const auto unkept = [](kel_vc_MultiAligner* a) {
    kel_vc_MultiAligner_setKeyPeriod(a, 5);
    kel_vc_MultiAligner_setKeepReference(a, 0);
  };
  const Result r6 = runSequence(makeSequence(kW, kH, translations(9, 2.6, 1.4)), 6, 3, nullptr, unkept);
  const Result r18 = runSequence(makeSequence(kW, kH, rotations(9, kW, kH)), 18, 3, nullptr, unkept);
  // The chain adds the errors of its links: a looser bound than one solve.
  EXPECT_LT(worst(r6.current), 0.75);
  EXPECT_LT(worst(r18.current), 0.75);
  EXPECT_LT(worst(r6.last, 0), 0.5);
  EXPECT_LT(worst(r18.last, 0), 0.5);
}

// The scheduler only changes who runs the items: every model bit for bit.
TEST(MultiAligner, SchedulerChangesNothing) {
  Ctx ctx;
  const Sequence s = makeSequence(kW, kH, affines(5, kW, kH));
  for (int type : {6, 8}) {
    const Result serial = runSequence(s, type, 4);
    Scheduler sched(&ctx.m, 2);
    const Result parallel = runSequence(s, type, 4, sched.s.get());
    ASSERT_EQ(serial.models.size(), parallel.models.size());
    for (size_t k = 0; k < serial.models.size(); ++k) EXPECT_EQ(serial.models[k], parallel.models[k]) << type << " " << k;
  }
}

TEST(MultiAligner, SetupCases) {
  Ctx ctx;
  kel_vc_MultiAligner a;
  ASSERT_EQ(0u, kel_vc_MultiAligner_init(&a, &ctx.m));
  EXPECT_EQ(0x80000010u, kel_vc_MultiAligner_setup(&a, 64, 64, 17));
  // Runs and getters before a setup, and a window without images.
  kel_com_Image none{};
  kel_vc_MotionModelPayload v;
  EXPECT_EQ(kState, kel_vc_MultiAligner_run(&a, &none));
  EXPECT_EQ(kState, kel_vc_MultiAligner_getCurrentModel(&a, &v));
  EXPECT_EQ(kBad, kel_vc_MultiAligner_setup(&a, 64, 64, 0));
  // 64 x 64: areas 4096 and 961 pass, 196 stops: two levels with the coarse search.
  ASSERT_EQ(0u, kel_vc_MultiAligner_setup(&a, 64, 64, 3));
  EXPECT_EQ(2, a.settings.levelCount);
  // The level count stays from the first setup.
  ASSERT_EQ(0u, kel_vc_MultiAligner_setup(&a, 320, 240, 3));
  EXPECT_EQ(2, a.settings.levelCount);
  // A field of view of an unknown kind gives the frame width as focal length.
  EXPECT_EQ(0u, kel_vc_MultiAligner_setFieldOfView(&a, 5, 60.0));
  EXPECT_EQ(320.0, a.settings.focal);
  EXPECT_EQ(0u, kel_vc_MultiAligner_reset(&a));

  kel_vc_MultiAligner b;
  ASSERT_EQ(0u, kel_vc_MultiAligner_init(&b, &ctx.m));
  ASSERT_EQ(0u, kel_vc_MultiAligner_setCoarseSearch(&b, 0));
  ASSERT_EQ(0u, kel_vc_MultiAligner_setup(&b, 40, 40, 2));
  EXPECT_EQ(1, b.settings.levelCount);
  // keepReference 0 forces the key period to 1.
  kel_vc_MultiAligner_setKeyPeriod(&b, 5);
  kel_vc_MultiAligner_setKeepReference(&b, 0);
  ASSERT_EQ(0u, kel_vc_MultiAligner_setup(&b, 40, 40, 2));
  EXPECT_EQ(1, b.settings.keyPeriod);
  EXPECT_EQ(0u, kel_vc_MultiAligner_reset(&b));
}

TEST(MultiAligner, SettersRefuseWhatWouldBreakLater) {
  Ctx ctx;
  kel_vc_MultiAligner a;
  ASSERT_EQ(0u, kel_vc_MultiAligner_init(&a, &ctx.m));
  struct Refused {
    const char* name;
    std::function<kel_com_Status()> call;
  };
  const double nan = std::nan("");
  const std::vector<Refused> refused = {
      {"patch radius 4", [&] { return kel_vc_MultiAligner_setPatchRadius(&a, 4); }},
      {"search radius 9", [&] { return kel_vc_MultiAligner_setSearchRadius(&a, 9); }},
      {"corner window 5", [&] { return kel_vc_MultiAligner_setCornerWindow(&a, 5); }},
      {"minimum area 255", [&] { return kel_vc_MultiAligner_setMinLevelArea(&a, 255); }},
      // Values that a later run would divide by or convert out of range.
      {"spread tolerance 0", [&] { return kel_vc_MultiAligner_setSpreadTolerance(&a, 0.00001); }},
      {"spread tolerance NaN", [&] { return kel_vc_MultiAligner_setSpreadTolerance(&a, nan); }},
      {"spread tolerance 1e9", [&] { return kel_vc_MultiAligner_setSpreadTolerance(&a, 1e9); }},
      {"inlier distance inf", [&] { return kel_vc_MultiAligner_setInlierDistance(&a, INFINITY); }},
      {"inlier distance 1e20", [&] { return kel_vc_MultiAligner_setInlierDistance(&a, 1e20); }},
      {"downscale 0", [&] { return kel_vc_MultiAligner_setDownscale(&a, 0); }},
      {"features per level 0", [&] { return kel_vc_MultiAligner_setFeaturesPerLevel(&a, 0); }},
      {"field of view NaN", [&] { return kel_vc_MultiAligner_setFieldOfView(&a, 0, nan); }},
      {"pyramid hook NULL", [&] { return kel_vc_MultiAligner_setPyramidHook(&a, nullptr, nullptr); }},
  };
  const kel_vc_AlignerSettings before = a.settings;
  for (const Refused& r : refused) EXPECT_EQ(kBad, r.call()) << r.name;
  EXPECT_EQ(0, std::memcmp(&before, &a.settings, sizeof before));
  EXPECT_EQ(0u, kel_vc_MultiAligner_setSubpixel(&a, 7));
  EXPECT_EQ(1, a.settings.subpixel);
  EXPECT_EQ(0u, kel_vc_MultiAligner_setInlierDistance(&a, 3.0));
  EXPECT_EQ(0x240000000ull, a.settings.inlierDistanceSq);
}

// The hooked integer map of an identity model, with a pre-hook that keeps the
// point and no post-hook, is the point itself.
TEST(MultiAligner, HookedIdentityMap) {
  for (int type : {2, 8, 3}) {
    kel_vc_MotionModel m;
    ASSERT_EQ(0u, kel_vc_MotionModel_init(&m, type));
    m.setIdentity(&m);
    auto keep = [](void*, int32_t* x, int32_t* y, int32_t* w, int32_t px, int32_t py, int32_t, int32_t) -> kel_com_Status {
      *x = px, *y = py, *w = 0x8000;
      return 0;
    };
    ASSERT_EQ(0u, kel_vc_MotionModel_setPointHooks(&m, nullptr, keep, nullptr, nullptr));
    int32_t x = 0, y = 0;
    EXPECT_EQ(0u, m.mapPointInt(&m, &x, &y, 10, 20)) << type;
    EXPECT_EQ(10, x);
    EXPECT_EQ(20, y);
    // A hook that sends the point to infinity is refused, nothing written.
    auto infinite = [](void*, int32_t* x, int32_t* y, int32_t* w, int32_t, int32_t, int32_t, int32_t) -> kel_com_Status {
      *x = 1, *y = 1, *w = 0;
      return 0;
    };
    ASSERT_EQ(0u, kel_vc_MotionModel_setPointHooks(&m, nullptr, infinite, nullptr, nullptr));
    if (type != 3) {
      x = y = 7;
      EXPECT_EQ(kBad, m.mapPointQ15(&m, &x, &y, 10, 20)) << type;
      EXPECT_EQ(7, x);
    }
  }
}

TEST(MultiAligner, GetterCases) {
  const Sequence s = makeSequence(kW, kH, translations(3, 2.0, 1.0));
  Ctx ctx;
  kel_vc_MultiAligner a;
  ASSERT_EQ(0u, kel_vc_MultiAligner_init(&a, &ctx.m));
  ASSERT_EQ(0u, kel_vc_MultiAligner_setModelType(&a, 6));
  ASSERT_EQ(0u, kel_vc_MultiAligner_setup(&a, kW, kH, 3));
  for (const cv::Mat& f : s.frames) {
    const kel_com_Image img = greyFrame(f);
    ASSERT_EQ(0u, kel_vc_MultiAligner_run(&a, &img));
  }
  kel_vc_AffineQ15 last, at0;
  ASSERT_EQ(0u, kel_vc_MultiAligner_getLastMotion(&a, &last));
  ASSERT_EQ(0u, kel_vc_MultiAligner_getMotionAt(&a, &at0, 0));
  EXPECT_NEAR(last.tx, at0.tx, 4);
  EXPECT_NEAR(last.ty, at0.ty, 4);
  kel_vc_AffineQ15 v;
  EXPECT_EQ(kBad, kel_vc_MultiAligner_getModelAt(&a, &v, 3));
  EXPECT_EQ(kBad, kel_vc_MultiAligner_getMotionAt(&a, &v, 2));
  EXPECT_EQ(kBad, kel_vc_MultiAligner_getCurrentModel(&a, nullptr));
  kel_com_Image* levels = nullptr;
  ASSERT_EQ(0u, kel_vc_MultiAligner_getLevelImages(&a, &levels, 0));
  EXPECT_EQ(kW, levels[0].width);
  // A singular prior: identity and 0x80000000.
  kel_vc_Transform zero{};
  EXPECT_EQ(0x80000000u, kel_vc_MultiAligner_setNextPrior(&a, &zero));
  EXPECT_EQ(1.0, a.nextPrior.m[0]);
  EXPECT_EQ(0.0, a.nextPrior.m[2]);
  // setCurrentModel(NULL): models[0] becomes the identity.
  ASSERT_EQ(0u, kel_vc_MultiAligner_setCurrentModel(&a, nullptr));
  EXPECT_EQ(0x8000, a.models[0].payload.affine.a);
  EXPECT_EQ(0, a.models[0].payload.affine.tx);
  kel_vc_MultiAligner_setKeepReference(&a, 0);
  EXPECT_EQ(kState, kel_vc_MultiAligner_setCurrentModel(&a, nullptr));
  EXPECT_EQ(0u, kel_vc_MultiAligner_reset(&a));

  // Type 3 with a zero quaternion reads as the identity matrix.
  kel_vc_MultiAligner r;
  ASSERT_EQ(0u, kel_vc_MultiAligner_init(&r, &ctx.m));
  ASSERT_EQ(0u, kel_vc_MultiAligner_setModelType(&r, 3));
  ASSERT_EQ(0u, kel_vc_MultiAligner_setup(&r, kW, kH, 2));
  kel_vc_Transform t;
  ASSERT_EQ(0u, kel_vc_MultiAligner_getCurrentTransform(&r, &t));
  EXPECT_EQ(M3({1, 0, 0, 0, 1, 0, 0, 0, 1}), of(t));
  EXPECT_EQ(0u, kel_vc_MultiAligner_reset(&r));
}

// The pyramid hook sees every new level 0; the feature hook every feature
// copy of every older image that is fed.
TEST(MultiAligner, PyramidAndFeatureHooks) {
  const Sequence s = makeSequence(kW, kH, translations(3, 2.0, 1.0));
  Ctx ctx;
  kel_vc_MultiAligner a;
  ASSERT_EQ(0u, kel_vc_MultiAligner_init(&a, &ctx.m));
  kel_vc_MultiAligner_setModelType(&a, 2);
  struct Counts {
    int pyramids = 0, features = 0, badImage = 0;
  } counts;
  ASSERT_EQ(0u, kel_vc_MultiAligner_setPyramidHook(&a, &counts, [](void* u, kel_com_Image* levels) -> kel_com_Status {
    static_cast<Counts*>(u)->pyramids += levels[0].width == kW;
    return 0;
  }));
  ASSERT_EQ(0u, kel_vc_MultiAligner_setFeatureHook(
                    &a, &counts, [](void* u, kel_vc_Feature*, int32_t, int32_t, int32_t image) -> kel_com_Status {
                      Counts* c = static_cast<Counts*>(u);
                      c->features += 1;
                      c->badImage += image < 0 || image > 1;
                      return 0;
                    }));
  ASSERT_EQ(0u, kel_vc_MultiAligner_setup(&a, kW, kH, 3));
  for (const cv::Mat& f : s.frames) {
    const kel_com_Image img = greyFrame(f);
    ASSERT_EQ(0u, kel_vc_MultiAligner_run(&a, &img));
  }
  // First run: the newest image and two copies; then one new image per run.
  EXPECT_EQ(3 + 2, counts.pyramids);
  EXPECT_GT(counts.features, 3 * 2 * 20);
  EXPECT_EQ(0, counts.badImage);
  EXPECT_EQ(0u, kel_vc_MultiAligner_reset(&a));
}

// Every allocation of a setup may fail: 0x80000004, nothing leaked (ASan), and
// the record still releases and sets up afterwards.
TEST(MultiAligner, SetupUnderFailingAllocations) {
  Ctx ctx;
  for (int type : {6, 8, 18}) {
    for (int nth = 1;; ++nth) {
      kel_vc_MultiAligner a;
      ASSERT_EQ(0u, kel_vc_MultiAligner_init(&a, &ctx.m));
      kel_vc_MultiAligner_setModelType(&a, type);
      kel_vc_MultiAligner_setFeaturesPerLevel(&a, 8);
      kel_com_MemTesting_failAfter(nth, 0);
      const kel_com_Status st = kel_vc_MultiAligner_setup(&a, 160, 120, 3);
      kel_com_MemTesting_failAfter(0, 0);
      if (st == 0) {
        EXPECT_EQ(0u, kel_vc_MultiAligner_reset(&a));
        EXPECT_GT(nth, 10) << type;
        break;
      }
      EXPECT_EQ(0x80000004u, st) << "type " << type << " allocation " << nth;
      EXPECT_EQ(0u, kel_vc_MultiAligner_reset(&a));
      ASSERT_LT(nth, 2000);
    }
  }
}

}  // namespace
