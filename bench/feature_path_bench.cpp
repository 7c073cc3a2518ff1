// The sparse feature path beside OpenCV on the same inputs: keypoints and
// int16 ring descriptors of a 640x480 picture beside SIFT detectAndCompute,
// mutual matching of 2 x 1000 comparison-bit records beside a cross-checked
// Hamming brute-force matcher, of 2 x 1000 float records by the 128-float L1
// and by the cosine of 43 floats beside OpenCV's cross-checked L1 and L2
// brute-force matchers (these single-threaded, each beside its peer in one
// benchmark with the counter "ratio" = ours / peer), and the
// LMedS homography on 500 and 2000 pairs with 30 % outliers beside
// findHomography(LMEDS) (compare the pairs' times).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include "bench/peer_compare.h"
#include "common/base/mem.h"
#include "engine/alignkit/feature_matcher.h"
#include "engine/alignkit/two_view.h"
#include "tests/support/synthetic_scene.h"

namespace {

const cv::Mat& picture() {
  static const cv::Mat pic = kel_test::scenePicture(640, 480, 5);
  return pic;
}

// Single-threaded, ours and SIFT in turn; ratio = ours / SIFT.
void BM_DetectDescribeInt16(benchmark::State& state) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_vc_FeatureMatcher m;
  kel_vc_FeatureMatcher_init(&m, &ctx);
  kel_com_Image img = kel_test::greyFrame(picture());
  int64_t count = 0;
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  std::vector<cv::KeyPoint> kps;
  cv::Mat desc;
  kel_bench::compare(
      state,
      [&] {
        kel_vc_DescriptorList list;
        kel_vc_DescriptorList_init(&list, &ctx);
        kel_vc_DescriptorList_setType(&list, 2);
        kel_vc_FeatureMatcher_extract(&m, &list, &img);
        count = list.records.size;
        kel_vc_DescriptorList_destroy(&list);
      },
      nullptr, [&] { sift->detectAndCompute(picture(), cv::noArray(), kps, desc); });
  state.counters["features"] = (double)count;
  state.counters["sift_features"] = (double)kps.size();
  kel_vc_FeatureMatcher_destroy(&m);
}
BENCHMARK(BM_DetectDescribeInt16)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// 1000 queries, half with a noisy twin among 1000 train records.
struct BitLists {
  std::vector<kel_vc_FeatureDescriptor> q, t;
  cv::Mat mq, mt;
  BitLists() : mq(1000, 64, CV_8U), mt(1000, 64, CV_8U) {
    std::mt19937 rng(1);
    kel_vc_FeatureDescriptor r;
    std::memset(&r, 0, sizeof(r));
    for (int i = 0; i < 1000; ++i) {
      for (int k = 0; k < 64; ++k) r.body[k] = (uint8_t)rng();
      q.push_back(r);
      if (i % 2 == 0)
        for (int f = 0; f < 40; ++f) r.body[rng() % 64] ^= (uint8_t)(1u << (rng() % 8));
      else
        for (int k = 0; k < 64; ++k) r.body[k] = (uint8_t)rng();
      t.push_back(r);
    }
    for (int i = 0; i < 1000; ++i) {
      std::memcpy(mq.ptr(i), q[i].body, 64);
      std::memcpy(mt.ptr(i), t[i].body, 64);
    }
  }
};

// Mutual matching of query and train records of one type beside OpenCV's
// cross-checked brute-force matcher of the same rows by `norm`, both
// single-threaded, in turn; ratio = ours / OpenCV.
void matchBeside(benchmark::State& state, const std::vector<kel_vc_FeatureDescriptor>& qr,
                 const std::vector<kel_vc_FeatureDescriptor>& tr, int type, kel_vc_DescriptorDistance distance,
                 int32_t threshold, const cv::Mat& mq, const cv::Mat& mt, int norm) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_vc_FeatureMatcher m;
  kel_vc_FeatureMatcher_init(&m, &ctx);
  kel_vc_DescriptorList q, t;
  kel_vc_DescriptorList_init(&q, &ctx);
  kel_vc_DescriptorList_init(&t, &ctx);
  kel_vc_DescriptorList_setType(&q, type);
  kel_vc_DescriptorList_setType(&t, type);
  for (const auto& r : qr) kel_com_Array_pushBack(&q.records, &r);
  for (const auto& r : tr) kel_com_Array_pushBack(&t.records, &r);
  kel_com_Array out;
  kel_com_Array_init(&out, &ctx, sizeof(kel_vc_FeatureMatch));
  cv::BFMatcher bf(norm, true);
  std::vector<cv::DMatch> matches;
  kel_bench::compare(
      state,
      [&] {
        kel_com_Array_clear(&out);
        kel_vc_FeatureMatcher_match(&m, &out, &q, &t, distance, threshold);
      },
      nullptr, [&] { bf.match(mq, mt, matches); });
  state.counters["pairs"] = out.size;
  state.counters["opencv_pairs"] = (double)matches.size();
  kel_com_Array_destroy(&out);
  kel_vc_DescriptorList_destroy(&q);
  kel_vc_DescriptorList_destroy(&t);
  kel_vc_FeatureMatcher_destroy(&m);
}

