// The model adapters over the registration solvers: ids 3 and 18 (a camera
// rotation, returned as a quaternion or as its homography) on the rotation
// solver, id 8 (a homography with per-parameter priors) on the projective
// solver with priors. Removing an image edits the solvers' stored sums.
#include <stddef.h>
#include <string.h>

#include "common/base/math.h"
#include "engine/alignkit/model_adapter.h"
#include "engine/registration/camera.h"
#include "engine/registration/solver_projective_shared.h"
#include "engine/registration/solver_rotation_sums.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kQ = 1.0 / 32768.0;
// Id 3's camera: a 2 x 2 image whose rays are the Q15 coordinates themselves.
constexpr double kId3ViewAngle = 1.5707963267948966;

kel_vc_RotationAdapter* rot(void* s) { return static_cast<kel_vc_RotationAdapter*>(s); }
kel_vc_ProjectiveAdapter* proj(void* s) { return static_cast<kel_vc_ProjectiveAdapter*>(s); }

bool validNode(int32_t n, int32_t k) { return k >= 0 && k < n; }
bool validPair(int32_t n, int32_t i, int32_t j) { return i != j && validNode(n, i) && validNode(n, j); }

double viewAngle(int32_t w, int32_t h, double f) {
  return 2.0 * kel_com_Math_atan2(kel_com_Math_hypot((double)w, (double)h) / 2.0, f) * 180.0 / kPi;
}

// ---- Rotation (ids 3 and 18) --------------------------------------------------

double* nodeRecord(kel_vc_SolverRotation* s, int32_t image) {
  return s->nodeSums + kel_rotation::kNodeSums * (size_t)(image - 1);
}

kel_vc_SolverRotationPair* pairRecord(kel_vc_SolverRotation* s, int32_t i, int32_t j) {
  return s->pairs + kel_rotation::pairIndex(s->nodeCount, i, j);
}

bool rotReady(kel_vc_RotationAdapter* s) { return s != NULL && s->solver.nodeSums != NULL; }

kel_com_Status rotInit(void* state, kel_com_MemCtx* allocator) {
  if (state == NULL || allocator == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_RotationAdapter* s = rot(state);
  memset(s, 0, sizeof *s);
  const kel_com_Status st = kel_vc_SolverRotation_init(&s->solver, allocator);
  if (st == KEL_COM_OK) s->focal = 1000.0;
  return st;
}

kel_com_Status rotDestroy(void* state) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_SolverRotation_destroy(&rot(state)->solver);
}

kel_com_Status rotClearPairs(void* state, int32_t k) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (k == 0) return KEL_COM_ERROR_UNSUPPORTED;
  for (int32_t i = 0; i < s->solver.nodeCount; ++i) {
    if (i == k) continue;
    if (i == 0)
      memset(nodeRecord(&s->solver, k), 0, kel_rotation::kNodeSums * sizeof(double));
    else
      memset(pairRecord(&s->solver, i < k ? i : k, i < k ? k : i), 0, sizeof(kel_vc_SolverRotationPair));
  }
  return KEL_COM_OK;
}

kel_com_Status rotSolve(void* state) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_SolverRotation_solve(&rot(state)->solver);
}

kel_com_Status rotGetStatus(void* state, int32_t* out) {
  if (state == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t v = 0;
  const kel_com_Status st = kel_vc_SolverRotation_getStatus(&rot(state)->solver, &v);
  *out = v != 0 ? 4 : 0;
  return st;
}

// Rows b .. n-3 of the pair table take the row below, one column to the left.
void shiftPairRows(kel_vc_SolverRotation* s, int32_t from) {
  const int32_t n = s->nodeCount;
  for (int32_t b = from; b <= n - 3; ++b)
    for (int32_t j = b + 2; j <= n - 1; ++j) *pairRecord(s, b, j - 1) = *pairRecord(s, b + 1, j);
}

kel_com_Status rotRemoveNode(void* state, int32_t k) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_SolverRotation* r = &s->solver;
  const int32_t n = r->nodeCount;
  const size_t kSums = kel_rotation::kNodeSums;
  if (k == 0) {
    // Image 1 becomes the reference: its pairs with the others become their
    // cross sums with the reference.
    for (int32_t i = 0; i + 2 < n; ++i) {
      double* to = r->nodeSums + kSums * (size_t)i;
      memcpy(to, r->nodeSums + kSums * (size_t)(i + 1), 6 * sizeof(double));
      memcpy(to + 6, pairRecord(r, 1, i + 2)->cross, 9 * sizeof(double));
    }
    shiftPairRows(r, 1);
    return KEL_COM_OK;
  }
  for (int32_t j = k; j + 1 < n; ++j) memcpy(nodeRecord(r, j), nodeRecord(r, j + 1), kSums * sizeof(double));
  for (int32_t i = 1; i < k; ++i)
    for (int32_t j = k; j <= n - 2; ++j) *pairRecord(r, i, j) = *pairRecord(r, i, j + 1);
  shiftPairRows(r, k);
  return KEL_COM_OK;
}

