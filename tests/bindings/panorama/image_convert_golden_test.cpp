// kel-test-labels: simd
// kel-test-libs: kelvra_vistacraft3_jni_core
// The binding's camera image kernels give, on every instruction set this
// machine runs, the bytes their scalar loops gave before they had vector
// bodies: the semi-planar resize (enlarging, reducing, odd sizes, one-column
// and two-row frames), the V,U and U,V chroma interleaving with strides equal
// to, above and odd against the row, the pair swap of a packed frame, and
// the bitmap conversion at every rotation and chroma order.
// Each case is one digest over the whole destination, guard bytes included,
// together with the result the call returned; a fixed pseudo-random source
// (Mersenne Twister, seeded per size).
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "bindings/panorama/image_convert.h"
#include "bindings/panorama/image_convert_vec.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

// An empty fixture over kel_test::SimdTargetTest. Each test reads its instruction set through
// GetParam() and checks it against the set the kernels dispatch to before it computes anything.
class ImageConvertGolden : public kel_test::SimdTargetTest {};
// Registers the parameterised suite through the shared macro, so every TEST_P below runs once for
// each instruction-set parameter that the macro supplies.
KEL_SIMD_TARGET_SUITE(ImageConvertGolden);

// Returns n bytes, each the low byte of successive std::mt19937 outputs. The standard fully
// specifies that engine, so a given seed yields the same bytes on every machine and compiler, and
// the recorded digests depend only on the kernels.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::vector<uint8_t> b(n);
  std::mt19937 rng(seed);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// The number of extra bytes (or 32-bit words, for the bitmap) allocated past each destination and
// prefilled with a known pattern. The digest covers them too, so a kernel that writes past its
// destination changes the digest even when its in-bounds output is right.
constexpr size_t kGuard = 37;

// One resize case: source width and height (ws, hs), then destination width and height (wd, hd).
struct ResizeCase {
  // int32_t to match the width and height fields of kel_jni_YuvSemiPlanar built from them below.
  int32_t ws, hs, wd, hd;
};

// The cases cover identity sizes, enlarging, reducing, a transposed 640x480 frame, one-column
// sources, a one-by-one destination, two-row frames, and heights and widths that are odd in either
// direction.
const ResizeCase kResize[] = {
    {4, 2, 4, 2},     {2, 2, 16, 2},    {1, 4, 9, 5},     {7, 3, 17, 9},    {17, 9, 7, 3},
    {640, 480, 480, 640}, {33, 21, 67, 40}, {67, 40, 33, 21}, {16, 16, 8, 8}, {9, 5, 65, 7},
    {101, 7, 24, 6},  {3, 3, 3, 3},     {64, 2, 63, 2},   {31, 17, 1, 1},   {5, 5, 200, 3},
};

// Widths and heights of the interleaving and the pair swap: tiny, odd, either
// side of the 16- and 32-pair blocks.
const int32_t kPackW[] = {1, 2, 3, 15, 16, 31, 32, 33, 34, 35, 63, 64, 65, 66, 67, 97, 130, 640};
// Heights 1, 3 and 7 leave an odd last luma row, whose chroma row covers only one luma row; (h +
// 1) / 2 below still counts that row.
const int32_t kPackH[] = {1, 2, 3, 7};


