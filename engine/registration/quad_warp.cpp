// Tiled homography warp and quad warp over per-layout span kernels.
#include "engine/registration/quad_warp.h"
#include "engine/registration/quad_warp_vec.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "common/base/arm_semantics.h"
#include "common/base/thread_pool.h"
#include "common/image/pixel_format.h"

namespace {

constexpr int64_t kS = 0x8000;

// floor(a / b) for b > 0.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One row of the walk: the source position of its first column, its step per
// column, the destination columns [B, C) and the clipped spans.
struct Row {
  int32_t y;       // destination row
  int64_t px, py;  // source position at column B
  int32_t d, e;    // step per column
  int32_t b, c;    // destination columns [b, c)
  int32_t t, o, v, u;
  bool inside;  // the point span is non-empty
  // Position of destination column k, exact by integer stepping.
  int64_t X(int32_t k) const { return px + static_cast<int64_t>(k - b) * d; }
  int64_t Y(int32_t k) const { return py + static_cast<int64_t>(k - b) * e; }
};

inline int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

bool SafeQuad(const kel_vc_WarpQuad& q, int32_t w, int32_t h) {
  const int64_t xmax = (static_cast<int64_t>(w) - 3) * kS, ymax = (static_cast<int64_t>(h) - 3) * kS;
  for (const kel_vc_WarpPoint& p : q.p)
    if (p.x < kS || p.x > xmax || p.y < kS || p.y > ymax) return false;
  return true;
}

// Clips a row against a source of w x h pixels; fills t, o, u, v.
bool ClipRow(Row* row, int32_t w, int32_t h) {
  kel_vc_WarpSpanEnd s{row->b, 0, 0}, en{row->c, 0, 0};
  bool ok = kel_vc_Warp_clipSpan(&s, &en, Sat32(row->px), Sat32(row->py), Sat32(row->X(row->c)),
                                 Sat32(row->Y(row->c)), w, h, row->d, row->e);
  // The clipper's bounds stay inside [B, C] for every reachable position;
  // clamping only guards the segment order against extreme inputs.
  row->t = std::max(row->b, std::min(row->c, s.point));
  row->u = std::max(row->t, std::min(row->c, en.point));
  row->o = std::max(row->t, std::min(row->u, s.bilinear));
  row->v = std::max(row->o, std::min(row->u, en.bilinear));
  return ok && row->t < row->u;
}

// Walks the destination rectangle row by row and hands each walkable row, its
// spans set, to fn(row, safe). Rows whose step is below one Q15 unit (mirrored
// or degenerate) are skipped, fill included.
template <typename Fn>
void WalkRows(const kel_vc_WarpQuad& dq, const kel_vc_WarpQuad& sq, const kel_com_Image* src,
              const kel_vc_WarpOptions& opt, Fn&& fn) {
  const int32_t r0 = dq.p[0].y >> 15, r1 = dq.p[1].y >> 15;
  const int32_t rows = r1 - r0;
  if (rows <= 0) return;
  const int32_t b = dq.p[0].x >> 15, c = dq.p[2].x >> 15;
  if (c <= b) return;  // no columns
  const kel_vc_WarpPoint &tl = sq.p[0], &bl = sq.p[1], &tr = sq.p[2], &br = sq.p[3];
  const int64_t dxl = (static_cast<int64_t>(bl.x) - tl.x) / rows, dyl = (static_cast<int64_t>(bl.y) - tl.y) / rows;
  const int64_t dxr = (static_cast<int64_t>(br.x) - tr.x) / rows, dyr = (static_cast<int64_t>(br.y) - tr.y) / rows;
  const bool safe = SafeQuad(sq, src->width, src->height);
  for (int32_t r = r0; r < r1; ++r) {
    const int64_t k = r - r0;
    Row row{};
    row.y = r;
    row.px = tl.x + k * dxl;
    row.py = tl.y + k * dyl;
    const int64_t qx = tr.x + k * dxr, qy = tr.y + k * dyr;
    const int64_t d = (qx - row.px) / (c - b), e = (qy - row.py) / (c - b);
    if (d < 1 || d > INT32_MAX || e > INT32_MAX || e < -INT32_MAX) continue;
    row.d = static_cast<int32_t>(d);
    row.e = static_cast<int32_t>(e);
    row.b = b;
    row.c = c;
    if (safe) {
      row.t = row.o = b;
      row.u = row.v = c;
      row.inside = true;
    } else {
      row.inside = ClipRow(&row, src->width, src->height);
      if (!row.inside) {
        if (!opt.fill) continue;
        row.t = row.o = row.v = c;
        row.u = b;
      }
    }
    fn(row, safe);
  }
}

// Source sample address of a position, floor in both axes.
inline const uint8_t* At(const kel_com_Image* img, int plane, int64_t x, int64_t y, int bpp) {
  return img->plane[plane] + FloorDiv(y, kS) * img->stride[plane] + FloorDiv(x, kS) * bpp;
}

// ---- one-sample-per-pixel kernels (UINT16, INT32, RGBA) ----

// One sample of type T per pixel; INT32 samples come back signed, UINT16 ones
// zero-extended.
template <typename T>
struct PixScalar {
  static constexpr int kBytes = sizeof(T), kChannels = 1;
  static int32_t get(const uint8_t* p, int) {
    T v;
    memcpy(&v, p, sizeof v);
    return static_cast<int32_t>(v);
  }
  static void put(uint8_t* p, int, int32_t v) {
    const T s = static_cast<T>(v);
    memcpy(p, &s, sizeof s);
  }
};
using PixU16 = PixScalar<uint16_t>;
using PixI32 = PixScalar<int32_t>;
struct PixRgba {
  static constexpr int kBytes = 4, kChannels = 4;
  static int32_t get(const uint8_t* p, int ch) { return p[ch]; }
  static void put(uint8_t* p, int ch, int32_t v) { p[ch] = static_cast<uint8_t>(v); }
};

// ((32768 - f) * a + f * b) >> 15 with 32-bit products and a signed shift.
inline int32_t Lerp15(int32_t a, int32_t b, int32_t f) {
  const uint32_t s = static_cast<uint32_t>(32768 - f) * static_cast<uint32_t>(a) +
                     static_cast<uint32_t>(f) * static_cast<uint32_t>(b);
  return static_cast<int32_t>(s) >> 15;
}

template <typename Px>
kel_com_Status SpanPlain(kel_com_Image* dst, const kel_vc_WarpQuad* dq, const kel_com_Image* src,
                         const kel_vc_WarpQuad* sq, const kel_vc_WarpOptions* opt) {
  const int bpp = Px::kBytes;
  WalkRows(*dq, *sq, src, *opt, [&](const Row& row, bool) {
    uint8_t* out = dst->plane[0] + static_cast<ptrdiff_t>(row.y) * dst->stride[0];
    const int32_t bs = opt->bilinear ? row.o : row.t, be = opt->bilinear ? row.v : row.t;
    if (opt->fill) {
      memset(out + row.b * bpp, 0, static_cast<size_t>(row.t - row.b) * bpp);
      if (row.u < dst->width) memset(out + row.u * bpp, 0, static_cast<size_t>(row.c - row.u) * bpp);
    }
    for (int32_t k = row.t; k < row.u; ++k) {
      const int64_t x = row.X(k), y = row.Y(k);
      const uint8_t* q = At(src, 0, x, y, bpp);
      uint8_t* o = out + k * bpp;
      if (k >= bs && k < be) {
        const uint8_t* r = q + src->stride[0];
        const int32_t m = static_cast<int32_t>(x & 0x7fff), l = static_cast<int32_t>(y & 0x7fff);
        for (int ch = 0; ch < Px::kChannels; ++ch) {
          const int32_t top = Lerp15(Px::get(q, ch), Px::get(q + bpp, ch), m);
          const int32_t bottom = Lerp15(Px::get(r, ch), Px::get(r + bpp, ch), m);
          Px::put(o, ch, Lerp15(top, bottom, l));
        }
      } else {
        memcpy(o, q, bpp);
      }
    }
  });
  return KEL_COM_OK;
}

// ---- 8-bit kernel ----

// Luma by 15-bit weights.
inline uint8_t Bilinear15(const uint8_t* q, const uint8_t* r, int32_t m, int32_t l) {
  const int32_t top = ((32768 - m) * q[0] + m * q[1]) >> 10;
  const int32_t bottom = ((32768 - m) * r[0] + m * r[1]) >> 10;
  return static_cast<uint8_t>((static_cast<int64_t>(top) * (32768 - l) + static_cast<int64_t>(bottom) * l) >> 20);
}

// Luma by 7-bit weights from the position's own fractions.
inline uint8_t Bilinear7(const uint8_t* q, const uint8_t* r, int32_t mq, int32_t lq) {
  const int32_t m = mq >> 8, l = lq >> 8;
  return static_cast<uint8_t>(((((128 - m) * q[0] + m * q[1]) * (128 - l) + ((128 - m) * r[0] + m * r[1]) * l + 8192)) >>
                              14);
}

}  // namespace

