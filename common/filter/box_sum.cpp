// Box sums in kind (FLOAT, INT32, UINT16) by a row and a column pass, and
// RGB888 to RGB161616 by two transposing passes; bands on the context's pool.
#include "common/filter/box_sum.h"

#include <stddef.h>

#include <algorithm>
#include <type_traits>

#include "common/base/thread_pool.h"
#include "common/filter/box_line.h"
#include "common/filter/box_sum_vec.h"
#include "common/image/sample_io.h"

using kel_com_filter::boxBandRows;
using kel_com_filter::boxRunningSum;
using kel_com_image::loadSample;
using kel_com_image::storeSample;

namespace {

// Integer sums wrap in 32 bits and are stored modulo the sample width.
template <typename T>
using SumAcc = typename std::conditional<std::is_floating_point<T>::value, T, uint32_t>::type;

inline uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

template <typename T>
kel_com_Status rowsPass(void* arg) {
  using Acc = SumAcc<T>;
  const kel_com_BoxSumJob* job = static_cast<const kel_com_BoxSumJob*>(arg);
  for (int32_t y = job->y0; y < job->y1; ++y) {
    const uint8_t* s = rowOf(job->src, y);
    uint8_t* d = rowOf(job->dst, y);
    boxRunningSum<Acc>([&](int32_t i) { return static_cast<Acc>(loadSample<T>(s, i)); },
                       [&](int32_t x, Acc t) { storeSample<T>(d, x, static_cast<T>(t)); },
                       job->src->width, job->radius);
  }
  return KEL_COM_OK;
}

// Walks the band row by row: row 0 from its window, every further row from the
// row above plus the entering and minus the leaving source row, across the
// band's columns in vector lanes.
template <typename T>
kel_com_Status columnsPass(void* arg) {
  using Acc = SumAcc<T>;
  const kel_com_BoxSumJob* job = static_cast<const kel_com_BoxSumJob*>(arg);
  const int32_t r = job->radius, last = job->src->height - 1;
  const auto step = std::is_same<T, float>::value     ? kel_com_filter::boxColumnStepFloat
                    : std::is_same<T, int32_t>::value ? kel_com_filter::boxColumnStepInt32
                                                      : kel_com_filter::boxColumnStepUint16;
  for (int32_t y = 0; y < job->y1; ++y) {
    uint8_t* d = rowOf(job->dst, y);
    if (y == 0) {
      const uint8_t* s0 = rowOf(job->src, 0);
      for (int32_t x = job->x0; x < job->x1; ++x) {
        Acc t = static_cast<Acc>(r + 1) * static_cast<Acc>(loadSample<T>(s0, x));
        for (int32_t k = 1; k <= r; ++k) t += static_cast<Acc>(loadSample<T>(rowOf(job->src, k), x));
        storeSample<T>(d, x, static_cast<T>(t));
      }
      continue;
    }
    const uint8_t* above = rowOf(job->dst, y - 1);
    const uint8_t* in = rowOf(job->src, std::min(y + r, last));
    const uint8_t* out = rowOf(job->src, std::max(y - r - 1, 0));
    step(d, above, in, out, job->x0, job->x1);
  }
  return KEL_COM_OK;
}

template <typename TIn>
kel_com_Status rgbPass(void* arg) {
  const kel_com_BoxPassJob* job = static_cast<const kel_com_BoxPassJob*>(arg);
  kel_com_filter::boxTransposeRows<TIn, uint16_t, 3, uint32_t>(
      job->dst, job->src, (job->window - 1) >> 1, job->y0, job->y1,
      [](uint32_t t) { return static_cast<uint16_t>(t); });
  return KEL_COM_OK;
}

bool fits(const kel_com_Image* img, int32_t rx, int32_t ry) {
  return img->plane[0] != nullptr && img->width >= 2 * rx + 1 && img->height >= 2 * ry + 1;
}

// Submits one job per band of rows [0, rows) and waits; a failed submit or wait
// is reported, since the destination is then incomplete.
template <class Job, class Make>
kel_com_Status runBands(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, int32_t total, int32_t step,
                        const Make& make) {
  kel_com_Status st = KEL_COM_OK;
  for (int32_t a = 0; a < total; a += step) {
    const Job job = make(a, std::min(a + step, total));
    st |= kel_com_ThreadPool_submit(pool, fn, &job, static_cast<int32_t>(sizeof(job)));
  }
  return st | kel_com_ThreadPool_wait(pool);
}

kel_com_Status boxSum(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src, int32_t wx,
                      int32_t wy, bool xy) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image tmp;
  kel_com_Status st = kel_com_Image_init(&tmp, ops->ctx);
  const int32_t key = (static_cast<int32_t>(dst->format) << 8) | static_cast<int32_t>(src->format);
  kel_com_PoolJobFn rows = nullptr, cols = nullptr;
  switch (key) {
    case (KEL_COM_PF_FLOAT << 8) | KEL_COM_PF_FLOAT:
      rows = kel_com_BoxSum_floatRows, cols = kel_com_BoxSum_floatColumns;
      break;
    case (KEL_COM_PF_INT32 << 8) | KEL_COM_PF_INT32:
      rows = kel_com_BoxSum_int32Rows, cols = kel_com_BoxSum_int32Columns;
      break;
    case (KEL_COM_PF_UINT16 << 8) | KEL_COM_PF_UINT16:
      if (xy) return st | KEL_COM_ERROR_BAD_ARGUMENT;
      rows = kel_com_BoxSum_uint16Rows, cols = kel_com_BoxSum_uint16Columns;
      break;
    case (KEL_COM_PF_RGB161616 << 8) | KEL_COM_PF_RGB888: {
      // 16-bit channel sums stay exact only for small windows.
      const int32_t limit = xy ? 25 : 15;
      if (wx > limit || wy > limit) return st | KEL_COM_ERROR_BAD_ARGUMENT;
      break;
    }
    default:
      return st | KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const bool rgb = rows == nullptr;
  // Outside these the sweep would read past a line: refused, nothing written.
  const int32_t rx = rgb ? (wx - 1) >> 1 : wx / 2, ry = rgb ? (wy - 1) >> 1 : wy / 2;
  if (wx < 1 || wy < 1 || dst->width != src->width || dst->height != src->height || !fits(src, rx, ry) ||
      !fits(dst, rx, ry) || (rgb && dst->stride[0] != dst->width * 6))
    return st | KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image* in = const_cast<kel_com_Image*>(src);
  if (!rgb) {
    st |= kel_com_Image_create(&tmp, dst->width, dst->height, nullptr, dst->format);
    if (st == KEL_COM_OK) {
      st |= runBands<kel_com_BoxSumJob>(ops->pool, rows, tmp.height, boxBandRows(tmp.height),
                                        [&](int32_t a, int32_t b) {
                                          return kel_com_BoxSumJob{&tmp, in, rx, 0, a, tmp.width, b};
                                        });
      const int32_t c = (((dst->width + 7) / 8) + 7) & ~7;
      st |= runBands<kel_com_BoxSumJob>(ops->pool, cols, dst->width, c, [&](int32_t a, int32_t b) {
        return kel_com_BoxSumJob{dst, &tmp, ry, a, 0, b, dst->height};
      });
    }
  } else {
    st |= kel_com_Image_create(&tmp, dst->height, dst->width, nullptr, KEL_COM_PF_RGB161616);
    if (st == KEL_COM_OK) {
      st |= runBands<kel_com_BoxPassJob>(ops->pool, kel_com_BoxSum_rgb888Pass1, src->height,
                                         boxBandRows(src->height), [&](int32_t a, int32_t b) {
                                           return kel_com_BoxPassJob{ops, &tmp, in, wx, 0, a, src->width, b};
                                         });
      st |= runBands<kel_com_BoxPassJob>(ops->pool, kel_com_BoxSum_rgb888Pass2, tmp.height,
                                         boxBandRows(tmp.height), [&](int32_t a, int32_t b) {
                                           return kel_com_BoxPassJob{ops, dst, &tmp, wy, 0, a, tmp.width, b};
                                         });
    }
  }
  return st | kel_com_Image_destroy(&tmp);
}

}  // namespace

