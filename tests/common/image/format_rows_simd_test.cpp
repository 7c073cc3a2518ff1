// kel-test-labels: simd
// The wide-format kernels whose loops the compiler leaves scalar (UYVY 10-bit
// blocks, 10-bit words into 16-bit samples, M8L2 unpacking and green, Bayer
// green at steps 3, 5 and 6, the wide demosaic) give the bytes the scalar code gave, on every
// instruction set: digests recorded from the scalar kernels over widths 1 to
// 67 and a wide row, rows with odd strides and guard bytes after each; and
// each vector row against its scalar body at odd addresses, sources of
// exactly the bytes read (a read past them shows under AddressSanitizer) and
// destinations with guard bytes after them.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/image/bayer.h"
#include "common/image/format_rows_vec.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "common/image/yuv_wide.h"
#include "tests/common/image/format_test_util.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedImage;

const std::map<std::string, uint64_t> kScalarDigests = {
    {"demosaic 70 defaults", 0xf0aa042b09ff2454ull},
    {"demosaic 70 skewed", 0x474da5a8166cd206ull},
    {"demosaic 80 defaults", 0xaa890183897e22f4ull},
    {"demosaic 80 skewed", 0x69ddac3560c09d4aull},
    {"demosaic 81 defaults", 0x7584c6fa98c60657ull},
    {"demosaic 81 skewed", 0xa6f9059d63985c9eull},
    {"green bayer10u step 3", 0x74a90c03a9e90422ull},
    {"green bayer10u step 5", 0x9cd6dda1c70ffd7full},
    {"green bayer10u step 6", 0x92f441c6b785108full},
    {"green bayer16 step 3", 0x3cfa57420f1db362ull},
    {"green bayer16 step 5", 0xbdda32b58e793e45ull},
    {"green bayer16 step 6", 0x32eb804ab2f82507ull},
    {"green bayer8 step 3", 0xf147d9ebc3388260ull},
    {"green bayer8 step 5", 0x43e7ba8311ce9838ull},
    {"green bayer8 step 6", 0x3498f104589e4162ull},
    {"green m8l2 step 1", 0xd301a087d9dcc2baull},
    {"m8l2 unpack order 0", 0xbfdd5d1a9e62863dull},
    {"m8l2 unpack order 1", 0xb5e001bbfa9bd060ull},
    {"m8l2 unpack order 2", 0x467ed337c56062ffull},
    {"m8l2 unpack order 3", 0x34eb21ff3a34970aull},
    {"packed420 to yuv10b420", 0x8bfbc0d863ae4317ull},
    {"uyvy from yuv10b422", 0x1fc8ca7aa3b98fe8ull},
    {"uyvy from yuv16b422", 0x4f346393e71d2283ull},
    {"uyvy to yuv10b422", 0x5793a3d5945c514eull},
    {"uyvy to yuv16b422", 0x2d9c702be140ac71ull},
};

typedef kel_com_Status (*ConvertFn)(kel_com_Image*, const kel_com_Image*);

// Every byte of every plane block of g (guards included) and the status.
void digestImage(kel_test::Fnv* h, const GuardedImage& g, kel_com_Status st) {
  for (const auto& b : g.block)
    if (!b.empty()) h->add(b.data(), b.size());
  h->word(static_cast<uint32_t>(st));
}

// Random source rows of format `from`, converted by fn into a guarded
// destination of format `to`, at widths 1 to 67 and 301; rows of an odd
// stride (odd pad), an odd height to take a last lone row where one matters.
uint64_t conversionDigest(int32_t from, int32_t to, ConvertFn fn) {
  kel_test::Fnv h;
  for (int32_t w : kel_test::simdTestWidths()) {
    const int32_t rows = 3 + (w & 1);
    GuardedImage src(w, rows, from, 5), dst(w, rows, to, 3);
    kel_test::Lcg lcg(static_cast<uint32_t>(w * 131 + from));
    for (int p = 0; p < 3; ++p) lcg.fill(src, p, src.rowBytes[p], src.rows[p]);
    digestImage(&h, dst, fn(&dst.img, &src.img));
  }
  return h.h;
}

