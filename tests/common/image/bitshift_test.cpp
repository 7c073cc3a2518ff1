// kel-test-labels: threads
// Bit shift: the worked cases of every pair, random data against a plain
// reference on every accepted pair and both directions, with and without a
// running scheduler, through strided views.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "common/image/bitshift.h"

namespace {

int bytesOf(int f) { return f == KEL_COM_PF_UINT16 ? 2 : f == KEL_COM_PF_INT32 ? 4 : 1; }

// An image over a caller buffer with a row stride of `pad` extra bytes, so
// the kernels must walk the stride; the whole buffer starts as 0xEE.
struct Img {
  std::vector<uint8_t> buf;
  kel_com_Image img;
  Img(int32_t w, int32_t h, int f, int32_t pad = 0) {
    const int32_t stride = w * bytesOf(f) + pad;
    buf.assign(static_cast<size_t>(stride) * h + 64, 0xEE);
    memset(&img, 0, sizeof img);
    img.width = w, img.height = h, img.format = static_cast<kel_com_PixelFormat>(f);
    img.external = 1, img.plane[0] = buf.data(), img.stride[0] = stride;
    if (f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR)
      img.plane[1] = buf.data() + buf.size() - 32, img.stride[1] = w;  // never read
  }
  uint8_t* row(int32_t y) { return buf.data() + static_cast<size_t>(y) * img.stride[0]; }
  int64_t get(int32_t x, int32_t y) {
    const uint8_t* p = row(y) + bytesOf(img.format) * x;
    switch (bytesOf(img.format)) {
      case 1: return p[0];
      case 2: { uint16_t v; memcpy(&v, p, 2); return v; }
      default: { int32_t v; memcpy(&v, p, 4); return v; }
    }
  }
  void set(int32_t x, int32_t y, int64_t v) {
    uint8_t* p = row(y) + bytesOf(img.format) * x;
    switch (bytesOf(img.format)) {
      case 1: p[0] = static_cast<uint8_t>(v); break;
      case 2: { uint16_t s = static_cast<uint16_t>(v); memcpy(p, &s, 2); break; }
      default: { int32_t s = static_cast<int32_t>(v); memcpy(p, &s, 4); break; }
    }
  }
};

// The plain reference: widen, shift in 64 bits, keep the low bits of the
// destination type.
int64_t reference(int64_t s, int srcFormat, int dstFormat, int32_t n) {
  int64_t v;
  if (n >= 0)
    v = s >> n;  // s is zero-extended for the unsigned types, so >> is logical there
  else
    v = static_cast<int64_t>(static_cast<uint64_t>(s) << -n);
  (void)srcFormat;
  switch (bytesOf(dstFormat)) {
    case 1: return static_cast<uint8_t>(v);
    case 2: return static_cast<uint16_t>(v);
    default: return static_cast<int32_t>(static_cast<uint32_t>(v));
  }
}

kel_com_Status shiftOne(int dstF, int srcF, int64_t sample, int32_t n, int64_t* out) {
  Img d(1, 1, dstF), s(1, 1, srcF);
  s.set(0, 0, sample);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, nullptr);
  const kel_com_Status st = kel_com_ImageOps_shift(&ops, &d.img, &s.img, n);
  *out = d.get(0, 0);
  return st;
}

TEST(BitShift, WorkedCases) {
  struct Case {
    int dst, src;
    int64_t in;
    int32_t n;
    int64_t out;
  } cases[] = {
      {1, 3, 0xABC, 8, 0xA},     {1, 3, 0xABC, 2, 0xAF},   {3, 1, 0xAB, -4, 0xAB0},
      {3, 1, 0xAB, 0, 0xAB},     {3, 3, 65535, -1, 65534}, {1, 4, -256, 4, 240},
      {4, 4, -3, 1, -2},         {1, 1, 0x81, -1, 0x02},   {4, 48, 200, 0, 200},
      {4, 49, 200, -24, static_cast<int32_t>(0xC8000000u)}, {3, 48, 0xFF, -9, 0xFE00},
      {3, 4, -1, 16, 0xFFFF},    {4, 1, 0x80, -24, static_cast<int32_t>(0x80000000u)},
      {4, 4, INT32_MIN, 31, -1}, {4, 4, -5, -1, -10},      {1, 4, 0x12345678, -4, 0x80},
      // Magnitudes of 32 and more shift everything out (the sign stays for an
      // arithmetic right shift).
      {4, 4, -7, 32, -1},        {4, 4, 7, 40, 0},         {3, 3, 0xFFFF, -32, 0},
      {1, 1, 0xFF, INT32_MIN, 0}, {1, 1, 0xFF, INT32_MAX, 0}};
  for (const Case& c : cases) {
    int64_t out = -1;
    EXPECT_EQ(KEL_COM_OK, shiftOne(c.dst, c.src, c.in, c.n, &out)) << c.dst << " " << c.src;
    EXPECT_EQ(c.out, out) << "dst " << c.dst << " src " << c.src << " in " << c.in << " n " << c.n;
  }
}

