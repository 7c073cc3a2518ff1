// kel-test-labels: simd
// The stripe smoothers (the seven-tap RGB888 and 16-bit Gaussians, the five-
// and three-tap 16-bit Gaussians), the difference-of-Gaussians detail
// enhancement and the quarter-resolution bilateral filter with its expansion
// job keep, on every instruction set this machine runs, the bytes their plain
// C forms gave: one digest per width of the status and every byte of the
// destination's frame, over heights, sigmas and parameters, fixed
// pseudo-random images (Mersenne Twister, seeded per case) in strided views
// inside larger frames, out of place and in place. 16-bit samples cover the
// whole range, where the fast forms wrap and saturate; jobs run with taps far
// outside what a sigma gives. A width prints its digest when it fails.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/bilateral.h"
#include "common/filter/detail_enhance.h"
#include "common/filter/gauss7.h"
#include "common/filter/gauss_small.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/pixel_format.h"
#include "tests/support/golden_digest.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

using Golden = kel_test::WidthDigest;

// Each width's digest on every instruction set.
template <class Run, size_t N>
void check(const Golden (&table)[N], Run&& run) {
  kel_test::forEachSimdTarget([&] { kel_test::expectWidthDigests(table, run); });
}
typedef kel_com_Status (*SmoothFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*, double);

constexpr int32_t kHeights[] = {1, 2, 5, 13};

class GaussStripeGolden : public kel_test::OpsTest {
 protected:
  // Every byte of an image's frame rows (all planes) and the status.
  static void addImage(kel_test::Fnv& f, const kel_com_Image& img) {
    const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
    for (int p = 0; p < 3; ++p)
      if (img.plane[p] != nullptr)
        f.add(img.plane[p],
              static_cast<size_t>(img.stride[p]) * kel_com_PixelFormat_getSize(img.width, img.height, img.format, rows[p]));
  }
  static void addStatus(kel_test::Fnv& f, kel_com_Status st) { f.add(&st, sizeof(st)); }

  // A random w x h view at (2, 1) of a frame 5 wider and 3 taller.
  void view(kel_com_Image* frame, kel_com_Image* v, kel_com_PixelFormat f, int w, int h, std::mt19937& rng) {
    EXPECT_TRUE(kel_test::randomFrameView(frame, v, &ctx_, f, w, h, 2, 1, 5, 3, rng));
  }

  // One smoother over heights and sigmas: out of place into a random
  // destination, then in place. mask limits 16-bit samples (0xFFFF: all).
  uint64_t smooth(SmoothFn fn, kel_com_PixelFormat f, int32_t w, uint16_t mask, std::initializer_list<double> sigmas) {
    kel_test::Fnv d;
    for (int32_t h : kHeights)
      for (double sigma : sigmas) {
        std::mt19937 rng(static_cast<uint32_t>(w * 7919 + h * 31 + static_cast<int>(sigma * 100)));
        kel_com_Image sf, s, df, dv;
        view(&sf, &s, f, w, h, rng);
        view(&df, &dv, f, w, h, rng);
        if (f == KEL_COM_PF_UINT16)
          for (int y = 0; y < sf.height; ++y) {
            uint16_t* r = reinterpret_cast<uint16_t*>(sf.plane[0] + static_cast<size_t>(y) * sf.stride[0]);
            for (int x = 0; x < sf.width; ++x) r[x] &= mask;
          }
        addStatus(d, fn(&ops_, &dv, &s, sigma));
        addImage(d, df);
        addStatus(d, fn(&ops_, &s, &s, sigma));
        addImage(d, sf);
        for (kel_com_Image* i : {&dv, &df, &s, &sf}) kel_com_Image_destroy(i);
      }
    return d.h;
  }

  // The 16-bit members' jobs straight, with taps no sigma gives: a centre
  // of -32768 and outer taps of either sign, kept within what a 32-bit exact
  // sum holds (the sum of magnitudes at most 65535).
  uint64_t jobs16(int32_t w) {
    kel_test::Fnv d;
    struct Member {
      int k;
      kel_com_PoolJobFn prime, run;
    } members[] = {{3, kel_com_Gauss7_primeUint16, kel_com_Gauss7_runUint16},
                   {2, kel_com_Gauss5_primeUint16, kel_com_Gauss5_runUint16},
                   {1, kel_com_Gauss3_primeUint16, kel_com_Gauss3_runUint16}};
    for (const Member& m : members)
      for (int trial = 0; trial < 6; ++trial) {
        std::mt19937 rng(static_cast<uint32_t>(w * 131 + m.k * 17 + trial));
        int16_t taps[7] = {};
        int32_t budget = 65535;
        taps[m.k] = trial % 2 == 0 ? -32768 : static_cast<int16_t>(rng() % 65536 - 32768);
        budget -= taps[m.k] < 0 ? -taps[m.k] : taps[m.k];
        for (int k = 1; k <= m.k; ++k) {
          const int32_t lim = budget / 2 < 32767 ? budget / 2 : 32767;
          const int32_t t = lim > 0 ? static_cast<int32_t>(rng() % (2 * lim + 1)) - lim : 0;
          taps[m.k + k] = taps[m.k - k] = static_cast<int16_t>(t);
          budget -= 2 * (t < 0 ? -t : t);
        }
        const int h = 5 + trial;
        kel_com_Image sf, s, df, dv;
        view(&sf, &s, KEL_COM_PF_UINT16, w, h, rng);
        view(&df, &dv, KEL_COM_PF_UINT16, w, h, rng);
        std::vector<int16_t> ring(static_cast<size_t>(3 * m.k + 1) * w);
        kel_com_Gauss7Job job = {&dv, &s, ring.data(), taps + m.k, 0, h};
        m.prime(&job);
        m.run(&job);
        addImage(d, df);
        for (kel_com_Image* i : {&dv, &df, &s, &sf}) kel_com_Image_destroy(i);
      }
    return d.h;
  }

