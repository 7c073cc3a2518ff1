// Motion-model values: slots per kind, parameter access, level and origin
// re-expressions, and the Q15 affine and quaternion payload arithmetic.
#include "engine/alignkit/motion_model.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"

namespace {

// The kinds group the numeric model types so that one switch picks both the payload a record uses
// and the slot set it gets.
enum Kind { kNone, kAffine, kHomography, kRotation };

// Types 2, 6, 14 and 24 use the Q15 affine payload, 8 and 18 the double homography, and 3 the
// quaternion. Any other number is kNone, which the kind switches below answer with
// KEL_COM_ERROR_BAD_ARGUMENT.
Kind kindOf(int32_t type) {
  switch (type) {
    case 2:
    case 6:
    case 14:
    case 24:
      return kAffine;
    case 8:
    case 18:
      return kHomography;
    case 3:
      return kRotation;
    default:
      return kNone;
  }
}

// Wrapping 64-bit arithmetic: the fixed-point forms keep low bits of sums
// whose exact value may leave the range, and that must not be undefined.
int64_t add64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
// The product of two 32-bit values always fits 64 bits, so only the sums need the wrapping add.
int64_t mul64(int32_t a, int32_t b) { return (int64_t)a * b; }
// Going through uint32_t keeps the value modulo 2^32; for example 0x180000000 becomes 0x80000000,
// read back as INT32_MIN.
int32_t low32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }
int32_t add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
int32_t sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

// Rotation matrix of the normalised quaternion; the angle slots are kept.
void quatToMatrix(kel_vc_QuatModel* m) {
  // q is laid out (x, y, z, w) with w last, as the (0, 0, 0, 1) identity shows. Only the matrix is
  // built from the normalised copy; m->q keeps whatever length the caller gave.
  const double* q = m->q;
  const double n = kel_com_Math_sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  double X = 0, Y = 0, Z = 0, W = 1;
  // A near-zero quaternion has no direction, so it yields the identity matrix instead of dividing
  // by almost nothing.
  if (n > 1e-8) {
    X = q[0] / n;
    Y = q[1] / n;
    Z = q[2] / n;
    W = q[3] / n;
  }
  double* r = m->matrix.m;
  // Row-major, with r[0..2] as the first row. Example: (0, 0, 0.7071, 0.7071) gives r[0] = 0, r[1]
  // = -1 and r[3] = 1, a quarter turn that takes the x axis to the y axis.
  r[0] = 1 - 2 * Y * Y - 2 * Z * Z;
  r[1] = 2 * X * Y - 2 * Z * W;
  r[2] = 2 * X * Z + 2 * Y * W;
  r[3] = 2 * X * Y + 2 * Z * W;
  r[4] = 1 - 2 * X * X - 2 * Z * Z;
  r[5] = 2 * Y * Z - 2 * X * W;
  r[6] = 2 * X * Z - 2 * Y * W;
  r[7] = 2 * Y * Z + 2 * X * W;
  r[8] = 1 - 2 * X * X - 2 * Y * Y;
}

// The three slots sets; the model's payload is its first field, so each slot
// hands the matching payload to its function.
void installAffine(kel_vc_MotionModel* m) {
  // Captureless lambdas convert to the plain function pointers the slots hold. The affine invert
  // and compose slots use the wide Q15 forms defined below.
  m->setIdentity = [](kel_vc_MotionModel* d) { return kel_vc_AffineQ15_setIdentity(&d->payload.affine); };
  m->invert = [](kel_vc_MotionModel* d, const kel_vc_MotionModel* s) {
    return kel_vc_AffineQ15_invertWide(&d->payload.affine, &s->payload.affine);
  };
  m->compose = [](kel_vc_MotionModel* d, const kel_vc_MotionModel* a, const kel_vc_MotionModel* b) {
    return kel_vc_AffineQ15_composeWide(&d->payload.affine, &a->payload.affine, &b->payload.affine);
  };
  m->mapPointInt = [](const kel_vc_MotionModel* s, int32_t* xo, int32_t* yo, int32_t x, int32_t y) {
    return kel_vc_AffineQ15_mapPoint(&s->payload.affine, xo, yo, x, y);
  };
  m->mapPointQ15 = [](const kel_vc_MotionModel* s, int32_t* xo, int32_t* yo, int32_t x, int32_t y) {
    return kel_vc_AffineQ15_mapPointQ15(&s->payload.affine, xo, yo, x, y);
  };
  m->mapVectorQ15 = [](const kel_vc_MotionModel* s, int32_t* ao, int32_t* bo, int32_t* co, int32_t a, int32_t b,
                       int32_t c) { return kel_vc_AffineQ15_mapVectorQ15(&s->payload.affine, ao, bo, co, a, b, c); };
}

