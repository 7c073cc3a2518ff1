// kel-test-labels: spawn
// kel-test-libs: kel_tools
// kelvra_capture run as a user runs it, over sweeps from the sweep maker:
// every engine call is made and reported, the picture it writes carries the
// engine's gallery segment byte for byte and decodes to the engine's output,
// which shows the scene; a capture built so that no frame reaches the canvas
// is said to have drawn nothing rather than written black; and bad input of
// every kind (files that are not files, or too large to be pictures, among
// them) ends with a clear message and its exit code, never a crash or a hang.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctype.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/capture/frame_folder.h"
#include "tools/capture/image_io.h"
#include "tools/capture/status_words.h"
#include "tools/sweep/sweep.h"

namespace {

namespace fs = std::filesystem;
using kel_tool::Nv21;

struct ToolRun {
  bool exited = false;  // false: killed by a signal
  int code = -1;
  std::string out, err;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string slurp(const std::string& path) {
  std::vector<uint8_t> b;
  std::string error;
  kel_tool::readFileBytes(path, &b, &error);
  return std::string(b.begin(), b.end());
}

class CaptureTool : public ::testing::Test {
 protected:
  static std::string root_;

  static void SetUpTestSuite() {
    const char* base = getenv("KEL_TEST_TMP");
    root_ = std::string(base != nullptr ? base : "/tmp") + "/capture_tool_" + std::to_string(getpid());
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::string error;
    ASSERT_TRUE(kel_tool::writeSweepFolder(kel_tool::Sweep(settings()), root_ + "/sweep", &error)) << error;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static kel_tool::SweepSettings settings() {
    kel_tool::SweepSettings s;
    s.width = 160;
    s.height = 120;
    s.frames = 10;
    return s;
  }

  static std::string path(const std::string& name) { return root_ + "/" + name; }

  // A fresh copy of the generated sweep to spoil.
  static std::string copyOfSweep(const std::string& name) {
    const std::string dir = path(name);
    fs::remove_all(dir);
    fs::copy(path("sweep"), dir);
    return dir;
  }

  // A copy of the sweep whose index lists the given frames, in that order,
  // a frame time apart: the same frame again is a camera held still.
  static std::string sweepOfFrames(const std::string& name, const std::vector<int>& frames) {
    const std::string dir = copyOfSweep(name);
    listFrames(dir, frames);
    return dir;
  }
  // Rewrites a folder's index to list the given frames: the lines that name
  // no frame are kept, the last one too when the index does not end in a
  // newline.
  static void listFrames(const std::string& dir, const std::vector<int>& frames) {
    const std::string index = slurp(dir + "/index.txt");
    std::string head;
    for (size_t at = 0; at < index.size();) {
      const size_t newline = index.find('\n', at);
      const size_t end = newline == std::string::npos ? index.size() : newline + 1;
      const std::string line = index.substr(at, end - at);
      if (!isdigit((unsigned char)line[0])) head += line;
      at = end;
    }
    if (!head.empty() && head.back() != '\n') head += '\n';
    for (size_t k = 0; k < frames.size(); ++k) {
      char line[64];
      snprintf(line, sizeof line, "%lld frame_%04d.nv21\n", 1000000000LL + (long long)k * 33333333, frames[k]);
      head += line;
    }
    std::string error;
    EXPECT_TRUE(kel_tool::writeFileBytes(dir + "/index.txt", (const uint8_t*)head.data(), head.size(), &error))
        << error;
  }

  // env: assignments put before the command ("NAME=value ").
  static ToolRun run(const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmd = env + quoted(KEL_CAPTURE_TOOL);
    for (const std::string& a : args) cmd += " " + quoted(a);
    cmd += " >" + quoted(path("stdout")) + " 2>" + quoted(path("stderr"));
    const int status = system(cmd.c_str());
    ToolRun r;
    r.exited = status != -1 && WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    r.out = slurp(path("stdout"));
    r.err = slurp(path("stderr"));
    return r;
  }
};
std::string CaptureTool::root_;

// The integer after "key": in the JSON line (the first one), or -999999.
long jsonInt(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -999999;
  return strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
}

// The calls and failures of one engine function in the JSON line.
void callCounts(const std::string& json, const std::string& fn, long* calls, long* failed) {
  const size_t at = json.find("\"" + fn + "\":{");
  *calls = *failed = -1;
  if (at == std::string::npos) return;
  const std::string rest = json.substr(at);
  *calls = jsonInt(rest, "calls");
  *failed = jsonInt(rest, "failed");
}

// A GPano property's value in the segment's XMP text.
long gpano(const std::string& xmp, const std::string& name) {
  const size_t at = xmp.find("GPano:" + name + "=\"");
  if (at == std::string::npos) return -999999;
  return strtol(xmp.c_str() + at + name.size() + 8, nullptr, 10);
}

Nv21 readRawOutput(const std::string& file, int w, int h) {
  const std::string bytes = slurp(file);
  Nv21 out;
  out.resize(w, h);
  if (bytes.size() == (size_t)w * h * 3 / 2) {
    std::copy(bytes.begin(), bytes.begin() + (size_t)w * h, out.y.begin());
    std::copy(bytes.begin() + (size_t)w * h, bytes.end(), out.vu.begin());
  }
  return out;
}

// The written JPEG: SOI, then exactly the engine's segment; its pixels the
// output's rectangle within JPEG error.
void expectPictureOfOutput(const std::string& jpegFile, const std::string& app1File, const Nv21& output, int x0, int y0,
                           int x1, int y1) {
  std::vector<uint8_t> jpeg, app1;
  std::string error;
  ASSERT_TRUE(kel_tool::readFileBytes(jpegFile, &jpeg, &error)) << error;
  ASSERT_TRUE(kel_tool::readFileBytes(app1File, &app1, &error)) << error;
  ASSERT_GT(jpeg.size(), app1.size() + 2);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_TRUE(std::equal(app1.begin(), app1.end(), jpeg.begin() + 2)) << "segment not right after SOI";
  int w = 0, h = 0;
  std::vector<uint8_t> ycc;
  ASSERT_TRUE(kel_tool::decodeJpegYcc(jpeg, &w, &h, &ycc, &error)) << error;
  ASSERT_EQ(w, x1 - x0);
  ASSERT_EQ(h, y1 - y0);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      sum += std::abs(ycc[((size_t)y * w + x) * 3] - output.y[(size_t)(y + y0) * output.width + x + x0]);
  EXPECT_LT(sum / ((double)w * h), 2.0);
}

struct LumaStats {
  double mean = 0, sd = 0, dark = 0;  // dark: the share of samples below 8
};

LumaStats lumaStats(const std::vector<uint8_t>& samples, size_t step) {
  LumaStats s;
  double sum = 0, sum2 = 0, dark = 0;
  const size_t n = samples.size() / step;
  for (size_t i = 0; i < n; ++i) {
    const double v = samples[i * step];
    sum += v;
    sum2 += v * v;
    dark += v < 8;
  }
  s.mean = sum / n;
  s.sd = std::sqrt(std::max(0.0, sum2 / n - s.mean * s.mean));
  s.dark = dark / n;
  return s;
}

// The written JPEG shows the scene: at least half a frame's area, hardly a
// sample left undrawn (luma 0 marks those), and the brightness and contrast
// of the sweep's own frames.
void expectDrawnPanorama(const std::string& jpegFile, const kel_tool::SweepSettings& settings) {
  std::vector<uint8_t> jpeg, ycc;
  std::string error;
  ASSERT_TRUE(kel_tool::readFileBytes(jpegFile, &jpeg, &error)) << error;
  int w = 0, h = 0;
  ASSERT_TRUE(kel_tool::decodeJpegYcc(jpeg, &w, &h, &ycc, &error)) << error;
  EXPECT_GE((long)w * h, (long)settings.width * settings.height / 2) << w << "x" << h;
  Nv21 frame;
  kel_tool::Sweep(settings).renderFrame(0, false, &frame);
  const LumaStats scene = lumaStats(frame.y, 1), pano = lumaStats(ycc, 3);
  EXPECT_LT(pano.dark, 0.01);
  EXPECT_NEAR(pano.mean, scene.mean, 0.15 * scene.mean);
  EXPECT_GT(pano.sd, 0.5 * scene.sd);
}

TEST_F(CaptureTool, RunsEveryCallOfACaptureAndWritesWhatWasDrawn) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"direction given, gyroscope fed", {"--direction", "6", "--gyro", path("sweep/gyro.txt")}},
      // With the direction left to the engine, the canvas is known only after
      // the attach that decides it.
      {"direction left to the engine", {"--direction", "0"}},
      {"end without finishing", {"--direction", "6", "--end-mode", "2", "--output-rotation", "90"}},
  };
  const int frames = settings().frames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = path("pano.jpg"), raw = path("out.nv21"), app1 = path("app1.bin");
    fs::remove(jpeg);
    fs::remove(raw);
    std::vector<std::string> args = {"--quiet", "-o", jpeg, "--raw", raw, "--gallery", app1, path("sweep")};
    args.insert(args.begin(), c.extra.begin(), c.extra.end());
    const ToolRun r = run(args);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"outcome\":\"written\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"drawn\":true"), std::string::npos) << r.out;
    long calls, failed;
    callCounts(r.out, "attach", &calls, &failed);
    EXPECT_EQ(calls, frames);
    // Only "no position yet" may come back from attach, and it is counted.
    EXPECT_EQ(failed, jsonInt(r.out, "frames_without_position"));
    for (const char* fn : {"init", "start", "end", "getGalleryData", "uninit"}) {
      callCounts(r.out, fn, &calls, &failed);
      EXPECT_EQ(calls, 1) << fn;
      EXPECT_EQ(failed, 0) << fn;
    }
    const long w = jsonInt(r.out, "width"), h = jsonInt(r.out, "height");
    const Nv21 out = readRawOutput(raw, (int)w, (int)h);
    const size_t at = r.out.find("\"clip\":[");
    int x0, y0, x1, y1;
    ASSERT_EQ(sscanf(r.out.c_str() + at, "\"clip\":[%d,%d,%d,%d]", &x0, &y0, &x1, &y1), 4);
    expectPictureOfOutput(jpeg, app1, out, x0, y0, x1, y1);
    expectDrawnPanorama(jpeg, settings());
  }
}

