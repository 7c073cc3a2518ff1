// The engine's internal layers: the work buffer, the derived view angle, the
// public format names, the wrapper's allocation failures, the property reads
// over the stand-in and the raw frame files.
// kel-test-labels: threads
// kel-test-libs: kel_properties
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/image/pixel_format.h"
#include "engine/api/api.h"
#include "engine/api/util.h"
#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "engine/finish/table_filter.h"
#include "tests/engine/api/vc3_library.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

constexpr uint32_t kOk = 0, kBadArgument = 0x80000001u, kBadState = 0x80000002u, kNoMemory = 0x80000004u,
                   kNotFound = 0x80000020u, kSystem = 0xC0000000u;

kelvra_Vistacraft_InitParams engineParams() {
  kelvra_Vistacraft_InitParams p;
  memset(&p, 0, sizeof p);
  p.input_format = "YUV420_SEMIPLANAR";
  p.output_format = "YUV420_SEMIPLANAR";
  p.preview_format = "RGBA8888";
  p.direction = 6;
  p.width = 4000;
  p.height = 3000;
  p.aovx = 60.0;
  p.aovy = 47.0;
  p.goal_angle = 288.0;
  return p;
}

}  // namespace

// The caller's buffer must hold the state record; the rest goes to the memory
// context, so exactly the reported size is enough.
TEST(EngineState, WorkBufferSize) {
  const int32_t size = kelvra_Vistacraft_getBufferSize();
  ASSERT_GE(size, (int32_t)sizeof(kelvra_Vistacraft_State));
  std::vector<uint8_t> buffer((size_t)size + 64);
  kelvra_Vistacraft_InitParams p = engineParams();
  kelvra_Vistacraft_State* state = reinterpret_cast<kelvra_Vistacraft_State*>(0x1);
  EXPECT_EQ(kSystem, kelvra_Vistacraft_initialize(&state, buffer.data(), size - 1, &p));
  EXPECT_EQ(nullptr, state);
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_initialize(&state, buffer.data(), 0, &p));
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_initialize(&state, nullptr, size, &p));
  ASSERT_EQ(kOk, kelvra_Vistacraft_initialize(&state, buffer.data(), size, &p));
  EXPECT_EQ(static_cast<void*>(buffer.data()), static_cast<void*>(state));
  EXPECT_EQ(kOk, kelvra_Vistacraft_finalize(&state));
  EXPECT_EQ(nullptr, state);
}

// 2 * atan(tan(aovx / 2) * hypot(w, h) / w): the 4:3 example with aovx 60
// is 2 * atan(tan(30 deg) * 1.25), about 71.6 degrees.
TEST(EngineState, DiagonalViewAngle) {
  std::vector<uint8_t> buffer((size_t)kelvra_Vistacraft_getBufferSize());
  struct Case {
    int32_t width, height;
    double aovx;
  };
  for (const Case& c : {Case{4000, 3000, 60.0}, Case{1920, 1080, 70.0}, Case{480, 640, 45.5}}) {
    kelvra_Vistacraft_InitParams p = engineParams();
    p.width = c.width;
    p.height = c.height;
    p.aovx = c.aovx;
    kelvra_Vistacraft_State* state = nullptr;
    ASSERT_EQ(kOk, kelvra_Vistacraft_initialize(&state, buffer.data(), (int32_t)buffer.size(), &p));
    const double expected = 2 * atan(tan(c.aovx * M_PI / 360) * hypot(c.width, c.height) / c.width) * 180 / M_PI;
    EXPECT_NEAR(expected, state->diagonalAngle, 1e-9 * expected);
    if (c.width == 4000) {
      EXPECT_NEAR(71.6, state->diagonalAngle, 0.05);
    }
    kelvra_Vistacraft_finalize(&state);
  }
}

