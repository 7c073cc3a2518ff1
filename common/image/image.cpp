// Image record: life cycle, wrapping of caller memory, rectangle and plane
// views, and the two copies.
#include "common/image/image.h"

#include <string.h>

using kel_com_image::computeGeometry;
using kel_com_image::Geometry;
using kel_com_image::isAddressable;
using kel_com_image::isValidFormat;
using kel_com_image::kLayouts;
using kel_com_image::planeCount;

namespace {

// ---------------------------------------------------------------------------
// View geometry. The byte offset of pixel (x, y) inside plane p of a view's
// source is (y >> yShift) * stride + (x rounded down to a multiple of
// 1 << alignShift) * mul / div. mul 0 marks a plane the view does not move.

struct PlaneStep {
  uint8_t mul;
  uint8_t div;
  uint8_t alignShift;
  uint8_t yShift;
};

struct ViewGeometry {
  bool supported;
  PlaneStep plane[3];
};

constexpr PlaneStep S(uint8_t mul, uint8_t div = 1, uint8_t alignShift = 0, uint8_t yShift = 0) {
  return PlaneStep{mul, div, alignShift, yShift};
}
constexpr PlaneStep kNone{0, 0, 0, 0};
constexpr ViewGeometry V(PlaneStep p0, PlaneStep p1 = kNone, PlaneStep p2 = kNone) {
  return ViewGeometry{true, {p0, p1, p2}};
}

struct ViewRow {
  int first;
  int last;
  ViewGeometry g;
};

// One row per family of formats that share an offset rule.
constexpr ViewRow kViewRows[] = {
    {1, 1, V(S(1))},
    {65, 68, V(S(1))},
    {2, 3, V(S(2))},
    {6, 6, V(S(2))},
    {8, 8, V(S(2))},
    {69, 72, V(S(2))},
    {77, 84, V(S(2))},
    {4, 5, V(S(4))},
    {7, 7, V(S(4))},
    {11, 22, V(S(4))},
    {9, 10, V(S(3))},
    {29, 34, V(S(3))},
    {85, 85, V(S(3))},
    {24, 24, V(S(6))},
    {25, 28, V(S(16))},
    {86, 86, V(S(12))},
    {36, 43, V(S(2, 1, 1))},                                 // 2 * (x & ~1)
    {73, 76, V(S(5, 4))},                                    // x + x / 4
    {35, 35, V(S(1), S(1), S(1))},
    {44, 44, V(S(1), S(1, 2), S(1, 2))},
    {45, 46, V(S(1), S(1, 1, 1))},
    {47, 47, V(S(1), S(1, 2, 0, 1), S(1, 2, 0, 1))},
    {48, 49, V(S(1), S(1, 1, 1, 1))},
    {50, 50, V(S(2), S(1, 1, 1), S(1, 1, 1))},
    {63, 63, V(S(2), S(1, 1, 1), S(1, 1, 1))},
    {51, 52, V(S(2), S(2, 1, 1, 1))},
    {64, 64, V(S(4), S(2, 1, 1), S(2, 1, 1))},
};

struct ViewTable {
  ViewGeometry f[KEL_COM_PIXEL_FORMAT_COUNT];
};

constexpr ViewTable makeViewTable() {
  ViewTable t{};
  for (const ViewRow& r : kViewRows)
    for (int f = r.first; f <= r.last; ++f) t.f[f] = r.g;
  return t;
}
constexpr ViewTable kViews = makeViewTable();

constexpr uint64_t stepOffset(const PlaneStep& s, uint64_t x) {
  return ((x >> s.alignShift) << s.alignShift) * s.mul / s.div;
}

// A view moves exactly the planes the format has, and (except inside the
// groups of packed Bayer rows, which a view may split) lands on the start of
// a layout group of every plane.
constexpr bool viewsMatchLayouts() {
  int supported = 0;
  for (int f = 0; f < KEL_COM_PIXEL_FORMAT_COUNT; ++f) {
    const ViewGeometry& v = kViews.f[f];
    if (!v.supported) continue;
    ++supported;
    const kel_com_PixelFormatLayout& l = kLayouts[f];
    for (int p = 0; p < 3; ++p) {
      const kel_com_PixelFormatPlane& pl = l.plane[p];
      if ((pl.bytes != 0) != (v.plane[p].mul != 0)) return false;
      if (pl.bytes == 0) continue;
      if (v.plane[p].yShift != pl.rowShift) return false;
      if (f >= 73 && f <= 76) continue;
      for (uint64_t x = 0; x < 24; ++x)
        if (stepOffset(v.plane[p], x) != pl.bytes * (x / pl.pixels)) return false;
    }
  }
  // Every format but NONE, RGB10B_PACKED_LE_XBGR and 53 to 62 has a view.
  return supported == KEL_COM_PIXEL_FORMAT_COUNT - 1 - 1 - 10;
}
static_assert(viewsMatchLayouts(), "view table");
static_assert(stepOffset(kViews.f[KEL_COM_PF_BAYER10_M8L2PACKED_RGGB].plane[0], 7) == 7 + 7 / 4,
              "packed Bayer offset");

// Format of each plane view, by source format; NONE where the view is refused.
struct PlaneViewFormats {
  kel_com_PixelFormat luma;
  kel_com_PixelFormat planarChroma;       // viewU and viewV
  kel_com_PixelFormat interleavedChroma;  // viewChroma
};

struct PlaneViewRow {
  int first;
  int last;
  PlaneViewFormats v;
};

constexpr kel_com_PixelFormat kNoView = KEL_COM_PF_NONE;
constexpr PlaneViewRow kPlaneViewRows[] = {
    {1, 1, {KEL_COM_PF_UINT8, kNoView, kNoView}},
    {3, 3, {KEL_COM_PF_UINT16, kNoView, kNoView}},
    {35, 35, {KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, kNoView}},
    {44, 44, {KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, kNoView}},
    {45, 46, {KEL_COM_PF_UINT8, kNoView, KEL_COM_PF_UINT88}},
    {47, 47, {KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, kNoView}},
    {48, 49, {KEL_COM_PF_UINT8, kNoView, KEL_COM_PF_UINT88}},
    {50, 50, {KEL_COM_PF_UINT16, KEL_COM_PF_UINT16, kNoView}},
    {51, 52, {KEL_COM_PF_UINT16, kNoView, KEL_COM_PF_UINT1616}},
    {63, 63, {KEL_COM_PF_UINT16, KEL_COM_PF_UINT16, kNoView}},
    {64, 64, {KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, kNoView}},
};

struct PlaneViewTable {
  PlaneViewFormats f[KEL_COM_PIXEL_FORMAT_COUNT];
};

constexpr PlaneViewTable makePlaneViewTable() {
  PlaneViewTable t{};
  for (const PlaneViewRow& r : kPlaneViewRows)
    for (int f = r.first; f <= r.last; ++f) t.f[f] = r.v;
  return t;
}
constexpr PlaneViewTable kPlaneViews = makePlaneViewTable();

// A plane view shows whole samples of its own format: the group of the viewed
// plane is exactly one pixel of the view format.
constexpr bool planeViewsMatchLayouts() {
  for (int f = 0; f < KEL_COM_PIXEL_FORMAT_COUNT; ++f) {
    const PlaneViewFormats& v = kPlaneViews.f[f];
    const kel_com_PixelFormat kinds[3] = {v.luma, v.planarChroma, v.interleavedChroma};
    const int planes[3] = {0, 1, 1};
    for (int k = 0; k < 3; ++k) {
      if (kinds[k] == kNoView) continue;
      const kel_com_PixelFormatPlane& pl = kLayouts[f].plane[planes[k]];
      if (!kViews.f[f].supported || pl.bytes != kLayouts[kinds[k]].plane[0].bytes) return false;
      if (k == 1 && kLayouts[f].plane[2].bytes != pl.bytes) return false;
    }
  }
  return true;
}
static_assert(planeViewsMatchLayouts(), "plane view table");

enum PlaneViewKind { kLuma, kPlaneU, kPlaneV, kChroma };

// ---------------------------------------------------------------------------

int descriptorPlanes(int32_t format) {
  const int n = planeCount(format);
  return n == 0 ? 1 : n;
}

void setDescriptor(kel_com_ImagePlanes* d, int n, void* const* plane, const int32_t* stride) {
  memset(d, 0, sizeof(*d));
  switch (n) {
    case 1:
      d->one.plane[0] = plane[0];
      d->one.stride[0] = stride[0];
      break;
    case 2:
      for (int p = 0; p < 2; ++p) d->two.plane[p] = plane[p], d->two.stride[p] = stride[p];
      break;
    default:
      for (int p = 0; p < 3; ++p) d->three.plane[p] = plane[p], d->three.stride[p] = stride[p];
      break;
  }
}

void clearPlanes(kel_com_Image* img) {
  for (int p = 0; p < 3; ++p) {
    img->plane[p] = NULL;
    img->stride[p] = 0;
  }
}

// Size of the block an owning record holds, or 0 when it holds none.
uint64_t ownedBlockSize(const kel_com_Image* img) {
  if (img->external != 0 || img->plane[0] == NULL || !isValidFormat(img->format) ||
      img->width < 0 || img->height < 0)
    return 0;
  return computeGeometry(img->width, img->height, img->format).total;
}

// True when the block dst owns holds any plane of src: making dst a view or
// reallocating it would free memory src still points into.
bool ownsMemoryOf(const kel_com_Image* dst, const kel_com_Image* src) {
  const uint64_t size = ownedBlockSize(dst);
  if (size == 0) return false;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(dst->plane[0]);
  for (int p = 0; p < 3; ++p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(src->plane[p]);
    if (src->plane[p] != NULL && a >= lo && a - lo < size) return true;
  }
  return false;
}

// The checks every view makes on its arguments and on src's plane 0.
kel_com_Status checkViewArgs(const kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                             int32_t y, int32_t width, int32_t height) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (x < 0 || y < 0 || width < 0 || height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  // In 64 bits: x + width must not wrap past the check.
  if (int64_t{x} + width > src->width || int64_t{y} + height > src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (src->plane[0] == NULL || src->stride[0] <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

uint8_t* offsetPlane(uint8_t* base, int32_t stride, const PlaneStep& s, int32_t x, int32_t y) {
  const ptrdiff_t row = static_cast<ptrdiff_t>(y >> s.yShift) * stride;
  return base + row + static_cast<ptrdiff_t>(stepOffset(s, static_cast<uint64_t>(x)));
}

kel_com_Status planeView(kel_com_Image* dst, const kel_com_Image* src, int32_t x, int32_t y,
                         int32_t width, int32_t height, PlaneViewKind kind) {
  kel_com_Status st = checkViewArgs(dst, src, x, y, width, height);
  if (st != KEL_COM_OK) return st;
  const int p = kind == kLuma ? 0 : kind == kPlaneV ? 2 : 1;
  void* ptr = NULL;
  int32_t stride = src->stride[p];
  kel_com_PixelFormat format = kind == kChroma ? KEL_COM_PF_UINT88 : KEL_COM_PF_UINT8;
  int32_t w = width, h = height;
  if (width > 0 && height > 0) {
    if (!isValidFormat(src->format)) return KEL_COM_ERROR_UNSUPPORTED;
    const PlaneViewFormats& v = kPlaneViews.f[src->format];
    format = kind == kLuma ? v.luma : kind == kChroma ? v.interleavedChroma : v.planarChroma;
    if (format == kNoView) return KEL_COM_ERROR_UNSUPPORTED;
    // A missing chroma plane would put the view at an offset from NULL.
    if (src->plane[p] == NULL || stride <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
    const kel_com_PixelFormatPlane& pl = kLayouts[src->format].plane[p];
    ptr = offsetPlane(src->plane[p], stride, kViews.f[src->format].plane[p], x, y);
    w = width / pl.pixels;
    h = height >> pl.rowShift;
  }
  if (ownsMemoryOf(dst, src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_ImagePlanes d;
  setDescriptor(&d, 1, &ptr, &stride);
  return kel_com_Image_configure(dst, w, h, &d, format);
}

void copyPlanes(kel_com_Image* dst, const kel_com_Image* src) {
  const kel_com_PixelFormatLayout& l = kLayouts[src->format];
  for (int p = 0; p < 3; ++p) {
    const kel_com_PixelFormatPlane& pl = l.plane[p];
    if (pl.bytes == 0) break;
    const size_t rows = static_cast<size_t>(pl.rows) *
                        ((static_cast<uint64_t>(src->height) + (1u << pl.rowShift) - 1) >> pl.rowShift);
    const size_t rowBytes = static_cast<size_t>(pl.bytes) *
                            ((static_cast<uint64_t>(src->width) + pl.pixels - 1) / pl.pixels);
    const uint8_t* s = src->plane[p];
    uint8_t* d = dst->plane[p];
    ptrdiff_t ss = src->stride[p], ds = dst->stride[p];
    if (ss == ds && static_cast<size_t>(ss) == rowBytes) {
      memmove(d, s, rows * rowBytes);  // both tight: one run
      continue;
    }
    // Two views of one image may overlap: moving rows, bottom row first when
    // the destination lies after the source, copies as if through a buffer.
    if (d > s && rows > 0) {
      s += static_cast<ptrdiff_t>(rows - 1) * ss;
      d += static_cast<ptrdiff_t>(rows - 1) * ds;
      ss = -ss;
      ds = -ds;
    }
    for (size_t r = 0; r < rows; ++r, s += ss, d += ds) memmove(d, s, rowBytes);
  }
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Image_init(kel_com_Image* img, kel_com_MemCtx* ctx) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(img, 0, sizeof(*img));
  img->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_destroy(kel_com_Image* img) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (img->plane[0] != NULL) {
    const kel_com_Status st = kel_com_Image_configure(img, 0, 0, NULL, KEL_COM_PF_NONE);
    if (kel_com_Status_isFailure(st)) return st;
  }
  memset(img, 0, sizeof(*img));
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_configure(kel_com_Image* img, int32_t width, int32_t height,
                                       const kel_com_ImagePlanes* planes,
                                       kel_com_PixelFormat format) {
  if (img == NULL || width < 0 || height < 0 || !isValidFormat(format))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const Geometry g = computeGeometry(width, height, format);
  if (!isAddressable(g)) return KEL_COM_ERROR_BAD_ARGUMENT;

  const uint64_t oldSize = ownedBlockSize(img);
  const uint64_t newSize = planes != NULL ? 0 : g.total;
  uint8_t* block = oldSize != 0 ? img->plane[0] : NULL;
  if (oldSize != newSize) {
    if (block != NULL) {
      const kel_com_Status st = kel_com_Mem_free(img->ctx, block);
      if (kel_com_Status_isFailure(st)) return st;
      block = NULL;
    }
    if (newSize != 0) {
      block = static_cast<uint8_t*>(kel_com_Mem_malloc(img->ctx, static_cast<size_t>(newSize)));
      if (block == NULL) {
        // The old block is gone: no plane of the record may still point into it.
        clearPlanes(img);
        img->external = 0;
        return KEL_COM_ERROR_NO_MEMORY;
      }
    }
  }

  clearPlanes(img);
  if (planes != NULL) {
    switch (descriptorPlanes(format)) {
      case 1:
        img->plane[0] = static_cast<uint8_t*>(planes->one.plane[0]);
        img->stride[0] = planes->one.stride[0];
        break;
      case 2:
        for (int p = 0; p < 2; ++p) {
          img->plane[p] = static_cast<uint8_t*>(planes->two.plane[p]);
          img->stride[p] = planes->two.stride[p];
        }
        break;
      default:
        for (int p = 0; p < 3; ++p) {
          img->plane[p] = static_cast<uint8_t*>(planes->three.plane[p]);
          img->stride[p] = planes->three.stride[p];
        }
        break;
    }
  } else {
    const kel_com_PixelFormatLayout& l = kLayouts[format];
    uint8_t* at = block;
    for (int p = 0; p < 3; ++p) {
      img->stride[p] = static_cast<int32_t>(g.rowBytes[p]);
      if (at != NULL && l.plane[p].bytes != 0) img->plane[p] = at;
      if (at != NULL) at += g.bytes[p];
    }
  }
  img->width = width;
  img->height = height;
  img->format = format;
  img->external = planes != NULL ? 1 : 0;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_create(kel_com_Image* img, int32_t width, int32_t height,
                                    void* pixels, kel_com_PixelFormat format) {
  if (img == NULL || width < 0 || height < 0 || !isValidFormat(format))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (pixels == NULL) return kel_com_Image_configure(img, width, height, NULL, format);
  const Geometry g = computeGeometry(width, height, format);
  if (!isAddressable(g)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int n = descriptorPlanes(format);
  void* ptrs[3] = {pixels, NULL, NULL};
  if (n > 1) memcpy(ptrs, pixels, n * sizeof(void*));
  const int32_t strides[3] = {static_cast<int32_t>(g.rowBytes[0]),
                              static_cast<int32_t>(g.rowBytes[1]),
                              static_cast<int32_t>(g.rowBytes[2])};
  kel_com_ImagePlanes d;
  setDescriptor(&d, n, ptrs, strides);
  return kel_com_Image_configure(img, width, height, &d, format);
}

kel_com_Status kel_com_Image_attachBuffer(kel_com_Image* img, int32_t width, int32_t height,
                                          void* buffer, size_t bufferSize,
                                          kel_com_PixelFormat format) {
  if (img == NULL || buffer == NULL || width < 0 || height < 0 || !isValidFormat(format))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const Geometry g = computeGeometry(width, height, format);
  if (!isAddressable(g) || bufferSize < g.total) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A block the record owns would otherwise be lost.
  if (ownedBlockSize(img) != 0) {
    const kel_com_Status st = kel_com_Mem_free(img->ctx, img->plane[0]);
    if (kel_com_Status_isFailure(st)) return st;
  }
  clearPlanes(img);
  img->width = width;
  img->height = height;
  img->format = format;
  img->external = 1;
  if (format == KEL_COM_PF_NONE) return KEL_COM_OK;
  uint8_t* at = static_cast<uint8_t*>(buffer);
  for (int p = 0; p < 3; ++p) {
    if (kLayouts[format].plane[p].bytes == 0) break;
    img->plane[p] = at;
    img->stride[p] = static_cast<int32_t>(g.rowBytes[p]);
    at += g.bytes[p];
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_viewRect(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                      int32_t y, int32_t width, int32_t height) {
  kel_com_Status st = checkViewArgs(dst, src, x, y, width, height);
  if (st != KEL_COM_OK) return st;
  if (!isValidFormat(src->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int n = descriptorPlanes(src->format);
  for (int p = 1; p < n; ++p)
    if (src->plane[p] == NULL || src->stride[p] <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  void* ptrs[3] = {NULL, NULL, NULL};
  if (width > 0 && height > 0) {
    const ViewGeometry& v = kViews.f[src->format];
    if (!v.supported) return KEL_COM_ERROR_UNSUPPORTED;
    for (int p = 0; p < n; ++p)
      ptrs[p] = offsetPlane(src->plane[p], src->stride[p], v.plane[p], x, y);
  }
  if (ownsMemoryOf(dst, src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_ImagePlanes d;
  setDescriptor(&d, n, ptrs, src->stride);
  return kel_com_Image_configure(dst, width, height, &d, src->format);
}

kel_com_Status kel_com_Image_viewLuma(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                      int32_t y, int32_t width, int32_t height) {
  return planeView(dst, src, x, y, width, height, kLuma);
}

kel_com_Status kel_com_Image_viewU(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                   int32_t y, int32_t width, int32_t height) {
  return planeView(dst, src, x, y, width, height, kPlaneU);
}

kel_com_Status kel_com_Image_viewV(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                   int32_t y, int32_t width, int32_t height) {
  return planeView(dst, src, x, y, width, height, kPlaneV);
}

kel_com_Status kel_com_Image_viewChroma(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                        int32_t y, int32_t width, int32_t height) {
  return planeView(dst, src, x, y, width, height, kChroma);
}

kel_com_Status kel_com_Image_copy(kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst == src || (src->plane[0] != NULL && dst->plane[0] == src->plane[0])) return KEL_COM_OK;
  if (src->plane[0] == NULL || src->width <= 0 || src->height <= 0 || src->format <= 0 ||
      !isValidFormat(src->format))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int n = planeCount(src->format);
  for (int p = 1; p < n; ++p)
    if (src->plane[p] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isAddressable(computeGeometry(src->width, src->height, src->format)))
    return KEL_COM_ERROR_BAD_ARGUMENT;

  if (dst->external == 0) {
    if (ownsMemoryOf(dst, src)) {
      // src lies inside dst's own block (a view of dst): fill a fresh block
      // first and give the old one back only afterwards.
      kel_com_Image fresh;
      kel_com_Image_init(&fresh, dst->ctx);
      kel_com_Status st =
          kel_com_Image_configure(&fresh, src->width, src->height, NULL, src->format);
      if (st != KEL_COM_OK) return st;
      copyPlanes(&fresh, src);
      st = kel_com_Mem_free(dst->ctx, dst->plane[0]);
      if (kel_com_Status_isFailure(st)) {
        kel_com_Image_destroy(&fresh);
        return st;
      }
      *dst = fresh;
      return KEL_COM_OK;
    }
    const kel_com_Status st =
        kel_com_Image_configure(dst, src->width, src->height, NULL, src->format);
    if (st != KEL_COM_OK) return st;
  } else {
    if (dst->width != src->width || dst->height != src->height || dst->format != src->format)
      return KEL_COM_ERROR_BAD_ARGUMENT;
    for (int p = 0; p < n; ++p)
      if (dst->plane[p] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  copyPlanes(dst, src);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_copyRect(kel_com_Image* dst, const kel_com_Image* src, int32_t x,
                                      int32_t y, const kel_com_Rect* rect) {
  if (dst == NULL || src == NULL || rect == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst == src || (src->plane[0] != NULL && dst->plane[0] == src->plane[0])) return KEL_COM_OK;
  if (rect->x0 >= rect->x1 || rect->y0 >= rect->y1) return KEL_COM_OK;
  if (!isValidFormat(dst->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // NONE has no alignment (and no view: the view below refuses it).
  const int32_t a = kLayouts[dst->format].widthAlign ? kLayouts[dst->format].widthAlign : 1;
  const int32_t v = int32_t{1} << kLayouts[dst->format].heightAlignShift;
  if (x % a != 0 || rect->x0 % a != 0 || y % v != 0 || rect->y0 % v != 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t w = int64_t{rect->x1} - rect->x0;
  const int64_t h = int64_t{rect->y1} - rect->y0;
  if (w > INT32_MAX || h > INT32_MAX) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image to, from;
  memset(&to, 0, sizeof(to));
  memset(&from, 0, sizeof(from));
  kel_com_Status st = kel_com_Image_viewRect(&to, dst, x, y, static_cast<int32_t>(w),
                                             static_cast<int32_t>(h));
  if (st != KEL_COM_OK) return st;
  st = kel_com_Image_viewRect(&from, src, rect->x0, rect->y0, static_cast<int32_t>(w),
                              static_cast<int32_t>(h));
  if (st != KEL_COM_OK) return st;
  return kel_com_Image_copy(&to, &from);
}

}  // extern "C"
