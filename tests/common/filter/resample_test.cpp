// Box reductions against libyuv's box scaler (luma, and each chroma channel
// split out of the pairs), the chain's routes rebuilt from libyuv's box steps
// and our resizer, enlargements against an integer model of the sampling
// rule, libyuv's bilinear 2x up and OpenCV's INTER_LINEAR; refusals.
// kel-test-labels: threads
// kel-test-libs: kel_libyuv kel_opencv
#include <gtest/gtest.h>

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <cmath>

#include "common/base/mem.h"
#include "common/filter/resample.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_gauss_test::Img;

// libyuv's box scaler on one plane of w x h bytes.
std::vector<uint8_t> yuvBox(const uint8_t* src, int stride, int w, int h, int dw, int dh,
                            libyuv::FilterMode mode = libyuv::kFilterBox) {
  // The output is packed, its stride equal to dw, so it compares directly with tight().
  std::vector<uint8_t> out((size_t)dw * dh);
  // A plane scaled from the full w x h; the box mode is the default, and bilinear is passed only
  // for the enlargement check.
  libyuv::ScalePlane(src, stride, w, h, out.data(), dw, dw, dh, mode);
  return out;
}

// Copies rowBytes from each of the first rows and drops stride padding, so images with padded
// strides compare as packed byte vectors.
std::vector<uint8_t> tight(Img& img, int plane, int rowBytes, int rows) {
  std::vector<uint8_t> out;
  for (int y = 0; y < rows; ++y) out.insert(out.end(), img.row(y, plane), img.row(y, plane) + rowBytes);
  return out;
}

// The two chroma channels of a pairs plane, as separate planes.
void split(Img& img, int pairs, int rows, std::vector<uint8_t>* a, std::vector<uint8_t>* b) {
  // Each channel gets one byte per pair for every row.
  a->resize((size_t)pairs * rows), b->resize((size_t)pairs * rows);
  // The first byte of each pair goes to a and the second to b; only plane 1 is read, and the width
  // is given in pairs.
  libyuv::SplitUVPlane(img.img.plane[1], img.img.stride[1], a->data(), pairs, b->data(), pairs, pairs, rows);
}

class ResampleTest : public ::testing::Test {
 protected:
  // Each test gets a fresh memory context for its schedulers, pools and images.
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  kel_com_MemCtx ctx_;
};

TEST_F(ResampleTest, BoxMeansMatchLibyuvForEveryWidthPhase) {
  kel_test::Scheduler sched(&ctx_, 4);
  kel_test::Pool pool(&ctx_, 4, 16);
  for (int f : {2, 4})
    for (int dw = 8; dw <= 15; ++dw) {
      // The source is exactly f times the destination, so every block is whole: f = 4 with dw = 13
      // gives a 52x24 source.
      const int dh = 6, w = dw * f, h = dh * f;
      SCOPED_TRACE(testing::Message() << "factor " << f << " dst width " << dw);
      Img src(w, h, KEL_COM_PF_UINT8), dst(dw, dh, KEL_COM_PF_UINT8);
      src.randomize(dw * 7 + f);
      // Halving is driven through the scheduler and quartering through the pool, so each of their
      // parallel paths is exercised.
      ASSERT_EQ(KEL_COM_OK, f == 2 ? kel_com_Resample_halve(sched.s.get(), &dst.img, &src.img)
                                   : kel_com_Resample_quarter(&pool.p, &dst.img, &src.img));
      EXPECT_EQ(yuvBox(src.img.plane[0], src.img.stride[0], w, h, dw, dh), tight(dst, 0, dw, dh));

      // 4:2:0 in YVU order: luma and both chroma channels, the order kept.
      Img s420(w, h, KEL_COM_PF_YVU420_SEMIPLANAR), d420(dw, dh, KEL_COM_PF_YVU420_SEMIPLANAR);
      s420.randomize(dw * 11 + f);
      // For 4:2:0 the halving has its own entry point, while quartering uses the same one as luma.
      ASSERT_EQ(KEL_COM_OK, f == 2 ? kel_com_Resample_halveYuv420(&pool.p, &d420.img, &s420.img)
                                   : kel_com_Resample_quarter(&pool.p, &d420.img, &s420.img));
      EXPECT_EQ(yuvBox(s420.img.plane[0], s420.img.stride[0], w, h, dw, dh), tight(d420, 0, dw, dh));
      std::vector<uint8_t> sv, su, dv, du;
      // The source width is always even, so its chroma plane has exactly w / 2 pairs and h / 2
      // rows.
      split(s420, w / 2, h / 2, &sv, &su);
      // An odd destination width rounds its pair count up: dw = 13 gives 7 pairs a row.
      split(d420, (dw + 1) / 2, dh / 2, &dv, &du);
      // Whole chroma pairs only: an odd destination width has a last pair
      // whose source lies partly beyond the image.
      const int pw = dw / 2;
      // Keeps the first pw pairs of each chroma row, stepping over the (dw + 1) / 2 pairs the
      // split rows hold.
      auto crop = [&](const std::vector<uint8_t>& v) {
        std::vector<uint8_t> o;
        for (int y = 0; y < dh / 2; ++y) o.insert(o.end(), v.begin() + y * ((dw + 1) / 2), v.begin() + y * ((dw + 1) / 2) + pw);
        return o;
      };
      // The reference boxes the pw * f by (dh / 2) * f corner of the source channel, the part that
      // feeds whole pairs; with f = 2 and dw = 13 that is 12x6 from a plane 13 pairs wide.
      EXPECT_EQ(yuvBox(sv.data(), w / 2, pw * f, dh / 2 * f, pw, dh / 2), crop(dv)) << "first chroma byte (V)";
      EXPECT_EQ(yuvBox(su.data(), w / 2, pw * f, dh / 2 * f, pw, dh / 2), crop(du)) << "second chroma byte (U)";
    }
}

