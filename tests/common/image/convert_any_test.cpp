// The any-to-any converter: every one of the 87 x 87 format pairs, through
// the any-to-any entry and through the class entries, gives exactly what the
// kernel its table names gives when called directly (same status, same
// bytes), or the status the table gives with the destination untouched.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <vector>

#include "common/image/bayer.h"
#include "common/image/convert_any.h"
#include "common/image/format_kernels.h"
#include "common/image/yuv_wide.h"
#include "common/image/yvu_semiplanar.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;
using kel_test::Lcg;

using Img = kel_com_Image;
using Call = std::function<kel_com_Status(Img*, const Img*, kel_com_Rect*)>;

// Destination classes as the table lists them.
enum Cls {
  Uint8, Uint16, Int32, Rgb565, Rgb888, Rgba8888, Rgb10bPacked, Rgb161616, Rgba32f, Yuv444Planar,
  Yuv422Packed, Yuv422Planar, Yuv422SemiPlanar, Yvu422SemiPlanar, Yuv420Planar, Yuv420SemiPlanar,
  Yvu420SemiPlanar, Yuv10b422Planar, Yuv10b420SemiPlanar, Yvu10b420SemiPlanar, Yuv10bPacked422,
  Yuv10bPacked420, Yuv16b444Planar, Yuv16b422Planar, Yuv32f422Planar, Bayer8, Bayer10Unpacked,
  Bayer10Packed, BayerWide, ClsCount
};

struct ClassInfo {
  int lo1, hi1, lo2, hi2;
  kel_com_Status (*to)(Img*, const Img*);
  kel_com_Status (*rectTo)(Img*, const Img*, kel_com_Rect*);
};
const ClassInfo kInfo[ClsCount] = {
    {1, 1, -1, -1, kel_com_Image_convertToUint8, nullptr},
    {3, 3, -1, -1, kel_com_Image_convertToUint16, nullptr},
    {4, 4, -1, -1, kel_com_Image_convertToInt32, nullptr},
    {8, 8, -1, -1, kel_com_Image_convertToRgb565, kel_com_Image_convertRectToRgb565},
    {9, 9, -1, -1, kel_com_Image_convertToRgb888, kel_com_Image_convertRectToRgb888},
    {11, 22, -1, -1, kel_com_Image_convertToRgba8888, kel_com_Image_convertRectToRgba8888},
    {23, 23, -1, -1, kel_com_Image_convertToRgb10bPacked, nullptr},
    {24, 24, -1, -1, kel_com_Image_convertToRgb161616, nullptr},
    {25, 28, -1, -1, kel_com_Image_convertToRgba32f, nullptr},
    {35, 35, -1, -1, kel_com_Image_convertToYuv444Planar, nullptr},
    {36, 43, -1, -1, kel_com_Image_convertToYuv422Packed, kel_com_Image_convertRectToYuv422Packed},
    {44, 44, -1, -1, kel_com_Image_convertToYuv422Planar, kel_com_Image_convertRectToYuv422Planar},
    {45, 45, -1, -1, kel_com_Image_convertToYuv422SemiPlanar, kel_com_Image_convertRectToYuv422SemiPlanar},
    {46, 46, -1, -1, kel_com_Image_convertToYvu422SemiPlanar, kel_com_Image_convertRectToYvu422SemiPlanar},
    {47, 47, -1, -1, kel_com_Image_convertToYuv420Planar, kel_com_Image_convertRectToYuv420Planar},
    {48, 48, -1, -1, kel_com_Image_convertToYuv420SemiPlanar, kel_com_Image_convertRectToYuv420SemiPlanar},
    {49, 49, -1, -1, kel_com_Image_convertToYvu420SemiPlanar, kel_com_Image_convertRectToYvu420SemiPlanar},
    {50, 50, -1, -1, kel_com_Image_convertToYuv10b422Planar, nullptr},
    {51, 51, -1, -1, kel_com_Image_convertToYuv10b420SemiPlanar, nullptr},
    {52, 52, -1, -1, kel_com_Image_convertToYvu10b420SemiPlanar, nullptr},
    {53, 60, -1, -1, kel_com_Image_convertToYuv10bPacked422, nullptr},
    {61, 61, -1, -1, kel_com_Image_convertToYuv10bPacked420, nullptr},
    {62, 62, -1, -1, kel_com_Image_convertToYuv16b444Planar, nullptr},
    {63, 63, -1, -1, kel_com_Image_convertToYuv16b422Planar, nullptr},
    {64, 64, -1, -1, kel_com_Image_convertToYuv32f422Planar, nullptr},
    {65, 68, -1, -1, kel_com_Image_convertToBayer8, nullptr},
    {69, 72, -1, -1, kel_com_Image_convertToBayer10Unpacked, nullptr},
    {73, 76, -1, -1, kel_com_Image_convertToBayer10Packed, nullptr},
    {69, 72, 77, 84, kel_com_Image_convertToBayerWide, nullptr},
};
bool inClass(int c, int f) {
  const ClassInfo& i = kInfo[c];
  return (f >= i.lo1 && f <= i.hi1) || (f >= i.lo2 && f <= i.hi2);
}

