// kel-test-labels: simd
// The rank filters' packed-luma and float layouts give, on every instruction
// set this machine runs, the bytes their scalar row kernels gave before those
// layouts had vector bodies: per case one digest over a run of sizes (widths
// on both sides of every block edge), each a fixed pseudo-random image
// (Mersenne Twister, seeded per case) in a strided view inside a larger frame.
// Float images hold NaNs of both kinds with payloads, zeros of both signs,
// infinities, subnormal values and many ties. A case prints its digest when
// it fails.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include "common/base/mem.h"
#include "common/filter/cross_median5.h"
#include "common/filter/max3x3.h"
#include "common/filter/median3x3.h"
#include "common/filter/min3x3.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/pixel_format.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

typedef kel_com_Status (*RankFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);

int bytesPerPixel(kel_com_PixelFormat f) {
  switch (f) {
    case KEL_COM_PF_UINT8: return 1;
    case KEL_COM_PF_FLOAT: return 4;
    case KEL_COM_PF_YUV444_UYV: case KEL_COM_PF_YUV444_UVY: return 3;
    default: return 2;  // packed 4:2:2
  }
}

struct Case {
  const char* name;
  RankFn fn;
  kel_com_PixelFormat src, dst;  // dst == src: in place
  bool nans;                     // float images only
};

const Case kCases[] = {
    {"max yuyv", kel_com_ImageOps_max3x3, KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_YUV422_YUYV, false},
    {"min yvyu", kel_com_ImageOps_min3x3, KEL_COM_PF_YUV422_YVYU, KEL_COM_PF_YUV422_YVYU, false},
    {"max uyvy", kel_com_ImageOps_max3x3, KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_YUV422_UYVY, false},
    {"min vyuy", kel_com_ImageOps_min3x3, KEL_COM_PF_YUV422_VYUY, KEL_COM_PF_YUV422_VYUY, false},
    {"max u8<-yuyv", kel_com_ImageOps_max3x3, KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_UINT8, false},
    {"min u8<-yuyv", kel_com_ImageOps_min3x3, KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_UINT8, false},
    {"max u8<-uyvy", kel_com_ImageOps_max3x3, KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_UINT8, false},
    {"min u8<-vyuy", kel_com_ImageOps_min3x3, KEL_COM_PF_YUV422_VYUY, KEL_COM_PF_UINT8, false},
    {"median yuyv", kel_com_ImageOps_median3x3, KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_YUV422_YUYV, false},
    {"median uyvy", kel_com_ImageOps_median3x3, KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_YUV422_UYVY, false},
    {"median u8<-yvyu", kel_com_ImageOps_median3x3, KEL_COM_PF_YUV422_YVYU, KEL_COM_PF_UINT8, false},
    {"median u8<-uyvy", kel_com_ImageOps_median3x3, KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_UINT8, false},
    {"cross yuyv", kel_com_ImageOps_crossMedian5, KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_YUV422_YUYV, false},
    {"cross vyuy", kel_com_ImageOps_crossMedian5, KEL_COM_PF_YUV422_VYUY, KEL_COM_PF_YUV422_VYUY, false},
    {"cross u8<-yuyv", kel_com_ImageOps_crossMedian5, KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_UINT8, false},
    {"cross u8<-uyvy", kel_com_ImageOps_crossMedian5, KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_UINT8, false},
    {"cross uyv", kel_com_ImageOps_crossMedian5, KEL_COM_PF_YUV444_UYV, KEL_COM_PF_YUV444_UYV, false},
    {"cross uvy", kel_com_ImageOps_crossMedian5, KEL_COM_PF_YUV444_UVY, KEL_COM_PF_YUV444_UVY, false},
    {"max float", kel_com_ImageOps_max3x3, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, false},
    {"max float nan", kel_com_ImageOps_max3x3, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, true},
    {"min float", kel_com_ImageOps_min3x3, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, false},
    {"min float nan", kel_com_ImageOps_min3x3, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, true},
    {"median float", kel_com_ImageOps_median3x3, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, false},
    {"median float nan", kel_com_ImageOps_median3x3, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, true},
    {"cross float", kel_com_ImageOps_crossMedian5, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, false},
    {"cross float nan", kel_com_ImageOps_crossMedian5, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, true},
};

