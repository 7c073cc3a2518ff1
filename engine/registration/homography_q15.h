// The 3x3 homography in Q15 fixed point that the solvers hand out: nine int32
// h0..h8 row-major, each the double entry times 32768 (translations thus in
// Q15 pixels); the identity has 0x8000 on the diagonal.
#ifndef KEL_ENGINE_REGISTRATION_HOMOGRAPHY_Q15_H
#define KEL_ENGINE_REGISTRATION_HOMOGRAPHY_Q15_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_HomographyQ15 {
  int32_t h[9];
} kel_vc_HomographyQ15;

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_HOMOGRAPHY_Q15_H
