// The solver dispatcher: its states, its slot defaults and replacement rules,
// and a full feed-solve-reset cycle through the forwarders.
#include "engine/registration/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/base/mem_testing.h"
#include "engine/registration/camera.h"
#include "engine/registration/solver_rigid.h"
#include "engine/registration/solver_rotation.h"
#include "engine/registration/solver_similarity.h"

namespace {

const int kW = 320, kH = 240;
const double kFov = 60.0;

struct SolverTest : ::testing::Test {
  kel_com_MemCtx mem;
  kel_vc_Solver solver;
  void SetUp() override {
    kel_com_MemCtx_init(&mem, nullptr, 0);
    std::memset(&solver, 0x5A, sizeof solver);
    ASSERT_EQ(kel_vc_Solver_init(&solver, &mem), KEL_COM_OK);
  }
  void TearDown() override {
    kel_com_MemTesting_failAfter(0, 0);
    kel_vc_Solver_destroy(&solver);
  }
};

// Every forwarder once, with harmless arguments; the results in slot order.
std::vector<kel_com_Status> callEveryForwarder(kel_vc_Solver* s) {
  kel_vc_HomographyQ15 h = {};
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  int32_t status;
  return {
      kel_vc_Solver_clear(s),
      kel_vc_Solver_addPairInt(s, 0, 1, 2, 1, 3, 4, 1),
      kel_vc_Solver_addPairQ15(s, 0, 32768, 65536, 1, 98304, 131072, 32768),
      kel_vc_Solver_addPairDouble(s, 0, 1, 10, 20, 30, 40, 1),
      kel_vc_Solver_solve(s),
      kel_vc_Solver_getHomographyQ15(s, &h, 1),
      kel_vc_Solver_getTransform(s, &t, 1),
      kel_vc_Solver_setPriorHomographyQ15(s, &h, 1),
      kel_vc_Solver_setPriorTransform(s, &t, 1),
      kel_vc_Solver_setGeometry(s, kW, kH, kFov),
      kel_vc_Solver_getStatus(s, &status),
      kel_vc_Solver_clearPair(s, 0, 1),
      kel_vc_Solver_resize(s, 2),
  };
}

TEST_F(SolverTest, withoutAModelEveryForwarderIsInTheWrongState) {
  EXPECT_EQ(solver.state, nullptr);
  EXPECT_EQ(solver.stateFirst, nullptr);
  EXPECT_EQ(solver.type, 0u);
  EXPECT_EQ(solver.nodeCount, 0u);
  EXPECT_EQ(solver.mem, &mem);
  for (kel_com_Status s : callEveryForwarder(&solver)) EXPECT_EQ(s, KEL_COM_ERROR_BAD_STATE);
  kel_vc_Solver other;
  kel_vc_Solver_init(&other, &mem);
  EXPECT_EQ(kel_vc_Solver_copy(&other, &solver), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(other.state, nullptr);
  // A null record is an argument error, not a crash.
  EXPECT_EQ(kel_vc_Solver_init(nullptr, &mem), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_solve(nullptr), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_setType(nullptr, 4, 2), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_destroy(nullptr), KEL_COM_ERROR_BAD_ARGUMENT);
}

TEST_F(SolverTest, unknownTypeLeavesNoModel) {
  ASSERT_EQ(kel_vc_Solver_setType(&solver, 4, 2), KEL_COM_OK);
  EXPECT_EQ(kel_vc_Solver_setType(&solver, 6, 2), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(solver.state, nullptr);
  EXPECT_EQ(solver.type, 6u);  // stored even when refused
  EXPECT_EQ(solver.nodeCount, 2u);
  int32_t status;
  EXPECT_EQ(kel_vc_Solver_getStatus(&solver, &status), KEL_COM_ERROR_BAD_STATE);
}

TEST_F(SolverTest, rotationTypeSlotsAndDefaults) {
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  EXPECT_NE(solver.state, nullptr);
  EXPECT_EQ(solver.stateFirst, solver.state);
  EXPECT_EQ(solver.type, 4u);
  int32_t status = -1;
  EXPECT_EQ(kel_vc_Solver_getStatus(&solver, &status), KEL_COM_OK);
  EXPECT_EQ(status, KEL_VC_SOLVER_NOT_SOLVED);
  EXPECT_EQ(kel_vc_Solver_clearPair(&solver, 0, 1), KEL_COM_ERROR_UNSUPPORTED);
  kel_vc_HomographyQ15 h = {};
  EXPECT_EQ(kel_vc_Solver_setPriorHomographyQ15(&solver, &h, 1), KEL_COM_OK);

  // A model that leaves slots empty: the priors and the geometry answer 0,
  // every other forwarder 0x80000010.
  const kel_vc_SolverSlots own = solver.slots;
  std::memset(&solver.slots, 0, sizeof solver.slots);
  const std::vector<kel_com_Status> got = callEveryForwarder(&solver);
  solver.slots = own;  // its destroy slot frees the model's arrays
  const std::vector<kel_com_Status> expected = {
      KEL_COM_ERROR_UNSUPPORTED, KEL_COM_ERROR_UNSUPPORTED, KEL_COM_ERROR_UNSUPPORTED, KEL_COM_ERROR_UNSUPPORTED,
      KEL_COM_ERROR_UNSUPPORTED, KEL_COM_ERROR_UNSUPPORTED, KEL_COM_ERROR_UNSUPPORTED, KEL_COM_OK,
      KEL_COM_OK,                KEL_COM_OK,                KEL_COM_ERROR_UNSUPPORTED, KEL_COM_ERROR_UNSUPPORTED,
      KEL_COM_ERROR_UNSUPPORTED};
  EXPECT_EQ(got, expected);
  // Setting the type again fills every slot anew.
  solver.slots.getStatus = nullptr;
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 3), KEL_COM_OK);
  EXPECT_EQ(std::memcmp(&solver.slots, &kel_vc_SolverRotation_model.slots, sizeof solver.slots), 0);
  EXPECT_EQ(static_cast<kel_vc_SolverRotation*>(solver.state)->nodeCount, 3);
}

// The planar types: their own slots, the ones they leave empty (the
// geometry for both, the priors for the similarity) and "not solved" at first.
TEST_F(SolverTest, planarTypeSlotsAndDefaults) {
  struct Case {
    uint32_t type;
    const kel_vc_SolverModel* model;
    bool priors;                // provides the two prior slots (they do nothing)
    kel_com_Status clearPair;   // with arrays for two nodes
  } cases[] = {
      {KEL_VC_SOLVER_RIGID, &kel_vc_SolverRigid_model, true, KEL_COM_OK},
      {KEL_VC_SOLVER_SIMILARITY, &kel_vc_SolverSimilarity_model, false, KEL_COM_ERROR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    // From a rotation solver, whose geometry slot must not survive.
    ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
    ASSERT_EQ(kel_vc_Solver_setType(&solver, c.type, 2), KEL_COM_OK) << c.type;
    EXPECT_EQ(solver.type, c.type);
    EXPECT_EQ(solver.stateFirst, solver.state);
    EXPECT_EQ(std::memcmp(&solver.slots, &c.model->slots, sizeof solver.slots), 0) << c.type;
    EXPECT_EQ(solver.slots.setGeometry, nullptr) << c.type;
    EXPECT_EQ(solver.slots.setPriorTransform != nullptr, c.priors) << c.type;
    EXPECT_EQ(solver.slots.setPriorHomographyQ15 != nullptr, c.priors) << c.type;
    int32_t status = -1;
    EXPECT_EQ(kel_vc_Solver_getStatus(&solver, &status), KEL_COM_OK);
    EXPECT_EQ(status, KEL_VC_SOLVER_NOT_SOLVED) << c.type;

    std::vector<unsigned char> before((unsigned char*)solver.state,
                                      (unsigned char*)solver.state + c.model->stateSize);
    kel_vc_Transform t;
    kel_vc_Transform_setIdentity(&t);
    kel_vc_HomographyQ15 h = {};
    EXPECT_EQ(kel_vc_Solver_setGeometry(&solver, kW, kH, kFov), KEL_COM_OK) << c.type;
    EXPECT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 1), KEL_COM_OK) << c.type;
    EXPECT_EQ(kel_vc_Solver_setPriorHomographyQ15(&solver, &h, 1), KEL_COM_OK) << c.type;
    EXPECT_EQ(std::memcmp(before.data(), solver.state, before.size()), 0) << c.type;
    EXPECT_EQ(kel_vc_Solver_clearPair(&solver, 0, 1), c.clearPair) << c.type;
  }
}