// Kernels called directly; the rectangle ones with the caller's rectangle.
Call plain(kel_com_Status (*k)(Img*, const Img*)) {
  return [k](Img* d, const Img* s, kel_com_Rect*) { return k(d, s); };
}
Call withRect(kel_com_Status (*k)(Img*, const Img*, kel_com_Rect*)) {
  return [k](Img* d, const Img* s, kel_com_Rect* r) { return k(d, s, r); };
}

struct Row {
  int cls, lo, hi;  // source formats lo..hi
  Call call;
};

// The table, row by row in its order.
std::vector<Row> tableRows() {
  std::vector<Row> t = {
      {Uint8, 3, 3, plain(kel_com_Image_convertUint16ToUint8)},
      {Uint8, 4, 4, [](Img* d, const Img* s, kel_com_Rect*) { return kel_com_Image_convertInt32ToUint8(d, s, 24, 128); }},
      {Uint8, 5, 5, [](Img* d, const Img* s, kel_com_Rect*) { return kel_com_Image_convertFloatToUint8(d, s, 255.0f, 0.0f); }},
      {Uint16, 1, 1, plain(kel_com_Image_convertUint8ToUint16)},
      {Int32, 1, 1, [](Img* d, const Img* s, kel_com_Rect*) { return kel_com_Image_convertUint8ToInt32(d, s, 24, -128); }},
      {Rgb565, 9, 9, withRect(kel_com_Image_convertRectRgb888ToRgb565)},
      {Rgb565, 11, 22, plain(kel_com_Image_convertRgba8888ToRgb565)},
      {Rgb888, 11, 22, plain(kel_com_Image_convertRgba8888ToRgb888)},
      {Rgb888, 8, 8, plain(kel_com_Image_convertRgb565ToRgb888)},
      {Rgb888, 36, 43, plain(kel_com_Image_convertYuv422PackedToRgb888)},
      {Rgb888, 23, 23, plain(kel_com_Image_convertRgb10bPackedToRgb888)},
      {Rgb888, 25, 28, plain(kel_com_Image_convertRgba32fToRgb888)},
      {Rgb888, 29, 29, plain(kel_com_Image_convertYuv444PackedToRgb888)},
      {Rgb888, 35, 35, plain(kel_com_Image_convertYuv444PlanarToRgb888)},
      {Rgb888, 44, 44, plain(kel_com_Image_convertYuv422PlanarToRgb888)},
      {Rgb888, 45, 45, plain(kel_com_Image_convertYuv422SemiPlanarToRgb888)},
      {Rgb888, 46, 46, plain(kel_com_Image_convertYvu422SemiPlanarToRgb888)},
      {Rgb888, 47, 47, withRect(kel_com_Image_convertRectYuv420PlanarToRgb888)},
      {Rgb888, 48, 48, withRect(kel_com_Image_convertRectYuv420SemiPlanarToRgb888)},
      {Rgb888, 49, 49, withRect(kel_com_Image_convertRectYvu420SemiPlanarToRgb888)},
      {Rgb888, 65, 68, plain(kel_com_Image_convertBayer8ToRgb888)},
      {Rgb888, 81, 84, plain(kel_com_Image_convertBayerWideToRgb888)},
      {Rgb888, 24, 24, plain(kel_com_Image_convertRgb161616ToRgb888)},
      {Rgba8888, 8, 8, plain(kel_com_Image_convertRgb565ToRgba8888)},
      {Rgba8888, 9, 9, withRect(kel_com_Image_convertRectRgb888ToRgba8888)},
      {Rgba8888, 36, 43, plain(kel_com_Image_convertYuv422PackedToRgba8888)},
      {Rgba8888, 44, 44, plain(kel_com_Image_convertYuv422PlanarToRgba8888)},
      {Rgba8888, 45, 45, plain(kel_com_Image_convertYuv422SemiPlanarToRgba8888)},
      {Rgba8888, 46, 46, plain(kel_com_Image_convertYvu422SemiPlanarToRgba8888)},
      {Rgba8888, 47, 47, plain(kel_com_Image_convertYuv420PlanarToRgba8888)},
      {Rgba8888, 48, 48, plain(kel_com_Image_convertYuv420SemiPlanarToRgba8888)},
      {Rgba8888, 49, 49, plain(kel_com_Image_convertYvu420SemiPlanarToRgba8888)},
      {Rgb10bPacked, 9, 9, plain(kel_com_Image_convertRgb888ToRgb10bPacked)},
      {Rgb10bPacked, 62, 62, plain(kel_com_Image_convertYuv16b444PlanarToRgb10bPacked)},
      {Rgb10bPacked, 63, 63, plain(kel_com_Image_convertYuv16b422PlanarToRgb10bPacked)},
      {Rgb161616, 9, 9, plain(kel_com_Image_convertRgb888ToRgb161616)},
      {Rgba32f, 64, 64, plain(kel_com_Image_convertYuv32f422PlanarToRgba32f)},
      {Yuv444Planar, 9, 9, plain(kel_com_Image_convertRgb888ToYuv444Planar)},
      {Yuv444Planar, 62, 62, plain(kel_com_Image_convertYuv16b444PlanarToYuv444Planar)},
      {Yuv422Packed, 8, 8, [](Img* d, const Img* s, kel_com_Rect*) { return kel_com_Image_convertRgb565ToYuv422Packed(d, s, nullptr); }},
      {Yuv422Packed, 9, 9, withRect(kel_com_Image_convertRectRgb888ToYuv422Packed)},
      {Yuv422Packed, 11, 22, [](Img* d, const Img* s, kel_com_Rect*) { return kel_com_Image_convertRgba8888ToYuv422Packed(d, s, nullptr); }},
      {Yuv422Packed, 48, 48, plain(kel_com_Image_convertYuv420SemiPlanarToYuv422Packed)},
      {Yuv422Planar, 9, 9, withRect(kel_com_Image_convertRectRgb888ToYuv422Planar)},
      {Yuv422Planar, 11, 22, plain(kel_com_Image_convertRgba8888ToYuv422Planar)},
      {Yuv422Planar, 48, 48, plain(kel_com_Image_convertYuv420SemiPlanarToYuv422Planar)},
      {Yuv422Planar, 63, 63, plain(kel_com_Image_convertYuv16b422PlanarToYuv422Planar)},
      {Yuv422Planar, 64, 64, plain(kel_com_Image_convertYuv32f422PlanarToYuv422Planar)},
      {Yuv422SemiPlanar, 9, 9, withRect(kel_com_Image_convertRectRgb888ToYuv422SemiPlanar)},
      {Yuv422SemiPlanar, 11, 22, plain(kel_com_Image_convertRgba8888ToYuv422SemiPlanar)},
      {Yvu422SemiPlanar, 9, 9, withRect(kel_com_Image_convertRectRgb888ToYvu422SemiPlanar)},
      {Yvu422SemiPlanar, 11, 22, plain(kel_com_Image_convertRgba8888ToYvu422SemiPlanar)},
      {Yuv420Planar, 9, 9, withRect(kel_com_Image_convertRectRgb888ToYuv420Planar)},
      {Yuv420Planar, 11, 22, plain(kel_com_Image_convertRgba8888ToYuv420Planar)},
      {Yuv420Planar, 49, 49, withRect(kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar)},
      {Yuv420Planar, 48, 48, withRect(kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar)},
      {Yuv420SemiPlanar, 9, 9, withRect(kel_com_Image_convertRectRgb888ToYuv420SemiPlanar)},
      {Yuv420SemiPlanar, 11, 22, plain(kel_com_Image_convertRgba8888ToYuv420SemiPlanar)},
      {Yuv420SemiPlanar, 44, 44, plain(kel_com_Image_convertYuv422PlanarToYuv420SemiPlanar)},
      {Yuv420SemiPlanar, 36, 36, plain(kel_com_Image_convertYuv422PackedToYuv420SemiPlanar)},
      {Yuv420SemiPlanar, 51, 52, plain(kel_com_Image_convertYuv10b420SemiPlanarToYuv420SemiPlanar)},
      {Yuv420SemiPlanar, 61, 61, plain(kel_com_Image_convertYuv10bPacked420ToYuv420SemiPlanar)},
      {Yuv420SemiPlanar, 47, 47, withRect(kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar)},
      {Yvu420SemiPlanar, 9, 9, withRect(kel_com_Image_convertRectRgb888ToYvu420SemiPlanar)},
      {Yvu420SemiPlanar, 11, 22, plain(kel_com_Image_convertRgba8888ToYvu420SemiPlanar)},
      {Yvu420SemiPlanar, 51, 52, plain(kel_com_Image_convertYuv10b420SemiPlanarToYuv420SemiPlanar)},
      {Yvu420SemiPlanar, 47, 47, withRect(kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar)},
      {Yuv10b422Planar, 53, 60, plain(kel_com_Image_convertYuv10bPacked422ToYuv10b422Planar)},
      {Yuv10b422Planar, 63, 63, plain(kel_com_Image_convertYuv16b422PlanarToYuv10b422Planar)},
      {Yuv10b420SemiPlanar, 48, 48, plain(kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar)},
      {Yuv10b420SemiPlanar, 61, 61, plain(kel_com_Image_convertYuv10bPacked420ToYuv10b420SemiPlanar)},
      {Yvu10b420SemiPlanar, 49, 49, plain(kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar)},
      {Yuv10bPacked422, 63, 63, plain(kel_com_Image_convertYuv16b422PlanarToYuv10bPacked422)},
      {Yuv10bPacked422, 50, 50, plain(kel_com_Image_convertYuv10b422PlanarToYuv10bPacked422)},
      {Yuv10bPacked420, 48, 48, plain(kel_com_Image_convertYuv420SemiPlanarToYuv10bPacked420)},
      {Yuv10bPacked420, 51, 51, plain(kel_com_Image_convertYuv10b420SemiPlanarToYuv10bPacked420)},
      {Yuv16b444Planar, 23, 23, plain(kel_com_Image_convertRgb10bPackedToYuv16b444Planar)},
      {Yuv16b444Planar, 35, 35, plain(kel_com_Image_convertYuv444PlanarToYuv16b444Planar)},
      {Yuv16b422Planar, 23, 23, plain(kel_com_Image_convertRgb10bPackedToYuv16b422Planar)},
      {Yuv16b422Planar, 44, 44, plain(kel_com_Image_convertYuv422PlanarToYuv16b422Planar)},
      {Yuv16b422Planar, 50, 50, plain(kel_com_Image_convertYuv10b422PlanarToYuv16b422Planar)},
      {Yuv16b422Planar, 53, 60, plain(kel_com_Image_convertYuv10bPacked422ToYuv16b422Planar)},
      {Yuv32f422Planar, 25, 28, plain(kel_com_Image_convertRgba32fToYuv32f422Planar)},
      {Yuv32f422Planar, 44, 44, plain(kel_com_Image_convertYuv422PlanarToYuv32f422Planar)},
      {Bayer8, 9, 9, plain(kel_com_Image_convertRgb888ToBayer8)},
      {BayerWide, 9, 9, plain(kel_com_Image_convertRgb888ToBayerWide)},
  };
  return t;
}