TEST(BitShift, UnlistedPairsAreRefusedUntouched) {
  const int pairs[][2] = {{5, 5}, {3, 2}, {1, 48}, {48, 1}, {4, 3}, {2, 2}, {0, 0}, {3, 47}};
  for (const auto& p : pairs) {
    Img d(3, 2, p[0]), s(3, 2, p[1]);
    const std::vector<uint8_t> before = d.buf;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_shift(nullptr, &d.img, &s.img, 1))
        << p[0] << " " << p[1];
    EXPECT_EQ(before, d.buf);
  }
  Img d(3, 2, 1), s(3, 2, 1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_shift(nullptr, nullptr, &s.img, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_shift(nullptr, &d.img, nullptr, 1));
  // A source smaller than the destination, or a plane missing, is refused
  // instead of being read past its end.
  Img small(2, 2, 1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_shift(nullptr, &d.img, &small.img, 1));
  s.img.plane[0] = nullptr;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_shift(nullptr, &d.img, &s.img, 1));
  // An empty destination is accepted with nothing written.
  Img e(0, 3, 1);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_shift(nullptr, &e.img, &d.img, 1));
}

struct SchedDeleter {
  void operator()(kel_com_TaskScheduler* s) const {
    kel_com_TaskScheduler_destroy(s);
    delete s;
  }
};

TEST(BitShift, RandomDataMatchesReferenceOnEveryPair) {
  static kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::unique_ptr<kel_com_TaskScheduler, SchedDeleter> sched(new kel_com_TaskScheduler);
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_init(sched.get(), &ctx));
  sched->settings.threads = 4;
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(sched.get()));

  const int pairs[][2] = {{1, 1}, {1, 3}, {1, 4}, {3, 1}, {3, 48}, {3, 49}, {3, 3},
                          {3, 4}, {4, 1}, {4, 48}, {4, 49}, {4, 4}};
  const int32_t shifts[] = {0, 1, 3, 7, 8, 15, 31, -1, -4, -8, -15, -31};
  std::mt19937 rng(12345);
  for (const auto& p : pairs)
    for (int32_t w : {1, 3, 17, 64})
      for (int32_t n : shifts)
        for (int useSched = 0; useSched < 2; ++useSched) {
          const int32_t h = 5;
          Img s(w, h, p[1], 7), d(w, h, p[0], 5);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) s.set(x, y, static_cast<int32_t>(rng()));
          kel_com_ImageOps ops;
          kel_com_ImageOps_init(&ops, &ctx);
          ops.scheduler = useSched ? sched.get() : nullptr;
          ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_shift(&ops, &d.img, &s.img, n));
          for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x)
              ASSERT_EQ(reference(s.get(x, y), p[1], p[0], n), d.get(x, y))
                  << "pair " << p[0] << "/" << p[1] << " w " << w << " n " << n << " at " << x
                  << "," << y << " sched " << useSched;
            // The padding after each row stays untouched.
            for (int32_t b = w * bytesOf(p[0]); b < d.img.stride[0]; ++b) ASSERT_EQ(0xEE, d.row(y)[b]);
          }
        }
}

TEST(BitShift, InPlaceOnEqualTypes) {
  for (int f : {1, 3, 4}) {
    Img a(9, 3, f), ref(9, 3, f);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 9; ++x) a.set(x, y, 1000 * y + 37 * x - 100), ref.set(x, y, 1000 * y + 37 * x - 100);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_shift(nullptr, &a.img, &a.img, 2));
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(reference(ref.get(x, y), f, f, 2), a.get(x, y));
  }
}

}  // namespace
