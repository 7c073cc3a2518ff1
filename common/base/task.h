// Task scheduler: tasks of many items described by constant descriptors, run
// on up to 16 pinned threads (the waiting caller counting as position 0), with
// dependencies, handles and events; kel_com_Task_parallelFor is the entry the
// parallel kernels use.
#ifndef KEL_COMMON_BASE_TASK_H
#define KEL_COMMON_BASE_TASK_H

#include <stdint.h>

#include <atomic>

#include "common/base/cpu.h"
#include "common/base/handoff.h"
#include "common/base/mem.h"
#include "common/base/mutex.h"
#include "common/base/status.h"
#include "common/base/thread.h"

extern "C" {

#define KEL_COM_TASK_RECORDS 16384
#define KEL_COM_TASK_HANDLE_MASK 0x3FFFu
#define KEL_COM_TASK_MAX_THREADS 16
#define KEL_COM_TASK_RANGE_ENTRIES 256

typedef uint32_t kel_com_TaskHandle;  // low 14 bits: record index; 0 is no handle
typedef struct kel_com_TaskScheduler kel_com_TaskScheduler;

// Handed to every task function.
typedef struct kel_com_TaskThreadCtx {
  kel_com_TaskScheduler* scheduler;  // NULL when run serially
  int32_t position;                  // worker position, 0 when serial
  int32_t count;                     // item count of the task
  kel_com_TaskHandle handle;         // 0 when serial
} kel_com_TaskThreadCtx;

// Claims items by fetch-and-add on *next until end (see kel_com_Task_runItems).
typedef kel_com_Status (*kel_com_TaskBatchFn)(kel_com_TaskThreadCtx* tctx, void* arg,
                                              std::atomic<int32_t>* next, int32_t end,
                                              uint32_t mask, int32_t* pinned);
// Serial shapes by descriptor kind.
typedef kel_com_Status (*kel_com_TaskSerial0Fn)(void* arg, kel_com_TaskThreadCtx* tctx);
typedef kel_com_Status (*kel_com_TaskSerial1Fn)(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx);
typedef kel_com_Status (*kel_com_TaskSerial2Fn)(void* arg, int32_t first, int32_t end,
                                                kel_com_TaskThreadCtx* tctx);
typedef void (*kel_com_TaskAnyFn)(void);
#define KEL_COM_TASK_SERIAL(fn) reinterpret_cast<kel_com_TaskAnyFn>(fn)

// Kind 0: one call; kind 1: one call per item; kind 2: one call for the range.
typedef struct kel_com_TaskDesc {
  kel_com_TaskBatchFn batch;
  kel_com_TaskAnyFn serial;  // shape by kind, stored through KEL_COM_TASK_SERIAL
  int32_t kind;
} kel_com_TaskDesc;

typedef struct kel_com_TaskSettings {
  int32_t threads;             // including a working caller; <= 0: the CPU count
  uint32_t cpuMask;            // CPUs the workers may use; 0: no mask
  uint32_t callerDefaultMask;  // caller's affinity after a wait; 0: all CPUs
  uint32_t callerIsWorker;     // the waiting thread works as position 0
  uint32_t pinEach;            // pin each position to one CPU of the list
  uint32_t steal;              // 1: one range split by stealing; 0: even split
  uint32_t idleWaitMs;         // bound of each timed wait of a waiting thread
  void* user;
  void (*threadStart)(void* user);
  void (*threadExit)(void* user);
} kel_com_TaskSettings;

typedef struct kel_com_TaskRange {
  std::atomic<int32_t> next;  // next item to claim
  std::atomic<int32_t> end;   // exclusive; written only by the owning position
} kel_com_TaskRange;

typedef struct kel_com_TaskLink {
  struct kel_com_TaskLink* next;
  struct kel_com_TaskRecord* task;
} kel_com_TaskLink;

typedef struct kel_com_TaskRecord {
  std::atomic<uintptr_t> next;          // ready-list link; 1: left (or never enters) the list
  std::atomic<kel_com_TaskHandle> handle;  // in use while its low 14 bits equal the index
  kel_com_Status result;
  int32_t references;
  int32_t pending;  // dependencies outstanding; once ready, threads working on it
  int32_t count;
  kel_com_TaskBatchFn batch;  // NULL for an event or a task without work
  void* arg;
  kel_com_TaskRange* ranges;   // range table while being run
  uintptr_t dependants;        // first link of the waiting tasks; 1 once completed
  kel_com_TaskLink* dependantsTail;
  int32_t event;  // created without a descriptor: completed only by signalEvent
  // Shared by every position when no range table was free.
  kel_com_TaskRange sharedRange;
} kel_com_TaskRecord;

typedef struct kel_com_WorkerEntry {
  uint64_t id;
  int32_t position;
} kel_com_WorkerEntry;

typedef struct kel_com_TaskScheduler {
  kel_com_TaskSettings settings;  // written by the owner before start
  kel_com_MemCtx* ctx;
  std::atomic<uint32_t> state;  // bit 0: running
  kel_com_TaskSettings active;  // start's clamped copy
  kel_com_TaskRecord records[KEL_COM_TASK_RECORDS];
  kel_com_TaskRecord stopMarker;  // at the head of the ready list: stop
  kel_com_TaskRecord* readyHead;
  kel_com_TaskRecord* readyTail;
  kel_com_TaskLink* freeLinks;
  kel_com_TaskLink links[KEL_COM_TASK_RECORDS];
  int32_t freeTableCount;  // stack of free range tables (indices)
  int32_t freeTables[KEL_COM_TASK_RANGE_ENTRIES];
  kel_com_TaskRange rangeStore[KEL_COM_TASK_RANGE_ENTRIES];
  int32_t W;  // worker threads
  std::atomic<int32_t> nextPosition;
  int32_t freeRecords;
  uint32_t handleCounter;
  std::atomic<int32_t> submitted, leftReady, completed;
  int32_t depth[KEL_COM_TASK_MAX_THREADS];
  uint64_t owner[KEL_COM_TASK_MAX_THREADS];
  uint8_t cpuList[32];
  kel_com_Mutex taskLock, readyLock, stealLock;
  kel_com_Cond workAvailable;  // on readyLock
  kel_com_Cond taskFinished;   // on taskLock
  kel_com_Thread workers[KEL_COM_TASK_MAX_THREADS];
  kel_com_WorkerEntry registry[KEL_COM_TASK_MAX_THREADS];
  std::atomic<int32_t> registered;
} kel_com_TaskScheduler;

// The record is large (all tables inline): place it on the heap or in a
// state block, never on a thread's stack.
kel_com_Status kel_com_TaskScheduler_init(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx);
kel_com_Status kel_com_TaskScheduler_setDefaults(kel_com_TaskSettings* settings);
kel_com_Status kel_com_TaskScheduler_start(kel_com_TaskScheduler* sched);
kel_com_Status kel_com_TaskScheduler_stop(kel_com_TaskScheduler* sched);
// The record-sized slot that is never handed out: its address at the head of
// the ready list tells the workers to stop.
kel_com_TaskRecord* kel_com_TaskScheduler_stopMarker(kel_com_TaskScheduler* sched);
kel_com_Status kel_com_TaskScheduler_destroy(kel_com_TaskScheduler* sched);
int32_t kel_com_TaskScheduler_getThreadCount(const kel_com_TaskScheduler* sched);
kel_com_Status kel_com_TaskScheduler_getSettings(const kel_com_TaskScheduler* sched,
                                                 kel_com_TaskSettings* settings);
int32_t kel_com_TaskScheduler_getWorkSize(void);
kel_com_Status kel_com_TaskScheduler_getStat(kel_com_TaskScheduler* sched, int32_t position,
                                             int32_t selector, uint64_t* out);

kel_com_Status kel_com_Task_parallelFor(kel_com_TaskScheduler* sched, const kel_com_TaskDesc* desc,
                                        void* arg, int32_t count);
kel_com_Status kel_com_Task_submit(kel_com_TaskScheduler* sched, const kel_com_TaskDesc* desc,
                                   void* arg, int32_t count, int32_t nDeps,
                                   const kel_com_TaskHandle* deps, kel_com_TaskHandle* out);
kel_com_Status kel_com_Task_submitSingle(kel_com_TaskScheduler* sched, const kel_com_TaskDesc* desc,
                                         void* arg, int32_t nDeps, const kel_com_TaskHandle* deps,
                                         kel_com_TaskHandle* out);
kel_com_Status kel_com_Task_wait(kel_com_TaskScheduler* sched, int32_t n,
                                 const kel_com_TaskHandle* handles);
kel_com_Status kel_com_Task_waitAll(kel_com_TaskScheduler* sched);
kel_com_Status kel_com_Task_retain(kel_com_TaskScheduler* sched, kel_com_TaskHandle handle);
kel_com_Status kel_com_Task_release(kel_com_TaskScheduler* sched, kel_com_TaskHandle handle);
kel_com_Status kel_com_Task_getResult(kel_com_TaskScheduler* sched, kel_com_TaskHandle handle,
                                      uint32_t flags, int32_t* out);
kel_com_Status kel_com_Task_createEvent(kel_com_TaskScheduler* sched, kel_com_TaskHandle* out);
kel_com_Status kel_com_Task_signalEvent(kel_com_TaskScheduler* sched, kel_com_TaskHandle handle,
                                        kel_com_Status result);

}  // extern "C"

