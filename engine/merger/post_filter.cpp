// Table post-filter: sample patterns, impulse pre-pass, luma and chroma
// passes, the guide, and the detail, copy and gain finish.
#include "engine/merger/post_filter.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/image/row_simd.h"
#include "engine/merger/denoise.h"
#include "engine/merger/denoise_filters.h"
#include "engine/merger/detail.h"
#include "engine/merger/post_filter_vec.h"
#include "engine/merger/impulse_vec.h"

using namespace kel_vc_merger;

namespace {

// π for the sample pattern's angles.
constexpr double kPi = 3.14159265358979323846;

using Plane = PostPlane;
using RowJob = PostRowJob;

// Noise-map value of the 8 x 8 block holding pixel (x, y).
inline int32_t cell(const kel_com_Image* map, int32_t x, int32_t y) { return rowOf(map, 0, y >> 3)[x >> 3]; }
// Rounded sum / n without a division: half of n is added, the result is multiplied by recip(n),
// and the product is shifted down 15 bits.
inline int32_t mean(int32_t sum, int32_t n) {
  return static_cast<int32_t>((static_cast<int64_t>(sum + (n >> 1)) * recip(n)) >> 15);
}
inline int32_t absd(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Direct neighbours that every luma pixel tests before the pattern's samples; chroma tests the
// same cross at a distance of 2 chroma pixels.
constexpr kel_vc_SampleOffset kFixedLuma[4] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
constexpr kel_vc_SampleOffset kFixedChroma[4] = {{-2, 0}, {2, 0}, {0, 2}, {0, -2}};

int32_t lumaPixel(const RowJob* j, int32_t x, int32_t y) {
  const Plane& I = j->src;
  const int32_t W = I.w, H = I.h;
  const int32_t P = I.at(x, y), L = cell(j->map, x, y);
  // Acceptance threshold from the pass threshold and the block's noise: threshold 16 and L = 20
  // give 40, and a sample must differ from the estimate E by less than this.
  int32_t D = (j->threshold * L) >> 3;
  int32_t E;
  const bool edgeRows = y < 32 || y >= H - 32;
  // Rows within 32 of the top or bottom, columns 0..31 and columns from groupEnd on take the
  // border forms; groupEnd ends the interior in whole groups of 8, e.g. W = 100 gives 64.
  const int32_t groupEnd = 32 + ((W - 64) & ~7);
  if (edgeRows || x < 32 || x >= groupEnd) {
    int32_t S;
    // Top and bottom rows and the left columns take the rounded mean of the 8 neighbours; the
    // right columns take a 3 x 3 binomial over 16.
    if (edgeRows || x < 32) {
      int32_t s8 = 4;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
          if (dx != 0 || dy != 0) s8 += I.at(x + dx, y + dy);
      S = s8 >> 3;
    } else {
      S = (I.at(x - 1, y - 1) + I.at(x + 1, y - 1) + I.at(x - 1, y + 1) + I.at(x + 1, y + 1) +
           2 * (I.at(x - 1, y) + I.at(x + 1, y) + I.at(x, y - 1) + I.at(x, y + 1)) + 4 * P + 8) >>
          4;
    }
    // Border mix of centre and smoothed value: m = 32 keeps P, m = 160 gives S, and m = 96 mixes
    // them evenly.
    const int32_t m = clampi(j->blendBase + L, 32, 160);
    E = clampi(((160 - m) * P + (m - 32) * S + 64) >> 7, 0, 255);
  } else {
    // Interior smoothing: weight 2 on the four neighbours and weight 1 on the four diagonals and
    // on the four pixels two away, 16 in all, rounded.
    const int32_t S = (2 * (I.at(x - 1, y) + I.at(x + 1, y) + I.at(x, y - 1) + I.at(x, y + 1)) + I.at(x - 1, y - 1) +
                       I.at(x + 1, y - 1) + I.at(x - 1, y + 1) + I.at(x + 1, y + 1) + I.at(x - 2, y) + I.at(x + 2, y) +
                       I.at(x, y - 2) + I.at(x, y + 2) + 8) >>
                      4;
    const int32_t bl = j->blendBase + L < 255 ? j->blendBase + L : 255;
    // The interior mix weight is blendBase + L, capped at 255, less 16 and held to 0..128; only in
    // this form is D capped at 255.
    const int32_t w = clampi(bl - 16, 0, 128);
    E = (w * S + (128 - w) * P + 64) >> 7;
    D = D < 255 ? D : 255;
  }
  // The centre counts weight times; each fixed neighbour and each pattern sample within D of E
  // adds once, and the rounded mean is the result.
  int32_t sum = j->weight * E, count = j->weight;
  auto take = [&](const kel_vc_SampleOffset& o) {
    const int32_t v = I.at(x + o.dx, y + o.dy);
    if (absd(E, v) < D) sum += v, ++count;
  };
  for (const kel_vc_SampleOffset& o : kFixedLuma) take(o);
  for (int32_t i = 0; i < j->samples; ++i) take(j->pattern[i]);
  const int32_t out = mean(sum, count);
  return out < 255 ? out : 255;
}

void chromaPixel(const RowJob* j, int32_t x, int32_t y, int32_t groupStart, uint8_t* out) {
  const Plane& C = j->src;
  const Plane& G = j->guide;
  // A groupStart of 0 or more computes the pixel as one lane of the group of 8 starting there; -1
  // computes it alone.
  const bool group = groupStart >= 0;
  // In a group the column offset is clamped at the group's start, so all lanes shift together at
  // the left edge, and each lane is then clamped at the right; a lone pixel clamps its own column.
  auto col = [&](int32_t dx) {
    if (!group) return clampi(x + dx, 0, C.w - 1);
    const int32_t s = groupStart + dx > 0 ? groupStart + dx : 0;
    const int32_t c = s + (x - groupStart);
    return c < C.w - 1 ? c : C.w - 1;
  };
  auto comp = [&](int32_t dx, int32_t dy, int32_t lane) {
    return C.row(clampi(y + dy, 0, C.h - 1))[2 * col(dx) + lane];
  };
  auto guide = [&](int32_t dx, int32_t dy) { return G.row(clampi(y + dy, 0, G.h - 1))[col(dx)]; };
  // Noise cell at the luma coordinates this chroma pixel covers.
  const int32_t L = cell(j->map, 2 * x, 2 * y);
  int32_t m = L + 10, TC;
  // Group lanes cap m and the threshold TC at 255 and truncate; lone pixels round TC and cap
  // neither.
  if (group) {
    m = m < 255 ? m : 255;
    TC = (m * j->threshold) >> 3;
    TC = TC < 255 ? TC : 255;
  } else {
    TC = (m * j->threshold + 4) >> 3;
  }
  // Guide samples must lie within half of m of the guide value at the centre.
  const int32_t Lg = m >> 1;
  int32_t R[2];
  for (int32_t c = 0; c < 2; ++c) {
    const int32_t s = 4 * comp(0, 0, c) + comp(-1, 0, c) + comp(1, 0, c) + comp(0, -1, c) + comp(0, 1, c);
    // Centre estimate: 4 times the centre plus the 4 neighbours, over 8. Lone pixels round only
    // when the sum is below 1024, so a sum of 1028 gives 129 in a group and 128 alone.
    const int32_t r = (s + (group || s < 1024 ? 4 : 0)) >> 3;
    R[c] = r < 255 ? r : 255;
  }
  const int32_t g0 = guide(0, 0);
  int32_t su = j->weight * R[0], sv = j->weight * R[1], count = j->weight;
  // A sample counts only when its guide value is near the centre's and both its U and its V lie
  // within TC of the estimates.
  auto take = [&](const kel_vc_SampleOffset& o) {
    const int32_t U = comp(o.dx, o.dy, 0), V = comp(o.dx, o.dy, 1);
    if (absd(g0, guide(o.dx, o.dy)) < Lg && absd(R[0], U) < TC && absd(R[1], V) < TC) su += U, sv += V, ++count;
  };
  for (const kel_vc_SampleOffset& o : kFixedChroma) take(o);
  for (int32_t i = 0; i < j->samples; ++i) take(j->pattern[i]);
  out[0] = clampByte(mean(su, count));
  out[1] = clampByte(mean(sv, count));
}

// I: the source's rows around y.
int32_t impulsePixel(const RowsAround& I, const RowJob* j, int32_t x, int32_t y, bool group, int32_t L) {
  const int32_t P = I.at(x, y);
  int32_t mn[2], mx[2];
  // Minimum and maximum of the crosses at distances 2 and 3.
  for (int32_t r = 2; r <= 3; ++r) {
    const int32_t v[4] = {I.at(x - r, y), I.at(x + r, y), I.at(x, y - r), I.at(x, y + r)};
    int32_t lo = v[0], hi = v[0];
    for (int32_t k = 1; k < 4; ++k) lo = v[k] < lo ? v[k] : lo, hi = v[k] > hi ? v[k] : hi;
    mn[r - 2] = lo, mx[r - 2] = hi;
  }
  // The margin is a quarter of the overlap of the two rings' ranges; it is negative when they do
  // not overlap, and only group lanes clamp it to 0.
  int32_t margin = ((mx[0] < mx[1] ? mx[0] : mx[1]) - (mn[0] > mn[1] ? mn[0] : mn[1])) >> 2;
  if (group && margin < 0) margin = 0;
  const int32_t hi = mx[0] > mx[1] ? mx[0] : mx[1], lo = mn[0] < mn[1] ? mn[0] : mn[1];
  // Excess is how far P lies above the rings' highest value, or below their lowest, beyond the
  // margin.
  const int32_t above = P - hi - margin > 0 ? P - hi - margin : 0;
  const int32_t below = lo - P - margin > 0 ? lo - P - margin : 0;
  const int32_t excess = above > below ? above : below;
  // Strength k from the noise cell and the gain, rounded only in groups and capped at 255; the mix
  // weight excess * k is capped at 128. P = 200 among rings of 100, with L = 16 and gain 16, gives
  // excess 100, k = 16 and weight 128, so the pixel becomes its 8-neighbour mean.
  int32_t k = group ? (L * j->gain + 8) >> 4 : (L * j->gain) >> 4;
  k = k < 255 ? k : 255;
  const int32_t w = excess * k < 128 ? excess * k : 128;
  int32_t s8 = 4;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) s8 += I.at(x + dx, y + dy);
  return clampi((w * (s8 >> 3) + (128 - w) * P + 64) >> 7, 0, 255);
}

// The rows of row y's neighbours, clamped into the source and the guide.
PostRows rowsOf(const RowJob* j, int32_t y, const kel_vc_SampleOffset* fixed) {
  const Plane& I = j->src;
  const Plane& G = j->guide;
  PostRows r;
  // near holds rows y - 2 .. y + 2; src and guide hold each sample's row, the four fixed samples
  // first, and dx holds its column offset; without a guide plane the guide rows are null.
  for (int32_t k = 0; k < 5; ++k) r.near[k] = I.row(clampi(y + k - 2, 0, I.h - 1));
  r.guideRow = G.p != NULL ? G.row(clampi(y, 0, G.h - 1)) : NULL;
  r.count = 4 + j->samples;
  for (int32_t i = 0; i < r.count; ++i) {
    const kel_vc_SampleOffset o = i < 4 ? fixed[i] : j->pattern[i - 4];
    r.src[i] = I.row(clampi(y + o.dy, 0, I.h - 1));
    r.guide[i] = G.p != NULL ? G.row(clampi(y + o.dy, 0, G.h - 1)) : NULL;
    r.dx[i] = o.dx;
  }
  return r;
}

// The groups of 8 start at columns 4, 12, ... below min(W & ~7, W - 12), so
// the last one ends at W - 6 at most and its crosses stay inside the row.
kel_com_Status impulseRowWith(const RowJob* j, int32_t y, bool vector) {
  const Plane& I = j->src;
  const int32_t W = I.w;
  uint8_t* out = j->dst.row(y);
  // W = 100 gives groupEnd 88: groups start at 4 .. 84, and columns 92 .. 99 go pixel by pixel.
  const int32_t groupEnd = (W & ~7) < W - 12 ? (W & ~7) : W - 12;
  int32_t x = 0;
  const RowsAround rows(I.p, I.stride, W, I.h, y);
  // Columns 0..3 go pixel by pixel, each with its own cell and without the margin clamp.
  for (; x < 4 && x < W; ++x) out[x] = static_cast<uint8_t>(impulsePixel(rows, j, x, y, false, cell(j->map, x, y)));
  if (vector && groupEnd > 4) {
    // A negative return means no vector body; the scalar groups below then take every group.
    const int32_t to = preImpulseGroups(rows.rows, rowOf(j->map, 0, y >> 3), out, x, groupEnd, j->gain);
    if (to >= 0) x = to;
  }
  for (; x < groupEnd; x += 8) {
    // Every lane of a group uses the cell of the group's first column.
    const int32_t L = cell(j->map, x, y);
    for (int32_t k = 0; k < 8; ++k) out[x + k] = static_cast<uint8_t>(impulsePixel(rows, j, x + k, y, true, L));
  }
  for (; x < W; ++x) out[x] = static_cast<uint8_t>(impulsePixel(rows, j, x, y, false, cell(j->map, x, y)));
  return KEL_COM_OK;
}

// Runs F once for each of count rows through the scheduler's parallel loop, with one static
// descriptor per F.
template <kel_com_TaskSerial1Fn F>
kel_com_Status rows(kel_com_TaskScheduler* sched, RowJob* job, int32_t count) {
  static const kel_com_TaskDesc desc = {dispatchRows<F>, KEL_COM_TASK_SERIAL(F), 1};
  return kel_com_Task_parallelFor(sched, &desc, job, count);
}

// One band of the chroma gain: rows firstRow .. endRow - 1, and width chroma pixels from
// firstColumn.
struct GainJob {
  Plane dst, src;  // chroma planes, w in chroma pixels
  int32_t gain, firstColumn, firstRow, width, endRow;
};

// Pass counts, and each pass's radius, samples and centre weight, must lie in range; samples come
// in fours, since the pattern places them by quarter turns.
bool validPasses(int32_t passes, const int32_t* radius, const int32_t* samples, const int32_t* weight) {
  if (passes < 0 || passes > KEL_VC_POST_FILTER_MAX_PASSES) return false;
  for (int32_t i = 0; i < passes; ++i) {
    if (radius[i] < 0 || radius[i] > KEL_VC_POST_FILTER_MAX_RADIUS) return false;
    if (samples[i] < 0 || samples[i] > KEL_VC_POST_FILTER_MAX_SAMPLES || (samples[i] & 3) != 0) return false;
    if (weight[i] < 2 || weight[i] > 224) return false;
  }
  return true;
}

Plane lumaPlane(const kel_com_Image* img) { return {img->plane[0], img->stride[0], img->width, img->height}; }
// Interleaved chroma at half size: w counts chroma pixels of two bytes each.
Plane chromaPlane(const kel_com_Image* img) { return {img->plane[1], img->stride[1], img->width / 2, img->height / 2}; }

// Copies h rows; the job's threshold carries the bytes per row.
kel_com_Status copyPlane(kel_com_TaskScheduler* sched, const Plane& dst, const Plane& src, int32_t bytes) {
  RowJob job = {};
  job.src = src, job.dst = dst, job.threshold = bytes;
  return rows<kel_vc_PostFilter_copyRow>(sched, &job, dst.h);
}

kel_com_Status runChecked(kel_vc_PostFilter* f, kel_com_Image* dst, kel_com_Image* src, const kel_com_Image* map,
                          const kel_vc_PostFilterParams* p) {
  const int32_t W = src->width, H = src->height;
  kel_vc_SamplePattern pattern;
  kel_vc_SamplePattern_init(&pattern, f->ctx);
  kel_com_Image guide;
  kel_com_Image_init(&guide, f->ctx);
  // Pattern tables are zeroed for the luma passes, and the guide has half the size, rounded up.
  kel_com_Status st = kel_vc_SamplePattern_reset(&pattern, p->lumaPasses);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&guide, (W + 1) / 2, (H + 1) / 2, NULL, KEL_COM_PF_UINT8);
  Plane current = lumaPlane(src), other = lumaPlane(dst);
  RowJob job = {};
  job.map = map;
  // The pattern's first 5 offsets are its fixed cross with the centre; the passes read only the
  // placed samples after them.
  job.pattern = pattern.offsets + 5;
  // Each stage reads current, writes other, and then the two swap, so src's luma also serves as
  // scratch: after two stages the second has written back into src. The impulse stage, run when
  // its gain is non-zero, comes before the luma passes.
  if (st == KEL_COM_OK && p->impulseGain != 0) {
    job.src = current, job.dst = other, job.gain = p->impulseGain & 255;
    st = rows<kel_vc_PostFilter_impulseRow>(f->scheduler, &job, H);
    Plane t = current;
    current = other, other = t;
  }
  for (int32_t i = 0; st == KEL_COM_OK && i < p->lumaPasses; ++i) {
    // The pattern is placed again for every pass, turned further each time.
    kel_vc_SamplePattern_place(&pattern, p->lumaRadius[i], p->lumaSamples[i]);
    job.src = current, job.dst = other, job.samples = p->lumaSamples[i];
    job.threshold = byteStrength(p->lumaThreshold[i]);
    job.weight = p->lumaCentreWeight[i], job.blendBase = p->lumaBlendBase[i];
    st = rows<kel_vc_PostFilter_lumaRow>(f->scheduler, &job, H);
    Plane t = current;
    current = other, other = t;
  }
  const Plane guidePlane = {guide.plane[0], guide.stride[0], guide.width, guide.height};
  // The guide is taken from the final luma, and only when chroma passes follow.
  if (st == KEL_COM_OK && p->chromaPasses != 0) {
    job.src = current, job.dst = guidePlane;
    st = rows<kel_vc_PostFilter_guideRow>(f->scheduler, &job, guide.height);
  }
  // Chroma passes start a new sequence of turns.
  if (st == KEL_COM_OK) st = kel_vc_SamplePattern_reset(&pattern, p->chromaPasses);
  Plane chroma = chromaPlane(src), chromaOther = chromaPlane(dst);
  for (int32_t j = 0; st == KEL_COM_OK && j < p->chromaPasses; ++j) {
    kel_vc_SamplePattern_place(&pattern, p->chromaRadius[j], p->chromaSamples[j]);
    job.src = chroma, job.dst = chromaOther, job.guide = guidePlane, job.samples = p->chromaSamples[j];
    job.threshold = byteStrength(p->chromaThreshold[j]), job.weight = p->chromaCentreWeight[j];
    st = rows<kel_vc_PostFilter_chromaRow>(f->scheduler, &job, guide.height);
    Plane t = chroma;
    chroma = chromaOther, chromaOther = t;
  }
  kel_vc_SamplePattern_destroy(&pattern);
  kel_com_Image_destroy(&guide);
  if (st != KEL_COM_OK) return st;

