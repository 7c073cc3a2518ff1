// The alignment toolkit's stand-alone estimators: the block matcher's
// estimate per frame at 320 x 180 (id 6) beside OpenCV's pyramidal
// Lucas-Kanade flow of the same corners plus estimateAffine2D on the same
// pair, single-threaded in one benchmark with the counter "ratio"; the
// registration group's run and solve with six slots at 640 x 480, without a
// pool and with two threads; and one attitude-filter update of 40 gyroscope
// and 40 accelerometer samples.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "bench/peer_compare.h"
#include "common/base/thread_pool.h"
#include "engine/alignkit/attitude_filter.h"
#include "engine/alignkit/block_matcher.h"
#include "engine/alignkit/registration_group.h"
#include "tests/support/imu_simulator.h"
#include "tests/support/synthetic_scene.h"

namespace {

using namespace kel_test;

// A frame pair 320 x 180 apart by a small affine motion.
void framePair(cv::Mat* a, cv::Mat* b) {
  const cv::Mat pic = scenePicture(480, 320, 31);
  *a = pic(cv::Rect(80, 70, 320, 180)).clone();
  const cv::Matx23d t(1.01, 0.02, -80 - 3.0, -0.015, 0.995, -70 + 2.0);
  cv::warpAffine(pic, *b, cv::Mat(t), cv::Size(320, 180), cv::INTER_LINEAR, cv::BORDER_REFLECT);
}

void copyInto(kel_com_Image* level0, const cv::Mat& m) {
  kel_com_Image_create(level0, m.cols, m.rows, nullptr, KEL_COM_PF_UINT8);
  for (int y = 0; y < m.rows; ++y) memcpy(level0->plane[0] + (size_t)y * level0->stride[0], m.ptr(y), m.cols);
}

// Single-threaded, ours and the peer in turn; ratio = ours / OpenCV. The
// peer's corners of the previous frame are found once, as the matcher finds
// its features once per reference; flow and a robust affine fit per frame.
void BM_BlockMatcherEstimate(benchmark::State& state) {
  cv::Mat a, b;
  framePair(&a, &b);
  kel_vc_BlockMatcher m;
  kel_vc_BlockMatcher_init(&m, nullptr);
  m.minReduction = 1;
  kel_vc_BlockMatcher_setFrameSize(&m, 320, 320, 180);
  kel_vc_BlockMatcher_planLevels(&m, 40, 160, 40, 3, 25);
  if (kel_vc_BlockMatcher_setup(&m) != KEL_COM_OK) state.SkipWithError("setup");
  copyInto(&m.current[0], a);
  kel_vc_BlockMatcher_estimate(&m, nullptr, nullptr);  // the reference frame
  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(a, corners, 160, 0.01, 8);
  kel_com_Status st = KEL_COM_OK;
  kel_bench::compare(
      state,
      [&] {
        copyInto(&m.current[0], b);
        st |= kel_vc_BlockMatcher_estimate(&m, nullptr, nullptr);
        benchmark::DoNotOptimize(m.result);
      },
      nullptr,
      [&] {
        std::vector<cv::Point2f> moved;
        std::vector<uint8_t> found;
        std::vector<float> err;
        cv::calcOpticalFlowPyrLK(a, b, corners, moved, found, err);
        std::vector<cv::Point2f> p, q;
        for (size_t i = 0; i < corners.size(); ++i)
          if (found[i]) p.push_back(corners[i]), q.push_back(moved[i]);
        cv::Mat t = cv::estimateAffine2D(p, q);
        benchmark::DoNotOptimize(t.data);
      });
  if (st != KEL_COM_OK) state.SkipWithError("estimate");
  kel_vc_BlockMatcher_teardown(&m);
}
BENCHMARK(BM_BlockMatcherEstimate)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Run and solve per frame, six slots at 640 x 480; argument: pool threads.
void BM_RegistrationGroupRunSolve(benchmark::State& state) {
  cv::setNumThreads(0);
  const cv::Mat pic = scenePicture(1100, 900, 5);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < 8; ++i)
    frames.push_back(renderView(pic, 640, 480, 60.0, mul(rotY(0.6 * i * M_PI / 180), rotX(0.2 * i * M_PI / 180))));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool pool;
  const int threads = (int)state.range(0);
  if (threads > 0) {
    kel_com_ThreadPool_init(&pool, &ctx);
    pool.threads = threads;
    pool.callerJoins = 0;
    kel_com_ThreadPool_start(&pool, threads, 16);
  }
  kel_vc_RegistrationGroup g;
  kel_vc_RegistrationGroup_init(&g, &ctx);
  g.pool = threads > 0 ? &pool : nullptr;
  kel_vc_RegistrationGroup_setup(&g, 640, 480, 6);
  size_t i = 0;
  for (auto _ : state) {
    kel_com_Image img = greyFrame(frames[i++ % frames.size()]);
    kel_vc_RegistrationGroup_run(&g, &img);
    kel_vc_RegistrationGroup_solve(&g);
    kel_vc_RegistrationGroup_advance(&g);
  }
  kel_vc_RegistrationGroup_destroy(&g);
  if (threads > 0) kel_com_ThreadPool_destroy(&pool);
}
BENCHMARK(BM_RegistrationGroupRunSolve)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AttitudeFilterUpdate(benchmark::State& state) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::unique_ptr<kel_vc_AttitudeFilter> f(new kel_vc_AttitudeFilter);
  kel_vc_AttitudeFilter_init(f.get(), &ctx);
  kel_vc_AttitudeFilter_start(f.get());
  ImuSimulator sim;
  sim.perBatch = 40;
  sim.rate = {0.1, 0.3, -0.05};
  for (auto _ : state) {
    state.PauseTiming();
    sim.batch();
    state.ResumeTiming();
    kel_vc_AttitudeFilter_setSamples(f.get(), sim.gyro.data(), 40, 0);
    kel_vc_AttitudeFilter_setSamples(f.get(), sim.accel.data(), 40, 1);
    kel_vc_AttitudeFilter_update(f.get());
  }
  kel_vc_AttitudeFilter_destroy(f.get());
}
BENCHMARK(BM_AttitudeFilterUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
