// Test helpers for the planar solver models (rigid and similarity): a solver
// record that owns its memory context, planar motions evaluated with libm,
// and the weighted least-squares fit of two point sets in closed form (the
// Procrustes solution), an oracle independent of the models' sums and
// factorisations.
#ifndef KEL_TESTS_SUPPORT_PLANAR_SOLVER_H
#define KEL_TESTS_SUPPORT_PLANAR_SOLVER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/base/mem.h"
#include "engine/registration/solver.h"

namespace kel_test {

// A solver of one model type over n nodes, destroyed with the object.
struct TypedSolver {
  kel_com_MemCtx mem;
  kel_vc_Solver s;
  TypedSolver(uint32_t type, uint32_t n) {
    kel_com_MemCtx_init(&mem, nullptr, 0);
    kel_vc_Solver_init(&s, &mem);
    EXPECT_EQ(kel_vc_Solver_setType(&s, type, n), KEL_COM_OK);
  }
  ~TypedSolver() { kel_vc_Solver_destroy(&s); }
  TypedSolver(const TypedSolver&) = delete;
  TypedSolver& operator=(const TypedSolver&) = delete;
  int32_t status() {
    int32_t v = -1;
    EXPECT_EQ(kel_vc_Solver_getStatus(&s, &v), KEL_COM_OK);
    return v;
  }
  kel_vc_Transform transform(int32_t i) {
    kel_vc_Transform t = {};
    EXPECT_EQ(kel_vc_Solver_getTransform(&s, &t, i), KEL_COM_OK) << "node " << i;
    return t;
  }
};

struct Pt {
  double x, y;
};

// x -> [[a, -b], [b, a]] x + (tx, ty); a rigid motion has a^2 + b^2 = 1.
struct Planar {
  double a, b, tx, ty;
  static Planar rigid(double theta, double tx, double ty) { return {std::cos(theta), std::sin(theta), tx, ty}; }
  static Planar scaled(double s, double theta, double tx, double ty) {
    return {s * std::cos(theta), s * std::sin(theta), tx, ty};
  }
  Pt apply(Pt p) const { return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; }
  Planar inverse() const {
    const double d = a * a + b * b;
    const Planar r = {a / d, -b / d, 0, 0};
    const Pt t = r.apply({tx, ty});
    return {r.a, r.b, -t.x, -t.y};
  }
};

// A correspondence: point `from` maps onto point `to` under weight w.
struct Match {
  Pt from, to;
  double w;
};

// The planar motion minimising sum of w |T(from) - to|^2, in closed form:
// centre both sets on their weighted centroids, then the rotation (rigid) or
// the scaled rotation (similarity) from the weighted dot and cross sums.
inline Planar fitPlanar(const std::vector<Match>& m, bool rigid) {
  double sw = 0, fx = 0, fy = 0, tx = 0, ty = 0;
  for (const Match& c : m) {
    sw += c.w;
    fx += c.w * c.from.x;
    fy += c.w * c.from.y;
    tx += c.w * c.to.x;
    ty += c.w * c.to.y;
  }
  fx /= sw, fy /= sw, tx /= sw, ty /= sw;
  double dot = 0, cross = 0, norm = 0;
  for (const Match& c : m) {
    const double ux = c.from.x - fx, uy = c.from.y - fy, vx = c.to.x - tx, vy = c.to.y - ty;
    dot += c.w * (ux * vx + uy * vy);
    cross += c.w * (ux * vy - uy * vx);
    norm += c.w * (ux * ux + uy * uy);
  }
  Planar p;
  if (rigid) {
    const double theta = std::atan2(cross, dot);
    p = {std::cos(theta), std::sin(theta), 0, 0};
  } else {
    p = {dot / norm, cross / norm, 0, 0};
  }
  const Pt c = p.apply({fx, fy});
  p.tx = tx - c.x;
  p.ty = ty - c.y;
  return p;
}

// The largest distance between t mapping `from` and `to` over the matches.
inline double worstMapping(const kel_vc_Transform& t, const std::vector<Match>& m) {
  double worst = 0;
  for (const Match& c : m) {
    const double x = t.m[0] * c.from.x + t.m[1] * c.from.y + t.m[2];
    const double y = t.m[3] * c.from.x + t.m[4] * c.from.y + t.m[5];
    worst = std::max(worst, std::hypot(x - c.to.x, y - c.to.y));
  }
  return worst;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_PLANAR_SOLVER_H