// Each block's sum is divided with halves rounded up: 2 of 4 gives 1, 1 of 4 gives 0, 8 of 16
// gives 1.
TEST_F(ResampleTest, HalfwayMeansRoundUp) {
  struct Case {
    const char* name;
    int f;
    std::vector<uint8_t> block;
    uint8_t mean;
  } cases[] = {
      {"0 0 1 1", 2, {0, 0, 1, 1}, 1},
      {"0 0 0 1", 2, {0, 0, 0, 1}, 0},
      {"eight of sixteen", 4, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    Img src(c.f, c.f, KEL_COM_PF_UINT8), dst(1, 1, KEL_COM_PF_UINT8);
    // Fills the block row by row: element i goes to row i / f, column i % f.
    for (int i = 0; i < c.f * c.f; ++i) src.row(i / c.f)[i % c.f] = c.block[i];
    // Null pool and scheduler run the reduction on the calling thread.
    ASSERT_EQ(KEL_COM_OK, c.f == 2 ? kel_com_Resample_halve(nullptr, &dst.img, &src.img)
                                   : kel_com_Resample_quarter(nullptr, &dst.img, &src.img));
    EXPECT_EQ(c.mean, dst.row(0)[0]) << c.name;
  }
}

// The chain's routes, each rebuilt from libyuv's exact box steps and the
// common resizer for the remainder.
TEST_F(ResampleTest, ChainRoutes) {
  kel_test::Scheduler sched(&ctx_, 3);
  kel_test::Pool pool(&ctx_, 3, 8);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx_);
  struct Case {
    const char* name;
    int w, h, dw, dh;
    int box;  // factor of the libyuv box step before the rest
    bool resizer;
  } cases[] = {
      {"3x: a 2x box step, then the resizer", 96, 72, 32, 24, 2, true},
      {"8x: a 4x step, then an exact 2x", 128, 96, 16, 12, 4, false},
      {"10x: a 4x step, then the resizer", 160, 120, 16, 12, 4, true},
      {"2x one way, 3x the other: the resizer", 64, 72, 32, 24, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Img src(c.w, c.h, KEL_COM_PF_UINT8), dst(c.dw, c.dh, KEL_COM_PF_UINT8);
    src.randomize(c.w);
    ASSERT_EQ(KEL_COM_OK, kel_com_Resample_reduce(&ctx_, &pool.p, sched.s.get(), &dst.img, &src.img));
    // The intermediate size is the source divided by the box factor, rounded down to even, or the
    // source itself when the box factor is 1; 160x120 at 4 gives 40x30, 96x72 at 2 gives 48x36.
    const int sw = c.box == 1 ? c.w : (c.w / c.box) & ~1, sh = c.box == 1 ? c.h : (c.h / c.box) & ~1;
    Img mid(sw, sh, KEL_COM_PF_UINT8), want(c.dw, c.dh, KEL_COM_PF_UINT8);
    std::vector<uint8_t> boxed = c.box == 1 ? tight(src, 0, c.w, c.h)
                                            : yuvBox(src.img.plane[0], src.img.stride[0], sw * c.box, sh * c.box, sw, sh);
    // Copied row by row because mid has its own stride.
    for (int y = 0; y < sh; ++y) memcpy(mid.row(y), &boxed[(size_t)y * sw], sw);
    if (c.resizer) {
      // The remainder is rebuilt with the common resizer into want and must equal the chain's
      // bytes.
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops, &want.img, &mid.img));
      EXPECT_EQ(tight(want, 0, c.dw, c.dh), tight(dst, 0, c.dw, c.dh));
    } else {
      // The 8x case ends in an exact 2x box step, 32x24 to 16x12, compared with libyuv's box.
      EXPECT_EQ(yuvBox(mid.img.plane[0], mid.img.stride[0], sw, sh, c.dw, c.dh), tight(dst, 0, c.dw, c.dh));
    }
  }
}