// Runs every resize case and hashes each destination, guard bytes included. Any change in a
// kernel's output bytes changes the digest for that case.
TEST_P(ImageConvertGolden, ResizeKeepsItsBytes) {
  // Makes sure the kernels under test are those of this parameter. If this assertion were removed,
  // a dispatch mix-up would pass silently and the same set would be checked repeatedly.
  ASSERT_EQ(GetParam(), kel_jni_image::imageConvertTarget());
  // Maps each case name to its digest. std::map keeps the names sorted, which is the order of the
  // recorded table below.
  std::map<std::string, uint64_t> got;
  for (const ResizeCase& c : kResize) {
    // Chroma rows for every source row pair, an odd last row included, and
    // the second byte of an odd width's last pair, which the resize reads.
    const size_t sn = static_cast<size_t>(c.ws) * (c.hs + (c.hs + 1) / 2) + 1;
    // The seed ws * 131 + hs differs between the listed sizes, so each case gets its own source.
    // For 7x3, sn is 7 * (3 + 2) + 1 = 36 bytes from seed 920.
    std::vector<uint8_t> src = randomBytes(sn, c.ws * 131u + c.hs);
    // A 4:2:0 destination of wd * hd * 3 / 2 bytes plus two. For 7x3 that is 63 / 2 = 31, plus 2,
    // giving 33 bytes before the 37 guard bytes, all filled with 0xA5.
    const size_t dn = static_cast<size_t>(c.wd) * c.hd * 3 / 2 + 2;
    std::vector<uint8_t> dst(dn + kGuard, 0xA5);
    // The source chroma begins right after the ws * hs luma bytes. The destination below is laid
    // out the same way with its own sizes.
    kel_jni_YuvSemiPlanar s = {c.ws, c.hs, src.data(), src.data() + static_cast<size_t>(c.ws) * c.hs};
    kel_jni_YuvSemiPlanar d = {c.wd, c.hd, dst.data(), dst.data() + static_cast<size_t>(c.wd) * c.hd};
    // Destination first, source second. The resize returns nothing here, so the bytes alone make
    // the digest.
    kel_jni_Yuv_resize(&d, &s);
    kel_test::Fnv h;
    // Hashes dst.size(), which is the destination plus the guard, not just dn.
    h.add(dst.data(), dst.size());
    char name[64];
    // The name must match a key of the recorded table character for character, including the "x"
    // and " to " spacing.
    snprintf(name, sizeof name, "resize %dx%d to %dx%d", c.ws, c.hs, c.wd, c.hd);
    got[name] = h.h;
  }
  // Compares every collected digest with its recorded value. The table is sorted by name, as the
  // map is.
  kel_test::expectDigests(got, {
    {"resize 101x7 to 24x6", 0xac1fc89571a60ed3ull},
    {"resize 16x16 to 8x8", 0xd5a505946fd2f600ull},
    {"resize 17x9 to 7x3", 0xf683942382d6ad84ull},
    {"resize 1x4 to 9x5", 0xbf7afe2d82d0dc25ull},
    {"resize 2x2 to 16x2", 0x3272e86a89bc5bb4ull},
    {"resize 31x17 to 1x1", 0x84faa3a09c06e00bull},
    {"resize 33x21 to 67x40", 0xc726ca8e6f91eb03ull},
    {"resize 3x3 to 3x3", 0xab4db009b5d40da0ull},
    {"resize 4x2 to 4x2", 0xc1bf00728afb520full},
    {"resize 5x5 to 200x3", 0xdda4a18a32916e32ull},
    {"resize 640x480 to 480x640", 0xfdf89b2ef2039de6ull},
    {"resize 64x2 to 63x2", 0x3a9f70e38c048bc7ull},
    {"resize 67x40 to 33x21", 0x892447db67fa1a46ull},
    {"resize 7x3 to 17x9", 0x89c8bfaba1d6f4d6ull},
    {"resize 9x5 to 65x7", 0x63af47cd7682ae3eull},
  });
}

