// Job thread pool. Jobs travel through two bounded queues: the job queue to
// the workers (or a joining caller) and the done queue back to the one thread
// that waits. A pool backed by a task scheduler forwards each job as a task.
#include "common/base/thread_pool.h"

#include <string.h>

#include <algorithm>

#include "common/base/handoff.h"

namespace {

typedef kel_com_ThreadPool Pool;
typedef kel_com_PoolJob Job;

static_assert(sizeof(kel_com_PoolJob) == 16, "a job's header is 16 bytes");
static_assert(sizeof(kel_com_Thread) == 48, "work-size figures count 48 bytes per thread object");
static_assert(sizeof(kel_com_PoolSlot) == 16 && sizeof(kel_com_TaskHandle) == 4, "slot sizes");

constexpr uint32_t kAllCpus = 0xFFFFFFFFu;

void* stopMarker() { return const_cast<int32_t*>(&kel_com_ThreadPool_stopMarker); }

void* argOf(Job* job) { return reinterpret_cast<uint8_t*>(job) + sizeof(Job); }

int32_t joinCount(const Pool* p) { return p->callerJoins ? 1 : 0; }

int32_t workerTarget(const Pool* p) {
  const int32_t J = joinCount(p);
  const int32_t T = p->threads < 0 ? kel_com_Cpu_getCount() - J : p->threads;
  return std::max(0, std::min(std::min(T, p->maxThreads), p->jobQueue.capacity - J));
}

uint32_t cpuMaskFor(const Pool* p, int32_t index) {
  int32_t cpu = p->cpuCount > 0 ? p->cpuList[index % p->cpuCount] : index;
  // A CPU beyond the 32-bit mask cannot be named: the empty mask leaves the
  // thread where it is.
  return cpu < 32 ? 1u << cpu : 0u;
}

// Runs one entry of the job queue as a worker does.
void runEntry(Pool* p, void* e) {
  kel_com_handoff(KEL_COM_HANDOFF_START | KEL_COM_HANDOFF_AT_POOL);
  if (e == p) {
    if (p->stop.load()) return;  // a parallel-for entry is passed on unrun
    const int32_t i = p->forNext.fetch_add(1);
    p->forResult.fetch_or(p->forFn(p->forUser, i, p->forCount));
    return;
  }
  Job* job = static_cast<Job*>(e);
  job->result = p->stop.load() ? KEL_COM_CANCELLED : job->fn(argOf(job));
}

kel_com_Status workerBody(void* arg) {
  Pool* p = static_cast<Pool*>(arg);
  const int32_t index = p->live.fetch_add(1);
  // A worker never reads the pool's context: a caller may lend the pool
  // another one for its job records while the pool is idle, which can be
  // before a new worker gets here or just after a worker handed its last job
  // back. Pinning takes no memory, so it is given none.
  if (p->affinity) kel_com_Cpu_setAffinity(NULL, cpuMaskFor(p, index));
  kel_com_Status st = KEL_COM_OK;
  for (;;) {
    void* e = kel_com_Queue_popWait(&p->jobQueue);
    if (e == NULL) {  // a lock or condition call failed
      st = KEL_COM_ERROR_SYSTEM;
      break;
    }
    if (e == stopMarker()) {
      kel_com_Queue_pushWait(&p->jobQueue, e);  // for the other workers
      break;
    }
    runEntry(p, e);
    kel_com_handoff(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_POOL);
    if (!kel_com_Queue_pushWait(&p->doneQueue, e)) st = KEL_COM_ERROR_SYSTEM;
    if (p->affinity) kel_com_Cpu_setAffinity(NULL, cpuMaskFor(p, index));
  }
  p->live.fetch_sub(1);
  return st;
}

kel_com_Status startMissingWorkers(Pool* p) {
  if (p->workers == NULL) return KEL_COM_OK;
  const int32_t target = workerTarget(p);
  while (p->started < target) {
    kel_com_Status st = kel_com_Thread_start(&p->workers[p->started], workerBody, p);
    if (st != KEL_COM_OK) return st;
    p->started += 1;
  }
  return KEL_COM_OK;
}

void collect(Pool* p, Job* job, uint32_t* results) {
  *results |= job->result;
  kel_com_Mem_free(p->ctx, job);
  p->pending.fetch_sub(1);
}

// A joining caller runs what is queued. A finished job whose hand-back to the
// done queue is refused (the workers filled it) is collected at once: left
// out, it would stay counted as pending and block the next wait for ever.
void callerRunsQueued(Pool* p, uint32_t* results, int32_t* forCollected) {
  if (p->affinity) kel_com_Cpu_setAffinity(p->ctx, cpuMaskFor(p, 0));
  while (void* e = kel_com_Queue_tryPop(&p->jobQueue)) {
    if (e == stopMarker()) {
      kel_com_Queue_pushWait(&p->jobQueue, e);
      break;
    }
    runEntry(p, e);
    if (kel_com_Queue_tryPush(&p->doneQueue, e)) continue;
    if (e == p) {
      if (forCollected) *forCollected += 1;
    } else {
      collect(p, static_cast<Job*>(e), results);
    }
  }
  if (p->affinity)
    kel_com_Cpu_setAffinity(p->ctx, p->callerDefaultMask ? p->callerDefaultMask : kAllCpus);
}

kel_com_Status waitOwn(Pool* p, uint32_t* results) {
  *results = 0;
  if (p->callerJoins) callerRunsQueued(p, results, NULL);
  while (p->pending.load() > 0) {
    void* e;
    if (p->callerJoins) {
      // Jobs submitted after the caller's first pass still find a runner,
      // even in a pool without workers.
      e = kel_com_Queue_tryPop(&p->doneQueue);
      if (e == NULL) {
        void* queued = kel_com_Queue_tryPop(&p->jobQueue);
        if (queued == stopMarker()) {
          kel_com_Queue_pushWait(&p->jobQueue, queued);
        } else if (queued != NULL) {
          runEntry(p, queued);
          if (queued != p) collect(p, static_cast<Job*>(queued), results);
          continue;
        }
        e = kel_com_Queue_popTimed(&p->doneQueue, 2);
        if (e == NULL) continue;
      }
    } else {
      e = kel_com_Queue_popWait(&p->doneQueue);
      if (e == NULL) return KEL_COM_ERROR_SYSTEM;
    }
    if (e == p) continue;  // a stray parallel-for entry carries no job
    collect(p, static_cast<Job*>(e), results);
  }
  return KEL_COM_OK;
}

kel_com_Status waitBackend(Pool* p, uint32_t* results) {
  kel_com_PoolBackend* b = p->backend;
  *results = 0;
  for (int32_t i = 0; i < b->next.load(); ++i) {
    kel_com_Status st;
    int32_t r = 0;
    if (b->handles[i] == 0) {
      kel_com_Mem_free(p->ctx, b->slots[i].arg);
      b->slots[i].arg = NULL;
      continue;
    }
    if ((st = kel_com_Task_wait(b->scheduler, 1, &b->handles[i])) != KEL_COM_OK) return st;
    if ((st = kel_com_Task_getResult(b->scheduler, b->handles[i], 0, &r)) != KEL_COM_OK) return st;
    *results |= (uint32_t)r;
    if ((st = kel_com_Task_release(b->scheduler, b->handles[i])) != KEL_COM_OK) return st;
    b->handles[i] = 0;
    kel_com_Mem_free(p->ctx, b->slots[i].arg);
    b->slots[i].arg = NULL;
  }
  b->next.store(0);
  return KEL_COM_OK;
}

// Moves queued jobs to the done queue as cancelled. As the waiter, the caller
// may collect a job directly when the done queue is full.
kel_com_Status cancelQueued(Pool* p, uint32_t* results, bool isWaiter) {
  while (void* e = kel_com_Queue_tryPop(&p->jobQueue)) {
    if (e == stopMarker() || e == p) {
      if (e == p) kel_com_Queue_tryPush(&p->doneQueue, e);
      continue;
    }
    Job* job = static_cast<Job*>(e);
    job->result = KEL_COM_CANCELLED;
    if (kel_com_Queue_tryPush(&p->doneQueue, job)) continue;
    if (isWaiter) {
      collect(p, job, results);
      continue;
    }
    // Hand it back to the workers, which cancel it in turn; only if even that
    // is refused is it collected here, so nothing stays counted for ever.
    if (!kel_com_Queue_tryPush(&p->jobQueue, job)) collect(p, job, results);
    return KEL_COM_ERROR_BAD_STATE;
  }
  return KEL_COM_OK;
}

void initQueues(Pool* p) {
  kel_com_Queue_init(&p->jobQueue, p->ctx);
  kel_com_Queue_init(&p->doneQueue, p->ctx);
}

// Clears the record but keeps the memory context and the settings.
void clearKeepSettings(Pool* p) {
  kel_com_MemCtx* ctx = p->ctx;
  const int32_t threads = p->threads;
  const uint32_t callerJoins = p->callerJoins, affinity = p->affinity, cpuMask = p->cpuMask,
                 callerDefaultMask = p->callerDefaultMask;
  kel_com_TaskScheduler* scheduler = p->scheduler;
  memset(static_cast<void*>(p), 0, sizeof(*p));
  p->ctx = ctx;
  p->threads = threads;
  p->callerJoins = callerJoins;
  p->affinity = affinity;
  p->cpuMask = cpuMask;
  p->callerDefaultMask = callerDefaultMask;
  p->scheduler = scheduler;
  initQueues(p);
}

kel_com_Status destroyPool(Pool* p, bool* cleared);

// Destroys the pool and brings the cleared record back with the memory
// context and the settings (unless destroy failed before clearing it).
kel_com_Status restartRecord(Pool* p) {
  kel_com_ThreadPool saved;
  memcpy(static_cast<void*>(&saved), p, sizeof(saved));
  bool cleared = false;
  kel_com_Status st = destroyPool(p, &cleared);
  if (cleared) {
    p->ctx = saved.ctx;
    p->threads = saved.threads;
    p->callerJoins = saved.callerJoins;
    p->affinity = saved.affinity;
    p->cpuMask = saved.cpuMask;
    p->callerDefaultMask = saved.callerDefaultMask;
    p->scheduler = saved.scheduler;
    clearKeepSettings(p);
  }
  return st;
}

// Stops and joins the workers; the thread objects are freed.
kel_com_Status joinWorkers(Pool* p) {
  kel_com_Status st = KEL_COM_OK;
  kel_com_Queue_pushWait(&p->jobQueue, stopMarker());
  int32_t joined = 0;
  for (; joined < p->started; ++joined) {
    kel_com_Status js = kel_com_Thread_join(&p->workers[joined]);
    if (js != KEL_COM_OK) {
      st |= js;
      break;
    }
  }
  bool onlyMarker = true;
  int32_t taken = 0;
  while (void* e = kel_com_Queue_tryPop(&p->jobQueue)) {
    ++taken;
    if (e != stopMarker()) onlyMarker = false;
  }
  if (!onlyMarker || taken != 1) st |= KEL_COM_ERROR_BAD_STATE;
  if (joined != p->started) st |= KEL_COM_ERROR_BAD_STATE;
  for (int32_t i = 0; i < p->maxThreads; ++i) kel_com_Thread_destroy(&p->workers[i]);
  kel_com_Mem_free(p->ctx, p->workers);
  p->workers = NULL;
  p->started = 0;
  return st;
}

bool schedulerRunning(const kel_com_TaskScheduler* sched) {
  return (sched->state.load() & 1u) != 0;
}

}  // namespace

