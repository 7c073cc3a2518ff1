// The bilinear resize operation: dispatch on the destination format, the plane
// steps of the YUV paths, the band distribution over the thread pool and the
// single-threaded path of the 4-byte orders other than RGBA8888.
#include "common/image/resize.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "common/base/heap.h"
#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/image/convert.h"
#include "common/image/resize_geometry.h"

namespace {

typedef kel_com_Status (*BandKernel)(const kel_com_ResizeBandArg*);

// The fixed-point positions hold (sw - dw) << 15 and sw << 15 in 32 bits.
constexpr int32_t kMaxSide = 65535;

template <BandKernel Kernel>
kel_com_Status bandJob(void* arg) {
  return Kernel(static_cast<const kel_com_ResizeBandArg*>(arg));
}

// Checks shared by every path. 0 with *nothing set when dst has no pixels
// (nothing to write); otherwise 0 when the sizes and planes allow the
// kernels to run.
kel_com_Status checkSizes(const kel_com_Image* dst, const kel_com_Image* src, bool* nothing) {
  *nothing = false;
  if (dst->width < 0 || dst->height < 0 || src->width < 0 || src->height < 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width == 0 || dst->height == 0) {
    *nothing = true;
    return KEL_COM_OK;
  }
  // A destination with pixels and a source without: the rows cannot be
  // written, and the caller must know.
  if (src->width == 0 || src->height == 0) return KEL_COM_ERROR_FAILED;
  if (dst->width > kMaxSide || dst->height > kMaxSide || src->width > kMaxSide ||
      src->height > kMaxSide)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->plane[0] == nullptr || src->plane[0] == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

// Cuts the destination's rows into the pool's parallelism of bands, each with
// its own pair of lines from one block, and runs them.
kel_com_Status runBanded(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                         kel_com_ConvertBandFn job, int32_t lineBytesPerPixel) {
  bool nothing;
  kel_com_Status s = checkSizes(dst, src, &nothing);
  if (s != KEL_COM_OK || nothing) return s;
  int32_t n = ops->pool != nullptr ? kel_com_ThreadPool_getParallelism(ops->pool) : 1;
  if (n < 1) n = 1;
  const size_t line = static_cast<size_t>(dst->width) * static_cast<size_t>(lineBytesPerPixel);
  // Line pairs first (their size keeps every line aligned to its sample),
  // then the argument blocks.
  const size_t argsOffset = (static_cast<size_t>(n) * 2 * line + 15) & ~static_cast<size_t>(15);
  uint8_t* block = static_cast<uint8_t*>(
      kel_com_Mem_malloc(ops->ctx, argsOffset + static_cast<size_t>(n) * sizeof(kel_com_ResizeBandArg)));
  if (block == nullptr) return KEL_COM_ERROR_NO_MEMORY;
  kel_com_ResizeBandArg* args = reinterpret_cast<kel_com_ResizeBandArg*>(block + argsOffset);
  for (int32_t i = 0; i < n; ++i) {
    kel_com_ResizeBandArg& a = args[i];
    a.dst = dst;
    a.src = src;
    a.lineA = block + static_cast<size_t>(i) * 2 * line;
    a.lineB = block + static_cast<size_t>(i) * 2 * line + line;
    a.band.x0 = 0;
    a.band.x1 = dst->width;
    kel_com_image::resizeBandRows(i, n, dst->height, &a.band.y0, &a.band.y1);
  }
  if (n == 1) {
    job(&args[0]);
  } else {
    kel_com_image::runBandJobs(ops->pool, ops->ctx, job, args, sizeof(kel_com_ResizeBandArg), n,
                               nullptr);
  }
  kel_com_Mem_free(ops->ctx, block);
  return KEL_COM_OK;
}

// One chroma plane of img as a one-plane view (0: U, 1: V, 2: the interleaved
// chroma of the semi-planar formats). Halved sides are rounded up: the plane
// has a sample for an odd last column or row, and it must be resized too.
kel_com_Status chromaView(kel_com_Image* view, const kel_com_Image* img, int which) {
  kel_com_Status s;
  switch (which) {
    case 0: s = kel_com_Image_viewU(view, img, 0, 0, img->width, img->height); break;
    case 1: s = kel_com_Image_viewV(view, img, 0, 0, img->width, img->height); break;
    default: s = kel_com_Image_viewChroma(view, img, 0, 0, img->width, img->height); break;
  }
  if (s != KEL_COM_OK) return s;
  int32_t w = view->width, h = view->height;
  if (w < img->width) w = (img->width + 1) >> 1;
  if (h < img->height) h = (img->height + 1) >> 1;
  if (w == view->width && h == view->height) return KEL_COM_OK;
  kel_com_ImagePlanes planes{};
  planes.one.plane[0] = view->plane[0];
  planes.one.stride[0] = view->stride[0];
  return kel_com_Image_configure(view, w, h, &planes, view->format);
}

// Resizes one chroma plane of dst from the same plane of src.
kel_com_Status resizeChroma(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                            int which) {
  kel_com_Image dv, sv;
  kel_com_Image_init(&dv, ops->ctx);
  kel_com_Image_init(&sv, ops->ctx);
  kel_com_Status s = chromaView(&dv, dst, which);
  if (s == KEL_COM_OK) s = chromaView(&sv, src, which);
  if (s == KEL_COM_OK) {
    s = which == 2 ? kel_com_ImageOps_resizeUint88Plane(ops, &dv, &sv)
                   : kel_com_ImageOps_resizeUint8Plane(ops, &dv, &sv);
  }
  kel_com_Image_destroy(&dv);
  kel_com_Image_destroy(&sv);
  return s;
}

// The 4-byte orders other than RGBA8888, on the caller's thread: each source
// column is blended vertically first (five fractional bits), then across.
void resizeFourByte(kel_com_Image* dst, const kel_com_Image* src) {
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  const kel_com_image::ResizeGeometry g = kel_com_image::resizeGeometry(sw, dw);
  const int32_t x0 = g.startX >= 0x8000 ? g.startX >> 15 : 0;
  for (int32_t i = 0; i < dh; ++i) {
    const int64_t y = kel_com_image::resizeRowPosition(i, sh, dh);
    const int64_t yw = y >> 15;
    const int32_t r0 = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(yw, 0), sh - 1));
    const int32_t r1 = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(yw + 1, 0), sh - 1));
    const int32_t fy = static_cast<int32_t>(y & 0x7fff);
    const uint8_t* a = src->plane[0] + static_cast<ptrdiff_t>(r0) * src->stride[0];
    const uint8_t* b = src->plane[0] + static_cast<ptrdiff_t>(r1) * src->stride[0];
    uint8_t* d = dst->plane[0] + static_cast<ptrdiff_t>(i) * dst->stride[0];
    auto vsum = [&](int32_t c, int k) {
      return static_cast<int32_t>(a[4 * c + k]) * (0x8000 - fy) + static_cast<int32_t>(b[4 * c + k]) * fy;
    };
    int64_t u = g.startX >= 0x8000 ? (g.startX & 0x7fff) : g.startX;
    int32_t c = x0;
    for (int32_t j = 0; j < dw; ++j) {
      uint8_t* p = d + static_cast<ptrdiff_t>(j) * 4;
      if (u < 0) {
        for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(vsum(x0, k) >> 15);
        u += g.stepX;
        if (u >= 0) {
          c += static_cast<int32_t>(u >> 15);
          u &= 0x7fff;
        }
      } else if (c >= sw - 1) {
        for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(vsum(sw - 1, k) >> 15);
      } else {
        const int32_t f = static_cast<int32_t>(u);
        for (int k = 0; k < 4; ++k) {
          const int32_t v0 = vsum(c, k) >> 10, v1 = vsum(c + 1, k) >> 10;
          p[k] = static_cast<uint8_t>((v0 * (0x8000 - f) + v1 * f) >> 20);
        }
        u += g.stepX;
        c += static_cast<int32_t>(u >> 15);
        u &= 0x7fff;
      }
    }
  }
}

}  // namespace