void installHomography(kel_vc_MotionModel* m) {
  // Each slot forwards to the kel_vc_Transform function of the same name on the double 3x3
  // payload.
  m->setIdentity = [](kel_vc_MotionModel* d) { return kel_vc_Transform_setIdentity(&d->payload.homography); };
  m->invert = [](kel_vc_MotionModel* d, const kel_vc_MotionModel* s) {
    return kel_vc_Transform_invert(&d->payload.homography, &s->payload.homography);
  };
  m->compose = [](kel_vc_MotionModel* d, const kel_vc_MotionModel* a, const kel_vc_MotionModel* b) {
    return kel_vc_Transform_multiply(&d->payload.homography, &a->payload.homography, &b->payload.homography);
  };
  m->mapPointInt = [](const kel_vc_MotionModel* s, int32_t* xo, int32_t* yo, int32_t x, int32_t y) {
    return kel_vc_Transform_mapPointInt(&s->payload.homography, xo, yo, x, y);
  };
  m->mapPointQ15 = [](const kel_vc_MotionModel* s, int32_t* xo, int32_t* yo, int32_t x, int32_t y) {
    return kel_vc_Transform_mapPointQ15(&s->payload.homography, xo, yo, x, y);
  };
  m->mapVectorQ15 = [](const kel_vc_MotionModel* s, int32_t* ao, int32_t* bo, int32_t* co, int32_t a, int32_t b,
                       int32_t c) {
    return kel_vc_Transform_mapVectorQ15(&s->payload.homography, ao, bo, co, a, b, c);
  };
}

void installRotation(kel_vc_MotionModel* m) {
  m->setIdentity = [](kel_vc_MotionModel* d) { return kel_vc_QuatModel_setIdentity(&d->payload.rotation); };
  m->invert = [](kel_vc_MotionModel* d, const kel_vc_MotionModel* s) {
    return kel_vc_QuatModel_invert(&d->payload.rotation, &s->payload.rotation);
  };
  m->compose = [](kel_vc_MotionModel* d, const kel_vc_MotionModel* a, const kel_vc_MotionModel* b) {
    return kel_vc_QuatModel_compose(&d->payload.rotation, &a->payload.rotation, &b->payload.rotation);
  };
  // Both point slots of a rotation end in KEL_COM_ERROR_UNSUPPORTED, because
  // kel_vc_QuatModel_mapPointQ15 calls the Int form. Only the vector slot maps through the
  // rotation matrix.
  m->mapPointInt = [](const kel_vc_MotionModel* s, int32_t* xo, int32_t* yo, int32_t x, int32_t y) {
    return kel_vc_QuatModel_mapPointInt(&s->payload.rotation, xo, yo, x, y);
  };
  m->mapPointQ15 = [](const kel_vc_MotionModel* s, int32_t* xo, int32_t* yo, int32_t x, int32_t y) {
    return kel_vc_QuatModel_mapPointQ15(&s->payload.rotation, xo, yo, x, y);
  };
  m->mapVectorQ15 = [](const kel_vc_MotionModel* s, int32_t* ao, int32_t* bo, int32_t* co, int32_t a, int32_t b,
                       int32_t c) { return kel_vc_QuatModel_mapVectorQ15(&s->payload.rotation, ao, bo, co, a, b, c); };
}

// Scale-and-offset maps as values of either kind.
kel_com_Status homographyScale(kel_vc_Transform* t, double scale, double tx, double ty) {
  // The identity supplies the zero off-diagonal entries and m[8] = 1, so the result maps x to
  // scale * x + tx and y to scale * y + ty. The returned status is that of setIdentity.
  const kel_com_Status st = kel_vc_Transform_setIdentity(t);
  t->m[0] = t->m[4] = scale;
  t->m[2] = tx;
  t->m[5] = ty;
  return st;
}

kel_com_Status affineScale(kel_vc_AffineQ15* t, int32_t scale, int32_t tx, int32_t ty) {
  // The same map in Q15: a scale of 0x8000 is 1.0, and tx and ty are Q15 pixels.
  const kel_com_Status st = kel_vc_AffineQ15_setIdentity(t);
  t->a = t->d = scale;
  t->tx = tx;
  t->ty = ty;
  return st;
}

// out = L * M * R, evaluated right product first, for either payload kind.
kel_com_Status conjugate(kel_vc_Transform* out, const kel_vc_Transform& L, const kel_vc_Transform& M,
                         const kel_vc_Transform& R) {
  // R acts first. Because mr is a temporary, out may be the same object as M or R: both are read
  // before out is written. neighbourLevels relies on this when it conjugates m in place.
  kel_vc_Transform mr;
  kel_com_Status st = kel_vc_Transform_multiply(&mr, &M, &R);
  st |= kel_vc_Transform_multiply(out, &L, &mr);
  return st;
}

