// kel-test-labels: simd
// The rank filters with their vector bodies against the C row kernels on
// every instruction set this machine runs. The maximum, minimum and median of
// bytes (the median against a plain sort of the nine values): planes and RGB
// at widths 1 to 67 and odd heights, views into larger frames, out of place
// and in place, with the frame around the destination untouched. The four
// selections on packed luma and on floats (NaNs, zeros of both signs,
// infinities and ties among them): widths 1 to 67 in exact-size rows at odd
// addresses with guard bytes after them, in place and out of place as the
// dispatch allows, against the C kernel with no vector body.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/cross_median5.h"
#include "common/filter/max3x3.h"
#include "common/filter/median3x3.h"
#include "common/filter/median_select.h"
#include "common/filter/min3x3.h"
#include "common/filter/rank3x3_family.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

// The reduction without its vector body: the C row kernel alone.
template <bool kMin>
struct PlainExtreme {
  using Single = typename kel_com_filter::Extreme<uint8_t, kMin>::Single;
  using Lane = Single;
  static constexpr int kLanes = 0;
};

// The median of nine by sorting them: no network, no vector body.
struct SortedMedian {
  struct Single {
    static uint8_t window(uint8_t al, uint8_t am, uint8_t ar, uint8_t cl, uint8_t cm, uint8_t cr, uint8_t bl,
                          uint8_t bm, uint8_t br) {
      uint8_t v[9] = {al, am, ar, cl, cm, cr, bl, bm, br};
      std::sort(v, v + 9);
      return v[4];
    }
  };
  using Lane = Single;
  static constexpr int kLanes = 0;
};

