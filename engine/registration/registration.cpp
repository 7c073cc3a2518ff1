// The registration engine: level plans, pyramids, the reference's features
// and descriptors, the coarse shift search and the coarse-to-fine estimate.
#include "engine/registration/registration.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/registration/camera.h"
#include "engine/registration/corners.h"
#include "engine/registration/grey_image.h"
#include "engine/registration/level_transform.h"

namespace {

// One in Q15 fixed point. Level-0 sampling steps are k * kQ15, and the level statistics are ratios
// scaled by it.
const int32_t kQ15 = 32768;
// A level with fewer matched features than this is marked weak and is not fitted, so its transform
// passes on unchanged.
const int32_t kMinMatches = 16;
// A reference level other than the coarsest with fewer Harris features than this marks the
// registration weak.
const int32_t kMinReferenceFeatures = 50;

// True only when the first plane exists and both sizes are positive.
bool hasPixels(const kel_com_Image* img) {
  return img->plane[0] != NULL && img->width > 0 && img->height > 0;
}

// A create that reports success but leaves no first plane counts as out of memory, so callers can
// OR the statuses together and test them once.
kel_com_Status makeImage(kel_com_Image* img, int32_t w, int32_t h, kel_com_PixelFormat format) {
  kel_com_Status st = kel_com_Image_create(img, w, h, NULL, format);
  if (st == KEL_COM_OK && img->plane[0] == NULL) st = KEL_COM_ERROR_NO_MEMORY;
  return st;
}

// Level 0 is the crop divided by levelScale, and each further level is (n - 2) >> 1 of the one
// before. For example, a crop 640 wide at scale 2 gives 320, 159, 78, 38. A deep enough level
// comes out zero or negative, which is why configure checks the coarsest one.
void levelSize(const kel_vc_Registration* reg, int32_t level, int32_t* w, int32_t* h) {
  int32_t lw = (reg->crop.x1 - reg->crop.x0) / reg->levelScale, lh = (reg->crop.y1 - reg->crop.y0) / reg->levelScale;
  for (int32_t i = 0; i < level; ++i) {
    lw = (lw - 2) >> 1;
    lh = (lh - 2) >> 1;
  }
  *w = lw;
  *h = lh;
}

// ---- Contrast table ----------------------------------------------------------

void measureContrast(kel_vc_Registration* reg, const kel_com_Image* img) {
  // Takes the mean and mean square of plane 0, then builds a 256-entry table that maps v to 128 +
  // 64 (v - mean) / deviation, clamped to 0..255. For example, mean 100 and deviation 20 give f =
  // 819, and v = 120 maps to (819 * 128 * 20) >> 15 = 63, stored as 191.
  const int32_t w = img->width, h = img->height;
  const int64_t n = (int64_t)w * h;
  int64_t mean = 0, meanSq = 0;
  // Small images are summed whole. Larger ones take the truncated mean of each row and then the
  // mean of those row means, which keeps each row sum small.
  if (n < 32768) {
    int64_t s = 0, s2 = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = img->plane[0] + (ptrdiff_t)y * img->stride[0];
      for (int32_t x = 0; x < w; ++x) {
        s += row[x];
        s2 += row[x] * row[x];
      }
    }
    mean = s / n;
    meanSq = s2 / n;
  } else {
    int64_t rs = 0, rs2 = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = img->plane[0] + (ptrdiff_t)y * img->stride[0];
      int64_t s = 0, s2 = 0;
      for (int32_t x = 0; x < w; ++x) {
        s += row[x];
        s2 += row[x] * row[x];
      }
      rs += s / w;
      rs2 += s2 / w;
    }
    mean = rs / h;
    meanSq = rs2 / h;
  }
  // The truncated means can make meanSq fall below mean squared, so a negative variance is treated
  // as 0.
  int64_t var = meanSq - mean * mean;
  // The double root is only a first guess. The two loops after it leave dev as the largest integer
  // whose square does not pass var.
  int32_t dev = (int32_t)kel_com_Math_sqrt((double)(var < 0 ? 0 : var));
  while ((int64_t)(dev + 1) * (dev + 1) <= var) ++dev;  // integer square root, exact
  while ((int64_t)dev * dev > var) --dev;
  // A flat image gives a variance of 0. Raising dev to 1 keeps 2 * dev from being zero and gives f
  // = 16384, so values more than about two levels from the mean saturate.
  if (dev < 1) dev = 1;
  reg->contrastMean = (int32_t)mean;
  reg->contrastDeviation = dev;
  const int32_t f = 0x8000 / (2 * dev);
  for (int32_t v = 0; v < 256; ++v) {
    int32_t t = (int32_t)(((int64_t)f * 128 * (v - mean)) >> 15);
    t = t < -128 ? -128 : (t > 127 ? 127 : t);
    reg->contrastTable[v] = t + 128;
  }
}

// Rewrites plane 0 in place through the table, so measureContrast must have run first.
void applyContrastTable(const kel_vc_Registration* reg, kel_com_Image* img) {
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + (ptrdiff_t)y * img->stride[0];
    for (int32_t x = 0; x < img->width; ++x) row[x] = (uint8_t)reg->contrastTable[row[x]];
  }
}

// ---- Band-pass coarsest level ------------------------------------------------

// n weights e^(-c j^2), j = -r..r, divided by their sum, the centre taking one
// minus the sum of the others.
void normalisedWeights(double* g, int32_t r, double c) {
  double sum = 0.0;
  // Each weight is stored and added to the sum in one step. g needs 2r + 1 entries.
  for (int32_t j = -r; j <= r; ++j) sum += g[j + r] = kel_com_Math_exp(-c * j * j);
  double others = 0.0;
  for (int32_t j = -r; j <= r; ++j) {
    g[j + r] /= sum;
    if (j != 0) others += g[j + r];
  }
  // The centre takes whatever rounding left over, so the weights sum to exactly 1.
  g[r] = 1.0 - others;
}