struct Expect {
  kel_com_Status status;  // when call is empty
  Call call;
};

// What the entry of class c answers for (d, s).
Expect expected(const std::vector<Row>& rows, int c, int d, int s) {
  if (d == s) return {0, plain(kel_com_Image_copy)};
  if (c == Bayer10Unpacked && s >= 73 && s <= 76)
    return s == d + 4 ? Expect{0, plain(kel_com_Image_convertBayer10PackedToUnpacked)} : Expect{KEL_COM_ERROR_BAD_ARGUMENT, {}};
  if (c == Bayer10Packed && s >= 69 && s <= 72)
    return d == s + 4 ? Expect{0, plain(kel_com_Image_convertBayer10UnpackedToPacked)} : Expect{KEL_COM_ERROR_BAD_ARGUMENT, {}};
  for (const Row& r : rows)
    if (r.cls == c && s >= r.lo && s <= r.hi) return {0, r.call};
  return {KEL_COM_ERROR_UNSUPPORTED, {}};
}

// The class the any-to-any entry takes for a destination, or -1.
int anyToAnyClass(int d) {
  if ((d >= 11 && d <= 22) || (d >= 65 && d <= 68) || (d >= 77 && d <= 84)) return -1;
  for (int c = 0; c < ClsCount; ++c)
    if (c != BayerWide && inClass(c, d)) return c;
  return -1;
}

