// Merge with ghost maps and weights.
#include "engine/merger/merge.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/filter/gauss7.h"
#include "common/filter/gaussian_blur.h"
#include "common/image/convert.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"
#include "engine/merger/colour_diff.h"
#include "engine/merger/frame_intake.h"
#include "engine/merger/gauss7.h"
#include "engine/merger/merge_util.h"
#include "engine/merger/warp.h"
#include "engine/merger/warp_blend.h"
#include "engine/registration/level_transform.h"

using namespace kel_vc_merger;

namespace {

// Bands of the ghost-area count, each with its own counter; later() counts them one after another
// on the calling thread.
constexpr int32_t kGhostBands = 32;

kel_com_ImageOps* opsOf(kel_vc_StillMerger* m) { return m->activeOps != NULL ? m->activeOps : &m->ops; }

// Frees what the image holds and initialises it again on ctx, so the create or view that follows
// starts from an empty image.
void renew(kel_com_Image* img, kel_com_MemCtx* ctx) {
  kel_com_Image_destroy(img);
  kel_com_Image_init(img, ctx);
}

// Calls fn once for each pixel of the band's rectangle, x0 <= x < x1 and y0 <= y < y1, row by row;
// every band reports success.
template <typename Fn>
kel_com_Status eachPixel(void* arg, Fn&& fn) {
  kel_vc_MergeBandJob* j = static_cast<kel_vc_MergeBandJob*>(arg);
  for (int32_t y = j->y0; y < j->y1; ++y)
    for (int32_t x = j->x0; x < j->x1; ++x) fn(j, x, y);
  return KEL_COM_OK;
}

// Blurred base luma minus blurred current luma, held to -15..15: a difference of 40 moves the
// current pixel by 15 only.
inline int32_t lumaDelta(const kel_vc_MergeBandJob* j, int32_t x, int32_t y) {
  return clampi(rowOf(j->a, 0, y)[x] - rowOf(j->b, 0, y)[x], -15, 15);
}

// The ghost-size copy of frame idx: its work image warped onto the base,
// reduced to the ghost size and smoothed. Failures leave G as it stands.
void ghostCopy(kel_vc_StillMerger* m, kel_com_Image* G, int32_t idx) {
  const kel_com_Image* work = &m->workImage[idx];
  renew(&m->warped, m->ctx);
  if (kel_com_Image_create(&m->warped, work->width, work->height, NULL, work->format) != KEL_COM_OK) return;
  kel_vc_Transform Tw;
  // The frame's transform is rescaled by work width over merger width, e.g. 0.25 for a work image
  // of 1000 columns from a 4000-column frame, so it applies at the work image's scale.
  if (kel_vc_Transform_rescale(&Tw, &m->transform[idx], NULL, 0, static_cast<double>(work->width) / m->width) !=
      KEL_COM_OK)
    return;
  // Pool bands without a task scheduler, the scheduled projective warp with one.
  const kel_com_Status st = m->scheduler == NULL
                                ? kel_vc_MergeOps_warpInBands(m->pool, &m->warped, work, &Tw)
                                : kel_vc_Warp_projectiveScheduled(m->scheduler, m->ctx, &m->warped, work, &Tw);
  if (st != KEL_COM_OK || kel_vc_StillMerger_reduceToSize(m, G, &m->warped) != KEL_COM_OK) return;
  kel_com_Image luma, chroma;
  kel_com_Image_init(&luma, m->ctx);
  kel_com_Image_init(&chroma, m->ctx);
  // Blur strength follows the work scale, with chroma at twice the luma sigma; both blurs run in
  // place on views of G, and the chain stops at the first failure.
  const double s = m->params.ghostSigma * m->workScale;
  if (kel_com_Image_viewLuma(&luma, G, 0, 0, G->width, G->height) == KEL_COM_OK &&
      kel_vc_Gauss7_blurUint8(m->pool, m->ctx, &luma, &luma, s) == KEL_COM_OK &&
      kel_com_Image_viewChroma(&chroma, G, 0, 0, G->width, G->height) == KEL_COM_OK)
    kel_vc_Gauss7_blurUint88(m->pool, m->ctx, &chroma, &chroma, 2.0 * s);
  kel_com_Image_destroy(&luma);
  kel_com_Image_destroy(&chroma);
}

// Brightness of the current copy brought towards the base's before the
// comparison; a failure skips the rest.
void equalize(kel_vc_StillMerger* m) {
  const int32_t mode = m->params.ghostMode;
  // Other modes leave the current copy as the warp made it.
  if (mode != 1 && mode != 2) return;
  const int32_t gw = m->ghostCurrent.width, gh = m->ghostCurrent.height;
  kel_com_Image cur, base, blurCur, blurBase;
  kel_com_Image* all[4] = {&cur, &base, &blurCur, &blurBase};
  for (kel_com_Image* img : all) kel_com_Image_init(img, m->ctx);
  // Mode 1 compares local brightness through a narrow blur (7.5 scaled by workScale), mode 2
  // through a wide one (60).
  const double sigma = m->workScale * (mode == 1 ? 7.5 : 60.0);
  // cur is a luma view of ghostCurrent, so the job's writes change the copy itself; base is taken
  // at the current copy's size, which the merge gives both copies.
  kel_com_Status st = kel_com_Image_viewLuma(&cur, &m->ghostCurrent, 0, 0, gw, gh);
  if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(&base, &m->ghostBase, 0, 0, gw, gh);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&blurCur, gw, gh, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&blurBase, gw, gh, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_gaussianBlur(opsOf(m), &blurCur, &cur, sigma);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_gaussianBlur(opsOf(m), &blurBase, &base, sigma);
  // The map is made again only when its size differs or it has no pixels; otherwise the wide job
  // overwrites it.
  if (st == KEL_COM_OK && mode == 2 &&
      (m->correctionMap.width != gw || m->correctionMap.height != gh || m->correctionMap.plane[0] == NULL)) {
    // Nothing else makes the correction map: it takes the ghost size here.
    renew(&m->correctionMap, m->ctx);
    st = kel_com_Image_create(&m->correctionMap, gw, gh, NULL, KEL_COM_PF_UINT8);
  }
  if (st == KEL_COM_OK) {
    // a is the blurred base and b the blurred current, so each delta pulls the current copy
    // towards the base; x0 stays 0 from the zeroed job.
    kel_vc_MergeBandJob job = {};
    job.ops = opsOf(m), job.dst = &cur, job.a = &blurBase, job.b = &blurCur, job.x1 = gw;
    job.corr = mode == 2 ? &m->correctionMap : NULL;
    runRowBands(m->pool, mode == 1 ? kel_vc_StillMerger_equalizeNarrowJob : kel_vc_StillMerger_equalizeWideJob, job,
                gh);
  }
  for (kel_com_Image* img : all) kel_com_Image_destroy(img);
}

int32_t frameCountOf(const kel_vc_StillMerger* m) {
  const int32_t n = m->frameCount;
  return n < 0 ? 0 : (n > KEL_VC_STILL_MERGER_MAX_FRAMES ? KEL_VC_STILL_MERGER_MAX_FRAMES : n);
}

// The frame an order entry names: negative entries name the last frame.
inline int32_t frameOf(const kel_vc_StillMerger* m, int32_t entry) { return entry < 0 ? frameCountOf(m) - 1 : entry; }

kel_com_Status later(kel_vc_StillMerger* m, kel_com_Image* frames, int32_t idx, int32_t k, double w,
                     kel_com_Image* maps) {
  const kel_vc_StillMergerParams& p = m->params;
  // Equalisation comes first so the difference map sees the current copy at the base's brightness.
  equalize(m);
  const kel_vc_ColourDiffWeights weights = {m->diffWeights[0], m->diffWeights[1], m->diffWeights[2]};
  // Colour difference of base and current under the merger's three weights, then smoothed in place
  // by the 7-tap Gaussian at sigma 4.
  kel_com_Status st = kel_vc_MergeOps_colourDifferenceMap(m->pool, &m->ghostMap, &m->ghostBase, &m->ghostCurrent,
                                                          &weights);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_gaussian7Uint8(opsOf(m), &m->ghostMap, &m->ghostMap, 4.0);
  if (st != KEL_COM_OK) return st;
  // A zero percentage turns the ghost-area test off.
  if (p.ghostAreaPercent != 0) {
    // Every band counts on the caller: a pool may refuse bands beyond its own
    // count, and a refused band would count nothing.
    int32_t counters[kGhostBands] = {0};
    kel_vc_MergeBandJob job = {};
    job.ops = opsOf(m), job.b = &m->ghostMap, job.counters = counters, job.x1 = m->ghostMap.width;
    job.bandCount = kGhostBands;
    const int32_t h = m->ghostMap.height;
    for (int32_t b = 0; b < kGhostBands; ++b) {
      job.band = b;
      // Band edges are rounded up to multiples of 4 and the last is held to h: with h = 100, band
      // 0 covers rows 0..3 and band 1 rows 4..7.
      job.y0 = (static_cast<int32_t>(static_cast<int64_t>(b) * h / kGhostBands) + 3) & ~3;
      const int32_t end = (static_cast<int32_t>(static_cast<int64_t>(b + 1) * h / kGhostBands) + 3) & ~3;
      job.y1 = end < h ? end : h;
      kel_vc_StillMerger_countGhostJob(&job);
    }
    int32_t total = 0;
    for (int32_t c : counters) total += c;
    m->ghostValue[idx] = 0;
    // Refuses the frame when more than ghostAreaPercent percent of the map's pixels exceed 64: for
    // a 200 x 100 map at 10 percent, 2001 such pixels give merge code 3, and the frame is neither
    // blended nor counted as merged.
    if (static_cast<int64_t>(m->ghostMap.width) * p.ghostAreaPercent * m->ghostMap.height <
        static_cast<int64_t>(total) * 100) {
      m->mergeCode[idx] = 3;
      return KEL_COM_OK;
    }
  }
  // Blend weight per ghost value: 255 - ghostSlope * 15.9375 v, held to 0..128 and scaled by the
  // frame weight w. With slope 1 and w 1, v = 0 gives 128, v = 8 gives 127.5 before conversion,
  // and v >= 16 gives 0.
  uint8_t table[256];
  for (int32_t v = 0; v < 256; ++v) {
    double t = 255.0 + p.ghostSlope * (v * -15.9375);
    t = t < 0.0 ? 0.0 : (t > 128.0 ? 128.0 : t);
    table[v] = static_cast<uint8_t>(kel_com_Arm_doubleToInt32(w * t));
  }
  // The step's weight map, one of the two ghost-size maps, chosen by the parity of the order
  // position.
  kel_com_Image* M = &maps[k & 1];
  kel_vc_MergeBandJob job = {};
  job.ops = opsOf(m), job.dst = M, job.a = &m->weightSum, job.b = &m->ghostMap, job.sum = &m->weightSum;
  job.table = table, job.x1 = M->width;
  // Each pixel of M becomes the old weight sum's share of the new sum, and the sum grows by the
  // table value.
  runRowBands(m->pool, kel_vc_StillMerger_weightJob, job, M->height);
  if (m->canvas != NULL) {
    // The frame goes into the canvas through its own transform, with M as the per-pixel weights; a
    // failure ends the merge with that status.
    st = kel_vc_Warp_blendIntoCanvas(m->scheduler, m->ctx, m->canvas, &frames[idx], &m->transform[idx], M);
    if (st != KEL_COM_OK) return st;
  }
  m->mergedCount += 1;
  return KEL_COM_OK;
}

kel_com_Status first(kel_vc_StillMerger* m, kel_com_Image* frames, int32_t idx, double w) {
  // The weight sum starts at the first frame's weight times 128, the scale of every later table
  // value.
  kel_com_Status st = kel_com_ImageOps_fill(opsOf(m), &m->weightSum, kel_com_Arm_doubleToInt32(w * 128.0));
  // When the canvas is this frame nothing is copied; otherwise the frame's rectangle from (c[0],
  // c[1]) to (c[2], c[3]) goes into the canvas, converted at equal size and resized otherwise.
  if (st == KEL_COM_OK && m->canvas != &frames[idx]) {
    kel_com_Image V;
    kel_com_Image_init(&V, m->ctx);
    const int32_t* c = m->crop;
    st = kel_com_Image_viewRect(&V, &frames[idx], c[0], c[1], c[2] - c[0], c[3] - c[1]);
    if (st == KEL_COM_OK)
      st = V.width == m->canvas->width && V.height == m->canvas->height
               ? kel_com_ImageOps_convert(opsOf(m), m->canvas, &V)
               : kel_com_ImageOps_resize(opsOf(m), m->canvas, &V);
    kel_com_Image_destroy(&V);
  }
  if (st == KEL_COM_OK) m->mergedCount += 1;
  return st;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_StillMerger_equalizeNarrowJob(void* job) {
  return eachPixel(job, [](kel_vc_MergeBandJob* j, int32_t x, int32_t y) {
    uint8_t& d = rowOf(j->dst, 0, y)[x];
    d = clampByte(d + lumaDelta(j, x, y));
  });
}

// Also records delta + 128 in the correction map, so its bytes lie in 113..143.
kel_com_Status kel_vc_StillMerger_equalizeWideJob(void* job) {
  return eachPixel(job, [](kel_vc_MergeBandJob* j, int32_t x, int32_t y) {
    const int32_t delta = lumaDelta(j, x, y);
    uint8_t& d = rowOf(j->dst, 0, y)[x];
    d = clampByte(d + delta);
    rowOf(j->corr, 0, y)[x] = static_cast<uint8_t>(delta + 128);
  });
}

// Counts ghost-map pixels above 64 in the band and adds them to the band's own counter, so no two
// bands share a slot.
kel_com_Status kel_vc_StillMerger_countGhostJob(void* job) {
  kel_vc_MergeBandJob* j = static_cast<kel_vc_MergeBandJob*>(job);
  int32_t n = 0;
  for (int32_t y = j->y0; y < j->y1; ++y)
    for (int32_t x = j->x0; x < j->x1; ++x) n += rowOf(j->b, 0, y)[x] > 64 ? 1 : 0;
  j->counters[j->band] += n;
  return KEL_COM_OK;
}

// Sum s and table value t give s * 128 / (s + t), and s + t becomes the new sum. From a base sum
// of 128, ghost-free frames (t = 128) give 64 with sum 256, then 85 with sum 384: the old share is
// 1/2, then 2/3. A zero total gives 0.
kel_com_Status kel_vc_StillMerger_weightJob(void* job) {
  return eachPixel(job, [](kel_vc_MergeBandJob* j, int32_t x, int32_t y) {
    uint16_t& s = rowOf<uint16_t>(j->sum, 0, y)[x];
    const uint32_t t = j->table[rowOf(j->b, 0, y)[x]];
    const uint32_t total = static_cast<uint32_t>(s) + t;
    rowOf(j->dst, 0, y)[x] = static_cast<uint8_t>(total == 0 ? 0 : (static_cast<uint32_t>(s) * 128) / total);
    s = static_cast<uint16_t>(total);
  });
}

kel_com_Status kel_vc_StillMerger_merge(kel_vc_StillMerger* m, kel_com_Image* frames, const int32_t* order,
                                        int32_t mergeCount) {
  if (m == NULL || frames == NULL || order == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = frameCountOf(m);
  if (mergeCount < 0 || mergeCount > n) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Every entry is checked before any score, frame or transform is read.
  const int32_t entries = mergeCount > m->addedCount ? mergeCount : m->addedCount;
  // Entries beyond mergeCount up to addedCount are checked too, since they later receive code 4; a
  // negative entry names the last frame, and with no frames every entry fails.
  for (int32_t k = 0; k < entries; ++k) {
    const int32_t idx = frameOf(m, order[k]);
    if (n < 1 || idx >= n || idx < 0) return KEL_COM_ERROR_FAILED;
  }
  // A frame the intake did not take has no work image to compare.
  for (int32_t k = 0; k < mergeCount; ++k)
    if (m->workImage[frameOf(m, order[k])].plane[0] == NULL) return KEL_COM_ERROR_BAD_STATE;
  m->mergeCount = mergeCount;
  // With nothing to merge, every added entry gets code 4 and nothing is allocated.
  if (mergeCount == 0) {
    for (int32_t k = 0; k < m->addedCount; ++k) m->mergeCode[frameOf(m, order[k])] = 4;
    return KEL_COM_OK;
  }
  const kel_com_PixelFormat format = frames[0].format;
  kel_com_Image maps[2];
  kel_com_Image_init(&maps[0], m->ctx);
  kel_com_Image_init(&maps[1], m->ctx);
  const int32_t gw = m->ghostWidth, gh = m->ghostHeight;
  kel_com_Status st = kel_com_Image_create(&maps[0], gw, gh, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&maps[1], gw, gh, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) {
    renew(&m->ghostBase, m->ctx);
    renew(&m->ghostCurrent, m->ctx);
    st = kel_com_Image_create(&m->ghostBase, gw, gh, NULL, format);
    if (st == KEL_COM_OK) st = kel_com_Image_create(&m->ghostCurrent, gw, gh, NULL, format);
  }
  if (st == KEL_COM_OK) {
    // Without cropping the canvas is the first ordered frame itself, blended in place; with
    // cropping a canvas image at the merger's size is created only when no canvas is set yet.
    if (m->params.cropToCommon == 0) {
      m->canvas = &frames[frameOf(m, order[0])];
    } else if (m->canvas == NULL) {
      renew(&m->canvasImage, m->ctx);
      st = kel_com_Image_create(&m->canvasImage, m->width, m->height, NULL, format);
      if (st == KEL_COM_OK) m->canvas = &m->canvasImage;
    }
  }
  if (st == KEL_COM_OK) {
    renew(&m->outView, m->ctx);
    st = kel_com_Image_viewRect(&m->outView, m->canvas, 0, 0, m->outWidth, m->outHeight);
  }
  double best = 0.0;
  for (int32_t k = 0; k < mergeCount; ++k) {
    const int32_t s = m->score[frameOf(m, order[k])];
    best = s > best ? s : best;
  }
  const kel_vc_StillMergerParams& p = m->params;
  // Hard cuts compare each score with the first entry's: with scoreRatio 0.8 and a first score of
  // 1000, a score of 799 gets merge code 2.
  const int32_t s0 = m->score[frameOf(m, order[0])];
  for (int32_t k = 0; st == KEL_COM_OK && k < mergeCount; ++k) {
    const int32_t idx = frameOf(m, order[k]);
    double w = 1.0;
    if (p.softWeights == 0) {
      if (m->score[idx] < p.scoreRatio * s0) {
        m->mergeCode[idx] = 2;
        continue;
      }
    } else if (best > 0.0) {
      // With every score 0 each frame weighs 1, as under the hard cut.
      w = ((m->score[idx] / best - p.scoreRatio) + 1e-9) * (1.0 / ((1.0 - p.scoreRatio) + 1e-9));
    }
    // Soft weights are (score / best - scoreRatio) / (1 - scoreRatio): with ratio 0.5 and best
    // 1000, a score of 750 weighs 0.5, while scores under ratio * best give w <= 0 and are skipped
    // here with no merge code and no examined count.
    if (!(w > 0.0)) continue;
    m->examinedCount += 1;
    // Excluded frames and frames whose transform fails the coverage check get code 1.
    if (m->excluded[idx] != 0 || !kel_vc_StillMerger_checkCoverage(m, NULL, &m->transform[idx])) {
      m->mergeCode[idx] = 1;
      continue;
    }
    // The first frame that gets this far becomes the base: its ghost copy fills ghostBase, and
    // each later frame fills ghostCurrent for comparison.
    const bool isFirst = m->mergedCount == 0;
    ghostCopy(m, isFirst ? &m->ghostBase : &m->ghostCurrent, idx);
    st = isFirst ? first(m, frames, idx, w) : later(m, frames, idx, k, w, maps);
  }
  // Added entries beyond mergeCount get code 4 only when the merge succeeded.
  if (st == KEL_COM_OK)
    for (int32_t k = mergeCount; k < m->addedCount; ++k) m->mergeCode[frameOf(m, order[k])] = 4;
  kel_com_Image_destroy(&maps[0]);
  kel_com_Image_destroy(&maps[1]);
  return st;
}

}  // extern "C"