// dst keeps its size but is recreated as INT32. Each pixel is a 9x9 Gaussian of fine, sampled
// every s pixels, times 81 and rounded, minus its own 7x7 Gaussian local mean. The result is a
// band-pass image centred near 0.
kel_com_Status bandPass(kel_com_Image* dst, const kel_com_Image* fine) {
  const int32_t w = dst->width, h = dst->height;
  // s is the whole-pixel sampling stride into the finer level; an empty destination falls back to
  // 1.
  const int32_t s = w > 0 ? fine->width / w : 1;
  kel_com_Status st = makeImage(dst, w, h, KEL_COM_PF_INT32);
  if (st != KEL_COM_OK) return st;
  int32_t* copy = static_cast<int32_t*>(kel_com_Mem_malloc(dst->ctx, (size_t)w * h * sizeof(int32_t)));
  if (copy == NULL) return KEL_COM_ERROR_NO_MEMORY;
  double g[9], hw[7];
  normalisedWeights(g, 4, 1.0 / 8.0);
  normalisedWeights(hw, 3, 2.0 / 9.0);
  // Out-of-range coordinates clamp to the nearest edge pixel of fine, so the border is repeated.
  auto at = [&](int32_t x, int32_t y) {
    x = x < 0 ? 0 : (x >= fine->width ? fine->width - 1 : x);
    y = y < 0 ? 0 : (y >= fine->height ? fine->height - 1 : y);
    return (double)fine->plane[0][(ptrdiff_t)y * fine->stride[0] + x];
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double acc = 0.0;
      for (int32_t k = 0; k < 9; ++k)
        for (int32_t m = 0; m < 9; ++m) acc += g[k] * g[m] * at(x * s + m - 4, y * s + k - 4);
      // acc is a weighted mean of 0..255 values; scaling it by 81 keeps sub-level precision in an
      // integer.
      copy[(ptrdiff_t)y * w + x] = (int32_t)(81.0 * acc + 0.5);
    }
  for (int32_t y = 0; y < h; ++y) {
    int32_t* out = reinterpret_cast<int32_t*>(dst->plane[0] + (ptrdiff_t)y * dst->stride[0]);
    for (int32_t x = 0; x < w; ++x) {
      double f = 0.0, wsum = 0.0;
      for (int32_t k = -3; k <= 3; ++k) {
        // Neighbours outside the image are skipped and wsum counts only the weights used, so edge
        // pixels subtract a mean over the pixels that are there.
        if (y + k < 0 || y + k >= h) continue;
        for (int32_t m = -3; m <= 3; ++m) {
          if (x + m < 0 || x + m >= w) continue;
          const double wt = hw[k + 3] * hw[m + 3];
          f += wt * copy[(ptrdiff_t)(y + k) * w + x + m];
          wsum += wt;
        }
      }
      // The local mean is truncated toward zero before it is subtracted.
      out[x] = copy[(ptrdiff_t)y * w + x] - (int32_t)(f / wsum);
    }
  }
  kel_com_Mem_free(dst->ctx, copy);
  return KEL_COM_OK;
}

// ---- Coarse search -------------------------------------------------------------

template <typename T>
const T* rowAt(const kel_com_Image* img, int32_t y) {
  // Row y of plane 0, read as elements of type T.
  return reinterpret_cast<const T*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}

// Sum of |a(x, y) - b(x + dx, y + dy)| over the overlap, abandoned (false) as
// soon as it cannot beat bestCost / bestArea.
template <typename T>
bool shiftCost(const kel_com_Image* a, const kel_com_Image* b, int32_t dx, int32_t dy, int64_t bestCost,
               int64_t bestArea, int64_t* cost, int64_t* area) {
  // The overlap is the columns x of a for which x + dx is a column of b. For example, widths 100
  // and 100 with dx = -3 give x in [3, 100).
  const int32_t x0 = dx < 0 ? -dx : 0, x1 = a->width < b->width - dx ? a->width : b->width - dx;
  const int32_t y0 = dy < 0 ? -dy : 0, y1 = a->height < b->height - dy ? a->height : b->height - dy;
  // No overlap means this shift can never be chosen.
  if (x0 >= x1 || y0 >= y1) return false;
  const int64_t n = (int64_t)(x1 - x0) * (y1 - y0);
  // Compares sum / n with bestCost / bestArea by cross-multiplying in 128 bits. sum only grows, so
  // once a partial sum reaches the best mean the full sum cannot beat it. An equal mean loses.
  const __int128 limit = (__int128)bestCost * n;
  int64_t sum = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const T* ra = rowAt<T>(a, y);
    const T* rb = rowAt<T>(b, y + dy);
    for (int32_t x = x0; x < x1; ++x) {
      // The difference is taken in 64 bits so that INT32 band-pass values cannot overflow it.
      const int64_t d = (int64_t)ra[x] - (int64_t)rb[x + dx];
      sum += d < 0 ? -d : d;
    }
    if ((__int128)sum * bestArea >= limit) return false;
  }
  *cost = sum;
  *area = n;
  return true;
}

// The return value is nonzero only when the shift beat the best mean; cost and area are written
// only then.
typedef int32_t (*SadFn)(const kel_com_Image*, const kel_com_Image*, int32_t, int32_t, int64_t, int64_t, int64_t*,
                         int64_t*);

