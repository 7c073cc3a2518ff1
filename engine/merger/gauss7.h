// The merger's separable seven-tap Gaussian blur of an 8-bit plane or an
// interleaved chroma plane through a full-size 16-bit intermediate.
#ifndef KEL_ENGINE_MERGER_GAUSS7_H
#define KEL_ENGINE_MERGER_GAUSS7_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// One band of one pass; the pool copies it.
typedef struct kel_vc_Gauss7Job {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const int16_t* kernel;  // the centre tap
  int32_t taps;           // 7
  int32_t first;
  int32_t end;
} kel_vc_Gauss7Job;

// dst and src of one size: UINT8, resp. UINT88; dst may be src. Planes
// narrower than 7 pixels (chroma: 10 pairs) are refused (0x80000001) and
// left untouched; 0x80000004 when the intermediate cannot be made.
kel_com_Status kel_vc_Gauss7_blurUint8(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                       const kel_com_Image* src, double sigma);
kel_com_Status kel_vc_Gauss7_blurUint88(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                        const kel_com_Image* src, double sigma);

kel_com_Status kel_vc_Gauss7_rowPassUint8(kel_vc_Gauss7Job* job);
kel_com_Status kel_vc_Gauss7_columnPassUint8(kel_vc_Gauss7Job* job);
kel_com_Status kel_vc_Gauss7_rowPassUint88(kel_vc_Gauss7Job* job);
kel_com_Status kel_vc_Gauss7_columnPassUint88(kel_vc_Gauss7Job* job);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_GAUSS7_H