extern "C" {

const int32_t kel_com_ThreadPool_stopMarker = 0x53544F50;

kel_com_Status kel_com_ThreadPool_jobBatch(kel_com_TaskThreadCtx* tctx, void* arg,
                                           std::atomic<int32_t>* next, int32_t end, uint32_t mask,
                                           int32_t* pinned) {
  (void)tctx;
  kel_com_PoolSlot* slot = static_cast<kel_com_PoolSlot*>(arg);
  return kel_com_Task_runItems(next, end, mask, pinned, [&](int32_t) { return slot->fn(slot->arg); });
}

kel_com_Status kel_com_ThreadPool_jobSerial(void* arg, kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  kel_com_PoolSlot* slot = static_cast<kel_com_PoolSlot*>(arg);
  return slot->fn(slot->arg);
}

namespace {
struct ForArg {
  kel_com_PoolForFn fn;
  void* user;
};
}  // namespace

kel_com_Status kel_com_ThreadPool_forBatch(kel_com_TaskThreadCtx* tctx, void* arg,
                                           std::atomic<int32_t>* next, int32_t end, uint32_t mask,
                                           int32_t* pinned) {
  ForArg* f = static_cast<ForArg*>(arg);
  return kel_com_Task_runItems(next, end, mask, pinned,
                               [&](int32_t i) { return f->fn(f->user, i, tctx->count); });
}

kel_com_Status kel_com_ThreadPool_forSerial(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  ForArg* f = static_cast<ForArg*>(arg);
  return f->fn(f->user, i, tctx->count);
}

const kel_com_TaskDesc kel_com_ThreadPool_jobDesc = {
    kel_com_ThreadPool_jobBatch, KEL_COM_TASK_SERIAL(kel_com_ThreadPool_jobSerial), 0};
const kel_com_TaskDesc kel_com_ThreadPool_forDesc = {
    kel_com_ThreadPool_forBatch, KEL_COM_TASK_SERIAL(kel_com_ThreadPool_forSerial), 1};

kel_com_Status kel_com_ThreadPool_init(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx) {
  if (pool == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(static_cast<void*>(pool), 0, sizeof(*pool));
  pool->ctx = ctx;
  initQueues(pool);
  pool->threads = -1;
  pool->callerJoins = 1;
  return KEL_COM_OK;
}

kel_com_Status kel_com_ThreadPool_start(kel_com_ThreadPool* pool, int32_t maxThreads, int32_t queueCapacity) {
  if (pool == NULL || maxThreads < 1 || queueCapacity < 1 || (pool->threads == 0 && !pool->callerJoins))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = restartRecord(pool);
  if (kel_com_Status_isFailure(st)) return st;

  if (pool->scheduler) {
    const size_t bytes = 40 * (size_t)queueCapacity + 32;
    uint8_t* block = static_cast<uint8_t*>(kel_com_Mem_malloc(pool->ctx, bytes));
    if (block == NULL) return KEL_COM_ERROR_NO_MEMORY;
    memset(block, 0, bytes);
    kel_com_PoolBackend* b = reinterpret_cast<kel_com_PoolBackend*>(block);
    static_assert(sizeof(kel_com_PoolBackend) == 32, "backend header is 32 bytes");
    b->scheduler = pool->scheduler;
    b->capacity = 2 * queueCapacity;
    b->slots = reinterpret_cast<kel_com_PoolSlot*>(block + 32);
    b->handles = reinterpret_cast<kel_com_TaskHandle*>(block + 32 + 16 * (size_t)b->capacity);
    pool->backend = b;
    return KEL_COM_OK;
  }

  pool->maxThreads = maxThreads;
  pool->live.store(joinCount(pool));
  pool->pending.store(0);
  if ((st = kel_com_Queue_configure(&pool->jobQueue, queueCapacity)) != KEL_COM_OK ||
      (st = kel_com_Queue_configure(&pool->doneQueue, queueCapacity)) != KEL_COM_OK) {
    kel_com_Queue_destroy(&pool->jobQueue);
    kel_com_Queue_destroy(&pool->doneQueue);
    clearKeepSettings(pool);
    return st;
  }
  pool->cpuCount = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (pool->cpuMask & (1u << bit)) pool->cpuList[pool->cpuCount++] = (uint8_t)bit;
  pool->workers = static_cast<kel_com_Thread*>(
      kel_com_Mem_malloc(pool->ctx, sizeof(kel_com_Thread) * (size_t)maxThreads));
  if (pool->workers == NULL) {
    kel_com_Queue_destroy(&pool->jobQueue);
    kel_com_Queue_destroy(&pool->doneQueue);
    clearKeepSettings(pool);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  for (int32_t i = 0; i < maxThreads; ++i) kel_com_Thread_init(&pool->workers[i], pool->ctx);
  st = startMissingWorkers(pool);
  if (st != KEL_COM_OK) {
    st |= joinWorkers(pool);
    kel_com_Queue_destroy(&pool->jobQueue);
    kel_com_Queue_destroy(&pool->doneQueue);
    clearKeepSettings(pool);
    return st;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_ThreadPool_submit(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, const void* arg,
                                         int32_t argBytes) {
  if (fn == NULL || (arg == NULL && argBytes != 0)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (pool == NULL) return fn(const_cast<void*>(arg));
  if (pool->stop.load()) return KEL_COM_CANCELLED;
  kel_com_handoff(KEL_COM_HANDOFF_SUBMIT | KEL_COM_HANDOFF_AT_POOL);
  const size_t bytes = argBytes > 0 ? (size_t)argBytes : 0;

  if (pool->backend) {
    kel_com_PoolBackend* b = pool->backend;
    // A scheduler that is not running takes a task without running it: refuse
    // the job, so the caller knows it must do the work itself.
    if (!schedulerRunning(b->scheduler)) return KEL_COM_ERROR_BAD_STATE;
    int32_t index = b->next.load();
    do {
      if (index >= b->capacity) return KEL_COM_ERROR_BAD_STATE;
    } while (!b->next.compare_exchange_weak(index, index + 1));
    kel_com_PoolSlot* slot = &b->slots[index];
    slot->fn = fn;
    b->handles[index] = 0;  // no task: the wait passes the slot by
    slot->arg = kel_com_Mem_malloc(pool->ctx, bytes);
    if (slot->arg == NULL && bytes > 0) return KEL_COM_ERROR_NO_MEMORY;
    if (bytes) memcpy(slot->arg, arg, bytes);
    return kel_com_Task_submitSingle(b->scheduler, &kel_com_ThreadPool_jobDesc, slot, 0, NULL,
                                     &b->handles[index]);
  }

  Job* job = static_cast<Job*>(kel_com_Mem_malloc(pool->ctx, sizeof(Job) + bytes));
  if (job == NULL) return KEL_COM_ERROR_NO_MEMORY;
  memset(job, 0, sizeof(Job) + bytes);
  job->fn = fn;
  if (bytes) memcpy(argOf(job), arg, bytes);
  const kel_com_Status remembered = startMissingWorkers(pool);
  pool->pending.fetch_add(1);
  if (!kel_com_Queue_tryPush(&pool->jobQueue, job)) {
    pool->pending.fetch_sub(1);
    kel_com_Mem_free(pool->ctx, job);  // refused: it never runs
    return remembered | KEL_COM_ERROR_BAD_STATE;
  }
  return remembered;
}

kel_com_Status kel_com_ThreadPool_waitResult(kel_com_ThreadPool* pool, uint32_t* results) {
  uint32_t r = 0;
  kel_com_Status st = KEL_COM_OK;
  if (pool != NULL) {
    if (pool->backend)
      st = waitBackend(pool, &r);
    else if (pool->workers || pool->jobQueue.capacity > 0)
      st = waitOwn(pool, &r);
  }
  if (results) *results = r;
  return st;
}

kel_com_Status kel_com_ThreadPool_wait(kel_com_ThreadPool* pool) {
  uint32_t r = 0;
  kel_com_Status st = kel_com_ThreadPool_waitResult(pool, &r);
  return st | r;
}

kel_com_Status kel_com_ThreadPool_destroy(kel_com_ThreadPool* pool) {
  if (pool == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  bool cleared = false;
  return destroyPool(pool, &cleared);
}

}  // extern "C"

namespace {

kel_com_Status destroyPool(kel_com_ThreadPool* pool, bool* cleared) {
  kel_com_Status st = KEL_COM_OK;
  uint32_t r = 0;
  if (pool->workers) {
    pool->stop.store(1);
    st |= cancelQueued(pool, &r, true);
    uint32_t waited = 0;
    st |= waitOwn(pool, &waited);
    r |= waited;
    st |= joinWorkers(pool);
    if (pool->callerJoins && pool->live.fetch_sub(1) - 1 != 0) st |= KEL_COM_ERROR_BAD_STATE;
  } else if (pool->jobQueue.capacity > 0) {
    // No worker threads: whatever is still queued is cancelled and collected.
    pool->stop.store(1);
    st |= cancelQueued(pool, &r, true);
    uint32_t waited = 0;
    st |= waitOwn(pool, &waited);
    r |= waited;
  }
  kel_com_Status qs;
  if ((qs = kel_com_Queue_destroy(&pool->jobQueue)) != KEL_COM_OK ||
      (qs = kel_com_Queue_destroy(&pool->doneQueue)) != KEL_COM_OK)
    return st | r | qs;
  if (pool->backend) {
    // Tasks still running hold the slots: collect them before the block goes.
    uint32_t waited = 0;
    st |= waitBackend(pool, &waited);
    r |= waited;
    kel_com_Mem_free(pool->ctx, pool->backend);
  }
  memset(static_cast<void*>(pool), 0, sizeof(*pool));
  *cleared = true;
  return st | r;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_ThreadPool_stop(kel_com_ThreadPool* pool) {
  if (pool == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  pool->stop.store(1);
  if (pool->backend || pool->jobQueue.capacity == 0) return KEL_COM_OK;
  uint32_t r = 0;
  return cancelQueued(pool, &r, false);
}

kel_com_Status kel_com_ThreadPool_reset(kel_com_ThreadPool* pool) {
  if (pool == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return restartRecord(pool);
}

kel_com_Status kel_com_ThreadPool_parallelFor(kel_com_ThreadPool* pool, kel_com_PoolForFn fn, void* user,
                                              int32_t n, uint32_t* results) {
  if (fn == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (pool == NULL) {
    const int32_t count = std::max(n, 1);
    uint32_t r = 0;
    for (int32_t i = 0; i < count; ++i) r |= fn(user, i, count);
    if (results) *results = r;
    return KEL_COM_OK;
  }
  if (pool->backend) {
    kel_com_TaskScheduler* sched = pool->backend->scheduler;
    if (!schedulerRunning(sched)) return KEL_COM_ERROR_BAD_STATE;
    if (n < 1) n = kel_com_TaskScheduler_getThreadCount(sched);
    ForArg f = {fn, user};
    kel_com_TaskHandle h = 0;
    kel_com_Status st = kel_com_Task_submit(sched, &kel_com_ThreadPool_forDesc, &f, n, 0, NULL, &h);
    if (st != KEL_COM_OK) return st;
    if ((st = kel_com_Task_wait(sched, 1, &h)) != KEL_COM_OK) return st;
    if (results) {
      int32_t r = 0;
      if ((st = kel_com_Task_getResult(sched, h, 0, &r)) != KEL_COM_OK) return st;
      *results = (uint32_t)r;
    }
    return kel_com_Task_release(sched, h);
  }
  if (pool->jobQueue.capacity == 0) return KEL_COM_ERROR_BAD_STATE;

  kel_com_Status st = startMissingWorkers(pool);
  pool->forResult.store(0);
  pool->forFn = fn;
  pool->forUser = user;
  pool->forNext.store(0);
  const int32_t count = n >= 1 ? n : pool->started + joinCount(pool);
  pool->forCount = count;
  // Only entries actually queued are run and collected, so none can linger
  // in the done queue after a refused push.
  int32_t pushed = 0;
  for (; pushed < count; ++pushed) {
    if (!kel_com_Queue_tryPush(&pool->jobQueue, pool)) {
      st |= KEL_COM_ERROR_BAD_STATE;
      break;
    }
  }
  uint32_t unused = 0;
  int32_t collected = 0;
  if (pool->callerJoins) callerRunsQueued(pool, &unused, &collected);
  for (; collected < pushed; ++collected) {
    void* e = kel_com_Queue_popWait(&pool->doneQueue);
    if (e != pool) {
      st |= KEL_COM_ERROR_BAD_STATE;
      if (e == NULL) break;
    }
  }
  if (results) *results = pool->forResult.load();
  while (kel_com_Queue_tryPop(&pool->jobQueue)) {
  }
  while (kel_com_Queue_tryPop(&pool->doneQueue)) {
  }
  return st;
}

int32_t kel_com_ThreadPool_getWorkSize(int32_t threads, int32_t queueCapacity, int32_t argBytes, int32_t jobs) {
  if (threads < 1 || queueCapacity < 1 || argBytes < 0 || jobs < 0) return -1;
  return 48 * threads + (argBytes + 16) * jobs + 2 * kel_com_Queue_getWorkSize(queueCapacity);
}

int32_t kel_com_ThreadPool_getParallelism(const kel_com_ThreadPool* pool) {
  if (pool == NULL) return 1;
  if (pool->backend) return pool->backend->capacity;
  // A pool that was never started still gets one band, never none.
  return std::max(kel_com_Queue_getCapacity(&pool->jobQueue), 1);
}

// ---- lower-level job interface ----

static bool ownWorkers(const kel_com_ThreadPool* pool) { return pool != NULL && pool->backend == NULL; }

kel_com_PoolJob* kel_com_ThreadPool_newJob(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, int32_t argBytes) {
  if (!ownWorkers(pool) || fn == NULL || argBytes < 0) return NULL;
  Job* job = static_cast<Job*>(kel_com_Mem_malloc(pool->ctx, sizeof(Job) + (size_t)argBytes));
  if (job == NULL) return NULL;
  memset(job, 0, sizeof(Job) + (size_t)argBytes);
  job->fn = fn;
  return job;
}

void* kel_com_ThreadPool_jobArg(kel_com_PoolJob* job) { return job ? argOf(job) : NULL; }

static int post(kel_com_ThreadPool* pool, kel_com_PoolJob* job, int32_t timeoutMs) {
  if (!ownWorkers(pool) || job == NULL) return 0;
  pool->pending.fetch_add(1);
  if (kel_com_Queue_push(&pool->jobQueue, job, timeoutMs)) return 1;
  pool->pending.fetch_sub(1);
  return 0;
}

int kel_com_ThreadPool_postWait(kel_com_ThreadPool* pool, kel_com_PoolJob* job) { return post(pool, job, -1); }
int kel_com_ThreadPool_postTimed(kel_com_ThreadPool* pool, kel_com_PoolJob* job, int32_t ms) {
  return post(pool, job, ms < 0 ? 0 : ms);
}
int kel_com_ThreadPool_tryPost(kel_com_ThreadPool* pool, kel_com_PoolJob* job) { return post(pool, job, 0); }

static kel_com_PoolJob* retrieve(kel_com_ThreadPool* pool, int32_t timeoutMs) {
  if (!ownWorkers(pool)) return NULL;
  Job* job = static_cast<Job*>(kel_com_Queue_pop(&pool->doneQueue, timeoutMs));
  if (job) pool->pending.fetch_sub(1);
  return job;
}

kel_com_PoolJob* kel_com_ThreadPool_retrieveWait(kel_com_ThreadPool* pool) { return retrieve(pool, -1); }
kel_com_PoolJob* kel_com_ThreadPool_retrieveTimed(kel_com_ThreadPool* pool, int32_t ms) {
  return retrieve(pool, ms < 0 ? 0 : ms);
}
kel_com_PoolJob* kel_com_ThreadPool_tryRetrieve(kel_com_ThreadPool* pool) { return retrieve(pool, 0); }

kel_com_Status kel_com_ThreadPool_freeJob(kel_com_ThreadPool* pool, kel_com_PoolJob* job) {
  if (pool == NULL || job == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (pool->backend) return KEL_COM_ERROR_UNSUPPORTED;
  return kel_com_Mem_free(pool->ctx, job);
}

int32_t kel_com_ThreadPool_getPendingCount(const kel_com_ThreadPool* pool) {
  return ownWorkers(pool) ? pool->pending.load() : -1;
}
int32_t kel_com_ThreadPool_getQueuedCount(const kel_com_ThreadPool* pool) {
  return ownWorkers(pool) ? kel_com_Queue_getCount(&pool->jobQueue) : -1;
}
int32_t kel_com_ThreadPool_getDoneCount(const kel_com_ThreadPool* pool) {
  return ownWorkers(pool) ? kel_com_Queue_getCount(&pool->doneQueue) : -1;
}

}  // extern "C"