// Exit 5 only where no frame can reach the canvas: frames before the engine
// decides the direction have no place on it, and the frame that decides is
// not drawn. What the tool says is the cause it met; --allow-empty writes
// the empty canvas when there is one.
TEST_F(CaptureTool, SaysWhyNothingWasDrawnWhenNoFrameReachesTheCanvas) {
  struct Case {
    const char* name;
    std::vector<int> frames;
    const char* cause;
    bool canvas;  // an output image was set
  };
  const Case cases[] = {
      {"camera held still: the direction is never decided", {0, 0, 0}, "never decided the sweep direction", false},
      {"the last frame decides the direction", {0, 0, 4}, "decided the sweep direction only at the last frame", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = sweepOfFrames("undrawn", c.frames);
    const std::string jpeg = path("undrawn.jpg"), raw = path("undrawn.nv21");
    fs::remove(jpeg);
    fs::remove(raw);
    ToolRun r = run({"--quiet", "-o", jpeg, "--raw", raw, dir});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no panorama written"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"outcome\":\"nothing drawn\""), std::string::npos) << r.out;
    EXPECT_EQ(jsonInt(r.out, "frames"), (long)c.frames.size());
    EXPECT_FALSE(fs::exists(jpeg));
    const long w = jsonInt(r.out, "width"), h = jsonInt(r.out, "height");
    EXPECT_EQ(w > 0, c.canvas) << r.out;
    EXPECT_EQ(fs::exists(raw), c.canvas);
    if (c.canvas) {
      // The claim holds: not one luma sample of the output is drawn.
      const Nv21 out = readRawOutput(raw, (int)w, (int)h);
      EXPECT_EQ(std::count(out.y.begin(), out.y.end(), 0), (long)out.y.size());
    }
    r = run({"--quiet", "--allow-empty", "-o", jpeg, dir});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, c.canvas ? 0 : 5) << r.err;
    EXPECT_EQ(fs::exists(jpeg), c.canvas);
    if (c.canvas) {
      EXPECT_NE(r.out.find("\"outcome\":\"written empty\""), std::string::npos) << r.out;
    }
  }
}

