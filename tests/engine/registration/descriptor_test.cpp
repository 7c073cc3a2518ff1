// kel-test-libs: kel_opencv
// Patch descriptors: extraction and refusals, sub-pixel tracking of a texture
// shifted by OpenCV's warpAffine, the spiral search order and its tie rule,
// and the serialised forms.
#include "engine/registration/descriptor.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/registration/corners.h"

namespace {

// A UINT8 image record borrowing a cv::Mat's pixels.
kel_com_Image wrap(cv::Mat& m) {
  kel_com_Image img;
  kel_com_Image_init(&img, nullptr);
  kel_com_ImagePlanes planes;
  planes.one.plane[0] = m.data;
  planes.one.stride[0] = (int32_t)m.step;
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, m.cols, m.rows, &planes, KEL_COM_PF_UINT8));
  return img;
}

cv::Mat make(int w, int h, const std::function<int(int, int)>& f) {
  cv::Mat m(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = (uint8_t)f(x, y);
  return m;
}

// A smooth random texture drawn at four times the resolution: Gaussian-blurred
// noise stretched to most of the byte range. Shifted copies are warped at that
// resolution, where OpenCV's cubic interpolation (whose coordinates are cut
// to 1/32 of a pixel there, 1/128 here) is far more exact than the tracking
// under test, and both images are then reduced by 4 x 4 box averages. The
// reduction commutes with the shift, so the current image is the reference
// moved by exactly (dx, dy) low-resolution pixels.
class Scene {
 public:
  Scene(int w, int h, unsigned seed, double sigma) {
    cv::Mat noise(4 * h, 4 * w, CV_32FC1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int y = 0; y < noise.rows; ++y)
      for (int x = 0; x < noise.cols; ++x) noise.at<float>(y, x) = u(rng);
    cv::GaussianBlur(noise, hi_, cv::Size(0, 0), 4 * sigma, 4 * sigma, cv::BORDER_REFLECT);
    cv::normalize(hi_, hi_, 10, 245, cv::NORM_MINMAX);
  }
  cv::Mat reference() const { return reduce(hi_); }
  // Content moved by (dx, dy): cur(x, y) = ref(x - dx, y - dy).
  cv::Mat shifted(double dx, double dy) const {
    cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, 4 * dx, 0, 1, 4 * dy), out;
    cv::warpAffine(hi_, out, m, hi_.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    return reduce(out);
  }

 private:
  static cv::Mat reduce(const cv::Mat& hi) {
    cv::Mat lo, bytes;
    cv::resize(hi, lo, cv::Size(hi.cols / 4, hi.rows / 4), 0, 0, cv::INTER_AREA);
    lo.convertTo(bytes, CV_8UC1);  // rounds to nearest
    return bytes;
  }
  cv::Mat hi_;
};

kel_vc_DescriptorOps opsOf(uint32_t kind) {
  kel_vc_DescriptorOps ops;
  EXPECT_EQ(KEL_COM_OK, kel_vc_DescriptorOps_init(&ops, kind));
  return ops;
}

const int32_t kQ = 32768;

TEST(DescriptorOps, TablePerKind) {
  const int sizes[] = {136, 68, 140, 68, 140};
  for (uint32_t kind = 0; kind < 5; ++kind) {
    kel_vc_DescriptorOps ops = opsOf(kind);
    EXPECT_EQ(sizes[kind], ops.getSerializedSize()) << kind;
    EXPECT_TRUE(ops.extract && ops.search && ops.write && ops.read) << kind;
  }
  kel_vc_DescriptorOps ops = opsOf(1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DescriptorOps_init(&ops, 5));
  EXPECT_TRUE(!ops.extract && !ops.search && !ops.getSerializedSize && !ops.write && !ops.read);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DescriptorOps_init(nullptr, 0));
  EXPECT_GE(sizeof(kel_vc_DescriptorSlot), sizeof(kel_vc_AdaptiveDescriptor));
}

