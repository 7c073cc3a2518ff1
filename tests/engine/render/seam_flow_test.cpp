// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Seam flow and seam stage: half the true sub-pixel motion of a textured
// frame on every node, an empty canvas, the path search against an exhaustive
// search of every admissible path, tie and band rules, the mask sides of all
// direction codes (the turned codes against cv::rotate), the two mended
// argument cases, and serial against threaded runs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "engine/render/seam_flow.h"
#include "tests/engine/render/dense_test_util.h"

namespace {

using dtest::Grid;
using rtest::Img;

struct Seam {
  kel_vc_SeamFlow sf;
  kel_com_Image path;
  Seam(int w, int h, int direction, double p1x, double p1y, double p2x, double p2y,
       kel_com_TaskScheduler* sched = nullptr, kel_com_ThreadPool* pool = nullptr) {
    kel_vc_SeamFlow_init(&sf, rtest::Ctx());
    kel_com_Image_init(&path, rtest::Ctx());
    sf.scheduler = sched;
    sf.pool = pool;
    sf.direction = direction;
    sf.seamPath = &path;
    sf.p1x = p1x;
    sf.p1y = p1y;
    sf.p2x = p2x;
    sf.p2y = p2y;
    kel_vc_SeamFlow_configure(&sf, w, h, nullptr, 2);
  }
  ~Seam() {
    kel_vc_SeamFlow_destroy(&sf);
    kel_com_Image_destroy(&path);
  }
  std::vector<int32_t> entries() const {
    const int32_t* p = reinterpret_cast<const int32_t*>(path.plane[0]);
    return std::vector<int32_t>(p, p + path.width);
  }
};

std::vector<uint8_t> Bytes(const Img& m) { return rtest::Luma(m); }

TEST(SeamFlow, TexturedFrameMovedByTGivesEveryNodeMinusHalfT) {
  const int w = 128, h = 96;
  const cv::Mat scene = dtest::Texture(w + 64, h + 64, 41, 1.2);
  const double shifts[][2] = {{0.5, -0.4}, {-0.45, 0.3}, {0.2, 0.5}};
  for (const auto& t : shifts) {
    cv::Mat c, f;
    dtest::ShiftedPair(scene, w, h, t[0], t[1], &c, &f);
    Img canvas(w, h, KEL_COM_PF_UINT8), frame(w, h, KEL_COM_PF_UINT8), mask(w, h, KEL_COM_PF_UINT8);
    dtest::CopyIn(canvas, c);
    dtest::CopyIn(frame, f);
    Seam s(w, h, 6, 64, 0, 64, 96);
    Grid g(w / 8 + 1, h / 8 + 1);
    ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_compute(&s.sf, &g.g, &mask.img, &canvas.img, &frame.img));
    for (int j = 2; j < g.g.height - 2; ++j)
      for (int i = 2; i < g.g.width - 2; ++i) {
        EXPECT_NEAR(-t[0] / 2, g.dx(i, j), 0.1) << "node " << i << "," << j << " t " << t[0] << "," << t[1];
        EXPECT_NEAR(-t[1] / 2, g.dy(i, j), 0.1) << "node " << i << "," << j << " t " << t[0] << "," << t[1];
      }
  }
}

TEST(SeamFlow, EmptyCanvasKeepsTheGridAndCostsEverywhereAlike) {
  const int w = 64, h = 48;
  Img canvas(w, h, KEL_COM_PF_UINT8), frame(w, h, KEL_COM_PF_UINT8), mask(w, h, KEL_COM_PF_UINT8);
  memset(canvas.row(0, 0), 0, w * h);
  dtest::CopyIn(frame, dtest::Texture(w, h, 8));
  memset(mask.row(0, 0), 77, w * h);
  Seam s(w, h, 6, 20, 0, 44, 48);
  Grid g(w / 8 + 1, h / 8 + 1);
  for (int i = 0; i < 2 * g.g.width * g.g.height; ++i) g.g.data[i] = 0.125f * (i % 7) - 0.3f;
  const std::vector<float> before = g.values();
  ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_compute(&s.sf, &g.g, &mask.img, &canvas.img, &frame.img));
  EXPECT_EQ(before, g.values());
  // The cost is 255 throughout: the path is the one the same line gives on a
  // uniform 255 cost.
  Img uniform(w, h, KEL_COM_PF_UINT8), path(h + 1, 1, KEL_COM_PF_INT32);
  memset(uniform.row(0, 0), 255, w * h);
  ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_fitSeam(&s.sf, &path.img, &uniform.img, 48, -24, 0 * 44 - 48 * 20));
  const int32_t* want = reinterpret_cast<const int32_t*>(path.img.plane[0]);
  EXPECT_EQ(std::vector<int32_t>(want, want + h + 1), s.entries());
  for (uint8_t b : Bytes(mask)) ASSERT_TRUE(b == 0 || b == 255);
}

