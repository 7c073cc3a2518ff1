// kel-test-labels: simd threads
// The 3x3 mean, the 3x3 sharpening and the 3x3 Laplacian give, on every
// instruction set this machine runs, the bytes their plain loops gave before
// they had vector bodies: per case one digest of status and bytes over a run
// of sizes (widths on both sides of the block edges of 4 to 64 lanes, tiny
// images), on the calling thread and in stripes or bands on pools, into a
// separate image and in place, each a fixed pseudo-random image (Mersenne
// Twister, seeded per case) over exact-size rows. Float images hold finite
// values only (zeros of both signs, subnormal values, ties), so that every
// processor's arithmetic gives the same bits. A case prints its digest when
// it fails.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <map>
#include <random>
#include <string>

#include "common/filter/gauss_small.h"
#include "common/filter/laplacian3x3.h"
#include "common/filter/sharpen3x3.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/guarded_image.h"
#include "tests/support/golden_digest.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/pools.h"
#include "tests/support/simd_testing.h"

namespace {

typedef std::function<kel_com_Status(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*)> Op;

struct Case {
  const char* name;
  Op fn;
  kel_com_PixelFormat dst, src;
  bool pools;  // the operation splits its rows on a pool
};

Op sharpen(int32_t strength) {
  return [strength](kel_com_ImageOps* ops, kel_com_Image* d, kel_com_Image* s) {
    return kel_com_ImageOps_sharpen3x3(ops, d, s, strength);
  };
}
Op laplacian() {
  return [](kel_com_ImageOps* ops, kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_laplacian3x3(ops, d, s); };
}

constexpr kel_com_PixelFormat kU8 = KEL_COM_PF_UINT8, kU16 = KEL_COM_PF_UINT16, kF32 = KEL_COM_PF_FLOAT,
                              kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR, kNv21 = KEL_COM_PF_YVU420_SEMIPLANAR,
                              kI420 = KEL_COM_PF_YUV420_PLANAR;

const Case kCases[] = {
    {"mean u8", kel_com_ImageOps_mean3x3, kU8, kU8, true},
    {"mean u8<-nv12", kel_com_ImageOps_mean3x3, kU8, kNv12, true},
    {"mean nv21", kel_com_ImageOps_mean3x3, kNv21, kNv21, true},
    {"sharpen 1024 u8", sharpen(1024), kU8, kU8, true},
    {"sharpen 0 u8", sharpen(0), kU8, kU8, true},
    {"sharpen 3000 u8<-nv21", sharpen(3000), kU8, kNv21, true},
    {"sharpen -700 nv12", sharpen(-700), kNv12, kNv12, true},
    {"sharpen 32767 i420", sharpen(32767), kI420, kI420, true},
    {"sharpen -32768 u8", sharpen(-32768), kU8, kU8, true},
    {"sharpen 1 u8", sharpen(1), kU8, kU8, true},
    {"laplacian u8", laplacian(), kU8, kU8, false},
    {"laplacian u8<-nv12", laplacian(), kU8, kNv12, false},
    {"laplacian nv21", laplacian(), kNv21, kNv21, false},
    {"laplacian u16", laplacian(), kU16, kU16, false},
    {"laplacian float", laplacian(), kF32, kF32, false},
};

// Taken from the plain loops.
const std::map<std::string, uint64_t> kBefore = {
    {"laplacian float", 0xfb312cc7c0f38abbull},
    {"laplacian nv21", 0xfb1b25c584b7b5fdull},
    {"laplacian u16", 0x789866160bc5127full},
    {"laplacian u8", 0xbcd515028ba35db7ull},
    {"laplacian u8<-nv12", 0x01529d93b4830da8ull},
    {"mean nv21", 0x1709d7fbad3f8b96ull},
    {"mean u8", 0x92156daf1027afb1ull},
    {"mean u8<-nv12", 0x0e95120611d9529aull},
    {"sharpen -32768 u8", 0xb176d2c61c035cebull},
    {"sharpen -700 nv12", 0xd8b1d5e9da5abd87ull},
    {"sharpen 0 u8", 0x467783753405662full},
    {"sharpen 1 u8", 0x4df182043a5ed9a7ull},
    {"sharpen 1024 u8", 0xb14f379696ff84f7ull},
    {"sharpen 3000 u8<-nv21", 0x52bd48df3ef1663bull},
    {"sharpen 32767 i420", 0x856b1ada0b02f0d7ull},
};

const int32_t kSizes[][2] = {{1, 1},  {2, 1},  {1, 3},  {2, 2},  {3, 4},  {4, 3},  {5, 2},  {6, 5},
                             {8, 3},  {15, 2}, {16, 3}, {17, 4}, {18, 2}, {30, 3}, {31, 2}, {32, 5},
                             {33, 3}, {34, 4}, {48, 2}, {63, 3}, {64, 2}, {65, 4}, {66, 3}, {130, 5}, {301, 4}};

// Samples of every kind in range: bytes and 16-bit words at random (high
// words included), floats finite.
void fill(kel_test::GuardedImage& g, kel_com_PixelFormat f, std::mt19937& rng) {
  if (f != kF32) {
    kel_test::randomBytes(rng, g.rows.data(), g.rows.bytes());
    return;
  }
  for (size_t i = 0; i < g.rows.bytes(); i += 4) {
    uint32_t u = kel_test::specialFloatBits(rng, false);
    if ((u & 0x7F800000u) == 0x7F800000u) u ^= 0x3F800000u;  // an infinity becomes a number
    if (rng() % 4 == 0) {
      const float v = static_cast<float>(static_cast<int32_t>(rng() % 200001) - 100000) / 64.0f;
      memcpy(&u, &v, 4);
    }
    memcpy(g.rows.data() + i, &u, 4);
  }
}

class Filter3x3Golden : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {
 protected:
  // Status and every byte (guards included) over all sizes: no pool, then
  // pools of 3 and 7 bands or stripes where the operation uses one, out of
  // place and in place.
  uint64_t digest(const Case& c, uint32_t seed) {
    std::mt19937 rng(seed);
    kel_test::Fnv f;
    kel_test::Pool three(&ctx_, 2, 3), seven(&ctx_, 2, 7);
    std::vector<kel_com_ThreadPool*> pools = {nullptr};
    if (c.pools) pools.insert(pools.end(), {&three.p, &seven.p});
    const size_t skew = kel_test::sampleBytesOf(c.src) == 1 ? 1 : kel_test::sampleBytesOf(c.src);
    for (const auto& sz : kSizes) {
      const int32_t w = kel_test::isYuv420(c.src) ? (sz[0] + 1) & ~1 : sz[0], h = sz[1];
      for (kel_com_ThreadPool* pool : pools) {
        kel_com_ImageOps_setThreadPool(&ops_, pool);
        kel_test::GuardedImage s(c.src, w, h, skew), d(c.dst, w, h, skew);
        fill(s, c.src, rng);
        kel_test::addFilterRun(f, [&](kel_com_Image* o, kel_com_Image* i) { return c.fn(&ops_, o, i); }, d, s,
                               c.src == c.dst);
      }
    }
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    return f.h;
  }
};
KEL_SIMD_TARGET_SUITE(Filter3x3Golden);

TEST_P(Filter3x3Golden, EveryPairKeepsItsBytes) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  std::map<std::string, uint64_t> got;
  uint32_t seed = 901;
  for (const Case& c : kCases) got[c.name] = digest(c, seed++);
  kel_test::expectDigests(got, kBefore);
}

}  // namespace
