// Conversions out of the 8-bit YUV layouts: 4:2:0 planar and semi-planar
// (7-bit colour form), 4:2:2 packed, planar and semi-planar and 4:4:4 packed
// and planar (15-bit colour form), and their YUV-to-YUV repackings.
#include <string.h>

#include <type_traits>

#include "common/image/channel_order.h"
#include "common/image/format_kernels.h"
#include "common/image/kernels_color.h"

using namespace kel_com_image;

namespace {

kel_com_Rect wholeOf(const kel_com_Image* img) { return kel_com_Rect{0, 0, img->width, img->height}; }

// The 4:2:0 rectangle rule: starts down to even, ends down to even unless
// they are the destination's edge.
void align420(kel_com_Rect* r, const kel_com_Image* dst) {
  // Region edges snap down to even so each 2x2 chroma block is whole. An edge equal to the
  // destination's width or height is kept, so an odd last column or row is not dropped. Example:
  // {3,5,9,11} on a 10x12 destination becomes {2,4,8,10}; on a 9x11 destination it becomes
  // {2,4,9,11}.
  r->x0 &= ~1;
  r->y0 &= ~1;
  if (r->x1 != dst->width) r->x1 &= ~1;
  if (r->y1 != dst->height) r->y1 &= ~1;
}

// Source planes of a YUV layout: plane p holds `bytes[p]` bytes by `rows[p]`
// rows. 0 bytes: the plane is not read.
struct PlaneSpan {
  // Bytes read per row of each plane; a zero or negative entry makes holdsSpan skip that plane.
  int64_t bytes[3];
  // Row count of each plane, paired index by index with bytes.
  int64_t rows[3];
};

// Fails on the first plane with positive bytes that planeHolds rejects, so the unused third plane
// of a semi-planar layout is never required to exist.
bool holdsSpan(const kel_com_Image* img, const PlaneSpan& s) {
  for (int p = 0; p < 3; ++p)
    if (s.bytes[p] > 0 && !planeHolds(img, p, static_cast<uint64_t>(s.bytes[p]), s.rows[p])) return false;
  return true;
}

// Chroma width and height round up so an odd last column or row still has a sample. Example: w=5,
// h=3 gives cw=3, ch=2. Planar is {5,3,3} bytes by {3,2,2} rows; semi-planar is {5,6,0} by
// {3,2,0}, since one row holds the interleaved pairs.
PlaneSpan span420(int64_t w, int64_t h, bool planar) {
  const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  return planar ? PlaneSpan{{w, cw, cw}, {h, ch, ch}} : PlaneSpan{{w, 2 * cw, 0}, {h, ch, 0}};
}
// Packed rows hold four bytes per pixel pair, so w=5 needs 12 bytes. Planar and semi-planar 4:2:2
// keep full-height chroma, unlike span420.
PlaneSpan span422(int64_t w, int64_t h, int kind) {  // 0 packed, 1 planar, 2 semi-planar
  const int64_t cw = (w + 1) / 2;
  if (kind == 0) return PlaneSpan{{4 * cw, 0, 0}, {h, 0, 0}};
  if (kind == 1) return PlaneSpan{{w, cw, cw}, {h, h, h}};
  return PlaneSpan{{w, 2 * cw, 0}, {h, h, 0}};
}

// YUV source into RGB888 (Bytes 3) or an RGBA order (Bytes 4) over a region.
template <int Bytes, class Form, class Src>
kel_com_Status yuvToRgb(kel_com_Image* dst, const RgbPositions& o, const kel_com_Image* src,
                        const Src& s, const PlaneSpan& span, const kel_com_Rect& reg) {
  // The destination is checked for the whole source size, not just the region, because rows are
  // addressed in source coordinates.
  if (!holdsSpan(src, span) ||
      !planeHolds(dst, 0, static_cast<uint64_t>(Bytes) * src->width, src->height))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The branch is chosen at compile time. The 4:2:0 sources take the 7-bit form. Planar and
  // semi-planar 4:2:2 take the paired-sample rows. Packed 4:2:2 passes only its byte positions.
  // Every other source uses the general row loop.
  if constexpr (std::is_same<Form, YuvToRgb7>::value)  // the 4:2:0 sources
    yuv420Rgb7Rows<Bytes>(dst, o, src, s, reg.x0, reg.x1, reg.y0, reg.y1);
  else if constexpr (std::is_same<Src, Yuv422PlanarSrc>::value || std::is_same<Src, SemiPlanarSrc<0, false>>::value)
    pairedYuvToRgbRows<Bytes, Form>(dst, o, src, s, reg.x0, reg.x1, reg.y0, reg.y1, false);
  else if constexpr (std::is_same<Src, Yuv422PackedSrc>::value)
    packed422ToRgbRows<Bytes, Form>(dst, o, src, s.o, reg.x0, reg.x1, reg.y0, reg.y1);
  else
    yuvToRgbRows<Bytes, Form>(dst, o, src, s, reg.x0, reg.x1, reg.y0, reg.y1);
  return KEL_COM_OK;
}

// Fixed positions for three-byte destinations; no format query is made for them.
constexpr RgbPositions kRgb888{0, 1, 2, 3};

// Fills the output positions from the destination format's RGBA order. False on a null destination
// or a format with no such order; callers turn that into UNSUPPORTED before any other check.
bool rgbaPositions(const kel_com_Image* dst, RgbPositions* o) {
  return dst != NULL &&
         kel_com_PixelFormat_getRgbaOrder(&o->b, &o->g, &o->r, &o->a, dst->format) == KEL_COM_OK;
}

// 4:2:0 source into RGB over an optional rectangle, aligned and stored back.
template <int Bytes, class Src>
kel_com_Status yuv420ToRgb(kel_com_Image* dst, const RgbPositions& o, const kel_com_Image* src,
                           kel_com_Rect* rect, bool planar) {
  // Steps run in this order: pair check, region defaulting, bounds check against the source, then
  // alignment against the destination.
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  kel_com_Rect reg = rect != NULL ? *rect : wholeOf(src);
  if (!rectInside(reg, src->width, src->height)) return KEL_COM_ERROR_BAD_ARGUMENT;
  align420(&reg, dst);
  st = yuvToRgb<Bytes, YuvToRgb7>(dst, o, src, Src{}, span420(src->width, src->height, planar), reg);
  // The aligned region goes back to the caller only on success, so a failed call leaves *rect
  // untouched.
  if (st == KEL_COM_OK && rect != NULL) *rect = reg;
  return st;
}

// Whole-image 4:2:2 / 4:4:4 source into RGB (15-bit form).
template <int Bytes, class Src>
kel_com_Status yuvWholeToRgb(kel_com_Image* dst, const RgbPositions& o, const kel_com_Image* src,
                             const Src& s, PlaneSpan (*spanOf)(const kel_com_Image*)) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  // There is no rectangle here, so no even alignment is applied and the region is always the full
  // source.
  return yuvToRgb<Bytes, YuvToRgb15>(dst, o, src, s, spanOf(src), wholeOf(src));
}

