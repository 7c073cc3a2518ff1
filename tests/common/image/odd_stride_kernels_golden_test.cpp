// kel-test-labels: simd
// The float RGBA, M8L2, packed 10-bit YUV and wide Bayer kernels give the
// bytes they gave before their loops were rewritten for the vectoriser, on
// caller planes at odd addresses with odd strides: every width from 1 to 67
// (each vector length and remainder), the padding after each row included in
// the digest so that a write past a row shows. Float sources mix values
// across both clamps with NaN, infinities, signed zeros and subnormals.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/base/mem.h"
#include "common/image/bayer.h"
#include "common/image/convert_any.h"
#include "common/image/format_kernels.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "tests/common/image/bayer_green_families.h"
#include "tests/support/float_specials.h"
#include "tests/support/golden_digest.h"

namespace {

const std::map<std::string, uint64_t> kBefore = {
    {"from 25", 0x1be572ca6808c587ull},
    {"from 26", 0x214fc4cf0a39fcbbull},
    {"from 27", 0xa2229783978850e9ull},
    {"from 28", 0x0261f8a04843a5bfull},
    {"from 48", 0x19a78d90c6736683ull},
    {"from 49", 0x27e99cd2af64953full},
    {"from 50", 0x94ab48f4e53d780dull},
    {"from 51", 0x9f5474e3c1e43187ull},
    {"from 52", 0x1d0b416173b63fc3ull},
    {"from 53", 0xc7125f1abb1c4887ull},
    {"from 54", 0x416353c519fd4d3bull},
    {"from 55", 0x3dfb2b48fc6cf473ull},
    {"from 56", 0x4ac57892693a2819ull},
    {"from 57", 0xcf0b80f24e6c9627ull},
    {"from 58", 0x132397be54f1fedfull},
    {"from 59", 0x299b1e4d4d42be65ull},
    {"from 60", 0x265b922f988eae45ull},
    {"from 61", 0x4f01b3d173448a07ull},
    {"from 63", 0x8690cd140a94b52full},
    {"from 69", 0xf2285f1d1813a47aull},
    {"from 70", 0xb3a7f9be0c90075eull},
    {"from 71", 0x38bb0aceee468514ull},
    {"from 72", 0xe9d787ddf7785ec6ull},
    {"from 73", 0xa33a188dbcdf73e8ull},
    {"from 74", 0x375fb4cdf140f264ull},
    {"from 75", 0x12f70145a6eca9b4ull},
    {"from 76", 0x254bb4cb2f51ace2ull},
    {"from 81", 0xd7b3098096d429b2ull},
    {"from 82", 0x94d80fb00f29aa5full},
    {"from 83", 0x4ffbc58945c71dc9ull},
    {"from 84", 0xd09c785f7dfaaa0eull},
    {"green bayer10p step 1", 0xce23595307550618ull},
    {"green bayer10p step 2", 0x43bafcfa167eab52ull},
    {"green bayer10p step 3", 0xe219ceb48a071031ull},
    {"green bayer10p step 4", 0x843b39f6a27e66adull},
    {"green bayer10p step 5", 0x6e5d87ff2cb1a532ull},
    {"green bayer10p step 6", 0xcf9c3736ad823cf2ull},
    {"green bayer10u step 1", 0xf5c9b36bd4292ee2ull},
    {"green bayer10u step 2", 0xc24c08a0db5376ecull},
    {"green bayer10u step 3", 0xb26c9442a71a3270ull},
    {"green bayer10u step 4", 0x41a210b3e59b652full},
    {"green bayer10u step 5", 0xbe47d309e053a4dbull},
    {"green bayer10u step 6", 0x490bb1001ea5a4c1ull},
    {"green bayer12 step 1", 0xba76b8bf7ed18a81ull},
    {"green bayer12 step 2", 0x41d85ea6e5ea63abull},
    {"green bayer12 step 3", 0x8887c887b95ca6e7ull},
    {"green bayer12 step 4", 0xad13b169a17563aaull},
    {"green bayer12 step 5", 0x21bca3e25b01787cull},
    {"green bayer12 step 6", 0xa3c2533c85a95db5ull},
    {"green bayer16 step 1", 0x8400ddeaa2ca6fc0ull},
    {"green bayer16 step 2", 0x097167e894fe87abull},
    {"green bayer16 step 3", 0x7bf3e76bd749d6eaull},
    {"green bayer16 step 4", 0x2e0f90bda6902809ull},
    {"green bayer16 step 5", 0x8f45ba3eb074e67aull},
    {"green bayer16 step 6", 0xa713768aec8c9a90ull},
    {"green bayer8 step 1", 0xc069aa47915ddfd5ull},
    {"green bayer8 step 2", 0xdf37f86a7515ad3dull},
    {"green bayer8 step 3", 0x635d544eeb996cbaull},
    {"green bayer8 step 4", 0x8b09f79ea6a88284ull},
    {"green bayer8 step 5", 0x9651a7cda78a08d3ull},
    {"green bayer8 step 6", 0x3a5ae8b95a235eefull},
    {"rgba32f to yuv10b422 from 25", 0xad787f9a41b5274dull},
    {"rgba32f to yuv10b422 from 26", 0xdf3155509a20caffull},
    {"rgba32f to yuv10b422 from 27", 0xbf1b0af32f072d41ull},
    {"rgba32f to yuv10b422 from 28", 0xdb3baffd919edb5bull},
};

// The float sources on AArch64: an addition of infinities of opposite signs
// makes a positive NaN there and a negative one on x86, and the float 4:2:2
// destination keeps it.
const std::map<std::string, uint64_t> kBeforeAarch64 = {
    {"from 25", 0xaef80f60f27df187ull},
    {"from 26", 0x30ac7151c9c873bbull},
    {"from 27", 0x587be9d3d98244e9ull},
    {"from 28", 0x3e65d4aa19bef5bfull},
};

// An image over test-owned planes: each plane one byte past its buffer's
// start, its stride the row's bytes plus an odd pad.
struct OddImage {
  kel_com_Image img;
  std::vector<uint8_t> buf[3];
  kel_com_Status st;