TEST(SeamFlow, UnmaskedWritesTheWholeMaskAndPathForEveryCode) {
  const int w = 40, h = 32;
  Img canvas(w, h, KEL_COM_PF_UINT8), frame(w, h, KEL_COM_PF_UINT8), mask(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(canvas, dtest::Texture(w, h, 1));
  dtest::CopyIn(frame, dtest::Texture(w, h, 2));
  for (int code = 0; code <= 6; ++code) {
    memset(mask.row(0, 0), 77, w * h);
    Seam s(w, h, code, 18, 3, 22, 29);
    ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_computeUnmasked(&s.sf, &mask.img, &canvas.img, &frame.img)) << code;
    for (uint8_t b : Bytes(mask)) ASSERT_TRUE(b == 0 || b == 255) << code;
    EXPECT_EQ((code == 3 || code == 4) ? w + 1 : h + 1, s.path.width) << code;
  }
}

TEST(SeamFlow, AlignedRectangleIsCentredOnMultiplesOfFour) {
  struct Case {
    int x0, w, h;
    kel_com_Rect want;
  } cases[] = {
      {3, 10, 12, {4, 2, 12, 14}},  // two columns over: one each side
      {3, 11, 13, {4, 2, 12, 14}},  // three over: the odd one on the right
      {3, 9, 8, {3, 2, 11, 10}},    // one over: on the right
  };
  Img canvas(24, 24, KEL_COM_PF_UINT8), mask(24, 24, KEL_COM_PF_UINT8);
  dtest::CopyIn(canvas, dtest::Texture(24, 24, 4));
  for (const Case& c : cases) {
    const kel_com_Rect rect = {c.x0, 2, c.x0 + c.w, 2 + c.h};
    Seam s(24, 24, 6, 4, 0, 4, 12);
    kel_vc_SeamFlow_configure(&s.sf, 24, 24, &rect, 2);
    ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_computeUnmasked(&s.sf, &mask.img, &canvas.img, &canvas.img)) << c.w;
    EXPECT_EQ(c.want.x0, s.sf.alignedRect.x0) << c.w;
    EXPECT_EQ(c.want.y0, s.sf.alignedRect.y0) << c.w;
    EXPECT_EQ(c.want.x1, s.sf.alignedRect.x1) << c.w;
    EXPECT_EQ(c.want.y1, s.sf.alignedRect.y1) << c.w;
  }
}

TEST(SeamFlow, YuvCanvasAndFrameWorkOnTheirLuma) {
  const int w = 64, h = 48;
  cv::Mat c, f;
  dtest::ShiftedPair(dtest::Texture(w + 16, h + 16, 12, 1.2), w, h, 0.4, 0.3, &c, &f);
  Img canvas(w, h, KEL_COM_PF_UINT8), frame(w, h, KEL_COM_PF_UINT8);
  Img ycanvas(w, h, KEL_COM_PF_YUV420_SEMIPLANAR), yframe(w, h, KEL_COM_PF_YUV420_SEMIPLANAR);
  dtest::CopyIn(canvas, c);
  dtest::CopyIn(frame, f);
  dtest::CopyIn(ycanvas, c);
  dtest::CopyIn(yframe, f);
  memset(ycanvas.row(1, 0), 200, w * h / 2);
  memset(yframe.row(1, 0), 30, w * h / 2);
  auto run = [&](Img& a, Img& b, std::vector<int32_t>* path, std::vector<uint8_t>* maskBytes) {
    Img mask(w, h, KEL_COM_PF_UINT8);
    Seam s(w, h, 6, 30, 0, 34, 48);
    Grid g(w / 8 + 1, h / 8 + 1);
    EXPECT_EQ(KEL_COM_OK, kel_vc_SeamFlow_compute(&s.sf, &g.g, &mask.img, &a.img, &b.img));
    *path = s.entries();
    *maskBytes = Bytes(mask);
    return g.values();
  };
  std::vector<int32_t> p1, p2;
  std::vector<uint8_t> m1, m2;
  const std::vector<float> g1 = run(canvas, frame, &p1, &m1), g2 = run(ycanvas, yframe, &p2, &m2);
  EXPECT_EQ(g1, g2);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(m1, m2);
  EXPECT_LT(g1[2 * (3 * (w / 8 + 1) + 4)], -0.1f);  // a node in the middle moved
}

