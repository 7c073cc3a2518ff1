// Block matcher: frame plan, pyramids, features and the coarse-to-fine
// estimate.
#include "engine/alignkit/block_matcher.h"

#include <string.h>

#include "common/base/cpu.h"
#include "engine/alignkit/block_patch_vec.h"
#include "engine/registration/corners.h"
#include "engine/registration/grey_image.h"
#include "engine/registration/q15_arith.h"

namespace {

using kel_q15::add;
using kel_q15::mul;
using kel_q15::sub;

// The registration engine's Q15 affine operations behind the value slots.
void* affineAlloc(kel_com_MemCtx* ctx) { return kel_vc_AffineQ15_alloc(ctx); }
// Each wrapper casts the opaque model value and forwards to the Q15 affine routine; the block
// matcher reaches them only through the ops table.
kel_com_Status affineFree(kel_com_MemCtx* ctx, void* v) {
  if (v != NULL) kel_vc_AffineQ15_free(ctx, (kel_vc_AffineQ15*)v);
  return KEL_COM_OK;
}
kel_com_Status affineCopy(void* d, const void* s) {
  return kel_vc_AffineQ15_copy((kel_vc_AffineQ15*)d, (const kel_vc_AffineQ15*)s);
}
kel_com_Status affineIdentity(void* v) { return kel_vc_AffineQ15_setIdentity((kel_vc_AffineQ15*)v); }
kel_com_Status affineTranslate(void* v, int32_t dx, int32_t dy) {
  return kel_vc_AffineQ15_translate((kel_vc_AffineQ15*)v, dx, dy);
}
kel_com_Status affineMap(const void* v, int32_t* xo, int32_t* yo, int32_t x, int32_t y) {
  return kel_vc_AffineQ15_mapPoint((const kel_vc_AffineQ15*)v, xo, yo, x, y);
}
kel_com_Status affineMoveOrigin(void* v, int32_t x, int32_t y) {
  return kel_vc_AffineQ15_moveOrigin((kel_vc_AffineQ15*)v, x, y);
}
kel_com_Status affineRescale(void* v, int32_t sx, int32_t sy) {
  return kel_vc_AffineQ15_rescale((kel_vc_AffineQ15*)v, sx, sy);
}

// The same operations for the row-quadratic model.
void* quadAlloc(kel_com_MemCtx* ctx) { return kel_vc_RowQuadModel_alloc(ctx); }
kel_com_Status quadFree(kel_com_MemCtx* ctx, void* v) {
  return kel_vc_RowQuadModel_free(ctx, (kel_vc_RowQuadModel*)v);
}
kel_com_Status quadCopy(void* d, const void* s) {
  return kel_vc_RowQuadModel_copy((kel_vc_RowQuadModel*)d, (const kel_vc_RowQuadModel*)s);
}
kel_com_Status quadIdentity(void* v) { return kel_vc_RowQuadModel_setIdentity((kel_vc_RowQuadModel*)v); }
kel_com_Status quadTranslate(void* v, int32_t dx, int32_t dy) {
  return kel_vc_RowQuadModel_translate((kel_vc_RowQuadModel*)v, dx, dy);
}
kel_com_Status quadMap(const void* v, int32_t* xo, int32_t* yo, int32_t x, int32_t y) {
  return kel_vc_RowQuadModel_mapPoint((const kel_vc_RowQuadModel*)v, xo, yo, x, y);
}
kel_com_Status quadMoveOrigin(void* v, int32_t x, int32_t y) {
  return kel_vc_RowQuadModel_moveOrigin((kel_vc_RowQuadModel*)v, x, y);
}
kel_com_Status quadRescale(void* v, int32_t sx, int32_t sy) {
  return kel_vc_RowQuadModel_rescale((kel_vc_RowQuadModel*)v, sx, sy);
}

// Every id other than the row-quadratic one, identity included, stores its models as Q15 affines.
// The table is zeroed first, so unused slots are NULL, and it keeps the context for alloc and
// free.
void installOps(kel_vc_BlockModelOps* ops, int32_t id, kel_com_MemCtx* ctx) {
  memset(ops, 0, sizeof *ops);
  if (id == KEL_VC_BLOCK_ROW_QUAD) {
    ops->alloc = quadAlloc;
    ops->free = quadFree;
    ops->copy = quadCopy;
    ops->setIdentity = quadIdentity;
    ops->translate = quadTranslate;
    ops->mapPoint = quadMap;
    ops->moveOrigin = quadMoveOrigin;
    ops->rescale = quadRescale;
  } else {
    ops->alloc = affineAlloc;
    ops->free = affineFree;
    ops->copy = affineCopy;
    ops->setIdentity = affineIdentity;
    ops->translate = affineTranslate;
    ops->mapPoint = affineMap;
    ops->moveOrigin = affineMoveOrigin;
    ops->rescale = affineRescale;
  }
  ops->ctx = ctx;
}

// An image counts as present only with a pixel buffer and a positive size; estimate uses this to
// tell the first frame from later ones.
bool hasImage(const kel_com_Image* img) {
  return img != NULL && img->plane[0] != NULL && img->width > 0 && img->height > 0;
}

// Returns the level array of the named set, or NULL for an unknown set.
kel_com_Image* setImages(kel_vc_BlockMatcher* m, int32_t set) {
  switch (set) {
    case KEL_VC_BLOCK_CURRENT: return m->current;
    case KEL_VC_BLOCK_PREVIOUS: return m->previous;
    case KEL_VC_BLOCK_KEY: return m->key;
    default: return NULL;
  }
}

inline const uint8_t* row(const kel_com_Image* img, int32_t y) { return img->plane[0] + (ptrdiff_t)y * img->stride[0]; }

// Whether 16 bytes from column x0 lie inside every row of the image.
inline bool wideRows(const kel_com_Image* img, int32_t x0) { return x0 >= 0 && x0 + 16 <= img->width; }

// Per-pixel mean of a patch sum, in the fixed-point form of each size.
int32_t patchAverage(int32_t sum, int32_t size) {
  // Divides by size squared in fixed point: by 16 with rounding, otherwise by multiplying and
  // shifting by 16. Twenty-five pixels of 100 give 2500 * 2621 >> 16 = 99, so these sizes truncate
  // slightly low. Unsupported sizes give 0.
  switch (size) {
    case 4: return (sum + 8) >> 4;
    case 5: return mul(sum, 2621) >> 16;
    case 7: return mul(sum, 1337) >> 16;
    case 15: return mul(sum, 291) >> 16;
    default: return 0;
  }
}

// Frame-pixel model value to level-i pixels (level image of w x h).
void toLevel(const kel_vc_BlockMatcher* m, void* dst, const void* src, int32_t w, int32_t h) {
  // Moves the origin to the crop corner (x0, y0), then scales by level size over crop size in Q15.
  // A 640-pixel crop and a 160-pixel level give (160 << 15) / 640 = 8192, a quarter.
  m->ops.copy(dst, src);
  m->ops.moveOrigin(dst, m->x0, m->y0);
  m->ops.rescale(dst, (w << 15) / (m->x1 - m->x0), (h << 15) / (m->y1 - m->y0));
}

// The whole-pixel translation of a model value: the Q15 shift, or the row
// model's offsets.
void translationOf(const kel_vc_BlockMatcher* m, const void* v, int32_t* dx, int32_t* dy) {
  // Whole-pixel part only; the Q15 shift drops the fraction.
  if (m->modelId == KEL_VC_BLOCK_ROW_QUAD) {
    const kel_vc_RowQuadModel* q = (const kel_vc_RowQuadModel*)v;
    *dx = kel_com_SoftDouble_toInt(q->c2);
    *dy = kel_com_SoftDouble_toInt(q->d2);
  } else {
    const kel_vc_AffineQ15* a = (const kel_vc_AffineQ15*)v;
    *dx = a->tx >> 15;
    *dy = a->ty >> 15;
  }
}

// Exhaustive search: every integer shift within R of the current translation is scored by the mean
// absolute difference over the overlap of P and the shifted C.
void coarseSearch(kel_vc_BlockMatcher* m, const kel_com_Image* P, const kel_com_Image* C, int32_t R) {
  int32_t cx, cy;
  translationOf(m, m->modelB, &cx, &cy);
  const uint32_t area0 = (uint32_t)P->width * (uint32_t)P->height;
  int32_t s = 0;
  while ((uint64_t)2896 << s < area0) ++s;
  // Starts at a mean of 256 per pixel, above any difference of two 8-bit pixels.
  uint32_t bestSad = 256u * area0, bestArea = area0;
  int32_t bx = 0, by = 0;
  for (int32_t dy = cy - R; dy <= cy + R; ++dy) {
    for (int32_t dx = cx - R; dx <= cx + R; ++dx) {
      // These are the rows and columns of P whose shifted position lies inside C; a shift without
      // overlap is skipped.
      int32_t xa = dx < 0 ? -dx : 0, xb = P->width < C->width - dx ? P->width : C->width - dx;
      int32_t ya = dy < 0 ? -dy : 0, yb = P->height < C->height - dy ? P->height : C->height - dy;
      if (xa >= xb || ya >= yb) continue;
      uint32_t sad = 0;
      for (int32_t y = ya; y < yb; ++y) {
        const uint8_t* p = row(P, y);
        const uint8_t* c = row(C, y + dy) + dx;
        for (int32_t x = xa; x < xb; ++x) sad += (uint32_t)(p[x] > c[x] ? p[x] - c[x] : c[x] - p[x]);
      }
      uint32_t area = (uint32_t)(xb - xa) * (uint32_t)(yb - ya);
      // Compares sad / area with the best ratio by cross-multiplying. The strict test keeps the
      // first of equal shifts, scanning from the smallest dy.
      if ((sad >> s) * (bestArea >> s) < (area >> s) * (bestSad >> s)) {
        bestSad = sad;
        bestArea = area;
        bx = dx;
        by = dy;
      }
    }
  }
  // The result replaces the model with a pure translation, discarding any rotation or scale it
  // held.
  m->ops.setIdentity(m->modelB);
  m->ops.translate(m->modelB, bx, by);
}

// Used when features are too clustered for a model fit. Every feature adds its patch cost for each
// offset in a (2R + 1)^2 grid around its mapped position, and the offset with the lowest total is
// added to the model.
kel_com_Status translationVote(kel_vc_BlockMatcher* m, const kel_com_Image* P, const kel_com_Image* C,
                               kel_vc_FeatureList* list, int32_t R) {
  const int32_t side = 2 * R + 1;
  int32_t* cost = (int32_t*)kel_com_Mem_malloc(m->ctx, (size_t)side * side * sizeof(int32_t));
  if (cost == NULL) return KEL_COM_ERROR_NO_MEMORY;
  memset(cost, 0, (size_t)side * side * sizeof(int32_t));
  const int32_t h = m->patchSize >> 1;
  for (int32_t i = 0; i < list->count; ++i) {
    kel_vc_Feature* f = &list->items[i];
    int32_t xp, yp;
    m->ops.mapPoint(m->modelB, &xp, &yp, f->x, f->y);
    // Stores a weight of strength / 4, capped at 32 above 127. A feature whose search window would
    // leave P gets 0 and casts no vote.
    f->reserved1[1] = f->strength > 127 ? 32 : f->strength / 4;
    if (xp - R < h || xp + R >= P->width - h || yp - R < h || yp + R >= P->height - h) {
      f->reserved1[1] = 0;
      continue;
    }
    // Costs are summed without weights, so each voting feature counts equally.
    for (int32_t dy = -R; dy <= R; ++dy)
      for (int32_t dx = -R; dx <= R; ++dx)
        cost[(dy + R) * side + dx + R] =
            add(cost[(dy + R) * side + dx + R],
                kel_vc_BlockMatcher_patchSad(P, f->x, f->y, f->reserved1[0], C, xp + dx, yp + dy, 0x40000000,
                                             m->patchSize));
  }
  // Ties go to the smaller city-block offset. With no voting feature every cost is 0, and the tie
  // rule ends at offset (0, 0).
  int32_t best = 0x40000000, bx = -R, by = -R, bd = 0;
  for (int32_t dy = -R; dy <= R; ++dy) {
    for (int32_t dx = -R; dx <= R; ++dx) {
      int32_t c = cost[(dy + R) * side + dx + R];
      int32_t d = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
      if (c < best || (c == best && d < bd)) {
        best = c;
        bx = dx;
        by = dy;
        bd = d;
      }
    }
  }
  kel_com_Mem_free(m->ctx, cost);
  // translate adds the offset onto the model rather than replacing it.
  m->ops.translate(m->modelB, bx, by);
  return KEL_COM_OK;
}

// One pass over a feature list: search (first pass) or reweight by the
// residual of the current fit (second pass), accumulating the weighted
// matches; returns how many carry weight.
int32_t matchPass(kel_vc_BlockMatcher* m, kel_vc_FeatureList* list, const kel_com_Image* src,
                  const kel_com_Image* C, const void* T, int32_t R, bool first, bool isKey) {
  int32_t count = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    kel_vc_Feature* f = &list->items[i];
    // A key-frame feature is first carried by T into the coordinates the model takes; a
    // previous-frame feature is used as it is.
    int32_t u = f->x, v = f->y;
    if (isKey) m->ops.mapPoint(T, &u, &v, f->x, f->y);
    int32_t w;
    if (first) {
      int32_t xp, yp, score;
      // The model's prediction in C is the search start. searchPatch moves xp, yp to the best
      // match; a search that cannot run keeps its start score, which drives q to 0.
      m->ops.mapPoint(m->modelB, &xp, &yp, u, v);
      kel_vc_BlockMatcher_searchPatch(&xp, &yp, &score, src, C, f->x, f->y, f->reserved1[0], R, m->patchSize);
      f->reserved0[0] = xp;
      f->reserved0[1] = yp;
      // q = 4 strength / (score + 4), capped at 32. Strength 40 and score 4 give 20, which becomes
      // 40 for a key feature and 10 for a previous one.
      int32_t q = (f->strength << 2) / (score + 4);
      if (q > 32) q = 32;
      w = isKey ? q << 1 : q >> 1;
    } else {
      int32_t px, py;
      m->ops.mapPoint(m->modelB, &px, &py, u, v);
      // Residual between where the refitted model maps the point and the match found in the first
      // pass.
      int32_t ex = sub(px, f->reserved0[0]), ey = sub(py, f->reserved0[1]);
      int32_t d2 = add(mul(ex, ex), mul(ey, ey));
      // Scales the first-pass weight by (256 - 64 d2) / 256, and any result below 1 becomes 0.
      // Weight 10 stays 10 at d2 = 0, becomes 7 at d2 = 1 and 2 at d2 = 3. From d2 = 4, a
      // two-pixel residual, it is 0.
      int32_t t = mul(sub(256, mul(64, d2)), f->reserved1[1]);
      w = t >= 256 ? t >> 8 : 0;
    }
    // Stored so that the second pass scales the first pass's weight.
    f->reserved1[1] = w;
    if (w != 0) {
      ++count;
      // The fitter receives the point in model-input coordinates and its match in C.
      m->fitter.accumulate(m->fitter.state, u, v, w, f->reserved0[0], f->reserved0[1]);
    }
  }
  return count;
}

