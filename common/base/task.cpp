// Task scheduler and parallel-for. Records, links and range tables are fixed
// arrays with free lists, so nothing is allocated after start. Lock order:
// taskLock may be held while readyLock is taken, never the reverse; stealLock
// is taken with neither held.
#include "common/base/task.h"

#include <sched.h>
#include <string.h>

#include <algorithm>

#include "common/base/handoff.h"
#include "common/base/task_internal.h"

namespace kel_com_task {

void splitEven(kel_com_TaskRange* table, int32_t threads, int32_t count) {
  const int32_t q = count / threads, r = count % threads;
  int32_t s = 0, acc = 0;
  for (int32_t k = 0; k < threads; ++k) {
    int32_t size = q;
    acc += r;
    if (acc >= threads) {
      ++size;
      acc -= threads;
    }
    table[k].end.store(s + size, std::memory_order_relaxed);
    table[k].next.store(s, std::memory_order_relaxed);
    s += size;
  }
}

void splitSteal(kel_com_TaskRange* table, int32_t threads, int32_t count) {
  for (int32_t k = 0; k < threads; ++k) {
    table[k].end.store(k == 0 ? count : 0, std::memory_order_relaxed);
    table[k].next.store(0, std::memory_order_relaxed);
  }
}

int32_t chooseVictim(const kel_com_TaskRange* table, int32_t threads, int32_t self) {
  int32_t best = -1, bestLeft = 0;
  for (int32_t k = 1; k < threads; ++k) {
    int32_t p = (self + k) % threads;
    int32_t left = table[p].end.load(std::memory_order_relaxed) -
                   table[p].next.load(std::memory_order_relaxed);
    if (left > bestLeft) {
      best = p;
      bestLeft = left;
    }
  }
  return best;
}

int stealHalf(kel_com_TaskRange* own, kel_com_TaskRange* victim) {
  int32_t s = victim->next.load(std::memory_order_acquire);
  const int32_t e = victim->end.load(std::memory_order_relaxed);
  if (s >= e) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int32_t m = (s + e + 1) >> 1;
    if (victim->next.compare_exchange_strong(s, m, std::memory_order_acq_rel)) {
      // End first: the entry stays exhausted until its next is written.
      own->end.store(m, std::memory_order_relaxed);
      own->next.store(s, std::memory_order_release);
      return 1;
    }
    if (s >= e) return 0;  // s was re-read by the failed exchange
  }
  return -1;
}

}  // namespace kel_com_task

