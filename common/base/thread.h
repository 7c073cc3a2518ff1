// Joinable thread object whose join hands back the thread function's status.
#ifndef KEL_COMMON_BASE_THREAD_H
#define KEL_COMMON_BASE_THREAD_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

extern "C" {

typedef uint64_t kel_com_ThreadId;
typedef kel_com_Status (*kel_com_ThreadFn)(void* arg);

typedef struct kel_com_Thread kel_com_Thread;

typedef struct kel_com_Thread {
  kel_com_MemCtx* ctx;
  // Set from a successful start until a successful join.
  kel_com_Status (*join)(kel_com_Thread* thread, int* result);
  kel_com_ThreadId id;    // 0 when no thread is attached
  int32_t result;         // the thread function's status, read after the join
  kel_com_ThreadFn fn;
  void* arg;
} kel_com_Thread;

kel_com_Status kel_com_Thread_init(kel_com_Thread* thread, kel_com_MemCtx* ctx);
kel_com_Status kel_com_Thread_start(kel_com_Thread* thread, kel_com_ThreadFn fn, void* arg);
// Join status OR the thread function's status.
kel_com_Status kel_com_Thread_join(kel_com_Thread* thread);
// Join status only; the thread function's status goes to *result.
kel_com_Status kel_com_Thread_joinResult(kel_com_Thread* thread, int* result);
kel_com_Status kel_com_Thread_destroy(kel_com_Thread* thread);
kel_com_ThreadId kel_com_Thread_self(void);
int32_t kel_com_Thread_getSize(void);

}  // extern "C"

#endif  // KEL_COMMON_BASE_THREAD_H
