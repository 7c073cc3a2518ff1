// Luma-guided chroma noise filters: the row form over a half-size luma
// guide and the three in-place tile forms over the image's own luma.
#include "engine/merger/denoise.h"
#include "engine/merger/denoise_filters.h"
#include "engine/merger/denoise_vec.h"

using namespace kel_vc_merger;

namespace {

inline int32_t absd(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Chroma and guide read in the row filter's ranges; in a group, columns of
// an offset dx start at max(x0 + dx, 0) for the whole group.
struct RowReader {
  const kel_com_Image* src;
  const kel_com_Image* guide;
  int32_t cmax, gmax, rmax;
  int32_t groupStart;  // -1 outside the groups
  int32_t column(int32_t x, int32_t dx, int32_t limit) const {
    if (groupStart < 0) return clampi(x + dx, 0, limit);
    const int32_t s = groupStart + dx > 0 ? groupStart + dx : 0;
    return clampi(s + (x - groupStart), 0, limit);
  }
  int32_t u(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t lane) const {
    return rowOf(src, 1, clampi(y + dy, 0, rmax))[2 * column(x, dx, cmax) + lane];
  }
  int32_t l(int32_t x, int32_t y, int32_t dx, int32_t dy) const {
    return rowOf(guide, 0, clampi(y + dy, 0, rmax))[column(x, dx, gmax)];
  }
};

void chromaRowPixel(const kel_vc_DenoiseChromaRowJob* j, const RowReader& r, int32_t x, int32_t y, uint8_t* out) {
  const bool group = r.groupStart >= 0;
  const int32_t mv = rowOf(j->map, 0, clampi(2 * y, 0, j->map->height - 1))[clampi(2 * x, 0, j->map->width - 1)];
  int32_t m1 = mv + 10, TU, TV, LT;
  if (group) {
    m1 = m1 < 255 ? m1 : 255;
    TU = (m1 * j->strengthU) >> 3, TV = (m1 * j->strengthV) >> 3;
    TU = TU < 255 ? TU : 255, TV = TV < 255 ? TV : 255;
    LT = m1 >> 1;  // accepted below this
  } else {
    TU = (j->strengthU * m1 + 4) >> 3, TV = (j->strengthV * m1 + 4) >> 3;
    LT = 5;  // at most 4 apart
  }
  int32_t R[2];
  for (int32_t c = 0; c < 2; ++c)
    R[c] = (4 * r.u(x, y, 0, 0, c) + r.u(x, y, -1, 0, c) + r.u(x, y, 1, 0, c) + r.u(x, y, 0, -1, c) +
            r.u(x, y, 0, 1, c) + 4) >>
           3;
  int32_t SU = 5 * R[0], SV = 5 * R[1], N = 5;
  const int32_t l0 = r.l(x, y, 0, 0);
  for (const Offset& o : kSetR) {
    const int32_t U = r.u(x, y, o.dx, o.dy, 0), V = r.u(x, y, o.dx, o.dy, 1);
    if (absd(r.l(x, y, o.dx, o.dy), l0) < LT && absd(R[1], V) < TV && absd(R[0], U) < TU) SU += U, SV += V, ++N;
  }
  out[0] = static_cast<uint8_t>(((SU + N / 2) * recip(N)) >> 15);
  out[1] = static_cast<uint8_t>(((SV + N / 2) * recip(N)) >> 15);
}

kel_com_Status chromaRowWith(const kel_vc_DenoiseChromaRowJob* j, int32_t y, bool vector) {
  const int32_t W = j->src->width, H = j->src->height;
  RowReader r = {j->src, j->halfLuma, (W - 2) / 2, (W - 1) / 2, (H - 1) / 2, -1};
  const int32_t G = (j->dst->width & ~15) < W - 32 ? (j->dst->width & ~15) : W - 32;
  const int32_t Xg = G < 1 ? 0 : 8 * ((G + 15) / 16);
  uint8_t* out = rowOf(j->dst, 1, y);
  const int32_t n = (j->dst->width + 1) / 2;
  int32_t x = 0;
  // The vector groups take whole groups whose columns (up to 9 past a
  // group's last pixel) need no clamping at the right.
  if (vector && Xg >= 8 && Xg + 8 <= r.cmax && Xg + 8 <= r.gmax && Xg + 8 < j->halfLuma->width &&
      2 * Xg <= j->map->width && j->strengthU >= 0 && j->strengthU <= 255 && j->strengthV >= 0 &&
      j->strengthV <= 255) {
    const uint8_t* rows[19];
    const uint8_t* guide[19];
    for (int32_t dy = -9; dy <= 9; ++dy) {
      rows[dy + 9] = rowOf(j->src, 1, clampi(y + dy, 0, r.rmax));
      guide[dy + 9] = rowOf(j->halfLuma, 0, clampi(y + dy, 0, r.rmax));
    }
    const int32_t done = chromaRowGroups(rows, guide, rowOf(j->map, 0, clampi(2 * y, 0, j->map->height - 1)), out, Xg,
                                         j->strengthU, j->strengthV, recipSlice(5));
    x = done > 0 ? done : 0;
  }
  for (; x < n; ++x) {
    r.groupStart = x < Xg ? x & ~7 : -1;
    chromaRowPixel(j, r, x, y, out + 2 * x);
  }
  return KEL_COM_OK;
}

// Tile samples: luma positions clamped to the image, chroma under them.
struct TileReader {
  const kel_com_Image* img;
  int32_t W, H;
  int32_t y(int32_t i, int32_t j) const { return rowOf(img, 0, clampi(j, 0, H - 1))[clampi(i, 0, W - 1)]; }
  int32_t c(int32_t i, int32_t j, int32_t lane) const {
    return rowOf(img, 1, clampi(j, 0, H - 1) / 2)[2 * (clampi(i, 0, W - 1) / 2) + lane];
  }
};

// The same samples read without clamping, for pixels whose samples all lie
// inside the image.
struct InsideTileReader {
  const uint8_t* luma;
  const uint8_t* chroma;
  intptr_t ls, cs;
  int32_t y(int32_t i, int32_t j) const { return luma[j * ls + i]; }
  int32_t c(int32_t i, int32_t j, int32_t lane) const { return chroma[(j >> 1) * cs + 2 * (i >> 1) + lane]; }
};

template <typename Reader>
void chromaPixel(const kel_vc_DenoiseChromaTileJob* j, const Reader& t, const Offset* set, int32_t x, int32_t y,
                 bool group, uint8_t* out) {
  const int32_t i = 2 * x, k = 2 * y;
  int32_t m1 = rowOf(j->grid->map, 0, k)[i] + 10;
  if (group) m1 = m1 < 255 ? m1 : 255;
  const int32_t LT = m1 >> 1;
  int32_t TU = (j->strengthU * m1 + 32) >> 6, TV = (j->strengthV * m1 + 32) >> 6;
  if (group) TU = TU < 255 ? TU : 255, TV = TV < 255 ? TV : 255;
  const int32_t U0 = t.c(i, k, 0), V0 = t.c(i, k, 1), l0 = t.y(i, k);
  int32_t S[2];
  for (int32_t c = 0; c < 2; ++c)
    S[c] = t.c(i, k, c) + t.c(i - 2, k, c) + t.c(i + 2, k, c) + t.c(i, k - 2, c) + t.c(i, k + 2, c);
  int32_t N = 5;
  for (int32_t s = 0; s < 21; ++s) {
    const int32_t a = i + 2 * set[s].dx, b = k + 2 * set[s].dy;
    const int32_t U = t.c(a, b, 0), V = t.c(a, b, 1);
    // Taken without a branch: the decisions follow the noise. Each test is
    // made an int of 0 or 1 before the bitwise and, which then evaluates all three.
    const int32_t take = -(static_cast<int32_t>(absd(t.y(a, b), l0) < LT) & static_cast<int32_t>(absd(U0, U) < TU) &
                           static_cast<int32_t>(absd(V0, V) < TV));
    S[0] += U & take, S[1] += V & take, N -= take;
  }
  out[0] = static_cast<uint8_t>(((S[0] + N / 2) * recip(N)) >> 15);
  out[1] = static_cast<uint8_t>(((S[1] + N / 2) * recip(N)) >> 15);
}

// Reaches 9 chroma pixels (18 luma pixels) around.
void chromaTilePixel(const kel_vc_DenoiseChromaTileJob* j, const TileReader& t, const Offset* set, int32_t x,
                     int32_t y, bool group, uint8_t* out) {
  if (2 * x >= 18 && 2 * y >= 18 && 2 * x + 19 < t.W && 2 * y + 19 < t.H) {
    const InsideTileReader r = {t.img->plane[0], t.img->plane[1], t.img->stride[0], t.img->stride[1]};
    chromaPixel(j, r, set, x, y, group, out);
  } else {
    chromaPixel(j, t, set, x, y, group, out);
  }
}

kel_com_Status chromaTileWith(const kel_vc_DenoiseChromaTileJob* j, const Offset* set, bool vector) {
  const kel_vc_DenoiseTileGrid* g = j->grid;
  kel_com_Image* img = g->image;
  const TileReader t = {img, img->width, img->height};
  // Chroma pixels whose luma position (2x, 2y) lies in the tile.
  const int32_t cx0 = (g->xBounds[j->column] + 1) / 2, cx1 = (g->xBounds[j->column + 1] + 1) / 2;
  const int32_t cy0 = (g->yBounds[j->row] + 1) / 2, cy1 = (g->yBounds[j->row + 1] + 1) / 2;
  // The vector groups read 9 chroma pixels (18 luma pixels) around the tile,
  // 16 bytes of each row from a group's start and the 16 chroma pixels
  // before a row's first group.
  vector = vector && !j->border && j->strengthU >= 0 && j->strengthU <= 255 && j->strengthV >= 0 &&
           j->strengthV <= 255 && cx0 >= 16 && cy0 >= 9 && 2 * (cx1 + 9) <= img->width &&
           2 * (cy1 + 9) <= img->height && 2 * cx1 <= g->map->width && 2 * cy1 <= g->map->height;
  const RecipSlice recips = recipSlice(5);
  for (int32_t y = cy0; y < cy1; ++y) {
    uint8_t* row = rowOf(img, 1, y);
    if (j->border) {
      for (int32_t x = cx0; x < cx1; ++x) chromaTilePixel(j, t, set, x, y, false, row + 2 * x);
      continue;
    }
    int32_t x = cx0;
    if (vector && cx1 > cx0) {
      const int32_t done = chromaTileGroups(set, row, img->stride[1], rowOf(img, 0, 2 * y), img->stride[0],
                                            rowOf(g->map, 0, 2 * y), cx0, cx1 - cx0, j->strengthU, j->strengthV,
                                            recips);
      x += done > 0 ? done : 0;
    }
    for (; x < cx1; x += 8) {
      uint8_t out[16];
      const int32_t n = cx1 - x < 8 ? cx1 - x : 8;
      for (int32_t q = 0; q < n; ++q) chromaTilePixel(j, t, set, x + q, y, true, out + 2 * q);
      for (int32_t q = 0; q < 2 * n; ++q) row[2 * x + q] = out[q];
    }
  }
  return KEL_COM_OK;
}

template <const Offset* Set>
kel_com_Status chromaTile(void* arg, int32_t, kel_com_TaskThreadCtx*) {
  return chromaTileWith(static_cast<const kel_vc_DenoiseChromaTileJob*>(arg), Set, true);
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_MergeDenoise_chromaRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  return chromaRowWith(static_cast<const kel_vc_DenoiseChromaRowJob*>(arg), y, true);
}

kel_com_Status kel_vc_MergeDenoise_chromaTileA(void* job, int32_t i, kel_com_TaskThreadCtx* t) {
  return chromaTile<kSetA>(job, i, t);
}
kel_com_Status kel_vc_MergeDenoise_chromaTileB(void* job, int32_t i, kel_com_TaskThreadCtx* t) {
  return chromaTile<kSetB>(job, i, t);
}
kel_com_Status kel_vc_MergeDenoise_chromaTileC(void* job, int32_t i, kel_com_TaskThreadCtx* t) {
  return chromaTile<kSetC>(job, i, t);
}

}  // extern "C"

kel_com_Status kel_vc_merger::chromaRowScalar(const kel_vc_DenoiseChromaRowJob* job, int32_t y) {
  return chromaRowWith(job, y, false);
}

kel_com_Status kel_vc_merger::chromaTileScalar(const kel_vc_DenoiseChromaTileJob* job, const Offset* set) {
  return chromaTileWith(job, set, false);
}
