// kel-test-labels: slow gpu spawn
// kel-test-libs: kel_tools kel_opencv
// The first command as a newcomer runs it, on a machine with no display
// server and no EGL variable set: scripts/first-capture.sh, which the first
// command runs too, renders the sweep and captures it into a panorama that
// shows the sweep's true world at the canvas's own scale.
// With an EGL the environment chose but cannot have, the tool stops before
// the first frame, says why in words and writes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "tools/capture/image_io.h"
#include "tools/sweep/yuv.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int code = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::vector<uint8_t> b;
  std::string error;
  kel_tool::readFileBytes(path, &b, &error);
  return std::string(b.begin(), b.end());
}

// The integer after "key": in the JSON line, or -999999.
long jsonInt(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -999999;
  return strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
}

class Newcomer : public ::testing::Test {
 protected:
  static std::string root_;

  static void SetUpTestSuite() {
    const char* base = getenv("KEL_TEST_TMP");
    root_ = std::string(base != nullptr ? base : "/tmp") + "/capture_newcomer_" + std::to_string(getpid());
    fs::remove_all(root_);
    fs::create_directories(root_);
    const ToolRun r = run("", {KEL_FIRST_CAPTURE, "sweep", root_});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static std::string path(const std::string& name) { return root_ + "/" + name; }

  // Runs the program without EGL_PLATFORM, DISPLAY and WAYLAND_DISPLAY, then
  // with the given variables ("NAME=value ...") set; the first command's
  // script takes the tools of this tree.
  static ToolRun run(const std::string& variables, const std::vector<std::string>& args) {
    std::string cmd = "env -u EGL_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY KEL_TOOLS_DIR='" KEL_TOOLS_DIR "' " + variables;
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + path("stdout") + "' 2>'" + path("stderr") + "'";
    const int status = system(cmd.c_str());
    ToolRun r;
    r.code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(path("stdout"));
    r.err = slurp(path("stderr"));
    return r;
  }

  static std::vector<std::string> captureArgs() { return {KEL_FIRST_CAPTURE, "capture", root_}; }
};
std::string Newcomer::root_;

// Luma of the true world, as the sweep maker turns colours into frames.
cv::Mat truthLuma(const kel_tool::RgbImage& truth) {
  cv::Mat luma(truth.height, truth.width, CV_32F);
  for (int y = 0; y < truth.height; ++y)
    for (int x = 0; x < truth.width; ++x) {
      const uint8_t* p = &truth.rgb[((size_t)y * truth.width + x) * 3];
      double l, u, v;
      kel_tool::rgbToYuv(p[0], p[1], p[2], &l, &u, &v);
      luma.at<float>(y, x) = (float)l;
    }
  return luma;
}

// The PSNR above which a capture shows the true world.
constexpr double kPsnrBar = 24.0;

struct Fit {
  double psnr = 0, scale = 0;
  cv::Point at;
};

// The panorama's inner part against the world map scaled from 0.7 to 1.3 of
// the nominal scale, then finer around the best: the PSNR at the scale and
// offset that fit best. The inner part leaves the search room on every side.
Fit fitToWorld(const cv::Mat& pano, const cv::Mat& world, double nominal) {
  const int margin = 16;
  Fit fit;
  if (pano.cols <= 4 * margin || pano.rows <= 4 * margin) return fit;
  const cv::Mat inner = pano(cv::Rect(margin, margin, pano.cols - 2 * margin, pano.rows - 2 * margin));
  auto psnrAt = [&](double scale, cv::Point* at) {
    cv::Mat scaled, cost;
    cv::resize(world, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    if (inner.cols > scaled.cols || inner.rows > scaled.rows) return 0.0;
    cv::matchTemplate(scaled, inner, cost, cv::TM_SQDIFF);
    double least = 0;
    cv::minMaxLoc(cost, &least, nullptr, at, nullptr);
    return 10 * std::log10(255.0 * 255.0 / std::max(least / (double)inner.total(), 1e-9));
  };
  cv::Point at;
  auto tryScale = [&](double scale) {
    const double p = psnrAt(scale, &at);
    if (p > fit.psnr) fit.psnr = p, fit.scale = scale, fit.at = at;
  };
  for (double f = 0.7; f <= 1.3; f += 0.02) tryScale(nominal * f);
  const double coarse = fit.scale;
  for (double f = -0.02; f <= 0.02; f += 0.004) tryScale(coarse + nominal * f);
  return fit;
}

TEST_F(Newcomer, FirstCommandWritesAPanoramaOfTheTrueWorld) {
  const std::string jpeg = path("panorama.jpg");
  const ToolRun r = run("", captureArgs());
  ASSERT_EQ(r.code, 0) << r.err;

  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(kel_tool::readFileBytes(jpeg, &bytes, &error)) << error;
  int w = 0, h = 0;
  std::vector<uint8_t> ycc;
  ASSERT_TRUE(kel_tool::decodeJpegYcc(bytes, &w, &h, &ycc, &error)) << error;
  cv::Mat pano(h, w, CV_32F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pano.at<float>(y, x) = ycc[((size_t)y * w + x) * 3];

  // The truth is an equirectangular map at the frames' focal length, and so
  // is the canvas along its rows: the panorama matches the truth near scale
  // 1. Measured at the scale that fits best, after the one offset that fits
  // best. One scale for both axes sits a few percent above 1, as the canvas's
  // columns are not spaced in equal angles as the map's are.
  kel_tool::RgbImage truth;
  ASSERT_TRUE(kel_tool::readPicture(path("sweep/truth.png"), &truth, &error)) << error;
  ASSERT_GT(jsonInt(r.out, "full_width"), 0) << r.out;
  const double nominal = 1.0;
  const cv::Mat world = truthLuma(truth);
  // A right capture matches the truth near the nominal scale; the same
  // measure on the panorama mirrored, or flat at its mean, must fail the bar,
  // or the bar would not tell a right panorama from a wrong one.
  const Fit fit = fitToWorld(pano, world, nominal);
  printf("panorama %dx%d against the truth: %.2f dB at scale %.4f, offset (%d, %d)\n", w, h, fit.psnr, fit.scale,
         fit.at.x, fit.at.y);
  // JPEG, llvmpipe and the sweep's pitch and roll wobble, which no single
  // scale and offset undo, keep a good 320x240 capture near 27 dB; a wrong
  // scale or a misplaced frame falls below 20.
  EXPECT_GT(fit.psnr, kPsnrBar);
  EXPECT_NEAR(fit.scale, 1.0, 0.06);

  cv::Mat mirrored, flat(pano.size(), CV_32F, cv::mean(pano));
  cv::flip(pano, mirrored, 1);
  const Fit m = fitToWorld(mirrored, world, nominal), f = fitToWorld(flat, world, nominal);
  printf("controls: mirrored %.2f dB, flat %.2f dB\n", m.psnr, f.psnr);
  EXPECT_LT(m.psnr, kPsnrBar - 3);
  EXPECT_LT(f.psnr, kPsnrBar - 3);
  // A panorama drawn 20% too large is found at its own scale, outside the
  // tolerance above.
  cv::Mat large;
  cv::resize(pano, large, cv::Size(), 1.2, 1.2, cv::INTER_LINEAR);
  const Fit l = fitToWorld(large, world, nominal);
  printf("control: 1.2 times as large, found at scale %.4f\n", l.scale);
  EXPECT_NEAR(l.scale, 1.2 * fit.scale, 0.02);
  EXPECT_GT(std::abs(l.scale - 1.0), 0.06);
}

TEST_F(Newcomer, AnEglThatCannotBeHadIsToldBeforeTheFirstFrame) {
  struct Case {
    const char* name;
    const char* variables;
  };
  const Case cases[] = {
      {"a platform that is missing", "EGL_PLATFORM=nonesuch"},
      {"a display that does not exist", "EGL_PLATFORM=x11 DISPLAY=:4711"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = path("panorama.jpg");
    fs::remove(jpeg);
    const ToolRun r = run(c.variables, captureArgs());
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("E/Kelvra_VC3: no GPU context: egl"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kelvra_capture: no GPU context: egl"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" EGL_"), std::string::npos) << r.err;  // the error in words
    EXPECT_NE(r.err.find("kelvra_capture: hint:"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"start\":{\"calls\":1,\"failed\":1"), std::string::npos) << r.out;
    EXPECT_EQ(jsonInt(r.out, "frames"), 0) << r.out;
    EXPECT_NE(r.out.find("\"renderer\":null"), std::string::npos) << r.out;  // nothing drew
    EXPECT_EQ(r.out.find("\"attach\":"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(jpeg));
  }
}

}  // namespace