kel_com_Status conjugate(kel_vc_AffineQ15* out, const kel_vc_AffineQ15& L, const kel_vc_AffineQ15& M,
                         const kel_vc_AffineQ15& R) {
  // Each composeWide truncates to Q15, so the result can differ from the exact product in its last
  // bits. The statuses of both steps are ORed.
  kel_vc_AffineQ15 mr;
  kel_com_Status st = kel_vc_AffineQ15_composeWide(&mr, &M, &R);
  st |= kel_vc_AffineQ15_composeWide(out, &L, &mr);
  return st;
}

// Copies a rotation-kind record whole; the re-expressions leave rotations as
// they are.
kel_com_Status copyRotation(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src) {
  // The whole record goes across, slots and hooks included. The affine and homography paths, by
  // contrast, write only the payload.
  if (dst != src) *dst = *src;
  return KEL_COM_OK;
}

// The level map S (level -> full) and its inverse for factor s and offset o.
struct LevelMaps {
  kel_vc_Transform hS, hSinv;
  kel_vc_AffineQ15 aS, aSinv;
};

kel_com_Status levelMaps(LevelMaps* m, Kind kind, int32_t s, int32_t ox, int32_t oy) {
  if (kind == kHomography) {
    const double g = 0.5 / s - 0.5;
    kel_com_Status st = homographyScale(&m->hSinv, 1.0 / s, g - (double)ox / s, g - (double)oy / s);
    st |= homographyScale(&m->hS, (double)s, ox - g * s, oy - g * s);
    return st;
  }
  // The affine maps are the same ones built in Q15 with integer division, and ox, oy are whole
  // pixels. For s = 2: half = -0x2000 (-0.25), aSinv scales by 0x4000 (0.5), shift = 0x4000, so aS
  // is 2x + 0.5. For an s that does not divide 0x4000, the divisions truncate.
  const int32_t half = 0x4000 / s - 0x4000;
  kel_com_Status st = affineScale(&m->aSinv, 0x8000 / s, half - (ox * 32768) / s, half - (oy * 32768) / s);
  const int32_t shift = (0x4000 - 0x4000 / s) * s;
  st |= affineScale(&m->aS, s * 32768, shift + ox * 32768, shift + oy * 32768);
  return st;
}

kel_com_Status levelReexpress(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t s, int32_t ox,
                              int32_t oy, bool toFull) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Kind kind = kindOf(src->type);
  // s below 1 is rejected before anything divides by it. Rotations pass through unchanged,
  // whatever s and the offset are.
  if (kind == kNone || s < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kind == kRotation) return copyRotation(dst, src);
  LevelMaps maps;
  kel_com_Status st = levelMaps(&maps, kind, s, ox, oy);
  // toFull gives S M S^-1: a full point goes down to the level, through M, and back up. The other
  // direction gives S^-1 M S. M was copied first, so dst may be src. Only dst's payload is
  // written, not its type or slots.
  if (kind == kHomography) {
    const kel_vc_Transform M = src->payload.homography;
    st |= toFull ? conjugate(&dst->payload.homography, maps.hS, M, maps.hSinv)
                 : conjugate(&dst->payload.homography, maps.hSinv, M, maps.hS);
  } else {
    const kel_vc_AffineQ15 M = src->payload.affine;
    st |= toFull ? conjugate(&dst->payload.affine, maps.aS, M, maps.aSinv)
                 : conjugate(&dst->payload.affine, maps.aSinv, M, maps.aS);
  }
  return st;
}

// Neighbouring levels: D maps coarse to fine, x_fine = 2 x_coarse + 1.5.
// Finer is one step of D M D^-1; coarser is steps times D^-1 M D.
kel_com_Status neighbourLevels(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t steps, bool finer) {
  // Same argument rules and payload-only writes as levelReexpress. steps is the number of levels
  // to move.
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Kind kind = kindOf(src->type);
  if (kind == kNone) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kind == kRotation) return copyRotation(dst, src);
  kel_com_Status st = KEL_COM_OK;
  if (kind == kHomography) {
    kel_vc_Transform D, Dinv;
    // D is x -> 2x + 1.5 and Dinv is x -> 0.5x - 0.75, exact inverses of each other.
    st |= homographyScale(&D, 2.0, 1.5, 1.5);
    st |= homographyScale(&Dinv, 0.5, -0.75, -0.75);
    kel_vc_Transform m = src->payload.homography;
    // Each step conjugates m in place, one level per step. A steps value of zero or less leaves
    // the loop unrun and copies the payload unchanged.
    for (int32_t i = 0; i < steps; ++i) st |= finer ? conjugate(&m, D, m, Dinv) : conjugate(&m, Dinv, m, D);
    dst->payload.homography = m;
  } else {
    kel_vc_AffineQ15 D, Dinv;
    // Q15 forms of the same maps: 0x10000 is 2.0, 0xC000 is 1.5, 0x4000 is 0.5 and -0x6000 is
    // -0.75.
    st |= affineScale(&D, 0x10000, 0xC000, 0xC000);
    st |= affineScale(&Dinv, 0x4000, -0x6000, -0x6000);
    kel_vc_AffineQ15 m = src->payload.affine;
    for (int32_t i = 0; i < steps; ++i) st |= finer ? conjugate(&m, D, m, Dinv) : conjugate(&m, Dinv, m, D);
    dst->payload.affine = m;
  }
  // A plain copy (count <= 0) reports nothing of the identities that were set
  // up for no step.
  return steps > 0 ? st : KEL_COM_OK;
}


