// The 10-bit layouts against encoders and decoders written here from their
// published definitions (the v210 block of six pixels in four words; runs of
// three 10-bit samples per word) and against libavutil's pixel-format
// descriptors, which read and write the planar and semi-planar 10- and
// 16-bit layouts sample by sample. Widths 6, 7, 11, 48 and 1920.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "common/image/yuv_wide.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;

const int32_t kWidths[] = {6, 7, 11, 48, 1920};
constexpr int32_t kHeight = 3;

// libavutil access to component c of plane row `row` of an image: x counts
// samples of that component (chroma samples for c 1 and 2).
struct Av {
  const AVPixFmtDescriptor* desc;
  explicit Av(AVPixelFormat f) : desc(av_pix_fmt_desc_get(f)) {}
  static void planes(GuardedImage& g, uint8_t* data[4], int ls[4]) {
    for (int p = 0; p < 4; ++p) data[p] = p < 3 ? g.img.plane[p] : nullptr, ls[p] = p < 3 ? g.img.stride[p] : 0;
  }
  std::vector<uint16_t> read(GuardedImage& g, int c, int row, int n) const {
    uint8_t* data[4];
    int ls[4];
    planes(g, data, ls);
    std::vector<uint16_t> out(n);
    av_read_image_line2(out.data(), const_cast<const uint8_t**>(data), ls, desc, 0, row, c, n, 0, 2);
    return out;
  }
  // av_write_image_line2 ORs samples into place: the image's rows must have
  // been zeroed (GuardedImage::zeroRows) before the first write.
  void write(GuardedImage& g, int c, int row, const std::vector<uint16_t>& v) const {
    uint8_t* data[4];
    int ls[4];
    planes(g, data, ls);
    av_write_image_line2(v.data(), data, ls, desc, 0, row, c, static_cast<int>(v.size()), 2);
  }
};

std::vector<uint16_t> randomSamples(std::mt19937& rng, int n, int bits) {
  std::vector<uint16_t> v(n);
  for (auto& s : v) s = static_cast<uint16_t>(rng() & ((1u << bits) - 1));
  return v;
}

// Rounded narrowing as plain arithmetic: the nearest value, halves up,
// saturated at the top of the narrower range.
uint16_t narrowRounded(uint32_t v, int dropBits, uint32_t top) {
  return static_cast<uint16_t>(std::min<double>(top, floor(v / double(1 << dropBits) + 0.5)));
}

// ---- v210: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5, one word each
// group, 10-bit fields from bit 0; a short last block is zero past the pixel
// pairs it has.
std::vector<uint32_t> v210Encode(const std::vector<uint16_t>& y, const std::vector<uint16_t>& cb,
                                 const std::vector<uint16_t>& cr, int32_t w) {
  const int32_t pairs = (w + 1) / 2, blocks = (w + 5) / 6;
  std::vector<uint32_t> words(4 * blocks, 0);
  for (int32_t b = 0; b < blocks; ++b) {
    uint32_t f[12] = {0};
    for (int k = 0; k < 3; ++k) {
      const int32_t m = 3 * b + k;
      if (m >= pairs) break;
      const int base = 4 * k;  // Cb, Y, Cr, Y in stream order
      f[base] = cb[m], f[base + 1] = y[2 * m], f[base + 2] = cr[m], f[base + 3] = y[2 * m + 1];
    }
    for (int wd = 0; wd < 4; ++wd) words[4 * b + wd] = f[3 * wd] | f[3 * wd + 1] << 10 | f[3 * wd + 2] << 20;
  }
  return words;
}
void v210Decode(const std::vector<uint32_t>& words, int32_t w, std::vector<uint16_t>* y,
                std::vector<uint16_t>* cb, std::vector<uint16_t>* cr) {
  const int32_t pairs = (w + 1) / 2;
  y->assign(2 * pairs, 0), cb->assign(pairs, 0), cr->assign(pairs, 0);
  for (int32_t m = 0; m < pairs; ++m) {
    const int s = 4 * (m % 3);
    auto field = [&](int i) { return static_cast<uint16_t>((words[4 * (m / 3) + i / 3] >> (10 * (i % 3))) & 1023); };
    (*cb)[m] = field(s), (*y)[2 * m] = field(s + 1), (*cr)[m] = field(s + 2), (*y)[2 * m + 1] = field(s + 3);
  }
}
std::vector<uint32_t> wordsOfRow(GuardedImage& g, int p, int32_t row, int32_t n) {
  std::vector<uint32_t> v(n);
  for (int32_t i = 0; i < n; ++i) v[i] = g.get32(p, i, row);
  return v;
}