// Any output rotation other than the four right angles is stored as 0.
TEST(EngineState, OutputRotationIsNormalisedOnce) {
  std::vector<uint8_t> buffer((size_t)kelvra_Vistacraft_getBufferSize());
  for (int32_t r : {0, 90, 180, 270, 45, -90, 360}) {
    kelvra_Vistacraft_InitParams p = engineParams();
    p.output_rotation = r;
    kelvra_Vistacraft_State* state = nullptr;
    ASSERT_EQ(kOk, kelvra_Vistacraft_initialize(&state, buffer.data(), (int32_t)buffer.size(), &p));
    const bool right = r == 90 || r == 180 || r == 270;
    EXPECT_EQ(right ? r : 0, state->outputRotation) << r;
    ASSERT_EQ(kOk, kelvra_Vistacraft_start(&state));
    EXPECT_EQ(right ? r : 0, state->core.outputRotation) << r;
    kelvra_Vistacraft_finalize(&state);
  }
  EXPECT_EQ(0, kelvra_Vistacraft_computeDirectionCode(0, 90));
  EXPECT_EQ(0, kelvra_Vistacraft_computeDirectionCode(7, 0));
  EXPECT_EQ(0, kelvra_Vistacraft_computeDirectionCode(-1, 270));
}

// The engine ends once: a second end is refused before it touches the core.
TEST(EngineState, EndOnlyOnce) {
  std::vector<uint8_t> buffer((size_t)kelvra_Vistacraft_getBufferSize());
  kelvra_Vistacraft_InitParams p = engineParams();
  kelvra_Vistacraft_State* state = nullptr;
  ASSERT_EQ(kOk, kelvra_Vistacraft_initialize(&state, buffer.data(), (int32_t)buffer.size(), &p));
  ASSERT_EQ(kOk, kelvra_Vistacraft_start(&state));
  int32_t endStatus = -1;
  EXPECT_EQ(kOk, kelvra_Vistacraft_end(&state, 1, &endStatus));
  EXPECT_EQ(1, endStatus);
  EXPECT_EQ(1, state->endStatus);
  EXPECT_EQ(kBadState, kelvra_Vistacraft_end(&state, 0, &endStatus));
  EXPECT_EQ(2, endStatus);
  EXPECT_EQ(1, state->endStatus);  // the state keeps the first end's result
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_end(&state, 0, nullptr));
  EXPECT_EQ(kOk, kelvra_Vistacraft_finalize(&state));
}

// Public numbers 1 to 89 become common formats by name: equal up to 49 except
// public 10 (a second RGBA8888), NONE for 51, 65 and 66, and an offset of one,
// two or three above that.
TEST(EngineState, PublicFormatNumbersMapByName) {
  for (int32_t n = -1; n <= 90; ++n) {
    int32_t expected;
    if (n < 1 || n > 89) expected = 0;
    else if (n == 10) expected = 11;
    else if (n <= 50) expected = n;
    else if (n == 51 || n == 65 || n == 66) expected = 0;
    else if (n <= 64) expected = n - 1;
    else expected = n - 3;
    const char* name = kel_vc_Util_formatName(n);
    EXPECT_EQ(expected, (int32_t)kel_com_PixelFormat_fromName(name)) << n << " " << name;
  }
  EXPECT_STREQ("NONE", kel_vc_Util_formatName(0));
  EXPECT_STREQ("LAB", kel_vc_Util_formatName(89));
  EXPECT_STREQ("YUV10B420_PLANAR", kel_vc_Util_formatName(51));
}

// A failed allocation in init leaves nothing behind and the handle untouched.
TEST(EngineState, InitAllocationFailures) {
  vc3test::DebugProperties props(0, 0, 0, 0, "");
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  for (int n = 1; n <= 2; ++n) {
    kel_vc_ApiHandle* const sentinel = reinterpret_cast<kel_vc_ApiHandle*>(0x10);
    kel_vc_ApiHandle* h = sentinel;
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(kNoMemory, kel_vc_Api_init(&h, &p)) << n;
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(sentinel, h);
  }
  kel_vc_ApiHandle* h = nullptr;
  ASSERT_EQ(kOk, kel_vc_Api_init(&h, &p));
  EXPECT_EQ(kOk, kel_vc_Api_uninit(&h));
}

