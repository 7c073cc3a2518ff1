// Integral-histogram smoothing: ring of integral rows per stripe, box counts
// per bin in constant time, range-weighted means.
#include "common/filter/hist_smooth.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/cpu.h"
#include "common/base/math.h"
#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/bilateral_util.h"
#include "common/filter/hist_smooth_vec.h"

using kel_com_bilateral::plane8;
using kel_com_bilateral::row;

namespace {

// Smooths an 8-bit plane by a range-weighted mean over square windows, using integral histograms
// of 17 bins held per stripe in a ring of rows. walk builds the integral row that a window's
// bottom edge needs, then emits the output row, so each box count per bin costs four reads
// whatever the radius. Ring 0 holds counts (or weight sums) per bin of the key plane and ring 1
// the matching sums of source values; a range table weights each bin by the distance from its
// centre to the pixel's key. threaded splits the width into stripes, each with its own ring region
// in one allocation, and hands them to the pool; serial runs one stripe over the whole width in
// double precision with two radii.
constexpr int32_t kBins = 17;

// Bin centres spread over 0..255: m = 1 gives 15, m = 8 gives 127, m = 16 gives 255.
inline int32_t centre(int32_t m) { return 255 * m / 16; }

// The radius is d times the image diagonal over 2^shift: a 640 x 480 image has diagonal 800, so d
// = 64 at shift 10 gives 800 * 64 >> 10 = 50.
int32_t radiusOf(const kel_com_Image* img, int32_t d, int32_t shift) {
  const int64_t sq = (int64_t)img->width * img->width + (int64_t)img->height * img->height;
  const int32_t diag = kel_com_Math_isqrt((int32_t)(sq > INT32_MAX ? INT32_MAX : sq));
  const int64_t r = ((int64_t)diag * d) >> shift;
  return r < 0 ? 0 : (int32_t)r;
}

// Geometry of the integral ring of a stripe [x0, x1) at radius R.
struct Geometry {
  // cols covers the stripe, R on each side and one leading slot, so slot(x0 - R - 1) is 0 and
  // slot(x1 - 1 + R) is cols - 1; rows is 2R + 2 so the ring holds both a window's bottom row y +
  // R and the row y - R - 1 above its top.
  int32_t W, H, R, x0, x1, cols, rows;
  Geometry(int32_t w, int32_t h, int32_t r, int32_t a, int32_t b)
      : W(w), H(h), R(r), x0(a), x1(b), cols((b - a) + 2 * r + 1), rows(2 * r + 2) {}
  // The vector output reads a record past the last slot of a row.
  size_t values() const { return (size_t)rows * cols * kBins + kel_com_filter::kHistPad; }
  // Slot of image column x (counted from the stripe's start minus R, plus 1).
  int32_t slot(int32_t x) const { return x - x0 + R + 1; }
};

struct Ring {
  uint32_t* data;
  const Geometry* g;
  // Row y lives at slot y mod rows; callers pass only y >= 0, since the modulo of a negative y
  // would give a negative slot.
  uint32_t* at(int32_t y) const { return data + (size_t)(y % g->rows) * g->cols * kBins; }
  // Box sum of bin m over the window of radius r around (x, y); rows above
  // the image read as zero.
  int32_t box(int32_t y, int32_t x, int32_t r, int32_t m) const {
    const int32_t top = y - r - 1, bottom = y + r;
    const int32_t left = g->slot(x - r - 1), right = g->slot(x + r);
    const uint32_t* b = at(bottom);
    // Four-corner sum: bottom-right minus bottom-left, plus top-left minus top-right when the top
    // row lies inside the image. Unsigned arithmetic wraps, so the partial differences may
    // underflow while the final count still comes out right modulo 2^32.
    uint32_t s = b[right * kBins + m] - b[left * kBins + m];
    if (top >= 0) {
      const uint32_t* t = at(top);
      s += t[left * kBins + m] - t[right * kBins + m];
    }
    return (int32_t)s;
  }
};

// Integral row y (rows below the image repeat the last); source(q, sy, b)
// describes ring q's pixels of image row sy in b (key and scale factors,
// from the first counted column).
template <typename Source>
void buildRow(const Geometry& g, const Ring* rings, int nRings, int32_t y, Source source) {
  // Rows past the bottom edge reuse row H - 1, and the counted columns are clamped to the image.
  const int32_t sy = y < g.H - 1 ? y : g.H - 1;
  const int32_t cx0 = g.x0 - g.R > 0 ? g.x0 - g.R : 0;
  const int32_t cx1 = g.x1 + g.R < g.W ? g.x1 + g.R : g.W;  // exclusive
  for (int q = 0; q < nRings; ++q) {
    kel_com_filter::HistBuildRow b = {rings[q].at(y), y > 0 ? rings[q].at(y - 1) : NULL, g.cols, g.slot(cx0),
                                      g.slot(cx1), NULL, NULL, 0, NULL};
    source(q, sy, cx0, &b);
    kel_com_filter::histBuildRow(b);
  }
}

// Walks the stripe: builds rows ahead and emits each output row.
template <typename Source, typename Emit>
void walk(const Geometry& g, const Ring* rings, int nRings, Source source, Emit emit) {
  // Row y + R is built before row y is emitted; with 2R + 2 rows in the ring, it overwrites row y
  // - R - 2, one above the oldest row the window reads. The first R iterations only fill the ring.
  for (int32_t y = -g.R; y < g.H; ++y) {
    buildRow(g, rings, nRings, y + g.R, source);
    if (y >= 0) emit(y);
  }
}

size_t ringValues(int32_t W, int32_t H, int32_t R, int32_t x0, int32_t x1) {
  return Geometry(W, H, R, x0, x1).values();
}

// Range tables, 513 entries for distances -256..256.
void selfTable(float* K, float sigma) {
  // K0 is 256 exp(-(t / (sigma sqrt 2))^2) truncated; K sums K0 over the 33 distances t - 16 .. t
  // + 16, clamped to -256..256. If sigma is so large that every K0 is 256, K at t = 0 is 33 x 256
  // = 8448.
  float K0[513];
  for (int32_t t = -256; t <= 256; ++t) {
    const double q = (double)((float)t / (sigma * 1.41421356f));
    K0[t + 256] = (float)(256.0 * kel_com_Math_exp(-q * q));
  }
  for (int32_t t = -256; t <= 256; ++t) {
    float s = 0.0f;
    for (int32_t u = -16; u <= 16; ++u) {
      int32_t i = t + u;
      i = i < -256 ? -256 : (i > 256 ? 256 : i);
      s += (float)(int32_t)K0[i + 256];
    }
    K[t + 256] = s;
  }
}

// Unlike selfTable, no truncation and no box sum: one row of 17 Gaussian weights per key value.
void guidedTable(float* T, float sigma) {  // T[g * 17 + m] = K0(g - c_m)
  for (int32_t gv = 0; gv < 256; ++gv)
    for (int32_t m = 0; m < kBins; ++m) {
      const double q = (double)((float)(gv - centre(m)) / (sigma * 1.41421356f));
      T[gv * kBins + m] = (float)(256.0 * kel_com_Math_exp(-q * q));
    }
}

// Divides by sigma alone, not sigma sqrt 2, and keeps integer entries, so its values differ from
// selfTable's at the same sigma.
void serialTable(int64_t* K, double sigma) {
  int64_t K0[513];
  for (int32_t t = -256; t <= 256; ++t) {
    const double q = (double)t / sigma;
    K0[t + 256] = (int64_t)(256.0 * kel_com_Math_exp(-q * q));
  }
  for (int32_t t = -256; t <= 256; ++t) {
    int64_t s = 0;
    for (int32_t u = -16; u <= 16; ++u) {
      int32_t i = t + u;
      i = i < -256 ? -256 : (i > 256 ? 256 : i);
      s += K0[i + 256];
    }
    K[t + 256] = s;
  }
}

enum Form { kSelf, kGuided, kWeighted };

// Ring 1 follows ring 0 in the stripe's region; the self form uses ring 0 alone, keyed by the
// source itself.
template <Form F>
void stripeWork(kel_com_HistSmoothStripe* s) {
  const Geometry g(s->src->width, s->src->height, s->radius, s->rect.x0, s->rect.x1);
  const Ring rings[2] = {{s->ring, &g}, {s->ring + g.values(), &g}};
  const int nRings = F == kSelf ? 1 : 2;
  // Ring 0 counts, ring 1 value sums; weights scale both.
  auto source = [&](int q, int32_t sy, int32_t x, kel_com_filter::HistBuildRow* b) {
    b->key = row<uint8_t>(F == kSelf ? s->src : s->guide, sy) + x;
    if (F == kWeighted) b->a = row<uint8_t>(s->weights, sy) + x;
    if (q == 1) b->b = row<uint8_t>(s->src, sy) + x;
  };
  // The records of the vector body follow the table.
  const float* records = s->table + (F == kSelf ? 513 : 256 * kBins);
  const int32_t R = g.R;
  walk(g, rings, nRings, source, [&](int32_t y) {
    const int32_t top = y - R - 1;
    // The bottom rows sit at y + R and the top rows at y - R - 1, NULL while the window's top is
    // above the image; slot(x0 + R) and slot(x0 - R - 1) are the right and left edges of the first
    // pixel's window.
    kel_com_filter::HistOutRow r = {F == kSelf ? kel_com_filter::kHistSelf
                                    : F == kGuided ? kel_com_filter::kHistGuided
                                                   : kel_com_filter::kHistWeighted,
                                    row<uint8_t>(s->dst, y) + g.x0,
                                    row<uint8_t>(s->src, y) + g.x0,
                                    F == kSelf ? NULL : row<uint8_t>(s->guide, y) + g.x0,
                                    {rings[0].at(y + R), rings[1].at(y + R)},
                                    {top >= 0 ? rings[0].at(top) : NULL, top >= 0 ? rings[1].at(top) : NULL},
                                    g.slot(g.x0 + R),
                                    g.slot(g.x0 - R - 1),
                                    g.x1 - g.x0,
                                    s->table,
                                    records};
    kel_com_filter::histOutRow_C(r, kel_com_filter::histOutRow(r));
  });
}

// Threaded driver: inputs that are the destination are read from copies,
// every ring and table comes from one allocation made before anything is
// written.
kel_com_Status threaded(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                        const kel_com_Image* guide, const kel_com_Image* weights, int32_t sQ15, int32_t d, Form form) {
  // guide and weights may be NULL here; the public entries check which ones each form needs.
  if (ops == NULL || !plane8(dst) || !plane8(src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Image* inputs[3] = {src, guide, weights};
  for (const kel_com_Image* in : inputs)
    if (in != NULL && (!plane8(in) || in->width != src->width || in->height != src->height))
      return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width != src->width || dst->height != src->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t W = src->width, H = src->height, R = radiusOf(src, d, 10);
  // Self cuts the width into at most 8 stripes, the other forms into at most 16: W = 100 gives
  // step 13 and 8 stripes for self, step 7 and 15 stripes otherwise, the last narrower.
  const int32_t step = (W + (form == kSelf ? 7 : 15)) / (form == kSelf ? 8 : 16);
  const int32_t stripes = (W + step - 1) / step;
  const int nRings = form == kSelf ? 1 : 2;
  size_t total = 0;
  for (int32_t k = 0; k < stripes; ++k) {
    const int32_t x1 = (k + 1) * step < W ? (k + 1) * step : W;
    total += ringValues(W, H, R, k * step, x1) * nRings;
  }
  const size_t tableFloats = form == kSelf ? 513 : 256 * kBins;
  const size_t recordFloats = 256 * kel_com_filter::kHistRecord;
  // One block holds every ring, then the range table, then the records built from it, all sized in
  // uint32_t units.
  uint32_t* block = static_cast<uint32_t*>(
      kel_com_Mem_malloc(ops->ctx, (total + tableFloats + recordFloats) * sizeof(uint32_t)));
  if (block == NULL) return KEL_COM_ERROR_NO_MEMORY;
  float* table = reinterpret_cast<float*>(block + total);
  const float sigma = (float)sQ15 / 32768.0f;
  if (form == kSelf)
    selfTable(table, sigma);
  else
    guidedTable(table, sigma);
  // The weighted form builds its records as the guided kind, from the same 256 x 17 table.
  kel_com_filter::histRecords(table + tableFloats, table,
                              form == kSelf ? kel_com_filter::kHistSelf : kel_com_filter::kHistGuided);

  // Copies of the inputs the destination overwrites.
  kel_com_Image copies[3];
  const kel_com_Image* use[3] = {src, guide, weights};
  kel_com_Status st = KEL_COM_OK;
  for (int i = 0; i < 3; ++i) {
    kel_com_Image_init(&copies[i], ops->ctx);
    // Only inputs sharing dst's first plane are copied, and none once a copy has failed; each
    // copies[i] is initialised first, so the destroy loop can run over all three.
    if (use[i] == NULL || use[i]->plane[0] != dst->plane[0] || st != KEL_COM_OK) continue;
    bool shared = false;
    // An input whose plane an earlier input shares takes that input's entry, so one plane is
    // copied once.
    for (int j = 0; j < i; ++j)
      if (inputs[j] != NULL && inputs[j]->plane[0] == inputs[i]->plane[0]) use[i] = use[j], shared = true;
    if (shared) continue;
    st = kel_com_Image_create(&copies[i], W, H, NULL, KEL_COM_PF_UINT8);
    if (st == KEL_COM_OK) {
      for (int32_t y = 0; y < H; ++y) memcpy(row<uint8_t>(&copies[i], y), row<uint8_t>(inputs[i], y), (size_t)W);
      use[i] = &copies[i];
    }
  }
  if (st == KEL_COM_OK) {
    const kel_com_PoolJobFn job = form == kSelf     ? kel_com_HistSmooth_jobSelf
                                  : form == kGuided ? kel_com_HistSmooth_jobGuided
                                                    : kel_com_HistSmooth_jobWeighted;
    // Stripes take consecutive ring regions of the sizes summed above, so no two jobs write the
    // same ring.
    uint32_t* ring = block;
    for (int32_t k = 0; k < stripes; ++k) {
      const int32_t x0 = k * step, x1 = (k + 1) * step < W ? (k + 1) * step : W;
      kel_com_HistSmoothStripe s = {dst, use[0], use[1], use[2], R, table, ops, {x0, 0, x1, H}, ring};
      ring += ringValues(W, H, R, x0, x1) * nRings;
      // A stripe the pool refuses runs here; a dropped one would leave columns unset.
      if (ops->pool == NULL || kel_com_ThreadPool_submit(ops->pool, job, &s, (int32_t)sizeof(s)) != KEL_COM_OK)
        job(&s);
    }
    // The wait precedes freeing the copies and the block, which running stripes read.
    if (ops->pool != NULL) kel_com_ThreadPool_wait(ops->pool);
  }
  for (int i = 2; i >= 0; --i) kel_com_Image_destroy(&copies[i]);
  kel_com_Mem_free(ops->ctx, block);
  return st;
}

kel_com_Status serial(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* guide,
                      const kel_com_Image* weights, int32_t sQ15, int32_t d) {
  if (!plane8(dst) || !plane8(src) || !plane8(guide) || (weights != NULL && !plane8(weights)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Image* all[3] = {dst, guide, weights};
  for (const kel_com_Image* in : all)
    if (in != NULL && (in->width != src->width || in->height != src->height)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // R2, at shift 11, is about half of R; each pixel adds the box counts of both radii, so its
  // inner window counts twice, and both fit the ring sized for R.
  const int32_t W = src->width, H = src->height, R = radiusOf(src, d, 10), R2 = radiusOf(src, d, 11);
  const Geometry g(W, H, R, 0, W);
  kel_com_MemCtx* ctx = dst->ctx;
  uint32_t* block = static_cast<uint32_t*>(kel_com_Mem_malloc(ctx, g.values() * 2 * sizeof(uint32_t)));
  if (block == NULL) return KEL_COM_ERROR_NO_MEMORY;
  int64_t K[513];
  serialTable(K, (double)sQ15 / 32768.0);
  const Ring rings[2] = {{block, &g}, {block + g.values(), &g}};
  auto source = [&](int q, int32_t sy, int32_t x, kel_com_filter::HistBuildRow* b) {
    b->key = row<uint8_t>(guide, sy) + x;
    // Only this form sets aShift, to 3; the threaded sources leave it 0.
    if (weights != NULL) b->a = row<uint8_t>(weights, sy) + x, b->aShift = 3;
    if (q == 1) b->b = row<uint8_t>(src, sy) + x;
  };
  walk(g, rings, 2, source, [&](int32_t y) {
    const uint8_t* s = row<uint8_t>(src, y);
    const uint8_t* gr = row<uint8_t>(guide, y);
    uint8_t* out = row<uint8_t>(dst, y);
    for (int32_t x = 0; x < W; ++x) {
      const int32_t gv = gr[x];
      // The 0.001 seed on both sides gives the pixel's own value a small weight, so a pixel whose
      // bins all weigh zero keeps its source value.
      double num = 0.001 * s[x], den = 0.001;
      for (int m = 0; m < kBins; ++m) {
        // The index stays within 1 .. 511: key 255 with bin 0 gives 1.
        const double k = (double)K[centre(m) - gv + 256];
        const int64_t S = (int64_t)rings[1].box(y, x, R, m) + rings[1].box(y, x, R2, m);
        const int64_t C = (int64_t)rings[0].box(y, x, R, m) + rings[0].box(y, x, R2, m);
        num += k * (double)S;
        den += k * (double)C;
      }
      if (den == 0.0) {
        out[x] = 0;
        continue;
      }
      // Half rounds up, then clamps to 0..255: a mean of 127.6 gives 128.
      double q = num / den + 0.5;
      q = q < 0.0 ? 0.0 : (q > 255.0 ? 255.0 : q);
      out[x] = (uint8_t)(int32_t)q;
    }
  });
  kel_com_Mem_free(ctx, block);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

void kel_com_HistSmooth_stripeSelf(kel_com_HistSmoothStripe* s) { stripeWork<kSelf>(s); }
void kel_com_HistSmooth_stripeGuided(kel_com_HistSmoothStripe* s) { stripeWork<kGuided>(s); }
void kel_com_HistSmooth_stripeWeighted(kel_com_HistSmoothStripe* s) { stripeWork<kWeighted>(s); }

kel_com_Status kel_com_HistSmooth_jobSelf(void* s) {
  kel_com_HistSmooth_stripeSelf(static_cast<kel_com_HistSmoothStripe*>(s));
  return KEL_COM_OK;
}
kel_com_Status kel_com_HistSmooth_jobGuided(void* s) {
  kel_com_HistSmooth_stripeGuided(static_cast<kel_com_HistSmoothStripe*>(s));
  return KEL_COM_OK;
}
kel_com_Status kel_com_HistSmooth_jobWeighted(void* s) {
  kel_com_HistSmooth_stripeWeighted(static_cast<kel_com_HistSmoothStripe*>(s));
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_histSmooth(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                           int32_t sQ15, int32_t d) {
  return threaded(ops, dst, src, NULL, NULL, sQ15, d, kSelf);
}

kel_com_Status kel_com_ImageOps_histSmoothGuided(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                                 const kel_com_Image* guide, int32_t sQ15, int32_t d) {
  // threaded checks only the inputs it is given, so the guide and weights each form needs are
  // required here.
  if (guide == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return threaded(ops, dst, src, guide, NULL, sQ15, d, kGuided);
}

kel_com_Status kel_com_ImageOps_histSmoothWeighted(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                   const kel_com_Image* src, const kel_com_Image* guide,
                                                   const kel_com_Image* weights, int32_t sQ15, int32_t d) {
  if (guide == NULL || weights == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return threaded(ops, dst, src, guide, weights, sQ15, d, kWeighted);
}

kel_com_Status kel_com_HistSmooth_guidedSerial(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Image* guide, int32_t sQ15, int32_t d) {
  return serial(dst, src, guide, NULL, sQ15, d);
}

kel_com_Status kel_com_HistSmooth_weightedSerial(kel_com_Image* dst, const kel_com_Image* src,
                                                 const kel_com_Image* guide, const kel_com_Image* weights,
                                                 int32_t sQ15, int32_t d) {
  if (weights == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return serial(dst, src, guide, weights, sQ15, d);
}

}  // extern "C"