// Wide demosaic parameters away from the defaults: offsets, gains above and
// below one and a matrix with negative entries, so every clamp is taken.
kel_com_BayerDemosaicParams skewedParams() {
  kel_com_BayerDemosaicParams p;
  kel_com_BayerDemosaicParams_init(&p);
  const int32_t offsets[3] = {37 << 15, 5 << 15, 0}, gains[3] = {0x9000, 0x7000, 0xC000};
  const int32_t m[9] = {0xA000, -0x2000, 0x0800, -0x1000, 0x9000, -0x0400, 0x0200, -0x3000, 0xB000};
  for (int c = 0; c < 3; ++c) p.offset[c] = offsets[c], p.gain[c] = gains[c];
  memcpy(p.matrix, m, sizeof m);
  return p;
}

uint64_t demosaicDigest(int32_t format, const kel_com_BayerDemosaicParams* params) {
  kel_test::Fnv h;
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  for (int32_t w : kel_test::simdTestWidths()) {
    if (w < 2) continue;
    GuardedImage src(w, 3 + (w & 1), format, 5);
    kel_test::Lcg lcg(static_cast<uint32_t>(w * 7 + format));
    lcg.fill(src, 0, src.rowBytes[0], src.rows[0]);
    kel_com_Image dst;
    kel_com_Image_init(&dst, &ctx);
    const kel_com_Status st = kel_com_Image_demosaicBayerWide(&dst, &src.img, params);
    h.word(static_cast<uint32_t>(st));
    if (st == KEL_COM_OK) h.addRows(dst.plane[0], dst.stride[0], 3 * static_cast<size_t>(dst.width), dst.height);
    kel_com_Image_destroy(&dst);
  }
  kel_com_MemCtx_destroy(&ctx);
  return h.h;
}

typedef kel_com_Status (*GreenFn)(kel_com_Image*, const kel_com_Image*, const kel_com_Rect*, int32_t);

// Green at one step from every colour order, the rectangle's corner at both
// parities across and down, output widths 1 to 67 and 301.
uint64_t greenDigest(int32_t first, GreenFn fn, int32_t step) {
  kel_test::Fnv h;
  for (int order = 0; order < 4; ++order)
    for (int corner = 0; corner < 4; ++corner)
      for (int32_t w : kel_test::simdTestWidths()) {
        const int32_t x0 = corner & 1, y0 = corner >> 1;
        const kel_com_Rect r = {x0, y0, x0 + w * step, y0 + 2 * step};
        // Source widths past the rectangle by 0 to 3 pixels: the M8L2 step-1
        // rule reads one pixel right of it where the row has one.
        GuardedImage src(r.x1 + (w & 3), r.y1 + 1, first + order, 5);
        kel_test::Lcg lcg(static_cast<uint32_t>(w * 17 + step * 3 + order));
        lcg.fill(src, 0, src.rowBytes[0], src.rows[0]);
        kel_com_Image dst;
        kel_com_Image_init(&dst, nullptr);
        const kel_com_Status st = fn(&dst, &src.img, &r, step);
        h.word(static_cast<uint32_t>(st));
        if (st == KEL_COM_OK) h.addRows(dst.plane[0], dst.stride[0], static_cast<size_t>(dst.width), dst.height);
        kel_com_Image_destroy(&dst);
      }
  return h.h;
}

class FormatRowsSimd : public kel_test::SimdTargetTest {
 protected:
  // The vector body, where the target has one, must do all but the row's end
  // on the widest rows: a dispatching row that always fell back to its
  // scalar body would give the same bytes and pass every other check here.
  void expectVectorDid(int64_t done, int32_t n, const char* what) const {
    if (n < 301 || GetParam() == HWY_SCALAR) return;
    EXPECT_GE(done, n - 64) << what << ": the vector body did " << done << " of " << n;
  }
};
KEL_SIMD_TARGET_SUITE(FormatRowsSimd);

