// Grid projection maps: a mapping between two images stored as the source
// displacement of a regular grid of destination nodes, normalised by a size;
// built from a homography, a centred rescaled homography or a cylinder, sampled
// bilinearly, and applied cell by cell through the quad warp.
#ifndef KEL_ENGINE_REGISTRATION_GRID_MAP_H
#define KEL_ENGINE_REGISTRATION_GRID_MAP_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_GridMap {
  float* nodes;  // nx * ny pairs (dx, dy), row by row
  int32_t nx;
  int32_t ny;
  int32_t* xs;  // node columns, room for nx + 1
  int32_t* ys;  // node rows, room for ny + 1
  kel_com_MemCtx* ctx;
} kel_vc_GridMap;

kel_com_Status kel_vc_GridMap_init(kel_vc_GridMap* map, kel_com_MemCtx* ctx);
// Replaces the arrays by nx * ny zeroed nodes; 0x80000001 for a count below 1,
// 0x80000004 when memory runs out (the map is then empty).
kel_com_Status kel_vc_GridMap_create(kel_vc_GridMap* map, int32_t nx, int32_t ny);
kel_com_Status kel_vc_GridMap_destroy(kel_vc_GridMap* map);
// Bilinear lookup at (u, v) in [0, 1]; outside clamps to the border nodes.
kel_com_Status kel_vc_GridMap_sample(const kel_vc_GridMap* map, double* dx, double* dy, double u, double v);
// Node (x, y) of a w x h destination stores ((X - x) / sx, (Y - y) / sy), (X, Y) = H(x, y).
kel_com_Status kel_vc_GridMap_fromHomography(kel_vc_GridMap* map, const int32_t size[2], const int32_t scale[2],
                                             const kel_vc_Transform* h);
// Cylindrical image of `size` onto a planar one of `outSize`, focal length f
// in pixels, about the vertical axis when verticalAxis is nonzero.
kel_com_Status kel_vc_GridMap_fromCylinder(kel_vc_GridMap* map, const int32_t size[2], const int32_t outSize[2],
                                           int32_t verticalAxis, double f);
// m rescaled by s and centred: Tr(W/2, H/2) * m' * Tr(-w/2, -h/2).
kel_com_Status kel_vc_GridMap_fromScaledHomography(kel_vc_GridMap* map, const int32_t size[2],
                                                   const int32_t outSize[2], const kel_vc_Transform* m, double s);
// Warps src into dst cell by cell; the first failing quad warp's status ends it.
kel_com_Status kel_vc_GridMap_warp(kel_vc_GridMap* map, kel_com_Image* dst, const kel_com_Image* src);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_GRID_MAP_H
