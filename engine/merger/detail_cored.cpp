// Cored detail enhancement with a strip ring buffer.
#include "engine/merger/detail_cored.h"

#include "common/base/arm_semantics.h"
#include "engine/merger/detail.h"
#include "engine/merger/merge_util.h"

using namespace kel_vc_merger;

namespace {

// Ring slot of source row r; callers only pass rows in 0 .. H - 1.
inline int16_t* ringRow(const kel_vc_DetailCoredJob* j, int32_t r) {
  return rowOf<int16_t>(j->ring, 0, r % j->ringHeight);
}

// Both Gaussians of one source row, edges repeating the end pixels. A
// kernel whose outer taps are all 0 holds -32768 in its centre; the vertical
// pass multiplies by it again, which restores the sign.
void horizontal(const kel_vc_DetailCoredJob* j, int32_t r) {
  const int32_t W = j->src->width;
  const uint8_t* in = rowOf(j->src, 0, r);
  int16_t* out = ringRow(j, r);
  const int16_t* A = j->kernelA + 3;
  const int16_t* B = j->kernelB + 3;
  for (int32_t x = 0; x < W; ++x) {
    // 512 rounds the >> 10, which turns Q15 taps times bytes into Q5: a flat 100 gives (100 *
    // 32768 + 512) >> 10 = 3200.
    int32_t sa = 512, sb = 512;
    // Away from the edges the symmetric taps take pair sums. The three columns at each end clamp
    // their neighbour indices instead, using A[-k] = A[k] of the stored t3 .. t0 .. t3.
    if (x >= 3 && x < W - 3) {
      sa += A[0] * in[x], sb += B[0] * in[x];
      for (int32_t k = 1; k <= 3; ++k) {
        const int32_t pair = in[x - k] + in[x + k];
        sa += A[k] * pair, sb += B[k] * pair;
      }
    } else {
      for (int32_t k = -3; k <= 3; ++k) {
        const int32_t v = in[clampi(x + k, 0, W - 1)];
        sa += A[k] * v, sb += B[k] * v;
      }
    }
    out[2 * x] = static_cast<int16_t>(sat16(sa >> 10));
    out[2 * x + 1] = static_cast<int16_t>(sat16(sb >> 10));
  }
}

// Output row y runs both kernels down ring rows y - 3 .. y + 3, clamped so that the first and last
// rows repeat. It scales GB - GA by gain and the strength map, takes off the part inside ±core and
// adds the rest to the source pixel.
void vertical(const kel_vc_DetailCoredJob* j, int32_t y) {
  const int32_t W = j->src->width, H = j->src->height;
  const int16_t* rows[7];
  for (int32_t k = -3; k <= 3; ++k) rows[k + 3] = ringRow(j, clampi(y + k, 0, H - 1));
  const uint8_t* in = rowOf(j->src, 0, y);
  const uint8_t* s = rowOf(j->strength, 0, y);
  uint8_t* out = rowOf(j->dst, 0, y);
  const int16_t* A = j->kernelA + 3;
  const int16_t* B = j->kernelB + 3;
  for (int32_t x = 0; x < W; ++x) {
    // 0x4000 rounds the >> 15 and leaves GA and GB in Q5.
    int64_t ga = 0x4000, gb = 0x4000;
    for (int32_t k = -3; k <= 3; ++k) {
      const int32_t t = k < 0 ? -k : k;
      ga += static_cast<int64_t>(A[t]) * rows[k + 3][2 * x];
      gb += static_cast<int64_t>(B[t]) * rows[k + 3][2 * x + 1];
    }
    const int32_t GA = static_cast<int32_t>(ga >> 15), GB = static_cast<int32_t>(gb >> 15);
    // Strength is Q7 (128 = 1.0); D is the Q5 difference times scale over 256.
    const int64_t scale = (static_cast<int64_t>(j->gain) * s[x]) >> 7;
    const int64_t D = (scale * (GB - GA) + 128) >> 8;
    const int64_t F = D + 32 * in[x] + 16;
    // Only detail beyond ±core reaches the pixel. With in = 100, GA = 3200, GB = 3264, gain 256, s
    // = 128 and core 32, scale is 256, D = 64, F = 3280 and v = (3280 - 32) >> 5 = 101.
    const int64_t cored = D < -j->core ? -j->core : (D > j->core ? j->core : D);
    const int64_t v = (F - cored) >> 5;
    out[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

bool bytePlaneOf(const kel_com_Image* img) {
  return hasPixels(img) && (img->format == KEL_COM_PF_UINT8 || isNv(img->format));
}

}  // namespace

extern "C" {

// Item k filters source row start + k into the ring, then writes output row start + k - 128 from
// rows that earlier tasks filtered; a row outside 0 .. H - 1 skips its pass. The items of one task
// touch disjoint rows and ring slots, even when dst is src.
kel_com_Status kel_vc_Detail_stripRow(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const kel_vc_DetailStripTask* t = static_cast<const kel_vc_DetailStripTask*>(arg);
  const kel_vc_DetailCoredJob* j = t->job;
  const int32_t H = j->src->height;
  const int32_t r = t->start + k;
  if (r < H) horizontal(j, r);
  const int32_t y = t->previous + k;
  if (y >= 0 && y < H) vertical(j, y);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Detail_stripDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                           int32_t end, uint32_t mask, int32_t* pinned) {
  return dispatchRows<kel_vc_Detail_stripRow>(tctx, arg, next, end, mask, pinned);
}

kel_com_Status kel_vc_Detail_enhanceCored(kel_com_TaskScheduler* scheduler, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                          const kel_com_Image* src, const kel_com_Image* strength, double a, double b,
                                          double c, double d) {
  static const kel_com_TaskDesc desc = {kel_vc_Detail_stripDispatch, KEL_COM_TASK_SERIAL(kel_vc_Detail_stripRow), 1};
  // Fewer than 7 columns would leave the ring unwritten where the vertical
  // pass reads it.
  if (!bytePlaneOf(dst) || !bytePlaneOf(src) || !bytePlaneOf(strength) || src->width < 7 ||
      dst->width != src->width || dst->height != src->height || strength->width != src->width ||
      strength->height != src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t W = src->width, H = src->height;
  kel_com_Image ring;
  kel_com_Image_init(&ring, ctx);
  kel_com_Status st = kel_com_Image_create(&ring, 2 * W, KEL_VC_DETAIL_RING_ROWS, NULL, KEL_COM_PF_UINT16);
  if (st != KEL_COM_OK) {
    kel_com_Image_destroy(&ring);
    return st;
  }
  kel_vc_DetailCoredJob job = {};
  job.dst = dst, job.src = src, job.strength = strength, job.ring = &ring;
  kel_vc_Detail_makeKernel(job.kernelA, a, 0);
  kel_vc_Detail_makeKernel(job.kernelB, b, 0);
  job.gain = kel_com_Arm_doubleToInt32(c);
  // core is Q5 like D, so d = 1.5 grey levels gives 48.
  job.core = kel_com_Arm_doubleToInt32(d * 32.0);
  job.ringHeight = KEL_VC_DETAIL_RING_ROWS;

  // H = 1000 gives n = 16 strips. The tasks after those start past H and only finish the output
  // rows still owed.
  const int32_t n = (H + KEL_VC_DETAIL_STRIP_ROWS - 1) / KEL_VC_DETAIL_STRIP_ROWS, tasks = n + 3;
  kel_vc_DetailStripTask* strips =
      static_cast<kel_vc_DetailStripTask*>(kel_com_Mem_malloc(NULL, sizeof(kel_vc_DetailStripTask) * tasks));
  kel_com_TaskHandle* handles =
      static_cast<kel_com_TaskHandle*>(kel_com_Mem_malloc(NULL, sizeof(kel_com_TaskHandle) * tasks));
  if (strips == NULL || handles == NULL) {
    kel_com_Mem_free(NULL, strips);
    kel_com_Mem_free(NULL, handles);
    kel_com_Image_destroy(&ring);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  int32_t submitted = 0;
  for (int32_t i = 0; i < tasks; ++i) {
    kel_vc_DetailStripTask* t = &strips[i];
    t->job = &job;
    t->start = KEL_VC_DETAIL_STRIP_ROWS * i;
    // Output trails the filtering by two strips, so row y finds row y + 3 already filtered. A task
    // reads back at most 131 rows from start and writes forward 63, well inside the 320 ring rows,
    // so no slot is reused while it is still needed.
    t->previous = t->start - 2 * KEL_VC_DETAIL_STRIP_ROWS;
    t->startRing = t->start % KEL_VC_DETAIL_RING_ROWS;
    // Taken into 0 .. 319 even when previous is negative: start 0 gives ((-128 % 320) + 320) % 320
    // = 192.
    t->previousRing = ((t->previous % KEL_VC_DETAIL_RING_ROWS) + KEL_VC_DETAIL_RING_ROWS) % KEL_VC_DETAIL_RING_ROWS;
    handles[i] = 0;
    // Each task waits for the one before it, so strips run in order and every ring row a task
    // reads is already filtered.
    st = kel_com_Task_submit(scheduler, &desc, t, KEL_VC_DETAIL_STRIP_ROWS, i > 0 ? 1 : 0,
                             i > 0 ? &handles[i - 1] : NULL, &handles[i]);
    if (st != KEL_COM_OK) break;
    ++submitted;
  }
  // After a failed submit, the tasks already submitted still use job, strips and ring in this
  // frame. They are awaited and released before anything is freed, and the failing status is
  // returned.
  if (submitted > 0) kel_com_Task_wait(scheduler, submitted, handles);
  for (int32_t i = 0; i < submitted; ++i) kel_com_Task_release(scheduler, handles[i]);
  kel_com_Mem_free(NULL, strips);
  kel_com_Mem_free(NULL, handles);
  kel_com_Image_destroy(&ring);
  return st;
}

}  // extern "C"
