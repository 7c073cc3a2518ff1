// Whole-image format conversion: numeric single-channel formats among
// themselves, YUV luma as a single channel, grey to RGB, and YUV 4:2:0
// semi-planar <-> RGB; row kernels on the task scheduler, 4:2:0 bands on the
// thread pool.
#ifndef KEL_COMMON_IMAGE_CONVERT_H
#define KEL_COMMON_IMAGE_CONVERT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// Argument block of the row kernels: row r of src is converted into row r of
// dst, plane 0 of both, over the destination's width.
typedef struct kel_com_ConvertTaskArg {
  kel_com_TaskScheduler* scheduler;  // stored, not read by the kernels
  kel_com_Image* dst;
  const kel_com_Image* src;
  // Rows converted so far: a scheduler that ran fewer rows than asked (not
  // running, or a task that could not be created) is noticed and the missing
  // work is done on the caller's thread.
  std::atomic<int32_t> rowsDone;
} kel_com_ConvertTaskArg;

// Argument block of one 4:2:0 <-> RGB band job: rows [y0, y1), y0 even.
typedef struct kel_com_ConvertBandArg {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t y0;
  int32_t y1;
} kel_com_ConvertBandArg;

// A band job: called with a kel_com_ConvertBandArg*, returns 0.
typedef kel_com_Status (*kel_com_ConvertBandFn)(void* arg);

// Kind-1 row kernels, one item per destination row.
extern const kel_com_TaskDesc kel_com_ConvertTask_uint8ToFloat;
extern const kel_com_TaskDesc kel_com_ConvertTask_floatToUint8;   // trunc, clamp, NaN -> 0
extern const kel_com_TaskDesc kel_com_ConvertTask_int32ToFloat;   // round to nearest
extern const kel_com_TaskDesc kel_com_ConvertTask_floatToInt32;   // trunc, saturate, NaN -> 0
extern const kel_com_TaskDesc kel_com_ConvertTask_uint16ToFloat;
extern const kel_com_TaskDesc kel_com_ConvertTask_floatToUint16;  // low 16 bits of trunc
extern const kel_com_TaskDesc kel_com_ConvertTask_copyInt32;
extern const kel_com_TaskDesc kel_com_ConvertTask_uint8ToUint16;
extern const kel_com_TaskDesc kel_com_ConvertTask_uint16ToUint8;  // low byte
extern const kel_com_TaskDesc kel_com_ConvertTask_uint8ToInt32;
extern const kel_com_TaskDesc kel_com_ConvertTask_copyUint8;
extern const kel_com_TaskDesc kel_com_ConvertTask_copyUint16;
extern const kel_com_TaskDesc kel_com_ConvertTask_copyChromaPairs;
extern const kel_com_TaskDesc kel_com_ConvertTask_greyToRgb888;

// Band jobs of a 4:2:0 semi-planar source, indexed by destination format - 9:
// entries 0..8 for a YUV420_SEMIPLANAR source (valid: 0, 1, 2, 7, 8), entries
// 9..11 for a YVU420_SEMIPLANAR source (RGB888, BGR888, RGBA8888).
extern const kel_com_ConvertBandFn kel_com_ConvertBand_yuv420spToRgbTable[12];

// The U-first jobs of that table by name, one per packed RGB layout.
kel_com_Status kel_com_ConvertBand_yuv420spToRgb888(void* arg);
kel_com_Status kel_com_ConvertBand_yuv420spToBgr888(void* arg);
kel_com_Status kel_com_ConvertBand_yuv420spToRgba8888(void* arg);
kel_com_Status kel_com_ConvertBand_yuv420spToBgra8888(void* arg);
kel_com_Status kel_com_ConvertBand_yuv420spToArgb8888(void* arg);

kel_com_Status kel_com_ConvertBand_rgb888ToYuv420sp(void* arg);
kel_com_Status kel_com_ConvertBand_bgr888ToYuv420sp(void* arg);
kel_com_Status kel_com_ConvertBand_rgb888ToYvu420sp(void* arg);
kel_com_Status kel_com_ConvertBand_bgr888ToYvu420sp(void* arg);

// Converts src into dst of the same size. 0x80000000 when a side has a zero
// width or height; 0x80000001 for a pair without a path, for images of
// different sizes and for missing planes. Otherwise every destination row is
// converted and 0 is returned.
kel_com_Status kel_com_ImageOps_convert(kel_com_ImageOps* ops, kel_com_Image* dst,
                                        const kel_com_Image* src);

// YVU420_SEMIPLANAR source (format not consulted) to RGB888, BGR888 or
// RGBA8888; 0x80000010 for another destination. Returns the OR of the pool's
// submit and wait statuses (the rows are written all the same).
kel_com_Status kel_com_ImageOps_convertYvu420SemiPlanarToRgb(kel_com_ImageOps* ops,
                                                             kel_com_Image* dst,
                                                             const kel_com_Image* src);
// RGB888 source (any other source format is read as BGR888) to a YUV420 or
// YVU420 semi-planar destination; 0x80000010 for another destination. Returns
// the OR of the pool's submit and wait statuses.
kel_com_Status kel_com_ImageOps_convertRgbToYuv420SemiPlanar(kel_com_ImageOps* ops,
                                                             kel_com_Image* dst,
                                                             const kel_com_Image* src);

}  // extern "C"

namespace kel_com_image {

// Runs count band jobs fn(args + i * argBytes) on the pool (NULL: at once on
// the caller's thread) and waits once. A job the pool refused or cancelled is
// run afterwards on the caller's thread, so every band has run exactly once
// when this returns. *poolStatus (if given) receives the OR of the submit and
// wait statuses.
void runBandJobs(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_ConvertBandFn fn,
                 void* args, size_t argBytes, int32_t count, kel_com_Status* poolStatus);

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_CONVERT_H
