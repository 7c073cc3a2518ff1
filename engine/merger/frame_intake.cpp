// Coverage test, reference choice and frame transform query.
#include "engine/merger/frame_intake.h"

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/merger/box_reduce.h"
#include "engine/merger/detail.h"
#include "engine/registration/level_transform.h"

namespace {

// kel_com_Arm_doubleToInt32 does the conversion, so x0, y0, x1 and y1 are all converted the same
// way.
inline int32_t truncated(double v) { return kel_com_Arm_doubleToInt32(v); }
inline double maxd(double a, double b) { return a > b ? a : b; }
inline double mind(double a, double b) { return a < b ? a : b; }

// Clamps to 0 .. KEL_VC_STILL_MERGER_MAX_FRAMES, so each per-slot loop and index test is bounded
// whatever frameCount holds; a negative count gives no slots.
int32_t frameCountOf(const kel_vc_StillMerger* m) {
  const int32_t n = m->frameCount;
  return n < 0 ? 0 : (n > KEL_VC_STILL_MERGER_MAX_FRAMES ? KEL_VC_STILL_MERGER_MAX_FRAMES : n);
}


bool semiPlanar(const kel_com_Image* img) {
  return img != NULL && img->width > 0 && img->height > 0 && img->plane[0] != NULL && img->plane[1] != NULL &&
         (img->format == KEL_COM_PF_YUV420_SEMIPLANAR || img->format == KEL_COM_PF_YVU420_SEMIPLANAR);
}

void configureRegistration(kel_vc_StillMerger* m) {
  kel_vc_Registration* r = &m->registration;
  // Frame area divided by 4 to the power of the registration level, in 64 bits and clamped to
  // INT32_MAX: 4000 x 3000 at level 2 gives 12,000,000 >> 4 = 750,000.
  const int64_t area = (static_cast<int64_t>(m->width) * m->height) >> (2 * (m->params.registrationLevel & 15));
  r->minLevel0Area = area > INT32_MAX ? INT32_MAX : static_cast<int32_t>(area);
  r->minLevelArea = 8640;
  r->featuresPerLevel = 96;
  r->solverType = 3;
  r->fitMode = 3;
  r->coarseRadius = 0;
  r->standardizeLevel0 = 0;
  r->pool = m->pool;
}

// The engine's result, from registration pixels to full-frame pixels.
kel_com_Status registeredTransform(kel_vc_StillMerger* m, kel_vc_Transform* out, int32_t frameWidth,
                                   int32_t regWidth) {
  kel_vc_Transform t;
  kel_com_Status st = kel_vc_Registration_getTransform(&m->registration, &t);
  // Registration runs on the registration image, so its result is scaled by frameWidth / regWidth;
  // a 1000-wide work image of a 4000-wide frame gives factor 4.
  if (st == KEL_COM_OK) st = kel_vc_Transform_rescale(out, &t, NULL, 0, static_cast<double>(frameWidth) / regWidth);
  return st;
}

// A failed estimate keeps the frame in its slot with the identity and its
// flags as frame code.
kel_com_Status estimated(kel_vc_StillMerger* m, int32_t i, const kel_com_Image* regImage, int32_t frameWidth) {
  kel_com_Status st = kel_vc_Registration_estimate(&m->registration, regImage);
  if (st != KEL_COM_OK) return st;
  kel_vc_Transform t;
  st = registeredTransform(m, &t, frameWidth, regImage->width);
  if (st != KEL_COM_OK) return st;
  int32_t flags = 0;
  // The flags are read only after the estimate and its transform succeeded; a nonzero value marks
  // the frame in frameCode, which setReference and chooseReference then treat as unusable.
  kel_vc_Registration_getStatus(&m->registration, &flags);
  if (flags != 0) {
    m->frameCode[i] = flags;
    kel_vc_Transform_setIdentity(&m->transform[i]);
  } else {
    m->transform[i] = t;
  }
  return KEL_COM_OK;
}

kel_com_Status prepare(kel_vc_StillMerger* m, const kel_com_Image* image, int32_t i, bool registering) {
  if (!semiPlanar(image)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t level = m->params.level & 15;
  kel_com_Image* work = &m->workImage[i];
  kel_com_Image_destroy(work);
  kel_com_Image_init(work, m->ctx);
  kel_com_Status st =
      kel_com_Image_create(work, (image->width >> level) & ~1, (image->height >> level) & ~1, NULL, image->format);
  if (st == KEL_COM_OK) {
    // An exact factor of four takes the quarter path and equal size a copy; any other ratio, such
    // as level 1 or a frame that is not a multiple of 4, goes through the general downscale.
    if (image->width == 4 * work->width && image->height == 4 * work->height) {
      st = kel_vc_MergeOps_quarterNv12(m->pool, work, image);
    } else if (image->width == work->width && image->height == work->height) {
      st = kel_com_Image_copy(work, image);
    } else {
      st = kel_vc_MergeOps_downscale(m->pool, m->scheduler, work, image);
    }
  }
  if (st == KEL_COM_OK && m->params.sharpnessOn != 0) {
    const double sigma = m->params.sharpnessSigma;
    // The band energy between sigma times sqrt(2) and sigma becomes the sharpness score that
    // chooseReference compares.
    st = kel_vc_Detail_bandEnergy(m->pool, m->ctx, &m->score[i], work, sigma * kel_com_Math_sqrt(2.0), sigma);
  }
  if (st == KEL_COM_OK && registering) {
    const kel_com_Image* regImage = m->params.registrationLevel < m->params.level ? image : work;
    // The first frame taken in becomes the registration reference and later ones are estimated
    // against it; the registration image is the full frame when registrationLevel is below level.
    if (m->addedCount == 0) {
      configureRegistration(m);
      st = kel_vc_Registration_configure(&m->registration, regImage->width, regImage->height);
      if (st == KEL_COM_OK) st = kel_vc_Registration_setReference(&m->registration, regImage);
      if (st == KEL_COM_OK) st = registeredTransform(m, &m->transform[i], image->width, regImage->width);
    } else {
      st = estimated(m, i, regImage, image->width);
    }
  }
  if (st != KEL_COM_OK) {
    // A work image that was not filled must not stand for the frame.
    kel_com_Image_destroy(work);
    kel_com_Image_init(work, m->ctx);
  }
  return st;
}

inline int32_t upEven(int32_t v) { return v + (v & 1); }
inline int32_t downEven(int32_t v) { return v & ~1; }

// Intersects the crop with r, rounding left and top up and right and bottom down to even: crop (0,
// 0, 4000, 3000) with r (13, 8, 3990, 2995) gives (14, 8, 3990, 2994).
void narrowCrop(kel_vc_StillMerger* m, const int32_t* r) {
  int32_t* c = m->crop;
  c[0] = upEven(c[0] > r[0] ? c[0] : r[0]);
  c[1] = upEven(c[1] > r[1] ? c[1] : r[1]);
  c[2] = downEven(c[2] < r[2] ? c[2] : r[2]);
  c[3] = downEven(c[3] < r[3] ? c[3] : r[3]);
}

// Shrinks the crop to the largest frame-shaped rectangle around its truncated centre: for 4000 x
// 3000 and crop (500, 0, 3500, 3000), s = min(0.75, 1) = 0.75 and the crop becomes (500, 375,
// 3500, 2625).
void cropToCommon(kel_vc_StillMerger* m) {
  int32_t* c = m->crop;
  const double W = m->width, H = m->height;
  const double sx = (c[2] - c[0]) / W, sy = (c[3] - c[1]) / H;
  const double s = sx < sy ? sx : sy;
  const double cx = kel_com_Arm_doubleToInt32((c[0] + c[2]) * 0.5) - s * W * 0.5;
  const double cy = kel_com_Arm_doubleToInt32((c[1] + c[3]) * 0.5) - s * H * 0.5;
  c[0] = upEven(kel_com_Arm_doubleToInt32(cx));
  c[1] = upEven(kel_com_Arm_doubleToInt32(cy));
  c[2] = downEven(kel_com_Arm_doubleToInt32(s * W + cx));
  c[3] = downEven(kel_com_Arm_doubleToInt32(s * H + cy));
  kel_vc_Transform_setIdentity(&m->cropTransform);
  m->cropTransform.m[0] = m->cropTransform.m[4] = s;
  m->cropTransform.m[2] = c[0];
  m->cropTransform.m[5] = c[1];
  // Unless keepCropSeparate is set, the crop transform (scale s, offset at the crop corner) is
  // folded into every slot's transform, excluded ones included.
  if (m->params.keepCropSeparate == 0)
    for (int32_t i = 0; i < frameCountOf(m); ++i)
      kel_vc_Transform_multiply(&m->transform[i], &m->transform[i], &m->cropTransform);
}

}  // namespace

extern "C" {

int32_t kel_vc_StillMerger_checkCoverage(const kel_vc_StillMerger* merger, int32_t* rect,
                                         const kel_vc_Transform* transform) {
  if (merger == NULL || transform == NULL) return 0;
  const int32_t w = merger->width, h = merger->height;
  kel_vc_Transform M;
  // The inverse of a singular transform stands in as the identity, which
  // would cover everything.
  const bool singular = kel_vc_Transform_invert(&M, transform) != KEL_COM_OK;
  double X[4], Y[4];
  const double cx[4] = {0.0, 0.0, static_cast<double>(w), static_cast<double>(w)};
  const double cy[4] = {0.0, static_cast<double>(h), 0.0, static_cast<double>(h)};
  for (int k = 0; k < 4; ++k) kel_vc_Transform_mapPoint(&M, &X[k], &Y[k], cx[k], cy[k]);
  // The left corners bound x0, the top ones y0, the right ones x1 and the bottom ones y1, each
  // clipped to the frame and truncated at every step, giving the inner rectangle.
  int32_t x0 = truncated(maxd(X[0], 0.0));
  int32_t y0 = truncated(maxd(Y[0], 0.0));
  x0 = truncated(maxd(X[1], x0));
  int32_t y1 = truncated(mind(Y[1], h));
  int32_t x1 = truncated(mind(X[2], w));
  y0 = truncated(maxd(Y[2], y0));
  x1 = truncated(mind(X[3], x1));
  y1 = truncated(mind(Y[3], y1));
  // The rect is written before the singular test, so a singular transform still reports the full
  // frame here while the call returns 0.
  if (rect != NULL) rect[0] = x0, rect[1] = y0, rect[2] = x1, rect[3] = y1;
  if (singular) return 0;
  // Sides in 64 bits and the product in double keep the test from overflowing; for 4000 x 3000 and
  // (20, 0, 4000, 2970), 3980 x 2970 = 11,820,600 is 98.5 percent and passes at coveragePercent
  // 95.
  const int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
  if (dx < 1 || dy < 1) return 0;
  return static_cast<double>(dx * dy) * 100.0 >=
                 static_cast<double>(w) * h * merger->params.coveragePercent
             ? 1
             : 0;
}

kel_com_Status kel_vc_StillMerger_addFrame(kel_vc_StillMerger* merger, const kel_com_Image* image, int32_t index) {
  // Only the announced slots exist.
  if (merger == NULL || index < 0 || index >= frameCountOf(merger)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Slots may arrive in any order and none is registered here; setReference later registers them
  // all, and it needs every slot's work image.
  const kel_com_Status st = prepare(merger, image, index, false);
  if (st == KEL_COM_OK) merger->addedCount += 1;
  return st;
}

kel_com_Status kel_vc_StillMerger_addAndRegisterFrame(kel_vc_StillMerger* merger, const kel_com_Image* image) {
  if (merger == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (merger->addedCount >= frameCountOf(merger)) return KEL_COM_ERROR_BAD_STATE;
  // Fills slot addedCount, the counter that addFrame also advances, so the first frame taken in is
  // registered as reference.
  const kel_com_Status st = prepare(merger, image, merger->addedCount, true);
  if (st != KEL_COM_OK) return st;
  merger->addedCount += 1;
  if (merger->addedCount == merger->frameCount) merger->allRegistered = 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StillMerger_setReference(kel_vc_StillMerger* merger, int32_t base) {
  if (merger == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_StillMerger* m = merger;
  const int32_t n = frameCountOf(m);
  const int32_t b = base < 0 ? 0 : base;
  if (b >= n) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Here the transforms are relative to frame 0; multiplying each by the inverse of the base's
  // transform re-bases them, and base 0 needs nothing.
  if (m->allRegistered == 1) {
    if (b >= 1) {
      kel_vc_Transform M;
      kel_vc_Transform_invert(&M, &m->transform[b]);
      for (int32_t i = 0; i < n; ++i) kel_vc_Transform_multiply(&m->transform[i], &m->transform[i], &M);
    }
  } else {
    // Every slot is registered against the base's work image.
    for (int32_t i = 0; i < n; ++i)
      if (m->workImage[i].plane[0] == NULL) return KEL_COM_ERROR_BAD_STATE;
    // The base's work image becomes the reference and every other slot is estimated against it;
    // the first failure returns before any exclusion or crop.
    const kel_com_Image* ref = &m->workImage[b];
    configureRegistration(m);
    kel_com_Status st = kel_vc_Registration_configure(&m->registration, ref->width, ref->height);
    if (st == KEL_COM_OK) st = kel_vc_Registration_setReference(&m->registration, ref);
    if (st == KEL_COM_OK) st = registeredTransform(m, &m->transform[b], m->width, ref->width);
    for (int32_t i = 0; st == KEL_COM_OK && i < n; ++i)
      if (i != b) st = estimated(m, i, &m->workImage[i], m->width);
    if (st != KEL_COM_OK) return st;
  }
  // Flagged or under-covered frames are excluded; only kept frames narrow the crop, starting from
  // whatever m->crop already holds.
  for (int32_t i = 0; i < n; ++i) {
    int32_t r[4];
    if (m->frameCode[i] != 0 || !kel_vc_StillMerger_checkCoverage(m, r, &m->transform[i])) {
      m->excluded[i] = 1;
    } else if (m->params.cropToCommon != 0) {
      narrowCrop(m, r);
    }
  }
  if (m->params.cropToCommon != 0) cropToCommon(m);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StillMerger_chooseReference(const kel_vc_StillMerger* merger, int32_t* index) {
  if (merger == NULL || index == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Frame 0 is the default without any test; another frame needs no flag, enough coverage and a
  // strictly higher score, so ties keep the earlier frame.
  int32_t best = merger->score[0], chosen = 0;
  for (int32_t i = 1; i < frameCountOf(merger); ++i) {
    if (merger->frameCode[i] == 0 && kel_vc_StillMerger_checkCoverage(merger, NULL, &merger->transform[i]) &&
        merger->score[i] > best)
      chosen = i, best = merger->score[i];
  }
  *index = chosen;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StillMerger_getFrameTransform(kel_vc_StillMerger* merger, const kel_vc_Transform** result,
                                                    int32_t index) {
  if (merger == NULL || result == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *result = NULL;
  const int32_t n = frameCountOf(merger);
  // A negative index means the last slot; with no slots, or an index past the end, the result
  // stays NULL and the call fails.
  if (index < 0) index = n - 1;
  if (n < 1 || index >= n) return KEL_COM_ERROR_FAILED;
  // Coverage is retested on the current transform, which may already include the crop; a refused
  // frame gets mergeCode 1 and a NULL result with success.
  if (merger->excluded[index] == 0 && kel_vc_StillMerger_checkCoverage(merger, NULL, &merger->transform[index])) {
    *result = &merger->transform[index];
  } else {
    merger->mergeCode[index] = 1;
  }
  return KEL_COM_OK;
}

}  // extern "C"