// For each width and height, three digests cover three kernels: the V,U planar packing, the U,V
// packing, and the pair swap of an already packed frame. Each digest includes the call's return
// value.
TEST_P(ImageConvertGolden, InterleaveAndSwapKeepTheirBytes) {
  ASSERT_EQ(GetParam(), kel_jni_image::imageConvertTarget());
  std::map<std::string, uint64_t> got;
  for (int32_t w : kPackW) {
    for (int32_t h : kPackH) {
      // Strides: the row, one above it (odd for even rows), and 64 above.
      const int32_t strides[] = {w, w + 1, w + 64};
      // Each digest accumulates across all three strides, so one name stands for all of them and
      // the recorded table stays one entry per size.
      kel_test::Fnv pack, nv12, raw;
      for (int32_t us : strides) {
        // Luma shares the U stride. V takes w + 3 only when the U stride equals the row, so the
        // first pass also covers U and V planes with different strides.
        const int32_t ys = us, vs = us == w ? w + 3 : us;
        // The number of chroma rows, rounded up for odd heights: h = 7 gives 4.
        const size_t rows = static_cast<size_t>(h + 1) / 2;
        std::vector<uint8_t> y = randomBytes(static_cast<size_t>(ys) * h, w * 7u + h);
        // Each chroma plane gets two spare bytes past its last row. U, V and luma are seeded from
        // different multipliers, so the planes do not repeat each other.
        std::vector<uint8_t> u = randomBytes(rows * static_cast<size_t>(us) + 2, w * 11u + h);
        std::vector<uint8_t> v = randomBytes(rows * static_cast<size_t>(vs) + 2, w * 13u + h);
        // The packed size: w * h luma bytes, then for each chroma row (w + 1) / 2 pairs of two
        // bytes. For 15x3 that is 45 + 2 * 8 * 2 = 77.
        const size_t dn = static_cast<size_t>(w) * h + rows * static_cast<size_t>((w + 1) / 2) * 2;
        std::vector<uint8_t> dst(dn + kGuard, 0x5A);
        // The status is hashed as raw bytes ahead of the destination, so a changed result code
        // also changes the digest.
        const kel_com_Status st = kel_jni_Yuv_packPlanes(dst.data(), y.data(), u.data(), v.data(), 49, ys, us, vs, w, h);
        pack.add(&st, sizeof st);
        pack.add(dst.data(), dst.size());
        // Restores the fill so the U,V call's output is not mixed with the packing's. Leftover
        // bytes would hide any byte the second kernel failed to write.
        std::fill(dst.begin(), dst.end(), 0x5A);
        // Same planes and arguments as the packing; the int32_t it returns is hashed first.
        const int32_t n = kel_jni_Yuv_packNv12(dst.data(), y.data(), u.data(), v.data(), 49, ys, us, vs, w, h);
        nv12.add(&n, sizeof n);
        nv12.add(dst.data(), dst.size());
      }
      // Runs the swap with both format arguments, 48 and 49. Each seed includes the id, so the two
      // runs also get different sources.
      for (int32_t id : {48, 49}) {
        // w * h * 3 / 2 is computed in 64 bits, then truncated by the integer division. For 15x3
        // that is 135 / 2 = 67 bytes.
        const size_t fn = static_cast<size_t>(static_cast<int64_t>(w) * h * 3 / 2);
        std::vector<uint8_t> src = randomBytes(fn, w * 17u + h + id);
        // The destination is the frame size plus the guard, filled with 0x3C, a pattern distinct
        // from the other two kernels' fills.
        std::vector<uint8_t> dst(fn + kGuard, 0x3C);
        // Destination, source, format id, width, height; the returned count goes into the digest.
        const int32_t n = kel_jni_Yuv_rawToNv12(dst.data(), src.data(), id, w, h);
        raw.add(&n, sizeof n);
        raw.add(dst.data(), dst.size());
      }
      // The three prefixes give three separate keys per size in the recorded table.
      char name[64];
      snprintf(name, sizeof name, "pack vu %dx%d", w, h);
      got[name] = pack.h;
      snprintf(name, sizeof name, "nv12 uv %dx%d", w, h);
      got[name] = nv12.h;
      snprintf(name, sizeof name, "raw swap %dx%d", w, h);
      got[name] = raw.h;
    }
  }
  // The recorded digests for all three kernels at every size, sorted by name.
  kel_test::expectDigests(got, {
    {"nv12 uv 130x1", 0x1e7f75fad1ce98dfull},
    {"nv12 uv 130x2", 0xb4281eadd1c7701aull},
    {"nv12 uv 130x3", 0xc32c1380ebd65c44ull},
    {"nv12 uv 130x7", 0x622adad9882363e3ull},
    {"nv12 uv 15x1", 0x5c50eb03e643dc28ull},
    {"nv12 uv 15x2", 0xa4663b7ef62f8289ull},
    {"nv12 uv 15x3", 0x1a22d01fe3205baaull},
    {"nv12 uv 15x7", 0xd8ed6320315c00d1ull},
    {"nv12 uv 16x1", 0x1f9f6bf7b8dd8271ull},
    {"nv12 uv 16x2", 0x3b1468fdce60db52ull},
    {"nv12 uv 16x3", 0xaad5c75a0ffee827ull},
    {"nv12 uv 16x7", 0x789912559ed75108ull},
    {"nv12 uv 1x1", 0x03c882b311562755ull},
    {"nv12 uv 1x2", 0xfa5f178fa1de0482ull},
    {"nv12 uv 1x3", 0x072192b5c7ef897full},
    {"nv12 uv 1x7", 0xcd2fcd7f34e8fb43ull},
    {"nv12 uv 2x1", 0xe5060fb868946a25ull},
    {"nv12 uv 2x2", 0x7fb37dfac4e43c89ull},
    {"nv12 uv 2x3", 0x941748f968dd7cc9ull},
    {"nv12 uv 2x7", 0x38a4f003fb6192acull},
    {"nv12 uv 31x1", 0x5aa9a035e7802699ull},
    {"nv12 uv 31x2", 0xffe650255a1be4aaull},
    {"nv12 uv 31x3", 0xcf23ce1f9315bd18ull},
    {"nv12 uv 31x7", 0x4487b8c625716c8aull},
    {"nv12 uv 32x1", 0x95f3ac1f601b0c5dull},
    {"nv12 uv 32x2", 0xd4480fee96164ec8ull},
    {"nv12 uv 32x3", 0x8d160a28f862cadeull},
    {"nv12 uv 32x7", 0x61cef59764505540ull},
    {"nv12 uv 33x1", 0xfa95d8b8adcf2370ull},
    {"nv12 uv 33x2", 0x2c7f65a9a1f4e6d3ull},
    {"nv12 uv 33x3", 0x5f9194789276bfc2ull},
    {"nv12 uv 33x7", 0xeb238a140ceddae2ull},
    {"nv12 uv 34x1", 0x8aeb256e1771810cull},
    {"nv12 uv 34x2", 0x810907233a56640eull},
    {"nv12 uv 34x3", 0xe106c0f1d192974aull},
    {"nv12 uv 34x7", 0x4be02ca4a55399cfull},
    {"nv12 uv 35x1", 0x928717a0e535968cull},
    {"nv12 uv 35x2", 0x7e8493b9ed9ed666ull},
    {"nv12 uv 35x3", 0x70755cae6afcfa94ull},
    {"nv12 uv 35x7", 0xda49d3bbdd8d1499ull},
    {"nv12 uv 3x1", 0x0f37bd9da7993f18ull},
    {"nv12 uv 3x2", 0xc7dff2ea3357f934ull},
    {"nv12 uv 3x3", 0xf83e308e947730cfull},
    {"nv12 uv 3x7", 0x03d50f0a18de917cull},
    {"nv12 uv 63x1", 0x54a9db4f87f789f4ull},
    {"nv12 uv 63x2", 0x82ff45c085661e43ull},
    {"nv12 uv 63x3", 0x0734a148ab27a7feull},
    {"nv12 uv 63x7", 0x334810080142ef13ull},
    {"nv12 uv 640x1", 0x8f5805858cf4e788ull},
    {"nv12 uv 640x2", 0x5cd2a0ff72b26565ull},
    {"nv12 uv 640x3", 0x6bf705950bf7a64aull},
    {"nv12 uv 640x7", 0xfb9be95627831ce6ull},
    {"nv12 uv 64x1", 0x01057ae26d104238ull},
    {"nv12 uv 64x2", 0xf7fc6d04e13a664bull},
    {"nv12 uv 64x3", 0x41cce354362c24d2ull},
    {"nv12 uv 64x7", 0x76ef29d4f21042c3ull},
    {"nv12 uv 65x1", 0x577239f445011eccull},
    {"nv12 uv 65x2", 0x4947f5461b6892f3ull},
    {"nv12 uv 65x3", 0xb9a9fe6bce8973aaull},
    {"nv12 uv 65x7", 0xd548a73b31d61e7eull},
    {"nv12 uv 66x1", 0xfaba63420e8663e9ull},
    {"nv12 uv 66x2", 0xbefa4baf4ae06e90ull},
    {"nv12 uv 66x3", 0x8f6ac5e2c74911d1ull},
    {"nv12 uv 66x7", 0x8ffa813cf6f3d0d6ull},
    {"nv12 uv 67x1", 0x7a477aefdbf9d5f4ull},
    {"nv12 uv 67x2", 0xd9cbb6c8351ad20dull},
    {"nv12 uv 67x3", 0xdf883d6e4d219a0eull},
    {"nv12 uv 67x7", 0x0ec6b0ff1ad92079ull},
    {"nv12 uv 97x1", 0x34054fd25e31d386ull},
    {"nv12 uv 97x2", 0x90a8ddaebcf7c16full},
    {"nv12 uv 97x3", 0x7a3c7569bc5adb0bull},
    {"nv12 uv 97x7", 0x09fad04d5d021be9ull},
    {"pack vu 130x1", 0x6e621f55459aa2e6ull},
    {"pack vu 130x2", 0xc9443a5563fd4121ull},
    {"pack vu 130x3", 0x0dba0b7fca90179full},
    {"pack vu 130x7", 0x218f73674ca76773ull},
    {"pack vu 15x1", 0x60ae7b51769fbb60ull},
    {"pack vu 15x2", 0xdfacdf10261f8202ull},
    {"pack vu 15x3", 0xc3b3af25a24bb13full},
    {"pack vu 15x7", 0x3358477e690e2200ull},
    {"pack vu 16x1", 0x4bf4aced19a6579bull},
    {"pack vu 16x2", 0xcd6da8a3349199c4ull},
    {"pack vu 16x3", 0x1d0e6855b3f5c569ull},
    {"pack vu 16x7", 0xa043c02d71adebeeull},
    {"pack vu 1x1", 0x7072506bdfd5113cull},
    {"pack vu 1x2", 0x723ef4e64af3dc91ull},
    {"pack vu 1x3", 0x093a83c51671d1b3ull},
    {"pack vu 1x7", 0x96777e802aeded8full},
    {"pack vu 2x1", 0x4aa3d3ab7f0130aaull},
    {"pack vu 2x2", 0x40fee26ba3c0107dull},
    {"pack vu 2x3", 0x0e2dc259ea622fe6ull},
    {"pack vu 2x7", 0xcfef0f18d0768f35ull},
    {"pack vu 31x1", 0xfb6c26e558fa1dfbull},
    {"pack vu 31x2", 0x8b85060789e52a91ull},
    {"pack vu 31x3", 0x911e5aaa4cdc2fdbull},
    {"pack vu 31x7", 0x5d78a673cc9fd6e6ull},
    {"pack vu 32x1", 0x05d1c72534757bbbull},
    {"pack vu 32x2", 0x4a8eac0a29bbc2b2ull},
    {"pack vu 32x3", 0x25297e78787934d2ull},
    {"pack vu 32x7", 0x55ccc106200e996dull},
    {"pack vu 33x1", 0xb0273db4654cebafull},
    {"pack vu 33x2", 0x957e729088d5d9acull},
    {"pack vu 33x3", 0xcc1146829a494e6aull},
    {"pack vu 33x7", 0x7178d0255871108dull},
    {"pack vu 34x1", 0x6795782721744b05ull},
    {"pack vu 34x2", 0xa9734d66bce6db06ull},
    {"pack vu 34x3", 0x5e8991dd42a2882full},
    {"pack vu 34x7", 0xf2ad01f900773fd5ull},
    {"pack vu 35x1", 0xd617deb6fec9b1d2ull},
    {"pack vu 35x2", 0x960dfb175c53057full},
    {"pack vu 35x3", 0x081d4830454343a1ull},
    {"pack vu 35x7", 0xde184ab8ff838c39ull},
    {"pack vu 3x1", 0xc76533dd2bfd5588ull},
    {"pack vu 3x2", 0x9387b1431b5e29cfull},
    {"pack vu 3x3", 0xb20f4617cff27b12ull},
    {"pack vu 3x7", 0x9d9c0693ca7d524bull},
    {"pack vu 63x1", 0xaffb4a960dd4997cull},
    {"pack vu 63x2", 0xfab7450aa7e0ee7cull},
    {"pack vu 63x3", 0x5a6a4bbd7d36caf2ull},
    {"pack vu 63x7", 0x561517c0322c43daull},
    {"pack vu 640x1", 0x4b6c8f3f7edcd6ebull},
    {"pack vu 640x2", 0xb8ce44f04767664eull},
    {"pack vu 640x3", 0x29c5677fc20837b1ull},
    {"pack vu 640x7", 0x0d7e8ed71a417ec4ull},
    {"pack vu 64x1", 0x1b815735f76653a6ull},
    {"pack vu 64x2", 0xf548d35536c09387ull},
    {"pack vu 64x3", 0x3f70fbc3cbc0d08dull},
    {"pack vu 64x7", 0x3f120ddc96985625ull},
    {"pack vu 65x1", 0x1c176d8c9f2c3779ull},
    {"pack vu 65x2", 0x8d1005079923d5e8ull},
    {"pack vu 65x3", 0x59ff6fdac7c4ad41ull},
    {"pack vu 65x7", 0x8e5c7327cddd9806ull},
    {"pack vu 66x1", 0x61bcc297d5d9a2e8ull},
    {"pack vu 66x2", 0xef3bfac2cb11ab8eull},
    {"pack vu 66x3", 0xe750f3181f2e660dull},
    {"pack vu 66x7", 0x4cd0a9421efda06bull},
    {"pack vu 67x1", 0xda0cdd0f2bbd816cull},
    {"pack vu 67x2", 0x066c576ab0ca3f00ull},
    {"pack vu 67x3", 0x1f5b6c6d36ef4da0ull},
    {"pack vu 67x7", 0x8e47d6ba7f290af6ull},
    {"pack vu 97x1", 0xa6778983e85f8247ull},
    {"pack vu 97x2", 0xe96e5063f20d8397ull},
    {"pack vu 97x3", 0x3643c21ce1f91526ull},
    {"pack vu 97x7", 0xb8fd9cd52d6f768eull},
    {"raw swap 130x1", 0xea7b00ae1e0386f1ull},
    {"raw swap 130x2", 0x6bbdea843c715bfaull},
    {"raw swap 130x3", 0x03033fc974bacd22ull},
    {"raw swap 130x7", 0x9990d6efe7215786ull},
    {"raw swap 15x1", 0x191f19741a2cd1e6ull},
    {"raw swap 15x2", 0x04324bcc5e43ad65ull},
    {"raw swap 15x3", 0xbb3f65fca30e5bddull},
    {"raw swap 15x7", 0xea9adf3fa712d42cull},
    {"raw swap 16x1", 0x8401ff65cead9fafull},
    {"raw swap 16x2", 0xaed09732bcea518full},
    {"raw swap 16x3", 0x12d24821f0032c15ull},
    {"raw swap 16x7", 0xd12a985293ae3130ull},
    {"raw swap 1x1", 0xa4382aa34c2b59bcull},
    {"raw swap 1x2", 0x6d0f1c4e6808da33ull},
    {"raw swap 1x3", 0xc1a73c873e3b5a6cull},
    {"raw swap 1x7", 0xa9ca2b76bff48fd8ull},
    {"raw swap 2x1", 0x6134a26adb8c13ecull},
    {"raw swap 2x2", 0x43a3e4d60003d9a7ull},
    {"raw swap 2x3", 0x80ae7225426a6106ull},
    {"raw swap 2x7", 0x3c0aefbdec275d04ull},
    {"raw swap 31x1", 0x226539e94313721eull},
    {"raw swap 31x2", 0x0b54c7ec0f144adcull},
    {"raw swap 31x3", 0xc5c50449eae8d9bcull},
    {"raw swap 31x7", 0xbc1649a0c5c8e2f9ull},
    {"raw swap 32x1", 0x3edcb75c15e7be78ull},
    {"raw swap 32x2", 0x1cb1c647a387f670ull},
    {"raw swap 32x3", 0xa4fc6d33a9491771ull},
    {"raw swap 32x7", 0xcd981ff85821238dull},
    {"raw swap 33x1", 0x6b4f76b59aab2f30ull},
    {"raw swap 33x2", 0x81c994f9db17272dull},
    {"raw swap 33x3", 0xcf3d6b28c941affaull},
    {"raw swap 33x7", 0xfea8d452fe0d41bfull},
    {"raw swap 34x1", 0xd5d4beb37cae4defull},
    {"raw swap 34x2", 0x17afcf10ead043a8ull},
    {"raw swap 34x3", 0x9af1850a57fda898ull},
    {"raw swap 34x7", 0x2f016cd97039f38bull},
    {"raw swap 35x1", 0x22ac21543bd2b9f5ull},
    {"raw swap 35x2", 0x4bc700e710d396c2ull},
    {"raw swap 35x3", 0xc558be7388377a96ull},
    {"raw swap 35x7", 0x49c3b71af159a338ull},
    {"raw swap 3x1", 0xde02cf727876b446ull},
    {"raw swap 3x2", 0x48cea3b4377c009dull},
    {"raw swap 3x3", 0x1aa36d94cde7a561ull},
    {"raw swap 3x7", 0xafc545cb5ae1d3f7ull},
    {"raw swap 63x1", 0x9f76fc1378eca087ull},
    {"raw swap 63x2", 0x048c0b63f4a5b185ull},
    {"raw swap 63x3", 0x07924f2a11e12c11ull},
    {"raw swap 63x7", 0x16da9a65e1db9584ull},
    {"raw swap 640x1", 0x6f13b8623b8ac2d5ull},
    {"raw swap 640x2", 0x2f75b8767a85b8fbull},
    {"raw swap 640x3", 0xf22c7e21bc6e22e1ull},
    {"raw swap 640x7", 0x4d4000e0433e90dcull},
    {"raw swap 64x1", 0x518d26ee2a00da0full},
    {"raw swap 64x2", 0xca9e72f3d75783c5ull},
    {"raw swap 64x3", 0xec613e6a916a1c88ull},
    {"raw swap 64x7", 0x381b87a58d639b4full},
    {"raw swap 65x1", 0x9a53aa3fa2273e9eull},
    {"raw swap 65x2", 0x7ec09dec37aeb3abull},
    {"raw swap 65x3", 0x256ddc2da3a13417ull},
    {"raw swap 65x7", 0x3a1637070be8e7c8ull},
    {"raw swap 66x1", 0x01ed0ecd71af2488ull},
    {"raw swap 66x2", 0xeef3ec6b15bf9bd2ull},
    {"raw swap 66x3", 0x3064bab22a8b842full},
    {"raw swap 66x7", 0x8493b4e83257ca3cull},
    {"raw swap 67x1", 0x06ab6be911af2ac9ull},
    {"raw swap 67x2", 0x74f4f2d132ca7977ull},
    {"raw swap 67x3", 0xa680e7f4c58f7746ull},
    {"raw swap 67x7", 0xdd30326ee24a8deeull},
    {"raw swap 97x1", 0xcb8fa3ad75ea97fbull},
    {"raw swap 97x2", 0xeeb3c532aace3cc2ull},
    {"raw swap 97x3", 0xa0e475496ea40c2bull},
    {"raw swap 97x7", 0xa9a21d98edc8899full},
  });
}

