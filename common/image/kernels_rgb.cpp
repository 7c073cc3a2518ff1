// Conversions out of the RGB layouts: RGB565, RGB10B_PACKED_LE_XBGR,
// RGB161616, RGB888/BGR888 and the twelve RGBA orders. Each entry picks its
// reader and destination placement and runs one shape of kernels_color.h.
#include "common/image/channel_order.h"
#include "common/image/format_kernels.h"
#include "common/image/kernels_color.h"

using namespace kel_com_image;

namespace {

// Keeps only the low 8 bits of v, so callers pass channel values already in 0..255 (256 would wrap
// to 0).
inline uint8_t u8(int v) { return static_cast<uint8_t>(v); }

// Source rows of `srcBytes` and destination rows of `dstBytes` per pixel.
bool holds1(const kel_com_Image* dst, int dstBytes, const kel_com_Image* src, int srcBytes) {
  // Both sizes come from the source: dst must hold at least the source's width and height at its
  // own pixel size. The products are taken in 64 bits so that a wide row times the bytes per pixel
  // cannot overflow int.
  const int64_t w = src->width, h = src->height;
  return planeHolds(dst, 0, static_cast<uint64_t>(w) * dstBytes, h) &&
         planeHolds(src, 0, static_cast<uint64_t>(w) * srcBytes, h);
}

// Per-pixel conversion of a rectangle of plane 0: fn(out, reader, in, x).
template <int DstBytes, class Reader, class Fn>
KEL_VECT_CLONES void pixelRect(const kel_com_Image* dst, const kel_com_Image* src, const Reader& rd,
               const kel_com_Rect& r, Fn fn) {
  // The bounds in locals: a store through a row pointer could, for all the
  // compiler knows, change the rectangle, and a loop whose end may move is
  // not counted.
  const int32_t x0 = r.x0, x1 = r.x1, y0 = r.y0, y1 = r.y1;
  // Each pixel keeps its coordinates: the value read at (x, y) in src is written at (x, y) in dst.
  // A rect form therefore writes only that rectangle and leaves the rest of dst as it was.
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    uint8_t* out = rowOf(dst, 0, y);
    for (int32_t x = x0; x < x1; ++x) {
      int c[3];
      // The reader fills c as R, G, B in that order, whatever the source's byte order, so fn
      // places channels without knowing the source layout.
      rd(in, x, c);
      fn(out + DstBytes * static_cast<ptrdiff_t>(x), c);
    }
  }
}

// Fields are x0, y0, x1, y1, with x1 and y1 exclusive, so this covers every pixel of img.
kel_com_Rect wholeOf(const kel_com_Image* img) { return kel_com_Rect{0, 0, img->width, img->height}; }

// The rectangle of a rect form: NULL is the whole source; a rectangle outside
// the source is refused.
bool regionOf(const kel_com_Image* src, const kel_com_Rect* rect, kel_com_Rect* out) {
  *out = rect != NULL ? *rect : wholeOf(src);
  // out is filled even when the rectangle is refused; every caller returns before using it in that
  // case.
  return rectInside(*out, src->width, src->height);
}

// Even alignment of the planar and semi-planar YUV rect kernels: starts down
// to even, ends down to even unless they are the destination's edge.
void alignEven(kel_com_Rect* r, const kel_com_Image* dst, bool vertical) {
  // Example: x0 = 3, x1 = 9 on a destination 10 wide becomes 2..8. With x1 = 10, the end is kept
  // at the edge, so an odd-width destination still gets its last column.
  r->x0 &= ~1;
  if (r->x1 != dst->width) r->x1 &= ~1;
  if (vertical) {
    r->y0 &= ~1;
    if (r->y1 != dst->height) r->y1 &= ~1;
  }
}

