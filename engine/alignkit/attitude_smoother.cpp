// Attitude smoother: ring of frame states, lagged corrections, output.
#include "engine/alignkit/attitude_smoother.h"

#include <string.h>

#include "common/base/math.h"

namespace {

inline double absd(double v) { return v < 0 ? -v : v; }

kel_vc_AttitudeState& at(kel_vc_AttitudeSmoother* s, int32_t k) {
  // Slot of the frame k steps from the current one; the outer modulo maps negative k into range
  // because C++ % keeps the sign: frame 2 with k = -4 gives -2, which becomes KEL_VC_ATTITUDE_RING
  // - 2.
  return s->states[((s->frame + k) % KEL_VC_ATTITUDE_RING + KEL_VC_ATTITUDE_RING) % KEL_VC_ATTITUDE_RING];
}

void clearState(kel_vc_AttitudeState* st, kel_com_MemCtx* ctx) {
  // The old sample copy is freed with the context stored in the slot before the slot is zeroed for
  // reuse.
  if (st->samples != NULL) kel_com_Mem_free(st->ctx, st->samples);
  memset(st, 0, sizeof *st);
  st->ctx = ctx;
}

// Unit vector, or the vector itself when its length is next to zero.
void unit(double out[3], const double v[3]) {
  const double n2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const double n = n2 < 1e-16 ? 1.0 : kel_com_Math_sqrt(n2);
  for (int i = 0; i < 3; ++i) out[i] = v[i] / n;
}

kel_vc_Mat3 matOf(const kel_vc_Quat& q) {
  kel_vc_Mat3 m;
  kel_vc_Quat_toMat3(&m, &q);
  return m;
}

// Returns the quaternion of the transpose of m; each matrix from the angle routines or a rotation
// fit passes through here before it becomes an attitude.
kel_vc_Quat quatOfTransposed(const kel_vc_Mat3& m) {
  kel_vc_Mat3 t;
  kel_vc_Quat q;
  kel_vc_Mat3_transpose(&t, &m);
  kel_vc_Mat3_toQuat(&q, &t);
  return q;
}

// The rotation of one gyro sample, or false when it is skipped.
bool stepOf(const double* r, const double bias[3], kel_vc_Quat* d) {
  // r holds the rate x, y, z and half the step in seconds. The negated tests also reject NaN; a
  // zero rate, or a half step outside [0, 0.1], is skipped. n·h is the half angle, so d turns by n
  // times the full step about the negated rate axis.
  const double w[3] = {r[0] - bias[0], r[1] - bias[1], r[2] - bias[2]};
  const double n = kel_com_Math_sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  const double h = r[3];
  if (!(n >= 1e-16) || !(h >= 0.0 && h <= 0.1)) return false;
  const double sn = kel_com_Math_sin(n * h);
  d->x = -w[0] / n * sn;
  d->y = -w[1] / n * sn;
  d->z = -w[2] / n * sn;
  d->w = kel_com_Math_cos(n * h);
  return true;
}

kel_vc_Quat integrated(const kel_vc_AttitudeState& st, kel_vc_Quat q, const double bias[3]) {
  kel_vc_AttitudeState_integrateGyro(&st, &q, bias);
  return q;
}

double frobenius2(const kel_vc_Mat3& a, const kel_vc_Mat3& b) {
  double s = 0;
  for (int i = 0; i < 9; ++i) s += (a.m[i] - b.m[i]) * (a.m[i] - b.m[i]);
  return s;
}

// Nudges the bias of the newest frame towards the value with which the
// replay of frame f - 3 follows its gravity-corrected attitudes.
void refineBias(kel_vc_AttitudeSmoother* s) {
  kel_vc_AttitudeState& s3 = at(s, -3);
  kel_vc_AttitudeState& s4 = at(s, -4);
  double* b = at(s, 0).bias;
  double c[3] = {0, 0, 0};
  double H = 0;
  // H sums the half steps, which is half the frame's duration; E counts in the same units, so E /
  // H runs from 0 to 1.
  for (int32_t i = 0; i < s3.sampleCount; ++i) H += s3.samples[4 * i + 3];
  kel_vc_Quat qa = s4.tiltCorrected, qb = s3.tiltCorrected, p = s4.attitude;
  // q and -q are the same rotation; flipping qa into the hemisphere of qb keeps the interpolation
  // from passing near zero.
  if (qa.w * qb.w < 0) qa = {-qa.x, -qa.y, -qa.z, -qa.w};
  double E = 0;
  // Without duration there is no interpolation target.
  if (s3.sampleCount > 0 && H > 0) {
    for (int32_t i = 0; i < s3.sampleCount; ++i) {
      const double* r = &s3.samples[4 * i];
      kel_vc_Quat d;
      if (!stepOf(r, b, &d)) continue;
      const double h = r[3];
      E += h;
      // The target moves linearly from frame -4's gravity-corrected attitude at E = 0 to frame
      // -3's at E = H; skipped samples add nothing to E.
      kel_vc_Quat t = {(E * qb.x + (H - E) * qa.x) / H, (E * qb.y + (H - E) * qa.y) / H,
                       (E * qb.z + (H - E) * qa.z) / H, (E * qb.w + (H - E) * qa.w) / H};
      kel_vc_Quat_normalize(&t, &t);
      // p is advanced by one gyro step and compared with t; setting p to t afterwards keeps each
      // step's error local to that step.
      kel_vc_Quat_multiply(&p, &p, &d);
      if (h > 1e-16) {
        kel_vc_Quat pc, e;
        kel_vc_Quat_conjugate(&pc, &p);
        kel_vc_Quat_multiply(&e, &pc, &t);
        const kel_vc_Mat3 Re = matOf(e), Rd = matOf(d);
        double D[9];
        for (int k = 0; k < 9; ++k) D[k] = Re.m[k] - Rd.m[k];
        const double x = d.x, y = d.y, z = d.z;
        // w is rebuilt as the nonnegative scalar of the unit quaternion d, so the derivatives
        // below follow w through the chain rule with dw = -x / w.
        const double w = kel_com_Math_sqrt(1 - x * x - y * y - z * z);
        // Partial derivatives of the rotation matrix by x, y, z and w.
        const double P[4][9] = {{0, 2 * y, 2 * z, 2 * y, -4 * x, -2 * w, 2 * z, 2 * w, -4 * x},
                                {-4 * y, 2 * x, 2 * w, 2 * x, 0, 2 * z, -2 * w, 2 * z, -4 * y},
                                {-4 * z, -2 * w, 2 * x, 2 * w, -4 * z, 2 * y, 2 * x, 2 * y, 0},
                                {0, -2 * z, 2 * y, 2 * z, 0, -2 * x, -2 * y, 2 * x, 0}};
        const double comp[3] = {x, y, z};
        // Each component sums D weighted by the signs of its Jacobian entries; the sum counts only
        // when the entries' absolute values add up to more than 1.
        for (int a = 0; a < 3; ++a) {
          const double dw = -comp[a] / w;
          double sa = 0, ga = 0;
          for (int k = 0; k < 9; ++k) {
            const double J = P[a][k] + P[3][k] * dw;
            if (!(absd(J) >= 1e-16)) continue;  // NaN too
            sa += absd(J);
            ga += (J > 0 ? 1.0 : -1.0) * D[k];
          }
          if (sa > 1) c[a] += ga;
        }
      }
      p = t;
    }
  }
  for (int a = 0; a < 3; ++a) {
    // Up to rounding the new value is b + c / 10; it is accepted only when it moves b by less than
    // 0.1. Example: c = 0.05 changes b by 0.005 and is kept; c = 2 would change it by 0.2 and is
    // rejected.
    const double nb = 0.99 * b[a] + 0.010000000000000009 * (b[a] + c[a] / 0.1000000000000001);
    if (absd(nb - b[a]) < 0.1) b[a] = nb;
  }
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_AttitudeSmoother_init(kel_vc_AttitudeSmoother* s, kel_com_MemCtx* ctx) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(s, 0, sizeof *s);
  s->ctx = ctx;
  // The context is also stored in every state so clearState frees sample copies with it.
  for (kel_vc_AttitudeState& st : s->states) st.ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeSmoother_reset(kel_vc_AttitudeSmoother* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (kel_vc_AttitudeState& st : s->states) clearState(&st, s->ctx);
  // Because the filter's start calls this, a bias mode set through the filter before start is
  // replaced by 1 here and reaches the smoother only through a later setBiasMode.
  s->biasMode = s->previousBiasMode = 1;
  s->frame = 0;
  memset(s->magneticSum, 0, sizeof s->magneticSum);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeSmoother_destroy(kel_vc_AttitudeSmoother* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Only the per-frame sample copies are freed; frame and attitude keep their values.
  for (kel_vc_AttitudeState& st : s->states) {
    if (st.samples != NULL) kel_com_Mem_free(st.ctx, st.samples);
    st.samples = NULL;
    st.sampleCount = 0;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeState_integrateGyro(const kel_vc_AttitudeState* st, kel_vc_Quat* q,
                                                  const double bias[3]) {
  if (st == NULL || q == NULL || bias == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Right-multiplies q by each accepted sample step in order; skipped samples and an empty frame
  // leave q unchanged.
  for (int32_t i = 0; i < st->sampleCount; ++i) {
    kel_vc_Quat d;
    if (stepOf(&st->samples[4 * i], bias, &d)) kel_vc_Quat_multiply(q, q, &d);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeState_correctTilt(const kel_vc_AttitudeState* st, kel_vc_Quat* out,
                                                const kel_vc_Quat* q, double w) {
  if (st == NULL || out == NULL || q == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Starts a rotation fit at the angles of q's transpose and pairs unit gravity with down and its
  // negation with up, each at half of w, and the current first and third columns with x and z at
  // weight 1; w sets how much gravity counts against the columns.
  kel_vc_Mat3 M, R = matOf(*q);
  kel_vc_Mat3_transpose(&M, &R);
  kel_vc_RotationFit fit;
  kel_vc_RotationFit_init(&fit, st->ctx);
  kel_vc_RotationFit_reset(&fit);
  fit.mode = 1;
  fit.damping = 0.001;
  kel_vc_Mat3_toAnglesA(&fit.params[0], &fit.params[1], &fit.params[2], &M);
  const double down[3] = {0, -1, 0}, up[3] = {0, 1, 0}, ex[3] = {1, 0, 0}, ez[3] = {0, 0, 1};
  const double* g = st->gravityUnit;
  const double ng[3] = {-g[0], -g[1], -g[2]};
  const double c0[3] = {M.m[0], M.m[3], M.m[6]}, c2[3] = {M.m[2], M.m[5], M.m[8]};
  kel_vc_RotationFit_accumulate(&fit, down, g, w / 2);
  kel_vc_RotationFit_accumulate(&fit, up, ng, w / 2);
  kel_vc_RotationFit_accumulate(&fit, ex, c0, 1.0);
  kel_vc_RotationFit_accumulate(&fit, ez, c2, 1.0);
  kel_vc_RotationFit_solve(&fit);
  kel_vc_Mat3 F;
  kel_vc_RotationFit_getRotation(&fit, F.m);
  *out = quatOfTransposed(F);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeSmoother_getRotation(const kel_vc_AttitudeSmoother* s, double out[9]) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Quat_toMat3((kel_vc_Mat3*)out, &s->attitude);
}

// Each call adds one frame. The first nine frames take the attitude from gravity alone; later ones
// propagate frames -3 to 0 with the gyro, correct frame -3 for tilt and heading, may refine the
// bias, and form the output from a weighted blend of earlier frames carried forward.
kel_com_Status kel_vc_AttitudeSmoother_update(kel_vc_AttitudeSmoother* s, int32_t n, const double (*samples)[4],
                                              const double gravity[3], const double magnetic[3]) {
  if (s == NULL || gravity == NULL || magnetic == NULL || (n > 0 && samples == NULL))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t f = s->frame;
  kel_vc_AttitudeState& s0 = at(s, 0);
  // The slot last held the frame KEL_VC_ATTITUDE_RING calls back and is cleared before reuse.
  clearState(&s0, s->ctx);
  s0.frame = f;

  // In bias mode 0 collection restarts on a mode change, whether signalled by the flag or seen
  // against the previous frame's mode.
  if (s->biasMode == 0 && (s->biasModeChanged || s->previousBiasMode != s->biasMode)) {
    s->collectionStart = f;
    memset(s->biasSums, 0, sizeof s->biasSums);
  }
  s->biasModeChanged = 0;

  // Frame 0 takes the bias handed in; each later frame inherits the previous frame's, so a refined
  // bias carries forward while gyroBias only seeds the first frame.
  memcpy(s0.bias, f > 0 ? at(s, -1).bias : s->gyroBias, sizeof s0.bias);
  if (n > 0) {
    s0.samples = (double*)kel_com_Mem_malloc(s->ctx, (size_t)n * 4 * sizeof(double));
    // Without its copy the frame simply has no samples.
    if (s0.samples != NULL) {
      memcpy(s0.samples, samples, (size_t)n * 4 * sizeof(double));
      s0.sampleCount = n;
    }
  }
  memcpy(s0.gravity, gravity, sizeof s0.gravity);
  memcpy(s0.magnetic, magnetic, sizeof s0.magnetic);
  unit(s0.gravityUnit, gravity);
  unit(s0.magneticUnit, magnetic);

  if (s->biasMode == 0) {
    // The sums are weighted by half steps over samples with accepted step lengths; they replace
    // the bias once more than 10 frames have passed since collection started, e.g. from frame 16
    // when it started at 5.
    for (int32_t i = 0; i < s0.sampleCount; ++i) {
      const double* r = &s0.samples[4 * i];
      if (!(r[3] >= 0.0 && r[3] <= 0.1)) continue;
      for (int a = 0; a < 3; ++a) s->biasSums[a] += r[3] * r[a];
      s->biasSums[3] += r[3];
    }
    if (f > s->collectionStart + 10 && s->biasSums[3] > 0)
      for (int a = 0; a < 3; ++a) s0.bias[a] = s->biasSums[a] / s->biasSums[3];
  }
  const double* bias = s0.bias;
  const double* gu = s0.gravityUnit;

  // Until frame 9 no gyro data is used: the output comes from the gravity direction only, with the
  // first angle held at 0.
  if (f < 9) {
    const double yaw = kel_com_Math_atan2(-gu[0], -gu[1]), pitch = kel_com_Math_asin(gu[2]);
    s0.initialAngles[0] = 0;
    s0.initialAngles[1] = pitch;
    s0.initialAngles[2] = yaw;
    kel_vc_Mat3 m;
    kel_vc_Mat3_fromAnglesB(&m, yaw, pitch, 0);
    s0.attitude = quatOfTransposed(m);
    s->attitude = s0.attitude;
  } else {
    kel_vc_Quat id;
    kel_vc_Quat_setIdentity(&id);
    const kel_vc_Quat d = integrated(s0, id, bias);
    // jitter is the squared distance of the frame's total gyro rotation from the identity
    // quaternion, 0 for a still frame; jerk is half the absolute second difference of jitter over
    // the last three frames.
    s0.jitter = (d.w - 1) * (d.w - 1) + d.x * d.x + d.y * d.y + d.z * d.z;
    s0.jerk = absd(at(s, -2).jitter + s0.jitter - 2 * at(s, -1).jitter) / 2;

    // Correction works three frames behind: frame -3 is propagated from frame -4, and frames -2 to
    // 0 are then re-propagated from it.
    kel_vc_AttitudeState& s3 = at(s, -3);
    s3.propagated = integrated(s3, at(s, -4).attitude, bias);
    s3.attitude = s3.propagated;
    for (int32_t k = -2; k <= 0; ++k) at(s, k).attitude = integrated(at(s, k), at(s, k - 1).attitude, bias);

    // Over the current frame and up to five before it, u is the largest squared distance from
    // frame -3's attitude, v the largest jitter and a the largest jerk; these gate the corrections
    // below.
    double u = 0, v = 0, a = 0;
    const kel_vc_Mat3 m3 = matOf(s3.attitude);
    const int32_t back = f < 5 ? f : 5;
    for (int32_t k = 0; k <= back; ++k) {
      const kel_vc_AttitudeState& sk = at(s, -k);
      const double du = frobenius2(m3, matOf(sk.attitude));
      if (du > u) u = du;
      if (sk.jitter > v) v = sk.jitter;
      if (sk.jerk > a) a = sk.jerk;
    }
    s3.motion = u;

    // Gravity gets weight 0.5 when jerk stayed below 0.001 and the correction mode is not 1,
    // otherwise 0.05.
    kel_vc_AttitudeState_correctTilt(&s3, &s3.tiltCorrected, &s3.propagated,
                                     a < 0.001 && s->correctionMode != 1 ? 0.5 : 0.05);

    s3.headingCorrected = s3.tiltCorrected;
    const double* ms = s->magneticSum;
    const double msLen = kel_com_Math_sqrt(ms[0] * ms[0] + ms[1] * ms[1] + ms[2] * ms[2]);
    // Heading is corrected only in modes 0 and 3, once the summed field reference reaches length
    // 1000. Its direction is paired with the frame's unit field, weighted 0.01 when jitter is
    // under 1e-4 and 1 otherwise, beside the current columns at weight 10 for y and 1 for x and z.
    if ((s->correctionMode == 0 || s->correctionMode == 3) && msLen >= 1000) {
      kel_vc_Mat3 M, T = matOf(s3.tiltCorrected);
      kel_vc_Mat3_transpose(&M, &T);
      kel_vc_RotationFit fit;
      kel_vc_RotationFit_init(&fit, s->ctx);
      kel_vc_RotationFit_reset(&fit);
      fit.mode = 0;
      fit.damping = 0;
      kel_vc_Mat3_toAnglesB(&fit.params[2], &fit.params[1], &fit.params[0], &M);
      const double body[3] = {ms[0] / msLen, ms[1] / msLen, ms[2] / msLen};
      const double ey[3] = {0, 1, 0}, ex[3] = {1, 0, 0}, ez[3] = {0, 0, 1};
      const double c0[3] = {M.m[0], M.m[3], M.m[6]}, c1[3] = {M.m[1], M.m[4], M.m[7]}, c2[3] = {M.m[2], M.m[5], M.m[8]};
      kel_vc_RotationFit_accumulate(&fit, body, s3.magneticUnit, s3.jitter < 1e-4 ? 0.01 : 1.0);
      kel_vc_RotationFit_accumulate(&fit, ey, c1, 10.0);
      kel_vc_RotationFit_accumulate(&fit, ex, c0, 1.0);
      kel_vc_RotationFit_accumulate(&fit, ez, c2, 1.0);
      kel_vc_RotationFit_solve(&fit);
      kel_vc_Mat3 F;
      kel_vc_RotationFit_getRotation(&fit, F.m);
      s3.headingCorrected = quatOfTransposed(F);
    }
    s3.attitude = s3.headingCorrected;

    // Bias refinement needs a quiet window: jitter below 1e-5 and spread u below 1e-4.
    if (s->stillRefinement && v < 1e-5 && u < 1e-4) refineBias(s);

    // The field mapped by the corrected attitude is summed while frames are still, or always in
    // bias mode 0; only reset clears the sum, so a mapped field of length 50 reaches the 1000
    // threshold after 20 aligned frames.
    if (v < 1e-5 || s->biasMode == 0) {
      double w[3];
      const kel_vc_Mat3 m = matOf(s3.attitude);
      kel_vc_Mat3_mapVector(w, &m, s3.magnetic);
      for (int i = 0; i < 3; ++i) s->magneticSum[i] += w[i];
    }

    // The output is a weighted mean of frame -3's attitude and those of frames up to 12 back, each
    // carried forward by the gyro samples of frames -j through -3, with weights 1, 0.8, 0.64 and
    // so on. Farther frames are negated when that brings them closer to r.
    if (s->correctionMode != 1) {
      const kel_vc_Quat r = s3.attitude;
      kel_vc_Quat sum = {0, 0, 0, 0};
      double weight = 1.0;
      const int32_t last = (f < 13 ? f : 13) - 1;
      for (int32_t j = 3; j <= last; ++j, weight *= 0.8) {
        kel_vc_Quat q = at(s, -j).attitude;
        for (int32_t k = -j; k <= -3; ++k) q = integrated(at(s, k), q, bias);
        if (j > 3) {
          const double dp = absd(q.x - r.x) + absd(q.y - r.y) + absd(q.z - r.z) + absd(q.w - r.w);
          const double dn = absd(q.x + r.x) + absd(q.y + r.y) + absd(q.z + r.z) + absd(q.w + r.w);
          if (dn < dp) q = {-q.x, -q.y, -q.z, -q.w};
        }
        sum.x += weight * q.x;
        sum.y += weight * q.y;
        sum.z += weight * q.z;
        sum.w += weight * q.w;
      }
      kel_vc_Quat_normalize(&s->attitude, &sum);
    } else {
      s->attitude = s3.attitude;
    }
    // The result is brought up to the newest frame with the samples of frames -2 to 0.
    for (int32_t k = -2; k <= 0; ++k) s->attitude = integrated(at(s, k), s->attitude, bias);
  }
  s->previousBiasMode = s->biasMode;
  s->frame = f + 1;
  return KEL_COM_OK;
}

}  // extern "C"