// The batch protocol every descriptor's batch function follows: claim items
// one at a time, pin the thread before the first item (retrying before each
// item until it holds), run each and OR their statuses.
template <typename ItemFn>
inline kel_com_Status kel_com_Task_runItems(std::atomic<int32_t>* next, int32_t end, uint32_t mask,
                                            int32_t* pinned, ItemFn&& item) {
  kel_com_Status status = KEL_COM_OK;
  int32_t isPinned = *pinned;
  for (;;) {
    int32_t i = next->fetch_add(1);
    if (i >= end) break;
    if (!isPinned) {
      if (mask == 0 || kel_com_Cpu_setAffinity(NULL, mask) == KEL_COM_OK) isPinned = 1;
    }
    kel_com_handoff(KEL_COM_HANDOFF_START | KEL_COM_HANDOFF_AT_SCHEDULER);
    status |= item(i);
  }
  *pinned = isPinned;
  return status;
}

// Batch function of a kind-1 descriptor built from its per-item serial function.
template <kel_com_TaskSerial1Fn Serial>
kel_com_Status kel_com_Task_itemBatch(kel_com_TaskThreadCtx* tctx, void* arg,
                                      std::atomic<int32_t>* next, int32_t end, uint32_t mask,
                                      int32_t* pinned) {
  return kel_com_Task_runItems(next, end, mask, pinned,
                               [&](int32_t i) { return Serial(arg, i, tctx); });
}

// Batch function of a kind-0 descriptor built from its single serial call.
template <kel_com_TaskSerial0Fn Serial>
kel_com_Status kel_com_Task_singleBatch(kel_com_TaskThreadCtx* tctx, void* arg,
                                        std::atomic<int32_t>* next, int32_t end, uint32_t mask,
                                        int32_t* pinned) {
  return kel_com_Task_runItems(next, end, mask, pinned, [&](int32_t) { return Serial(arg, tctx); });
}

#endif  // KEL_COMMON_BASE_TASK_H
