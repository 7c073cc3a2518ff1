// kel-test-libs: kel_opencv
// Out of memory in the dense aligner and the seam flow: every allocation of a
// run fails in turn. Each call then reports 0x80000004 and leaves the grid and
// the mask as they were, or absorbs the failure and gives the same result as
// an undisturbed run; nothing leaks (ASan).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/render/seam_flow.h"
#include "tests/engine/render/dense_test_util.h"

namespace {

using dtest::Grid;
using rtest::Img;

struct Outcome {
  kel_com_Status status;
  std::vector<float> grid;
  std::vector<uint8_t> mask;
  std::vector<int32_t> path;
  long made;  // allocations the operation asked for
};

// Runs op with the n-th allocation from now failing (n = 0: none).
kel_com_Status Armed(int n, long* made, const std::function<kel_com_Status()>& op) {
  const long before = kel_com_MemTesting_allocCount();
  kel_com_MemTesting_failAfter(n, 0);
  const kel_com_Status st = op();
  kel_com_MemTesting_failAfter(0, 0);
  *made = kel_com_MemTesting_allocCount() - before;
  return st;
}

// Runs `call` with the n-th allocation failing, n = 1, 2, ... until a run
// sees no failure, and checks every run against the undisturbed one.
void FailEachAllocation(const char* what, const std::function<Outcome(int)>& call, const Outcome& untouched) {
  const Outcome clean = call(0);
  ASSERT_EQ(KEL_COM_OK, clean.status) << what;
  int failures = 0;
  for (int n = 1; n < 5000; ++n) {
    const Outcome o = call(n);
    const long made = o.made;
    if (o.status == KEL_COM_ERROR_NO_MEMORY) {
      ++failures;
      EXPECT_EQ(untouched.grid, o.grid) << what << " allocation " << n;
      EXPECT_EQ(untouched.mask, o.mask) << what << " allocation " << n;
    } else {
      ASSERT_EQ(KEL_COM_OK, o.status) << what << " allocation " << n;
      EXPECT_EQ(clean.grid, o.grid) << what << " allocation " << n;
      EXPECT_EQ(clean.mask, o.mask) << what << " allocation " << n;
      EXPECT_EQ(clean.path, o.path) << what << " allocation " << n;
    }
    if (made < n) break;  // the n-th allocation never happened: all were tried
  }
  EXPECT_GT(failures, 3) << what;
}

TEST(DenseMemory, DenseRunReportsEveryFailedAllocation) {
  const int w = 160, h = 64;  // level 0 is wide enough for the block smoothing
  cv::Mat r, m;
  dtest::ShiftedPair(dtest::Scene(w + 32, h + 32, 4), w, h, 0.5, -0.25, &r, &m);
  Img ref(w, h, KEL_COM_PF_UINT8), mov(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(ref, r);
  dtest::CopyIn(mov, m);
  const kel_vc_Transform id = dtest::Translation(0, 0);
  auto call = [&](int n) {
    kel_vc_DenseAlign da;
    kel_vc_DenseAlign_init(&da, rtest::Ctx());
    kel_vc_DenseAlign_configure(&da, w, h, nullptr, 2);
    Grid g(5, 3);
    for (int i = 0; i < 30; ++i) g.g.data[i] = 0.01f * i;
    Outcome o;
    o.status = Armed(n, &o.made, [&] { return kel_vc_DenseAlign_run(&da, &g.g, &ref.img, &mov.img, &id); });
    o.grid = g.values();
    kel_vc_DenseAlign_destroy(&da);
    return o;
  };
  std::vector<float> start(30);
  for (int i = 0; i < 30; ++i) start[i] = 0.01f * i;
  FailEachAllocation("run", call, Outcome{0, start, {}, {}, 0});
}

TEST(DenseMemory, SeamFlowReportsEveryFailedAllocation) {
  const int w = 40, h = 32;
  cv::Mat c, f;
  dtest::ShiftedPair(dtest::Texture(w + 16, h + 16, 9), w, h, 0.3, 0.2, &c, &f);
  Img canvas(w, h, KEL_COM_PF_UINT8), frame(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(canvas, c);
  dtest::CopyIn(frame, f);
  for (int code : {3, 6}) {
    for (bool flow : {true, false}) {
      auto call = [&](int n) {
        Img mask(w, h, KEL_COM_PF_UINT8);
        memset(mask.row(0, 0), 77, w * h);
        kel_com_Image path;
        kel_com_Image_init(&path, rtest::Ctx());
        kel_vc_SeamFlow sf;
        kel_vc_SeamFlow_init(&sf, rtest::Ctx());
        sf.direction = code;
        sf.seamPath = &path;
        sf.p1x = 18;
        sf.p1y = 2;
        sf.p2x = 22;
        sf.p2y = 30;
        kel_vc_SeamFlow_configure(&sf, w, h, nullptr, 2);
        Grid g(w / 8 + 1, h / 8 + 1);
        Outcome o;
        o.status = Armed(n, &o.made, [&] {
          return flow ? kel_vc_SeamFlow_compute(&sf, &g.g, &mask.img, &canvas.img, &frame.img)
                      : kel_vc_SeamFlow_computeUnmasked(&sf, &mask.img, &canvas.img, &frame.img);
        });
        o.grid = g.values();
        o.mask = rtest::Luma(mask);
        if (o.status == KEL_COM_OK) {
          const int32_t* p = reinterpret_cast<const int32_t*>(path.plane[0]);
          o.path.assign(p, p + path.width);
        }
        kel_vc_SeamFlow_destroy(&sf);
        kel_com_Image_destroy(&path);
        return o;
      };
      const Outcome untouched{0, std::vector<float>(2 * (w / 8 + 1) * (h / 8 + 1), 0.f),
                              std::vector<uint8_t>(w * h, 77), {}, 0};
      FailEachAllocation(flow ? "compute" : "computeUnmasked", call, untouched);
    }
  }
}

TEST(DenseMemory, PyramidAndGridCreationReportFailures) {
  Img src(48, 40, KEL_COM_PF_UINT8);
  dtest::CopyIn(src, dtest::Texture(48, 40, 2));
  for (int n = 1; n < 200; ++n) {
    kel_vc_DenseAlign da;
    kel_vc_DenseAlign_init(&da, rtest::Ctx());
    kel_vc_DenseAlign_configure(&da, 48, 40, nullptr, 2);
    long made = 0;
    const kel_com_Status st = Armed(n, &made, [&] { return kel_vc_DenseAlign_setFirstImage(&da, &src); });
    EXPECT_TRUE(st == KEL_COM_OK || st == KEL_COM_ERROR_NO_MEMORY) << n;
    kel_vc_DenseAlign_destroy(&da);
    if (made < n) break;
  }
  kel_vc_FlowGrid g;
  kel_vc_FlowGrid_init(&g, rtest::Ctx());
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_FlowGrid_create(&g, 4, 4));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(nullptr, g.data);
  EXPECT_EQ(KEL_COM_OK, kel_vc_FlowGrid_create(&g, 0, 4));  // no pairs, and destroy is fine
  EXPECT_EQ(KEL_COM_OK, kel_vc_FlowGrid_destroy(&g));
}

}  // namespace
