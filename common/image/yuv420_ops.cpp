// 4:2:0 semi-planar colour jobs: R, G, B planes and the colour distance, each
// a band job over row pairs that share one chroma row. Whole groups of eight
// pixels use the 6-bit coefficients of the 16-bit lanes, the rest of a row
// offsets per chroma pair (RGB planes) or 15-bit coefficients (distance).
#include "common/image/yuv420_ops.h"


#include <algorithm>

#include "common/image/arith.h"
#include "common/image/colour_distance_rows.h"
#include "common/image/convert.h"
#include "common/image/yuv_rgb_rows.h"

namespace {

using kel_com_image::planeRow;

inline int32_t clampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Groups of eight pixels: 6-bit coefficients (89, 45, 22, 113 for 1.402,
// 0.714, 0.344, 1.772) in 16-bit lanes where a subtraction stops at 0. The
// chroma offsets are those of the exact coefficients (11485 = 64 x 1.402 x
// 128 and so on), which stored images and their readers take as the bytes of
// this conversion: grey 100 with neutral chroma gives (99, 101, 99).
inline void rgbVector(int32_t y, int32_t u, int32_t v, uint8_t* r, uint8_t* g, uint8_t* b) {
  *r = static_cast<uint8_t>(std::min(255, (std::max(64 * y + 89 * v - 11485, 0) + 32) >> 6));
  *g = static_cast<uint8_t>(std::min(255, (std::max(64 * y + 8669 - (45 * v + 22 * u), 0) + 32) >> 6));
  *b = static_cast<uint8_t>(std::min(255, (std::max(64 * y + 113 * u - 14516, 0) + 32) >> 6));
}

// The rest of a row: offsets once per chroma pair, with arithmetic shifts
// that round down (grey 100 with neutral chroma gives (98, 101, 99)).
struct ScalarOffsets {
  int32_t dR, dG, dB;
};
inline ScalarOffsets rgbOffsets(int32_t u, int32_t v) {
  return {(89 * v - 11485) >> 6, (((23396 * v + 11272 * u) >> 9) - 8669) >> 6, (113 * u - 14516) >> 6};
}

// One row from column x0 on.
void rgbPlanesRow(const kel_com_RgbPlanesBandArg* arg, int32_t y, const uint8_t* chroma, int32_t x0, int32_t w) {
  const uint8_t* luma = planeRow(arg->src, 0, y);
  uint8_t* r = planeRow(arg->r, 0, y);
  uint8_t* g = planeRow(arg->g, 0, y);
  uint8_t* b = planeRow(arg->b, 0, y);
  const int32_t vecEnd = w & ~7;
  for (int32_t x = x0; x < vecEnd; ++x) {
    const uint8_t* c = chroma + 2 * (x >> 1);
    rgbVector(luma[x], c[0], c[1], &r[x], &g[x], &b[x]);
  }
  for (int32_t x = std::max(vecEnd, x0); x < w; ++x) {
    const uint8_t* c = chroma + 2 * (x >> 1);
    const ScalarOffsets o = rgbOffsets(c[0], c[1]);
    r[x] = static_cast<uint8_t>(clampByte(luma[x] + o.dR));
    g[x] = static_cast<uint8_t>(clampByte(luma[x] - o.dG));
    b[x] = static_cast<uint8_t>(clampByte(luma[x] + o.dB));
  }
}

// Row pairs over one chroma row; the partner of an odd height's last row is
// that row itself, done once.
template <bool VFirst>
kel_com_Status distanceBand(kel_com_ColourDistanceBandArg* arg) {
  const int32_t h = arg->dst->height, w = arg->dst->width;
  const int32_t end = std::min(arg->y1, h);
  for (int32_t i = std::max(arg->y0, 0); i < end; i += 2) {
    const int32_t j = std::min(i + 1, h - 1);
    kel_com_image::colourDistanceRows(planeRow(arg->dst, 0, i), j != i ? planeRow(arg->dst, 0, j) : nullptr,
                                      planeRow(arg->a, 0, i), planeRow(arg->b, 0, i), planeRow(arg->a, 0, j),
                                      planeRow(arg->b, 0, j), planeRow(arg->a, 1, i >> 1),
                                      planeRow(arg->b, 1, i >> 1), VFirst ? 1 : 0, w);
  }
  return KEL_COM_OK;
}

kel_com_Status rgbPlanes(kel_com_ImageOps* ops, kel_com_Image* r, kel_com_Image* g, kel_com_Image* b,
                         const kel_com_Image* src) {
  const int32_t h = src->width > 0 ? src->height : 0;
  const kel_com_RgbPlanesBandArg proto{r, g, b, src, 0, 0};
  return kel_com_image::runBands<kel_com_RgbPlanesBandArg, kel_com_RgbPlanesBand_yuv420sp>(
      ops ? ops->pool : nullptr, proto, h, kel_com_image::conversionBandHeight(h),
      [](kel_com_RgbPlanesBandArg* a, int32_t y0, int32_t y1) {
        a->y0 = y0;
        a->y1 = y1;
      });
}

}  // namespace

namespace kel_com_image {

void colourDistance(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                    const kel_com_Image* b, bool vFirst) {
  const int32_t h = dst->width > 0 ? dst->height : 0;
  const kel_com_ColourDistanceBandArg proto{ops, 0, 0, dst, a, b};
  auto setRows = [](kel_com_ColourDistanceBandArg* arg, int32_t y0, int32_t y1) {
    arg->y0 = y0;
    arg->y1 = y1;
  };
  kel_com_ThreadPool* pool = ops ? ops->pool : nullptr;
  if (vFirst)
    runBands<kel_com_ColourDistanceBandArg, kel_com_ColourDistanceBand_vFirst>(pool, proto, h,
                                                                              quarterBandHeight(h), setRows);
  else
    runBands<kel_com_ColourDistanceBandArg, kel_com_ColourDistanceBand_uFirst>(pool, proto, h,
                                                                              quarterBandHeight(h), setRows);
}

}  // namespace kel_com_image

extern "C" {

// Row pairs share a chroma row; the partner row of an odd height's last row
// does not exist and is not written.
kel_com_Status kel_com_RgbPlanesBand_yuv420sp(kel_com_RgbPlanesBandArg* arg) {
  const int32_t w = arg->src->width;
  for (int32_t i = arg->y0; i < arg->y1; i += 2) {
    const uint8_t* chroma = planeRow(arg->src, 1, i >> 1);
    const bool two = i + 1 < arg->y1;
    // The groups of eight go to the vector rows first, both rows at once.
    int32_t done = 0;
    if (w >= 8) {
      uint8_t* const p0[3] = {planeRow(arg->r, 0, i), planeRow(arg->g, 0, i), planeRow(arg->b, 0, i)};
      uint8_t* p1[3] = {nullptr, nullptr, nullptr};
      if (two) p1[0] = planeRow(arg->r, 0, i + 1), p1[1] = planeRow(arg->g, 0, i + 1), p1[2] = planeRow(arg->b, 0, i + 1);
      done = kel_com_image::rgbPlanes6Rows(chroma, planeRow(arg->src, 0, i), two ? planeRow(arg->src, 0, i + 1) : nullptr,
                                           p0, p1, w & ~7);
    }
    rgbPlanesRow(arg, i, chroma, done, w);
    if (two) rgbPlanesRow(arg, i + 1, chroma, done, w);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_ColourDistanceBand_uFirst(kel_com_ColourDistanceBandArg* arg) {
  return distanceBand<false>(arg);
}
kel_com_Status kel_com_ColourDistanceBand_vFirst(kel_com_ColourDistanceBandArg* arg) {
  return distanceBand<true>(arg);
}

// The conversion band jobs of the U-first half of the shared table, in bands
// of an even eighth of the height (at least 2 rows).
kel_com_Status kel_com_ImageOps_convertYuv420SemiPlanarToRgb(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  if (dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  int index;
  switch (dst->format) {
    case KEL_COM_PF_RGB888: index = 0; break;
    case KEL_COM_PF_BGR888: index = 1; break;
    case KEL_COM_PF_RGBA8888: index = 2; break;
    case KEL_COM_PF_BGRA8888: index = 7; break;
    case KEL_COM_PF_ARGB8888: index = 8; break;
    default: return KEL_COM_ERROR_UNSUPPORTED;
  }
  kel_com_ThreadPool* pool = ops ? ops->pool : nullptr;
  const int32_t h = dst->width > 0 ? dst->height : 0;
  if (h < 1) return pool ? kel_com_ThreadPool_wait(pool) : KEL_COM_OK;
  // A source smaller than the destination, or without its planes, would be
  // read past its end.
  if (src->width < dst->width || src->height < dst->height || !src->plane[0] || !src->plane[1] || !dst->plane[0])
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t b = kel_com_image::conversionBandHeight(h);
  kel_com_ConvertBandArg args[kel_com_image::kMaxBands];
  int32_t count = 0;
  for (int32_t y = 0; y < h && count < kel_com_image::kMaxBands; y += b)
    args[count++] = kel_com_ConvertBandArg{dst, src, y, std::min(y + b, h)};
  kel_com_Status st = KEL_COM_OK;
  kel_com_image::runBandJobs(pool, ops ? ops->ctx : nullptr, kel_com_ConvertBand_yuv420spToRgbTable[index], args,
                             sizeof(args[0]), count, &st);
  return st;
}

kel_com_Status kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(kel_com_ImageOps* ops,
                                                                   kel_com_Image* r, kel_com_Image* g,
                                                                   kel_com_Image* b,
                                                                   const kel_com_Image* src) {
  if (r == nullptr || g == nullptr || b == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (src->format != KEL_COM_PF_YUV420_SEMIPLANAR) return KEL_COM_ERROR_UNSUPPORTED;
  return rgbPlanes(ops, r, g, b, src);
}

kel_com_Status kel_com_ImageOps_convertToRgbPlanes(kel_com_ImageOps* ops, kel_com_Image* r,
                                                   kel_com_Image* g, kel_com_Image* b,
                                                   const kel_com_Image* src) {
  if (r == nullptr || g == nullptr || b == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return rgbPlanes(ops, r, g, b, src);
}

}  // extern "C"