  // The RGB888 row filter alone with such taps (its exact 32-bit sums).
  uint64_t rowsRgb(int32_t w) {
    kel_test::Fnv d;
    std::mt19937 rng(static_cast<uint32_t>(w));
    std::vector<uint8_t> in(static_cast<size_t>(3) * w);
    std::vector<int16_t> out(static_cast<size_t>(3) * w);
    for (int trial = 0; trial < 8; ++trial) {
      int16_t taps[7];
      for (int16_t& t : taps) t = static_cast<int16_t>(rng() % 65536 - 32768);
      if (trial == 0) taps[3] = -32768;
      kel_test::randomBytes(rng, in.data(), in.size());
      if (trial == 1) memset(in.data(), 255, in.size());
      kel_com_Gauss7_rowRgb888(out.data(), in.data(), w, taps + 3);
      d.add(out.data(), out.size() * sizeof(int16_t));
    }
    return d.h;
  }

  // The detail enhancement of every layout, out of place into a random
  // destination (whose other bytes stay) and in place.
  uint64_t detail(int32_t w) {
    struct Params {
      int32_t threshold;
      double sigmaBase, sigmaDetail, amount;
    };
    // Plain, coring, the identity kernel on either side, negative and huge
    // thresholds, amounts where 8 G wraps the 16-bit lanes (16, -16, 100).
    static const Params kParams[] = {{0, 1.0, 0.5, 2.0},   {3, 2.0, 0.8, 1.5},    {-4, 1.5, 0.1, 3.0},
                                     {0, 0.1, 1.2, -16.0}, {2000, 1.2, 0.6, 16.0}, {5, 0.8, 2.5, 100.0},
                                     {1, 3.0, 1.0, 0.0},   {-1, 0.6, 3.0, -2.5}};
    static const kel_com_PixelFormat kFormats[] = {
        KEL_COM_PF_UINT8,       KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_YUV422_YVYU,
        KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_YUV422_VYUY,       KEL_COM_PF_YUV422_YYUV, KEL_COM_PF_YUV422_UVYY};
    kel_test::Fnv d;
    for (kel_com_PixelFormat f : kFormats)
      for (int32_t h : kHeights)
        for (size_t p = 0; p < sizeof(kParams) / sizeof(kParams[0]); ++p) {
          const Params& q = kParams[p];
          std::mt19937 rng(static_cast<uint32_t>(w * 1000 + h * 37 + static_cast<int>(f) * 11 + static_cast<int>(p)));
          kel_com_Image sf, s, df, dv;
          view(&sf, &s, f, w, h, rng);
          view(&df, &dv, f, w, h, rng);
          // The 8-bit entry on the planar layouts, the general one elsewhere.
          if (f == KEL_COM_PF_UINT8 && p % 2 == 1)
            addStatus(d, kel_com_ImageOps_detailEnhanceUint8(&ops_, &dv, &s, q.sigmaBase, q.sigmaDetail, q.amount));
          else
            addStatus(d, kel_com_ImageOps_detailEnhance(&ops_, &dv, &s, q.threshold, q.sigmaBase, q.sigmaDetail,
                                                        q.amount));
          addImage(d, df);
          addStatus(d, kel_com_ImageOps_detailEnhance(&ops_, &s, &s, q.threshold, q.sigmaBase, q.sigmaDetail,
                                                      q.amount));
          addImage(d, sf);
          for (kel_com_Image* i : {&dv, &df, &s, &sf}) kel_com_Image_destroy(i);
        }
    return d.h;
  }