  OddImage(kel_com_MemCtx* ctx, int32_t w, int32_t h, int32_t format) {
    kel_com_Image_init(&img, ctx);
    const kel_com_PixelFormat f = static_cast<kel_com_PixelFormat>(format);
    const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
    const kel_com_SizeQuery bytes[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                        KEL_COM_SIZE_PLANE2_ROW_BYTES};
    void* plane[3] = {nullptr, nullptr, nullptr};
    int32_t stride[3] = {0, 0, 0};
    int planes = 0;
    for (int p = 0; p < 3; ++p) {
      const size_t n = kel_com_PixelFormat_getSize(w, h, f, rows[p]);
      if (n == 0) break;
      stride[p] = static_cast<int32_t>(kel_com_PixelFormat_getSize(w, h, f, bytes[p])) + 2 * p + 3;
      buf[p].assign(static_cast<size_t>(stride[p]) * n + 1, 0);
      plane[p] = buf[p].data() + 1;
      planes = p + 1;
    }
    kel_com_ImagePlanes pl;
    memset(&pl, 0, sizeof(pl));
    if (planes == 1) {
      pl.one.plane[0] = plane[0];
      pl.one.stride[0] = stride[0];
    } else if (planes == 2) {
      for (int p = 0; p < 2; ++p) pl.two.plane[p] = plane[p], pl.two.stride[p] = stride[p];
    } else {
      for (int p = 0; p < 3; ++p) pl.three.plane[p] = plane[p], pl.three.stride[p] = stride[p];
    }
    st = planes == 0 ? KEL_COM_ERROR_UNSUPPORTED : kel_com_Image_configure(&img, w, h, &pl, f);
  }
  ~OddImage() { kel_com_Image_destroy(&img); }

