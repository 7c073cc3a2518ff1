// Line sums in four directions, area sums and area means against a brute-force
// clamped window (64-bit sums taken modulo the destination's width, FLOAT on
// integer samples, where every order of additions is exact), for every
// accepted pair, radii 0 to 8 at and above the minimum line lengths, the column
// stripes at widths 7 and 65, and the same bytes with no scheduler and with 1,
// 2 and 8 workers.
// kel-test-labels: threads
#include "common/filter/line_sum.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tests/common/filter/box_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_box_test::Img;

constexpr int kU8 = KEL_COM_PF_UINT8, kU16 = KEL_COM_PF_UINT16, kI32 = KEL_COM_PF_INT32, kF = KEL_COM_PF_FLOAT,
              kU88 = KEL_COM_PF_UINT88, kU1616 = KEL_COM_PF_UINT1616;

enum Dir { kRows, kColumns, kDiagonal, kAntiDiagonal, kArea };
const int kStep[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};  // (row step, column step)

int64_t get(const kel_com_Image& img, int y, int x) {
  const uint8_t* row = img.plane[0] + y * img.stride[0];
  switch (img.format) {
    case KEL_COM_PF_UINT8: return row[x];
    case KEL_COM_PF_UINT16: { uint16_t v; memcpy(&v, row + 2 * x, 2); return v; }
    case KEL_COM_PF_INT32: { int32_t v; memcpy(&v, row + 4 * x, 4); return v; }
    default: { float v; memcpy(&v, row + 4 * x, 4); return static_cast<int64_t>(v); }
  }
}

// Integer-valued samples; full range except FLOAT (0..255, exact in any order).
void fill(kel_com_Image* img, uint32_t seed) {
  std::mt19937 gen(seed);
  for (int y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + y * img->stride[0];
    for (int x = 0; x < img->width; ++x) {
      const uint32_t v = gen();
      switch (img->format) {
        case KEL_COM_PF_UINT8: row[x] = static_cast<uint8_t>(v); break;
        case KEL_COM_PF_UINT16: { uint16_t s = static_cast<uint16_t>(v); memcpy(row + 2 * x, &s, 2); break; }
        case KEL_COM_PF_INT32: memcpy(row + 4 * x, &v, 4); break;
        default: { float f = static_cast<float>(v & 255); memcpy(row + 4 * x, &f, 4); break; }
      }
    }
  }
}

// The clamped window of one direction: the point p + k*d, k limited to the
// steps that stay inside the image on either side.
int64_t lineRef(const kel_com_Image& s, int dir, int r, int y, int x) {
  const int dy = kStep[dir][0], dx = kStep[dir][1];
  auto steps = [&](int sy, int sx) {  // steps from (y, x) along (sy, sx) inside the image
    int k = 0;
    while (y + (k + 1) * sy >= 0 && y + (k + 1) * sy < s.height && x + (k + 1) * sx >= 0 && x + (k + 1) * sx < s.width &&
           k < 100000)
      ++k;
    return k;
  };
  const int kb = steps(-dy, -dx), kf = steps(dy, dx);
  int64_t t = 0;
  for (int k = -r; k <= r; ++k) {
    const int kk = std::min(std::max(k, -kb), kf);
    t += get(s, y + kk * dy, x + kk * dx);
  }
  return t;
}

int64_t wrap(int64_t v, int format) {
  if (format == kU16) return v & 0xFFFF;
  if (format == kI32) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return v;
}

// Checks dst against the reference of one direction (or the area sum).
void expectSums(const kel_com_Image& dst, const kel_com_Image& src, int dir, int r, const char* what) {
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      int64_t t = 0;
      if (dir == kArea) {
        for (int k = -r; k <= r; ++k) {  // columns of the row sums, both clamped
          const int yy = std::min(std::max(y + k, 0), src.height - 1);
          t += lineRef(src, kRows, r, yy, x);
        }
      } else {
        t = lineRef(src, dir, r, y, x);
      }
      ASSERT_EQ(wrap(t, dst.format), get(dst, y, x))
          << what << " dir " << dir << " r " << r << " at " << y << "," << x << " size " << src.width << "x" << src.height;
    }
}