extern "C" {

kel_com_Status kel_com_BoxSum_floatRows(void* arg) { return rowsPass<float>(arg); }
kel_com_Status kel_com_BoxSum_floatColumns(void* arg) { return columnsPass<float>(arg); }
kel_com_Status kel_com_BoxSum_int32Rows(void* arg) { return rowsPass<int32_t>(arg); }
kel_com_Status kel_com_BoxSum_int32Columns(void* arg) { return columnsPass<int32_t>(arg); }
kel_com_Status kel_com_BoxSum_uint16Rows(void* arg) { return rowsPass<uint16_t>(arg); }
kel_com_Status kel_com_BoxSum_uint16Columns(void* arg) { return columnsPass<uint16_t>(arg); }
kel_com_Status kel_com_BoxSum_rgb888Pass1(void* arg) { return rgbPass<uint8_t>(arg); }
kel_com_Status kel_com_BoxSum_rgb888Pass2(void* arg) { return rgbPass<uint16_t>(arg); }

kel_com_Status kel_com_ImageOps_boxSum(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                       int32_t window) {
  return boxSum(ops, dst, src, window, window, false);
}

kel_com_Status kel_com_ImageOps_boxSumXY(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                         int32_t windowX, int32_t windowY) {
  return boxSum(ops, dst, src, windowX, windowY, true);
}

}  // extern "C"