// An index whose last line has no newline, a frame's or a comment's: the
// tool reads every line of it, and the fixture's rewrite of the frame list
// keeps the other lines whole and ends.
TEST_F(CaptureTool, IndexWithoutAFinalNewlineIsReadWhole) {
  for (const std::string tail : {"", "\n# no newline after this comment"}) {
    SCOPED_TRACE(tail.empty() ? "last line a frame" : "last line a comment");
    const std::string dir = copyOfSweep("unended");
    std::string index = slurp(dir + "/index.txt");
    ASSERT_EQ(index.back(), '\n');
    index.pop_back();
    index += tail;
    std::string error;
    ASSERT_TRUE(kel_tool::writeFileBytes(dir + "/index.txt", (const uint8_t*)index.data(), index.size(), &error));
    kel_tool::FrameFolder folder;
    ASSERT_TRUE(kel_tool::openFrameFolder(dir, 30, &folder, &error)) << error;
    ASSERT_EQ(folder.frames.size(), (size_t)settings().frames);
    EXPECT_EQ(folder.frames.back().file, "frame_0009.nv21");

    listFrames(dir, {2, 0});
    kel_tool::FrameFolder listed;
    ASSERT_TRUE(kel_tool::openFrameFolder(dir, 30, &listed, &error)) << error << "\n" << slurp(dir + "/index.txt");
    ASSERT_EQ(listed.frames.size(), 2u) << slurp(dir + "/index.txt");
    EXPECT_EQ(listed.frames[0].file, "frame_0002.nv21");
    EXPECT_EQ(listed.frames[1].file, "frame_0000.nv21");
    EXPECT_EQ(listed.width, folder.width);
    EXPECT_EQ(listed.height, folder.height);
    EXPECT_EQ(listed.haveAov, folder.haveAov);
  }
}