  // The whole quarter bilateral filter (it needs a width of 2 and a height
  // of 4), and its expansion job alone over random quarter images and
  // accumulators, whose float bits the final bytes would hide.
  uint64_t quarter(int32_t w) {
    kel_test::Fnv d;
    for (int32_t h : {4, 5, 9, 14}) {
      std::mt19937 rng(static_cast<uint32_t>(w * 59 + h));
      kel_com_Image sf, s, gf, g, df, dv;
      view(&sf, &s, KEL_COM_PF_UINT8, w, h, rng);
      view(&gf, &g, KEL_COM_PF_UINT8, w, h, rng);
      view(&df, &dv, KEL_COM_PF_UINT8, w, h, rng);
      addStatus(d, kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &dv, &s, &s, 3000, 20.0));
      addImage(d, df);
      addStatus(d, kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &dv, &s, &g, 200, 4.0));
      addImage(d, df);
      const int32_t qw = (w + 3) / 4, qh = (h + 3) / 4;
      kel_com_Image img[4];
      for (int i = 0; i < 4; ++i) {
        kel_com_Image_init(&img[i], &ctx_);
        EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img[i], i < 2 ? w : qw, i < 2 ? h : qh, nullptr, KEL_COM_PF_FLOAT));
        for (int y = 0; y < img[i].height; ++y) {
          float* r = reinterpret_cast<float*>(img[i].plane[0] + static_cast<size_t>(y) * img[i].stride[0]);
          for (int x = 0; x < img[i].width; ++x)
            r[x] = static_cast<float>(rng() % 2000000) * (i < 2 ? 0.001f : 0.37f) + (rng() % 7 == 0 ? 1e7f : 0.0f);
        }
      }
      const int32_t bands[][2] = {{0, 2}, {h - 2, h}, {2, h - 2}, {1, h}, {3, h - 1}};
      int level = 0;
      for (const auto& b : bands) {
        const int32_t x0 = level == 84 ? (w > 3 ? 3 : 0) : 0, x1 = level == 84 && w > 4 ? w - 1 : w;
        kel_com_BilateralQuarterExpand job = {&ops_, &img[0], &img[1], &img[2], &img[3], &g,
                                              static_cast<uint8_t>(level), 42, x0, b[0], x1, b[1]};
        if (b[0] < b[1]) addStatus(d, kel_com_BilateralQuarter_expandJob(&job));
        level += 42;
      }
      addImage(d, img[0]);
      addImage(d, img[1]);
      for (kel_com_Image& i : img) kel_com_Image_destroy(&i);
      for (kel_com_Image* i : {&dv, &df, &g, &gf, &s, &sf}) kel_com_Image_destroy(i);
    }
    return d.h;
  }
};

