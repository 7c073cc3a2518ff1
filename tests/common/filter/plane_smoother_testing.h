// Shared pieces of the plane smoother tests: an owning YUV image with luma and
// chroma accessors for every layout the smoother takes, written from the
// layout tables rather than from the library's helpers, and plain reference
// forms of the chroma pass, the chroma border job and the luma kernels that
// follow the stated rules one sample at a time.
#ifndef KEL_TESTS_COMMON_FILTER_PLANE_SMOOTHER_TESTING_H
#define KEL_TESTS_COMMON_FILTER_PLANE_SMOOTHER_TESTING_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/filter/plane_smoother.h"
#include "common/image/image.h"

namespace kel_smoother_test {

struct PackedOrder {
  kel_com_PixelFormat format;
  int y0, y1, u, v;
};
// Byte positions inside the four-byte macro-pixel.
const PackedOrder kPackedOrders[] = {
    {KEL_COM_PF_YUV422_YUYV, 0, 2, 1, 3}, {KEL_COM_PF_YUV422_YVYU, 0, 2, 3, 1},
    {KEL_COM_PF_YUV422_UYVY, 1, 3, 0, 2}, {KEL_COM_PF_YUV422_VYUY, 1, 3, 2, 0},
    {KEL_COM_PF_YUV422_YYUV, 0, 1, 2, 3}, {KEL_COM_PF_YUV422_YYVU, 0, 1, 3, 2},
    {KEL_COM_PF_YUV422_UVYY, 2, 3, 0, 1}, {KEL_COM_PF_YUV422_VUYY, 2, 3, 1, 0},
};

struct Yuv {
  kel_com_Image img;
  int w, h;
  bool packed = false, planar = false;
  PackedOrder order = {};
  Yuv(int w_, int h_, kel_com_PixelFormat f) : w(w_), h(h_) {
    kel_com_Image_init(&img, nullptr);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, w, h, nullptr, f));
    planar = f == KEL_COM_PF_YUV420_PLANAR;
    for (const PackedOrder& o : kPackedOrders)
      if (o.format == f) {
        packed = true;
        order = o;
      }
  }
  ~Yuv() { kel_com_Image_destroy(&img); }
  Yuv(const Yuv&) = delete;
  // The interior kernels take the packed orders with luma at byte 0 or 1 of
  // the macro-pixel only (YUYV, YVYU, UYVY, VYUY).
  bool servedByKernels() const {
    return !packed || order.format == KEL_COM_PF_YUV422_YUYV || order.format == KEL_COM_PF_YUV422_YVYU ||
           order.format == KEL_COM_PF_YUV422_UYVY || order.format == KEL_COM_PF_YUV422_VYUY;
  }
  int chromaRows() const { return packed ? h : (h + 1) / 2; }
  int chromaCols() const { return (w + 1) / 2; }
  uint8_t* row(int p, int y) { return img.plane[p] + (ptrdiff_t)y * img.stride[p]; }
  uint8_t& Y(int x, int y) { return packed ? row(0, y)[4 * (x / 2) + (x & 1 ? order.y1 : order.y0)] : row(0, y)[x]; }
  // Chroma component (0 first byte / U, 1 second byte / V) of chroma sample (i, j).
  uint8_t& C(int comp, int i, int j) {
    if (packed) return row(0, j)[4 * i + (comp ? order.v : order.u)];
    if (planar) return row(1 + comp, j)[i];
    return row(1, j)[2 * i + comp];
  }
  // The same by the luma position of the sample.
  uint8_t& CAt(int comp, int x, int y) { return C(comp, x / 2, packed ? y : y / 2); }
  // The first luma of a packed sample's macro-pixel, or Y(x, y).
  int lumaOf(int x, int y) { return Y(x, y); }

  template <typename F>
  void forEachByte(F f) {
    const int planes = packed ? 1 : (planar ? 3 : 2);
    for (int p = 0; p < planes; ++p) {
      const int rows = p == 0 ? h : (h + 1) / 2;
      const int bytes = p == 0 ? (packed ? 4 * ((w + 1) / 2) : w) : (planar ? (w + 1) / 2 : 2 * ((w + 1) / 2));
      for (int y = 0; y < rows; ++y)
        for (int i = 0; i < bytes; ++i) f(row(p, y)[i]);
    }
  }
  void randomize(uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    forEachByte([&](uint8_t& b) { b = (uint8_t)(lo + (int)(rng() % (uint32_t)(hi - lo + 1))); });
  }
  void fill(uint8_t v) {
    forEachByte([&](uint8_t& b) { b = v; });
  }
  std::vector<uint8_t> bytes() {
    std::vector<uint8_t> out;
    forEachByte([&](uint8_t& b) { out.push_back(b); });
    return out;
  }
  void setBytes(const std::vector<uint8_t>& in) {
    size_t i = 0;
    forEachByte([&](uint8_t& b) { b = in[i++]; });
  }
  std::vector<uint8_t> luma() {
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.push_back(Y(x, y));
    return out;
  }
};

