// kel-test-labels: threads
// The lens model: tables against the polynomial and its inverse solved in
// double precision, the point maps as inverses of each other, the barrel case
// whose radial map stops growing inside the table, the rebuild by the engine
// core, and the cell remap against a per-pixel double-precision warp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/api/core.h"
#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "engine/registration/lens_model.h"
#include "engine/render/lens_remap.h"
#include "tests/engine/render/render_test_util.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

using rtest::Img;

struct Coeffs {
  double k[4];
};

double PolyRef(const Coeffs& c, double r) {
  const double r2 = r * r;
  return 1 + c.k[0] * r2 + c.k[1] * r2 * r2 + c.k[2] * r2 * r2 * r2 + c.k[3] * r2 * r2 * r2 * r2;
}

// The radius r with r f(r) = R on the growing branch, by bisection on [0, top].
double InverseRef(const Coeffs& c, double R, double top) {
  double lo = 0, hi = top;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (mid * PolyRef(c, mid) < R ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

struct Model {
  kel_vc_LensModel m;
  explicit Model(const Coeffs& c) {
    kel_vc_LensModel_init(&m, rtest::Ctx());
    EXPECT_EQ(KEL_COM_OK, kel_vc_LensModel_build(&m, static_cast<float>(c.k[0]), static_cast<float>(c.k[1]),
                                                 static_cast<float>(c.k[2]), static_cast<float>(c.k[3])));
  }
  Model() { kel_vc_LensModel_init(&m, rtest::Ctx()); }
  ~Model() { kel_vc_LensModel_destroy(&m); }
};

// Monotone polynomials over the whole table: both factor tables follow the
// polynomial and its exact inverse, and undistorting then distorting a point
// brings it back.
TEST(LensModel, TablesFollowThePolynomialAndItsInverse) {
  struct Case {
    const char* name;
    Coeffs c;
    double tolA;  // linear interpolation of the inverse in R
  } cases[] = {
      {"zero: the identity", {{0, 0, 0, 0}}, 1e-6},
      {"threshold coefficient", {{1e-9, 0, 0, 0}}, 1e-6},
      {"pincushion", {{0.08, 0.01, 0, 0}}, 2e-5},
      {"all four terms", {{0.05, -0.01, 0.004, 0.0005}}, 2e-5},
      {"mild barrel, growing to 2.047", {{-0.05, 0.004, 0, 0}}, 2e-5},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Model model(cs.c);
    ASSERT_EQ(KEL_VC_LENS_TABLE_SIZE, model.m.n);
    const double RTop = 2.047 * PolyRef(cs.c, 2.047);
    for (int i = 0; i <= 2047; i += 7) {
      const double r = i / 1000.0;
      // Table B at its own radii is f(r) rounded to float.
      EXPECT_NEAR(PolyRef(cs.c, r), kel_vc_LensModel_inverseFactor(&model.m, static_cast<float>(r)), 2e-6 * (1 + r))
          << "B at " << r;
      EXPECT_NEAR(PolyRef(cs.c, r), kel_vc_LensModel_evaluate(&model.m, static_cast<float>(r)), 2e-6 * (1 + r));
      // A covers the radii R(r) reaches inside the table and repeats its
      // last factor beyond.
      const float a = kel_vc_LensModel_distortFactor(&model.m, static_cast<float>(r));
      if (i == 0) continue;
      if (r < RTop - 0.001) {
        EXPECT_NEAR(InverseRef(cs.c, r, 4.0) / r, a, cs.tolA) << "A at " << r;
      } else if (r > RTop + 0.001) {
        EXPECT_EQ(kel_vc_LensModel_distortFactor(&model.m, 2.047f), a) << "A at " << r;
      }
    }
    // Round trip over a 1000 x 800 image normalised by its half diagonal,
    // corners included: the two tables invert each other to well under a
    // hundredth of a pixel.
    const double W = 1000, H = 800, scale = 1 / std::hypot(W / 2, H / 2);
    double worst = 0;
    for (double y = 0; y < H; y += 37)
      for (double x = 0; x < W; x += 41) {
        double ux, uy, bx, by;
        ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_undistortPoint(&model.m, &ux, &uy, x, y, W, H, scale));
        ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_distortPoint(&model.m, &bx, &by, ux, uy, W, H, scale));
        worst = std::max(worst, std::hypot(bx - x, by - y));
        // Table B moves a point radially from r to R(r).
        const double cx = (W - 1) / 2, cy = (H - 1) / 2, r = std::hypot(x - cx, y - cy) * scale;
        EXPECT_NEAR(r * PolyRef(cs.c, r), std::hypot(ux - cx, uy - cy) * scale, 1e-5);
      }
    EXPECT_LT(worst, 0.01);
  }
}