// Starts with the whole of a at unit cost per pixel, so a shift is taken only when its mean
// absolute difference is below unit. With 8-bit data (unit 256) any overlapping predicted shift
// wins, because no difference passes 255. It then walks square rings 1..r around the prediction.
// Each ring visits its 8 * ring cells once, and only a strictly lower mean replaces the best, so
// ties keep the shift nearer the prediction.
void spiralSearch(SadFn sad, const kel_com_Image* a, const kel_com_Image* b, int32_t px, int32_t py, int32_t r,
                  int64_t unit, int32_t* bx, int32_t* by, int64_t* bestCost, int64_t* bestArea) {
  *bx = px;
  *by = py;
  *bestArea = (int64_t)a->width * a->height;
  *bestCost = *bestArea * unit;
  auto visit = [&](int32_t dx, int32_t dy) {
    int64_t c = 0, n = 0;
    if (sad(a, b, dx, dy, *bestCost, *bestArea, &c, &n)) {
      *bestCost = c;
      *bestArea = n;
      *bx = dx;
      *by = dy;
    }
  };
  // The prediction itself sets the first bound that the rings must beat.
  visit(px, py);
  for (int32_t ring = 1; ring <= r; ++ring) {
    for (int32_t y = py - ring + 1; y <= py + ring - 1; ++y) visit(px + ring, y);
    for (int32_t x = px + ring; x >= px - ring + 1; --x) visit(x, py + ring);
    for (int32_t y = py + ring; y >= py - ring + 1; --y) visit(px - ring, y);
    for (int32_t x = px - ring; x <= px + ring; ++x) visit(x, py - ring);
  }
}

// ---- Levels --------------------------------------------------------------------

kel_com_Status fitLevel(kel_vc_Registration* reg, kel_vc_Transform* t, kel_vc_DescriptorStore* store,
                        kel_vc_Solver* solver, int32_t w, int32_t h) {
  // Unknown fit modes fall back to the plain fit. Only the two-pass fit takes the level size.
  switch (reg->fitMode) {
    case KEL_VC_FIT_WEIGHTED: return kel_vc_Registration_fitWeighted(reg, t, store, solver);
    case KEL_VC_FIT_SAMPLED: return kel_vc_Registration_fitSampled(reg, t, store, solver);
    case KEL_VC_FIT_TWO_PASS: return kel_vc_Registration_fitTwoPass(reg, t, store, w, h, solver);
    case KEL_VC_FIT_HISTORY_WEIGHTED: return kel_vc_Registration_fitHistoryWeighted(reg, t, store, solver);
    case KEL_VC_FIT_MULTI_LEVEL: return kel_vc_Registration_fitMultiLevel(reg, t, store, solver);
    default: return kel_vc_Registration_fitPlain(reg, t, store, solver);
  }
}

// Matches one level store, records its statistics and fits when it has
// enough matches.
kel_com_Status registerLevel(kel_vc_Registration* reg, int32_t i, kel_vc_Transform* t) {
  // The point-map callbacks are copied into the store before every match, so the matcher uses the
  // current ones.
  kel_vc_DescriptorStore* store = &reg->levelStores[i];
  kel_com_Image* cur = &reg->curLevels[i];
  store->pointMapUser = reg->pointMapUser;
  store->undistortFn = reg->undistortFn;
  store->distortFn = reg->distortFn;
  // Contrast-table mode matches through the table with the mean and deviation measured on level 0.
  // Otherwise the matcher runs on the pool.
  kel_com_Status st =
      reg->contrastTableMode
          ? kel_vc_DescriptorStore_matchThroughTable(store, cur, t, reg->searchRadii, reg->contrastMean,
                                                     reg->contrastDeviation, reg->contrastTable)
          : kel_vc_DescriptorStore_match(store, cur, t, reg->searchRadii, reg->pool);
  const int32_t n = store->count;
  int32_t found = 0, attempted = 0;
  int64_t scoreSum = 0;
  // A non-negative matchedX counts as found. Anything other than KEL_VC_MATCH_NOT_SEARCHED counts
  // as attempted.
  for (int32_t j = 0; j < n; ++j) {
    if (store->matchedX[j] >= 0) {
      ++found;
      scoreSum += store->score[j];
    }
    if (store->matchedX[j] != KEL_VC_MATCH_NOT_SEARCHED) ++attempted;
  }
  kel_vc_RegistrationLevelStats* stats = &reg->levelStats[i];
  // The ratios are in Q15: 100 found of 256 gives 100 * 32768 / 256 = 12800. A count of 0 or 1
  // divides by 1.
  stats->foundRatio = (int32_t)((int64_t)found * kQ15 / (n > 1 ? n : 1));
  stats->inlierRatio = (int32_t)((int64_t)found * kQ15 / (attempted > 1 ? attempted : 1));
  // The score sum is capped at 0x400000 before scaling by 128. With fewer than 2 matches the
  // capped total stands as the mean.
  const int64_t capped = (scoreSum < 0x400000 ? scoreSum : 0x400000) * 128;
  stats->meanScore = (int32_t)(found < 2 ? capped : capped / found);
  // The match status is returned without fitting, so t stays as the previous level left it.
  if (found < kMinMatches) {
    reg->status |= KEL_VC_REG_WEAK;
    return st;
  }
  // A mean raw score below 3 marks the level weak, but it is still fitted.
  if ((double)scoreSum / found < 3.0) reg->status |= KEL_VC_REG_WEAK;
  st |= fitLevel(reg, t, store, &reg->levelSolvers[i], cur->width, cur->height);
  int32_t inliers = 0;
  // After the fit, features with nonzero flags count as inliers, and the inlier ratio is
  // recomputed from them.
  for (int32_t j = 0; j < n; ++j) inliers += store->flags[j] != 0;
  stats->inlierRatio = (int32_t)((int64_t)inliers * kQ15 / (attempted > 1 ? attempted : 1));
  // With the default inlierRatio of 1.0, fewer than 20% of attempted features surviving as inliers
  // marks the level weak.
  if ((double)inliers / attempted < 0.2 * reg->inlierRatio) reg->status |= KEL_VC_REG_WEAK;
  if (stats->meanScore < reg->scoreFloor) reg->status |= KEL_VC_REG_LOW_SCORE;
  return st;
}