struct Off {
  int dx, dy;
};
// The offset tables of the four sub-passes, pair 0 the centre.
const Off kPass[4][8] = {
    {{0, 0}, {-20, -16}, {20, 20}, {-20, 8}, {4, -16}, {12, 4}, {20, -16}, {0, 20}},
    {{0, 0}, {-20, -20}, {20, 16}, {20, -8}, {-4, 16}, {-12, -4}, {-20, 16}, {0, -20}},
    {{0, 0}, {20, 4}, {12, 20}, {12, 12}, {-8, -8}, {-12, 8}, {-16, -20}, {-16, 20}},
    {{0, 0}, {-20, -4}, {-12, -20}, {-12, -12}, {8, 8}, {12, -8}, {16, 20}, {16, -20}},
};

inline int sat(int v) { return std::min(255, std::max(0, v)); }

// Table 1a with the sign of dx and dy forced: +1 positive, -1 negative, 0 kept.
inline std::vector<Off> forced(int sx, int sy) {
  std::vector<Off> t(8);
  for (int k = 0; k < 8; ++k) {
    const int ax = std::abs(kPass[0][k].dx), ay = std::abs(kPass[0][k].dy);
    t[k].dx = sx == 0 ? kPass[0][k].dx : sx * ax;
    t[k].dy = sy == 0 ? kPass[0][k].dy : sy * ay;
  }
  return t;
}

// One chroma sub-pass over a rectangle, sample by sample from the rules:
// groups of eight samples (packed: four, while more than eight pixels remain)
// are read whole before any is written, the rest one at a time. A sum of
// n accepted candidates is scaled by reciprocals[n + 5], by default the run's
// 32768 / (n + 5).
inline void refChromaPass(Yuv& im, const Off* offs, int t, int x0, int y0, int x1, int y1,
                          const int32_t* reciprocals = nullptr) {
  x0 &= ~1;
  x1 &= ~1;
  if (!im.packed) {
    y0 &= ~1;
    y1 &= ~1;
  }
  const int step = im.packed ? 1 : 2;
  for (int y = y0; y < y1; y += step) {
    const int n = (x1 - x0) / 2;
    for (int i = 0; i < n;) {
      const int g = im.packed ? (2 * (n - i) > 8 ? 4 : 1) : (n - i >= 8 ? 8 : 1);
      int out[8][2];
      for (int k = 0; k < g; ++k) {
        const int x = x0 + 2 * (i + k);
        const int c0 = im.CAt(0, x, y), c1 = im.CAt(1, x, y), yc = im.lumaOf(x, y);
        int s0 = c0, s1 = c1, acc = 0;
        for (int j = 1; j < 8; ++j) {
          const int cx = x + offs[j].dx, cy = y + offs[j].dy;
          const int d0 = im.CAt(0, cx, cy), d1 = im.CAt(1, cx, cy), yk = im.lumaOf(cx, cy);
          if (std::abs(c0 - d0) < t && std::abs(c1 - d1) < t && std::abs(yc - yk) < t) {
            s0 += d0;
            s1 += d1;
            ++acc;
          }
        }
        for (int comp = 0; comp < 2; ++comp) {
          int& s = comp ? s1 : s0;
          s += im.CAt(comp, x - 2, y) + im.CAt(comp, x + 2, y) + im.CAt(comp, x, y - step) + im.CAt(comp, x, y + step);
          const int rec = reciprocals != nullptr ? reciprocals[acc + 5] : 32768 / (acc + 5);
          out[k][comp] = sat((s * rec + 16384) >> 15);
        }
      }
      for (int k = 0; k < g; ++k)
        for (int comp = 0; comp < 2; ++comp) im.CAt(comp, x0 + 2 * (i + k), y) = (uint8_t)out[k][comp];
      i += g;
    }
  }
}

// The chroma border job: strips and corners with table 1a turned inward, then
// the outer chroma ring (rows left to right, then columns top to bottom).
inline void refChromaBorder(Yuv& im, int t, bool stripsServed = true) {
  const int W = im.w, H = im.h, m = 20;
  if (stripsServed) {
    refChromaPass(im, forced(0, +1).data(), t, m, 2, W - m, m);
    refChromaPass(im, forced(0, -1).data(), t, m, H - m, W - m, H - 2);
    refChromaPass(im, forced(+1, 0).data(), t, 2, m, m, H - m);
    refChromaPass(im, forced(-1, 0).data(), t, W - m, m, W - 2, H - m);
    refChromaPass(im, forced(+1, +1).data(), t, 2, 2, m, m);
    refChromaPass(im, forced(-1, +1).data(), t, W - m, 2, W - 2, m);
    refChromaPass(im, forced(+1, -1).data(), t, 2, H - m, m, H - 2);
    refChromaPass(im, forced(-1, -1).data(), t, W - m, H - m, W - 2, H - 2);
  }
  const int lastCol = im.chromaCols() - 1;
  const int lastRow = im.packed ? H - 1 : (H - 2) / 2;
  for (int comp = 0; comp < 2; ++comp) {
    auto c = [&](int i, int j) -> uint8_t& { return im.C(comp, i, j); };
    for (int j : {0, lastRow}) {
      const int in = j == 0 ? 1 : lastRow - 1;
      for (int i = 0; i <= lastCol; ++i) {
        if (i == 0)
          c(i, j) = (uint8_t)((2 * c(i, j) + c(1, j) + c(0, in) + 2) >> 2);
        else if (i == lastCol)
          c(i, j) = (uint8_t)((2 * c(i, j) + c(i - 1, j) + c(i, in) + 2) >> 2);
        else
          c(i, j) = (uint8_t)((c(i, j) + c(i - 1, j) + c(i + 1, j) + c(i, in) + 2) >> 2);
      }
    }
    for (int i : {0, lastCol}) {
      const int in = i == 0 ? 1 : lastCol - 1;
      for (int j = 1; j < lastRow; ++j) c(i, j) = (uint8_t)((c(i, j) + c(i, j - 1) + c(in, j) + c(i, j + 1) + 2) >> 2);
    }
  }
}