// The point (x / w) of a homogeneous Q15 coordinate, truncated toward zero;
// false for w = 0 or a quotient that does not fit 32 bits.
bool homogeneousQ15(int32_t* out, int64_t x, int64_t w) {
  // The range test is also false for NaN, so non-finite quotients fail too. Otherwise it admits
  // exactly the quotients whose truncation fits int32. Example: x = 0x18000 with w = 0x8000 (1.0)
  // gives 0x18000, that is 3.0 back.
  if (w == 0) return false;
  const double q = (double)x * 32768.0 / (double)w;
  if (!(q > -2147483649.0 && q < 2147483648.0)) return false;
  *out = (int32_t)q;
  return true;
}

// The hooked point maps: the homogeneous Q15 point through the pre-hook, the
// model's vector map and the post-hook (or the plain division).
kel_com_Status hookedMapQ15(const kel_vc_MotionModel* m, int32_t* xOut, int32_t* yOut, int32_t x, int32_t y,
                            int32_t w, int32_t e1, int32_t e2) {
  // Statuses are ORed. A failing pre-hook still lets the vector map run, but its status is
  // returned right after.
  kel_com_Status st = KEL_COM_OK;
  if (m->pointHookPre.fn != NULL) {
    int32_t hx = x, hy = y, hw = w;
    st |= m->pointHookPre.fn(m->pointHookPre.user, &hx, &hy, &hw, x, y, e1, e2);
    x = hx;
    y = hy;
    w = hw;
    // A point at infinity has no pixel position (the affine map divides by w).
    if (st == KEL_COM_OK && w == 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // W starts at 1.0 in Q15 because the affine vector map writes only its first two outputs. With W
  // = 0x8000, the division below returns X and Y unchanged.
  int32_t X = 0, Y = 0, W = 0x8000;
  st |= m->mapVectorQ15(m, &X, &Y, &W, x, y, w);
  if (st != KEL_COM_OK) return st;
  // A post-hook receives the homogeneous result and writes the outputs itself, in place of the
  // division.
  if (m->pointHookPost.fn != NULL) return m->pointHookPost.fn(m->pointHookPost.user, xOut, yOut, X, Y, W, e1, e2);
  int32_t ox, oy;
  if (!homogeneousQ15(&ox, X, W) || !homogeneousQ15(&oy, Y, W)) return KEL_COM_ERROR_BAD_ARGUMENT;
  *xOut = ox;
  *yOut = oy;
  return KEL_COM_OK;
}

kel_com_Status hookedPointQ15At(const kel_vc_MotionModel* m, int32_t* xOut, int32_t* yOut, int32_t x, int32_t y,
                                int32_t e1, int32_t e2) {
  return hookedMapQ15(m, xOut, yOut, x, y, 0x8000, e1, e2);
}

kel_com_Status hookedPointIntAt(const kel_vc_MotionModel* m, int32_t* xOut, int32_t* yOut, int32_t x, int32_t y,
                                int32_t e1, int32_t e2) {
  int32_t ox = 0, oy = 0;
  // Whole pixels enter as Q15 through an unsigned shift, which wraps instead of being undefined
  // for negative or large values.
  const kel_com_Status st = hookedMapQ15(m, &ox, &oy, (int32_t)((uint32_t)x << 15), (int32_t)((uint32_t)y << 15),
                                         0x8000, e1, e2);
  // Adding 0x4000 and shifting right rounds halves upward: 2.5 (0x14000) gives 3, and -2.5 gives
  // -2.
  if (st != KEL_COM_OK) return st;
  *xOut = add32(ox, 0x4000) >> 15;
  *yOut = add32(oy, 0x4000) >> 15;
  return KEL_COM_OK;
}

kel_com_Status hookedPointQ15(const kel_vc_MotionModel* m, int32_t* xOut, int32_t* yOut, int32_t x, int32_t y) {
  // These plain slot forms pass zero extras. The caller's extras reach the hooks through
  // mapPointQ15At and mapPointIntAt.
  return hookedPointQ15At(m, xOut, yOut, x, y, 0, 0);
}

kel_com_Status hookedPointInt(const kel_vc_MotionModel* m, int32_t* xOut, int32_t* yOut, int32_t x, int32_t y) {
  return hookedPointIntAt(m, xOut, yOut, x, y, 0, 0);
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_MotionModel_init(kel_vc_MotionModel* model, kel_vc_MotionModelType type) {
  if (model == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroing clears both hooks and every slot. An unknown type therefore leaves a record with its
  // type stored, no slots, and a bad-argument status.
  memset(model, 0, sizeof(*model));
  model->type = type;
  switch (kindOf(type)) {
    case kAffine:
      installAffine(model);
      return KEL_COM_OK;
    case kHomography:
      installHomography(model);
      return KEL_COM_OK;
    case kRotation:
      installRotation(model);
      return KEL_COM_OK;
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

kel_com_Status kel_vc_MotionModel_setParams(kel_vc_MotionModel* model, const void* params) {
  if (model == NULL || params == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  switch (kindOf(model->type)) {
    case kAffine:
      // Affine and homography params are the raw payload bytes. A rotation takes four doubles (x,
      // y, z, w) and rebuilds its matrix from them.
      memcpy(&model->payload.affine, params, sizeof(kel_vc_AffineQ15));
      return KEL_COM_OK;
    case kHomography:
      memcpy(&model->payload.homography, params, sizeof(kel_vc_Transform));
      return KEL_COM_OK;
    case kRotation: {
      double q[4];
      memcpy(q, params, sizeof(q));
      return kel_vc_QuatModel_setQuaternion(&model->payload.rotation, q);
    }
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

kel_com_Status kel_vc_MotionModel_getParams(const kel_vc_MotionModel* model, void* out) {
  if (model == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  switch (kindOf(model->type)) {
    case kAffine:
      memcpy(out, &model->payload.affine, sizeof(kel_vc_AffineQ15));
      return KEL_COM_OK;
    case kHomography:
      memcpy(out, &model->payload.homography, sizeof(kel_vc_Transform));
      return KEL_COM_OK;
    case kRotation:
      // For a rotation only the quaternion goes out, not the matrix, so setParams accepts what
      // getParams gives for each kind.
      memcpy(out, model->payload.rotation.q, 4 * sizeof(double));
      return KEL_COM_OK;
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

kel_com_Status kel_vc_MotionModel_setFromTransform(kel_vc_MotionModel* model, const kel_vc_Transform* t) {
  if (model == NULL || t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  switch (kindOf(model->type)) {
    // The affine payload keeps the first two rows divided by m[8]. m[6] and m[7] are not read.
    case kAffine:
      return kel_vc_AffineQ15_fromTransform(&model->payload.affine, t);
    case kHomography:
      model->payload.homography = *t;
      return KEL_COM_OK;
    case kRotation:
      return kel_vc_QuatModel_setFromTransform(&model->payload.rotation, t);
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

kel_com_Status kel_vc_MotionModel_levelToFull(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t s,
                                              int32_t ox, int32_t oy) {
  // s is the level's reduction factor (2 for a half-size level), and ox, oy are its offset in full
  // pixels; levelMaps builds the two maps.
  return levelReexpress(dst, src, s, ox, oy, true);
}

kel_com_Status kel_vc_MotionModel_fullToLevel(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t s,
                                              int32_t ox, int32_t oy) {
  return levelReexpress(dst, src, s, ox, oy, false);
}

kel_com_Status kel_vc_MotionModel_toFinerLevel(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src) {
  return neighbourLevels(dst, src, 1, true);
}

kel_com_Status kel_vc_MotionModel_toCoarserLevels(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src,
                                                  int32_t count) {
  return neighbourLevels(dst, src, count, false);
}

kel_com_Status kel_vc_MotionModel_translate(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t dx,
                                            int32_t dy) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  switch (kindOf(src->type)) {
    case kAffine: {
      kel_vc_AffineQ15 m = src->payload.affine;
      // dx and dy are Q15 pixels, added with wrapping. dst may be src, since m is a copy.
      m.tx = add32(m.tx, dx);
      m.ty = add32(m.ty, dy);
      dst->payload.affine = m;
      return KEL_COM_OK;
    }
    case kHomography: {
      kel_vc_Transform m = src->payload.homography;
      // dx / 32768 pixels, times m[8]: when the third row is (0, 0, m[8]), the mapped point moves
      // by exactly that many pixels after the division.
      m.m[2] += (m.m[8] * dx) * (1.0 / 32768.0);
      m.m[5] += (m.m[8] * dy) * (1.0 / 32768.0);
      dst->payload.homography = m;
      return KEL_COM_OK;
    }
    case kRotation:
      return copyRotation(dst, src);
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

kel_com_Status kel_vc_MotionModel_moveOrigin(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t px,
                                             int32_t py) {
  // For the affine and homography kinds, the result is out(x) = M(x + p) - p, with p = (px, py) in
  // Q15 pixels; the homography path converts p to pixels first.
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  switch (kindOf(src->type)) {
    case kAffine:
      return kel_vc_AffineQ15_moveOriginQ15(&dst->payload.affine, &src->payload.affine, px, py);
    case kHomography:
      return kel_vc_Transform_moveOrigin(&dst->payload.homography, &src->payload.homography, px * (1.0 / 32768.0),
                                         py * (1.0 / 32768.0));
    case kRotation:
      return copyRotation(dst, src);
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

kel_com_Status kel_vc_AffineQ15_composeWide(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* a,
                                            const kel_vc_AffineQ15* b) {
  if (dst == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AffineQ15 A = *a, B = *b;
  // Each entry is a Q15 dot product: the 64-bit sum is shifted right 15 (rounding toward minus
  // infinity) and its low 32 bits are kept. Example: 0x8000 * 0x8000 = 0x40000000, shifted to
  // 0x8000 (1.0). A and B are copies, so dst may alias a or b.
  dst->a = low32(add64(mul64(A.a, B.a), mul64(A.b, B.c)) >> 15);
  dst->b = low32(add64(mul64(A.a, B.b), mul64(A.b, B.d)) >> 15);
  dst->tx = add32(A.tx, low32(add64(mul64(A.a, B.tx), mul64(A.b, B.ty)) >> 15));
  dst->c = low32(add64(mul64(A.c, B.a), mul64(A.d, B.c)) >> 15);
  dst->d = low32(add64(mul64(A.c, B.b), mul64(A.d, B.d)) >> 15);
  dst->ty = add32(A.ty, low32(add64(mul64(A.c, B.tx), mul64(A.d, B.ty)) >> 15));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_invertWide(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AffineQ15 s = *src;
  // 128-bit numerators: the same quotients wherever the 64-bit forms fit, and
  // no undefined overflow where they would not.
  typedef __int128 W;
  // det is in Q30, since it is a product of two Q15 entries.
  const W det = (W)s.a * s.d - (W)s.b * s.c;
  if (det == 0) {
    kel_vc_AffineQ15_setIdentity(dst);
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // Multiplying a Q15 entry by 2^30 and dividing by the Q30 det leaves Q15. Example: a = d =
  // 0x10000 (2.0) and b = c = 0 give det = 2^32 and a' = 0x4000 (0.5). All quotients truncate
  // toward zero.
  const W one = (W)1 << 30;
  dst->a = low32((int64_t)(((W)s.d * one) / det));
  dst->b = low32((int64_t)(-(((W)s.b * one) / det)));
  dst->c = low32((int64_t)(-(((W)s.c * one) / det)));
  dst->d = low32((int64_t)(((W)s.a * one) / det));
  // Example: with tx = 0x8000 (1 pixel) and the scale 2 above, tx' = -(2^16 * 2^15 * 2^15) / 2^32
  // = -0x4000. So the inverse of 2x + 1 is 0.5x - 0.5.
  dst->tx = low32((int64_t)((((W)s.b * s.ty - (W)s.d * s.tx) * 32768) / det));
  dst->ty = low32((int64_t)(-((((W)s.a * s.ty - (W)s.c * s.tx) * 32768) / det)));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_mapPointQ15(const kel_vc_AffineQ15* a, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y) {
  if (a == NULL || xOut == NULL || yOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Output = t + (A p) >> 15, all in Q15 pixels, with the same wrapping rules as composeWide.
  const int32_t xo = add32(a->tx, low32(add64(mul64(a->a, x), mul64(a->b, y)) >> 15));
  const int32_t yo = add32(a->ty, low32(add64(mul64(a->c, x), mul64(a->d, y)) >> 15));
  *xOut = xo;
  *yOut = yo;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_mapVectorQ15(const kel_vc_AffineQ15* m, int32_t* aOut, int32_t* bOut, int32_t* cOut,
                                             int32_t a, int32_t b, int32_t c) {
  (void)cOut;
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // c is the Q15 weight, so a and b are divided by c / 32768. With c = 0x8000, x equals a. cOut is
  // left as the caller set it.
  const int32_t x = kel_com_Arm_doubleToInt32((a * 32768.0) / c);
  const int32_t y = kel_com_Arm_doubleToInt32((b * 32768.0) / c);
  return kel_vc_AffineQ15_mapPointQ15(m, aOut, bOut, x, y);
}

kel_com_Status kel_vc_AffineQ15_fromTransform(kel_vc_AffineQ15* a, const kel_vc_Transform* t) {
  if (a == NULL || t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* m = t->m;
  const double w = m[8];
  // Dividing each entry by m[8] first normalises the matrix, so a homography scaled by any nonzero
  // factor gives the same Q15 affine.
  a->a = kel_com_Arm_doubleToInt32(m[0] * 32768.0 / w);
  a->b = kel_com_Arm_doubleToInt32(m[1] * 32768.0 / w);
  a->tx = kel_com_Arm_doubleToInt32(m[2] * 32768.0 / w);
  a->c = kel_com_Arm_doubleToInt32(m[3] * 32768.0 / w);
  a->d = kel_com_Arm_doubleToInt32(m[4] * 32768.0 / w);
  a->ty = kel_com_Arm_doubleToInt32(m[5] * 32768.0 / w);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_toTransform(kel_vc_Transform* t, const kel_vc_AffineQ15* a) {
  if (t == NULL || a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AffineQ15 s = *a;
  // setIdentity provides the bottom row (0, 0, 1); the six Q15 entries become doubles in pixels.
  const kel_com_Status st = kel_vc_Transform_setIdentity(t);
  const double k = 1.0 / 32768.0;
  t->m[0] = s.a * k;
  t->m[1] = s.b * k;
  t->m[2] = s.tx * k;
  t->m[3] = s.c * k;
  t->m[4] = s.d * k;
  t->m[5] = s.ty * k;
  return st;
}

kel_com_Status kel_vc_AffineQ15_moveOriginQ15(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* a, int32_t px,
                                              int32_t py) {
  if (dst == NULL || a == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_AffineQ15 to, back;
  // to is x + p and back is x - p, both in Q15 with wrapping negation.
  kel_com_Status st = affineScale(&to, 0x8000, px, py);
  st |= affineScale(&back, 0x8000, sub32(0, px), sub32(0, py));
  const kel_vc_AffineQ15 M = *a;
  return st | conjugate(dst, back, M, to);
}

kel_com_Status kel_vc_Transform_moveOrigin(kel_vc_Transform* dst, const kel_vc_Transform* h, double px, double py) {
  if (dst == NULL || h == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform to, back;
  kel_com_Status st = homographyScale(&to, 1.0, px, py);
  st |= homographyScale(&back, 1.0, -px, -py);
  const kel_vc_Transform M = *h;
  return st | conjugate(dst, back, M, to);
}

kel_com_Status kel_vc_Transform_divideByM22(kel_vc_Transform* dst, const kel_vc_Transform* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst != src) *dst = *src;
  // w is read once before the loop; the last pass divides m[8] by itself to 1, so reading it
  // inside the loop would change the divisor mid-way.
  const double w = dst->m[8];
  for (int i = 0; i < 9; ++i) dst->m[i] /= w;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Transform_mapVectorQ15(const kel_vc_Transform* t, int32_t* aOut, int32_t* bOut, int32_t* cOut,
                                             int32_t a, int32_t b, int32_t c) {
  if (t == NULL || aOut == NULL || bOut == NULL || cOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double k = 1.0 / 32768.0;
  double u, v, w;
  // Q15 inputs become doubles and the results go back to Q15. The outputs are written even when
  // the map reports a failure status.
  const kel_com_Status st = kel_vc_Transform_mapVector(t, &u, &v, &w, a * k, b * k, c * k);
  *aOut = kel_com_Arm_doubleToInt32(u * 32768.0);
  *bOut = kel_com_Arm_doubleToInt32(v * 32768.0);
  *cOut = kel_com_Arm_doubleToInt32(w * 32768.0);
  return st;
}

kel_com_Status kel_vc_QuatModel_setIdentity(kel_vc_QuatModel* m) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  m->q[0] = m->q[1] = m->q[2] = 0;
  m->q[3] = 1;
  return kel_vc_Transform_setIdentity(&m->matrix);
}

kel_com_Status kel_vc_QuatModel_setQuaternion(kel_vc_QuatModel* m, const double q[4]) {
  if (m == NULL || q == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // memmove allows q to point into m->q itself.
  memmove(m->q, q, sizeof(m->q));
  quatToMatrix(m);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_QuatModel_invert(kel_vc_QuatModel* dst, const kel_vc_QuatModel* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Negating x, y and z gives the conjugate. Because quatToMatrix normalises, the matrix is the
  // inverse rotation even for a quaternion that is not unit length.
  const double q[4] = {-src->q[0], -src->q[1], -src->q[2], src->q[3]};
  return kel_vc_QuatModel_setQuaternion(dst, q);
}

kel_com_Status kel_vc_QuatModel_compose(kel_vc_QuatModel* dst, const kel_vc_QuatModel* a, const kel_vc_QuatModel* b) {
  if (dst == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double x1 = a->q[0], y1 = a->q[1], z1 = a->q[2], w1 = a->q[3];
  const double x2 = b->q[0], y2 = b->q[1], z2 = b->q[2], w2 = b->q[3];
  // The Hamilton product a * b in the (x, y, z, w) layout. The result is not renormalised; only
  // the matrix uses a normalised copy.
  const double q[4] = {w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2, w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2,
                       w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2, w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2};
  return kel_vc_QuatModel_setQuaternion(dst, q);
}

kel_com_Status kel_vc_QuatModel_mapPointInt(const kel_vc_QuatModel* m, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y) {
  (void)m, (void)xOut, (void)yOut, (void)x, (void)y;
  return KEL_COM_ERROR_UNSUPPORTED;
}

kel_com_Status kel_vc_QuatModel_mapPointQ15(const kel_vc_QuatModel* m, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y) {
  return kel_vc_QuatModel_mapPointInt(m, xOut, yOut, x, y);
}

kel_com_Status kel_vc_QuatModel_mapVectorQ15(const kel_vc_QuatModel* m, int32_t* aOut, int32_t* bOut, int32_t* cOut,
                                             int32_t a, int32_t b, int32_t c) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Transform_mapVectorQ15(&m->matrix, aOut, bOut, cOut, a, b, c);
}

kel_com_Status kel_vc_QuatModel_setFromTransform(kel_vc_QuatModel* m, const kel_vc_Transform* t) {
  if (m == NULL || t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* r = t->m;
  const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                     r[2] * (r[3] * r[7] - r[4] * r[6]);
  double q[4] = {0, 0, 0, 1};
  if (det > 0) {
    // The cube root of det divides out a uniform scale, so s * R yields the quaternion of R. A det
    // of zero or less falls back to the identity quaternion.
    const double s = kel_com_Math_pow(det, 1.0 / 3.0);
    const double d0 = r[0] / s, d1 = r[4] / s, d2 = r[8] / s;
    auto half = [](double v) { return 0.5 * kel_com_Math_sqrt(v > 0 ? v : 0); };
    // The diagonal gives each component's magnitude. Example: a quarter turn about z has diagonal
    // (0, 0, 1), giving q[2] = q[3] = 0.7071 and q[0] = q[1] = 0.
    q[0] = half(1 + d0 - d1 - d2);
    q[1] = half(1 - d0 + d1 - d2);
    q[2] = half(1 - d0 - d1 + d2);
    q[3] = half(1 + d0 + d1 + d2);
    // w stays non-negative, and each other sign follows an off-diagonal difference: r[7] - r[5] =
    // 4xw, r[2] - r[6] = 4yw, r[3] - r[1] = 4zw.
    if (r[7] < r[5]) q[0] = -q[0];
    if (r[6] > r[2]) q[1] = -q[1];
    if (r[1] > r[3]) q[2] = -q[2];
  }
  return kel_vc_QuatModel_setQuaternion(m, q);
}

kel_com_Status kel_vc_FeatureList_copyItems(kel_vc_FeatureList* dst, const kel_vc_FeatureList* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // dst->items must have room for src->count features. Overlapping lists are allowed. A count of
  // zero or less copies no bytes but is still stored.
  if (src->count > 0) memmove(dst->items, src->items, (size_t)src->count * sizeof(kel_vc_Feature));
  dst->count = src->count;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MotionModel_setPointHooks(kel_vc_MotionModel* model, void* preUser, kel_vc_PointHookPreFn preHook,
                                               void* postUser, kel_vc_PointHookPostFn postHook) {
  if (model == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The hooks are stored in any case. Clearing both later does not restore the earlier point
  // slots; the hooked maps then run the vector map and the plain division.
  model->pointHookPre.user = preUser;
  model->pointHookPre.fn = preHook;
  model->pointHookPost.user = postUser;
  model->pointHookPost.fn = postHook;
  // Only a model with a vector map can be hooked; the hooked maps go through it.
  if ((preHook != NULL || postHook != NULL) && model->mapVectorQ15 != NULL) {
    model->mapPointInt = hookedPointInt;
    model->mapPointQ15 = hookedPointQ15;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MotionModel_mapPointQ15At(const kel_vc_MotionModel* model, int32_t* xOut, int32_t* yOut,
                                               int32_t x, int32_t y, int32_t extra1, int32_t extra2) {
  if (model == NULL || model->mapPointQ15 == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The extras reach a hook only when the slot is the hooked one; any other slot never sees them.
  if (model->mapPointQ15 == hookedPointQ15) return hookedPointQ15At(model, xOut, yOut, x, y, extra1, extra2);
  return model->mapPointQ15(model, xOut, yOut, x, y);
}

kel_com_Status kel_vc_MotionModel_mapPointIntAt(const kel_vc_MotionModel* model, int32_t* xOut, int32_t* yOut,
                                               int32_t x, int32_t y, int32_t extra1, int32_t extra2) {
  if (model == NULL || model->mapPointInt == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (model->mapPointInt == hookedPointInt) return hookedPointIntAt(model, xOut, yOut, x, y, extra1, extra2);
  return model->mapPointInt(model, xOut, yOut, x, y);
}

kel_com_Status kel_vc_Q15_homogeneousToPoint(int32_t* out, int32_t x, int32_t w) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Here x and w are 32-bit, widened for the same quotient and range rules as the hooked maps.
  return homogeneousQ15(out, x, w) ? KEL_COM_OK : KEL_COM_ERROR_BAD_ARGUMENT;
}

}  // extern "C"