// The JSON line names the rasteriser that drew: Mesa's driver follows the
// environment, and the name follows the driver.
TEST_F(CaptureTool, NamesTheRendererThatDrew) {
  const struct {
    const char* driver;
    const char* named;
  } cases[] = {{"softpipe", "\"renderer\":\"softpipe\""}, {"llvmpipe", "\"renderer\":\"llvmpipe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    const ToolRun r = run({"--quiet", "--direction", "6", "-o", path("renderer.jpg"), path("sweep")},
                          std::string("LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=") + c.driver + " ");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
  }
}

// --allow-empty changes nothing where something was drawn: the picture is the
// clip rectangle, and every file asked for is written.
TEST_F(CaptureTool, WritesTheSegmentByteForByteAndEveryOutputAskedFor) {
  const std::string jpeg = path("empty.jpg"), raw = path("empty.nv21"), app1 = path("empty_app1.bin"),
                    png = path("empty.png"), preview = path("preview.png");
  const ToolRun r = run({"--quiet", "--direction", "6", "--allow-empty", "-o", jpeg, "--raw", raw, "--gallery", app1,
                         "--png", png, "--preview", preview, "--first-date", "2026-01-02T03:04:05Z", "--last-date",
                         "2026-01-02T03:04:09Z", path("sweep")});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.code, 0) << r.err;
  const long w = jsonInt(r.out, "width"), h = jsonInt(r.out, "height");
  ASSERT_GT(w, 0);
  const Nv21 out = readRawOutput(raw, (int)w, (int)h);
  int x0, y0, x1, y1;
  ASSERT_EQ(sscanf(r.out.c_str() + r.out.find("\"clip\":["), "\"clip\":[%d,%d,%d,%d]", &x0, &y0, &x1, &y1), 4);
  EXPECT_NE(r.out.find("\"outcome\":\"written\""), std::string::npos) << r.out;
  expectPictureOfOutput(jpeg, app1, out, x0, y0, x1, y1);

  // The segment's geometry is the one the JSON reports from the gallery record,
  // and the dates are the ones given.
  const std::string xmp = slurp(app1);
  EXPECT_EQ(gpano(xmp, "FullPanoWidthPixels"), jsonInt(r.out, "full_width"));
  EXPECT_EQ(gpano(xmp, "FullPanoHeightPixels"), jsonInt(r.out, "full_height"));
  EXPECT_EQ(gpano(xmp, "CroppedAreaLeftPixels"), jsonInt(r.out, "cropped_left"));
  EXPECT_EQ(gpano(xmp, "SourcePhotosCount"), settings().frames);
  EXPECT_NE(xmp.find("2026-01-02T03:04:05Z"), std::string::npos);
  EXPECT_EQ(jsonInt(r.out, "bytes"), (long)xmp.size());

  kel_tool::RgbImage pic;
  std::string error;
  ASSERT_TRUE(kel_tool::readPicture(png, &pic, &error)) << error;
  EXPECT_EQ(pic.width, x1 - x0);
  ASSERT_TRUE(kel_tool::readPicture(preview, &pic, &error)) << error;
}