TEST(Yuv10Packed422, UyvyEqualsV210BothWays) {
  std::mt19937 rng(210);
  const Av p10(AV_PIX_FMT_YUV422P10LE), p16(AV_PIX_FMT_YUV422P16LE);
  for (int32_t w : kWidths) {
    SCOPED_TRACE(w);
    const int32_t pairs = (w + 1) / 2, blocks = (w + 5) / 6;
    GuardedImage planar(w, kHeight, KEL_COM_PF_YUV10B422_PLANAR), wide(w, kHeight, KEL_COM_PF_YUV16B422_PLANAR);
    planar.zeroRows(), wide.zeroRows();
    std::vector<std::vector<uint16_t>> y(kHeight), u(kHeight), v(kHeight), y16(kHeight), u16(kHeight), v16(kHeight);
    for (int32_t r = 0; r < kHeight; ++r) {
      // Luma up to the pair partner of an odd width's last pixel: the
      // planar row, aligned to even, holds it and the block packs it.
      y[r] = randomSamples(rng, 2 * pairs, 10), u[r] = randomSamples(rng, pairs, 10), v[r] = randomSamples(rng, pairs, 10);
      p10.write(planar, 0, r, y[r]), p10.write(planar, 1, r, u[r]), p10.write(planar, 2, r, v[r]);
      y16[r] = randomSamples(rng, 2 * pairs, 16), u16[r] = randomSamples(rng, pairs, 16), v16[r] = randomSamples(rng, pairs, 16);
      p16.write(wide, 0, r, y16[r]), p16.write(wide, 1, r, u16[r]), p16.write(wide, 2, r, v16[r]);
    }
    GuardedImage packed(w, kHeight, KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY);
    GuardedImage packedFrom16(w, kHeight, KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv10b422PlanarToYuv10bPacked422(&packed.img, &planar.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv16b422PlanarToYuv10bPacked422(&packedFrom16.img, &wide.img));
    for (int32_t r = 0; r < kHeight; ++r) {
      EXPECT_EQ(v210Encode(y[r], u[r], v[r], w), wordsOfRow(packed, 0, r, 4 * blocks)) << "row " << r;
      std::vector<uint16_t> ny(2 * pairs), nu(pairs), nv(pairs);
      for (int32_t i = 0; i < 2 * pairs; ++i) ny[i] = narrowRounded(y16[r][i], 6, 1023);
      for (int32_t i = 0; i < pairs; ++i) nu[i] = narrowRounded(u16[r][i], 6, 1023), nv[i] = narrowRounded(v16[r][i], 6, 1023);
      EXPECT_EQ(v210Encode(ny, nu, nv, w), wordsOfRow(packedFrom16, 0, r, 4 * blocks)) << "row " << r;
    }
    EXPECT_TRUE(packed.allGuardsIntact());

    // Decoding: the v210 decoder of the packed words against the planar
    // samples libavutil reads back.
    GuardedImage back(w, kHeight, KEL_COM_PF_YUV10B422_PLANAR), back16(w, kHeight, KEL_COM_PF_YUV16B422_PLANAR);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv10bPacked422ToYuv10b422Planar(&back.img, &packed.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv10bPacked422ToYuv16b422Planar(&back16.img, &packed.img));
    for (int32_t r = 0; r < kHeight; ++r) {
      std::vector<uint16_t> dy, du, dv;
      v210Decode(wordsOfRow(packed, 0, r, 4 * blocks), w, &dy, &du, &dv);
      EXPECT_EQ(dy, p10.read(back, 0, r, 2 * pairs));
      EXPECT_EQ(du, p10.read(back, 1, r, pairs));
      EXPECT_EQ(dv, p10.read(back, 2, r, pairs));
      EXPECT_EQ(y[r], dy);
      for (auto* s : {&dy, &du, &dv})
        for (auto& x : *s) x = static_cast<uint16_t>(x << 6);
      EXPECT_EQ(dy, p16.read(back16, 0, r, 2 * pairs));
      EXPECT_EQ(du, p16.read(back16, 1, r, pairs));
      EXPECT_EQ(dv, p16.read(back16, 2, r, pairs));
    }
    EXPECT_TRUE(back.allGuardsIntact());
    EXPECT_TRUE(back16.allGuardsIntact());
  }
}

// ---- Runs of three samples per word (YUV10B_PACKED_LE_420S).
std::vector<uint32_t> packThree(const std::vector<uint16_t>& s) {
  std::vector<uint32_t> words((s.size() + 2) / 3, 0);
  for (size_t i = 0; i < s.size(); ++i) words[i / 3] |= static_cast<uint32_t>(s[i]) << (10 * (i % 3));
  return words;
}

TEST(Yuv10Packed420, SemiPlanarEqualsThreePerWordRunsBothWays) {
  std::mt19937 rng(420);
  // libavutil's NV20 descriptor reads a 10-bit low-aligned semi-planar plane
  // row by row; its rows are handed in as the chroma rows of the 4:2:0 layout.
  const Av nv20(AV_PIX_FMT_NV20LE), nv12(AV_PIX_FMT_NV12);
  for (int32_t w : kWidths) {
    SCOPED_TRACE(w);
    const int32_t pairs = (w + 1) / 2, crow = (kHeight + 1) / 2;
    GuardedImage semi(w, kHeight, KEL_COM_PF_YUV10B420_SEMIPLANAR);
    semi.zeroRows();
    std::vector<std::vector<uint16_t>> y(kHeight), u(crow), v(crow);
    for (int32_t r = 0; r < kHeight; ++r) y[r] = randomSamples(rng, w, 10), nv20.write(semi, 0, r, y[r]);
    for (int32_t r = 0; r < crow; ++r)
      u[r] = randomSamples(rng, pairs, 10), v[r] = randomSamples(rng, pairs, 10), nv20.write(semi, 1, r, u[r]),
      nv20.write(semi, 2, r, v[r]);
    GuardedImage packed(w, kHeight, KEL_COM_PF_YUV10B_PACKED_LE_420S);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv10b420SemiPlanarToYuv10bPacked420(&packed.img, &semi.img));
    for (int32_t r = 0; r < kHeight; ++r) {
      const std::vector<uint32_t> expect = packThree(y[r]);
      EXPECT_EQ(expect, wordsOfRow(packed, 0, r, static_cast<int32_t>(expect.size()))) << "luma " << r;
    }
    for (int32_t r = 0; r < crow; ++r) {
      std::vector<uint16_t> run;
      for (int32_t m = 0; m < pairs; ++m) run.push_back(u[r][m]), run.push_back(v[r][m]);
      const std::vector<uint32_t> expect = packThree(run);
      EXPECT_EQ(expect, wordsOfRow(packed, 1, r, static_cast<int32_t>(expect.size()))) << "chroma " << r;
    }
    EXPECT_TRUE(packed.allGuardsIntact());

    GuardedImage back(w, kHeight, KEL_COM_PF_YUV10B420_SEMIPLANAR);
    GuardedImage eight(w, kHeight, KEL_COM_PF_YUV420_SEMIPLANAR);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv10bPacked420ToYuv10b420SemiPlanar(&back.img, &packed.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv10bPacked420ToYuv420SemiPlanar(&eight.img, &packed.img));
    for (int32_t r = 0; r < kHeight; ++r) {
      EXPECT_EQ(y[r], nv20.read(back, 0, r, w));
      std::vector<uint16_t> top8(w);
      for (int32_t i = 0; i < w; ++i) top8[i] = static_cast<uint16_t>(y[r][i] >> 2);
      EXPECT_EQ(top8, nv12.read(eight, 0, r, w));
    }
    for (int32_t r = 0; r < crow; ++r) {
      EXPECT_EQ(u[r], nv20.read(back, 1, r, pairs));
      EXPECT_EQ(v[r], nv20.read(back, 2, r, pairs));
    }
    EXPECT_TRUE(back.allGuardsIntact());
    EXPECT_TRUE(eight.allGuardsIntact());
  }
}