// RGB10B_PACKED_LE_XBGR read as bytes: each 10-bit channel rounded to 8 bits,
// 1022 and 1023 clamped to 255.
struct Rgb10bReader {
  // One 32-bit word per pixel: R in bits 22..31, G in 12..21, B in 2..11; the reader ignores bits
  // 0..1.
  static constexpr int kBytes = 4;
  void operator()(const uint8_t* row, int32_t x, int c[3]) const {
    const uint32_t w = load32(row + 4 * static_cast<ptrdiff_t>(x));
    // Adding 2 before the shift rounds to nearest. For example, 513 becomes (513 + 2) >> 2 = 128,
    // and 1021 becomes 255.
    const uint32_t r = (((w >> 22) & 1023u) + 2) >> 2, g = (((w >> 12) & 1023u) + 2) >> 2,
                   b = (((w >> 2) & 1023u) + 2) >> 2;
    // 1022 and 1023 round to 256, which would wrap in a byte, so they are held at 255.
    c[0] = static_cast<int>(r > 255 ? 255 : r);
    c[1] = static_cast<int>(g > 255 ? 255 : g);
    c[2] = static_cast<int>(b > 255 ? 255 : b);
  }
};

// Keeps the top 5, 6 and 5 bits of R, G and B. For example, (255, 128, 0) packs to 31 << 11 | 32
// << 5 = 0xFC00.
void pack565(uint8_t* o, const int* c) {
  store16(o, static_cast<uint32_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3)));
}

// Byte positions of R, G and B in the source's 3-byte pixel, so RGB888 and BGR888 sources share
// one code path; the status is ignored.
Rgb3Reader rgbOrderOf(const kel_com_Image* src) {
  int32_t r, g, b;
  (void)kel_com_Image_getRgbOrder(src, &r, &g, &b);  // 0, 0, 0 for other layouts
  return Rgb3Reader{r, g, b};
}
// Reads the three bytes as R, G, B at offsets 0, 1, 2, whatever the source's format says.
constexpr Rgb3Reader kRgbBytes{0, 1, 2};

Rgba4Reader rgbaOrderOf(const kel_com_Image* src) {
  // The call fills its arguments in b, g, r, a order; only the three colour positions reach the
  // reader, and alpha is never read.
  int32_t b = 0, g = 1, r = 2, a = 3;  // BGRA8888 for a format outside the orders
  if (src != NULL) (void)kel_com_PixelFormat_getRgbaOrder(&b, &g, &r, &a, src->format);
  return Rgba4Reader{r, g, b};
}

// ---- Destination-family shapes, shared by every RGB reader.

// Any RGB reader into an RGBA order over a rectangle.
template <class Reader>
kel_com_Status toRgba(kel_com_Image* dst, const kel_com_Image* src, const Reader& rd,
                      const kel_com_Rect* rect) {
  int32_t b, g, r, a;
  // The destination's format chooses which byte takes which channel, so a non-RGBA destination is
  // refused before any other check.
  if (dst == NULL || kel_com_PixelFormat_getRgbaOrder(&b, &g, &r, &a, dst->format) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  kel_com_Rect reg;
  // The rectangle is checked against the source, yet dst must still hold the whole source size,
  // because pixels are written at their source coordinates.
  if (!regionOf(src, rect, &reg) || !holds1(dst, 4, src, Reader::kBytes)) return KEL_COM_ERROR_BAD_ARGUMENT;
  (void)a;  // the byte that none of r, g, b names
  // Each of the four destination bytes is filled by placeByte from its index and the channel
  // positions; 255 is the value given for the byte that none of r, g, b names.
  pixelRect<4>(dst, src, rd, reg, [=](uint8_t* o, const int* c) {
    o[0] = placeByte(0, c[0], c[1], c[2], r, g, b, 255);
    o[1] = placeByte(1, c[0], c[1], c[2], r, g, b, 255);
    o[2] = placeByte(2, c[0], c[1], c[2], r, g, b, 255);
    o[3] = placeByte(3, c[0], c[1], c[2], r, g, b, 255);
  });
  return KEL_COM_OK;
}

template <class Reader>
kel_com_Status toRgb888(kel_com_Image* dst, const kel_com_Image* src, const Reader& rd) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holds1(dst, 3, src, Reader::kBytes)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // There is no rect form here; the destination bytes are always R, G, B at offsets 0, 1, 2.
  pixelRect<3>(dst, src, rd, wholeOf(src),
               [](uint8_t* o, const int* c) { o[0] = u8(c[0]), o[1] = u8(c[1]), o[2] = u8(c[2]); });
  return KEL_COM_OK;
}