// Exact correspondences of a camera turned by (a0, a1, a2), fed the way the
// registration engine feeds a level: Q15 points, weight min(v, 127) * 256.
void feedTurn(kel_vc_Solver* s, double a0, double a1, double a2, int count) {
  kel_vc_Transform h;  // reference pixels to node-1 pixels
  kel_vc_Camera_anglesToHomography(&h, kW, kH, 0, -a0, -a1, -a2, kFov);
  for (int k = 0; k < count; ++k) {
    const int32_t x0 = 30 + (k * 37) % 260, y0 = 20 + (k * 53) % 200;
    double x1, y1;
    kel_vc_Transform_mapPoint(&h, &x1, &y1, x0, y0);
    ASSERT_EQ(kel_vc_Solver_addPairQ15(s, 0, x0 * 32768, y0 * 32768, 1, (int32_t)std::lround(x1 * 32768),
                                       (int32_t)std::lround(y1 * 32768), 100 * 256),
              KEL_COM_OK);
  }
}

TEST_F(SolverTest, feedSolveAndResetThroughTheSlots) {
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_setGeometry(&solver, kW, kH, kFov), KEL_COM_OK);
  int32_t status;

  struct Case {
    const char* name;
    int count;
    int32_t status;
  } cases[] = {
      {"no correspondences", 0, KEL_VC_SOLVER_SINGULAR},
      {"a single correspondence", 1, KEL_VC_SOLVER_SINGULAR},
      {"two correspondences", 2, KEL_VC_SOLVER_SOLVED},
      {"twenty correspondences", 20, KEL_VC_SOLVER_SOLVED},
  };
  for (const Case& c : cases) {
    kel_vc_Transform prior, out;
    ASSERT_EQ(kel_vc_Solver_clear(&solver), KEL_COM_OK);
    feedTurn(&solver, 0.05, -0.02, 0.01, c.count);
    kel_vc_Transform_setIdentity(&prior);
    ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &prior, 1), KEL_COM_OK);
    ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK) << c.name;
    ASSERT_EQ(kel_vc_Solver_getTransform(&solver, &out, 1), KEL_COM_OK);
    ASSERT_EQ(kel_vc_Solver_getStatus(&solver, &status), KEL_COM_OK);
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status == KEL_VC_SOLVER_SOLVED) {
      // Q15 rounding of the matches leaves about 1e-5 pixel.
      EXPECT_NEAR(out.angles[0], -0.05, 1e-7) << c.name;
      EXPECT_NEAR(out.angles[1], 0.02, 1e-7) << c.name;
      EXPECT_NEAR(out.angles[2], -0.01, 1e-7) << c.name;
    } else {
      // The start angles, those of the identity prior, stay.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.angles[k], 0.0, 1e-12) << c.name;
    }
  }

  // Node 0 is the identity; the Q15 form follows the double form.
  kel_vc_Transform t;
  kel_vc_HomographyQ15 h;
  ASSERT_EQ(kel_vc_Solver_getTransform(&solver, &t, 0), KEL_COM_OK);
  EXPECT_EQ(t.m[0], 1.0);
  EXPECT_EQ(t.m[2], 0.0);
  ASSERT_EQ(kel_vc_Solver_getHomographyQ15(&solver, &h, 1), KEL_COM_OK);
  kel_vc_Solver_getTransform(&solver, &t, 1);
  EXPECT_EQ(h.h[2], (int32_t)std::lround(t.m[2] * 32768));

  // Setting the type again discards every sum: back to "not solved".
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  kel_vc_Solver_getStatus(&solver, &status);
  EXPECT_EQ(status, KEL_VC_SOLVER_NOT_SOLVED);
  kel_vc_Solver_setGeometry(&solver, kW, kH, kFov);
  kel_vc_Solver_solve(&solver);
  kel_vc_Solver_getStatus(&solver, &status);
  EXPECT_EQ(status, KEL_VC_SOLVER_SINGULAR);
}