// These adapters give each layout a span function that yuvWholeToRgb can take as a pointer.
PlaneSpan packed422Span(const kel_com_Image* s) { return span422(s->width, s->height, 0); }
PlaneSpan planar422Span(const kel_com_Image* s) { return span422(s->width, s->height, 1); }
PlaneSpan semi422Span(const kel_com_Image* s) { return span422(s->width, s->height, 2); }
// All three planes are full size.
PlaneSpan planar444Span(const kel_com_Image* s) {
  return PlaneSpan{{s->width, s->width, s->width}, {s->height, s->height, s->height}};
}

// Reads the byte positions of y0, y1, u and v within each four-byte group from the format. False
// on null or a format with no 4:2:2 order.
bool packed422Order(const kel_com_Image* src, Yuv422Positions* o) {
  return src != NULL &&
         kel_com_PixelFormat_getYuv422Order(&o->y0, &o->y1, &o->u, &o->v, src->format) == KEL_COM_OK;
}

// 4:2:0 planar <-> semi-planar over a rectangle: luma copied (unless both
// share plane 0), chroma (de)interleaved for every chroma sample the
// rectangle touches, the odd right column and bottom row included.
kel_com_Status repack420(kel_com_Image* dst, const kel_com_Image* src, kel_com_Rect* rect,
                         bool toPlanar, bool vFirst) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  kel_com_Rect reg = rect != NULL ? *rect : wholeOf(src);
  if (!rectInside(reg, src->width, src->height)) return KEL_COM_ERROR_BAD_ARGUMENT;
  align420(&reg, dst);
  const int64_t w = src->width, h = src->height;
  const PlaneSpan planar = span420(w, h, true), semi = span420(w, h, false);
  // The source is checked against the layout it is read as and the destination against the one it
  // is written as. Converting to planar, for example, reads a semi-planar source.
  if (!holdsSpan(src, toPlanar ? semi : planar) || !holdsSpan(dst, toPlanar ? planar : semi))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // When both images share plane 0, the luma is already in place and the copy is skipped.
  if (dst->plane[0] != src->plane[0]) {
    for (int32_t y = reg.y0; y < reg.y1; ++y)
      memmove(rowOf(dst, 0, y) + reg.x0, rowOf(src, 0, y) + reg.x0, static_cast<size_t>(reg.x1 - reg.x0));
  }
  // Chroma bounds round the end up, so a region that ends on an odd edge includes its last chroma
  // column. Example: x0=2, x1=9 gives chroma columns 1 to 4, and column 4 covers only pixel 8.
  const int32_t cx0 = reg.x0 >> 1, cx1 = (reg.x1 + 1) >> 1, cy0 = reg.y0 >> 1, cy1 = (reg.y1 + 1) >> 1;
  // Index of U within each interleaved pair: 1 when V comes first.
  const int iu = vFirst ? 1 : 0;
  for (int32_t cy = cy0; cy < cy1; ++cy) {
    // Planar chroma rows advance one byte per sample, interleaved rows two, hence 2 * at on the
    // semi-planar side.
    const ptrdiff_t at = cx0;
    if (toPlanar)
      splitPairsRow(rowOf(dst, 1, cy) + at, rowOf(dst, 2, cy) + at, rowOf(src, 1, cy) + 2 * at, cx1 - cx0, iu);
    else
      mergePairsRow(rowOf(dst, 1, cy) + 2 * at, rowOf(src, 1, cy) + at, rowOf(src, 2, cy) + at, cx1 - cx0, iu);
  }
  if (rect != NULL) *rect = reg;
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

