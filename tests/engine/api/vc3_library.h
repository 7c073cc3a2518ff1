// Test access to the engine as a camera application sees it: the deliverable
// libkelvra_vistacraft3.so loaded with dlopen, its sixteen functions looked up
// by name, and small helpers to set the debug properties and build frames.
#ifndef KEL_TESTS_ENGINE_API_VC3_LIBRARY_H
#define KEL_TESTS_ENGINE_API_VC3_LIBRARY_H

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/api/kelvra_vistacraft3.h"
#include "platform/properties/sys_properties.h"

namespace vc3test {

struct Library {
  void* handle = nullptr;
  decltype(&KelvraVistacraft3_getVersion) getVersion = nullptr;
  decltype(&KelvraVistacraft3_init) init = nullptr;
  decltype(&KelvraVistacraft3_uninit) uninit = nullptr;
  decltype(&KelvraVistacraft3_start) start = nullptr;
  decltype(&KelvraVistacraft3_attach) attach = nullptr;
  decltype(&KelvraVistacraft3_end) end = nullptr;
  decltype(&KelvraVistacraft3_setParams) setParams = nullptr;
  decltype(&KelvraVistacraft3_getParams) getParams = nullptr;
  decltype(&KelvraVistacraft3_getRecommendedOutputSize) getRecommendedOutputSize = nullptr;
  decltype(&KelvraVistacraft3_setOutputImageAndPreviewImage) setOutputImageAndPreviewImage = nullptr;
  decltype(&KelvraVistacraft3_setInitialRotationByGravity) setInitialRotationByGravity = nullptr;
  decltype(&KelvraVistacraft3_setRotationVector) setRotationVector = nullptr;
  decltype(&KelvraVistacraft3_setGyroscopeData) setGyroscopeData = nullptr;
  decltype(&KelvraVistacraft3_getGoalAngle) getGoalAngle = nullptr;
  decltype(&KelvraVistacraft3_setOutputAngleHw) setOutputAngleHw = nullptr;
  decltype(&KelvraVistacraft3_getGalleryData) getGalleryData = nullptr;
  std::string error;
};

// The build tree puts test programs in <build>/tests and the engine in
// <build>/engine.
inline std::string libraryPath() {
  char exe[PATH_MAX] = {0};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path = n > 0 ? std::string(exe, (size_t)n) : std::string();
  size_t slash = path.rfind("/tests/");
  if (slash == std::string::npos) return "libkelvra_vistacraft3.so";
  return path.substr(0, slash) + "/engine/libkelvra_vistacraft3.so";
}

template <typename F>
bool lookUp(Library& lib, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(lib.handle, name));
  if (slot == nullptr) lib.error += std::string("missing ") + name + "; ";
  return slot != nullptr;
}

// Loaded once per process and kept.
inline Library& library() {
  static Library lib = [] {
    Library l;
    l.handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
      const char* e = dlerror();
      l.error = e ? e : "dlopen failed";
      return l;
    }
    lookUp(l, l.getVersion, "KelvraVistacraft3_getVersion");
    lookUp(l, l.init, "KelvraVistacraft3_init");
    lookUp(l, l.uninit, "KelvraVistacraft3_uninit");
    lookUp(l, l.start, "KelvraVistacraft3_start");
    lookUp(l, l.attach, "KelvraVistacraft3_attach");
    lookUp(l, l.end, "KelvraVistacraft3_end");
    lookUp(l, l.setParams, "KelvraVistacraft3_setParams");
    lookUp(l, l.getParams, "KelvraVistacraft3_getParams");
    lookUp(l, l.getRecommendedOutputSize, "KelvraVistacraft3_getRecommendedOutputSize");
    lookUp(l, l.setOutputImageAndPreviewImage, "KelvraVistacraft3_setOutputImageAndPreviewImage");
    lookUp(l, l.setInitialRotationByGravity, "KelvraVistacraft3_setInitialRotationByGravity");
    lookUp(l, l.setRotationVector, "KelvraVistacraft3_setRotationVector");
    lookUp(l, l.setGyroscopeData, "KelvraVistacraft3_setGyroscopeData");
    lookUp(l, l.getGoalAngle, "KelvraVistacraft3_getGoalAngle");
    lookUp(l, l.setOutputAngleHw, "KelvraVistacraft3_setOutputAngleHw");
    lookUp(l, l.getGalleryData, "KelvraVistacraft3_getGalleryData");
    return l;
  }();
  return lib;
}

