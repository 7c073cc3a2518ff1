// Descriptors and distances: the distances against OpenCV's norms and double
// sums, the sampling pattern and comparison table, the normalisation of each
// type, rotation behaviour on an image turned by cv::rotate, and the pool.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "common/base/mem.h"
#include "engine/alignkit/descriptors.h"
#include "engine/alignkit/feature_matcher.h"
#include "tests/support/pools.h"
#include "tests/support/synthetic_scene.h"

namespace {

// Checks the descriptor code against independent references: distances against OpenCV norms and
// double-precision sums, the fixed sampling pattern and comparison table against pinned values and
// counts, and extraction on synthetic scene pictures through a feature matcher. randomRecord
// zeroes a whole record, then fills only the body bytes a given kind uses: 128 random bytes for
// bit strings, 43 int16 values over their full range, or 128 floats in [-0.4, 0.4). The
// ExtractTest fixture owns one matcher per test and copies each list's records into a vector
// before destroying the list. Extraction on a thread pool is compared byte for byte with serial
// extraction.
kel_vc_FeatureDescriptor randomRecord(std::mt19937& rng, int kind) {
  kel_vc_FeatureDescriptor r;
  std::memset(&r, 0, sizeof(r));
  if (kind == 0) {
    for (int k = 0; k < 128; ++k) r.body[k] = (uint8_t)rng();
  } else if (kind == 1) {
    int16_t* v = reinterpret_cast<int16_t*>(r.body);
    std::uniform_int_distribution<int> d(-32768, 32767);
    for (int k = 0; k < 43; ++k) v[k] = (int16_t)d(rng);
  } else {
    float* v = reinterpret_cast<float*>(r.body);
    std::uniform_real_distribution<float> d(-0.4f, 0.4f);
    for (int k = 0; k < 128; ++k) v[k] = d(rng);
  }
  return r;
}

// The bound 1 << 30 is above any possible count of 1024 bits, so the Hamming distance runs through
// every block and must equal the full NORM_HAMMING over the 128 bytes. The int16 L1 is compared
// with NORM_L1 over 43 CV_16S values. Every 50th round copies one record over the other so that
// the zero case is covered for each distance.
TEST(DescriptorDistance, HammingAndInt16L1EqualOpenCvNorms) {
  std::mt19937 rng(1);
  for (int i = 0; i < 500; ++i) {
    kel_vc_FeatureDescriptor a = randomRecord(rng, 0), b = randomRecord(rng, 0);
    if (i % 50 == 0) b = a;  // identical records: 0
    const cv::Mat ma(1, 128, CV_8U, a.body), mb(1, 128, CV_8U, b.body);
    ASSERT_EQ((int)cv::norm(ma, mb, cv::NORM_HAMMING), kel_vc_Descriptor_distanceHamming(&a, &b, 1 << 30));
    kel_vc_FeatureDescriptor c = randomRecord(rng, 1), d = randomRecord(rng, 1);
    if (i % 50 == 1) d = c;
    const cv::Mat mc(1, 43, CV_16S, c.body), md(1, 43, CV_16S, d.body);
    ASSERT_EQ((int)cv::norm(mc, md, cv::NORM_L1), kel_vc_Descriptor_distanceL1Int16(&c, &d, 0));
  }
}

// The bits are counted in 16-byte blocks. With bound 0, block 0 alone already gives 1, which is
// beyond the bound, so the count stops at 1. With bound 1, block 0's count of 1 is not beyond it,
// so counting goes on until block 5 brings the total to 9. A bound of 1000 is never passed, so all
// blocks are counted and the result is still 9.
TEST(DescriptorDistance, HammingStopsAfterTheFirstBlockBeyondTheBound) {
  kel_vc_FeatureDescriptor a, b;
  std::memset(&a, 0, sizeof(a));
  std::memset(&b, 0, sizeof(b));
  b.body[3] = 0x01;     // one bit in block 0
  b.body[16 * 5] = 0xff;  // eight in block 5
  EXPECT_EQ(1, kel_vc_Descriptor_distanceHamming(&a, &b, 0));
  EXPECT_EQ(9, kel_vc_Descriptor_distanceHamming(&a, &b, 1));
  // Bytes 144 on are not part of the bits.
  b.body[200] = 0xff;
  EXPECT_EQ(9, kel_vc_Descriptor_distanceHamming(&a, &b, 1000));
}

// The float L1 over the first 43 values comes back scaled by 4096. The 128-value L1 is unscaled,
// and the cosine is returned as (1 - dot) * 1048576 over 43 values. Each tolerance is n * 6e-8
// times the size of the sum, with the cosine's taken from the sum of absolute products because the
// dot product can cancel. The + 1 allows for rounding to an integer.
TEST(DescriptorDistance, FloatDistancesAreWithinRoundingOfDoubleSums) {
  std::mt19937 rng(2);
  for (int i = 0; i < 500; ++i) {
    kel_vc_FeatureDescriptor a = randomRecord(rng, 2), b = randomRecord(rng, 2);
    const float* p = reinterpret_cast<const float*>(a.body);
    const float* q = reinterpret_cast<const float*>(b.body);
    double l1 = 0, l128 = 0, dot = 0;
    for (int k = 0; k < 43; ++k) {
      l1 += std::fabs((double)p[k] - q[k]);
      dot += (double)p[k] * q[k];
    }
    for (int k = 0; k < 128; ++k) l128 += std::fabs((double)p[k] - q[k]);
    // 43 or 128 float additions: relative error below n * 2^-24 of the sum.
    EXPECT_NEAR(l1 * 4096, kel_vc_Descriptor_distanceL1Float(&a, &b, 0), l1 * 4096 * 43 * 6e-8 + 1);
    EXPECT_NEAR(l128, kel_vc_Descriptor_distanceL1Float128(&a, &b, 0), l128 * 128 * 6e-8 + 1);
    double absDot = 0;
    for (int k = 0; k < 43; ++k) absDot += std::fabs((double)p[k] * q[k]);
    EXPECT_NEAR((1 - dot) * 1048576, kel_vc_Descriptor_distanceCosine(&a, &b, 0), absDot * 43 * 6e-8 * 1048576 + 1);
  }
}

// Types 1, 2 and 3 each have their own distance, while type 0 and any other value, including 4 and
// -1, fall to the 128-float L1. The type is stored exactly as given even when it is out of range.
TEST(DescriptorList, SetTypeChoosesTheDistance) {
  struct Case {
    int32_t type;
    kel_vc_DescriptorDistance distance;
  } cases[] = {{1, kel_vc_Descriptor_distanceL1Float},     {2, kel_vc_Descriptor_distanceL1Int16},
               {3, kel_vc_Descriptor_distanceHamming},     {0, kel_vc_Descriptor_distanceL1Float128},
               {4, kel_vc_Descriptor_distanceL1Float128},  {-1, kel_vc_Descriptor_distanceL1Float128}};
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_vc_DescriptorList list;
  kel_vc_DescriptorList_init(&list, &ctx);
  EXPECT_EQ(nullptr, list.distance);  // no default until setType
  for (const Case& c : cases) {
    kel_vc_DescriptorList_setType(&list, c.type);
    EXPECT_EQ(c.type, list.type);
    EXPECT_EQ(c.distance, list.distance) << c.type;
  }
  kel_vc_DescriptorList_destroy(&list);
}

// Point 0 is the centre and ring i holds points 1 + 6i to 6 + 6i. Each ring's levelOffset must
// equal 3 * log2 of its ring field. The 45 orientation pairs are every unordered pair within each
// of the three outer rings, 3 * C(6, 2) = 15 * 3. Each pair's vector is the difference divided by
// its squared length.
TEST(DescriptorPattern, RingRadiiAndTheFortyFivePairs) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_vc_DescriptorExtractor ex;
  kel_vc_DescriptorExtractor_init(&ex, &ctx);
  kel_vc_DescriptorExtractor_initPattern(&ex);
  const double radii[7] = {2.0, 2.7496, 3.7802, 5.1970, 7.1448, 9.8227, 13.5043};
  EXPECT_EQ(0.0f, ex.pattern[0].x);
  EXPECT_EQ(0.0f, ex.pattern[0].y);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 6; ++j) {
      const kel_vc_PatternPoint& p = ex.pattern[1 + 6 * i + j];
      EXPECT_NEAR(radii[i], std::hypot(p.x, p.y), 1e-4) << i << " " << j;
      EXPECT_NEAR(3 * std::log2(p.ring), p.levelOffset, 1e-5);
      // Even rings are turned by 30 degrees.
      const double a = std::atan2(p.y, p.x), expect = (i % 2 == 0 ? M_PI / 6 : 0) + j * M_PI / 3;
      EXPECT_NEAR(0, std::remainder(a - expect, 2 * M_PI), 1e-6);
    }
  ASSERT_EQ(45, ex.pairCount);
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < ex.pairCount; ++i) {
    const kel_vc_OrientationPair& p = ex.pairs[i];
    ASSERT_GT(p.n, p.k);
    // Ring index from point index: for example point 42 is (42 - 1) / 6 = ring 6, the last point
    // of the pattern, which is also the first pair's n.
    const int ringN = (p.n - 1) / 6, ringK = (p.k - 1) / 6;
    EXPECT_EQ(ringN, ringK);
    EXPECT_GE(ringN, 4);
    seen.insert({p.n, p.k});
    const double dx = (double)ex.pattern[p.n].x - ex.pattern[p.k].x, dy = (double)ex.pattern[p.n].y - ex.pattern[p.k].y;
    EXPECT_NEAR(dx / (dx * dx + dy * dy), p.vx, 1e-7);
    EXPECT_NEAR(dy / (dx * dx + dy * dy), p.vy, 1e-7);
  }
  EXPECT_EQ(45u, seen.size());  // every pair of the same ring of rings 6, 5, 4
  EXPECT_EQ(42, ex.pairs[0].n);
  kel_vc_DescriptorExtractor_destroy(&ex);
}

