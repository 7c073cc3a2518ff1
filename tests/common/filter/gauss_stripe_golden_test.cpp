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

  // The RGB888 row filter alone with such taps (its exact 32-bit sums, whose
  // low 16 bits it keeps), symmetric and not.
  uint64_t rowsRgb(int32_t w) {
    kel_test::Fnv d;
    std::mt19937 rng(static_cast<uint32_t>(w));
    std::vector<uint8_t> in(static_cast<size_t>(3) * w);
    std::vector<int16_t> out(static_cast<size_t>(3) * w);
    for (int trial = 0; trial < 8; ++trial) {
      int16_t taps[7];
      for (int16_t& t : taps) t = static_cast<int16_t>(rng() % 65536 - 32768);
      if (trial < 6)
        for (int k = 1; k <= 3; ++k) taps[3 - k] = taps[3 + k];
      if (trial == 0) taps[3] = -32768;
      if (trial == 2) taps[4] = taps[2] = -32768;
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

  // The detail enhancement's jobs straight, with random symmetric taps (a
  // centre of -32768 among them, magnitudes within what the exact 32-bit
  // sums hold) and amounts whose 8 G is -32768, for the layouts with vector
  // groups.
  uint64_t detailJobs(int32_t w) {
    kel_test::Fnv d;
    struct Layout {
      kel_com_PixelFormat f;
      kel_com_PoolJobFn run;
    } layouts[] = {{KEL_COM_PF_UINT8, kel_com_DetailEnhance_runUint8},
                   {KEL_COM_PF_YUV422_YUYV, kel_com_DetailEnhance_runYuyv},
                   {KEL_COM_PF_YUV422_UYVY, kel_com_DetailEnhance_runUyvy}};
    for (const Layout& l : layouts)
      for (int trial = 0; trial < 6; ++trial) {
        std::mt19937 rng(static_cast<uint32_t>(w * 71 + static_cast<int>(l.f) * 5 + trial));
        int16_t taps[2][7];
        for (auto& t : taps) {
          int32_t budget = 65000;
          t[3] = trial == 1 ? -32768 : static_cast<int16_t>(rng() % 65536 - 32768);
          budget -= t[3] < 0 ? -t[3] : t[3];
          for (int k = 1; k <= 3; ++k) {
            const int32_t lim = budget / 2 < 32767 ? budget / 2 : 32767;
            const int32_t v = lim > 0 ? static_cast<int32_t>(rng() % (2 * lim + 1)) - lim : 0;
            t[3 + k] = t[3 - k] = static_cast<int16_t>(v);
            budget -= 2 * (v < 0 ? -v : v);
          }
        }
        const int32_t amounts[] = {4096, -4096, 300, -77, 8191, 0};
        const int32_t thresholds[] = {0, -3, 7, 2000, -70000, 1};
        const int h = 3 + trial;
        kel_com_Image sf, s, df, dv;
        view(&sf, &s, l.f, w, h, rng);
        view(&df, &dv, l.f, w, h, rng);
        std::vector<int16_t> rings(static_cast<size_t>(20) * w);
        kel_com_DetailEnhanceJob job = {&dv,           &s, rings.data(), rings.data() + 10 * w, taps[0] + 3, taps[1] + 3,
                                        amounts[trial], thresholds[trial], 0, h};
        addStatus(d, kel_com_DetailEnhance_prime(&job));
        addStatus(d, l.run(&job));
        addImage(d, df);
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
          for (int x = 0; x < img[i].width; ++x) {
            // The value, then the outlier, each drawn by a statement of its
            // own: as the operands of one +, their order was the compiler's.
            const float v = static_cast<float>(rng() % 2000000) * (i < 2 ? 0.001f : 0.37f);
            r[x] = v + (rng() % 7 == 0 ? 1e7f : 0.0f);
          }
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
    {1, 0xa2ef7cd6a1f316c7ull}, {2, 0xc98e2d237a387a34ull}, {3, 0x9bebb9ada92b33b5ull},
    {5, 0xb4602a61cfc90506ull}, {8, 0x0123a2c8dac9442eull}, {9, 0x9d5b2e5468226794ull},
    {12, 0xd314e38e3281c185ull}, {15, 0xe7709e6515ac6206ull}, {16, 0xb7466281a404dd2eull},
    {17, 0x057667f857003a0bull}, {18, 0x4789cbb6ed40aa1aull}, {21, 0x2e91910f614793a8ull},
    {25, 0xf530a13994358997ull}, {29, 0xd08fd1215094a2c6ull}, {31, 0x2053cc409121c5f6ull},
    {32, 0x24aa75ebe4d57682ull}, {33, 0xb9bff4b040d97219ull}, {40, 0xb1730641aaa0959eull},
    {47, 0xe1e9be39d1602b58ull}, {48, 0x22a89f17a4835c65ull}, {63, 0xc30b23c042a1ba53ull},
    {64, 0xb88d9aa319f66b59ull}, {65, 0x7e525aedc988594eull}, {67, 0x1803ff6020a6cadbull},
    {100, 0x6fec019b06fa4a12ull}, {131, 0xc44d984fca5083bdull},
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
    {1, 0x3d42c133897a0832ull}, {2, 0xade632c723d5055cull}, {3, 0x58e230510f82a261ull},
    {5, 0x87a2362299e8d1e3ull}, {8, 0x593580f8b4cff576ull}, {9, 0x46c7a7dfa3793df0ull},
    {12, 0xbb98e699dd6cb5f2ull}, {15, 0xeb852a4be8d1fae2ull}, {16, 0x1ec5cb791aad5a2aull},
    {17, 0x1fd3002f57dead94ull}, {18, 0x6286b7dba74d3fbaull}, {21, 0x71040273301a9641ull},
    {25, 0x1c749cf3818814c0ull}, {29, 0x9c4871b5d75fbea5ull}, {31, 0xaad176aeec7ba79aull},
    {32, 0x5eab5b38c74dfb5aull}, {33, 0xc78f781c362c02c3ull}, {40, 0xa9b7a1acc5952c7cull},
    {47, 0x76adeec78b9ce3a1ull}, {48, 0xfed63995aba84837ull}, {63, 0x6ce9abc029924fbdull},
    {64, 0xc5d35ee90f8fd90bull}, {65, 0x326180f4ca2e14baull}, {67, 0x4c2d693f3c5287adull},
    {100, 0xe83ed12a44a4561cull}, {131, 0x0fbeedada6893e79ull},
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
  check(kDetail, [&](int32_t w) {
    kel_test::Fnv d;
    const uint64_t a = detail(w), b = detailJobs(w);
    d.add(&a, sizeof(a));
    d.add(&b, sizeof(b));
    return d.h;
  });
}

TEST_F(GaussStripeGolden, QuarterBilateralAndItsExpansion) {
  check(kQuarter, [&](int32_t w) { return quarter(w); });
}

}  // namespace
