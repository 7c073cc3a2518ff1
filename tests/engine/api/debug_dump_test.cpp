// Debug properties and dumps as a capture through libkelvra_vistacraft3.so
// sees them: the switches, the dump folder and its files.
// kel-test-libs: kel_properties
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "tests/engine/api/vc3_library.h"

using vc3test::library;
using vc3test::Rgba;
using vc3test::Yuv420;

namespace {

constexpr uint32_t kOk = 0, kFailed = 0x80000000u, kBadState = 0x80000002u, kNotFound = 0x80000020u;

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

long fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (long)info.st_size : -1;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DebugDump : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library().error.empty()) << library().error; }
  void TearDown() override {
    kel_props_clear();
    kel_props_hideSymbol(0);
  }
};

}  // namespace

// dump_type 8: the time-stamped folder with the XML parameter file, the
// gyroscope log and every input, preview and output frame.
TEST_F(DebugDump, DumpAllWritesTheFolderAndEveryFile) {
  auto& vc = library();
  const std::string root = vc3test::tempFolder();
  ASSERT_FALSE(root.empty());
  vc3test::DebugProperties props(1, 0, 0, 8, root);

  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  p.stride = 704;
  KelvraVistacraft3_Handle h = nullptr;
  // With no umask to narrow it, the mode is the one the engine asks for.
  const mode_t oldMask = umask(0);
  const uint32_t initStatus = vc.init(&h, &p);
  umask(oldMask);
  ASSERT_EQ(kOk, initStatus);
  std::vector<std::string> folders = entries(root);
  ASSERT_EQ(1u, folders.size());
  const std::string folder = root + "/" + folders[0];
  const std::string& name = folders[0];
  EXPECT_TRUE(name.size() == 15 && name[8] == '_' &&
              std::all_of(name.begin(), name.begin() + 8, ::isdigit) &&
              std::all_of(name.begin() + 9, name.end(), ::isdigit))
      << name;
  for (const std::string& d : {folder, folder + "/input", folder + "/thumbnail", folder + "/output"}) {
    struct stat info;
    ASSERT_EQ(0, stat(d.c_str(), &info)) << d;
    EXPECT_EQ(0755u, info.st_mode & 0777u) << d;
  }

  KelvraVistacraft3_RuntimeParams params;
  vc.getParams(&h, &params);
  params.nr_strength = 4;
  ASSERT_EQ(kOk, vc.setParams(&h, &params));
  ASSERT_EQ(kOk, vc.start(&h));
  // Changed after start: the XML shows the value at start.
  params.nr_strength = 9;
  params.reverse_warning = params.reverse_error = params.too_far_warning = params.too_far_error = -1;
  params.fast_warning = -1;
  ASSERT_EQ(kOk, vc.setParams(&h, &params));

  int32_t w, hgt;
  ASSERT_EQ(kOk, vc.getRecommendedOutputSize(&h, &w, &hgt));
  Yuv420 output(w, hgt, w);
  Rgba preview(160, 120);
  KelvraVistacraft3_Image o = output.image(), pv = preview.image();
  ASSERT_EQ(kOk, vc.setOutputImageAndPreviewImage(&h, &o, &pv));

  Yuv420 frame(640, 480, 704);
  const KelvraVistacraft3_GyroSample samples[2] = {{1000, 0.5, -0.25, 0.125}, {2000, 1.0, 2.0, 3.0}};
  // Refused by the engine: no line reaches the gyroscope file.
  EXPECT_EQ(0x80000001u, vc.setGyroscopeData(&h, samples, 0));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(kOk, vc.setGyroscopeData(&h, samples, 2));
    KelvraVistacraft3_Image f = frame.image();
    KelvraVistacraft3_AttachResult r;
    ASSERT_EQ(kOk, vc.attach(&h, &f, &r));
  }
  int32_t clip[4], endStatus;
  ASSERT_EQ(kOk, vc.end(&h, clip, 1, &endStatus));
  ASSERT_EQ(kOk, vc.uninit(&h));

  EXPECT_EQ((std::vector<std::string>{"gyro_info.txt", "input", "kelvravistacraft3.xml", "output", "thumbnail"}),
            entries(folder));
  // Input frames: plane 0 of stride x height, plane 1 of half that.
  EXPECT_EQ((std::vector<std::string>{"input_640x480_00000.yuv", "input_640x480_00001.yuv",
                                      "input_640x480_00002.yuv"}),
            entries(folder + "/input"));
  EXPECT_EQ(704L * 480 + 704L * 480 / 2, fileSize(folder + "/input/input_640x480_00001.yuv"));
  // RGBA previews: width x height x 4 bare bytes.
  EXPECT_EQ(3u, entries(folder + "/thumbnail").size());
  EXPECT_EQ(160L * 120 * 4, fileSize(folder + "/thumbnail/preview_160x120_00002.yuv"));
  const std::string outputName = "output_" + std::to_string(w) + "x" + std::to_string(hgt) + ".yuv";
  EXPECT_EQ((std::vector<std::string>{outputName}), entries(folder + "/output"));
  EXPECT_EQ((long)w * hgt + (long)w * hgt / 2, fileSize(folder + "/output/" + outputName));

  const std::string gyro = readAll(folder + "/gyro_info.txt");
  EXPECT_EQ(0u, gyro.find("0 1000 0.500000 -0.250000 0.125000\n0 2000 1.000000 2.000000 3.000000\n1 1000 "));
  EXPECT_EQ(6, std::count(gyro.begin(), gyro.end(), '\n'));

  const std::string xml = readAll(folder + "/kelvravistacraft3.xml");
  EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\n"));
  EXPECT_NE(std::string::npos, xml.find("\n<KelvraVistacraft31>\n    <InitParams>\n"));
  EXPECT_NE(std::string::npos, xml.find("\n        <width                  type=\"int\">640</width>\n"));
  EXPECT_NE(std::string::npos, xml.find("\n        <stride                 type=\"int\">704</stride>\n"));
  EXPECT_NE(std::string::npos, xml.find("<goal_angle             type=\"double\">180.000000</goal_angle>"));
  EXPECT_NE(std::string::npos, xml.find("<nr_strength            type=\"int\">4</nr_strength>"));
  EXPECT_NE(std::string::npos, xml.find("<pre_width              type=\"int\">160</pre_width>"));
  EXPECT_NE(std::string::npos, xml.find("<out_image_str          type=\"string\">dump</out_image_str>"));
  EXPECT_EQ(xml.size() - 22, xml.rfind("</KelvraVistacraft31>\n"));
  EXPECT_EQ(std::string::npos, xml.find("reverse"));
}

