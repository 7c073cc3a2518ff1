// Attitude filter: sample batches, absolute angles, gyro propagation, blend
// and bias learning.
#include "engine/alignkit/attitude_filter.h"

#include <string.h>

#include "common/base/math.h"
#include "engine/registration/transform.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Lets the struct keep its matrices as plain arrays of nine doubles while the kel_vc_Mat3 routines
// work on them through this cast.
inline kel_vc_Mat3* M(double* m) { return (kel_vc_Mat3*)m; }
inline const kel_vc_Mat3* M(const double* m) { return (const kel_vc_Mat3*)m; }
// Rounding can push a computed cosine or sine just outside [-1, 1]; clamping keeps asin and acos
// from returning NaN.
inline double clamp1(double v) { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); }

void identity(double* m) { kel_vc_Mat3_setIdentity(M(m)); }
void mul(double* out, const double* a, const double* b) { kel_vc_Mat3_multiply(M(out), M(a), M(b)); }
void transpose(double* out, const double* a) { kel_vc_Mat3_transpose(M(out), M(a)); }

// Seconds from a to b; a stamp earlier than a (which an unsigned difference
// would turn into centuries) counts as no time.
double stepSeconds(uint64_t a, uint64_t b) { return b >= a ? (double)(b - a) / 1e9 : 0.0; }

