// The image-operation context. Its operations trust their caller: it is set
// up on the caller's stack right around a primitive call.
#include "common/image/image_ops.h"

#include <stddef.h>

extern "C" {

kel_com_Status kel_com_ImageOps_init(kel_com_ImageOps* ops, kel_com_MemCtx* ctx) {
  ops->ctx = ctx;
  ops->pool = NULL;
  ops->scheduler = NULL;
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_setThreadPool(kel_com_ImageOps* ops, kel_com_ThreadPool* pool) {
  ops->pool = pool;
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_prepare(kel_com_ImageOps* ops) {
  (void)ops;
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_destroy(kel_com_ImageOps* ops) {
  ops->pool = NULL;
  return KEL_COM_OK;
}

}  // extern "C"