TEST(Yuv10SemiPlanar, RoundedToEightBitsInEitherChromaOrder) {
  std::mt19937 rng(8);
  const Av nv20(AV_PIX_FMT_NV20LE), nv12(AV_PIX_FMT_NV12), nv21(AV_PIX_FMT_NV21);
  for (int32_t w : kWidths) {
    SCOPED_TRACE(w);
    const int32_t pairs = (w + 1) / 2, crow = (kHeight + 1) / 2;
    for (int srcF : {KEL_COM_PF_YUV10B420_SEMIPLANAR, KEL_COM_PF_YVU10B420_SEMIPLANAR})
      for (int dstF : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
        GuardedImage s(w, kHeight, srcF), d(w, kHeight, dstF);
        s.zeroRows();
        std::vector<std::vector<uint16_t>> y(kHeight), a(crow), b(crow);
        for (int32_t r = 0; r < kHeight; ++r) y[r] = randomSamples(rng, w, 10), nv20.write(s, 0, r, y[r]);
        for (int32_t r = 0; r < crow; ++r)
          a[r] = randomSamples(rng, pairs, 10), b[r] = randomSamples(rng, pairs, 10), nv20.write(s, 1, r, a[r]),
          nv20.write(s, 2, r, b[r]);
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv10b420SemiPlanarToYuv420SemiPlanar(&d.img, &s.img));
        auto round8 = [](std::vector<uint16_t> v) {
          for (auto& x : v) x = narrowRounded(x, 2, 255);
          return v;
        };
        const Av& out = dstF == KEL_COM_PF_YUV420_SEMIPLANAR ? nv12 : nv21;
        for (int32_t r = 0; r < kHeight; ++r) EXPECT_EQ(round8(y[r]), out.read(d, 0, r, w));
        // U and V keep their meaning across a change of chroma order.
        for (int32_t r = 0; r < crow; ++r) {
          const auto& su = srcF == KEL_COM_PF_YUV10B420_SEMIPLANAR ? a[r] : b[r];
          const auto& sv = srcF == KEL_COM_PF_YUV10B420_SEMIPLANAR ? b[r] : a[r];
          EXPECT_EQ(round8(su), out.read(d, 1, r, pairs)) << srcF << "->" << dstF;
          EXPECT_EQ(round8(sv), out.read(d, 2, r, pairs)) << srcF << "->" << dstF;
        }
        EXPECT_TRUE(d.allGuardsIntact());
      }
  }
}