// The stand-in's semantics: at most 91 characters, the length returned, ""
// when unset; values from the file named by KEL_PROPERTIES_FILE, test values
// first. The engine's readers parse them and report a missing getter.
TEST(EngineState, SystemProperties) {
  const std::string folder = vc3test::tempFolder();
  const std::string file = folder + "/props.txt";
  {
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "# comment\nkel.a=12\nkel.long=%0100d\nkel.a=-7\nkel.f=2.5\nkel.big=123456789012\n", 0);
    fclose(f);
  }
  setenv("KEL_PROPERTIES_FILE", file.c_str(), 1);
  kel_props_clear();
  char value[KEL_PROP_VALUE_MAX];
  EXPECT_EQ(2, kel_props_get("kel.a", value));
  EXPECT_STREQ("-7", value);
  EXPECT_EQ(91, kel_props_get("kel.long", value));
  EXPECT_EQ(91u, strlen(value));
  EXPECT_EQ(0, kel_props_get("kel.unset", value));
  EXPECT_STREQ("", value);
  kel_props_set("kel.a", "5");
  EXPECT_EQ(1, kel_props_get("kel.a", value));

  int32_t i = -1;
  EXPECT_EQ(kOk, kel_vc_Util_getSystemPropertyInt("kel.a", &i));
  EXPECT_EQ(5, i);
  EXPECT_EQ(kOk, kel_vc_Util_getSystemPropertyInt("kel.unset", &i));
  EXPECT_EQ(0, i);
  int64_t big = 0;
  EXPECT_EQ(kOk, kel_vc_Util_getSystemPropertyInt64("kel.big", &big));
  EXPECT_EQ(123456789012LL, big);
  float f = 0;
  double d = 0;
  EXPECT_EQ(kOk, kel_vc_Util_getSystemPropertyFloat("kel.f", &f));
  EXPECT_EQ(kOk, kel_vc_Util_getSystemPropertyDouble("kel.f", &d));
  EXPECT_EQ(2.5f, f);
  EXPECT_EQ(2.5, d);
  char text[512];
  EXPECT_EQ(kOk, kel_vc_Util_getSystemPropertyString("kel.long", text));
  EXPECT_EQ(91u, strlen(text));
  EXPECT_EQ(kBadArgument, kel_vc_Util_getSystemPropertyInt(nullptr, &i));
  EXPECT_EQ(kBadArgument, kel_vc_Util_getSystemPropertyString("kel.a", nullptr));

  kel_props_hideSymbol(1);
  i = 99;
  EXPECT_EQ(kNotFound, kel_vc_Util_getSystemPropertyInt("kel.a", &i));
  EXPECT_EQ(99, i);
  strcpy(text, "kept");
  EXPECT_EQ(kNotFound, kel_vc_Util_getSystemPropertyString("kel.a", text));
  EXPECT_STREQ("kept", text);
  kel_props_hideSymbol(0);
  unsetenv("KEL_PROPERTIES_FILE");
  kel_props_clear();
}

// The dump folder name: the UTC time with the hour moved by eight, carried
// into nothing.
TEST(EngineState, DumpFolderName) {
  char name[KEL_VC_DUMP_FOLDER_SIZE];
  kel_vc_Api_formatDumpFolder(name, sizeof name, 0);  // 1970-01-01 00:00:00 UTC
  EXPECT_STREQ("19700101_080000", name);
  kel_vc_Api_formatDumpFolder(name, sizeof name, 1797206399);  // 2026-12-13 23:59:59 UTC
  EXPECT_STREQ("20261213_315959", name);
  EXPECT_EQ(-1, kel_vc_Api_makeDumpDirs(nullptr, "x"));
}

