// Grid projection maps.
#include "engine/registration/grid_map.h"

#include <string.h>

#include <algorithm>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/registration/quad_warp.h"

namespace {

// Node positions on a w x h destination, clamped into the image and even.
void EvenPositions(kel_vc_GridMap* map, int32_t w, int32_t h) {
  for (int32_t i = 0; i < map->ny; ++i) {
    const int32_t y = map->ny > 1 ? static_cast<int32_t>(static_cast<int64_t>(h) * i / (map->ny - 1)) : 0;
    map->ys[i] = std::min(h, std::max(0, y & ~1));
  }
  for (int32_t j = 0; j < map->nx; ++j) {
    const int32_t x = map->nx > 1 ? static_cast<int32_t>(static_cast<int64_t>(w) * j / (map->nx - 1)) : 0;
    map->xs[j] = std::min(w, std::max(0, x)) & ~1;
  }
}

float* Node(const kel_vc_GridMap* map, int32_t i, int32_t j) { return map->nodes + 2 * (i * map->nx + j); }

bool Ready(const kel_vc_GridMap* map) { return map != nullptr && map->nodes != nullptr; }

}  // namespace

extern "C" {

kel_com_Status kel_vc_GridMap_init(kel_vc_GridMap* map, kel_com_MemCtx* ctx) {
  if (map == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(map, 0, sizeof *map);
  map->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GridMap_destroy(kel_vc_GridMap* map) {
  if (map == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Mem_free(map->ctx, map->nodes);
  kel_com_Mem_free(map->ctx, map->xs);
  kel_com_Mem_free(map->ctx, map->ys);
  map->nodes = nullptr;
  map->xs = map->ys = nullptr;
  map->nx = map->ny = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GridMap_create(kel_vc_GridMap* map, int32_t nx, int32_t ny) {
  if (map == nullptr || nx < 1 || ny < 1 || static_cast<int64_t>(nx) * ny > INT32_MAX / 8)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_GridMap_destroy(map);
  const size_t nodeBytes = static_cast<size_t>(nx) * ny * 2 * sizeof(float);
  map->nodes = static_cast<float*>(kel_com_Mem_malloc(map->ctx, nodeBytes));
  map->xs = static_cast<int32_t*>(kel_com_Mem_malloc(map->ctx, (static_cast<size_t>(nx) + 1) * sizeof(int32_t)));
  map->ys = static_cast<int32_t*>(kel_com_Mem_malloc(map->ctx, (static_cast<size_t>(ny) + 1) * sizeof(int32_t)));
  if (map->nodes == nullptr || map->xs == nullptr || map->ys == nullptr) {
    kel_vc_GridMap_destroy(map);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(map->nodes, 0, nodeBytes);
  memset(map->xs, 0, (static_cast<size_t>(nx) + 1) * sizeof(int32_t));
  memset(map->ys, 0, (static_cast<size_t>(ny) + 1) * sizeof(int32_t));
  map->nx = nx;
  map->ny = ny;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GridMap_sample(const kel_vc_GridMap* map, double* dx, double* dy, double u, double v) {
  if (!Ready(map) || dx == nullptr || dy == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double x = (map->nx - 1) * u, y = (map->ny - 1) * v;
  const double fxFloor = kel_com_Math_floor(x), fyFloor = kel_com_Math_floor(y);
  const double fx = x - fxFloor, fy = y - fyFloor;
  const int32_t ix = kel_com_Arm_doubleToInt32(fxFloor), iy = kel_com_Arm_doubleToInt32(fyFloor);
  auto cx = [&](int64_t c) { return static_cast<int32_t>(std::min<int64_t>(map->nx - 1, std::max<int64_t>(0, c))); };
  auto cy = [&](int64_t c) { return static_cast<int32_t>(std::min<int64_t>(map->ny - 1, std::max<int64_t>(0, c))); };
  const int32_t x0 = cx(ix), x1 = cx(int64_t(ix) + 1), y0 = cy(iy), y1 = cy(int64_t(iy) + 1);
  for (int c = 0; c < 2; ++c) {
    const double top = (1 - fx) * Node(map, y0, x0)[c] + fx * Node(map, y0, x1)[c];
    const double bottom = (1 - fx) * Node(map, y1, x0)[c] + fx * Node(map, y1, x1)[c];
    (c == 0 ? *dx : *dy) = (1 - fy) * top + fy * bottom;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GridMap_fromHomography(kel_vc_GridMap* map, const int32_t size[2], const int32_t scale[2],
                                             const kel_vc_Transform* h) {
  if (!Ready(map) || size == nullptr || scale == nullptr || h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  EvenPositions(map, size[0], size[1]);
  for (int32_t i = 0; i < map->ny; ++i)
    for (int32_t j = 0; j < map->nx; ++j) {
      const double x = map->xs[j], y = map->ys[i];
      double X, Y;
      kel_vc_Transform_mapPoint(h, &X, &Y, x, y);
      Node(map, i, j)[0] = static_cast<float>((X - x) / scale[0]);
      Node(map, i, j)[1] = static_cast<float>((Y - y) / scale[1]);
    }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GridMap_fromCylinder(kel_vc_GridMap* map, const int32_t size[2], const int32_t outSize[2],
                                           int32_t verticalAxis, double f) {
  if (!Ready(map) || size == nullptr || outSize == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = size[0], h = size[1], W = outSize[0], H = outSize[1];
  EvenPositions(map, w, h);
  const double a = kel_com_Math_atan2(w / 2.0, f), b = kel_com_Math_atan2(h / 2.0, f);
  const int32_t cx = w / 2, cy = h / 2;
  for (int32_t i = 0; i < map->ny; ++i)
    for (int32_t j = 0; j < map->nx; ++j) {
      const double x = map->xs[j], y = map->ys[i];
      double X, Y;
      if (verticalAxis) {
        const double theta = 2 * a * (x - cx) / w;
        X = f * kel_com_Math_tan(theta);
        Y = (y - cy) / kel_com_Math_cos(theta);
      } else {
        const double phi = 2 * b * (y - cy) / h;
        Y = f * kel_com_Math_tan(phi);
        X = (x - cx) / kel_com_Math_cos(phi);
      }
      Node(map, i, j)[0] = static_cast<float>((X + W / 2 - x) / W);
      Node(map, i, j)[1] = static_cast<float>((Y + H / 2 - y) / H);
    }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GridMap_fromScaledHomography(kel_vc_GridMap* map, const int32_t size[2],
                                                   const int32_t outSize[2], const kel_vc_Transform* m, double s) {
  if (!Ready(map) || size == nullptr || outSize == nullptr || m == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = size[0], h = size[1], W = outSize[0], H = outSize[1];
  kel_vc_Transform ms = *m;
  ms.m[2] *= s;
  ms.m[5] *= s;
  ms.m[6] /= s;
  ms.m[7] /= s;
  kel_vc_Transform to, from, t;
  kel_vc_Transform_setIdentity(&to);
  kel_vc_Transform_setIdentity(&from);
  to.m[2] = W / 2.0;
  to.m[5] = H / 2.0;
  from.m[2] = -w / 2.0;
  from.m[5] = -h / 2.0;
  kel_vc_Transform_multiply(&t, &ms, &from);
  kel_vc_Transform_multiply(&t, &to, &t);
  for (int32_t i = 0; i < map->ny; ++i)
    map->ys[i] = map->ny > 1 ? static_cast<int32_t>(static_cast<int64_t>(h) * i / (map->ny - 1)) : 0;
  for (int32_t j = 0; j < map->nx; ++j)
    map->xs[j] = map->nx > 1 ? static_cast<int32_t>(static_cast<int64_t>(w) * j / (map->nx - 1)) : 0;
  for (int32_t i = 0; i < map->ny; ++i)
    for (int32_t j = 0; j < map->nx; ++j) {
      const double x = map->xs[j], y = map->ys[i];
      double X, Y;
      kel_vc_Transform_mapPoint(&t, &X, &Y, x, y);
      Node(map, i, j)[0] = static_cast<float>((X - x) / W);
      Node(map, i, j)[1] = static_cast<float>((Y - y) / H);
    }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GridMap_warp(kel_vc_GridMap* map, kel_com_Image* dst, const kel_com_Image* src) {
  if (!Ready(map) || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (map->ny <= 1) return KEL_COM_OK;
  EvenPositions(map, dst->width, dst->height);
  const double ws = src->width, hs = src->height;
  for (int32_t i = 0; i + 1 < map->ny; ++i)
    for (int32_t j = 0; j + 1 < map->nx; ++j) {
      // Corners top-left, bottom-left, top-right, bottom-right.
      const int32_t ci[4] = {i, i + 1, i, i + 1}, cj[4] = {j, j, j + 1, j + 1};
      int32_t dx[4], dy[4], sx[4], sy[4];
      for (int k = 0; k < 4; ++k) {
        const int32_t x = map->xs[cj[k]], y = map->ys[ci[k]];
        const float* n = Node(map, ci[k], cj[k]);
        dx[k] = x << 15;
        dy[k] = y << 15;
        sx[k] = kel_com_Arm_doubleToInt32((n[0] * ws + x + 0.5) * 32768.0);
        sy[k] = kel_com_Arm_doubleToInt32((n[1] * hs + y + 0.5) * 32768.0);
      }
      const kel_com_Status st = kel_vc_Warp_quad(map->ctx, dst, dx, dy, src, sx, sy);
      if (st != KEL_COM_OK) return st;
    }
  return KEL_COM_OK;
}

}  // extern "C"