TEST(Yuv16Planar, DepthConversionsAgainstDescriptors) {
  std::mt19937 rng(16);
  const Av p10(AV_PIX_FMT_YUV422P10LE), p16(AV_PIX_FMT_YUV422P16LE), p8(AV_PIX_FMT_YUV422P);
  const Av q16(AV_PIX_FMT_YUV444P16LE), q8(AV_PIX_FMT_YUV444P);
  for (int32_t w : kWidths) {
    SCOPED_TRACE(w);
    const int32_t nc = (w + 1) / 2;
    GuardedImage s16(w, kHeight, KEL_COM_PF_YUV16B422_PLANAR), s10(w, kHeight, KEL_COM_PF_YUV10B422_PLANAR);
    GuardedImage s444(w, kHeight, KEL_COM_PF_YUV16B444_PLANAR);
    s16.zeroRows(), s10.zeroRows(), s444.zeroRows();
    std::vector<std::vector<uint16_t>> a[3], b[3], c[3];
    for (int p = 0; p < 3; ++p)
      for (int32_t r = 0; r < kHeight; ++r) {
        const int n = p == 0 ? w : nc;
        a[p].push_back(randomSamples(rng, n, 16)), p16.write(s16, p, r, a[p][r]);
        b[p].push_back(randomSamples(rng, n, 10)), p10.write(s10, p, r, b[p][r]);
        c[p].push_back(randomSamples(rng, w, 16)), q16.write(s444, p, r, c[p][r]);
      }
    GuardedImage to10(w, kHeight, KEL_COM_PF_YUV10B422_PLANAR), to8(w, kHeight, KEL_COM_PF_YUV422_PLANAR);
    GuardedImage to16(w, kHeight, KEL_COM_PF_YUV16B422_PLANAR), to444(w, kHeight, KEL_COM_PF_YUV444_PLANAR);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv16b422PlanarToYuv10b422Planar(&to10.img, &s16.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv16b422PlanarToYuv422Planar(&to8.img, &s16.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv10b422PlanarToYuv16b422Planar(&to16.img, &s10.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv16b444PlanarToYuv444Planar(&to444.img, &s444.img));
    for (int p = 0; p < 3; ++p)
      for (int32_t r = 0; r < kHeight; ++r) {
        const int n = p == 0 ? w : nc;
        std::vector<uint16_t> e10(n), e8(n), e16(n), e444(w);
        for (int i = 0; i < n; ++i) {
          e10[i] = narrowRounded(a[p][r][i], 6, 1023);
          e8[i] = narrowRounded(a[p][r][i], 8, 255);
          e16[i] = static_cast<uint16_t>(b[p][r][i] * 64);
        }
        for (int i = 0; i < w; ++i) e444[i] = narrowRounded(c[p][r][i], 8, 255);
        EXPECT_EQ(e10, p10.read(to10, p, r, n)) << "plane " << p;
        EXPECT_EQ(e8, p8.read(to8, p, r, n)) << "plane " << p;
        EXPECT_EQ(e16, p16.read(to16, p, r, n)) << "plane " << p;
        EXPECT_EQ(e444, q8.read(to444, p, r, w)) << "plane " << p;
      }
    for (auto* g : {&to10, &to8, &to16, &to444}) EXPECT_TRUE(g->allGuardsIntact());
  }
}

}  // namespace
