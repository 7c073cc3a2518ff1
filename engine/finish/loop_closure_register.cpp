// The strip registration of the loop closure: a block match at reduced size
// finds where the start strip reappears around the end strip, and a feature
// registration of two central windows refines it.
#include "engine/finish/loop_closure.h"
#include "engine/finish/loop_closure_cost_vec.h"
#include "engine/finish/loop_closure_internal.h"
#include "engine/registration/registration.h"
#include "engine/render/gaussian.h"
#include "engine/render/row_jobs.h"

namespace {

using namespace kel_vc_loop;

// The translation by (tx, ty) as a transform.
void setTranslation(kel_vc_Transform* t, double tx, double ty) {
  kel_vc_Transform_setIdentity(t);
  t->m[2] = tx;
  t->m[5] = ty;
}

// The cost of tmpl at offset (dx, dy) of search: the mean absolute deviation
// of the clamped differences, over the pairs where both samples are painted.
int64_t offsetCost(const kel_com_Image* search, const kel_com_Image* tmpl, int32_t dx, int32_t dy) {
  const int32_t tw = tmpl->width, th = tmpl->height;
  const int32_t ow = minI(tw, search->width - dx), oh = minI(th, search->height - dy);
  // Branch-free row loops (a pair counts when both samples are painted),
  // with 32-bit sums per row: the search visits every offset.
  int64_t n = 0, sum = 0;
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t *s = at(search, 0, dx, dy + y), *t = at(tmpl, 0, 0, y);
    int32_t rn = 0, rs = 0;
    for (int32_t x = pairSumsVec(s, t, ow, &rn, &rs); x < ow; ++x) {
      const int32_t valid = (s[x] != 0) & (t[x] != 0);
      rn += valid;
      rs += valid * clampI(s[x] - t[x], -16, 16);
    }
    n += rn;
    sum += rs;
  }
  if (static_cast<int64_t>(ow) * oh > 2 * n) return 65280;  // mostly unpainted: never preferred over a measured position
  const int32_t mean = static_cast<int32_t>((256 * sum) / n);
  int64_t dev = 0;
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t *s = at(search, 0, dx, dy + y), *t = at(tmpl, 0, 0, y);
    int32_t rd = 0;
    for (int32_t x = pairDeviationVec(s, t, ow, mean, &rd); x < ow; ++x) {
      const int32_t valid = (s[x] != 0) & (t[x] != 0);
      rd += valid * absI(256 * (s[x] - t[x]) - mean);
    }
    dev += rd;
  }
  return dev / n;
}

// The smallest cost and its offset; ties keep the first offered, which the
// scan makes the first in raster order (rows from the top, left to right).
struct Best {
  int32_t cost = 0x40000000, dx = 0, dy = 0;
  void offer(int64_t c, int32_t x, int32_t y) {
    if (c < cost) {
      cost = static_cast<int32_t>(c);
      dx = x;
      dy = y;
    }
  }
};

// One row of offsets of the search: each cost depends on nothing but the two
// images, so rows run on any worker in any order.
struct SearchRows {
  const kel_com_Image* search;
  const kel_com_Image* tmpl;
  int32_t nx;
  int64_t* costs;
};