TEST(GradientPatch, ExtractionSumsAndRefusals) {
  cv::Mat tex = Scene(40, 40, 7, 2.0).reference();
  kel_com_Image img = wrap(tex);
  kel_vc_DescriptorOps ops = opsOf(0);
  kel_vc_GradientPatch p;
  ASSERT_EQ(KEL_COM_OK, ops.extract(&p, &img, 20, 20, 0));
  // cx telescopes along each row to the products at the patch ends, cy along
  // the columns: an identity independent of the per-pixel sum.
  auto I = [&](int x, int y) { return (int)tex.at<uint8_t>(y, x); };
  int cx = 0, cy = 0, gxx = 0, gyy = 0;
  for (int r = -3; r <= 3; ++r) {
    cx += I(16, 20 + r) * I(17, 20 + r) - I(23, 20 + r) * I(24, 20 + r);
    cy += I(20 + r, 16) * I(20 + r, 17) - I(20 + r, 23) * I(20 + r, 24);
  }
  for (int i = 0; i < 49; ++i) {
    gxx += p.gradient[2 * i] * p.gradient[2 * i];
    gyy += p.gradient[2 * i + 1] * p.gradient[2 * i + 1];
  }
  EXPECT_EQ(32 * cx, p.cx);
  EXPECT_EQ(32 * cy, p.cy);
  EXPECT_EQ(gxx / 2, p.ax);
  EXPECT_EQ(gyy / 2, p.ay);
  EXPECT_EQ(I(16, 17) - I(18, 17), p.gradient[0]);  // left minus right at (17, 17)
  EXPECT_EQ(I(17, 16) - I(17, 18), p.gradient[1]);  // upper minus lower

  // The 9 x 9 pixels read must lie inside the image.
  EXPECT_EQ(KEL_COM_OK, ops.extract(&p, &img, 4, 35, 0));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, ops.extract(&p, &img, 3, 20, 0));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, ops.extract(&p, &img, 36, 20, 0));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, ops.extract(&p, &img, 20, 36, 0));

  struct Case {
    const char* why;
    std::function<int(int, int)> f;
    kel_com_Status status;
  } cases[] = {
      {"vertical step edge: no vertical gradient", [](int x, int) { return x < 20 ? 50 : 200; }, KEL_COM_ERROR_FAILED},
      {"horizontal step edge", [](int, int y) { return y < 20 ? 50 : 200; }, KEL_COM_ERROR_FAILED},
      {"flat", [](int, int) { return 90; }, KEL_COM_ERROR_FAILED},
      {"faint ramp below 32 in both", [](int x, int y) { return 100 + (x + y) / 8; }, KEL_COM_ERROR_FAILED},
      {"isotropic blob", [](int x, int y) { return 255 - ((x - 20) * (x - 20) + (y - 20) * (y - 20)); },
       KEL_COM_OK},
      {"corner of a bright quadrant", [](int x, int y) { return x >= 20 && y >= 20 ? 220 : 30; }, KEL_COM_OK},
  };
  for (const Case& c : cases) {
    cv::Mat m = make(40, 40, c.f);
    kel_com_Image im = wrap(m);
    EXPECT_EQ(c.status, ops.extract(&p, &im, 20, 20, 0)) << c.why;
  }
}

