// The engine's resize: the common bilinear resize on a thread pool, through
// an operation context made for the call.
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "engine/render/gaussian.h"

extern "C" {

kel_com_Status kel_vc_ImageOps_resize(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                      const kel_com_Image* src) {
  (void)sched;  // the resize's bands run on the pool
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, dst->ctx);
  kel_com_ImageOps_setThreadPool(&ops, pool);
  // Callers go on whatever the result; it is still reported, so that a
  // failed resize never passes for a finished one.
  const kel_com_Status st = kel_com_ImageOps_resize(&ops, dst, src);
  kel_com_ImageOps_destroy(&ops);
  return st;
}

}  // extern "C"
