// Quarter-resolution bilateral filter: seven levels 42 apart, range-weighted
// sums per 4x4 cell, box-smoothed at quarter size and expanded bilinearly
// into full-resolution accumulators weighted by a hat of the guide.
#include "common/base/cpu.h"
#include "common/base/math.h"
#include "common/base/thread_pool.h"
#include "common/filter/bilateral.h"
#include "common/filter/bilateral_quarter_vec.h"
#include "common/filter/bilateral_util.h"
#include "common/filter/box_sum.h"
#include "common/image/arith.h"
#include "common/image/blend.h"
#include "common/image/image_ops_fill.h"

using namespace kel_com_bilateral;

namespace {

// Blends table entry d/8 (distance 8*(d/8)) with entry 32+d/8 (distance 8*(d/8)+8), weighted 8-d%8
// and d%8; shifting by 5 rather than 3 keeps a quarter of the blend, so 255 at both ends gives
// 2040>>5 = 63, the largest weight.
inline int32_t rangeWeight(const uint8_t* table, int32_t g, int32_t L) {
  const int32_t d = g > L ? g - L : L - g;
  return ((d % 8) * table[32 + d / 8] + (8 - d % 8) * table[d / 8]) >> 5;
}

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Quarter rows [lo, hi) in bands of ((rows + 7) / 8 + 3) & ~3, at least 4.
inline int32_t bandRows(int32_t rows) {
  // The band is a multiple of four, so the caller's expand bands, which start at row 2, begin
  // every four-row group at a row 4q+2, between quarter rows q and q+1; for example, 100 rows give
  // (107/8 + 3) & ~3 = 16.
  const int32_t b = ((rows + 7) / 8 + 3) & ~3;
  return b < 4 ? 4 : b;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_BilateralQuarter_reduceJob(void* arg) {
  const kel_com_BilateralQuarterReduce* j = static_cast<const kel_com_BilateralQuarterReduce*>(arg);
  const int32_t w = j->src->width, h = j->src->height, qw = j->x1;
  // The last qw % 4 cells are summed from one column each; with qw = 13, cell 12 takes column 48
  // (clamped to w-1) four times, so it still counts sixteen samples' weight, as a full cell does.
  const int32_t firstSingle = qw - qw % 4;
  for (int32_t qy = j->y0; qy < j->y1; ++qy) {
    float* q1 = row<float>(j->Q1, qy);
    float* q2 = row<float>(j->Q2, qy);
    for (int32_t i = j->x0; i < j->x1; ++i) {
      int32_t s1 = 0, s2 = 0;
      for (int32_t r = 0; r < 4; ++r) {
        // Rows past the bottom repeat row h-1, so a partial last quarter row still sums four rows.
        const int32_t y = clampi(4 * qy + r, 0, h - 1);
        const uint8_t* s = row<uint8_t>(j->src, y);
        const uint8_t* g = row<uint8_t>(j->guide, y);
        if (i >= firstSingle) {
          // The last cells of a row take their first column, four times.
          const int32_t x = clampi(4 * i, 0, w - 1);
          const int32_t wt = 4 * rangeWeight(j->range, g[x], j->level);
          s1 += wt * s[x], s2 += wt;
          continue;
        }
        for (int32_t c = 0; c < 4; ++c) {
          const int32_t x = clampi(4 * i + c, 0, w - 1);
          const int32_t wt = rangeWeight(j->range, g[x], j->level);
          s1 += wt * s[x], s2 += wt;
        }
      }
      // Each sum is at most 16 * 63 * 255 = 257040, so the integer sums cannot overflow before
      // they become floats.
      q1[i] = (float)s1;
      q2[i] = (float)s2;
    }
  }
  return KEL_COM_OK;
}

}  // extern "C"

namespace {

// The expansion job; with kVec the interior columns of full groups of four
// rows run as a vector body, the plain loop doing the rest.
template <bool kVec>
kel_com_Status expand(void* arg) {
  const kel_com_BilateralQuarterExpand* j = static_cast<const kel_com_BilateralQuarterExpand*>(arg);
  const int32_t w = j->guide->width, qh = j->Q1->height;
  // n8 and n4 round the w-2 columns after the first two down to multiples of eight and four;
  // bilinear expansion runs only in [2, n8+2), and the short border groups use n4 for their
  // nearest-cell columns.
  const int32_t n8 = (w - 2) & ~7, n4 = (w - 2) & ~3;
  // kW[l] weights quarter row qj for row l of a group, and kW[3-l] weights row qn; row 2 lies 0.5
  // from cell 0's centre at 1.5 and so gets 0.875.
  static const float kW[4] = {0.875f, 0.625f, 0.375f, 0.125f};
  for (int32_t y0 = j->y0; y0 < j->y1; y0 += 4) {
    const int32_t rows = j->y1 - y0 < 4 ? j->y1 - y0 : 4;
    // Both quarter rows are clamped to the last one, so the bottom groups read the same row twice.
    const int32_t qj = clampi(y0 >> 2, 0, qh - 1), qn = clampi(qj + 1, 0, qh - 1);
    const float* a1 = row<float>(j->Q1, qj);
    const float* a2 = row<float>(j->Q2, qj);
    const float* b1 = row<float>(j->Q1, qn);
    const float* b2 = row<float>(j->Q2, qn);
    // Interior columns [xa, xe) of a full group, done by the vector body.
    int32_t xa = j->x0 < 2 ? 2 : j->x0, xe = xa;
    // Rounds xa up to a column that is 2 mod 4, the start of a column group; for example, xa = 5
    // gets (2-5)&3 = 1 and becomes 6.
    xa += (2 - xa) & 3;
    if (kVec && rows == 4 && xa < (j->x1 < n8 + 2 ? j->x1 : n8 + 2)) {
      float* Nr[4];
      float* Dr[4];
      const uint8_t* gr[4];
      for (int32_t l = 0; l < 4; ++l)
        Nr[l] = row<float>(j->N, y0 + l), Dr[l] = row<float>(j->D, y0 + l), gr[l] = row<uint8_t>(j->guide, y0 + l);
      // The vector body returns xe, the column where it stopped, and the scalar loop below jumps
      // from xa to xe, so no column is added twice.
      xe = kel_com_bilateral::bilateralExpandGroup(Nr, Dr, gr, a1, b1, a2, b2, j->level, j->halfWidth, xa,
                                                   j->x1 < n8 + 2 ? j->x1 : n8 + 2);
    }
    for (int32_t l = 0; l < rows; ++l) {
      const int32_t y = y0 + l;
      const uint8_t* g = row<uint8_t>(j->guide, y);
      float* N = row<float>(j->N, y);
      float* D = row<float>(j->D, y);
      for (int32_t x = j->x0; x < j->x1; ++x) {
        if (x == xa && xe > xa) x = xe;
        if (x >= j->x1) break;
        const int32_t d = g[x] > j->level ? g[x] - j->level : j->level - g[x];
        const int32_t t = j->halfWidth - d;
        // With the caller's halfWidth of 42, a guide value between two levels gets t from both,
        // summing to 42 (g=50 gets 34 from level 42 and 8 from 84); a value equal to a level, or
        // above 252, gets weight from that level only.
        if (t <= 0) continue;
        float v1, v2;
        if (rows == 4 && x >= 2 && x < n8 + 2) {
          const int32_t m = (x - 2) >> 2, k = (x - 2) & 3;
          const float wy0 = kW[l], wy1 = kW[3 - l], wx0 = kW[k], wx1 = kW[3 - k];
          v1 = wy0 * (wx0 * a1[m] + wx1 * a1[m + 1]) + wy1 * (wx0 * b1[m] + wx1 * b1[m + 1]);
          v2 = wy0 * (wx0 * a2[m] + wx1 * a2[m + 1]) + wy1 * (wx0 * b2[m] + wx1 * b2[m + 1]);
        } else {
          // Outside the bilinear span, and in groups of fewer than four rows, a pixel takes one
          // cell of quarter row qj unblended: cell 0 left of column 2, cell n8/4 right of the span
          // in a full group, and otherwise cell (x-2)/4, capped at n4/4.
          const int32_t n = rows == 4 ? n8 : n4;
          const int32_t m = x < 2 ? 0 : (x < n + 2 ? (rows == 4 ? n8 / 4 : (x - 2) / 4) : n / 4);
          v1 = a1[m], v2 = a2[m];
        }
        // N and D gather all seven levels; the caller zero-fills them once, before the first
        // level.
        N[x] += (float)t * v1;
        D[x] += (float)t * v2;
      }
    }
  }
  return KEL_COM_OK;
}

}  // namespace

namespace kel_com_bilateral {

kel_com_Status expandPlain(void* job) { return expand<false>(job); }

}  // namespace kel_com_bilateral

extern "C" {

kel_com_Status kel_com_BilateralQuarter_expandJob(void* arg) { return expand<true>(arg); }

kel_com_Status kel_com_ImageOps_bilateralLevelsQuarter(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                       const kel_com_Image* src, const kel_com_Image* guide,
                                                       int32_t spatialQ15, double sigma) {
  if (ops == NULL || !samePlanes(dst, src, guide)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = src->width, h = src->height;
  // The two border row groups would overlap or leave the image.
  if (w < 2 || h < 4) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t qw = (w + 3) / 4, qh = (h + 3) / 4;
  Floats full(ops->ctx, 2, w, h);
  kel_com_Image *N = &full.img[0], *D = &full.img[1];
  kel_com_Status st = full.st;
  if (st == KEL_COM_OK) st = kel_com_ImageOps_fill(ops, N, 0);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_fill(ops, D, 0);
  // b is always odd; for example, a 400x300 image gives qw=100, qh=75, isqrt(15625)=125, and with
  // spatialQ15 = 3277 gives (409625>>15)+1 = 13.
  const int32_t b = ((int32_t)(((int64_t)kel_com_Math_isqrt(qw * qw + qh * qh) * spatialQ15) >> 15) + 1) | 1;
  // Entry k of the table holds 255*exp(-(8k)^2 c) and entry 32+k the same at distance 8k+8, each
  // truncated to a byte.
  const float c = 1.0f / (2.0f * (float)sigma * (float)sigma);
  uint8_t table[64];
  for (int32_t k = 0; k < 32; ++k) {
    table[k] = (uint8_t)(int32_t)(kel_com_Math_exp((double)(-(float)(64 * k * k) * c)) * 255);
    table[32 + k] = (uint8_t)(int32_t)(kel_com_Math_exp((double)(-(float)((8 * k + 8) * (8 * k + 8)) * c)) * 255);
  }
  Floats quarter(ops->ctx, 2, qw, qh);
  kel_com_Image *Q1 = &quarter.img[0], *Q2 = &quarter.img[1];
  if (st == KEL_COM_OK) st = quarter.st;
  // The levels run one after another because they share Q1 and Q2.
  for (int32_t L = 0; L <= 252 && st == KEL_COM_OK; L += 42) {
    const int32_t qb = bandRows(qh);
    for (int32_t y = 0; y < qh; y += qb) {
      kel_com_BilateralQuarterReduce job = {ops, Q1, Q2, src, guide, table, (uint8_t)L, 0, y, qw,
                                            y + qb < qh ? y + qb : qh};
      runJob(ops->pool, kel_com_BilateralQuarter_reduceJob, &job, sizeof(job));
    }
    // Every reduce band must finish before the box sums read Q1 and Q2.
    if (ops->pool != NULL) kel_com_ThreadPool_wait(ops->pool);
    // Six in-place box-sum passes with b over each quarter image, Q1 first, stopping at the first
    // failure.
    for (int pass = 0; pass < 12 && st == KEL_COM_OK; ++pass)
      st = kel_com_ImageOps_boxSum(ops, pass < 6 ? Q1 : Q2, pass < 6 ? Q1 : Q2, b);
    if (st != KEL_COM_OK) break;
    // This job expands rows 0..1 and the next one rows h-2..h-1; being two-row groups, both take
    // the nearest-cell path.
    kel_com_BilateralQuarterExpand job = {ops, N, D, Q1, Q2, guide, (uint8_t)L, 42, 0, 0, w, 2};
    runJob(ops->pool, kel_com_BilateralQuarter_expandJob, &job, sizeof(job));
    job.y0 = h - 2, job.y1 = h;
    runJob(ops->pool, kel_com_BilateralQuarter_expandJob, &job, sizeof(job));
    if (h - 2 >= 3) {
      const int32_t fb = bandRows(h);
      // Bands start at row 2 and step by a multiple of four, so only the last group of the final
      // band can have fewer than four rows.
      for (int32_t y = 2; y < h - 2; y += fb) {
        job.y0 = y, job.y1 = y + fb < h - 2 ? y + fb : h - 2;
        runJob(ops->pool, kel_com_BilateralQuarter_expandJob, &job, sizeof(job));
      }
    }
    // Waiting here keeps the next level's reduce from overwriting Q1 and Q2 while expand jobs
    // still read them.
    if (ops->pool != NULL) kel_com_ThreadPool_wait(ops->pool);
  }
  if (st == KEL_COM_OK) {
    // Where no level gave weight the quotient is not a number: such a pixel
    // keeps its source value.
    for (int32_t y = 0; y < h; ++y) {
      float* n = row<float>(N, y);
      float* d = row<float>(D, y);
      const uint8_t* s = row<uint8_t>(src, y);
      for (int32_t x = 0; x < w; ++x)
        if (d[x] == 0.0f) n[x] = (float)s[x], d[x] = 1.0f;
    }
    st = kel_com_ImageOps_divide(ops, N, N, D);
  }
  if (st == KEL_COM_OK) st = kel_com_ImageOps_stretchToUint8(ops, dst, N, 0, 255);
  // Both float buffers are released whatever st is, and their release statuses are ORed into the
  // result.
  st |= quarter.release();
  return st | full.release();
}

}  // extern "C"