TEST(GradientPatch, TracksASubPixelShiftWithinOneSixteenthPixel) {
  // The tracked points are the scene's Harris corners, as registration picks
  // them, started at their reference positions.
  const Scene scene(96, 96, 3, 1.0);
  cv::Mat ref = scene.reference();
  kel_com_Image refImg = wrap(ref);
  kel_vc_FeatureList corners;
  ASSERT_EQ(KEL_COM_OK, kel_vc_FeatureList_init(&corners, 16, nullptr));
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&corners, &refImg, 16, 7, 0, 0x4000, 4));
  ASSERT_EQ(16, corners.count);
  kel_vc_DescriptorOps ops = opsOf(0);
  auto track = [&](const kel_com_Image& cur, int i, double* ex, double* ey) {
    const kel_vc_Feature& f = corners.items[i];
    kel_vc_GradientPatch p;
    if (ops.extract(&p, &refImg, f.x, f.y, 0) != KEL_COM_OK) return false;
    int32_t x = f.x * kQ, y = f.y * kQ, radius = 3;
    EXPECT_EQ(KEL_COM_OK, ops.search(&p, &cur, &x, &y, &radius, nullptr));
    EXPECT_NE(KEL_VC_DESCRIPTOR_LOST, x) << f.x << "," << f.y;
    EXPECT_EQ(0, x & 1023);  // whole 1/32 pixels
    *ex = x / double(kQ) - f.x;
    *ey = y / double(kQ) - f.y;
    return true;
  };

  // The shift (0.3, -0.2) of a smooth scene: every corner within 1/16.
  cv::Mat cur = scene.shifted(0.3, -0.2);
  kel_com_Image curImg = wrap(cur);
  int tracked = 0;
  for (int i = 0; i < corners.count; ++i) {
    double ex, ey;
    if (!track(curImg, i, &ex, &ey)) continue;
    ++tracked;
    EXPECT_NEAR(0.3, ex, 1.0 / 16) << corners.items[i].x << "," << corners.items[i].y;
    EXPECT_NEAR(-0.2, ey, 1.0 / 16) << corners.items[i].x << "," << corners.items[i].y;
  }
  EXPECT_GE(tracked, 12);

  // Over shifts of up to 1.7 pixels the steps of 1/32 stop within one or two
  // of them: nearly all within 1/16, the mean error under 1/32, none lost.
  int within = 0, total = 0;
  double sum = 0;
  for (double dy = -1.6; dy <= 1.7; dy += 0.55)
    for (double dx = -1.7; dx <= 1.7; dx += 0.3) {
      cv::Mat c = scene.shifted(dx, dy);
      kel_com_Image ci = wrap(c);
      for (int i = 0; i < corners.count; ++i) {
        double ex, ey;
        if (!track(ci, i, &ex, &ey)) continue;
        const double e = std::max(std::fabs(ex - dx), std::fabs(ey - dy));
        ++total;
        within += e <= 1.0 / 16;
        sum += e;
        EXPECT_LT(e, 0.125) << dx << "," << dy << " at " << corners.items[i].x << "," << corners.items[i].y;
      }
    }
  EXPECT_GE(within, total * 95 / 100) << within << " of " << total;
  EXPECT_LT(sum / total, 1.0 / 32);
  kel_vc_FeatureList_destroy(&corners);
}

