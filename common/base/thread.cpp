// Thread object over POSIX threads.
#include "common/base/thread.h"

#include "common/base/cpu.h"

#include <pthread.h>
#include <string.h>

namespace {

static_assert(sizeof(pthread_t) <= sizeof(kel_com_ThreadId), "thread id must fit");

void* threadBody(void* p) {
  kel_com_Thread* t = static_cast<kel_com_Thread*>(p);
  kel_com_Cpu_keepAffinityRecord(true);
  t->result = (int32_t)t->fn(t->arg);
  return NULL;
}

kel_com_Status joinSlot(kel_com_Thread* t, int* out) {
  if (t->id == 0) {
    if (out) *out = 0;
    return KEL_COM_OK;
  }
  kel_com_Status s = KEL_COM_OK;
  if (pthread_join((pthread_t)t->id, NULL) != 0)
    s = KEL_COM_ERROR_SYSTEM;
  else
    t->id = 0;
  if (out) {
    *out = t->result;
    return s;
  }
  return s | (kel_com_Status)t->result;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Thread_init(kel_com_Thread* thread, kel_com_MemCtx* ctx) {
  memset(thread, 0, sizeof(*thread));
  thread->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Thread_start(kel_com_Thread* thread, kel_com_ThreadFn fn, void* arg) {
  if (thread == NULL || fn == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (thread->join) return KEL_COM_ERROR_BAD_STATE;
  thread->fn = fn;
  thread->arg = arg;
  thread->result = 0;
  pthread_t id;
  if (pthread_create(&id, NULL, threadBody, thread) != 0) return KEL_COM_ERROR_SYSTEM;
  thread->id = (kel_com_ThreadId)id;
  thread->join = joinSlot;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Thread_joinResult(kel_com_Thread* thread, int* result) {
  if (thread == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (thread->join == NULL) {
    if (result) *result = 0;
    return KEL_COM_OK;
  }
  int r = 0;
  kel_com_Status s = thread->join(thread, &r);
  if (s == KEL_COM_OK) thread->join = NULL;
  if (result) *result = r;
  return s;
}

kel_com_Status kel_com_Thread_join(kel_com_Thread* thread) {
  if (thread == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (thread->join == NULL) return KEL_COM_OK;
  int r = 0;
  kel_com_Status s = kel_com_Thread_joinResult(thread, &r);
  return s | (kel_com_Status)r;
}

kel_com_Status kel_com_Thread_destroy(kel_com_Thread* thread) {
  if (thread == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = kel_com_Thread_join(thread);
  if (s == KEL_COM_OK) memset(thread, 0, sizeof(*thread));
  return s;
}

kel_com_ThreadId kel_com_Thread_self(void) { return (kel_com_ThreadId)pthread_self(); }

int32_t kel_com_Thread_getSize(void) { return 0; }

}  // extern "C"