namespace kel_com_image {

size_t resizeScratchBytes(int32_t dstWidth, int32_t format) {
  // One band's line pair and argument block, as runBanded takes them.
  const auto banded = [](int32_t width, int32_t lineBytesPerPixel) {
    const size_t line = static_cast<size_t>(width < 0 ? 0 : width) * static_cast<size_t>(lineBytesPerPixel);
    return kel_com_heap::blockBytes(((2 * line + 15) & ~static_cast<size_t>(15)) + sizeof(kel_com_ResizeBandArg));
  };
  switch (format) {
    case KEL_COM_PF_UINT8:
      return banded(dstWidth, 1);
    case KEL_COM_PF_UINT88:
      return banded(dstWidth, 4);
    case KEL_COM_PF_YUV420_SEMIPLANAR:
    case KEL_COM_PF_YVU420_SEMIPLANAR:
      return banded(dstWidth, 1) + banded((dstWidth + 1) >> 1, 4);
    default:
      return SIZE_MAX;
  }
}

void resizeBandRows(int32_t i, int32_t n, int32_t dh, int32_t* y0, int32_t* y1) {
  const int64_t a = (static_cast<int64_t>(i) * dh + n - 1) / n;
  const int64_t b = (static_cast<int64_t>(i + 1) * dh + n - 1) / n;
  *y0 = static_cast<int32_t>(std::min<int64_t>(dh, a));
  *y1 = static_cast<int32_t>(std::min<int64_t>(dh, b));
}

}  // namespace kel_com_image