  void randomBytes(std::mt19937* rng) {
    for (auto& b : buf)
      for (uint8_t& v : b) v = static_cast<uint8_t>((*rng)());
  }
  // Floats over [-0.25, 1.25] with one in four a special value.
  void randomFloats(std::mt19937* rng) {
    static const float kSpecial[] = {__builtin_nanf(""), -__builtin_nanf(""), __builtin_inff(), -__builtin_inff(),
                                     0.0f, -0.0f, 1.0f, 0.5f, 1e-40f, -1e-40f, 1e30f, -1e30f,
                                     0.99999994f, 1.0000001f, 127.5f / 255.0f, 0.5f / 1023.0f};
    std::uniform_real_distribution<float> d(-0.25f, 1.25f);
    for (auto& b : buf) {
      for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        const uint32_t r = (*rng)();
        const float f = (r & 3) == 0 ? kSpecial[(r >> 2) % 16] : d(*rng);
        memcpy(&b[i], &f, 4);
      }
    }
  }
  void fill(uint8_t v) {
    for (auto& b : buf)
      if (!b.empty()) memset(b.data(), v, b.size());
  }
  // Every byte of every buffer, padding included, then the rows of the
  // record's planes (a kernel that makes its destination anew leaves the
  // buffers and writes a block of its own), then the status.
  void digest(kel_test::Fnv* h, kel_com_Status s) const {
    for (const auto& b : buf)
      if (!b.empty()) h->add(b.data(), b.size());
    const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
    const kel_com_SizeQuery bytes[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                        KEL_COM_SIZE_PLANE2_ROW_BYTES};
    for (int p = 0; p < 3; ++p) {
      if (img.plane[p] == nullptr) continue;
      h->addRows(img.plane[p], img.stride[p], kel_com_PixelFormat_getSize(img.width, img.height, img.format, bytes[p]),
                 static_cast<int32_t>(kel_com_PixelFormat_getSize(img.width, img.height, img.format, rows[p])));
    }
    h->word(static_cast<uint32_t>(s));
  }
};

bool isFloat(int32_t f) { return f >= KEL_COM_PF_RGBA32F && f <= KEL_COM_PF_RGBA32F + 3; }

typedef kel_com_Status (*ConvertFn)(kel_com_Image*, const kel_com_Image*);

// One conversion of a w-pixel source of format `from` (floats or random bytes
// from the seed) into a destination of format `to` filled with 0x5A first.
void digestConversion(kel_test::Fnv* h, kel_com_MemCtx* ctx, int32_t from, int32_t to, int32_t w, uint32_t seed,
                      ConvertFn fn) {
  const int32_t rows = 3 + (w & 1);
  OddImage src(ctx, w, rows, from), dst(ctx, w, rows, to);
  kel_com_Status st = src.st | dst.st;
  if (st == KEL_COM_OK) {
    std::mt19937 rng(seed);
    if (isFloat(from))
      src.randomFloats(&rng);
    else
      src.randomBytes(&rng);
    dst.fill(0x5A);
    st = fn(&dst.img, &src.img);
  }
  dst.digest(h, st);
}

// Each source format into every destination format through the any-to-any
// entry.
void addConversions(std::map<std::string, uint64_t>* out, kel_com_MemCtx* ctx) {
  std::vector<int32_t> from;
  for (int32_t f = KEL_COM_PF_RGBA32F; f <= KEL_COM_PF_RGBA32F + 3; ++f) from.push_back(f);
  for (int32_t f = KEL_COM_PF_YUV420_SEMIPLANAR; f <= KEL_COM_PF_YUV10B_PACKED_LE_420S; ++f) from.push_back(f);
  from.push_back(KEL_COM_PF_YUV16B422_PLANAR);
  for (int32_t f = KEL_COM_PF_BAYER10_UNPACKED_RGGB; f <= KEL_COM_PF_BAYER10_M8L2PACKED_RGGB + 3; ++f) from.push_back(f);
  for (int32_t f = KEL_COM_PF_BAYER16_RGGB; f <= KEL_COM_PF_BAYER16_RGGB + 3; ++f) from.push_back(f);
  for (int32_t f : from) {
    kel_test::Fnv h;
    for (int32_t to = 1; to < KEL_COM_PIXEL_FORMAT_COUNT; ++to)
      for (int32_t w = 1; w <= 67; ++w)
        digestConversion(&h, ctx, f, to, w, static_cast<uint32_t>(f * 977 + w), kel_com_Image_convertFormat);
    (*out)["from " + std::to_string(f)] = h.h;
  }
}