// The centre is a fixed point of both maps, whatever the lens; an empty
// model maps every point to itself and has factor 1 everywhere.
TEST(LensModel, CentreAndEmptyModelAreFixed) {
  Model strong(Coeffs{{-0.3, 0.05, 0, 0}});
  Model empty;
  for (kel_vc_LensModel* m : {&strong.m, &empty.m}) {
    double x = -1, y = -1;
    ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_distortPoint(m, &x, &y, 319.5, 239.5, 640, 480, 0.0025));
    EXPECT_EQ(319.5, x);
    EXPECT_EQ(239.5, y);
    ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_undistortPoint(m, &x, &y, 319.5, 239.5, 640, 480, 0.0025));
    EXPECT_EQ(319.5, x);
    EXPECT_EQ(239.5, y);
  }
  double x, y;
  ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_undistortPoint(&empty.m, &x, &y, 3, 470, 640, 480, 0.0025));
  EXPECT_EQ(3, x);
  EXPECT_EQ(470, y);
  EXPECT_EQ(1.0f, kel_vc_LensModel_distortFactor(&empty.m, 1.5f));
  EXPECT_EQ(1.0f, kel_vc_LensModel_inverseFactor(&empty.m, 1.5f));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_LensModel_distortPoint(nullptr, &x, &y, 1, 1, 4, 4, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_LensModel_undistortPoint(&strong.m, nullptr, &y, 1, 1, 4, 4, 1));
}

// A negative scale gives a negative table position: both tables clamp it to
// their first entry (factor 1) instead of reading before the table.
TEST(LensModel, NegativeRadiusTakesTheFirstEntry) {
  Model model(Coeffs{{0.1, 0, 0, 0}});
  EXPECT_EQ(1.0f, kel_vc_LensModel_inverseFactor(&model.m, -0.5f));
  EXPECT_EQ(1.0f, kel_vc_LensModel_distortFactor(&model.m, -0.5f));
  double x, y;
  ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_undistortPoint(&model.m, &x, &y, 10, 20, 100, 100, -0.01));
  EXPECT_EQ(10, x);
  EXPECT_EQ(20, y);
}

// R(r) = r - 0.3 r^3 peaks at r* = 1/sqrt(0.9) with R* = 2 r* / 3: B is frozen
// at f(r*) = 2/3 beyond r*, and A, which stops at the first radius past R*,
// repeats its factor at the last radius below R* from there on. Below the
// peak both follow the double-precision polynomial and inverse.
TEST(LensModel, BarrelStopsGrowingInsideTheTable) {
  const Coeffs c{{-0.3, 0, 0, 0}};
  Model model(c);
  const double rStar = 1 / std::sqrt(0.9), RStar = rStar * PolyRef(c, rStar);  // 1.054, 0.703
  const float frozenB = kel_vc_LensModel_inverseFactor(&model.m, 1.2f);
  EXPECT_NEAR(2.0 / 3, frozenB, 1e-3);
  for (float r : {1.06f, 1.5f, 2.0f, 2.047f, 5.0f}) EXPECT_EQ(frozenB, kel_vc_LensModel_inverseFactor(&model.m, r));
  // A's last valid entry is at the last whole thousandth below R*, where the
  // inverse still climbs steeply towards r*.
  const double RLast = std::floor(RStar * 1000) / 1000;
  const float frozenA = kel_vc_LensModel_distortFactor(&model.m, 0.71f);
  EXPECT_NEAR(InverseRef(c, RLast, rStar) / RLast, frozenA, 2e-3);
  for (float R : {0.75f, 1.0f, 2.047f, 9.0f}) EXPECT_EQ(frozenA, kel_vc_LensModel_distortFactor(&model.m, R));
  for (double R : {0.1, 0.4, 0.65}) {
    EXPECT_NEAR(InverseRef(c, R, rStar) / R, kel_vc_LensModel_distortFactor(&model.m, static_cast<float>(R)), 5e-5);
  }
  for (double r : {0.2, 0.8, 1.0}) {
    EXPECT_NEAR(PolyRef(c, r), kel_vc_LensModel_inverseFactor(&model.m, static_cast<float>(r)), 2e-6);
  }
}