kel_com_Status runDir(int dir, kel_com_Image* d, kel_com_Image* s, kel_com_Image* tmp, int r,
                      kel_com_TaskScheduler* sched) {
  switch (dir) {
    case kRows: return kel_com_LineSum_rows(d, s, r, sched);
    case kColumns: return kel_com_LineSum_columns(d, s, r, sched);
    case kDiagonal: return kel_com_LineSum_diagonal(d, s, r);
    case kAntiDiagonal: return kel_com_LineSum_antiDiagonal(d, s, r);
    default: return kel_com_LineSum_area(d, s, tmp, r, sched);
  }
}

struct Pair {
  int dst, src;
  bool rowsColumns;  // also accepted by rows and columns
};
const Pair kPairs[] = {{kU16, kU8, true}, {kU16, kU16, true}, {kI32, kU16, true},
                       {kI32, kI32, true}, {kF, kF, true},    {kI32, kU8, false}};

class LineSum : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  kel_com_MemCtx ctx_;
};

TEST_F(LineSum, everyDirectionAndPairEqualsTheClampedWindow) {
  for (const Pair& p : kPairs) {
    for (int r = 0; r <= 8; ++r) {
      // The least sizes every direction serves with its recurrences (rows 2R+1
      // wide, diagonals 2R+2 wide and R+2 high), one beyond, and a line shorter
      // than the window, which is summed directly.
      const int sizes[][2] = {{2 * r + 2, r + 2}, {2 * r + 3, 2 * r + 5}, {std::max(1, r), std::max(1, r / 2)}};
      for (const auto& sz : sizes) {
        Img src(&ctx_, sz[0], sz[1], p.src), dst(&ctx_, sz[0], sz[1], p.dst), tmp(&ctx_, sz[0], sz[1], p.dst);
        fill(&src.i, 1000 * r + sz[0]);
        for (int dir = kRows; dir <= kArea; ++dir) {
          const bool accepted = p.rowsColumns || dir >= kDiagonal;
          const kel_com_Status st = runDir(dir, &dst.i, &src.i, &tmp.i, r, nullptr);
          if (!accepted) {
            EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, st) << dir;
            continue;
          }
          ASSERT_EQ(KEL_COM_OK, st);
          expectSums(dst.i, src.i, dir, r, "pair");
        }
      }
    }
  }
}

TEST_F(LineSum, columnStripesAtWidths7And65AndAnyWorkerCount) {
  // Eight stripes of 8 columns with the last one wider (65), or seven empty
  // stripes and a last one holding all 7 columns: every column summed once.
  kel_test::Scheduler s1(&ctx_, 1), s2(&ctx_, 2), s8(&ctx_, 8);
  for (int w : {7, 65}) {
    for (const Pair& p : kPairs) {
      Img src(&ctx_, w, 23, p.src), tmp(&ctx_, w, 23, p.dst);
      fill(&src.i, w * 7 + p.dst);
      for (int dir = kRows; dir <= kArea; ++dir) {
        if (!p.rowsColumns && dir < kDiagonal) continue;
        std::vector<uint8_t> first;
        for (kel_com_TaskScheduler* sched : {static_cast<kel_com_TaskScheduler*>(nullptr), s1.s.get(), s2.s.get(), s8.s.get()}) {
          Img dst(&ctx_, w, 23, p.dst);
          ASSERT_EQ(KEL_COM_OK, runDir(dir, &dst.i, &src.i, &tmp.i, 3, sched));
          if (first.empty()) {
            expectSums(dst.i, src.i, dir, 3, "stripes");
            first = dst.bytes();
          } else {
            EXPECT_EQ(first, dst.bytes()) << "workers differ, dir " << dir << " width " << w;
          }
        }
      }
    }
  }
}