// Measures how widely strong features are spread: the mean over all pairs of the strength product
// times the squared distance relative to the image area, in wrapping 32-bit arithmetic. Fewer than
// two features give 0.
int32_t spreadOf(const kel_vc_FeatureList* list, int32_t w, int32_t h) {
  const int32_t n = list->count;
  if (n < 2) return 0;
  int32_t area = mul(w, h);
  int32_t f = area != 0 ? 0x2000000 / area : 0;
  int32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      const kel_vc_Feature* a = &list->items[i];
      const kel_vc_Feature* b = &list->items[j];
      int32_t dx = sub(a->x, b->x), dy = sub(a->y, b->y);
      int32_t d2 = add(mul(dx, dx), mul(dy, dy));
      // On a 160x120 level f is 1747, so two features of strength 100 ten pixels apart add 10000 *
      // (100 * 1747 >> 10) >> 15 = 51.
      int32_t term = mul(mul(a->strength, b->strength), mul(d2, f) >> 10) >> 15;
      sum = add(sum, term);
    }
  }
  int32_t pairs = mul(n, n - 1) / 2;
  return pairs != 0 ? sum / pairs : 0;
}

// Exchanges the level arrays without copying pixels; the old previous arrays become the current
// set.
void swapSets(kel_vc_BlockMatcher* m) {
  kel_com_Image* t = m->current;
  m->current = m->previous;
  m->previous = t;
}

}  // namespace

