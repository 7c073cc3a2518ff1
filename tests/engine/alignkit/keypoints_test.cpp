// Scale-space keypoints: the response code, blob detection against known
// centres and sizes, the size, tie and cap rules, and the gradient images
// against hypot and atan2.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "engine/alignkit/keypoints.h"
#include "tests/support/pools.h"

namespace {

// A grey picture owned by the test.
struct Grey {
  // Row-major bytes with stride equal to width. img borrows px's buffer, so px must not be resized
  // while img is in use.
  std::vector<uint8_t> px;
  kel_com_Image img{};
  Grey(int w, int h, uint8_t fill = 0) : px((size_t)w * h, fill) {
    img.width = w;
    img.height = h;
    img.format = KEL_COM_PF_UINT8;
    img.external = 1;
    img.plane[0] = px.data();
    img.stride[0] = w;
  }
  // Adds a Gaussian on top of the current contents, then rounds and clamps to 0..255. With fill 40
  // and amp 170, the centre pixel becomes 210.
  void blob(double cx, double cy, double sigma, double amp) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const double v = px[(size_t)y * img.width + x] + amp * std::exp(-r2 / (2 * sigma * sigma));
        px[(size_t)y * img.width + x] = (uint8_t)std::min(255.0, std::max(0.0, std::round(v)));
      }
  }
  // Overwrites every pixel with the low byte of each Mersenne Twister draw, so a seed always gives
  // the same picture.
  void noise(unsigned seed) {
    std::mt19937 rng(seed);
    for (auto& p : px) p = (uint8_t)(rng() & 0xff);
  }
};

class KeypointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_vc_KeypointDetector_init(&det_, &ctx_);
    kel_com_Array_init(&kps_, &ctx_, sizeof(kel_vc_Keypoint));
  }
  void TearDown() override {
    kel_com_Array_destroy(&kps_);
    kel_vc_KeypointDetector_destroy(&det_);
  }
  // Runs setup for the image size on every call, so one fixture can detect on pictures of
  // different sizes. The result is copied out of kps_, which the next call reuses.
  std::vector<kel_vc_Keypoint> detect(const kel_com_Image& img, kel_com_ThreadPool* pool = nullptr) {
    det_.pool = pool;
    kel_vc_KeypointDetector_setup(&det_, img.width, img.height);
    EXPECT_EQ(0u, kel_vc_KeypointDetector_detect(&det_, &kps_, &img));
    const kel_vc_Keypoint* k = static_cast<const kel_vc_Keypoint*>(kps_.items);
    return std::vector<kel_vc_Keypoint>(k, k + kps_.size);
  }
  kel_com_MemCtx ctx_;
  kel_vc_KeypointDetector det_;
  kel_com_Array kps_;
};

TEST(ResponseCode, EveryCodeDecodesAndOrdersLikeItsValue) {
  // Canonical codes (those the encoder produces) of all 65536: decoding and
  // re-encoding gives the code back, and the signed 16-bit order follows the
  // value for positives, puts negatives below, and larger negative magnitudes
  // above smaller ones.
  std::vector<std::pair<int64_t, int16_t>> pos, neg;
  for (int c = 0; c < 65536; ++c) {
    const int16_t code = (int16_t)(uint16_t)c;
    const int64_t v = kel_vc_ResponseCode_decode(code);
    // Codes whose decoded value falls outside int32, or that do not re-encode to themselves, are
    // left out of the order checks.
    if (v < INT32_MIN || v > INT32_MAX) continue;
    if (kel_vc_ResponseCode_encode((int32_t)v) != code) continue;
    ((c & 0x8000) ? neg : pos).push_back({v, code});
  }
  std::sort(pos.begin(), pos.end());
  for (size_t i = 1; i < pos.size(); ++i) ASSERT_LT(pos[i - 1].second, pos[i].second) << pos[i].first;
  std::sort(neg.begin(), neg.end());  // most negative first
  for (size_t i = 1; i < neg.size(); ++i) ASSERT_GT(neg[i - 1].second, neg[i].second) << neg[i].first;
  ASSERT_FALSE(neg.empty());
  // Every canonical negative code is negative as an int16, so all negatives order below all
  // positives.
  for (const auto& n : neg) ASSERT_LT(n.second, 0);
  // Encoding keeps the ten leading bits: the decoded magnitude is within one
  // unit of the shift below the value.
  std::mt19937 rng(7);
  for (int i = 0; i < 100000; ++i) {
    // A signed draw shifted right by 0 to 30 bits covers every magnitude length; the arithmetic
    // shift keeps the sign.
    const int32_t v = (int32_t)rng() >> (rng() % 31);
    const int64_t d = kel_vc_ResponseCode_decode(kel_vc_ResponseCode_encode(v));
    const int64_t mag = std::llabs((int64_t)v);
    // Reads the shift from the five bits above the ten kept ones.
    const int shift = (kel_vc_ResponseCode_encode(v) >> 10) & 31;
    ASSERT_LE(std::llabs(d), mag);
    // Decoding truncates toward zero: it never overshoots, and it falls short by less than
    // 2^shift.
    ASSERT_LT(mag - std::llabs(d), (int64_t)1 << shift);
    // A value that decodes to zero may lose its sign, so only nonzero decodes are checked for it.
    if (d != 0) {
      ASSERT_EQ(v < 0, d < 0) << v;
    }
  }
}