// Raw frame files by public format number.
TEST(EngineState, FrameFileLayouts) {
  const std::string folder = vc3test::tempFolder();
  std::vector<uint8_t> a(4096 * 8, 1), b(4096 * 8, 2);
  struct Case {
    int32_t number;
    long bytes;
  };
  // 6 rows, strides 100 and 90.
  const Case cases[] = {{45, 600 + 600}, {49, 600 + 270}, {52, 1200 + 540}, {73, 1200}, {83, 1200}, {47, 0}, {11, 0}};
  for (const Case& c : cases) {
    KelvraVistacraft3_Image im = {50, 6, a.data(), b.data(), nullptr, 100, 90, 0};
    const std::string path = folder + "/f" + std::to_string(c.number);
    EXPECT_EQ(kOk, kel_vc_Util_writeFrameFile(&im, path.c_str(), c.number)) << c.number;
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(c.bytes, (long)info.st_size) << c.number;
    std::vector<uint8_t> back0(a.size(), 0), back1(b.size(), 0);
    KelvraVistacraft3_Image in = {50, 6, back0.data(), back1.data(), nullptr, 100, 90, 0};
    EXPECT_EQ(kOk, kel_vc_Util_readFrameFile(&in, path.c_str(), c.number));
    if (c.number == 49) {
      EXPECT_EQ(1, back0[599]);
      EXPECT_EQ(0, back0[600]);
      EXPECT_EQ(2, back1[269]);
      EXPECT_EQ(0, back1[270]);
    }
  }
  KelvraVistacraft3_Image im = {50, 6, nullptr, b.data(), nullptr, 100, 90, 0};
  EXPECT_EQ(kBadArgument, kel_vc_Util_writeFrameFile(&im, (folder + "/x").c_str(), 48));
  EXPECT_EQ(kBadArgument, kel_vc_Util_writeFrameFile(&im, (folder + "/x").c_str(), 90));
  EXPECT_EQ(0x80000000u, kel_vc_Util_writeFrameFile(&im, (folder + "/none/x").c_str(), 11));
}

// Captures on different threads are independent; the process-wide debug
// settings they all re-read are shared without a race.
TEST(EngineState, ConcurrentCaptures) {
  vc3test::DebugProperties props(1, 0, 0, 0, "");
  auto capture = [] {
    for (int round = 0; round < 3; ++round) {
      KelvraVistacraft3_InitParams p = vc3test::initParams(5);
      kel_vc_ApiHandle* h = nullptr;
      ASSERT_EQ(kOk, kel_vc_Api_init(&h, &p));
      ASSERT_EQ(kOk, kel_vc_Api_start(&h));
      vc3test::Yuv420 frame(640, 480, 640);
      KelvraVistacraft3_Image f = frame.image();
      KelvraVistacraft3_AttachResult r;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(kOk, kel_vc_Api_attach(&h, &f, &r));
      int32_t clip[4], endStatus;
      EXPECT_EQ(kOk, kel_vc_Api_end(&h, clip, 1, &endStatus));
      EXPECT_EQ(kOk, kel_vc_Api_uninit(&h));
    }
  };
  std::thread a(capture), b(capture);
  a.join();
  b.join();
}

// Copies between caller images honour both sides' strides; images that cannot
// be taken are refused.
TEST(EngineState, CopyImage) {
  vc3test::Yuv420 source(64, 32, 80), destination(64, 32, 72, 0);
  for (size_t i = 0; i < source.luma.size(); ++i) source.luma[i] = (uint8_t)(i * 7);
  for (size_t i = 0; i < source.chroma.size(); ++i) source.chroma[i] = (uint8_t)(i * 3 + 1);
  KelvraVistacraft3_Image to = destination.image(), from = source.image();
  ASSERT_EQ(kOk, kelvra_Vistacraft_copyImage(&to, &from, "YVU420_SEMIPLANAR"));
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(0, memcmp(&destination.luma[(size_t)y * 72], &source.luma[(size_t)y * 80], 64)) << y;
    EXPECT_EQ(0, destination.luma[(size_t)y * 72 + 64]);  // the padding is not written
  }
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(0, memcmp(&destination.chroma[(size_t)y * 72], &source.chroma[(size_t)y * 80], 64)) << y;
  }
  KelvraVistacraft3_Image narrow = to;
  narrow.stride0 = 63;
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_copyImage(&narrow, &from, "YVU420_SEMIPLANAR"));
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_copyImage(&to, &from, "NO_SUCH_FORMAT"));
  KelvraVistacraft3_Image smaller = to;
  smaller.height = 16;
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_copyImage(&smaller, &from, "YVU420_SEMIPLANAR"));
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_copyImage(nullptr, &from, "YVU420_SEMIPLANAR"));
  EXPECT_EQ(1447168, kelvra_Vistacraft_getBorderFillBufferSize(1, 2, "UINT8"));
}

