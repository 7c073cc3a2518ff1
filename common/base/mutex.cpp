// Mutex and condition objects over POSIX threads; the spin kind needs no
// system object at all.
#include "common/base/mutex.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "common/base/mutex_testing.h"

namespace {

// 40 and 48 bytes hold the phone's objects; a C library whose objects are
// larger (glibc's AArch64 mutex has 48 bytes) gets blocks of their size.
constexpr int32_t kMutexBlockBytes = sizeof(pthread_mutex_t) > 40 ? sizeof(pthread_mutex_t) : 40;
constexpr int32_t kCondBlockBytes = sizeof(pthread_cond_t) > 48 ? sizeof(pthread_cond_t) : 48;
static_assert(sizeof(pthread_mutex_t) <= kMutexBlockBytes, "system mutex must fit its block");
static_assert(sizeof(pthread_cond_t) <= kCondBlockBytes, "system condition must fit its block");

pthread_mutex_t* sysMutex(kel_com_Mutex* m) { return static_cast<pthread_mutex_t*>(m->impl); }
pthread_cond_t* sysCond(kel_com_Cond* c) { return static_cast<pthread_cond_t*>(c->impl); }

// Clears every field but the memory context.
template <typename T>
void clearKeepCtx(T* rec) {
  kel_com_MemCtx* ctx = rec->ctx;
  memset(static_cast<void*>(rec), 0, sizeof(*rec));
  rec->ctx = ctx;
}

// ---- kind 0: recursive system mutex ----

kel_com_Status recTryLock(kel_com_Mutex* m, int* acquired) {
  int rc = pthread_mutex_trylock(sysMutex(m));
  if (rc == 0) {
    *acquired = 1;
    return KEL_COM_OK;
  }
  if (rc == EBUSY) {
    *acquired = 0;
    return KEL_COM_OK;
  }
  return KEL_COM_ERROR_SYSTEM;
}

kel_com_Status recLock(kel_com_Mutex* m) {
  return pthread_mutex_lock(sysMutex(m)) == 0 ? KEL_COM_OK : KEL_COM_ERROR_SYSTEM;
}

kel_com_Status recUnlock(kel_com_Mutex* m) {
  return pthread_mutex_unlock(sysMutex(m)) == 0 ? KEL_COM_OK : KEL_COM_ERROR_SYSTEM;
}

kel_com_Status recDestroy(kel_com_Mutex* m) {
  if (m->impl == NULL) return KEL_COM_OK;
  if (pthread_mutex_destroy(sysMutex(m)) != 0) return KEL_COM_ERROR_SYSTEM;
  kel_com_Mem_free(m->ctx, m->impl);
  m->impl = NULL;
  return KEL_COM_OK;
}

// ---- kind 1: spin lock on the flag stored in place of impl ----

kel_com_Status spinTryLock(kel_com_Mutex* m, int* acquired) {
  if (m->spin.load(std::memory_order_relaxed) != 0) {
    *acquired = 0;
    return KEL_COM_OK;
  }
  int32_t expected = 0;
  // One weak attempt: a spurious failure counts as busy.
  *acquired = m->spin.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)
                  ? 1
                  : 0;
  return KEL_COM_OK;
}

