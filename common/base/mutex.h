// Mutex (recursive system mutex or spin lock) and condition objects: the only
// way the library reaches the system's locks.
#ifndef KEL_COMMON_BASE_MUTEX_H
#define KEL_COMMON_BASE_MUTEX_H

#include <stdint.h>

#include <atomic>

#include "common/base/mem.h"
#include "common/base/status.h"

extern "C" {

// Kinds of kel_com_Mutex_create.
#define KEL_COM_MUTEX_RECURSIVE 0
#define KEL_COM_MUTEX_SPIN 1

typedef struct kel_com_Mutex kel_com_Mutex;

typedef struct kel_com_Mutex {
  kel_com_MemCtx* ctx;
  union {
    void* impl;                 // kind 0: heap block holding the system mutex
    std::atomic<int32_t> spin;  // kind 1: 0 free, 1 held
  };
  kel_com_Status (*tryLock)(kel_com_Mutex* mutex, int* acquired);
  kel_com_Status (*lock)(kel_com_Mutex* mutex);
  kel_com_Status (*unlock)(kel_com_Mutex* mutex);
  kel_com_Status (*destroy)(kel_com_Mutex* mutex);  // NULL for kind 1
} kel_com_Mutex;

typedef struct kel_com_Cond kel_com_Cond;

typedef struct kel_com_Cond {
  kel_com_MemCtx* ctx;
  void* impl;            // heap block holding the system condition variable
  kel_com_Mutex* mutex;  // bound kind-0 mutex, whose system mutex the waits use
  kel_com_Status (*wait)(kel_com_Cond* cond);
  kel_com_Status (*timedWait)(kel_com_Cond* cond, uint32_t ms);
  kel_com_Status (*signal)(kel_com_Cond* cond);
  kel_com_Status (*broadcast)(kel_com_Cond* cond);
  kel_com_Status (*destroy)(kel_com_Cond* cond);
} kel_com_Cond;

kel_com_Status kel_com_Mutex_init(kel_com_Mutex* mutex, kel_com_MemCtx* ctx);
kel_com_Status kel_com_Mutex_create(kel_com_Mutex* mutex, int32_t kind);
kel_com_Status kel_com_Mutex_lock(kel_com_Mutex* mutex);
kel_com_Status kel_com_Mutex_unlock(kel_com_Mutex* mutex);
kel_com_Status kel_com_Mutex_tryLock(kel_com_Mutex* mutex, int* acquired);
kel_com_Status kel_com_Mutex_destroy(kel_com_Mutex* mutex);
kel_com_Status kel_com_Mutex_release(kel_com_Mutex* mutex);
// Bytes of the system block of a kind: 40 for kind 0, 0 for kind 1, -1 otherwise.
int32_t kel_com_Mutex_getSize(int32_t kind);

kel_com_Status kel_com_Cond_init(kel_com_Cond* cond, kel_com_MemCtx* ctx);
kel_com_Status kel_com_Cond_create(kel_com_Cond* cond, kel_com_Mutex* mutex);
kel_com_Status kel_com_Cond_wait(kel_com_Cond* cond);
// Waits at most ms milliseconds (negative: 0) measured on the real-time clock.
kel_com_Status kel_com_Cond_timedWait(kel_com_Cond* cond, int32_t ms);
kel_com_Status kel_com_Cond_signal(kel_com_Cond* cond);
kel_com_Status kel_com_Cond_broadcast(kel_com_Cond* cond);
kel_com_Status kel_com_Cond_destroy(kel_com_Cond* cond);
kel_com_Status kel_com_Cond_release(kel_com_Cond* cond);
int32_t kel_com_Cond_getSize(void);

}  // extern "C"

#endif  // KEL_COMMON_BASE_MUTEX_H