namespace kel_vc_reg {

void warpBilinearBlocks_C(uint8_t* out, WarpLumaWalk* walk, int32_t blocks) {
  const int32_t d = walk->d, e = walk->e, sstride = walk->stride;
  for (int32_t b = 0; b < blocks; ++b, out += 8, walk->x += 8 * static_cast<int64_t>(d), walk->y += 8 * static_cast<int64_t>(e)) {
    const int64_t x = walk->x, y = walk->y;
    const int32_t m = static_cast<int32_t>(x & 0x7fff), l = static_cast<int32_t>(y & 0x7fff);
    const int64_t l8 = l + 8 * static_cast<int64_t>(e);
    if (l8 >= 0 && l8 < kS) {
      const uint8_t* q = walk->plane + FloorDiv(y, kS) * sstride + FloorDiv(x, kS);
      const uint8_t* r = q + sstride;
      for (int lane = 0; lane < 8; ++lane) {
        const int32_t p = (m >> 8) + ((lane * d + 128) >> 8);
        const int32_t off = p >> 7, f = p & 127;
        // With f = 0 the right neighbour has no weight; it is not read, since
        // the rounded lane may sit on the span's last readable pixel.
        const int32_t top = f ? (q[off] * (128 - f) + q[off + 1] * f) >> 7 : q[off];
        const int32_t bottom = f ? (r[off] * (128 - f) + r[off + 1] * f) >> 7 : r[off];
        const int32_t w = (l >> 8) + ((lane * e + 128) >> 8);
        const uint16_t sum = static_cast<uint16_t>(bottom * w + top * (128 - w) + 64);
        out[lane] = static_cast<uint8_t>(std::min(255, sum >> 7));
      }
    } else {
      for (int lane = 0; lane < 8; ++lane) {
        const int64_t xl = x + lane * static_cast<int64_t>(d), yl = y + lane * static_cast<int64_t>(e);
        const uint8_t* q = walk->plane + FloorDiv(yl, kS) * sstride + FloorDiv(xl, kS);
        out[lane] = Bilinear7(q, q + sstride, static_cast<int32_t>(xl & 0x7fff), static_cast<int32_t>(yl & 0x7fff));
      }
    }
  }
}

void warpPointBlocks_C(uint8_t* out, WarpLumaWalk* walk, int32_t blocks) {
  const int64_t d = walk->d, e = walk->e;
  for (int32_t b = 0; b < blocks; ++b, out += 8, walk->x += 8 * d, walk->y += 8 * e) {
    const int64_t x = walk->x, y = walk->y;
    const int64_t l8 = (y & 0x7fff) + 8 * e;
    if (l8 >= 0 && l8 < kS) {
      const uint8_t* q = walk->plane + FloorDiv(y, kS) * walk->stride + FloorDiv(x, kS);
      const int64_t m = x & 0x7fff;
      const int64_t room = walk->lastCol - FloorDiv(x, kS);
      for (int64_t lane = 0; lane < 8; ++lane) {
        // Rounding may reach one pixel past the exact one; never past the row.
        const int64_t off = std::min(room, ((m >> 8) + ((lane * d + 128) >> 8)) >> 7);
        out[lane] = q[off];
      }
    } else {
      for (int64_t lane = 0; lane < 8; ++lane)
        out[lane] = walk->plane[FloorDiv(y + lane * e, kS) * walk->stride + FloorDiv(x + lane * d, kS)];
    }
  }
}

int32_t warpChromaBlocks_C(uint8_t* out, WarpChromaWalk* walk, int32_t bytes) {
  const int32_t cstride = walk->stride;
  int32_t k = 0;
  // Four pairs at a time with 5-bit weights from the first pair, kept when the
  // four pairs advance exactly four source pairs on one source row.
  while (bytes - k > 8) {
    const int64_t cx = walk->x, cy = walk->y;
    const uint8_t* q = walk->plane + FloorDiv(cy, kS) * cstride + FloorDiv(cx, kS) * 2;
    const uint8_t* r = q + cstride;
    const int32_t fx = static_cast<int32_t>(cx & 0x7fff), fy = static_cast<int32_t>(cy & 0x7fff);
    const int32_t lw = ((32768 - fx) >> 10) & 0xff, rw = 32 - lw, tw = (32768 - fy) >> 10, bw = 32 - tw;
    const int64_t fx4 = fx + 4 * static_cast<int64_t>(walk->d), fy4 = fy + 4 * static_cast<int64_t>(walk->e);
    const bool four = fx4 >= 0x20000 && fx4 < 0x28000 && fy4 >= 0 && fy4 < kS;
    // When only the first pair counts the next block overwrites the other
    // three, so they are not computed (nor read past the source).
    const int n = four ? 8 : 2;
    for (int j = 0; j < n; ++j) {
      const int32_t left = (tw * q[j] + bw * r[j] + 4) >> 3;
      const int32_t right = (tw * q[j + 2] + bw * r[j + 2] + 4) >> 3;
      out[k + j] = static_cast<uint8_t>((lw * left + rw * right + 64) >> 7);
    }
    const int steps = four ? 4 : 1;
    k += 2 * steps;
    walk->x += static_cast<int64_t>(steps) * walk->d;
    walk->y += static_cast<int64_t>(steps) * walk->e;
  }
  return k;
}

}  // namespace kel_vc_reg

