// Grid projection maps: node positions, bilinear sampling with clamping, the
// three builders against the formulas evaluated with the C library, and the
// cell-by-cell warp against exact bilinear sampling.
#include "engine/registration/grid_map.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "tests/engine/render/render_test_util.h"

namespace {

struct Map {
  kel_vc_GridMap m;
  Map(int nx, int ny) {
    kel_vc_GridMap_init(&m, rtest::Ctx());
    EXPECT_EQ(KEL_COM_OK, kel_vc_GridMap_create(&m, nx, ny));
  }
  ~Map() { kel_vc_GridMap_destroy(&m); }
  const float* node(int i, int j) const { return m.nodes + 2 * (i * m.nx + j); }
};

kel_vc_Transform T(double tx, double ty) { return kel_vc_Transform{{1, 0, tx, 0, 1, ty, 0, 0, 1}, {0, 0, 0}}; }

TEST(GridMap, NodePositionsAndHomographyDisplacements) {
  Map map(5, 4);
  const int32_t size[2] = {101, 61}, scale[2] = {4, 2};
  const kel_vc_Transform t = T(6, -3);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GridMap_fromHomography(&map.m, size, scale, &t));
  EXPECT_EQ((std::vector<int32_t>{0, 24, 50, 74, 100}), std::vector<int32_t>(map.m.xs, map.m.xs + 5));
  EXPECT_EQ((std::vector<int32_t>{0, 20, 40, 60}), std::vector<int32_t>(map.m.ys, map.m.ys + 4));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) {
      EXPECT_FLOAT_EQ(1.5f, map.node(i, j)[0]);
      EXPECT_FLOAT_EQ(-1.5f, map.node(i, j)[1]);
    }
  const kel_vc_Transform id = T(0, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GridMap_fromHomography(&map.m, size, scale, &id));
  double dx = 1, dy = 1;
  for (double u : {0.0, 0.3, 1.0})
    for (double v : {0.0, 0.77, 1.0}) {
      ASSERT_EQ(KEL_COM_OK, kel_vc_GridMap_sample(&map.m, &dx, &dy, u, v));
      EXPECT_EQ(0.0, dx);
      EXPECT_EQ(0.0, dy);
    }
}

TEST(GridMap, SampleIsBilinearAndClampsToTheBorder) {
  Map map(3, 2);
  for (int k = 0; k < 6; ++k) {
    map.m.nodes[2 * k] = static_cast<float>(k * k);
    map.m.nodes[2 * k + 1] = static_cast<float>(-k);
  }
  struct Case {
    double u, v, dx, dy;
  } cases[] = {
      {1, 1, 25, -5},                                        // the last node
      {0.25, 0.5, 0.5 * (0.5 * 0 + 0.5 * 1) + 0.5 * (0.5 * 9 + 0.5 * 16), -2},  // between four nodes
      {-3, -1, 0, 0},                                        // clamps to the first node
      {7, 0.5, 0.5 * 4 + 0.5 * 25, -3.5},                    // clamps to the last column
  };
  for (const Case& c : cases) {
    double dx, dy;
    ASSERT_EQ(KEL_COM_OK, kel_vc_GridMap_sample(&map.m, &dx, &dy, c.u, c.v));
    EXPECT_NEAR(c.dx, dx, 1e-12) << c.u << "," << c.v;
    EXPECT_NEAR(c.dy, dy, 1e-12) << c.u << "," << c.v;
  }
}

TEST(GridMap, CylinderAndScaledHomographyFollowTheirFormulas) {
  const int32_t size[2] = {200, 120}, out[2] = {240, 150};
  const double f = 180;
  for (int vertical : {1, 0}) {
    Map map(6, 5);
    ASSERT_EQ(KEL_COM_OK, kel_vc_GridMap_fromCylinder(&map.m, size, out, vertical, f));
    const double a = std::atan2(100.0, f), b = std::atan2(60.0, f);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 6; ++j) {
        const double x = map.m.xs[j], y = map.m.ys[i];
        double X, Y;
        if (vertical) {
          const double th = 2 * a * (x - 100) / 200;
          X = f * std::tan(th), Y = (y - 60) / std::cos(th);
        } else {
          const double ph = 2 * b * (y - 60) / 120;
          Y = f * std::tan(ph), X = (x - 100) / std::cos(ph);
        }
        EXPECT_NEAR((X + 120 - x) / 240, map.node(i, j)[0], 1e-6);
        EXPECT_NEAR((Y + 75 - y) / 150, map.node(i, j)[1], 1e-6);
      }
  }
  // Scaled homography: translation scaled by s, perspective divided by s, centred.
  Map map(4, 3);
  const kel_vc_Transform m{{1.1, 0.05, 3, -0.02, 0.9, -2, 1e-3, 2e-3, 1}, {0, 0, 0}};
  const double s = 2;
  ASSERT_EQ(KEL_COM_OK, kel_vc_GridMap_fromScaledHomography(&map.m, size, out, &m, s));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      const double x = 200 * j / 3, y = 120 * i / 2;  // unclamped, not even
      EXPECT_EQ(static_cast<int32_t>(x), map.m.xs[j]);
      const double cx = x - 100, cy = y - 60;
      const double w = m.m[6] / s * cx + m.m[7] / s * cy + 1;
      const double X = (1.1 * cx + 0.05 * cy + 3 * s) / w + 120, Y = (-0.02 * cx + 0.9 * cy - 2 * s) / w + 75;
      EXPECT_NEAR((X - x) / 240, map.node(i, j)[0], 1e-6);
      EXPECT_NEAR((Y - y) / 150, map.node(i, j)[1], 1e-6);
    }
}

TEST(GridMap, WarpSamplesEachCellThroughTheQuadWarp) {
  const int w = 64, h = 48;
  rtest::Img src(w, h, KEL_COM_PF_UINT16), dst(w, h, KEL_COM_PF_UINT16);
  auto s = [&](int x, int y) -> int64_t { return reinterpret_cast<const uint16_t*>(src.row(0, y))[x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) reinterpret_cast<uint16_t*>(src.row(0, y))[x] = static_cast<uint16_t>((x * 1237 + y * 4099) % 60000);
  Map map(5, 4);
  const int32_t size[2] = {w, h}, scale[2] = {w, h};
  const kel_vc_Transform t = T(3, 2);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GridMap_fromHomography(&map.m, size, scale, &t));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GridMap_warp(&map.m, &dst.img, &src.img));
  // Every node samples half a pixel on from its displaced position: a
  // translation by (3.5, 2.5), each cell exactly bilinear.
  for (int y = 2; y < 40; ++y)
    for (int x = 2; x < 56; ++x) {
      const int ix = x + 3, iy = y + 2;
      const int64_t top = (s(ix, iy) + s(ix + 1, iy)) / 2, bottom = (s(ix, iy + 1) + s(ix + 1, iy + 1)) / 2;
      ASSERT_EQ((top + bottom) / 2, reinterpret_cast<uint16_t*>(dst.row(0, y))[x]) << x << "," << y;
    }
  // A source the quad warp has no kernel for: its status ends the warp.
  rtest::Img rgba(w, h, KEL_COM_PF_RGBA8888), rgbaDst(w, h, KEL_COM_PF_RGBA8888);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_GridMap_warp(&map.m, &rgbaDst.img, &rgba.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GridMap_create(&map.m, 0, 3));
}

}  // namespace