// The full-resolution stage after level 0: the reference frame's own
// descriptors searched in the frame.
kel_com_Status registerFullResolution(kel_vc_Registration* reg, const kel_com_Image* frame, const kel_vc_Transform* t) {
  // Views the frame's luma and moves t from level-0 size to frame size. It matches the reference
  // descriptors that setReference stored from the frame, fits, and keeps the result with its
  // camera angles in fullResResult. If the view fails, the function returns before anything is
  // changed.
  kel_com_Image luma;
  kel_com_Image_init(&luma, reg->ctx);
  kel_com_Status st = kel_com_Image_viewLuma(&luma, frame, 0, 0, frame->width, frame->height);
  if (st != KEL_COM_OK) return st;
  const kel_com_Image* l0 = &reg->curLevels[0];
  kel_vc_Transform tf;
  st |= kel_vc_Transform_changeLevel(&tf, t, l0->width, l0->height, -1, frame->width, frame->height, -1, reg->fov,
                                     reg->fullResSolverType);
  st |= kel_vc_DescriptorStore_match(&reg->fullResStore, &luma, &tf, reg->fullResSearchRadii, reg->pool);
  st |= fitLevel(reg, &tf, &reg->fullResStore, &reg->fullResSolver, frame->width, frame->height);
  // From here getTransform returns fullResResult until the next estimate clears this.
  reg->fullResDone = 1;
  st |= kel_vc_Camera_homographyToAngles(&tf.angles[0], &tf.angles[1], &tf.angles[2], &tf, frame->width,
                                         frame->height, reg->fov);
  reg->fullResResult = tf;
  kel_com_Image_destroy(&luma);
  return st;
}

