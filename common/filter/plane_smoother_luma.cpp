// Luma stages of the plane smoother: the trimmed mean of the five-pixel cross
// (pre-pass) and the narrow and wide level stencils, on the luma plane of
// 4:2:0 images and the luma bytes of packed 4:2:2, in place; and the pre-pass
// border job.
#include <string.h>

#include "common/filter/plane_smoother.h"
#include "common/filter/plane_smoother_rows.h"

using kel_com_smoother::absDiff;
using kel_com_smoother::forGroups;
using kel_com_smoother::LumaBytes;
using kel_com_smoother::Rows;

namespace {

struct Luma {
  Rows rows;
  LumaBytes bytes;
  int32_t at(int32_t x, int32_t y) const { return rows.read(y)[bytes.at(x)]; }
};

struct Prepass {
  static uint8_t apply(const Luma& l, const kel_com_PlaneSmootherJob*, int32_t x, int32_t y) {
    const int32_t v[5] = {l.at(x, y - 1), l.at(x - 1, y), l.at(x, y), l.at(x + 1, y), l.at(x, y + 1)};
    int32_t sum = 0, lo = 255, hi = 0;
    for (int32_t k = 0; k < 5; ++k) {
      sum += v[k];
      lo = v[k] < lo ? v[k] : lo;
      hi = v[k] > hi ? v[k] : hi;
    }
    return kel_com_smoother::saturate255(((sum - lo - hi) * 10922 + 16384) >> 15);
  }
};

struct LevelNarrow {
  static uint8_t apply(const Luma& l, const kel_com_PlaneSmootherJob* job, int32_t x, int32_t y) {
    static const int32_t kDx[8] = {-3, 0, 3, -3, 3, -3, 0, 3};
    static const int32_t kDy[8] = {-3, -3, -3, 0, 0, 2, 2, 2};
    int32_t n[8];
    for (int32_t k = 0; k < 8; ++k) n[k] = l.at(x + kDx[k], y + kDy[k]);
    const int32_t c = l.at(x, y);
    return kel_com_smoother::levelMean(job, c, c, n, 8);
  }
};

struct LevelWide {
  static uint8_t apply(const Luma& l, const kel_com_PlaneSmootherJob* job, int32_t x, int32_t y) {
    static const int32_t kDx[8] = {-5, 0, 5, -2, 3, -3, 1, 4};
    static const int32_t kDy[8] = {-5, -5, -5, 0, 0, 4, 4, 4};
    const int32_t c = l.at(x, y);
    const int32_t r = (2 * c + l.at(x - 2, y) + l.at(x + 2, y) + l.at(x - 1, y - 1) + l.at(x + 1, y - 1) +
                       l.at(x - 1, y + 1) + l.at(x + 1, y + 1) + 4) >>
                      3;
    int32_t n[8];
    for (int32_t k = 0; k < 8; ++k) n[k] = l.at(x + kDx[k], y + kDy[k]);
    return kel_com_smoother::levelMean(job, c, r, n, 8);
  }
};

template <typename Stage, bool Packed>
kel_com_Status lumaKernel(void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const kel_com_PlaneSmootherJob* job = static_cast<const kel_com_PlaneSmootherJob*>(arg);
  LumaBytes bytes{0, 1, false};
  if (Packed) {
    if (!kel_com_smoother::servedPackedOrder(job->dst->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
    bytes = kel_com_smoother::packedLuma(job->dst->format);
  }
  if (x0 >= x1 || y0 >= y1) return KEL_COM_OK;
  const Luma l{kel_com_smoother::lumaRows(job), bytes};
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* out = l.rows.write(y);
    forGroups(x1 - x0, 8, Packed, [&](int32_t first, int32_t size) {
      uint8_t v[8];
      for (int32_t k = 0; k < size; ++k) v[k] = Stage::apply(l, job, x0 + first + k, y);
      for (int32_t k = 0; k < size; ++k) out[bytes.at(x0 + first + k)] = v[k];
    });
  }
  return KEL_COM_OK;
}

// The pre-pass on the four strips between the untouched outer ring and the
// interior.
kel_com_Status prepassBorder(void* arg, kel_com_PlaneSmootherKernel kernel) {
  const kel_com_PlaneSmootherJob* job = static_cast<const kel_com_PlaneSmootherJob*>(arg);
  const int32_t w = job->dst->width, h = job->dst->height;
  const kel_com_Rect& in = job->interior;
  kernel(arg, 1, 1, w - 1, in.y0);
  kernel(arg, 1, in.y1, w - 1, h - 1);
  kernel(arg, 1, in.y0, in.x0, in.y1);
  kernel(arg, in.x1, in.y0, w - 1, in.y1);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_PlaneSmoother_prepassYuv420(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return lumaKernel<Prepass, false>(job, x0, y0, x1, y1);
}
kel_com_Status kel_com_PlaneSmoother_prepassYuv422(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return lumaKernel<Prepass, true>(job, x0, y0, x1, y1);
}
kel_com_Status kel_com_PlaneSmoother_levelNarrowYuv420(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return lumaKernel<LevelNarrow, false>(job, x0, y0, x1, y1);
}
kel_com_Status kel_com_PlaneSmoother_levelWideYuv420(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return lumaKernel<LevelWide, false>(job, x0, y0, x1, y1);
}
kel_com_Status kel_com_PlaneSmoother_levelNarrowYuv422(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return lumaKernel<LevelNarrow, true>(job, x0, y0, x1, y1);
}
kel_com_Status kel_com_PlaneSmoother_levelWideYuv422(void* job, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return lumaKernel<LevelWide, true>(job, x0, y0, x1, y1);
}

kel_com_Status kel_com_PlaneSmoother_prepassBorderYuv420(void* job) {
  return prepassBorder(job, kel_com_PlaneSmoother_prepassYuv420);
}
kel_com_Status kel_com_PlaneSmoother_prepassBorderYuv422(void* job) {
  return prepassBorder(job, kel_com_PlaneSmoother_prepassYuv422);
}

}  // extern "C"