TEST(GradientPatch, LostPoints) {
  const Scene scene(48, 48, 3, 1.5);
  cv::Mat ref = scene.reference(), far = scene.shifted(2.6, 0.0);
  kel_com_Image refImg = wrap(ref), farImg = wrap(far);
  kel_vc_DescriptorOps ops = opsOf(0);
  kel_vc_GradientPatch p;
  ASSERT_EQ(KEL_COM_OK, ops.extract(&p, &refImg, 24, 24, 0));
  struct Case {
    const char* why;
    int32_t x, y, radius;
    const kel_com_Image* img;
  } cases[] = {
      {"start origin left of the image", 2 * kQ, 24 * kQ, 3, &refImg},
      {"start origin below the image", 24 * kQ, 45 * kQ, 3, &refImg},
      {"a shift of 2.6 pixels with radius 1 leaves the range", 24 * kQ, 24 * kQ, 1, &farImg},
      {"negative start", -kQ, 24 * kQ, 3, &refImg},
  };
  for (const Case& c : cases) {
    int32_t x = c.x, y = c.y, r = c.radius;
    EXPECT_EQ(KEL_COM_OK, ops.search(&p, c.img, &x, &y, &r, nullptr)) << c.why;
    EXPECT_EQ(KEL_VC_DESCRIPTOR_LOST, x) << c.why;
    EXPECT_EQ(KEL_VC_DESCRIPTOR_LOST, y) << c.why;
  }
  // The same shift with radius 3 is found.
  int32_t x = 24 * kQ, y = 24 * kQ, r = 3;
  ops.search(&p, &farImg, &x, &y, &r, nullptr);
  EXPECT_NEAR(26.6, x / double(kQ), 1.0 / 16);

  // A record whose curvatures are 0 (read from outside) ends without a crash.
  kel_vc_GradientPatch zero = p;
  zero.ax = zero.ay = 0;
  x = 24 * kQ;
  y = 24 * kQ;
  EXPECT_EQ(KEL_COM_OK, ops.search(&zero, &farImg, &x, &y, &r, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, ops.search(&p, &farImg, &x, nullptr, &r, nullptr));
}

TEST(GreyPatch, ExtractionMeanAndBorders) {
  cv::Mat flat = make(20, 20, [](int, int) { return 200; });
  kel_com_Image img = wrap(flat);
  kel_vc_DescriptorOps ops = opsOf(1);
  kel_vc_GreyPatch p;
  ASSERT_EQ(KEL_COM_OK, ops.extract(&p, &img, 10, 10, 0));
  EXPECT_EQ(13107200, p.mean);  // 9800 * 1337 + ((9800 * 15381) >> 15) = 200 * 65536
  for (int v : {0, 1, 127, 255}) {
    cv::Mat m = make(20, 20, [&](int, int) { return v; });
    kel_com_Image im = wrap(m);
    ASSERT_EQ(KEL_COM_OK, ops.extract(&p, &im, 10, 10, 0));
    EXPECT_EQ(v * 65536, p.mean) << v;
  }
  // 3 <= x < w - 3: x = 3 and 16 are accepted, 2 and 17 refused.
  EXPECT_EQ(KEL_COM_OK, ops.extract(&p, &img, 3, 16, 0));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, ops.extract(&p, &img, 2, 10, 0));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, ops.extract(&p, &img, 17, 10, 0));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, ops.extract(&p, &img, 10, 17, 0));
  // Flat patches are accepted: there is no contrast test.
  cv::Mat tex = Scene(20, 20, 1, 1.5).reference();
  kel_com_Image texImg = wrap(tex);
  ASSERT_EQ(KEL_COM_OK, ops.extract(&p, &texImg, 5, 6, 0));
  EXPECT_EQ(0, std::memcmp(p.pixels, tex.ptr<uint8_t>(3) + 2, 7));
  EXPECT_EQ(0, std::memcmp(p.pixels + 42, tex.ptr<uint8_t>(9) + 2, 7));
}

TEST(GreyPatch, SearchFindsWholePixelShiftsAndRatesThem) {
  const Scene scene(48, 48, 5, 1.5);
  cv::Mat ref = scene.reference();
  kel_com_Image refImg = wrap(ref);
  kel_vc_DescriptorOps ops1 = opsOf(1), ops3 = opsOf(3);
  kel_vc_GreyPatch p;
  ASSERT_EQ(KEL_COM_OK, ops3.extract(&p, &refImg, 24, 24, 0));
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      cv::Mat cur = scene.shifted(dx, dy);
      // A brightness offset changes nothing: the cost is zero-mean.
      cur += cv::Scalar(10);
      kel_com_Image curImg = wrap(cur);
      int32_t x = 24 * kQ + 5000, y = 24 * kQ + 31000, r = 2, conf = -1;
      ASSERT_EQ(KEL_COM_OK, ops3.search(&p, &curImg, &x, &y, &r, &conf));
      EXPECT_EQ((24 + dx) * kQ, x) << dx << "," << dy;
      EXPECT_EQ((24 + dy) * kQ, y) << dx << "," << dy;
      EXPECT_GT(conf, 0);
      EXPECT_LE(conf, 255);
      int32_t conf1 = -7;
      x = 24 * kQ;
      y = 24 * kQ;
      ASSERT_EQ(KEL_COM_OK, ops1.search(&p, &curImg, &x, &y, &r, &conf1));
      EXPECT_EQ((24 + dx) * kQ, x);
      EXPECT_EQ(-7, conf1);  // kind 1 writes no confidence
    }
  // Radius 0 visits the centre only; the second cost stays at 49 * 2^24.
  int32_t x = 24 * kQ, y = 24 * kQ, r = 0, conf = -1;
  ASSERT_EQ(KEL_COM_OK, ops3.search(&p, &refImg, &x, &y, &r, &conf));
  EXPECT_EQ(24 * kQ, x);
  EXPECT_EQ(255, conf);
}

