// Slot preparation: the contrast normalisation's examples, the first slot's
// full masks, the node shifts of the seam refinement by sweep direction (from
// a seam line and a flow grid set by the test), and nodes that stay put when
// deghosting is off.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <vector>

#include "engine/render/dense_align.h"
#include "tests/engine/render/compositor_rig.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

using comptest::Frame;
using comptest::Rig;
using comptest::yawPitch;

// 128 + 32 d / (|d| + 5) for a pixel d above its local mean: flat gives 128;
// a spike of +-100 over a flat 100 raises its own mean by a few levels, and
// every d from 90 to 110 truncates to the same value.
TEST(CompositorPrepare, ContrastNormalisationExamples) {
  struct Case {
    const char* name;
    int spike;
    int expectedCentre;
  };
  const Case cases[] = {{"flat", 100, 128}, {"100 above", 200, 158}, {"100 below", 0, 97}};
  for (const Case& k : cases) {
    rtest::Img img(64, 64, KEL_COM_PF_YUV420_SEMIPLANAR);
    for (int y = 0; y < 64; ++y) memset(img.row(0, y), 100, 64);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) img.row(1, y)[x] = (uint8_t)(40 + x);
    img.at(32, 32) = (uint8_t)k.spike;
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_normaliseContrast(rtest::Ctx(), nullptr, &img.img, &img.img, 3.0));
    EXPECT_EQ(k.expectedCentre, img.at(32, 32)) << k.name;
    EXPECT_EQ(128, img.at(5, 5)) << k.name;
    EXPECT_EQ(128, img.at(60, 20)) << k.name;
    for (int x = 0; x < 64; ++x) ASSERT_EQ(40 + x, img.row(1, 7)[x]) << k.name;  // chroma untouched
  }
}

cv::Mat texture(int w, int h, int seed) {
  cv::Mat m(h, w, CV_8U);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 20, 230);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 2.5);
  return m;
}

struct NodePos {
  int32_t x, y;
};
std::vector<NodePos> sources(const kel_vc_FrameSlot& s) {
  std::vector<NodePos> v;
  for (int32_t i = 0; i < s.cols * s.rows; ++i) v.push_back({s.nodes[i].srcX, s.nodes[i].srcY});
  return v;
}

// Two frames whose content disagrees with their rotations by 12 pixels, so
// that the aligner measures a flow; the second slot's nodes, compared with a
// fresh mesh of its rotation.
int movedNodes(int32_t deform, int32_t deghost) {
  Rig rig;
  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  rig.c->useDeform = deform;
  rig.c->useDeghost = deghost;
  const cv::Mat scene = texture(400, 240, 3);
  Frame a(scene.colRange(0, 320).clone());
  Frame b(scene.colRange(60, 380).clone());
  EXPECT_EQ(KEL_COM_OK, rig.queue(yawPitch(0), a));
  EXPECT_EQ(KEL_COM_OK, rig.queue(yawPitch(10 * M_PI / 180), b));
  EXPECT_EQ(KEL_COM_OK, rig.stop());
  kel_vc_FrameSlot& s = rig.c->slots[1];
  const std::vector<NodePos> after = sources(s);
  kel_vc_Compositor_buildMesh(rig.c, &s, rig.c->startOffset, 1, &s.rotation);
  const std::vector<NodePos> fresh = sources(s);
  int moved = 0;
  for (size_t i = 0; i < after.size(); ++i) moved += after[i].x != fresh[i].x || after[i].y != fresh[i].y;
  return moved;
}

TEST(CompositorPrepare, NodesMoveOnlyWithDeformAndDeghost) {
  EXPECT_GT(movedNodes(1, 1), 0);
  EXPECT_EQ(0, movedNodes(0, 1));
  EXPECT_EQ(0, movedNodes(1, 0));
  EXPECT_EQ(0, movedNodes(0, 0));
}

// The first slot blends outright: both masks 255, every node inside the frame
// at weight 255.
TEST(CompositorPrepare, FirstSlotMasksAreFull) {
  Rig rig;
  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  Frame a(texture(320, 240, 5));
  Frame b(texture(320, 240, 6));
  ASSERT_EQ(KEL_COM_OK, rig.queue(yawPitch(0), a));
  ASSERT_EQ(KEL_COM_OK, rig.queue(yawPitch(8 * M_PI / 180), b));
  EXPECT_EQ(KEL_COM_OK, rig.stop());
  const kel_vc_FrameSlot& s = rig.c->slots[0];
  ASSERT_GT(s.seamMask.width, 0);
  for (const kel_com_Image* m : {&s.seamMask, &s.blendMask})
    for (int y = 0; y < m->height; ++y)
      for (int x = 0; x < m->width; ++x) ASSERT_EQ(255, m->plane[0][y * m->stride[0] + x]) << x << "," << y;
  int inside = 0;
  for (int32_t i = 0; i < s.cols * s.rows; ++i) {
    if (s.nodes[i].valid == 8) {
      ++inside;
      EXPECT_EQ(255, s.nodes[i].weight);
    }
  }
  EXPECT_GT(inside, 10);
}