TEST(SeamFlow, BadInputIsRefusedWithNothingWritten) {
  const int w = 32, h = 24;
  Img canvas(w, h, KEL_COM_PF_UINT8), frame(w, h, KEL_COM_PF_UINT8), other(w + 8, h, KEL_COM_PF_UINT8),
      rgba(w, h, KEL_COM_PF_RGBA8888), mask(w, h, KEL_COM_PF_UINT8), small(w - 4, h, KEL_COM_PF_UINT8),
      tiny(6, 6, KEL_COM_PF_UINT8), tinyMask(6, 6, KEL_COM_PF_UINT8);
  dtest::CopyIn(canvas, dtest::Texture(w, h, 1));
  dtest::CopyIn(frame, dtest::Texture(w, h, 2));
  dtest::CopyIn(tiny, dtest::Texture(6, 6, 3));
  struct Case {
    const char* why;
    bool grid, configure;
    kel_com_Image *mask, *canvas, *frame;
    kel_com_Status want;
  } cases[] = {
      {"no grid", false, true, &mask.img, &canvas.img, &frame.img, KEL_COM_ERROR_BAD_ARGUMENT},
      {"no mask", true, true, nullptr, &canvas.img, &frame.img, KEL_COM_ERROR_BAD_ARGUMENT},
      {"no canvas", true, true, &mask.img, nullptr, &frame.img, KEL_COM_ERROR_BAD_ARGUMENT},
      {"not configured", true, false, &mask.img, &canvas.img, &frame.img, KEL_COM_ERROR_BAD_STATE},
      {"sizes differ", true, true, &mask.img, &canvas.img, &other.img, KEL_COM_ERROR_BAD_ARGUMENT},
      {"no 8-bit plane", true, true, &mask.img, &rgba.img, &rgba.img, KEL_COM_ERROR_UNSUPPORTED},
      {"mask too small", true, true, &small.img, &canvas.img, &frame.img, KEL_COM_ERROR_BAD_ARGUMENT},
      {"no cell fits", true, true, &tinyMask.img, &tiny.img, &tiny.img, KEL_COM_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    kel_vc_SeamFlow sf;
    kel_com_Image path;
    kel_com_Image_init(&path, rtest::Ctx());
    kel_vc_SeamFlow_init(&sf, rtest::Ctx());
    sf.direction = 6;
    sf.seamPath = &path;
    sf.p1x = sf.p2x = 12;
    sf.p2y = 24;
    const int cw = c.canvas ? c.canvas->width : w, ch = c.canvas ? c.canvas->height : h;
    if (c.configure) kel_vc_SeamFlow_configure(&sf, cw, ch, nullptr, 2);
    Grid g(5, 4);
    g.g.data[3] = 1.5f;
    if (c.mask) memset(c.mask->plane[0], 77, static_cast<size_t>(c.mask->width) * c.mask->height);
    EXPECT_EQ(c.want, kel_vc_SeamFlow_compute(&sf, c.grid ? &g.g : nullptr, c.mask, c.canvas, c.frame)) << c.why;
    if (c.mask) {
      for (int i = 0; i < c.mask->width * c.mask->height; ++i) ASSERT_EQ(77, c.mask->plane[0][i]) << c.why;
    }
    EXPECT_EQ(1.5f, g.g.data[3]) << c.why;
    EXPECT_EQ(nullptr, path.plane[0]) << c.why;
    kel_vc_SeamFlow_destroy(&sf);
  }
}

// ---- The path search against every admissible path.

struct Line {
  double a, b, c;
};

// Scores in the search's units: per row the distance term, and inside the counted rows 8
// times the cost reached, plus 16 and 8 times the cost left beside on a
// sideways step.
struct PathOracle {
  const std::vector<uint8_t>& cost;
  int w, h;
  Line L;
  float u(int i) const { return L.a == 0 ? 0.5f * w : static_cast<float>((-i * L.b - L.c) / L.a); }
  void band(int i, int* lo, int* hi) const {
    const double uu = u(i);
    *lo = static_cast<int>(std::min(std::max(uu - 0.2 * w, 0.2 * w), 0.5 * w));
    *hi = static_cast<int>(std::min(std::max(uu + 0.2 * w, 0.5 * w), 0.8 * w));
  }
  long step(int i, int j, int prev) const {
    const float d = static_cast<float>(j) - u(i);
    const long dist = static_cast<long>(d * d * 0.03125f);
    const bool counted = static_cast<int>(0.2 * h) <= i && i <= static_cast<int>(0.8 * h);
    if (!counted) return dist;
    long s = dist + 8 * cost[i * w + j];
    if (prev != j) s += 16 + 8 * cost[i * w + prev];
    return s;
  }
  // Visits every admissible path with its score.
  void each(const std::function<void(const std::vector<int>&, long)>& f) const {
    std::vector<int> p(h);
    std::function<void(int, long)> rec = [&](int i, long acc) {
      if (i == h) return f(p, acc);
      int lo, hi;
      band(i, &lo, &hi);
      for (int j = lo; j < hi; ++j) {
        // A step comes from a column of the row above that lies in this
        // row's band as well: the band fill overwrites the rest.
        if (i > 0 && (std::abs(j - p[i - 1]) > 1 || p[i - 1] < lo || p[i - 1] >= hi)) continue;
        p[i] = j;
        rec(i + 1, acc + step(i, j, i > 0 ? p[i - 1] : j));
      }
    };
    rec(0, 0);
  }
};

TEST(SeamPath, FitSeamFindsTheExhaustiveMinimum) {
  std::mt19937 rng(2026);
  Seam s(8, 8, 6, 0, 0, 0, 1);
  int unique = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int w = 5 + trial % 3, h = 1 + (trial / 3) % 10;
    std::vector<uint8_t> cost(w * h);
    const int top = trial % 4 == 0 ? 3 : 255;  // small costs make ties and distance matter
    for (auto& c : cost) c = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, top)(rng));
    std::uniform_real_distribution<double> pos(-0.5 * w, 1.5 * w);
    const double p1x = pos(rng), p2x = pos(rng), p1y = -2.0, p2y = h + 2.0;
    const Line L{p2y - p1y, -(p2x - p1x), p1y * p2x - p2y * p1x};
    Img costImg(w, h, KEL_COM_PF_UINT8), path(h + 1, 1, KEL_COM_PF_INT32);
    for (int y = 0; y < h; ++y) memcpy(costImg.row(0, y), &cost[y * w], w);
    ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_fitSeam(&s.sf, &path.img, &costImg.img, L.a, L.b, L.c));
    const int32_t* got = reinterpret_cast<const int32_t*>(path.img.plane[0]);

    const PathOracle o{cost, w, h, L};
    long best = LONG_MAX;
    int count = 0;
    std::vector<int> arg;
    long gotScore = LONG_MAX;  // the best completion of the returned rows 1 .. h - 1
    o.each([&](const std::vector<int>& p, long sc) {
      if (sc < best) {
        best = sc;
        count = 1;
        arg = p;
      } else if (sc == best) {
        ++count;
      }
      bool same = true;
      for (int r = 1; r < h; ++r) same = same && p[r] == got[r];
      if (h == 1) same = p[0] == got[0];
      if (same) gotScore = std::min(gotScore, sc);
    });
    ASSERT_EQ(best, gotScore) << "trial " << trial << " " << w << "x" << h;
    EXPECT_EQ(got[0], got[std::min(1, h)]);
    EXPECT_EQ(got[h], got[h - 1 < 0 ? 0 : h - 1]);
    if (count == 1) {
      ++unique;
      for (int r = (h == 1 ? 0 : 1); r < h; ++r) ASSERT_EQ(arg[r], got[r]) << "trial " << trial << " row " << r;
    }
  }
  EXPECT_GT(unique, 100);
}