// Taken from the scalar row kernels.
const std::map<std::string, uint64_t> kBefore = {
    {"cross float nan", 0x61c957c1ef741bcbull},
    {"cross float", 0x1d9c5da229e366b7ull},
    {"cross u8<-uyvy", 0xb9074039efb586e8ull},
    {"cross u8<-yuyv", 0xa09d52e0e62fd4bbull},
    {"cross uvy", 0x8298989c2eebcc0aull},
    {"cross uyv", 0xb39e750151a0da66ull},
    {"cross vyuy", 0xbb6e47ab18b9de76ull},
    {"cross yuyv", 0x8adf059fe16a33d0ull},
    {"max float nan", 0x0e897a11e1473647ull},
    {"max float", 0x172ac7adcdea9a6bull},
    {"max u8<-uyvy", 0x1a9289ea1c9695ecull},
    {"max u8<-yuyv", 0xbd905961f93bab8full},
    {"max uyvy", 0x459a1b97bd7e0dc3ull},
    {"max yuyv", 0xbd3d1744b44b62d0ull},
    {"median float nan", 0x0b2261529927694bull},
    {"median float", 0xc37f800c6b632393ull},
    {"median u8<-uyvy", 0xfef731f8faedd9ecull},
    {"median u8<-yvyu", 0x30b1c33f096ed2f1ull},
    {"median uyvy", 0xa46494d71734cf27ull},
    {"median yuyv", 0x3c4599618dc4010eull},
    {"min float nan", 0x239236a06061dd17ull},
    {"min float", 0xbd4d219c3a265c97ull},
    {"min u8<-vyuy", 0x96b645a8f5fbc886ull},
    {"min u8<-yuyv", 0x749aa956f6cd71fbull},
    {"min vyuy", 0xc50996ed6534f37full},
    {"min yvyu", 0x4d20130b8a57b07eull},
};

// Widths on both sides of the block edges of 4, 8, 16 and 32 lanes.
const int32_t kSizes[][2] = {{1, 1}, {2, 3}, {5, 2}, {6, 4}, {9, 3},  {10, 5},  {11, 2}, {17, 4},
                             {18, 3}, {19, 1}, {33, 3}, {34, 2}, {50, 5}, {67, 4}, {130, 3}, {301, 6}};

class Rank3x3Golden : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {
 protected:
  // Every row byte of the case's destination over all sizes; the float
  // filters both out of place and in place, the packed layouts as the
  // dispatch allows them.
  uint64_t digest(const Case& c, uint32_t seed) {
    std::mt19937 rng(seed);
    kel_test::Fnv f;
    const bool inPlace = c.dst == c.src, isFloat = c.src == KEL_COM_PF_FLOAT;
    for (const auto& sz : kSizes) {
      const int32_t w = sz[0], h = sz[1];
      kel_com_Image sFrame, s, dFrame, d;
      EXPECT_TRUE(kel_test::randomFrameView(&sFrame, &s, &ctx_, c.src, w, h, 2, 1, 4, 2, rng));
      EXPECT_TRUE(kel_test::randomFrameView(&dFrame, &d, &ctx_, c.dst, w, h, 2, 1, 4, 2, rng));
      if (isFloat)
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t u = kel_test::specialFloatBits(rng, c.nans);
            memcpy(s.plane[0] + (size_t)y * s.stride[0] + 4 * x, &u, 4);
          }
      kel_com_Image* out = inPlace && !isFloat ? &s : &d;
      EXPECT_EQ(c.fn(&ops_, out, &s), KEL_COM_OK) << c.name << " " << w << "x" << h;
      const size_t rowBytes = (size_t)w * bytesPerPixel(c.dst);
      f.addRows(out->plane[0], out->stride[0], rowBytes, h);
      if (isFloat) {
        EXPECT_EQ(c.fn(&ops_, &s, &s), KEL_COM_OK) << c.name << " in place " << w << "x" << h;
        f.addRows(s.plane[0], s.stride[0], rowBytes, h);
      }
      for (kel_com_Image* i : {&d, &dFrame, &s, &sFrame}) kel_com_Image_destroy(i);
    }
    return f.h;
  }
};
KEL_SIMD_TARGET_SUITE(Rank3x3Golden);

TEST_P(Rank3x3Golden, PackedLumaAndFloatLayoutsKeepTheirBytes) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  uint32_t seed = 71;
  std::map<std::string, uint64_t> got;
  for (const Case& c : kCases) got[c.name] = digest(c, seed++);
  kel_test::expectDigests(got, kBefore);
}

}  // namespace