// The 43 pattern points give C(43, 2) = 903 unordered pairs. Every entry is stored larger index
// first and lies in range, so 903 distinct entries mean every pair appears exactly once. The head
// and the entries from 510 on pin the order, which the bit layout of the binary types depends on.
TEST(DescriptorPattern, ComparisonTableHoldsEveryPairOnce) {
  const int32_t* t = kel_vc_Descriptor_comparisonPairs;
  const int head[24][2] = {{39, 17}, {41, 15}, {39, 15}, {36, 25}, {41, 17}, {31, 25}, {22, 16}, {11, 8},
                           {21, 16}, {5, 3},   {40, 34}, {6, 2},   {40, 33}, {17, 15}, {18, 14}, {23, 20},
                           {41, 39}, {11, 0},  {8, 0},   {42, 38}, {35, 32}, {29, 27}, {30, 26}, {23, 0}};
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(head[i][0], t[2 * i]);
    EXPECT_EQ(head[i][1], t[2 * i + 1]);
  }
  const int at510[4][2] = {{14, 3}, {25, 2}, {25, 6}, {33, 8}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(at510[i][0], t[2 * (510 + i)]);
    EXPECT_EQ(at510[i][1], t[2 * (510 + i) + 1]);
  }
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < KEL_VC_COMPARISON_PAIRS; ++i) {
    ASSERT_GT(t[2 * i], t[2 * i + 1]);
    ASSERT_GE(t[2 * i + 1], 0);
    ASSERT_LT(t[2 * i], 43);
    seen.insert({t[2 * i], t[2 * i + 1]});
  }
  EXPECT_EQ(903u, seen.size());
}

