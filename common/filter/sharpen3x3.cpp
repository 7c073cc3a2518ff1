// 3x3 sharpening: every source row is summed horizontally once and serves
// three output rows; a prepare phase captures the rows next to every band so
// that bands may write in place.
#include "common/filter/sharpen3x3.h"

#include <stddef.h>

#include <algorithm>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/filter3x3_vec.h"

namespace {

inline const uint8_t* srcRow(const kel_com_Image* img, int32_t y) {
  const int32_t h = img->height;
  y = std::min(std::max(y, 0), h - 1);
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

// R[x] = s[x-1] + s[x] + s[x+1] with the ends replicated.
void rowSums(uint16_t* r, const uint8_t* s, int32_t w) {
  if (w == 1) {
    r[0] = static_cast<uint16_t>(3 * s[0]);
    return;
  }
  r[0] = static_cast<uint16_t>(2 * s[0] + s[1]);
  for (int32_t x = kel_com_filter::rowSums3(r, s, 1, w - 1); x < w - 1; ++x)
    r[x] = static_cast<uint16_t>(s[x - 1] + s[x] + s[x + 1]);
  r[w - 1] = static_cast<uint16_t>(s[w - 2] + 2 * s[w - 1]);
}

// out = c + strength x (c - mean) / 1024 in the fixed point that leaves a flat
// neighbourhood unchanged; |9c - S| <= 2040 keeps it within 32 bits.
inline uint8_t sharpenPixel(int32_t c, int32_t s, int32_t strength) {
  const int32_t d = (32 * strength * (9 * c - s) + 16384) >> 15;
  const int32_t out = ((9 * c + d) * 3640 + 16384) >> 15;
  return static_cast<uint8_t>(std::min(std::max(out, 0), 255));
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Sharpen_prepareBand(void* arg) {
  const kel_com_SharpenJob* job = static_cast<const kel_com_SharpenJob*>(arg);
  const int32_t w = job->src->width;
  rowSums(job->rowSums, srcRow(job->src, job->y0 - 1), w);
  rowSums(job->rowSums + w, srcRow(job->src, job->y0), w);
  rowSums(job->rowSums + 3 * static_cast<ptrdiff_t>(w), srcRow(job->src, job->y1), w);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Sharpen_band(void* arg) {
  const kel_com_SharpenJob* job = static_cast<const kel_com_SharpenJob*>(arg);
  const int32_t w = job->src->width;
  uint16_t* prev = job->rowSums;
  uint16_t* cur = job->rowSums + w;
  uint16_t* spare = job->rowSums + 2 * static_cast<ptrdiff_t>(w);
  uint16_t* const below = job->rowSums + 3 * static_cast<ptrdiff_t>(w);
  for (int32_t y = job->y0; y < job->y1; ++y) {
    uint16_t* next = below;
    if (y + 1 < job->y1) {
      rowSums(spare, srcRow(job->src, y + 1), w);  // before row y + 1 may be overwritten
      next = spare;
    }
    const uint8_t* s = srcRow(job->src, y);
    uint8_t* d = job->dst->plane[0] + static_cast<ptrdiff_t>(y) * job->dst->stride[0];
    for (int32_t x = kel_com_filter::sharpenRow(d, s, prev, cur, next, w, job->strength); x < w; ++x)
      d[x] = sharpenPixel(s[x], prev[x] + cur[x] + next[x], job->strength);
    uint16_t* old = prev;
    prev = cur;
    cur = next;
    if (next == spare) spare = old;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_sharpen3x3(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                           int32_t strength) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t key = (static_cast<int32_t>(dst->format) << 8) | static_cast<int32_t>(src->format);
  switch (key) {
    case (KEL_COM_PF_UINT8 << 8) | KEL_COM_PF_UINT8:
    case (KEL_COM_PF_UINT8 << 8) | KEL_COM_PF_YUV420_SEMIPLANAR:
    case (KEL_COM_PF_UINT8 << 8) | KEL_COM_PF_YVU420_SEMIPLANAR:
    case (KEL_COM_PF_YUV420_PLANAR << 8) | KEL_COM_PF_YUV420_PLANAR:
    case (KEL_COM_PF_YUV420_SEMIPLANAR << 8) | KEL_COM_PF_YUV420_SEMIPLANAR:
    case (KEL_COM_PF_YVU420_SEMIPLANAR << 8) | KEL_COM_PF_YVU420_SEMIPLANAR:
      break;
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // Outside these the arithmetic or the rows would leave their range: refused
  // before anything is allocated or written.
  if (src->width < 1 || src->height < 1 || src->plane[0] == nullptr || dst->plane[0] == nullptr ||
      dst->width < src->width || dst->height < src->height || strength < -32768 || strength > 32767)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = src->width, h = src->height;
  const int32_t n = ops->pool != nullptr ? kel_com_ThreadPool_getParallelism(ops->pool) : 1;
  uint16_t* scratch = static_cast<uint16_t*>(
      kel_com_Mem_malloc(ops->ctx, static_cast<size_t>(std::max(n, 0)) * static_cast<size_t>(w) * 8));
  if (scratch == nullptr && n > 0) return KEL_COM_ERROR_NO_MEMORY;
  kel_com_SharpenJob job = {dst, const_cast<kel_com_Image*>(src), scratch, strength, 0, h};
  kel_com_Status st = KEL_COM_OK;
  if (n == 1) {
    kel_com_Sharpen_prepareBand(&job);
    kel_com_Sharpen_band(&job);
  } else {
    // Band i covers rows ceil(H i / n) to ceil(H (i + 1) / n); the pool copies
    // the record, so one record serves every submission.
    for (kel_com_PoolJobFn phase : {kel_com_Sharpen_prepareBand, kel_com_Sharpen_band}) {
      for (int32_t i = 0; i < n; ++i) {
        job.rowSums = scratch + static_cast<size_t>(i) * 4 * static_cast<size_t>(w);
        job.y0 = static_cast<int32_t>((static_cast<int64_t>(h) * i + n - 1) / n);
        job.y1 = static_cast<int32_t>((static_cast<int64_t>(h) * (i + 1) + n - 1) / n);
        st |= kel_com_ThreadPool_submit(ops->pool, phase, &job, static_cast<int32_t>(sizeof(job)));
      }
      st |= kel_com_ThreadPool_wait(ops->pool);
    }
  }
  kel_com_Mem_free(ops->ctx, scratch);
  return st;
}

}  // extern "C"
