// The multi-image aligner: record, settings, setup and release, the memory
// estimate, and the run that adds one image to the window.
#include "engine/alignkit/multi_aligner.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/cpu.h"
#include "common/base/math.h"
#include "engine/alignkit/aligner_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// NaN fails x == x, and for an infinity x - x is NaN, so only finite values pass both tests.
bool finite(double x) { return x == x && x - x == 0.0; }

// Focal length in pixels, size / (2 tan(fov / 2)), taken from the width (kind 0), height (1) or
// diagonal (2); any other kind returns the width itself. Example: fov = 60 degrees gives t = 2 *
// 0.5774 = 1.1547, and gw = 640 gives about 554.3.
double focalFor(int32_t kind, double fov, int32_t gw, int32_t gh) {
  const double t = 2.0 * kel_com_Math_tan(fov / 2.0);
  switch (kind) {
    case 0: return gw / t;
    case 1: return gh / t;
    case 2: return kel_com_Math_hypot((double)gw, (double)gh) / t;
    default: return (double)gw;
  }
}

// Any nonzero value is stored as 1, so the flags only ever hold 0 or 1.
kel_com_Status setFlag(kel_vc_MultiAligner* a, int32_t* field, int32_t on) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *field = on != 0 ? 1 : 0;
  return KEL_COM_OK;
}

// Bounds are inclusive; callers that pass INT32_MIN..INT32_MAX get only the null check.
kel_com_Status setRange(kel_vc_MultiAligner* a, int32_t* field, int32_t v, int32_t lo, int32_t hi) {
  if (a == NULL || v < lo || v > hi) return KEL_COM_ERROR_BAD_ARGUMENT;
  *field = v;
  return KEL_COM_OK;
}

}  // namespace

namespace kel_aligner {

// Builds the scale-and-shift matrix that places image i in the adapter's frame: x' = scale * x +
// tx / 32768, with tx and ty in Q15. For example, tx = 65536 shifts by 2.0 pixels. Only the
// identity call's status is returned, since the assignments after it cannot fail.
kel_com_Status placementTransform(const kel_vc_ModelAdapter* ad, int32_t i, kel_vc_Transform* S) {
  kel_com_Status st = kel_vc_Transform_setIdentity(S);
  S->m[0] = S->m[4] = ad->scale[i];
  S->m[2] = ad->tx[i] / 32768.0;
  S->m[5] = ad->ty[i] / 32768.0;
  return st;
}

// S and Sinv start as copies of scratch so that they carry the aligner's kind, slots and point
// hooks before setFromTransform overwrites their parameters. Statuses are ORed, so a nonzero
// result only says something failed.
kel_com_Status placementModels(kel_vc_MultiAligner* a, int32_t L, int32_t i, kel_vc_MotionModel* S,
                               kel_vc_MotionModel* Sinv) {
  kel_vc_Transform t, ti;
  kel_com_Status st = placementTransform(&a->adapters[L], i, &t);
  st |= kel_vc_Transform_invert(&ti, &t);
  *S = a->scratch;
  *Sinv = a->scratch;
  st |= kel_vc_MotionModel_setFromTransform(S, &t);
  st |= kel_vc_MotionModel_setFromTransform(Sinv, &ti);
  return st;
}

// Computes U = Si^-1 after node after S0, per compose's "dst = a after b" order: image 0's
// placement is applied first, then the node, then image i's placement is undone. The two compose
// steps do not commute for general motions, so their order must stay. A failing getNode returns
// before U is re-expressed.
kel_com_Status nodeWithoutPlacement(kel_vc_MultiAligner* a, int32_t L, int32_t i, kel_vc_MotionModel* U) {
  kel_vc_ModelAdapter* ad = &a->adapters[L];
  *U = a->scratch;
  kel_com_Status st = ad->getNode(ad->state, U, i);
  if (st != KEL_COM_OK) return st;
  kel_vc_MotionModel Si, SiInv, S0, S0Inv;
  st = placementModels(a, L, i, &Si, &SiInv);
  st |= placementModels(a, L, 0, &S0, &S0Inv);
  if (st != KEL_COM_OK) return st;
  st = U->compose(U, U, &S0);
  st |= U->compose(U, &SiInv, U);
  return st;
}

}  // namespace kel_aligner

