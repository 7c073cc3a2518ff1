// The attitude smoother on its own, driven with synthetic batches whose true
// rotation is known: the first nine frames trust gravity alone, later frames
// are re-propagated three batches behind and carried forward by the newest
// samples, and a change of gravity reaches the output three batches late.
#include "engine/alignkit/attitude_smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kSamples = 8;
constexpr double kHalfStep = 0.005;

struct Smoother {
  kel_com_MemCtx ctx;
  std::unique_ptr<kel_vc_AttitudeSmoother> s{new kel_vc_AttitudeSmoother};
  explicit Smoother(int32_t mode) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    EXPECT_EQ(KEL_COM_OK, kel_vc_AttitudeSmoother_init(s.get(), &ctx));
    EXPECT_EQ(KEL_COM_OK, kel_vc_AttitudeSmoother_reset(s.get()));
    s->correctionMode = mode;
  }
  ~Smoother() { kel_vc_AttitudeSmoother_destroy(s.get()); }
  // One batch of kSamples equal samples turning at `rate` about body y.
  void feed(double rate, const double gravity[3]) {
    std::vector<double> b(kSamples * 4, 0.0);
    for (int i = 0; i < kSamples; ++i) {
      b[4 * i + 1] = rate;
      b[4 * i + 3] = kHalfStep;
    }
    const double magnetic[3] = {0, 0, 30};
    ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeSmoother_update(s.get(), kSamples,
                                                         reinterpret_cast<const double(*)[4]>(b.data()), gravity,
                                                         magnetic));
  }
  kel_vc_Mat3 rotation() {
    kel_vc_Mat3 m;
    kel_vc_AttitudeSmoother_getRotation(s.get(), m.m);
    return m;
  }
};

// Every sample turns by the unit quaternion (-y sin(rate h), cos(rate h)); the
// samples share one axis, so k batches make the half-angle k * n * rate * h.
kel_vc_Mat3 turnOf(double rate, int batches) {
  const double a = batches * kSamples * rate * kHalfStep;
  const kel_vc_Quat q = {0, -std::sin(a), 0, std::cos(a)};
  kel_vc_Mat3 m;
  kel_vc_Quat_toMat3(&m, &q);
  return m;
}

double maxDiff(const kel_vc_Mat3& a, const kel_vc_Mat3& b) {
  double d = 0;
  for (int i = 0; i < 9; ++i) d = std::max(d, std::fabs(a.m[i] - b.m[i]));
  return d;
}

TEST(AttitudeSmoother, TurnIsPickedUpFromFrameSixOnward) {
  // A steady turn about the gravity axis from the very first batch: frames
  // 0..8 set the attitude from gravity (the identity here), frame 9
  // re-propagates frame 6 from frame 5, so after batch f the unaveraged
  // output holds exactly the turn of frames 6..f.
  //
  // The averaging modes predict from the end of each older frame and replay
  // that frame's own rotation as well, so once every averaged frame lies past
  // frame 6 (batch 18 on) all predictions agree on one batch more.
  const double rate = 0.6;
  const double gravity[3] = {0, -9.8, 0};
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Smoother sm(mode);
    for (int f = 0; f < 30; ++f) {
      sm.feed(rate, gravity);
      if (mode == 2 && f >= 9 && f < 18) continue;
      const int batches = f < 9 ? 0 : mode == 1 ? f - 5 : f - 4;
      EXPECT_LT(maxDiff(sm.rotation(), turnOf(rate, batches)), 1e-6) << "batch " << f;
    }
  }
}

TEST(AttitudeSmoother, GravityChangeReachesTheOutputThreeBatchesLate) {
  // At rest, then the reported gravity tilts at batch 20. The correction
  // works on frame f - 3, so batches 20..22 still show the identity and
  // batch 23 is the first to lean towards the new gravity.
  Smoother sm(1);
  const double upright[3] = {0, -9.8, 0};
  const double tilted[3] = {0, -9.8 * std::cos(0.3), 9.8 * std::sin(0.3)};
  const kel_vc_Mat3 identity = turnOf(0, 0);
  for (int f = 0; f < 20; ++f) sm.feed(0, upright);
  for (int f = 20; f < 23; ++f) {
    sm.feed(0, tilted);
    EXPECT_LT(maxDiff(sm.rotation(), identity), 1e-9) << "batch " << f;
  }
  sm.feed(0, tilted);
  const kel_vc_Mat3 r = sm.rotation();
  EXPECT_GT(maxDiff(r, identity), 1e-3);
  // It leans the right way: the body's down axis moves towards the tilt.
  // World down is (0, -1, 0); in the body frame that is row 1 negated.
  EXPECT_GT(-r.m[5] * tilted[2], 0.0) << r.m[3] << " " << r.m[4] << " " << r.m[5];
}

}  // namespace
