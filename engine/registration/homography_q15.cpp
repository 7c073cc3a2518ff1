// The Q15 homography: identity, point mapping and inversion, in double from
// the integer entries.
#include "engine/registration/homography_q15.h"

#include <stddef.h>

#include "common/base/arm_semantics.h"

extern "C" {

kel_com_Status kel_vc_HomographyQ15_setIdentity(kel_vc_HomographyQ15* h) {
  if (h == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int k = 0; k < 8; ++k) h->h[k] = 0;
  h->h[0] = h->h[4] = h->h[8] = 0x8000;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_HomographyQ15_mapPoint(const kel_vc_HomographyQ15* h, double* xOut, double* yOut, double x,
                                             double y) {
  if (h == NULL || xOut == NULL || yOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t* m = h->h;
  const double z = m[6] * x + m[7] * y + (double)m[8];
  *xOut = (m[0] * x + m[1] * y + (double)m[2]) / z;
  *yOut = (m[3] * x + m[4] * y + (double)m[5]) / z;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_HomographyQ15_mapPointInt(const kel_vc_HomographyQ15* h, int32_t* xOut, int32_t* yOut,
                                                int32_t x, int32_t y) {
  if (h == NULL || xOut == NULL || yOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  double u, v;
  kel_vc_HomographyQ15_mapPoint(h, &u, &v, x, y);
  *xOut = kel_com_Arm_roundToInt32(u);
  *yOut = kel_com_Arm_roundToInt32(v);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_HomographyQ15_mapPointQ15(const kel_vc_HomographyQ15* h, int32_t* xOut, int32_t* yOut,
                                                int32_t x, int32_t y) {
  if (h == NULL || xOut == NULL || yOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t* m = h->h;
  const double z = (double)m[6] * x + (double)m[7] * y + m[8] * 32768.0;
  *xOut = kel_com_Arm_roundToInt32(((double)m[0] * x + (double)m[1] * y + m[2] * 32768.0) * 32768.0 / z);
  *yOut = kel_com_Arm_roundToInt32(((double)m[3] * x + (double)m[4] * y + m[5] * 32768.0) * 32768.0 / z);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_HomographyQ15_invert(kel_vc_HomographyQ15* dst, const kel_vc_HomographyQ15* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  double m[9];
  for (int k = 0; k < 9; ++k) m[k] = src->h[k];
  const double e = m[0] * m[4] - m[1] * m[3];
  if (e < 1e-16 && e > -1e-16) return KEL_COM_ERROR_FAILED;
  // The adjugate over its last entry e, so that the inverse ends in 0x8000.
  const double k = 32768.0 / e;
  const double adj[8] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7]};
  for (int i = 0; i < 8; ++i) dst->h[i] = kel_com_Arm_roundToInt32(k * adj[i]);
  dst->h[8] = 0x8000;
  return KEL_COM_OK;
}

}  // extern "C"
