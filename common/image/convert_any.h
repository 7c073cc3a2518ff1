// The any-to-any format converter: one dispatch over (destination format,
// source format) onto the per-layout kernels, an entry per destination class
// and, for the classes whose kernels work on a rectangle, a rectangle entry.
#ifndef KEL_COMMON_IMAGE_CONVERT_ANY_H
#define KEL_COMMON_IMAGE_CONVERT_ANY_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Converts src into dst's format by the kernel of the pair; dst has src's
// size already (an equal format is kel_com_Image_copy). 0x80000010 for a pair
// without a kernel, 0x80000001 for NULL images or a 10-bit Bayer pair of two
// colour orders; otherwise the kernel's status.
kel_com_Status kel_com_Image_convertFormat(kel_com_Image* dst, const kel_com_Image* src);

// One entry per destination class: 0x80000001 for a dst outside the class,
// then the dispatch of that class.
#define KEL_COM_CONVERT_CLASSES(X)                                                      \
  X(Uint8) X(Uint16) X(Int32) X(Rgb565) X(Rgb888) X(Rgba8888) X(Rgb10bPacked)           \
  X(Rgb161616) X(Rgba32f) X(Yuv444Planar) X(Yuv422Packed) X(Yuv422Planar)               \
  X(Yuv422SemiPlanar) X(Yvu422SemiPlanar) X(Yuv420Planar) X(Yuv420SemiPlanar)           \
  X(Yvu420SemiPlanar) X(Yuv10b422Planar) X(Yuv10b420SemiPlanar) X(Yvu10b420SemiPlanar)  \
  X(Yuv10bPacked422) X(Yuv10bPacked420) X(Yuv16b444Planar) X(Yuv16b422Planar)           \
  X(Yuv32f422Planar) X(Bayer8) X(Bayer10Unpacked) X(Bayer10Packed) X(BayerWide)
// The classes whose kernels can work on a rectangle of the source.
#define KEL_COM_CONVERT_RECT_CLASSES(X)                                                  \
  X(Rgb565) X(Rgb888) X(Rgba8888) X(Yuv422Packed) X(Yuv422Planar) X(Yuv422SemiPlanar)    \
  X(Yvu422SemiPlanar) X(Yuv420Planar) X(Yuv420SemiPlanar) X(Yvu420SemiPlanar)

#define KEL_COM_CONVERT_TO_DECL_(name) \
  kel_com_Status kel_com_Image_convertTo##name(kel_com_Image* dst, const kel_com_Image* src);
KEL_COM_CONVERT_CLASSES(KEL_COM_CONVERT_TO_DECL_)
#undef KEL_COM_CONVERT_TO_DECL_

// The same with a rectangle in source pixels for the kernels that take one
// (they may align it in place); NULL means the whole source.
#define KEL_COM_CONVERT_RECT_TO_DECL_(name)                                                 \
  kel_com_Status kel_com_Image_convertRectTo##name(kel_com_Image* dst, const kel_com_Image* src, \
                                                   kel_com_Rect* rect);
KEL_COM_CONVERT_RECT_CLASSES(KEL_COM_CONVERT_RECT_TO_DECL_)
#undef KEL_COM_CONVERT_RECT_TO_DECL_

#ifdef __cplusplus
}  // extern "C"

namespace kel_com_image {

// The kernel a pair is routed to, for the dispatch and its tests.
enum class ConvertKernel : uint8_t {
  kNone,      // no kernel: 0x80000010
  kMismatch,  // 10-bit Bayer of two colour orders: 0x80000001
  kCopy,
  kUint16ToUint8, kInt32ToUint8, kFloatToUint8, kUint8ToUint16, kUint8ToInt32,
  kRgb888ToRgb565, kRgbaToRgb565,
  kRgbaToRgb888, kRgb565ToRgb888, kYuv422PackedToRgb888, kRgb10bToRgb888, kRgba32fToRgb888,
  kYuv444PackedToRgb888, kYuv444PlanarToRgb888, kYuv422PlanarToRgb888, kYuv422SemiToRgb888,
  kYvu422SemiToRgb888, kYuv420PlanarToRgb888, kYuv420SemiToRgb888, kYvu420SemiToRgb888,
  kBayer8ToRgb888, kBayerWideToRgb888, kRgb161616ToRgb888,
  kRgb565ToRgba, kRgb888ToRgba, kYuv422PackedToRgba, kYuv422PlanarToRgba, kYuv422SemiToRgba,
  kYvu422SemiToRgba, kYuv420PlanarToRgba, kYuv420SemiToRgba, kYvu420SemiToRgba,
  kRgb888ToRgb10b, kYuv16b444ToRgb10b, kYuv16b422ToRgb10b,
  kRgb888ToRgb161616, kYuv32fToRgba32f,
  kRgb888ToYuv444Planar, kYuv16b444ToYuv444Planar,
  kRgb565ToYuv422Packed, kRgb888ToYuv422Packed, kRgbaToYuv422Packed, kYuv420SemiToYuv422Packed,
  kRgb888ToYuv422Planar, kRgbaToYuv422Planar, kYuv420SemiToYuv422Planar, kYuv16b422ToYuv422Planar,
  kYuv32fToYuv422Planar,
  kRgb888ToYuv422Semi, kRgbaToYuv422Semi, kRgb888ToYvu422Semi, kRgbaToYvu422Semi,
  kRgb888ToYuv420Planar, kRgbaToYuv420Planar, kYvu420SemiToYuv420Planar, kYuv420SemiToYuv420Planar,
  kRgb888ToYuv420Semi, kRgbaToYuv420Semi, kYuv422PlanarToYuv420Semi, kYuv422PackedToYuv420Semi,
  kYuv10b420ToYuv420Semi, kYuv10bPacked420ToYuv420Semi, kYuv420PlanarToYuv420Semi,
  kRgb888ToYvu420Semi, kRgbaToYvu420Semi,
  kYuv10bPacked422ToYuv10b422, kYuv16b422ToYuv10b422,
  kYuv420SemiToYuv10b420, kYuv10bPacked420ToYuv10b420,
  kYuv16b422ToYuv10bPacked422, kYuv10b422ToYuv10bPacked422,
  kYuv420SemiToYuv10bPacked420, kYuv10b420ToYuv10bPacked420,
  kRgb10bToYuv16b444, kYuv444PlanarToYuv16b444,
  kRgb10bToYuv16b422, kYuv422PlanarToYuv16b422, kYuv10b422ToYuv16b422, kYuv10bPacked422ToYuv16b422,
  kRgba32fToYuv32f, kYuv422PlanarToYuv32f,
  kRgb888ToBayer8, kBayer10Unpack, kBayer10Pack, kRgb888ToBayerWide,
  kCount
};

// The kernel of a pair in the any-to-any entry.
ConvertKernel convertRoute(int32_t dstFormat, int32_t srcFormat);

}  // namespace kel_com_image
#endif  // __cplusplus

#endif  // KEL_COMMON_IMAGE_CONVERT_ANY_H