constexpr int32_t kW = 12, kH = 4;

bool isFloatFormat(int f) { return f == 5 || (f >= 25 && f <= 28) || f == 64; }

// A source of format f with deterministic content (floats kept in -0.5..1.5).
void fillSource(GuardedImage& g, int f, uint32_t seed) {
  Lcg rng(seed);
  for (int p = 0; p < 3; ++p) {
    if (g.rowBytes[p] == 0) continue;
    if (isFloatFormat(f)) {
      for (int64_t y = 0; y < g.rows[p]; ++y)
        for (int64_t i = 0; i < g.rowBytes[p] / 4; ++i) {
          const float v = rng.next() / 128.0f - 0.5f;
          memcpy(g.row(p, y) + 4 * i, &v, 4);
        }
    } else {
      rng.fill(g, p, g.rowBytes[p], g.rows[p]);
    }
  }
}

// Everything the two destinations hold: their caller blocks (guards
// included), and the planes of a block the kernel allocated itself.
bool sameResult(const GuardedImage& a, const GuardedImage& b) {
  if (a.img.width != b.img.width || a.img.height != b.img.height || a.img.format != b.img.format)
    return false;
  for (int p = 0; p < 3; ++p)
    if (a.block[p] != b.block[p]) return false;
  if (a.img.external == 0 && a.img.plane[0] != nullptr) {
    const kel_com_image::Geometry g = kel_com_image::computeGeometry(a.img.width, a.img.height, a.img.format);
    for (int p = 0; p < 3; ++p)
      for (uint64_t y = 0; y < g.rows[p]; ++y)
        if (memcmp(a.img.plane[p] + y * a.img.stride[p], b.img.plane[p] + y * b.img.stride[p], g.rowBytes[p]) != 0)
          return false;
  }
  return true;
}