// ---- 4:2:0 into RGB.

kel_com_Status kel_com_Image_convertYuv420PlanarToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  // Whole-image form; passing NULL makes yuv420ToRgb use the full source and write nothing back.
  return yuv420ToRgb<3, Yuv420PlanarSrc>(dst, kRgb888, src, NULL, true);
}
kel_com_Status kel_com_Image_convertRectYuv420PlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             kel_com_Rect* rect) {
  return yuv420ToRgb<3, Yuv420PlanarSrc>(dst, kRgb888, src, rect, true);
}
kel_com_Status kel_com_Image_convertYuv420PlanarToRgba8888(kel_com_Image* dst,
                                                           const kel_com_Image* src) {
  RgbPositions o;
  // Destination formats with no RGBA order are refused before the pair and size checks.
  if (!rgbaPositions(dst, &o)) return KEL_COM_ERROR_UNSUPPORTED;
  return yuv420ToRgb<4, Yuv420PlanarSrc>(dst, o, src, NULL, true);
}
kel_com_Status kel_com_Image_convertYuv420SemiPlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return yuv420ToRgb<3, SemiPlanarSrc<1, false>>(dst, kRgb888, src, NULL, false);
}
kel_com_Status kel_com_Image_convertRectYuv420SemiPlanarToRgb888(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect) {
  return yuv420ToRgb<3, SemiPlanarSrc<1, false>>(dst, kRgb888, src, rect, false);
}
kel_com_Status kel_com_Image_convertYuv420SemiPlanarToRgba8888(kel_com_Image* dst,
                                                               const kel_com_Image* src) {
  // Delegates with a NULL rectangle, so the whole image is converted.
  return kel_com_Image_convertRectYuv420SemiPlanarToRgba8888(dst, src, NULL);
}
kel_com_Status kel_com_Image_convertRectYuv420SemiPlanarToRgba8888(kel_com_Image* dst,
                                                                   const kel_com_Image* src,
                                                                   kel_com_Rect* rect) {
  RgbPositions o;
  if (!rgbaPositions(dst, &o)) return KEL_COM_ERROR_UNSUPPORTED;
  return yuv420ToRgb<4, SemiPlanarSrc<1, false>>(dst, o, src, rect, false);
}

