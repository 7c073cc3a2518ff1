// The merger's strength-steered noise reduction: luma selective means,
// impulse and dark-speck suppression, the luma-guided chroma filter, their
// row entry points, and the in-place tile passes chained into a wavefront
// task graph.
#ifndef KEL_ENGINE_MERGER_DENOISE_H
#define KEL_ENGINE_MERGER_DENOISE_H

#include <stdint.h>

#include <atomic>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"

extern "C" {

#define KEL_VC_DENOISE_TILES 20

// floor(32768 / n), entry 0 = 0: all 256 low bytes, then all high bytes.
extern const uint8_t kel_vc_Denoise_reciprocal[512];

typedef struct kel_vc_DenoiseStrengths {
  double luma;
  double chromaU;
  double chromaV;
} kel_vc_DenoiseStrengths;

typedef struct kel_vc_DenoiseTileGrid {
  kel_com_Image* image;
  kel_com_Image* map;
  int32_t xBounds[KEL_VC_DENOISE_TILES + 1];
  int32_t yBounds[KEL_VC_DENOISE_TILES + 1];
} kel_vc_DenoiseTileGrid;

typedef struct kel_vc_DenoiseSpeckJob {
  int32_t column, row;
  int32_t strength;
  int32_t border;
  kel_vc_DenoiseTileGrid* grid;
} kel_vc_DenoiseSpeckJob;

typedef struct kel_vc_DenoiseLumaTileJob {
  int32_t column, row;
  int32_t strength;
  int32_t border;
  int32_t centreWeight;
  kel_vc_DenoiseTileGrid* grid;
} kel_vc_DenoiseLumaTileJob;

typedef struct kel_vc_DenoiseChromaTileJob {
  int32_t column, row;
  int32_t border;
  int32_t strengthU, strengthV;
  kel_vc_DenoiseTileGrid* grid;
} kel_vc_DenoiseChromaTileJob;

typedef struct kel_vc_DenoiseLumaRowJob {
  int32_t strength;
  kel_com_Image* src;
  kel_com_Image* dst;
  kel_com_Image* map;
  int32_t centreWeight;
} kel_vc_DenoiseLumaRowJob;

typedef struct kel_vc_DenoiseImpulseRowJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  kel_com_Image* map;
  uint8_t strength;
} kel_vc_DenoiseImpulseRowJob;

typedef struct kel_vc_DenoiseChromaRowJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  kel_com_Image* halfLuma;
  kel_com_Image* map;
  int32_t strengthU, strengthV;
} kel_vc_DenoiseChromaRowJob;

// The per-row and per-tile filters; the tile filters ignore the item index.
kel_com_Status kel_vc_MergeDenoise_lumaRowBinomial(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_lumaRowRing12(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_lumaRowRing16(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_lumaRowRing24(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_impulseRow(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_chromaRow(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_speckTile(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_lumaTileBinomial(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_lumaTileRing12(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_lumaTileRing16(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_lumaTileRing24(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_chromaTileA(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_chromaTileB(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeDenoise_chromaTileC(void* job, int32_t item, kel_com_TaskThreadCtx* tctx);

// Tile column or row bounds of a size: 21 values.
void kel_vc_MergeDenoise_tileBounds(int32_t* bounds, int32_t size);

// Images of one size (dst apart from src), the map UINT8 of that size; a
// centreWeight outside 0..104 or a mismatched image is refused (0x80000001)
// untouched. Samples outside the image take the nearest edge pixel.
kel_com_Status kel_vc_MergeDenoise_lumaRows(kel_com_TaskScheduler* scheduler, kel_com_Image* dst, kel_com_Image* src,
                                            kel_com_Image* map, int32_t mode, int32_t centreWeight, double strength);
kel_com_Status kel_vc_MergeDenoise_impulseRows(kel_com_TaskScheduler* scheduler, kel_com_Image* dst,
                                               kel_com_Image* src, kel_com_Image* map, double strength);
// halfLuma: UINT8, one row per chroma row ((h + 1) / 2) and at least
// (w + 1) / 2 columns.
kel_com_Status kel_vc_MergeDenoise_chromaRows(kel_com_TaskScheduler* scheduler, kel_com_Image* dst, kel_com_Image* src,
                                              kel_com_Image* halfLuma, kel_com_Image* map, double strengthU,
                                              double strengthV);
// In place on a 4:2:0 semi-planar image. Images under 960 pixels on a side
// run their tiles in the caller, in submission order: their tile bands are
// narrower than the filters' reach. A centreWeight outside 0..104 (with
// luma passes) or a mismatched map is refused (0x80000001) untouched.
kel_com_Status kel_vc_MergeDenoise_tilePasses(kel_com_TaskScheduler* scheduler, kel_com_MemCtx* ctx,
                                              kel_com_Image* image, kel_com_Image* map, int32_t speckStrength,
                                              const int32_t* modes, int32_t lumaPasses, int32_t centreWeight,
                                              int32_t chromaPasses, const kel_vc_DenoiseStrengths* strengths);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_DENOISE_H