TEST_F(CaptureTool, PictureSequencesAndNv12FramesAreTaken) {
  // Pictures: the sweep's frames as PNG files, taken in name order.
  const std::string pics = path("pictures");
  fs::create_directories(pics);
  const kel_tool::Sweep sweep(settings());
  for (int k = 0; k < 4; ++k) {
    Nv21 f;
    sweep.renderFrame(k, false, &f);
    kel_tool::RgbImage rgb;
    kel_tool::nv21ToRgb(f, 0, 0, f.width, f.height, &rgb);
    std::string error;
    ASSERT_TRUE(kel_tool::writePng(pics + "/shot_" + std::to_string(k) + ".png", rgb, &error)) << error;
  }
  kel_tool::SweepSettings nv12 = settings();
  nv12.order = kel_tool::ChromaOrder::kUV;
  nv12.frames = 4;
  std::string error;
  ASSERT_TRUE(kel_tool::writeSweepFolder(kel_tool::Sweep(nv12), path("nv12"), &error)) << error;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--aov", "60", pics}, std::vector<std::string>{path("nv12")}}) {
    std::vector<std::string> a = {"--quiet", "--direction", "6", "-o", path("seq.jpg")};
    a.insert(a.end(), args.begin(), args.end());
    fs::remove(path("seq.jpg"));
    const ToolRun r = run(a);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(jsonInt(r.out, "frames"), 4) << r.out;
    EXPECT_NE(r.out.find("\"drawn\":true"), std::string::npos) << r.out;
    expectDrawnPanorama(path("seq.jpg"), nv12);
  }
}

