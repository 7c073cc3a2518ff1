// The 3x3 homography in Q15 fixed point that the solvers hand out: nine int32
// h0..h8 row-major, each the double entry times 32768 (translations thus in
// Q15 pixels); the identity has 0x8000 on the diagonal. Mapping and inversion
// work in double from the integer entries.
#ifndef KEL_ENGINE_REGISTRATION_HOMOGRAPHY_Q15_H
#define KEL_ENGINE_REGISTRATION_HOMOGRAPHY_Q15_H

#include <stdint.h>

#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_HomographyQ15 {
  int32_t h[9];
} kel_vc_HomographyQ15;

kel_com_Status kel_vc_HomographyQ15_setIdentity(kel_vc_HomographyQ15* h);

// (h0 x + h1 y + h2) / (h6 x + h7 y + h8) and the same with h3..h5, rounded
// half away from zero (saturating; not-a-number gives 0).
kel_com_Status kel_vc_HomographyQ15_mapPointInt(const kel_vc_HomographyQ15* h, int32_t* xOut, int32_t* yOut,
                                                int32_t x, int32_t y);
// The same for Q15 pixel coordinates in and out.
kel_com_Status kel_vc_HomographyQ15_mapPointQ15(const kel_vc_HomographyQ15* h, int32_t* xOut, int32_t* yOut,
                                                int32_t x, int32_t y);
// The mapping of pixel coordinates without rounding.
kel_com_Status kel_vc_HomographyQ15_mapPoint(const kel_vc_HomographyQ15* h, double* xOut, double* yOut, double x,
                                             double y);
// The inverse scaled to dst8 = 0x8000. 0x80000000 when h0 h4 - h1 h3 is below
// 1e-16 in magnitude (dst untouched); dst may be src.
kel_com_Status kel_vc_HomographyQ15_invert(kel_vc_HomographyQ15* dst, const kel_vc_HomographyQ15* src);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_HOMOGRAPHY_Q15_H