// The table filter entry hands its two values on as (level b, strength a),
// over the whole image in the input format, and does nothing when both are 0.
TEST(EngineState, TableFilterImage) {
  std::vector<uint8_t> buffer((size_t)kelvra_Vistacraft_getBufferSize());
  kelvra_Vistacraft_InitParams p = engineParams();
  kelvra_Vistacraft_State* state = nullptr;
  ASSERT_EQ(kOk, kelvra_Vistacraft_initialize(&state, buffer.data(), (int32_t)buffer.size(), &p));
  vc3test::Yuv420 image(64, 48, 64), expected(64, 48, 64);
  for (size_t i = 0; i < image.luma.size(); ++i) image.luma[i] = (uint8_t)((i * 37) ^ (i >> 5));
  for (size_t i = 0; i < image.chroma.size(); ++i) image.chroma[i] = (uint8_t)(120 + (i * 13) % 17);
  expected.luma = image.luma;
  expected.chroma = image.chroma;
  kelvra_Vistacraft_Planes planes = {64, 48, image.luma.data(), image.chroma.data(), nullptr};
  EXPECT_EQ(kOk, kelvra_Vistacraft_tableFilterImage(&state, &planes, 0, 0));
  EXPECT_EQ(expected.luma, image.luma);

  ASSERT_EQ(kOk, kelvra_Vistacraft_tableFilterImage(&state, &planes, 40, 6));
  kel_com_Image reference;
  kel_com_Image_init(&reference, nullptr);
  void* refPlanes[2] = {expected.luma.data(), expected.chroma.data()};
  ASSERT_EQ(kOk, kel_com_Image_create(&reference, 64, 48, refPlanes, KEL_COM_PF_YUV420_SEMIPLANAR));
  const kel_com_Rect whole = {0, 0, 64, 48};
  ASSERT_EQ(kOk, kel_vc_Finish_tableFilter(nullptr, nullptr, nullptr, &whole, &reference, 6, 40.0));
  kel_com_Image_destroy(&reference);
  EXPECT_EQ(expected.luma, image.luma);
  EXPECT_EQ(expected.chroma, image.chroma);
  EXPECT_NE(vc3test::Yuv420(64, 48, 64).luma, image.luma);

  kelvra_Vistacraft_Planes missing = planes;
  missing.plane1 = nullptr;
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_tableFilterImage(&state, &missing, 1, 1));
  EXPECT_EQ(kBadArgument, kelvra_Vistacraft_tableFilterImage(&state, nullptr, 1, 1));
  EXPECT_EQ(kOk, kelvra_Vistacraft_finalize(&state));
}

// Three-pixel frames around rectangles of the first plane; rectangles that
// leave the plane are skipped.
TEST(EngineState, RectangleFrames) {
  std::vector<uint8_t> plane(20 * 12, 9);
  KelvraVistacraft3_Image im = {16, 12, plane.data(), nullptr, nullptr, 20, 0, 0};
  const int32_t rects[2][4] = {{2, 1, 10, 9}, {0, 0, INT32_MAX, 5}};
  ASSERT_EQ(kOk, kel_vc_Util_drawRectFrames(&im, rects, 2, 1));
  auto at = [&](int x, int y) { return plane[(size_t)y * 20 + x]; };
  for (int x = 2; x < 10; ++x) {
    for (int y : {1, 2, 3, 6, 7, 8}) EXPECT_EQ(0, at(x, y)) << x << "," << y;
  }
  EXPECT_EQ(9, at(10, 1));  // the end column of a full row is exclusive
  for (int y = 4; y <= 5; ++y) {
    for (int x : {2, 3, 4, 10, 11, 12}) EXPECT_EQ(0, at(x, y)) << x << "," << y;
    for (int x : {1, 5, 9, 13}) EXPECT_EQ(9, at(x, y)) << x << "," << y;
  }
  EXPECT_EQ(9, at(0, 0));
  EXPECT_EQ(9, at(5, 9));
  EXPECT_EQ(kBadArgument, kel_vc_Util_drawRectFrames(&im, rects, 0, 1));
  EXPECT_EQ(kBadArgument, kel_vc_Util_drawRectFrames(&im, rects, 1, 0));
  EXPECT_EQ(kBadArgument, kel_vc_Util_drawRectFrames(&im, nullptr, 1, 1));
}