TEST_F(CaptureTool, BadInputGetsAMessageAndItsExitCodeNeverACrash) {
  const std::string sweep = path("sweep");
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> setup;  // the arguments, after spoiling what it needs
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"no such folder", [&] { return std::vector<std::string>{path("nowhere")}; }, 3, "not a folder"},
      {"missing frame",
       [&] {
         const std::string d = copyOfSweep("missing");
         fs::remove(d + "/frame_0003.nv21");
         return std::vector<std::string>{d};
       },
       3, "frame 3"},
      {"frame of the wrong size",
       [&] {
         const std::string d = copyOfSweep("short");
         fs::resize_file(d + "/frame_0005.nv21", 1000);
         return std::vector<std::string>{d};
       },
       3, "1000 bytes, expected 28800"},
      {"index line of nonsense",
       [&] {
         const std::string d = copyOfSweep("garbage");
         FILE* f = fopen((d + "/index.txt").c_str(), "a");
         fputs("size 320\n", f);
         fclose(f);
         return std::vector<std::string>{d};
       },
       3, "index.txt:"},
      {"frame outside the folder",
       [&] {
         const std::string d = copyOfSweep("escape");
         FILE* f = fopen((d + "/index.txt").c_str(), "a");
         fputs("9000000000 ../sweep/frame_0000.nv21\n", f);
         fclose(f);
         return std::vector<std::string>{d};
       },
       3, "inside the folder"},
      {"empty folder",
       [&] {
         fs::create_directories(path("empty"));
         return std::vector<std::string>{path("empty")};
       },
       3, "no index.txt"},
      {"pictures without view angles",
       [&] {
         fs::create_directories(path("noaov"));
         kel_tool::RgbImage img;
         img.width = 8;
         img.height = 6;
         img.rgb.assign(8 * 6 * 3, 90);
         std::string error;
         kel_tool::writePng(path("noaov/a.png"), img, &error);
         return std::vector<std::string>{path("noaov")};
       },
       3, "give --aov"},
      {"malformed gyroscope file",
       [&] {
         FILE* f = fopen(path("bad_gyro.txt").c_str(), "w");
         fputs("1000 0.1 0.2\n", f);
         fclose(f);
         return std::vector<std::string>{"--gyro", path("bad_gyro.txt"), sweep};
       },
       3, "bad_gyro.txt:1"},
      {"unknown option",
       [&] {
         return std::vector<std::string>{"--frobnicate", sweep};
       },
       2, "unknown option --frobnicate"},
      {"option without its value",
       [&] {
         return std::vector<std::string>{sweep, "--direction"};
       },
       2, "needs a value"},
      {"direction out of range",
       [&] {
         return std::vector<std::string>{"--direction", "9", sweep};
       },
       2, "bad value for --direction"},
      {"unknown run-time parameter",
       [&] {
         return std::vector<std::string>{"--param", "warp_speed=9", sweep};
       },
       2, "unknown run-time parameter"},
      {"integer parameter out of range",
       [&] {
         return std::vector<std::string>{"--param", "use_deform=1e20", sweep};
       },
       2, "bad value for --param"},
      {"integer parameter with a fraction",
       [&] {
         return std::vector<std::string>{"--param", "nr_strength=1.5", sweep};
       },
       2, "bad value for --param"},
      {"no folder", [&] { return std::vector<std::string>{"--quiet"}; }, 2, "no frame folder"},
      // A canvas of no width is refused by the engine at start, and the tool
      // names the refusing call.
      {"unusable canvas size",
       [&] {
         return std::vector<std::string>{"--direction", "6", "--param", "aspect_ratio_gain=0", sweep};
       },
       4, "KelvraVistacraft3_start refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = path("bad.jpg");
    fs::remove(jpeg);
    std::vector<std::string> args = {"--quiet", "-o", jpeg};
    const std::vector<std::string> more = c.setup();
    args.insert(args.end(), more.begin(), more.end());
    const ToolRun r = run(args);
    ASSERT_TRUE(r.exited) << "killed by a signal";
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(jpeg));
    if (c.code == 4) {
      // A refused capture is still released, and the JSON line says so.
      long calls, failed;
      callCounts(r.out, "uninit", &calls, &failed);
      EXPECT_EQ(calls, 1) << r.out;
      EXPECT_EQ(failed, 0);
    }
  }
}

// The CRC of a PNG chunk (ISO 3309, as PNG defines it) over type and data.
uint32_t pngCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void putBigEndian(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
}

