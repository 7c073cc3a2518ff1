// The merger's difference-of-Gaussians filters on 8-bit planes: four detail
// enhancers and the band measure of |blur A - blur B|, in pool bands that
// keep only rings of row-filtered lines, so dst may be src.
#ifndef KEL_ENGINE_MERGER_DETAIL_H
#define KEL_ENGINE_MERGER_DETAIL_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// Seven Q15 taps t3, t2, t1, t0, t1, t2, t3 from sigma (five taps: t3 = 0);
// t0 = 32768 - 2 (t1 + t2 + t3) is stored in 16 bits, so a kernel whose
// outer taps are all 0 holds -32768 there.
void kel_vc_Detail_makeKernel(int16_t taps[7], double sigma, int32_t fiveTap);

// One band's job; the pool copies it.
typedef struct kel_vc_DetailBandJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_com_Image* gainMap;
  int16_t* ringA;
  int16_t* ringB;
  const int16_t* kernelA;  // the centre tap
  const int16_t* kernelB;
  int32_t strength;
  int32_t coring;  // Q5
  int32_t first;
  int32_t end;
  int32_t* sum;  // the measure's slot of this band
} kel_vc_DetailBandJob;

// Images: UINT8 (or NV12/NV21, plane 0), one size, at least 7 pixels wide;
// dst may be src. A narrower or mismatched plane is refused (0x80000001)
// and left unchanged. ctx is not used.
kel_com_Status kel_vc_Detail_enhance7(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                      const kel_com_Image* src, double sigmaA, double sigmaB, double strength);
kel_com_Status kel_vc_Detail_enhanceMapped7(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                            const kel_com_Image* src, const kel_com_Image* gainMap, double sigmaA,
                                            double sigmaB, double strength, double coring);
kel_com_Status kel_vc_Detail_enhanceMapped5(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                            const kel_com_Image* src, const kel_com_Image* gainMap, double sigmaA,
                                            double sigmaB, double strength, double coring);
kel_com_Status kel_vc_Detail_enhance5(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                      const kel_com_Image* src, double sigmaA, double sigmaB, double strength,
                                      double coring);
// *sum := 0, then the sum of |GA - GB| in Q5 over the plane; bands are
// capped at the 64 sum slots.
kel_com_Status kel_vc_Detail_bandEnergy(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, int32_t* sum,
                                        const kel_com_Image* src, double sigmaA, double sigmaB);

// Band steps.
kel_com_Status kel_vc_Detail_prime7(kel_vc_DetailBandJob* job);
kel_com_Status kel_vc_Detail_prime5(kel_vc_DetailBandJob* job);
kel_com_Status kel_vc_Detail_bandEnergyPrime(kel_vc_DetailBandJob* job);
kel_com_Status kel_vc_Detail_enhanceRows7(kel_vc_DetailBandJob* job);
kel_com_Status kel_vc_Detail_enhanceMappedRows7(kel_vc_DetailBandJob* job);
kel_com_Status kel_vc_Detail_enhanceMappedRows5(kel_vc_DetailBandJob* job);
kel_com_Status kel_vc_Detail_enhanceRows5(kel_vc_DetailBandJob* job);
kel_com_Status kel_vc_Detail_bandEnergyRows(kel_vc_DetailBandJob* job);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_DETAIL_H