// Comparison-bit records beside a Hamming matcher.
void BM_MatchBinary1000(benchmark::State& state) {
  static const BitLists lists;
  matchBeside(state, lists.q, lists.t, 3, nullptr, 0, lists.mq, lists.mt, cv::NORM_HAMMING);
}
BENCHMARK(BM_MatchBinary1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// 1000 queries of n floats, half with a noisy twin among 1000 train records;
// each record of length `length` (1 as the cosine expects, 255 as the
// gradient histograms are normalised).
struct FloatLists {
  std::vector<kel_vc_FeatureDescriptor> q, t;
  cv::Mat mq, mt;
  FloatLists(int n, float length) : mq(1000, n, CV_32F), mt(1000, n, CV_32F) {
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 1.0f);
    kel_vc_FeatureDescriptor r;
    std::memset(&r, 0, sizeof(r));
    float* v = reinterpret_cast<float*>(r.body);
    auto unit = [&] {
      float s = 0;
      for (int k = 0; k < n; ++k) s += v[k] * v[k];
      for (int k = 0; k < n; ++k) v[k] = v[k] / std::sqrt(s) * length;
    };
    for (int i = 0; i < 1000; ++i) {
      for (int k = 0; k < n; ++k) v[k] = g(rng);
      unit();
      q.push_back(r);
      for (int k = 0; k < n; ++k) v[k] = i % 2 == 0 ? v[k] + 0.1f * g(rng) : g(rng);
      unit();
      t.push_back(r);
    }
    for (int i = 0; i < 1000; ++i) {
      std::memcpy(mq.ptr(i), q[i].body, n * sizeof(float));
      std::memcpy(mt.ptr(i), t[i].body, n * sizeof(float));
    }
  }
};

// Type-0 lists (the 128-float L1) beside an L1 matcher; type-1 lists matched
// by the cosine beside an L2 matcher.
void BM_MatchL1Float128x1000(benchmark::State& state) {
  static const FloatLists lists(128, 255.0f);
  matchBeside(state, lists.q, lists.t, 0, nullptr, 0, lists.mq, lists.mt, cv::NORM_L1);
}
BENCHMARK(BM_MatchL1Float128x1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_MatchCosine1000(benchmark::State& state) {
  static const FloatLists lists(43, 1.0f);
  matchBeside(state, lists.q, lists.t, 1, kel_vc_Descriptor_distanceCosine, 300000, lists.mq, lists.mt, cv::NORM_L2);
}
BENCHMARK(BM_MatchCosine1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

struct Pairs {
  std::vector<cv::Point2f> src, dst;
  explicit Pairs(int n) {
    const double h[9] = {1.02, 0.03, 14.0, -0.025, 0.99, -9.0, 2e-5, -1.5e-5, 1.0};
    std::mt19937 rng(n);
    std::uniform_real_distribution<double> ux(0, 640), uy(0, 480);
    std::normal_distribution<double> g(0, 0.3);
    for (int k = 0; k < n; ++k) {
      const double x = ux(rng), y = uy(rng), w = h[6] * x + h[7] * y + 1;
      src.push_back({(float)x, (float)y});
      if (k < n * 3 / 10)
        dst.push_back({(float)ux(rng), (float)uy(rng)});
      else
        dst.push_back({(float)((h[0] * x + h[1] * y + h[2]) / w + g(rng)), (float)((h[3] * x + h[4] * y + h[5]) / w + g(rng))});
    }
  }
};

void BM_LmedsHomography(benchmark::State& state) {
  const Pairs p((int)state.range(0));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_vc_FeatureMatcher m;
  kel_vc_FeatureMatcher_init(&m, &ctx);
  kel_com_Array S, D;
  kel_com_Array_init(&S, &ctx, sizeof(kel_vc_FeatureDescriptor));
  kel_com_Array_init(&D, &ctx, sizeof(kel_vc_FeatureDescriptor));
  kel_vc_Transform t;
  for (auto _ : state) {
    state.PauseTiming();
    kel_com_Array_clear(&S);
    kel_com_Array_clear(&D);
    kel_vc_FeatureDescriptor r;
    std::memset(&r, 0, sizeof(r));
    for (size_t k = 0; k < p.src.size(); ++k) {
      r.x = p.src[k].x;
      r.y = p.src[k].y;
      kel_com_Array_pushBack(&S, &r);
      r.x = p.dst[k].x;
      r.y = p.dst[k].y;
      kel_com_Array_pushBack(&D, &r);
    }
    state.ResumeTiming();
    kel_vc_FeatureMatcher_estimateHomography(&m, &t, &S, &D);
  }
  kel_com_Array_destroy(&S);
  kel_com_Array_destroy(&D);
  kel_vc_FeatureMatcher_destroy(&m);
}
BENCHMARK(BM_LmedsHomography)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_OpenCvFindHomographyLmeds(benchmark::State& state) {
  const Pairs p((int)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(cv::findHomography(p.src, p.dst, cv::LMEDS));
}
BENCHMARK(BM_OpenCvFindHomographyLmeds)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