kel_com_Status spinLock(kel_com_Mutex* m) {
  for (;;) {
    while (m->spin.load(std::memory_order_relaxed) != 0) {
    }
    int32_t expected = 0;
    if (m->spin.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
      return KEL_COM_OK;
  }
}

kel_com_Status spinUnlock(kel_com_Mutex* m) {
  m->spin.store(0, std::memory_order_release);
  return KEL_COM_OK;
}

// ---- condition ----

int (*g_readClock)(struct timespec*) = NULL;
thread_local struct timespec t_lastDeadline;

int readRealtime(struct timespec* now) {
  int (*hook)(struct timespec*) = __atomic_load_n(&g_readClock, __ATOMIC_ACQUIRE);
  if (hook) return hook(now);
  return clock_gettime(CLOCK_REALTIME, now);
}

// The bound mutex's system mutex, or NULL when it is not a created kind-0
// mutex (a spin flag is no system mutex and must never reach the system).
pthread_mutex_t* boundSysMutex(kel_com_Cond* c) {
  kel_com_Mutex* m = c->mutex;
  if (m == NULL || m->destroy != recDestroy || m->impl == NULL) return NULL;
  return sysMutex(m);
}

kel_com_Status condWait(kel_com_Cond* c) {
  pthread_mutex_t* pm = boundSysMutex(c);
  if (pm == NULL) return KEL_COM_ERROR_BAD_STATE;
  return pthread_cond_wait(sysCond(c), pm) == 0 ? KEL_COM_OK : KEL_COM_ERROR_SYSTEM;
}

kel_com_Status condTimedWait(kel_com_Cond* c, uint32_t ms) {
  pthread_mutex_t* pm = boundSysMutex(c);
  if (pm == NULL) return KEL_COM_ERROR_BAD_STATE;
  struct timespec ts;
  if (readRealtime(&ts) != 0) return KEL_COM_ERROR_SYSTEM;
  // 64-bit arithmetic: a clock near the end of its range must not wrap.
  int64_t nsec = (int64_t)ts.tv_nsec + (int64_t)(ms % 1000u) * 1000000;
  int64_t sec = (int64_t)ts.tv_sec + (int64_t)(ms / 1000u) + nsec / 1000000000;
  ts.tv_sec = (time_t)sec;
  ts.tv_nsec = (long)(nsec % 1000000000);
  t_lastDeadline = ts;
  int rc = pthread_cond_timedwait(sysCond(c), pm, &ts);
  if (rc == 0) return KEL_COM_OK;
  return rc == ETIMEDOUT ? KEL_COM_ERROR_TIMEOUT : KEL_COM_ERROR_SYSTEM;
}

kel_com_Status condSignal(kel_com_Cond* c) {
  return pthread_cond_signal(sysCond(c)) == 0 ? KEL_COM_OK : KEL_COM_ERROR_SYSTEM;
}

kel_com_Status condBroadcast(kel_com_Cond* c) {
  return pthread_cond_broadcast(sysCond(c)) == 0 ? KEL_COM_OK : KEL_COM_ERROR_SYSTEM;
}

kel_com_Status condDestroy(kel_com_Cond* c) {
  if (c->impl == NULL) return KEL_COM_OK;
  if (pthread_cond_destroy(sysCond(c)) != 0) return KEL_COM_ERROR_SYSTEM;
  kel_com_Mem_free(c->ctx, c->impl);
  c->impl = NULL;
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

// ---- mutex ----

kel_com_Status kel_com_Mutex_init(kel_com_Mutex* mutex, kel_com_MemCtx* ctx) {
  memset(static_cast<void*>(mutex), 0, sizeof(*mutex));
  mutex->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Mutex_create(kel_com_Mutex* mutex, int32_t kind) {
  if (mutex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (mutex->destroy) {
    kel_com_Status s = mutex->destroy(mutex);
    if (s != KEL_COM_OK) return s;
  }
  clearKeepCtx(mutex);
  if (kind == KEL_COM_MUTEX_SPIN) {
    mutex->spin.store(0, std::memory_order_relaxed);
    mutex->tryLock = spinTryLock;
    mutex->lock = spinLock;
    mutex->unlock = spinUnlock;
    return KEL_COM_OK;
  }
  if (kind != KEL_COM_MUTEX_RECURSIVE) return KEL_COM_ERROR_UNSUPPORTED;

  void* block = kel_com_Mem_malloc(mutex->ctx, kMutexBlockBytes);
  if (block == NULL) return KEL_COM_ERROR_NO_MEMORY;
  pthread_mutexattr_t attr;
  bool ok = pthread_mutexattr_init(&attr) == 0;
  if (ok) {
    ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
         pthread_mutex_init(static_cast<pthread_mutex_t*>(block), &attr) == 0;
    if (pthread_mutexattr_destroy(&attr) != 0 && ok) {
      pthread_mutex_destroy(static_cast<pthread_mutex_t*>(block));
      ok = false;
    }
  }
  if (!ok) {
    kel_com_Mem_free(mutex->ctx, block);
    return KEL_COM_ERROR_SYSTEM;
  }
  mutex->impl = block;
  mutex->tryLock = recTryLock;
  mutex->lock = recLock;
  mutex->unlock = recUnlock;
  mutex->destroy = recDestroy;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Mutex_lock(kel_com_Mutex* mutex) {
  if (mutex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (mutex->lock == NULL) return KEL_COM_ERROR_BAD_STATE;
  return mutex->lock(mutex);
}

kel_com_Status kel_com_Mutex_unlock(kel_com_Mutex* mutex) {
  if (mutex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (mutex->unlock == NULL) return KEL_COM_ERROR_BAD_STATE;
  return mutex->unlock(mutex);
}

kel_com_Status kel_com_Mutex_tryLock(kel_com_Mutex* mutex, int* acquired) {
  if (mutex == NULL || acquired == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (mutex->tryLock == NULL) return KEL_COM_ERROR_BAD_STATE;
  return mutex->tryLock(mutex, acquired);
}

kel_com_Status kel_com_Mutex_destroy(kel_com_Mutex* mutex) {
  if (mutex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (mutex->destroy) {
    kel_com_Status s = mutex->destroy(mutex);
    if (s != KEL_COM_OK) return s;
  }
  memset(static_cast<void*>(mutex), 0, sizeof(*mutex));
  return KEL_COM_OK;
}

kel_com_Status kel_com_Mutex_release(kel_com_Mutex* mutex) {
  if (mutex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (mutex->destroy == NULL) return KEL_COM_OK;
  kel_com_Status s = mutex->destroy(mutex);
  if (s != KEL_COM_OK) return s;
  clearKeepCtx(mutex);
  return KEL_COM_OK;
}

int32_t kel_com_Mutex_getSize(int32_t kind) {
  if (kind == KEL_COM_MUTEX_RECURSIVE) return kMutexBlockBytes;
  if (kind == KEL_COM_MUTEX_SPIN) return 0;
  return -1;
}

// ---- condition ----

kel_com_Status kel_com_Cond_init(kel_com_Cond* cond, kel_com_MemCtx* ctx) {
  memset(static_cast<void*>(cond), 0, sizeof(*cond));
  cond->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Cond_create(kel_com_Cond* cond, kel_com_Mutex* mutex) {
  if (cond == NULL || mutex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (cond->destroy) {
    kel_com_Status s = cond->destroy(cond);
    if (s != KEL_COM_OK) return s;
  }
  clearKeepCtx(cond);
  void* block = kel_com_Mem_malloc(cond->ctx, kCondBlockBytes);
  if (block == NULL) return KEL_COM_ERROR_NO_MEMORY;
  if (pthread_cond_init(static_cast<pthread_cond_t*>(block), NULL) != 0) {
    kel_com_Mem_free(cond->ctx, block);
    return KEL_COM_ERROR_SYSTEM;
  }
  cond->impl = block;
  cond->mutex = mutex;
  cond->wait = condWait;
  cond->timedWait = condTimedWait;
  cond->signal = condSignal;
  cond->broadcast = condBroadcast;
  cond->destroy = condDestroy;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Cond_wait(kel_com_Cond* cond) {
  if (cond == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (cond->wait == NULL) return KEL_COM_ERROR_BAD_STATE;
  return cond->wait(cond);
}

kel_com_Status kel_com_Cond_timedWait(kel_com_Cond* cond, int32_t ms) {
  if (cond == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (cond->timedWait == NULL) return KEL_COM_ERROR_BAD_STATE;
  return cond->timedWait(cond, ms < 0 ? 0u : (uint32_t)ms);
}

kel_com_Status kel_com_Cond_signal(kel_com_Cond* cond) {
  if (cond == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (cond->signal == NULL) return KEL_COM_ERROR_BAD_STATE;
  return cond->signal(cond);
}

kel_com_Status kel_com_Cond_broadcast(kel_com_Cond* cond) {
  if (cond == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (cond->broadcast == NULL) return KEL_COM_OK;
  return cond->broadcast(cond);
}

kel_com_Status kel_com_Cond_destroy(kel_com_Cond* cond) {
  if (cond == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (cond->destroy) {
    kel_com_Status s = cond->destroy(cond);
    if (s != KEL_COM_OK) return s;
  }
  memset(static_cast<void*>(cond), 0, sizeof(*cond));
  return KEL_COM_OK;
}

kel_com_Status kel_com_Cond_release(kel_com_Cond* cond) {
  if (cond == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (cond->destroy == NULL) return KEL_COM_OK;
  kel_com_Status s = cond->destroy(cond);
  if (s != KEL_COM_OK) return s;
  clearKeepCtx(cond);
  return KEL_COM_OK;
}

int32_t kel_com_Cond_getSize(void) { return kCondBlockBytes; }

// ---- test hooks ----

void kel_com_CondTesting_setClock(int (*readClock)(struct timespec* now)) {
  __atomic_store_n(&g_readClock, readClock, __ATOMIC_RELEASE);
}

struct timespec kel_com_CondTesting_lastDeadline(void) { return t_lastDeadline; }

}  // extern "C"