// Id 3: rays are the Q15 coordinates with depth 1.
kel_com_Status id3SetFocal(void* state, double f) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  rot(state)->focal = f;
  return KEL_COM_OK;
}

kel_com_Status id3Setup(void* state, int32_t, int32_t, int32_t n) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_RotationAdapter* s = rot(state);
  s->w = 2;
  s->h = 2;
  kel_com_Status st = kel_vc_SolverRotation_setGeometry(&s->solver, 2, 2, kId3ViewAngle);
  if (st != KEL_COM_OK) return st;
  return kel_vc_SolverRotation_setup(&s->solver, n);
}

kel_com_Status id3AddPairHomogeneous(void* state, int32_t i, int32_t xi, int32_t yi, int32_t wi, int32_t j,
                                     int32_t xj, int32_t yj, int32_t wj, int32_t w) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || !validPair(s->solver.nodeCount, i, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_SolverRotation_addRayPair(&s->solver, i, j, xi * kQ, yi * kQ, wi * kQ, xj * kQ, yj * kQ, wj * kQ,
                                          (double)w);
}

kel_com_Status id3AddPair(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                          int32_t w) {
  return id3AddPairHomogeneous(state, i, xi, yi, 0x8000, j, xj, yj, 0x8000, w);
}

kel_com_Status id3SetPrior(void* state, const kel_vc_MotionModel* model, int32_t k) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || model == NULL || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (model->type != 3) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double F = s->solver.focal;
  kel_vc_Transform H = model->payload.rotation.matrix;
  H.m[2] *= F;
  H.m[5] *= F;
  H.m[6] /= F;
  H.m[7] /= F;
  kel_com_Status st = kel_vc_Transform_moveOrigin(&H, &H, -s->solver.width / 2.0, -s->solver.height / 2.0);
  if (st != KEL_COM_OK) return st;
  return kel_vc_SolverRotation_setPriorTransform(&s->solver, &H, k);
}

kel_com_Status id3GetNode(void* state, kel_vc_MotionModel* model, int32_t k) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || model == NULL || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Mat3 R;
  kel_com_Status st = kel_vc_SolverRotation_getRotation(&s->solver, &R, k);
  if (st != KEL_COM_OK) return st;
  // The rotation in the axis order of the solver's own homography (and of its
  // solve): getRotation composes the three axis turns the other way round,
  // which is off by a second-order amount.
  if (k > 0) {
    const double* a = s->solver.angles + 3 * (size_t)(k - 1);
    kel_vc_Camera_anglesToRotation(&R, 0, -a[0], -a[1], -a[2]);
  }
  const double* m = R.m;
  auto half = [](double v) { return 0.5 * kel_com_Math_sqrt(v > 0.0 ? v : 0.0); };
  double q[4] = {half(1 + m[0] - m[4] - m[8]), half(1 - m[0] + m[4] - m[8]), half(1 - m[0] - m[4] + m[8]),
                 half(1 + m[0] + m[4] + m[8])};
  if (m[7] < m[5]) q[0] = -q[0];
  if (m[6] > m[2]) q[1] = -q[1];
  if (m[1] > m[3]) q[2] = -q[2];
  return kel_vc_MotionModel_setParams(model, q);
}