// Float RGBA into 10-bit 4:2:2, which the any-to-any entry does not reach.
void addFloatTo10(std::map<std::string, uint64_t>* out, kel_com_MemCtx* ctx) {
  for (int32_t f = KEL_COM_PF_RGBA32F; f <= KEL_COM_PF_RGBA32F + 3; ++f) {
    kel_test::Fnv h;
    for (int32_t w = 1; w <= 67; ++w)
      digestConversion(&h, ctx, f, KEL_COM_PF_YUV10B422_PLANAR, w, static_cast<uint32_t>(f * 31 + w),
                       kel_com_Image_convertRgba32fToYuv10b422Planar);
    (*out)["rgba32f to yuv10b422 from " + std::to_string(f)] = h.h;
  }
}

// Bayer green at every step, from odd-strided sources, the rectangle at both
// parities of its corner.
void addGreen(std::map<std::string, uint64_t>* out, kel_com_MemCtx* ctx) {
  kel_golden::eachGreenCase(out, 0, [ctx](const kel_golden::GreenFamily& f, int32_t step, int order,
                                          const kel_com_Rect& r, int32_t w, kel_test::Fnv* h) {
    OddImage src(ctx, r.x1 + (w & 3), r.y1 + 1, f.first + order);
    kel_com_Image dst;
    kel_com_Image_init(&dst, ctx);
    kel_com_Status st = src.st;
    if (st == KEL_COM_OK) {
      std::mt19937 rng(static_cast<uint32_t>(w * 17 + step * 3 + order));
      src.randomBytes(&rng);
      st = f.fn(&dst, &src.img, &r, step);
    }
    h->word(st);
    if (st == KEL_COM_OK) h->addRows(dst.plane[0], dst.stride[0], static_cast<size_t>(dst.width), dst.height);
    kel_com_Image_destroy(&dst);
  });
}

TEST(OddStrideKernelsGolden, SameBytesAsBefore) {
  std::map<std::string, uint64_t> got;
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  addConversions(&got, &ctx);
  addFloatTo10(&got, &ctx);
  addGreen(&got, &ctx);
  std::map<std::string, uint64_t> before = kBefore;
#if defined(__aarch64__)
  for (const auto& d : kBeforeAarch64) before[d.first] = d.second;
#endif
  kel_test::expectDigests(got, before);
}

bool isFloatSamples(int32_t f) { return f == KEL_COM_PF_FLOAT || isFloat(f) || f == KEL_COM_PF_YUV32F422_PLANAR; }

// The row bytes of every plane of an image, each NaN of a float format as
// one value (which NaN comes out is the arithmetic's choice).
std::vector<uint8_t> rowBytesOf(const kel_com_Image& img) {
  const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
  const kel_com_SizeQuery bytes[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                      KEL_COM_SIZE_PLANE2_ROW_BYTES};
  std::vector<uint8_t> out;
  for (int p = 0; p < 3; ++p) {
    if (img.plane[p] == nullptr) continue;
    const size_t n = kel_com_PixelFormat_getSize(img.width, img.height, img.format, bytes[p]);
    const size_t h = kel_com_PixelFormat_getSize(img.width, img.height, img.format, rows[p]);
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* row = img.plane[p] + y * static_cast<size_t>(img.stride[p]);
      const size_t at = out.size();
      out.insert(out.end(), row, row + n);
      for (size_t i = 0; isFloatSamples(img.format) && i + 4 <= n; i += 4) {
        uint32_t u;
        memcpy(&u, &out[at + i], 4);
        if (kel_test::isNaNBits(u)) memset(&out[at + i], 0xFF, 4);
      }
    }
  }
  return out;
}