// Frame files by public format: the layouts the writer knows, and an empty
// file for the others (planar input frames among them).
TEST_F(DebugDump, PlanarInputFramesGiveEmptyFiles) {
  auto& vc = library();
  const std::string root = vc3test::tempFolder();
  vc3test::DebugProperties props(1, 0, 0, 1, root);
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  p.input_format = 47;
  KelvraVistacraft3_Handle h = nullptr;
  ASSERT_EQ(kOk, vc.init(&h, &p));
  ASSERT_EQ(kOk, vc.start(&h));
  std::vector<uint8_t> y(640 * 480), u(320 * 240), v(320 * 240);
  KelvraVistacraft3_Image f = {640, 480, y.data(), u.data(), v.data(), 640, 320, 320};
  KelvraVistacraft3_AttachResult r;
  ASSERT_EQ(kOk, vc.attach(&h, &f, &r));
  ASSERT_EQ(kOk, vc.uninit(&h));
  const std::string folder = root + "/" + entries(root).at(0);
  EXPECT_EQ(0, fileSize(folder + "/input/input_640x480_00000.yuv"));
  EXPECT_TRUE(entries(folder + "/output").empty());
}

// The handle starts zeroed: with dumps on and no images ever set, the preview
// and output dumps are empty files, never reads of stray pointers.
TEST_F(DebugDump, DumpsOfImagesNeverSet) {
  auto& vc = library();
  mallopt(M_PERTURB, 0xA5);  // fresh heap blocks are not zero
  const std::string root = vc3test::tempFolder();
  vc3test::DebugProperties props(1, 0, 0, 8, root);
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  KelvraVistacraft3_Handle h = nullptr;
  ASSERT_EQ(kOk, vc.init(&h, &p));
  ASSERT_EQ(kOk, vc.start(&h));
  Yuv420 frame(640, 480, 640);
  KelvraVistacraft3_Image f = frame.image();
  KelvraVistacraft3_AttachResult r;
  ASSERT_EQ(kOk, vc.attach(&h, &f, &r));
  int32_t clip[4], endStatus;
  EXPECT_EQ(kOk, vc.end(&h, clip, 2, &endStatus));
  EXPECT_EQ(2, endStatus);
  ASSERT_EQ(kOk, vc.uninit(&h));
  mallopt(M_PERTURB, 0);
  const std::string folder = root + "/" + entries(root).at(0);
  EXPECT_EQ(0, fileSize(folder + "/thumbnail/preview_0x0_00000.yuv"));
  EXPECT_EQ(0, fileSize(folder + "/output/output_0x0.yuv"));
}

