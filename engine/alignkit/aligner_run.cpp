// The run of the multi-image aligner: window shift, the newest image's
// pyramid and features, the coarse search, and per level tracking, temporal
// weights, the two solves around the outlier rejection and the model update.
#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/cpu.h"
#include "engine/alignkit/aligner_internal.h"

namespace {

struct SlotItems {
  kel_vc_MultiAligner* a;
  const kel_com_Image* image;
  int32_t level;
  int32_t* start;
  std::atomic<uint32_t> status;
};

kel_com_Status loadItem(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  SlotItems* t = static_cast<SlotItems*>(arg);
  const kel_com_Status st = kel_vc_AlignerSlot_loadImage(&t->a->slots[i], t->image);
  t->status.fetch_or(st);
  return st;
}

kel_com_Status coarseItem(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  SlotItems* t = static_cast<SlotItems*>(arg);
  kel_vc_MultiAligner* a = t->a;
  kel_vc_AlignerSlot* newest = &a->slots[a->imageCount - 1];
  kel_vc_AlignerSlot* slot = &a->slots[i];
  const kel_com_Status st = kel_vc_AlignerSlot_coarseSearch(slot, &newest->levelImages[slot->levelCount - 1],
                                                            &a->models[i], &t->start[i]);
  t->status.fetch_or(st);
  return st;
}

kel_com_Status trackItem(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  SlotItems* t = static_cast<SlotItems*>(arg);
  kel_vc_MultiAligner* a = t->a;
  const int32_t L = t->level;
  const kel_vc_FeatureList* src = &a->slots[a->imageCount - 1].featureLists[L];
  kel_vc_FeatureList* dst = &a->slots[i].featureLists[L];
  // An empty newest list leaves nothing to track: the copy must not keep
  // features of an earlier run.
  if (src->count > 0)
    kel_vc_FeatureList_copyItems(dst, src);
  else
    dst->count = 0;
  const kel_com_Status st = kel_vc_AlignerSlot_track(&a->slots[i], a->templateSets, &a->models[i], L);
  t->status.fetch_or(st);
  return st;
}

const kel_com_TaskDesc kLoadDesc = {kel_com_Task_itemBatch<loadItem>, KEL_COM_TASK_SERIAL(loadItem), 1};
const kel_com_TaskDesc kCoarseDesc = {kel_com_Task_itemBatch<coarseItem>, KEL_COM_TASK_SERIAL(coarseItem), 1};
const kel_com_TaskDesc kTrackDesc = {kel_com_Task_itemBatch<trackItem>, KEL_COM_TASK_SERIAL(trackItem), 1};

// count items, on the scheduler when parallel is set (in the caller otherwise).
kel_com_Status forSlots(kel_com_TaskScheduler* sched, bool parallel, const kel_com_TaskDesc* desc, SlotItems* items,
                        int32_t count) {
  items->status.store(KEL_COM_OK);
  if (count <= 0) return KEL_COM_OK;
  const kel_com_Status st = kel_com_Task_parallelFor(parallel ? sched : NULL, desc, items, count);
  return st | items->status.load();
}

// Placement S_i at a level of width lw as the adapter stores it.
kel_vc_HomographyQ15 placementQ15(const kel_vc_Transform& p, int32_t lw, int32_t width) {
  kel_vc_HomographyQ15 h;
  kel_vc_HomographyQ15_setIdentity(&h);
  h.h[0] = kel_com_Arm_doubleToInt32(p.m[0] * 32768.0);
  h.h[4] = kel_com_Arm_doubleToInt32(p.m[4] * 32768.0);
  h.h[2] = kel_com_Arm_doubleToInt32(p.m[2] * 32768.0 * lw / width);
  h.h[5] = kel_com_Arm_doubleToInt32(p.m[5] * 32768.0 * lw / width);
  return h;
}

int32_t clampWeight(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : (int32_t)v); }