// A seam line at the middle of the view (between two lines of nodes, then
// exactly on one) and a flow of one reduced pixel everywhere: the nodes on
// the frame's side of the seam move, those on the seam line with them, the
// others keep their sources; every node takes the blend mask's weight.
TEST(CompositorPrepare, SeamSideShiftsByDirection) {
  struct Case {
    int32_t direction;
    bool horizontal;
    bool movesAtOrBeyond;  // position >= the seam moves (else <=)
  };
  const Case cases[] = {{5, true, true}, {6, true, false}, {3, false, true}, {4, false, false}};
  for (const Case& k : cases)
  for (bool onNode : {false, true}) {
    SCOPED_TRACE(testing::Message() << k.direction << (onNode ? ", seam on a line of nodes" : ", seam between nodes"));
    Rig rig(320, 240, 60.0, 0, 80.0, k.direction, k.direction);
    kel_vc_Compositor* c = rig.c;
    kel_vc_FrameSlot* slot = &c->slots[3];
    kel_vc_Transform r;
    kel_vc_Transform_setIdentity(&r);
    double x, y;
    kel_vc_Compositor_projectFrame(c, &x, &y, &r);
    slot->positionX = std::trunc(x);
    slot->positionY = std::trunc(y);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_buildMesh(c, slot, c->startOffset, k.horizontal, &r));
    ASSERT_LT(slot->x0, slot->x1);
    const std::vector<NodePos> before = sources(*slot);
    std::vector<int32_t> validBefore;
    for (int32_t i = 0; i < slot->cols * slot->rows; ++i) validBefore.push_back(slot->nodes[i].valid);

    const int32_t Wv = (64 * (slot->x1 - slot->x0)) >> 3, Hv = (64 * (slot->y1 - slot->y0)) >> 3;
    rtest::Img blend(Wv, Hv, KEL_COM_PF_UINT8);
    for (int j = 0; j < Hv; ++j) memset(blend.row(0, j), 200, (size_t)Wv);
    const int32_t lineLength = (k.horizontal ? Hv : Wv) + 1;
    // Node n of the slot lies at view position 8 n.
    const int32_t span = k.horizontal ? slot->x1 - slot->x0 : slot->y1 - slot->y0;
    const int32_t G = 8 * (span / 2) + (onNode ? 0 : 4);
    rtest::Img line(lineLength, 1, KEL_COM_PF_INT32);
    for (int i = 0; i < lineLength; ++i) reinterpret_cast<int32_t*>(line.row(0, 0))[i] = G;
    kel_vc_FlowGrid grid;
    kel_vc_FlowGrid_init(&grid, rtest::Ctx());
    ASSERT_EQ(KEL_COM_OK, kel_vc_FlowGrid_create(&grid, slot->x1 - slot->x0 + 1, slot->y1 - slot->y0 + 1));
    for (int i = 0; i < grid.width * grid.height; ++i) {
      grid.data[2 * i] = k.horizontal ? 1.0f : 0.0f;
      grid.data[2 * i + 1] = k.horizontal ? 0.0f : 1.0f;
    }
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_weighNodes(c, slot, &r, &blend.img, &line.img, &grid, c->startOffset,
                                                       k.horizontal));
    int moved = 0, kept = 0, onSeam = 0;
    for (int32_t j = slot->y0; j <= slot->y1; ++j) {
      for (int32_t i = slot->x0; i <= slot->x1; ++i) {
        const int32_t idx = j * slot->cols + i;
        if (validBefore[idx] < 1) continue;
        const int32_t col = std::min((64 * (i - slot->x0)) >> 3, Wv - 1);
        const int32_t row = std::min((64 * (j - slot->y0)) >> 3, Hv - 1);
        const int32_t pos = k.horizontal ? col : row;
        const bool shouldMove = k.movesAtOrBeyond ? pos >= G : pos <= G;
        onSeam += pos == G;
        const bool didMove = before[idx].x != slot->nodes[idx].srcX || before[idx].y != slot->nodes[idx].srcY;
        EXPECT_EQ(shouldMove, didMove) << i << "," << j;
        moved += didMove;
        kept += !didMove;
        // A shift of 8 canvas pixels moves the source by about 8 frame pixels.
        if (didMove) {
          const double d = (k.horizontal ? slot->nodes[idx].srcX - before[idx].x : slot->nodes[idx].srcY - before[idx].y) / 4096.0;
          EXPECT_NEAR(-8.0, d, 1.5);
        }
        if (slot->nodes[idx].valid == 8) { EXPECT_EQ(200, slot->nodes[idx].weight); }
      }
    }
    EXPECT_GE(moved, 3);
    EXPECT_GE(kept, 3);
    EXPECT_EQ(onNode, onSeam > 0);
    kel_vc_FlowGrid_destroy(&grid);
  }
}

}  // namespace