// Id 18: pixels through the solver's own camera.
kel_com_Status id18SetFocal(void* state, double f) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_RotationAdapter* s = rot(state);
  s->focal = f;
  if (s->w > 0 && s->h > 0) return kel_vc_SolverRotation_setGeometry(&s->solver, s->w, s->h, viewAngle(s->w, s->h, f));
  return KEL_COM_OK;
}

kel_com_Status id18Setup(void* state, int32_t w, int32_t h, int32_t n) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_RotationAdapter* s = rot(state);
  s->w = w;
  s->h = h;
  kel_com_Status st = kel_vc_SolverRotation_setGeometry(&s->solver, w, h, viewAngle(w, h, s->focal));
  if (st != KEL_COM_OK) return st;
  return kel_vc_SolverRotation_setup(&s->solver, n);
}

kel_com_Status id18AddPair(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                           int32_t w) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || !validPair(s->solver.nodeCount, i, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_SolverRotation_addPairQ15(&s->solver, i, xi, yi, j, xj, yj, w);
}

kel_com_Status id18AddPairHomogeneous(void* state, int32_t i, int32_t xi, int32_t yi, int32_t wi, int32_t j,
                                      int32_t xj, int32_t yj, int32_t wj, int32_t w) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || !validPair(s->solver.nodeCount, i, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double F = s->solver.focal, hw = s->w / 2.0, hh = s->h / 2.0;
  return kel_vc_SolverRotation_addRayPair(&s->solver, i, j, xi * kQ - hw, yi * kQ - hh, F * wi * kQ, xj * kQ - hw,
                                          yj * kQ - hh, F * wj * kQ, (double)w);
}

kel_com_Status id18SetPrior(void* state, const kel_vc_MotionModel* model, int32_t k) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || model == NULL || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform H;
  const kel_com_Status st = kel_vc_MotionModel_getParams(model, &H);
  if (st != KEL_COM_OK) return st;
  return kel_vc_SolverRotation_setPriorTransform(&s->solver, &H, k);
}