TEST_P(FormatRowsSimd, KernelsKeepTheScalarDigests) {
  std::map<std::string, uint64_t> got;
  got["uyvy from yuv10b422"] = conversionDigest(KEL_COM_PF_YUV10B422_PLANAR, KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY,
                                                kel_com_Image_convertYuv10b422PlanarToYuv10bPacked422);
  got["uyvy from yuv16b422"] = conversionDigest(KEL_COM_PF_YUV16B422_PLANAR, KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY,
                                                kel_com_Image_convertYuv16b422PlanarToYuv10bPacked422);
  got["uyvy to yuv10b422"] = conversionDigest(KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY, KEL_COM_PF_YUV10B422_PLANAR,
                                              kel_com_Image_convertYuv10bPacked422ToYuv10b422Planar);
  got["uyvy to yuv16b422"] = conversionDigest(KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY, KEL_COM_PF_YUV16B422_PLANAR,
                                              kel_com_Image_convertYuv10bPacked422ToYuv16b422Planar);
  got["packed420 to yuv10b420"] = conversionDigest(KEL_COM_PF_YUV10B_PACKED_LE_420S, KEL_COM_PF_YUV10B420_SEMIPLANAR,
                                                   kel_com_Image_convertYuv10bPacked420ToYuv10b420SemiPlanar);
  for (int o = 0; o < 4; ++o)
    got["m8l2 unpack order " + std::to_string(o)] =
        conversionDigest(KEL_COM_PF_BAYER10_M8L2PACKED_RGGB + o, KEL_COM_PF_BAYER10_UNPACKED_RGGB + o,
                         kel_com_Image_convertBayer10PackedToUnpacked);
  got["green m8l2 step 1"] = greenDigest(KEL_COM_PF_BAYER10_M8L2PACKED_RGGB, kel_com_Image_extractLumaBayer10Packed, 1);
  for (int32_t step : {3, 5, 6}) {
    got["green bayer8 step " + std::to_string(step)] =
        greenDigest(KEL_COM_PF_BAYER8_RGGB, kel_com_Image_extractLumaBayer8, step);
    got["green bayer10u step " + std::to_string(step)] =
        greenDigest(KEL_COM_PF_BAYER10_UNPACKED_RGGB, kel_com_Image_extractLumaBayer10Unpacked, step);
    got["green bayer16 step " + std::to_string(step)] =
        greenDigest(KEL_COM_PF_BAYER16_RGGB, kel_com_Image_extractLumaBayer16, step);
  }
  const kel_com_BayerDemosaicParams skewed = skewedParams();
  for (int32_t f : {KEL_COM_PF_BAYER10_UNPACKED_GRBG, KEL_COM_PF_BAYER12_UNPACKED_BGGR, KEL_COM_PF_BAYER16_RGGB}) {
    got["demosaic " + std::to_string(f) + " defaults"] = demosaicDigest(f, nullptr);
    got["demosaic " + std::to_string(f) + " skewed"] = demosaicDigest(f, &skewed);
  }
  kel_test::expectDigests(got, kScalarDigests);
}

// Random source bytes, one past the start of a block that ends where they
// do: an odd address, nothing readable after the last byte.
struct OddSource {
  std::vector<uint8_t> buf;
  OddSource(std::mt19937& rng, size_t n) : buf(n + 1) { kel_test::randomBytes(rng, buf.data(), buf.size()); }
  const uint8_t* data() const { return buf.data() + 1; }
};

// Destination rows of the vector row and of its scalar body, equal to start.
struct TwoOuts {
  kel_test::GuardedRows vec, ref;
  explicit TwoOuts(size_t n) : vec(1, static_cast<int32_t>(n)), ref(1, static_cast<int32_t>(n)) {}
  bool same() const { return vec.all() == ref.all() && vec.guardIntact(); }
};

