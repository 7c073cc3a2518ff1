// Mutual nearest-neighbour matching: against OpenCV's cross-checked brute
// force matcher and its k-nearest ratio, the band split, ties, thresholds,
// empty lists, the epipolar gate, the pool, and lists without a distance.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <opencv2/features2d.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "engine/alignkit/feature_matcher.h"
#include "tests/support/pools.h"
#include "tests/support/opencv_serial.h"

namespace {

// Each test fills the query list q_ and the train list t_; out_ collects kel_vc_FeatureMatch
// records.
class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_vc_FeatureMatcher_init(&m_, &ctx_);
    kel_vc_DescriptorList_init(&q_, &ctx_);
    kel_vc_DescriptorList_init(&t_, &ctx_);
    kel_com_Array_init(&out_, &ctx_, sizeof(kel_vc_FeatureMatch));
  }
  void TearDown() override {
    kel_com_Array_destroy(&out_);
    kel_vc_DescriptorList_destroy(&q_);
    kel_vc_DescriptorList_destroy(&t_);
    kel_vc_FeatureMatcher_destroy(&m_);
  }
  // 64 random body bytes (512 bits) from seed, then exactly flips distinct bits toggled, so
  // bits(s, k) lies at Hamming distance k from bits(s). The flipped positions depend only on seed
  // and flips, and flips must be at most 512.
  static kel_vc_FeatureDescriptor bits(uint32_t seed, int flips = 0, float x = 0, float y = 0) {
    kel_vc_FeatureDescriptor r;
    std::memset(&r, 0, sizeof(r));
    std::mt19937 rng(seed);
    for (int k = 0; k < 64; ++k) r.body[k] = (uint8_t)rng();
    std::mt19937 f(seed * 7919u + flips);
    std::set<int> used;
    while ((int)used.size() < flips) used.insert((int)(f() % 512));
    for (int b : used) r.body[b / 8] ^= (uint8_t)(1u << (b % 8));
    r.x = x;
    r.y = y;
    return r;
  }
  // 43 int16 values alternating -v0 at even indices and v0 at odd ones; int16s(-3489) against
  // int16s(3489) differ by 6978 in each, 300054 in total.
  static kel_vc_FeatureDescriptor int16s(int16_t v0) {
    kel_vc_FeatureDescriptor r;
    std::memset(&r, 0, sizeof(r));
    int16_t* v = reinterpret_cast<int16_t*>(r.body);
    for (int k = 0; k < 43; ++k) v[k] = (int16_t)(k % 2 ? v0 : -v0);
    return r;
  }
  // Sets the type before replacing the records, so the list's distance follows the type.
  static void fill(kel_vc_DescriptorList* l, const std::vector<kel_vc_FeatureDescriptor>& v, int type) {
    kel_vc_DescriptorList_setType(l, type);
    kel_com_Array_clear(&l->records);
    for (const auto& r : v) kel_com_Array_pushBack(&l->records, &r);
  }
  std::vector<kel_vc_FeatureMatch> result() const {
    const kel_vc_FeatureMatch* p = static_cast<const kel_vc_FeatureMatch*>(out_.items);
    return std::vector<kel_vc_FeatureMatch>(p, p + out_.size);
  }
  // Clears the output, runs the banded match with an optional distance and threshold, and requires
  // status 0.
  std::vector<kel_vc_FeatureMatch> match(kel_vc_DescriptorDistance d = nullptr, int32_t threshold = 0) {
    kel_com_Array_clear(&out_);
    EXPECT_EQ(0u, kel_vc_FeatureMatcher_match(&m_, &out_, &q_, &t_, d, threshold));
    return result();
  }
  kel_com_MemCtx ctx_;
  kel_vc_FeatureMatcher m_;
  kel_vc_DescriptorList q_, t_;
  kel_com_Array out_;
};

// The first 64 body bytes of each record become one row, the form OpenCV's Hamming matcher reads.
cv::Mat asMat(const kel_vc_DescriptorList& l) {
  cv::Mat m(l.records.size, 64, CV_8U);
  for (int i = 0; i < l.records.size; ++i)
    std::memcpy(m.ptr(i), static_cast<const kel_vc_FeatureDescriptor*>(l.records.items)[i].body, 64);
  return m;
}