TEST(GreyPatch, StartsNearTheBorderStayWhereTheyAre) {
  cv::Mat tex = Scene(30, 30, 9, 1.5).reference();
  kel_com_Image img = wrap(tex);
  kel_vc_DescriptorOps ops = opsOf(3);
  kel_vc_GreyPatch p;
  ASSERT_EQ(KEL_COM_OK, ops.extract(&p, &img, 10, 10, 0));
  struct Case {
    int32_t x, y, r;
  } cases[] = {{3, 12, 2}, {4, 12, 2}, {12, 4, 2}, {25, 12, 2}, {12, 25, 2}, {12, 12, -1}};
  for (const Case& c : cases) {
    int32_t x = c.x * kQ + 123, y = c.y * kQ + 456, r = c.r, conf = -1;
    EXPECT_EQ(KEL_COM_OK, ops.search(&p, &img, &x, &y, &r, &conf));
    EXPECT_EQ(c.x * kQ + 123, x) << c.x << "," << c.y;
    EXPECT_EQ(c.y * kQ + 456, y);
    EXPECT_EQ(-1, conf);
  }
  // x0 - 3 >= r and x0 + r + 3 < w exactly: the search runs.
  for (int32_t x0 : {5, 24}) {
    int32_t x = x0 * kQ, y = 12 * kQ, r = 2, conf = -1;
    ops.search(&p, &img, &x, &y, &r, &conf);
    EXPECT_NE(-1, conf) << x0;
  }
}

// The spiral of radius 2, as the search must visit it.
const int kSpiral[25][2] = {{0, 0},  {1, 0},  {1, 1},  {0, 1},   {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1},
                            {2, -1}, {2, 0},  {2, 1},  {2, 2},   {1, 2},  {0, 2},  {-1, 2},  {-2, 2}, {-2, 1},
                            {-2, 0}, {-2, -1}, {-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}};

TEST(GreyPatch, SpiralOrderDecidesTies) {
  // A flat patch has cost 0 at every flat candidate, whatever its level. On
  // noise with a flat 8 x 7 or 7 x 8 area, exactly two neighbouring candidates
  // are flat; the one visited first must win, with confidence 0. Doing this
  // for every consecutive pair of the expected spiral fixes the whole order.
  cv::Mat flat = make(40, 40, [](int, int) { return 77; });
  kel_com_Image flatImg = wrap(flat);
  kel_vc_DescriptorOps ops = opsOf(3);
  kel_vc_GreyPatch p;
  ASSERT_EQ(KEL_COM_OK, ops.extract(&p, &flatImg, 20, 20, 0));
  std::mt19937 rng(99u);
  for (int i = 0; i + 1 < 25; ++i) {
    cv::Mat cur = make(40, 40, [&](int, int) { return (int)(rng() >> 24); });
    for (int k : {i, i + 1})
      cur(cv::Rect(20 + kSpiral[k][0] - 3, 20 + kSpiral[k][1] - 3, 7, 7)).setTo(cv::Scalar(150));
    kel_com_Image curImg = wrap(cur);
    int32_t x = 20 * kQ, y = 20 * kQ, r = 2, conf = -1;
    ASSERT_EQ(KEL_COM_OK, ops.search(&p, &curImg, &x, &y, &r, &conf));
    EXPECT_EQ(20 + kSpiral[i][0], x / kQ) << "pair " << i;
    EXPECT_EQ(20 + kSpiral[i][1], y / kQ) << "pair " << i;
    EXPECT_EQ(0, conf) << "pair " << i;
  }
}