TEST_F(KeypointTest, GaussianBlobsAreFoundAtTheirCentresWithGrowingScale) {
  struct Case {
    double sigma;
  } cases[] = {{2.0}, {3.0}, {4.5}, {6.5}};
  double lastScale = 0;
  for (const Case& c : cases) {
    // The blob centre is off the pixel grid, so only subpixel refinement can land within half a
    // pixel of it.
    Grey g(160, 144, 40);
    const double cx = 77.3, cy = 70.6;
    g.blob(cx, cy, c.sigma, 170);
    const auto kps = detect(g.img);
    ASSERT_FALSE(kps.empty()) << c.sigma;
    // The strongest keypoint near the blob.
    const kel_vc_Keypoint* best = nullptr;
    for (const auto& k : kps) {
      // Keypoint coordinates are Q15 pixels; only candidates within 3 px of the centre (r^2 < 9)
      // are considered.
      const double dx = k.x / 32768.0 - cx, dy = k.y / 32768.0 - cy;
      if (dx * dx + dy * dy < 9 && (best == nullptr || k.strength > best->strength)) best = &k;
    }
    ASSERT_NE(best, nullptr) << c.sigma;
    EXPECT_NEAR(best->x / 32768.0, cx, 0.5) << c.sigma;
    EXPECT_NEAR(best->y / 32768.0, cy, 0.5) << c.sigma;
    // The scale is Q10 and must grow strictly from one sigma to the next.
    const double scale = best->scale / 1024.0;
    EXPECT_GT(scale, lastScale) << c.sigma;
    lastScale = scale;
  }
}

TEST_F(KeypointTest, SidesOf32OrLessGiveNoOctave) {
  kel_vc_ScalePyramid pyr;
  kel_vc_ScalePyramid_init(&pyr, &ctx_);
  // A side of 32 fails with 0x80000000 and leaves no octaves; 33 by 33 is the smallest size that
  // gives one.
  EXPECT_EQ(0x80000000u, kel_vc_ScalePyramid_allocate(&pyr, 32, 400));
  EXPECT_EQ(0x80000000u, kel_vc_ScalePyramid_allocate(&pyr, 400, 32));
  EXPECT_EQ(0, pyr.octaveCount);
  EXPECT_EQ(0u, kel_vc_ScalePyramid_allocate(&pyr, 33, 33));
  EXPECT_EQ(1, pyr.octaveCount);
  EXPECT_EQ(0u, kel_vc_ScalePyramid_allocate(&pyr, 640, 480));
  EXPECT_EQ(4, pyr.octaveCount);  // 480 >> 3 = 60, 480 >> 4 = 30
  kel_vc_ScalePyramid_destroy(&pyr);

  Grey small(32, 32, 40);
  small.blob(16, 16, 2.5, 170);
  // The same side limit holds through the detector: a 32x32 picture yields no keypoints even with
  // a clear blob.
  EXPECT_TRUE(detect(small.img).empty());
}

TEST_F(KeypointTest, A33PixelImageScansRows3To29AndColumns5To23) {
  // One blob inside the scanned window is found; the same blob moved to
  // column 25 (beyond w - 10 = 23) is not.
  Grey in(33, 33, 40);
  in.blob(15, 16, 2.0, 170);
  const auto found = detect(in.img);
  ASSERT_FALSE(found.empty());
  for (const auto& k : found) {
    // The bounds leave one pixel of room beyond the scanned window for the refined positions: x in
    // [4, 24] and y in [2, 30].
    EXPECT_GE(k.x, 4 * 32768);
    EXPECT_LE(k.x, 24 * 32768);
    EXPECT_GE(k.y, 2 * 32768);
    EXPECT_LE(k.y, 30 * 32768);
  }
  Grey out(33, 33, 40);
  out.blob(26, 16, 2.0, 170);
  for (const auto& k : detect(out.img)) EXPECT_LT(k.x, 25 * 32768);
}