TEST_P(FormatRowsSimd, RowsMatchTheirScalarBodies) {
  std::mt19937 rng(60);
  for (int32_t n : kel_test::simdTestWidths()) {
    const size_t blocks = static_cast<size_t>(n + 2) / 3;
    const OddSource planar(rng, 8 * static_cast<size_t>(n)), packed(rng, 16 * blocks);
    const uint8_t *ly = planar.data(), *lu = ly + 4 * n, *lv = lu + 2 * n;
    for (bool wide : {false, true}) {
      // n pixel pairs packed, then unpacked again from random blocks.
      TwoOuts p(16 * blocks);
      expectVectorDid(kel_com_image::uyvyPackRow(p.vec.data(), ly, lu, lv, n, wide), n, "UYVY packing");
      kel_com_image::uyvyPackRow_C(p.ref.data(), ly, lu, lv, n, 0, wide);
      EXPECT_TRUE(p.same()) << "UYVY packing of " << n << " pairs, from16 " << wide;
      TwoOuts y(4 * static_cast<size_t>(n)), u(2 * static_cast<size_t>(n)), v(2 * static_cast<size_t>(n));
      expectVectorDid(kel_com_image::uyvyUnpackRow(y.vec.data(), u.vec.data(), v.vec.data(), packed.data(), n, wide),
                      n, "UYVY unpacking");
      kel_com_image::uyvyUnpackRow_C(y.ref.data(), u.ref.data(), v.ref.data(), packed.data(), n, 0, wide);
      EXPECT_TRUE(y.same() && u.same() && v.same()) << "UYVY unpacking of " << n << " pairs, to16 " << wide;
    }
    // n samples out of ceil(n / 3) words.
    const OddSource words(rng, 4 * blocks);
    TwoOuts s(2 * static_cast<size_t>(n));
    expectVectorDid(kel_com_image::unpack10To16Row(s.vec.data(), words.data(), n), n, "10-bit words");
    kel_com_image::unpack10To16Row_C(s.ref.data(), words.data(), n, 0);
    EXPECT_TRUE(s.same()) << "10-bit words into " << n << " samples";
    // n pixels of an M8L2 row.
    const OddSource m8l2(rng, static_cast<size_t>(n + 3) / 4 * 5);
    TwoOuts m(2 * static_cast<size_t>(n));
    expectVectorDid(kel_com_image::m8l2UnpackRow(m.vec.data(), m8l2.data(), n), n, "M8L2 unpacking");
    kel_com_image::m8l2UnpackRow_C(m.ref.data(), m8l2.data(), n, 0);
    EXPECT_TRUE(m.same()) << "M8L2 unpacking of " << n << " pixels";
    // n greens at step 1 from every start in a group, rows ending at the
    // last output pixel (its left-neighbour rule) or past it.
    for (int32_t x0 = 0; x0 < 4; ++x0)
      for (int32_t extra = 0; extra < 3; ++extra) {
        const int32_t srcW = x0 + n + extra;
        const OddSource row(rng, static_cast<size_t>(srcW + 3) / 4 * 5);
        for (int q = 0; q < 2; ++q) {
          TwoOuts g(static_cast<size_t>(n));
          expectVectorDid(kel_com_image::m8l2GreenRow(g.vec.data(), row.data(), x0, n, srcW, q), n, "M8L2 green");
          kel_com_image::m8l2GreenRow_C(g.ref.data(), row.data(), x0, n, srcW, q, 0);
          EXPECT_TRUE(g.same()) << "M8L2 green of " << n << " pixels from " << x0 << " of " << srcW << ", q " << q;
        }
      }
  }
}

// Green at steps 3, 5 and 6, each vector row against its scalar body: both
// block parities, rows starting at an even and an odd pixel, 8-bit and 16-bit
// samples at shifts that keep and that cut high bits, from random bytes and
// from bytes of 0xF0 and up (16-bit sums near their top, where the division
// by 18 is closest to losing exactness).
TEST_P(FormatRowsSimd, BlockGreenRowsMatchTheirScalarBodies) {
  std::mt19937 rng(61);
  for (int32_t n : kel_test::simdTestWidths())
    for (bool wide : {false, true})
      for (bool high : {false, true}) {
        const size_t bytes = wide ? 2 : 1;
        // Six rows of 6 n + 1 samples, rows 0 to 2 of them also step 3's.
        std::vector<OddSource> src;
        for (int y = 0; y < 6; ++y) {
          src.emplace_back(rng, bytes * (6 * static_cast<size_t>(n) + 1));
          if (high)
            for (auto& b : src.back().buf) b |= 0xF0;
        }
        const uint8_t* rows[6];
        for (int y = 0; y < 6; ++y) rows[y] = src[y].data();
        for (int32_t x0 : {0, 1})
          for (int kind = 0; kind < 2; ++kind)
            for (int shift : wide ? std::vector<int>{0, 3} : std::vector<int>{0}) {
              // Step 3 reads 3 n samples from x0, step 5 5 n, step 6 6 n:
              // the rows end one sample after step 6's last and x0 is at
              // most 1.
              TwoOuts g3(static_cast<size_t>(n)), g5(static_cast<size_t>(n)), g6(static_cast<size_t>(n));
              expectVectorDid(kel_com_image::green3Row(g3.vec.data(), rows, x0, n, kind, wide, shift), n, "step 3");
              kel_com_image::green3Row_C(g3.ref.data(), rows, x0, n, kind, wide, shift, 0);
              EXPECT_TRUE(g3.same()) << "step 3, " << n << " blocks from " << x0 << ", first " << kind << ", wide "
                                     << wide << ", shift " << shift << ", high " << high;
              const int64_t did5 = kel_com_image::green5Row(g5.vec.data(), rows, x0, n, kind, wide, shift);
              if (!wide) expectVectorDid(did5, n, "step 5");  // 16-bit samples have no vector body
              kel_com_image::green5Row_C(g5.ref.data(), rows, x0, n, kind, wide, shift, 0);
              EXPECT_TRUE(g5.same()) << "step 5, " << n << " blocks from " << x0 << ", q " << kind << ", wide "
                                     << wide << ", shift " << shift << ", high " << high;
              expectVectorDid(kel_com_image::green6Row(g6.vec.data(), rows, x0, n, kind, wide, shift), n, "step 6");
              kel_com_image::green6Row_C(g6.ref.data(), rows, x0, n, kind, wide, shift, 0);
              EXPECT_TRUE(g6.same()) << "step 6, " << n << " blocks from " << x0 << ", q " << kind << ", wide "
                                     << wide << ", shift " << shift << ", high " << high;
            }
      }
}