extern "C" {

// Defaults: 15-pixel patches, the affine model, more than 4 matches to solve, and contrast
// normalisation and corner splitting on.
kel_com_Status kel_vc_BlockMatcher_init(kel_vc_BlockMatcher* m, kel_com_MemCtx* ctx) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(m, 0, sizeof *m);
  m->cornerWindow = 4;
  m->patchSize = 15;
  m->modelId = KEL_VC_BLOCK_AFFINE;
  m->minMatches = 4;
  m->normalizeContrast = 1;
  m->cornerSplitting = 1;
  m->cornerThreshold = 0x8000;
  m->minReduction = 2;
  m->spread = 0xffff;
  m->ctx = ctx;
  return KEL_COM_OK;
}

// Picks an integer reduction k from the longer side, at least minReduction, and a work size whose
// longer side is at most maxSide, then centres a crop of work size times k. For 650x480 with
// maxSide 160: k = 4, work 160x118, crop from (5, 4) to (645, 476). Returns k, or 0 for bad
// arguments.
int32_t kel_vc_BlockMatcher_setFrameSize(kel_vc_BlockMatcher* m, int32_t maxSide, int32_t W, int32_t H) {
  if (m == NULL || maxSide < 1 || W < 1 || H < 1) return 0;
  int32_t M = W > H ? W : H;
  int32_t k = M / maxSide;
  if (k < 1) k = 1;
  if (k < m->minReduction) k = m->minReduction;
  int32_t g = M / k;
  if (g > maxSide) g = maxSide;
  m->workWidth = (int32_t)((int64_t)g * W / M);
  m->workHeight = (int32_t)((int64_t)g * H / M);
  m->x0 = (W - m->workWidth * k) >> 1;
  m->y0 = (H - m->workHeight * k) >> 1;
  m->x1 = m->x0 + m->workWidth * k;
  m->y1 = m->y0 + m->workHeight * k;
  return k;
}