TEST_F(KeypointTest, ScaleFollowsTheLevelAndTiesTakeTheLaterCandidateFirst) {
  // Six identical blobs on integer centres: equal strengths, so the output
  // of octave 0 runs in reverse scan order (later rows first).
  Grey g(192, 160, 40);
  const int centres[6][2] = {{40, 40}, {100, 40}, {160, 40}, {40, 110}, {100, 110}, {160, 110}};
  for (const auto& c : centres) g.blob(c[0], c[1], 2.4, 170);
  const auto kps = detect(g.img);
  std::vector<kel_vc_Keypoint> top;
  for (const auto& k : kps)
    if (k.octave == 0 && (top.empty() || k.strength == top.front().strength)) top.push_back(k);
  ASSERT_GE(top.size(), 2u);
  for (size_t i = 1; i < top.size(); ++i) {
    // Combines row and column into one row-major key, which must fall strictly from each tied
    // keypoint to the next.
    const int64_t prev = (int64_t)top[i - 1].y * 1000000 + top[i - 1].x;
    const int64_t cur = (int64_t)top[i].y * 1000000 + top[i].x;
    EXPECT_GT(prev, cur);
  }
  // Octave 0 at the set-up size: the scale is trunc(2^(ds/3) * trunc(2^(l/3) * 1024)), |ds| < 1.
  for (const auto& k : kps) {
    if (k.octave != 0) continue;
    // The base scale of the level in Q10, computed through float and truncated: for level 1,
    // 1.2599 * 1024 = 1290.16 gives 1290.
    const double base = std::trunc((float)std::pow(2.0, k.level / 3.0) * 1024.0f);
    // The refined scale may move the level by less than a third of an octave either way, and never
    // drops below 204.
    EXPECT_GE(k.scale, std::max(204.0, std::floor(base * std::pow(2.0, -1.0 / 3.0))));
    EXPECT_LE(k.scale, std::ceil(base * std::pow(2.0, 1.0 / 3.0)));
    EXPECT_GE(k.level, 1);
    EXPECT_LE(k.level, 3);
  }
}

TEST_F(KeypointTest, EachOctaveKeepsOnlyItsStrongestUpToTheCap) {
  Grey g(256, 192);
  g.noise(3);
  const auto all = detect(g.img);
  // Detects the same picture again with the cap set to 5, so the capped output can be compared
  // with the full one.
  det_.maxPerOctave = 5;
  const auto capped = detect(g.img);
  // Octave indices must stay below 8 for these counters.
  int perOctave[8] = {};
  for (const auto& k : capped) ++perOctave[k.octave];
  int allPerOctave[8] = {};
  for (const auto& k : all) ++allPerOctave[k.octave];
  ASSERT_GT(allPerOctave[0], 5);
  for (int o = 0; o < 8; ++o) EXPECT_EQ(std::min(allPerOctave[o], 5), perOctave[o]);
  // The kept ones are the first of each octave in the uncapped output, in
  // order (strongest first), octave 0 first.
  size_t i = 0;
  int octave = -1, taken = 0;
  // Walks the uncapped output, restarts the count at each new octave, and pairs the first five of
  // each octave with the capped output in order.
  for (const auto& k : all) {
    if (k.octave != octave) {
      octave = k.octave;
      taken = 0;
    }
    if (taken++ >= 5) continue;
    ASSERT_LT(i, capped.size());
    EXPECT_EQ(k.x, capped[i].x);
    EXPECT_EQ(k.strength, capped[i].strength);
    ++i;
  }
  // Within an octave, strength never increases along the output.
  for (size_t j = 1; j < all.size(); ++j)
    if (all[j].octave == all[j - 1].octave) {
      EXPECT_GE(all[j - 1].strength, all[j].strength);
    }
}