kel_com_Status id18GetNode(void* state, kel_vc_MotionModel* model, int32_t k) {
  kel_vc_RotationAdapter* s = rot(state);
  if (!rotReady(s) || model == NULL || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform T;
  const kel_com_Status st = kel_vc_SolverRotation_getTransform(&s->solver, &T, k);
  if (st != KEL_COM_OK) return st;
  return kel_vc_MotionModel_setParams(model, &T);
}

// ---- Projective with priors (id 8) ---------------------------------------------

bool projReady(kel_vc_ProjectiveAdapter* s) { return s != NULL && s->solver.pairs != NULL; }

kel_vc_ProjectivePairSums* gridCell(kel_vc_SolverProjectivePrior* s, int32_t lo, int32_t hi) {
  const size_t m = kel_vc_projective::freeNodes(s->nodeCount);
  const size_t row = lo == 0 ? (size_t)(hi - 1) : (size_t)(lo - 1);
  return s->pairs + row * m + (size_t)(hi - 1);
}

kel_com_Status id8Init(void* state, kel_com_MemCtx* allocator) {
  if (state == NULL || allocator == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_ProjectiveAdapter* s = proj(state);
  memset(s, 0, sizeof *s);
  return kel_vc_SolverProjectivePrior_init(&s->solver, allocator);
}

kel_com_Status id8Destroy(void* state) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_SolverProjectivePrior_destroy(&proj(state)->solver);
}

kel_com_Status id8Setup(void* state, int32_t w, int32_t h, int32_t n) {
  if (state == NULL || w < 1 || h < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_ProjectiveAdapter* s = proj(state);
  s->w = w;
  s->h = h;
  s->cx = (int32_t)((uint32_t)w << 14);
  s->cy = (int32_t)((uint32_t)h << 14);
  s->halfW = w / 2.0;
  s->halfH = h / 2.0;
  kel_com_Status st = kel_vc_SolverProjectivePrior_setup(&s->solver, n);
  if (st != KEL_COM_OK) return st;
  const double iw = 1.0 / w < 0.001 ? 1.0 / w : 0.001, ih = 1.0 / h < 0.001 ? 1.0 / h : 0.001;
  const double terms[8] = {1, 1, 100.0 * w, 1, 1, 100.0 * h, iw, ih};
  for (int32_t k = 1; k < n; ++k) st |= kel_vc_SolverProjectivePrior_setPriorTerms(&s->solver, terms, k);
  return st;
}

kel_com_Status id8ClearPairs(void* state, int32_t k) {
  kel_vc_ProjectiveAdapter* s = proj(state);
  if (!projReady(s) || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t i = 0; i < s->solver.nodeCount; ++i)
    if (i != k) st |= kel_vc_SolverProjectivePrior_clearPair(&s->solver, k, i);
  return st;
}

kel_com_Status id8AddPair(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                          int32_t w) {
  kel_vc_ProjectiveAdapter* s = proj(state);
  if (!projReady(s)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Centred in 64 bits: the solver takes the same values as doubles.
  const double q = kQ;
  const double cxi = ((int64_t)xi - s->cx) * q, cyi = ((int64_t)yi - s->cy) * q;
  const double cxj = ((int64_t)xj - s->cx) * q, cyj = ((int64_t)yj - s->cy) * q;
  return kel_vc_SolverProjectivePrior_addPairDouble(&s->solver, i, j, cxi, cyi, cxj, cyj, w * q);
}

kel_com_Status id8AddPairHomogeneous(void* state, int32_t i, int32_t xi, int32_t yi, int32_t wi, int32_t j,
                                     int32_t xj, int32_t yj, int32_t wj, int32_t w) {
  int32_t pxi, pyi, pxj, pyj;
  kel_com_Status st = kel_vc_Q15_homogeneousToPoint(&pxi, xi, wi);
  st |= kel_vc_Q15_homogeneousToPoint(&pyi, yi, wi);
  st |= kel_vc_Q15_homogeneousToPoint(&pxj, xj, wj);
  st |= kel_vc_Q15_homogeneousToPoint(&pyj, yj, wj);
  if (st != KEL_COM_OK) return st;
  return id8AddPair(state, i, pxi, pyi, j, pxj, pyj, w);
}

kel_com_Status id8SetPrior(void* state, const kel_vc_MotionModel* model, int32_t k) {
  kel_vc_ProjectiveAdapter* s = proj(state);
  if (!projReady(s) || model == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform H;
  kel_com_Status st = kel_vc_MotionModel_getParams(model, &H);
  if (st != KEL_COM_OK) return st;
  st |= kel_vc_Transform_moveOrigin(&H, &H, s->halfW, s->halfH);
  st |= kel_vc_Transform_divideByM22(&H, &H);
  st |= kel_vc_SolverProjectivePrior_setPriorTransform(&s->solver, &H, k);
  return st;
}

kel_com_Status id8Solve(void* state) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_SolverProjectivePrior_solve(&proj(state)->solver);
}

kel_com_Status id8GetStatus(void* state, int32_t* out) {
  if (state == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t v = 0;
  const kel_com_Status st = kel_vc_SolverProjectivePrior_getStatus(&proj(state)->solver, &v);
  *out = v != 0 ? 4 : 0;
  return st;
}

kel_com_Status id8GetNode(void* state, kel_vc_MotionModel* model, int32_t k) {
  kel_vc_ProjectiveAdapter* s = proj(state);
  if (!projReady(s) || model == NULL || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform T;
  kel_com_Status st = kel_vc_SolverProjectivePrior_getTransform(&s->solver, &T, k);
  st |= kel_vc_Transform_moveOrigin(&T, &T, -s->halfW, -s->halfH);
  st |= kel_vc_MotionModel_setParams(model, &T);
  return st;
}

kel_com_Status id8RemoveNode(void* state, int32_t k) {
  kel_vc_ProjectiveAdapter* s = proj(state);
  if (!projReady(s) || !validNode(s->solver.nodeCount, k)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_SolverProjectivePrior* p = &s->solver;
  const int32_t n = p->nodeCount;
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = k; j <= n - 2; ++j) *gridCell(p, i, j) = *gridCell(p, i, j + 1);
  for (int32_t b = k; b <= n - 3; ++b)
    for (int32_t j = b + 2; j <= n - 1; ++j) *gridCell(p, b, j - 1) = *gridCell(p, b + 1, j);
  if (k == 0) {
    // The new reference's pairs were filed as pairs of two free images, with
    // the other point first: a reference pair keeps the free image's point first.
    for (int32_t i = 1; i <= n - 2; ++i) {
      kel_vc_ProjectivePairSums* c = gridCell(p, 0, i);
      const kel_vc_ProjectivePairSums old = *c;
      kel_vc_projective::exchange(c, &old);
    }
  }
  return KEL_COM_OK;
}

template <int32_t Id>
kel_com_Status affineInit(void* state, kel_com_MemCtx* allocator) {
  return kel_vc_AffineAdapter_init(state, allocator, Id);
}

struct Table {
  int32_t type;
  size_t stateSize;
  kel_vc_AdapterInitFn init;
  kel_vc_AdapterDestroyFn destroy;
  kel_vc_AdapterSetFocalFn setFocal;
  kel_vc_AdapterSetupFn setup;
  kel_vc_AdapterClearPairsFn clearPairs;
  kel_vc_AdapterAddPairFn addPair;
  kel_vc_AdapterAddPairHomogeneousFn addPairHomogeneous;
  kel_vc_AdapterSetPriorFn setPrior;
  kel_vc_AdapterSolveFn solve;
  kel_vc_AdapterGetStatusFn getStatus;
  kel_vc_AdapterGetNodeFn getNode;
  kel_vc_AdapterRemoveNodeFn removeNode;
};

#define KEL_AFFINE_ROW(id)                                                                                        \
  {id,                                                                                                            \
   sizeof(kel_vc_AffineAdapter),                                                                                  \
   affineInit<id>,                                                                                                \
   kel_vc_AffineAdapter_destroy,                                                                                  \
   NULL,                                                                                                          \
   kel_vc_AffineAdapter_setup,                                                                                    \
   kel_vc_AffineAdapter_clearPairs,                                                                               \
   kel_vc_AffineAdapter_addPair,                                                                                  \
   kel_vc_AffineAdapter_addPairHomogeneous,                                                                       \
   kel_vc_AffineAdapter_setPrior,                                                                                 \
   kel_vc_AffineAdapter_solve,                                                                                    \
   kel_vc_AffineAdapter_getStatus,                                                                                \
   kel_vc_AffineAdapter_getNode,                                                                                  \
   kel_vc_AffineAdapter_removeNode}

const Table kTables[] = {
    KEL_AFFINE_ROW(2),
    {3, sizeof(kel_vc_RotationAdapter), rotInit, rotDestroy, id3SetFocal, id3Setup, rotClearPairs, id3AddPair,
     id3AddPairHomogeneous, id3SetPrior, rotSolve, rotGetStatus, id3GetNode, rotRemoveNode},
    KEL_AFFINE_ROW(6),
    {8, sizeof(kel_vc_ProjectiveAdapter), id8Init, id8Destroy, NULL, id8Setup, id8ClearPairs, id8AddPair,
     id8AddPairHomogeneous, id8SetPrior, id8Solve, id8GetStatus, id8GetNode, id8RemoveNode},
    KEL_AFFINE_ROW(14),
    {18, sizeof(kel_vc_RotationAdapter), rotInit, rotDestroy, id18SetFocal, id18Setup, rotClearPairs, id18AddPair,
     id18AddPairHomogeneous, id18SetPrior, rotSolve, rotGetStatus, id18GetNode, rotRemoveNode},
    KEL_AFFINE_ROW(24),
};

#undef KEL_AFFINE_ROW

const Table* tableOf(int32_t type) {
  for (const Table& t : kTables)
    if (t.type == type) return &t;
  return NULL;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_ModelAdapter_build(kel_vc_ModelAdapter* adapter, kel_com_MemCtx* allocator, int32_t type) {
  if (adapter == NULL || allocator == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Table* t = tableOf(type);
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(adapter, 0, sizeof *adapter);
  adapter->allocator = allocator;
  adapter->state = kel_com_Mem_malloc(allocator, t->stateSize);
  if (adapter->state == NULL) return KEL_COM_ERROR_NO_MEMORY;
  adapter->init = t->init;
  adapter->destroy = t->destroy;
  adapter->setFocal = t->setFocal;
  adapter->setup = t->setup;
  adapter->clearPairs = t->clearPairs;
  adapter->addPair = t->addPair;
  adapter->addPairHomogeneous = t->addPairHomogeneous;
  adapter->setPrior = t->setPrior;
  adapter->solve = t->solve;
  adapter->getStatus = t->getStatus;
  adapter->getNode = t->getNode;
  adapter->removeNode = t->removeNode;
  return adapter->init(adapter->state, allocator);
}

kel_com_Status kel_vc_ModelAdapter_setup(kel_vc_ModelAdapter* adapter, int32_t lw, int32_t lh, int32_t n) {
  if (adapter == NULL || adapter->state == NULL || n < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  adapter->levelWidth = lw;
  adapter->levelHeight = lh;
  if (adapter->tx == NULL && adapter->ty == NULL && adapter->scale == NULL) {
    adapter->tx = (int32_t*)kel_com_Mem_malloc(adapter->allocator, (size_t)n * sizeof(int32_t));
    adapter->ty = (int32_t*)kel_com_Mem_malloc(adapter->allocator, (size_t)n * sizeof(int32_t));
    adapter->scale = (double*)kel_com_Mem_malloc(adapter->allocator, (size_t)n * sizeof(double));
    if (adapter->tx == NULL || adapter->ty == NULL || adapter->scale == NULL) return KEL_COM_ERROR_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) {
      adapter->tx[i] = adapter->ty[i] = 0;
      adapter->scale[i] = 1.0;
    }
    adapter->placementCount = n;
  }
  return adapter->setup(adapter->state, lw, lh, n);
}

kel_com_Status kel_vc_ModelAdapter_setPlacement(kel_vc_ModelAdapter* adapter, const kel_vc_HomographyQ15* h,
                                                int32_t i) {
  if (adapter == NULL || h == NULL || i < 0 || i >= adapter->placementCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  adapter->tx[i] = h->h[2];
  adapter->ty[i] = h->h[5];
  adapter->scale[i] = ((double)h->h[0] + (double)h->h[4]) * kQ * 0.5;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ModelAdapter_destroy(kel_vc_ModelAdapter* adapter) {
  if (adapter == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  if (adapter->state != NULL && adapter->destroy != NULL) st = adapter->destroy(adapter->state);
  kel_com_Mem_free(adapter->allocator, adapter->tx);
  kel_com_Mem_free(adapter->allocator, adapter->ty);
  kel_com_Mem_free(adapter->allocator, adapter->scale);
  kel_com_Mem_free(adapter->allocator, adapter->state);
  adapter->tx = adapter->ty = NULL;
  adapter->scale = NULL;
  adapter->state = NULL;
  adapter->placementCount = 0;
  return st;
}

int32_t kel_vc_ModelAdapter_stateBytes(int32_t type, int32_t n) {
  const uint32_t m = (uint32_t)(n - 1), un = (uint32_t)n;
  const uint32_t mm = m * (m - 1);
  const uint32_t R = mm >= 2 ? 40u * mm : 40u;
  uint32_t b;
  switch (type) {
    case 2: b = 40u * m * m + 16u * m + 128u + 176u; break;
    case 6: b = 120u * m * m + 48u * m + 128u + 176u; break;
    case 14:
    case 24: b = 120u * m * m + 32u * m + 128u + 176u; break;
    case 8: b = 288u * m * m + 192u * m + 128u + 216u; break;
    case 3: b = 147u * un + R + 0xFFFF8u + 424u; break;
    case 18: b = 147u * un + R - 8u + 424u; break;
    default: return -1;
  }
  return (int32_t)(b + 16u * un);
}

int32_t kel_vc_ModelAdapter_workBytes(int32_t type, int32_t n) {
  const uint32_t m = (uint32_t)(n - 1);
  switch (type) {
    case 2: return (int32_t)(32u * m * m + 16u * m + 128u);
    case 6: return (int32_t)(288u * m * m + 48u * m + 128u);
    case 14:
    case 24: return (int32_t)(128u * m * m + 32u * m + 128u);
    case 8: return (int32_t)(512u * m * m + 448u * m + 128u);
    case 3:
    case 18: return (int32_t)(324u * m * m + 480u * m + 128u);
    default: return -1;
  }
}

}  // extern "C"