// The luma of the frame into level 0 at step; refused (nothing written) when
// the frame cannot fill the configured level 0.
kel_com_Status extractLevel0(kel_vc_Registration* reg, kel_com_Image* level0, const kel_com_Image* frame,
                             int32_t step) {
  // step is Q15 source pixels per level-0 pixel. A whole-pixel step f must reproduce the level-0
  // size from the crop. Fractional steps are not checked here.
  if (step <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((step & 0x7FFF) == 0) {
    const int32_t f = step >> 15;
    if ((reg->crop.x1 - reg->crop.x0) / f != level0->width || (reg->crop.y1 - reg->crop.y0) / f != level0->height)
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  return kel_vc_GreyImage_extractLuma(level0, frame, &reg->crop, step, reg->pool);
}

}  // namespace

extern "C" {

// Zeroes the whole struct, then sets the defaults. The status stays unconfigured until configure
// succeeds.
kel_com_Status kel_vc_Registration_init(kel_vc_Registration* reg, kel_com_MemCtx* ctx) {
  if (reg == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(reg, 0, sizeof *reg);
  reg->ctx = ctx;
  // 76800 pixels (320 x 240) is the smallest area that planScale lets level 0 have.
  reg->minLevel0Area = 76800;
  reg->minLevelArea = 600;
  reg->featuresPerLevel = 256;
  reg->coarseMode = 1;
  reg->descriptorKind = 4;
  reg->coarseAgainstLast = 1;
  // The coarse search radius in Q15 of the coarsest level's smaller side. 0x2000 is a quarter, so
  // a 40-pixel side gives 10.
  reg->coarseRadius = 0x2000;
  reg->searchRadii[0] = reg->searchRadii[1] = 3;
  reg->fov = 61.0;
  reg->coarseThreshold = 0x40000000;
  reg->reportStatus = 1;
  reg->status = KEL_VC_REG_UNCONFIGURED;
  reg->fullResSolverType = 4;
  reg->fullResSearchRadii[0] = 3;
  reg->fullResSearchRadii[1] = 1;
  reg->standardizeLevel0 = 1;
  reg->inlierRatio = 1.0;
  reg->inlierThreshold = 3;
  kel_com_Status st = kel_com_Image_init(&reg->coarsestKept, ctx);
  st |= kel_vc_DescriptorStore_init(&reg->fullResStore, ctx);
  st |= kel_vc_Solver_init(&reg->fullResSolver, ctx);
  return st;
}

// Destroys the per-level elements up to levelCount and frees the arrays, skipping any that are
// NULL. It re-inits coarsestKept so it can be copied into again. levelCount becomes 0, so a second
// release touches no level. fullResSolver is left for destroy.
kel_com_Status kel_vc_Registration_release(kel_vc_Registration* reg) {
  if (reg == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t i = 0; i < reg->levelCount; ++i) {
    if (reg->refLevels != NULL) st |= kel_com_Image_destroy(&reg->refLevels[i]);
    if (reg->curLevels != NULL) st |= kel_com_Image_destroy(&reg->curLevels[i]);
    if (reg->levelStores != NULL) st |= kel_vc_DescriptorStore_destroy(&reg->levelStores[i]);
    if (reg->levelSolvers != NULL) st |= kel_vc_Solver_destroy(&reg->levelSolvers[i]);
  }
  kel_com_Mem_free(reg->ctx, reg->refLevels);
  kel_com_Mem_free(reg->ctx, reg->curLevels);
  kel_com_Mem_free(reg->ctx, reg->levelStores);
  kel_com_Mem_free(reg->ctx, reg->levelSolvers);
  kel_com_Mem_free(reg->ctx, reg->levelStats);
  reg->refLevels = reg->curLevels = NULL;
  reg->levelStores = NULL;
  reg->levelSolvers = NULL;
  reg->levelStats = NULL;
  st |= kel_com_Image_destroy(&reg->coarsestKept);
  kel_com_Image_init(&reg->coarsestKept, reg->ctx);
  reg->levelCount = 0;
  st |= kel_vc_DescriptorStore_destroy(&reg->fullResStore);
  return st;
}

// Release first, then the members that release leaves or re-inits.
kel_com_Status kel_vc_Registration_destroy(kel_vc_Registration* reg) {
  if (reg == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_Registration_release(reg);
  st |= kel_com_Image_destroy(&reg->coarsestKept);
  st |= kel_vc_DescriptorStore_destroy(&reg->fullResStore);
  st |= kel_vc_Solver_destroy(&reg->fullResSolver);
  return st;
}

// The loop grows f while dividing by f + 1 still leaves minArea, so k is the largest such factor,
// and at least 1. For example, 1920x1080 with 76800: 384x216 = 82944 passes at 5, and 320x180 =
// 57600 stops at 6, so k = 5.
kel_com_Status kel_vc_Registration_planScale(int32_t* k, int32_t minArea, int32_t width, int32_t height) {
  if (k == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A minimum of 0 would be met by every factor: the plan would never end.
  if (minArea < 1) {
    *k = 1;
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  int32_t f = 1;
  while ((int64_t)(width / (f + 1)) * (height / (f + 1)) >= minArea) ++f;
  *k = f;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Registration_planLevels(int32_t* levels, int32_t minArea, int32_t width, int32_t height) {
  if (levels == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t i = 0; i < 100; ++i) {
    // Shifts of 31 or more would leave int32, so those areas count as 0.
    const int64_t a = i < 31 ? (int64_t)(width >> i) * (height >> i) : 0;
    // The level count is the first i whose halved area is below minArea. For example, 384x216 with
    // 600: areas 82944, 20736, 5184, 1296, then 312 gives 4 levels. With minArea <= 0 no i ever
    // qualifies, and the call ends as a bad argument.
    if (a < minArea) {
      *levels = i;
      return KEL_COM_OK;
    }
  }
  return KEL_COM_ERROR_BAD_ARGUMENT;
}

// Everything is released first, so a failed configure leaves the registration unconfigured with
// state 0.
kel_com_Status kel_vc_Registration_configure(kel_vc_Registration* reg, int32_t width, int32_t height) {
  if (reg == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_Registration_release(reg);
  reg->width = width;
  reg->height = height;
  reg->state = 0;
  reg->status = KEL_VC_REG_UNCONFIGURED;
  // An empty or inverted crop becomes the whole frame.
  if (reg->crop.x0 >= reg->crop.x1 || reg->crop.y0 >= reg->crop.y1) {
    reg->crop.x0 = reg->crop.y0 = 0;
    reg->crop.x1 = width;
    reg->crop.y1 = height;
  }
  const int32_t cw = reg->crop.x1 - reg->crop.x0, ch = reg->crop.y1 - reg->crop.y0;
  // Under 4 pixels no level can be planned (and the quarter-area minimum of
  // full-frame tracking becomes 0).
  if (width <= 0 || height <= 0 || cw <= 0 || ch <= 0 || (int64_t)cw * ch < 4) return st | KEL_COM_ERROR_BAD_ARGUMENT;
  // A positive levelScale set by the caller is kept. Otherwise it is planned from the cropped
  // size.
  if (reg->levelScale <= 0) {
    int32_t k = 1;
    if (kel_vc_Registration_planScale(&k, reg->minLevel0Area, cw, ch) != KEL_COM_OK)
      return st | KEL_COM_ERROR_BAD_ARGUMENT;
    reg->levelScale = k;
  }
  int32_t levels = 0;
  if (kel_vc_Registration_planLevels(&levels, reg->minLevelArea, cw / reg->levelScale, ch / reg->levelScale) !=
          KEL_COM_OK ||
      levels < 1)
    return st | KEL_COM_ERROR_BAD_ARGUMENT;
  // levelSize shrinks faster than the plain halving that planLevels assumes, so the coarsest size
  // is checked separately.
  int32_t cwL = 0, chL = 0;
  levelSize(reg, levels - 1, &cwL, &chL);
  if (cwL < 1 || chL < 1) return st | KEL_COM_ERROR_BAD_ARGUMENT;

  const int32_t L = levels;
  reg->refLevels = static_cast<kel_com_Image*>(kel_com_Mem_malloc(reg->ctx, L * sizeof(kel_com_Image)));
  reg->curLevels = static_cast<kel_com_Image*>(kel_com_Mem_malloc(reg->ctx, L * sizeof(kel_com_Image)));
  reg->levelStores =
      static_cast<kel_vc_DescriptorStore*>(kel_com_Mem_malloc(reg->ctx, L * sizeof(kel_vc_DescriptorStore)));
  reg->levelSolvers = static_cast<kel_vc_Solver*>(kel_com_Mem_malloc(reg->ctx, L * sizeof(kel_vc_Solver)));
  reg->levelStats = static_cast<kel_vc_RegistrationLevelStats*>(
      kel_com_Mem_malloc(reg->ctx, L * sizeof(kel_vc_RegistrationLevelStats)));
  // Any failed allocation undoes them all. levelCount is still 0 here, so release frees only the
  // arrays.
  if (reg->refLevels == NULL || reg->curLevels == NULL || reg->levelStores == NULL || reg->levelSolvers == NULL ||
      reg->levelStats == NULL) {
    kel_vc_Registration_release(reg);
    return st | KEL_COM_ERROR_NO_MEMORY;
  }
  for (int32_t i = 0; i < L; ++i) {
    kel_com_Image_init(&reg->refLevels[i], reg->ctx);
    kel_com_Image_init(&reg->curLevels[i], reg->ctx);
    kel_vc_DescriptorStore_init(&reg->levelStores[i], reg->ctx);
    kel_vc_Solver_init(&reg->levelSolvers[i], reg->ctx);
  }
  // levelCount is set only once every element is initialised, so release never destroys one that
  // was not initialised.
  reg->levelCount = L;
  memset(reg->levelStats, 0, L * sizeof(kel_vc_RegistrationLevelStats));
  kel_com_Status alloc = KEL_COM_OK;
  for (int32_t i = 0; i < L; ++i) {
    int32_t lw = 0, lh = 0;
    levelSize(reg, i, &lw, &lh);
    alloc |= makeImage(&reg->refLevels[i], lw, lh, KEL_COM_PF_UINT8);
    alloc |= makeImage(&reg->curLevels[i], lw, lh, KEL_COM_PF_UINT8);
    // An out-of-memory setType is fatal and releases everything. Other setType errors only reach
    // st, and configure still ends in state 1.
    const kel_com_Status typed = kel_vc_Solver_setType(&reg->levelSolvers[i], (uint32_t)reg->solverType, 2);
    if (typed == KEL_COM_ERROR_NO_MEMORY) alloc |= typed;
    st |= typed;
    st |= kel_vc_Solver_setGeometry(&reg->levelSolvers[i], lw, lh, reg->fov);
  }
  alloc |= makeImage(&reg->coarsestKept, cwL, chL, KEL_COM_PF_UINT8);
  reg->sampleSeed = 12345678u;
  if (reg->fullResEnable) {
    const kel_com_Status typed = kel_vc_Solver_setType(&reg->fullResSolver, (uint32_t)reg->fullResSolverType, 2);
    if (typed == KEL_COM_ERROR_NO_MEMORY) alloc |= typed;
    st |= typed | kel_vc_Solver_setGeometry(&reg->fullResSolver, width, height, reg->fov);
  }
  if (alloc != KEL_COM_OK) {
    kel_vc_Registration_release(reg);
    return st | alloc | KEL_COM_ERROR_NO_MEMORY;
  }
  reg->state = 1;
  reg->status = 0;
  return st;
}

// Level 0 must already hold the luma. Each level is halved from the one before, in order. Contrast
// mode measures level 0 but rewrites only the coarsest; otherwise level 0 is standardized in
// place. The coarsest level then becomes band-pass or has its local mean subtracted.
kel_com_Status kel_vc_Registration_buildPyramid(kel_vc_Registration* reg, kel_com_Image* levels, int32_t count) {
  if (reg == NULL || levels == NULL || count < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  kel_com_Image* coarsest = &levels[count - 1];
  if (reg->contrastTableMode)
    measureContrast(reg, &levels[0]);
  else if (reg->standardizeLevel0)
    st |= kel_vc_GreyImage_standardize(&levels[0], &levels[0], NULL, NULL, 16, reg->pool);
  for (int32_t i = 1; i < count; ++i) {
    // A band-pass coarsest level of an earlier frame is INT32: halve into a
    // grey image of the level's own size again.
    if (levels[i].format != KEL_COM_PF_UINT8) st |= makeImage(&levels[i], levels[i].width, levels[i].height,
                                                              KEL_COM_PF_UINT8);
    st |= kel_vc_GreyImage_halveParallel(&levels[i], &levels[i - 1], reg->pool);
  }
  if (reg->contrastTableMode) applyContrastTable(reg, coarsest);
  // The band-pass level is computed from the second-coarsest grey level and replaces the coarsest
  // as INT32 of the same size, so any contrast mapping on it is lost.
  if (reg->bandPassCoarsest && count >= 2)
    st |= bandPass(coarsest, &levels[count - 2]);
  else if (reg->coarseMode != 0 && coarsest->format == KEL_COM_PF_UINT8)
    st |= kel_vc_GreyImage_subtractLocalMean(coarsest, coarsest);
  return st;
}

// A NULL frame reuses the reference pyramid already held, rebuilding it only with rebuildOnReuse.
// A refused frame leaves the state as it was.
kel_com_Status kel_vc_Registration_setReference(kel_vc_Registration* reg, const kel_com_Image* frame) {
  if (reg == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state == 0) return KEL_COM_ERROR_BAD_STATE;
  reg->status = 0;
  const int32_t L = reg->levelCount, k = reg->levelScale;
  kel_com_Status st = KEL_COM_OK;
  if (frame != NULL) {
    st = extractLevel0(reg, &reg->refLevels[0], frame, k * kQ15);
    if (st != KEL_COM_OK) {
      reg->status |= KEL_VC_REG_FRAME_REFUSED;
      return st;
    }
    st |= kel_vc_Registration_buildPyramid(reg, reg->refLevels, L);
  } else if (reg->rebuildOnReuse) {
    st |= kel_vc_Registration_buildPyramid(reg, reg->refLevels, L);
  }
  // The reference is never set when level 0 has no pixels.
  if (!hasPixels(&reg->refLevels[0])) return st | KEL_COM_ERROR_BAD_STATE;

  kel_vc_FeatureList list;
  st |= kel_vc_FeatureList_init(&list, reg->featuresPerLevel, reg->ctx);
  for (int32_t i = 0; i < L; ++i) {
    // A band-pass coarsest level is used only by the shift search, so its store is emptied instead
    // of filled.
    if (i == L - 1 && reg->coarseMode != 0 && reg->bandPassCoarsest != 0) {
      kel_vc_DescriptorStore_release(&reg->levelStores[i]);
      continue;
    }
    kel_vc_FeatureList_clear(&list);
    st |= kel_vc_Harris_detectPooled(&list, &reg->refLevels[i], reg->featuresPerLevel, 7, 0, 0x4000, 4, reg->pool);
    // The coarsest level is exempt from the feature minimum.
    if (i != L - 1 && list.count < kMinReferenceFeatures) reg->status |= KEL_VC_REG_WEAK;
    st |= kel_vc_DescriptorStore_fill(&reg->levelStores[i], &list, &reg->refLevels[i], reg->descriptorKind);
    // Level-0 features are scaled to frame pixels at the centre of their k x k block: with k = 5,
    // x = 10 becomes 52. Their descriptors are then taken from the full frame's luma.
    if (i == 0 && reg->fullResEnable && frame != NULL) {
      for (int32_t j = 0; j < list.count; ++j) {
        list.items[j].x = k * list.items[j].x + k / 2;
        list.items[j].y = k * list.items[j].y + k / 2;
        list.items[j].strength = -1;
      }
      kel_com_Image luma;
      kel_com_Image_init(&luma, reg->ctx);
      st |= kel_com_Image_viewLuma(&luma, frame, 0, 0, frame->width, frame->height);
      st |= kel_vc_DescriptorStore_fill(&reg->fullResStore, &list, &luma, reg->descriptorKind);
      kel_com_Image_destroy(&luma);
    }
  }
  kel_vc_FeatureList_destroy(&list);

  // The first estimate after this starts from identity. coarsestKept holds the reference's
  // coarsest level, so a coarse search against the last frame first compares with the reference.
  kel_vc_Transform_setIdentity(&reg->result);
  st |= kel_com_Image_copy(&reg->coarsestKept, &reg->refLevels[L - 1]);
  const kel_com_Image* r0 = &reg->refLevels[0];
  auto px = [&](int32_t x, int32_t y) { return (uint32_t)r0->plane[0][(ptrdiff_t)y * r0->stride[0] + x]; };
  const int32_t hw = r0->width / 2, hh = r0->height / 2;
  // The seed packs one byte each from the top-left pixel, top middle, left middle and centre of
  // reference level 0.
  reg->sampleSeed = (px(0, 0) << 24) | (px(hw, 0) << 16) | (px(0, hh) << 8) | px(hw, hh);
  // Only state 2 lets estimate and getHomographyQ15 run.
  reg->state = 2;
  return st;
}

// These wrappers give shiftCost the SadFn shape that spiralSearch takes.
int32_t kel_vc_GreyImage_sadUint8(const kel_com_Image* a, const kel_com_Image* b, int32_t dx, int32_t dy,
                                  int64_t bestCost, int64_t bestArea, int64_t* cost, int64_t* area) {
  return shiftCost<uint8_t>(a, b, dx, dy, bestCost, bestArea, cost, area) ? 1 : 0;
}

int32_t kel_vc_GreyImage_sadInt32(const kel_com_Image* a, const kel_com_Image* b, int32_t dx, int32_t dy,
                                  int64_t bestCost, int64_t bestArea, int64_t* cost, int64_t* area) {
  return shiftCost<int32_t>(a, b, dx, dy, bestCost, bestArea, cost, area) ? 1 : 0;
}

// The predicted shift is where transform sends a's centre, less that centre. A prediction that
// leaves a ends the search with transform untouched. Mismatched formats leave m at 0 and the best
// shift at the prediction, so nothing changes and no failure is flagged.
kel_com_Status kel_vc_Registration_searchCoarsest(kel_vc_Registration* reg, kel_vc_Transform* transform,
                                                  const kel_com_Image* a, const kel_com_Image* b) {
  if (reg == NULL || transform == NULL || a == NULL || b == NULL || !hasPixels(a) || !hasPixels(b))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t cx = 0, cy = 0;
  kel_com_Status st = kel_vc_Transform_mapPointInt(transform, &cx, &cy, a->width / 2, a->height / 2);
  if (cx < 0 || cy < 0 || cx >= a->width || cy >= a->height) return st;
  const int32_t px = cx - a->width / 2, py = cy - a->height / 2;
  // The radius in pixels comes from coarseRadius and the smaller side of a.
  const int32_t r = (int32_t)(((int64_t)reg->coarseRadius * (a->width < a->height ? a->width : a->height)) >> 15);
  int32_t bx = px, by = py;
  int64_t cost = 0, area = 1;
  int64_t m = 0;
  if (a->format == KEL_COM_PF_UINT8 && b->format == KEL_COM_PF_UINT8) {
    spiralSearch(kel_vc_GreyImage_sadUint8, a, b, px, py, r, 256, &bx, &by, &cost, &area);
    // The 8-bit mean absolute difference is kept in Q15 per pixel; the INT32 one is scaled by 256.
    m = cost * kQ15 / area;
  } else if (a->format == KEL_COM_PF_INT32 && b->format == KEL_COM_PF_INT32) {
    spiralSearch(kel_vc_GreyImage_sadInt32, a, b, px, py, r, 65536, &bx, &by, &cost, &area);
    m = cost * 256 / area;
  }
  if (m >= reg->coarseThreshold) {
    reg->status |= KEL_VC_REG_COARSE_FAILED;
    return st;
  }
  // The shift is relative to the prediction, which transform already holds. The rotation solver
  // turns it into camera angles; other solvers add it to the translation terms.
  const int32_t dx = bx - px, dy = by - py;
  if (reg->solverType == KEL_VC_SOLVER_ROTATION) {
    st |= kel_vc_Camera_applyPixelShift(transform, transform, b->width, b->height, dx, dy, reg->fov);
  } else {
    transform->m[2] += dx;
    transform->m[5] += dy;
  }
  return st;
}

// Starts from the last result, or from identity with resetPrior. A frame of the configured size is
// sampled at k pixels. Other sizes are stepped so that level 0 keeps its size: with a configured
// width 1920 and k = 5, a 960-wide frame steps 960 * 32768 / 384 = 81920, which is 2.5 pixels. A
// NULL frame reuses the current pyramid.
kel_com_Status kel_vc_Registration_estimate(kel_vc_Registration* reg, const kel_com_Image* frame) {
  if (reg == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state != 2) return KEL_COM_ERROR_BAD_STATE;
  kel_vc_Transform t = reg->result;
  reg->status = 0;
  if (reg->resetPrior) kel_vc_Transform_setIdentity(&t);
  const int32_t L = reg->levelCount, k = reg->levelScale;
  kel_com_Status st = KEL_COM_OK;
  if (frame != NULL) {
    const int32_t step = frame->width == reg->width && frame->height == reg->height
                             ? k * kQ15
                             : (int32_t)((int64_t)frame->width * kQ15 / (reg->width / k > 0 ? reg->width / k : 1));
    st = extractLevel0(reg, &reg->curLevels[0], frame, step);
    if (st != KEL_COM_OK) {
      // The previous frame's pyramid must not pass for this one: nothing is
      // registered and the last result stays.
      reg->status |= KEL_VC_REG_FRAME_REFUSED;
      return st;
    }
    st |= kel_vc_Registration_buildPyramid(reg, reg->curLevels, L);
  }
  const kel_com_Image* r0 = &reg->refLevels[0];
  const kel_com_Image* rL = &reg->refLevels[L - 1];
  // The running transform is moved from level 0 down to the coarsest level.
  st |= kel_vc_Transform_changeLevel(&t, &t, r0->width, r0->height, 0, rL->width, rL->height, L - 1, reg->fov,
                                     reg->solverType);
  // A negative coarseMode also fits the coarsest level by features. Zero skips that level. A
  // positive mode replaces it with the shift search.
  int32_t start = L - 1;
  if (reg->coarseMode >= 0) {
    start = L - 2;
    if (reg->coarseMode > 0) {
      // Against the last frame, the search starts from identity, its result s is composed onto t,
      // and this frame's coarsest level is kept for the next call.
      if (reg->coarseAgainstLast) {
        kel_vc_Transform s;
        kel_vc_Transform_setIdentity(&s);
        st |= kel_vc_Registration_searchCoarsest(reg, &s, &reg->coarsestKept, &reg->curLevels[L - 1]);
        st |= kel_com_Image_copy(&reg->coarsestKept, &reg->curLevels[L - 1]);
        st |= kel_vc_Transform_multiply(&t, &t, &s);
      } else {
        st |= kel_vc_Registration_searchCoarsest(reg, &t, &reg->refLevels[L - 1], &reg->curLevels[L - 1]);
      }
    }
  }
  // Levels run from coarse to fine. Before each level below the coarsest, t is moved from level i
  // + 1 to level i.
  for (int32_t i = start; i >= 0; --i) {
    if (i != L - 1) {
      const kel_com_Image* a = &reg->refLevels[i + 1];
      const kel_com_Image* b = &reg->refLevels[i];
      st |= kel_vc_Transform_changeLevel(&t, &t, a->width, a->height, i + 1, b->width, b->height, i, reg->fov,
                                         reg->solverType);
    }
    st |= registerLevel(reg, i, &t);
  }
  // result holds the level-0 transform. fullResDone is cleared so a stale full-resolution result
  // is not returned.
  reg->result = t;
  reg->fullResDone = 0;
  if (frame != NULL && reg->fullResEnable) st |= registerFullResolution(reg, frame, &t);
  return st;
}

// A full-resolution result is returned as it stands. Otherwise result is rescaled from level 0 to
// frame pixels through the crop and levelScale, and the rotation solvers copy the angles over.
kel_com_Status kel_vc_Registration_getTransform(const kel_vc_Registration* reg, kel_vc_Transform* out) {
  if (reg == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state == 0) return KEL_COM_ERROR_BAD_STATE;
  if (reg->fullResDone) {
    *out = reg->fullResResult;
    return KEL_COM_OK;
  }
  kel_com_Status st = kel_vc_Transform_rescale(out, &reg->result, &reg->crop, 0, reg->levelScale);
  if (reg->solverType == KEL_VC_SOLVER_ROTATION || reg->solverType == KEL_VC_SOLVER_ROTATION_Q15)
    for (int i = 0; i < 3; ++i) out->angles[i] = reg->result.angles[i];
  return st;
}

kel_com_Status kel_vc_Registration_getStatus(const kel_vc_Registration* reg, int32_t* out) {
  if (reg == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = reg->reportStatus ? (int32_t)reg->status : 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Registration_getHomographyQ15(const kel_vc_Registration* reg, kel_vc_HomographyQ15* out) {
  if (reg == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state != 2) return KEL_COM_ERROR_BAD_STATE;
  kel_vc_Transform t;
  kel_com_Status st = kel_vc_Transform_rescale(&t, &reg->result, &reg->crop, 0, reg->levelScale);
  // Each of the nine frame-pixel terms is scaled to Q15 and rounded, so 1.0 becomes 32768.
  for (int i = 0; i < 9; ++i) out->h[i] = kel_com_Arm_roundToInt32(t.m[i] * kQ15);
  return st;
}

// The image, when given, becomes the kept coarsest level that the next coarse-against-last search
// compares with. The transform is rescaled from frame to level-0 coordinates into result, the
// reverse of getTransform.
kel_com_Status kel_vc_Registration_setResult(kel_vc_Registration* reg, const kel_com_Image* image,
                                             const kel_vc_Transform* transform) {
  if (reg == NULL || transform == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state == 0) return KEL_COM_ERROR_BAD_STATE;
  kel_com_Status st = KEL_COM_OK;
  if (image != NULL) st |= kel_com_Image_copy(&reg->coarsestKept, image);
  st |= kel_vc_Transform_rescale(&reg->result, transform, &reg->crop, 1, reg->levelScale);
  return st;
}

}  // extern "C"