TEST(SeamPath, TieAndBandRules) {
  struct Case {
    const char* why;
    int w, h;
    uint8_t cost;
    double p1x, p1y, p2x, p2y;
    int expect;  // every entry
  } cases[] = {
      {"vertical line through the middle", 20, 10, 50, 10, 0, 10, 10, 10},
      {"zero distance around the line: the middle column wins the tie", 40, 6, 9, 23, 0, 23, 6, 20},
      {"middle column too far: the leftmost smallest score", 40, 6, 9, 30, 0, 30, 6, 25},
      {"line far left: the band starts at 0.2w", 40, 8, 0, -100, 0, -100, 8, 8},
      {"line far right: the band ends before 0.8w", 40, 8, 0, 500, 0, 500, 8, 31},
      {"line along the rows (a = 0): the middle column stands in", 30, 7, 4, 0, 3, 30, 3, 15},
  };
  for (const Case& c : cases) {
    Img cost(c.w, c.h, KEL_COM_PF_UINT8), path(c.h + 1, 1, KEL_COM_PF_INT32);
    memset(cost.row(0, 0), c.cost, c.w * c.h);
    Seam s(c.w, c.h, 6, c.p1x, c.p1y, c.p2x, c.p2y);
    const double a = c.p2y - c.p1y, b = -(c.p2x - c.p1x), cc = c.p1y * c.p2x - c.p2y * c.p1x;
    ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_fitSeam(&s.sf, &path.img, &cost.img, a, b, cc)) << c.why;
    const int32_t* p = reinterpret_cast<const int32_t*>(path.img.plane[0]);
    for (int r = 0; r <= c.h; ++r) ASSERT_EQ(c.expect, p[r]) << c.why << " entry " << r;
  }
}