// A dump folder that cannot be made: init still succeeds, the frame dumps
// fail quietly, and the output dump's failure becomes the result of end.
TEST_F(DebugDump, UnwritableDumpPath) {
  auto& vc = library();
  const std::string root = vc3test::tempFolder();
  const std::string blocker = root + "/file";
  std::ofstream(blocker) << "not a folder";
  vc3test::DebugProperties props(1, 0, 0, 4, blocker);
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  KelvraVistacraft3_Handle h = nullptr;
  ASSERT_EQ(kOk, vc.init(&h, &p));
  ASSERT_EQ(kOk, vc.start(&h));
  Yuv420 frame(640, 480, 640);
  KelvraVistacraft3_Image f = frame.image();
  KelvraVistacraft3_AttachResult r;
  ASSERT_EQ(kOk, vc.attach(&h, &f, &r));
  int32_t clip[4], endStatus;
  EXPECT_EQ(kFailed, vc.end(&h, clip, 1, &endStatus));
  EXPECT_EQ(1, endStatus);
  ASSERT_EQ(kOk, vc.uninit(&h));
}

// The switches: nothing but debug_enable is read while it is 0; bypass makes
// attach a no-op that succeeds even before start.
TEST_F(DebugDump, DebugSwitches) {
  auto& vc = library();
  const std::string root = vc3test::tempFolder();
  Yuv420 frame(640, 480, 640);
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  {
    vc3test::DebugProperties props(0, 1, 2, 8, root);
    KelvraVistacraft3_Handle h = nullptr;
    ASSERT_EQ(kOk, vc.init(&h, &p));
    KelvraVistacraft3_Image f = frame.image();
    KelvraVistacraft3_AttachResult r;
    EXPECT_EQ(kBadState, vc.attach(&h, &f, &r));  // no bypass
    ASSERT_EQ(kOk, vc.uninit(&h));
    EXPECT_TRUE(entries(root).empty());  // no dumps
  }
  {
    vc3test::DebugProperties props(1, 1, 0, 8, root);
    KelvraVistacraft3_Handle h = nullptr;
    ASSERT_EQ(kOk, vc.init(&h, &p));
    KelvraVistacraft3_Image f = frame.image();
    KelvraVistacraft3_AttachResult r;
    memset(&r, 0x55, sizeof r);
    EXPECT_EQ(kOk, vc.attach(&h, &f, &r));
    EXPECT_EQ(0.0, r.position_x);
    EXPECT_EQ(0.0, r.position_y);
    EXPECT_EQ(0, r.guidance);
    ASSERT_EQ(kOk, vc.uninit(&h));
    EXPECT_TRUE(entries(root).empty());  // bypass switches dumps off
  }
}

// Without the property getter init fails with 0x80000020 and creates nothing.
TEST_F(DebugDump, MissingPropertyGetterFailsInit) {
  auto& vc = library();
  kel_props_hideSymbol(1);
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  KelvraVistacraft3_Handle h = nullptr;
  EXPECT_EQ(kNotFound, vc.init(&h, &p));
  EXPECT_EQ(nullptr, h);
  kel_props_hideSymbol(0);
  EXPECT_EQ(kOk, vc.init(&h, &p));
  EXPECT_EQ(kOk, vc.uninit(&h));
}