TEST_F(MatcherTest, KeptPairsAreCrossCheckedAndPassTheRatio) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::vector<kel_vc_FeatureDescriptor> q, t;
    // Half the queries have a noisy twin in the train list; the rest are alone.
    for (int i = 0; i < 150; ++i) {
      q.push_back(bits(1000 * seed + i));
      // Every even query gets a twin 0 to 199 bits away; the 80 added records below are unrelated
      // distractors.
      if (i % 2 == 0) t.push_back(bits(1000 * seed + i, (int)(rng() % 200)));
    }
    for (int i = 0; i < 80; ++i) t.push_back(bits(50000 + 1000 * seed + i));
    std::shuffle(t.begin(), t.end(), rng);
    fill(&q_, q, 3);
    fill(&t_, t, 3);
    const auto got = match();
    ASSERT_GT(got.size(), 30u);

    const cv::Mat mq = asMat(q_), mt = asMat(t_);
    // Cross-checking keeps only mutual nearest pairs, the reference for each kept pair.
    cv::BFMatcher cross(cv::NORM_HAMMING, true);
    std::vector<cv::DMatch> cc;
    cross.match(mq, mt, cc);
    std::set<std::pair<int, int>> crossPairs;
    for (const auto& d : cc) crossPairs.insert({d.queryIdx, d.trainIdx});
    cv::BFMatcher plain(cv::NORM_HAMMING, false);
    std::vector<std::vector<cv::DMatch>> knn;
    // The two nearest train records for each query give the best and second-best distances for the
    // 0.85 ratio check.
    plain.knnMatch(mq, mt, knn, 2);
    int last = -1;
    for (const auto& p : got) {
      EXPECT_GT(p.query, last);  // ordered by query
      last = p.query;
      EXPECT_TRUE(crossPairs.count({p.query, p.train})) << p.query << " " << p.train;
      ASSERT_EQ(2u, knn[p.query].size());
      EXPECT_EQ(p.train, knn[p.query][0].trainIdx);
      EXPECT_LE(knn[p.query][0].distance, 0.85f * knn[p.query][1].distance);
    }
  }
}

TEST_F(MatcherTest, BandsCoverEveryQueryOnceInOrder) {
  // 1, 3 and 5 queries leave some of the four bands empty or uneven.
  for (int n : {1, 2, 3, 4, 5, 7}) {
    std::vector<kel_vc_FeatureDescriptor> q, t;
    for (int i = 0; i < n; ++i) {
      q.push_back(bits(10 + i));
      // The train list is reversed and 3 bits off, so query i must pair with train n-1-i, one pair
      // per query in query order.
      t.push_back(bits(10 + (n - 1 - i), 3));
    }
    fill(&q_, q, 3);
    fill(&t_, t, 3);
    const auto got = match();
    ASSERT_EQ((size_t)n, got.size()) << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(i, got[i].query);
      EXPECT_EQ(n - 1 - i, got[i].train);
    }
  }
}

TEST_F(MatcherTest, EqualDistancesRejectUnlessZero) {
  struct Case {
    const char* why;
    int flipsA, flipsB;
    size_t pairs;
  } cases[] = {
      {"two candidates equally near: a tie is a second best", 5, 5, 0},
      {"two exact copies: 0 is not above 0.85 * 0", 0, 0, 1},
      {"clearly nearer first candidate", 2, 60, 1},
  };
  for (const Case& c : cases) {
    fill(&q_, {bits(77)}, 3);
    fill(&t_, {bits(77, c.flipsA), bits(77, c.flipsB) }, 3);
    // Different flips with equal counts need different bit sets.
    if (c.flipsA == c.flipsB && c.flipsA > 0) {
      kel_vc_FeatureDescriptor* r = static_cast<kel_vc_FeatureDescriptor*>(t_.records.items);
      r[1] = bits(77, 0);
      for (int b = 100; b < 100 + c.flipsB; ++b) r[1].body[b / 8] ^= (uint8_t)(1u << (b % 8));
      r[0] = bits(77, 0);
      for (int b = 300; b < 300 + c.flipsA; ++b) r[0].body[b / 8] ^= (uint8_t)(1u << (b % 8));
    }
    const auto got = match();
    EXPECT_EQ(c.pairs, got.size()) << c.why;
    // The nearer candidate is train 0.
    if (c.pairs == 1 && !got.empty()) { EXPECT_EQ(0, got[0].train) << c.why; }
  }
}