// The wide demosaic's table pass against its scalar body: random tables of
// 300 entries and channel values up to 40 past them (the clamp), a matrix
// with negative entries whose sums reach both clamps and stay in 32 bits.
TEST_P(FormatRowsSimd, DemosaicMapRowMatchesItsScalarBody) {
  std::mt19937 rng(62);
  constexpr int32_t kEntries = 300;
  std::vector<int32_t> tables(3 * kEntries);
  for (auto& t : tables) t = static_cast<int32_t>(rng() % (1u << 14));
  const kel_com_image::DemosaicMap map = {{tables.data(), tables.data() + kEntries, tables.data() + 2 * kEntries},
                                          kEntries - 1,
                                          {0x9000, -0x2000, 0x800, -0x7000, 0x6000, 0x3000, 0x100, 0x200, -0x100},
                                          true};
  for (int32_t n : kel_test::simdTestWidths()) {
    std::vector<int32_t> v(3 * static_cast<size_t>(n));
    for (auto& x : v) x = static_cast<int32_t>(rng() % (kEntries + 40));
    TwoOuts o(3 * static_cast<size_t>(n));
    expectVectorDid(kel_com_image::demosaicMapRow(o.vec.data(), v.data(), v.data() + n, v.data() + 2 * n, n, map), n,
                    "table pass");
    kel_com_image::demosaicMapRow_C(o.ref.data(), v.data(), v.data() + n, v.data() + 2 * n, n, map, 0);
    EXPECT_TRUE(o.same()) << "table pass of " << n << " pixels";
  }
}

