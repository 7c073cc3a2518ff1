// Buffer and working-memory sizes, resolution classes, size queries by name
// and the public stride check.
#include "common/image/work_size.h"

#include <stddef.h>
#include <string.h>

namespace {

constexpr int32_t kResolutionPixels[KEL_COM_RESOLUTION_CLASSES] = {
    33177600, 12000000, 10077696, 7990272, 7680000, 5038848, 3981312, 3145728,
    2073600,  1920000,  1470000,  1310720, 1228800, 1049088, 995328,  921600,
    786432,   480000,   307200,   76800,   57600,   25344,   12288};

constexpr bool descending() {
  for (int i = 1; i < KEL_COM_RESOLUTION_CLASSES; ++i)
    if (kResolutionPixels[i] >= kResolutionPixels[i - 1]) return false;
  return true;
}
static_assert(descending(), "the class search relies on a descending table");

// The public record as this library reads it; its field order and widths are
// fixed on every word size, only the pointer fields change size.
struct PublicImageLayout {
  int32_t width;
  int32_t height;
  void* plane[3];
  int32_t stride[3];
};

uint32_t sizeByName(int32_t width, int32_t height, const char* name, unsigned query) {
  return kel_com_PixelFormat_getSize(width, height, kel_com_PixelFormat_fromName(name),
                                     static_cast<kel_com_SizeQuery>(query));
}

}  // namespace

extern "C" {

uint32_t kel_com_PixelFormat_getBufferSize(int32_t width, int32_t height, kel_com_PixelFormat format) {
  return kel_com_PixelFormat_getSize(width, height, format, KEL_COM_SIZE_TOTAL) + 64u;
}

uint32_t kel_com_Image_getWorkBufferSize(int32_t width, int32_t height, kel_com_PixelFormat format) {
  const int64_t a = width > 2880 ? (width >> 1) : 1440;
  const int64_t b = height > 2160 ? (height >> 1) : 1080;
  // The buffer size counts as a signed 32-bit quantity: sizes past 2^31 are
  // left out as if they were empty.
  int64_t s = static_cast<int32_t>(kel_com_PixelFormat_getBufferSize(width, height, format));
  if (s < 0) s = 0;
  // h * (w + 10) wraps as a 32-bit product before it is widened and scaled.
  const uint32_t hw = static_cast<uint32_t>(height) * (static_cast<uint32_t>(width) + 10u);
  const int64_t t = 4 * static_cast<int64_t>(static_cast<int32_t>(hw));
  const int64_t big = s > t ? s : t;
  return static_cast<uint32_t>(static_cast<uint64_t>(a * b + big + 1056256));
}

int32_t kel_com_Resolution_getClass(int32_t width, int32_t height) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
  if (n > kResolutionPixels[0]) return 24;
  for (int32_t k = 0; k < KEL_COM_RESOLUTION_CLASSES; ++k)
    if (kResolutionPixels[k] <= n) return k;
  return 23;
}

int32_t kel_com_Resolution_getPixelCount(int32_t resolutionClass) {
  if (resolutionClass < 0 || resolutionClass >= KEL_COM_RESOLUTION_CLASSES) return 0;
  return kResolutionPixels[resolutionClass];
}

uint32_t kel_com_PixelFormat_getFrameSizeByName(int32_t w, int32_t h, const char* name) {
  return sizeByName(w, h, name, 0);
}
uint32_t kel_com_PixelFormat_getPlane0SizeByName(int32_t w, int32_t h, const char* name) {
  return sizeByName(w, h, name, 2);
}
uint32_t kel_com_PixelFormat_getPlane1SizeByName(int32_t w, int32_t h, const char* name) {
  return sizeByName(w, h, name, 5);
}
uint32_t kel_com_PixelFormat_getPlane2SizeByName(int32_t w, int32_t h, const char* name) {
  return sizeByName(w, h, name, 8);
}
uint32_t kel_com_PixelFormat_getChromaSizeByName(int32_t w, int32_t h, const char* name) {
  return sizeByName(w, h, name, 11);
}
uint32_t kel_com_PixelFormat_getRowsByName(int32_t h, const char* name) { return sizeByName(0, h, name, 1); }
uint32_t kel_com_PixelFormat_getPlane0RowsByName(int32_t h, const char* name) {
  return sizeByName(0, h, name, 3);
}
uint32_t kel_com_PixelFormat_getPlane1RowsByName(int32_t h, const char* name) {
  return sizeByName(0, h, name, 6);
}
uint32_t kel_com_PixelFormat_getPlane2RowsByName(int32_t h, const char* name) {
  return sizeByName(0, h, name, 9);
}
uint32_t kel_com_PixelFormat_getChromaRowsByName(int32_t h, const char* name) {
  return sizeByName(0, h, name, 12);
}

int32_t kel_com_returnOne(void) { return 1; }

int32_t kel_com_PixelFormat_checkPublicStrides(const KelvraVistacraft3_Image* image,
                                               kel_com_PixelFormat f) {
  if (image == NULL) return 0;
  PublicImageLayout img;
  memcpy(&img, image, sizeof img);
  const int32_t w = img.width;
  if ((w & 1) == 0) return 1;
  const int64_t r0 = kel_com_PixelFormat_getSize(w, 1, f, KEL_COM_SIZE_PLANE0_ROW_BYTES);
  const int64_t r1 = kel_com_PixelFormat_getSize(w, 1, f, KEL_COM_SIZE_PLANE1_ROW_BYTES);
  const int64_t r2 = kel_com_PixelFormat_getSize(w, 1, f, KEL_COM_SIZE_PLANE2_ROW_BYTES);
  const int64_t rc = kel_com_PixelFormat_getSize(w, 1, f, KEL_COM_SIZE_PLANE1_ROW_BYTES_ALT);
  const bool yuv422or420 = kel_com_PixelFormat_isYuv422(f) || kel_com_PixelFormat_isYuv420(f);
  if (kel_com_PixelFormat_isPlanar(f) && yuv422or420 &&
      (img.stride[0] < r0 || img.stride[1] < r1 || img.stride[2] < r2))
    return 0;
  if (kel_com_PixelFormat_isSemiPlanarUv(f) && yuv422or420 &&
      (img.stride[0] < r0 || img.stride[1] < rc))
    return 0;
  if (kel_com_PixelFormat_isSemiPlanarVu(f) &&
      (f == KEL_COM_PF_YVU422_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR) &&
      (img.stride[0] < r0 || img.stride[1] < rc))
    return 0;
  return 1;
}

}  // extern "C"