namespace {

void LumaRow(kel_com_Image* dst, const kel_com_Image* src, const Row& row, const kel_vc_WarpOptions& opt) {
  uint8_t* out = dst->plane[0] + static_cast<ptrdiff_t>(row.y) * dst->stride[0];
  const int32_t sstride = src->stride[0];
  const int32_t lastCol = src->width - 1;
  if (opt.fill) {
    memset(out + row.b, 0, static_cast<size_t>(row.t - row.b));
    if (row.u < dst->width) memset(out + row.u, 0, static_cast<size_t>(row.c - row.u));
  }
  const int32_t bs = opt.bilinear ? row.o : row.t, be = opt.bilinear ? row.v : row.t;
  const int32_t d = row.d, e = row.e;
  // Point-sampled segment, pixel by pixel.
  auto pointOne = [&](int32_t k) {
    if (opt.skipEdges) {
      if (opt.fill) out[k] = 0;
      return;
    }
    out[k] = *At(src, 0, row.X(k), row.Y(k), 1);
  };
  for (int32_t k = row.t; k < bs; ++k) pointOne(k);

  // Bilinear span: blocks of eight, then pixel by pixel.
  int32_t k = bs;
  kel_vc_reg::WarpLumaWalk walk = {src->plane[0], sstride, lastCol, row.X(k), row.Y(k), d, e};
  if (d <= 0xfffe) {
    const int32_t blocks = (be - bs) / 8;
    kel_vc_reg::warpBilinearBlocks(out + k, &walk, blocks);
    k += 8 * blocks;
  }
  for (; k < be; ++k) {
    const int64_t x = row.X(k), y = row.Y(k);
    const uint8_t* q = At(src, 0, x, y, 1);
    out[k] = Bilinear15(q, q + sstride, static_cast<int32_t>(x & 0x7fff), static_cast<int32_t>(y & 0x7fff));
  }

  // Trailing point-sampled segment, in blocks of eight, then pixel by pixel.
  k = be;
  if (!opt.skipEdges) {
    const int32_t blocks = (row.u - k) / 8;
    walk.x = row.X(k);
    walk.y = row.Y(k);
    kel_vc_reg::warpPointBlocks(out + k, &walk, blocks);
    k += 8 * blocks;
  }
  for (; k < row.u; ++k) pointOne(k);
}

void ChromaRow(kel_com_Image* dst, const kel_com_Image* src, Row row, bool safe, const kel_vc_WarpOptions& opt) {
  int32_t t2, o2, u2, v2;
  if (safe) {
    t2 = o2 = row.b;
    u2 = v2 = row.c;
  } else {
    const bool ok = ClipRow(&row, src->width - 2, src->height - 2);
    if (!ok) {
      if (!opt.fill) return;
      row.t = row.o = row.c;  // the clipper's empty result
      row.u = row.v = row.b;
    }
    t2 = (row.t + 1) & ~1;
    o2 = (row.o + 1) & ~1;
    u2 = row.u & ~1;
    v2 = row.v & ~1;
  }
  uint8_t* out = dst->plane[1] + static_cast<ptrdiff_t>(row.y / 2) * dst->stride[1];
  if (opt.fill) {
    if (t2 > row.b) memset(out + (row.b & ~1), 128, static_cast<size_t>(t2 - row.b));
    if (u2 < dst->width) {
      const int32_t end = (row.c + 1) & ~1;
      if (end > u2) memset(out + u2, 128, static_cast<size_t>(end - u2));
    }
  }
  if (t2 >= u2) return;
  int32_t bs = o2, be = v2;
  if (!opt.chromaBilinear || be < bs) bs = be = u2;
  bs = std::max(bs, t2);
  be = std::min(std::max(be, bs), u2);
  const int32_t cstride = src->stride[1];
  // Chroma position in chroma Q15 units; one output pair steps it by (D, E).
  int64_t cx = row.X(t2) >> 1, cy = row.Y(t2) >> 1;
  auto pair = [&]() { return src->plane[1] + FloorDiv(cy, kS) * cstride + FloorDiv(cx, kS) * 2; };
  int32_t k = t2;
  for (; k < bs; k += 2, cx += row.d, cy += row.e) {
    const uint8_t* q = pair();
    out[k] = q[0];
    out[k + 1] = q[1];
  }
  kel_vc_reg::WarpChromaWalk walk = {src->plane[1], cstride, cx, cy, row.d, row.e};
  k += kel_vc_reg::warpChromaBlocks(out + k, &walk, be - k);
  cx = walk.x;
  cy = walk.y;
  for (; k < be; k += 2, cx += row.d, cy += row.e) {
    const uint8_t* q = pair();
    const uint8_t* r = q + cstride;
    const int32_t fx = static_cast<int32_t>(cx & 0x7fff), fy = static_cast<int32_t>(cy & 0x7fff);
    for (int j = 0; j < 2; ++j) {
      const int32_t top = ((32768 - fx) * q[j] + fx * q[j + 2]) >> 10;
      const int32_t bottom = ((32768 - fx) * r[j] + fx * r[j + 2]) >> 10;
      out[k + j] = static_cast<uint8_t>((top * (32768 - fy) + bottom * fy) >> 20);
    }
  }
  for (; k < u2; k += 2, cx += row.d, cy += row.e) {
    const uint8_t* q = pair();
    out[k] = q[0];
    out[k + 1] = q[1];
  }
}

// A destination of another format, or a rectangle reaching outside it, would
// be written past its planes: such a call is refused.
bool Fits(const kel_com_Image* dst, const kel_com_Image* src, const kel_vc_WarpQuad& dq) {
  if (dst->format != src->format) return false;
  const int32_t x0 = dq.p[0].x >> 15, x1 = dq.p[2].x >> 15, y0 = dq.p[0].y >> 15, y1 = dq.p[1].y >> 15;
  if (x1 <= x0 || y1 <= y0) return true;  // nothing is written
  return x0 >= 0 && y0 >= 0 && x1 <= dst->width && y1 <= dst->height;
}

bool IsRgba(kel_com_PixelFormat f) { return f >= 11 && f <= 22; }
bool IsYuv8(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_UINT8 || f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR;
}

typedef kel_com_Status (*SpanFn)(kel_com_Image*, const kel_vc_WarpQuad*, const kel_com_Image*, const kel_vc_WarpQuad*,
                                 const kel_vc_WarpOptions*);

constexpr int32_t kTile = 128;
constexpr double kLimit = 1073741824.0;  // 2^30

// Maps a tile corner to a Q15 source position; false when it cannot be.
bool MapCorner(const double* h, double x, double y, kel_vc_WarpPoint* out) {
  const double w = h[8] + (h[6] * x + h[7] * y);
  if (w <= 1e-16) return false;
  const double X = (h[2] + (h[0] * x + h[1] * y)) * 32768.0 / w;
  if (X > kLimit) return false;
  const double Y = (h[5] + (h[3] * x + h[4] * y)) * 32768.0 / w;
  if (Y < -kLimit || Y > kLimit || X < -kLimit) return false;
  out->x = kel_com_Arm_doubleToInt32(X + 0.5);
  out->y = kel_com_Arm_doubleToInt32(Y + 0.5);
  return true;
}

}  // namespace