// Extraction on the scene picture through the matcher, in a given type.
class ExtractTest : public ::testing::Test {
 protected:
  // Each test gets a fresh matcher on a default memory context, and TearDown releases it.
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_vc_FeatureMatcher_init(&m_, &ctx_);
  }
  void TearDown() override { kel_vc_FeatureMatcher_destroy(&m_); }
  // The list's type is set before extraction because it chooses which body the matcher writes.
  // Records are copied out because they belong to the list.
  std::vector<kel_vc_FeatureDescriptor> extract(const cv::Mat& pic, int type) {
    kel_vc_DescriptorList list;
    kel_vc_DescriptorList_init(&list, &ctx_);
    kel_vc_DescriptorList_setType(&list, type);
    kel_com_Image img = kel_test::greyFrame(pic);
    EXPECT_EQ(0u, kel_vc_FeatureMatcher_extract(&m_, &list, &img));
    const kel_vc_FeatureDescriptor* r = static_cast<const kel_vc_FeatureDescriptor*>(list.records.items);
    std::vector<kel_vc_FeatureDescriptor> out(r, r + list.records.size);
    kel_vc_DescriptorList_destroy(&list);
    return out;
  }
  kel_com_MemCtx ctx_;
  kel_vc_FeatureMatcher m_;
};

