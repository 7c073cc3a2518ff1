// What the two camera-rotation models (double and fixed point) share: the
// layout and upkeep of their per-node and per-pair ray moment sums, pixel
// rays, the closed-form 3x3 step and the homography-to-camera conversion.
// Internal to the registration code.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_SUMS_H
#define KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_SUMS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/base/mem.h"
#include "engine/registration/camera.h"
#include "engine/registration/solver_linear.h"
#include "engine/registration/solver.h"
#include "engine/registration/transform.h"

namespace kel_rotation {

// Doubles per free node: M (xx, xy, xz, yy, yz, zz), then C0 (9, row-major).
constexpr size_t kNodeSums = 15;
// Beyond this many nodes the pair table could not be addressed in memory.
constexpr int32_t kMaxNodes = 1 << 24;

inline size_t angleCount(int32_t n) { return 3 * (size_t)(n - 1) + 1; }
inline size_t nodeSumCount(int32_t n) { return kNodeSums * (size_t)(n - 1); }
// Pair blocks of free nodes; space for one even when there is no pair.
inline size_t pairCount(int32_t n) {
  const size_t pairs = (size_t)(n - 1) * (size_t)(n - 2) / 2;
  return pairs == 0 ? 1 : pairs;
}

// Index of the pair block of free nodes 1 <= k < l < n.
inline size_t pairIndex(int32_t n, int32_t k, int32_t l) {
  return (size_t)(l - 1) + (size_t)(n - 1) * (size_t)(k - 1) - (size_t)k * (size_t)(k + 1) / 2;
}

using kel_vc_registration::isFinite;
inline double absolute(double x) { return x < 0.0 ? -x : x; }

// The camera part that both models' states share by name: node count,
// status, image size, field of view, focal length and principal point.
template <typename S>
void initCamera(S* s) {
  s->status = KEL_VC_SOLVER_NOT_SOLVED;
  s->focal = 250.0;
  s->cx = 160.0;
  s->cy = 160.0;
}

template <typename S>
void copyCamera(S* s, const S* source) {
  s->width = source->width;
  s->height = source->height;
  s->fov = source->fov;
  s->focal = source->focal;
  s->cx = source->cx;
  s->cy = source->cy;
}

// The camera of a w x h frame with the diagonal field of view fov. A camera
// without a positive, finite focal length would turn every ray into
// not-a-number: it is refused (0x80000001) and the previous camera stays.
template <typename S>
kel_com_Status setCamera(S* s, int32_t w, int32_t h, double fov) {
  const double f = kel_vc_Camera_focalLength(w, h, fov);
  if (!isFinite(f) || !(f > 0.0)) return KEL_COM_ERROR_BAD_ARGUMENT;
  s->width = w;
  s->height = h;
  s->fov = fov;
  s->focal = f;
  s->cx = w / 2.0;
  s->cy = h / 2.0;
  return KEL_COM_OK;
}

// Two different nodes below the state's count.
template <typename S>
bool validNodes(const S* s, int32_t i, int32_t j) {
  return i != j && i >= 0 && j >= 0 && i < s->nodeCount && j < s->nodeCount;
}

// A correspondence of pixels: a bad index would write outside the sums, a
// non-finite value would spoil them for good.
template <typename S>
bool validPixelPair(const S* s, int32_t i, int32_t j, double xi, double yi, double xj, double yj, double w) {
  return validNodes(s, i, j) && isFinite(xi) && isFinite(yi) && isFinite(xj) && isFinite(yj) && isFinite(w);
}

// The entries of t times 32768, rounded half away from zero.
inline void toHomographyQ15(kel_vc_HomographyQ15* out, const kel_vc_Transform& t) {
  for (int k = 0; k < 9; ++k) out->h[k] = kel_com_Arm_roundToInt32(t.m[k] * 32768.0);
}

// The unit viewing ray of pixel (x, y) through the camera (f, cx, cy).
inline void pixelRay(double* r, double f, double cx, double cy, double x, double y) {
  const double u = x - cx, v = y - cy;
  const double n = kel_com_Math_sqrt(u * u + v * v + f * f);
  r[0] = u / n;
  r[1] = v / n;
  r[2] = f / n;
}

// The arrays of a rotation model: angles, node sums (15 doubles per free
// node) and pair blocks (a count and nine doubles of cross sums at least).
template <typename Pair>
struct Arrays {
  double* angles;
  double* nodeSums;
  Pair* pairs;
};

template <typename Pair>
void freeArrays(kel_com_MemCtx* mem, Arrays<Pair>* a) {
  kel_com_Mem_free(mem, a->angles);
  kel_com_Mem_free(mem, a->nodeSums);
  kel_com_Mem_free(mem, a->pairs);
  a->angles = NULL;
  a->nodeSums = NULL;
  a->pairs = NULL;
}

// Zeroed arrays for n nodes; false (and nothing held) when memory runs out.
template <typename Pair>
bool allocArrays(kel_com_MemCtx* mem, Arrays<Pair>* a, int32_t n) {
  a->angles = NULL;
  a->nodeSums = NULL;
  a->pairs = NULL;
  if (n > kMaxNodes) return false;
  a->angles = (double*)kel_com_Mem_malloc(mem, angleCount(n) * sizeof(double));
  a->nodeSums = (double*)kel_com_Mem_malloc(mem, nodeSumCount(n) * sizeof(double));
  a->pairs = (Pair*)kel_com_Mem_malloc(mem, pairCount(n) * sizeof(Pair));
  if (a->angles == NULL || a->nodeSums == NULL || a->pairs == NULL) {
    freeArrays(mem, a);
    return false;
  }
  memset(a->angles, 0, angleCount(n) * sizeof(double));
  memset(a->nodeSums, 0, nodeSumCount(n) * sizeof(double));
  memset(a->pairs, 0, pairCount(n) * sizeof(Pair));
  return true;
}

// New arrays for n nodes holding the angles and sums of the nodes kept and
// the pairs among them; the old arrays are freed. False, with the old arrays
// untouched, when memory runs out.
template <typename Pair>
bool resizeArrays(kel_com_MemCtx* mem, Arrays<Pair>* a, int32_t oldN, int32_t n) {
  Arrays<Pair> fresh;
  if (!allocArrays(mem, &fresh, n)) return false;
  const int32_t kept = n < oldN ? n : oldN;
  memcpy(fresh.angles, a->angles, 3 * (size_t)(kept - 1) * sizeof(double));
  memcpy(fresh.nodeSums, a->nodeSums, nodeSumCount(kept) * sizeof(double));
  for (int32_t k = 1; k < kept; ++k) {
    for (int32_t l = k + 1; l < kept; ++l) fresh.pairs[pairIndex(n, k, l)] = a->pairs[pairIndex(oldN, k, l)];
  }
  freeArrays(mem, a);
  *a = fresh;
  return true;
}

// Folds one correspondence of unit rays into the double sums: ri belongs to
// node i, rj to node j; the pair is filed under (min, max).
template <typename Pair>
void addRays(double* nodeSums, Pair* pairs, int32_t n, int32_t i, int32_t j, const double* ri, const double* rj,
             double w) {
  const int32_t k = i < j ? i : j, l = i < j ? j : i;
  const double* a = i < j ? ri : rj;
  const double* b = i < j ? rj : ri;
  double* nodeL = nodeSums + kNodeSums * (size_t)(l - 1);
  double* cross;
  if (k == 0) {
    cross = nodeL + 6;
  } else {
    double* nodeK = nodeSums + kNodeSums * (size_t)(k - 1);
    nodeK[0] += w * a[0] * a[0];
    nodeK[1] += w * a[0] * a[1];
    nodeK[2] += w * a[0] * a[2];
    nodeK[3] += w * a[1] * a[1];
    nodeK[4] += w * a[1] * a[2];
    nodeK[5] += w * a[2] * a[2];
    Pair* pair = pairs + pairIndex(n, k, l);
    pair->count += 1;
    cross = pair->cross;
  }
  nodeL[0] += w * b[0] * b[0];
  nodeL[1] += w * b[0] * b[1];
  nodeL[2] += w * b[0] * b[2];
  nodeL[3] += w * b[1] * b[1];
  nodeL[4] += w * b[1] * b[2];
  nodeL[5] += w * b[2] * b[2];
  for (int u = 0; u < 3; ++u) {
    for (int v = 0; v < 3; ++v) cross[3 * u + v] += w * a[u] * b[v];
  }
}

// d = adj(h) g / det(h) for the symmetric 3x3 h stored in its upper triangle
// (row-major, stride 3). Returns the model status: singular when
// |det| < 1e-8.
inline int32_t solve3(const double* h, double* d, const double* g) {
  const double h00 = h[0], h01 = h[1], h02 = h[2], h11 = h[4], h12 = h[5], h22 = h[8];
  const double det = h00 * h11 * h22 + 2.0 * h01 * h12 * h02 - h12 * h12 * h00 - h02 * h02 * h11 - h01 * h01 * h22;
  if (absolute(det) < 1e-8) return KEL_VC_SOLVER_SINGULAR;
  const double adj00 = h11 * h22 - h12 * h12, adj01 = h02 * h12 - h01 * h22, adj02 = h01 * h12 - h02 * h11;
  const double adj11 = h00 * h22 - h02 * h02, adj12 = h01 * h02 - h00 * h12, adj22 = h00 * h11 - h01 * h01;
  d[0] = (adj00 * g[0] + adj01 * g[1] + adj02 * g[2]) / det;
  d[1] = (adj01 * g[0] + adj11 * g[1] + adj12 * g[2]) / det;
  d[2] = (adj02 * g[0] + adj12 * g[1] + adj22 * g[2]) / det;
  return KEL_VC_SOLVER_SOLVED;
}

// K^-1 * h * K / f for the camera (f, cx, cy), not normalised.
inline void homographyToCamera(kel_vc_Mat3* out, const kel_vc_Transform* h, double f, double cx, double cy) {
  const double* m = h->m;
  double b[9];  // h * K
  for (int r = 0; r < 3; ++r) {
    b[3 * r] = f * m[3 * r];
    b[3 * r + 1] = f * m[3 * r + 1];
    b[3 * r + 2] = cx * m[3 * r] + cy * m[3 * r + 1] + m[3 * r + 2];
  }
  for (int c = 0; c < 3; ++c) {  // K^-1 * (h * K) / f
    out->m[c] = (b[c] - cx * b[6 + c]) / f / f;
    out->m[3 + c] = (b[3 + c] - cy * b[6 + c]) / f / f;
    out->m[6 + c] = b[6 + c] / f;
  }
}

}  // namespace kel_rotation

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_ROTATION_SUMS_H
