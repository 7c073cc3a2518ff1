// Channel-order lookups over the constant tables of channel_order.h.
#include "common/image/channel_order.h"

#include <stddef.h>

using namespace kel_com_image;

extern "C" {

kel_com_Status kel_com_PixelFormat_getRgbaOrder(int32_t* b, int32_t* g, int32_t* r, int32_t* a,
                                                kel_com_PixelFormat format) {
  if (!isRgba8888(format)) return KEL_COM_ERROR_UNSUPPORTED;
  const RgbaOrder& o = kRgbaOrders[format - 11];
  *b = o.b;
  *g = o.g;
  *r = o.r;
  *a = o.a;
  return KEL_COM_OK;
}

kel_com_Status kel_com_PixelFormat_getYuv422Order(int32_t* y0, int32_t* y1, int32_t* u, int32_t* v,
                                                  kel_com_PixelFormat format) {
  if (!isYuv422Packed(format)) return KEL_COM_ERROR_UNSUPPORTED;
  const Yuv422Order& o = kYuv422Orders[format - 36];
  *y0 = o.y0;
  *y1 = o.y1;
  *u = o.u;
  *v = o.v;
  return KEL_COM_OK;
}

kel_com_Status kel_com_PixelFormat_getYuv444Order(int32_t* y, int32_t* u, int32_t* v,
                                                  kel_com_PixelFormat format) {
  if (!isYuv444Packed(format)) return KEL_COM_ERROR_UNSUPPORTED;
  const Yuv444Order& o = kYuv444Orders[format - 29];
  *y = o.y;
  *u = o.u;
  *v = o.v;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_getRgbOrder(const kel_com_Image* img, int32_t* r, int32_t* g,
                                         int32_t* b) {
  const int32_t f = img != NULL ? img->format : KEL_COM_PF_NONE;
  if (f == KEL_COM_PF_RGB888 || f == KEL_COM_PF_BGR888) {
    const bool rgb = f == KEL_COM_PF_RGB888;
    *r = rgb ? 0 : 2;
    *g = 1;
    *b = rgb ? 2 : 0;
    return KEL_COM_OK;
  }
  *r = *g = *b = 0;
  return KEL_COM_ERROR_UNSUPPORTED;
}

kel_com_Status kel_com_PixelFormat_getRgba32fOrder(int32_t* r, int32_t* g, int32_t* b, int32_t* a,
                                                   kel_com_PixelFormat format) {
  if (!isRgba32f(format)) {
    *r = *g = *b = *a = 0;
    return KEL_COM_ERROR_UNSUPPORTED;
  }
  const Rgba32fOrder& o = kRgba32fOrders[format - 25];
  *r = o.r;
  *g = o.g;
  *b = o.b;
  *a = o.a;
  return KEL_COM_OK;
}

}  // extern "C"