// Luma kernels from the rules: kind 0 pre-pass, 1 narrow level, 2 wide level;
// weight clamp((t - d) >> s, 0, 3).
inline void refLuma(Yuv& im, int kind, int t, int s, int x0, int y0, int x1, int y1) {
  auto weight = [&](int n, int r) { return std::min(3, std::max(0, (t - std::abs(n - r)) >> s)); };
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1;) {
      const int left = x1 - x;
      const int g = (im.packed ? left > 8 : left >= 8) ? 8 : 1;
      int out[8];
      for (int k = 0; k < g; ++k) {
        const int px = x + k;
        const int c = im.Y(px, y);
        if (kind == 0) {
          int v[5] = {im.Y(px, y - 1), im.Y(px - 1, y), c, im.Y(px + 1, y), im.Y(px, y + 1)};
          std::sort(v, v + 5);
          out[k] = sat(((v[1] + v[2] + v[3]) * 10922 + 16384) >> 15);
          continue;
        }
        static const Off narrow[8] = {{-3, -3}, {0, -3}, {3, -3}, {-3, 0}, {3, 0}, {-3, 2}, {0, 2}, {3, 2}};
        static const Off wide[8] = {{-5, -5}, {0, -5}, {5, -5}, {-2, 0}, {3, 0}, {-3, 4}, {1, 4}, {4, 4}};
        const Off* nb = kind == 1 ? narrow : wide;
        const int r = kind == 1 ? c
                                : (2 * c + im.Y(px - 2, y) + im.Y(px + 2, y) + im.Y(px - 1, y - 1) +
                                   im.Y(px + 1, y - 1) + im.Y(px - 1, y + 1) + im.Y(px + 1, y + 1) + 4) >>
                                      3;
        int ws = 3, sum = 3 * c;
        for (int j = 0; j < 8; ++j) {
          const int n = im.Y(px + nb[j].dx, y + nb[j].dy);
          ws += weight(n, r);
          sum += weight(n, r) * n;
        }
        out[k] = sat(((32768 / ws) * sum + 16384) >> 15);
      }
      for (int k = 0; k < g; ++k) im.Y(x + k, y) = (uint8_t)out[k];
      x += g;
    }
  }
}

// Runs per-stage kernels tile by tile in raster order over the interior,
// stage after stage: what the wavefront must reproduce.
template <typename StageFn>
void tileRaster(const kel_com_Rect& r, int stages, StageFn stage) {
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  const int e = ((std::max(w, h) / 8) + 31) & ~31;
  if (e == 0 || w <= 0 || h <= 0) return;
  for (int s = 0; s < stages; ++s)
    for (int y = r.y0; y < r.y1; y += e)
      for (int x = r.x0; x < r.x1; x += e) stage(s, x, y, std::min(x + e, r.x1), std::min(y + e, r.y1));
}

// The records a run would build, for calling kernels and border jobs directly.
struct Records {
  int32_t weightMap[256];
  int32_t reciprocals[256];
  kel_com_PlaneSmootherJob job;
  kel_com_PlaneSmootherPassJob pass;
  Records(kel_com_Image* img, int margin, int t, int s, int chromaT, int table = 0) {
    kel_com_PlaneSmoother_weightMap(weightMap, t, s);
    kel_com_PlaneSmoother_reciprocals(reciprocals);
    memset(&job, 0, sizeof(job));
    job.src = job.dst = img;
    job.interior = {margin, margin, img->width - margin, img->height - margin};
    job.threshold = t;
    job.shift = s;
    job.weightMap = weightMap;
    job.reciprocals = reciprocals;
    memset(&pass, 0, sizeof(pass));
    pass.src = pass.dst = img;
    pass.interior = job.interior;
    pass.threshold = chromaT;
    pass.active = kel_com_PlaneSmoother_passOffsets[table];
    pass.borderLeft = kel_com_PlaneSmoother_borderLeft;
    pass.borderTop = kel_com_PlaneSmoother_borderTop;
    pass.borderRight = kel_com_PlaneSmoother_borderRight;
    pass.borderBottom = kel_com_PlaneSmoother_borderBottom;
    pass.reciprocals = reciprocals;
  }
};

}  // namespace kel_smoother_test

#endif  // KEL_TESTS_COMMON_FILTER_PLANE_SMOOTHER_TESTING_H