// Both types are extracted from the same picture, so they must agree on the keypoint count and
// position. The float body is centred with unit sum of squares. The int16 body is centred within
// one unit per value and has a norm near 4096. Floats 43 to 127 stay zero, and orientation lies in
// [0, 360].
TEST_F(ExtractTest, FloatAndInt16AreCentredWithTheirNorms) {
  const cv::Mat pic = kel_test::scenePicture(200, 160, 4);
  const auto f = extract(pic, 1);
  const auto s = extract(pic, 2);
  ASSERT_GT(f.size(), 20u);
  ASSERT_EQ(f.size(), s.size());
  for (size_t i = 0; i < f.size(); ++i) {
    const float* v = reinterpret_cast<const float*>(f[i].body);
    const int16_t* w = reinterpret_cast<const int16_t*>(s[i].body);
    double sum = 0, sq = 0, isum = 0, isq = 0;
    for (int k = 0; k < 43; ++k) {
      sum += v[k];
      sq += (double)v[k] * v[k];
      isum += w[k];
      isq += (double)w[k] * w[k];
    }
    EXPECT_NEAR(0, sum, 1e-5);
    EXPECT_NEAR(1, sq, 1e-5);
    EXPECT_NEAR(0, isum, 43);  // each value truncated toward zero
    EXPECT_NEAR(4096, std::sqrt(isq), 8);
    for (int k = 43; k < 128; ++k) ASSERT_EQ(0.0f, v[k]);
    EXPECT_EQ(f[i].x, s[i].x);
    EXPECT_GE(f[i].orientation, 0);
    EXPECT_LE(f[i].orientation, 360);
  }
}

// An NV21 frame must give byte-identical records to the grey picture it was made from. A float
// image is refused with 0x80000001 before anything is appended to the list.
TEST_F(ExtractTest, SemiPlanarFramesAreDescribedByTheirLuma) {
  const cv::Mat pic = kel_test::scenePicture(160, 120, 6);
  const auto grey = extract(pic, 2);
  kel_test::Nv21Frame frame(pic);
  kel_vc_DescriptorList list;
  kel_vc_DescriptorList_init(&list, &ctx_);
  kel_vc_DescriptorList_setType(&list, 2);
  ASSERT_EQ(0u, kel_vc_FeatureMatcher_extract(&m_, &list, &frame.img));
  ASSERT_EQ((int)grey.size(), list.records.size);
  ASSERT_GT(grey.size(), 10u);
  EXPECT_EQ(0, std::memcmp(grey.data(), list.records.items, grey.size() * sizeof(kel_vc_FeatureDescriptor)));
  // Formats without an 8-bit luma are refused, the list untouched.
  std::vector<float> pixels(160 * 120, 1.0f);
  kel_com_Image f{};
  kel_com_Image_create(&f, 160, 120, pixels.data(), KEL_COM_PF_FLOAT);
  EXPECT_EQ(0x80000001u, kel_vc_FeatureMatcher_extract(&m_, &list, &f));
  EXPECT_EQ((int)grey.size(), list.records.size);
  kel_vc_DescriptorList_destroy(&list);
}

