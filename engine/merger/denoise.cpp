// Entry points of the merger's noise reduction: the row passes through the
// runtime's parallel-for, and the tile passes as a wavefront task graph of
// 400 tiles per pass.
#include "engine/merger/denoise.h"

#include "common/base/arm_semantics.h"
#include "engine/merger/denoise_filters.h"

using namespace kel_vc_merger;

namespace {

// 400 tiles per pass, 20 by 20.
constexpr int32_t kTiles = KEL_VC_DENOISE_TILES * KEL_VC_DENOISE_TILES;

template <kel_com_TaskSerial1Fn F>
constexpr kel_com_TaskDesc rowDesc() {
  // Row passes hand out one item per image row through dispatchRows.
  return {dispatchRows<F>, KEL_COM_TASK_SERIAL(F), 1};
}

// A tile task runs its filter once.
template <kel_com_TaskSerial1Fn F>
kel_com_Status once(void* arg, kel_com_TaskThreadCtx* tctx) {
  // Item 0 is passed; the tile filters ignore it.
  return F(arg, 0, tctx);
}
template <kel_com_TaskSerial1Fn F>
constexpr kel_com_TaskDesc tileDesc() {
  // A tile pass submits each tile as a single task that runs its filter once.
  return {kel_com_Task_singleBatch<once<F>>, KEL_COM_TASK_SERIAL(once<F>), 0};
}

bool bytePlane(const kel_com_Image* img) {
  return hasPixels(img) && (img->format == KEL_COM_PF_UINT8 || isNv(img->format));
}
bool sameSize(const kel_com_Image* a, const kel_com_Image* b) {
  return a->width == b->width && a->height == b->height;
}
bool lumaArgs(const kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* map) {
  // dst must not share src's luma plane, as the row passes write dst while reading src.
  return bytePlane(dst) && bytePlane(src) && hasPixels(map) && map->format == KEL_COM_PF_UINT8 &&
         sameSize(dst, src) && sameSize(map, src) && dst->plane[0] != src->plane[0];
}

}  // namespace