// Angle-axis vector of a rotation matrix, as the bias learning reads it.
void angleAxis(double r[3], const double* m) {
  // The three halves sum to (3 - trace) / 2, so u is (1 + trace) / 4, the squared scalar part of
  // the unit quaternion of m, and k is four times that scalar, or 4 when u is not positive.
  // Worked: a quarter turn with m[1] = -1, m[3] = 1 and m[8] = 1 has trace 1, u = 0.5, k ≈ 2.83, v
  // = (0, 0, 0.707), s = 0.707 and r = (0, 0, -pi/2).
  const double u = 1 - ((1 + m[0] - m[4] - m[8]) / 2 + (1 - m[0] + m[4] - m[8]) / 2 + (1 - m[0] - m[4] + m[8]) / 2) / 2;
  const double k = u > 0 ? 4 * kel_com_Math_sqrt(u) : 4;
  double v[3] = {clamp1((m[7] - m[5]) / k), clamp1((m[2] - m[6]) / k), clamp1((m[3] - m[1]) / k)};
  const double s = kel_com_Math_sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The result is the negated rotation angle times the unit axis; a zero vector part yields (0, 0,
  // 0) instead of a division by zero.
  for (int i = 0; i < 3; ++i) r[i] = s == 0 ? 0.0 : -2 * kel_com_Math_asin(s) * v[i] / s;
}

// Roll comes from the x and y of gravity, pitch from the share of gravity along z, and yaw is the
// signed angle between the magnetic vector and the z axis after both are projected onto the plane
// perpendicular to gravity. With the values start sets, gravity (0, -9.8, 0) and field (0, 0, 1),
// all three angles are 0.
void absoluteAngles(const double g[3], const double m[3], double* yaw, double* pitch, double* roll) {
  double r;
  // When g[1] is within 1e-4 of zero the ratio g[0] / g[1] is not formed and roll is a quarter
  // turn whose sign follows g[0].
  if (g[1] * g[1] <= 1e-8) {
    r = g[0] <= 0 ? -kPi / 2 : kPi / 2;
  } else {
    const double t = kel_com_Math_atan(g[0] / g[1]);
    // Picks the quadrant that atan alone cannot: for g[1] <= 0 the angle is -t, otherwise it is
    // shifted by pi or -pi. Example: g = (0, 9.8, 0) gives t = 0 and r = -pi, so roll is pi.
    r = g[1] <= 0 ? -t : (g[0] > 0 ? kPi : -kPi) - t;
  }
  *roll = -r;
  const double gn = kel_com_Math_sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  *pitch = gn <= 1e-8 ? 0.0 : kel_com_Math_asin(clamp1(g[2] / gn));
  // gh is the normal used for projection and gt the reference for the yaw sign; both become unit
  // gravity, and only without usable gravity do they keep these differing fallbacks.
  double gh[3] = {1, 0, 0}, gt[3] = {0, 0, 1};
  if (gn > 1e-8)
    for (int i = 0; i < 3; ++i) gt[i] = gh[i] = g[i] / gn;
  // Removes the component along gh and normalizes; a vector almost parallel to gravity has no
  // usable projection and is replaced by (0, 0, 1).
  auto project = [&](double out[3], const double v[3]) {
    const double d = gh[0] * v[0] + gh[1] * v[1] + gh[2] * v[2];
    for (int i = 0; i < 3; ++i) out[i] = v[i] - gh[i] * d;
    const double n = kel_com_Math_sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (n <= 1e-8) {
      out[0] = out[1] = 0;
      out[2] = 1;
    } else {
      for (int i = 0; i < 3; ++i) out[i] /= n;
    }
  };
  const double z[3] = {0, 0, 1};
  double mp[3], zp[3];
  project(mp, m);
  project(zp, z);
  const double y = kel_com_Math_acos(clamp1(mp[0] * zp[0] + mp[1] * zp[1] + mp[2] * zp[2]));
  // zp × mp points along or against the plane normal, and its dot product with gt gives the sign
  // of the acos result, which alone is never negative.
  const double cr[3] = {zp[1] * mp[2] - zp[2] * mp[1], zp[2] * mp[0] - zp[0] * mp[2], zp[0] * mp[1] - zp[1] * mp[0]};
  *yaw = gt[0] * cr[0] + gt[1] * cr[1] + gt[2] * cr[2] < 0 ? -y : y;
}

// Reads yaw from elements 2 and 8 and pitch from element 5 of A, then multiplies by the transpose
// of the rotation built from these two angles so that roll can be read from what remains in C.
void gyroAngles(const double* A, double* yaw, double* pitch, double* roll) {
  const double h = kel_com_Math_hypot(A[2], A[8]);
  // With both elements zero yaw is undefined and is set to 0.
  double y = h > 0 ? kel_com_Math_acos(clamp1(A[8] / h)) : 0.0;
  if (A[2] < 0) y = -y;
  const double p = kel_com_Math_asin(clamp1(-A[5]));
  double R[9], Rt[9], C[9];
  kel_vc_Mat3_fromYawPitchRoll(M(R), y, p, 0);
  transpose(Rt, R);
  mul(C, Rt, A);
  double r = kel_com_Math_acos(clamp1(C[0]));
  // acos gives only the magnitude of roll; C[3] supplies its sign.
  if (C[3] < 0) r = -r;
  *yaw = y;
  *pitch = p;
  *roll = r;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_AttitudeFilter_init(kel_vc_AttitudeFilter* f, kel_com_MemCtx* ctx) {
  if (f == NULL || ctx == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroing first leaves every field not set below at zero, including the sample and ring
  // pointers, which releaseBuffers then treats as nothing to free. No buffers are allocated here;
  // start must run before samples are set.
  memset(f, 0, sizeof *f);
  f->ctx = ctx;
  // These three weights equal row 0 of the table in setMode.
  f->gyroWeight = 112;
  f->tiltWeight = 16;
  f->headingWeight = 16;
  f->ringLength = 10;
  identity(f->gyroAttitude);
  identity(f->batchRotation);
  identity(f->attitude);
  identity(f->blendCorrection);
  f->gravity[1] = -9.8;
  f->magnetic[2] = 1.0;
  f->biasLearning = 1;
  f->biasMode = 1;
  return kel_vc_AttitudeSmoother_init(&f->smoother, ctx);
}

kel_com_Status kel_vc_AttitudeFilter_setMode(kel_vc_AttitudeFilter* f, int32_t mode) {
  if (f == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  f->mode = mode;
  // Each row holds gyro, tilt and heading weights for one mode. A zero tilt or heading weight
  // makes update take the gyro value alone for those angles (mode 1 for all three), and a zero
  // gyro weight makes it take the absolute angles alone (mode 3).
  static const int32_t table[4][3] = {{112, 16, 16}, {112, 0, 0}, {112, 16, 0}, {0, 16, 16}};
  // The unsigned cast lets one test reject negative modes as well: -1 becomes 4294967295.
  if ((uint32_t)mode > 3) return KEL_COM_ERROR_UNSUPPORTED;
  f->gyroWeight = table[mode][0];
  f->tiltWeight = table[mode][1];
  f->headingWeight = table[mode][2];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeFilter_setWeight(kel_vc_AttitudeFilter* f, int32_t value, int32_t index) {
  if (f == NULL || index < 0 || index > 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  // index picks the gyro, tilt or heading weight through this pointer table; the value is stored
  // as given.
  int32_t* w[3] = {&f->gyroWeight, &f->tiltWeight, &f->headingWeight};
  *w[index] = value;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeFilter_setBiasLearning(kel_vc_AttitudeFilter* f, int32_t on) {
  if (f == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  f->biasLearning = on;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeFilter_setBiasMode(kel_vc_AttitudeFilter* f, int32_t mode) {
  if (f == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  f->biasMode = mode;
  f->smoother.biasMode = mode;
  // The flag tells the smoother on its next update that the mode was set, which restarts its bias
  // collection in mode 0 even when the value is unchanged.
  f->smoother.biasModeChanged = 1;
  return KEL_COM_OK;
}

// Only elements 1 to 3 of a row are read in this file, as the bias subtracted from that stream;
// row 0 is also where update writes its learned gyro bias. start clears all rows, so a calibration
// set before start is lost.
kel_com_Status kel_vc_AttitudeFilter_setCalibration(kel_vc_AttitudeFilter* f, const double values[4], int32_t stream) {
  if (f == NULL || values == NULL || stream < 0 || stream > 3) return KEL_COM_ERROR_BAD_ARGUMENT;
  memcpy(f->calibration[stream], values, sizeof f->calibration[stream]);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeFilter_releaseBuffers(kel_vc_AttitudeFilter* f) {
  if (f == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  void** blocks[8] = {(void**)&f->samples[0], (void**)&f->samples[1], (void**)&f->samples[2],
                      (void**)&f->samples[3], (void**)&f->yawRing,    (void**)&f->pitchRing,
                      (void**)&f->rollRing,   (void**)&f->matrixRing};
  // Each block is freed and its pointer nulled, so a second call finds nothing to free; the
  // smoother's per-frame sample copies are not touched here.
  for (void** b : blocks) {
    if (*b != NULL) kel_com_Mem_free(f->ctx, *b);
    *b = NULL;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeFilter_start(kel_vc_AttitudeFilter* f) {
  if (f == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Frees the buffers of an earlier run first, so start may be called again.
  kel_vc_AttitudeFilter_releaseBuffers(f);
  const size_t bytes = KEL_VC_ATTITUDE_MAX_SAMPLES * sizeof(kel_vc_SensorSample);
  for (int s = 0; s < 4; ++s) {
    f->samples[s] = (kel_vc_SensorSample*)kel_com_Mem_malloc(f->ctx, bytes);
    // On failure the blocks allocated so far stay in the filter and are freed by the next start,
    // releaseBuffers or destroy.
    if (f->samples[s] == NULL) return KEL_COM_ERROR_NO_MEMORY;
    memset(f->samples[s], 0, bytes);
  }
  // A ring length of at least 1 keeps the modulo in update and getAngles from dividing by zero.
  const int32_t L = f->ringLength > 0 ? f->ringLength : 1;
  f->ringLength = L;
  f->yawRing = (double*)kel_com_Mem_malloc(f->ctx, L * sizeof(double));
  f->pitchRing = (double*)kel_com_Mem_malloc(f->ctx, L * sizeof(double));
  f->rollRing = (double*)kel_com_Mem_malloc(f->ctx, L * sizeof(double));
  f->matrixRing = (double(*)[9])kel_com_Mem_malloc(f->ctx, L * sizeof(double[9]));
  if (f->yawRing == NULL || f->pitchRing == NULL || f->rollRing == NULL || f->matrixRing == NULL)
    return KEL_COM_ERROR_NO_MEMORY;
  memset(f->yawRing, 0, L * sizeof(double));
  memset(f->pitchRing, 0, L * sizeof(double));
  memset(f->rollRing, 0, L * sizeof(double));
  for (int32_t i = 0; i < L; ++i) identity(f->matrixRing[i]);
  memset(f->counts, 0, sizeof f->counts);
  f->ringPosition = 0;
  f->batchCount = 0;
  identity(f->gyroAttitude);
  identity(f->batchRotation);
  identity(f->attitude);
  identity(f->blendCorrection);
  // Clearing calibration also discards any gyro bias learned in an earlier run.
  memset(f->calibration, 0, sizeof f->calibration);
  memset(f->last, 0, sizeof f->last);
  f->gravity[0] = 0;
  f->gravity[1] = -9.8;
  f->gravity[2] = 0;
  f->magnetic[0] = f->magnetic[1] = 0;
  f->magnetic[2] = 1.0;
  // Resetting the smoother restarts its frame count, so its first frames again take the attitude
  // from gravity alone.
  return kel_vc_AttitudeSmoother_reset(&f->smoother);
}

kel_com_Status kel_vc_AttitudeFilter_setSamples(kel_vc_AttitudeFilter* f, const kel_vc_SensorSample* samples,
                                                int32_t count, int32_t stream) {
  if (f == NULL || stream < 0 || stream > 3 || count < 0 || count > KEL_VC_ATTITUDE_MAX_SAMPLES ||
      (samples == NULL && count > 0))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (f->samples[stream] == NULL) return KEL_COM_ERROR_BAD_STATE;
  // The batch is copied into the filter's own buffer, replacing any batch still waiting for that
  // stream; count 0 marks the stream as having no new data for the next update.
  if (count > 0) memcpy(f->samples[stream], samples, count * sizeof(kel_vc_SensorSample));
  f->counts[stream] = count;
  return KEL_COM_OK;
}

// Returns the bias-corrected time average of one stream by trapezoids, the first step starting at
// the last sample of the earlier batch; steps over 1 s are skipped. Example with zero bias:
// previous x = 0 at 0 s, then x = 2 at 0.5 s and at 1.0 s gives S[0] = 0.5 + 1.0 and T = 1, so
// out[1] = -1.5.
kel_com_Status kel_vc_AttitudeFilter_meanVector(kel_vc_AttitudeFilter* f, int32_t stream, double out[3]) {
  if (f == NULL || out == NULL || stream < 0 || stream > 3) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_SensorSample* s = f->samples[stream];
  const int32_t n = f->counts[stream];
  if (s == NULL || n < 1) return KEL_COM_ERROR_BAD_STATE;
  const double* b = &f->calibration[stream][1];
  kel_vc_SensorSample p = f->last[stream];
  double T = 0, S[3] = {0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    // An earlier stamp wraps to a huge step and is left out like a gap.
    const double dt = (double)(s[i].time - p.time) / 1e9;
    if (dt <= 1.0) {
      T += dt;
      S[0] += dt * ((s[i].x + p.x) / 2 - b[0]);
      S[1] += dt * ((s[i].y + p.y) / 2 - b[1]);
      S[2] += dt * ((s[i].z + p.z) / 2 - b[2]);
    }
    p = s[i];
  }
  if (n >= 2 && T >= 1e-8) {
    out[0] = -S[1] / T;
    out[1] = -S[0] / T;
    out[2] = -S[2] / T;
  } else {
    out[0] = -s[0].y;
    out[1] = -s[0].x;
    out[2] = -s[0].z;
  }
  return KEL_COM_OK;
}

// Processes the batches set since the last call: the gravity and field averages give absolute
// angles, the gyro batch advances the gyro attitude, both are blended per angle into the ring and
// attitude, the bias may be adjusted, and the batch goes to the smoother. Streams without a new
// batch keep their earlier gravity or field.
kel_com_Status kel_vc_AttitudeFilter_update(kel_vc_AttitudeFilter* f) {
  if (f == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (f->samples[0] == NULL || f->matrixRing == NULL) return KEL_COM_ERROR_BAD_STATE;
  const int32_t pos = f->ringPosition;
  // On the first batch each stream's previous sample is its own first sample, so the first
  // averaging and integration step has zero length.
  if (f->batchCount == 0)
    for (int s = 0; s < 4; ++s)
      if (f->counts[s] > 0) f->last[s] = f->samples[s][0];
  if (f->counts[1] > 0) kel_vc_AttitudeFilter_meanVector(f, 1, f->gravity);
  if (f->counts[2] > 0) kel_vc_AttitudeFilter_meanVector(f, 2, f->magnetic);

  double ayaw, apitch, aroll;
  absoluteAngles(f->gravity, f->magnetic, &ayaw, &apitch, &aroll);
  // The absolute rotation for this slot is written on every call; on the first batch it also seeds
  // both attitudes.
  kel_vc_Mat3_fromYawPitchRoll(M(f->matrixRing[pos]), ayaw, apitch, aroll);

  const int32_t ng = f->counts[0];
  int32_t midCount = 0;
  if (f->batchCount > 0) {
    // The second batch again starts each stream from its own first sample instead of the last
    // sample of the first batch, so its first step also has zero length.
    if (f->batchCount == 1)
      for (int s = 0; s < 4; ++s)
        if (f->counts[s] > 0) f->last[s] = f->samples[s][0];
    const double* b = &f->calibration[0][1];
    const uint64_t startTime = f->last[0].time;
    if (ng > 0) {
      // batchRotation holds only this batch's rotation; it is reset here, multiplied onto
      // gyroAttitude and later read by bias learning.
      identity(f->batchRotation);
      kel_vc_SensorSample p = f->last[0];
      for (int32_t i = 0; i < ng; ++i) {
        const kel_vc_SensorSample& s = f->samples[0][i];
        const double dt = stepSeconds(p.time, s.time);
        // The midpoints keep the raw averaged rates without bias; the smoother subtracts its own
        // bias copy from them.
        f->midpoints[i][0] = (s.y + p.y) / 2;
        f->midpoints[i][1] = (s.x + p.x) / 2;
        f->midpoints[i][2] = (s.z + p.z) / 2;
        f->midpoints[i][3] = dt / 2;
        // Rates are reordered to (y, x, z), so b[1], the y bias, pairs with the first component.
        const double w[3] = {(s.y + p.y) / 2 - b[1], (s.x + p.x) / 2 - b[0], (s.z + p.z) / 2 - b[2]};
        const double n = kel_com_Math_sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // A rate below 1e-8 adds no rotation and would leave the axis -w / n undefined.
        if (n > 1e-8) {
          const double sh = kel_com_Math_sin(n * dt / 2);
          // Unit quaternion for turning by n·dt about the negated rate axis, built from the half
          // angle. Example: n = 1 rad/s and dt = 0.01 s give a half angle of 0.005 and a scalar
          // part cos 0.005 ≈ 0.9999875.
          const kel_vc_Quat q = {-w[0] / n * sh, -w[1] / n * sh, -w[2] / n * sh, kel_com_Math_cos(n * dt / 2)};
          double step[9];
          kel_vc_Quat_toMat3(M(step), &q);
          mul(f->batchRotation, f->batchRotation, step);
        }
        p = s;
      }
      midCount = ng;
      mul(f->gyroAttitude, f->gyroAttitude, f->batchRotation);
    }
    double A[9];
    // After each batch blendCorrection is set so that gyroAttitude times it equals the blended
    // attitude; applying it to the new gyro attitude carries the earlier blend into this batch.
    mul(A, f->gyroAttitude, f->blendCorrection);
    double gy, gp, gr;
    gyroAngles(A, &gy, &gp, &gr);
    const double wg = f->gyroWeight, wt = f->tiltWeight, wh = f->headingWeight;
    // Each line reduces to gyro + (absolute - gyro) · w_abs / (w_gyro + w_abs). Mode 0 example: gy
    // = 0.2, ayaw = 0.6, wh = 16 and wg = 112 give 0.2 + 0.4 · 16 / 128 = 0.25.
    const double yaw = ((ayaw - gy) * wh + gy * (wg + wh)) / (wg + wh);
    const double pitch = ((apitch - gp) * wt + gp * (wg + wt)) / (wg + wt);
    const double roll = ((aroll - gr) * wt + gr * (wg + wt)) / (wg + wt);
    f->yawRing[pos] = yaw;
    f->pitchRing[pos] = pitch;
    f->rollRing[pos] = roll;
    kel_vc_Mat3_fromYawPitchRoll(M(f->attitude), yaw, pitch, roll);

    if (f->biasLearning && ng > 0) {
      // A batch that spans no time (or runs backwards) says nothing about
      // the bias.
      const double T = (double)(int64_t)(f->samples[0][ng - 1].time - startTime) * 1e-9;
      // T runs from the previous batch's last gyro stamp, read before the loop, to this batch's
      // last stamp.
      if (T > 0) {
        double GBt[9], GBtT[9], ACt[9], P[9], rP[3], rB[3];
        kel_vc_Mat3_multiplyTransposed(M(GBt), M(f->gyroAttitude), M(f->batchRotation));
        transpose(GBtT, GBt);
        kel_vc_Mat3_multiplyTransposed(M(ACt), M(f->attitude), M(f->blendCorrection));
        mul(P, GBtT, ACt);
        // rP is the angle-axis of P, built from the gyro attitude, this batch's rotation, the
        // blended attitude and the earlier correction; rB is that of the batch's gyro rotation
        // alone. Their difference over T is a rate, 1/256 of which is taken off the bias: 0.0256
        // rad over T = 1 s moves it by 0.0001.
        angleAxis(rP, P);
        angleAxis(rB, f->batchRotation);
        double* bias = &f->calibration[0][1];
        // Components 0 and 1 swap because the rates were integrated in (y, x, z) order.
        bias[0] -= (rP[1] - rB[1]) / T / 256;
        bias[1] -= (rP[0] - rB[0]) / T / 256;
        bias[2] -= (rP[2] - rB[2]) / T / 256;
      }
    }
    double Gt[9];
    transpose(Gt, f->gyroAttitude);
    // Stores the correction mapping this gyro attitude onto the blended one, for the next batch.
    mul(f->blendCorrection, Gt, f->attitude);
  } else {
    // The first batch has no gyro history: both attitudes start from the absolute rotation,
    // blendCorrection stays identity and midCount stays 0, so the smoother gets no gyro samples.
    memcpy(f->gyroAttitude, f->matrixRing[pos], sizeof f->gyroAttitude);
    memcpy(f->attitude, f->matrixRing[pos], sizeof f->attitude);
    f->yawRing[pos] = ayaw;
    f->pitchRing[pos] = apitch;
    f->rollRing[pos] = aroll;
  }

  // Mode, bias-learning flag and current bias are passed on every call; the smoother reads
  // gyroBias only for its frame 0, later frames inheriting the previous frame's bias.
  f->smoother.correctionMode = f->mode;
  f->smoother.stillRefinement = f->biasLearning;
  memcpy(f->smoother.gyroBias, &f->calibration[0][1], sizeof f->smoother.gyroBias);
  kel_vc_AttitudeSmoother_update(&f->smoother, midCount, f->midpoints, f->gravity, f->magnetic);

  for (int s = 0; s < 4; ++s) {
    // Keeping each stream's last sample lets the next batch's first step span the gap between
    // batches; counts return to 0 so an update without new samples sees no batch.
    if (f->counts[s] > 0) f->last[s] = f->samples[s][f->counts[s] - 1];
    f->counts[s] = 0;
  }
  f->ringPosition = (pos + 1) % f->ringLength;
  f->batchCount += 1;
  return KEL_COM_OK;
}

// Returns the smoother's output attitude, not the blended attitude kept in this struct.
kel_com_Status kel_vc_AttitudeFilter_getRotation(const kel_vc_AttitudeFilter* f, double out[9]) {
  if (f == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_AttitudeSmoother_getRotation(&f->smoother, out);
}

kel_com_Status kel_vc_AttitudeFilter_getAngles(const kel_vc_AttitudeFilter* f, double* yaw, double* pitch,
                                               double* roll) {
  if (f == NULL || yaw == NULL || pitch == NULL || roll == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (f->yawRing == NULL) return KEL_COM_ERROR_BAD_STATE;
  // The last slot written is the one before ringPosition, wrapping round: with ringLength 10 and
  // ringPosition 0 it is slot 9. Before any update after start the rings hold zeros.
  const int32_t k = (f->ringPosition + f->ringLength - 1) % f->ringLength;
  *yaw = f->yawRing[k];
  *pitch = f->pitchRing[k];
  *roll = f->rollRing[k];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AttitudeFilter_destroy(kel_vc_AttitudeFilter* f) {
  if (f == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Frees the filter's buffers and then the smoother's frame copies; the struct itself belongs to
  // the caller.
  kel_vc_AttitudeFilter_releaseBuffers(f);
  return kel_vc_AttitudeSmoother_destroy(&f->smoother);
}

}  // extern "C"
