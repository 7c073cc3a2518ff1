// Luma table, one-curve and three-curve tone operations on NV12/NV21.
#include "engine/merger/tone_curve.h"

#include <string.h>

#include "common/base/math.h"
#include "engine/merger/merge_util.h"
#include "engine/merger/tone_curve_vec.h"

using namespace kel_vc_merger;

namespace {

// One row task's inputs: each task item is one row of plane 0.
struct LutArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const uint8_t* lut;
};

// a k / 32768 rounded half up; clip of eighths to a code value.
inline int32_t mul(int32_t a, int32_t k) { return (a * k + 16384) >> 15; }
// Example: 803 eighths gives (807) >> 3 = 100; -4 .. 3 map to 0, and anything from 2044 up maps to
// 255.
inline int32_t clip(int32_t x) { return clampi((x + 4) >> 3, 0, 255); }

struct Curve {
  const kel_vc_ToneCurveJob* job;
  bool knots;
  // In the knot form, v is split into knot v >> 3 and weight v & 7, so v = 21 gives (3 k[2] + 5
  // k[3] + 4) >> 3. v = 255 reads k[32], so the knot table needs 33 entries. The other form
  // indexes the channel's own 256-entry table.
  int32_t operator()(int32_t v, int32_t channel) const {
    if (knots) {
      const uint8_t* k = job->knots;
      return ((8 - (v & 7)) * k[v >> 3] + (v & 7) * k[(v >> 3) + 1] + 4) >> 3;
    }
    const uint8_t* t = channel == 0 ? job->red : (channel == 1 ? job->green : job->blue);
    return t[v];
  }
};