TEST_F(KeypointTest, GradientsFollowHypotAndAtan2) {
  Grey g(96, 80);
  g.noise(11);
  g.px[0] = 0;
  det_.pool = nullptr;
  kel_vc_KeypointDetector_setup(&det_, 96, 80);
  // Detection builds the pyramid levels; buildGradients then fills one gradient image per level,
  // and five levels per octave are read below.
  kel_vc_KeypointDetector_detect(&det_, &kps_, &g.img);
  kel_vc_ScalePyramid* pyr = det_.pyramid;
  ASSERT_EQ(0u, kel_vc_ScalePyramid_buildGradients(pyr));
  double worstMag = 0, worstAng = 0;
  for (int o = 0; o < pyr->octaveCount; ++o)
    for (int s = 0; s < 5; ++s) {
      const kel_com_Image& lv = pyr->octaves[o].level[s];
      const kel_com_Image& gr = pyr->octaves[o].gradient[s];
      for (int y = 1; y < lv.height - 1; ++y)
        for (int x = 1; x < lv.width - 1; ++x) {
          auto at = [&](int xx, int yy) {
            // Level samples are uint16, and stride counts bytes.
            return (double)reinterpret_cast<const uint16_t*>(lv.plane[0] + yy * lv.stride[0])[xx];
          };
          const double dx = at(x + 1, y) - at(x - 1, y), dy = at(x, y + 1) - at(x, y - 1);
          // Each gradient pixel is a (magnitude, angle) float pair, hence the offset 2 * x.
          const float* p = reinterpret_cast<const float*>(gr.plane[0] + y * gr.stride[0]) + 2 * x;
          const double h = std::hypot(dx, dy);
          // Where both central differences are zero, magnitude and angle must both be exactly 0.
          if (h == 0) {
            EXPECT_EQ(0.0f, p[0]);
            EXPECT_EQ(0.0f, p[1]);
            continue;
          }
          // Magnitude error is relative to hypot; angle error is measured around the circle, with
          // angles kept in [0, 2pi).
          worstMag = std::max(worstMag, std::fabs(p[0] - h) / h);
          double a = std::atan2(dy, dx);
          if (a < 0) a += 2 * M_PI;
          double d = std::fabs(p[1] - a);
          d = std::min(d, 2 * M_PI - d);
          worstAng = std::max(worstAng, d);
          ASSERT_GE(p[1], 0.0f);
          ASSERT_LT(p[1], (float)(2 * M_PI));
        }
    }
  EXPECT_LT(worstMag, 0.07);
  EXPECT_LT(worstAng, 0.008);
}

TEST_F(KeypointTest, FlatRegionHasZeroGradientAndNoKeypoint) {
  Grey g(64, 64, 90);
  EXPECT_TRUE(detect(g.img).empty());
  ASSERT_EQ(0u, kel_vc_ScalePyramid_buildGradients(det_.pyramid));
  // Away from the blur's border reach the level is exactly flat.
  const kel_com_Image& gr = det_.pyramid->octaves[0].gradient[2];
  // Row 32 of octave 0, level 2, read over columns 16 to 47.
  const float* p = reinterpret_cast<const float*>(gr.plane[0] + 32 * gr.stride[0]);
  for (int x = 16; x < 48; ++x) {
    EXPECT_EQ(0.0f, p[2 * x]);
    EXPECT_EQ(0.0f, p[2 * x + 1]);
  }
}

TEST_F(KeypointTest, PoolAndNoPoolGiveIdenticalKeypointsAndGradients) {
  Grey g(200, 150);
  g.noise(5);
  const auto serial = detect(g.img);
  kel_vc_ScalePyramid_buildGradients(det_.pyramid);
  std::vector<float> serialGrad;
  const kel_com_Image& gs = det_.pyramid->octaves[1].gradient[3];
  for (int y = 1; y < gs.height - 1; ++y) {
    const float* p = reinterpret_cast<const float*>(gs.plane[0] + y * gs.stride[0]);
    // Copies the same span of float pairs from each interior row in both runs, so the two vectors
    // can be compared directly.
    serialGrad.insert(serialGrad.end(), p + 2, p + gs.width - 2);
  }
  kel_test::Pool pool(&ctx_, 3, 16);
  const auto pooled = detect(g.img, &pool.p);
  // buildGradients reads the pyramid's own pool field, which is set apart from det_.pool.
  det_.pyramid->pool = &pool.p;
  kel_vc_ScalePyramid_buildGradients(det_.pyramid);
  // Threading must not change the count, the order or any field of the keypoints.
  ASSERT_EQ(serial.size(), pooled.size());
  for (size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(serial[i].x, pooled[i].x);
    EXPECT_EQ(serial[i].y, pooled[i].y);
    EXPECT_EQ(serial[i].scale, pooled[i].scale);
    EXPECT_EQ(serial[i].strength, pooled[i].strength);
  }
  const kel_com_Image& gp = det_.pyramid->octaves[1].gradient[3];
  std::vector<float> pooledGrad;
  for (int y = 1; y < gp.height - 1; ++y) {
    const float* p = reinterpret_cast<const float*>(gp.plane[0] + y * gp.stride[0]);
    pooledGrad.insert(pooledGrad.end(), p + 2, p + gp.width - 2);
  }
  EXPECT_EQ(serialGrad, pooledGrad);
}

}  // namespace
