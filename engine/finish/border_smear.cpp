// The smear border fill: every empty row outside the valid band becomes a
// circular moving mean of the band's nearest edge row, its window growing
// with the distance from the band until the row is flat; the filled rows are
// then softened twice by a 31-row vertical and a 63-pixel horizontal box mean.
#include <string.h>

#include "engine/finish/border_fill.h"
#include "engine/finish/loop_closure_internal.h"

namespace {

using kel_vc_loop::at;
using kel_vc_loop::isSemiPlanar420;
using kel_vc_loop::maxI;
using kel_vc_loop::minI;

constexpr int32_t kStripes = 8;
constexpr int32_t kRingRows = 64;
// Box means by a multiply and a shift: 1057 / 32768 is about 1 / 31, 520 is
// 32768 / 63 truncated.
constexpr int32_t kScale31 = 1057;
constexpr int32_t kScale63 = 520;
constexpr int32_t kLumaRadius = 31;
constexpr int32_t kPairRadius = (31 >> 1) | 1;

kel_com_Status smearItem(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  return kel_vc_BorderFill_smearRow(static_cast<kel_vc_BorderSmearJob*>(arg), i);
}
kel_com_Status columnsItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  return kel_vc_BorderFill_blurColumns(static_cast<kel_vc_BorderSmearJob*>(arg), i, tctx);
}
kel_com_Status rowItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  return kel_vc_BorderFill_blurRow(static_cast<kel_vc_BorderBlurJob*>(arg), i, tctx);
}

const kel_com_TaskDesc kSmearTask = {&kel_com_Task_itemBatch<smearItem>, KEL_COM_TASK_SERIAL(smearItem), 1};
const kel_com_TaskDesc kColumnsTask = {&kel_com_Task_itemBatch<columnsItem>, KEL_COM_TASK_SERIAL(columnsItem), 1};
const kel_com_TaskDesc kRowTask = {&kel_com_Task_itemBatch<rowItem>, KEL_COM_TASK_SERIAL(rowItem), 1};

// The circular window sum of `radius` samples either side of each sample,
// `step` bytes apart starting at `offset`, scaled into out (in place allowed:
// the samples come from copy).
void circularMean(uint8_t* out, const uint8_t* copy, int32_t count, int32_t step, int32_t offset, int32_t radius,
                  int32_t scale) {
  int32_t sum = 0;
  for (int32_t k = -radius; k <= radius; ++k) {
    int32_t j = k % count;
    if (j < 0) j += count;
    sum += copy[j * step + offset];
  }
  // lead enters the window and trail leaves it as the centre moves on.
  int32_t lead = (radius + 1) % count;
  int32_t trail = (count - radius % count) % count;
  for (int32_t i = 0; i < count; ++i) {
    out[i * step + offset] = static_cast<uint8_t>((sum * scale + 0x4000) >> 15);
    sum += copy[lead * step + offset] - copy[trail * step + offset];
    if (++lead == count) lead = 0;
    if (++trail == count) trail = 0;
  }
}