extern "C" {

bool kel_vc_Warp_clipSpan(kel_vc_WarpSpanEnd* start, kel_vc_WarpSpanEnd* end, int32_t x32, int32_t y32,
                          int32_t xEnd32, int32_t yEnd32, int32_t width, int32_t height, int32_t stepX,
                          int32_t stepY) {
  // 64-bit throughout: the bounds reach W * 0x8000 and the differences double that.
  const int64_t B = start->column, C = end->column, S = kS, W = width, H = height, D = stepX;
  const int64_t x = x32, y = y32, xEnd = xEnd32, yEnd = yEnd32;
  start->point = start->bilinear = static_cast<int32_t>(C);
  end->point = end->bilinear = static_cast<int32_t>(B);
  if (D <= 0) return false;
  int64_t tx = x >= 0 ? B : B + (D - x - 1) / D;
  int64_t ox = x >= S ? B : B + (D - x + S - 1) / D;
  int64_t ux = xEnd <= W * S ? C : B + (W * S - 1 - x) / D;
  int64_t vx = xEnd <= (W - 1) * S ? C : B + ((W - 1) * S - 1 - x) / D;
  if (stepY == 0) {
    if (y < 0 || y >= H * S) return false;
    if (y < S || y >= (H - 1) * S) ox = vx = tx;
  } else if (stepY > 0) {
    const int64_t e = stepY;
    if (yEnd < 0 || y >= H * S) return false;
    if (y < 0) tx = std::max(tx, B + (e - y - 1) / e);
    if (y < S) ox = std::max(ox, B + (e - y + S - 1) / e);
    if (yEnd > H * S) ux = std::min(ux, B + (H * S - 1 - y) / e);
    if (yEnd > (H - 1) * S) vx = std::min(vx, B + ((H - 1) * S - 1 - y) / e);
  } else {
    const int64_t e = -static_cast<int64_t>(stepY);
    if (y < 0 || yEnd >= H * S) return false;
    if (y >= H * S) tx = std::max(tx, B + (y - H * S + e) / e);
    if (y >= (H - 1) * S) ox = std::max(ox, B + (y - (H - 1) * S + e) / e);
    if (yEnd < 0) ux = std::min(ux, B + y / e);
    if (yEnd < S) vx = std::min(vx, B + (y - S) / e);
  }
  int64_t t = tx, o = ox, u = ux, v = vx;
  if (v <= o) o = v = t;
  start->point = Sat32(t);
  start->bilinear = Sat32(o);
  end->point = Sat32(u);
  end->bilinear = Sat32(v);
  return u > t;
}

kel_com_Status kel_vc_Warp_spanYuv8(kel_com_Image* dst, const kel_vc_WarpQuad* dstQuad, const kel_com_Image* src,
                                    const kel_vc_WarpQuad* srcQuad, const kel_vc_WarpOptions* options) {
  const bool chroma = dst->format == KEL_COM_PF_YUV420_SEMIPLANAR || dst->format == KEL_COM_PF_YVU420_SEMIPLANAR;
  WalkRows(*dstQuad, *srcQuad, src, *options, [&](const Row& row, bool safe) {
    LumaRow(dst, src, row, *options);
    if (chroma && (row.y & 1) == 0) ChromaRow(dst, src, row, safe, *options);
  });
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Warp_spanUint16(kel_com_Image* dst, const kel_vc_WarpQuad* dstQuad, const kel_com_Image* src,
                                      const kel_vc_WarpQuad* srcQuad, const kel_vc_WarpOptions* options) {
  return SpanPlain<PixU16>(dst, dstQuad, src, srcQuad, options);
}

kel_com_Status kel_vc_Warp_spanInt32(kel_com_Image* dst, const kel_vc_WarpQuad* dstQuad, const kel_com_Image* src,
                                     const kel_vc_WarpQuad* srcQuad, const kel_vc_WarpOptions* options) {
  return SpanPlain<PixI32>(dst, dstQuad, src, srcQuad, options);
}

kel_com_Status kel_vc_Warp_spanRgba8888(kel_com_Image* dst, const kel_vc_WarpQuad* dstQuad, const kel_com_Image* src,
                                        const kel_vc_WarpQuad* srcQuad, const kel_vc_WarpOptions* options) {
  return SpanPlain<PixRgba>(dst, dstQuad, src, srcQuad, options);
}

kel_com_Status kel_vc_Warp_homographyTiles(void* arg) {
  const kel_vc_WarpBandJob* job = static_cast<const kel_vc_WarpBandJob*>(arg);
  const kel_com_PixelFormat f = job->src->format;
  SpanFn span;
  if (IsRgba(f))
    span = kel_vc_Warp_spanRgba8888;
  else if (IsYuv8(f))
    span = kel_vc_Warp_spanYuv8;
  else if (f == KEL_COM_PF_INT32)
    span = kel_vc_Warp_spanInt32;
  else
    return KEL_COM_ERROR_FAILED;
  if (job->dst->format != f) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* h = job->homography->m;
  const int32_t rowEnd = std::min(job->endRow, job->dst->height);
  const int32_t width = job->dst->width;
  kel_com_Status status = KEL_COM_OK;
  for (int32_t ya = job->firstRow; ya < rowEnd; ya += kTile) {
    const int32_t yb = std::min(ya + kTile, rowEnd);
    for (int32_t xa = 0; xa < width; xa += kTile) {
      const int32_t xb = std::min(xa + kTile, width);
      const double cx[4] = {double(xa), double(xa), double(xb), double(xb)};
      const double cy[4] = {double(ya), double(yb), double(ya), double(yb)};
      kel_vc_WarpQuad sq, dq;
      bool ok = true;
      for (int i = 0; i < 4 && ok; ++i) {
        ok = MapCorner(h, cx[i], cy[i], &sq.p[i]);
        dq.p[i].x = static_cast<int32_t>(cx[i]) << 15;
        dq.p[i].y = static_cast<int32_t>(cy[i]) << 15;
      }
      if (!ok) continue;  // the tile keeps its pixels
      status |= span(job->dst, &dq, job->src, &sq, &job->options);
    }
  }
  return status;
}

kel_com_Status kel_vc_Warp_homographyWithOptions(const kel_com_ImageOps* ops, const int32_t options[4],
                                                 kel_com_Image* dst, const kel_com_Image* src,
                                                 const kel_vc_Transform* homography) {
  if (ops == nullptr || options == nullptr || dst == nullptr || src == nullptr || homography == nullptr)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_WarpBandJob job{};
  job.ops = ops;
  job.dst = dst;
  job.src = src;
  job.homography = homography;
  job.options.fill = options[0];
  job.options.bilinear = options[1];
  job.options.chromaBilinear = options[2];
  job.options.skipEdges = options[3];
  // Band limits are multiples of 32, so an even row and the odd row after it
  // (which share a chroma row) always fall in one band.
  const int32_t h = dst->height;
  const int32_t limits[5] = {0, (h / 4) & ~31, (h / 2) & ~31, (3 * h / 4) & ~31, h};
  kel_com_Status submitted = KEL_COM_OK;
  for (int i = 0; i < 4; ++i) {
    job.firstRow = limits[i];
    job.endRow = limits[i + 1];
    // Without a pool the job runs at once and a failing one ends the call alike.
    submitted = kel_com_ThreadPool_submit(ops->pool, kel_vc_Warp_homographyTiles, &job, sizeof job);
    if (submitted != KEL_COM_OK) break;
  }
  const kel_com_Status waited = kel_com_ThreadPool_wait(ops->pool);
  return submitted != KEL_COM_OK ? submitted : waited;
}

kel_com_Status kel_vc_Warp_homography(const kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                      const kel_vc_Transform* homography) {
  static const int32_t kOptions[4] = {1, 1, 0, 0};
  return kel_vc_Warp_homographyWithOptions(ops, kOptions, dst, src, homography);
}

kel_com_Status kel_vc_Warp_quad(void* ctx, kel_com_Image* dst, const int32_t dstX[4], const int32_t dstY[4],
                                const kel_com_Image* src, const int32_t srcX[4], const int32_t srcY[4]) {
  (void)ctx;
  if (dst == nullptr || src == nullptr || dstX == nullptr || dstY == nullptr || srcX == nullptr || srcY == nullptr)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  SpanFn span;
  const kel_com_PixelFormat f = src->format;
  if (IsYuv8(f))
    span = kel_vc_Warp_spanYuv8;
  else if (f == KEL_COM_PF_UINT16)
    span = kel_vc_Warp_spanUint16;
  else if (f == KEL_COM_PF_INT32)
    span = kel_vc_Warp_spanInt32;
  else
    return KEL_COM_ERROR_NO_MEMORY;  // the code this warp has always given an unsupported format
  kel_vc_WarpQuad dq, sq;
  for (int i = 0; i < 4; ++i) {
    dq.p[i] = {dstX[i], dstY[i]};
    sq.p[i] = {srcX[i], srcY[i]};
  }
  if (!Fits(dst, src, dq)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_WarpOptions opt{1, 1, 1, 0};
  return span(dst, &dq, src, &sq, &opt);
}

}  // extern "C"