TEST(Adaptive, InnerKindFromStrengthAndRadii) {
  const Scene scene(48, 48, 21, 1.5);
  cv::Mat ref = scene.reference(), cur = scene.shifted(2, 0);
  kel_com_Image refImg = wrap(ref), curImg = wrap(cur);
  struct Case {
    uint32_t kind;
    int strength, inner;
  } cases[] = {{2, 0, 1}, {2, 30, 1}, {2, 31, 0}, {2, 255, 0}, {4, 0, 3}, {4, 50, 3}, {4, 51, 0}, {4, 200, 0}};
  for (const Case& c : cases) {
    kel_vc_DescriptorOps ops = opsOf(c.kind);
    kel_vc_DescriptorSlot slot;
    ASSERT_EQ(KEL_COM_OK, ops.extract(&slot, &refImg, 24, 24, c.strength));
    EXPECT_EQ(c.inner, slot.adaptive.innerKind) << c.kind << "/" << c.strength;
    // radii[0] serves an inner gradient patch, radii[1] a grey one.
    const int32_t radiiFor[2][2] = {{3, 0}, {0, 3}};
    const int32_t* good = radiiFor[c.inner == 0 ? 0 : 1];
    const int32_t* bad = radiiFor[c.inner == 0 ? 1 : 0];
    int32_t x = 24 * kQ, y = 24 * kQ, conf = -1;
    ASSERT_EQ(KEL_COM_OK, ops.search(&slot, &curImg, &x, &y, good, &conf));
    EXPECT_NEAR(26.0, x / double(kQ), 1.0 / 16) << c.kind << "/" << c.strength;
    EXPECT_EQ(c.inner == 3, conf >= 0);
    x = 24 * kQ;
    y = 24 * kQ;
    ops.search(&slot, &curImg, &x, &y, bad, &conf);
    EXPECT_TRUE(x == KEL_VC_DESCRIPTOR_LOST || x == 24 * kQ) << c.kind << "/" << c.strength;
  }
  // Refused inner extraction is passed on.
  kel_vc_DescriptorSlot slot;
  EXPECT_EQ(KEL_COM_ERROR_FAILED, opsOf(4).extract(&slot, &refImg, 2, 24, 10));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, opsOf(4).extract(&slot, &refImg, 3, 24, 100));
  EXPECT_EQ(KEL_COM_OK, opsOf(4).extract(&slot, &refImg, 3, 24, 10));
}

TEST(Serialisation, GradientRecordRoundTripsWithExtremes) {
  kel_vc_GradientPatch p;
  const int32_t extremes[] = {-256, 255, -255, 254, -1, 0, 1, -128, 127, 128, -129};
  for (int i = 0; i < 98; ++i) p.gradient[i] = extremes[i % 11] + (i % 11 == 5 ? i : 0);
  p.cx = INT32_MIN;
  p.cy = INT32_MAX;
  p.ax = 0;
  p.ay = 123456789;
  kel_vc_DescriptorOps ops = opsOf(0);
  uint8_t buf[136 + 8];
  std::memset(buf, 0xA5, sizeof buf);
  ASSERT_EQ(KEL_COM_OK, ops.write(&p, buf, -32768, 32767, -1));
  EXPECT_EQ(0xA5, buf[6]);  // padding is not written
  EXPECT_EQ(0xA5, buf[136]);
  int16_t x16;
  std::memcpy(&x16, buf, 2);
  EXPECT_EQ(-32768, x16);
  int32_t cx;
  std::memcpy(&cx, buf + 8, 4);
  EXPECT_EQ(INT32_MIN, cx);
  // Bits 1..8 of value 0 (-256) in byte 24; bit 0 of values 0..6 in byte 122,
  // value 0 in bit 6: -256, 255, -255, 254, -1, 5, 1 have bit 0 = 0,1,1,0,1,1,1.
  EXPECT_EQ(0x80, buf[24]);
  EXPECT_EQ(0x7F, buf[25]);
  EXPECT_EQ(0x37, buf[122]);
  kel_vc_GradientPatch q;
  std::memset(&q, 0, sizeof q);
  int32_t x = 0, y = 0, score = 0;
  ASSERT_EQ(KEL_COM_OK, ops.read(&q, &x, &y, &score, buf));
  EXPECT_EQ(0, std::memcmp(&p, &q, sizeof p));
  EXPECT_EQ(-32768, x);
  EXPECT_EQ(32767, y);
  EXPECT_EQ(-1, score);
  // Positions beyond 16 bits keep their low 16 bits, sign-extended.
  ops.write(&p, buf, 0x18000, 70000, 255);
  ops.read(&q, &x, &y, &score, buf);
  EXPECT_EQ(-32768, x);
  EXPECT_EQ(70000 - 65536, y);
  EXPECT_EQ(255, score);
}