// Hostile picture and sensor files end in exit 3 with a message naming the
// file, before the engine is asked for anything and with nothing written;
// a picture that claims a huge size is refused from its header alone, one
// larger than any picture taken could be is refused unread, and a FIFO in
// place of any input file is refused rather than waited on.
TEST_F(CaptureTool, HostileFilesAreRefusedWithExitThreeAndNothingWritten) {
  kel_tool::RgbImage small;
  small.width = 64;
  small.height = 48;
  small.rgb.resize(64 * 48 * 3);
  for (size_t i = 0; i < small.rgb.size(); ++i) small.rgb[i] = (uint8_t)(i * 7 % 251);
  std::string error;
  ASSERT_TRUE(kel_tool::writePng(path("small.png"), small, &error)) << error;
  const std::string png = slurp(path("small.png"));
  Nv21 nv;
  nv.resize(16, 16);
  std::vector<uint8_t> jpegBytes;
  ASSERT_TRUE(kel_tool::encodeJpeg(nv, 0, 0, 16, 16, 90, {}, &jpegBytes, &error)) << error;
  const std::string jpeg(jpegBytes.begin(), jpegBytes.end());

  // A PNG whose header says 30000 x 30000, with a valid chunk checksum.
  std::string hugePng = png;
  putBigEndian(reinterpret_cast<uint8_t*>(&hugePng[16]), 30000);
  putBigEndian(reinterpret_cast<uint8_t*>(&hugePng[20]), 30000);
  putBigEndian(reinterpret_cast<uint8_t*>(&hugePng[29]), pngCrc(reinterpret_cast<const uint8_t*>(&hugePng[12]), 17));
  // A JPEG whose frame header says 30000 x 30000.
  std::string hugeJpeg = jpeg;
  const size_t sof = hugeJpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (size_t at : {sof + 5, sof + 7}) hugeJpeg[at] = (char)(30000 >> 8), hugeJpeg[at + 1] = (char)(30000 & 255);

  struct Picture {
    const char* name;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Picture> pictures;  // a folder of these, or else
    std::function<std::vector<std::string>()> setup;
    const char* message;
  };
  auto writeText = [&](const std::string& file, const char* text) {
    FILE* f = fopen(path(file).c_str(), "w");
    fputs(text, f);
    fclose(f);
    return path(file);
  };
  const std::string sweep = path("sweep");
  // A copy of the sweep with one of its files made a FIFO nobody writes to.
  auto fifoInSweep = [&](const char* name, const char* file) {
    const std::string d = copyOfSweep(name);
    fs::remove(d + "/" + file);
    EXPECT_EQ(mkfifo((d + "/" + file).c_str(), 0600), 0);
    return d;
  };
  auto pictureFolder = [&](const char* name) {
    const std::string d = path(name);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  };
  const Case cases[] = {
      {"a picture that is a FIFO", {},
       [&] {
         const std::string d = pictureFolder("fifo_picture");
         EXPECT_EQ(mkfifo((d + "/a.png").c_str(), 0600), 0);
         return std::vector<std::string>{"--aov", "60", d};
       },
       "fifo_picture/a.png: not a regular file (a FIFO)"},
      // A real PNG at its start, then 3 GiB of holes: only its size tells.
      {"a picture of 3 GiB", {},
       [&] {
         const std::string d = pictureFolder("huge_picture");
         FILE* f = fopen((d + "/a.png").c_str(), "wb");
         fwrite(png.data(), 1, png.size(), f);
         fclose(f);
         fs::resize_file(d + "/a.png", (uintmax_t)3 << 30);
         return std::vector<std::string>{"--aov", "60", d};
       },
       "huge_picture/a.png: 3221225472 bytes, larger than it can be"},
      {"index.txt that is a FIFO", {},
       [&] { return std::vector<std::string>{fifoInSweep("fifo_index", "index.txt")}; },
       "fifo_index/index.txt: not a regular file (a FIFO)"},
      {"a raw frame that is a FIFO", {},
       [&] { return std::vector<std::string>{fifoInSweep("fifo_frame", "frame_0004.nv21")}; },
       "frame_0004.nv21: not a regular file (a FIFO)"},
      {"gyroscope file that is a FIFO", {},
       [&] {
         const std::string d = fifoInSweep("fifo_gyro", "gyro.txt");
         return std::vector<std::string>{"--gyro", d + "/gyro.txt", sweep};
       },
       "fifo_gyro/gyro.txt: not a regular file (a FIFO)"},
      {"gyroscope line without an end", {},
       [&] {
         return std::vector<std::string>{"--gyro", writeText("endless.txt", std::string(20000, '7').c_str()), sweep};
       },
       "endless.txt:1: line longer than"},
      {"truncated PNG", {{"a.png", png.substr(0, png.size() / 2)}}, nullptr, "a.png: not a readable PNG"},
      {"corrupt JPEG", {{"a.jpg", jpeg.substr(0, 3) + std::string(200, '\x55')}}, nullptr, "a.jpg: not a readable JPEG"},
      {"zero-byte picture", {{"a.png", ""}}, nullptr, "a.png: neither PNG nor JPEG"},
      {"PNG of 30000 x 30000", {{"a.png", hugePng}}, nullptr, "30000x30000 pixels"},
      {"JPEG of 30000 x 30000", {{"a.jpg", hugeJpeg}}, nullptr, "30000x30000 pixels"},
      {"a later picture corrupt", {{"a.png", png}, {"b.png", png.substr(0, 40)}}, nullptr, "b.png: not a readable PNG"},
      {"a later picture of 30000 x 30000", {{"a.png", png}, {"b.png", hugePng}}, nullptr, "30000x30000 pixels"},
      {"gyroscope times out of order", {},
       [&] {
         return std::vector<std::string>{"--gyro", writeText("backwards.txt", "2000 0 0 0\n1000 0 0 0\n"), sweep};
       },
       "backwards.txt:2: sample times go backwards"},
      {"gyroscope line of garbage", {},
       [&] {
         return std::vector<std::string>{"--gyro", writeText("garbage.txt", "1000 0 0 0\n\x01\xfe nan inf x\n"), sweep};
       },
       "garbage.txt:2: expected"},
      {"gyroscope rate not finite", {},
       [&] { return std::vector<std::string>{"--gyro", writeText("inf.txt", "1000 0 inf 0\n"), sweep}; },
       "inf.txt:1: expected"},
      {"index that lies about the size", {},
       [&] {
         const std::string d = copyOfSweep("liar");
         const std::string index = slurp(d + "/index.txt");
         const size_t at = index.find("size 160 120");
         FILE* f = fopen((d + "/index.txt").c_str(), "w");
         fputs((index.substr(0, at) + "size 320 240" + index.substr(at + 12)).c_str(), f);
         fclose(f);
         return std::vector<std::string>{d};
       },
       "bytes, expected 115200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> more;
    if (c.setup) {
      more = c.setup();
    } else {
      const std::string dir = path("pictures");
      fs::remove_all(dir);
      fs::create_directories(dir);
      for (const Picture& p : c.pictures) {
        FILE* f = fopen((dir + "/" + p.name).c_str(), "wb");
        fwrite(p.bytes.data(), 1, p.bytes.size(), f);
        fclose(f);
      }
      more = {"--aov", "60", dir};
    }
    const std::string out = path("hostile.jpg");
    fs::remove(out);
    std::vector<std::string> args = {"--quiet", "-o", out};
    args.insert(args.end(), more.begin(), more.end());
    // A tool that waits on a FIFO is stopped, and fails here, rather than
    // holding the whole suite until its time-out.
    const ToolRun r = run(args, "timeout -s KILL 60 ");
    ASSERT_TRUE(r.exited) << "killed by a signal";
    EXPECT_EQ(3, r.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(StatusWords, NamesEveryBitAndTheNumber) {
  struct Case {
    uint32_t status;
    const char* words;
  };
  const Case cases[] = {
      {0x80000002u, "invalid state (0x80000002)"},
      {0x80000000u, "failed (0x80000000)"},
      {0x80000041u, "invalid argument, bad data (0x80000041)"},
      {0xC0000000u, "system call failed or work buffer too small (0xC0000000)"},
      {0x80000010u, "unsupported (0x80000010)"},
  };
  for (const Case& c : cases) EXPECT_EQ(kel_tool::statusWords(c.status), c.words);
}

}  // namespace