extern "C" {

kel_com_Status kel_com_ImageOps_resizeUint8Plane(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                 const kel_com_Image* src) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return runBanded(ops, dst, src, bandJob<kel_com_ResizeBand_uint8>, 1);
}

kel_com_Status kel_com_ImageOps_resizeUint88Plane(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                  const kel_com_Image* src) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return runBanded(ops, dst, src, bandJob<kel_com_ResizeBand_uint88>, 4);
}

kel_com_Status kel_com_ImageOps_resize(kel_com_ImageOps* ops, kel_com_Image* dst,
                                       const kel_com_Image* src) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width == src->width && dst->height == src->height) {
    if (dst->format == src->format) return kel_com_Image_copy(dst, src);
    return kel_com_ImageOps_convert(ops, dst, src);
  }
  const int32_t f = dst->format;
  switch (f) {
    case KEL_COM_PF_UINT8:
      return kel_com_ImageOps_resizeUint8Plane(ops, dst, src);
    case KEL_COM_PF_UINT16:
      return runBanded(ops, dst, src, bandJob<kel_com_ResizeBand_uint16>, 2);
    case KEL_COM_PF_INT32:
      return runBanded(ops, dst, src, bandJob<kel_com_ResizeBand_int32>, 4);
    case KEL_COM_PF_FLOAT:
      return runBanded(ops, dst, src, bandJob<kel_com_ResizeBand_float>, 4);
    case KEL_COM_PF_UINT88:
      return kel_com_ImageOps_resizeUint88Plane(ops, dst, src);
    case KEL_COM_PF_RGB888:
    case KEL_COM_PF_BGR888:
      return runBanded(ops, dst, src, bandJob<kel_com_ResizeBand_rgb888>, 3);
    case KEL_COM_PF_RGBA8888:
      return runBanded(ops, dst, src, bandJob<kel_com_ResizeBand_rgba8888>, 4);
    case KEL_COM_PF_YUV422_PLANAR:
    case KEL_COM_PF_YUV420_PLANAR: {
      kel_com_Status s = kel_com_ImageOps_resizeUint8Plane(ops, dst, src);
      if (s != KEL_COM_OK) return s;
      bool nothing;
      checkSizes(dst, src, &nothing);
      if (nothing) return KEL_COM_OK;
      s = resizeChroma(ops, dst, src, 0);
      if (s != KEL_COM_OK) return s;
      return resizeChroma(ops, dst, src, 1);
    }
    case KEL_COM_PF_YUV420_SEMIPLANAR:
    case KEL_COM_PF_YVU420_SEMIPLANAR: {
      kel_com_Status s = kel_com_ImageOps_resizeUint8Plane(ops, dst, src);
      if (s != KEL_COM_OK) return s;
      bool nothing;
      checkSizes(dst, src, &nothing);
      if (nothing) return KEL_COM_OK;
      // Chroma only from a semi-planar 4:2:0 source, pairs in stored order.
      if (src->format != KEL_COM_PF_YUV420_SEMIPLANAR && src->format != KEL_COM_PF_YVU420_SEMIPLANAR)
        return KEL_COM_OK;
      return resizeChroma(ops, dst, src, 2);
    }
    default:
      if (f >= KEL_COM_PF_RBGA8888 && f <= KEL_COM_PF_ABGR8888) {
        bool nothing;
        const kel_com_Status s = checkSizes(dst, src, &nothing);
        if (s != KEL_COM_OK || nothing) return s;
        resizeFourByte(dst, src);
        return KEL_COM_OK;
      }
      return KEL_COM_ERROR_UNSUPPORTED;
  }
}

}  // extern "C"