TEST_F(LineSum, diagonalBandsEqualTheClampedWindowForAnyWorkerCount) {
  // Bands of at least 8 rows, each starting from directly summed first row and
  // column; heights give one band (15), uneven bands (37) and 16 bands (130);
  // FLOAT stays in one band. Widths at the recurrences' least (2R + 2) and
  // wider, radii up to more than a band's height. A scheduler that was never
  // started leaves the bands to the caller.
  kel_test::Scheduler s1(&ctx_, 1), s3(&ctx_, 3), s8(&ctx_, 8), idle(&ctx_, 4, false);
  for (const Pair& p : kPairs)
    for (int r : {0, 2, 9})
      for (int h : {15, 37, 130})
        for (int w : {2 * r + 2, 41}) {
          if (h < r + 2) continue;
          Img src(&ctx_, w, h, p.src);
          fill(&src.i, 31 * r + h + w);
          for (bool anti : {false, true})
            for (kel_com_TaskScheduler* sched :
                 {static_cast<kel_com_TaskScheduler*>(nullptr), s1.s.get(), s3.s.get(), s8.s.get(), idle.s.get()}) {
              Img dst(&ctx_, w, h, p.dst);
              ASSERT_EQ(KEL_COM_OK, kel_com_filter::lineSumDiagonalBands(&dst.i, &src.i, r, anti, sched));
              expectSums(dst.i, src.i, anti ? kAntiDiagonal : kDiagonal, r, "bands");
            }
        }
  Img bytes(&ctx_, 20, 20, kU8), floats(&ctx_, 20, 20, kF);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_filter::lineSumDiagonalBands(&floats.i, &bytes.i, 2, false, s8.s.get()));
}

TEST_F(LineSum, areaMeansRoundWithinOneStepAndKeepConstants) {
  // Each pass rounds (half a step) a mean taken with a truncated Q15 reciprocal
  // (Q31 for the 16-bit columns), which falls short by less than the largest
  // sample times the window over 32768 (2^31); an 8-bit constant comes back
  // unchanged for every radius the 16-bit accumulators serve (up to 63).
  kel_test::Scheduler s2(&ctx_, 2);
  struct Case {
    int format, acc, channels, maxValue;
  } cases[] = {{kU8, kU16, 1, 255}, {kU88, kU1616, 2, 255}, {kU16, kI32, 1, 65535}};
  for (const Case& c : cases) {
    for (int win : {1, 2, 5, 9}) {
      const int w = 30, h = 21;
      Img src(&ctx_, w, h, c.format), tmp(&ctx_, w, h, c.format), dst(&ctx_, w, h, c.format),
          acc(&ctx_, w, 1, c.acc);
      std::mt19937 gen(win);
      auto at = [&](const kel_com_Image& img, int y, int x, int ch) -> int64_t {
        const uint8_t* row = img.plane[0] + y * img.stride[0];
        if (c.format == kU16) { uint16_t v; memcpy(&v, row + 2 * x, 2); return v; }
        return row[x * c.channels + ch];
      };
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < w * c.channels; ++k) {
          uint8_t* row = src.i.plane[0] + y * src.i.stride[0];
          if (c.format == kU16) { uint16_t v = gen() & 0xFFFF; memcpy(row + 2 * k, &v, 2); } else row[k] = gen() & 0xFF;
        }
      kel_com_Status st = c.format == kU8 ? kel_com_LineSum_areaMean8(&dst.i, &src.i, &tmp.i, &acc.i, win, win + 2, s2.s.get())
                          : c.format == kU88 ? kel_com_LineSum_areaMean88(&dst.i, &src.i, &tmp.i, &acc.i, win, win + 2, s2.s.get())
                                             : kel_com_LineSum_areaMean16(&dst.i, &src.i, &tmp.i, &acc.i, win, win + 2, s2.s.get());
      ASSERT_EQ(KEL_COM_OK, st);
      const int rx = win >> 1, ry = (win + 2) >> 1;
      const double tolerance = 1.0 + c.maxValue * (2 * rx + 1) / 32768.0 +
                               c.maxValue * (2 * ry + 1) / (c.format == kU16 ? 2147483648.0 : 32768.0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int ch = 0; ch < c.channels; ++ch) {
            double t = 0;
            for (int dy = -ry; dy <= ry; ++dy)
              for (int dx = -rx; dx <= rx; ++dx)
                t += at(src.i, std::min(std::max(y + dy, 0), h - 1), std::min(std::max(x + dx, 0), w - 1), ch);
            t /= (2 * rx + 1) * (2 * ry + 1);
            ASSERT_LE(std::fabs(t - at(dst.i, y, x, ch)), tolerance) << c.format << " win " << win << " at " << y << "," << x;
          }
    }
    if (c.format == kU16) continue;  // 65535 x (2R+1) x floor(32768 / (2R+1)) falls short
    for (int r : {0, 1, 17, 63}) {
      Img src(&ctx_, 19, 9, c.format), tmp(&ctx_, 19, 9, c.format), dst(&ctx_, 19, 9, c.format), acc(&ctx_, 19, 1, c.acc);
      const int v = c.maxValue;
      for (int y = 0; y < 9; ++y)
        for (int k = 0; k < 19 * c.channels; ++k) {
          uint8_t* row = src.i.plane[0] + y * src.i.stride[0];
          if (c.format == kU16) { uint16_t s = static_cast<uint16_t>(v); memcpy(row + 2 * k, &s, 2); } else row[k] = static_cast<uint8_t>(v);
        }
      kel_com_Status st = c.format == kU8 ? kel_com_LineSum_areaMean8(&dst.i, &src.i, &tmp.i, &acc.i, 2 * r + 1, 2 * r + 1, nullptr)
                          : c.format == kU88 ? kel_com_LineSum_areaMean88(&dst.i, &src.i, &tmp.i, &acc.i, 2 * r + 1, 2 * r + 1, nullptr)
                                             : kel_com_LineSum_areaMean16(&dst.i, &src.i, &tmp.i, &acc.i, 2 * r + 1, 2 * r + 1, nullptr);
      ASSERT_EQ(KEL_COM_OK, st);
      EXPECT_EQ(src.bytes(), dst.bytes()) << "constant " << v << " radius " << r;
    }
  }
}