extern "C" {

kel_com_Status kel_vc_MultiAligner_noop(void) { return KEL_COM_OK; }
kel_com_Status kel_vc_MultiAligner_noop2(void) { return KEL_COM_OK; }

kel_com_Status kel_vc_storeInt32(void* p, int32_t value) {
  if (p == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *(int32_t*)p = value;
  return KEL_COM_OK;
}

// Defaults in the setters' units: modelType 8 is a homography, and levelCount -1 lets setup derive
// the level count. spreadTolerance 0x4ccc is about 0.6 in Q15, and inlierDistanceSq 0x240000000 =
// (3 * 32768)^2 is a 3-pixel distance. fov is pi / 3 (60 degrees), and focal is replaced at setup.
kel_com_Status kel_vc_MultiAligner_init(kel_vc_MultiAligner* a, kel_com_MemCtx* allocator) {
  if (a == NULL || allocator == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(a, 0, sizeof *a);
  a->allocator = allocator;
  kel_vc_AlignerSettings* s = &a->settings;
  s->modelType = 8;
  s->downscale = 1;
  s->levelCount = -1;
  s->searchRadius = 3;
  s->patchRadius = 3;
  s->cornerWindow = 4;
  s->keepReference = 1;
  s->spreadTolerance = 0x4ccc;
  s->inlierDistanceSq = 0x240000000ull;
  s->minLevelArea = 600;
  s->featuresPerLevel = 256;
  s->keyPeriod = 1;
  s->coarseSearch = 1;
  s->subpixel = 1;
  s->fov = 1.0471975511965976;
  s->focal = 1000.0;
  return KEL_COM_OK;
}

// Any value is stored; the kind is first checked when setup builds the adapters and the motion
// model.
kel_com_Status kel_vc_MultiAligner_setModelType(kel_vc_MultiAligner* a, int32_t type) {
  return setRange(a, &a->settings.modelType, type, INT32_MIN, INT32_MAX);
}
kel_com_Status kel_vc_MultiAligner_setDownscale(kel_vc_MultiAligner* a, int32_t f) {
  // A factor below 1 divides by zero at setup and at every run.
  return setRange(a, &a->settings.downscale, f, 1, INT32_MAX);
}
// Radii and windows are limited to the ranges that getWorkSize's fixed template and tracker sizes
// assume (search 8, patch 3).
kel_com_Status kel_vc_MultiAligner_setSearchRadius(kel_vc_MultiAligner* a, int32_t r) {
  return setRange(a, &a->settings.searchRadius, r, 0, 8);
}
kel_com_Status kel_vc_MultiAligner_setPatchRadius(kel_vc_MultiAligner* a, int32_t r) {
  return setRange(a, &a->settings.patchRadius, r, 2, 3);
}
kel_com_Status kel_vc_MultiAligner_setCornerWindow(kel_vc_MultiAligner* a, int32_t w) {
  return setRange(a, &a->settings.cornerWindow, w, 3, 4);
}
kel_com_Status kel_vc_MultiAligner_setKeepReference(kel_vc_MultiAligner* a, int32_t on) {
  return setFlag(a, &a->settings.keepReference, on);
}
kel_com_Status kel_vc_MultiAligner_setSpreadTolerance(kel_vc_MultiAligner* a, double x) {
  if (a == NULL || !finite(x)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double q = x * 32768.0;
  // The weight divides by the tolerance: one that truncates to 0 is refused.
  if (!(q > -2147483649.0 && q < 2147483648.0) || (int32_t)q == 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  a->settings.spreadTolerance = (int32_t)q;
  return KEL_COM_OK;
}
// Stored as the squared Q15 distance, so a matching test needs no square root. x = 3 gives 98304^2
// = 9663676416, the default. A negative x squares to the same value. The 2^64 bound keeps the
// uint64 conversion defined.
kel_com_Status kel_vc_MultiAligner_setInlierDistance(kel_vc_MultiAligner* a, double x) {
  if (a == NULL || !finite(x)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double q = (x * 32768.0) * (x * 32768.0);
  if (!(q < 18446744073709551616.0)) return KEL_COM_ERROR_BAD_ARGUMENT;
  a->settings.inlierDistanceSq = (uint64_t)q;
  return KEL_COM_OK;
}
// The lower bound of 256 is the area at which getWorkSize stops counting levels, so its count is
// not below the one setup derives for the same frame and downscale.
kel_com_Status kel_vc_MultiAligner_setMinLevelArea(kel_vc_MultiAligner* a, int32_t area) {
  return setRange(a, &a->settings.minLevelArea, area, 256, INT32_MAX);
}
kel_com_Status kel_vc_MultiAligner_setFeaturesPerLevel(kel_vc_MultiAligner* a, int32_t n) {
  // No capacity means no features and a quality that divides by zero.
  return setRange(a, &a->settings.featuresPerLevel, n, 1, INT32_MAX);
}
kel_com_Status kel_vc_MultiAligner_setKeyPeriod(kel_vc_MultiAligner* a, int32_t p) {
  return setRange(a, &a->settings.keyPeriod, p, INT32_MIN, INT32_MAX);
}
kel_com_Status kel_vc_MultiAligner_setCoarseSearch(kel_vc_MultiAligner* a, int32_t on) {
  return setFlag(a, &a->settings.coarseSearch, on);
}
kel_com_Status kel_vc_MultiAligner_setCellSplitting(kel_vc_MultiAligner* a, int32_t on) {
  return setFlag(a, &a->settings.cellSplitting, on);
}
kel_com_Status kel_vc_MultiAligner_setSubpixel(kel_vc_MultiAligner* a, int32_t on) {
  return setFlag(a, &a->settings.subpixel, on);
}
kel_com_Status kel_vc_MultiAligner_setPlainSad(kel_vc_MultiAligner* a, int32_t on) {
  return setFlag(a, &a->settings.plainSad, on);
}
kel_com_Status kel_vc_MultiAligner_setBoxHalving(kel_vc_MultiAligner* a, int32_t on) {
  return setFlag(a, &a->settings.boxHalving, on);
}
// A null hook is refused, so this call cannot clear a hook once one is set.
kel_com_Status kel_vc_MultiAligner_setPyramidHook(kel_vc_MultiAligner* a, void* user, kel_vc_PyramidHookFn hook) {
  if (a == NULL || hook == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  a->settings.pyramidHookUser = user;
  a->settings.pyramidHook = hook;
  return KEL_COM_OK;
}
// Slots copy the scheduler only during setup, so a later change takes effect at the next setup.
kel_com_Status kel_vc_MultiAligner_setScheduler(kel_vc_MultiAligner* a, kel_com_TaskScheduler* sched) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  a->scheduler = sched;
  return KEL_COM_OK;
}
// Stored only. Setup installs them into the motion models and the adapters, so they must be set
// before setup to have any effect.
kel_com_Status kel_vc_MultiAligner_setPointHooks(kel_vc_MultiAligner* a, void* preUser, kel_vc_PointHookPreFn pre,
                                                 void* postUser, kel_vc_PointHookPostFn post) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  a->preHookUser = preUser;
  a->preHook = pre;
  a->postHookUser = postUser;
  a->postHook = post;
  return KEL_COM_OK;
}
kel_com_Status kel_vc_MultiAligner_setFeatureHook(kel_vc_MultiAligner* a, void* user, kel_vc_FeatureHookFn hook) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  a->featureHookUser = user;
  a->featureHook = hook;
  return KEL_COM_OK;
}

// Degrees are converted to radians. The focal length is recomputed only once setup has recorded a
// size. Each level gets half of the previous level's focal length, matching the halving of the
// pyramid. A failing adapter stops the loop and leaves the earlier levels already updated.
kel_com_Status kel_vc_MultiAligner_setFieldOfView(kel_vc_MultiAligner* a, int32_t kind, double degrees) {
  if (a == NULL || !finite(degrees)) return KEL_COM_ERROR_BAD_ARGUMENT;
  a->settings.fovKind = kind;
  a->settings.fov = degrees * kPi / 180.0;
  if (a->width > 0 && a->height > 0) {
    a->settings.focal = focalFor(kind, a->settings.fov, a->width, a->height);
    if (a->adapters != NULL) {
      double f = a->settings.focal;
      for (int32_t l = 0; l < a->levelsAllocated; ++l, f /= 2.0) {
        kel_vc_ModelAdapter* ad = &a->adapters[l];
        if (ad->setFocal != NULL && ad->state != NULL) {
          const kel_com_Status st = ad->setFocal(ad->state, f);
          if (st != KEL_COM_OK) return st;
        }
      }
    }
  }
  return KEL_COM_OK;
}

// configured is cleared first, so a run after a partial release is refused with the bad-state
// error. The first failing destroy returns at once and leaves the remaining storage for a later
// release.
kel_com_Status kel_vc_MultiAligner_release(kel_vc_MultiAligner* a) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st;
  a->configured = 0;
  if (a->slots != NULL) {
    for (int32_t i = 0; i < a->imageCount; ++i)
      if ((st = kel_vc_AlignerSlot_destroy(&a->slots[i])) != KEL_COM_OK) return st;
    kel_com_Mem_free(a->allocator, a->slots);
    a->slots = NULL;
  }
  if (a->adapters != NULL) {
    for (int32_t l = 0; l < a->levelsAllocated; ++l)
      if ((st = kel_vc_ModelAdapter_destroy(&a->adapters[l])) != KEL_COM_OK) return st;
    kel_com_Mem_free(a->allocator, a->adapters);
    a->adapters = NULL;
  }
  if (a->templateSets != NULL) {
    for (int32_t l = 0; l < a->levelsAllocated; ++l)
      if ((st = kel_vc_TemplateSet_destroy(&a->templateSets[l])) != KEL_COM_OK) return st;
    kel_com_Mem_free(a->allocator, a->templateSets);
    a->templateSets = NULL;
  }
  kel_com_Mem_free(a->allocator, a->models);
  a->models = NULL;
  if (a->levelModels != NULL) {
    for (int32_t l = 0; l < a->levelsAllocated; ++l) kel_com_Mem_free(a->allocator, a->levelModels[l]);
    kel_com_Mem_free(a->allocator, a->levelModels);
    a->levelModels = NULL;
  }
  kel_vc_FeatureList_destroy(&a->previousFeatures);
  memset(&a->previousFeatures, 0, sizeof a->previousFeatures);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MultiAligner_reset(kel_vc_MultiAligner* a) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_MultiAligner_release(a);
}

// Steps run in a fixed order: release, region and level count, slots, adapters, template sets,
// motion models, then the counters. Any error returns with configured still 0; the next release or
// setup frees what was built.
kel_com_Status kel_vc_MultiAligner_setup(kel_vc_MultiAligner* a, int32_t w, int32_t h, int32_t n) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (n > KEL_VC_ALIGNER_MAX_IMAGES) return KEL_COM_ERROR_UNSUPPORTED;
  // Below one image there is no slot to read.
  if (n < 1 || w < 1 || h < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_MultiAligner_release(a);
  if (st != KEL_COM_OK) return st;
  kel_vc_AlignerSettings* s = &a->settings;
  if (s->downscale < 1 || s->featuresPerLevel < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  a->width = w;
  a->height = h;
  a->imageCount = 0;
  // An empty or inverted region falls back to the whole frame.
  if (s->regionX0 >= s->regionX1 || s->regionY0 >= s->regionY1) {
    s->regionX0 = s->regionY0 = 0;
    s->regionX1 = w;
    s->regionY1 = h;
  }
  if (s->levelCount < 1) {
    int32_t rw = (s->regionX1 - s->regionX0) / s->downscale, rh = (s->regionY1 - s->regionY0) / s->downscale;
    int32_t i = 0;
    // Counts the levels whose area reaches minLevelArea, halving as (n - 2) / 2 each time.
    // Example: a 640x480 region with area 600 passes at 640x480, 319x239, 158x118, 78x58 and
    // 38x28, and stops at 18x13 (234), so i = 5.
    while ((int64_t)rw * rh >= s->minLevelArea) {
      ++i;
      rw = rw > 0 ? (rw - 2) / 2 : 0;
      rh = rh > 0 ? (rh - 2) / 2 : 0;
      if (i >= 100) return KEL_COM_ERROR_BAD_ARGUMENT;
    }
    // With coarse search the count is i (5 in the example). Without it the count is max(i, 2) - 1
    // (4 in the example), which is never below 1, so the refusal below applies only with coarse
    // search on.
    const int32_t L = s->coarseSearch ? i : (i > 2 ? i : 2) - 1;
    // A frame too small for a single level has nothing to align.
    if (L < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
    s->levelCount = L;
  }
  const int32_t L = s->levelCount;
  a->levelsAllocated = L;

  a->slots = (kel_vc_AlignerSlot*)kel_com_Mem_malloc(a->allocator, (size_t)n * sizeof(kel_vc_AlignerSlot));
  if (a->slots == NULL) return KEL_COM_ERROR_NO_MEMORY;
  a->imageCount = n;
  // All slots are initialised before any is set up, so release can destroy all n even if a later
  // setup fails.
  for (int32_t i = 0; i < n; ++i) kel_vc_AlignerSlot_init(&a->slots[i], a->allocator);
  for (int32_t i = 0; i < n; ++i) {
    a->slots[i].scheduler = a->scheduler;
    if ((st = kel_vc_AlignerSlot_setup(&a->slots[i], w, h, s)) != KEL_COM_OK) return st;
  }

  a->adapters = (kel_vc_ModelAdapter*)kel_com_Mem_malloc(a->allocator, (size_t)L * sizeof(kel_vc_ModelAdapter));
  if (a->adapters == NULL) return KEL_COM_ERROR_NO_MEMORY;
  // Zeroed so that release's destroy sees empty records for levels not yet built.
  memset(a->adapters, 0, (size_t)L * sizeof(kel_vc_ModelAdapter));
  const int32_t gw = (s->regionX1 - s->regionX0) / s->downscale, gh = (s->regionY1 - s->regionY0) / s->downscale;
  s->focal = focalFor(s->fovKind, s->fov, gw, gh);
  double f = s->focal;
  for (int32_t l = 0; l < L; ++l, f /= 2.0) {
    kel_vc_ModelAdapter* ad = &a->adapters[l];
    if ((st = kel_vc_ModelAdapter_build(ad, a->allocator, s->modelType)) != KEL_COM_OK) return st;
    if (ad->setFocal != NULL && (st = ad->setFocal(ad->state, f)) != KEL_COM_OK) return st;
    // Each adapter's size comes from slot 0's pyramid, which that slot's setup has already built.
    const kel_com_Image* img = &a->slots[0].levelImages[l];
    if ((st = kel_vc_ModelAdapter_setup(ad, img->width, img->height, n)) != KEL_COM_OK) return st;
    // Adapters receive only the pre hook, which addPair uses to make points homogeneous.
    ad->pointHookUser = a->preHookUser;
    ad->pointHook = a->preHook;
  }

  kel_vc_Transform_setIdentity(&a->nextPrior);
  a->templateSets = (kel_vc_TemplateSet*)kel_com_Mem_malloc(a->allocator, (size_t)L * sizeof(kel_vc_TemplateSet));
  if (a->templateSets == NULL) return KEL_COM_ERROR_NO_MEMORY;
  for (int32_t l = 0; l < L; ++l) kel_vc_TemplateSet_init(&a->templateSets[l], a->allocator);
  for (int32_t l = 0; l < L; ++l)
    if ((st = kel_vc_TemplateSet_setup(&a->templateSets[l], s)) != KEL_COM_OK) return st;

  kel_vc_MotionModel m;
  if ((st = kel_vc_MotionModel_init(&m, s->modelType)) != KEL_COM_OK) return st;
  // Hooks are installed only when at least one is set, and identity is set afterwards. The copies
  // then share the model's kind, slots and hooks.
  if (a->preHook != NULL || a->postHook != NULL)
    kel_vc_MotionModel_setPointHooks(&m, a->preHookUser, a->preHook, a->postHookUser, a->postHook);
  m.setIdentity(&m);
  a->scratch = m;
  a->chainPrevious = m;
  a->chain = m;
  a->models = (kel_vc_MotionModel*)kel_com_Mem_malloc(a->allocator, (size_t)n * sizeof(kel_vc_MotionModel));
  a->levelModels = (kel_vc_MotionModel**)kel_com_Mem_malloc(a->allocator, (size_t)L * sizeof(kel_vc_MotionModel*));
  // Rows are set to NULL before the combined check, so release never frees an unassigned pointer.
  if (a->levelModels != NULL)
    for (int32_t l = 0; l < L; ++l) a->levelModels[l] = NULL;
  if (a->models == NULL || a->levelModels == NULL) return KEL_COM_ERROR_NO_MEMORY;
  for (int32_t i = 0; i < n; ++i) {
    a->models[i] = m;
    a->models[i].setIdentity(&a->models[i]);
  }
  for (int32_t l = 0; l < L; ++l) {
    a->levelModels[l] = (kel_vc_MotionModel*)kel_com_Mem_malloc(a->allocator, (size_t)n * sizeof(kel_vc_MotionModel));
    if (a->levelModels[l] == NULL) return KEL_COM_ERROR_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) {
      a->levelModels[l][i] = m;
      a->levelModels[l][i].setIdentity(&a->levelModels[l][i]);
    }
  }
  // Without keepReference, every run counts as a key run.
  if (s->keepReference) {
    a->countdown = s->keyPeriod;
  } else {
    s->keyPeriod = 1;
    a->countdown = 1;
  }
  a->runCount = 0;
  a->newestIndex = n - 1;
  a->status = 0;
  a->quality = 0;
  a->startLevel = 0;
  if ((st = kel_vc_FeatureList_init(&a->previousFeatures, s->featuresPerLevel, a->allocator)) != KEL_COM_OK)
    return st;
  // 0x8000 is 1.0 in Q15.
  a->rejectedFraction = 0x8000;
  a->configured = 1;
  return KEL_COM_OK;
}

// Upper-bound estimate: it takes the largest state and work sizes over all seven model ids, the
// smallest level area of 256, and the largest template and tracker radii. A downscale below 1 is
// treated as 1, and f below 1 as the default 256. 0xffffffff signals a level count that does not
// settle.
uint32_t kel_vc_MultiAligner_getWorkSize(int32_t w, int32_t h, int32_t n, int32_t d, int32_t f) {
  if (d < 1) d = 1;
  if (f < 1) f = 256;
  const int32_t gw = w / d, gh = h / d;
  int32_t L = 0, x = gw, y = gh;
  while ((int64_t)x * y >= 256) {
    ++L;
    x = x > 0 ? (x - 2) / 2 : 0;
    y = y > 0 ? (y - 2) / 2 : 0;
    if (L >= 100) return 0xffffffffu;
  }
  static const int32_t kTypes[] = {2, 3, 6, 8, 14, 18, 24};
  uint32_t maxState = 0, maxWork = 0;
  for (int32_t t : kTypes) {
    const uint32_t sb = (uint32_t)kel_vc_ModelAdapter_stateBytes(t, n), wb = (uint32_t)kel_vc_ModelAdapter_workBytes(t, n);
    if (sb > maxState) maxState = sb;
    if (wb > maxWork) maxWork = wb;
  }
  const uint32_t uf = (uint32_t)f, uL = (uint32_t)L, un = (uint32_t)n;
  const uint32_t templ = (uint32_t)kel_vc_TemplateSet_levelBytes(3, f);
  const uint32_t shared = 1152u + 44u * uf + (uint32_t)kel_vc_CornerDetector_levelBytes(gw, gh, f);
  uint32_t images = 0;
  x = gw;
  y = gh;
  for (int32_t l = 0; l < L; ++l) {
    images += kel_com_PixelFormat_getSize(x > 0 ? x : 0, y > 0 ? y : 0, KEL_COM_PF_UINT8, KEL_COM_SIZE_TOTAL);
    // A side of 1 becomes -1 here; the use above clamps it to 0.
    x = (x - 2) >> 1;
    y = (y - 2) >> 1;
  }
  const uint32_t slot = (44u * uf + 88u) * uL + (uint32_t)kel_vc_PatchTracker_bytes(8, 3) + 128u + images;
  return maxWork + shared + uL * (maxState + templ + 44u * uf) + un * (slot + 1424u) + 16384u + uL * (216u * un + 200u);
}

// Both points are placed in the adapter's frame as scale * v + t in Q15, with the addition done
// unsigned so that it wraps. Example: scale 1, tx = 32768 and xj = 65536 give 98304 (3.0 pixels).
// With a hook, each point starts as (x, y, 0x8000), is replaced using the level size as the extra
// arguments, and the homogeneous form is added instead. If either hook fails, nothing is added.
kel_com_Status kel_vc_MultiAligner_addPair(kel_vc_ModelAdapter* ad, int32_t j, int32_t xj, int32_t yj, int32_t k,
                                           int32_t xk, int32_t yk, int32_t weight) {
  if (ad == NULL || ad->state == NULL || j < 0 || k < 0 || j >= ad->placementCount || k >= ad->placementCount)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  auto place = [&](int32_t i, int32_t v, int32_t t) {
    return (int32_t)((uint32_t)t + (uint32_t)kel_com_Arm_doubleToInt32(ad->scale[i] * v));
  };
  const int32_t pxj = place(j, xj, ad->tx[j]), pyj = place(j, yj, ad->ty[j]);
  const int32_t pxk = place(k, xk, ad->tx[k]), pyk = place(k, yk, ad->ty[k]);
  if (ad->pointHook == NULL) return ad->addPair(ad->state, j, pxj, pyj, k, pxk, pyk, weight);
  int32_t hxj = pxj, hyj = pyj, hwj = 0x8000, hxk = pxk, hyk = pyk, hwk = 0x8000;
  kel_com_Status st = ad->pointHook(ad->pointHookUser, &hxj, &hyj, &hwj, pxj, pyj, ad->levelWidth, ad->levelHeight);
  st |= ad->pointHook(ad->pointHookUser, &hxk, &hyk, &hwk, pxk, pyk, ad->levelWidth, ad->levelHeight);
  if (st != KEL_COM_OK) return st;
  return ad->addPairHomogeneous(ad->state, j, hxj, hyj, hwj, k, hxk, hyk, hwk, weight);
}

// configured is set only at the end of a completed setup and is cleared by release.
kel_com_Status kel_vc_MultiAligner_run(kel_vc_MultiAligner* a, const kel_com_Image* image) {
  if (a == NULL || image == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!a->configured) return KEL_COM_ERROR_BAD_STATE;
  return kel_aligner::run(a, image);
}

}  // extern "C"