// Runs entry on one destination and the expectation on a twin; compares.
// True when a kernel ran and succeeded.
bool checkPair(const std::vector<Row>& rows, int c, int d, int s,
               const std::function<kel_com_Status(Img*, const Img*)>& entry) {
  GuardedImage src(kW, kH, s);
  fillSource(src, s, static_cast<uint32_t>(97 * s + 1));
  GuardedImage viaEntry(kW, kH, d), direct(kW, kH, d);
  const Expect e = c < 0 ? Expect{KEL_COM_ERROR_UNSUPPORTED, {}} : expected(rows, c, d, s);
  const kel_com_Status got = entry(&viaEntry.img, &src.img);
  if (!e.call) {
    EXPECT_EQ(e.status, got) << "dst " << d << " src " << s;
    EXPECT_TRUE(viaEntry.allGuardsIntact()) << "dst " << d << " src " << s;
    for (int p = 0; p < 3; ++p) EXPECT_EQ(direct.block[p], viaEntry.block[p]) << "dst " << d << " src " << s;
    return false;
  }
  kel_com_Rect whole{0, 0, kW, kH};
  const kel_com_Status want = e.call(&direct.img, &src.img, &whole);
  EXPECT_EQ(want, got) << "dst " << d << " src " << s;
  EXPECT_TRUE(sameResult(direct, viaEntry)) << "dst " << d << " src " << s;
  return got == KEL_COM_OK;
}

TEST(ConvertAny, EveryPairOfTheAnyToAnyEntry) {
  const std::vector<Row> rows = tableRows();
  int routed = 0, succeeded = 0;
  for (int d = 0; d < KEL_COM_PIXEL_FORMAT_COUNT; ++d)
    for (int s = 0; s < KEL_COM_PIXEL_FORMAT_COUNT; ++s) {
      const int c = anyToAnyClass(d);
      succeeded += checkPair(rows, c, d, s, kel_com_Image_convertFormat);
      // The route the library reports agrees: a kernel exactly where the
      // table has one.
      const bool hasKernel = c >= 0 && static_cast<bool>(expected(rows, c, d, s).call);
      const kel_com_image::ConvertKernel k = kel_com_image::convertRoute(d, s);
      EXPECT_EQ(hasKernel, k != kel_com_image::ConvertKernel::kNone && k != kel_com_image::ConvertKernel::kMismatch)
          << "dst " << d << " src " << s;
      routed += hasKernel;
    }
  // The comparison means something only where the kernels run: nearly every
  // routed pair converts these test images (the refusals are the packed
  // 10-bit orders other than UYVY).
  EXPECT_GT(succeeded, routed * 9 / 10);
}

