// The motion tracker: camera rotation per frame from the registration, the
// sensor or last rotation on failure, key-frame renewal and rollback.
#include "engine/registration/motion_tracker.h"

#include <stddef.h>
#include <string.h>

#include "common/base/math.h"
#include "engine/registration/camera.h"
#include "engine/registration/level_transform.h"

namespace {

double atan2Of(double y, double x) { return kel_com_Math_atan2(y, x); }

// out's matrix = the rotation with its three angles scaled by g.
void scaleAngles(kel_vc_Transform* out, const kel_vc_Mat3* r, double g) {
  const double a = r->m[7];
  const double root = kel_com_Math_sqrt(1.0 - a * a);
  const double c = root + 1e-16;
  const double first = atan2Of(-r->m[6] / c, r->m[8] / c);
  const double second = atan2Of(-a, root);
  const double third = atan2Of(-r->m[1] / c, r->m[4] / c);
  kel_vc_Transform z, x, y;
  kel_vc_Transform_setRotationZ(&z, g * third);
  kel_vc_Transform_setRotationX(&x, -g * second);
  kel_vc_Transform_setRotationY(&y, g * first);
  kel_vc_Transform p;
  kel_vc_Transform_multiply(&p, &z, &x);
  kel_vc_Transform_multiply(&p, &p, &y);
  memcpy(out->m, p.m, sizeof p.m);
}

void freeSnapshot(kel_vc_MotionTracker* t) {
  kel_com_Mem_free(t->ctx, t->snapshotBuffer);
  t->snapshotBuffer = NULL;
  t->snapshotBytes = 0;
  t->snapshotFlag = 0;
}

bool registers(const kel_vc_MotionTracker* t) { return t->mode == 0 || t->mode == 1; }

}  // namespace