TEST_F(MatcherTest, ThresholdDecidesALoneCandidate) {
  // One query, one train record at L1 distance 43 * 2 * 3489 = 300054.
  struct Case {
    int32_t threshold;
    size_t pairs;
    const char* why;
  } cases[] = {
      {0, 0, "0 means 0x40000 = 262144, below the distance"},
      {-5, 0, "negative means 0x40000 too"},
      {400000, 1, "0.85 * 400000 = 340000 >= 300054"},
      {350000, 0, "0.85 * 350000 = 297500 < 300054"},
  };
  for (const Case& c : cases) {
    // Type 2 lists are compared by the L1 distance over int16 values.
    fill(&q_, {int16s(-3489)}, 2);
    fill(&t_, {int16s(3489)}, 2);
    EXPECT_EQ(300054, kel_vc_Descriptor_distanceL1Int16(&static_cast<kel_vc_FeatureDescriptor*>(q_.records.items)[0],
                                                        &static_cast<kel_vc_FeatureDescriptor*>(t_.records.items)[0], 0));
    EXPECT_EQ(c.pairs, match(nullptr, c.threshold).size()) << c.why;
  }
}

TEST_F(MatcherTest, EmptyListsGiveNoPairs) {
  // An empty train or query list gives no pairs, by the banded and the serial path alike.
  fill(&q_, {bits(1), bits(2)}, 3);
  fill(&t_, {}, 3);
  EXPECT_TRUE(match().empty());
  fill(&q_, {}, 3);
  fill(&t_, {bits(1)}, 3);
  EXPECT_TRUE(match().empty());
  kel_com_Array_clear(&out_);
  EXPECT_EQ(0u, kel_vc_FeatureMatcher_matchSerial(&m_, &out_, &q_, &t_, nullptr, 0x40000));
  EXPECT_EQ(0, out_.size);
}