// A pair image reduced by 4 or more is reduced for real (it was left
// unwritten): the 4x body per channel, and the chain's 4x step.
TEST_F(ResampleTest, PairImageReducedByFourPerChannel) {
  struct Case {
    int dw, dh;
    bool chain;
  } cases[] = {{9, 5, false}, {8, 6, true}};
  for (const Case& c : cases) {
    const int dw = c.dw, dh = c.dh;
    Img src(dw * 4, dh * 4, KEL_COM_PF_UINT88), dst(dw, dh, KEL_COM_PF_UINT88);
    src.randomize(5);
    // Any destination byte left unwritten stays 0xEE and shows as a mismatch.
    memset(dst.img.plane[0], 0xEE, (size_t)dst.img.stride[0] * dh);
    ASSERT_EQ(KEL_COM_OK, c.chain ? kel_com_Resample_reduce(&ctx_, nullptr, nullptr, &dst.img, &src.img)
                                  : kel_com_Resample_quarter(nullptr, &dst.img, &src.img));
    std::vector<uint8_t> a(dw * 4 * dh * 4), b(a.size()), da(dw * dh), db(dw * dh);
    // Both images are split into their first and second bytes per pixel so each channel is checked
    // as a plane of its own.
    libyuv::SplitUVPlane(src.img.plane[0], src.img.stride[0], a.data(), dw * 4, b.data(), dw * 4, dw * 4, dh * 4);
    libyuv::SplitUVPlane(dst.img.plane[0], dst.img.stride[0], da.data(), dw, db.data(), dw, dw, dh);
    // Each channel must equal libyuv's 4x box of the same channel.
    EXPECT_EQ(yuvBox(a.data(), dw * 4, dw * 4, dh * 4, dw, dh), da) << (c.chain ? "chain" : "quarter");
    EXPECT_EQ(yuvBox(b.data(), dw * 4, dw * 4, dh * 4, dw, dh), db) << (c.chain ? "chain" : "quarter");
  }
}

// Integer model of the sampling rule: the bilinear mean around
// ((X + 0.5) / f - 0.5, (Y + 0.5) / f - 0.5), edges clamped, weights in
// 1/(2f) steps, rounded.
uint8_t modelSample(const std::vector<uint8_t>& s, int w, int h, int ch, int c, int f, int X, int Y) {
  auto axis = [f](int P, int n, int* i0, int* i1, int* w0) {
    // The source coordinate whose centre lines up with the destination pixel's centre.
    const double pos = (P + 0.5) / f - 0.5;
    // Clamping to [0, n - 1] makes the edges repeat the outermost pixel.
    const double p = pos < 0 ? 0 : (pos > n - 1 ? n - 1 : pos);
    *i0 = (int)std::floor(p);
    *i1 = *i0 + 1 < n ? *i0 + 1 : *i0;
    *w0 = 2 * f - (int)std::lround((p - *i0) * 2 * f);
  };
  int x0, x1, wx, y0, y1, wy;
  axis(X, w, &x0, &x1, &wx);
  axis(Y, h, &y0, &y1, &wy);
  // The source is packed, with ch interleaved channels per pixel.
  auto at = [&](int x, int y) { return (int)s[((size_t)y * w + x) * ch + c]; };
  const int S = 2 * f;
  const int sum = wy * (wx * at(x0, y0) + (S - wx) * at(x1, y0)) + (S - wy) * (wx * at(x0, y1) + (S - wx) * at(x1, y1));
  // Adding half of S * S rounds halves up: for f = 2 the sum over 16 is taken with 8 added.
  return (uint8_t)((sum + S * S / 2) / (S * S));
}

