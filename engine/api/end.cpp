// End of capture after the stop: closure decision and strips, loop closure,
// clip rectangle, trim to one turn, noise reduction and sharpening.
#include "engine/api/end.h"

#include "common/base/arm_semantics.h"
#include "engine/api/end_testing.h"
#include "engine/api/vistacraft_state.h"
#include "engine/finish/finish.h"
#include "engine/finish/loop_closure.h"

namespace {

constexpr double kClosureAngle = 350.0;
constexpr double kPi = 3.141592653589793;
constexpr int32_t kSearchPercent = 250;
constexpr int32_t kDenoiseRadius = 41;
constexpr double kSharpenWide = 1.8;
constexpr double kSharpenNarrow = 1.2;

inline int32_t even(int32_t v) { return (int32_t)(((int64_t)v + 1) & ~(int64_t)1); }
inline int32_t toInt(double v) { return kel_com_Arm_doubleToInt32(v); }

kel_com_Status (*gThreadStart)(kel_com_Thread*, kel_com_ThreadFn, void*) = &kel_com_Thread_start;

kel_com_Status destroyCore(void* core) { return kel_vc_Core_destroy(static_cast<kel_vc_Core*>(core)); }

// The angle that D output pixels span along the sweep.
inline double sweptFrom(const kel_vc_EndInput* in, double D) {
  return in->degreesPerPixel > 0.0 ? D * in->degreesPerPixel : in->maxSweep * D / in->width;
}

}  // namespace