TEST_F(SolverTest, swappedNodesAndDoubleFeedGiveTheSameSolution) {
  kel_vc_Solver other;
  kel_vc_Solver_init(&other, &mem);
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_setType(&other, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  kel_vc_Solver_setGeometry(&solver, kW, kH, kFov);
  kel_vc_Solver_setGeometry(&other, kW, kH, kFov);
  const double pts[][4] = {{40, 50, 52.5, 47.25}, {200, 30, 213.0, 29.5}, {120, 200, 131.75, 198.0}, {280, 190, 291, 193}};
  for (const auto& p : pts) {
    kel_vc_Solver_addPairDouble(&solver, 0, 1, p[0], p[1], p[2], p[3], 0.5);
    kel_vc_Solver_addPairDouble(&other, 1, 0, p[2], p[3], p[0], p[1], 0.5);
  }
  kel_vc_Solver_solve(&solver);
  kel_vc_Solver_solve(&other);
  kel_vc_Transform a, b;
  kel_vc_Solver_getTransform(&solver, &a, 1);
  kel_vc_Solver_getTransform(&other, &b, 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  kel_vc_Solver_destroy(&other);
}

TEST_F(SolverTest, copyGivesTheSameResults) {
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 3), KEL_COM_OK);
  kel_vc_Solver_setGeometry(&solver, kW, kH, kFov);
  feedTurn(&solver, 0.03, 0.01, -0.02, 10);
  kel_vc_Solver_solve(&solver);

  kel_vc_Solver copy;
  kel_vc_Solver_init(&copy, &mem);
  ASSERT_EQ(kel_vc_Solver_copy(&copy, &solver), KEL_COM_OK);
  EXPECT_EQ(copy.type, 4u);
  EXPECT_EQ(copy.nodeCount, 3u);
  for (int node = 0; node < 3; ++node) {
    kel_vc_Transform a, b;
    kel_vc_Solver_getTransform(&solver, &a, node);
    kel_vc_Solver_getTransform(&copy, &b, node);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << node;
  }
  // The copy has the sums too: solving both again gives the same.
  kel_vc_Solver_solve(&solver);
  kel_vc_Solver_solve(&copy);
  kel_vc_Transform a, b;
  kel_vc_Solver_getTransform(&solver, &a, 1);
  kel_vc_Solver_getTransform(&copy, &b, 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // Copying a solver onto itself changes nothing.
  EXPECT_EQ(kel_vc_Solver_copy(&solver, &solver), KEL_COM_OK);
  EXPECT_NE(solver.state, nullptr);
  kel_vc_Solver_destroy(&copy);
}

TEST_F(SolverTest, resizeTakesTheCountWhateverTheModelSays) {
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  EXPECT_EQ(kel_vc_Solver_resize(&solver, 5), KEL_COM_OK);
  EXPECT_EQ(solver.nodeCount, 5u);
  EXPECT_EQ(kel_vc_Solver_resize(&solver, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(solver.nodeCount, 1u);
  EXPECT_EQ(static_cast<kel_vc_SolverRotation*>(solver.state)->nodeCount, 5);
}

TEST_F(SolverTest, destroyAndFinalizeLeaveSlotsAndType) {
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  EXPECT_EQ(kel_vc_Solver_destroy(&solver), KEL_COM_OK);
  EXPECT_EQ(solver.state, nullptr);
  EXPECT_EQ(solver.type, 4u);
  EXPECT_NE(solver.slots.solve, nullptr);
  EXPECT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_Solver_destroy(&solver), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  EXPECT_EQ(kel_vc_Solver_finalize(&solver), KEL_COM_OK);
  EXPECT_EQ(solver.state, nullptr);
}

TEST_F(SolverTest, outOfMemoryInSetTypeAndSolve) {
  // The first allocation is the model state, the next three its arrays.
  for (int n = 1; n <= 4; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_ERROR_NO_MEMORY) << n;
    kel_com_MemTesting_failAfter(0, 0);
    if (n == 1) {
      EXPECT_EQ(solver.state, nullptr);
    } else {
      // The model exists without arrays: it answers, but has nothing to work on.
      int32_t status;
      EXPECT_EQ(kel_vc_Solver_getStatus(&solver, &status), KEL_COM_OK);
      EXPECT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_ERROR_BAD_STATE);
    }
  }
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2), KEL_COM_OK);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_ERROR_NO_MEMORY);
  kel_com_MemTesting_failAfter(0, 0);
  int32_t status;
  kel_vc_Solver_getStatus(&solver, &status);
  EXPECT_EQ(status, KEL_VC_SOLVER_NO_WORK_MEMORY);
}

}  // namespace
