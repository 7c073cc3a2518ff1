// The 3x3 Laplacian over a ring of three padded row copies: each source row is
// copied once with its edge samples repeated on both sides, so the inner loop
// has no border tests, and a destination row is written only after the row
// below it was copied, which makes dst == src safe.
#include "common/filter/laplacian3x3.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "common/base/mem.h"
#include "common/filter/filter3x3_vec.h"

namespace {

// How a Laplacian value L is stored: magnitude clamped to the sample range for
// the unsigned types (above 65535 a 16-bit magnitude saturates too), the
// value itself for FLOAT.
template <typename T>
struct Store {
  static T of(int32_t l) {
    const int32_t m = l < 0 ? -l : l;
    return static_cast<T>(std::min<int32_t>(m, static_cast<int32_t>(static_cast<T>(~T(0)))));
  }
};
template <>
struct Store<float> {
  static float of(float l) { return l; }
};

template <typename T>
using Acc = typename std::conditional<std::is_floating_point<T>::value, T, int32_t>::type;

// The vector bodies: how far they got.
inline int32_t laplacianVec(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t w) {
  return kel_com_filter::laplacianRow8(out, a, c, b, w);
}
inline int32_t laplacianVec(uint16_t* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t w) {
  return kel_com_filter::laplacianRow16(out, a, c, b, w);
}
inline int32_t laplacianVec(float* out, const float* a, const float* c, const float* b, int32_t w) {
  return kel_com_filter::laplacianRowFloat(out, a, c, b, w);
}

// The plain loop defines the values; the vector body takes the row first.
template <typename T>
void laplacianRow(T* out, const T* a, const T* c, const T* b, int32_t w) {
  using A = Acc<T>;
  for (int32_t x = laplacianVec(out, a, c, b, w); x < w; ++x) {
    // Subtracted in exactly this order, which fixes the float result.
    A l = static_cast<A>(8) * static_cast<A>(c[x]);
    l -= c[x - 1];
    l -= c[x + 1];
    l -= a[x - 1];
    l -= a[x];
    l -= a[x + 1];
    l -= b[x - 1];
    l -= b[x];
    l -= b[x + 1];
    out[x] = Store<T>::of(l);
  }
}

template <typename T>
kel_com_Status laplacian(kel_com_Image* dst, const kel_com_Image* src, kel_com_MemCtx* ctx) {
  const int32_t w = src->width, h = src->height, padded = w + 2;
  T* ring = static_cast<T*>(kel_com_Mem_malloc(ctx, sizeof(T) * 3 * static_cast<size_t>(padded)));
  if (ring == nullptr) return KEL_COM_ERROR_NO_MEMORY;
  T* rows[3] = {ring, ring + padded, ring + 2 * padded};  // oldest first
  for (int32_t i = -2; i < h; ++i) {
    T* fresh = rows[0];
    rows[0] = rows[1], rows[1] = rows[2], rows[2] = fresh;
    const int32_t sy = std::min(std::max(i + 1, 0), h - 1);
    memcpy(fresh + 1, src->plane[0] + static_cast<ptrdiff_t>(sy) * src->stride[0], sizeof(T) * w);
    fresh[0] = fresh[1];
    fresh[w + 1] = fresh[w];
    if (i >= 0)
      laplacianRow<T>(reinterpret_cast<T*>(dst->plane[0] + static_cast<ptrdiff_t>(i) * dst->stride[0]),
                      rows[0] + 1, rows[1] + 1, rows[2] + 1, w);
  }
  kel_com_Mem_free(ctx, ring);
  return KEL_COM_OK;
}

}  // namespace

extern "C" kel_com_Status kel_com_ImageOps_laplacian3x3(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                        const kel_com_Image* src) {
  if (dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t key = (static_cast<int32_t>(dst->format) << 8) | static_cast<int32_t>(src->format);
  int bytes = 0;
  switch (key) {
    case (KEL_COM_PF_UINT8 << 8) | KEL_COM_PF_UINT8:
    case (KEL_COM_PF_UINT8 << 8) | KEL_COM_PF_YUV420_SEMIPLANAR:
    case (KEL_COM_PF_UINT8 << 8) | KEL_COM_PF_YVU420_SEMIPLANAR:
    case (KEL_COM_PF_YUV420_SEMIPLANAR << 8) | KEL_COM_PF_YUV420_SEMIPLANAR:
    case (KEL_COM_PF_YVU420_SEMIPLANAR << 8) | KEL_COM_PF_YVU420_SEMIPLANAR:
      bytes = 1;
      break;
    case (KEL_COM_PF_UINT16 << 8) | KEL_COM_PF_UINT16:
      bytes = 2;
      break;
    case (KEL_COM_PF_FLOAT << 8) | KEL_COM_PF_FLOAT:
      bytes = 4;
      break;
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // An empty image or a destination smaller than the source is refused before
  // anything is allocated or written.
  if (src->width < 1 || src->height < 1 || src->plane[0] == nullptr || dst->plane[0] == nullptr ||
      dst->width < src->width || dst->height < src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_MemCtx* ctx = ops != nullptr ? ops->ctx : nullptr;
  if (bytes == 1) return laplacian<uint8_t>(dst, src, ctx);
  if (bytes == 2) return laplacian<uint16_t>(dst, src, ctx);
  return laplacian<float>(dst, src, ctx);
}
