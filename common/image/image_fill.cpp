// Fills of every layout family: thin entries over the one pattern-fill shape.
#include <string.h>

#include "common/base/float_bits.h"
#include "common/image/format_kernels.h"
#include "common/image/kernels_fill.h"
#include "common/image/pixel_format.h"

using namespace kel_com_image;

namespace {

bool room(const kel_com_Image* img, int p, uint64_t bytes, int64_t rows) {
  return planeHolds(img, p, bytes, rows);
}

template <int N>
struct Pattern {
  uint8_t b[N];
};

// One plane: `count` copies of the pattern in each of `rows` rows.
template <int N>
kel_com_Status fill1(kel_com_Image* img, int p, int64_t count, int64_t rows, const Pattern<N>& pat) {
  if (!room(img, p, static_cast<uint64_t>(count) * N, rows)) return KEL_COM_ERROR_BAD_ARGUMENT;
  fillPlane<N>(img->plane[p], img->stride[p], static_cast<int32_t>(rows), count, pat.b);
  return KEL_COM_OK;
}

uint8_t lo8(int32_t v) { return static_cast<uint8_t>(v); }
int64_t half(int32_t n) { return (static_cast<int64_t>(n) + 1) / 2; }

Pattern<2> le16(uint32_t v) { return Pattern<2>{{lo8(v), lo8(v >> 8)}}; }
Pattern<4> le32(uint32_t v) { return Pattern<4>{{lo8(v), lo8(v >> 8), lo8(v >> 16), lo8(v >> 24)}}; }

// Luma plane plus chroma planes with their own row and sample counts; every
// plane is checked before the first is written, so a refused fill writes nothing.
template <int NC>
kel_com_Status fillYuv(kel_com_Image* img, int32_t y, int chromaPlanes, int64_t chromaCount,
                       int64_t chromaRows, const Pattern<NC>* chroma) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!room(img, 0, img->width, img->height)) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int c = 0; c < chromaPlanes; ++c)
    if (!room(img, 1 + c, static_cast<uint64_t>(chromaCount) * NC, chromaRows))
      return KEL_COM_ERROR_BAD_ARGUMENT;
  fill1<1>(img, 0, img->width, img->height, Pattern<1>{{lo8(y)}});
  for (int c = 0; c < chromaPlanes; ++c) fill1<NC>(img, 1 + c, chromaCount, chromaRows, chroma[c]);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Image_fillUint8(kel_com_Image* img, int32_t value) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<1>(img, 0, img->width, img->height, Pattern<1>{{lo8(value)}});
}

kel_com_Status kel_com_Image_fillUint16(kel_com_Image* img, int32_t value) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<2>(img, 0, img->width, img->height, le16(static_cast<uint32_t>(value)));
}

kel_com_Status kel_com_Image_fillUint88(kel_com_Image* img, int32_t a, int32_t b) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<2>(img, 0, img->width, img->height, Pattern<2>{{lo8(a), lo8(b)}});
}

kel_com_Status kel_com_Image_fillUint1616(kel_com_Image* img, int32_t a, int32_t b) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const uint32_t v = (static_cast<uint32_t>(a) & 0xFFFFu) | static_cast<uint32_t>(b) << 16;
  return fill1<4>(img, 0, img->width, img->height, le32(v));
}

kel_com_Status kel_com_Image_fillRgba32f(kel_com_Image* img, float r, float g, float b, float a) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t pr, pg, pb, pa;
  if (kel_com_PixelFormat_getRgba32fOrder(&pr, &pg, &pb, &pa, img->format) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  Pattern<16> pat;
  const float v[4] = {r, g, b, a};
  const int32_t at[4] = {pr, pg, pb, pa};
  for (int k = 0; k < 4; ++k) memcpy(pat.b + 4 * at[k], &v[k], 4);
  return fill1<16>(img, 0, img->width, img->height, pat);
}

kel_com_Status kel_com_Image_fillFloat(kel_com_Image* img, float value) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<4>(img, 0, img->width, img->height, le32(kel_com_floatBits(value)));
}

kel_com_Status kel_com_Image_fillInt16(kel_com_Image* img, int32_t value) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<2>(img, 0, img->width, img->height, le16(static_cast<uint32_t>(value)));
}

kel_com_Status kel_com_Image_fillInt32(kel_com_Image* img, int32_t value) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<4>(img, 0, img->width, img->height, le32(static_cast<uint32_t>(value)));
}