TEST_F(LineSum, refusalsWriteNothing) {
  Img s8(&ctx_, 12, 10, kU8), d32(&ctx_, 12, 10, kI32), d16(&ctx_, 12, 10, kU16), small(&ctx_, 11, 10, kU16),
      f(&ctx_, 12, 10, kF), acc(&ctx_, 12, 1, kU16);
  fill(&s8.i, 5);
  memset(d16.i.plane[0], 0xA5, 12 * 10 * 2);
  const std::vector<uint8_t> before = d16.bytes();
  struct Case {
    const char* name;
    kel_com_Status expect, got;
  } cases[] = {
      {"rows (INT32, UINT8)", KEL_COM_ERROR_UNSUPPORTED, kel_com_LineSum_rows(&d32.i, &s8.i, 2, nullptr)},
      {"columns (INT32, UINT8)", KEL_COM_ERROR_UNSUPPORTED, kel_com_LineSum_columns(&d32.i, &s8.i, 2, nullptr)},
      {"diagonal (FLOAT, UINT8)", KEL_COM_ERROR_UNSUPPORTED, kel_com_LineSum_diagonal(&f.i, &s8.i, 2)},
      {"per-type entry, other pair", KEL_COM_ERROR_UNSUPPORTED, kel_com_LineSum_rows16to16(&d16.i, &s8.i, 2, nullptr)},
      {"area, tmp of another format", KEL_COM_ERROR_UNSUPPORTED, kel_com_LineSum_area(&d16.i, &s8.i, &d32.i, 2, nullptr)},
      {"NULL source", KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LineSum_rows(&d16.i, nullptr, 2, nullptr)},
      {"NULL tmp", KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LineSum_area(&d16.i, &s8.i, nullptr, 2, nullptr)},
      {"negative radius", KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LineSum_antiDiagonal(&d16.i, &s8.i, -1)},
      {"sizes differ", KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LineSum_columns(&small.i, &s8.i, 1, nullptr)},
      {"mean into UINT16", KEL_COM_ERROR_UNSUPPORTED,
       kel_com_LineSum_areaMean8(&d16.i, &s8.i, &s8.i, &acc.i, 3, 3, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, c.got) << c.name;
  EXPECT_EQ(before, d16.bytes());
}

}  // namespace