// ---- 4:2:0 repackings.

kel_com_Status kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar(kel_com_Image* dst,
                                                                       const kel_com_Image* src,
                                                                       kel_com_Rect* rect) {
  // Only the two semi-planar orders are accepted; the YVU order makes repack420 put V first in
  // each pair.
  if (dst == NULL || (dst->format != KEL_COM_PF_YUV420_SEMIPLANAR &&
                      dst->format != KEL_COM_PF_YVU420_SEMIPLANAR))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return repack420(dst, src, rect, false, dst->format == KEL_COM_PF_YVU420_SEMIPLANAR);
}

kel_com_Status kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(kel_com_Image* dst,
                                                                       const kel_com_Image* src,
                                                                       kel_com_Rect* rect) {
  // The source pairs are always read U first, since vFirst is fixed false.
  return repack420(dst, src, rect, true, false);
}

kel_com_Status kel_com_Image_convertYuv420SemiPlanarToYuv422Packed(kel_com_Image* dst,
                                                                   const kel_com_Image* src) {
  Yuv422Positions o;
  // Here the packed byte positions come from the destination format, not the source.
  if (!packed422Order(dst, &o)) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holdsSpan(src, span420(src->width, src->height, false)) ||
      !holdsSpan(dst, span422(src->width, src->height, 0)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The order y0, y1, u, v is the order in which packed422Row receives the positions.
  const int pos[4] = {o.y0, o.y1, o.u, o.v};
  for (int32_t y = 0; y < src->height; ++y)
    packed422Row(rowOf(dst, 0, y), rowOf(src, 0, y), rowOf(src, 1, y >> 1), src->width, pos);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv420SemiPlanarToYuv422Planar(kel_com_Image* dst,
                                                                   const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holdsSpan(src, span420(src->width, src->height, false)) ||
      !holdsSpan(dst, span422(src->width, src->height, 1)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Pairs per chroma row, rounded up for an odd width.
  const int32_t cw = (src->width + 1) / 2;
  for (int32_t y = 0; y < src->height; ++y) {
    memcpy(rowOf(dst, 0, y), rowOf(src, 0, y), static_cast<size_t>(src->width));
    const uint8_t* c = rowOf(src, 1, y >> 1);
    // Each interleaved source row is split into U and V rows with U taken at index 0. It runs once
    // per luma row because 4:2:2 chroma is full height.
    splitPairsRow(rowOf(dst, 1, y), rowOf(dst, 2, y), c, cw, 0);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv420SemiPlanarToYuv10bPacked420(kel_com_Image* dst,
                                                                      const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  // cbytes is the interleaved chroma byte count per row. Example: w=5 gives 6.
  const int64_t w = src->width, h = src->height, cbytes = 2 * ((w + 1) / 2);
  // Each group of three samples takes four destination bytes, rounded up. Example: w=10 needs 4*4
  // = 16 bytes per luma row, and cbytes=10 likewise needs 16. The chroma plane has (h+1)/2 rows.
  if (!holdsSpan(src, span420(w, h, false)) || !planeHolds(dst, 0, 4 * ((w + 2) / 3), h) ||
      !planeHolds(dst, 1, 4 * ((cbytes + 2) / 3), (h + 1) / 2))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < src->height; ++y) {
    pack10Row(rowOf(dst, 0, y), rowOf(src, 0, y), w);
    // Chroma is packed only on even luma rows, so each chroma row is done once. With an odd
    // height, the last row is even and still covers the final chroma row.
    if ((y & 1) == 0) pack10Row(rowOf(dst, 1, y >> 1), rowOf(src, 1, y >> 1), cbytes);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar(kel_com_Image* dst,
                                                                          const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, cbytes = 2 * ((w + 1) / 2), ch = (h + 1) / 2;
  // Each 8-bit sample becomes two destination bytes, so every byte count doubles while row counts
  // stay the same.
  if (!holdsSpan(src, span420(w, h, false)) || !planeHolds(dst, 0, 2 * w, h) ||
      !planeHolds(dst, 1, 2 * cbytes, ch))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < src->height; ++y) widen10Row(rowOf(dst, 0, y), rowOf(src, 0, y), w);
  // Chroma has its own loop over the ch rows, independent of the luma height.
  for (int32_t y = 0; y < ch; ++y) widen10Row(rowOf(dst, 1, y), rowOf(src, 1, y), cbytes);
  return KEL_COM_OK;
}

// ---- 4:2:2 and 4:4:4 into RGB.

kel_com_Status kel_com_Image_convertYuv422PackedToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  Yuv422Positions o;
  // Packed positions come from the source format; an unknown order is UNSUPPORTED.
  if (!packed422Order(src, &o)) return KEL_COM_ERROR_UNSUPPORTED;
  return yuvWholeToRgb<3>(dst, kRgb888, src, Yuv422PackedSrc{o}, packed422Span);
}
kel_com_Status kel_com_Image_convertYuv422PackedToRgba8888(kel_com_Image* dst,
                                                           const kel_com_Image* src) {
  RgbPositions p;
  Yuv422Positions o;
  // Both formats are resolved before checkPair, so either failure reports UNSUPPORTED.
  if (!rgbaPositions(dst, &p) || !packed422Order(src, &o)) return KEL_COM_ERROR_UNSUPPORTED;
  return yuvWholeToRgb<4>(dst, p, src, Yuv422PackedSrc{o}, packed422Span);
}
kel_com_Status kel_com_Image_convertYuv422PlanarToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  return yuvWholeToRgb<3>(dst, kRgb888, src, Yuv422PlanarSrc{}, planar422Span);
}
kel_com_Status kel_com_Image_convertYuv422PlanarToRgba8888(kel_com_Image* dst,
                                                           const kel_com_Image* src) {
  RgbPositions p;
  if (!rgbaPositions(dst, &p)) return KEL_COM_ERROR_UNSUPPORTED;
  return yuvWholeToRgb<4>(dst, p, src, Yuv422PlanarSrc{}, planar422Span);
}
kel_com_Status kel_com_Image_convertYuv422SemiPlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return yuvWholeToRgb<3>(dst, kRgb888, src, SemiPlanarSrc<0, false>{}, semi422Span);
}
kel_com_Status kel_com_Image_convertYuv422SemiPlanarToRgba8888(kel_com_Image* dst,
                                                               const kel_com_Image* src) {
  RgbPositions p;
  if (!rgbaPositions(dst, &p)) return KEL_COM_ERROR_UNSUPPORTED;
  return yuvWholeToRgb<4>(dst, p, src, SemiPlanarSrc<0, false>{}, semi422Span);
}
kel_com_Status kel_com_Image_convertYuv444PlanarToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  return yuvWholeToRgb<3>(dst, kRgb888, src, Yuv444PlanarSrc{}, planar444Span);
}

kel_com_Status kel_com_Image_convertRectYuv444PackedToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             const kel_com_Rect* rect) {
  Yuv444Positions o;
  // The source format must have a 4:4:4 packed order, and a null source is reported as UNSUPPORTED
  // here.
  if (src == NULL || kel_com_PixelFormat_getYuv444Order(&o.y, &o.u, &o.v, src->format) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  if (dst == NULL || rect == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect r = *rect;
  // A zero destination width or height means the target is as large as the rectangle. Example:
  // rect {0,0,4,2} on a 0x0 destination gives W=4, H=2.
  const int64_t W = dst->width != 0 ? dst->width : int64_t{r.x1} - r.x0;
  const int64_t H = dst->height != 0 ? dst->height : int64_t{r.y1} - r.y0;
  // Reached when the rectangle is empty and the destination gives no size, or when the rectangle
  // is inverted.
  if (W < 1 || H < 1) return KEL_COM_ERROR_FAILED;
  // The source pixel of target (x, y) is (x * width / W, y * height / H): a
  // rectangle inside the W x H target keeps it inside the source, and the
  // destination must hold the rectangle's pixels.
  if (!rectInside(r, static_cast<int32_t>(W), static_cast<int32_t>(H)) ||
      !planeHolds(src, 0, 3 * static_cast<uint64_t>(src->width), src->height) ||
      !planeHolds(dst, 0, 3 * static_cast<uint64_t>(r.x1 - r.x0), r.y1 - r.y0))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = r.y0; y < r.y1; ++y) {
    // Nearest source row by integer scaling in 64 bits, so y*height cannot overflow. Example:
    // height 480, H=240, y=100 reads row 200.
    const uint8_t* in = rowOf(src, 0, static_cast<int32_t>(y * int64_t{src->height} / H));
    // Output rows start at 0, so the rectangle lands at the destination's top-left corner.
    uint8_t* out = rowOf(dst, 0, y - r.y0);
    if (W == src->width) {
      // Columns one to one (x * width / W is x): the whole run in one loop.
      yuvToRgbRun<3, YuvToRgb15>(out, kRgb888, Yuv444PackedSrc{o}, in, r.x0, r.x1);
      continue;
    }
    for (int32_t x = r.x0; x < r.x1; ++x, out += 3) {
      // Nearest source column, three bytes per pixel. Example: width 640, W=320, x=5 reads pixel
      // 10, which starts at byte 30.
      const uint8_t* p = in + 3 * (x * int64_t{src->width} / W);
      const Rgb8 c = YuvToRgb15::convert(p[o.y], p[o.u], p[o.v]);
      // Channels are stored r, g, b at bytes 0, 1, 2.
      out[0] = c.r, out[1] = c.g, out[2] = c.b;
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv444PackedToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  // Checked here because wholeOf dereferences src before the called function's own checks run.
  if (src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect whole = wholeOf(src);
  return kel_com_Image_convertRectYuv444PackedToRgb888(dst, src, &whole);
}

// ---- 4:2:2 and 4:4:4 repackings.

kel_com_Status kel_com_Image_convertYuv422PackedToYuv420SemiPlanar(kel_com_Image* dst,
                                                                   const kel_com_Image* src) {
  Yuv422Positions o;
  if (!packed422Order(src, &o)) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holdsSpan(src, span422(src->width, src->height, 0)) ||
      !holdsSpan(dst, span420(src->width, src->height, false)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // mp is the number of four-byte groups per row, equal to the pixel pairs rounded up.
  const int32_t mp = (src->width + 1) / 2;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    uint8_t* ly = rowOf(dst, 0, y);
    // Chroma is written only from even rows; the chroma of each odd row is dropped rather than
    // averaged.
    uint8_t* c = (y & 1) == 0 ? rowOf(dst, 1, y >> 1) : NULL;
    for (int32_t m = 0; m < mp; ++m, in += 4) {
      ly[2 * m] = in[o.y0];
      // With an odd width, the last group's second luma byte has no pixel and is skipped.
      if (2 * m + 1 < src->width) ly[2 * m + 1] = in[o.y1];
      // Each group yields one U,V pair, so a chroma row gets 2*mp bytes, which matches span420's
      // semi-planar width.
      if (c != NULL) c[2 * m] = in[o.u], c[2 * m + 1] = in[o.v];
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv422PlanarToYuv420SemiPlanar(kel_com_Image* dst,
                                                                   const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holdsSpan(src, span422(src->width, src->height, 1)) ||
      !holdsSpan(dst, span420(src->width, src->height, false)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t cw = (src->width + 1) / 2;
  for (int32_t y = 0; y < src->height; ++y)
    memcpy(rowOf(dst, 0, y), rowOf(src, 0, y), static_cast<size_t>(src->width));
  // k walks destination chroma rows, averaging source rows 2k and 2k+1.
  for (int32_t k = 0; 2 * k < src->height; ++k) {
    const int32_t r1 = 2 * k + 1 < src->height ? 2 * k + 1 : 2 * k;  // odd height: the last row alone
    const uint8_t *u0 = rowOf(src, 1, 2 * k), *u1 = rowOf(src, 1, r1);
    const uint8_t *v0 = rowOf(src, 2, 2 * k), *v1 = rowOf(src, 2, r1);
    uint8_t* c = rowOf(dst, 1, k);
    for (int32_t m = 0; m < cw; ++m) {
      // Vertical average that rounds half up. Example: 100 and 103 give (204)>>1 = 102. When r1
      // equals 2k, the row is averaged with itself and comes out unchanged.
      c[2 * m] = static_cast<uint8_t>((u0[m] + u1[m] + 1) >> 1);
      c[2 * m + 1] = static_cast<uint8_t>((v0[m] + v1[m] + 1) >> 1);
    }
  }
  return KEL_COM_OK;
}

}  // extern "C"

namespace {

// Every 8-bit sample of the three planes into a 16-bit sample s << 8.
kel_com_Status widen16(kel_com_Image* dst, const kel_com_Image* src, const PlaneSpan& span) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  PlaneSpan wide = span;
  // Only the byte counts double; planes with zero bytes stay zero and are still skipped.
  for (int p = 0; p < 3; ++p) wide.bytes[p] *= 2;
  if (!holdsSpan(src, span) || !holdsSpan(dst, wide)) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < span.rows[p]; ++y) {
      const uint8_t* in = rowOf(src, p, y);
      uint8_t* out = rowOf(dst, p, y);
      // The zero byte is written first and the sample second. Example: 0x80 becomes bytes 00 80.
      for (int64_t k = 0; k < span.bytes[p]; ++k) out[2 * k] = 0, out[2 * k + 1] = in[k];
    }
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Image_convertYuv422PlanarToYuv16b422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  // Checked here because planar422Span dereferences src before widen16 reaches checkPair.
  if (src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return widen16(dst, src, planar422Span(src));
}

kel_com_Status kel_com_Image_convertYuv444PlanarToYuv16b444Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  if (src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return widen16(dst, src, planar444Span(src));
}

kel_com_Status kel_com_Image_convertYuv422PlanarToYuv32f422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const PlaneSpan span = planar422Span(src);
  PlaneSpan wide = span;
  // Four bytes per float sample, with the same row counts.
  for (int p = 0; p < 3; ++p) wide.bytes[p] *= 4;
  if (!holdsSpan(src, span) || !holdsSpan(dst, wide)) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < span.rows[p]; ++y) {
      const uint8_t* in = rowOf(src, p, y);
      uint8_t* out = rowOf(dst, p, y);
      for (int64_t k = 0; k < span.bytes[p]; ++k) {
        // Luma maps 0..255 to 0..1. Chroma is centred first, so 0 gives about -0.502 and 255 about
        // 0.498.
        const float f = static_cast<float>(p == 0 ? in[k] : in[k] - 128) / 255.0f;
        // The float's bytes are copied in native order, so out + 4k need not be aligned for float.
        memcpy(out + 4 * k, &f, 4);
      }
    }
  return KEL_COM_OK;
}

}  // extern "C"