// A polynomial whose R falls from the first step on has no growing interval:
// both tables are all ones.
TEST(LensModel, NoGrowingIntervalGivesUnitFactors) {
  Model model(Coeffs{{-2e6, 0, 0, 0}});
  for (float r : {0.0f, 0.0005f, 0.001f, 0.5f, 2.0f}) {
    EXPECT_EQ(1.0f, kel_vc_LensModel_distortFactor(&model.m, r));
    EXPECT_EQ(1.0f, kel_vc_LensModel_inverseFactor(&model.m, r));
  }
}

TEST(LensModel, BuildWithoutMemoryLeavesNoModel) {
  kel_vc_LensModel m;
  kel_vc_LensModel_init(&m, rtest::Ctx());
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_LensModel_build(&m, 0.1f, 0, 0, 0));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(0, m.n);
  EXPECT_EQ(nullptr, m.tables);
  EXPECT_EQ(0.0f, m.k1);
  // Rebuilding reuses the tables and destroy is safe twice.
  EXPECT_EQ(KEL_COM_OK, kel_vc_LensModel_build(&m, 0.1f, 0, 0, 0));
  float* const tables = m.tables;
  EXPECT_EQ(KEL_COM_OK, kel_vc_LensModel_build(&m, 0.2f, 0, 0, 0));
  EXPECT_EQ(tables, m.tables);
  EXPECT_NEAR(1.2, kel_vc_LensModel_inverseFactor(&m, 1.0f), 1e-6);
  EXPECT_EQ(KEL_COM_OK, kel_vc_LensModel_destroy(&m));
  EXPECT_EQ(KEL_COM_OK, kel_vc_LensModel_destroy(&m));
  EXPECT_EQ(0, m.n);
}

// The engine core keeps a model only when some coefficient reaches 1e-9 in
// magnitude; a rebuild replaces the previous model.
TEST(LensModel, CoreRebuildsTheModel) {
  struct Case {
    Coeffs c;
    bool model;
  } cases[] = {
      {{{0, 0, 0, 0}}, false},
      {{{9.9e-10, -9.9e-10, 9.9e-10, -9.9e-10}}, false},
      {{{1e-9, 0, 0, 0}}, true},  // the bound itself is a model
      {{{0, 0, 0, -1e-9}}, true},
      {{{0.1, 0, 0, 0}}, true},
  };
  kel_vc_Core core;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Core_init(&core, rtest::Ctx()));
  EXPECT_EQ(0, core.compositor.lens.n);
  for (const Case& cs : cases) {
    ASSERT_EQ(KEL_COM_OK, kel_vc_Core_setLensDistortion(&core, cs.c.k[0], cs.c.k[1], cs.c.k[2], cs.c.k[3]));
    const kel_vc_LensModel& m = core.compositor.lens;
    EXPECT_EQ(cs.model ? KEL_VC_LENS_TABLE_SIZE : 0, m.n) << cs.c.k[0];
    EXPECT_EQ(cs.model, m.tables != nullptr);
    EXPECT_EQ(cs.model ? static_cast<float>(cs.c.k[0]) : 0.0f, m.k1);
    if (cs.model) {
      EXPECT_NEAR(PolyRef(cs.c, 1), kel_vc_LensModel_inverseFactor(&m, 1.0f), 1e-6);
    }
  }
  EXPECT_EQ(KEL_COM_OK, kel_vc_Core_destroy(&core));
  EXPECT_EQ(nullptr, core.compositor.lens.tables);
}