int32_t kel_vc_BlockMatcher_planLevels(kel_vc_BlockMatcher* m, int32_t minSize, int32_t topFeatures,
                                       int32_t minFeatures, int32_t radius, int32_t coarsePercent) {
  // Re-planning a set-up matcher would resize its level arrays under it.
  if (m == NULL || m->workWidth < 1 || m->workHeight < 1 || m->current != NULL) return -1;
  // Adds levels while the short side stays above minSize, each halving as (s - 2) >> 1.
  int32_t s = m->workWidth < m->workHeight ? m->workWidth : m->workHeight;
  int32_t L = 1;
  while (s > minSize && L < KEL_VC_BLOCK_MAX_LEVELS) {
    L += 1;
    s = (s - 2) >> 1;
  }
  m->levelCount = L;
  int32_t n = topFeatures;
  // Feature counts halve per level but never below minFeatures; every level gets the same radius.
  for (int32_t i = 0; i < L; ++i) {
    m->features[i] = n;
    n = (n >> 1) > minFeatures ? n >> 1 : minFeatures;
    m->radius[i] = radius;
  }
  // The coarsest level gets no features, so it uses the coarse search and local-mean subtraction.
  m->features[L - 1] = 0;
  int32_t wc = m->workWidth, hc = m->workHeight;
  // The coarse radius is coarsePercent percent of the square root of the coarsest area. Work
  // 160x120 with minSize 20 gives 4 levels and an 18x13 coarsest level; with 20 percent the radius
  // is 3.
  for (int32_t i = 1; i < L; ++i) {
    wc = (wc - 2) >> 1;
    hc = (hc - 2) >> 1;
  }
  m->radius[L - 1] = (int32_t)((int64_t)coarsePercent * kel_com_Math_isqrt(mul(wc, hc)) / 100);
  return 0;
}