template <class Reader>
kel_com_Status toRgb565(kel_com_Image* dst, const kel_com_Image* src, const Reader& rd,
                        const kel_com_Rect* rect) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  kel_com_Rect reg;
  // NULL converts the whole source; otherwise only the rectangle is written, into a dst sized for
  // the full source.
  if (!regionOf(src, rect, &reg) || !holds1(dst, 2, src, Reader::kBytes)) return KEL_COM_ERROR_BAD_ARGUMENT;
  pixelRect<2>(dst, src, rd, reg, [](uint8_t* o, const int* c) { pack565(o, c); });
  return KEL_COM_OK;
}

template <class Reader>
kel_com_Status toYuv422Packed(kel_com_Image* dst, const kel_com_Image* src, const Reader& rd,
                              const kel_com_Rect* rect) {
  // Filled from the destination format: the offsets of Y0, Y1, U and V inside each 4-byte
  // macro-pixel.
  Yuv422Positions o;
  if (dst == NULL ||
      kel_com_PixelFormat_getYuv422Order(&o.y0, &o.y1, &o.u, &o.v, dst->format) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  kel_com_Rect reg;
  // Each destination row needs 4 bytes per pair of pixels, with a lone last pixel counted as a
  // pair. For example, width 5 needs 3 macro-pixels, or 12 bytes.
  if (!regionOf(src, rect, &reg) || !planeHolds(dst, 0, 4 * ((int64_t{src->width} + 1) / 2), src->height) ||
      !planeHolds(src, 0, int64_t{Reader::kBytes} * src->width, src->height))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  rgbToYuv422Packed(dst, o, src, rd, reg.x0, reg.x1, reg.y0, reg.y1);
  return KEL_COM_OK;
}

// Planar or semi-planar 4:2:2 over rows y0..y1 and columns x0..x1.
template <ChromaLayout K, class Reader>
kel_com_Status toYuv422(kel_com_Image* dst, const kel_com_Image* src, const Reader& rd,
                        const kel_com_Rect& reg) {
  // This does not call checkPair, yet it reads src->width at once, so every caller runs checkPair
  // first. Width 7 gives cw = 4, so a semi-planar plane 1 needs 8 bytes per row.
  const int64_t w = src->width, h = src->height, cw = (w + 1) / 2;
  const bool planar = K == kChromaPlanar;
  // Planar keeps U and V in planes 1 and 2, cw bytes each; semi-planar interleaves them in plane
  // 1, 2 * cw bytes. Chroma keeps the full height h in 4:2:2.
  if (!planeHolds(src, 0, Reader::kBytes * w, h) || !planeHolds(dst, 0, w, h) ||
      !planeHolds(dst, 1, (planar ? 1 : 2) * cw, h) || (planar && !planeHolds(dst, 2, cw, h)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  rgbToYuv422Rows<K>(dst, src, rd, reg.x0, reg.x1, reg.y0, reg.y1);
  return KEL_COM_OK;
}

template <ChromaLayout K>
bool holds420(const kel_com_Image* dst, const kel_com_Image* src, int srcBytes) {
  // In 4:2:0, chroma is halved both ways and rounded up. For example, a 5 by 5 source needs 3 by 3
  // chroma samples per plane.
  const int64_t w = src->width, h = src->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const bool planar = K == kChromaPlanar;
  return planeHolds(src, 0, srcBytes * w, h) && planeHolds(dst, 0, w, h) &&
         planeHolds(dst, 1, (planar ? 1 : 2) * cw, ch) && (!planar || planeHolds(dst, 2, cw, ch));
}

// RGB888 rect forms into planar and semi-planar YUV: even alignment stored
// back into the caller's rectangle.
template <ChromaLayout K, bool Is420>
kel_com_Status rgb888ToYuvRect(kel_com_Image* dst, const kel_com_Image* src, kel_com_Rect* rect,
                               const Rgb3Reader& rd) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  kel_com_Rect reg;
  // The order matters: the rectangle is validated first, then aligned. Alignment only lowers
  // values or keeps an end at the destination's edge, so it cannot leave the checked range.
  if (!regionOf(src, rect, &reg)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Is420 also aligns rows, since a 4:2:0 chroma sample covers two rows; 4:2:2 aligns columns
  // only.
  alignEven(&reg, dst, Is420);
  if (Is420) {
    if (!holds420<K>(dst, src, 3)) return KEL_COM_ERROR_BAD_ARGUMENT;
    rgbToYuv420Means<K>(dst, src, rd, reg.x0, reg.x1, reg.y0, reg.y1);
  } else {
    st = toYuv422<K>(dst, src, rd, reg);
    if (st != KEL_COM_OK) return st;
  }
  // The caller's rectangle is updated only on success, to the aligned area actually converted.
  if (rect != NULL) *rect = reg;
  return KEL_COM_OK;
}

template <ChromaLayout K>
kel_com_Status rgbaToYuv420(kel_com_Image* dst, const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holds420<K>(dst, src, 4)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // There is no rectangle: the whole source is converted, with the channel positions taken from
  // the source's RGBA order.
  rgbToYuv420EvenRows<K>(dst, src, rgbaOrderOf(src));
  return KEL_COM_OK;
}

template <bool Planar, class Reader>
kel_com_Status toYuv444(kel_com_Image* dst, const kel_com_Image* src, const Reader& rd) {
  // Planar output uses the fixed plane order Y, U, V as 0, 1, 2; the packed form replaces these
  // with the byte positions given by the destination format.
  Yuv444Positions o{0, 1, 2};
  if (!Planar && (dst == NULL || kel_com_PixelFormat_getYuv444Order(&o.y, &o.u, &o.v, dst->format) != KEL_COM_OK))
    return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height;
  if (!planeHolds(src, 0, Reader::kBytes * w, h)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Planar needs three planes of w bytes per row; packed needs one plane of 3 * w bytes.
  for (int p = 0; p < (Planar ? 3 : 1); ++p)
    if (!planeHolds(dst, p, (Planar ? 1 : 3) * w, h)) return KEL_COM_ERROR_BAD_ARGUMENT;
  rgbToYuv444<Planar>(dst, o, src, rd);
  return KEL_COM_OK;
}

// Channel (0 R, 1 G, 2 B) of each cell of a 2 x 2 Bayer block, by order
// RGGB, GRBG, GBRG, BGGR; cells (0,0), (1,0), (0,1), (1,1).
constexpr int kBayerCells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};

// dst created at the source size rounded down to even, then every cell takes
// its channel from the source pixel at its position.
template <int SampleBytes>
kel_com_Status mosaic(kel_com_Image* dst, const kel_com_Image* src, int order, const Rgb3Reader& rd) {
  // dst == src is refused because creating dst would replace the very pixels about to be read.
  if (src == NULL || src->width < 0 || src->height < 0 || dst == src) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The source is read as 3 bytes per pixel in every mosaic form.
  if (!planeHolds(src, 0, 3 * static_cast<uint64_t>(src->width), src->height))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // An odd last row or column is dropped, since a Bayer block is 2 by 2. For example, 5 by 3
  // becomes 4 by 2.
  const int32_t w = src->width & ~1, h = src->height & ~1;
  // dst keeps its own format, so the Bayer order chosen by the caller survives the create.
  const kel_com_Status st = kel_com_Image_create(dst, w, h, NULL, dst->format);
  // A source narrower or shorter than 2 pixels yields an empty destination, and the function
  // returns success there.
  if (w == 0 || h == 0) return KEL_COM_OK;
  if (kel_com_Status_isFailure(st) || dst->plane[0] == NULL) return KEL_COM_ERROR_NO_MEMORY;
  // The byte offset in the source pixel of each channel, indexed by the channel numbers that
  // kBayerCells holds.
  const int pos[3] = {rd.r, rd.g, rd.b};
  for (int32_t y = 0; y < h; ++y) {
    // y & 1 picks the block's top or bottom pair of cells; cells[0] serves even columns and
    // cells[1] serves odd ones.
    const int* cells = kBayerCells[order] + (y & 1) * 2;
    mosaicPairs<SampleBytes>(rowOf(dst, 0, y), rowOf(src, 0, y), w / 2, pos[cells[0]], pos[cells[1]], 0);
  }
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

// ---- RGB10B_PACKED_LE_XBGR, RGB161616, RGB565.

kel_com_Status kel_com_Image_convertRgb10bPackedToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holds1(dst, 3, src, Rgb10bReader::kBytes)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Same shape as toRgb888, with the 10-bit reader rounding each channel to 8 bits.
  pixelRect<3>(dst, src, Rgb10bReader{}, wholeOf(src),
               [](uint8_t* o, const int* c) { o[0] = u8(c[0]), o[1] = u8(c[1]), o[2] = u8(c[2]); });
  return KEL_COM_OK;
}

}  // extern "C"

namespace {

void unpack10(uint32_t w, int& r, int& g, int& b) {
  // Each field is 10 bits; the bits below B are dropped.
  r = static_cast<int>((w >> 22) & 1023u);
  g = static_cast<int>((w >> 12) & 1023u);
  b = static_cast<int>((w >> 2) & 1023u);
}
uint32_t luma16(int r, int g, int b) {
  // The weights sum to 32768, so a shift of 9 scales 10-bit input to 16 bits with rounding. For
  // example, white 1023 gives (32768 * 1023 + 256) >> 9 = 65472.
  const int y = (9798 * r + 19235 * g + 3735 * b + 256) >> 9;
  return static_cast<uint32_t>(y > 0xFFFF ? 0xFFFF : y);
}
// Chroma on the 16-bit scale centred on 0x8000; shift 9 for a pixel, 10 for
// the sums of a pair.
uint32_t chromaU16(int rs, int gs, int bs, int shift) {
  // The weights sum to zero, so grey gives exactly 0x8000. Pure blue 1023 with shift 9 gives 32736
  // + 0x8000. The clamp keeps the result within 0..65535.
  return static_cast<uint32_t>(
      clampInt((16384 * bs - 5529 * rs - 10855 * gs + (1 << (shift - 1))) >> shift, -32768, 32767) + 0x8000);
}
uint32_t chromaV16(int rs, int gs, int bs, int shift) {
  return static_cast<uint32_t>(
      clampInt((16384 * rs - 13720 * gs - 2664 * bs + (1 << (shift - 1))) >> shift, -32768, 32767) + 0x8000);
}

// RGB10B into 16-bit YUV: 4:4:4 (Pairs false) or 4:2:2 (a lone last pixel
// pairs with itself, so nothing past the row is read).
template <bool Pairs>
kel_com_Status rgb10bToYuv16(kel_com_Image* dst, const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  // For 4:2:2, cw = (w + 1) / 2 chroma samples per row; for 4:4:4, cw = w. All samples are 2
  // bytes.
  const int64_t w = src->width, h = src->height, cw = Pairs ? (w + 1) / 2 : w;
  if (!planeHolds(src, 0, 4 * w, h) || !planeHolds(dst, 0, 2 * w, h) || !planeHolds(dst, 1, 2 * cw, h) ||
      !planeHolds(dst, 2, 2 * cw, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    uint8_t *py = rowOf(dst, 0, y), *pu = rowOf(dst, 1, y), *pv = rowOf(dst, 2, y);
    // Pairs steps by two pixels, and each step writes both lumas and one chroma pair.
    for (int32_t x = 0; x < src->width; x += Pairs ? 2 : 1) {
      int r, g, b;
      unpack10(load32(in + 4 * static_cast<ptrdiff_t>(x)), r, g, b);
      store16(py + 2 * static_cast<ptrdiff_t>(x), luma16(r, g, b));
      if (!Pairs) {
        store16(pu + 2 * static_cast<ptrdiff_t>(x), chromaU16(r, g, b, 9));
        store16(pv + 2 * static_cast<ptrdiff_t>(x), chromaV16(r, g, b, 9));
        continue;
      }
      // A lone last pixel sums with itself: 2r with shift 10 gives the same chroma as r alone with
      // shift 9.
      int r1 = r, g1 = g, b1 = b;
      if (x + 1 < src->width) {
        unpack10(load32(in + 4 * static_cast<ptrdiff_t>(x + 1)), r1, g1, b1);
        store16(py + 2 * static_cast<ptrdiff_t>(x + 1), luma16(r1, g1, b1));
      }
      // Chroma sample x / 2, at 2 bytes each. For example, x = 6 writes bytes 6..7.
      const ptrdiff_t c = 2 * static_cast<ptrdiff_t>(x >> 1);
      store16(pu + c, chromaU16(r + r1, g + g1, b + b1, 10));
      store16(pv + c, chromaV16(r + r1, g + g1, b + b1, 10));
    }
  }
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Image_convertRgb10bPackedToYuv16b444Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  return rgb10bToYuv16<false>(dst, src);
}

kel_com_Status kel_com_Image_convertRgb10bPackedToYuv16b422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  return rgb10bToYuv16<true>(dst, src);
}

kel_com_Status kel_com_Image_convertRgb161616ToRgb888(kel_com_Image* dst, const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holds1(dst, 3, src, 6)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t n = 3 * int64_t{src->width};  // in a local: the loop stays counted
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    uint8_t* out = rowOf(dst, 0, y);
    // Takes the odd byte of each 2-byte sample, its high byte in little-endian order: 0x1234,
    // stored as 34 12, gives 0x12.
    for (int64_t k = 0; k < n; ++k) out[k] = in[2 * k + 1];
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertRgb565ToRgb888(kel_com_Image* dst, const kel_com_Image* src) {
  return toRgb888(dst, src, Rgb565Reader{});
}

kel_com_Status kel_com_Image_convertRgb565ToRgba8888(kel_com_Image* dst, const kel_com_Image* src) {
  return toRgba(dst, src, Rgb565Reader{}, NULL);
}

kel_com_Status kel_com_Image_convertRgb565ToYuv422Packed(kel_com_Image* dst,
                                                         const kel_com_Image* src,
                                                         const kel_com_Rect* rect) {
  // A rectangle, an even width and width 1 all go straight through; only a whole source of odd
  // width of 3 or more takes the path below.
  if (rect != NULL || src == NULL || (src->width & 1) == 0 || src->width == 1)
    return toYuv422Packed(dst, src, Rgb565Reader{}, rect);
  // Whole source of odd width: pairs up to the even width, then the last
  // macro-pixel of each row repeats the one before it.
  const kel_com_Rect even{0, 0, src->width & ~1, src->height};
  const kel_com_Status st = toYuv422Packed(dst, src, Rgb565Reader{}, &even);
  if (st != KEL_COM_OK) return st;
  // For width 5, macro-pixels 0 and 1 cover pixels 0..3; last = 8, so bytes 8..11 are copied from
  // bytes 4..7. toYuv422Packed already required room for that third macro-pixel.
  const ptrdiff_t last = 4 * static_cast<ptrdiff_t>(src->width >> 1);
  for (int32_t y = 0; y < src->height; ++y) {
    uint8_t* row = rowOf(dst, 0, y);
    for (int k = 0; k < 4; ++k) row[last + k] = row[last - 4 + k];
  }
  return KEL_COM_OK;
}

// ---- RGB888 / BGR888.

kel_com_Status kel_com_Image_convertRgb888ToRgb565(kel_com_Image* dst, const kel_com_Image* src) {
  return toRgb565(dst, src, kRgbBytes, NULL);
}

kel_com_Status kel_com_Image_convertRectRgb888ToRgb565(kel_com_Image* dst, const kel_com_Image* src,
                                                       kel_com_Rect* rect) {
  return toRgb565(dst, src, kRgbBytes, rect);
}

kel_com_Status kel_com_Image_convertRgb888ToRgba8888(kel_com_Image* dst, const kel_com_Image* src) {
  return toRgba(dst, src, kRgbBytes, NULL);
}

kel_com_Status kel_com_Image_convertRectRgb888ToRgba8888(kel_com_Image* dst,
                                                         const kel_com_Image* src,
                                                         kel_com_Rect* rect) {
  return toRgba(dst, src, kRgbBytes, rect);
}

kel_com_Status kel_com_Image_convertRgb888ToBayer8(kel_com_Image* dst, const kel_com_Image* src) {
  // Subtracting RGGB gives the row of kBayerCells, so the formats from RGGB to BGGR index it in
  // that order.
  if (dst == NULL || dst->format < KEL_COM_PF_BAYER8_RGGB || dst->format > KEL_COM_PF_BAYER8_BGGR)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Channel positions come from the source, so both RGB888 and BGR888 sources give the right Bayer
  // samples.
  return mosaic<1>(dst, src, dst->format - KEL_COM_PF_BAYER8_RGGB, rgbOrderOf(src));
}

kel_com_Status kel_com_Image_convertRgb888ToBayerWide(kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || dst->format < KEL_COM_PF_BAYER16_RGGB || dst->format > KEL_COM_PF_BAYER16_BGGR)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return mosaic<2>(dst, src, dst->format - KEL_COM_PF_BAYER16_RGGB, rgbOrderOf(src));
}

kel_com_Status kel_com_Image_mosaicRgb888ToBayer8(kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || dst->format < KEL_COM_PF_BAYER8_RGGB || dst->format > KEL_COM_PF_BAYER8_BGGR)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Unlike convertRgb888ToBayer8, this always reads the bytes as R, G, B, whatever order the
  // source format names.
  return mosaic<1>(dst, src, dst->format - KEL_COM_PF_BAYER8_RGGB, kRgbBytes);
}

kel_com_Status kel_com_Image_convertRgb888ToRgb161616(kel_com_Image* dst, const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holds1(dst, 6, src, 3)) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    uint8_t* out = rowOf(dst, 0, y);
    // Each byte becomes the high byte of a 16-bit sample, with the low byte zero; for example, 255
    // becomes 0xFF00.
    for (int64_t k = 0; k < 3 * int64_t{src->width}; ++k) out[2 * k] = 0, out[2 * k + 1] = in[k];
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertRgb888ToRgb10bPacked(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holds1(dst, 4, src, 3)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Each 8-bit channel fills the top of its 10-bit field, which is v * 4. For example, 255 gives
  // 1020, which Rgb10bReader rounds back to (1020 + 2) >> 2 = 255.
  pixelRect<4>(dst, src, kRgbBytes, wholeOf(src), [](uint8_t* o, const int* c) {
    store32(o, static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 14 |
                   static_cast<uint32_t>(c[2]) << 4);
  });
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertRgb888ToYuv422Packed(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  // rgbOrderOf lets a BGR888 source take this path too.
  return toYuv422Packed(dst, src, rgbOrderOf(src), NULL);
}

kel_com_Status kel_com_Image_convertRectRgb888ToYuv422Packed(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             kel_com_Rect* rect) {
  return toYuv422Packed(dst, src, rgbOrderOf(src), rect);
}

kel_com_Status kel_com_Image_convertRgb888ToYuv422Planar(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  // The planar and semi-planar RGB888 forms below read bytes as R, G, B through kRgbBytes, except
  // the two YVU 4:2:0 forms, which use the source's order.
  return rgb888ToYuvRect<kChromaPlanar, false>(dst, src, NULL, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRectRgb888ToYuv422Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             kel_com_Rect* rect) {
  return rgb888ToYuvRect<kChromaPlanar, false>(dst, src, rect, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRgb888ToYuv422SemiPlanar(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return rgb888ToYuvRect<kChromaSemiUv, false>(dst, src, NULL, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRectRgb888ToYuv422SemiPlanar(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect) {
  return rgb888ToYuvRect<kChromaSemiUv, false>(dst, src, rect, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRgb888ToYvu422SemiPlanar(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return rgb888ToYuvRect<kChromaSemiVu, false>(dst, src, NULL, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRectRgb888ToYvu422SemiPlanar(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect) {
  return rgb888ToYuvRect<kChromaSemiVu, false>(dst, src, rect, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRgb888ToYuv420Planar(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  return rgb888ToYuvRect<kChromaPlanar, true>(dst, src, NULL, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRectRgb888ToYuv420Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             kel_com_Rect* rect) {
  return rgb888ToYuvRect<kChromaPlanar, true>(dst, src, rect, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRgb888ToYuv420SemiPlanar(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return rgb888ToYuvRect<kChromaSemiUv, true>(dst, src, NULL, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRectRgb888ToYuv420SemiPlanar(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect) {
  return rgb888ToYuvRect<kChromaSemiUv, true>(dst, src, rect, kRgbBytes);
}
kel_com_Status kel_com_Image_convertRgb888ToYvu420SemiPlanar(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return rgb888ToYuvRect<kChromaSemiVu, true>(dst, src, NULL, rgbOrderOf(src));
}
kel_com_Status kel_com_Image_convertRectRgb888ToYvu420SemiPlanar(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect) {
  return rgb888ToYuvRect<kChromaSemiVu, true>(dst, src, rect, rgbOrderOf(src));
}

kel_com_Status kel_com_Image_convertRgb888ToYuv444Packed(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  // The packed form follows the source's RGB or BGR order; the planar form below reads fixed R, G,
  // B bytes.
  return toYuv444<false>(dst, src, rgbOrderOf(src));
}

kel_com_Status kel_com_Image_convertRgb888ToYuv444Planar(kel_com_Image* dst,
                                                         const kel_com_Image* src) {
  return toYuv444<true>(dst, src, kRgbBytes);
}

// ---- RGBA orders.

kel_com_Status kel_com_Image_convertRgba8888ToRgb888(kel_com_Image* dst, const kel_com_Image* src) {
  // Only the three colour bytes are copied; alpha is dropped.
  return toRgb888(dst, src, rgbaOrderOf(src));
}

kel_com_Status kel_com_Image_convertRgba8888ToRgb565(kel_com_Image* dst, const kel_com_Image* src) {
  return toRgb565(dst, src, rgbaOrderOf(src), NULL);
}

kel_com_Status kel_com_Image_convertRgba8888ToYuv422Packed(kel_com_Image* dst,
                                                           const kel_com_Image* src,
                                                           const kel_com_Rect* rect) {
  return toYuv422Packed(dst, src, rgbaOrderOf(src), rect);
}

kel_com_Status kel_com_Image_convertRgba8888ToYuv422Planar(kel_com_Image* dst,
                                                           const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  // checkPair is run here because toYuv422 reads src before checking it; the whole source is
  // converted.
  return st != KEL_COM_OK ? st : toYuv422<kChromaPlanar>(dst, src, rgbaOrderOf(src), wholeOf(src));
}
kel_com_Status kel_com_Image_convertRgba8888ToYuv422SemiPlanar(kel_com_Image* dst,
                                                               const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  return st != KEL_COM_OK ? st : toYuv422<kChromaSemiUv>(dst, src, rgbaOrderOf(src), wholeOf(src));
}
kel_com_Status kel_com_Image_convertRgba8888ToYvu422SemiPlanar(kel_com_Image* dst,
                                                               const kel_com_Image* src) {
  kel_com_Status st = checkPair(dst, src);
  return st != KEL_COM_OK ? st : toYuv422<kChromaSemiVu>(dst, src, rgbaOrderOf(src), wholeOf(src));
}

kel_com_Status kel_com_Image_convertRgba8888ToYuv420Planar(kel_com_Image* dst,
                                                           const kel_com_Image* src) {
  // This path has no rect form; the whole source goes through the even-row 4:2:0 kernel.
  return rgbaToYuv420<kChromaPlanar>(dst, src);
}
kel_com_Status kel_com_Image_convertRgba8888ToYuv420SemiPlanar(kel_com_Image* dst,
                                                               const kel_com_Image* src) {
  return rgbaToYuv420<kChromaSemiUv>(dst, src);
}
kel_com_Status kel_com_Image_convertRgba8888ToYvu420SemiPlanar(kel_com_Image* dst,
                                                               const kel_com_Image* src) {
  return rgbaToYuv420<kChromaSemiVu>(dst, src);
}

kel_com_Status kel_com_Image_convertRgba8888ToYuv444Packed(kel_com_Image* dst,
                                                           const kel_com_Image* src) {
  // Both YUV 4:4:4 forms take the channel positions from the source's RGBA order.
  return toYuv444<false>(dst, src, rgbaOrderOf(src));
}
kel_com_Status kel_com_Image_convertRgba8888ToYuv444Planar(kel_com_Image* dst,
                                                           const kel_com_Image* src) {
  return toYuv444<true>(dst, src, rgbaOrderOf(src));
}

}  // extern "C"
