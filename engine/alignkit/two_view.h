// Robust two-view estimation on matched point lists: homographies by least
// median of squares over 4-point samples with an inlier filter and
// Levenberg-Marquardt refinement (plain and weighted), and fundamental
// matrices by least median of squares over 8-point samples.
#ifndef KEL_ENGINE_ALIGNKIT_TWO_VIEW_H
#define KEL_ENGINE_ALIGNKIT_TWO_VIEW_H

#include <stdint.h>

#include "common/base/array.h"
#include "common/base/random.h"
#include "common/base/status.h"
#include "engine/alignkit/feature_matcher.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gauss-Jordan on an 8x8 system (a and b are overwritten): 0x80000000 when
// solved, 0 when singular (out untouched).
kel_com_Status kel_vc_Linear_solve8(double out[8], double a[64], double b[8]);
kel_com_Status kel_vc_Homography_fromFourPoints(kel_vc_FeatureMatcher* ignored, double out[8], const kel_com_Array* S,
                                                const kel_com_Array* D, const int32_t idx[4]);
double kel_vc_Homography_normalEquations(double jtj[64], double jte[8], const kel_com_Array* S,
                                         const kel_com_Array* D, const double model[8]);
double kel_vc_Homography_normalEquationsWeighted(double jtj[64], double jte[8], const kel_com_Array* S,
                                                 const kel_com_Array* D, const kel_com_Array* W,
                                                 const double model[8]);
kel_com_Status kel_vc_FeatureMatcher_estimateHomography(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                        kel_com_Array* S, kel_com_Array* D);
void kel_vc_FeatureMatcher_sampleHomographyWeighted(kel_vc_FeatureMatcher* m, kel_vc_Transform* out, double* score,
                                                    const kel_com_Array* S, const kel_com_Array* W,
                                                    const kel_com_Array* D);
void kel_vc_FeatureMatcher_keepInliers(kel_com_Array* S, kel_com_Array* D, kel_com_Array* W,
                                       const kel_vc_Transform* t, double score);
void kel_vc_FeatureMatcher_refineHomographyWeighted(kel_vc_FeatureMatcher* m, kel_vc_Transform* t,
                                                    const kel_com_Array* S, const kel_com_Array* D,
                                                    const kel_com_Array* W);
kel_com_Status kel_vc_FeatureMatcher_estimateHomographyWeighted(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                                kel_com_Array* S, kel_com_Array* D,
                                                                kel_com_Array* W);
kel_com_Status kel_vc_FeatureMatcher_estimateHomographyInRect(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                              kel_com_Array* S, kel_com_Array* D,
                                                              const kel_vc_FeatureRect* rect);
void kel_vc_Fundamental_fitLinear(kel_vc_FeatureMatcher* m, double out[9], const kel_com_Array* S,
                                  const kel_com_Array* D, const int32_t* idx, int32_t count);
kel_com_Status kel_vc_FeatureMatcher_sampleFundamental(kel_vc_FeatureMatcher* m, double out[9], double* score,
                                                       const kel_com_Array* S, const kel_com_Array* D);
kel_com_Status kel_vc_FeatureMatcher_estimateFundamental(kel_vc_FeatureMatcher* m, double out[9],
                                                         const kel_com_Array* S, const kel_com_Array* D);

// The sample shuffle: for k = 0 .. n-2 swap perm[k] with perm[k + 1 + r mod
// (n - 1 - k)], r the generator's next word.
void kel_vc_TwoView_shuffle(kel_com_Random* rng, int32_t* perm, int32_t n);
// Squared-error threshold of the inlier filter for n pairs and median s.
double kel_vc_TwoView_threshold(int32_t n, double s);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_TWO_VIEW_H
