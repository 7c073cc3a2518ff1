// Bit shift of integer samples between UINT8, UINT16 and INT32 planes (and the
// luma of 4:2:0 semi-planar sources), with row tasks on the scheduler for the
// 16-bit pairs.
#ifndef KEL_COMMON_IMAGE_BITSHIFT_H
#define KEL_COMMON_IMAGE_BITSHIFT_H

#include <stdint.h>

#include <atomic>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// Argument block of the shift row tasks; lives on the caller's stack.
typedef struct kel_com_ShiftTaskArg {
  kel_com_TaskScheduler* scheduler;  // stored for the tasks, not read by the rows
  const kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t magnitude;  // bits, 0 to 32 (32 and more shift everything out)
  // Rows shifted so far: a scheduler that ran none (not running, or no task
  // record free) leaves them to the caller's thread.
  std::atomic<int32_t> rowsDone;
} kel_com_ShiftTaskArg;

// Kind-1 descriptors, one item per destination row.
extern const kel_com_TaskDesc kel_com_ShiftTask_leftUint8ToUint16;
extern const kel_com_TaskDesc kel_com_ShiftTask_rightUint8ToUint16;
extern const kel_com_TaskDesc kel_com_ShiftTask_leftUint16ToUint8;
extern const kel_com_TaskDesc kel_com_ShiftTask_rightUint16ToUint8;
extern const kel_com_TaskDesc kel_com_ShiftTask_leftUint16;
extern const kel_com_TaskDesc kel_com_ShiftTask_rightUint16;

// dst = src shifted right by n bits (n >= 0) or left by -n bits (n < 0), cut
// to dst's sample width. Right shifts of INT32 samples are arithmetic, of
// UINT8 and UINT16 logical. Pairs (dst from src): UINT8 from UINT8, UINT16,
// INT32; UINT16 from UINT8, UINT16, INT32 and the luma of YUV420_SEMIPLANAR or
// YVU420_SEMIPLANAR; INT32 from UINT8, INT32 and that luma. Other pairs, NULL
// images, a source smaller than dst or planes that cannot hold dst's rows:
// 0x80000001, dst untouched. Shifts of 32 bits or more leave 0 (or the sign
// for an arithmetic right shift). Accepted pairs return 0.
kel_com_Status kel_com_ImageOps_shift(kel_com_ImageOps* ops, kel_com_Image* dst,
                                      const kel_com_Image* src, int32_t n);

}  // extern "C"

#endif  // KEL_COMMON_IMAGE_BITSHIFT_H