extern "C" {

void kel_vc_MergeDenoise_tileBounds(int32_t* bounds, int32_t s) {
  for (int32_t k = -1; k <= 18; ++k) {
    // Edges for k = -1 .. 18 run from 48 in steps of (s - 96) / 18, rounded down to multiples of
    // 16 and clamped to [0, s]. E.g. s = 1920: 0, 48, 144, 240, ..., 1872, then 1920, so the outer
    // tiles are 48 wide.
    const int32_t v = ((s - 96) * k / 18 + 48) & ~15;
    bounds[k + 1] = v < 0 ? 0 : (v > s ? s : v);
  }
  // The last edge is always the full size.
  bounds[KEL_VC_DENOISE_TILES] = s;
}

kel_com_Status kel_vc_MergeDenoise_lumaRows(kel_com_TaskScheduler* scheduler, kel_com_Image* dst, kel_com_Image* src,
                                            kel_com_Image* map, int32_t mode, int32_t centreWeight, double strength) {
  static const kel_com_TaskDesc descs[4] = {
      rowDesc<kel_vc_MergeDenoise_lumaRowBinomial>(), rowDesc<kel_vc_MergeDenoise_lumaRowRing12>(),
      rowDesc<kel_vc_MergeDenoise_lumaRowRing16>(), rowDesc<kel_vc_MergeDenoise_lumaRowRing24>()};
  // Sums of more than 255 weights would index past the reciprocals.
  if (!lumaArgs(dst, src, map) || centreWeight < 0 || centreWeight > 104) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_DenoiseLumaRowJob job = {byteStrength(strength), src, dst, map, centreWeight};
  // Modes 0 and 1 share the binomial filter; any mode outside 0..3, negative ones included, takes
  // ring24.
  const int32_t k = mode == 0 || mode == 1 ? 0 : (mode == 2 ? 1 : (mode == 3 ? 2 : 3));
  return kel_com_Task_parallelFor(scheduler, &descs[k], &job, dst->height);
}

kel_com_Status kel_vc_MergeDenoise_impulseRows(kel_com_TaskScheduler* scheduler, kel_com_Image* dst,
                                               kel_com_Image* src, kel_com_Image* map, double strength) {
  static const kel_com_TaskDesc desc = rowDesc<kel_vc_MergeDenoise_impulseRow>();
  if (!lumaArgs(dst, src, map)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Non-positive strengths give 0, and only the low byte of the converted value is kept, so 300
  // becomes 44.
  const int32_t s = strength > 0.0 ? kel_com_Arm_doubleToInt32(strength) : 0;
  kel_vc_DenoiseImpulseRowJob job = {dst, src, map, static_cast<uint8_t>(s & 255)};
  return kel_com_Task_parallelFor(scheduler, &desc, &job, dst->height);
}

kel_com_Status kel_vc_MergeDenoise_chromaRows(kel_com_TaskScheduler* scheduler, kel_com_Image* dst, kel_com_Image* src,
                                              kel_com_Image* halfLuma, kel_com_Image* map, double strengthU,
                                              double strengthV) {
  static const kel_com_TaskDesc desc = rowDesc<kel_vc_MergeDenoise_chromaRow>();
  if (!hasPixels(dst) || !hasPixels(src) || !hasChroma(dst) || !hasChroma(src) || !sameSize(dst, src) ||
      dst->plane[1] == src->plane[1] || !hasPixels(map) || map->format != KEL_COM_PF_UINT8 || !sameSize(map, src) ||
      !hasPixels(halfLuma) || halfLuma->format != KEL_COM_PF_UINT8)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // One guide row per chroma row, and a guide column under every chroma pixel.
  if (halfLuma->height != (src->height + 1) / 2 || halfLuma->width < (src->width + 1) / 2)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Chroma strengths are scaled by 8 before the byte conversion.
  kel_vc_DenoiseChromaRowJob job = {dst, src, halfLuma, map, byteStrength(8.0 * strengthU), byteStrength(8.0 * strengthV)};
  // One item per chroma row.
  return kel_com_Task_parallelFor(scheduler, &desc, &job, halfLuma->height);
}

kel_com_Status kel_vc_MergeDenoise_tilePasses(kel_com_TaskScheduler* scheduler, kel_com_MemCtx*, kel_com_Image* image,
                                              kel_com_Image* map, int32_t speckStrength, const int32_t* modes,
                                              int32_t lumaPasses, int32_t centreWeight, int32_t chromaPasses,
                                              const kel_vc_DenoiseStrengths* strengths) {
  static const kel_com_TaskDesc speckDesc = tileDesc<kel_vc_MergeDenoise_speckTile>();
  static const kel_com_TaskDesc lumaDescs[4] = {
      tileDesc<kel_vc_MergeDenoise_lumaTileBinomial>(), tileDesc<kel_vc_MergeDenoise_lumaTileRing12>(),
      tileDesc<kel_vc_MergeDenoise_lumaTileRing16>(), tileDesc<kel_vc_MergeDenoise_lumaTileRing24>()};
  static const kel_com_TaskDesc chromaDescs[3] = {tileDesc<kel_vc_MergeDenoise_chromaTileC>(),
                                                  tileDesc<kel_vc_MergeDenoise_chromaTileA>(),
                                                  tileDesc<kel_vc_MergeDenoise_chromaTileB>()};
  // Negative pass counts mean no passes.
  if (lumaPasses < 0) lumaPasses = 0;
  if (chromaPasses < 0) chromaPasses = 0;
  if (!hasPixels(image) || !hasChroma(image) || !hasPixels(map) || map->format != KEL_COM_PF_UINT8 ||
      !sameSize(map, image) || strengths == NULL || (lumaPasses > 0 && modes == NULL) ||
      (lumaPasses > 0 && (centreWeight < 0 || centreWeight > 104)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Narrower bands than the filters' reach: tiles that may run together
  // would touch the same pixels.
  if (image->width < 960 || image->height < 960) scheduler = NULL;
  // This count includes luma passes whose mode is later skipped, so the handle array may have
  // spare room; it is never sized 0.
  const int32_t passes = (speckStrength != 0 ? 1 : 0) + lumaPasses + chromaPasses;
  kel_vc_DenoiseSpeckJob* speck =
      static_cast<kel_vc_DenoiseSpeckJob*>(kel_com_Mem_malloc(NULL, sizeof(kel_vc_DenoiseSpeckJob) * kTiles));
  kel_vc_DenoiseLumaTileJob* luma =
      static_cast<kel_vc_DenoiseLumaTileJob*>(kel_com_Mem_malloc(NULL, sizeof(kel_vc_DenoiseLumaTileJob) * kTiles));
  kel_vc_DenoiseChromaTileJob* chroma = static_cast<kel_vc_DenoiseChromaTileJob*>(
      kel_com_Mem_malloc(NULL, sizeof(kel_vc_DenoiseChromaTileJob) * kTiles));
  kel_com_TaskHandle* handles = static_cast<kel_com_TaskHandle*>(
      kel_com_Mem_malloc(NULL, sizeof(kel_com_TaskHandle) * kTiles * (passes > 0 ? passes : 1)));
  kel_com_Status result = KEL_COM_OK;
  auto freeAll = [&]() {
    kel_com_Mem_free(NULL, speck);
    kel_com_Mem_free(NULL, luma);
    kel_com_Mem_free(NULL, chroma);
    kel_com_Mem_free(NULL, handles);
  };
  // Only a missing handle array aborts here; a missing job array fails just the passes that use
  // it, inside submitPass.
  if (handles == NULL) {
    freeAll();
    return KEL_COM_ERROR_NO_MEMORY;
  }
  kel_vc_DenoiseTileGrid grid;
  grid.image = image, grid.map = map;
  kel_vc_MergeDenoise_tileBounds(grid.xBounds, image->width);
  kel_vc_MergeDenoise_tileBounds(grid.yBounds, image->height);
  const int32_t lumaStrength = byteStrength(strengths->luma);
  const int32_t su = byteStrength(strengths->chromaU), sv = byteStrength(strengths->chromaV);
  for (int32_t r = 0; r < KEL_VC_DENOISE_TILES; ++r)
    for (int32_t c = 0; c < KEL_VC_DENOISE_TILES; ++c) {
      // Tiles on the outer ring are flagged as border.
      const int32_t i = r * KEL_VC_DENOISE_TILES + c, border = r == 0 || c == 0 || r == 19 || c == 19;
      if (speck) speck[i] = {c, r, speckStrength, border, &grid};
      if (luma) luma[i] = {c, r, lumaStrength, border, centreWeight, &grid};
      if (chroma) chroma[i] = {c, r, border, su, sv, &grid};
    }

  int32_t t = 0;
  bool stop = false;
  // One pass: 400 tiles row by row, each after its left and upper-right
  // neighbours and after the previous pass's tile below and to the right.
  auto submitPass = [&](const kel_com_TaskDesc* desc, void* jobs, size_t jobBytes) {
    if (jobs == NULL) {
      result |= KEL_COM_ERROR_NO_MEMORY;
      stop = true;
      return;
    }
    for (int32_t r = 0; r < KEL_VC_DENOISE_TILES && !stop; ++r)
      for (int32_t c = 0; c < KEL_VC_DENOISE_TILES && !stop; ++c) {
        kel_com_TaskHandle deps[3];
        int32_t n = 0;
        // The previous pass's tile one down and one right, clamped at the last row and column: t -
        // 400 is the same tile, +20 the row below, +1 the next column. E.g. tile (2, 5) of the
        // second pass, t = 445, waits on 66 = previous (3, 6), 444 = (2, 4) and 426 = (1, 6).
        if (t >= kTiles) deps[n++] = handles[t - kTiles + 20 * (r < 19 ? 1 : 0) + (c < 19 ? 1 : 0)];
        if (c > 0) deps[n++] = handles[t - 1];
        if (r > 0 && c < 19) deps[n++] = handles[t - 19];
        // Cleared before submitting; t advances only on success, so the wait and release below
        // cover exactly the submitted tasks.
        handles[t] = 0;
        void* job = static_cast<uint8_t*>(jobs) + jobBytes * (r * KEL_VC_DENOISE_TILES + c);
        const kel_com_Status st = kel_com_Task_submitSingle(scheduler, desc, job, n, deps, &handles[t]);
        // Statuses are OR-combined, so the result is nonzero if any step failed.
        result |= st;
        if (st != KEL_COM_OK) {
          stop = true;
        } else {
          ++t;
        }
      }
  };
  // Order is the speck pass, the luma passes, then the chroma passes; each pass chains to the one
  // before through t - 400, which holds because every completed pass adds exactly 400 to t.
  if (speckStrength != 0) submitPass(&speckDesc, speck, sizeof *speck);
  for (int32_t p = 0; p < lumaPasses && !stop; ++p) {
    const int32_t mode = modes[p];
    if (mode < 0 || mode > 4) continue;  // no task, no handle
    // Here modes 0 and 1 take binomial, 2 ring12, 3 ring16, 4 ring24.
    submitPass(&lumaDescs[mode <= 1 ? 0 : mode - 1], luma, sizeof *luma);
  }
  for (int32_t p = 0; p < chromaPasses && !stop; ++p) {
    // Chroma passes cycle C, A, B for the first six, then stay on C.
    const int32_t k = p >= 6 ? 0 : p % 3;
    submitPass(&chromaDescs[k], chroma, sizeof *chroma);
  }
  if (t > 0) {
    // The jobs must outlive every task that may still run.
    kel_com_Status st;
    // Waiting repeats until it succeeds or reports a bad argument.
    do {
      st = kel_com_Task_wait(scheduler, t, handles);
      result |= st;
    } while (st != KEL_COM_OK && st != KEL_COM_ERROR_BAD_ARGUMENT);
    // Every submitted handle is released, even after failures.
    for (int32_t i = 0; i < t; ++i) result |= kel_com_Task_release(scheduler, handles[i]);
  }
  freeAll();
  return result;
}

}  // extern "C"
