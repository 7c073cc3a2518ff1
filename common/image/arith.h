// Pixel-wise arithmetic of two images (add, subtract, multiply, divide,
// multiply-accumulate, absolute difference, maximum, minimum, absolute value),
// and the band and row-task plumbing the whole-image primitives share.
#ifndef KEL_COMMON_IMAGE_ARITH_H
#define KEL_COMMON_IMAGE_ARITH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/sample_io.h"

extern "C" {

// Argument of a band job (the pool copies it into the job).
typedef struct kel_com_ArithBandArg {
  kel_com_ImageOps* ops;
  kel_com_Image* dst;
  const kel_com_Image* a;
  const kel_com_Image* b;
  int32_t x0;  // always 0
  int32_t y0;
  int32_t x1;  // always the destination width
  int32_t y1;  // exclusive
} kel_com_ArithBandArg;

// Argument of a row task. rowsDone lets the caller notice a scheduler that
// ran nothing (stopped, or out of task records) and do the rows itself.
typedef struct kel_com_ArithTaskArg {
  kel_com_TaskScheduler* scheduler;  // stored, never read by the tasks
  kel_com_Image* dst;
  const kel_com_Image* a;
  const kel_com_Image* b;
  std::atomic<int32_t> rowsDone;
} kel_com_ArithTaskArg;

// Minimum row tasks, kind 1, one item per destination row; the table lists
// them in the order float, int32, uint16, uint8.
extern const kel_com_TaskDesc kel_com_MinTask_float;
extern const kel_com_TaskDesc kel_com_MinTask_int32;
extern const kel_com_TaskDesc kel_com_MinTask_uint16;
extern const kel_com_TaskDesc kel_com_MinTask_uint8;
extern const kel_com_TaskDesc* const kel_com_MinTaskTable[4];

// Every operation dispatches on dst.format << 8 | a.format, reads plane 0 of
// each image through its own stride over the destination's width and height,
// and answers 0x80000001 with the destination untouched for a key it does not
// list. dst may be a or b.
kel_com_Status kel_com_ImageOps_add(kel_com_ImageOps* ops, kel_com_Image* dst,
                                    const kel_com_Image* a, const kel_com_Image* b);
kel_com_Status kel_com_ImageOps_subtract(kel_com_ImageOps* ops, kel_com_Image* dst,
                                         const kel_com_Image* a, const kel_com_Image* b);
kel_com_Status kel_com_ImageOps_multiply(kel_com_ImageOps* ops, kel_com_Image* dst,
                                         const kel_com_Image* a, const kel_com_Image* b);
kel_com_Status kel_com_ImageOps_divide(kel_com_ImageOps* ops, kel_com_Image* dst,
                                       const kel_com_Image* a, const kel_com_Image* b);
kel_com_Status kel_com_ImageOps_multiplyAccumulate(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                   const kel_com_Image* a,
                                                   const kel_com_Image* b);
// UINT8 from a 4:2:0 semi-planar image: the colour distance (yuv420_ops.h).
kel_com_Status kel_com_ImageOps_absDiff(kel_com_ImageOps* ops, kel_com_Image* dst,
                                        const kel_com_Image* a, const kel_com_Image* b);
kel_com_Status kel_com_ImageOps_max(kel_com_ImageOps* ops, kel_com_Image* dst,
                                    const kel_com_Image* a, const kel_com_Image* b);
kel_com_Status kel_com_ImageOps_min(kel_com_ImageOps* ops, kel_com_Image* dst,
                                    const kel_com_Image* a, const kel_com_Image* b);
kel_com_Status kel_com_ImageOps_abs(kel_com_ImageOps* ops, kel_com_Image* dst,
                                    const kel_com_Image* src);

}  // extern "C"