kel_com_Status kel_vc_BlockMatcher_teardown(kel_vc_BlockMatcher* m) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Models are freed only if ops were installed. Each array is walked level by level before its
  // memory is released, and every pointer is cleared so setup can run again.
  if (m->ops.free != NULL) {
    m->ops.free(m->ctx, m->modelA);
    m->ops.free(m->ctx, m->modelB);
  }
  m->modelA = m->modelB = NULL;
  kel_com_Image* sets[3] = {m->previous, m->key, m->current};
  for (kel_com_Image* s : sets)
    if (s != NULL)
      for (int32_t i = 0; i < m->levelCount; ++i) kel_com_Image_destroy(&s[i]);
  kel_vc_FeatureList* lists[2] = {m->previousFeatures, m->keyFeatures};
  for (kel_vc_FeatureList* l : lists)
    if (l != NULL)
      for (int32_t i = 0; i < m->levelCount; ++i) kel_vc_FeatureList_destroy(&l[i]);
  kel_com_Mem_free(m->ctx, m->previous);
  kel_com_Mem_free(m->ctx, m->key);
  kel_com_Mem_free(m->ctx, m->current);
  kel_com_Mem_free(m->ctx, m->previousFeatures);
  kel_com_Mem_free(m->ctx, m->keyFeatures);
  m->previous = m->key = m->current = NULL;
  m->previousFeatures = m->keyFeatures = NULL;
  // Spread returns to its initial value for the next setup.
  m->spread = 0xffff;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_BlockMatcher_setup(kel_vc_BlockMatcher* m) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // An empty region would divide by zero in every level conversion.
  if (m->current != NULL || m->workWidth < 1 || m->workHeight < 1 || m->levelCount < 1 ||
      m->levelCount > KEL_VC_BLOCK_MAX_LEVELS || m->x1 <= m->x0 || m->y1 <= m->y0)
    return KEL_COM_ERROR_BAD_STATE;
  // The fitter is chosen before anything is allocated, so an unsupported model id fails without
  // side effects.
  kel_vc_ModelFitter fitter;
  if (kel_vc_ModelFitter_select(&fitter, &m->fitterStates, m->modelId) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  m->fitter = fitter;
  installOps(&m->ops, m->modelId, m->ctx);
  m->modelA = m->ops.alloc(m->ctx);
  m->modelB = m->ops.alloc(m->ctx);
  if (m->modelA == NULL || m->modelB == NULL) {
    kel_vc_BlockMatcher_teardown(m);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  m->ops.setIdentity(m->modelA);
  m->ops.setIdentity(m->modelB);
  const int32_t L = m->levelCount;
  m->previous = (kel_com_Image*)kel_com_Mem_malloc(m->ctx, L * sizeof(kel_com_Image));
  m->key = (kel_com_Image*)kel_com_Mem_malloc(m->ctx, L * sizeof(kel_com_Image));
  m->current = (kel_com_Image*)kel_com_Mem_malloc(m->ctx, L * sizeof(kel_com_Image));
  m->previousFeatures = (kel_vc_FeatureList*)kel_com_Mem_malloc(m->ctx, L * sizeof(kel_vc_FeatureList));
  m->keyFeatures = (kel_vc_FeatureList*)kel_com_Mem_malloc(m->ctx, L * sizeof(kel_vc_FeatureList));
  if (m->previous == NULL || m->key == NULL || m->current == NULL || m->previousFeatures == NULL ||
      m->keyFeatures == NULL) {
    kel_vc_BlockMatcher_teardown(m);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  kel_com_Status st = KEL_COM_OK;
  // Every slot is initialised before any feature list allocates.
  for (int32_t i = 0; i < L; ++i) {
    kel_com_Image_init(&m->previous[i], m->ctx);
    kel_com_Image_init(&m->key[i], m->ctx);
    kel_com_Image_init(&m->current[i], m->ctx);
    memset(&m->previousFeatures[i], 0, sizeof(kel_vc_FeatureList));
    memset(&m->keyFeatures[i], 0, sizeof(kel_vc_FeatureList));
  }
  for (int32_t i = 0; i < L; ++i) {
    // Each list gets room for twice its level's feature count. Statuses are combined with OR, so
    // the result is nonzero if any allocation failed.
    st |= kel_vc_FeatureList_init(&m->previousFeatures[i], 2 * m->features[i], m->ctx);
    st |= kel_vc_FeatureList_init(&m->keyFeatures[i], 2 * m->features[i], m->ctx);
  }
  kel_vc_AffineQ15_setIdentity(&m->result);
  return st;
}

// Level 0 of the set must already hold the image. It is contrast-normalised in place, and each
// further level is halved from the one above it. Levels without features have their local mean
// subtracted for the coarse search.
kel_com_Status kel_vc_BlockMatcher_buildPyramid(kel_vc_BlockMatcher* m, int32_t set) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image* img = setImages(m, set);
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st;
  if (m->normalizeContrast && (st = kel_vc_GreyImage_normalizeContrast(&img[0], &img[0])) != KEL_COM_OK) return st;
  // Halving runs before the mean subtraction, so each level is built from unmodified pixels.
  for (int32_t i = 1; i < m->levelCount; ++i)
    if ((st = kel_vc_GreyImage_halve(&img[i], &img[i - 1])) != KEL_COM_OK) return st;
  for (int32_t i = 0; i < m->levelCount; ++i)
    if (m->features[i] == 0 && (st = kel_vc_GreyImage_subtractLocalMean(&img[i], &img[i])) != KEL_COM_OK)
      return st;
  return KEL_COM_OK;
}

// Only the previous and key sets carry feature lists, and setup must have run first.
kel_com_Status kel_vc_BlockMatcher_detectFeatures(kel_vc_BlockMatcher* m, int32_t set) {
  if (m == NULL || (set != KEL_VC_BLOCK_PREVIOUS && set != KEL_VC_BLOCK_KEY) || m->current == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image* img = setImages(m, set);
  kel_vc_FeatureList* lists = set == KEL_VC_BLOCK_PREVIOUS ? m->previousFeatures : m->keyFeatures;
  const int32_t threshold = m->cornerThreshold > 0x8000 ? m->cornerThreshold : 0x8000;
  // The coarsest level is skipped, since it is matched by the coarse search.
  for (int32_t i = 0; i + 1 < m->levelCount; ++i) {
    kel_com_Status st = kel_vc_Harris_detect(&lists[i], &img[i], m->features[i], m->patchSize, m->cornerSplitting,
                                             threshold, m->cornerWindow);
    if (st != KEL_COM_OK) return st;
    for (int32_t j = 0; j < lists[i].count; ++j) {
      kel_vc_Feature* f = &lists[i].items[j];
      // The patch mean is kept with each feature and passed to patchSad as mean1.
      f->reserved1[0] = kel_vc_BlockMatcher_patchMean(&img[i], f->x, f->y, m->patchSize);
    }
  }
  // Spread is measured on level 0 of the previous set only, yet it chooses between the model fit
  // and the translation vote on every level.
  if (set == KEL_VC_BLOCK_PREVIOUS) m->spread = spreadOf(&lists[0], img[0].width, img[0].height);
  return KEL_COM_OK;
}

// Builds the current pyramid, plus the key pyramid and features when keyMotion is given. With a
// previous frame it estimates from the coarsest level down and writes the result. On the first
// frame it turns the current frame into the previous one and reports the identity. Otherwise
// frames move on only through advance.
kel_com_Status kel_vc_BlockMatcher_estimate(kel_vc_BlockMatcher* m, const void* initialMotion, const void* keyMotion) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (m->current == NULL || m->current[0].format != KEL_COM_PF_UINT8) return KEL_COM_ERROR_BAD_STATE;
  // Every level conversion assumes the work size at level 0; the vote and
  // the patch search check bounds on one of the two images only.
  if (hasImage(&m->current[0]) &&
      (m->current[0].width != m->workWidth || m->current[0].height != m->workHeight))
    return KEL_COM_ERROR_BAD_STATE;
  if (keyMotion != NULL && (m->key[0].format != KEL_COM_PF_UINT8 || m->key[0].width != m->workWidth ||
                            m->key[0].height != m->workHeight))
    return KEL_COM_ERROR_BAD_STATE;
  kel_com_Status st = kel_vc_BlockMatcher_buildPyramid(m, KEL_VC_BLOCK_CURRENT);
  if (keyMotion != NULL) {
    st |= kel_vc_BlockMatcher_buildPyramid(m, KEL_VC_BLOCK_KEY);
    st |= kel_vc_BlockMatcher_detectFeatures(m, KEL_VC_BLOCK_KEY);
  }
  if (st != KEL_COM_OK) return st;
  // initialMotion seeds only the coarsest level; each finer level starts from the modelB left by
  // the level above.
  if (hasImage(&m->previous[0])) {
    for (int32_t level = m->levelCount - 1; level >= 0; --level) {
      st = kel_vc_BlockMatcher_estimateLevel(m, level, level == m->levelCount - 1 ? initialMotion : NULL, keyMotion);
      if (st != KEL_COM_OK) return st;
    }
    return kel_vc_BlockMatcher_finalize(m);
  }
  if (hasImage(&m->current[0])) {
    swapSets(m);
    st = kel_vc_BlockMatcher_detectFeatures(m, KEL_VC_BLOCK_PREVIOUS);
  } else {
    st = KEL_COM_ERROR_BAD_STATE;
  }
  m->ops.setIdentity(m->modelA);
  kel_vc_AffineQ15_setIdentity(&m->result);
  return st;
}

kel_com_Status kel_vc_BlockMatcher_estimateLevel(kel_vc_BlockMatcher* m, int32_t i, const void* initialMotion,
                                                 const void* keyMotion) {
  if (m == NULL || m->current == NULL || i < 0 || i >= m->levelCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Image* P = &m->previous[i];
  const kel_com_Image* C = &m->current[i];
  const kel_com_Image* K = &m->key[i];
  const int32_t R = m->radius[i];
  // sx, sy: the frame-to-level scale in Q15.
  const int32_t sx = (P->width << 15) / (m->x1 - m->x0), sy = (P->height << 15) / (m->y1 - m->y0);
  // The coarsest level restarts both models from the identity.
  if (i == m->levelCount - 1) {
    m->ops.setIdentity(m->modelA);
    m->ops.setIdentity(m->modelB);
  }
  void* T = NULL;
  if (keyMotion != NULL) {
    T = m->ops.alloc(m->ctx);
    if (T == NULL) return KEL_COM_ERROR_NO_MEMORY;
    // T is keyMotion expressed in this level's pixels.
    toLevel(m, T, keyMotion, P->width, P->height);
  }
  if (initialMotion != NULL) {
    // When this level will not fit a full model, only the translation of the crop centre is taken
    // from the initial motion.
    if (m->features[i] == 0 || m->spread < m->spreadThreshold) {
      int32_t cx = (m->x0 + m->x1) >> 1, cy = (m->y0 + m->y1) >> 1, px, py;
      m->ops.mapPoint(initialMotion, &px, &py, cx, cy);
      m->ops.setIdentity(m->modelB);
      m->ops.translate(m->modelB, px - cx, py - cy);
      m->ops.rescale(m->modelB, sx, sy);
    } else {
      toLevel(m, m->modelB, initialMotion, P->width, P->height);
    }
    // Halves the seed in advance because the doubling below runs on every level; on the coarsest
    // level the two cancel.
    m->ops.rescale(m->modelB, 0x4000, 0x4000);
  }
  // Doubles the model from the coarser level into this level's pixels.
  m->ops.rescale(m->modelB, 0x10000, 0x10000);
  kel_com_Status st = KEL_COM_OK;
  if (m->features[i] == 0) {
    coarseSearch(m, P, C, R);
  } else if (m->spread < m->spreadThreshold) {
    st = translationVote(m, P, C, &m->previousFeatures[i], R);
  } else {
    m->fitter.reset(m->fitter.state);
    void* S = m->ops.alloc(m->ctx);
    if (S == NULL) {
      st = KEL_COM_ERROR_NO_MEMORY;
    } else {
      m->ops.copy(S, m->modelB);
      // First pass: search and weight every feature. The model is solved only with more than
      // minMatches weighted matches; otherwise the second pass reweights against the unchanged
      // model.
      int32_t n = matchPass(m, &m->previousFeatures[i], P, C, NULL, R, true, false);
      if (T != NULL) n += matchPass(m, &m->keyFeatures[i], K, C, T, R, true, true);
      if (n > m->minMatches) m->fitter.solve(m->fitter.state, m->modelB);
      m->fitter.reset(m->fitter.state);
      // Second pass: reweight by the residual to the new model and solve again. With too few
      // survivors, the model saved in S before this level is restored, discarding even a
      // first-pass solution.
      n = matchPass(m, &m->previousFeatures[i], P, C, NULL, R, false, false);
      if (T != NULL) n += matchPass(m, &m->keyFeatures[i], K, C, T, R, false, true);
      if (n > m->minMatches)
        m->fitter.solve(m->fitter.state, m->modelB);
      else
        m->ops.copy(m->modelB, S);
      m->ops.free(m->ctx, S);
    }
  }
  if (T != NULL) m->ops.free(m->ctx, T);
  return st;
}

// Undoes toLevel: scales from work pixels to crop pixels, then moves the origin back by the crop
// corner. Only an affine model reaches result; a row-quadratic one stays in modelA.
kel_com_Status kel_vc_BlockMatcher_finalize(kel_vc_BlockMatcher* m) {
  if (m == NULL || m->modelA == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  m->ops.copy(m->modelA, m->modelB);
  m->ops.rescale(m->modelA, ((m->x1 - m->x0) << 15) / m->workWidth, ((m->y1 - m->y0) << 15) / m->workHeight);
  m->ops.moveOrigin(m->modelA, -m->x0, -m->y0);
  if (m->modelId != KEL_VC_BLOCK_ROW_QUAD) m->result = *(const kel_vc_AffineQ15*)m->modelA;
  return KEL_COM_OK;
}

// Rolls the frames: current becomes previous, and its features are detected for the next estimate.
kel_com_Status kel_vc_BlockMatcher_advance(kel_vc_BlockMatcher* m) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (m->current == NULL || !hasImage(&m->current[0])) return KEL_COM_ERROR_BAD_STATE;
  swapSets(m);
  return kel_vc_BlockMatcher_detectFeatures(m, KEL_VC_BLOCK_PREVIOUS);
}

// The patch starts size / 2 to the left of and above (x, y); for size 4 that spans x - 2 to x + 1.
// Sizes other than 4, 5, 7 and 15 give 0.
int32_t kel_vc_BlockMatcher_patchMean(const kel_com_Image* image, int32_t x, int32_t y, int32_t size) {
  if (size != 4 && size != 5 && size != 7 && size != 15) return 0;
  const int32_t x0 = x - (size >> 1), y0 = y - (size >> 1);
  return patchAverage(kel_vc_block::patchSum(row(image, y0) + x0, image->stride[0], size, wideRows(image, x0)), size);
}

int32_t kel_vc_BlockMatcher_patchSad(const kel_com_Image* image1, int32_t x1, int32_t y1, int32_t mean1,
                                     const kel_com_Image* image2, int32_t x2, int32_t y2, int32_t limit, int32_t size) {
  if (size != 4 && size != 5 && size != 7 && size != 15) return 0;
  // g is the patch mean of image2 minus mean1, the stored mean of the first patch, and is passed
  // to the difference routine.
  const int32_t g = kel_vc_BlockMatcher_patchMean(image2, x2, y2, size) - mean1;
  const int32_t h = size >> 1;
  // The large patch gives up once it cannot beat the best so far.
  return kel_vc_block::patchAbsDiff(row(image1, y1 - h) + (x1 - h), image1->stride[0], row(image2, y2 - h) + (x2 - h),
                                    image2->stride[0], g, size, size == 15, limit,
                                    wideRows(image1, x1 - h) && wideRows(image2, x2 - h));
}

// Scores every position in the (2R + 1)^2 window around the start in *xOut, *yOut and moves them
// to the best. The score is the per-pixel mean of the best difference.
void kel_vc_BlockMatcher_searchPatch(int32_t* xOut, int32_t* yOut, int32_t* score, const kel_com_Image* image1,
                                     const kel_com_Image* image2, int32_t x, int32_t y, int32_t mean, int32_t R,
                                     int32_t size) {
  *score = 0x40000000;
  const int32_t e = *xOut, f = *yOut, h = size >> 1;
  // The window is checked against image1's bounds only. If it does not fit, the position is left
  // as it was and the score stays at its start value.
  if (!(e - R >= h && e + R < image1->width - h && f - R >= h && f + R < image1->height - h)) return;
  // The window end is clipped to image2, so the patch stays inside it.
  int32_t yEnd = f + R + 1 < image2->height - h ? f + R + 1 : image2->height - h;
  int32_t xEnd = e + R + 1 < image2->width - h ? e + R + 1 : image2->width - h;
  int32_t best = 0x40000000, bestD = 0x40000000;
  for (int32_t yy = f - R; yy < yEnd; ++yy) {
    for (int32_t xx = e - R; xx < xEnd; ++xx) {
      int32_t c = kel_vc_BlockMatcher_patchSad(image1, x, y, mean, image2, xx, yy, best, size);
      // Ties go to the position nearest the start in city-block distance.
      int32_t d = (xx > e ? xx - e : e - xx) + (yy > f ? yy - f : f - yy);
      if (c < best || (c == best && d < bestD)) {
        best = c;
        bestD = d;
        *xOut = xx;
        *yOut = yy;
      }
    }
  }
  *score = patchAverage(best, size);
}

}  // extern "C"