kel_com_Status searchRow(void* arg, int32_t dy, kel_com_TaskThreadCtx*) {
  const SearchRows* r = static_cast<const SearchRows*>(arg);
  for (int32_t dx = 0; dx < r->nx; ++dx) r->costs[(size_t)dy * r->nx + dx] = offsetCost(r->search, r->tmpl, dx, dy);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_LoopClosure_blockSearch(const kel_com_Image* search, const kel_com_Image* tmpl, int32_t* bestDx,
                                              int32_t* bestDy, int32_t* bestCost) {
  return kel_vc_LoopClosure_blockSearchOn(NULL, NULL, search, tmpl, bestDx, bestDy, bestCost);
}

kel_com_Status kel_vc_LoopClosure_blockSearchOn(kel_com_MemCtx* memCtx, kel_com_TaskScheduler* scheduler,
                                                const kel_com_Image* search, const kel_com_Image* tmpl,
                                                int32_t* bestDx, int32_t* bestDy, int32_t* bestCost) {
  if (search == NULL || tmpl == NULL || bestDx == NULL || bestDy == NULL || search->width <= 0 ||
      search->height <= 0 || tmpl->width <= 0 || tmpl->height <= 0) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const int32_t nx = maxI(search->width - tmpl->width, 0) + 1, ny = maxI(search->height - tmpl->height, 0) + 1;
  Best best;
  if (scheduler != NULL && (scheduler->state.load() & 1u) == 0) scheduler = NULL;  // not running: nothing would run
  if (scheduler == NULL || ny < 2) {
    for (int32_t dy = 0; dy < ny; ++dy)
      for (int32_t dx = 0; dx < nx; ++dx) best.offer(offsetCost(search, tmpl, dx, dy), dx, dy);
  } else {
    // Every offset's cost on the workers, then the same scan as above.
    int64_t* costs = static_cast<int64_t*>(kel_com_Mem_malloc(memCtx, sizeof(int64_t) * (size_t)nx * (size_t)ny));
    if (costs == NULL) return KEL_COM_ERROR_NO_MEMORY;
    SearchRows rows = {search, tmpl, nx, costs};
    kel_com_Task_parallelFor(scheduler, kel_vc_render::rowJob<searchRow>(), &rows, ny);
    for (int32_t dy = 0; dy < ny; ++dy)
      for (int32_t dx = 0; dx < nx; ++dx) best.offer(costs[(size_t)dy * nx + dx], dx, dy);
    kel_com_Mem_free(memCtx, costs);
  }
  *bestDx = best.dx;
  *bestDy = best.dy;
  if (bestCost != NULL) *bestCost = best.cost;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_registerWindows(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                                  kel_vc_Transform* transform, kel_com_Image* current,
                                                  kel_com_Image* reference, int32_t* matchScore) {
  if (transform == NULL || current == NULL || reference == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Registration reg;
  kel_com_Status st = kel_vc_Registration_init(&reg, memCtx);
  if (st == KEL_COM_OK) {
    reg.minLevel0Area = 518400;
    reg.featuresPerLevel = 256;
    reg.solverType = 0;
    reg.fitMode = KEL_VC_FIT_TWO_PASS;
    reg.standardizeLevel0 = 0;
    reg.pool = pool;
    int32_t flags = 0;
    if ((st = kel_vc_Registration_configure(&reg, reference->width, reference->height)) == KEL_COM_OK &&
        (st = kel_vc_Registration_setReference(&reg, reference)) == KEL_COM_OK &&
        (st = kel_vc_Registration_estimate(&reg, current)) == KEL_COM_OK &&
        (st = kel_vc_Registration_getTransform(&reg, transform)) == KEL_COM_OK &&
        (st = kel_vc_Registration_getStatus(&reg, &flags)) == KEL_COM_OK) {
      // A registration that reports weak or failed levels is no failure of
      // the closure: the block match alone places the strip.
      if (flags != 0) kel_vc_Transform_setIdentity(transform);
      if (matchScore != NULL) *matchScore = reg.levelStats != NULL ? reg.levelStats[0].meanScore : 0;
    }
  }
  kel_vc_Registration_destroy(&reg);
  return st;
}

kel_com_Status kel_vc_LoopClosure_registerStrips(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                                 kel_com_TaskScheduler* scheduler, kel_vc_Transform* transform,
                                                 kel_com_Image* image, const kel_com_Rect* startStrip,
                                                 const kel_com_Rect* endStrip, int32_t searchPercent,
                                                 int32_t* matchScore) {
  if (transform == NULL || image == NULL || startStrip == NULL || endStrip == NULL) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const kel_com_Rect A = *startStrip, B = *endStrip;
  const int32_t W = image->width, H = image->height;
  const int32_t Aw = A.x1 - A.x0, Ah = A.y1 - A.y0, Bw = B.x1 - B.x0;
  kel_com_Image viewA, viewB, LA, LS, RS, RA, tmpl, found, endWin, startWin;
  kel_com_Image* const owned[] = {&viewA, &viewB, &LA, &LS, &RS, &RA, &tmpl, &found, &endWin, &startWin};
  for (kel_com_Image* img : owned) kel_com_Image_init(img, memCtx);
  kel_com_Status st;

  do {
    if ((st = kel_com_Image_viewRect(&viewA, image, A.x0, A.y0, Aw, Ah)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_viewRect(&viewB, image, B.x0, B.y0, Bw, B.y1 - B.y0)) != KEL_COM_OK) break;
    if (searchPercent < 1) {
      st = kel_vc_LoopClosure_registerWindows(memCtx, pool, transform, &viewB, &viewA, matchScore);
      break;
    }
    if ((st = kel_com_Image_viewLuma(&LA, image, A.x0, A.y0, Aw, Ah)) != KEL_COM_OK) break;
    const int32_t m = static_cast<int32_t>((static_cast<int64_t>(searchPercent) * Bw) / 200);
    const int32_t sx0 = maxI(B.x0 - m, 0), sx1 = minI(B.x1 + m, W);
    const int32_t sy0 = maxI(B.y0, 0), sy1 = minI(B.y1, H);
    if ((st = kel_com_Image_viewLuma(&LS, image, sx0, sy0, sx1 - sx0, sy1 - sy0)) != KEL_COM_OK) break;
    const int32_t s = minI(minI(LS.width, LA.width), minI(LS.height, LA.height));
    int32_t k = 1;
    while (64 * (k + 1) < s) ++k;
    if ((st = kel_com_Image_create(&RS, LS.width / k, LS.height / k, NULL, KEL_COM_PF_UINT8)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&RA, LA.width / k, LA.height / k, NULL, KEL_COM_PF_UINT8)) != KEL_COM_OK) break;
    if ((st = kel_vc_ImageOps_resize(pool, scheduler, &RS, &LS)) != KEL_COM_OK) break;
    if ((st = kel_vc_ImageOps_resize(pool, scheduler, &RA, &LA)) != KEL_COM_OK) break;
    const int32_t tx = (RA.width * 200) >> 10, ty = (RA.height * 200) >> 10;
    const int32_t tw = (RA.width * 600) >> 10, th = (RA.height * 600) >> 10;
    // A start strip that reduces to nothing has no template to search for.
    if (tw <= 0 || th <= 0) {
      st = KEL_COM_ERROR_BAD_ARGUMENT;
      break;
    }
    if ((st = kel_com_Image_viewRect(&tmpl, &RA, tx, ty, tw, th)) != KEL_COM_OK) break;
    int32_t bestDx = 0, bestDy = 0;
    if ((st = kel_vc_LoopClosure_blockSearchOn(memCtx, scheduler, &RS, &tmpl, &bestDx, &bestDy, NULL)) != KEL_COM_OK)
      break;
    if ((st = kel_com_Image_viewRect(&found, &RS, bestDx, bestDy, tw, th)) != KEL_COM_OK) break;
    const int32_t px = (bestDx - tx) * k + sx0, py = (bestDy - ty) * k + sy0;

    StripWindows win;
    if (!clipWindows(A, px, py, W, H, &win)) {
      st = KEL_COM_ERROR_FAILED;
      break;
    }
    if ((st = kel_com_Image_viewLuma(&endWin, image, win.endX, win.endY, win.width, win.height)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_viewLuma(&startWin, image, win.startX, win.startY, win.width, win.height)) != KEL_COM_OK) {
      break;
    }
    if ((st = kel_vc_LoopClosure_registerWindows(memCtx, pool, transform, &endWin, &startWin, matchScore)) !=
        KEL_COM_OK) {
      break;
    }
    kel_vc_Transform shift;
    setTranslation(&shift, px - B.x0, py - B.y0);
    st = kel_vc_Transform_multiply(transform, &shift, transform);
  } while (0);

  for (kel_com_Image* img : owned) kel_com_Image_destroy(img);
  return st;
}

}  // extern "C"
