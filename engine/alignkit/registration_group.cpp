// Registration group: slots, pairwise registration jobs, global solve.
#include "engine/alignkit/registration_group.h"

#include <string.h>

#include "common/base/thread_pool.h"

namespace {

// Arguments of one pair job: reg is a non-current slot's engine, cur is the current slot's engine
// that lends its reference levels, and pair is the slot's entry in pairTransforms.
struct PairJob {
  kel_vc_Registration* reg;
  const kel_vc_Registration* cur;
  kel_vc_Transform* pair;
};

// Registers the newest frame against one slot's reference: the slot's
// engine borrows the current slot's reference pyramid as its current one.
kel_com_Status pairJob(void* arg) {
  const PairJob* job = (const PairJob*)arg;
  kel_vc_Registration* reg = job->reg;
  // The engine's own current levels are kept and put back afterwards, so it is not left pointing
  // at the current slot's reference levels.
  kel_com_Image* own = reg->curLevels;
  reg->curLevels = job->cur->refLevels;
  kel_com_Status st = kel_vc_Registration_estimate(reg, NULL);
  reg->curLevels = own;
  st |= kel_vc_Registration_getTransform(reg, job->pair);
  return st;
}

// Engines are destroyed up to allocatedSlots, the count actually initialized, and their statuses
// are added to st. Run, solve and promote read allocatedSlots 0 as not set up.
void releaseArrays(kel_vc_RegistrationGroup* g, kel_com_Status* st) {
  if (g->registrations != NULL)
    for (int32_t k = 0; k < g->allocatedSlots; ++k) *st |= kel_vc_Registration_destroy(&g->registrations[k]);
  void* arrays[5] = {g->slots, g->registrations, g->slotNode, g->pairTransforms, g->node0Transforms};
  for (void* a : arrays)
    if (a != NULL) kel_com_Mem_free(g->ctx, a);
  g->slots = NULL;
  g->registrations = NULL;
  g->slotNode = NULL;
  g->pairTransforms = NULL;
  g->node0Transforms = NULL;
  g->allocatedSlots = 0;
}

double absd(double v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

// Defaults before setup. minLevelArea −1 makes setup use a quarter of the frame area, and firstRun
// makes the first run seed every slot's reference.
kel_com_Status kel_vc_RegistrationGroup_init(kel_vc_RegistrationGroup* g, kel_com_MemCtx* ctx) {
  if (g == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(g, 0, sizeof *g);
  g->ctx = ctx;
  g->slotCount = 6;
  g->fitMode = 3;
  g->minLevelArea = -1;
  g->featuresPerLevel = 256;
  g->searchParams[0] = 3;
  g->searchParams[1] = 1;
  g->inlierFactor = 4.0;
  g->radialGain = 1.0;
  g->keyWeight = 1.0;
  g->firstRun = 1;
  kel_com_Status st = kel_vc_Solver_init(&g->solver, ctx);
  st |= kel_com_Image_init(&g->scratch, ctx);
  return st;
}

// Before setup, any nonnegative count is stored and setup checks it against its slot count. After
// setup, the current slot moves to at least r so it is never a key slot, and a watched slot
// outside the keys falls back to 0. With 6 slots and r = 2, slots 0 and 1 are keys and the current
// slot is one of 2 to 5.
kel_com_Status kel_vc_RegistrationGroup_setKeyCount(kel_vc_RegistrationGroup* g, int32_t r) {
  if (g == NULL || r < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Once set up, the current slot must stay inside the slots.
  if (g->allocatedSlots > 0 && r >= g->slotCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  g->keyCount = r;
  if (g->allocatedSlots > 0) {
    if (g->currentSlot < r) g->currentSlot = r;
    if (g->watchedSlot >= r) g->watchedSlot = 0;
  }
  return KEL_COM_OK;
}

// Needs at least two slots, fewer keys than slots, and mode 0, 1 or 2.
kel_com_Status kel_vc_RegistrationGroup_setup(kel_vc_RegistrationGroup* g, int32_t width, int32_t height, int32_t c) {
  if (g == NULL || c < 2 || g->keyCount >= c || g->mode < 0 || g->mode > 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  // A repeated setup starts over: the old engines hold arrays sized for the
  // old frames and slot count.
  releaseArrays(g, &st);
  // Statuses from destroying the old engines are discarded.
  st = KEL_COM_OK;
  g->width = width;
  g->height = height;
  g->slotCount = c;
  g->slots = (kel_vc_Registration**)kel_com_Mem_malloc(g->ctx, c * sizeof(kel_vc_Registration*));
  g->registrations = (kel_vc_Registration*)kel_com_Mem_malloc(g->ctx, c * sizeof(kel_vc_Registration));
  g->slotNode = (int32_t*)kel_com_Mem_malloc(g->ctx, c * sizeof(int32_t));
  g->pairTransforms = (kel_vc_Transform*)kel_com_Mem_malloc(g->ctx, c * sizeof(kel_vc_Transform));
  g->node0Transforms = (kel_vc_Transform*)kel_com_Mem_malloc(g->ctx, c * sizeof(kel_vc_Transform));
  if (g->slots == NULL || g->registrations == NULL || g->slotNode == NULL || g->pairTransforms == NULL ||
      g->node0Transforms == NULL) {
    if (g->registrations != NULL) memset(g->registrations, 0, c * sizeof(kel_vc_Registration));
    releaseArrays(g, &st);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  g->allocatedSlots = c;
  // Slot k starts holding engine k and solver node k, with identity transforms; promote later
  // swaps both.
  for (int32_t k = 0; k < c; ++k) {
    st |= kel_vc_Registration_init(&g->registrations[k], g->ctx);
    g->slots[k] = &g->registrations[k];
    g->slotNode[k] = k;
    kel_vc_Transform_setIdentity(&g->pairTransforms[k]);
    kel_vc_Transform_setIdentity(&g->node0Transforms[k]);
  }
  const int32_t types[3] = {3, 3, 0};
  for (int32_t k = 0; k < c; ++k) {
    kel_vc_Registration* reg = &g->registrations[k];
    reg->solverType = types[g->mode];
    reg->fitMode = g->fitMode;
    // Without a positive minLevelArea, the level-0 area defaults to a quarter of the frame, taken
    // in 64 bits: 640 × 480 gives 76800.
    reg->minLevel0Area = g->minLevelArea > 0 ? g->minLevelArea : (int32_t)((int64_t)width * height / 4);
    reg->featuresPerLevel = g->featuresPerLevel;
    reg->searchRadii[0] = g->searchParams[0];
    reg->searchRadii[1] = g->searchParams[1];
    // The crop is copied only when it is non-empty in both directions.
    if (g->crop.x0 < g->crop.x1 && g->crop.y0 < g->crop.y1) reg->crop = g->crop;
    reg->fullResEnable = 0;
    kel_com_Status cs = kel_vc_Registration_configure(reg, width, height);
    st |= cs;
    // After a successful configure, the last level's solver gets type 0 with 2, and in mode 1 so
    // does the level before it.
    if (cs == KEL_COM_OK && reg->levelSolvers != NULL) {
      const int32_t L = reg->levelCount;
      st |= kel_vc_Solver_setType(&reg->levelSolvers[L - 1], 0, 2);
      if (g->mode == 1 && L >= 2) st |= kel_vc_Solver_setType(&reg->levelSolvers[L - 2], 0, 2);
    }
    reg->standardizeLevel0 = 0;
  }
  st |= kel_vc_Solver_setType(&g->solver, g->mode == 2 ? 0 : 3, c);
  // The newest frame goes to the first non-key slot. The watched key is slot 1 when there are at
  // least two keys, else 0.
  g->currentSlot = g->keyCount;
  g->watchedSlot = g->keyCount > 1 ? 1 : 0;
  g->firstRun = 1;
  g->status = 0;
  g->inliers = g->outliers = 0;
  g->minInlierRatio = 0.0;
  g->watchedInlierRatio = 0.0;
  g->meanScore = 0;
  // Each engine gets the group's pool; run removes it while pair jobs run.
  for (int32_t k = 0; k < c; ++k) g->registrations[k].pool = g->pool;
  kel_com_Image_destroy(&g->scratch);
  kel_com_Image_init(&g->scratch, g->ctx);
  st |= kel_com_Image_create(&g->scratch, 16, 16, NULL, KEL_COM_PF_UINT8);
  return st;
}

kel_com_Status kel_vc_RegistrationGroup_run(kel_vc_RegistrationGroup* g, const kel_com_Image* frame) {
  if (g == NULL || frame == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (g->allocatedSlots == 0) return KEL_COM_ERROR_BAD_STATE;
  if (frame->width != g->width || frame->height != g->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t c = g->slotCount, cur = g->currentSlot;
  kel_com_Status st = KEL_COM_OK;
  // On the first frame, every other slot takes it as reference too, so each pair has a reference
  // to register against.
  if (g->firstRun) {
    for (int32_t k = 0; k < c; ++k)
      if (k != cur) st |= kel_vc_Registration_setReference(g->slots[k], frame);
    g->firstRun = 0;
  }
  kel_vc_Registration* curReg = g->slots[cur];
  st |= kel_vc_Registration_setReference(curReg, frame);
  const int32_t nCur = g->slotNode[cur];
  // Pairs between the current node and every other node are cleared, since the loop below adds
  // them again from this frame.
  for (int32_t j = 0; j < c; ++j)
    if (j != nCur) st |= kel_vc_Solver_clearPair(&g->solver, nCur, j);

  // On the parallel path, engines run with pool NULL and get it back after the wait. The wait also
  // comes before pairTransforms is read below.
  if (c > 2 && g->pool != NULL) {
    for (int32_t k = 0; k < c; ++k) g->slots[k]->pool = NULL;
    for (int32_t k = 0; k < c; ++k) {
      if (k == cur) continue;
      PairJob job = {g->slots[k], curReg, &g->pairTransforms[k]};
      st |= kel_com_ThreadPool_submit(g->pool, pairJob, &job, (int32_t)sizeof job);
    }
    st |= kel_com_ThreadPool_wait(g->pool);
    for (int32_t k = 0; k < c; ++k) g->slots[k]->pool = g->pool;
  } else {
    for (int32_t k = 0; k < c; ++k) {
      if (k == cur) continue;
      PairJob job = {g->slots[k], curReg, &g->pairTransforms[k]};
      st |= pairJob(&job);
    }
  }

  g->status = 0;
  g->inliers = g->outliers = 0;
  // Starts at 1 so the lowest per-slot ratio wins; a frame with no counted descriptors leaves it
  // at 1.
  g->minInlierRatio = 1.0;
  g->watchedInlierRatio = 0.0;
  int32_t scoreSum = 0;
  const double side = g->width > g->height ? g->width : g->height;
  for (int32_t k = 0; k < c; ++k) {
    if (k == cur) continue;
    kel_vc_Registration* reg = g->slots[k];
    // The pair transform of the slot holding node 0 is kept under the current node; solve uses it
    // as the prior in mode 1.
    if (g->slotNode[k] == 0) g->node0Transforms[nCur] = g->pairTransforms[k];
    // Scores are summed from every non-current slot, including ones whose status then skips them.
    if (reg->levelStats != NULL) scoreSum += reg->levelStats[0].meanScore;
    int32_t s = 0;
    kel_vc_Registration_getStatus(reg, &s);
    g->status |= s;
    // A slot with a nonzero status, or without descriptor stores, adds no pairs and no counts.
    if (s != 0 || reg->levelStores == NULL) continue;
    const double sc = reg->levelScale;
    const kel_vc_DescriptorStore* store = &reg->levelStores[0];
    int32_t in = 0, out = 0;
    // Level-0 descriptors: positions are scaled by levelScale, and matched positions are Q15.
    // Unmatched or flag-0 descriptors count as outliers.
    for (int32_t e = 0; e < store->count; ++e) {
      const int32_t mx = store->matchedX[e], my = store->matchedY[e];
      if (mx < 0 || my < 0 || store->flags[e] == 0) {
        ++out;
        continue;
      }
      const double Px = store->x[e] * sc, Py = store->y[e] * sc;
      const double Qx = mx / 32768.0 * sc, Qy = my / 32768.0 * sc;
      double px, py;
      kel_vc_Transform_mapPoint(&g->pairTransforms[k], &px, &py, Px, Py);
      double w = store->score[e];
      // In mode 0, f = radialGain · (the larger axis distance from the centre) / longest side / 2,
      // at least 1. Inside the frame that distance is at most half the longest side, so f exceeds
      // 1 only when radialGain is over 4. Key slots then scale the rounded weight by keyWeight.
      if (g->mode == 0) {
        double ex = absd(Px - g->width / 2), ey = absd(Py - g->height / 2);
        double ee = ex > ey ? ex : ey;
        double f = side > 0 ? g->radialGain * ee / side * 0.5 : 0.0;
        if (f < 1.0) f = 1.0;
        w = (double)(int64_t)(f * store->score[e] + 0.5);
        if (k < g->keyCount) w = (double)(int64_t)(g->keyWeight * w + 0.5);
      }
      // Inlier test on the squared distance between mapped and matched points: with inlierFactor 4
      // and levelScale 2, distances under 4 pixels pass.
      if ((px - Qx) * (px - Qx) + (py - Qy) * (py - Qy) < g->inlierFactor * sc * sc) {
        ++in;
        // Each inlier is added from the slot's node to the current node with weight w.
        st |= kel_vc_Solver_addPairDouble(&g->solver, g->slotNode[k], nCur, Px, Py, Qx, Qy, w);
      } else {
        ++out;
      }
    }
    g->inliers += in;
    g->outliers += out;
    if (in + out > 0) {
      const double ratio = (double)in / (in + out);
      if (ratio < g->minInlierRatio) g->minInlierRatio = ratio;
      if (k == g->watchedSlot) g->watchedInlierRatio = ratio;
    }
  }
  // Integer average over the c − 1 other slots; c is at least 2.
  g->meanScore = scoreSum / (c - 1);
  return st;
}

kel_com_Status kel_vc_RegistrationGroup_solve(kel_vc_RegistrationGroup* g) {
  if (g == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (g->allocatedSlots == 0) return KEL_COM_ERROR_BAD_STATE;
  const int32_t n = g->slotCount;
  // The newest frame's node starts from the identity; after a promote that
  // node is no longer numbered like its slot.
  const int32_t nCur = g->slotNode[g->currentSlot];
  kel_com_Status st = KEL_COM_OK;
  // Node 0 gets no prior. In mode 1 each prior comes from node0Transforms; otherwise the current
  // node starts at identity and the others from the solver's last result.
  for (int32_t j = 1; j < n; ++j) {
    kel_vc_Transform prior;
    if (g->mode == 1)
      prior = g->node0Transforms[j];
    else if (j == nCur)
      kel_vc_Transform_setIdentity(&prior);
    else
      st |= kel_vc_Solver_getTransform(&g->solver, &prior, j);
    st |= kel_vc_Solver_setPriorTransform(&g->solver, &prior, j);
  }
  st |= kel_vc_Solver_solve(&g->solver);
  int32_t s = 0;
  st |= kel_vc_Solver_getStatus(&g->solver, &s);
  g->status = s;
  // After a failed solve, the priors of nodes 1 to n − 1 are reset to identity.
  if (s != 0) {
    kel_vc_Transform id;
    kel_vc_Transform_setIdentity(&id);
    for (int32_t j = 1; j < n; ++j) st |= kel_vc_Solver_setPriorTransform(&g->solver, &id, j);
  }
  return st;
}

// Maps an age to a slot. Ages below d = c − r run backwards through the non-key slots r..c − 1
// from the current one; the rest cycle through the keys from the watched one. With c = 6, r = 2,
// current slot 2 and watched slot 0: age 0 → 2, age 1 → 5, age 4 → 1, age 5 → 0. Returns −1 for an
// out-of-range age or before setup.
int32_t kel_vc_RegistrationGroup_slotOfAge(const kel_vc_RegistrationGroup* g, int32_t q) {
  if (g == NULL || q < 0 || q >= g->slotCount || g->allocatedSlots == 0) return -1;
  const int32_t c = g->slotCount, r = g->keyCount, d = c - r;
  if (q < d) return ((d - r - q + g->currentSlot) % d + d) % d + r;
  return ((c - 1 - q + g->watchedSlot) % r + r) % r;
}

kel_com_Status kel_vc_RegistrationGroup_getRelative(kel_vc_RegistrationGroup* g, kel_vc_Transform* out, int32_t a,
                                                    int32_t b) {
  if (g == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t sa = kel_vc_RegistrationGroup_slotOfAge(g, a), sb = kel_vc_RegistrationGroup_slotOfAge(g, b);
  if (sa < 0 || sb < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Combines the two nodes' solved transforms as ta · inverse(tb); an out-of-range age gives
  // BAD_ARGUMENT.
  kel_vc_Transform ta, tb, tbInv;
  kel_com_Status st = kel_vc_Solver_getTransform(&g->solver, &ta, g->slotNode[sa]);
  st |= kel_vc_Solver_getTransform(&g->solver, &tb, g->slotNode[sb]);
  st |= kel_vc_Transform_invert(&tbInv, &tb);
  st |= kel_vc_Transform_multiply(out, &ta, &tbInv);
  return st;
}

kel_com_Status kel_vc_RegistrationGroup_getStatus(const kel_vc_RegistrationGroup* g, int32_t* out) {
  if (g == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = g->status;
  return KEL_COM_OK;
}

// Needs at least two non-key slots. The current slot steps through r..c − 1 and wraps, e.g. from 5
// to 2 with 6 slots and 2 keys.
kel_com_Status kel_vc_RegistrationGroup_advance(kel_vc_RegistrationGroup* g) {
  if (g == NULL || g->keyCount >= g->slotCount - 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  g->currentSlot = g->currentSlot + 1 >= g->slotCount ? g->keyCount : g->currentSlot + 1;
  return KEL_COM_OK;
}

// Swaps engine and node between the current slot and the watched key, so the newest frame's engine
// becomes a key. The watched key then moves to the next key cyclically, from 1 back to 0 with two
// keys.
kel_com_Status kel_vc_RegistrationGroup_promote(kel_vc_RegistrationGroup* g) {
  if (g == NULL || g->keyCount <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (g->allocatedSlots == 0) return KEL_COM_ERROR_BAD_STATE;
  const int32_t a = g->currentSlot, b = g->watchedSlot;
  kel_vc_Registration* t = g->slots[a];
  g->slots[a] = g->slots[b];
  g->slots[b] = t;
  int32_t n = g->slotNode[a];
  g->slotNode[a] = g->slotNode[b];
  g->slotNode[b] = n;
  g->watchedSlot = b + 1 >= g->keyCount ? 0 : b + 1;
  return KEL_COM_OK;
}

// Destroys the solver first, then the engines and arrays, then scratch; statuses are combined.
kel_com_Status kel_vc_RegistrationGroup_destroy(kel_vc_RegistrationGroup* g) {
  if (g == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_Solver_destroy(&g->solver);
  releaseArrays(g, &st);
  st |= kel_com_Image_destroy(&g->scratch);
  return st;
}

// Computed in 64 bits and truncated: 640, 480, 1 gives 230400.
int32_t kel_vc_RegistrationGroup_workSize(int32_t a, int32_t b, int32_t c) {
  return (int32_t)((int64_t)a * b * c * 3 / 4);
}

}  // extern "C"
