// The output-image views and copies of the panorama binding without a JVM (a
// fake JNI environment), so that the sanitizers watch every byte: the views of
// nativeCreateOutputImage against plain slicing of the planes, and a copy that
// reaches the last row of an odd-height output.
// kel-test-libs: kelvra_vistacraft3_jni_core
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "bindings/panorama/panorama_jni.h"
#include "platform/log/log_record.h"
#include "tests/bindings/support/fake_jni_env.h"

#define PANORAMA(name) Java_com_kelvrainc_core_KelvraVistacraft3_##name
extern "C" {
jint PANORAMA(nativeCreateOutputImage)(JNIEnv*, jclass, jlong, jint, jint, jint, jint);
jint PANORAMA(nativeGetOutputImage)(JNIEnv*, jclass, jlong, jbyteArray, jint, jint, jint, jint);
}

namespace {

struct Capture {
  kel_jni_PanoramaObject object = {};
  kel_jni_OutputInfo info = {};
  Capture(int32_t format, int32_t w, int32_t h) {
    kel_log::setQuiet(true);
    object.outputInfo = &info;
    object.frameFormat = format;
    EXPECT_EQ(0u, kel_jni_ImageData_createWithAlloc(format, w, h, &info.output));
  }
  ~Capture() { free(info.output.plane0); }
  jlong handle() { return static_cast<jlong>(reinterpret_cast<intptr_t>(&object)); }
};

ptrdiff_t offset(const void* p, const void* base) {
  return static_cast<const uint8_t*>(p) - static_cast<const uint8_t*>(base);
}

TEST(OutputImage, ViewsAreSlicesOfThePlanes) {
  const int w = 20, h = 10;
  struct Case {
    const char* why;
    int32_t format, x0, y0, x1, y1;
    bool whole;
    ptrdiff_t luma, chroma;  // offsets of the view's planes in their plane
    int32_t width, height, chromaStride;
  };
  const Case cases[] = {
      {"whole image", 48, 0, 0, w, h, true, 0, 0, 0, 0, 0},
      {"clamped to the whole image", 48, -5, -5, w + 10, h + 10, true, 0, 0, 0, 0, 0},
      {"from the second row", 48, 0, 1, w, h, false, w, 0, w, h - 1, w},
      {"odd corner: chroma from the even column", 48, 5, 3, 17, 8, false, 3 * w + 5, w + 4, 12, 5, w},
      {"NV21 alike", 49, 5, 3, 17, 8, false, 3 * w + 5, w + 4, 12, 5, w},
      {"I420: quarter planes", 47, 5, 3, 17, 8, false, 3 * w + 5, w / 2 + 2, 12, 5, w / 2},
      {"empty rectangle keeps its size", 48, 3, 3, 3, 9, false, 3 * w + 3, w + 2, 0, 6, w},
  };
  for (const Case& c : cases) {
    Capture cap(c.format, w, h);
    const KelvraVistacraft3_Image& out = cap.info.output;
    ASSERT_EQ(0, PANORAMA(nativeCreateOutputImage)(nullptr, nullptr, cap.handle(), c.x0, c.y0, c.x1, c.y1));
    if (c.whole) {
      EXPECT_EQ(&cap.info.output, cap.info.whole) << c.why;
      continue;
    }
    const KelvraVistacraft3_Image& v = cap.info.crop;
    EXPECT_EQ(&cap.info.crop, cap.info.cropView) << c.why;
    EXPECT_EQ(nullptr, cap.info.whole) << c.why;
    EXPECT_EQ(c.width, v.width) << c.why;
    EXPECT_EQ(c.height, v.height) << c.why;
    EXPECT_EQ(c.luma, offset(v.plane0, out.plane0)) << c.why;
    EXPECT_EQ(c.chroma, offset(v.plane1, out.plane1)) << c.why;
    EXPECT_EQ(w, v.stride0) << c.why;
    EXPECT_EQ(c.chromaStride, v.stride1) << c.why;
    if (c.format == 47) { EXPECT_EQ(c.chroma, offset(v.plane2, out.plane2)) << c.why; }
  }
}

TEST(OutputImage, CopyOfTheLastRowOfAnOddHeight) {
  // 8 x 5 holds two chroma rows; a rectangle on luma row 4 asks for chroma row
  // 2, which the buffer does not have: it is left out, not read past the end.
  Capture cap(48, 8, 5);
  uint8_t* luma = static_cast<uint8_t*>(cap.info.output.plane0);
  for (int i = 0; i < 60; ++i) luma[i] = static_cast<uint8_t>(i);
  kel_test::FakeJni jni;
  kel_test::FakeObject* out = jni.bytes(std::vector<jbyte>(16, 0x55));
  ASSERT_EQ(0, PANORAMA(nativeGetOutputImage)(jni.env(), nullptr, cap.handle(), jni.ref<jbyteArray>(out), 0, 4, 8, 5));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(32 + i, out->bytes[i]);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(0x55, out->bytes[i]);
  EXPECT_EQ(0, jni.livePins);
  // Rows 2 and 3 take chroma row 1 whole.
  kel_test::FakeObject* mid = jni.bytes(std::vector<jbyte>(24, 0));
  ASSERT_EQ(0, PANORAMA(nativeGetOutputImage)(jni.env(), nullptr, cap.handle(), jni.ref<jbyteArray>(mid), 0, 2, 8, 4));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(48 + i, mid->bytes[16 + i]);
}

}  // namespace
