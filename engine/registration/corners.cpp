// Harris response on a grid, cell plan and the corner detection.
#include "engine/registration/corners.h"

#include <stddef.h>
#include <string.h>

#include "common/base/cpu.h"
#include "common/base/thread_pool.h"
#include "engine/registration/corners_vec.h"
#include "engine/registration/pool_bands.h"

namespace {

bool isUint8Level(const kel_com_Image* img) {
  return img != NULL && img->format == KEL_COM_PF_UINT8 &&
         (img->plane[0] != NULL || img->width == 0 || img->height == 0);
}

// The response from the window's sums of products, k = 1/16.
int32_t responseOfSums(int32_t sxx, int32_t syy, int32_t sxy) {
  sxx >>= 2;
  syy >>= 2;
  sxy >>= 2;
  const int64_t trace = (int64_t)sxx + syy;
  const int64_t r = (int64_t)sxx * syy - (int64_t)sxy * sxy - ((trace * trace) >> 4);
  if (r <= 0) return 0;
  return r > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)r;
}

// Columns of column sums taken at once along a row of samples.
constexpr int32_t kSumColumns = 512;

// Samples [j0, j1) of grid row i. The response of the sample at level pixel
// (px, py) has the 4 x 4 window from (px - 1, py - 1) and plain central
// differences: it adds the column sums of its four columns, taken a chunk of
// samples at a time.
void responseRow(int32_t* out, const kel_com_Image* level, int32_t step, int32_t i, int32_t j0, int32_t j1) {
  if (step > kSumColumns - 4) {
    for (int32_t j = j0; j < j1; ++j) out[j] = kel_vc_Harris_responseAt(level, step * j, step * i, 4);
    return;
  }
  const ptrdiff_t stride = level->stride[0];
  const uint8_t* top = level->plane[0] + (ptrdiff_t)(step * i - 1) * stride;
  const int32_t perChunk = (kSumColumns - 4) / step + 1;
  int32_t xx[kSumColumns], yy[kSumColumns], xy[kSumColumns];
  for (int32_t a = j0; a < j1; a += perChunk) {
    const int32_t b = j1 - a < perChunk ? j1 : a + perChunk;
    kel_vc_reg::harrisColumnSums(top, stride, step * a - 1, step * (b - 1 - a) + 4, xx, yy, xy);
    for (int32_t j = a; j < b; ++j) {
      const int32_t c = step * (j - a);
      out[j] = responseOfSums(xx[c] + xx[c + 1] + xx[c + 2] + xx[c + 3], yy[c] + yy[c + 1] + yy[c + 2] + yy[c + 3],
                              xy[c] + xy[c + 1] + xy[c + 2] + xy[c + 3]);
    }
  }
}

struct BandJob {
  kel_com_Image* response;
  const kel_com_Image* level;
  int32_t step;
  int32_t margin;
  int32_t rowBegin;
  int32_t rowEnd;
};

kel_com_Status runBand(void* arg) {
  const BandJob* job = static_cast<const BandJob*>(arg);
  return kel_vc_Harris_responseBand(job->response, job->level, job->step, job->margin, job->rowBegin, job->rowEnd);
}

// Creates the zeroed response of the level's grid.
kel_com_Status createResponse(kel_com_Image* response, const kel_com_Image* level, int32_t step) {
  const int32_t rw = (level->width - 1) / step + 1, rh = (level->height - 1) / step + 1;
  const kel_com_Status st = kel_com_Image_create(response, rw, rh, NULL, KEL_COM_PF_INT32);
  if (st != KEL_COM_OK) return st;
  for (int32_t r = 0; r < rh; ++r)
    memset(response->plane[0] + (ptrdiff_t)r * response->stride[0], 0, (size_t)rw * sizeof(int32_t));
  return KEL_COM_OK;
}

bool responseArgsValid(const kel_com_Image* level, int32_t step, int32_t margin, int32_t format) {
  return format == KEL_COM_PF_INT32 && isUint8Level(level) && step > 0 && margin > 1;
}