// Rows whose output meets their input go wholly through the scalar body, in
// its order of reads and writes: the same bytes as the scalar body run in
// place on a copy, and nothing done by the vector body.
TEST_P(FormatRowsSimd, RowsThatMeetTheirInputKeepTheScalarOrder) {
  std::mt19937 rng(63);
  constexpr int32_t n = 301;
  std::vector<uint8_t> a(80 * n), b;
  kel_test::randomBytes(rng, a.data(), a.size());
  const std::vector<uint8_t> start = a;
  // Each case runs the dispatching row on buffer x and its scalar body on
  // buffer y, both starting from the same bytes; the output overlaps the input.
  const std::vector<std::pair<const char*, std::function<int64_t(uint8_t*, bool)>>> cases = {
      {"UYVY packing", [](uint8_t* x, bool vec) {
         return vec ? kel_com_image::uyvyPackRow(x + 8, x, x + 4 * n, x + 6 * n, n, false)
                    : (kel_com_image::uyvyPackRow_C(x + 8, x, x + 4 * n, x + 6 * n, n, 0, false), 0);
       }},
      {"10-bit words", [](uint8_t* x, bool vec) {
         return vec ? kel_com_image::unpack10To16Row(x, x + 4, n)
                    : (kel_com_image::unpack10To16Row_C(x, x + 4, n, 0), 0);
       }},
      {"M8L2 unpacking", [](uint8_t* x, bool vec) {
         return vec ? kel_com_image::m8l2UnpackRow(x, x + 2, n) : (kel_com_image::m8l2UnpackRow_C(x, x + 2, n, 0), 0);
       }},
      {"M8L2 green", [](uint8_t* x, bool vec) {
         return vec ? kel_com_image::m8l2GreenRow(x + 3, x, 0, n, n, 1)
                    : (kel_com_image::m8l2GreenRow_C(x + 3, x, 0, n, n, 1, 0), 0);
       }},
      {"step 6", [](uint8_t* x, bool vec) {
         const uint8_t* rows[6];
         for (int y = 0; y < 6; ++y) rows[y] = x + 2 * 6 * n * y;
         return vec ? kel_com_image::green6Row(x + 5, rows, 0, n, 0, false, 0)
                    : (kel_com_image::green6Row_C(x + 5, rows, 0, n, 0, false, 0, 0), 0);
       }},
  };
  for (const auto& c : cases) {
    a = start;
    b = start;
    EXPECT_EQ(c.second(a.data(), true), 0) << c.first;
    c.second(b.data(), false);
    EXPECT_TRUE(a == b) << c.first;
  }
  // The table pass: bytes written over the staged red values.
  std::vector<int32_t> tables(3 * 300), v(3 * n);
  for (auto& t : tables) t = static_cast<int32_t>(rng() % (1u << 14));
  const kel_com_image::DemosaicMap map = {{tables.data(), tables.data() + 300, tables.data() + 600},
                                          299,
                                          {0x9000, -0x2000, 0x800, -0x7000, 0x6000, 0x3000, 0x100, 0x200, -0x100},
                                          true};
  for (auto& x : v) x = static_cast<int32_t>(rng() % 340);
  std::vector<int32_t> w = v;
  EXPECT_EQ(kel_com_image::demosaicMapRow(reinterpret_cast<uint8_t*>(v.data()) + 1, v.data(), v.data() + n,
                                          v.data() + 2 * n, n, map),
            0);
  kel_com_image::demosaicMapRow_C(reinterpret_cast<uint8_t*>(w.data()) + 1, w.data(), w.data() + n,
                                  w.data() + 2 * n, n, map, 0);
  EXPECT_TRUE(v == w) << "table pass";
}

// A gain of 8 and matrix entries of 2^30 on a uniform 16-bit frame: sums far
// past 32 bits, which the demosaic must form in 64 (every entry is 5000, row
// 0 gives 2^30 * 5000 >> 17 clamped to 255, row 1 cancels to 5000 * 256 >>
// 17 = 9, row 2 5000 / 4 clamped to 255), not in 32-bit lanes that wrap
// row 0 to 0.
TEST_P(FormatRowsSimd, DemosaicSumsPast32BitsKeepTheirBytes) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_BayerDemosaicParams p;
  kel_com_BayerDemosaicParams_init(&p);
  const int32_t m[9] = {0x40000000, 0, 0, 0x40000000, -0x40000000, 0x100, 0, 0, 0x8000};
  for (int c = 0; c < 3; ++c) p.gain[c] = 0x40000;
  memcpy(p.matrix, m, sizeof m);
  for (int32_t w : {2, 37, 301}) {
    GuardedImage src(w, 3, KEL_COM_PF_BAYER16_GRBG, 5);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* px = src.img.plane[0] + y * src.img.stride[0] + 2 * x;
        px[0] = 40000 & 0xFF, px[1] = 40000 >> 8;
      }
    kel_com_Image dst;
    kel_com_Image_init(&dst, &ctx);
    ASSERT_EQ(kel_com_Image_demosaicBayerWide(&dst, &src.img, &p), KEL_COM_OK);
    int wrong = 0;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* o = dst.plane[0] + y * dst.stride[0] + 3 * x;
        wrong += o[0] != 255 || o[1] != 9 || o[2] != 255;
      }
    EXPECT_EQ(wrong, 0) << "width " << w;
    kel_com_Image_destroy(&dst);
  }
  kel_com_MemCtx_destroy(&ctx);
}

}  // namespace