// Through the engine: start builds the model from the stored coefficients,
// and both end and finalize release it (finalize reports anything left in
// the memory context).
TEST(LensModel, EngineStartBuildsAndEndReleases) {
  std::vector<uint8_t> buffer(static_cast<size_t>(kelvra_Vistacraft_getBufferSize()));
  for (bool end : {true, false}) {
    kelvra_Vistacraft_InitParams p;
    memset(&p, 0, sizeof p);
    p.input_format = "YUV420_SEMIPLANAR";
    p.output_format = "YUV420_SEMIPLANAR";
    p.preview_format = "RGBA8888";
    p.direction = 6;
    p.width = 640;
    p.height = 480;
    p.aovx = 60.0;
    p.aovy = 47.0;
    p.goal_angle = 288.0;
    kelvra_Vistacraft_State* state = nullptr;
    ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_initialize(&state, buffer.data(), static_cast<int32_t>(buffer.size()), &p));
    ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_setDistortion(&state, 0.05, -0.01, 0, 0));
    EXPECT_EQ(0, state->core.compositor.lens.n);
    ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_start(&state));
    EXPECT_EQ(KEL_VC_LENS_TABLE_SIZE, state->core.compositor.lens.n);
    EXPECT_EQ(0.05f, state->core.compositor.lens.k1);
    if (end) {
      int32_t endStatus = -1;
      EXPECT_EQ(KEL_COM_OK, kelvra_Vistacraft_end(&state, 1, &endStatus));
      EXPECT_EQ(nullptr, state->core.compositor.lens.tables);
    }
    EXPECT_EQ(KEL_COM_OK, kelvra_Vistacraft_finalize(&state));
  }
}

// ---- Remap ----

// The remap computed in double precision: the exact source positions of the
// 32 x 32 cells' corners (the centres and half diagonals matched, scaled by
// the smallest corner factor) interpolated bilinearly across each cell, and
// the source sampled bilinearly there. Pixels whose position is not at least
// a pixel inside the source are left out (NaN).
std::vector<double> ReferenceRemap(const Coeffs& c, const Img& src, int dw, int dh) {
  const int dhx = dw / 2, dhy = dh / 2, shx = src.img.width / 2, shy = src.img.height / 2;
  const double g = std::hypot(dhx, dhy), h = std::hypot(shx, shy);
  const double u = std::min({PolyRef(c, 1), PolyRef(c, dhx / g), PolyRef(c, dhy / g)});
  const int cols = (dw + 31) / 32 + 1, rows = (dh + 31) / 32 + 1;
  std::vector<double> nodeX(cols * rows), nodeY(cols * rows);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const double dx = std::min(32 * i, dw) - dhx, dy = std::min(32 * j, dh) - dhy;
      const double R = std::hypot(dx, dy) / g * u;
      const double N = u * (R == 0 ? 1 : InverseRef(c, R, 4.0) / R) * h / g;
      nodeX[j * cols + i] = N * dx + shx;
      nodeY[j * cols + i] = N * dy + shy;
    }
  std::vector<double> out(static_cast<size_t>(dw) * dh, std::nan(""));
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const int i = x / 32, j = y / 32, x0 = 32 * i, y0 = 32 * j;
      const double wx = double(x - x0) / (std::min(x0 + 32, dw) - x0);
      const double wy = double(y - y0) / (std::min(y0 + 32, dh) - y0);
      auto lerp4 = [&](const std::vector<double>& q) {
        const int k = j * cols + i;
        return (1 - wy) * ((1 - wx) * q[k] + wx * q[k + 1]) + wy * ((1 - wx) * q[k + cols] + wx * q[k + cols + 1]);
      };
      const double sx = lerp4(nodeX), sy = lerp4(nodeY);
      if (!(sx >= 1 && sy >= 1 && sx < src.img.width - 2 && sy < src.img.height - 2)) continue;
      const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
      const double fx = sx - ix, fy = sy - iy;
      auto at = [&](int px, int py) { return static_cast<double>(src.at(px, py)); };
      out[static_cast<size_t>(y) * dw + x] = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                                             fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
    }
  return out;
}

// The cells follow the double-precision mesh to within the 8-bit rounding,
// on one thread and on four alike.
TEST(LensRemap, FollowsThePerPixelWarp) {
  struct Case {
    const char* name;
    Coeffs c;
    int sw, sh, dw, dh;
  } cases[] = {
      {"pincushion, same size", {{0.06, 0.01, 0, 0}}, 320, 240, 320, 240},
      {"barrel, reduced and odd", {{-0.12, 0.01, 0, 0}}, 400, 300, 201, 150},
      {"no distortion, reduced", {{0, 0, 0, 0}}, 400, 300, 200, 150},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Model model(cs.c);
    Img src(cs.sw, cs.sh, KEL_COM_PF_UINT8);
    rtest::FillSmoothAll(src);
    const std::vector<double> want = ReferenceRemap(cs.c, src, cs.dw, cs.dh);
    std::vector<uint8_t> outputs[2];
    for (int threads : {1, 4}) {
      rtest::Sched sched = rtest::MakeScheduler(threads);
      model.m.scheduler = threads == 1 ? nullptr : sched.get();
      Img dst(cs.dw, cs.dh, KEL_COM_PF_UINT8);
      ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_remapImage(&model.m, dst.get(), src.get()));
      double worst = 0, sum = 0;
      int count = 0;
      for (int y = 0; y < cs.dh; ++y)
        for (int x = 0; x < cs.dw; ++x) {
          const double w = want[static_cast<size_t>(y) * cs.dw + x];
          if (std::isnan(w)) continue;
          const double d = std::abs(dst.at(x, y) - w);
          worst = std::max(worst, d);
          sum += d;
          ++count;
        }
      EXPECT_GT(count, cs.dw * cs.dh * 9 / 10);
      EXPECT_LT(worst, 1.0);  // the sampler's 7-bit weights and rounding
      EXPECT_LT(sum / count, 0.3);
      outputs[threads == 1 ? 0 : 1] = rtest::Luma(dst);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
  }
}