TEST_F(ResampleTest, EnlargementsFollowTheSamplingRule) {
  kel_test::Scheduler sched(&ctx_, 4);
  for (kel_com_PixelFormat fmt : {KEL_COM_PF_UINT8, KEL_COM_PF_UINT88})
    for (int f : {2, 4})
      for (int w : {1, 2, 7, 16, 17}) {
        // A one-pixel-wide source is also one row tall; the others have 5 rows.
        const int h = w == 1 ? 1 : 5, ch = fmt == KEL_COM_PF_UINT88 ? 2 : 1;
        SCOPED_TRACE(testing::Message() << "channels " << ch << " factor " << f << " width " << w);
        Img src(w, h, fmt), dst(w * f, h * f, fmt);
        src.randomize(w * f + ch);
        ASSERT_EQ(KEL_COM_OK, kel_com_Resample_expand(&ctx_, nullptr, sched.s.get(), &dst.img, &src.img));
        // The packed source bytes the model reads, w * ch per row.
        const std::vector<uint8_t> s = tight(src, 0, w * ch, h);
        int bad = 0;
        for (int Y = 0; Y < h * f; ++Y)
          for (int X = 0; X < w * f; ++X)
            for (int c = 0; c < ch; ++c) bad += dst.row(Y)[X * ch + c] != modelSample(s, w, h, ch, c, f, X, Y);
        EXPECT_EQ(0, bad);
      }
}

TEST_F(ResampleTest, TwoByOneRampEnlargedTwice) {
  Img src(2, 1, KEL_COM_PF_UINT8), dst(4, 2, KEL_COM_PF_UINT8);
  // Traced through modelSample at f = 2: X = 0 clamps to weight 4 on 0, X = 1 gives (3*0 + 64)/4 =
  // 16, X = 2 gives 48, X = 3 clamps to 64.
  src.row(0)[0] = 0, src.row(0)[1] = 64;
  ASSERT_EQ(KEL_COM_OK, kel_com_Resample_expand(&ctx_, nullptr, nullptr, &dst.img, &src.img));
  const std::vector<uint8_t> want = {0, 16, 48, 64};
  // With one source row, vertical clamping makes both output rows the same.
  for (int y = 0; y < 2; ++y) EXPECT_EQ(want, std::vector<uint8_t>(dst.row(y), dst.row(y) + 4)) << "row " << y;
}

TEST_F(ResampleTest, EnlargementAgreesWithLibyuvAndOpenCv) {
  // Odd width and height exercise the edge clamping on both sides.
  const int w = 37, h = 23;
  Img src(w, h, KEL_COM_PF_UINT8);
  src.randomize(9);
  for (int f : {2, 4}) {
    Img dst(w * f, h * f, KEL_COM_PF_UINT8);
    ASSERT_EQ(KEL_COM_OK, kel_com_Resample_expand(&ctx_, nullptr, nullptr, &dst.img, &src.img));
    const std::vector<uint8_t> ours = tight(dst, 0, w * f, h * f);
    if (f == 2) {
      // Only at factor 2 is libyuv's bilinear enlargement compared, and it must match exactly.
      EXPECT_EQ(yuvBox(src.img.plane[0], src.img.stride[0], w, h, 2 * w, 2 * h, libyuv::kFilterBilinear), ours)
          << "libyuv bilinear 2x up";
    }
    // The Mat wraps the source plane with its stride; no copy is made.
    cv::Mat in(h, w, CV_8UC1, src.img.plane[0], src.img.stride[0]), cvOut;
    cv::resize(in, cvOut, cv::Size(w * f, h * f), 0, 0, cv::INTER_LINEAR);
    int worst = 0;
    for (int y = 0; y < h * f; ++y)
      for (int x = 0; x < w * f; ++x)
        worst = std::max(worst, std::abs((int)cvOut.at<uint8_t>(y, x) - (int)ours[(size_t)y * w * f + x]));
    // OpenCV may differ by at most one per byte at each factor.
    EXPECT_LE(worst, 1) << "factor " << f;
  }
}