typedef kel_com_Status (*RankFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
struct Case {
  const char* name;
  kel_com_PixelFormat format;
  int bpp;
  RankFn fn;
  void (*ref)(const kel_com_Image*, const kel_com_Image*, int32_t, int32_t);
};
const Case kCases[] = {
    {"max Uint8", KEL_COM_PF_UINT8, 1, kel_com_ImageOps_max3x3,
     kel_com_filter::filterRows<kel_com_filter::LayUint8, PlainExtreme<false>>},
    {"min Uint8", KEL_COM_PF_UINT8, 1, kel_com_ImageOps_min3x3,
     kel_com_filter::filterRows<kel_com_filter::LayUint8, PlainExtreme<true>>},
    {"max Rgb888", KEL_COM_PF_RGB888, 3, kel_com_ImageOps_max3x3,
     kel_com_filter::filterRows<kel_com_filter::LayRgb888, PlainExtreme<false>>},
    {"min Rgb888", KEL_COM_PF_RGB888, 3, kel_com_ImageOps_min3x3,
     kel_com_filter::filterRows<kel_com_filter::LayRgb888, PlainExtreme<true>>},
    {"median Uint8", KEL_COM_PF_UINT8, 1, kel_com_ImageOps_median3x3,
     kel_com_filter::filterRows<kel_com_filter::LayUint8, SortedMedian>},
    {"median Rgb888", KEL_COM_PF_RGB888, 3, kel_com_ImageOps_median3x3,
     kel_com_filter::filterRows<kel_com_filter::LayRgb888, SortedMedian>},
};

class Rank3x3Simd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {};
KEL_SIMD_TARGET_SUITE(Rank3x3Simd);

TEST_P(Rank3x3Simd, MatchesTheCRowKernelOnViewsAndInPlace) {
  std::mt19937 rng(33);
  for (const Case& c : kCases) {
    for (int w = 1; w <= 67; ++w) {
      for (int h : {1, 2, 5, 9}) {
        kel_com_Image srcFrame, src, dstFrame, dst, want;
        ASSERT_TRUE(kel_test::randomFrameView(&srcFrame, &src, &ctx_, c.format, w, h, 1, 1, 3, 2, rng));
        ASSERT_TRUE(kel_test::randomFrameView(&dstFrame, &dst, &ctx_, c.format, w, h, 2, 1, 3, 2, rng));
        kel_com_Image_init(&want, &ctx_);
        ASSERT_EQ(kel_com_Image_create(&want, w, h, nullptr, c.format), KEL_COM_OK);
        std::vector<uint8_t> around(dstFrame.plane[0],
                                    dstFrame.plane[0] + static_cast<size_t>(dstFrame.stride[0]) * dstFrame.height);
        c.ref(&want, &src, 0, h);
        ASSERT_EQ(c.fn(&ops_, &dst, &src), KEL_COM_OK);
        ASSERT_EQ(c.fn(&ops_, &src, &src), KEL_COM_OK);  // in place
        const size_t bytes = static_cast<size_t>(w) * c.bpp;
        for (int y = 0; y < h; ++y) {
          const uint8_t* expect = want.plane[0] + y * want.stride[0];
          ASSERT_EQ(memcmp(dst.plane[0] + y * dst.stride[0], expect, bytes), 0)
              << c.name << " " << w << "x" << h << " row " << y;
          ASSERT_EQ(memcmp(src.plane[0] + y * src.stride[0], expect, bytes), 0)
              << c.name << " in place " << w << "x" << h << " row " << y;
          memcpy(&around[(y + 1) * dstFrame.stride[0] + 2 * c.bpp], expect, bytes);
        }
        ASSERT_EQ(memcmp(dstFrame.plane[0], around.data(), around.size()), 0) << c.name << " " << w << "x" << h;
        for (kel_com_Image* img : {&want, &dst, &dstFrame, &src, &srcFrame}) kel_com_Image_destroy(img);
      }
    }
  }
}

// An Op without the selection it names to the vector bodies: the C kernel
// alone.
template <class Op>
struct Plain {
  using Single = typename Op::Single;
  using Lane = typename Op::Lane;
  static constexpr int kLanes = Op::kLanes;
};

template <class L, class Op>
void plainRows(const kel_com_Image* dst, const kel_com_Image* src, int32_t s, int32_t e) {
  kel_com_filter::filterRows<L, Plain<Op>>(dst, src, s, e);
}

template <typename T>
using MedianOp = kel_com_filter::SelectOp<kel_com_filter::Median9, T>;
template <typename T>
using CrossOp = kel_com_filter::SelectOp<kel_com_filter::Cross5, T>;
template <typename T>
using MaxOp = kel_com_filter::Extreme<T, false>;
template <typename T>
using MinOp = kel_com_filter::Extreme<T, true>;

struct LayoutCase {
  const char* name;
  RankFn fn;
  kel_com_PixelFormat src, dst;  // dst == src: in place only, but for FLOAT
  void (*ref)(const kel_com_Image*, const kel_com_Image*, int32_t, int32_t);
};

#define KEL_CASE_(name, fn, s, d, L, Op) \
  {name, fn, KEL_COM_PF_##s, KEL_COM_PF_##d, plainRows<kel_com_filter::Lay##L, Op>}
const LayoutCase kLayoutCases[] = {
    KEL_CASE_("max yuyv", kel_com_ImageOps_max3x3, YUV422_YUYV, YUV422_YUYV, Yuyv, MaxOp<uint8_t>),
    KEL_CASE_("min yvyu", kel_com_ImageOps_min3x3, YUV422_YVYU, YUV422_YVYU, Yuyv, MinOp<uint8_t>),
    KEL_CASE_("max uyvy", kel_com_ImageOps_max3x3, YUV422_UYVY, YUV422_UYVY, Uyvy, MaxOp<uint8_t>),
    KEL_CASE_("min vyuy", kel_com_ImageOps_min3x3, YUV422_VYUY, YUV422_VYUY, Uyvy, MinOp<uint8_t>),
    KEL_CASE_("max u8<-yuyv", kel_com_ImageOps_max3x3, YUV422_YUYV, UINT8, Uint8FromYuyv, MaxOp<uint8_t>),
    KEL_CASE_("min u8<-uyvy", kel_com_ImageOps_min3x3, YUV422_UYVY, UINT8, Uint8FromUyvy, MinOp<uint8_t>),
    KEL_CASE_("median yuyv", kel_com_ImageOps_median3x3, YUV422_YUYV, YUV422_YUYV, Yuyv, MedianOp<uint8_t>),
    KEL_CASE_("median vyuy", kel_com_ImageOps_median3x3, YUV422_VYUY, YUV422_VYUY, Uyvy, MedianOp<uint8_t>),
    KEL_CASE_("median u8<-yvyu", kel_com_ImageOps_median3x3, YUV422_YVYU, UINT8, Uint8FromYuyv, MedianOp<uint8_t>),
    KEL_CASE_("median u8<-uyvy", kel_com_ImageOps_median3x3, YUV422_UYVY, UINT8, Uint8FromUyvy, MedianOp<uint8_t>),
    KEL_CASE_("cross yuyv", kel_com_ImageOps_crossMedian5, YUV422_YUYV, YUV422_YUYV, Yuyv, CrossOp<uint8_t>),
    KEL_CASE_("cross uyvy", kel_com_ImageOps_crossMedian5, YUV422_UYVY, YUV422_UYVY, Uyvy, CrossOp<uint8_t>),
    KEL_CASE_("cross u8<-yvyu", kel_com_ImageOps_crossMedian5, YUV422_YVYU, UINT8, Uint8FromYuyv, CrossOp<uint8_t>),
    KEL_CASE_("cross u8<-vyuy", kel_com_ImageOps_crossMedian5, YUV422_VYUY, UINT8, Uint8FromUyvy, CrossOp<uint8_t>),
    KEL_CASE_("cross uyv", kel_com_ImageOps_crossMedian5, YUV444_UYV, YUV444_UYV, Yuv444Uyv, CrossOp<uint8_t>),
    KEL_CASE_("cross vuy", kel_com_ImageOps_crossMedian5, YUV444_VUY, YUV444_VUY, Yuv444Uvy, CrossOp<uint8_t>),
    KEL_CASE_("max float", kel_com_ImageOps_max3x3, FLOAT, FLOAT, Float, MaxOp<float>),
    KEL_CASE_("min float", kel_com_ImageOps_min3x3, FLOAT, FLOAT, Float, MinOp<float>),
    KEL_CASE_("median float", kel_com_ImageOps_median3x3, FLOAT, FLOAT, Float, MedianOp<float>),
    KEL_CASE_("cross float", kel_com_ImageOps_crossMedian5, FLOAT, FLOAT, Float, CrossOp<float>),
};
#undef KEL_CASE_

// Bytes a row of w pixels takes (rowBytes) and is laid out for (stride):
// packed 4:2:2 rows run to the end of the last pixel pair.
int32_t rowBytes(kel_com_PixelFormat f, int32_t w) {
  switch (f) {
    case KEL_COM_PF_UINT8: return w;
    case KEL_COM_PF_FLOAT: return 4 * w;
    case KEL_COM_PF_YUV444_UYV: case KEL_COM_PF_YUV444_VUY: return 3 * w;
    default: return 2 * w;
  }
}
int32_t strideOf(kel_com_PixelFormat f, int32_t w) {
  return rowBytes(f, w) + (f >= KEL_COM_PF_YUV422_YUYV && f <= KEL_COM_PF_YUV422_VYUY && (w & 1) ? 2 : 0);
}

// Rows over a guarded buffer: an image with the format's tight strides.
kel_com_Image wrap(kel_test::GuardedRows* rows, int32_t w, int32_t h, kel_com_PixelFormat f, kel_com_MemCtx* ctx) {
  kel_com_Image img;
  kel_com_Image_init(&img, ctx);
  EXPECT_EQ(kel_com_Image_create(&img, w, h, rows->data(), f), KEL_COM_OK);
  EXPECT_EQ(img.stride[0], rows->stride());
  return img;
}

// Source bytes: random, or for FLOAT special values, NaNs in every second
// image.
void fillSource(kel_test::GuardedRows* rows, kel_com_PixelFormat f, int32_t w, int32_t h, bool nans,
                std::mt19937& rng) {
  kel_test::randomBytes(rng, rows->data(), rows->bytes());
  if (f != KEL_COM_PF_FLOAT) return;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t u = kel_test::specialFloatBits(rng, nans);
      memcpy(rows->row(y) + 4 * x, &u, 4);
    }
}

TEST_P(Rank3x3Simd, PackedLumaAndFloatsMatchTheCKernelInExactRows) {
  std::mt19937 rng(34);
  for (const LayoutCase& c : kLayoutCases) {
    const bool isFloat = c.src == KEL_COM_PF_FLOAT, inPlace = c.dst == c.src;
    for (int32_t w = 1; w <= 67; ++w) {
      for (int32_t h : {1, 2, 5}) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << w << "x" << h);
        const int32_t ss = strideOf(c.src, w), ds = strideOf(c.dst, w);
        const size_t sb = static_cast<size_t>(rowBytes(c.src, w)), db = static_cast<size_t>(rowBytes(c.dst, w));
        kel_test::GuardedRows src(h, ss), want(h, ds);
        fillSource(&src, c.src, w, h, (w + h) % 2 == 1, rng);
        kel_com_Image si = wrap(&src, w, h, c.src, &ctx_), wi = wrap(&want, w, h, c.dst, &ctx_);
        c.ref(&wi, &si, 0, h);
        if (isFloat || !inPlace) {  // out of place
          kel_test::GuardedRows dst(h, ds);
          kel_test::randomBytes(rng, dst.data(), dst.bytes());
          const std::vector<uint8_t> before = dst.all(), source = src.all();
          kel_com_Image di = wrap(&dst, w, h, c.dst, &ctx_);
          ASSERT_EQ(c.fn(&ops_, &di, &si), KEL_COM_OK);
          for (int32_t y = 0; y < h; ++y) {
            ASSERT_EQ(memcmp(dst.row(y), want.row(y), db), 0) << "row " << y;
            ASSERT_EQ(memcmp(dst.row(y) + db, before.data() + 1 + static_cast<size_t>(y) * ds + db, ds - db), 0);
          }
          ASSERT_TRUE(dst.guardIntact());
          ASSERT_TRUE(src.all() == source);
        }
        if (inPlace) {
          const std::vector<uint8_t> before = src.all();
          ASSERT_EQ(c.fn(&ops_, &si, &si), KEL_COM_OK);
          for (int32_t y = 0; y < h; ++y) {
            ASSERT_EQ(memcmp(src.row(y), want.row(y), sb), 0) << "in place, row " << y;
            ASSERT_EQ(memcmp(src.row(y) + sb, before.data() + 1 + static_cast<size_t>(y) * ss + sb, ss - sb), 0);
          }
          ASSERT_TRUE(src.guardIntact());
        }
      }
    }
  }
}

}  // namespace