extern "C" {

kel_com_Status kel_vc_MotionTracker_init(kel_vc_MotionTracker* tracker, kel_com_MemCtx* ctx) {
  if (tracker == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(tracker, 0, sizeof *tracker);
  tracker->ctx = ctx;
  tracker->viewAngleGain = 1.0;
  tracker->rotationGain = 1.0;
  return kel_vc_Registration_init(&tracker->registration, ctx);
}

kel_com_Status kel_vc_MotionTracker_destroy(kel_vc_MotionTracker* tracker) {
  if (tracker == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_Registration_destroy(&tracker->registration);
  freeSnapshot(tracker);
  return st;
}

kel_com_Status kel_vc_MotionTracker_configure(kel_vc_MotionTracker* tracker, int32_t width, int32_t height,
                                              double fov) {
  if (tracker == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Registration* reg = &tracker->registration;
  tracker->fov = reg->fov = fov;
  tracker->width = width;
  tracker->height = height;
  tracker->frameCount = 0;
  tracker->failureCount = 0;
  tracker->status = 0;
  tracker->externalRotation = NULL;
  reg->minLevel0Area = (int32_t)((int64_t)width * height > INT32_MAX ? INT32_MAX : (int64_t)width * height);
  // A new capture plans its levels afresh: its frames may be of another size
  // or registered at another scale than the last capture's.
  reg->levelScale = 0;
  reg->crop.x0 = reg->crop.y0 = reg->crop.x1 = reg->crop.y1 = 0;
  reg->standardizeLevel0 = 0;
  reg->inlierRatio = 0.65;
  reg->fitMode = KEL_VC_FIT_TWO_PASS;
  reg->pool = tracker->pool;
  reg->featuresPerLevel = 64;
  reg->solverType = KEL_VC_SOLVER_ROTATION;
  // The registration is configured again by the first frame; until then the
  // reference (and any snapshot of it) belongs to the last capture.
  reg->state = 0;
  freeSnapshot(tracker);
  kel_vc_Transform_setIdentity(&tracker->base);
  kel_vc_Transform_setIdentity(&tracker->last);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MotionTracker_addFrame(kel_vc_MotionTracker* tracker, const kel_com_Image* frame,
                                             const kel_vc_Transform* sensorRotation) {
  if (tracker == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  tracker->externalRotation = NULL;
  if (sensorRotation != NULL) {
    tracker->externalRotationCopy = *sensorRotation;
    tracker->externalRotation = &tracker->externalRotationCopy;
  }
  kel_vc_Registration* reg = &tracker->registration;
  // A frame that could not become the reference (an empty or tiny frame, or
  // one the extraction refused) leaves the registration without one: the
  // next frame tries again as the first.
  const bool first = tracker->frameCount == 0 || reg->state != 2;
  if (frame != NULL) {
    if (first) {
      if (registers(tracker)) {
        if (kel_vc_Registration_configure(reg, frame->width, frame->height) == KEL_COM_OK)
          kel_vc_Registration_setReference(reg, frame);
      }
      tracker->width = frame->width;
      tracker->height = frame->height;
    } else if (registers(tracker)) {
      kel_vc_Registration_estimate(reg, frame);
    }
  } else if (registers(tracker)) {
    reg->status |= KEL_VC_REG_FRAME_REFUSED;
  }
  tracker->frameCount += 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MotionTracker_getMotion(kel_vc_MotionTracker* tracker, kel_vc_Transform* out) {
  if (tracker == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  bool registered = false;
  if (registers(tracker)) {
    kel_vc_Transform h;
    int32_t status = 0;
    st |= kel_vc_Registration_getTransform(&tracker->registration, &h);
    st |= kel_vc_Registration_getStatus(&tracker->registration, &status);
    // A registration that could not run (not configured, no reference)
    // reports an error instead of status bits: it is a failure all the same.
    if (status == 0 && st != KEL_COM_OK) status = KEL_VC_REG_UNCONFIGURED;
    tracker->status = status;
    if (status != 0) {
      tracker->failureCount += 1;
    } else {
      kel_vc_Mat3 r;
      kel_vc_Camera_homographyToRotation(&r, &h, tracker->width, tracker->height, tracker->fov);
      memcpy(out->m, r.m, sizeof r.m);
      if (tracker->rotationGain != 1.0) scaleAngles(out, &r, tracker->rotationGain);
      tracker->last = *out;
      registered = true;
    }
  }
  if (!registered) *out = tracker->externalRotation != NULL ? *tracker->externalRotation : tracker->last;
  const double angles[3] = {out->angles[0], out->angles[1], out->angles[2]};
  kel_vc_Transform_multiply(out, out, &tracker->base);
  memcpy(out->angles, angles, sizeof angles);
  return st;
}

kel_com_Status kel_vc_MotionTracker_rebase(kel_vc_MotionTracker* tracker, const kel_com_Image*,
                                           const kel_vc_Transform* newBase) {
  if (tracker == NULL || newBase == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Registration* reg = &tracker->registration;
  if (registers(tracker) && reg->state == 2) {
    kel_com_Image* swap = reg->refLevels;
    reg->refLevels = reg->curLevels;
    reg->curLevels = swap;
    const int32_t rebuild = reg->rebuildOnReuse;
    reg->rebuildOnReuse = 0;
    kel_vc_Registration_setReference(reg, NULL);
    reg->rebuildOnReuse = rebuild;
  }
  const double* m = newBase->m;
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  // A determinant that is not positive has no real scale to 1: keep the
  // matrix as given rather than fill it with not-a-number.
  const double s = det > 0.0 ? kel_com_Math_pow(det, -1.0 / 3.0) : 1.0;
  for (int i = 0; i < 9; ++i) tracker->base.m[i] = m[i] * s;
  memcpy(tracker->base.angles, newBase->angles, sizeof newBase->angles);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MotionTracker_saveSnapshot(kel_vc_MotionTracker* tracker) {
  if (tracker == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (tracker->snapshotFlag) return KEL_COM_ERROR_BAD_STATE;
  int32_t size = 0;
  kel_com_Status st = kel_vc_Registration_getSnapshotSize(&tracker->registration, &size, 1);
  if (st != KEL_COM_OK) return st;
  freeSnapshot(tracker);
  tracker->snapshotBuffer = kel_com_Mem_malloc(tracker->ctx, (size_t)size);
  if (tracker->snapshotBuffer == NULL) return KEL_COM_ERROR_NO_MEMORY;
  tracker->snapshotBytes = size;
  st = kel_vc_Registration_writeSnapshot(&tracker->registration, tracker->snapshotBuffer, 1);
  if (st != KEL_COM_OK) {
    freeSnapshot(tracker);
    return st;
  }
  tracker->savedBase = tracker->base;
  tracker->savedExternalRotationCopy = tracker->externalRotationCopy;
  tracker->savedLast = tracker->last;
  tracker->snapshotFlag = 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MotionTracker_restoreSnapshot(kel_vc_MotionTracker* tracker) {
  if (tracker == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!tracker->snapshotFlag) return KEL_COM_OK;
  kel_com_Status st = KEL_COM_OK;
  if (tracker->snapshotBuffer != NULL) {
    kel_vc_Registration* reg = &tracker->registration;
    st = kel_vc_Registration_readSnapshot(reg, tracker->snapshotBuffer, tracker->snapshotBytes);
    if (st == KEL_COM_OK) {
      kel_vc_Transform_setIdentity(&reg->result);
      if (reg->coarseAgainstLast) st |= kel_com_Image_copy(&reg->coarsestKept, &reg->refLevels[reg->levelCount - 1]);
    }
  }
  tracker->base = tracker->savedBase;
  tracker->externalRotationCopy = tracker->savedExternalRotationCopy;
  tracker->last = tracker->savedLast;
  freeSnapshot(tracker);
  return st;
}

kel_com_Status kel_vc_MotionTracker_dropSnapshot(kel_vc_MotionTracker* tracker) {
  if (tracker == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeSnapshot(tracker);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MotionTracker_getRegistrationTransform(kel_vc_MotionTracker* tracker, kel_vc_Transform* out) {
  if (tracker == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Registration_getTransform(&tracker->registration, out);
}

int kel_vc_MotionTracker_lensUndistort(void* user, double* xOut, double* yOut, double x, double y, double width,
                                       double height, double invHalfDiagonal) {
  return (int)kel_vc_LensModel_undistortPoint(static_cast<const kel_vc_LensModel*>(user), xOut, yOut, x, y, width,
                                              height, invHalfDiagonal);
}

int kel_vc_MotionTracker_lensDistort(void* user, double* xOut, double* yOut, double x, double y, double width,
                                     double height, double invHalfDiagonal) {
  return (int)kel_vc_LensModel_distortPoint(static_cast<const kel_vc_LensModel*>(user), xOut, yOut, x, y, width,
                                            height, invHalfDiagonal);
}

kel_com_Status kel_vc_MotionTracker_setLensModel(kel_vc_MotionTracker* tracker, const kel_vc_LensModel* model) {
  if (tracker == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Registration* reg = &tracker->registration;
  if (model == NULL || model->n == 0 || model->tables == NULL) {
    reg->pointMapUser = NULL;
    reg->undistortFn = NULL;
    reg->distortFn = NULL;
  } else {
    reg->pointMapUser = const_cast<kel_vc_LensModel*>(model);
    reg->undistortFn = kel_vc_MotionTracker_lensUndistort;
    reg->distortFn = kel_vc_MotionTracker_lensDistort;
  }
  return KEL_COM_OK;
}

}  // extern "C"