TEST(SeamPath, NarrowCostImagesAreRefusedAndThePathKept) {
  Seam s(8, 8, 6, 2, 0, 2, 8);
  Img path(9, 1, KEL_COM_PF_INT32);
  memset(path.row(0, 0), 0x5A, 36);
  for (int w : {1, 4}) {
    Img cost(w, 8, KEL_COM_PF_UINT8);
    memset(cost.row(0, 0), 1, w * 8);
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_SeamFlow_fitSeam(&s.sf, &path.img, &cost.img, 8, 0, -16)) << w;
  }
  for (int i = 0; i < 36; ++i) ASSERT_EQ(0x5A, path.row(0, 0)[i]);
  // A region too narrow for the search across it: nothing is written.
  Img canvas(4, 16, KEL_COM_PF_UINT8), mask(4, 16, KEL_COM_PF_UINT8);
  memset(canvas.row(0, 0), 9, 64);
  memset(mask.row(0, 0), 77, 64);
  Seam n(4, 16, 6, 2, 0, 2, 16);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_SeamFlow_computeUnmasked(&n.sf, &mask.img, &canvas.img, &canvas.img));
  for (uint8_t b : Bytes(mask)) ASSERT_EQ(77, b);
}

// ---- Mask sides.

cv::Mat RandomCost(int w, int h, uint32_t seed) {
  cv::Mat m(h, w, CV_8U);
  cv::theRNG().state = seed;
  cv::randu(m, 0, 255);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);
  return m;
}

TEST(SeamMask, SidesOfEveryDirectionCode) {
  const int W = 36, H = 28;
  const cv::Mat F = RandomCost(W, H, 5);
  Img cost(W, H, KEL_COM_PF_UINT8);
  dtest::CopyIn(cost, F);
  const double p1x = 15, p1y = 4, p2x = 20, p2y = 25;
  for (int code = 0; code <= 6; ++code) {
    Img mask(W, H, KEL_COM_PF_UINT8);
    Seam s(W, H, code, p1x, p1y, p2x, p2y);
    ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_seamStage(&s.sf, &mask.img, &cost.img)) << code;
    const int side = (code == 4 || code == 5) ? 1 : 0;
    if (code != 3 && code != 4) {
      // Each row split at p - 1: side 1 keeps 0 .. p - 1, side 0 p - 1 .. W - 1.
      const std::vector<int32_t> p = s.entries();
      ASSERT_EQ(H + 1, static_cast<int>(p.size()));
      for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x) {
          const bool on = side ? x <= p[r] - 1 : x >= p[r] - 1;
          ASSERT_EQ(on ? 255 : 0, mask.at(x, r)) << "code " << code << " row " << r << " x " << x;
        }
      continue;
    }
    // Code 3 (4) is code 6 (5) on F turned a quarter clockwise, with the
    // points at (H - y, x), and its mask turned back.
    cv::Mat turned;
    cv::rotate(F, turned, cv::ROTATE_90_CLOCKWISE);
    Img tcost(H, W, KEL_COM_PF_UINT8), tmask(H, W, KEL_COM_PF_UINT8);
    dtest::CopyIn(tcost, turned);
    Seam t(H, W, code == 3 ? 6 : 5, H - p1y, p1x, H - p2y, p2x);
    ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_seamStage(&t.sf, &tmask.img, &tcost.img));
    EXPECT_EQ(t.entries(), s.entries()) << code;
    cv::Mat back;
    cv::rotate(rtest::AsMat(tmask, CV_8U), back, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(0, rtest::MaxAbsDiff(back, rtest::AsMat(mask, CV_8U))) << code;
  }
}

