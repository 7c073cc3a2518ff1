// kel-test-labels: simd
// The box reductions, the 2x and 4x enlargements and the box means give, on
// every instruction set this machine runs, the bytes their scalar forms gave
// before they had vector bodies: digests of fixed pseudo-random images
// (Mersenne Twister, seeded per case) in strided views one byte into a larger
// frame, taken from those forms. A case prints its digest when it fails.
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <random>
#include <string>

#include "common/base/mem.h"
#include "common/filter/box_mean.h"
#include "common/filter/resample.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/pixel_format.h"
#include "tests/support/simd_testing.h"

namespace {

// Every byte of the image's rows (both planes of a 4:2:0 semi-planar image).
uint64_t digestOf(const kel_com_Image& img) {
  kel_test::Fnv f;
  // UINT88 carries two bytes per pixel, so its row is hashed as width times two bytes; every other
  // format here is hashed as one byte per pixel in plane 0. A 17-wide u88 destination gives 34
  // bytes a row, a 17-wide nv12 one gives 17.
  const int32_t bpp = img.format == KEL_COM_PF_UINT88 ? 2 : 1;
  // Rows are walked by the stride but only width times bpp bytes of each are added, so the
  // surrounding frame's random bytes beside the view stay out of the digest.
  f.addRows(img.plane[0], img.stride[0], (size_t)img.width * bpp, img.height);
  // The interleaved chroma plane of either 4:2:0 order adds its width rounded up to even bytes for
  // (height + 1) / 2 rows: a 17x5 view adds 18 bytes for each of 3 rows.
  if (img.format == KEL_COM_PF_YUV420_SEMIPLANAR || img.format == KEL_COM_PF_YVU420_SEMIPLANAR)
    f.addRows(img.plane[1], img.stride[1], (size_t)((img.width + 1) & ~1), (img.height + 1) / 2);
  // The accumulated hash is taken from the Fnv's h field once every row has been added.
  return f.h;
}

// The short names build the digest keys, which must match the tables' strings character for
// character; the default answers "nv21" for YVU420 semi-planar and for any other format.
const char* nameOf(kel_com_PixelFormat f) {
  switch (f) {
    case KEL_COM_PF_UINT8: return "u8";
    case KEL_COM_PF_UINT88: return "u88";
    case KEL_COM_PF_YUV420_SEMIPLANAR: return "nv12";
    default: return "nv21";
  }
}

// Each test records a digest per case name into got_ through check and compares the whole map
// against its table once at the end.
class ResampleGolden : public kel_test::SimdCtxTest {
 protected:
  // One operation on a random w x h source view into a dw x dh destination
  // view (both one byte into larger random frames); the destination's digest.
  template <class Op>
  uint64_t run(kel_com_PixelFormat sf, int32_t w, int32_t h, kel_com_PixelFormat df, int32_t dw, int32_t dh,
               uint32_t seed, Op op) {
    // Seeding per call fixes both random frames, and the source is drawn before the destination,
    // so reordering these calls would change every digest.
    std::mt19937 rng(seed);
    kel_com_Image sFrame, s, dFrame, d;
    // The bytes around the source view are random, so a reduction that reads beyond its blocks
    // changes the destination and so the digest.
    EXPECT_TRUE(kel_test::randomFrameView(&sFrame, &s, &ctx_, sf, w, h, 2, 2, 5, 4, rng));
    EXPECT_TRUE(kel_test::randomFrameView(&dFrame, &d, &ctx_, df, dw, dh, 2, 2, 5, 4, rng));
    // EXPECT rather than ASSERT lets a failing operation still yield a digest, so the other cases
    // keep running and the message names the one that failed.
    EXPECT_EQ(op(&d, &s), KEL_COM_OK) << nameOf(sf) << " " << w << "x" << h << " to " << dw << "x" << dh;
    // The digest is taken before the destination is destroyed.
    const uint64_t h64 = digestOf(d);
    // The views are destroyed before the frames they lie in.
    for (kel_com_Image* i : {&d, &dFrame, &s, &sFrame}) kel_com_Image_destroy(i);
    return h64;
  }

  // Only records the value: a repeated name overwrites the earlier digest, and nothing is checked
  // until expectDigests runs.
  void check(const std::string& name, uint64_t got) { got_[name] = got; }