TEST_F(ExtractTest, AFlatPatchGivesZeroValuesOfEveryType) {
  // A flat picture has no keypoints; describe one by hand on its pyramid.
  // Black, because the 7-tap blur keeps slightly less than unity gain, so the
  // levels of a grey picture hold slightly different values and the samples
  // of one keypoint (drawn from several levels) would not be equal.
  cv::Mat flat(256, 256, CV_8U, cv::Scalar(0));
  kel_com_Image img = kel_test::greyFrame(flat);
  // Detection runs even though it finds nothing, so that the detector's pyramid is built for the
  // 256 by 256 picture before the extractor borrows it.
  kel_vc_KeypointDetector_setup(&m_.detector, 256, 256);
  kel_com_Array kps;
  kel_com_Array_init(&kps, &ctx_, sizeof(kel_vc_Keypoint));
  kel_vc_KeypointDetector_detect(&m_.detector, &kps, &img);
  EXPECT_EQ(0, kps.size);
  kel_com_Array_destroy(&kps);
  kel_vc_DescriptorExtractor* ex = &m_.extractor;
  kel_vc_DescriptorExtractor_setPyramid(ex, m_.detector.pyramid);
  kel_vc_DescriptorExtractor_setup(ex, 256, 256);
  kel_vc_DescriptorExtractor_initPattern(ex);
  // The calls run in this order: pyramid, size, pattern, then gradients, with gradients checked
  // before any describe call.
  ASSERT_EQ(0u, kel_vc_DescriptorExtractor_prepareGradients(ex));
  // A position of 128 << 15 comes back as x = 128.0 below.
  const kel_vc_Keypoint kp = {128 << 15, 128 << 15, 9000, 512, 0, 1};  // far from the blur's border reach
  kel_vc_FeatureDescriptor r;
  std::memset(&r, 0, sizeof(r));
  kel_vc_DescriptorExtractor_describeFloat(ex, &r, &kp);
  for (int k = 0; k < 43; ++k) EXPECT_EQ(0.0f, reinterpret_cast<float*>(r.body)[k]);
  std::memset(&r, 0, sizeof(r));
  kel_vc_DescriptorExtractor_describeInt16(ex, &r, &kp);
  for (int k = 0; k < 43; ++k) EXPECT_EQ(0, reinterpret_cast<int16_t*>(r.body)[k]);
  std::memset(&r, 0, sizeof(r));
  kel_vc_DescriptorExtractor_describeGradientHistogram(ex, &r, &kp);
  for (int k = 0; k < 128; ++k) EXPECT_EQ(0.0f, reinterpret_cast<float*>(r.body)[k]);
  // A flat histogram has no parabola through its peak: the orientation is
  // the first bin's, not a converted not-a-number.
  EXPECT_EQ(0, r.orientation);
  std::memset(&r, 0, sizeof(r));
  kel_vc_DescriptorExtractor_describeBinary(ex, &r, &kp);
  // Equal samples compare as >=: every bit set, every centred value 0.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(0xffffffffu, reinterpret_cast<uint32_t*>(r.body)[k]);
  // The binary type's 43 centred int32 values sit at body byte 128, after the 64 bytes of bits.
  for (int k = 0; k < 43; ++k) EXPECT_EQ(0, reinterpret_cast<int32_t*>(r.body + 128)[k]);
  // The paired variant: NOT(a < b AND c < d) of equal samples is 1; its
  // scale field is in units of 512.
  std::memset(&r, 0, sizeof(r));
  kel_vc_DescriptorExtractor_describeBinaryPaired(ex, &r, &kp);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(0xffffffffu, reinterpret_cast<uint32_t*>(r.body)[k]);
  EXPECT_EQ(1.0f, r.scale);
  EXPECT_EQ(128.0f, r.x);
}

TEST_F(ExtractTest, DescriptorsWithoutABuiltPyramidAreRefused) {
  kel_vc_DescriptorExtractor ex;
  kel_vc_DescriptorExtractor_init(&ex, &ctx_);
  EXPECT_EQ(0x80000002u, kel_vc_DescriptorExtractor_prepareGradients(&ex));
  const kel_vc_Keypoint kp = {10 << 15, 10 << 15, 9000, 2048, 0, 1};
  kel_vc_FeatureDescriptor r;
  EXPECT_NE(0u, kel_vc_DescriptorExtractor_describeFloat(&ex, &r, &kp));
  EXPECT_NE(0u, kel_vc_DescriptorExtractor_describeGradientHistogram(&ex, &r, &kp));
  EXPECT_EQ(0x80000000u, kel_vc_DescriptorExtractor_reserved());
  kel_vc_DescriptorExtractor_destroy(&ex);
}