const Golden kRgb888[] = {
    {1, 0x816ed215221adc5eull}, {2, 0x9b7fcaf2f4f076c2ull}, {3, 0x8e9bd78f476e33fcull},
    {5, 0xa1ba58394afcec80ull}, {8, 0x6b02340a243f9536ull}, {9, 0x70a7a6e590e09096ull},
    {12, 0x9c758d279967a37full}, {15, 0xdce24779c696e69eull}, {16, 0x0940b44eeb38e8bcull},
    {17, 0xb8f460470c07d17dull}, {18, 0x04ffb581af77c0e4ull}, {21, 0x0e0b95d3ac2f4508ull},
    {25, 0x4f26078f43e40e44ull}, {29, 0xb9f976203bb4d5f0ull}, {31, 0xe361867cf6fb66bdull},
    {32, 0x3eee4c0af53a8573ull}, {33, 0x79e684c1cbe75ebcull}, {40, 0x9880357582148ba3ull},
    {47, 0x95d8d0e1abf6e382ull}, {48, 0x790e88582eb68d75ull}, {63, 0xdc80a533bec3d53eull},
    {64, 0x35601f3337df6119ull}, {65, 0x9bb7d1781223ffb7ull}, {67, 0x522c8c1d3fd15826ull},
    {100, 0xc39974c73363d084ull}, {131, 0x442bfcb145e6a8d8ull},
};
const Golden kUint16[] = {
    {1, 0x3f80439c58b48b0full}, {2, 0x87d1505b2e3f191full}, {3, 0x34b13df4f434f6dcull},
    {5, 0x0a0d04ab8e33b8e1ull}, {8, 0xeef84d4578e02fc2ull}, {9, 0x0b89b07ad2fc5871ull},
    {12, 0x35642f780fc9d048ull}, {15, 0x02a35a89bb4ecd7cull}, {16, 0xfec6741a63276d7eull},
    {17, 0xd89216e59d5aca39ull}, {18, 0xce9469e7cd209f4full}, {21, 0x83fbf7a53e495274ull},
    {25, 0x29706cee9fc8ec24ull}, {29, 0x8c2b97a3e7703497ull}, {31, 0xe349a30204ee2d44ull},
    {32, 0x9988c666d9165974ull}, {33, 0x0841ae71a49d0645ull}, {40, 0xfa8893f6e71ca906ull},
    {47, 0xd5ac2ff120690a5cull}, {48, 0xe112535645474df4ull}, {63, 0xc3a1fbafc3232288ull},
    {64, 0x953e3dc2fb78b1fcull}, {65, 0xbf8492623c30a09eull}, {67, 0xb815819c1b17c789ull},
    {100, 0x15aaa87411949c9full}, {131, 0x6c130e19f6a19987ull},
};
const Golden kDetail[] = {
    {1, 0xf6a45ebc3cd49298ull}, {2, 0x783c210af2f9b544ull}, {3, 0x99bc8064e996beafull},
    {5, 0xeb24ff6885d7df92ull}, {8, 0xb66624738de2b571ull}, {9, 0x9ec4cf3603a66a15ull},
    {12, 0xeaf8fe555264aff3ull}, {15, 0x9ae75edd7a44b6d6ull}, {16, 0x23432d4b07b935ffull},
    {17, 0x4c7e3abecafe11a2ull}, {18, 0xca0b938da6e6aaa8ull}, {21, 0x9ce2d8d263854f06ull},
    {25, 0x13b7bab794e0aafeull}, {29, 0xd92f98cbab5ce069ull}, {31, 0x5279989da3e8e0b2ull},
    {32, 0x167522feb9327a90ull}, {33, 0x02bd7f7839e9b14cull}, {40, 0xdae3cd376f84ab09ull},
    {47, 0xb5778b8270d50b1dull}, {48, 0x6621de352a8fc3deull}, {63, 0x595e467a3946dc4dull},
    {64, 0xa3be0e0b648cf6b4ull}, {65, 0x51d293a6b82e5ca9ull}, {67, 0x19403c67ec71d970ull},
    {100, 0xd7d6546b3baede28ull}, {131, 0xc7190696bf811b22ull},
};
const Golden kQuarter[] = {
    {1, 0x0927bfebc940fd99ull}, {2, 0x47727ed53ea4b303ull}, {3, 0xe9957672515a57cfull},
    {5, 0x15f11ca9ac3b51daull}, {8, 0xc498bb0cc8a734eeull}, {9, 0x700a0fb7c29a576dull},
    {12, 0xdc6aebd20ee38436ull}, {15, 0x84a1d5e82f0b1ab1ull}, {16, 0xe781383aa0fb1b2bull},
    {17, 0xa37936bb98ee5b32ull}, {18, 0x4967dd590c1420e1ull}, {21, 0x47a947af88d5b257ull},
    {25, 0x3f03c72aa07d6bffull}, {29, 0x239b9d5a447fc725ull}, {31, 0x3c7e61454dd328c9ull},
    {32, 0x246bfe8d687f0517ull}, {33, 0xaaff6d93716ab9b5ull}, {40, 0xba9f4513b148b519ull},
    {47, 0x321eb146b23cebf1ull}, {48, 0x39bd7409268afa16ull}, {63, 0x0c1e55f01a7d8f8bull},
    {64, 0xfc3c72f5c1b8f782ull}, {65, 0xfaedd45b0fbd6d26ull}, {67, 0xeec787a29fc56690ull},
    {100, 0x2ed19ef49cbd4965ull}, {131, 0x0d37bcfc1f6d8872ull},
};

TEST_F(GaussStripeGolden, Rgb888SevenTap) {
  check(kRgb888, [&](int32_t w) {
    kel_test::Fnv d;
    const uint64_t a = smooth(kel_com_ImageOps_gaussian7Rgb888, KEL_COM_PF_RGB888, w, 0, {0.1, 0.5, 1.2, 3.0});
    const uint64_t b = rowsRgb(w);
    d.add(&a, sizeof(a));
    d.add(&b, sizeof(b));
    return d.h;
  });
}

TEST_F(GaussStripeGolden, Uint16SevenFiveAndThreeTap) {
  check(kUint16, [&](int32_t w) {
    kel_test::Fnv d;
    for (SmoothFn fn : {kel_com_ImageOps_gaussian7Uint16, kel_com_ImageOps_gaussian5Uint16,
                        kel_com_ImageOps_gaussian3Uint16})
      for (uint16_t mask : {0x3FFF, 0xFFFF}) {
        const uint64_t a = smooth(fn, KEL_COM_PF_UINT16, w, mask, {0.1, 0.6, 1.0, 2.5});
        d.add(&a, sizeof(a));
      }
    const uint64_t b = jobs16(w);
    d.add(&b, sizeof(b));
    return d.h;
  });
}

TEST_F(GaussStripeGolden, DetailEnhancement) {
  check(kDetail, [&](int32_t w) { return detail(w); });
}

TEST_F(GaussStripeGolden, QuarterBilateralAndItsExpansion) {
  check(kQuarter, [&](int32_t w) { return quarter(w); });
}

}  // namespace