  // Keyed by the case names built in the tests, ordered as std::map orders strings.
  std::map<std::string, uint64_t> got_;
};

// Taken from the scalar forms.
const std::map<std::string, uint64_t> kQuarterAndHalve = {
    {"halve nv12 130x2", 0x594838a6a76c4e1bull},
    {"halve nv12 16x2", 0xf863d878267a5a85ull},
    {"halve nv12 17x4", 0x42fc65ffa3d39906ull},
    {"halve nv12 1x1", 0x7ff6ed50d5ebffceull},
    {"halve nv12 2x3", 0x85f0c9de73991f21ull},
    {"halve nv12 33x3", 0xdc20b350526ebb2aull},
    {"halve nv12 67x5", 0xee6335a98bb27deaull},
    {"halve nv12 9x5", 0x57e63560a715bda0ull},
    {"halve nv21 130x2", 0x594838a6a76c4e1bull},
    {"halve nv21 16x2", 0xf863d878267a5a85ull},
    {"halve nv21 17x4", 0x42fc65ffa3d39906ull},
    {"halve nv21 1x1", 0x7ff6ed50d5ebffceull},
    {"halve nv21 2x3", 0x85f0c9de73991f21ull},
    {"halve nv21 33x3", 0xdc20b350526ebb2aull},
    {"halve nv21 67x5", 0xee6335a98bb27deaull},
    {"halve nv21 9x5", 0x57e63560a715bda0ull},
    {"halve u8 130x2", 0x80ecdbe8bcacaa1cull},
    {"halve u8 16x2", 0xfe3ddde3ddc93613ull},
    {"halve u8 17x4", 0x991d3572729db654ull},
    {"halve u8 1x1", 0x44bcd6d473cc672aull},
    {"halve u8 2x3", 0x52ec9703a7f8b62bull},
    {"halve u8 33x3", 0x5e2cda7be5e1d365ull},
    {"halve u8 67x5", 0xc08ea44918e63096ull},
    {"halve u8 9x5", 0xa22208101ee141f9ull},
    {"halve u88 130x2", 0xe2b0a207774a90baull},
    {"halve u88 16x2", 0x868aa044a0170649ull},
    {"halve u88 17x4", 0x06b2d8e3aecd1b64ull},
    {"halve u88 1x1", 0x98df4700c3fa81ebull},
    {"halve u88 2x3", 0xa8fa7ef741329579ull},
    {"halve u88 33x3", 0xe43631f366d67a86ull},
    {"halve u88 67x5", 0x4b9f9ce90977ac3cull},
    {"halve u88 9x5", 0x88d6f2743f4b5e1aull},
    {"quarter nv12 130x2", 0xc9397b9c4c81a882ull},
    {"quarter nv12 16x2", 0x33032580ce963ab3ull},
    {"quarter nv12 17x4", 0x575555a2ad264efaull},
    {"quarter nv12 1x1", 0x91c9144e0bb6a42cull},
    {"quarter nv12 2x3", 0xab6d04d9d8e2c778ull},
    {"quarter nv12 33x3", 0x9baa49473b3c36c2ull},
    {"quarter nv12 67x5", 0xa98ff412a23cb1bcull},
    {"quarter nv12 9x5", 0xd365c022a8da7f64ull},
    {"quarter nv21 130x2", 0xc9397b9c4c81a882ull},
    {"quarter nv21 16x2", 0x33032580ce963ab3ull},
    {"quarter nv21 17x4", 0x575555a2ad264efaull},
    {"quarter nv21 1x1", 0x91c9144e0bb6a42cull},
    {"quarter nv21 2x3", 0xab6d04d9d8e2c778ull},
    {"quarter nv21 33x3", 0x9baa49473b3c36c2ull},
    {"quarter nv21 67x5", 0xa98ff412a23cb1bcull},
    {"quarter nv21 9x5", 0xd365c022a8da7f64ull},
    {"quarter u8 130x2", 0x4eaefcf11faf61a8ull},
    {"quarter u8 16x2", 0xd55c3c5aa4f9d3deull},
    {"quarter u8 17x4", 0xd194d9f194836521ull},
    {"quarter u8 1x1", 0x44bcb6d473cc30caull},
    {"quarter u8 2x3", 0xf347d22ea755f8cdull},
    {"quarter u8 33x3", 0xb5c79eb90245bcd8ull},
    {"quarter u8 67x5", 0x0b6bc9ad5c63b3cfull},
    {"quarter u8 9x5", 0x38aeed80897dd3d7ull},
};

// There are no nv21 entries because Expand runs no YVU format, and no nv12 1x1 entries because
// that size is skipped for semi-planar images.
const std::map<std::string, uint64_t> kExpand = {
    {"expand2 nv12 130x2", 0xfd5f44683dc21c32ull},
    {"expand2 nv12 16x2", 0x1d4b0199f405d3d6ull},
    {"expand2 nv12 17x4", 0x7bf2c42192270bd4ull},
    {"expand2 nv12 2x3", 0x2215bda1cc0def17ull},
    {"expand2 nv12 33x3", 0x6a600d20a07afbd7ull},
    {"expand2 nv12 67x5", 0x42d9bd658b793d43ull},
    {"expand2 nv12 9x5", 0xf462dd38b4ec689full},
    {"expand2 u8 130x2", 0x1c70d5bd27ccf164ull},
    {"expand2 u8 16x2", 0x48238b03e4d343a8ull},
    {"expand2 u8 17x4", 0xca78bc17972586e4ull},
    {"expand2 u8 1x1", 0x092c287b7ac6ac03ull},
    {"expand2 u8 2x3", 0x75de35ef0eb9d7d0ull},
    {"expand2 u8 33x3", 0x6beebb3b78bc80d4ull},
    {"expand2 u8 67x5", 0x02973a05f7cab89bull},
    {"expand2 u8 9x5", 0xae7efcce5ddf21edull},
    {"expand2 u88 130x2", 0x2df07b2279d7daa6ull},
    {"expand2 u88 16x2", 0x922f992fd99ca14cull},
    {"expand2 u88 17x4", 0x7dc31b7a2e1685b2ull},
    {"expand2 u88 1x1", 0x94e0462dbaba7f43ull},
    {"expand2 u88 2x3", 0xffe7a38ce7f6dce4ull},
    {"expand2 u88 33x3", 0x7a2b380cea9d2576ull},
    {"expand2 u88 67x5", 0xea958c7762abe269ull},
    {"expand2 u88 9x5", 0xcb3b27ad2a037933ull},
    {"expand4 nv12 130x2", 0x0d12e3b6f7e86558ull},
    {"expand4 nv12 16x2", 0x13ff7e6198c94c81ull},
    {"expand4 nv12 17x4", 0xf9fc1b31eb92be1full},
    {"expand4 nv12 2x3", 0xbd88d7e9ac757dc7ull},
    {"expand4 nv12 33x3", 0x1f8dadb5c1a20302ull},
    {"expand4 nv12 67x5", 0x5f0d5a2e97ba153eull},
    {"expand4 nv12 9x5", 0xf513bfaf11197ea2ull},
    {"expand4 u8 130x2", 0x92da86be8406c0e8ull},
    {"expand4 u8 16x2", 0xf20a083ab788c00bull},
    {"expand4 u8 17x4", 0xec84f483f4fe92b1ull},
    {"expand4 u8 1x1", 0x8bd3202688dc1843ull},
    {"expand4 u8 2x3", 0x7b182367a2fe6040ull},
    {"expand4 u8 33x3", 0x70f63dda78f9a11bull},
    {"expand4 u8 67x5", 0x3870b7a2ed582d37ull},
    {"expand4 u8 9x5", 0x4065c46bf5657a7dull},
    {"expand4 u88 130x2", 0x40ece31878831a5eull},
    {"expand4 u88 16x2", 0x79010a2072f5b992ull},
    {"expand4 u88 17x4", 0xad1e92c653263408ull},
    {"expand4 u88 1x1", 0xd419b616be9e7d03ull},
    {"expand4 u88 2x3", 0x844c896096c2f69cull},
    {"expand4 u88 33x3", 0xb9c0ede5700f031cull},
    {"expand4 u88 67x5", 0x8f7ade3af3ec8c62ull},
    {"expand4 u88 9x5", 0x89ae5cc155c7816dull},
};

// Window 41 has only the three sizes at least 41 in both directions; the smaller ones are skipped
// in BoxMean.
const std::map<std::string, uint64_t> kBoxMean = {
    {"box mean 15 100x50", 0xe092f2f922ef6192ull},
    {"box mean 15 15x15", 0xfabbb44cdeae8a54ull},
    {"box mean 15 16x17", 0x2d0dc3cacf9dffb6ull},
    {"box mean 15 41x43", 0xa1cd9ea70b6df658ull},
    {"box mean 15 67x41", 0x19063069803e1cd2ull},
    {"box mean 41 100x50", 0x65f7dd9346d229a3ull},
    {"box mean 41 41x43", 0x1e4bf4649f934667ull},
    {"box mean 41 67x41", 0x531e5387b8914e64ull},
};

// Runs every test of the fixture once per instruction set the machine supports.
KEL_SIMD_TARGET_SUITE(ResampleGolden);

// Destination sizes for the reductions and source sizes for the enlargements, odd and even, from
// 1x1 up to 130 wide.
const int32_t kSizes[][2] = {{1, 1}, {2, 3}, {9, 5}, {16, 2}, {17, 4}, {33, 3}, {67, 5}, {130, 2}};

TEST_P(ResampleGolden, QuarterAndHalve) {
  for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_UINT88, KEL_COM_PF_YUV420_SEMIPLANAR,
                                KEL_COM_PF_YVU420_SEMIPLANAR}) {
    for (const auto& sz : kSizes) {
      const int32_t w = sz[0], h = sz[1];
      const std::string tail = std::string(" ") + nameOf(f) + " " + std::to_string(w) + "x" + std::to_string(h);
      // Sources a little larger than the block size needs: the reductions
      // must read only their blocks.
      if (f != KEL_COM_PF_UINT88)
        check("quarter" + tail, run(f, 4 * w + 3, 4 * h + 2, f, w, h, 17 * w + h, [](kel_com_Image* d, kel_com_Image* s) {
                return kel_com_Resample_quarter(nullptr, d, s);
              }));
      // A 9x5 destination comes from a 19x11 source with seed 284; the extra column and row fall
      // outside every 2x2 block.
      check("halve" + tail, run(f, 2 * w + 1, 2 * h + 1, f, w, h, 31 * w + h, [](kel_com_Image* d, kel_com_Image* s) {
              return kel_com_Resample_halve(nullptr, d, s);
            }));
    }
  }
  // Comparing after the loops lets one run report every digest that differs, not only the first.
  kel_test::expectDigests(got_, kQuarterAndHalve);
}