extern "C" {

void kel_vc_End_plan(const kel_vc_EndInput* in, kel_vc_EndPlan* plan) {
  const int32_t W = in->width, H = in->height, o = in->frameExtent, code = in->directionCode;
  double S = in->sweptAngle;
  *plan = kel_vc_EndPlan{};
  plan->considered = in->mode == 0 && code != 3 && code != 4;
  if (!plan->considered) {
    plan->sweptAngle = S;
    return;
  }
  const bool sized = W >= 1 && H >= 1;
  if (code == 5) {
    // The panorama grows toward smaller x: the first frame sits at the right.
    const double D = (double)W - (in->positionX + (double)(o / 2));
    if (S <= 0.0 && sized) S = sweptFrom(in, D);
    plan->startStrip = kel_com_Rect{even(W - o), 0, even(W), H};
    if (sized && S >= kClosureAngle) {
      const double I = W - 360.0 * D / S;
      const int32_t J = toInt(I);
      plan->endStrip = kel_com_Rect{even(J > 0 ? J : 0), 0, even((int32_t)((int64_t)toInt(I + o) - (J < 0 ? J : 0))), H};
      plan->closure = 1;
    }
  } else if (code == 6) {
    const double D = in->positionX - 0.5 * o;
    if (S <= 0.0 && sized) S = sweptFrom(in, D);
    plan->startStrip = kel_com_Rect{0, 0, even(o), H};
    if (sized && S >= kClosureAngle) {
      int32_t d = toInt(D * 360.0 / S);
      int64_t e = (int64_t)o + d;
      if (e > W) {
        d = (int32_t)(d - (e - W));
        e = W;
      }
      plan->endStrip = kel_com_Rect{even(d), 0, even((int32_t)e), H};
      plan->closure = 1;
    }
  } else {
    // An undecided or axis-only direction has no strip one turn further on:
    // a caller's angle of 350 or more does not make it closable.
    plan->startStrip = kel_com_Rect{0, 0, even(o), H};
  }
  plan->sweptAngle = S;
}

int32_t kel_vc_End_trim(kel_com_Rect* clip, double* sweptAngle, double aovy) {
  const double t = *sweptAngle + 0.65 * aovy;
  if (!(t > 360.0)) return 0;
  *sweptAngle = 360.0;
  clip->x1 = (int32_t)((int64_t)clip->x0 + toInt((double)((int64_t)clip->x1 - clip->x0) / t * 360.0));
  return 1;
}

kel_com_Status kel_vc_End_stopCore(kelvra_Vistacraft_State* s, double* positionX, kel_com_Rect* bounds) {
  // The position as the last attach left it: (0, 0) while undecided, and the
  // query's refusal then means nothing here.
  double y = 0.0;
  *positionX = 0.0;
  kel_vc_Core_getPosition(&s->core, positionX, &y);
  const kel_com_Status stopped = kel_vc_Core_stop(&s->core);
  *bounds = s->core.contentBounds;
  const double alongRadians = s->core.compositor.alongRadiansPerPixel;
  s->canvasDegreesPerPixel = alongRadians > 0.0 ? alongRadians * 180.0 / kPi : 0.0;
  // Nothing after the read-back needs the core, and its release (the GL
  // context's teardown, the compositor's threads) takes as long as a good
  // part of the finishing: it runs beside it. Its status is not looked at,
  // in line or not.
  kel_vc_End_awaitCore(s);
  if (gThreadStart(&s->coreRelease, &destroyCore, &s->core) != KEL_COM_OK) kel_vc_Core_destroy(&s->core);
  return stopped;
}

void kel_vc_End_awaitCore(kelvra_Vistacraft_State* s) { kel_com_Thread_join(&s->coreRelease); }

void kel_vc_EndTesting_setThreadStart(kel_com_Status (*start)(kel_com_Thread*, kel_com_ThreadFn, void*)) {
  gThreadStart = start != nullptr ? start : &kel_com_Thread_start;
}

kel_com_Status kel_vc_End_finish(kelvra_Vistacraft_State* s, int32_t mode, double positionX,
                                 const kel_com_Rect* bounds, int32_t* endStatus) {
  if (mode == 2) {
    s->endStatus = KEL_VC_END_NOT_FINISHED;
    s->clipRect = *bounds;
    s->flags |= KEL_VC_STATE_ENDED;
    kel_vc_End_awaitCore(s);
    return KEL_COM_OK;
  }
  *endStatus = KEL_VC_END_NORMAL;
  s->endStatus = KEL_VC_END_NORMAL;
  kel_com_Image* out = &s->outputImage;
  const int32_t W = out->width, H = out->height;
  const bool rotated = s->outputRotation == 90 || s->outputRotation == 270;

  kel_vc_EndInput in;
  in.mode = mode;
  in.directionCode = s->directionCode;
  in.width = W;
  in.height = H;
  in.frameExtent = rotated ? s->height : s->width;
  in.positionX = positionX;
  in.maxSweep = s->maxSweep;
  in.sweptAngle = s->sweptAngle;
  in.degreesPerPixel = s->canvasDegreesPerPixel;
  kel_vc_EndPlan plan;
  kel_vc_End_plan(&in, &plan);

  kel_com_Status result = KEL_COM_OK;
  bool closed = false;
  s->clipRect = *bounds;
  if (plan.considered) {
    s->sweptAngle = plan.sweptAngle;
    s->sweptAngleOut = plan.sweptAngle;
    s->closureRectA = plan.startStrip;
    s->closureRectB = plan.endStrip;
    if (plan.closure) {
      kel_com_Rect span = {0, 0, 0, 0};
      const kel_com_Status st =
          kel_vc_LoopClosure_run(&s->memCtx, &s->pool, &s->scheduler, out, &s->closureRectA, &s->closureRectB,
                                 kSearchPercent, 0, &s->closureOffset, &span);
      s->closureOffsetCopy = s->closureOffset;
      if (st == KEL_COM_OK) {
        *endStatus = KEL_VC_END_LOOP_CLOSED;
        s->endStatus = KEL_VC_END_LOOP_CLOSED;
        kel_vc_Finish_findContentBounds(&s->memCtx, &s->scheduler, &s->clipRect, out);
        s->clipRect.x0 = span.x0;
        s->clipRect.x1 = span.x1;
        closed = true;
      } else {
        // The closure leaves the output usable: finish it as an open sweep.
        result = st;
      }
    }
    if (!closed && W >= 1 && H >= 1) kel_vc_End_trim(&s->clipRect, &s->sweptAngle, s->aovy);
  } else {
    s->sweptAngleOut = s->sweptAngle;
  }

  if (s->nrStrength != 0) {
    kel_vc_Finish_denoise(&s->pool, &s->scheduler, &s->memCtx, &s->clipRect, out, kDenoiseRadius,
                          (double)s->nrStrength);
  }
  if (s->unsharpStrength != 0) {
    kel_vc_Finish_sharpen(&s->pool, &s->memCtx, &s->clipRect, out, kSharpenWide, kSharpenNarrow,
                          (double)s->unsharpStrength);
  }
  s->flags |= KEL_VC_STATE_ENDED;
  kel_vc_End_awaitCore(s);
  return result;
}

}  // extern "C"