namespace {

using namespace kel_com_task;

typedef kel_com_TaskScheduler Sched;
typedef kel_com_TaskRecord Rec;

constexpr uintptr_t kLeft = 1;       // record.next: left the ready list
constexpr uintptr_t kCompleted = 1;  // record.dependants: completed
constexpr uint32_t kAllCpus = 0xFFFFFFFFu;

bool isRunning(const Sched* s) { return (s->state.load() & 1u) != 0; }

Rec* recordOf(Sched* s, kel_com_TaskHandle h) { return &s->records[h & KEL_COM_TASK_HANDLE_MASK]; }

bool isLive(const Rec* r, kel_com_TaskHandle h) { return h != 0 && r->handle.load(std::memory_order_relaxed) == h; }

bool inUse(Sched* s, uint32_t index) {
  return (s->records[index].handle.load(std::memory_order_relaxed) & KEL_COM_TASK_HANDLE_MASK) == index;
}

// ---- ready list (readyLock held) ----

void appendReady(Sched* s, Rec* t) {
  if (s->readyHead == NULL) kel_com_Cond_broadcast(&s->workAvailable);
  t->next.store(0, std::memory_order_relaxed);
  if (s->readyTail)
    s->readyTail->next.store((uintptr_t)t, std::memory_order_relaxed);
  else
    s->readyHead = t;
  s->readyTail = t;
}

void popHead(Sched* s) {
  Rec* t = s->readyHead;
  s->readyHead = (Rec*)t->next.load(std::memory_order_relaxed);
  if (s->readyHead == NULL) s->readyTail = NULL;
  t->next.store(kLeft, std::memory_order_relaxed);
  s->leftReady.fetch_add(1);
}

void putStopMarker(Sched* s) {
  if (s->readyHead == NULL) kel_com_Cond_broadcast(&s->workAvailable);
  kel_com_TaskScheduler_stopMarker(s)->next.store((uintptr_t)s->readyHead, std::memory_order_relaxed);
  s->readyHead = kel_com_TaskScheduler_stopMarker(s);
  if (s->readyTail == NULL) s->readyTail = kel_com_TaskScheduler_stopMarker(s);
}

// ---- positions ----

int32_t findPosition(Sched* s) {
  const uint64_t self = kel_com_Thread_self();
  const kel_com_WorkerEntry* first = s->registry;
  const kel_com_WorkerEntry* last = s->registry + s->W;
  const kel_com_WorkerEntry* it =
      std::lower_bound(first, last, self, [](const kel_com_WorkerEntry& e, uint64_t id) { return e.id < id; });
  if (it != last && it->id == self) return it->position;
  return s->active.callerIsWorker ? 0 : -1;
}

// ---- completion (taskLock held) ----

void recycle(Sched* s, Rec* t) {
  t->handle.store(t->handle.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  s->freeRecords += 1;
}

kel_com_Status completeLocked(Sched* s, Rec* t) {
  kel_com_Status st = KEL_COM_OK;
  kel_com_TaskLink* link = t->dependants == kCompleted ? NULL : (kel_com_TaskLink*)t->dependants;
  while (link) {
    kel_com_TaskLink* nextLink = link->next;
    Rec* d = link->task;
    d->result |= t->result;
    if (--d->pending == 0) {
      st |= kel_com_Mutex_lock(&s->readyLock);
      appendReady(s, d);
      st |= kel_com_Mutex_unlock(&s->readyLock);
    }
    link->next = s->freeLinks;
    link->task = NULL;
    s->freeLinks = link;
    link = nextLink;
  }
  t->dependants = kCompleted;
  t->dependantsTail = NULL;
  s->completed.fetch_add(1);
  st |= kel_com_Cond_broadcast(&s->taskFinished);
  if (t->references == 0) recycle(s, t);
  return st;
}

kel_com_Status complete(Sched* s, Rec* t) {
  kel_com_handoff(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_SCHEDULER);
  kel_com_Status st = kel_com_Mutex_lock(&s->taskLock);
  if (st != KEL_COM_OK) return st;
  st = completeLocked(s, t);
  return st | kel_com_Mutex_unlock(&s->taskLock);
}

// ---- run loop ----

// Helping threads leave once their tasks need nothing more from them.
bool helpDone(Sched* s, int32_t n, const kel_com_TaskHandle* handles) {
  if (n < 0) return s->leftReady.load() == s->submitted.load();
  for (int32_t i = 0; i < n; ++i) {
    Rec* r = recordOf(s, handles[i]);
    if (isLive(r, handles[i]) && r->next.load(std::memory_order_relaxed) != kLeft) return false;
  }
  return true;
}

kel_com_TaskRange* takeTable(Sched* s, Rec* t) {
  if (s->freeTableCount == 0) return &t->sharedRange;
  int32_t index = s->freeTables[--s->freeTableCount];
  return &s->rangeStore[index * s->active.threads];
}

void giveTable(Sched* s, Rec* t) {
  if (t->ranges && t->ranges != &t->sharedRange)
    s->freeTables[s->freeTableCount++] = (int32_t)((t->ranges - s->rangeStore) / s->active.threads);
  t->ranges = NULL;
}

// Runs the batches of task t at a position; readyLock is not held.
kel_com_Status runBatches(Sched* s, Rec* t, int32_t position, uint32_t P, uint32_t S) {
  kel_com_TaskThreadCtx tctx = {s, position, t->count, t->handle.load(std::memory_order_relaxed)};
  const uint32_t M = t->count == 0 ? S : P;
  int32_t pinned = 1;
  if (M != 0) {
    kel_com_Status ps = kel_com_Cpu_setAffinity(s->ctx, M);
    pinned = (ps == KEL_COM_OK || t->count == 0) ? 1 : 0;
  }
  kel_com_Status st = KEL_COM_OK;
  if (t->count == 0) {
    std::atomic<int32_t> counter{0};
    return t->batch(&tctx, t->arg, &counter, 1, M, &pinned);
  }
  kel_com_TaskRange* table = t->ranges;
  if (table == &t->sharedRange) {
    return t->batch(&tctx, t->arg, &table->next, table->end.load(std::memory_order_relaxed), M, &pinned);
  }
  const int32_t threads = s->active.threads;
  if (!s->active.steal) {
    for (int32_t k = 0; k < threads; ++k) {
      kel_com_TaskRange* r = &table[(position + k) % threads];
      const int32_t end = r->end.load(std::memory_order_relaxed);
      if (r->next.load(std::memory_order_relaxed) < end)
        st |= t->batch(&tctx, t->arg, &r->next, end, M, &pinned);
    }
    return st;
  }
  kel_com_TaskRange* own = &table[position];
  for (;;) {
    const int32_t end = own->end.load(std::memory_order_relaxed);
    if (own->next.load(std::memory_order_acquire) < end)
      st |= t->batch(&tctx, t->arg, &own->next, end, M, &pinned);
    own->next.store(t->count, std::memory_order_relaxed);
    bool stolen = false;
    for (;;) {
      int32_t victim = chooseVictim(table, threads, position);
      if (victim < 0) break;
      if (kel_com_Mutex_lock(&s->stealLock) != KEL_COM_OK) return st;
      int r = stealHalf(own, &table[victim]);
      kel_com_Mutex_unlock(&s->stealLock);
      if (r == 1) {
        stolen = true;
        break;
      }
    }
    if (!stolen) return st;
  }
}

// Worker mode: n == 0; helping mode: n > 0 (these handles) or n < 0 (all).
kel_com_Status runLoop(Sched* s, int32_t position, int32_t n, const kel_com_TaskHandle* handles) {
  const kel_com_TaskSettings& a = s->active;
  const uint32_t P = a.pinEach ? (1u << s->cpuList[position]) : a.cpuMask;
  const uint32_t S = a.pinEach ? a.cpuMask : (a.cpuMask ? a.cpuMask : kAllCpus);
  if (P != 0) kel_com_Cpu_setAffinity(s->ctx, P);
  const bool worker = n == 0;
  kel_com_Status st = kel_com_Mutex_lock(&s->readyLock);
  if (st != KEL_COM_OK) return st;
  for (;;) {
    if (worker) {
      while (s->readyHead == NULL) {
        if ((st = kel_com_Cond_wait(&s->workAvailable)) != KEL_COM_OK) {
          kel_com_Mutex_unlock(&s->readyLock);
          return st;
        }
      }
    } else {
      if (helpDone(s, n, handles)) break;
      if (s->readyHead == NULL) {
        if (!isRunning(s)) break;
        kel_com_Status w = kel_com_Cond_timedWait(&s->workAvailable, (int32_t)a.idleWaitMs);
        if (w != KEL_COM_OK && w != KEL_COM_ERROR_TIMEOUT) {
          kel_com_Mutex_unlock(&s->readyLock);
          return w;
        }
        continue;
      }
    }
    Rec* t = s->readyHead;
    if (t == kel_com_TaskScheduler_stopMarker(s)) break;

    // Join t; the first participant sets it up.
    if (t->pending++ == 0) {
      if (t->count == 0) {
        popHead(s);
      } else {
        t->ranges = takeTable(s, t);
        if (t->ranges == &t->sharedRange) {
          t->sharedRange.end.store(t->count, std::memory_order_relaxed);
          t->sharedRange.next.store(0, std::memory_order_relaxed);
        } else if (a.steal) {
          splitSteal(t->ranges, a.threads, t->count);
        } else {
          splitEven(t->ranges, a.threads, t->count);
        }
      }
    }
    if (t->batch != NULL) {
      if (t->result != KEL_COM_OK) {
        t->result |= KEL_COM_CANCELLED;
      } else {
        kel_com_Mutex_unlock(&s->readyLock);
        kel_com_Status bs = runBatches(s, t, position, P, S);
        if ((st = kel_com_Mutex_lock(&s->readyLock)) != KEL_COM_OK) return st;
        t->result |= bs;
      }
    }
    // Finish.
    if (s->readyHead == t) popHead(s);
    if (--t->pending > 0) continue;
    giveTable(s, t);
    kel_com_Mutex_unlock(&s->readyLock);
    st = complete(s, t);
    kel_com_Status ls = kel_com_Mutex_lock(&s->readyLock);
    if (st != KEL_COM_OK || ls != KEL_COM_OK) {
      if (ls == KEL_COM_OK) kel_com_Mutex_unlock(&s->readyLock);
      return st | ls;
    }
  }
  return kel_com_Mutex_unlock(&s->readyLock);
}

kel_com_Status workerBody(void* arg) {
  Sched* s = static_cast<Sched*>(arg);
  const int32_t position = s->nextPosition.fetch_add(1);
  kel_com_WorkerEntry& e = s->registry[position - (s->active.callerIsWorker ? 1 : 0)];
  e.id = kel_com_Thread_self();
  e.position = position;
  s->registered.fetch_add(1);
  // The callbacks are the owner's code: they may pin the thread themselves.
  if (s->active.threadStart) {
    s->active.threadStart(s->active.user);
    kel_com_Cpu_forgetAffinity();
  }
  kel_com_Status st = runLoop(s, position, 0, NULL);
  if (s->active.threadExit) s->active.threadExit(s->active.user);
  return st;
}

kel_com_Status waitFor(Sched* s, int32_t n, const kel_com_TaskHandle* handles);

// Helps at a position while holding it (taskLock held on entry and exit).
// Two threads never work at one position at once: its range entry belongs to
// one owner. Returns false, doing nothing, when another thread holds it.
bool helpAtPosition(Sched* s, int32_t position, int32_t n, const kel_com_TaskHandle* handles,
                    kel_com_Status* st) {
  const uint64_t self = kel_com_Thread_self();
  *st = KEL_COM_OK;
  if (position < 0 || (s->depth[position] != 0 && s->owner[position] != self)) return false;
  s->depth[position] += 1;
  s->owner[position] = self;
  kel_com_Mutex_unlock(&s->taskLock);
  kel_com_Status hs = runLoop(s, position, n, handles);
  kel_com_Status ls = kel_com_Mutex_lock(&s->taskLock);
  if (ls != KEL_COM_OK) {
    // Without the lock the position cannot be handed back safely; report it.
    *st = ls;
    return true;
  }
  if (--s->depth[position] == 0) {
    s->owner[position] = 0;
    // Another thread may be waiting for this position to come free.
    kel_com_Cond_broadcast(&s->taskFinished);
  }
  *st = hs;
  return true;
}

// ---- task creation ----

kel_com_Status createTask(Sched* s, const kel_com_TaskDesc* desc, void* arg, int32_t count,
                          int32_t nDeps, const kel_com_TaskHandle* deps, kel_com_TaskHandle* out) {
  kel_com_Status st = kel_com_Mutex_lock(&s->taskLock);
  if (st != KEL_COM_OK) return st;
  while (s->freeRecords == 0) {
    if (!isRunning(s)) return kel_com_Mutex_unlock(&s->taskLock);
    const int32_t position = findPosition(s);
    kel_com_TaskHandle head = 0;
    bool stopping = false;
    if (position >= 0) {
      kel_com_Mutex_lock(&s->readyLock);
      if (s->readyHead == kel_com_TaskScheduler_stopMarker(s))
        stopping = true;
      else if (s->readyHead)
        head = s->readyHead->handle.load(std::memory_order_relaxed);
      kel_com_Mutex_unlock(&s->readyLock);
    }
    if (stopping) return kel_com_Mutex_unlock(&s->taskLock);
    if (head != 0 && helpAtPosition(s, position, 1, &head, &st)) {
      if (st != KEL_COM_OK) {
        kel_com_Mutex_unlock(&s->taskLock);
        return st;
      }
    } else {
      st = kel_com_Cond_timedWait(&s->taskFinished, (int32_t)s->active.idleWaitMs);
      if (st != KEL_COM_OK) {
        kel_com_Mutex_unlock(&s->taskLock);
        return st;
      }
    }
  }

  uint32_t h = s->handleCounter;
  while (h == 0 || inUse(s, h & KEL_COM_TASK_HANDLE_MASK)) ++h;
  Rec* t = recordOf(s, h);
  t->handle.store(h, std::memory_order_relaxed);
  s->handleCounter = h + 1;
  s->freeRecords -= 1;

  t->next.store(0, std::memory_order_relaxed);
  t->result = KEL_COM_OK;
  t->references = 0;
  t->pending = 0;
  t->count = count;
  t->arg = arg;
  t->ranges = NULL;
  t->dependants = 0;
  t->dependantsTail = NULL;
  t->event = desc == NULL;
  t->batch = desc ? desc->batch : NULL;
  if (desc && count < 1 && desc->kind != 0) t->batch = NULL;

  for (int32_t i = 0; i < nDeps; ++i) {
    Rec* d = recordOf(s, deps[i]);
    // A stale handle names a finished task, possibly with its record reused:
    // nothing to wait for, and the record must not be linked.
    if (!isLive(d, deps[i])) continue;
    if (d->dependants == kCompleted) {
      // Finished already: its result still counts, so a failed dependency
      // cancels this task whether or not it was quicker than the submitter.
      t->result |= d->result;
      continue;
    }
    if (d->dependantsTail && d->dependantsTail->task == t) continue;
    if (d == t) continue;  // a guessed handle naming the new task itself
    if (s->freeLinks == NULL) {
      // No link to record the dependency: wait for it here instead (helping
      // meanwhile), as if the task had been given after the dependency ended.
      const kel_com_TaskHandle dep = deps[i];
      kel_com_Mutex_unlock(&s->taskLock);
      st = waitFor(s, 1, &dep);
      kel_com_Status ls = kel_com_Mutex_lock(&s->taskLock);
      if (st != KEL_COM_OK || ls != KEL_COM_OK) {
        // The record was never handed out: give it back.
        if (ls == KEL_COM_OK) {
          recycle(s, t);
          kel_com_Mutex_unlock(&s->taskLock);
        }
        return st | ls;
      }
      if (!isLive(d, dep)) continue;
      if (d->dependants == kCompleted || s->freeLinks == NULL) {
        t->result |= d->result;
        continue;
      }
    }
    kel_com_TaskLink* link = s->freeLinks;
    s->freeLinks = link->next;
    link->next = NULL;
    link->task = t;
    if (d->dependants == 0)
      d->dependants = (uintptr_t)link;
    else
      d->dependantsTail->next = link;
    d->dependantsTail = link;
    t->pending += 1;
  }
  s->submitted.fetch_add(1);
  if (out) {
    *out = h;
    t->references = 1;
  }
  const bool ready = t->pending == 0;
  st = kel_com_Mutex_unlock(&s->taskLock);
  if (st != KEL_COM_OK) return st;

  if (desc == NULL) {  // event: never ready, completed by signalEvent
    if ((st = kel_com_Mutex_lock(&s->readyLock)) != KEL_COM_OK) return st;
    t->next.store(kLeft, std::memory_order_relaxed);
    s->leftReady.fetch_add(1);
    return kel_com_Mutex_unlock(&s->readyLock);
  }
  if (!ready) return KEL_COM_OK;
  if ((st = kel_com_Mutex_lock(&s->readyLock)) != KEL_COM_OK) return st;
  appendReady(s, t);
  return kel_com_Mutex_unlock(&s->readyLock);
}

// ---- waiting ----

bool waitDone(Sched* s, int32_t n, const kel_com_TaskHandle* handles) {
  if (n < 0) return s->completed.load() == s->submitted.load();
  for (int32_t i = 0; i < n; ++i) {
    Rec* r = recordOf(s, handles[i]);
    if (isLive(r, handles[i]) && r->dependants != kCompleted) return false;
  }
  return true;
}

kel_com_Status waitFor(Sched* s, int32_t n, const kel_com_TaskHandle* handles) {
  const int32_t position = findPosition(s);
  kel_com_Status st = kel_com_Mutex_lock(&s->taskLock);
  if (st != KEL_COM_OK) return st;
  for (;;) {
    if (waitDone(s, n, handles)) break;
    kel_com_Status hs;
    if (helpAtPosition(s, position, n, handles, &hs)) {
      if (hs != KEL_COM_OK) {
        kel_com_Mutex_unlock(&s->taskLock);
        return hs;
      }
      if (waitDone(s, n, handles)) break;
    }
    if (!isRunning(s)) break;
    // An expired wait just checks again: every awaited item must have run
    // when the wait returns.
    kel_com_Status w = kel_com_Cond_timedWait(&s->taskFinished, (int32_t)s->active.idleWaitMs);
    if (w != KEL_COM_OK && w != KEL_COM_ERROR_TIMEOUT) {
      kel_com_Mutex_unlock(&s->taskLock);
      return w;
    }
  }
  st = kel_com_Mutex_unlock(&s->taskLock);
  const kel_com_TaskSettings& a = s->active;
  if (a.callerIsWorker && (a.pinEach || a.cpuMask))
    kel_com_Cpu_setAffinity(s->ctx, a.callerDefaultMask ? a.callerDefaultMask : kAllCpus);
  return st;
}

kel_com_Status runSerial(const kel_com_TaskDesc* desc, void* arg, int32_t count) {
  if (desc == NULL || desc->serial == NULL) return KEL_COM_OK;
  kel_com_TaskThreadCtx tctx = {NULL, 0, count, 0};
  switch (desc->kind) {
    case 0:
      return reinterpret_cast<kel_com_TaskSerial0Fn>(desc->serial)(arg, &tctx);
    case 1: {
      kel_com_Status st = KEL_COM_OK;
      auto fn = reinterpret_cast<kel_com_TaskSerial1Fn>(desc->serial);
      for (int32_t i = 0; i < count; ++i) st |= fn(arg, i, &tctx);
      return st;
    }
    case 2:
      return count >= 1 ? reinterpret_cast<kel_com_TaskSerial2Fn>(desc->serial)(arg, 0, count, &tctx)
                        : KEL_COM_OK;
    default:
      return KEL_COM_OK;
  }
}

void writeDefaults(kel_com_TaskSettings* st, int32_t threads) {
  st->threads = threads;
  st->cpuMask = 0;
  st->callerDefaultMask = 0;
  st->callerIsWorker = 1;
  st->pinEach = 0;
  st->steal = 0;
  st->idleWaitMs = 3000;
}

kel_com_Status releaseLocks(Sched* s) {
  kel_com_Status st;
  if ((st = kel_com_Cond_release(&s->taskFinished)) != KEL_COM_OK ||
      (st = kel_com_Cond_release(&s->workAvailable)) != KEL_COM_OK ||
      (st = kel_com_Mutex_release(&s->stealLock)) != KEL_COM_OK ||
      (st = kel_com_Mutex_release(&s->readyLock)) != KEL_COM_OK ||
      (st = kel_com_Mutex_release(&s->taskLock)) != KEL_COM_OK)
    return st;
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_TaskScheduler_init(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx) {
  if (sched == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(static_cast<void*>(sched), 0, sizeof(*sched));
  sched->ctx = ctx;
  kel_com_Mutex_init(&sched->taskLock, ctx);
  kel_com_Mutex_init(&sched->readyLock, ctx);
  kel_com_Mutex_init(&sched->stealLock, ctx);
  kel_com_Cond_init(&sched->workAvailable, ctx);
  kel_com_Cond_init(&sched->taskFinished, ctx);
  for (auto& w : sched->workers) kel_com_Thread_init(&w, ctx);
  writeDefaults(&sched->settings, 0);
  return KEL_COM_OK;
}

kel_com_Status kel_com_TaskScheduler_setDefaults(kel_com_TaskSettings* settings) {
  if (settings == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  writeDefaults(settings, 0);
  return KEL_COM_OK;
}

kel_com_Status kel_com_TaskScheduler_start(kel_com_TaskScheduler* sched) {
  if (sched == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st;
  if (isRunning(sched) && (st = kel_com_TaskScheduler_stop(sched)) != KEL_COM_OK) return st;
  kel_com_TaskSettings& a = sched->active;
  a = sched->settings;
  if (a.threads <= 0) a.threads = kel_com_Cpu_getCount();
  if (a.threads > KEL_COM_TASK_MAX_THREADS) {
    a.cpuMask = 0;
    a.callerDefaultMask = 0;
    a.pinEach = 0;
  }
  a.threads = std::min(std::max(a.threads, 1), KEL_COM_TASK_MAX_THREADS);
  sched->W = a.threads - (a.callerIsWorker ? 1 : 0);

  memset(sched->cpuList, 0, sizeof(sched->cpuList));
  if (a.pinEach || a.cpuMask) {
    uint32_t src = a.cpuMask ? a.cpuMask : (uint32_t)((1ull << a.threads) - 1);
    int found = 0;
    for (int bit = 31; bit >= 0; --bit)
      if (src & (1u << bit)) sched->cpuList[found++] = (uint8_t)bit;
    for (int i = found; i < 32; ++i) sched->cpuList[i] = sched->cpuList[i % found];
  }

  for (uint32_t i = 0; i < KEL_COM_TASK_RECORDS; ++i) {
    Rec* r = &sched->records[i];
    r->handle.store(i + 1, std::memory_order_relaxed);
    r->next.store(kLeft, std::memory_order_relaxed);
    r->references = 0;
    r->pending = 0;
    r->dependants = 0;
    r->dependantsTail = NULL;
    r->ranges = NULL;
  }
  sched->freeRecords = KEL_COM_TASK_RECORDS;
  sched->handleCounter = 0;
  for (int i = 0; i < KEL_COM_TASK_RECORDS; ++i) {
    sched->links[i].next = i + 1 < KEL_COM_TASK_RECORDS ? &sched->links[i + 1] : NULL;
    sched->links[i].task = NULL;
  }
  sched->freeLinks = &sched->links[0];
  // Tables are handed out from the lowest address first.
  const int32_t tables = KEL_COM_TASK_RANGE_ENTRIES / a.threads;
  sched->freeTableCount = tables;
  for (int32_t i = 0; i < tables; ++i) sched->freeTables[i] = tables - 1 - i;
  sched->readyHead = sched->readyTail = NULL;
  sched->submitted.store(0);
  sched->leftReady.store(0);
  sched->completed.store(0);
  memset(sched->depth, 0, sizeof(sched->depth));
  memset(sched->owner, 0, sizeof(sched->owner));
  memset(sched->registry, 0, sizeof(sched->registry));

  if ((st = kel_com_Mutex_create(&sched->taskLock, KEL_COM_MUTEX_RECURSIVE)) != KEL_COM_OK ||
      (st = kel_com_Mutex_create(&sched->readyLock, KEL_COM_MUTEX_RECURSIVE)) != KEL_COM_OK ||
      (st = kel_com_Mutex_create(&sched->stealLock, KEL_COM_MUTEX_RECURSIVE)) != KEL_COM_OK ||
      (st = kel_com_Cond_create(&sched->workAvailable, &sched->readyLock)) != KEL_COM_OK ||
      (st = kel_com_Cond_create(&sched->taskFinished, &sched->taskLock)) != KEL_COM_OK) {
    releaseLocks(sched);
    return st;
  }
  sched->registered.store(0);
  sched->nextPosition.store(a.callerIsWorker ? 1 : 0);

  for (int32_t k = 0; k < sched->W; ++k) {
    st = kel_com_Thread_start(&sched->workers[k], workerBody, sched);
    if (st != KEL_COM_OK) {
      kel_com_Mutex_lock(&sched->readyLock);
      putStopMarker(sched);
      kel_com_Mutex_unlock(&sched->readyLock);
      for (int32_t j = 0; j < k; ++j) kel_com_Thread_join(&sched->workers[j]);
      releaseLocks(sched);
      return st;
    }
  }
  while (sched->registered.load() != sched->W) sched_yield();
  std::sort(sched->registry, sched->registry + sched->W,
            [](const kel_com_WorkerEntry& x, const kel_com_WorkerEntry& y) { return x.id < y.id; });
  sched->state.fetch_or(1u);
  return KEL_COM_OK;
}

kel_com_TaskRecord* kel_com_TaskScheduler_stopMarker(kel_com_TaskScheduler* sched) { return &sched->stopMarker; }

kel_com_Status kel_com_TaskScheduler_stop(kel_com_TaskScheduler* sched) {
  if (sched == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isRunning(sched)) return KEL_COM_OK;
  sched->state.fetch_and(~1u);
  kel_com_Status st = kel_com_Mutex_lock(&sched->readyLock);
  if (st != KEL_COM_OK) return st;
  putStopMarker(sched);
  kel_com_Mutex_unlock(&sched->readyLock);
  for (int32_t k = 0; k < sched->W; ++k)
    if ((st = kel_com_Thread_join(&sched->workers[k])) != KEL_COM_OK) return st;
  return releaseLocks(sched);
}

kel_com_Status kel_com_TaskScheduler_destroy(kel_com_TaskScheduler* sched) {
  if (sched == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st;
  if ((st = kel_com_TaskScheduler_stop(sched)) != KEL_COM_OK) return st;
  for (auto& w : sched->workers)
    if ((st = kel_com_Thread_destroy(&w)) != KEL_COM_OK) return st;
  if ((st = kel_com_Cond_destroy(&sched->taskFinished)) != KEL_COM_OK ||
      (st = kel_com_Cond_destroy(&sched->workAvailable)) != KEL_COM_OK ||
      (st = kel_com_Mutex_destroy(&sched->stealLock)) != KEL_COM_OK ||
      (st = kel_com_Mutex_destroy(&sched->readyLock)) != KEL_COM_OK ||
      (st = kel_com_Mutex_destroy(&sched->taskLock)) != KEL_COM_OK)
    return st;
  memset(static_cast<void*>(sched), 0, sizeof(*sched));
  return KEL_COM_OK;
}

int32_t kel_com_TaskScheduler_getThreadCount(const kel_com_TaskScheduler* sched) {
  if (sched == NULL || !isRunning(sched)) return 1;
  return sched->active.threads;
}

kel_com_Status kel_com_TaskScheduler_getSettings(const kel_com_TaskScheduler* sched,
                                                 kel_com_TaskSettings* settings) {
  if (sched == NULL || settings == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (isRunning(sched))
    *settings = sched->active;
  else
    writeDefaults(settings, 1);
  return KEL_COM_OK;
}

int32_t kel_com_TaskScheduler_getWorkSize(void) {
  return 4 * kel_com_Mutex_getSize(KEL_COM_MUTEX_RECURSIVE) + 2 * kel_com_Cond_getSize() +
         KEL_COM_TASK_MAX_THREADS * kel_com_Thread_getSize();
}

kel_com_Status kel_com_TaskScheduler_getStat(kel_com_TaskScheduler* sched, int32_t position,
                                             int32_t selector, uint64_t* out) {
  (void)position;
  if (sched == NULL || selector < 0 || selector > 3 || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Task_parallelFor(kel_com_TaskScheduler* sched, const kel_com_TaskDesc* desc,
                                        void* arg, int32_t count) {
  if (count < 0 || (desc && desc->batch == NULL)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (sched == NULL) return runSerial(desc, arg, count);
  if (count < 1 || desc == NULL || !isRunning(sched)) return KEL_COM_OK;
  kel_com_TaskHandle h = 0;
  kel_com_Status st = createTask(sched, desc, arg, count, 0, NULL, &h);
  if (st != KEL_COM_OK || h == 0) return st;
  if ((st = kel_com_Task_release(sched, h)) != KEL_COM_OK) return st;
  return waitFor(sched, 1, &h);
}

kel_com_Status kel_com_Task_submit(kel_com_TaskScheduler* sched, const kel_com_TaskDesc* desc,
                                   void* arg, int32_t count, int32_t nDeps,
                                   const kel_com_TaskHandle* deps, kel_com_TaskHandle* out) {
  if (count < 0 || nDeps < 0 || (desc && desc->batch == NULL) || (nDeps != 0 && deps == NULL))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (sched == NULL) return runSerial(desc, arg, count);
  if (!isRunning(sched)) return KEL_COM_OK;
  kel_com_handoff(KEL_COM_HANDOFF_SUBMIT | KEL_COM_HANDOFF_AT_SCHEDULER);
  return createTask(sched, desc, arg, count, nDeps, deps, out);
}

kel_com_Status kel_com_Task_submitSingle(kel_com_TaskScheduler* sched, const kel_com_TaskDesc* desc,
                                         void* arg, int32_t nDeps, const kel_com_TaskHandle* deps,
                                         kel_com_TaskHandle* out) {
  return kel_com_Task_submit(sched, desc, arg, 0, nDeps, deps, out);
}

kel_com_Status kel_com_Task_wait(kel_com_TaskScheduler* sched, int32_t n,
                                 const kel_com_TaskHandle* handles) {
  if (n < 1 || handles == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (sched == NULL || !isRunning(sched)) return KEL_COM_OK;
  return waitFor(sched, n, handles);
}

kel_com_Status kel_com_Task_waitAll(kel_com_TaskScheduler* sched) {
  if (sched == NULL || !isRunning(sched)) return KEL_COM_OK;
  return waitFor(sched, -1, NULL);
}

kel_com_Status kel_com_Task_retain(kel_com_TaskScheduler* sched, kel_com_TaskHandle handle) {
  if (sched == NULL || !isRunning(sched)) return KEL_COM_OK;
  kel_com_Status st = kel_com_Mutex_lock(&sched->taskLock);
  if (st != KEL_COM_OK) return st;
  Rec* r = recordOf(sched, handle);
  if (!isLive(r, handle) || r->references == 0)
    st = KEL_COM_ERROR_BAD_STATE;
  else
    r->references += 1;
  return st | kel_com_Mutex_unlock(&sched->taskLock);
}

kel_com_Status kel_com_Task_release(kel_com_TaskScheduler* sched, kel_com_TaskHandle handle) {
  if (sched == NULL || !isRunning(sched) || handle == 0) return KEL_COM_OK;
  kel_com_Status st = kel_com_Mutex_lock(&sched->taskLock);
  if (st != KEL_COM_OK) return st;
  Rec* r = recordOf(sched, handle);
  if (!isLive(r, handle) || r->references == 0) {
    st = KEL_COM_ERROR_BAD_STATE;
  } else if (--r->references == 0 && r->dependants == kCompleted) {
    st = kel_com_Cond_broadcast(&sched->taskFinished);
    recycle(sched, r);
  }
  return st | kel_com_Mutex_unlock(&sched->taskLock);
}

kel_com_Status kel_com_Task_getResult(kel_com_TaskScheduler* sched, kel_com_TaskHandle handle,
                                      uint32_t flags, int32_t* out) {
  if (flags != 0 || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (sched == NULL || !isRunning(sched)) {
    *out = 0;
    return KEL_COM_OK;
  }
  kel_com_Status st = kel_com_Mutex_lock(&sched->taskLock);
  if (st != KEL_COM_OK) return st;
  Rec* r = recordOf(sched, handle);
  if (!isLive(r, handle))
    st = KEL_COM_ERROR_BAD_STATE;
  else
    *out = (int32_t)(r->dependants == kCompleted ? r->result : KEL_COM_NOT_DONE);
  return st | kel_com_Mutex_unlock(&sched->taskLock);
}

kel_com_Status kel_com_Task_createEvent(kel_com_TaskScheduler* sched, kel_com_TaskHandle* out) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (sched == NULL || !isRunning(sched)) return KEL_COM_OK;
  return createTask(sched, NULL, NULL, 0, 0, NULL, out);
}

kel_com_Status kel_com_Task_signalEvent(kel_com_TaskScheduler* sched, kel_com_TaskHandle handle,
                                        kel_com_Status result) {
  if (result == KEL_COM_NOT_DONE) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (sched == NULL || !isRunning(sched)) return KEL_COM_OK;
  kel_com_Status st = kel_com_Mutex_lock(&sched->taskLock);
  if (st != KEL_COM_OK) return st;
  Rec* r = recordOf(sched, handle);
  if (isLive(r, handle) && r->dependants != kCompleted) {
    if (r->batch != NULL || !r->event) {
      // Only events complete by signal; a task without work completes after
      // its dependencies, and completing it twice would corrupt its dependants.
      st = KEL_COM_ERROR_BAD_ARGUMENT;
    } else {
      r->result = result;
      st = completeLocked(sched, r);
    }
  }
  return st | kel_com_Mutex_unlock(&sched->taskLock);
}

}  // extern "C"
