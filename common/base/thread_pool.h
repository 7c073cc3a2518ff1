// Job thread pool: independent jobs, each with a private copy of its argument
// block, run on pinned worker threads (and on a joining caller), or forwarded
// to a task scheduler; one wait collects them all and ORs their statuses.
#ifndef KEL_COMMON_BASE_THREAD_POOL_H
#define KEL_COMMON_BASE_THREAD_POOL_H

#include <stdint.h>

#include <atomic>

#include "common/base/mem.h"
#include "common/base/queue.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread.h"

extern "C" {

typedef kel_com_Status (*kel_com_PoolJobFn)(void* arg);
typedef kel_com_Status (*kel_com_PoolForFn)(void* user, int32_t i, int32_t n);

// One heap block: this header, then the copy of the argument block.
typedef struct kel_com_PoolJob {
  kel_com_Status result;  // 0 until run
  kel_com_PoolJobFn fn;
} kel_com_PoolJob;

typedef struct kel_com_PoolSlot {
  kel_com_PoolJobFn fn;
  void* arg;  // heap copy of the argument block
} kel_com_PoolSlot;

// A scheduler-backed pool's bookkeeping, one zeroed block with the slots and
// handles behind it.
typedef struct kel_com_PoolBackend {
  kel_com_TaskScheduler* scheduler;
  int32_t capacity;           // 2 x queue capacity
  std::atomic<int32_t> next;  // next free slot
  kel_com_PoolSlot* slots;
  kel_com_TaskHandle* handles;
} kel_com_PoolBackend;

typedef struct kel_com_ThreadPool {
  kel_com_MemCtx* ctx;
  // Settings, written by the owner between init and start.
  int32_t threads;             // workers wanted; negative: CPU count (minus a joining caller)
  uint32_t callerJoins;        // the waiting thread runs queued jobs too
  uint32_t affinity;           // pin workers (and a joining caller) to single CPUs
  uint32_t cpuMask;            // CPUs the pool may use
  uint32_t callerDefaultMask;  // a joining caller's affinity after helping; 0: all
  kel_com_TaskScheduler* scheduler;  // non-NULL: forward jobs to it
  // State.
  std::atomic<int32_t> stop;
  int32_t maxThreads;
  int32_t started;
  std::atomic<int32_t> live;     // worker index counter
  std::atomic<int32_t> pending;  // jobs submitted and not yet collected
  kel_com_Queue jobQueue;
  kel_com_Queue doneQueue;
  kel_com_Thread* workers;
  uint8_t cpuList[32];
  int32_t cpuCount;
  std::atomic<uint32_t> forResult;
  kel_com_PoolForFn forFn;
  void* forUser;
  std::atomic<int32_t> forNext;
  int32_t forCount;
  kel_com_PoolBackend* backend;
} kel_com_ThreadPool;

extern const kel_com_TaskDesc kel_com_ThreadPool_jobDesc;
extern const kel_com_TaskDesc kel_com_ThreadPool_forDesc;
extern const int32_t kel_com_ThreadPool_stopMarker;

kel_com_Status kel_com_ThreadPool_jobBatch(kel_com_TaskThreadCtx* tctx, void* arg,
                                           std::atomic<int32_t>* next, int32_t end, uint32_t mask,
                                           int32_t* pinned);
kel_com_Status kel_com_ThreadPool_jobSerial(void* arg, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_com_ThreadPool_forBatch(kel_com_TaskThreadCtx* tctx, void* arg,
                                           std::atomic<int32_t>* next, int32_t end, uint32_t mask,
                                           int32_t* pinned);
kel_com_Status kel_com_ThreadPool_forSerial(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx);

kel_com_Status kel_com_ThreadPool_init(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx);
kel_com_Status kel_com_ThreadPool_start(kel_com_ThreadPool* pool, int32_t maxThreads, int32_t queueCapacity);
kel_com_Status kel_com_ThreadPool_submit(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, const void* arg,
                                         int32_t argBytes);
kel_com_Status kel_com_ThreadPool_wait(kel_com_ThreadPool* pool);
kel_com_Status kel_com_ThreadPool_waitResult(kel_com_ThreadPool* pool, uint32_t* results);
kel_com_Status kel_com_ThreadPool_destroy(kel_com_ThreadPool* pool);
kel_com_Status kel_com_ThreadPool_stop(kel_com_ThreadPool* pool);
kel_com_Status kel_com_ThreadPool_reset(kel_com_ThreadPool* pool);
kel_com_Status kel_com_ThreadPool_parallelFor(kel_com_ThreadPool* pool, kel_com_PoolForFn fn, void* user,
                                              int32_t n, uint32_t* results);
int32_t kel_com_ThreadPool_getWorkSize(int32_t threads, int32_t queueCapacity, int32_t argBytes, int32_t jobs);
int32_t kel_com_ThreadPool_getParallelism(const kel_com_ThreadPool* pool);

// Lower-level job interface for pools with own workers.
kel_com_PoolJob* kel_com_ThreadPool_newJob(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, int32_t argBytes);
// The argument area of a job.
void* kel_com_ThreadPool_jobArg(kel_com_PoolJob* job);
int kel_com_ThreadPool_postWait(kel_com_ThreadPool* pool, kel_com_PoolJob* job);
int kel_com_ThreadPool_postTimed(kel_com_ThreadPool* pool, kel_com_PoolJob* job, int32_t ms);
int kel_com_ThreadPool_tryPost(kel_com_ThreadPool* pool, kel_com_PoolJob* job);
kel_com_PoolJob* kel_com_ThreadPool_retrieveWait(kel_com_ThreadPool* pool);
kel_com_PoolJob* kel_com_ThreadPool_retrieveTimed(kel_com_ThreadPool* pool, int32_t ms);
kel_com_PoolJob* kel_com_ThreadPool_tryRetrieve(kel_com_ThreadPool* pool);
kel_com_Status kel_com_ThreadPool_freeJob(kel_com_ThreadPool* pool, kel_com_PoolJob* job);
int32_t kel_com_ThreadPool_getPendingCount(const kel_com_ThreadPool* pool);
int32_t kel_com_ThreadPool_getQueuedCount(const kel_com_ThreadPool* pool);
int32_t kel_com_ThreadPool_getDoneCount(const kel_com_ThreadPool* pool);

}  // extern "C"

#endif  // KEL_COMMON_BASE_THREAD_POOL_H
