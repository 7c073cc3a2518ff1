// Luma stages of the plane smoother: the trimmed mean of the five-pixel cross
// (pre-pass) and the narrow and wide level stencils, on the luma plane of
// 4:2:0 images and the luma bytes of packed 4:2:2, in place; and the pre-pass
// border job.
#include <string.h>

#include "common/filter/plane_smoother.h"
#include "common/filter/plane_smoother_luma_vec.h"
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

// Each stage names its vector blocks and the rows (dy) they read.
struct Prepass {
  static constexpr int32_t kStage = kel_com_filter::kLumaPrepass;
  static constexpr int32_t kRows[] = {-1, 0, 1};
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
  static constexpr int32_t kStage = kel_com_filter::kLumaNarrow;
  static constexpr int32_t kRows[] = {-3, 0, 2};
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
  static constexpr int32_t kStage = kel_com_filter::kLumaWide;
  static constexpr int32_t kRows[] = {-5, -1, 0, 1, 4};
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

// Whether the vector blocks give the job's weights and reciprocals: its map
// is the saturating byte rule of its threshold and shift, and the
// reciprocals of weight sums 3 to 27 fit 16 bits.
bool vectorLevel(const kel_com_PlaneSmootherJob* job, kel_com_filter::LumaLevel* level) {
  const int32_t t = job->threshold, s = job->shift;
  if (t < 0 || t > 255 || s < 0 || s > 7 || job->weightMap == NULL || job->reciprocals == NULL) return false;
  for (int32_t d = 0; d < 256; ++d) {
    const int32_t w = t - d > 0 ? (t - d) >> s : 0;
    if (job->weightMap[d] != (w < 3 ? w : 3)) return false;
  }
  level->t = t, level->s = s;
  for (int32_t i = 0; i < 32; ++i) {
    const int32_t r = i >= 3 && i <= 27 ? job->reciprocals[i] : 0;
    if (r < 0 || r > 32767) return false;
    level->recips[i] = static_cast<int16_t>(r);
  }
  return true;
}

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
  kel_com_filter::LumaLevel level;
  const bool vector = Stage::kStage == kel_com_filter::kLumaPrepass || vectorLevel(job, &level);
  // The blocks of each row (while at least 8 pixels remain, more than 8 for
  // packed rows) go to the vector body where it has one.
  const int32_t n = x1 - x0, blocks = vector ? (Packed ? (n - 1) / 8 : n / 8) * 8 : 0;
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* out = l.rows.write(y);
    int32_t done = 0;
    if (blocks > 0) {
      kel_com_filter::LumaRows rows = {};
      for (int32_t dy : Stage::kRows) rows.rows[dy + 5] = l.rows.read(y + dy);
      done = kel_com_filter::lumaBlocks(Stage::kStage, rows, out, x0, blocks, Packed ? bytes.first : -1, level);
      done = done > 0 ? done : 0;
    }
    forGroups(n - done, 8, Packed, [&](int32_t first, int32_t size) {
      uint8_t v[8];
      for (int32_t k = 0; k < size; ++k) v[k] = Stage::apply(l, job, x0 + done + first + k, y);
      for (int32_t k = 0; k < size; ++k) out[bytes.at(x0 + done + first + k)] = v[k];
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