kel_com_Status kel_com_Image_fillRgb10bPacked(kel_com_Image* img, int32_t b, int32_t g, int32_t r) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const uint32_t w = ((static_cast<uint32_t>(b) << 2) & 0xFFFu) |
                     ((static_cast<uint32_t>(g) << 12) & 0x3FFFFFu) | (static_cast<uint32_t>(r) << 22);
  return fill1<4>(img, 0, img->width, img->height, le32(w));
}

kel_com_Status kel_com_Image_fillRgb161616(kel_com_Image* img, int32_t r, int32_t g, int32_t b) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Pattern<6> pat{{lo8(r), lo8(r >> 8), lo8(g), lo8(g >> 8), lo8(b), lo8(b >> 8)}};
  return fill1<6>(img, 0, img->width, img->height, pat);
}

kel_com_Status kel_com_Image_fillRgb565(kel_com_Image* img, int32_t value) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<2>(img, 0, img->width, img->height, le16(static_cast<uint32_t>(value)));
}

kel_com_Status kel_com_Image_fillRgb888(kel_com_Image* img, int32_t r, int32_t g, int32_t b) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t pr, pg, pb;
  if (kel_com_Image_getRgbOrder(img, &pr, &pg, &pb) == KEL_COM_OK) {
    Pattern<3> pat;
    pat.b[pr] = lo8(r), pat.b[pg] = lo8(g), pat.b[pb] = lo8(b);
    return fill1<3>(img, 0, img->width, img->height, pat);
  }
  // Another three-byte layout: the three values land in byte 0 one after the
  // other, so only b stays; bytes 1 and 2 keep what they held.
  if (!room(img, 0, 3 * static_cast<uint64_t>(img->width), img->height))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
    for (int32_t x = 0; x < img->width; ++x) row[3 * static_cast<ptrdiff_t>(x)] = lo8(b);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_fillRgba8888(kel_com_Image* img, int32_t b, int32_t g, int32_t r,
                                          int32_t a) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t pb = 0, pg = 1, pr = 2, pa = 3;
  (void)kel_com_PixelFormat_getRgbaOrder(&pb, &pg, &pr, &pa, img->format);
  Pattern<4> pat;
  pat.b[pb] = lo8(b), pat.b[pg] = lo8(g), pat.b[pr] = lo8(r), pat.b[pa] = lo8(a);
  return fill1<4>(img, 0, img->width, img->height, pat);
}

kel_com_Status kel_com_Image_fillYuv420Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Pattern<1> c[2] = {{{lo8(u)}}, {{lo8(v)}}};
  return fillYuv<1>(img, y, 2, half(img->width), half(img->height), c);
}

kel_com_Status kel_com_Image_fillYuv420SemiPlanar(kel_com_Image* img, int32_t y, int32_t c0,
                                                  int32_t c1) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Pattern<2> c{{lo8(c0), lo8(c1)}};
  return fillYuv<2>(img, y, 1, half(img->width), half(img->height), &c);
}

kel_com_Status kel_com_Image_fillYuv422Packed(kel_com_Image* img, int32_t b0, int32_t b1, int32_t b2,
                                              int32_t b3) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<4>(img, 0, half(img->width), img->height,
                  Pattern<4>{{lo8(b0), lo8(b1), lo8(b2), lo8(b3)}});
}

kel_com_Status kel_com_Image_fillYuv422Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Pattern<1> c[2] = {{{lo8(u)}}, {{lo8(v)}}};
  return fillYuv<1>(img, y, 2, half(img->width), img->height, c);
}

kel_com_Status kel_com_Image_fillYuv422SemiPlanar(kel_com_Image* img, int32_t y, int32_t c0,
                                                  int32_t c1) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Pattern<2> c{{lo8(c0), lo8(c1)}};
  return fillYuv<2>(img, y, 1, half(img->width), img->height, &c);
}

kel_com_Status kel_com_Image_fillYuv444Packed(kel_com_Image* img, int32_t b0, int32_t b1,
                                              int32_t b2) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fill1<3>(img, 0, img->width, img->height, Pattern<3>{{lo8(b0), lo8(b1), lo8(b2)}});
}

kel_com_Status kel_com_Image_fillYuv444Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Pattern<1> c[2] = {{{lo8(u)}}, {{lo8(v)}}};
  return fillYuv<1>(img, y, 2, img->width, img->height, c);
}

}  // extern "C"