TEST_F(ResampleTest, SemiPlanarEnlargedPlaneByPlane) {
  const int w = 12, h = 8;
  Img src(w, h, KEL_COM_PF_YUV420_SEMIPLANAR), dst(2 * w, 2 * h, KEL_COM_PF_YUV420_SEMIPLANAR);
  src.randomize(3);
  ASSERT_EQ(KEL_COM_OK, kel_com_Resample_expand(&ctx_, nullptr, nullptr, &dst.img, &src.img));
  // The chroma rows are w bytes, that is w / 2 pairs of two bytes, for h / 2 rows.
  const std::vector<uint8_t> luma = tight(src, 0, w, h), chroma = tight(src, 1, w, h / 2);
  int bad = 0;
  for (int Y = 0; Y < 2 * h; ++Y)
    for (int X = 0; X < 2 * w; ++X) bad += dst.row(Y)[X] != modelSample(luma, w, h, 1, 0, 2, X, Y);
  // The destination chroma plane has w pairs and h rows, so X counts pairs and each pair's two
  // bytes are modelled as separate channels of a w / 2 by h / 2 source.
  for (int Y = 0; Y < h; ++Y)
    for (int X = 0; X < w; ++X)
      for (int c = 0; c < 2; ++c)
        bad += dst.row(Y, 1)[2 * X + c] != modelSample(chroma, w / 2, h / 2, 2, c, 2, X, Y);
  EXPECT_EQ(0, bad);
}

TEST_F(ResampleTest, SchedulerCountDoesNotChangeBytes) {
  kel_test::Scheduler sched(&ctx_, 4);
  kel_test::Pool pool(&ctx_, 4, 16);
  // Odd source sizes, with a reduction of about ten times and an exact 2x enlargement.
  Img src(203, 151, KEL_COM_PF_UINT8), a(20, 15, KEL_COM_PF_UINT8), b(20, 15, KEL_COM_PF_UINT8);
  Img up1(406, 302, KEL_COM_PF_UINT8), up2(406, 302, KEL_COM_PF_UINT8);
  src.randomize(1);
  ASSERT_EQ(KEL_COM_OK, kel_com_Resample_reduce(&ctx_, nullptr, nullptr, &a.img, &src.img));
  // The same reduction with and without pool and scheduler must give identical bytes.
  ASSERT_EQ(KEL_COM_OK, kel_com_Resample_reduce(&ctx_, &pool.p, sched.s.get(), &b.img, &src.img));
  EXPECT_EQ(a.bytes(), b.bytes());
  ASSERT_EQ(KEL_COM_OK, kel_com_Resample_expand(&ctx_, nullptr, nullptr, &up1.img, &src.img));
  ASSERT_EQ(KEL_COM_OK, kel_com_Resample_expand(&ctx_, &pool.p, sched.s.get(), &up2.img, &src.img));
  EXPECT_EQ(up1.bytes(), up2.bytes());
}

TEST_F(ResampleTest, Refusals) {
  // The third argument builds a scheduler that is not running.
  kel_test::Scheduler idle(&ctx_, 2, false);
  Img src(16, 16, KEL_COM_PF_UINT8), half(8, 8, KEL_COM_PF_UINT8), big(9, 8, KEL_COM_PF_UINT8);
  Img pairs(8, 8, KEL_COM_PF_UINT88), up(32, 32, KEL_COM_PF_UINT8);
  src.randomize(2);
  // A known fill lets every refusal be checked to have written nothing.
  memset(half.img.plane[0], 7, (size_t)half.img.stride[0] * 8);
  const std::vector<uint8_t> before = half.bytes();
  // A scheduler that is not running would run no row and report success.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Resample_halve(idle.s.get(), &half.img, &src.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Resample_reduce(&ctx_, nullptr, idle.s.get(), &half.img, &src.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Resample_expand(&ctx_, nullptr, idle.s.get(), &up.img, &src.img));
  // The three refused calls leave the destination byte for byte as it was.
  EXPECT_EQ(before, half.bytes());
  // A destination the source cannot fill, or of another layout, would be read
  // or written past its rows.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Resample_halve(nullptr, &big.img, &src.img));
  // A pair destination does not match the single-channel source's layout.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Resample_halve(nullptr, &pairs.img, &src.img));
  // Quartering 16x16 yields 4x4, not the 8x8 given.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Resample_quarter(nullptr, &half.img, &src.img));
  // Formats without a body: 0, nothing written.
  Img rgb(16, 16, KEL_COM_PF_RGB888);
  EXPECT_EQ(KEL_COM_OK, kel_com_Resample_quarter(nullptr, &half.img, &rgb.img));
  // Halving for 4:2:0 is given single-channel images here.
  EXPECT_EQ(KEL_COM_OK, kel_com_Resample_halveYuv420(nullptr, &half.img, &src.img));
  // The two calls that returned success wrote nothing either.
  EXPECT_EQ(before, half.bytes());
}

}  // namespace
