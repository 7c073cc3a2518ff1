// Separable seven-tap Gaussian blurs in Q15 (8-bit planes, interleaved pairs,
// semi-planar images) on a scheduler or a thread pool, their row kernels, the
// resize wrapper and the 2x and 4x box reductions.
#ifndef KEL_ENGINE_RENDER_GAUSSIAN_H
#define KEL_ENGINE_RENDER_GAUSSIAN_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_TaskScheduler kel_com_TaskScheduler;
typedef struct kel_com_ThreadPool kel_com_ThreadPool;

// The seven taps t_-3 .. t_3 for sigma: t_k = (int)(32768 e_k / E + 0.5) with
// e_k = exp(-k^2 / (2 sigma^2)) and E the sum of the seven e_k, the centre
// making the sum exactly 32768. A sigma of 0 or not-a-number gives the
// identity kernel. The taps are 32-bit: a vanishing sigma puts 32768, one
// more than a signed 16-bit tap holds, in the centre.
void kel_vc_ImageOps_gaussTaps7(int32_t taps[7], double sigma);

// Blur by format: semi-planar 4:2:0 (48/49, both images of one format) as
// luma at sigma and chroma pairs at sigma / 2; an 8-bit or pair destination
// (reading the source's plane 0 as that) directly, or through a half-size
// image for sigma above 1.8 when the source is at least 17 x 17. Other
// destination formats: nothing, 0. Destination and source may be one image.
kel_com_Status kel_vc_ImageOps_gaussBlur(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                         kel_com_Image* dst, const kel_com_Image* src, double sigma);
// Seven-tap blur of plane 0 (8-bit, resp. pairs) into dst of at least the
// source's size, one row item per pass; the status of creating the
// intermediate.
kel_com_Status kel_vc_ImageOps_gaussBlurUint8(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                              kel_com_Image* dst, const kel_com_Image* src, double sigma);
kel_com_Status kel_vc_ImageOps_gaussBlurUint88(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                               kel_com_Image* dst, const kel_com_Image* src, double sigma);
// The same passes in bands on a thread pool (NULL: on the caller).
kel_com_Status kel_vc_ImageOps_gaussBlur7(kel_com_ThreadPool* pool, kel_com_MemCtx* memctx, kel_com_Image* dst,
                                          const kel_com_Image* src, double sigma);
kel_com_Status kel_vc_ImageOps_gaussBlur7Uint88(kel_com_ThreadPool* pool, kel_com_MemCtx* memctx,
                                                kel_com_Image* dst, const kel_com_Image* src, double sigma);
// Semi-planar on the pool: luma at sigma, chroma at sigma / 2; does nothing
// (0) unless both images are of one format, 48 or 49.
kel_com_Status kel_vc_ImageOps_gaussBlur7SemiPlanar(kel_com_ThreadPool* pool, kel_com_MemCtx* memctx,
                                                    kel_com_Image* dst, const kel_com_Image* src, double sigma);

// Horizontal pass of one row into Q5 values, edges replicated; centre points
// at t_0 of seven taps. Writes nothing for rows shorter than 7.
void kel_vc_ImageOps_gaussRow7(int16_t* out, const uint8_t* in, int32_t length, const int16_t* centre);
void kel_vc_ImageOps_gaussRow7Pairs(int16_t* out, const uint8_t* in, int32_t pairs, const int16_t* centre);
// Five taps around centre; 0x80000001 with nothing written below 7 samples.
kel_com_Status kel_vc_ImageOps_gaussRow5(int16_t* out, const uint8_t* in, int32_t length, const int16_t* centre);

// The common bilinear resize on the pool, through an operation context made
// for the call; the scheduler is not used and the resize status is dropped.
kel_com_Status kel_vc_ImageOps_resize(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                      const kel_com_Image* src);

// 2x and 4x box reductions (rounded block means) of luma and, for 48/49, of
// the interleaved chroma, one item per destination row, resp. in bands on a
// pool. A UINT8 source is reduced as luma only; formats other than UINT8, 48
// and 49 give 0x80000010 on the scheduler and nothing (0) on the pool. The
// destination must fit in the reduced source (0x80000001 otherwise).
kel_com_Status kel_vc_ImageOps_reduce2(kel_com_TaskScheduler* sched, kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_vc_ImageOps_reduce4(kel_com_TaskScheduler* sched, kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_vc_ImageOps_reduce2Pool(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_vc_ImageOps_reduce4Pool(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_GAUSSIAN_H
