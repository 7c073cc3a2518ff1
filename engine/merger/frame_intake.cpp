// Coverage test, reference choice and frame transform query.
#include "engine/merger/frame_intake.h"

#include "common/base/arm_semantics.h"

namespace {

inline int32_t truncated(double v) { return kel_com_Arm_doubleToInt32(v); }
inline double maxd(double a, double b) { return a > b ? a : b; }
inline double mind(double a, double b) { return a < b ? a : b; }

int32_t frameCountOf(const kel_vc_StillMerger* m) {
  const int32_t n = m->frameCount;
  return n < 0 ? 0 : (n > KEL_VC_STILL_MERGER_MAX_FRAMES ? KEL_VC_STILL_MERGER_MAX_FRAMES : n);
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
  int32_t x0 = truncated(maxd(X[0], 0.0));
  int32_t y0 = truncated(maxd(Y[0], 0.0));
  x0 = truncated(maxd(X[1], x0));
  int32_t y1 = truncated(mind(Y[1], h));
  int32_t x1 = truncated(mind(X[2], w));
  y0 = truncated(maxd(Y[2], y0));
  x1 = truncated(mind(X[3], x1));
  y1 = truncated(mind(Y[3], y1));
  if (rect != NULL) rect[0] = x0, rect[1] = y0, rect[2] = x1, rect[3] = y1;
  if (singular) return 0;
  const int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
  if (dx < 1 || dy < 1) return 0;
  return static_cast<double>(dx * dy) * 100.0 >=
                 static_cast<double>(w) * h * merger->params.coveragePercent
             ? 1
             : 0;
}

kel_com_Status kel_vc_StillMerger_chooseReference(const kel_vc_StillMerger* merger, int32_t* index) {
  if (merger == NULL || index == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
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
  if (index < 0) index = n - 1;
  if (n < 1 || index >= n) return KEL_COM_ERROR_FAILED;
  if (merger->excluded[index] == 0 && kel_vc_StillMerger_checkCoverage(merger, NULL, &merger->transform[index])) {
    *result = &merger->transform[index];
  } else {
    merger->mergeCode[index] = 1;
  }
  return KEL_COM_OK;
}

}  // extern "C"
