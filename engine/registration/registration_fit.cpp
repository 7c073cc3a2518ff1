// The fit modes of the registration engine: how the matches of one level
// store become the level's estimate through its two-node solver.
#include <stddef.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/registration/level_transform.h"
#include "engine/registration/registration.h"

namespace {

const int32_t kQ15 = 32768;
const int32_t kTrials = 256;
const int32_t kMaxSamples = 16;
// Draws a sampled trial may make before it gives up: the index sequence is
// not a permutation and can keep landing on unmatched features.
const int32_t kDrawsPerSample = 64;

bool matched(const kel_vc_DescriptorStore* s, int32_t i) { return s->matchedX[i] >= 0; }

// A matched Q15 coordinate as a double, truncated to 1/32 pixel.
double q15ToDouble(int32_t v) { return (double)(v >> 10) / 32.0; }

int32_t scoreWeight(int32_t score) { return (score < -127 ? -127 : (score > 127 ? 127 : score)) * 256; }

// Squared distance in 1/1024 square pixels between a matched Q15 point and a
// predicted one.
int64_t residual(int32_t mx, int32_t my, int32_t px, int32_t py) {
  const int64_t dx = ((int64_t)mx - px) >> 10, dy = ((int64_t)my - py) >> 10;
  return dx * dx + dy * dy;
}

// Prior, solve and read back node 1; a model status sets the fit-failed bit.
// *failed tells the caller whether it did.
kel_com_Status solveInto(kel_vc_Registration* reg, kel_vc_Solver* solver, const kel_vc_Transform* prior,
                         kel_vc_Transform* out, bool* failed) {
  kel_com_Status st = kel_vc_Solver_setPriorTransform(solver, prior, 1);
  st |= kel_vc_Solver_solve(solver);
  st |= kel_vc_Solver_getTransform(solver, out, 1);
  int32_t model = KEL_VC_SOLVER_NOT_SOLVED;
  st |= kel_vc_Solver_getStatus(solver, &model);
  *failed = model != KEL_VC_SOLVER_SOLVED;
  if (*failed) reg->status |= KEL_VC_REG_FIT_FAILED;
  return st;
}

// The mapped coordinates of feature i for the two-pass fit with point
// mapping; false when any of them lies in the border band.
bool mappedPair(const kel_vc_Registration* reg, const kel_vc_DescriptorStore* s, int32_t i, int32_t w, int32_t h,
                int32_t* q) {
  const double inv = 1.0 / (0.5 * kel_com_Math_hypot(w, h));
  double v[4] = {0.0, 0.0, 0.0, 0.0};
  if (reg->undistortFn != NULL) {
    reg->undistortFn(reg->pointMapUser, &v[0], &v[1], s->x[i], s->y[i], w, h, inv);
    reg->undistortFn(reg->pointMapUser, &v[2], &v[3], s->matchedX[i] / kQ15, s->matchedY[i] / kQ15, w, h, inv);
  } else {
    v[0] = s->x[i];
    v[1] = s->y[i];
    v[2] = s->matchedX[i] / kQ15;
    v[3] = s->matchedY[i] / kQ15;
  }
  for (int j = 0; j < 4; ++j) q[j] = kel_com_Arm_doubleToInt32(v[j] * kQ15);
  const int64_t xLo = 3LL * kQ15, xHi = (int64_t)(w - 3) * kQ15, yHi = (int64_t)(h - 3) * kQ15;
  return q[0] >= xLo && q[0] < xHi && q[2] >= xLo && q[2] < xHi && q[1] >= xLo && q[1] < yHi && q[3] >= xLo &&
         q[3] < yHi;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Registration_fitPlain(kel_vc_Registration* reg, kel_vc_Transform* t,
                                            kel_vc_DescriptorStore* store, kel_vc_Solver* solver) {
  if (reg == NULL || t == NULL || store == NULL || solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_Solver_clear(solver);
  for (int32_t i = store->count - 1; i >= 0; --i)
    if (matched(store, i))
      st |= kel_vc_Solver_addPairInt(solver, 0, store->x[i], store->y[i], 1, store->matchedX[i] >> 15,
                                     store->matchedY[i] >> 15, 1);
  bool failed = false;
  const kel_vc_Transform prior = *t;
  return st | solveInto(reg, solver, &prior, t, &failed);
}

kel_com_Status kel_vc_Registration_fitWeighted(kel_vc_Registration* reg, kel_vc_Transform* t,
                                               kel_vc_DescriptorStore* store, kel_vc_Solver* solver) {
  if (reg == NULL || t == NULL || store == NULL || solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_Solver_clear(solver);
  for (int32_t i = store->count - 1; i >= 0; --i) {
    if (!matched(store, i)) continue;
    const int32_t s = store->score[i];
    st |= kel_vc_Solver_addPairQ15(solver, 0, store->x[i] * kQ15, store->y[i] * kQ15, 1, store->matchedX[i],
                                   store->matchedY[i], (s < 0 ? 0 : (s > 127 ? 127 : s)) * 256);
    store->flags[i] = 1;
  }
  bool failed = false;
  const kel_vc_Transform prior = *t;
  return st | solveInto(reg, solver, &prior, t, &failed);
}

kel_com_Status kel_vc_Registration_fitSampled(kel_vc_Registration* reg, kel_vc_Transform* t,
                                              kel_vc_DescriptorStore* store, kel_vc_Solver* solver) {
  if (reg == NULL || t == NULL || store == NULL || solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = store->count, s = n < kMaxSamples ? n : kMaxSamples;
  uint32_t c = reg->sampleSeed;
  kel_vc_Transform best;
  kel_vc_Transform_setIdentity(&best);
  int32_t bestCount = 0;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t trial = 0; trial < kTrials && n > 0; ++trial) {
    st |= kel_vc_Solver_clear(solver);
    int32_t taken = 0;
    for (int32_t draws = 0; taken < s && draws < kDrawsPerSample * s; ++draws) {
      const int32_t i = (int32_t)(c % (uint32_t)n);
      c = c * c + c + 1u;
      if (!matched(store, i)) continue;
      st |= kel_vc_Solver_addPairDouble(solver, 0, 1, store->x[i], store->y[i], q15ToDouble(store->matchedX[i]),
                                        q15ToDouble(store->matchedY[i]), 1.0);
      ++taken;
    }
    if (taken < s) continue;  // the sample could not be filled: no solve
    // A solver may fill only the matrix: the rest of the candidate, which
    // reaches the caller when it wins, starts as the identity's.
    kel_vc_Transform candidate;
    kel_vc_Transform_setIdentity(&candidate);
    st |= kel_vc_Solver_setPriorTransform(solver, t, 1);
    st |= kel_vc_Solver_solve(solver);
    st |= kel_vc_Solver_getTransform(solver, &candidate, 1);
    int32_t model = KEL_VC_SOLVER_NOT_SOLVED;
    st |= kel_vc_Solver_getStatus(solver, &model);
    if (model != KEL_VC_SOLVER_SOLVED) continue;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (!matched(store, i)) continue;
      int32_t px = 0, py = 0;
      kel_vc_Transform_mapPointInt(&candidate, &px, &py, store->x[i], store->y[i]);
      if (residual(store->matchedX[i], store->matchedY[i], (int32_t)((int64_t)px * kQ15),
                   (int32_t)((int64_t)py * kQ15)) < 1024)
        ++count;
    }
    if (count > bestCount) {
      bestCount = count;
      best = candidate;
    }
  }
  if (bestCount == 0) reg->status |= KEL_VC_REG_FIT_FAILED;
  *t = best;
  reg->sampleSeed = c;
  return st | KEL_COM_ERROR_UNSUPPORTED;
}

kel_com_Status kel_vc_Registration_fitTwoPass(kel_vc_Registration* reg, kel_vc_Transform* t,
                                              kel_vc_DescriptorStore* store, int32_t width, int32_t height,
                                              kel_vc_Solver* solver) {
  if (reg == NULL || t == NULL || store == NULL || solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool mapping = reg->pointMapUser != NULL;
  const int32_t n = store->count;
  kel_com_Status st = kel_vc_Solver_clear(solver);
  int32_t q[4];
  for (int32_t i = n - 1; i >= 0; --i) {
    if (!matched(store, i)) continue;
    if (mapping) {
      if (mappedPair(reg, store, i, width, height, q))
        st |= kel_vc_Solver_addPairQ15(solver, 0, q[0], q[1], 1, q[2], q[3], scoreWeight(store->score[i]));
    } else {
      st |= kel_vc_Solver_addPairQ15(solver, 0, store->x[i] * kQ15, store->y[i] * kQ15, 1, store->matchedX[i],
                                     store->matchedY[i], scoreWeight(store->score[i]));
    }
  }
  kel_vc_Transform first;
  bool failed = false;
  st |= solveInto(reg, solver, t, &first, &failed);
  if (failed) return st;

  st |= kel_vc_Solver_clear(solver);
  for (int32_t i = n - 1; i >= 0; --i) {
    if (!matched(store, i)) continue;
    store->flags[i] = 0;
    if (mapping) {
      if (!mappedPair(reg, store, i, width, height, q)) continue;
    } else {
      q[0] = store->x[i] * kQ15;
      q[1] = store->y[i] * kQ15;
      q[2] = store->matchedX[i];
      q[3] = store->matchedY[i];
    }
    int32_t px = 0, py = 0;
    st |= kel_vc_Transform_mapPointQ15(&first, &px, &py, q[0], q[1]);
    const int64_t d2 = residual(q[2], q[3], px, py);
    const bool inlier = mapping ? (d2 >> 11) <= 2 : (d2 >> 10) < reg->inlierThreshold;
    if (!inlier) continue;
    st |= kel_vc_Solver_addPairQ15(solver, 0, q[0], q[1], 1, q[2], q[3], scoreWeight(store->score[i]));
    store->flags[i] = 1;
  }
  return st | solveInto(reg, solver, &first, t, &failed);
}

kel_com_Status kel_vc_Registration_fitHistoryWeighted(kel_vc_Registration* reg, kel_vc_Transform* t,
                                                      kel_vc_DescriptorStore* store, kel_vc_Solver* solver) {
  if (reg == NULL || t == NULL || store == NULL || solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_Solver_clear(solver);
  for (int32_t i = store->count - 1; i >= 0; --i) {
    if (!matched(store, i)) continue;
    double w = 1.0;
    if (store->historyCount > 2) {
      const int32_t runs = store->history[2 * i + 1];
      const int32_t u = store->history[2 * i] / (runs > 1 ? runs : 1);
      w = u <= 254 ? 256.0 - u : 1.0;
    }
    st |= kel_vc_Solver_addPairDouble(solver, 0, 1, store->x[i], store->y[i], q15ToDouble(store->matchedX[i]),
                                      q15ToDouble(store->matchedY[i]), w);
  }
  bool failed = false;
  const kel_vc_Transform prior = *t;
  return st | solveInto(reg, solver, &prior, t, &failed);
}

kel_com_Status kel_vc_Registration_fitMultiLevel(kel_vc_Registration* reg, kel_vc_Transform* t,
                                                 kel_vc_DescriptorStore* store, kel_vc_Solver* solver) {
  if (reg == NULL || t == NULL || store == NULL || solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The stores of this level and of the finer-than-coarsest levels above it;
  // a store outside the level array (the full-resolution stage) is fitted on
  // its own.
  int32_t first = -1, last = -1;
  if (reg->levelStores != NULL && store >= reg->levelStores && store < reg->levelStores + reg->levelCount) {
    first = (int32_t)(store - reg->levelStores);
    last = reg->levelCount - 2;
  }
  kel_vc_DescriptorStore* stores[1] = {store};
  auto storeAt = [&](int32_t level) { return first < 0 ? stores[0] : &reg->levelStores[level]; };
  const int32_t levels = first < 0 ? 1 : (last >= first ? last - first + 1 : 0);

  kel_com_Status st = kel_vc_Solver_clear(solver);
  for (int32_t m = 0; m < levels; ++m) {
    const kel_vc_DescriptorStore* s = storeAt(first + m);
    const double f = (double)(1 << m);
    for (int32_t i = s->count - 1; i >= 0; --i)
      if (matched(s, i))
        st |= kel_vc_Solver_addPairDouble(solver, 0, 1, s->x[i] * f, s->y[i] * f, q15ToDouble(s->matchedX[i]) * f,
                                          q15ToDouble(s->matchedY[i]) * f, (double)s->score[i]);
  }
  kel_vc_Transform fit;
  bool failed = false;
  st |= solveInto(reg, solver, t, &fit, &failed);
  if (failed) return st;

  st |= kel_vc_Solver_clear(solver);
  for (int32_t m = 0; m < levels; ++m) {
    kel_vc_DescriptorStore* s = storeAt(first + m);
    const double f = (double)(1 << m);
    for (int32_t i = s->count - 1; i >= 0; --i) {
      if (!matched(s, i)) continue;
      int32_t px = 0, py = 0;
      st |= kel_vc_Transform_mapPointQ15(&fit, &px, &py, (int32_t)((int64_t)s->x[i] * kQ15 << m),
                                         (int32_t)((int64_t)s->y[i] * kQ15 << m));
      const int64_t mx = (int64_t)s->matchedX[i] << m, my = (int64_t)s->matchedY[i] << m;
      const int64_t dx = (mx - px) >> 10, dy = (my - py) >> 10;
      if (dx * dx + dy * dy >= 2048) continue;
      st |= kel_vc_Solver_addPairDouble(solver, 0, 1, s->x[i] * f, s->y[i] * f, q15ToDouble(s->matchedX[i]) * f,
                                        q15ToDouble(s->matchedY[i]) * f, (double)s->score[i]);
      s->flags[i] = 1;
    }
  }
  const kel_vc_Transform prior = *t;
  return st | solveInto(reg, solver, &prior, t, &failed);
}

kel_com_Status kel_vc_Registration_refitLevel0(kel_vc_Registration* reg, kel_vc_Transform* out, int32_t solverType) {
  if (reg == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state != 2 || reg->levelCount < 1) return KEL_COM_ERROR_BAD_STATE;
  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, reg->ctx);
  kel_com_Status st = kel_vc_Solver_setType(&solver, (uint32_t)solverType, 2);
  st |= kel_vc_Solver_setGeometry(&solver, reg->curLevels[0].width, reg->curLevels[0].height, reg->fov);
  const kel_vc_DescriptorStore* s = &reg->levelStores[0];
  for (int32_t i = s->count - 1; i >= 0; --i)
    if (matched(s, i) && s->flags[i] != 0)
      st |= kel_vc_Solver_addPairQ15(&solver, 0, s->x[i] * kQ15, s->y[i] * kQ15, 1, s->matchedX[i], s->matchedY[i],
                                     scoreWeight(s->score[i]));
  kel_vc_Transform fit;
  bool failed = false;
  st |= solveInto(reg, &solver, &reg->result, &fit, &failed);
  if (!failed) st |= kel_vc_Transform_rescale(out, &fit, &reg->crop, 0, reg->levelScale);
  kel_vc_Solver_destroy(&solver);
  return st;
}

}  // extern "C"