// Signalling NaNs of both signs, with random payloads, convert as their
// quiet forms do (whose results the digests above pin): from every float
// RGBA order into every format through the any-to-any entry and into 10-bit
// 4:2:2, rows of whole vectors and tails. A clamp that a compiler made a
// minimum or maximum instruction would turn a signalling NaN into the far
// end of its range instead of 0.
TEST(OddStrideKernelsGolden, SignallingNansConvertAsTheirQuietForms) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::vector<std::pair<int32_t, ConvertFn>> targets = {
      {KEL_COM_PF_YUV10B422_PLANAR, kel_com_Image_convertRgba32fToYuv10b422Planar}};
  for (int32_t to = 1; to < KEL_COM_PIXEL_FORMAT_COUNT; ++to) targets.push_back({to, kel_com_Image_convertFormat});
  std::uniform_real_distribution<float> d(-0.25f, 1.25f);
  for (int32_t from = KEL_COM_PF_RGBA32F; from <= KEL_COM_PF_RGBA32F + 3; ++from)
    for (const auto& t : targets)
      for (int32_t w : {1, 2, 7, 16, 67}) {
        SCOPED_TRACE(testing::Message() << "from " << from << " to " << t.first << " width " << w);
        const int32_t rows = 2 + (w & 1);
        OddImage sig(&ctx, w, rows, from), quiet(&ctx, w, rows, from), a(&ctx, w, rows, t.first),
            b(&ctx, w, rows, t.first);
        ASSERT_EQ(KEL_COM_OK, sig.st | quiet.st);
        if ((a.st | b.st) != KEL_COM_OK) continue;  // no layout to configure: the golden test covers the refusal
        std::mt19937 rng(static_cast<uint32_t>(from * 1000 + t.first * 7 + w));
        for (int32_t y = 0; y < rows; ++y)
          for (int32_t i = 0; i < 4 * w; ++i) {
            const uint32_t u = rng() % 3 == 0 ? kel_test::signallingNaNBits(rng) : kel_com_floatBits(d(rng)),
                           q = kel_test::quietedBits(u);
            memcpy(sig.img.plane[0] + y * sig.img.stride[0] + 4 * i, &u, 4);
            memcpy(quiet.img.plane[0] + y * quiet.img.stride[0] + 4 * i, &q, 4);
          }
        a.fill(0x5A), b.fill(0x5A);
        const kel_com_Status sa = t.second(&a.img, &sig.img), sb = t.second(&b.img, &quiet.img);
        ASSERT_EQ(sb, sa);
        if (sa != KEL_COM_OK) break;  // a refused pair is refused at every width
        const std::vector<uint8_t> got = rowBytesOf(a.img), want = rowBytesOf(b.img);
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(want[i], got[i]) << "row byte " << i;
      }
}

// NaNs meeting in a pixel pair's channel sum: of two NaNs the addition keeps
// the first, except that AArch64 puts a signalling NaN before a quiet one.
// The chroma words of pairs holding each meeting, at the row's start and
// again where a vector loop runs, as the per-pixel code gave them on each
// architecture (the sum starts from 0 + first, which quiets a signalling one).
TEST(OddStrideKernelsGolden, NanMeetingsInPairSums) {
  const uint32_t qa = 0x7FC00011u, qb = 0xFFC00022u, sa = 0x7F800033u, sb = 0xFF800044u;
  const uint32_t meetings[][2] = {{qa, qb}, {qa, sb}, {sa, qb}, {sa, sb}, {0x3E800000u, sb}, {sa, 0x3E800000u}};
  const int32_t w = 64, cw = w / 2;
  std::vector<float> src(4 * w, 0.25f), y(w), u(cw), v(cw);
  for (int at : {0, 16})
    for (int k = 0; k < 6; ++k)
      for (int px = 0; px < 2; ++px) memcpy(&src[4 * (2 * (at + k) + px)], &meetings[k][px], 4);
  kel_com_Image s, d;
  kel_com_Image_init(&s, nullptr);
  kel_com_Image_init(&d, nullptr);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&s, w, 1, src.data(), KEL_COM_PF_RGBA32F));
  void* planes[3] = {y.data(), u.data(), v.data()};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&d, w, 1, planes, KEL_COM_PF_YUV32F422_PLANAR));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba32fToYuv32f422Planar(&d, &s));
#if defined(__aarch64__)
  const uint32_t want[6] = {0x7FC00011u, 0xFFC00044u, 0x7FC00033u, 0xFFC00044u, 0xFFC00044u, 0x7FC00033u};
#else
  const uint32_t want[6] = {0x7FC00011u, 0x7FC00011u, 0x7FC00033u, 0x7FC00033u, 0xFFC00044u, 0x7FC00033u};
#endif
  for (int at : {0, 16})
    for (int k = 0; k < 6; ++k) {
      uint32_t bu, bv;
      memcpy(&bu, &u[at + k], 4);
      memcpy(&bv, &v[at + k], 4);
      EXPECT_EQ(want[k], bu) << "U of pair " << at + k;
      EXPECT_EQ(want[k], bv) << "V of pair " << at + k;
    }
  kel_com_Image_destroy(&s);
  kel_com_Image_destroy(&d);
}

}  // namespace
