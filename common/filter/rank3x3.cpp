// Format dispatch of the 3x3 rank filters: one sorted table of format keys
// (dst format << 8 | src format), each with the cases it serves and its layout.
#include "common/filter/rank3x3.h"

#include <algorithm>

namespace kel_com_filter {
namespace {

enum Case : uint8_t { kInPlace = 1, kOutOfPlace = 2, kBoth = 3 };

struct KeyEntry {
  uint32_t key;
  uint8_t cases;
  uint8_t layout;
};

constexpr uint32_t K(int d, int s) { return static_cast<uint32_t>(d) << 8 | static_cast<uint32_t>(s); }

// Planar and semi-planar YUV is filtered in its luma plane only, in place or
// into a UINT8 image; packed YUV keeps its chroma bytes, so it is filtered in
// place or its luma is written into a UINT8 image.
constexpr KeyEntry kKeys[] = {
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8), kBoth, kLayUint8},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV444_YUV), kOutOfPlace, kLayUint8FromYuv444Yuv},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV444_YVU), kOutOfPlace, kLayUint8FromYuv444Yuv},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV444_UYV), kOutOfPlace, kLayUint8FromYuv444Uyv},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV444_VYU), kOutOfPlace, kLayUint8FromYuv444Uyv},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV444_UVY), kOutOfPlace, kLayUint8FromYuv444Uvy},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV444_VUY), kOutOfPlace, kLayUint8FromYuv444Uvy},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV444_PLANAR), kOutOfPlace, kLayUint8},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_YUYV), kOutOfPlace, kLayUint8FromYuyv},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_YVYU), kOutOfPlace, kLayUint8FromYuyv},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_UYVY), kOutOfPlace, kLayUint8FromUyvy},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_VYUY), kOutOfPlace, kLayUint8FromUyvy},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_PLANAR), kOutOfPlace, kLayUint8},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_SEMIPLANAR), kOutOfPlace, kLayUint8},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YVU422_SEMIPLANAR), kOutOfPlace, kLayUint8},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_PLANAR), kOutOfPlace, kLayUint8},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR), kOutOfPlace, kLayUint8},
    {K(KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR), kOutOfPlace, kLayUint8},
    {K(KEL_COM_PF_UINT16, KEL_COM_PF_UINT16), kBoth, kLayUint16},
    {K(KEL_COM_PF_INT32, KEL_COM_PF_INT32), kBoth, kLayInt32},
    {K(KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT), kBoth, kLayFloat},
    {K(KEL_COM_PF_RGB888, KEL_COM_PF_RGB888), kBoth, kLayRgb888},
    {K(KEL_COM_PF_YUV444_YUV, KEL_COM_PF_YUV444_YUV), kInPlace, kLayYuv444Yuv},
    {K(KEL_COM_PF_YUV444_YVU, KEL_COM_PF_YUV444_YVU), kInPlace, kLayYuv444Yuv},
    {K(KEL_COM_PF_YUV444_UYV, KEL_COM_PF_YUV444_UYV), kInPlace, kLayYuv444Uyv},
    {K(KEL_COM_PF_YUV444_VYU, KEL_COM_PF_YUV444_VYU), kInPlace, kLayYuv444Uyv},
    {K(KEL_COM_PF_YUV444_UVY, KEL_COM_PF_YUV444_UVY), kInPlace, kLayYuv444Uvy},
    {K(KEL_COM_PF_YUV444_VUY, KEL_COM_PF_YUV444_VUY), kInPlace, kLayYuv444Uvy},
    {K(KEL_COM_PF_YUV444_PLANAR, KEL_COM_PF_YUV444_PLANAR), kInPlace, kLayUint8},
    {K(KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_YUV422_YUYV), kInPlace, kLayYuyv},
    {K(KEL_COM_PF_YUV422_YVYU, KEL_COM_PF_YUV422_YVYU), kInPlace, kLayYuyv},
    {K(KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_YUV422_UYVY), kInPlace, kLayUyvy},
    {K(KEL_COM_PF_YUV422_VYUY, KEL_COM_PF_YUV422_VYUY), kInPlace, kLayUyvy},
    {K(KEL_COM_PF_YUV422_PLANAR, KEL_COM_PF_YUV422_PLANAR), kInPlace, kLayUint8},
    {K(KEL_COM_PF_YUV422_SEMIPLANAR, KEL_COM_PF_YUV422_SEMIPLANAR), kInPlace, kLayUint8},
    {K(KEL_COM_PF_YVU422_SEMIPLANAR, KEL_COM_PF_YVU422_SEMIPLANAR), kInPlace, kLayUint8},
    {K(KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_YUV420_PLANAR), kInPlace, kLayUint8},
    {K(KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV420_SEMIPLANAR), kInPlace, kLayUint8},
    {K(KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR), kInPlace, kLayUint8},
};

constexpr bool sortedUnique() {
  for (size_t i = 1; i < sizeof(kKeys) / sizeof(kKeys[0]); ++i)
    if (!(kKeys[i - 1].key < kKeys[i].key)) return false;
  return true;
}
static_assert(sortedUnique(), "format keys must be sorted and unique");

}  // namespace

kel_com_Status rankDispatch(const RankWorkers& workers, kel_com_ImageOps* ops, kel_com_Image* dst,
                            kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width < 1 || dst->height < 1) return KEL_COM_ERROR_UNSUPPORTED;
  if (dst->width != src->width || dst->height != src->height) return KEL_COM_ERROR_UNSUPPORTED;
  const uint32_t key = K(dst->format, src->format);
  const uint8_t wanted = dst->plane[0] == src->plane[0] ? kInPlace : kOutOfPlace;
  const KeyEntry* end = kKeys + sizeof(kKeys) / sizeof(kKeys[0]);
  const KeyEntry* e =
      std::lower_bound(kKeys, end, key, [](const KeyEntry& x, uint32_t k) { return x.key < k; });
  if (e == end || e->key != key || (e->cases & wanted) == 0 || workers[e->layout] == NULL)
    return KEL_COM_ERROR_UNSUPPORTED;
  // A record without pixels would be read through a null plane; two such
  // records would even look like one image filtered in place.
  if (dst->plane[0] == NULL || src->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return workers[e->layout](ops, dst, src);
}

}  // namespace kel_com_filter