namespace kel_com_image {

inline uint8_t* planeRow(const kel_com_Image* img, int p, int32_t y) {
  return img->plane[p] + static_cast<ptrdiff_t>(y) * img->stride[p];
}

inline uint32_t formatKey(const kel_com_Image* dst, const kel_com_Image* src) {
  return (static_cast<uint32_t>(dst->format) << 8) | static_cast<uint32_t>(src->format);
}

// Band height of the eighth-of-the-height rule, a multiple of 4 (at least 4).
inline int32_t eighthBandHeight(int32_t h) { return ((h + 7) / 8 + 3) & ~3; }

// The most bands one call cuts: every band rule here stays far below it.
constexpr int32_t kMaxBands = 256;

// Runs `count` band jobs on the pool and waits once: setBand(&arg, i) fills
// band i's rows into its private copy of proto, and Job(&arg) does the band.
// A band the pool refused or cancelled runs on the caller's thread after the
// wait, so every band has run exactly once on return (without a pool each
// runs at once). Returns the OR of the submit and wait statuses.
template <typename Arg, kel_com_Status (*Job)(Arg*)>
struct BandEnvelope {
  Arg arg;
  std::atomic<int32_t>* done;
  static kel_com_Status run(void* p) {
    BandEnvelope* e = static_cast<BandEnvelope*>(p);
    const kel_com_Status st = Job(&e->arg);
    e->done->store(1, std::memory_order_release);
    return st;
  }
};

template <typename Arg, kel_com_Status (*Job)(Arg*), typename SetBand>
kel_com_Status runBandList(kel_com_ThreadPool* pool, const Arg& proto, int32_t count, SetBand setBand) {
  using Env = BandEnvelope<Arg, Job>;
  if (count > kMaxBands) count = kMaxBands;  // callers never ask for more
  if (pool == nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      Arg arg = proto;
      setBand(&arg, i);
      Job(&arg);
    }
    return KEL_COM_OK;
  }
  kel_com_Status st = KEL_COM_OK;
  std::atomic<int32_t> done[kMaxBands];
  for (int32_t i = 0; i < count; ++i) {
    done[i].store(0, std::memory_order_relaxed);
    Env env{proto, &done[i]};
    setBand(&env.arg, i);
    st |= kel_com_ThreadPool_submit(pool, &Env::run, &env, static_cast<int32_t>(sizeof(env)));
  }
  st |= kel_com_ThreadPool_wait(pool);
  for (int32_t i = 0; i < count; ++i) {
    if (done[i].load(std::memory_order_acquire)) continue;
    Arg arg = proto;
    setBand(&arg, i);
    Job(&arg);
  }
  return st;
}

// Bands of `bandHeight` rows over [0, height), the last one cut at height;
// setRows(&arg, y0, y1) stores a band's rows.
template <typename Arg, kel_com_Status (*Job)(Arg*), typename SetRows>
kel_com_Status runBands(kel_com_ThreadPool* pool, const Arg& proto, int32_t height,
                        int32_t bandHeight, SetRows setRows) {
  if (height < 1) return pool ? kel_com_ThreadPool_wait(pool) : KEL_COM_OK;
  if (bandHeight < 1) bandHeight = 1;
  if ((height + bandHeight - 1) / bandHeight > kMaxBands) bandHeight = (height + kMaxBands - 1) / kMaxBands;
  const int32_t count = (height + bandHeight - 1) / bandHeight;
  return runBandList<Arg, Job>(pool, proto, count, [&](Arg* arg, int32_t i) {
    const int32_t y0 = i * bandHeight;
    setRows(arg, y0, height - y0 < bandHeight ? height : y0 + bandHeight);
  });
}

// Runs a kind-1 row task over `rows` rows. A scheduler that ran no row at all
// (not running, or no task record free) leaves the rows to the caller's thread.
template <typename Arg>
void runRowTask(kel_com_TaskScheduler* sched, const kel_com_TaskDesc* desc, Arg* arg,
                int32_t rows) {
  if (rows < 1) return;
  arg->rowsDone.store(0, std::memory_order_relaxed);
  kel_com_Task_parallelFor(sched, desc, arg, rows);
  if (arg->rowsDone.load(std::memory_order_acquire) != 0) return;
  const kel_com_TaskSerial1Fn serial = reinterpret_cast<kel_com_TaskSerial1Fn>(desc->serial);
  kel_com_TaskThreadCtx tctx{nullptr, 0, rows, 0};
  for (int32_t r = 0; r < rows; ++r) serial(arg, r, &tctx);
}

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_ARITH_H