TEST(SeamMask, RowSplitAtTheEnds) {
  struct Case {
    int side, p;
    int ones;  // 255 bytes, at the start (side 1) or the end (side 0)
  } cases[] = {{0, 1, 8}, {0, 0, 8}, {0, 8, 1}, {0, 9, 0}, {1, 0, 0}, {1, 1, 1}, {1, 8, 8}, {1, 9, 8}};
  for (const Case& c : cases) {
    Img mask(8, 1, KEL_COM_PF_UINT8), path(1, 1, KEL_COM_PF_INT32);
    reinterpret_cast<int32_t*>(path.img.plane[0])[0] = c.p;
    kel_vc_SeamMaskArgs args = {&mask.img, &path.img, c.side};
    ASSERT_EQ(KEL_COM_OK, kel_vc_SeamFlow_pathMaskRow(&args, 0, nullptr));
    for (int x = 0; x < 8; ++x) {
      const bool on = c.side ? x < c.ones : x >= 8 - c.ones;
      EXPECT_EQ(on ? 255 : 0, mask.at(x, 0)) << "side " << c.side << " p " << c.p << " x " << x;
    }
  }
}

// ---- Serial against four workers.

TEST(SeamFlow, SerialAndFourWorkersGiveTheSameBits) {
  const int w = 96, h = 72;
  cv::Mat c, f;
  dtest::ShiftedPair(dtest::Texture(w + 32, h + 32, 17), w, h, 0.7, -0.45, &c, &f);
  Img canvas(w, h, KEL_COM_PF_UINT8), frame(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(canvas, c);
  dtest::CopyIn(frame, f);
  rtest::Sched sched = rtest::MakeScheduler(4);
  rtest::Pool pool = rtest::MakePool(4);
  struct Result {
    std::vector<float> grid;
    std::vector<int32_t> path;
    std::vector<uint8_t> mask;
  };
  auto run = [&](bool threaded, int code) {
    Img mask(w, h, KEL_COM_PF_UINT8);
    Seam s(w, h, code, 40, 2, 52, 70, threaded ? sched.get() : nullptr, threaded ? pool.get() : nullptr);
    Grid g(w / 8 + 1, h / 8 + 1);
    EXPECT_EQ(KEL_COM_OK, kel_vc_SeamFlow_compute(&s.sf, &g.g, &mask.img, &canvas.img, &frame.img));
    return Result{g.values(), s.entries(), Bytes(mask)};
  };
  for (int code : {3, 6}) {
    const Result a = run(false, code), b = run(true, code);
    EXPECT_EQ(a.grid, b.grid) << code;
    EXPECT_EQ(a.path, b.path) << code;
    EXPECT_EQ(a.mask, b.mask) << code;
  }

  // The dense aligner's run likewise.
  auto dense = [&](bool threaded) {
    kel_vc_DenseAlign da;
    kel_vc_DenseAlign_init(&da, rtest::Ctx());
    da.scheduler = threaded ? sched.get() : nullptr;
    da.pool = threaded ? pool.get() : nullptr;
    kel_vc_DenseAlign_configure(&da, w, h, nullptr, 2);
    Grid g(7, 5);
    const kel_vc_Transform id = dtest::Translation(0, 0);
    EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_run(&da, &g.g, &canvas.img, &frame.img, &id));
    kel_vc_DenseAlign_destroy(&da);
    return g.values();
  };
  EXPECT_EQ(dense(false), dense(true));
}

}  // namespace