  const Plane dstLuma = lumaPlane(dst);
  if (p->detailStrength != 0) {
    kel_com_Image out, in;
    kel_com_Image_init(&out, f->ctx);
    kel_com_Image_init(&in, f->ctx);
    kel_com_Image_viewLuma(&out, dst, 0, 0, W, H);
    // Detail enhancement reads whichever image holds the final luma and writes dst's luma; without
    // it, the luma is copied to dst only when it ended in src.
    kel_com_Image_viewLuma(&in, current.p == dstLuma.p ? dst : src, 0, 0, W, H);
    kel_vc_Detail_enhance5(f->pool, f->ctx, &out, &in, p->detailSigmaCoarse, p->detailSigmaFine, p->detailStrength,
                           p->detailCoring);
    kel_com_Image_destroy(&out);
    kel_com_Image_destroy(&in);
  } else if (current.p != dstLuma.p) {
    if ((st = copyPlane(f->scheduler, dstLuma, current, W)) != KEL_COM_OK) return st;
  }
  const Plane dstChroma = chromaPlane(dst);
  // A gain of 1024 is unity: chroma is copied only when it ended outside dst.
  if (p->chromaGain == 1024) {
    if (chroma.p != dstChroma.p) st = copyPlane(f->scheduler, dstChroma, chroma, 2 * dstChroma.w);
    return st;
  }
  // Gain bands split the rows as runRowBands does, and run inline without a pool.
  const int32_t n = poolBands(f->pool);
  const int32_t h = dstChroma.h;
  for (int32_t k = 0; k < n; ++k) {
    GainJob g = {dstChroma, chroma, p->chromaGain, 0, 0, dstChroma.w, 0};
    g.firstRow = (static_cast<int32_t>(static_cast<int64_t>(k) * h / n) + 3) & ~3;
    const int32_t end = (static_cast<int32_t>(static_cast<int64_t>(k + 1) * h / n) + 3) & ~3;
    g.endRow = end < h ? end : h;
    if (f->pool == NULL) {
      kel_vc_PostFilter_chromaGainBand(&g);
    } else {
      kel_com_ThreadPool_submit(f->pool, kel_vc_PostFilter_chromaGainBand, &g, sizeof g);
    }
  }
  if (f->pool != NULL) kel_com_ThreadPool_wait(f->pool);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_PostFilter_init(kel_vc_PostFilter* filter, kel_com_MemCtx* ctx) {
  if (filter == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // No pool and no scheduler until one is set.
  filter->ctx = ctx, filter->pool = NULL, filter->scheduler = NULL;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_PostFilter_setScheduler(kel_vc_PostFilter* filter, kel_com_TaskScheduler* scheduler) {
  if (filter == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  filter->scheduler = scheduler;
  return KEL_COM_OK;
}

void kel_vc_SamplePattern_init(kel_vc_SamplePattern* pattern, kel_com_MemCtx* ctx) {
  // Zeroed first, so destroy is valid even when reset never ran.
  memset(pattern, 0, sizeof *pattern);
  kel_com_Image_init(&pattern->pairTable, ctx);
  kel_com_Image_init(&pattern->xTable, ctx);
  kel_com_Image_init(&pattern->yTable, ctx);
}

void kel_vc_SamplePattern_destroy(kel_vc_SamplePattern* pattern) {
  kel_com_Image_destroy(&pattern->pairTable);
  kel_com_Image_destroy(&pattern->xTable);
  kel_com_Image_destroy(&pattern->yTable);
}

kel_com_Status kel_vc_SamplePattern_reset(kel_vc_SamplePattern* pattern, int32_t passCount) {
  kel_com_Image* tables[3] = {&pattern->pairTable, &pattern->xTable, &pattern->yTable};
  for (int32_t t = 0; t < 3; ++t) {
    kel_com_Image* img = tables[t];
    if (img->plane[0] == NULL) {
      // Tables are created once, 101 x 101 for sample pairs and 101 x 1 for x and for y, indexed
      // by coordinate + 50, and are zeroed on every reset.
      const kel_com_Status st = kel_com_Image_create(img, 101, t == 0 ? 101 : 1, NULL, KEL_COM_PF_INT32);
      if (st != KEL_COM_OK) return st;
    }
    for (int32_t y = 0; y < img->height; ++y) memset(rowOf(img, 0, y), 0, 101 * sizeof(int32_t));
  }
  memset(pattern->orientation, 0, sizeof pattern->orientation);
  pattern->sumX = pattern->sumY = 0;
  pattern->maxPair = pattern->maxX = pattern->maxY = 0;
  pattern->passIndex = 0;
  // passCount sets how far later passes turn; passIndex restarts at 0.
  pattern->passCount = passCount;
  return KEL_COM_OK;
}

// Cost of candidate c against the first n offsets: how often c's sums with them recur in the pair,
// x and y tables, how crowded the orientations of their difference vectors are, the squares of the
// largest counts, and, when n is a multiple of 4, how far the summed positions lie from 0. commit
// adds c to the counts.
double kel_vc_SamplePattern_cost(kel_vc_SamplePattern* pattern, int32_t n, kel_vc_SampleOffset c, int32_t commit) {
  int32_t sumX = pattern->sumX, sumY = pattern->sumY;
  int32_t maxPair = pattern->maxPair, maxX = pattern->maxX, maxY = pattern->maxY;
  int32_t* xs = rowOf<int32_t>(&pattern->xTable, 0, 0);
  int32_t* ys = rowOf<int32_t>(&pattern->yTable, 0, 0);
  int32_t* o = pattern->orientation;
  double cost = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const kel_vc_SampleOffset e = pattern->offsets[i];
    const int32_t sx = c.dx + e.dx, sy = c.dy + e.dy;
    int32_t vx = e.dx - c.dx, vy = e.dy - c.dy;
    // Differences are folded into y >= 0, so opposite vectors share one orientation.
    if (vy < 0) vx = -vx, vy = -vy;
    float a, b, base;
    if (vx < 0) {
      a = static_cast<float>(vy), b = static_cast<float>(-vx), base = 1.5707964f;
    } else {
      a = static_cast<float>(vx), b = static_cast<float>(vy), base = 0.0f;
    }
    const float t = b / (a + b + 1e-9f);
    // A cubic in t that runs from 0 at t = 0 to about π/2 at t = 1, plus base for the other
    // quadrant; h splits 0..π into 8 bins, so (1, 0) lands in bin 0 and (0, 1) in bin 4.
    const float angle = base + 0.8197536f * t + 2.2531283f * (t * t) - 1.5020854f * (t * t * t);
    const int32_t h = static_cast<int32_t>(static_cast<double>(angle * 8.0f * 0.31830987f) + 8.5);
    const int32_t h0 = ((h - 1) % 8 + 8) % 8, h1 = (h % 8 + 8) % 8, h2 = ((h + 1) % 8 + 8) % 8;
    int32_t& A = rowOf<int32_t>(&pattern->pairTable, 0, sy + 50)[sx + 50];
    int32_t& B = xs[sx + 50];
    int32_t& C = ys[sy + 50];
    // The vector's bin weighs 4 in the cost and its two neighbouring bins 2 each; a commit adds 2
    // to the bin and 1 to each neighbour.
    cost += 2.0 * A + 2.0 * B + 2.0 * C + 2.0 * o[h0] + 4.0 * o[h1] + 2.0 * o[h2];
    // The maxima include c's own count whether or not it commits, but they are kept only on a
    // commit.
    maxPair = A + 1 > maxPair ? A + 1 : maxPair;
    maxX = B + 1 > maxX ? B + 1 : maxX;
    maxY = C + 1 > maxY ? C + 1 : maxY;
    sumX += sx, sumY += sy;
    if (commit) {
      A += 1, B += 1, C += 1;
      o[h0] += 1, o[h1] += 2, o[h2] += 1;
    }
  }
  if (commit) {
    pattern->sumX = sumX, pattern->sumY = sumY;
    pattern->maxPair = maxPair, pattern->maxX = maxX, pattern->maxY = maxY;
  }
  cost += static_cast<double>(maxPair * maxPair + maxX * maxX + maxY * maxY);
  if (n % 4 == 0) cost += (sumX < 0 ? -sumX : sumX) + (sumY < 0 ? -sumY : sumY);
  return cost;
}

void kel_vc_SamplePattern_place(kel_vc_SamplePattern* pattern, int32_t radius, int32_t samples) {
  static const kel_vc_SampleOffset kFixed[5] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  // Sums and maxima restart for each pass, while the tables keep the counts of earlier passes
  // until reset.
  pattern->sumX = pattern->sumY = 0;
  pattern->maxPair = pattern->maxX = pattern->maxY = 0;
  for (int32_t i = 0; i < 5; ++i) pattern->offsets[i] = kFixed[i];
  // No announced passes: the pattern does not turn.
  const double turn = pattern->passCount != 0 ? pattern->passIndex * 0.125 / pattern->passCount : 0.0;
  for (int32_t d = 0; d < samples; ++d) {
    // Successive samples go to successive quarters: for 8 samples, d = 0..4 lie at 0, 2/8, 4/8,
    // 6/8 and 1/8 of the circle.
    const double theta = 2.0 * kPi * (((d % 4) * samples * 0.25 + (d / 4)) / samples + turn);
    const int32_t cx = static_cast<int32_t>(kel_com_Math_floor(kel_com_Math_cos(theta) * radius + 0.5));
    const int32_t cy = static_cast<int32_t>(kel_com_Math_floor(kel_com_Math_sin(theta) * radius + 0.5));
    double best = 1e100;
    kel_vc_SampleOffset winner = {cx, cy};
    // Searches the diamond |dx| + |dy| <= 4 around the ideal point against every offset placed so
    // far, the fixed ones included; the 0.001 per step favours nearer candidates, and the first
    // candidate scanned wins a tie.
    for (int32_t dy = -4; dy <= 4; ++dy) {
      const int32_t ady = dy < 0 ? -dy : dy;
      for (int32_t dx = ady - 4; dx <= 4 - ady; ++dx) {
        const kel_vc_SampleOffset cand = {cx + dx, cy + dy};
        const double cost =
            kel_vc_SamplePattern_cost(pattern, d + 5, cand, 0) + 0.001 * ((dx < 0 ? -dx : dx) + ady);
        if (cost < best) best = cost, winner = cand;
      }
    }
    // The winner's counts are committed before the next sample is placed.
    kel_vc_SamplePattern_cost(pattern, d + 5, winner, 1);
    pattern->offsets[d + 5] = winner;
  }
  pattern->passIndex += 1;
}

// Impulse rows always try the vector groups.
kel_com_Status kel_vc_PostFilter_impulseRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  return impulseRowWith(static_cast<const RowJob*>(arg), y, true);
}

kel_com_Status kel_vc_PostFilter_lumaRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const RowJob* j = static_cast<const RowJob*>(arg);
  const int32_t W = j->src.w, H = j->src.h;
  const PostRows rows = rowsOf(j, y, kFixedLuma);
  const uint8_t* mapRow = rowOf(j->map, 0, y >> 3);
  uint8_t* out = j->dst.row(y);
  // Reciprocals for the centre weight, passed to the vector groups.
  const RecipSlice recips = recipSlice(j->weight);
  auto groups = [&](PostLumaForm form, int32_t x, int32_t end) {
    return postLumaGroups(form, rows, mapRow, out, x, end - x, W, j->threshold, j->blendBase, j->weight, recips);
  };
  int32_t done;
  // The column ranges follow lumaPixel's choice of form, so a vector row gives the scalar bytes;
  // any negative return redoes the whole row pixel by pixel.
  if (y < 32 || y >= H - 32) {
    done = groups(kPostMean8, 0, W);
  } else {
    // Columns 0..31, the interior in whole groups, the rest.
    const int32_t left = W < 32 ? W : 32;
    const int32_t groupEnd = 32 + ((W - 64) & ~7);
    // right never falls below left, so narrow rows skip the interior form.
    const int32_t right = groupEnd > left ? groupEnd : left;
    done = groups(kPostMean8, 0, left);
    if (done >= 0 && right > left) done = groups(kPostInterior, left, right);
    if (done >= 0 && W > right) done = groups(kPostBinomial, right, W);
  }
  return done < 0 ? postLumaRowScalar(j, y) : KEL_COM_OK;
}

kel_com_Status kel_vc_PostFilter_guideRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  // Each guide byte is the rounded mean of one 2 x 2 luma block.
  const RowJob* j = static_cast<const RowJob*>(arg);
  const Plane& I = j->src;
  uint8_t* out = j->dst.row(y);
  int32_t x = 0;
  // Whole 2 x 2 blocks inside the plane; clamped ones below.
  if (2 * y + 1 < I.h) {
    x = I.w / 2 < j->dst.w ? I.w / 2 : j->dst.w;
    kel_com_image::centrePairBoxRow(out, I.row(2 * y), I.row(2 * y + 1), x, 2);
  }
  for (; x < j->dst.w; ++x)
    out[x] = static_cast<uint8_t>((j->src.at(2 * x, 2 * y) + j->src.at(2 * x + 1, 2 * y) + j->src.at(2 * x, 2 * y + 1) +
                                   j->src.at(2 * x + 1, 2 * y + 1) + 2) >>
                                  2);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_PostFilter_chromaRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const RowJob* j = static_cast<const RowJob*>(arg);
  const int32_t w = j->src.w;
  // Group starts stay below w - 8, so every group ends before the row's last column: w = 20 takes
  // groups 0..15 and leaves 16..19 to single pixels, and rows of up to 8 columns go pixel by
  // pixel.
  const int32_t groupEnd = (w - 8) < (w & ~7) ? w - 8 : (w & ~7);
  if (groupEnd <= 0) return postChromaRowScalar(j, y);
  uint8_t* out = j->dst.row(y);
  const int32_t done = postChromaGroups(rowsOf(j, y, kFixedChroma), rowOf(j->map, 0, (2 * y) >> 3), out, w, groupEnd,
                                        j->threshold, j->weight, recipSlice(j->weight));
  // Without a vector body the scalar row runs instead; it splits the row into the same groups.
  if (done < 0) return postChromaRowScalar(j, y);
  for (int32_t x = done; x < w; ++x) chromaPixel(j, x, y, -1, out + 2 * x);
  return KEL_COM_OK;
}