// Fills the response, on the pool in bands when one is given.
kel_com_Status computeResponseOn(kel_com_Image* response, const kel_com_Image* level, int32_t step, int32_t margin,
                                 int32_t format, kel_com_ThreadPool* pool) {
  if (response == NULL || !responseArgsValid(level, step, margin, format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = createResponse(response, level, step);
  if (st != KEL_COM_OK) return st;
  const kel_vc_HarrisArea a = kel_vc_Harris_area(level->width, level->height, step, margin);
  const int32_t rows = a.rowEnd - a.rowFirst;
  if (rows <= 0 || a.colEnd <= a.colFirst) return KEL_COM_OK;
  if (kel_vc_reg::onCaller(pool, level)) return kel_vc_Harris_responseBand(response, level, step, margin, 0, rows);
  int32_t jobs = kel_com_ThreadPool_getParallelism(pool);
  if (jobs > 16) jobs = 16;
  // A pool that reports no parallelism still gets one band: computing nothing
  // would pass an empty level off as a featureless one.
  if (jobs < 1) jobs = 1;
  for (int32_t b = 0; b < jobs; ++b) {
    const BandJob job = {response, level, step, margin, (int32_t)((int64_t)rows * b / jobs),
                         (int32_t)((int64_t)rows * (b + 1) / jobs)};
    st |= kel_vc_reg::submitOrRun(pool, runBand, job);
  }
  st |= kel_com_ThreadPool_wait(pool);
  return st;
}

kel_com_Status detect(kel_vc_FeatureList* list, const kel_com_Image* level, int32_t n, int32_t margin,
                      int32_t refineFlag, int32_t gain, int32_t format, kel_com_ThreadPool* pool) {
  if (list == NULL || level == NULL || n < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_FeatureList_clear(list);
  const int32_t w = level->width, h = level->height;
  if (n == 0 || w <= 23 || h <= 23) return KEL_COM_OK;

  // About one cell per wanted feature; the grid coarsens with the cell so
  // that the cost follows n rather than the level size.
  int32_t cell = 4, step = 2;
  int64_t area = (int64_t)w * h / n;
  const int32_t q = kel_com_Math_isqrt(area > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)area);
  if (q > 4) {
    cell = q;
    step = cell < 9 ? 2 : (cell < 36 ? cell / 4 : 8);
  }

  kel_com_Image response;
  kel_com_Image_init(&response, list->ctx);
  kel_com_Status st = computeResponseOn(&response, level, step, margin, format, pool);
  if (st != KEL_COM_OK) {
    kel_com_Image_destroy(&response);
    return st;
  }

  for (int32_t y0 = 0; y0 < h; y0 += cell) {
    const int32_t y1 = y0 + cell < h ? y0 + cell : h;
    for (int32_t x0 = 0; x0 < w; x0 += cell) {
      const kel_com_Rect c = {x0, y0, x0 + cell < w ? x0 + cell : w, y1};
      kel_vc_FeatureList_addCellMaximum(list, &c, &response, step, refineFlag, gain);
    }
  }
  st = kel_vc_FeatureList_sortByStrength(list, n);

  if (st == KEL_COM_OK && refineFlag != 0) {
    while (list->count < n) {
      const int32_t before = list->count;
      for (int32_t i = 0; i < before && list->count < n; ++i)
        kel_vc_FeatureList_splitCell(list, i, &response, step, gain);
      st = kel_vc_FeatureList_sortByStrength(list, n);
      if (st != KEL_COM_OK || list->count == before) break;
    }
  }
  kel_com_Image_destroy(&response);
  return st;
}

}  // namespace

extern "C" int32_t kel_vc_Harris_responseAt(const kel_com_Image* level, int32_t px, int32_t py, int32_t window) {
  const int32_t stride = level->stride[0];
  const int32_t last = window == 3 ? 1 : 2;
  int32_t sxx = 0, syy = 0, sxy = 0;
  for (int32_t y = py - 1; y <= py + last; ++y) {
    const uint8_t* row = level->plane[0] + (ptrdiff_t)y * stride;
    for (int32_t x = px - 1; x <= px + last; ++x) {
      const int32_t ix = (int32_t)row[x + 1] - (int32_t)row[x - 1];
      const int32_t iy = (int32_t)row[x + stride] - (int32_t)row[x - stride];
      sxx += ix * ix;
      syy += iy * iy;
      sxy += ix * iy;
    }
  }
  return responseOfSums(sxx, syy, sxy);
}

extern "C" {

kel_vc_HarrisArea kel_vc_Harris_area(int32_t width, int32_t height, int32_t step, int32_t margin) {
  kel_vc_HarrisArea a = {0, 0, 0, 0};
  if (step <= 0 || margin <= 1) return a;
  const int32_t m = margin / 2;
  int32_t first = (m - 1) / step + 1;
  // The window of sample j reads pixels s*j - 2 to s*j + 3. With the engine's
  // margin 7 and steps of 2 or more these bounds change nothing; they keep
  // smaller margins and steps inside the level.
  const int32_t safeFirst = (2 + step - 1) / step;
  if (first < safeFirst) first = safeFirst;
  a.rowFirst = a.colFirst = first;
  a.rowEnd = (height - m) / step;
  a.colEnd = (width - m) / step;
  const int32_t safeRowEnd = height >= 4 ? (height - 4) / step + 1 : 0;
  const int32_t safeColEnd = width >= 4 ? (width - 4) / step + 1 : 0;
  if (a.rowEnd > safeRowEnd) a.rowEnd = safeRowEnd;
  if (a.colEnd > safeColEnd) a.colEnd = safeColEnd;
  if (a.rowEnd < a.rowFirst) a.rowEnd = a.rowFirst;
  if (a.colEnd < a.colFirst) a.colEnd = a.colFirst;
  return a;
}

kel_com_Status kel_vc_Harris_computeResponse(kel_com_Image* response, const kel_com_Image* level, int32_t step,
                                             int32_t margin, int32_t responseFormat) {
  return computeResponseOn(response, level, step, margin, responseFormat, NULL);
}

kel_com_Status kel_vc_Harris_responseBand(kel_com_Image* response, const kel_com_Image* level, int32_t step,
                                          int32_t margin, int32_t rowBegin, int32_t rowEnd) {
  if (response == NULL || response->format != KEL_COM_PF_INT32 || !responseArgsValid(level, step, margin, 4))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_HarrisArea a = kel_vc_Harris_area(level->width, level->height, step, margin);
  int32_t r0 = a.rowFirst + (rowBegin > 0 ? rowBegin : 0);
  int32_t r1 = a.rowFirst + rowEnd;
  if (r1 > a.rowEnd) r1 = a.rowEnd;
  int32_t c1 = a.colEnd;
  // The response must hold the samples written.
  if (r1 > response->height) r1 = response->height;
  if (c1 > response->width) c1 = response->width;
  for (int32_t i = r0; i < r1; ++i) {
    int32_t* out = reinterpret_cast<int32_t*>(response->plane[0] + (ptrdiff_t)i * response->stride[0]);
    if (a.colFirst < c1) responseRow(out, level, step, i, a.colFirst, c1);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Harris_detect(kel_vc_FeatureList* list, const kel_com_Image* level, int32_t n, int32_t margin,
                                    int32_t refineFlag, int32_t gain, int32_t responseFormat) {
  return detect(list, level, n, margin, refineFlag, gain, responseFormat, NULL);
}

kel_com_Status kel_vc_Harris_detectPooled(kel_vc_FeatureList* list, const kel_com_Image* level, int32_t n,
                                          int32_t margin, int32_t refineFlag, int32_t gain, int32_t responseFormat,
                                          kel_com_ThreadPool* pool) {
  return detect(list, level, n, margin, refineFlag, gain, responseFormat, pool);
}

}  // extern "C"
