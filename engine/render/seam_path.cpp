// The seam stage: the dynamic-programming path search through a cost image
// along a nominal line, the quarter turns for seams that cross the region
// from left to right, and the mask rows split at the path.
#include <string.h>

#include "common/base/arm_semantics.h"
#include "engine/render/dense_internal.h"
#include "engine/render/seam_flow.h"

using namespace kel_vc_dense;

namespace {

const kel_com_TaskDesc kTurnRow = KEL_VC_DENSE_ROW_DESC(kel_vc_SeamFlow_turnRow);
const kel_com_TaskDesc kUnturnRow = KEL_VC_DENSE_ROW_DESC(kel_vc_SeamFlow_unturnRow);
const kel_com_TaskDesc kPathMaskRow = KEL_VC_DENSE_ROW_DESC(kel_vc_SeamFlow_pathMaskRow);

constexpr int32_t kOutside = 1 << 28;  // keeps the path inside each row's band
// Accumulated scores stay far below this on any sane line; a line far
// outside the image could otherwise overflow the 32-bit scores.
constexpr int64_t kScoreCap = int64_t{1} << 30;

inline int64_t capScore(int64_t s) { return s > kScoreCap ? (kScoreCap | (s & 7)) : s; }

}  // namespace

extern "C" {

kel_com_Status kel_vc_SeamFlow_fitSeam(kel_vc_SeamFlow* sf, kel_com_Image* path, const kel_com_Image* cost, double a,
                                       double b, double c) {
  if (sf == NULL || path == NULL || cost == NULL || cost->plane[0] == NULL || path->plane[0] == NULL ||
      cost->format != KEL_COM_PF_UINT8 || path->format != KEL_COM_PF_INT32)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = cost->width, h = cost->height;
  // The band starts at column 1 and its neighbours lie inside the row only
  // from 5 columns on.
  if (w < 5 || h < 1 || static_cast<int64_t>(path->width) * path->height < static_cast<int64_t>(h) + 1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image score;
  kel_com_Image_init(&score, sf->ctx);
  kel_com_Status st = makeImage(&score, w, h + 1, KEL_COM_PF_INT32);
  if (st != KEL_COM_OK) return st;
  memset(rowOf(&score, 0), 0, sizeof(int32_t) * w);

  const double wd = w;
  const int32_t rowLo = static_cast<int32_t>(0.2 * h), rowHi = static_cast<int32_t>(0.8 * h);
  int64_t C = 0;
  for (int32_t i = 0; i < h; ++i) {
    // The line's column in this row; a line along the rows has none, and the
    // middle column stands in for it.
    const float u = a == 0.0 ? static_cast<float>(0.5 * wd) : static_cast<float>((-i * b - c) / a);
    double lo = static_cast<double>(u) - 0.2 * wd, hi = static_cast<double>(u) + 0.2 * wd;
    if (!(lo >= 0.2 * wd)) lo = 0.2 * wd;
    if (lo > 0.5 * wd) lo = 0.5 * wd;
    if (!(hi >= 0.5 * wd)) hi = 0.5 * wd;
    if (hi > 0.8 * wd) hi = 0.8 * wd;
    const int32_t jLo = static_cast<int32_t>(lo), jHi = static_cast<int32_t>(hi);
    int32_t* S = rowAs<int32_t>(&score, i);
    int32_t* next = rowAs<int32_t>(&score, i + 1);
    for (int32_t x = 0; x < jLo; ++x) S[x] = next[x] = kOutside;
    for (int32_t x = jHi; x < w; ++x) S[x] = next[x] = kOutside;
    const uint8_t* cr = rowOf(cost, i);
    const bool counted = rowLo <= i && i <= rowHi;
    int64_t rowMin = INT64_MAX;
    for (int32_t j = jLo; j < jHi; ++j) {
      const float d = static_cast<float>(j) - u;
      const int64_t dist = kel_com_Arm_floatToInt32(d * d * 0.03125f);
      const int64_t Dj = (S[j] & ~7) - C, Dl = (S[j - 1] & ~7) - C, Dr = (S[j + 1] & ~7) - C;
      int64_t straight, left, right;
      if (counted) {
        const int64_t s = dist + 8 * cr[j];
        straight = Dj + 8 * s;
        left = (Dl + 128 + 8 * (s + 8 * cr[j - 1])) | 1;
        right = (Dr + 128 + 8 * (s + 8 * cr[j + 1])) | 2;
      } else {
        straight = Dj + 8 * dist;
        left = (Dl + 8 * dist) | 1;
        right = (Dr + 8 * dist) | 2;
      }
      int64_t best = straight;
      if (left < best) best = left;
      if (right < best) best = right;
      best = capScore(best);
      next[j] = static_cast<int32_t>(best);
      if (best < rowMin) rowMin = best;
    }
    C = rowMin & ~int64_t{7};
  }

  const int32_t* last = rowAs<const int32_t>(&score, h);
  int32_t end = w >> 1, endScore = last[end];
  for (int32_t x = 0; x < w; ++x)
    if (last[x] < endScore) {
      end = x;
      endScore = last[x];
    }
  int32_t* p = reinterpret_cast<int32_t*>(path->plane[0]);
  p[h] = end;
  p[h - 1] = end;
  for (int32_t r = h - 2; r >= 1; --r) {
    const int32_t code = rowAs<const int32_t>(&score, r + 2)[p[r + 1]] & 7;
    p[r] = p[r + 1] + (code == 1 ? -1 : (code == 2 ? 1 : 0));
  }
  p[0] = p[1];
  return kel_com_Image_destroy(&score);
}

kel_com_Status kel_vc_SeamFlow_seamStage(kel_vc_SeamFlow* sf, kel_com_Image* mask, const kel_com_Image* cost) {
  if (sf == NULL || mask == NULL || cost == NULL || sf->seamPath == NULL || mask->plane[0] == NULL ||
      cost->plane[0] == NULL || mask->format != KEL_COM_PF_UINT8 || cost->format != KEL_COM_PF_UINT8)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t W = cost->width, H = cost->height;
  const int32_t side = (sf->direction == 4 || sf->direction == 5) ? 1 : 0;
  const bool turned = sf->direction == 3 || sf->direction == 4;
  if (mask->width < W || mask->height < H || (turned ? H : W) < 5 || (turned ? W : H) < 1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const double p1x = sf->p1x, p2x = sf->p2x, p1y = sf->p1y, p2y = sf->p2y;
  kel_com_Status st;
  if (!turned) {
    if ((st = makeImage(sf->seamPath, H + 1, 1, KEL_COM_PF_INT32)) != KEL_COM_OK) return st;
    st = kel_vc_SeamFlow_fitSeam(sf, sf->seamPath, cost, p2y - p1y, -(p2x - p1x), p1y * p2x - p2y * p1x);
    if (st != KEL_COM_OK) return st;
    kel_vc_SeamMaskArgs rows = {mask, sf->seamPath, side};
    runRows(sf->scheduler, &kPathMaskRow, &rows, mask->height);
    return KEL_COM_OK;
  }
  ScopedImages<2> im(sf->ctx);  // T, R
  if ((st = makeImage(sf->seamPath, W + 1, 1, KEL_COM_PF_INT32)) != KEL_COM_OK) return st;
  if ((st = makeImage(im[0], H, W, KEL_COM_PF_UINT8)) != KEL_COM_OK) return st;
  if ((st = makeImage(im[1], mask->height, mask->width, KEL_COM_PF_UINT8)) != KEL_COM_OK) return st;
  kel_vc_SeamRowArgs turn = {im[0], cost, NULL};
  runRows(sf->scheduler, &kTurnRow, &turn, W);
  // The points turned with the image: (x, y) goes to (H - y, x).
  const double Hd = H;
  st = kel_vc_SeamFlow_fitSeam(sf, sf->seamPath, im[0], p2x - p1x, -((Hd - p2y) - (Hd - p1y)),
                               p1x * (Hd - p2y) - (Hd - p1y) * p2x);
  if (st != KEL_COM_OK) return st;
  kel_vc_SeamMaskArgs rows = {im[1], sf->seamPath, side};
  runRows(sf->scheduler, &kPathMaskRow, &rows, im[1]->height);
  kel_vc_SeamRowArgs back = {mask, im[1], NULL};
  runRows(sf->scheduler, &kUnturnRow, &back, mask->height);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_turnRow(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const kel_vc_SeamRowArgs* a = static_cast<const kel_vc_SeamRowArgs*>(arg);
  uint8_t* out = rowOf(a->out, r);
  const int32_t H = a->in0->height;
  for (int32_t k = 0; k < a->out->width; ++k) out[k] = rowOf(a->in0, H - 1 - k)[r];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_unturnRow(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const kel_vc_SeamRowArgs* a = static_cast<const kel_vc_SeamRowArgs*>(arg);
  uint8_t* out = rowOf(a->out, r);
  const int32_t col = a->in0->width - 1 - r;
  for (int32_t k = 0; k < a->out->width; ++k) out[k] = rowOf(a->in0, k)[col];
  return KEL_COM_OK;
}

// Row r split at p = path[r] (the last entry for rows beyond the path): side
// 1 makes bytes 0 .. p - 1 255, side 0 bytes p - 1 .. n - 1.
kel_com_Status kel_vc_SeamFlow_pathMaskRow(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const kel_vc_SeamMaskArgs* a = static_cast<const kel_vc_SeamMaskArgs*>(arg);
  const int32_t entries = a->path->width * a->path->height;
  const int32_t n = a->mask->width;
  int32_t p = reinterpret_cast<const int32_t*>(a->path->plane[0])[r < entries ? r : entries - 1];
  uint8_t* out = rowOf(a->mask, r);
  int32_t split = a->side ? p : p - 1;
  if (split < 0) split = 0;
  if (split > n) split = n;
  memset(out, a->side ? 255 : 0, static_cast<size_t>(split));
  memset(out + split, a->side ? 0 : 255, static_cast<size_t>(n - split));
  return KEL_COM_OK;
}

}  // extern "C"
