// Result queries of the multi-image aligner and the models a caller imposes:
// models leave at full resolution and enter from it.
#include <stddef.h>
#include <string.h>

#include "common/base/math.h"
#include "engine/alignkit/aligner_internal.h"
#include "engine/alignkit/rotation_fit.h"

namespace {

bool ready(const kel_vc_MultiAligner* a) { return a->configured != 0; }

// The model value of the aligner's type as a transform.
kel_com_Status valueToTransform(const kel_vc_MotionModel& m, kel_vc_Transform* out) {
  switch (m.type) {
    case 2:
    case 6:
    case 14:
    case 24:
      return kel_vc_AffineQ15_toTransform(out, &m.payload.affine);
    case 8:
    case 18:
      *out = m.payload.homography;
      return KEL_COM_OK;
    case 3: {
      const double* q = m.payload.rotation.q;
      const double n = kel_com_Math_sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      kel_vc_Quat unit = {0, 0, 0, 1};
      if (n > 1e-8) unit = kel_vc_Quat{q[0] / n, q[1] / n, q[2] / n, q[3] / n};
      kel_vc_Transform_setIdentity(out);
      return kel_vc_Quat_toMat3(reinterpret_cast<kel_vc_Mat3*>(out->m), &unit);
    }
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

// scratch to full resolution, then out.
kel_com_Status emit(kel_vc_MultiAligner* a, void* out) {
  kel_com_Status st = kel_vc_MotionModel_levelToFull(&a->scratch, &a->scratch, a->settings.downscale, 0, 0);
  if (st != KEL_COM_OK) return st;
  return kel_vc_MotionModel_getParams(&a->scratch, out);
}

kel_com_Status nodeModel(kel_vc_MultiAligner* a, int32_t i) {
  kel_com_Status st = kel_aligner::nodeWithoutPlacement(a, 0, i, &a->scratch);
  if (st != KEL_COM_OK) return st;
  if (!a->settings.keepReference) st = a->scratch.compose(&a->scratch, &a->scratch, &a->chainPrevious);
  return st;
}

kel_com_Status motionModel(kel_vc_MultiAligner* a, int32_t age) {
  const int32_t n = a->imageCount;
  kel_com_Status st = a->scratch.invert(&a->scratch, &a->models[n - 2 - age]);
  if (st != KEL_COM_OK) return st;
  return a->scratch.compose(&a->scratch, &a->models[n - 1 - age], &a->scratch);
}

// A model value of the aligner's type (NULL: identity) at level 0, inverted.
kel_com_Status levelValue(kel_vc_MultiAligner* a, kel_vc_MotionModel* L, const void* v, const kel_vc_Transform* t) {
  *L = a->scratch;
  kel_com_Status st = L->setIdentity(L);
  if (v != NULL) st |= kel_vc_MotionModel_setParams(L, v);
  if (t != NULL) st |= kel_vc_MotionModel_setFromTransform(L, t);
  if (st != KEL_COM_OK) return st;
  st = kel_vc_MotionModel_fullToLevel(L, L, a->settings.downscale, 0, 0);
  if (st != KEL_COM_OK) return st;
  return L->invert(L, L);
}

kel_com_Status setCurrent(kel_vc_MultiAligner* a, const void* v, const kel_vc_Transform* t) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!ready(a) || !a->settings.keepReference) return KEL_COM_ERROR_BAD_STATE;
  kel_vc_MotionModel L;
  kel_com_Status st = levelValue(a, &L, v, t);
  if (st != KEL_COM_OK) return st;
  kel_vc_MotionModel& sc = a->scratch;
  st = sc.invert(&sc, &a->models[0]);
  st |= sc.compose(&sc, &sc, &L);
  if (st != KEL_COM_OK) return st;
  a->models[0] = L;
  for (int32_t i = 1; i < a->imageCount; ++i) {
    if ((st = a->models[i].compose(&a->models[i], &a->models[i], &sc)) != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

kel_com_Status rebase(kel_vc_MultiAligner* a, const void* v, const kel_vc_Transform* t) {
  if (a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!ready(a)) return KEL_COM_ERROR_BAD_STATE;
  kel_vc_MotionModel L;
  kel_com_Status st = levelValue(a, &L, v, t);
  if (st != KEL_COM_OK) return st;
  for (int32_t i = 0; i < a->imageCount; ++i) {
    if ((st = a->models[i].compose(&a->models[i], &a->models[i], &L)) != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_MultiAligner_getStatus(const kel_vc_MultiAligner* a, int32_t* out) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = (int32_t)a->status;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MultiAligner_getQuality(const kel_vc_MultiAligner* a, int32_t* out) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = a->quality;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MultiAligner_getModelAt(kel_vc_MultiAligner* a, void* out, int32_t age) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!ready(a)) return KEL_COM_ERROR_BAD_STATE;
  if (age < 0 || age > a->imageCount - 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = nodeModel(a, a->imageCount - 1 - age);
  return st != KEL_COM_OK ? st : emit(a, out);
}

kel_com_Status kel_vc_MultiAligner_getCurrentModel(kel_vc_MultiAligner* a, void* out) {
  return kel_vc_MultiAligner_getModelAt(a, out, 0);
}

kel_com_Status kel_vc_MultiAligner_getMotionAt(kel_vc_MultiAligner* a, void* out, int32_t age) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!ready(a)) return KEL_COM_ERROR_BAD_STATE;
  if (age < 0 || age > a->imageCount - 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = motionModel(a, age);
  return st != KEL_COM_OK ? st : emit(a, out);
}

kel_com_Status kel_vc_MultiAligner_getLastMotion(kel_vc_MultiAligner* a, void* out) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!ready(a)) return KEL_COM_ERROR_BAD_STATE;
  if (a->imageCount < 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = a->scratch.invert(&a->scratch, &a->models[a->imageCount - 2]);
  return st != KEL_COM_OK ? st : emit(a, out);
}

kel_com_Status kel_vc_MultiAligner_getCurrentTransform(kel_vc_MultiAligner* a, kel_vc_Transform* out) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_MotionModelPayload v;
  kel_com_Status st = kel_vc_MultiAligner_getModelAt(a, &v, 0);
  if (st != KEL_COM_OK) return st;
  return valueToTransform(a->scratch, out);
}

kel_com_Status kel_vc_MultiAligner_getLastMotionTransform(kel_vc_MultiAligner* a, kel_vc_Transform* out) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_MotionModelPayload v;
  kel_com_Status st = kel_vc_MultiAligner_getLastMotion(a, &v);
  if (st != KEL_COM_OK) return st;
  return valueToTransform(a->scratch, out);
}

kel_com_Status kel_vc_MultiAligner_getMotionTransformAt(kel_vc_MultiAligner* a, kel_vc_Transform* out, int32_t age) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_MotionModelPayload v;
  kel_com_Status st = kel_vc_MultiAligner_getMotionAt(a, &v, age);
  if (st != KEL_COM_OK) return st;
  return valueToTransform(a->scratch, out);
}

kel_com_Status kel_vc_MultiAligner_getLevelImages(kel_vc_MultiAligner* a, kel_com_Image** out, int32_t age) {
  if (a == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!ready(a)) return KEL_COM_ERROR_BAD_STATE;
  if (age < 0 || age > a->imageCount - 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = a->slots[a->imageCount - 1 - age].levelImages;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MultiAligner_setCurrentModel(kel_vc_MultiAligner* a, const void* v) {
  return setCurrent(a, v, NULL);
}

kel_com_Status kel_vc_MultiAligner_setCurrentTransform(kel_vc_MultiAligner* a, const kel_vc_Transform* t) {
  return setCurrent(a, NULL, t);
}

kel_com_Status kel_vc_MultiAligner_rebaseModel(kel_vc_MultiAligner* a, const void* v) { return rebase(a, v, NULL); }

kel_com_Status kel_vc_MultiAligner_rebaseTransform(kel_vc_MultiAligner* a, const kel_vc_Transform* t) {
  return rebase(a, NULL, t);
}

kel_com_Status kel_vc_MultiAligner_setNextPrior(kel_vc_MultiAligner* a, const kel_vc_Transform* t) {
  if (a == NULL || t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = kel_vc_Transform_invert(&a->nextPrior, t);
  double* m = a->nextPrior.m;
  const double d = m[8];
  if (d != 0.0) {
    for (int k = 0; k < 8; ++k) m[k] /= d;
    m[8] = 1.0;
  }
  return st;
}

}  // extern "C"