TEST_F(MatcherTest, EpipolarGateSkipsCandidatesOffTheLineButNotInTheReverseCheck) {
  // F with F^T p = (0, 1, -y): the line y' = y, squared distance (y' - y)^2.
  const double F[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
  // The floats on either side of sqrt(3): squared in double, just below and
  // just above 3.0.
  const float below = 1.7320508f, above = std::nextafter(below, 2.0f);
  ASSERT_LT((double)below * below, 3.0);
  ASSERT_GT((double)above * above, 3.0);
  struct Case {
    float dy;
    size_t pairs;
  } cases[] = {{0.0f, 1}, {below, 1}, {-below, 1}, {above, 0}, {40.0f, 0}};
  for (const Case& c : cases) {
    // For a query at y = 0 the line is y' = 0, so the squared distance is dy squared; the train is
    // only 4 bits away.
    fill(&q_, {bits(5, 0, 10, 0)}, 3);
    fill(&t_, {bits(5, 4, 30, c.dy)}, 3);
    kel_com_Array_clear(&out_);
    ASSERT_EQ(0u, kel_vc_FeatureMatcher_matchEpipolar(&m_, &out_, &q_, &t_, nullptr, 0, F));
    EXPECT_EQ(c.pairs, (size_t)out_.size) << c.dy;
  }
  // q0 sits on t0's line, q1 is t0's exact copy but off the line: the gate
  // keeps q1 from t0, and the reverse check (without the gate) sends t0 to q1,
  // so q0 gets no pair either.
  fill(&q_, {bits(9, 6, 0, 10), bits(9, 0, 0, 50)}, 3);
  fill(&t_, {bits(9, 0, 5, 10)}, 3);
  kel_com_Array_clear(&out_);
  kel_vc_FeatureMatcher_matchEpipolar(&m_, &out_, &q_, &t_, nullptr, 0, F);
  EXPECT_EQ(0, out_.size) << result()[0].query << " " << result()[0].train;
  // Without the gate the exact copy q1 takes t0.
  const auto plain = match();
  ASSERT_EQ(1u, plain.size());
  EXPECT_EQ(1, plain[0].query);
}

TEST_F(MatcherTest, PoolAndNoPoolGiveTheSamePairs) {
  std::vector<kel_vc_FeatureDescriptor> q, t;
  std::mt19937 rng(4);
  // 301 queries with trains only for indices not divisible by 3, 200 records in all.
  for (int i = 0; i < 301; ++i) {
    q.push_back(bits(i));
    if (i % 3) t.push_back(bits(i, (int)(rng() % 150)));
  }
  fill(&q_, q, 3);
  fill(&t_, t, 3);
  const auto serial = match();
  kel_test::Pool pool(&ctx_, 3, 16);
  kel_vc_FeatureMatcher_setThreadPool(&m_, &pool.p);
  const auto pooled = match();
  // Three pool threads must give the serial pairs in the same order.
  ASSERT_EQ(serial.size(), pooled.size());
  ASSERT_GT(serial.size(), 50u);
  for (size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(serial[i].query, pooled[i].query);
    EXPECT_EQ(serial[i].train, pooled[i].train);
  }
}

TEST_F(MatcherTest, SerialMatchingUsesItsOwnRatios) {
  // Query at distance 52 from t0 and 60 from t1: 52 / 60 = 0.867 fails the
  // banded 0.85 but passes the serial 0.9 (and 0.95 on the way back).
  fill(&q_, {bits(3)}, 3);
  kel_vc_FeatureDescriptor a = bits(3), b = bits(3);
  // a flips bits 0 to 51 and b bits 200 to 259 of the query's own bits, giving distances 52 and
  // 60.
  for (int k = 0; k < 52; ++k) a.body[k / 8] ^= (uint8_t)(1u << (k % 8));
  for (int k = 200; k < 260; ++k) b.body[k / 8] ^= (uint8_t)(1u << (k % 8));
  fill(&t_, {a, b}, 3);
  EXPECT_TRUE(match().empty());
  kel_com_Array_clear(&out_);
  EXPECT_EQ(0u, kel_vc_FeatureMatcher_matchSerial(&m_, &out_, &q_, &t_, nullptr, 0x40000));
  ASSERT_EQ(1, out_.size);
  EXPECT_EQ(0, result()[0].train);
}

TEST_F(MatcherTest, ListsWithoutADistanceAreRefused) {
  // Never given a type: no distance to match by, and the output keeps what
  // it held.
  kel_vc_FeatureDescriptor r = bits(1);
  kel_com_Array_pushBack(&q_.records, &r);
  kel_com_Array_pushBack(&t_.records, &r);
  // The sentinel must survive every refused call.
  const kel_vc_FeatureMatch sentinel = {7, 9};
  kel_com_Array_pushBack(&out_, &sentinel);
  const double F[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
  EXPECT_EQ(0x80000002u, kel_vc_FeatureMatcher_match(&m_, &out_, &q_, &t_, nullptr, 0));
  EXPECT_EQ(0x80000002u, kel_vc_FeatureMatcher_matchEpipolar(&m_, &out_, &q_, &t_, nullptr, 0, F));
  EXPECT_EQ(0x80000002u, kel_vc_FeatureMatcher_matchSerial(&m_, &out_, &q_, &t_, nullptr, 0));
  ASSERT_EQ(1, out_.size);
  EXPECT_EQ(7, result()[0].query);
  // A distance given as the argument serves.
  EXPECT_EQ(0u, kel_vc_FeatureMatcher_match(&m_, &out_, &q_, &t_, kel_vc_Descriptor_distanceHamming, 0));
  EXPECT_EQ(2, out_.size);
}

TEST_F(MatcherTest, BandArraysThatCannotGrowReportNoMemory) {
  fill(&q_, {bits(1), bits(2), bits(3), bits(4)}, 3);
  fill(&t_, {bits(1, 2), bits(2, 2), bits(3, 2), bits(4, 2)}, 3);
  ASSERT_EQ(4u, match().size());
  kel_com_Array_clear(&out_);
  // Allocation failure is switched on only around this call and switched off again before any
  // assertion; the match reports 0x80000004 and leaves the output empty.
  kel_com_MemTesting_failAfter(1, 1);
  const kel_com_Status st = kel_vc_FeatureMatcher_match(&m_, &out_, &q_, &t_, nullptr, 0);
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(0x80000004u, st);
  EXPECT_EQ(0, out_.size);
}

}  // namespace
