// The merger's fixed-point projective warp of UINT8 and NV12/NV21 images
// (exact division every 256 pixels, Q15 stepping in between), its samplers,
// its scheduler and pool-band drivers, and the seven- and five-tap row
// filters into Q5 samples.
#ifndef KEL_ENGINE_MERGER_WARP_H
#define KEL_ENGINE_MERGER_WARP_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/registration/transform.h"

extern "C" {

// Argument of the row-pair tasks.
typedef struct kel_vc_WarpArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_vc_Transform* T;
} kel_vc_WarpArgs;

// Destination rows [first, end) of a pool band; the pool copies it.
typedef struct kel_vc_WarpBandJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_vc_Transform* T;
  int32_t first;
  int32_t end;
} kel_vc_WarpBandJob;

// Every destination pixel takes the source at T (x, y, 1), bilinearly; luma
// 0 and chroma 128 outside. dst and src: one size, UINT8 or NV12/NV21 (of
// one format). One task per destination row pair; ctx is not used.
// 0x80000001 for a missing or mismatched image, 0x80000010 for another
// format, nothing written then.
kel_com_Status kel_vc_Warp_projectiveScheduled(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                               const kel_com_Image* src, const kel_vc_Transform* T);
kel_com_Status kel_vc_Warp_rowPairBody(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_Warp_rowPairDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                           int32_t end, uint32_t mask, int32_t* pinned);
// Destination rows y0, y0 + 2, ... below y1 (of rows->y0, rows->y1), two at a
// time; a lone last row is left alone.
kel_com_Status kel_vc_Warp_rowPairsYuv(kel_com_Image* dst, const kel_com_Rect* rows, const kel_com_Image* src,
                                       const kel_vc_Transform* T);
kel_com_Status kel_vc_Warp_rowPairsLuma(kel_com_Image* dst, const kel_com_Rect* rows, const kel_com_Image* src,
                                        const kel_vc_Transform* T);

// Samplers: n destination bytes from Q15 start (x, y) and step (dx, dy).
// src is the one-plane source (the interleaved chroma view for the chroma
// sampler, n bytes = n / 2 pairs).
void kel_vc_Warp_sampleRowBounded(uint8_t* out, int32_t n, const kel_com_Image* src, int32_t x, int32_t y, int32_t dx,
                                  int32_t dy);
void kel_vc_Warp_sampleRowFast(uint8_t* out, int32_t n, const kel_com_Image* src, int32_t x, int32_t y, int32_t dx,
                               int32_t dy);
void kel_vc_Warp_sampleChromaRow(uint8_t* out, int32_t n, const kel_com_Image* src, int32_t x, int32_t y, int32_t dx,
                                 int32_t dy);

// The row warps in pool bands: band bounds are multiples of 256
// rows. Formats without a row warp are refused before anything is queued.
kel_com_Status kel_vc_MergeOps_warpInBands(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src,
                                           const kel_vc_Transform* T);
kel_com_Status kel_vc_MergeOps_warpBandJob(kel_vc_WarpBandJob* job);

// n input bytes into n Q5 samples with Q15 taps around taps[0] (taps[-3] ..
// taps[3], resp. taps[-2] .. taps[2]); edges repeat the end bytes.
// 0x80000001 with nothing written when n < 7.
kel_com_Status kel_vc_Rows_filter7(int16_t* out, const uint8_t* in, int32_t n, const int16_t* taps);
kel_com_Status kel_vc_Rows_filter5(int16_t* out, const uint8_t* in, int32_t n, const int16_t* taps);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_WARP_H