TEST_P(ResampleGolden, Expand) {
  // Only one 4:2:0 order is enlarged; the tables hold no YVU keys to match.
  for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_UINT88, KEL_COM_PF_YUV420_SEMIPLANAR}) {
    for (int32_t k : {2, 4}) {
      for (const auto& sz : kSizes) {
        const int32_t w = sz[0], h = sz[1];
        if (f == KEL_COM_PF_YUV420_SEMIPLANAR && w == 1) continue;  // no chroma view of one pixel
        check("expand" + std::to_string(k) + " " + nameOf(f) + " " + std::to_string(w) + "x" + std::to_string(h),
              run(f, w, h, f, k * w, k * h, 7 * w + h + k, [this](kel_com_Image* d, kel_com_Image* s) {
                // The lambda captures this to hand the fixture's memory context; pool and
                // scheduler are null.
                return kel_com_Resample_expand(&ctx_, nullptr, nullptr, d, s);
              }));
      }
    }
  }
  kel_test::expectDigests(got_, kExpand);
}

TEST_P(ResampleGolden, BoxMean) {
  // One ops object serves every case and is destroyed after the loops.
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx_);
  const int32_t sizes[][2] = {{15, 15}, {16, 17}, {41, 43}, {67, 41}, {100, 50}};
  for (int32_t window : {15, 41}) {
    for (const auto& sz : sizes) {
      const int32_t w = sz[0], h = sz[1];
      // Skips sizes smaller than the window, which leaves the 8 cases the table lists: all 5 sizes
      // for window 15 and 3 for window 41.
      if (w < window || h < window) continue;
      // Destinations are tightly packed: a whole image, not a view.
      std::mt19937 rng(w * 131 + h + window);
      kel_com_Image sFrame, s, d;
      // The source is a view into a larger random frame, so the box mean's reads are confined to
      // the view's rows.
      ASSERT_TRUE(kel_test::randomFrameView(&sFrame, &s, &ctx_, KEL_COM_PF_UINT8, w, h, 1, 1, 3, 2, rng));
      kel_com_Image_init(&d, &ctx_);
      ASSERT_EQ(kel_com_Image_create(&d, w, h, nullptr, KEL_COM_PF_UINT8), KEL_COM_OK);
      // The same window is used for both directions.
      ASSERT_EQ(kel_com_ImageOps_boxMean(&ops, &d, &s, window), KEL_COM_OK);
      check("box mean " + std::to_string(window) + " " + std::to_string(w) + "x" + std::to_string(h), digestOf(d));
      for (kel_com_Image* i : {&d, &s, &sFrame}) kel_com_Image_destroy(i);
    }
  }
  // The ops are released before comparing so a digest mismatch does not skip the release.
  kel_com_ImageOps_destroy(&ops);
  kel_test::expectDigests(got_, kBoxMean);
}

}  // namespace