TEST(Serialisation, GreyAndAdaptiveForms) {
  cv::Mat tex = Scene(30, 30, 4, 1.5).reference();
  kel_com_Image img = wrap(tex);
  kel_vc_DescriptorOps grey = opsOf(3), adaptive = opsOf(4);
  kel_vc_GreyPatch p;
  ASSERT_EQ(KEL_COM_OK, grey.extract(&p, &img, 12, 12, 0));
  uint8_t buf[68];
  ASSERT_EQ(KEL_COM_OK, grey.write(&p, buf, INT32_MIN, INT32_MAX, -5));
  EXPECT_EQ(INT32_MIN, p.x);  // the record keeps what it was written with
  EXPECT_EQ(-5, p.score);
  EXPECT_EQ(0, std::memcmp(buf, p.pixels, 49));
  int32_t v[4];
  std::memcpy(v, buf + 52, 16);
  EXPECT_EQ(INT32_MIN, v[0]);
  EXPECT_EQ(INT32_MAX, v[1]);
  EXPECT_EQ(-5, v[2]);
  EXPECT_EQ(p.mean, v[3]);
  kel_vc_GreyPatch q;
  int32_t x, y, score;
  ASSERT_EQ(KEL_COM_OK, grey.read(&q, &x, &y, &score, buf));
  EXPECT_EQ(0, std::memcmp(q.pixels, p.pixels, 49));
  EXPECT_EQ(p.mean, q.mean);
  EXPECT_EQ(INT32_MIN, x);
  EXPECT_EQ(INT32_MAX, q.y);

  // Kind 4 with a weak corner: inner kind 3 in four bytes, the 68-byte grey
  // form, 68 bytes of padding.
  kel_vc_DescriptorSlot slot, back;
  ASSERT_EQ(KEL_COM_OK, adaptive.extract(&slot, &img, 12, 12, 20));
  uint8_t abuf[140];
  ASSERT_EQ(KEL_COM_OK, adaptive.write(&slot, abuf, 12, 13, 99));
  int32_t kind;
  std::memcpy(&kind, abuf, 4);
  EXPECT_EQ(3, kind);
  EXPECT_EQ(0, std::memcmp(abuf + 4, buf, 49));
  std::memcpy(v, abuf + 4 + 52, 16);
  EXPECT_EQ(12, v[0]);
  EXPECT_EQ(13, v[1]);
  EXPECT_EQ(99, v[2]);
  std::memset(&back, 0, sizeof back);
  ASSERT_EQ(KEL_COM_OK, adaptive.read(&back, &x, &y, &score, abuf));
  EXPECT_EQ(3, back.adaptive.innerKind);
  EXPECT_EQ(13, y);
  EXPECT_EQ(0, std::memcmp(back.adaptive.inner.grey.pixels, slot.adaptive.inner.grey.pixels, 49));

  // Kind 4 with a strong corner carries a gradient record.
  cv::Mat blob = make(30, 30, [](int x, int y) { return 255 - ((x - 12) * (x - 12) + (y - 12) * (y - 12)); });
  kel_com_Image blobImg = wrap(blob);
  ASSERT_EQ(KEL_COM_OK, adaptive.extract(&slot, &blobImg, 12, 12, 200));
  ASSERT_EQ(KEL_COM_OK, adaptive.write(&slot, abuf, 1, 2, 3));
  std::memcpy(&kind, abuf, 4);
  EXPECT_EQ(0, kind);
  ASSERT_EQ(KEL_COM_OK, adaptive.read(&back, &x, &y, &score, abuf));
  EXPECT_EQ(0, std::memcmp(&back.adaptive.inner.gradient, &slot.adaptive.inner.gradient,
                           sizeof(kel_vc_GradientPatch)));

  // Inner kinds that extraction never makes are refused, the record untouched.
  for (int32_t bad : {2, 4, 5, -1, 0x7FFFFFFF}) {
    std::memcpy(abuf, &bad, 4);
    kel_vc_DescriptorSlot before = back;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, adaptive.read(&back, &x, &y, &score, abuf)) << bad;
    EXPECT_EQ(0, std::memcmp(&before, &back, sizeof back)) << bad;
  }
}

}  // namespace
