// The still merger's finishing steps.
#include "engine/merger/finish.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/image/bitshift.h"
#include "common/image/resize.h"
#include "engine/merger/box_reduce.h"
#include "engine/merger/denoise.h"
#include "engine/merger/detail.h"
#include "engine/merger/gauss7.h"
#include "engine/merger/merge_util.h"
#include "engine/merger/tone_curve.h"

using namespace kel_vc_merger;

namespace {

// activeOps when set, otherwise the merger's own ops.
kel_com_ImageOps* opsOf(kel_vc_StillMerger* m) { return m->activeOps != NULL ? m->activeOps : &m->ops; }

// Bytes per pixel of a view: chroma pairs count as one pixel.
int32_t pixelBytes(const kel_com_Image* img) { return img->format == KEL_COM_PF_UINT88 ? 2 : 1; }

// Applies fn to each byte of rows y0 .. y1 - 1, columns x0 .. x1 - 1, of dst. fn gets the current
// dst byte and the matching src and blur bytes, or 0 where that image is absent, and its result
// replaces the dst byte.
template <typename Fn>
kel_com_Status eachByte(void* arg, Fn&& fn) {
  const kel_vc_StillMergerBandJob* j = static_cast<const kel_vc_StillMergerBandJob*>(arg);
  // UINT88 pairs double the byte range, so x0 and x1 count pixels, not bytes.
  const int32_t b = pixelBytes(j->dst);
  for (int32_t y = j->y0; y < j->y1; ++y) {
    uint8_t* d = rowOf(j->dst, 0, y);
    const uint8_t* s = j->src != NULL ? rowOf(j->src, 0, y) : NULL;
    const uint8_t* bl = j->blur != NULL ? rowOf(j->blur, 0, y) : NULL;
    for (int32_t x = b * j->x0; x < b * j->x1; ++x) d[x] = fn(d[x], s != NULL ? s[x] : 0, bl != NULL ? bl[x] : 0);
  }
  return KEL_COM_OK;
}

// Computes 128 + gain (c - 128) / 1024, rounded, where 0x20200 is 128 * 1024 + 512. With gain 1536
// and c = 160, (1536 * 32 + 0x20200) >> 10 = 176.
inline uint8_t gained(int32_t gain, int32_t c) { return clampByte((gain * (c - 128) + 0x20200) >> 10); }

// Runs fn over the full width of dst in row bands on the pool; bands itself always reports
// KEL_COM_OK.
kel_com_Status bands(kel_vc_StillMerger* m, kel_com_PoolJobFn fn, kel_com_Image* dst, const kel_com_Image* src,
                     const kel_com_Image* blur, int32_t gain) {
  const kel_vc_StillMergerBandJob job = {opsOf(m), dst, src, blur, gain, 0, 0, dst->width, 0};
  runRowBands(m->pool, fn, job, dst->height);
  return KEL_COM_OK;
}

// Frees img's pixels and leaves it empty but bound to ctx, ready for a new create or view.
void renew(kel_com_Image* img, kel_com_MemCtx* ctx) {
  kel_com_Image_destroy(img);
  kel_com_Image_init(img, ctx);
}

// Drops every burst work image; finish does this before it builds the count map.
void releaseBurst(kel_vc_StillMerger* m) {
  for (int32_t i = 0; i < KEL_VC_STILL_MERGER_MAX_FRAMES; ++i) renew(&m->workImage[i], m->ctx);
}

void releaseRegistration(kel_vc_StillMerger* m) {
  renew(&m->warped, m->ctx);
  kel_vc_Registration_destroy(&m->registration);
  kel_vc_Registration_init(&m->registration, m->ctx);
}

// (examinedCount - 1) * 128, shifted like the count map; 1e-9 keeps the division finite when only
// one frame was examined. examinedCount 8 with k = 3 gives 112.
double denominator(const kel_vc_StillMerger* m, int32_t k) { return ((m->examinedCount * 128 - 128) >> k) + 1e-9; }

// countMap := weightSum >> k, then through the table.
kel_com_Status mappedCount(kel_vc_StillMerger* m, const uint8_t* table) {
  // Renewed on every call, so lumaSteps' detail table replaces the map that buildCountMap made
  // with the strength table.
  renew(&m->countMap, m->ctx);
  kel_com_Status st =
      kel_com_Image_create(&m->countMap, m->weightSum.width, m->weightSum.height, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK)
    st = kel_com_ImageOps_shift(opsOf(m), &m->countMap, &m->weightSum, kel_vc_StillMerger_countShift(m->frameCount));
  // The table maps countMap in place.
  if (st == KEL_COM_OK && table != NULL) st = kel_vc_MergeOps_applyLumaLut(m->scheduler, &m->countMap, &m->countMap, table);
  return st;
}

// countMap resized up to the full m->width by m->height frame.
kel_com_Status strengthFromCount(kel_vc_StillMerger* m) {
  renew(&m->strengthMap, m->ctx);
  kel_com_Status st = kel_com_Image_create(&m->strengthMap, m->width, m->height, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(opsOf(m), &m->strengthMap, &m->countMap);
  return st;
}

// A half-size luma with a row and column for every chroma pixel: the box
// reduction leaves the last row (column) of an odd size, which repeats its
// neighbour.
kel_com_Status halfLuma(kel_vc_StillMerger* m, kel_com_Image* half, const kel_com_Image* src) {
  const int32_t W = src->width, H = src->height;
  // For W = 5 and H = 3 the half is 3 by 2: the box reduction fills 2 by 1 of it, column 2 copies
  // column 1, and row 1 copies row 0.
  kel_com_Status st = kel_com_Image_create(half, (W + 1) / 2, (H + 1) / 2, NULL, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  kel_com_Image top;
  kel_com_Image_init(&top, m->ctx);
  st = kel_com_Image_viewRect(&top, half, 0, 0, W / 2, H / 2);
  if (st == KEL_COM_OK) st = kel_vc_MergeOps_halveNv12(m->pool, &top, src);
  kel_com_Image_destroy(&top);
  // Below 2 there is nothing to repeat, since W / 2 - 1 or H / 2 - 1 would be -1.
  if (st != KEL_COM_OK || W < 2 || H < 2) return st;
  if (W & 1)
    for (int32_t y = 0; y < H / 2; ++y) rowOf(half, 0, y)[W / 2] = rowOf(half, 0, y)[W / 2 - 1];
  // The row copy runs after the column repeat, so on an odd-by-odd size the corner pixel repeats
  // as well.
  if (H & 1) memcpy(rowOf(half, 0, H / 2), rowOf(half, 0, H / 2 - 1), static_cast<size_t>(half->width));
  return KEL_COM_OK;
}

// The curve, when enabled, reshapes chroma in place first. A gain or a copy then carries the
// result to outChroma, and a unity gain (1024) on a shared plane leaves it as it is.
kel_com_Status chromaSteps(kel_vc_StillMerger* m, kel_com_Image* chroma, kel_com_Image* outChroma) {
  const kel_vc_StillMergerParams& p = m->params;
  if (p.chromaCurve != 0) bands(m, kel_vc_StillMerger_chromaCurveJob, chroma, NULL, NULL, p.chromaGain);
  // Shared planes mean chroma already is the output chroma, so the copy is skipped and the gain
  // reads each byte from dst itself.
  const bool shared = chroma->plane[0] == outChroma->plane[0];
  if (p.chromaGain == 1024) {
    if (!shared) bands(m, kel_vc_StillMerger_chromaCopyJob, outChroma, chroma, NULL, 0);
  } else if (shared) {
    bands(m, kel_vc_StillMerger_chromaGainInPlaceJob, outChroma, NULL, NULL, p.chromaGain);
  } else {
    bands(m, kel_vc_StillMerger_chromaGainJob, outChroma, chroma, NULL, p.chromaGain);
  }
  return KEL_COM_OK;
}

// The noise reduction of finish, into D or in place on the canvas view;
// *lumaSrc and *chromaSrc name the images the later steps read.
kel_com_Status denoise(kel_vc_StillMerger* m, kel_com_Image* canvasView, kel_com_Image* D, kel_com_Image** lumaSrc,
                       kel_com_Image** chromaSrc) {
  const kel_vc_StillMergerParams& p = m->params;
  // The luma strength, then the chroma strength for both chroma channels.
  const double S[3] = {p.lumaStrength, p.chromaStrength, p.chromaStrength};
  *lumaSrc = *chromaSrc = canvasView;
  const int32_t lp = p.lumaPasses, cp = p.chromaPasses;
  // One luma row pass and at most one chroma row pass, with no impulse step, run as whole-row
  // passes into D. Anything else goes to the tiled passes, in place on the canvas view, and both
  // sources stay the canvas.
  const bool rowsOnly = p.impulseStrength == 0 && (lp == 0 || lp == 1) && (cp == 0 || cp == 1);
  if (!rowsOnly) {
    // Passes past the three stored modes repeat the last one.
    const int32_t n = lp > 0 ? lp : 0;
    // At least one int is allocated, so lp = 0 still gets a block. Pass i takes mode i, and passes
    // from 2 on take mode 2.
    int32_t* modes = static_cast<int32_t*>(kel_com_Mem_malloc(NULL, sizeof(int32_t) * (n > 0 ? n : 1)));
    if (modes == NULL) return KEL_COM_ERROR_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) modes[i] = p.lumaPassMode[i < 2 ? i : 2];
    const kel_vc_DenoiseStrengths s = {S[0], S[1], S[2]};
    kel_vc_MergeDenoise_tilePasses(m->scheduler, m->ctx, canvasView, &m->strengthMap, 0, modes, lp, p.centreWeight,
                                   cp, &s);
    kel_com_Mem_free(NULL, modes);
    return KEL_COM_OK;
  }
  // One luma row pass writes D's luma from the canvas, and the later luma steps read D.
  if (lp == 1) {
    kel_vc_MergeDenoise_lumaRows(m->scheduler, D, canvasView, &m->strengthMap, p.lumaPassMode[0], p.centreWeight, S[0]);
    *lumaSrc = D;
  }
  if (cp == 1) {
    kel_com_Image half;
    kel_com_Image_init(&half, m->ctx);
    // The chroma rows get a half-size luma from the canvas, one sample per chroma pixel.
    kel_com_Status st = halfLuma(m, &half, canvasView);
    if (st == KEL_COM_OK)
      st = kel_vc_MergeDenoise_chromaRows(m->scheduler, D, canvasView, &half, &m->strengthMap, S[1], S[2]);
    kel_com_Image_destroy(&half);
    if (st != KEL_COM_OK) return st;
    *chromaSrc = D;
  }
  return KEL_COM_OK;
}

kel_com_Status lumaSteps(kel_vc_StillMerger* m, kel_com_Image* lumaSrc) {
  const kel_vc_StillMergerParams& p = m->params;
  const int32_t W = m->width, H = m->height;
  kel_com_Image lumaView, outLuma, copy;
  kel_com_Image_init(&lumaView, m->ctx);
  kel_com_Image_init(&outLuma, m->ctx);
  kel_com_Image_init(&copy, m->ctx);
  kel_com_Status st = kel_com_Image_viewLuma(&lumaView, lumaSrc, 0, 0, W, H);
  if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(&outLuma, m->output, 0, 0, W, H);
  if (st == KEL_COM_OK && p.impulseStrength != 0) {
    // The impulse rows read a plane that they do not write.
    const kel_com_Image* src = &lumaView;
    // When the source and output luma share a plane, the impulse rows read a private copy instead.
    if (lumaView.plane[0] == outLuma.plane[0]) {
      st = kel_com_Image_create(&copy, W, H, NULL, KEL_COM_PF_UINT8);
      if (st == KEL_COM_OK) st = kel_com_Image_copy(&copy, &lumaView);
      src = &copy;
    }
    if (st == KEL_COM_OK)
      st = kel_vc_MergeDenoise_impulseRows(m->scheduler, &outLuma, const_cast<kel_com_Image*>(src), &m->strengthMap,
                                           static_cast<double>(p.impulseStrength));
    // From here the luma source is the output luma itself, so the detail step works on the impulse
    // result.
    if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(&lumaView, m->output, 0, 0, W, H);
  }
  if (st == KEL_COM_OK && p.detailStrength != 0) {
    const int32_t k = kel_vc_StillMerger_countShift(m->frameCount);
    // The table holds G = detailFloor * 128 up to count 128 >> k, then rises by (128 - G) / D per
    // step. With detailFloor 0.5, k = 3 and D = 112, v = 72 gives 64 + 64 * 56 / 112 = 96, and v =
    // 128 gives 128.
    const double G = p.detailFloor * 128.0, D = denominator(m, k);
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v) {
      const int32_t over = v - (128 >> k) > 0 ? v - (128 >> k) : 0;
      table[v] = static_cast<uint8_t>(kel_com_Arm_doubleToInt32(G + (128.0 - G) * over / D) & 0xFF);
    }
    // Rebuilds countMap and strengthMap with this table. The noise reduction, which read the
    // earlier strength map, has already run.
    st = mappedCount(m, table);
    if (st == KEL_COM_OK) st = strengthFromCount(m);
    // The coarse sigma builds kernel A and the fine sigma kernel B; strengthMap is the gain map.
    if (st == KEL_COM_OK)
      st = kel_vc_Detail_enhanceMapped5(m->pool, m->ctx, &outLuma, &lumaView, &m->strengthMap, p.detailSigmaCoarse,
                                        p.detailSigmaFine, static_cast<double>(p.detailStrength), p.detailCoring);
  } else if (st == KEL_COM_OK && lumaView.plane[0] != outLuma.plane[0]) {
    // Without a detail step the luma is only copied, and not at all when it already lies in the
    // output plane.
    for (int32_t y = 0; y < H; ++y) memcpy(rowOf(&outLuma, 0, y), rowOf(&lumaView, 0, y), static_cast<size_t>(W));
  }
  kel_com_Image_destroy(&copy);
  kel_com_Image_destroy(&lumaView);
  kel_com_Image_destroy(&outLuma);
  return st;
}

// True for an image with pixels and chroma that is at least as large as the frame.
bool coversFrame(const kel_vc_StillMerger* m, const kel_com_Image* img) {
  return hasPixels(img) && hasChroma(img) && img->width >= m->width && img->height >= m->height;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_StillMerger_overshootJob(void* job) {
  // x := 2 image - blur(image), so the first estimate overshoots by one unsharp step.
  return eachByte(job, [](uint8_t, int32_t in, int32_t blur) { return clampByte(2 * in - blur); });
}
kel_com_Status kel_vc_StillMerger_correctJob(void* job) {
  // x := x + image - blur(x), clamped, which adds back what blurring the estimate loses against
  // the image.
  return eachByte(job, [](uint8_t x, int32_t y, int32_t blur) { return clampByte(x + y - blur); });
}
// Builds a 256-entry table that bends chroma around 128, then maps each byte through it in place.
kel_com_Status kel_vc_StillMerger_chromaCurveJob(void* job) {
  const int64_t g = static_cast<const kel_vc_StillMergerBandJob*>(job)->gain;
  uint8_t table[256];
  table[0] = 0;
  for (int32_t i = 0; i < 128; ++i) {
    const int64_t d = i * g;
    // e = min((i g)^2 / 8192, i g) is quadratic near neutral and linear once i g reaches 8192.
    // With g = 1024, i = 4 maps 132 to 130 and 124 to 126, while i = 32 keeps 160 and 96.
    int64_t e = (d * d) / 8192;
    e = e < d ? e : d;
    const int64_t up = (e + 0x20200) >> 10;
    table[128 + i] = static_cast<uint8_t>(up < 255 ? up : 255);
    // Below 128 the offset is taken from 128 * 1024 + 512 and stops at 0. i = 0 writes 128 to
    // entry 128 twice, and entry 0 is set before the loop because the loop only reaches down to 1.
    const int64_t down = e <= 0x20200 ? (0x20200 - e) >> 10 : 0;
    table[128 - i] = static_cast<uint8_t>(down < 255 ? down : 255);
  }
  return eachByte(job, [&](uint8_t c, int32_t, int32_t) { return table[c]; });
}
kel_com_Status kel_vc_StillMerger_chromaGainJob(void* job) {
  const int32_t g = static_cast<const kel_vc_StillMergerBandJob*>(job)->gain;
  return eachByte(job, [g](uint8_t, int32_t c, int32_t) { return gained(g, c); });
}
kel_com_Status kel_vc_StillMerger_chromaGainInPlaceJob(void* job) {
  const int32_t g = static_cast<const kel_vc_StillMergerBandJob*>(job)->gain;
  return eachByte(job, [g](uint8_t c, int32_t, int32_t) { return gained(g, c); });
}
kel_com_Status kel_vc_StillMerger_chromaCopyJob(void* job) {
  return eachByte(job, [](uint8_t, int32_t c, int32_t) { return static_cast<uint8_t>(c); });
}

// Returns the smallest k from 2 up with (frameCount * 128) >> k at most 128, capped at 31:
// frameCount 1 to 4 gives 2, 5 to 8 gives 3, and 9 to 16 gives 4.
int32_t kel_vc_StillMerger_countShift(int32_t frameCount) {
  int32_t k = 2;
  while (k < 31 && ((static_cast<int64_t>(frameCount) * 128) >> k) > 128) ++k;
  return k;
}

kel_com_Status kel_vc_StillMerger_buildCountMap(kel_vc_StillMerger* m) {
  if (m == NULL || !hasPixels(&m->weightSum)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_StillMergerParams& p = m->params;
  const int32_t k = kel_vc_StillMerger_countShift(m->frameCount);
  const double D = denominator(m, k);
  uint8_t table[256];
  for (int32_t v = 0; v < 256; ++v) {
    // table[v] = 8 * strengthBase^(1 - f) + 0.5, capped at 255. With rampStart 1 and strengthBase
    // 4, v = 0 gives t = 32.5, v = D gives 8.5, and counts past D drop below 8.
    const double f = (v - (128 >> k) * (p.rampStart - 1)) / D;
    const double t = 8.0 * kel_com_Math_pow(p.strengthBase, 1.0 - f) + 0.5;
    table[v] = t > 255.0 ? 255 : static_cast<uint8_t>(kel_com_Arm_doubleToInt32(t));
  }
  return mappedCount(m, table);
}

// The steps run in order: the burst images are freed before the count map is built, noise
// reduction runs before the chroma and luma steps, and chroma comes before lumaSteps, which
// rebuilds the strength map for the detail step.
kel_com_Status kel_vc_StillMerger_finish(kel_vc_StillMerger* m) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (m->canvas == NULL || !coversFrame(m, m->canvas)) return KEL_COM_ERROR_BAD_STATE;
  // Every step writes width x height pixels of the output.
  if (!coversFrame(m, m->output)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t W = m->width, H = m->height;
  releaseBurst(m);
  kel_com_Status st = kel_vc_StillMerger_buildCountMap(m);
  if (st != KEL_COM_OK) return st;
  releaseRegistration(m);
  m->noiseOps.ctx = m->ctx, m->noiseOps.pool = m->pool, m->noiseOps.scheduler = m->scheduler;
  m->noiseOps.activeOps = m->activeOps;
  kel_com_Image canvasView, outChroma;
  kel_com_Image_init(&canvasView, m->ctx);
  kel_com_Image_init(&outChroma, m->ctx);
  st = kel_com_Image_viewRect(&canvasView, m->canvas, 0, 0, W, H);
  if (st == KEL_COM_OK) st = strengthFromCount(m);
  kel_vc_StillMergerParams& p = m->params;
  // Clamped inside params, so the clamped value stays there for later calls.
  p.centreWeight = clampi(p.centreWeight, 2, 64);
  kel_com_Image* D = m->output;
  // When the output's chroma plane is the canvas's, the row passes, which read the canvas view,
  // write a separate image of the output's format instead.
  if (st == KEL_COM_OK && m->output->plane[1] == canvasView.plane[1]) {
    renew(&m->tempOutput, m->ctx);
    st = kel_com_Image_create(&m->tempOutput, W, H, NULL, m->output->format);
    D = &m->tempOutput;
  }
  kel_com_Image *lumaSrc = &canvasView, *chromaSrc = &canvasView;
  // Each source comes back as the canvas view or D, depending on which row passes ran.
  if (st == KEL_COM_OK) st = denoise(m, &canvasView, D, &lumaSrc, &chromaSrc);
  if (st == KEL_COM_OK) {
    renew(&m->lumaView, m->ctx);
    renew(&m->chromaView, m->ctx);
    st = kel_com_Image_viewLuma(&m->lumaView, lumaSrc, 0, 0, W, H);
    if (st == KEL_COM_OK) st = kel_com_Image_viewChroma(&m->chromaView, chromaSrc, 0, 0, W, H);
    if (st == KEL_COM_OK) st = kel_com_Image_viewChroma(&outChroma, m->output, 0, 0, W, H);
  }
  if (st == KEL_COM_OK) st = chromaSteps(m, &m->chromaView, &outChroma);
  if (st == KEL_COM_OK) {
    releaseRegistration(m);
    st = lumaSteps(m, lumaSrc);
  }
  kel_com_Image_destroy(&canvasView);
  kel_com_Image_destroy(&outChroma);
  return st;
}

kel_com_Status kel_vc_StillMerger_finishWithPostFilter(kel_vc_StillMerger* m, const kel_vc_PostFilterParams* given) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (m->canvas == NULL || m->output == NULL) return KEL_COM_ERROR_BAD_STATE;
  releaseBurst(m);
  kel_vc_PostFilterParams record;
  // Without given, the post-filter record is derived from the merger's params, and every field not
  // set below stays zero from the memset.
  if (given == NULL) {
    const kel_vc_StillMergerParams& p = m->params;
    memset(&record, 0, sizeof record);
    record.impulseGain = p.impulseStrength;
    record.lumaPasses = clampi(p.lumaPasses, 0, KEL_VC_POST_FILTER_MAX_PASSES);
    record.chromaPasses = clampi(p.chromaPasses, 0, KEL_VC_POST_FILTER_MAX_PASSES);
    for (int32_t j = 0; j < record.lumaPasses; ++j) {
      // Passes from 2 on reuse mode 2 as their radius.
      record.lumaRadius[j] = clampi(p.lumaPassMode[j < 2 ? j : 2], 0, KEL_VC_POST_FILTER_MAX_RADIUS);
      record.lumaSamples[j] = 16;
      record.lumaCentreWeight[j] = clampi(p.centreWeight, 2, 224);
      record.lumaThreshold[j] = p.lumaStrength * kel_com_Math_pow(0.8, j);
      const double b = record.lumaThreshold[j] * 32.0;
      // The threshold falls by 0.8 per pass, and the blend base is 32 times it, clamped to 0 ..
      // 128. lumaStrength 2 gives 64 for pass 0 and 51.2 before conversion for pass 1.
      record.lumaBlendBase[j] = kel_com_Arm_doubleToInt32(b < 0.0 ? 0.0 : (b > 128.0 ? 128.0 : b));
    }
    for (int32_t j = 0; j < record.chromaPasses; ++j) {
      record.chromaRadius[j] = 8, record.chromaSamples[j] = 16, record.chromaCentreWeight[j] = 4;
      // Chroma thresholds use half the chroma strength with the same 0.8 decay per pass.
      record.chromaThreshold[j] = p.chromaStrength * kel_com_Math_pow(0.8, j) * 0.5;
    }
    record.detailStrength = p.detailStrength;
    record.detailSigmaFine = p.detailSigmaFine, record.detailSigmaCoarse = p.detailSigmaCoarse;
    record.detailCoring = p.detailCoring;
    record.chromaGain = p.chromaGain;
    given = &record;
  }
  kel_com_Status st = kel_vc_StillMerger_buildCountMap(m);
  if (st != KEL_COM_OK) return st;
  kel_com_Image map;
  kel_com_Image_init(&map, m->ctx);
  // The map is (width >> 3) + 1 by (height >> 3) + 1, so a 4000 by 3000 output gives 501 by 376.
  st = kel_com_Image_create(&map, (m->output->width >> 3) + 1, (m->output->height >> 3) + 1, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(opsOf(m), &map, &m->countMap);
  if (st == KEL_COM_OK) {
    kel_vc_PostFilter_init(&m->postFilter, m->ctx);
    // Pool and scheduler are set after init, just before the run.
    m->postFilter.pool = m->pool, m->postFilter.scheduler = m->scheduler;
    st = kel_vc_PostFilter_run(&m->postFilter, m->output, m->canvas, &map, given);
  }
  kel_com_Image_destroy(&map);
  return st;
}

// Sharpens image by repeated correction of an estimate x; before each correctJob, b holds blur(x).
kel_com_Status kel_vc_StillMerger_sharpenIterative(kel_vc_StillMerger* m, kel_com_Image* image, double sigma,
                                                   double finalSigma) {
  if (m == NULL || !hasPixels(image) || image->format != KEL_COM_PF_UINT8) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image x, b;
  kel_com_Image_init(&x, m->ctx);
  kel_com_Image_init(&b, m->ctx);
  kel_com_Status st = kel_com_Image_create(&x, image->width, image->height, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&b, image->width, image->height, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_vc_Gauss7_blurUint8(m->pool, m->ctx, &b, image, sigma);
  if (st == KEL_COM_OK) {
    bands(m, kel_vc_StillMerger_overshootJob, &x, image, &b, 0);
    st = kel_vc_Gauss7_blurUint8(m->pool, m->ctx, &b, &x, sigma);
  }
  // Runs nine corrections, i = 0 .. 8. The blur after the last one is skipped because nothing
  // reads b afterwards.
  for (int32_t i = 0; st == KEL_COM_OK && i <= 8; ++i) {
    bands(m, kel_vc_StillMerger_correctJob, &x, image, &b, 0);
    if (i < 8) st = kel_vc_Gauss7_blurUint8(m->pool, m->ctx, &b, &x, sigma);
  }
  // x gets a final blur with finalSigma in place, then a sigma 0.1 blur carries it back into
  // image.
  if (st == KEL_COM_OK) st = kel_vc_Gauss7_blurUint8(m->pool, m->ctx, &x, &x, finalSigma);
  if (st == KEL_COM_OK) st = kel_vc_Gauss7_blurUint8(m->pool, m->ctx, image, &x, 0.1);
  kel_com_Image_destroy(&x);
  kel_com_Image_destroy(&b);
  return st;
}

}  // extern "C"
