// kel-test-labels: threads
// kel-test-libs: kel_opencv
// The newest image's pyramid, corner features and templates as a task graph:
// the cell plan, the strength scale and ties of the cell selection, and the
// same pyramid, lists and templates whether the graph runs in the caller or
// on a running scheduler.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/alignkit/multi_aligner.h"
#include "tests/support/pools.h"
#include "tests/support/synthetic_scene.h"

namespace {

// OpenCV's own worker threads are no part of what is tested.
const bool kOpenCvSerial = (cv::setNumThreads(0), true);

using namespace kel_test;

struct Ctx {
  kel_com_MemCtx m;
  Ctx() { kel_com_MemCtx_init(&m, nullptr, 0); }
  ~Ctx() { kel_com_MemCtx_destroy(&m); }
};

kel_vc_AlignerSettings defaults() {
  kel_vc_AlignerSettings s{};
  s.downscale = 1;
  s.levelCount = 3;
  s.searchRadius = 3;
  s.patchRadius = 3;
  s.cornerWindow = 4;
  s.featuresPerLevel = 64;
  s.coarseSearch = 1;
  s.subpixel = 1;
  return s;
}

struct Detector {
  kel_vc_CornerDetector d;
  kel_vc_FeatureList list;
  kel_com_Image level;
  Detector(kel_com_MemCtx* ctx, int w, int h, int capacity) {
    kel_vc_FeatureList_init(&list, capacity, ctx);
    kel_com_Image_init(&level, ctx);
    kel_com_Image_create(&level, w, h, nullptr, KEL_COM_PF_UINT8);
    d.list = &list;
    d.image = &level;
    d.capacity = capacity;
    d.border = 9;
    d.splitCells = 0;
    d.strengthScale = 0x4000;
    d.step = d.cellSize = 0;
    d.window = 4;
    kel_com_Image_init(&d.response, ctx);
    d.status.store(0);
  }
  ~Detector() {
    kel_com_Image_destroy(&d.response);
    kel_com_Image_destroy(&level);
    kel_vc_FeatureList_destroy(&list);
  }
};

TEST(AlignerDetect, CellPlanStrengthAndTies) {
  Ctx ctx;
  {
    // 320 x 240 with capacity 256: c = 300, cell 17, step 4.
    Detector det(&ctx.m, 320, 240, 256);
    memset(det.level.plane[0], 0, (size_t)det.level.stride[0] * 240);
    ASSERT_EQ(0u, kel_vc_CornerDetector_submit(&det.d, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(17, det.d.cellSize);
    EXPECT_EQ(4, det.d.step);
    EXPECT_EQ(0, det.list.count);  // a flat level has no corners
  }
  {
    // Too narrow a level: no features, no tasks.
    Detector det(&ctx.m, 23, 100, 16);
    ASSERT_EQ(0u, kel_vc_CornerDetector_submit(&det.d, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, det.list.count);
    EXPECT_EQ(0, det.d.step);
  }
  {
    // Responses placed by hand: one 8 x 8 grid cell per feature.
    Detector det(&ctx.m, 32, 16, 8);
    det.d.cellSize = 16;
    det.d.step = 2;
    ASSERT_EQ(0u, kel_com_Image_create(&det.d.response, 16, 8, nullptr, KEL_COM_PF_INT32));
    for (int r = 0; r < 8; ++r) memset(det.d.response.plane[0] + r * det.d.response.stride[0], 0, 16 * 4);
    auto at = [&](int col, int row) -> int32_t& {
      return ((int32_t*)(det.d.response.plane[0] + row * det.d.response.stride[0]))[col];
    };
    at(2, 1) = 1 << 30;  // left cell: r = isqrt(32768) = 181, strength 90
    at(5, 6) = 1 << 30;  // the same maximum later in the scan wins
    at(12, 3) = 0x7fffffff;  // right cell: r = 215, strength 107
    ASSERT_EQ(0u, kel_vc_CornerDetector_select(&det.d, nullptr));
    ASSERT_EQ(2, det.list.count);
    EXPECT_EQ(107, det.list.items[0].strength);
    EXPECT_EQ(24, det.list.items[0].x);
    EXPECT_EQ(6, det.list.items[0].y);
    EXPECT_EQ(90, det.list.items[1].strength);
    EXPECT_EQ(10, det.list.items[1].x);
    EXPECT_EQ(12, det.list.items[1].y);
    EXPECT_EQ(nullptr, det.d.response.plane[0]);  // the response lives only inside a detection
  }
}

struct Snapshot {
  std::vector<std::vector<uint8_t>> levels;
  std::vector<std::vector<kel_vc_Feature>> lists;
  std::vector<std::vector<uint8_t>> templates;
};

Snapshot detectOnce(const cv::Mat& frame, kel_vc_AlignerSettings s, kel_com_TaskScheduler* sched) {
  Ctx ctx;
  kel_vc_AlignerSlot slot;
  EXPECT_EQ(0u, kel_vc_AlignerSlot_init(&slot, &ctx.m));
  slot.scheduler = sched;
  EXPECT_EQ(0u, kel_vc_AlignerSlot_setup(&slot, frame.cols, frame.rows, &s));
  std::vector<kel_vc_TemplateSet> sets(s.levelCount);
  for (kel_vc_TemplateSet& t : sets) {
    kel_vc_TemplateSet_init(&t, &ctx.m);
    EXPECT_EQ(0u, kel_vc_TemplateSet_setup(&t, &s));
  }
  const kel_com_Image img = greyFrame(frame);
  EXPECT_EQ(0u, kel_vc_AlignerSlot_loadBase(&slot, &img));
  EXPECT_EQ(0u, kel_vc_AlignerSlot_detect(&slot, sets.data()));
  Snapshot snap;
  for (int l = 0; l < s.levelCount; ++l) {
    const kel_com_Image& li = slot.levelImages[l];
    std::vector<uint8_t> bytes;
    for (int y = 0; y < li.height; ++y) bytes.insert(bytes.end(), li.plane[0] + y * li.stride[0], li.plane[0] + y * li.stride[0] + li.width);
    snap.levels.push_back(bytes);
    const kel_vc_FeatureList& fl = slot.featureLists[l];
    snap.lists.emplace_back(fl.items, fl.items + fl.count);
    std::vector<uint8_t> t;
    const int P = 2 * s.patchRadius + 1;
    for (int k = 0; k < fl.count; ++k) {
      const kel_vc_PatchTemplate& pt = sets[l].templates[k];
      t.insert(t.end(), pt.pixels, pt.pixels + P * P);
      t.insert(t.end(), (const uint8_t*)pt.gradX, (const uint8_t*)(pt.gradX + P * P));
      t.insert(t.end(), (const uint8_t*)&pt.inv00, (const uint8_t*)&pt.inv00 + 24);
    }
    snap.templates.push_back(t);
  }
  for (kel_vc_TemplateSet& t : sets) kel_vc_TemplateSet_destroy(&t);
  EXPECT_EQ(0u, kel_vc_AlignerSlot_destroy(&slot));
  return snap;
}

TEST(AlignerDetect, SameGraphResultWithAndWithoutScheduler) {
  Ctx ctx;
  const cv::Mat frame = scenePicture(480, 360, 77);
  Scheduler sched(&ctx.m, 2);
  for (int coarse : {1, 0})
    for (int box : {0, 1}) {
      kel_vc_AlignerSettings s = defaults();
      s.coarseSearch = coarse;
      s.boxHalving = box;
      s.cellSplitting = box;
      const Snapshot a = detectOnce(frame, s, nullptr), b = detectOnce(frame, s, sched.s.get());
      const int featureLevels = coarse ? s.levelCount - 1 : s.levelCount;
      for (int l = 0; l < s.levelCount; ++l) {
        EXPECT_EQ(a.levels[l], b.levels[l]) << "level " << l;
        ASSERT_EQ(a.lists[l].size(), b.lists[l].size()) << "level " << l;
        if (!a.lists[l].empty()) {
          EXPECT_EQ(0, memcmp(a.lists[l].data(), b.lists[l].data(), a.lists[l].size() * sizeof(kel_vc_Feature)));
        }
        EXPECT_EQ(a.templates[l], b.templates[l]) << "level " << l;
        if (l < featureLevels) {
          EXPECT_GT(a.lists[l].size(), 8u) << "level " << l;
        } else {
          EXPECT_EQ(0u, a.lists[l].size()) << "level " << l;
        }
      }
      // Feature positions are Q15 after the template task, weights the strengths.
      for (const kel_vc_Feature& f : a.lists[0]) {
        EXPECT_EQ(0, f.x & 0x7FFF);
        EXPECT_EQ(f.strength, f.reserved1[1]);
      }
    }
}

}  // namespace