// Groups of 8 columns in vector lanes where the target has them (`vector`),
// the rest pair by pair.
template <bool Nv21, bool Knots>
kel_com_Status curveRows(kel_vc_ToneCurveJob* job, bool vector = true) {
  const Curve curve{job, Knots};
  const kel_com_Image *d = job->dst, *s = job->src;
  const int32_t W = d->width, groups = W & ~7;
  const int32_t uOff = Nv21 ? 1 : 0, vOff = Nv21 ? 0 : 1;
  uint16_t knotPairs[32];
  int32_t wide[3][256];
  // These tables are read only by the vector groups; the pixel-by-pixel code below goes through
  // curve. The knot pairs pack k[i] in the low byte and k[i + 1] in the high byte.
  ToneTables tables = {NULL, {job->red, job->green, job->blue}, NULL};
  if (!Knots) {
    for (int32_t i = 0; i < 256; ++i) wide[0][i] = job->red[i], wide[1][i] = job->green[i], wide[2][i] = job->blue[i];
    tables.wide = wide[0];
  } else {
    for (int32_t k = 0; k < 32; ++k) knotPairs[k] = static_cast<uint16_t>(job->knots[k] | job->knots[k + 1] << 8);
    tables.knotPairs = knotPairs;
  }
  // Works on 2 x 2 blocks sharing one chroma pair. A band's trailing odd row, where i + 1 reaches
  // y1, is not visited.
  for (int32_t i = job->y0; i + 1 < job->y1; i += 2) {
    const uint8_t* sy[2] = {rowOf(s, 0, i), rowOf(s, 0, i + 1)};
    uint8_t* dy[2] = {rowOf(d, 0, i), rowOf(d, 0, i + 1)};
    const uint8_t* sc = rowOf(s, 1, i >> 1);
    uint8_t* dc = rowOf(d, 1, i >> 1);
    // toneCurveGroups returns the column it reached, or -1 where there is no vector body; the loop
    // resumes from there or from 0.
    int32_t x = vector && groups > 0 ? toneCurveGroups(sy, sc, dy, dc, groups, Nv21, tables) : -1;
    for (x = x < 0 ? 0 : x; x < W; x += 2) {
      const bool group = x < groups;
      // Chroma offsets are scaled to eighths, matching y8 = 8 Y. The group columns round the green
      // term twice, once per product; the tail columns round it once.
      const int32_t cu = 16 * (sc[x + uOff] - 128), cv = 16 * (sc[x + vOff] - 128);
      const int32_t rC = mul(cv, 22970), bC = mul(cu, 29032);
      const int32_t gC = group ? mul(cv, -11698) + mul(cu, -5636) : (cv * -11698 + cu * -5636 + 16384) >> 15;
      // Read the block before writing: dst may be src.
      const int32_t Y[2][2] = {{sy[0][x], sy[0][x + 1]}, {sy[1][x], sy[1][x + 1]}};
      int32_t topLeft[3] = {0, 0, 0};
      for (int32_t r = 0; r < 2; ++r) {
        for (int32_t c = 0; c < 2; ++c) {
          const int32_t y8 = 8 * Y[r][c];
          const int32_t R = curve(clip(y8 + rC), 0), G = curve(clip(y8 + gC), 1), B = curve(clip(y8 + bC), 2);
          if (r == 0 && c == 0) {
            topLeft[0] = R;
            topLeft[1] = G;
            topLeft[2] = B;
          }
          // The luma weights sum to 16382, so grey R = G = B = 100 gives 239 + 470 + 91 = 800
          // eighths, which clips back to 100.
          dy[r][x + c] = static_cast<uint8_t>(clip(mul(16 * R, 4898) + mul(16 * G, 9617) + mul(16 * B, 1867)));
        }
      }
      int32_t Rc, Gc, Bc;
      if (group) {
        // In the group columns the chroma comes from curved colours of a weighted luma, Y00 + Y10
        // + 2 Y11, which are 8 eighths per unit after the factor 2. The tail columns take the
        // top-left pixel's colours instead.
        const int32_t yc = 2 * (Y[0][0] + Y[1][0] + 2 * Y[1][1]);
        Rc = curve(clip(yc + rC), 0);
        Gc = curve(clip(yc + gC), 1);
        Bc = curve(clip(yc + bC), 2);
      } else {
        Rc = topLeft[0];
        Gc = topLeft[1];
        Bc = topLeft[2];
      }
      // 1024 eighths is code 128. Each row of weights sums to 1, so grey input comes back near
      // 128.
      const int32_t U = clip(1024 + mul(16 * Rc, -2768) + mul(16 * Gc, -5423) + mul(16 * Bc, 8192));
      const int32_t V = clip(1024 + mul(16 * Rc, 8192) + mul(16 * Gc, -6864) + mul(16 * Bc, -1327));
      dc[x + uOff] = static_cast<uint8_t>(U);
      dc[x + vOff] = static_cast<uint8_t>(V);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status checkPair(const kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isNv(src->format) || dst->format != src->format || !hasPixels(dst) || !hasChroma(dst) || !hasPixels(src) ||
      !hasChroma(src))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The kernels step over column pairs and take every size from dst.
  if ((dst->width & 1) || src->width < dst->width || src->height < dst->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

kel_com_Status runBands(kel_com_ThreadPool* pool, kel_vc_ToneCurveJob job,
                        kel_com_Status (*rows)(kel_vc_ToneCurveJob*)) {
  // There are two bands per pool thread, with bounds rounded up to a multiple of 4 and capped at
  // H. Example: H = 1080 and b = 8 give bounds 0, 136, 272, ... 1080, so every band starts on an
  // even row.
  const int32_t b = 2 * poolThreads(pool), H = job.dst->height;
  kel_com_Status st = KEL_COM_OK;
  auto bound = [&](int32_t k) {
    const int64_t v = (static_cast<int64_t>(H) * k / b + 3) & ~static_cast<int64_t>(3);
    return static_cast<int32_t>(v < H ? v : H);
  };
  for (int32_t k = 0; k < b; ++k) {
    job.y0 = bound(k);
    job.y1 = bound(k + 1);
    if (job.y0 >= job.y1) continue;
    // The loop changes job after each submit, so each band must be queued with its own y0 and y1
    // at submit time.
    st = kel_com_ThreadPool_submit(pool, reinterpret_cast<kel_com_PoolJobFn>(rows), &job, sizeof(job));
    if (st != KEL_COM_OK) break;
  }
  // The tables live in the caller's frame: wait for every queued band.
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  // Returns the first submit error, else the wait's status; the wait runs even after a failed
  // submit.
  return st != KEL_COM_OK ? st : waited;
}

// A first plane of one byte per pixel.
bool bytePlane(const kel_com_Image* img) { return img->format == KEL_COM_PF_UINT8 || isNv(img->format); }

uint8_t toByte(double v) {
  // NaN and negatives give 0 and values above 255 give 255; the rest go through
  // kel_com_Arm_doubleToInt32.
  if (!(v == v) || v < 0.0) return 0;
  if (v > 255.0) return 255;
  return static_cast<uint8_t>(kel_com_Arm_doubleToInt32(v));
}

void rgbTable(uint8_t table[256], const kel_vc_RgbCurveParams* p) {
  // Each entry is 255 (gain (i / 255 + offset)^exponent + bias), then limited to a byte.
  for (int32_t i = 0; i < 256; ++i)
    table[i] = toByte(255.0 * (p->gain * kel_com_Math_pow(i / 255.0 + p->offset, p->exponent) + p->bias));
}

}  // namespace

kel_com_Status kel_vc_merger::toneCurveRows(kel_vc_ToneCurveJob* job, bool nv21, bool vector) {
  // The presence of knots picks the one-curve form; otherwise the three channel tables are used.
  const bool knots = job->knots != NULL;
  if (nv21) return knots ? curveRows<true, true>(job, vector) : curveRows<true, false>(job, vector);
  return knots ? curveRows<false, true>(job, vector) : curveRows<false, false>(job, vector);
}

extern "C" {

kel_com_Status kel_vc_MergeOps_lutRowBody(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const LutArgs* a = static_cast<const LutArgs*>(arg);
  const uint8_t* in = rowOf(a->src, 0, item);
  uint8_t* out = rowOf(a->dst, 0, item);
  // Eight bytes read before eight are written (out may be in), and the table
  // and width held apart from the rows the stores could alias.
  const uint8_t* lut = a->lut;
  const int32_t w = a->dst->width;
  int32_t x = 0;
  // A whole group of 8 is read before it is written, and repacking it into the same byte positions
  // keeps the order on either byte order.
  for (; x + 8 <= w; x += 8) {
    uint64_t v, o = 0;
    memcpy(&v, in + x, 8);
    for (int32_t k = 0; k < 64; k += 8) o |= static_cast<uint64_t>(lut[(v >> k) & 0xFF]) << k;
    memcpy(out + x, &o, 8);
  }
  for (; x < w; ++x) out[x] = lut[in[x]];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MergeOps_lutRowDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                              int32_t end, uint32_t mask, int32_t* pinned) {
  // Hands out rows through dispatchRows, with each row run by the body above.
  return dispatchRows<kel_vc_MergeOps_lutRowBody>(tctx, arg, next, end, mask, pinned);
}

kel_com_Status kel_vc_MergeOps_applyLumaLut(kel_com_TaskScheduler* sched, kel_com_Image* dst, const kel_com_Image* src,
                                            const uint8_t* lut) {
  static const kel_com_TaskDesc desc = {kel_vc_MergeOps_lutRowDispatch, KEL_COM_TASK_SERIAL(kel_vc_MergeOps_lutRowBody),
                                        1};
  // Only plane 0 is mapped; any chroma plane of dst is left unwritten.
  if (dst == NULL || src == NULL || lut == NULL || !hasPixels(dst) || !hasPixels(src) || src->width < dst->width ||
      src->height < dst->height || !bytePlane(dst) || !bytePlane(src))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  LutArgs arg = {dst, src, lut};
  return kel_com_Task_parallelFor(sched, &desc, &arg, dst->height);
}

// Fixed entry points in the job-only form runBands takes, one per curve form and chroma order.
kel_com_Status kel_vc_MergeOps_toneCurveRowsNv12(kel_vc_ToneCurveJob* job) { return curveRows<false, true>(job); }
kel_com_Status kel_vc_MergeOps_toneCurveRowsNv21(kel_vc_ToneCurveJob* job) { return curveRows<true, true>(job); }
kel_com_Status kel_vc_MergeOps_rgbCurveRowsNv12(kel_vc_ToneCurveJob* job) { return curveRows<false, false>(job); }
kel_com_Status kel_vc_MergeOps_rgbCurveRowsNv21(kel_vc_ToneCurveJob* job) { return curveRows<true, false>(job); }

kel_com_Status kel_vc_MergeOps_applyToneCurve(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src,
                                              const kel_vc_ToneCurveParams* params) {
  if (params == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  uint8_t knots[33];
  // Knot k is the curve at code 8k, for k = 0 .. 32; knot 32 sits at 256, past the last code, so
  // values up to 255 can interpolate.
  for (int32_t k = 0; k <= 32; ++k)
    knots[k] = toByte(params->offset + 255.0 * params->gain * kel_com_Math_pow((8 * k) / 255.0, params->exponent));
  kel_vc_ToneCurveJob job = {dst, src, 0, 0, dst->width, 0, knots, NULL, NULL, NULL};
  // Semiplanar YVU takes the NV21 order and any other format takes the NV12 order.
  return runBands(pool, job,
                  src->format == KEL_COM_PF_YVU420_SEMIPLANAR ? kel_vc_MergeOps_toneCurveRowsNv21
                                                              : kel_vc_MergeOps_toneCurveRowsNv12);
}

kel_com_Status kel_vc_MergeOps_applyRgbCurves(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src,
                                              const kel_vc_RgbCurveParams* red, const kel_vc_RgbCurveParams* green,
                                              const kel_vc_RgbCurveParams* blue) {
  if (red == NULL || green == NULL || blue == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  // The tables live on this frame, and runBands returns only after every band has finished.
  uint8_t tables[3][256];
  rgbTable(tables[0], red);
  rgbTable(tables[1], green);
  rgbTable(tables[2], blue);
  kel_vc_ToneCurveJob job = {dst, src, 0, 0, dst->width, 0, NULL, tables[0], tables[1], tables[2]};
  return runBands(pool, job,
                  src->format == KEL_COM_PF_YVU420_SEMIPLANAR ? kel_vc_MergeOps_rgbCurveRowsNv21
                                                              : kel_vc_MergeOps_rgbCurveRowsNv12);
}

}  // extern "C"