// Frame sizes of the bitmap conversion: one pixel, odd widths and heights,
// either side of the vector widths and of the 16-column tiles.
const int32_t kBitmapSizes[][2] = {{1, 1},  {2, 2},  {3, 5},   {7, 3},   {8, 2},   {9, 4},
                                   {16, 16}, {17, 9}, {33, 6}, {67, 5}, {130, 7}, {640, 48}};

// Hashes the bitmap conversion of each frame size at all four rotations and both chroma orders
// into a single digest per size.
TEST_P(ImageConvertGolden, BitmapKeepsItsBytes) {
  ASSERT_EQ(GetParam(), kel_jni_image::imageConvertTarget());
  std::map<std::string, uint64_t> got;
  for (const auto& sz : kBitmapSizes) {
    // Source width and height in luma pixels.
    const int32_t ws = sz[0], hs = sz[1];
    // Exactly the bytes the conversion reads, so that a read past them shows
    // under the address sanitiser.
    std::vector<uint8_t> frame = randomBytes(static_cast<size_t>(kel_jni_Yuv_semiPlanarBytes(ws, hs)), ws * 19u + hs);
    // A single digest runs through all eight rotation and chroma-order runs, in the fixed loop
    // order, so the order of the loops is part of what is recorded.
    kel_test::Fnv h;
    for (int32_t rotation : {0, 90, 180, 270}) {
      for (int vFirst = 0; vFirst < 2; ++vFirst) {
        // A quarter turn swaps the bitmap's sides. A 17x9 frame at 90 or 270 degrees gives a
        // bitmap 9 wide and 17 high.
        const bool turned = rotation == 90 || rotation == 270;
        const int32_t w = turned ? hs : ws, bh = turned ? ws : hs;
        // Each pixel and each guard word starts as 0xA5A5A5A5, so a pixel the conversion skips, or
        // a word written past the bitmap, shows in the digest.
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * bh + kGuard, 0xA5A5A5A5u);
        // Source sizes first, then the bitmap's width and height, the frame, the output, the
        // rotation in degrees, and whether V comes first in each chroma pair.
        kel_jni_Yuv_toArgbRotated(ws, hs, w, bh, frame.data(), pixels.data(), rotation, vFirst);
        // Hashes the words as their in-memory bytes, guard words included.
        h.add(pixels.data(), pixels.size() * sizeof(uint32_t));
      }
    }
    char name[64];
    // Same naming as the table keys below: "bitmap" then width x height of the source.
    snprintf(name, sizeof name, "bitmap %dx%d", ws, hs);
    got[name] = h.h;
  }
  // The recorded digests per source size, sorted by name.
  kel_test::expectDigests(got, {
    {"bitmap 130x7", 0x66793f22da96d71bull},
    {"bitmap 16x16", 0xab0ef80b27f585d3ull},
    {"bitmap 17x9", 0x09e73fbbf1b7bbbbull},
    {"bitmap 1x1", 0xa153b3d7a916e01bull},
    {"bitmap 2x2", 0xfb767dc9b33ee393ull},
    {"bitmap 33x6", 0x52272083892dd4a3ull},
    {"bitmap 3x5", 0x508d2c863f9d17fbull},
    {"bitmap 640x48", 0x8a8ba831e0f576cbull},
    {"bitmap 67x5", 0xc4a07d0a7f8bc793ull},
    {"bitmap 7x3", 0x3c9d542d4d0197e3ull},
    {"bitmap 8x2", 0xb2e862e9f3a2a0a3ull},
    {"bitmap 9x4", 0x14a6cb1de0733ff3ull},
  });
}

}  // namespace