// Sets the six debug properties of one test and clears them afterwards.
struct DebugProperties {
  DebugProperties(int enable, int bypass, int logLevel, int dumpType, const std::string& dumpPath) {
    kel_props_clear();
    set("debug_enable", enable);
    set("bypass", bypass);
    set("log_level", logLevel);
    set("draw_logo", 0);
    set("dump_type", dumpType);
    kel_props_set("debug.kelvra.vistacraft3.dump_path", dumpPath.c_str());
  }
  ~DebugProperties() { kel_props_clear(); }
  static void set(const char* name, int value) {
    std::string full = std::string("debug.kelvra.vistacraft3.") + name;
    kel_props_set(full.c_str(), std::to_string(value).c_str());
  }
};

// A 4:3 capture in semi-planar YUV 4:2:0, U first, with an RGBA preview.
inline KelvraVistacraft3_InitParams initParams(int32_t direction = 6, int32_t rotation = 0) {
  KelvraVistacraft3_InitParams p;
  memset(&p, 0, sizeof p);
  p.width = 640;
  p.height = 480;
  p.stride = 640;
  p.input_format = 48;
  p.output_format = 48;
  p.preview_format = 11;
  p.aovx = 60.0;
  p.aovy = 47.0;
  p.output_rotation = rotation;
  p.goal_angle = 180.0;
  p.direction = direction;
  return p;
}

// A capture of 64 x 64 frames sweeping toward smaller x, output turned by
// 180, whose canvas is `along` pixels along the sweep before the rounding up
// to 64 (1.6 x goal degrees at 64 / A pixels a degree). The frame is square:
// both orientations give the same canvas, so the one drawn is the one start
// checks.
inline KelvraVistacraft3_InitParams squareSweep(double along) {
  KelvraVistacraft3_InitParams p = initParams(5, 180);
  p.width = p.height = p.stride = 64;
  p.goal_angle = 225.0;
  p.aovx = p.aovy = 1.6 * p.goal_angle * 64 / along;
  return p;
}

// Caller-owned planes of a semi-planar 4:2:0 image with a given stride.
struct Yuv420 {
  int32_t width, height, stride;
  std::vector<uint8_t> luma, chroma;
  Yuv420(int32_t w, int32_t h, int32_t s, uint8_t fill = 100)
      : width(w), height(h), stride(s), luma((size_t)s * h, fill), chroma((size_t)s * (h / 2), fill) {}
  KelvraVistacraft3_Image image() {
    KelvraVistacraft3_Image im;
    memset(&im, 0, sizeof im);
    im.width = width;
    im.height = height;
    im.plane0 = luma.data();
    im.plane1 = chroma.data();
    im.stride0 = stride;
    im.stride1 = stride;
    return im;
  }
};

// An RGBA preview.
struct Rgba {
  int32_t width, height;
  std::vector<uint8_t> pixels;
  Rgba(int32_t w, int32_t h) : width(w), height(h), pixels((size_t)w * h * 4, 7) {}
  KelvraVistacraft3_Image image() {
    KelvraVistacraft3_Image im;
    memset(&im, 0, sizeof im);
    im.width = width;
    im.height = height;
    im.plane0 = pixels.data();
    im.stride0 = width * 4;
    return im;
  }
};

// A fresh folder for one test's files.
inline std::string tempFolder() {
  const char* base = getenv("KEL_TEST_TMP");
  std::string root = (base != nullptr && base[0] != 0) ? base : "/tmp";
  std::string mkdirCmd = root;
  // Make the base if ctest's folder does not exist yet.
  for (size_t i = 1; i <= mkdirCmd.size(); ++i) {
    if (i == mkdirCmd.size() || mkdirCmd[i] == '/') {
      std::string part = mkdirCmd.substr(0, i);
      mkdir(part.c_str(), 0755);
    }
  }
  std::string pattern = root + "/vc3_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  char* made = mkdtemp(buffer.data());
  return made != nullptr ? std::string(made) : std::string();
}

}  // namespace vc3test

#endif  // KEL_TESTS_ENGINE_API_VC3_LIBRARY_H
