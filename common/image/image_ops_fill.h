// Whole-image fills of the image-operation context: numeric single-plane
// formats and the 4:2:0 formats, row by row on the context's task scheduler
// through ten constant row-task descriptors.
#ifndef KEL_COMMON_IMAGE_IMAGE_OPS_FILL_H
#define KEL_COMMON_IMAGE_IMAGE_OPS_FILL_H

#include <stdint.h>

#include <atomic>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// Argument block of a fill row task.
typedef struct kel_com_FillTaskArg {
  kel_com_TaskScheduler* scheduler;  // stored for the record; the tasks never read it
  kel_com_Image* image;              // the tasks fill rows of its plane 0
  union {
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    float f;
  } value;
  // Rows filled so far: a scheduler that ran none (not running, or no task
  // record free) leaves them to the caller's thread.
  std::atomic<int32_t> rowsDone;
} kel_com_FillTaskArg;

// Kind-1 descriptors: item r fills row r of plane 0 (width samples).
extern const kel_com_TaskDesc kel_com_FillTask_zeroUint8;     // width bytes 0
extern const kel_com_TaskDesc kel_com_FillTask_chromaPairs;   // 2 x width bytes 0x80
extern const kel_com_TaskDesc kel_com_FillTask_neutralUint8;  // width bytes 0x80
extern const kel_com_TaskDesc kel_com_FillTask_zeroFloat;     // width 4-byte samples 0
extern const kel_com_TaskDesc kel_com_FillTask_valueFloat;    // width floats value.f
extern const kel_com_TaskDesc kel_com_FillTask_valueUint8;    // width bytes value.u8
extern const kel_com_TaskDesc kel_com_FillTask_zeroInt32;     // width 4-byte samples 0
extern const kel_com_TaskDesc kel_com_FillTask_valueInt32;    // width 4-byte samples value.u32
extern const kel_com_TaskDesc kel_com_FillTask_zeroUint16;    // width 16-bit samples 0
extern const kel_com_TaskDesc kel_com_FillTask_valueUint16;   // width 16-bit samples value.u16

// UINT8, UINT16, INT32, FLOAT: every sample the value (its low bits; FLOAT the
// nearest float). YUV420_SEMIPLANAR and YVU420_SEMIPLANAR: luma the value,
// chroma 128. Other formats: 0x80000001, nothing written.
kel_com_Status kel_com_ImageOps_fill(kel_com_ImageOps* ops, kel_com_Image* img, int32_t value);
// Numeric formats take y; the three 4:2:0 formats take y, u, v (the pair
// (u, v) in memory order for either semi-planar chroma order). (0, 128, 128)
// runs the scheduler's black fast path.
kel_com_Status kel_com_ImageOps_fillYuv(kel_com_ImageOps* ops, kel_com_Image* img, int32_t y,
                                        int32_t u, int32_t v);
// Every 4-byte sample of plane 0 the float's bit pattern (FLOAT or INT32).
kel_com_Status kel_com_ImageOps_fillFloat(kel_com_ImageOps* ops, kel_com_Image* img, float value);

}  // extern "C"

#endif  // KEL_COMMON_IMAGE_IMAGE_OPS_FILL_H