// Without a model every factor is 1: a remap onto the same size is an exact
// copy, also in place and for semi-planar images. (The cell sampler leaves
// the last column and row, at the source's edge, to its border rule.)
TEST(LensRemap, EmptyModelCopies) {
  Model empty;
  auto inner = [](const Img& m) {
    std::vector<uint8_t> v;
    for (int y = 0; y + 1 < m.img.height; ++y) v.insert(v.end(), m.row(0, y), m.row(0, y) + m.img.width - 1);
    if (m.img.plane[1] != nullptr)
      for (int y = 0; y + 1 < m.chromaRows(); ++y) v.insert(v.end(), m.row(1, y), m.row(1, y) + m.chromaBytes() - 2);
    return v;
  };
  for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR}) {
    Img src(130, 98, f), dst(130, 98, f);
    rtest::FillSmoothAll(src);
    ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_remapImage(&empty.m, dst.get(), src.get()));
    EXPECT_EQ(inner(src), inner(dst));
    const std::vector<uint8_t> before = inner(src);
    ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_remapImage(&empty.m, src.get(), src.get()));
    EXPECT_EQ(before, inner(src));
  }
}

// In place equals through a separate destination.
TEST(LensRemap, InPlaceReadsTheOriginal) {
  Model model(Coeffs{{0.1, 0, 0, 0}});
  Img a(160, 120, KEL_COM_PF_UINT8), b(160, 120, KEL_COM_PF_UINT8);
  rtest::FillSmoothAll(a);
  ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_remapImage(&model.m, b.get(), a.get()));
  ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_remapImage(&model.m, a.get(), a.get()));
  EXPECT_EQ(rtest::Luma(b), rtest::Luma(a));
}

TEST(LensRemap, RefusesWhatTheCellWarpCannotDo) {
  Model model(Coeffs{{0.1, 0, 0, 0}});
  Img y8(64, 64, KEL_COM_PF_UINT8), semi(64, 64, KEL_COM_PF_YUV420_SEMIPLANAR), rgba(64, 64, KEL_COM_PF_RGBA8888);
  rtest::FillSmoothAll(y8);
  memset(semi.row(0, 0), 7, 64);
  const std::vector<uint8_t> before = rtest::Luma(semi);
  kel_com_Image empty;
  kel_com_Image_init(&empty, rtest::Ctx());
  struct Case {
    kel_com_Image* dst;
    const kel_com_Image* src;
    kel_com_Status want;
  } cases[] = {
      {nullptr, y8.get(), KEL_COM_ERROR_BAD_ARGUMENT},
      {semi.get(), nullptr, KEL_COM_ERROR_BAD_ARGUMENT},
      {&empty, y8.get(), KEL_COM_ERROR_BAD_ARGUMENT},
      {semi.get(), rgba.get(), KEL_COM_ERROR_UNSUPPORTED},
      {y8.get(), semi.get(), KEL_COM_ERROR_UNSUPPORTED},
  };
  for (const Case& cs : cases) EXPECT_EQ(cs.want, kel_vc_LensModel_remapImage(&model.m, cs.dst, cs.src));
  EXPECT_EQ(before, rtest::Luma(semi));
  // Tiny images (a zero half size) neither crash nor fail.
  Img one(1, 1, KEL_COM_PF_UINT8), two(2, 2, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_OK, kel_vc_LensModel_remapImage(&model.m, one.get(), y8.get()));
  EXPECT_EQ(KEL_COM_OK, kel_vc_LensModel_remapImage(&model.m, two.get(), one.get()));
}

}  // namespace
