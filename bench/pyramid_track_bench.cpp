// The multi-image aligner's reductions and patch tracking beside peers, one
// thread, in one process, with the counter "ratio" (ours over the faster
// peer). The 2, 3 and 4 reductions of a 1920 x 1080 luma plane and the box
// halving of a 962 x 542 level beside libyuv's box scaling and OpenCV's
// INTER_AREA resize to the same size (both average every source pixel of a
// block and round, where ours averages four samples and truncates all but a
// row's last pixels: a peer for speed, not for bytes). Patch tracking of 500
// features beside OpenCV's matchTemplate (TM_SQDIFF) of the same template
// over the same search window, for 5 x 5 patches searched 4 pixels around
// and 7 x 7 patches searched 8 around.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_ctx.h"
#include "bench/peer_compare.h"
#include "engine/alignkit/downscale.h"
#include "engine/alignkit/patch_tracker.h"
#include "tests/support/synthetic_scene.h"

namespace {

using kel_bench::Ctx;

using kel_test::greyFrame;

// Reduction of a w x h plane by f: the factor kernel (f = 2, 3, 4) or, with
// box set, the aligner's 2 x 2 box halving of the whole level.
void reduction(benchmark::State& state, int w, int h, int f, bool box) {
  const cv::Mat src = kel_test::scenePicture(w, h, 7);
  const int dw = box ? (w - 2) / 2 : w / f, dh = box ? (h - 2) / 2 : h / f;
  cv::Mat dst(dh, dw, CV_8U, cv::Scalar(0)), peer(dh, dw, CV_8U);
  kel_com_Image s = greyFrame(src), d = greyFrame(dst);
  const kel_com_Rect whole = {0, 0, w, h}, level = {0, 0, dw, dh};
  // The box halving's blocks start at (1, 1): the peers get the region they
  // cover, an exact 2:1 reduction for them too.
  const cv::Mat in = box ? src(cv::Rect(1, 1, 2 * dw, 2 * dh)) : src;
  kel_com_Status st = KEL_COM_OK;
  kel_bench::compare(
      state,
      [&] {
        st |= box ? kel_vc_GreyImage_halveBoxRect(&d, &s, &level) : kel_vc_IntDownscale_run(&d, &s, f, &whole, nullptr);
      },
      [&] {
        libyuv::ScalePlane(in.ptr(), static_cast<int>(in.step[0]), in.cols, in.rows, peer.ptr(),
                           static_cast<int>(peer.step[0]), dw, dh, libyuv::kFilterBox);
      },
      [&] { cv::resize(in, peer, peer.size(), 0, 0, cv::INTER_AREA); });
  if (st != KEL_COM_OK) state.SkipWithError("reduction");
}

void BM_Reduce2(benchmark::State& state) { reduction(state, 1920, 1080, 2, false); }
void BM_Reduce3(benchmark::State& state) { reduction(state, 1920, 1080, 3, false); }
void BM_Reduce4(benchmark::State& state) { reduction(state, 1920, 1080, 4, false); }
void BM_HalveBox(benchmark::State& state) { reduction(state, 962, 542, 2, true); }
KEL_PEER_BENCH(BM_Reduce2);
KEL_PEER_BENCH(BM_Reduce3);
KEL_PEER_BENCH(BM_Reduce4);
KEL_PEER_BENCH(BM_HalveBox);

// 500 features of a 320 x 240 level tracked into a copy moved by (2, -1)
// and brightened; arguments: patch radius, search radius.
void BM_PatchTrack(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0)), s = static_cast<int>(state.range(1));
  const int P = 2 * p + 1, D = s + p, W = 2 * D + 1;
  const cv::Mat a = kel_test::scenePicture(320, 240, 11);
  cv::Mat b;
  const cv::Matx23d t(1, 0, 2, 0, 1, -1);
  cv::warpAffine(a, b, cv::Mat(t), a.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
  b += cv::Scalar(7);
  kel_vc_AlignerSettings set{};
  set.searchRadius = s;
  set.patchRadius = p;
  set.subpixel = 1;
  kel_vc_PatchTracker tr;
  kel_vc_PatchTracker_init(&tr, Ctx());
  kel_vc_PatchTracker_setup(&tr, &set);
  const kel_com_Image ia = greyFrame(a), ib = greyFrame(b);
  kel_vc_PatchTracker_bindImage(&tr, &ib);
  std::mt19937 g(5);
  const int n = 500;
  std::vector<kel_vc_PatchTemplate> templ(n);
  std::vector<kel_vc_Feature> items(n);
  std::vector<cv::Point> at(n);
  for (int k = 0; k < n; ++k) {
    kel_vc_PatchTemplate_init(&templ[k], Ctx());
    kel_vc_PatchTemplate_setup(&templ[k], &set);
    // y before x, a statement each: as a call's two arguments their order was
    // the compiler's, and GCC drew the last first.
    const int y = D + 2 + static_cast<int>(g() % (240 - 2 * D - 4));
    const int x = D + 2 + static_cast<int>(g() % (320 - 2 * D - 4));
    at[k] = cv::Point(x, y);
    items[k] = kel_vc_Feature{};
    items[k].x = at[k].x << 15;
    items[k].y = at[k].y << 15;
    kel_vc_PatchTemplate_extract(&templ[k], &ia, &items[k]);
  }
  kel_com_Status st = KEL_COM_OK;
  cv::Mat cost;
  kel_bench::compare(
      state,
      [&] {
        for (int k = 0; k < n; ++k) {
          items[k].reserved0[0] = items[k].x;
          items[k].reserved0[1] = items[k].y;
          st |= kel_vc_PatchTracker_track(&tr, &templ[k], &items[k]);
        }
        benchmark::DoNotOptimize(items.data());
      },
      nullptr,
      [&] {
        for (int k = 0; k < n; ++k) {
          const cv::Mat window = b(cv::Rect(at[k].x - D, at[k].y - D, W, W));
          const cv::Mat patch = a(cv::Rect(at[k].x - p, at[k].y - p, P, P));
          cv::matchTemplate(window, patch, cost, cv::TM_SQDIFF);
          benchmark::DoNotOptimize(cost.data);
        }
      });
  if (st != KEL_COM_OK) state.SkipWithError("track");
  for (auto& tp : templ) kel_vc_PatchTemplate_destroy(&tp);
  kel_vc_PatchTracker_destroy(&tr);
}
KEL_PEER_BENCH(BM_PatchTrack)->Args({2, 4})->Args({3, 8});

}  // namespace