// Whether the band record fits the image; the edge rows it selects must lie
// inside it and the smeared columns inside a row.
bool bandFits(const kel_com_Rect& r, int32_t W, int32_t H) {
  if (r.x1 < 0 || r.x1 > W) return false;
  if (r.y0 >= 1 && r.y0 >= H) return false;
  return true;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Finish_findValidRows(kel_com_MemCtx* memctx, kel_com_Rect* rows, const kel_com_Image* image) {
  (void)memctx;
  if (rows == NULL || image == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t W = image->width, H = image->height;
  *rows = kel_com_Rect{0, -1, W, -1};
  // A row without columns has no mean; such an image has no content.
  for (int32_t y = 0; W > 0 && image->plane[0] != NULL && y < H; y += 2) {
    const uint8_t* row = at(image, 0, 0, y);
    int64_t sum = 0;
    for (int32_t x = 0; x < W; ++x) sum += row[x];
    const int64_t mean = sum / W;
    if (mean >= 1 && rows->y0 < 0) rows->y0 = y;
    if (rows->y0 >= 0 && mean <= 0) {
      rows->y1 = y;
      break;
    }
  }
  if (rows->y1 < 0) rows->y1 = H + 1;
  return KEL_COM_OK;
}

void kel_vc_BorderFill_prepareSums(kel_vc_BorderSmearJob* job, int32_t edgeRow, int32_t chromaRow) {
  const int32_t W = job->image->width;
  const uint8_t* edge = at(job->image, 0, 0, edgeRow);
  const uint8_t* chroma = at(job->image, 1, 0, chromaRow);
  int32_t* S = job->lumaSums;
  int32_t* C = job->chromaSums;
  S[0] = 0;
  for (int32_t k = 0; k < 3 * W; ++k) S[k + 1] = S[k] + edge[k % W];
  C[0] = C[1] = 0;
  for (int32_t k = 0; k < 3 * W; k += 2) {
    C[k + 2] = C[k] + chroma[k % W];
    C[k + 3] = C[k + 1] + chroma[(k % W) + 1];
  }
}

kel_com_Status kel_vc_BorderFill_smearRow(kel_vc_BorderSmearJob* job, int32_t item) {
  kel_com_Image* img = job->image;
  const int32_t W = img->width, H = img->height;
  const int32_t f = job->first + item;
  const int32_t t = job->side == 0 ? job->rows.y0 - f : f - job->rows.y1;
  const int32_t n = job->side == 0 ? job->rows.y0 : H - job->rows.y1;
  // A band of one row is flat at once.
  double x = n > 1 ? 2.0 * t / (n - 1) : 1.0;
  if (x > 1.0) x = 1.0;
  const int32_t span = static_cast<int32_t>(x * W);
  const int32_t* S = job->lumaSums;
  const int32_t h = maxI(span, 1), l = h >> 1;
  uint8_t* out = at(img, 0, 0, f);
  for (int32_t i = 0; i < job->rows.x1; ++i) out[i] = static_cast<uint8_t>((S[W - l + h + i] - S[W - l + i] + l) / h);
  if ((f & 1) == 0) {
    const int32_t* C = job->chromaSums;
    const int32_t hc = maxI(span, 3), m = hc >> 2, o = hc >> 1, even = hc & ~1;
    uint8_t* c = at(img, 1, 0, f >> 1);
    for (int32_t i = 0; i < job->rows.x1; i += 2) {
      const int32_t a = W - 2 * m + i;
      c[i] = static_cast<uint8_t>((C[a + even] - C[a] + m) / o);
      c[i + 1] = static_cast<uint8_t>((C[a + even + 1] - C[a + 1] + m) / o);
    }
  }
  (void)H;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_BorderFill_blurColumns(kel_vc_BorderSmearJob* job, int32_t stripe, kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  kel_com_Image* img = job->image;
  const int32_t W = img->width, H = img->height;
  const int32_t sw = (((W + kStripes - 1) / kStripes) + 7) & ~7;
  const int32_t c0 = stripe * sw, c1 = minI(c0 + sw, W);
  if (c0 >= c1) return KEL_COM_OK;
  int32_t* acc = job->lumaSums;
  const kel_com_Image* ring = job->ring;
  for (int32_t x = c0; x < c1; ++x) acc[x] = 0;
  for (int32_t k = -16; k <= 14; ++k) {
    const int32_t g = minI(maxI(job->first + k, 0), H - 1);
    const uint8_t* row = at(img, 0, 0, g);
    uint8_t* saved = at(ring, 0, 0, g & (kRingRows - 1));
    for (int32_t x = c0; x < c1; ++x) {
      acc[x] += row[x];
      saved[x] = row[x];
    }
  }
  // Rows entering the window are still unwritten (they lie below the row
  // being written); rows leaving it come from the ring, as they were.
  for (int32_t i = job->first; i < job->end; ++i) {
    const int32_t g = minI(i + 15, H - 1);
    const uint8_t* entering = at(img, 0, 0, g);
    const uint8_t* leaving = at(ring, 0, 0, (maxI(i, 16) - 16) & (kRingRows - 1));
    uint8_t* saved = at(ring, 0, 0, g & (kRingRows - 1));
    uint8_t* out = at(img, 0, 0, i);
    for (int32_t x = c0; x < c1; ++x) {
      const uint8_t v = entering[x];
      const int32_t a = acc[x] + v - leaving[x];
      acc[x] = a;
      out[x] = static_cast<uint8_t>((a * kScale31 + 0x4000) >> 15);
      saved[x] = v;
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_BorderFill_blurRow(kel_vc_BorderBlurJob* job, int32_t item, kel_com_TaskThreadCtx* tctx) {
  const int32_t worker = tctx != NULL ? tctx->position : 0;
  if (worker < 0 || worker >= job->scratchRows) return KEL_COM_ERROR_BAD_STATE;
  kel_com_Image* img = job->dst;
  const int32_t W = img->width;
  const int32_t y = job->first + item;
  uint8_t* lumaCopy = job->scratch + static_cast<size_t>(worker) * W;
  uint8_t* row = at(img, 0, 0, y);
  memcpy(lumaCopy, at(job->src, 0, 0, y), static_cast<size_t>(W));
  circularMean(row, lumaCopy, W, 1, 0, kLumaRadius, kScale63);
  if ((y & 1) == 0) {
    uint8_t* chromaCopy = job->scratch + (static_cast<size_t>(job->scratchRows) + worker) * W;
    uint8_t* c = at(img, 1, 0, y >> 1);
    memcpy(chromaCopy, at(job->src, 1, 0, y >> 1), static_cast<size_t>(W));
    for (int32_t channel = 0; channel < 2; ++channel)
      circularMean(c, chromaCopy, W / 2, 2, channel, kPairRadius, kScale31);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Finish_fillBordersSmear(void* unused, kel_com_TaskScheduler* scheduler, kel_com_MemCtx* memctx,
                                              const kel_com_Rect* rows, kel_com_Image* image) {
  (void)unused;
  if (image == NULL || image->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isSemiPlanar420(image)) return KEL_COM_ERROR_UNSUPPORTED;
  const int32_t W = image->width, H = image->height;
  if (W < 2 || (W & 1) != 0 || H < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Rect band;
  if (rows != NULL) {
    band = *rows;
  } else {
    kel_vc_Finish_findValidRows(memctx, &band, image);
  }
  if (!bandFits(band, W, H)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool upper = band.y0 >= 1;
  const bool lower = band.y1 >= 1 && band.y1 < H - 1;
  if (!upper && !lower) return KEL_COM_OK;

  // Scratch rows for every worker the scheduler can run the row blur on.
  const int32_t workers = maxI(kel_com_TaskScheduler_getThreadCount(scheduler), 1);
  const size_t w = static_cast<size_t>(W);
  int32_t* S = static_cast<int32_t*>(kel_com_Mem_malloc(memctx, sizeof(int32_t) * (3 * w + 1)));
  int32_t* C = static_cast<int32_t*>(kel_com_Mem_malloc(memctx, sizeof(int32_t) * (3 * w + 2)));
  uint8_t* scratch = static_cast<uint8_t*>(kel_com_Mem_malloc(memctx, 2 * w * static_cast<size_t>(workers)));
  kel_com_Image ring;
  kel_com_Image_init(&ring, memctx);
  kel_com_Status st = KEL_COM_OK;
  if (S == NULL || C == NULL || scratch == NULL) st = KEL_COM_ERROR_NO_MEMORY;
  if (st == KEL_COM_OK) st = kel_com_Image_create(&ring, W, kRingRows, NULL, KEL_COM_PF_UINT8);

  for (int32_t side = 0; side < 2 && st == KEL_COM_OK; ++side) {
    if (side == 0 ? !upper : !lower) continue;
    // The edge row and its chroma row (a band ending at row 1 still takes
    // chroma row 0).
    const int32_t e = side == 0 ? band.y0 : band.y1 - 1;
    const int32_t ce = side == 0 ? band.y0 >> 1 : maxI((band.y1 - 2) >> 1, 0);
    kel_vc_BorderSmearJob job = {image, band, S, C, &ring, side == 0 ? 0 : band.y1, side == 0 ? band.y0 : H, side};
    kel_vc_BorderFill_prepareSums(&job, e, ce);
    kel_vc_BorderBlurJob blur = {image, image, job.first, scratch, workers, kLumaRadius};
    const int32_t count = job.end - job.first;
    st = kel_com_Task_parallelFor(scheduler, &kSmearTask, &job, count);
    for (int32_t pass = 0; pass < 2 && st == KEL_COM_OK; ++pass) {
      st = kel_com_Task_parallelFor(scheduler, &kColumnsTask, &job, kStripes);
      if (st == KEL_COM_OK) st = kel_com_Task_parallelFor(scheduler, &kRowTask, &blur, count);
    }
  }

  kel_com_Image_destroy(&ring);
  if (S != NULL) kel_com_Mem_free(memctx, S);
  if (C != NULL) kel_com_Mem_free(memctx, C);
  if (scratch != NULL) kel_com_Mem_free(memctx, scratch);
  return st;
}

}  // extern "C"
