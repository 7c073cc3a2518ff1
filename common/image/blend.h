// Weighted blend of two images under a weight map, linear stretch of FLOAT or
// INT32 samples onto 0..255, and table lookup of a UINT8 image.
#ifndef KEL_COMMON_IMAGE_BLEND_H
#define KEL_COMMON_IMAGE_BLEND_H

#include <stdint.h>

#include <atomic>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// Argument of a blend band job (the pool copies it into the job).
typedef struct kel_com_BlendBandArg {
  kel_com_ImageOps* ops;
  kel_com_Image* dst;
  const kel_com_Image* a;
  const kel_com_Image* b;
  const kel_com_Image* weight;  // one byte per weight in plane 0, 0..128
  int32_t x0;  // 0
  int32_t y0;
  int32_t x1;  // the destination width
  int32_t y1;  // exclusive
} kel_com_BlendBandArg;

// Argument of the lookup row task.
typedef struct kel_com_TableTaskArg {
  kel_com_TaskScheduler* scheduler;  // stored, never read
  kel_com_Image* dst;
  const kel_com_Image* src;
  const uint8_t* table;
  int32_t length;  // bytes at or above it read the last entry
  std::atomic<int32_t> rowsDone;
} kel_com_TableTaskArg;

extern const kel_com_TaskDesc kel_com_TableTask_uint8;

// Band jobs: the 4:2:0 one (luma, and chroma from each even row's weights)
// and the RGB888 one with a weight byte per channel.
kel_com_Status kel_com_BlendBand_yuv420sp(kel_com_BlendBandArg* arg);
kel_com_Status kel_com_BlendBand_rgb888PerChannel(kel_com_BlendBandArg* arg);

// Keys 0x101, 0x909, 0xA0A: (w a + (128 - w) b) >> 7 on the caller's thread;
// 0x3030, 0x3131: the rounded blend in bands on the pool, returning the OR of
// the submit and wait statuses; any other key: 0x80000001, nothing written.
// Weights above 128 count as 128 parts of a and none of b.
kel_com_Status kel_com_ImageOps_blend(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                      const kel_com_Image* b, const kel_com_Image* weight);
// Runs the band job the destination format chooses (48 or 49: 4:2:0; 9: the
// per-channel RGB888 job) from the caller's block, whose band fields end
// holding the last band. 0x80000001 for any other format.
kel_com_Status kel_com_ImageOps_blendBanded(kel_com_BlendBandArg* arg);

// UINT8 from FLOAT: lo..hi onto 0..255, or the data's own range when lo >= hi.
kel_com_Status kel_com_ImageOps_stretchToUint8(kel_com_ImageOps* ops, kel_com_Image* dst,
                                               const kel_com_Image* src, int32_t lo, int32_t hi);
// UINT8 from INT32 in 20-bit fixed point.
kel_com_Status kel_com_ImageOps_stretchInt32ToUint8(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                    const kel_com_Image* src, int32_t lo, int32_t hi);
// dst[x] = table[src[x]] on the scheduler. 0x80000010 unless both images are
// UINT8; a length of 32 or less does nothing; above 256: 0x80000001.
kel_com_Status kel_com_ImageOps_applyTable(kel_com_ImageOps* ops, kel_com_Image* dst,
                                           const kel_com_Image* src, const uint8_t* table,
                                           int32_t length);

}  // extern "C"

#endif  // KEL_COMMON_IMAGE_BLEND_H