TEST(ConvertAny, EveryPairOfEveryClassEntry) {
  const std::vector<Row> rows = tableRows();
  for (int c = 0; c < ClsCount; ++c)
    for (int d = 0; d < KEL_COM_PIXEL_FORMAT_COUNT; ++d)
      for (int s = 0; s < KEL_COM_PIXEL_FORMAT_COUNT; ++s) {
        if (!inClass(c, d)) {
          GuardedImage src(kW, kH, s), dst(kW, kH, d);
          EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kInfo[c].to(&dst.img, &src.img)) << c << " " << d;
          EXPECT_TRUE(dst.allGuardsIntact());
          continue;
        }
        checkPair(rows, c, d, s, kInfo[c].to);
        if (kInfo[c].rectTo != nullptr)
          checkPair(rows, c, d, s, [c](Img* dd, const Img* ss) { return kInfo[c].rectTo(dd, ss, nullptr); });
      }
}

TEST(ConvertAny, WorkedCases) {
  struct Case {
    int d, s;
    kel_com_Status status;
  } cases[] = {
      {48, 38, KEL_COM_ERROR_UNSUPPORTED},  // only YUYV among the packed 4:2:2 orders
      {48, 36, KEL_COM_OK},
      {9, 30, KEL_COM_ERROR_UNSUPPORTED},   // only YUV among the packed 4:4:4 orders
      {10, 9, KEL_COM_ERROR_UNSUPPORTED},   // BGR888 is no destination
      {11, 9, KEL_COM_ERROR_UNSUPPORTED},   // RGBA only through its own entry
      {69, 73, KEL_COM_OK},
      {69, 74, KEL_COM_ERROR_BAD_ARGUMENT},
      {76, 72, KEL_COM_OK},
      {60, 60, KEL_COM_OK},                 // VUYY: a copy and nothing else
      {2, 2, KEL_COM_ERROR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    GuardedImage src(kW, kH, c.s), dst(kW, kH, c.d);
    fillSource(src, c.s, 5);
    EXPECT_EQ(c.status, kel_com_Image_convertFormat(&dst.img, &src.img)) << c.d << " " << c.s;
  }
  GuardedImage rgb(kW, kH, 9), rgba(kW, kH, 12), yuyv(kW, kH, 36), y2(kW, kH, 36), u8(kW, kH, 1);
  fillSource(rgb, 9, 3), fillSource(yuyv, 36, 4);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_convertToRgba8888(&rgba.img, &rgb.img));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_convertToYuv422Packed(&y2.img, &yuyv.img));
  EXPECT_EQ(yuyv.block[0], y2.block[0]);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertToYuv422Packed(&u8.img, &yuyv.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertFormat(nullptr, &rgb.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertFormat(&rgba.img, nullptr));
}

TEST(ConvertAny, RectangleEntriesHandTheirRectangleOn) {
  GuardedImage src(kW, kH, 9);
  fillSource(src, 9, 8);
  GuardedImage a(kW, kH, 48), b(kW, kH, 48);
  kel_com_Rect r1{3, 1, 9, 3}, r2{3, 1, 9, 3};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectToYuv420SemiPlanar(&a.img, &src.img, &r1));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectRgb888ToYuv420SemiPlanar(&b.img, &src.img, &r2));
  EXPECT_TRUE(sameResult(a, b));
  EXPECT_EQ(0, memcmp(&r1, &r2, sizeof r1));
  // Kernels without a rectangle ignore it and convert the whole image.
  GuardedImage g(kW, kH, 16), c(kW, kH, 9), e(kW, kH, 9);
  fillSource(g, 16, 9);
  kel_com_Rect r3{2, 2, 4, 4};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectToRgb888(&c.img, &g.img, &r3));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba8888ToRgb888(&e.img, &g.img));
  EXPECT_TRUE(sameResult(c, e));
}

}  // namespace