// threshold holds the bytes per row.
kel_com_Status kel_vc_PostFilter_copyRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const RowJob* j = static_cast<const RowJob*>(arg);
  memcpy(j->dst.row(y), j->src.row(y), static_cast<size_t>(j->threshold));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_PostFilter_chromaGainBand(void* arg) {
  const GainJob* g = static_cast<const GainJob*>(arg);
  for (int32_t y = g->firstRow; y < g->endRow; ++y) {
    const uint8_t* in = g->src.row(y);
    uint8_t* out = g->dst.row(y);
    // Both bytes of each chroma pixel become (gain (v - 128) + 131584) >> 10, where 131584 = 128 *
    // 1024 + 512 re-centres on 128 with rounding; a gain of 1536 turns 148 into 158.
    for (int32_t x = 2 * g->firstColumn; x < 2 * (g->firstColumn + g->width); ++x)
      out[x] = clampByte((g->gain * (in[x] - 128) + 131584) >> 10);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_PostFilter_run(kel_vc_PostFilter* filter, kel_com_Image* dst, kel_com_Image* src,
                                     const kel_com_Image* noiseMap, const kel_vc_PostFilterParams* p) {
  // Both images need chroma, even sizes and the same size and format; the noise map needs a cell
  // for every block, e.g. 13 columns for a width of 100.
  if (filter == NULL || p == NULL || !hasPixels(dst) || !hasPixels(src) || !hasChroma(dst) || !hasChroma(src) ||
      dst->width != src->width || dst->height != src->height || dst->format != src->format || (src->width & 1) != 0 ||
      (src->height & 1) != 0 || !hasPixels(noiseMap) || noiseMap->format != KEL_COM_PF_UINT8)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // One cell for every 8 x 8 block that holds a pixel.
  if (noiseMap->width < ((src->width - 1) >> 3) + 1 || noiseMap->height < ((src->height - 1) >> 3) + 1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!validPasses(p->lumaPasses, p->lumaRadius, p->lumaSamples, p->lumaCentreWeight) ||
      !validPasses(p->chromaPasses, p->chromaRadius, p->chromaSamples, p->chromaCentreWeight))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Distinct planes run directly; when either plane is shared, the filter works from a copy of
  // src.
  if (dst->plane[0] != src->plane[0] && dst->plane[1] != src->plane[1]) return runChecked(filter, dst, src, noiseMap, p);
  // In place, rows of one pass would read rows the same pass replaced.
  kel_com_Image copy;
  kel_com_Image_init(&copy, filter->ctx);
  kel_com_Status st = kel_com_Image_create(&copy, src->width, src->height, NULL, src->format);
  if (st == KEL_COM_OK) st = kel_com_Image_copy(&copy, src);
  if (st == KEL_COM_OK) st = runChecked(filter, dst, &copy, noiseMap, p);
  kel_com_Image_destroy(&copy);
  return st;
}

}  // extern "C"

namespace kel_vc_merger {

// The per-pixel luma row, used whenever the vector groups decline a row.
kel_com_Status postLumaRowScalar(const PostRowJob* j, int32_t y) {
  uint8_t* out = j->dst.row(y);
  for (int32_t x = 0; x < j->src.w; ++x) out[x] = static_cast<uint8_t>(lumaPixel(j, x, y));
  return KEL_COM_OK;
}

kel_com_Status postChromaRowScalar(const PostRowJob* j, int32_t y) {
  const int32_t w = j->src.w;
  const int32_t groupEnd = (w - 8) < (w & ~7) ? w - 8 : (w & ~7);
  uint8_t* out = j->dst.row(y);
  int32_t x = 0;
  // The same group split as chromaRow, with each lane computed from its group's start.
  for (; x < groupEnd; x += 8)
    for (int32_t k = 0; k < 8; ++k) chromaPixel(j, x + k, y, x, out + 2 * (x + k));
  for (; x < w; ++x) chromaPixel(j, x, y, -1, out + 2 * x);
  return KEL_COM_OK;
}

// One impulse row from src's luma into dst's, using the vector groups when asked.
kel_com_Status preImpulseRow(const kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* map,
                             int32_t gain, int32_t y, bool vector) {
  RowJob job = {};
  job.src = lumaPlane(src), job.dst = lumaPlane(dst), job.map = map, job.gain = gain;
  return impulseRowWith(&job, y, vector);
}

}  // namespace kel_vc_merger
