// kel-test-labels: simd threads
// The separable 3x3 maximum and minimum and the 5x5 maximum give, on every
// instruction set this machine runs, the bytes their plain loops gave before
// they had vector bodies: per case one digest of status and bytes over a run
// of sizes (widths on both sides of the block edges of 4 to 64 lanes, rows
// and columns below the window), on the calling thread and in bands, into a
// separate image and in place, each a fixed pseudo-random image (Mersenne
// Twister, seeded per case) over exact-size rows at an odd address. Float
// images hold NaNs of both kinds with payloads, zeros of both signs,
// infinities, subnormal values and many ties. A case prints its digest when
// it fails.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include "common/filter/separable_rank.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/guarded_image.h"
#include "tests/support/golden_digest.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/pools.h"
#include "tests/support/simd_testing.h"

namespace {

typedef kel_com_Status (*RankFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);

struct Case {
  const char* name;
  RankFn fn;
  kel_com_PixelFormat dst, src;
  bool nans;  // float images only
};

const Case kCases[] = {
    {"max3 u8", kel_com_ImageOps_max3x3Separable, KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, false},
    {"min3 u8", kel_com_ImageOps_min3x3Separable, KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, false},
    {"max5 u8", kel_com_ImageOps_max5x5Separable, KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, false},
    {"max3 u8<-nv12", kel_com_ImageOps_max3x3Separable, KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR, false},
    {"min3 u8<-nv21", kel_com_ImageOps_min3x3Separable, KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR, false},
    {"max5 u8<-nv21", kel_com_ImageOps_max5x5Separable, KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR, false},
    {"max3 float", kel_com_ImageOps_max3x3Separable, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, false},
    {"min3 float", kel_com_ImageOps_min3x3Separable, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, false},
    {"max5 float", kel_com_ImageOps_max5x5Separable, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, false},
    {"max3 float nan", kel_com_ImageOps_max3x3Separable, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, true},
    {"min3 float nan", kel_com_ImageOps_min3x3Separable, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, true},
    {"max5 float nan", kel_com_ImageOps_max5x5Separable, KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, true},
};

// Taken from the plain loops.
const std::map<std::string, uint64_t> kBefore = {
    {"max3 float nan", 0x9f8351c9fb06359bull},
    {"max3 float", 0x0e8e2fef46bc1a53ull},
    {"max3 u8", 0x27d72c60899d6bedull},
    {"max3 u8<-nv12", 0xae233f6a4220d0e7ull},
    {"max5 float nan", 0xa29b0997903ac24bull},
    {"max5 float", 0x0bf2206ef1733bebull},
    {"max5 u8", 0xeb8abc557bf01f91ull},
    {"max5 u8<-nv21", 0xe8c32e79f0f4d929ull},
    {"min3 float nan", 0xade4aee442e308edull},
    {"min3 float", 0x84b5841081091233ull},
    {"min3 u8", 0xffe7d6435a870a8full},
    {"min3 u8<-nv21", 0x21994e39448505c1ull},
};

// Widths on both sides of 4, 16, 32 and 64 lanes plus the window's reach;
// even widths for the 4:2:0 sources.
const int32_t kSizes[][2] = {{1, 1},  {2, 1},  {1, 2},  {2, 2},  {3, 5},  {4, 4},  {5, 3},  {6, 7},
                             {8, 2},  {15, 3}, {16, 4}, {17, 2}, {18, 6}, {20, 3}, {31, 4}, {33, 5},
                             {34, 2}, {36, 3}, {63, 3}, {64, 4}, {66, 2}, {67, 5}, {68, 3}, {130, 6}, {301, 4}};

class SeparableRankGolden : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {
 protected:
  // Status and every byte (guards included) of the case over all sizes: no
  // pool, then bands on a pool of 3 and on one of 5 (more bands than rows
  // for the short images), out of place and in place.
  uint64_t digest(const Case& c, uint32_t seed) {
    std::mt19937 rng(seed);
    kel_test::Fnv f;
    kel_test::Pool three(&ctx_, 2, 3), five(&ctx_, 2, 5);
    kel_com_ThreadPool* pools[] = {nullptr, &three.p, &five.p};
    for (const auto& sz : kSizes) {
      const int32_t w = kel_test::isYuv420(c.src) ? (sz[0] + 1) & ~1 : sz[0], h = sz[1];
      for (kel_com_ThreadPool* pool : pools) {
        kel_com_ImageOps_setThreadPool(&ops_, pool);
        kel_test::GuardedImage s(c.src, w, h), d(c.dst, w, h);
        kel_test::fillRandom(s, c.src, c.nans, rng);
        kel_test::addFilterRun(f, [&](kel_com_Image* o, kel_com_Image* i) { return c.fn(&ops_, o, i); }, d, s,
                               c.src == c.dst);
      }
    }
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    return f.h;
  }
};
KEL_SIMD_TARGET_SUITE(SeparableRankGolden);

TEST_P(SeparableRankGolden, EveryPairKeepsItsBytes) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  std::map<std::string, uint64_t> got;
  uint32_t seed = 301;
  for (const Case& c : kCases) got[c.name] = digest(c, seed++);
  kel_test::expectDigests(got, kBefore);
}

}  // namespace
