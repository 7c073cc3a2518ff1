// V-first semi-planar sources: the shared YUV-to-RGB row template with a
// V-first chroma reader, and the 4:2:0 planar repacking through plane views.
#include "common/image/yvu_semiplanar.h"

#include "common/image/channel_order.h"
#include "common/image/color.h"
#include "common/image/kernels_color.h"
#include "common/image/kernels_fill.h"

using namespace kel_com_image;

namespace {

using Yvu420Src = SemiPlanarSrc<1, true>;
using Yvu422Src = SemiPlanarSrc<0, true>;

void align420(kel_com_Rect* r, const kel_com_Image* dst) {
  r->x0 &= ~1;
  r->y0 &= ~1;
  if (r->x1 != dst->width) r->x1 &= ~1;
  if (r->y1 != dst->height) r->y1 &= ~1;
}

// Checks of the 4:2:0 rectangle kernels; on success *reg is the aligned
// rectangle (the whole image for a NULL rect).
kel_com_Status prepare420(const kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* rect,
                          kel_com_Rect* reg) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (src->format != KEL_COM_PF_YVU420_SEMIPLANAR) return KEL_COM_ERROR_BAD_ARGUMENT;
  *reg = rect != NULL ? *rect : kel_com_Rect{0, 0, src->width, src->height};
  if (!rectInside(*reg, src->width, src->height)) return KEL_COM_ERROR_BAD_ARGUMENT;
  align420(reg, dst);
  const int64_t w = src->width, h = src->height, pairs = (w + 1) / 2;
  if (w > 0 && h > 0 &&
      (!planeHolds(src, 0, static_cast<uint64_t>(w), h) ||
       !planeHolds(src, 1, static_cast<uint64_t>(2 * pairs), (h + 1) / 2)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

template <int Bytes>
kel_com_Status yvu420ToRgb(kel_com_Image* dst, const RgbPositions& o, const kel_com_Image* src,
                           kel_com_Rect* rect) {
  kel_com_Rect reg;
  const kel_com_Status st = prepare420(dst, src, rect, &reg);
  if (st != KEL_COM_OK) return st;
  if (src->width > 0 && src->height > 0 &&
      !planeHolds(dst, 0, static_cast<uint64_t>(Bytes) * src->width, src->height))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  yuv420Rgb7Rows<Bytes>(dst, o, src, Yvu420Src{}, reg.x0, reg.x1, reg.y0, reg.y1);
  if (rect != NULL) *rect = reg;
  return KEL_COM_OK;
}

template <int Bytes>
kel_com_Status yvu422ToRgb(kel_com_Image* dst, const RgbPositions& o, const kel_com_Image* src) {
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (src->format != KEL_COM_PF_YVU422_SEMIPLANAR) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t w = src->width, h = src->height;
  if (w == 0 || h == 0) return KEL_COM_OK;
  if (!planeHolds(src, 0, static_cast<uint64_t>(w), h) || !planeHolds(src, 1, static_cast<uint64_t>(2 * ((w + 1) / 2)), h) ||
      !planeHolds(dst, 0, static_cast<uint64_t>(Bytes * w), h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  pairedYuvToRgbRows<Bytes, YuvToRgb15>(dst, o, src, Yvu422Src{}, 0, src->width, 0, src->height, false);
  return KEL_COM_OK;
}

bool rgb888Positions(const kel_com_Image* dst, RgbPositions* o) {
  int32_t r, g, b;
  if (dst == NULL || kel_com_Image_getRgbOrder(dst, &r, &g, &b) != KEL_COM_OK) return false;
  *o = RgbPositions{r, g, b, 3};
  return true;
}
bool rgbaPositions(const kel_com_Image* dst, RgbPositions* o) {
  return dst != NULL &&
         kel_com_PixelFormat_getRgbaOrder(&o->b, &o->g, &o->r, &o->a, dst->format) == KEL_COM_OK;
}

// Local plane views of the planar kernel, released together at the end.
struct Views {
  kel_com_Image dstLuma, srcLuma, dstU, dstV, srcChroma;
  explicit Views(kel_com_MemCtx* ctx) {
    kel_com_Image* list[5] = {&dstLuma, &srcLuma, &dstU, &dstV, &srcChroma};
    for (kel_com_Image* v : list) kel_com_Image_init(v, ctx);
  }
  static kel_com_Status reset(kel_com_Image* v) { return kel_com_Image_create(v, 0, 0, NULL, KEL_COM_PF_NONE); }
  kel_com_Status destroyAll() {
    kel_com_Status st = KEL_COM_OK;
    st |= kel_com_Image_destroy(&dstLuma);
    st |= kel_com_Image_destroy(&srcLuma);
    st |= kel_com_Image_destroy(&dstU);
    st |= kel_com_Image_destroy(&dstV);
    st |= kel_com_Image_destroy(&srcChroma);
    return st;
  }
};

}  // namespace

extern "C" {

kel_com_Status kel_com_Image_convertRectYvu420SemiPlanarToRgb888(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect) {
  RgbPositions o;
  if (!rgb888Positions(dst, &o)) return dst == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_UNSUPPORTED;
  return yvu420ToRgb<3>(dst, o, src, rect);
}
kel_com_Status kel_com_Image_convertYvu420SemiPlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return kel_com_Image_convertRectYvu420SemiPlanarToRgb888(dst, src, NULL);
}
kel_com_Status kel_com_Image_convertRectYvu420SemiPlanarToRgba8888(kel_com_Image* dst,
                                                                   const kel_com_Image* src,
                                                                   kel_com_Rect* rect) {
  RgbPositions o;
  if (!rgbaPositions(dst, &o)) return dst == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_UNSUPPORTED;
  return yvu420ToRgb<4>(dst, o, src, rect);
}
kel_com_Status kel_com_Image_convertYvu420SemiPlanarToRgba8888(kel_com_Image* dst,
                                                               const kel_com_Image* src) {
  return kel_com_Image_convertRectYvu420SemiPlanarToRgba8888(dst, src, NULL);
}

kel_com_Status kel_com_Image_convertYvu422SemiPlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  RgbPositions o;
  if (!rgb888Positions(dst, &o)) return dst == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_UNSUPPORTED;
  return yvu422ToRgb<3>(dst, o, src);
}
kel_com_Status kel_com_Image_convertYvu422SemiPlanarToRgba8888(kel_com_Image* dst,
                                                               const kel_com_Image* src) {
  RgbPositions o;
  if (!rgbaPositions(dst, &o)) return dst == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_UNSUPPORTED;
  return yvu422ToRgb<4>(dst, o, src);
}

kel_com_Status kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar(kel_com_Image* dst,
                                                                       const kel_com_Image* src,
                                                                       kel_com_Rect* rect) {
  if (dst == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->format != KEL_COM_PF_YUV420_PLANAR) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Rect reg;
  kel_com_Status st = prepare420(dst, src, rect, &reg);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (w > 0 && h > 0 &&
      (!planeHolds(dst, 0, static_cast<uint64_t>(w), h) || !planeHolds(dst, 1, static_cast<uint64_t>(cw), ch) ||
       !planeHolds(dst, 2, static_cast<uint64_t>(cw), ch)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (rect != NULL) *rect = reg;
  const int32_t x0 = reg.x0, y0 = reg.y0, x1 = reg.x1, y1 = reg.y1, W = x1 - x0, H = y1 - y0;
  if (W <= 0 || H <= 0) return KEL_COM_OK;

  Views v(dst->ctx);
  if (dst->plane[0] != src->plane[0]) {
    st = kel_com_Image_viewLuma(&v.dstLuma, dst, x0, y0, W, H);
    if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(&v.srcLuma, src, x0, y0, W, H);
    if (st == KEL_COM_OK) st = kel_com_Image_copy(&v.dstLuma, &v.srcLuma);
    if (st == KEL_COM_OK) st = Views::reset(&v.dstLuma);
    if (st == KEL_COM_OK) st = Views::reset(&v.srcLuma);
  }
  if (st == KEL_COM_OK) st = kel_com_Image_viewU(&v.dstU, dst, x0, y0, W, H);
  if (st == KEL_COM_OK) st = kel_com_Image_viewV(&v.dstV, dst, x0, y0, W, H);
  if (st == KEL_COM_OK) st = kel_com_Image_viewChroma(&v.srcChroma, src, x0, y0, W, H);
  if (st == KEL_COM_OK) {
    // The views cover the whole chroma pairs of the rectangle: W / 2 by H / 2.
    for (int32_t r = 0; r < v.srcChroma.height; ++r)
      splitPairsRow(rowOf(&v.dstU, 0, r), rowOf(&v.dstV, 0, r), rowOf(&v.srcChroma, 0, r), v.srcChroma.width, 1);
    st = Views::reset(&v.dstU);
    if (st == KEL_COM_OK) st = Views::reset(&v.dstV);
    if (st == KEL_COM_OK) st = Views::reset(&v.srcChroma);
  }
  if (st == KEL_COM_OK) {
    auto pairTo = [&](int32_t crow, int32_t col) {
      const uint8_t* c = rowOf(src, 1, crow) + 2 * static_cast<ptrdiff_t>(col);
      rowOf(dst, 1, crow)[col] = c[1];
      rowOf(dst, 2, crow)[col] = c[0];
    };
    // An odd right edge: the last chroma column of every row pair.
    if (x1 & 1)
      for (int32_t y = y0; y < y1; y += 2) pairTo(y / 2, (x1 - 1) / 2);
    // An odd bottom edge: the last chroma row, its odd corner included.
    if (y1 & 1) {
      const int32_t crow = (y1 - 1) / 2;
      for (int32_t col = x0 / 2; col < (x1 & ~1) / 2; ++col) pairTo(crow, col);
      if (x1 & 1) pairTo(crow, (x1 - 1) / 2);
    }
  }
  return st | v.destroyAll();
}

}  // extern "C"