bool lost(const kel_vc_Feature& f) {
  return f.reserved0[0] == KEL_VC_TRACK_LOST && f.reserved0[1] == KEL_VC_TRACK_LOST;
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// The window shift with k = keepReference.
kel_com_Status shiftWindow(kel_vc_MultiAligner* a) {
  const int32_t n = a->imageCount, k = a->settings.keepReference;
  kel_com_Status st;
  for (int32_t l = 0; l <= a->startLevel && l < a->levelsAllocated; ++l) {
    kel_vc_ModelAdapter* ad = &a->adapters[l];
    if ((st = ad->removeNode(ad->state, k)) != KEL_COM_OK) return st;
  }
  if (k <= n - 2) {
    kel_com_Image* levels = a->slots[k].levelImages;
    for (int32_t i = k; i <= n - 2; ++i) {
      a->slots[i].placement = a->slots[i + 1].placement;
      a->slots[i].levelImages = a->slots[i + 1].levelImages;
    }
    a->slots[n - 1].levelImages = levels;
    kel_vc_Transform_setIdentity(&a->slots[n - 1].placement);
  }
  for (int32_t l = 0; l < a->levelsAllocated; ++l) {
    kel_vc_MotionModel* lm = a->levelModels[l];
    if (k <= n - 1) {
      const kel_vc_MotionModel old = lm[k];
      for (int32_t i = k; i < n - 1; ++i) lm[i] = lm[i + 1];
      lm[n - 1] = old;
    }
    if (k == 0) {
      kel_vc_MotionModel R = lm[0];
      st = R.invert(&R, &lm[0]);
      st |= lm[0].setIdentity(&lm[0]);
      for (int32_t i = 1; i < n; ++i) st |= lm[i].compose(&lm[i], &R, &lm[i]);
      if (st != KEL_COM_OK) return st;
    }
  }
  for (int32_t i = k; i <= n - 2; ++i) a->models[i] = a->models[i + 1];
  if ((st = a->models[n - 1].setIdentity(&a->models[n - 1])) != KEL_COM_OK) return st;
  a->countdown = a->settings.keyPeriod;
  return KEL_COM_OK;
}

// The temporal weight of feature f (index fi) from the spread of its tracked
// positions in the reference frame over the older images.
int32_t temporalWeight(kel_vc_MultiAligner* a, int32_t L, const kel_vc_Feature& f, int32_t fi, int32_t lw,
                       int32_t lh, kel_com_Status* st) {
  const int32_t n = a->imageCount, B = a->settings.searchRadius + a->settings.patchRadius;
  int64_t X = (int64_t)(n - 1) - (int64_t)(a->runCount > (uint64_t)INT32_MAX ? INT32_MAX : a->runCount);
  if (X < 1) X = 0;
  int64_t Sx = 0, Sy = 0, Sxx = 0, Syy = 0, c = 0;
  for (int32_t j = (int32_t)X; j <= n - 2; ++j) {
    const kel_vc_AlignerSlot* slot = &a->slots[j];
    const kel_vc_Feature& t = slot->featureLists[L].items[fi];
    if (slot->status != 0 || lost(t)) continue;
    int32_t mx = 0, my = 0;
    *st |= kel_vc_MotionModel_mapPointQ15At(&a->models[j], &mx, &my, f.x, f.y, lw, lh);
    if (*st != KEL_COM_OK) return 0;
    if (!(B <= (my >> 15) && (my >> 15) < lh - B && B <= (mx >> 15) && (mx >> 15) < lw - B)) continue;
    int32_t rx = 0, ry = 0;
    *st |= kel_vc_MotionModel_mapPointQ15At(&a->levelModels[L][j], &rx, &ry, t.reserved0[0], t.reserved0[1], lw, lh);
    if (*st != KEL_COM_OK) return 0;
    Sx += rx;
    Sy += ry;
    Sxx += (int64_t)rx * rx;
    Syy += (int64_t)ry * ry;
    ++c;
  }
  int64_t e = 0;
  if (c >= 2) {
    const int64_t mx = Sx / c, my = Sy / c;
    int64_t vx = Sxx / c - mx * mx, vy = Syy / c - my * my;
    const int64_t var = (vx > 0 ? vx : 0) + (vy > 0 ? vy : 0);
    const int64_t v = var * c / ((c > 2 ? c : 2) - 1);
    const int32_t r = kel_com_Math_isqrt(v >= ((int64_t)1 << 47) ? 0x7fffffff : (int32_t)(v >> 16));
    e = (int64_t)r << 7;
    if (e > 0x800000) e = 0x800000;
  }
  const int64_t T = a->settings.spreadTolerance;
  if (T == 0) return 0;  // refused by the setter; never divide by it
  return clampWeight((T - e) * 128 / T + 128);
}

// The previous run's verdict on the feature: false when its nearest previous
// feature had been rejected.
bool previousAccepts(kel_vc_MultiAligner* a, int32_t L, int32_t fi) {
  const int32_t n = a->imageCount;
  const kel_vc_Feature& t = a->slots[n - 2].featureLists[L].items[fi];
  const int64_t s = (int64_t)1 << L;
  const int64_t px = (int64_t)t.reserved0[0] * s + (s - 1) * 0x8000, py = (int64_t)t.reserved0[1] * s + (s - 1) * 0x8000;
  int64_t best = 0x40000000;
  int32_t weight = 255;
  const kel_vc_FeatureList* prev = &a->previousFeatures;
  for (int32_t i = 0; i < prev->count; ++i) {
    const int64_t d = abs64(px - prev->items[i].x) + abs64(py - prev->items[i].y);
    if (d < best) {
      best = d;
      weight = prev->items[i].reserved1[1];
    }
  }
  return weight > 0;
}

// models[j] = U_j * M for j < count, M = inverse of U_(n-1), at level L.
kel_com_Status updateModels(kel_vc_MultiAligner* a, int32_t L, int32_t count, kel_vc_MotionModel* U) {
  const int32_t n = a->imageCount;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t j = 0; j < n; ++j) {
    if ((st = kel_aligner::nodeWithoutPlacement(a, L, j, &U[j])) != KEL_COM_OK) return st;
  }
  kel_vc_MotionModel M = a->scratch;
  st = M.invert(&M, &U[n - 1]);
  // A singular newest node inverts to the identity with a status: still usable.
  (void)st;
  for (int32_t j = 0; j < count; ++j) {
    if ((st = a->models[j].compose(&a->models[j], &U[j], &M)) != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

kel_com_Status solveLevel(kel_vc_ModelAdapter* ad, uint32_t* status) {
  kel_com_Status st = ad->solve(ad->state);
  int32_t s = 0;
  st |= ad->getStatus(ad->state, &s);
  *status |= (uint32_t)s;
  // A failed solve is a result (status 4), not an error of the run; missing
  // memory still ends the run.
  if (st == KEL_COM_ERROR_NO_MEMORY) return st;
  return (st & 0x80000000u) != 0 && s != 0 ? KEL_COM_OK : st;
}

}  // namespace

namespace kel_aligner {

kel_com_Status run(kel_vc_MultiAligner* a, const kel_com_Image* image) {
  const int32_t n = a->imageCount;
  kel_vc_AlignerSettings* s = &a->settings;
  kel_com_TaskScheduler* sched = a->scheduler;
  kel_com_Status st = KEL_COM_OK;
  a->status = 0;
  a->quality = 256;
  const int32_t q0 = a->rejectedFraction;

  SlotItems items;
  items.a = a;
  items.image = image;
  items.level = 0;
  int32_t start[KEL_VC_ALIGNER_MAX_IMAGES] = {0};
  items.start = start;
  kel_vc_MotionModel U[KEL_VC_ALIGNER_MAX_IMAGES];

  if (a->runCount > 0) {
    if (--a->countdown == 0 && (st = shiftWindow(a)) != KEL_COM_OK) return st;
  } else if ((st = forSlots(sched, sched != NULL, &kLoadDesc, &items, n - 1)) != KEL_COM_OK) {
    return st;
  }
  if (n >= 3 && (st = kel_vc_FeatureList_copyItems(&a->previousFeatures, &a->slots[n - 3].featureLists[0])) !=
                    KEL_COM_OK)
    return st;
  kel_vc_AlignerSlot* newest = &a->slots[n - 1];
  newest->placement = a->nextPrior;
  kel_vc_Transform_setIdentity(&a->nextPrior);
  for (int32_t l = 0; l < a->levelsAllocated; ++l) {
    const int32_t lw = a->slots[0].levelImages[l].width;
    for (int32_t i = 0; i < n; ++i) {
      const kel_vc_HomographyQ15 h = placementQ15(a->slots[i].placement, lw, a->width);
      if ((st = kel_vc_ModelAdapter_setPlacement(&a->adapters[l], &h, i)) != KEL_COM_OK) return st;
    }
  }
  if ((st = kel_vc_AlignerSlot_loadBase(newest, image)) != KEL_COM_OK) return st;
  if ((st = kel_vc_AlignerSlot_detect(newest, a->templateSets)) != KEL_COM_OK) return st;

  if ((st = forSlots(sched, s->coarseSearch && sched != NULL, &kCoarseDesc, &items, n - 1)) != KEL_COM_OK) return st;
  const int32_t E = n >= 2 ? start[0] : -1;
  a->startLevel = E;

  for (int32_t L = E; L >= 0; --L) {
    items.level = L;
    const bool parallel = sched != NULL && newest->featureLists[0].count > 64;
    if ((st = forSlots(sched, parallel, &kTrackDesc, &items, n - 1)) != KEL_COM_OK) return st;
    for (int32_t i = 0; i < n - 1; ++i) a->status |= a->slots[i].status;

    kel_vc_ModelAdapter* ad = &a->adapters[L];
    kel_vc_MotionModel S0, S0inv, Si, Siinv, P;
    if ((st = placementModels(a, L, 0, &S0, &S0inv)) != KEL_COM_OK) return st;
    {
      kel_vc_MotionModel F = a->scratch;
      F.invert(&F, &a->models[0]);
      for (int32_t i = 1; i < n; ++i) {
        P = a->scratch;
        st = placementModels(a, L, i, &Si, &Siinv);
        st |= P.compose(&P, &a->models[i], &F);
        st |= P.compose(&P, &Si, &P);
        st |= P.compose(&P, &P, &S0inv);
        if (st == KEL_COM_OK) st = ad->setPrior(ad->state, &P, i);
        if (st != KEL_COM_OK) return st;
      }
    }
    kel_vc_FeatureList* list = &newest->featureLists[L];
    if (list->count == 0) continue;
    if ((st = ad->clearPairs(ad->state, n - 1)) != KEL_COM_OK) return st;
    const int32_t lw = a->slots[0].levelImages[L].width, lh = a->slots[0].levelImages[L].height;

    for (int32_t fi = 0; fi < list->count; ++fi) {
      const kel_vc_Feature& f = list->items[fi];
      if (n >= 3) {
        const int32_t w = temporalWeight(a, L, f, fi, lw, lh, &st);
        if (st != KEL_COM_OK) return st;
        for (int32_t j = 0; j <= n - 2; ++j) a->slots[j].featureLists[L].items[fi].reserved1[1] = w;
      }
      if (q0 <= 31129 && n >= 3 && a->previousFeatures.count > 0 && !previousAccepts(a, L, fi)) {
        for (int32_t j = 0; j <= n - 2; ++j) {
          kel_vc_Feature* c = &a->slots[j].featureLists[L].items[fi];
          c->reserved1[1] = c->reserved1[1] * 3 / 4;
          if (a->featureHook != NULL && (st = a->featureHook(a->featureHookUser, c, lw, lh, j)) != KEL_COM_OK)
            return st;
        }
        continue;
      }
      for (int32_t j = 0; j <= n - 2; ++j) {
        kel_vc_Feature* c = &a->slots[j].featureLists[L].items[fi];
        if (a->featureHook != NULL && (st = a->featureHook(a->featureHookUser, c, lw, lh, j)) != KEL_COM_OK)
          return st;
        if (a->slots[j].status != 0 || lost(*c) || c->reserved1[1] < 1) continue;
        st = kel_vc_MultiAligner_addPair(ad, j, c->reserved0[0], c->reserved0[1], n - 1, f.x, f.y,
                                         (int32_t)((uint32_t)c->reserved1[1] << 15));
        if (st != KEL_COM_OK) return st;
      }
    }
    if ((st = solveLevel(ad, &a->status)) != KEL_COM_OK) return st;
    for (int32_t i = 1; i < n; ++i) {
      kel_vc_MotionModel Ui;
      if ((st = nodeWithoutPlacement(a, L, i, &Ui)) != KEL_COM_OK) return st;
      st = placementModels(a, L, i, &Si, &Siinv);
      st |= Ui.compose(&Ui, &Si, &Ui);
      st |= Ui.compose(&Ui, &Ui, &S0inv);
      if (st == KEL_COM_OK) st = ad->setPrior(ad->state, &Ui, i);
      if (st != KEL_COM_OK) return st;
    }
    if ((st = updateModels(a, L, n, U)) != KEL_COM_OK) return st;

    // Second pass: keep the pairs that agree with the first solution.
    if ((st = ad->clearPairs(ad->state, n - 1)) != KEL_COM_OK) return st;
    int64_t examined = 0, rejected = 0, accepted = 0;
    for (int32_t fi = 0; fi < list->count; ++fi) {
      const kel_vc_Feature& f = list->items[fi];
      for (int32_t j = 0; j <= n - 2; ++j) {
        if (a->slots[j].status != 0) continue;
        kel_vc_Feature* c = &a->slots[j].featureLists[L].items[fi];
        ++examined;
        int32_t mx = 0, my = 0;
        if ((st = kel_vc_MotionModel_mapPointQ15At(&a->models[j], &mx, &my, f.x, f.y, lw, lh)) != KEL_COM_OK)
          return st;
        const int64_t dx = (int64_t)mx - c->reserved0[0], dy = (int64_t)my - c->reserved0[1];
        if (lost(*c) || c->reserved1[1] < 1 || (uint64_t)(dx * dx) + (uint64_t)(dy * dy) > s->inlierDistanceSq) {
          c->reserved1[1] = 0;
          ++rejected;
          continue;
        }
        st = kel_vc_MultiAligner_addPair(ad, j, c->reserved0[0], c->reserved0[1], n - 1, f.x, f.y,
                                         (int32_t)((uint32_t)c->reserved1[1] << 15));
        if (st != KEL_COM_OK) return st;
        accepted += c->reserved1[1];
      }
    }
    a->rejectedFraction = (int32_t)((rejected << 15) / (examined > 1 ? examined : 1));
    const int64_t divisor = (int64_t)s->featuresPerLevel * (n - 1);
    // One image (or no capacity) has no possible pair: quality 0.
    a->quality = divisor > 0 ? (int32_t)(accepted / divisor) : 0;
    if ((st = solveLevel(ad, &a->status)) != KEL_COM_OK) return st;
    if ((st = updateModels(a, L, n - 1, U)) != KEL_COM_OK) return st;
    for (int32_t j = 1; j < n; ++j) {
      kel_vc_MotionModel* lm = &a->levelModels[L][j];
      if ((st = lm->invert(lm, &U[j])) != KEL_COM_OK && st != KEL_COM_ERROR_BAD_ARGUMENT &&
          st != KEL_COM_ERROR_FAILED)
        return st;
    }
    st = KEL_COM_OK;
  }
  if (n < 2) a->quality = 0;
  if (a->quality <= 4) a->status |= 2;
  if ((a->status & ~2u) != 0) {
    for (int32_t i = 0; i < n; ++i) a->models[i].setIdentity(&a->models[i]);
    for (int32_t l = 0; l < a->levelsAllocated; ++l)
      for (int32_t i = 0; i < n; ++i) a->levelModels[l][i].setIdentity(&a->levelModels[l][i]);
    a->chainPrevious.setIdentity(&a->chainPrevious);
    a->chain.setIdentity(&a->chain);
  }
  if (!s->keepReference && n >= 2) {
    a->chainPrevious = a->chain;
    kel_vc_MotionModel U1;
    if ((st = nodeWithoutPlacement(a, 0, 1, &U1)) != KEL_COM_OK) return st;
    if ((st = a->chain.compose(&a->chain, &U1, &a->chainPrevious)) != KEL_COM_OK) return st;
  }
  a->runCount += 1;
  return KEL_COM_OK;
}

}  // namespace kel_aligner
