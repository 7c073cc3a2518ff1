// Seven-tap Gaussian blur through a 16-bit intermediate, rows then columns,
// each pass in pool bands.
#include "engine/merger/gauss7.h"
#include "engine/merger/gauss7_vec.h"

#include "engine/merger/detail.h"
#include "engine/merger/merge_util.h"
#include "engine/merger/warp.h"

using namespace kel_vc_merger;

namespace {

// Chroma row pass: each component against its own neighbours (two bytes
// apart). The groups of 8 pixels from pixel 4, while a group starts below
// W - 12, truncate each term instead of rounding the sum; both components of
// a group go at once in the vector body.
void chromaRowPass(int16_t* out, const uint8_t* in, int32_t W, const int16_t* t, bool vector) {
  // Groups must start below W - 12, so groups = ceil((W - 16) / 8): W = 40 gives 3 groups covering
  // pixels 4..27, and the clamped path does 0..3 and 28..39.
  const int32_t groups = W > 16 ? (W - 16 + 7) / 8 : 0;
  // The vector body covers both components at once, so it is tried once per row; when it declines,
  // the scalar loop below writes the groups.
  const bool done = groups > 0 && vector && pairRowGroups(out, in, groups, t);
  for (int32_t c = 0; c < 2; ++c) {
    int32_t p = 0;
    while (p < W) {
      if (p == 4 && groups > 0) {
        if (!done)
          for (int32_t q = p; q < p + 8 * groups; ++q) {
            // Each term is t * 32 * x >> 15, that is t * x / 1024 truncated, passed through sat16
            // and summed with 16-bit wraparound.
            int32_t sum = sat16((t[0] * 32 * in[2 * q + c]) >> 15);
            for (int32_t k = 1; k <= 3; ++k)
              sum = static_cast<int16_t>(sum + sat16((t[k] * 32 * (in[2 * (q - k) + c] + in[2 * (q + k) + c])) >> 15));
            out[2 * q + c] = static_cast<int16_t>(sum);
          }
        p += 8 * groups;
        continue;
      }
      // Starting at 512 makes the >> 10 round, and clampi keeps indices in 0..W-1, so at p = 0 the
      // taps -3..-1 all read pixel 0.
      int32_t sum = 512;
      for (int32_t k = -3; k <= 3; ++k) sum += t[k] * in[2 * clampi(p + k, 0, W - 1) + c];
      out[2 * p + c] = static_cast<int16_t>(sat16(sum >> 10));
      ++p;
    }
  }
}

kel_com_Status rowPass(kel_vc_Gauss7Job* job, bool chroma, bool vector) {
  const int32_t W = job->src->width;
  for (int32_t y = job->first; y < job->end; ++y) {
    int16_t* out = rowOf<int16_t>(job->dst, 0, y);
    const uint8_t* in = rowOf(job->src, 0, y);
    if (chroma)
      chromaRowPass(out, in, W, job->kernel, vector);
    else
      kel_vc_Rows_filter7(out, in, W, job->kernel);
  }
  return KEL_COM_OK;
}

kel_com_Status columnPass(kel_vc_Gauss7Job* job, int32_t samples, bool vector) {
  const int16_t* t = job->kernel;
  // groups is samples rounded down to a multiple of 8 (1001 gives 1000); those samples use the
  // 16-bit pair-and-saturate arithmetic, and the tail uses a plain 32-bit sum.
  const int32_t H = job->src->height, groups = samples & ~7;
  for (int32_t i = job->first; i < job->end; ++i) {
    const int16_t* r[7];
    // Border rows repeat the first and last row; rows of neighbouring bands are read too, so the
    // column pass may only start once every row band has finished.
    for (int32_t k = -3; k <= 3; ++k) r[k + 3] = rowOf<int16_t>(job->src, 0, clampi(i + k, 0, H - 1));
    uint8_t* out = rowOf(job->dst, 0, i);
    const int32_t from = groups > 0 && vector && columnGroups(out, r, groups, t) ? groups : 0;
    for (int32_t x = from; x < samples; ++x) {
      int32_t sum;
      if (x < groups) {
        sum = sat16((t[0] * r[3][x] + 16384) >> 15);
        for (int32_t k = 1; k <= 3; ++k) {
          const int16_t pair = static_cast<int16_t>(r[3 - k][x] + r[3 + k][x]);
          sum = static_cast<int16_t>(sum + sat16((t[k] * pair + 16384) >> 15));
        }
      } else {
        sum = 0;
        for (int32_t k = -3; k <= 3; ++k) sum += (t[k] * r[3 + k][x] + 16384) >> 15;
      }
      // Each term rounds with + 16384 before >> 15; the sum is then divided by 32 with rounding
      // and clamped to a byte.
      out[x] = clampByte((sum + 16) >> 5);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status runPass(kel_com_ThreadPool* pool, kel_vc_Gauss7Job job, int32_t H,
                       kel_com_Status (*step)(kel_vc_Gauss7Job*)) {
  const int32_t n = poolBands(pool);
  kel_com_Status st = KEL_COM_OK;
  for (int32_t k = 0; k < n; ++k) {
    // Band k covers rows ceil(k * H / n) up to ceil((k + 1) * H / n): H = 10 with 4 bands gives
    // 0-3, 3-5, 5-8 and 8-10, and with more bands than rows the empty ones are skipped.
    job.first = static_cast<int32_t>((static_cast<int64_t>(k) * H + n - 1) / n);
    job.end = static_cast<int32_t>((static_cast<int64_t>(k + 1) * H + n - 1) / n);
    if (job.first >= job.end) continue;
    st = kel_com_ThreadPool_submit(pool, reinterpret_cast<kel_com_PoolJobFn>(step), &job, sizeof(job));
    if (st != KEL_COM_OK) break;
  }
  // Waiting even after a failed submit lets queued bands finish before mid is destroyed; a submit
  // error wins over the wait's status.
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  return st != KEL_COM_OK ? st : waited;
}

kel_com_Status blur(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst, const kel_com_Image* src,
                    double sigma, bool chroma) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_PixelFormat format = chroma ? KEL_COM_PF_UINT88 : KEL_COM_PF_UINT8;
  if (!hasPixels(src) || !hasPixels(dst) || src->format != format || dst->format != format ||
      dst->width != src->width || dst->height != src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The row filters need seven pixels, the chroma groups ten pairs.
  if (src->width < (chroma ? 10 : 7)) return KEL_COM_ERROR_BAD_ARGUMENT;
  int16_t taps[7];
  kel_vc_Detail_makeKernel(taps, sigma, 0);
  kel_com_Image mid;
  kel_com_Image_init(&mid, ctx);
  // Chroma rows interleave two components, so the 16-bit intermediate is twice as many samples
  // wide.
  const int32_t samples = chroma ? 2 * src->width : src->width;
  kel_com_Status st = kel_com_Image_create(&mid, samples, src->height, NULL, KEL_COM_PF_INT16);
  if (st != KEL_COM_OK) return st;
  // taps + 3 is the centre tap, so the passes index t[-3] to t[3].
  kel_vc_Gauss7Job job = {&mid, src, taps + 3, 7, 0, 0};
  st = runPass(pool, job, src->height, chroma ? kel_vc_Gauss7_rowPassUint88 : kel_vc_Gauss7_rowPassUint8);
  if (st == KEL_COM_OK) {
    job.dst = dst;
    job.src = &mid;
    st = runPass(pool, job, src->height, chroma ? kel_vc_Gauss7_columnPassUint88 : kel_vc_Gauss7_columnPassUint8);
  }
  kel_com_Image_destroy(&mid);
  return st;
}

}  // namespace

kel_com_Status kel_vc_merger::gauss7PassScalar(kel_vc_Gauss7Job* job, bool chroma, bool column) {
  if (!column) return rowPass(job, chroma, false);
  // Runs one pass over the job's rows with the vector bodies off; a chroma column pass covers two
  // samples per pixel.
  return columnPass(job, chroma ? 2 * job->dst->width : job->dst->width, false);
}

extern "C" {

kel_com_Status kel_vc_Gauss7_rowPassUint8(kel_vc_Gauss7Job* job) { return rowPass(job, false, true); }
kel_com_Status kel_vc_Gauss7_rowPassUint88(kel_vc_Gauss7Job* job) { return rowPass(job, true, true); }
kel_com_Status kel_vc_Gauss7_columnPassUint8(kel_vc_Gauss7Job* job) {
  return columnPass(job, job->dst->width, true);
}
kel_com_Status kel_vc_Gauss7_columnPassUint88(kel_vc_Gauss7Job* job) {
  return columnPass(job, 2 * job->dst->width, true);
}

kel_com_Status kel_vc_Gauss7_blurUint8(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                       const kel_com_Image* src, double sigma) {
  return blur(pool, ctx, dst, src, sigma, false);
}

kel_com_Status kel_vc_Gauss7_blurUint88(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                        const kel_com_Image* src, double sigma) {
  return blur(pool, ctx, dst, src, sigma, true);
}

}  // extern "C"