// A picture turned by 90 degrees clockwise: pixel (x, y) moves to (H-1-y, x)
// and every direction turns by +90 degrees.
TEST_F(ExtractTest, TurnedImageTurnsOrientationsByNinetyDegrees) {
  // A keypoint at (x, y) is expected at (rows - 1 - y, x) in the turned picture. It is paired with
  // a turned keypoint within one pixel whose scale is within 20 percent, and the last such
  // keypoint wins. Each pair counts once toward orientation agreement and once toward descriptor
  // agreement, when the nearest record by the type's distance is the geometric partner itself.
  const cv::Mat pic = kel_test::scenePicture(240, 200, 9);
  cv::Mat turned;
  cv::rotate(pic, turned, cv::ROTATE_90_CLOCKWISE);
  struct Case {
    int type;
    int bin;  // tolerance in degrees
  } cases[] = {
      // The histogram type: one bin of its 32-bin orientation histogram.
      {0, 12},
      // The ring types estimate from the unturned pattern, whose rings repeat
      // every 60 degrees: turned by 90 the samples fall elsewhere on the
      // picture, so their estimate is looser.
      {2, 20},
      {3, 20}};
  for (const Case& c : cases) {
    const auto a = extract(pic, c.type);
    const auto b = extract(turned, c.type);
    auto dist = c.type == 2 ? kel_vc_Descriptor_distanceL1Int16
                            : (c.type == 3 ? kel_vc_Descriptor_distanceHamming : kel_vc_Descriptor_distanceL1Float128);
    int paired = 0, turnedBy90 = 0, nearest = 0;
    for (const auto& p : a) {
      const double ex = pic.rows - 1 - p.y, ey = p.x;
      int idx = -1;
      for (size_t j = 0; j < b.size(); ++j)
        if (std::hypot(b[j].x - ex, b[j].y - ey) < 1.0 && std::fabs(b[j].scale - p.scale) < 0.2 * p.scale) idx = (int)j;
      if (idx < 0) continue;
      ++paired;
      // This wraps the orientation error after subtracting 90 into [-180, 180), using % on
      // negative values. For example, orientations 280 and 5 give 5 - 280 - 90 = -365, % 360 = -5,
      // + 540 = 535, % 360 = 175, - 180 = -5 degrees.
      const int d = ((b[idx].orientation - p.orientation - 90) % 360 + 540) % 360 - 180;
      if (std::abs(d) <= c.bin) ++turnedBy90;
      int bestJ = -1, best = 1 << 30;
      for (size_t j = 0; j < b.size(); ++j) {
        const int dd = dist(&p, &b[j], 1 << 30);
        if (dd < best) {
          best = dd;
          bestJ = (int)j;
        }
      }
      if (bestJ == idx) ++nearest;
    }
    ASSERT_GT(paired, 15) << c.type;
    EXPECT_GT(turnedBy90, paired * 8 / 10) << c.type << ": " << turnedBy90 << " of " << paired;
    EXPECT_GT(nearest, paired * 6 / 10) << c.type << ": " << nearest << " of " << paired;
  }
}

// Serial extraction runs first and the pool is detached after each pooled run, so every type is
// compared as serial against pooled. Records must match byte for byte, including each keypoint's
// order in the list.
TEST_F(ExtractTest, DescribeAllOnAPoolEqualsSerial) {
  const cv::Mat pic = kel_test::scenePicture(220, 180, 12);
  kel_test::Pool pool(&ctx_, 3, 32);
  for (int type : {0, 2, 1, 3}) {
    const auto serial = extract(pic, type);
    kel_vc_FeatureMatcher_setThreadPool(&m_, &pool.p);
    const auto pooled = extract(pic, type);
    kel_vc_FeatureMatcher_setThreadPool(&m_, nullptr);
    ASSERT_EQ(serial.size(), pooled.size());
    ASSERT_GT(serial.size(), 10u);
    EXPECT_EQ(0, std::memcmp(serial.data(), pooled.data(), serial.size() * sizeof(kel_vc_FeatureDescriptor))) << type;
  }
}

}  // namespace
