// Luma extraction: the dispatcher and one thin entry per layout family over
// the shared frame of kernels_luma.h.
#include "common/image/channel_order.h"
#include "common/image/format_kernels.h"
#include "common/image/kernels_luma.h"

using namespace kel_com_image;

namespace {

// Checks, creation of dst, then the family check (which, as for every luma
// kernel, comes after dst exists), then the rows.
// bytesPerPixel/pixelsPerGroup: the source row bytes the sampler reads per
// pixel; a source whose plane 0 is narrower than the rectangle needs (an image
// of another family handed to a family kernel) is refused before dst changes.
template <class Sampler, bool Basic = false>
kel_com_Status extract(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* rect,
                       int32_t step, const Sampler& s, int bytesPerGroup, int pixelsPerGroup = 1,
                       bool familyOk = true, int32_t x0 = -1) {
  kel_com_Status st = lumaCheck(dst, src, rect, step);
  if (st != KEL_COM_OK) return st;
  const int64_t groups = (int64_t{rect->x1} + pixelsPerGroup - 1) / pixelsPerGroup;
  if (familyOk && rect->x1 > rect->x0 && rect->y1 > rect->y0 &&
      !planeHolds(src, 0, static_cast<uint64_t>(groups * bytesPerGroup), rect->y1))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  st = lumaCreate(dst, rect, step);
  if (st != KEL_COM_OK) return st;
  if (!familyOk) return KEL_COM_ERROR_BAD_ARGUMENT;
  lumaRows<Sampler, Basic>(dst, src, x0 < 0 ? rect->x0 : x0, rect->y0, step, s);
  return KEL_COM_OK;
}

kel_com_Status extractUint8(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* rect,
                            int32_t step) {
  return extract(dst, src, rect, step, LumaPlane8{}, 1);
}

kel_com_Status extractUint16(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* rect,
                             int32_t step) {
  return extract(dst, src, rect, step, LumaPlane16{}, 2);
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Image_extractLumaRgb565(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Rect* rect, int32_t step) {
  return extract(dst, src, rect, step, LumaRgb565Green{}, 2);
}

kel_com_Status kel_com_Image_extractLumaRgb888(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Rect* rect, int32_t step) {
  return extract(dst, src, rect, step, LumaByteOf<3>{1}, 3);
}

kel_com_Status kel_com_Image_extractLumaRgba8888(kel_com_Image* dst, const kel_com_Image* src,
                                                 const kel_com_Rect* rect, int32_t step) {
  int32_t b = 0, g = 1, r = 2, a = 3;  // BGRA8888 for a format outside the orders
  if (src != NULL) (void)kel_com_PixelFormat_getRgbaOrder(&b, &g, &r, &a, src->format);
  return extract(dst, src, rect, step, LumaByteOf<4>{g}, 4);
}

kel_com_Status kel_com_Image_extractLumaYuv422Packed(kel_com_Image* dst, const kel_com_Image* src,
                                                     const kel_com_Rect* rect, int32_t step) {
  int32_t y0 = 0, y1 = 2, u = 1, v = 3;
  const bool ok = src != NULL &&
                  kel_com_PixelFormat_getYuv422Order(&y0, &y1, &u, &v, src->format) == KEL_COM_OK;
  // Blocks start on a macro-pixel: x0 rounded down to even.
  const int32_t x0 = rect != NULL ? (rect->x0 & ~1) : 0;
  return extract(dst, src, rect, step, LumaYuv422Packed{y0, y1}, 4, 2, ok, x0);
}

kel_com_Status kel_com_Image_extractLumaPlane8(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Rect* rect, int32_t step) {
  return extract(dst, src, rect, step, LumaPlane8{}, 1);
}

kel_com_Status kel_com_Image_extractLumaYuv444Packed(kel_com_Image* dst, const kel_com_Image* src,
                                                     const kel_com_Rect* rect, int32_t step) {
  int32_t y = 0, u = 1, v = 2;
  const bool ok =
      src != NULL && kel_com_PixelFormat_getYuv444Order(&y, &u, &v, src->format) == KEL_COM_OK;
  return extract(dst, src, rect, step, LumaByteOf<3>{y}, 3, 1, ok);
}

kel_com_Status kel_com_Image_extractLumaPlane8Basic(kel_com_Image* dst, const kel_com_Image* src,
                                                    const kel_com_Rect* rect, int32_t step) {
  return extract<LumaPlane8, true>(dst, src, rect, step, LumaPlane8{}, 1);
}

kel_com_Status kel_com_Image_extractLuma(kel_com_Image* dst, const kel_com_Image* src,
                                         const kel_com_Rect* rect, int32_t step) {
  if (step <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t f = src->format;
  if (f == KEL_COM_PF_UINT8) return extractUint8(dst, src, rect, step);
  if (f == KEL_COM_PF_UINT16) return extractUint16(dst, src, rect, step);
  if (f == KEL_COM_PF_RGB565) return kel_com_Image_extractLumaRgb565(dst, src, rect, step);
  if (f == KEL_COM_PF_RGB888) return kel_com_Image_extractLumaRgb888(dst, src, rect, step);
  if (isRgba8888(f)) return kel_com_Image_extractLumaRgba8888(dst, src, rect, step);
  if (isYuv444Packed(f)) return kel_com_Image_extractLumaYuv444Packed(dst, src, rect, step);
  if (f == KEL_COM_PF_YUV444_PLANAR || (f >= KEL_COM_PF_YUV422_PLANAR && f <= KEL_COM_PF_YVU420_SEMIPLANAR))
    return kel_com_Image_extractLumaPlane8(dst, src, rect, step);
  if (isYuv422Packed(f)) return kel_com_Image_extractLumaYuv422Packed(dst, src, rect, step);
  // The 10-bit semi-planar and Bayer layouts get their kernels with their
  // own families; until then they are refused like every other layout.
  return KEL_COM_ERROR_UNSUPPORTED;
}

}  // extern "C"
