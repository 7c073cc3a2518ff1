// Public format names, system-property reads, raw frame files and rectangle
// frames.
#include "engine/api/util.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>

#include "common/image/logo.h"
#include "engine/api/log.h"

namespace {

constexpr const char* kFormatNames[KEL_VC_PUBLIC_FORMAT_COUNT] = {
    "NONE", "UINT8", "INT16", "UINT16", "INT32", "FLOAT", "UINT88", "UINT1616", "RGB565", "RGB888",
    "RGBA8888", "RGBA8888", "RBGA8888", "GRBA8888", "GBRA8888", "BRGA8888", "BGRA8888", "ARGB8888",
    "ARBG8888", "AGRB8888", "AGBR8888", "ABRG8888", "ABGR8888", "RGB10B_PACKED_LE_XBGR", "RGB161616",
    "RGBA32F", "BGRA32F", "ARGB32F", "ABGR32F", "YUV444_YUV", "YUV444_YVU", "YUV444_UYV", "YUV444_VYU",
    "YUV444_UVY", "YUV444_VUY", "YUV444_PLANAR", "YUV422_YUYV", "YUV422_YVYU", "YUV422_UYVY",
    "YUV422_VYUY", "YUV422_YYUV", "YUV422_YYVU", "YUV422_UVYY", "YUV422_VUYY", "YUV422_PLANAR",
    "YUV422_SEMIPLANAR", "YVU422_SEMIPLANAR", "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR",
    "YUV10B422_PLANAR", "YUV10B420_PLANAR", "YUV10B420_SEMIPLANAR", "YVU10B420_SEMIPLANAR",
    "YUV10B_PACKED_LE_422_YUYV", "YUV10B_PACKED_LE_422_YVYU", "YUV10B_PACKED_LE_422_UYVY",
    "YUV10B_PACKED_LE_422_VYUY", "YUV10B_PACKED_LE_422_YYUV", "YUV10B_PACKED_LE_422_YYVU",
    "YUV10B_PACKED_LE_422_UVYY", "YUV10B_PACKED_LE_422_VUYY", "YUV10B_PACKED_LE_420S", "YUV16B444_PLANAR",
    "YUV16B422_PLANAR", "YUV16B420_SEMIPLANAR", "YVU16B420_SEMIPLANAR", "YUV32F422_PLANAR", "BAYER8_RGGB",
    "BAYER8_GRBG", "BAYER8_GBRG", "BAYER8_BGGR", "BAYER10_UNPACKED_RGGB", "BAYER10_UNPACKED_GRBG",
    "BAYER10_UNPACKED_GBRG", "BAYER10_UNPACKED_BGGR", "BAYER10_M8L2PACKED_RGGB", "BAYER10_M8L2PACKED_GRBG",
    "BAYER10_M8L2PACKED_GBRG", "BAYER10_M8L2PACKED_BGGR", "BAYER12_UNPACKED_RGGB", "BAYER12_UNPACKED_GRBG",
    "BAYER12_UNPACKED_GBRG", "BAYER12_UNPACKED_BGGR", "BAYER16_RGGB", "BAYER16_GRBG", "BAYER16_GBRG",
    "BAYER16_BGGR", "HSV", "LAB"};
static_assert(sizeof(kFormatNames) / sizeof(kFormatNames[0]) == 90, "public numbers 0 to 89");

// The phone's value length, terminating zero included.
constexpr int kPropertyValueMax = 92;

typedef int (*PropertyGetFn)(const char*, char*);

constexpr const char* kPropertyGetter = "__system_property_get";

// Opens the library that holds the property getter. One the loader has
// already loaded is taken first: the phone's C library always is, and so is
// the host's stand-in in a program that links it to set values, which the
// engine must then read. A library the flags let the loader load is otherwise
// loaded from the engine's own folder, as a phone's application package keeps
// its native libraries side by side. The folder is named in full rather than
// left to the loader's search, which follows the run path of the library
// that calls dlopen and which a sanitizer's interception of dlopen hides.
// On failure the message says what was looked for and where.
void* openPropertyLibrary(char* message, size_t size) {
  const char* library;
  int flags;
  kel_vc_Util_propertyLibrary(&library, &flags);
  void* handle = dlopen(library, flags | RTLD_NOLOAD);
  if (handle != nullptr) return handle;
  if ((flags & RTLD_NOLOAD) != 0) {
    const char* error = dlerror();
    snprintf(message, size, "%s is not loaded (%s)", library, error != nullptr ? error : "");
    return nullptr;
  }
  // The file that holds this code: the engine library, or a program it is
  // linked into. Its folder, with the trailing slash, is the start of the path.
  Dl_info self;
  const char* file = "";
  if (dladdr((void*)&kel_vc_Util_propertyLibrary, &self) != 0 && self.dli_fname != nullptr) file = self.dli_fname;
  const char* slash = strrchr(file, '/');
  const int folder = slash != nullptr ? (int)(slash - file + 1) : 0;
  char path[4096];
  if (snprintf(path, sizeof path, "%.*s%s", folder, file, library) >= (int)sizeof path) {
    snprintf(message, size, "%s is not loaded and the engine's folder has too long a name to look in", library);
    return nullptr;
  }
  handle = dlopen(path, flags);
  if (handle == nullptr) {
    const char* error = dlerror();
    snprintf(message, size, "%s is neither loaded nor in the engine's folder %.*s (%s)", library, folder, file,
             error != nullptr ? error : "");
  }
  return handle;
}

// Looks the getter up afresh, calls it and closes the library again. A
// getter that cannot be found is logged whatever the log level: it fails
// init, and the log is where a caller learns why.
kel_com_Status readProperty(const char* name, char* buffer) {
  char message[4096 + 512];
  void* handle = openPropertyLibrary(message, sizeof message);
  if (handle == nullptr) {
    kel_vc_Log_print(KEL_VC_LOG_ERROR, "system properties: %s not found: %s", kPropertyGetter, message);
    return KEL_COM_ERROR_NOT_FOUND;
  }
  PropertyGetFn get = (PropertyGetFn)dlsym(handle, kPropertyGetter);
  if (get == nullptr) {
    const char* error = dlerror();
    const char* library;
    int flags;
    kel_vc_Util_propertyLibrary(&library, &flags);
    kel_vc_Log_print(KEL_VC_LOG_ERROR, "system properties: %s not found in %s (%s)", kPropertyGetter, library,
                     error != nullptr ? error : "it resolves to nothing");
    dlclose(handle);
    return KEL_COM_ERROR_NOT_FOUND;
  }
  get(name, buffer);
  dlclose(handle);
  return KEL_COM_OK;
}

// Reads the property into a zeroed 256-byte buffer.
kel_com_Status readPropertyText(const char* name, char (&text)[256]) {
  memset(text, 0, sizeof text);
  return readProperty(name, text);
}

// Byte counts of the two planes of a raw frame file; false when the format has
// no layout here.
bool frameLayout(const KelvraVistacraft3_Image* image, int32_t number, int64_t* bytes0, int64_t* bytes1) {
  const int64_t h = image->height, s0 = image->stride0, s1 = image->stride1;
  switch (number) {
    case 45: case 46: *bytes0 = s0 * h; *bytes1 = s0 * h; return true;
    case 48: case 49: *bytes0 = s0 * h; *bytes1 = s1 * h / 2; return true;
    case 52: case 53: *bytes0 = 2 * s0 * h; *bytes1 = s1 * h; return true;
    case 72: case 73: case 74: case 75:
    case 80: case 81: case 82: case 83: *bytes0 = 2 * s0 * h; *bytes1 = 0; return true;
    default: *bytes0 = 0; *bytes1 = 0; return false;
  }
}

// A record whose plane sizes are negative, or whose needed planes are null,
// cannot be written or read.
bool layoutUsable(const KelvraVistacraft3_Image* image, int64_t bytes0, int64_t bytes1) {
  if (bytes0 < 0 || bytes1 < 0) return false;
  if (bytes0 > 0 && image->plane0 == nullptr) return false;
  if (bytes1 > 0 && image->plane1 == nullptr) return false;
  return true;
}

}  // namespace

extern "C" {

const char* kel_vc_Util_formatName(int32_t number) {
  if (number < 1 || number > 89) return kFormatNames[0];
  return kFormatNames[number];
}

void kel_vc_Util_propertyLibrary(const char** name, int* flags) {
#ifdef KEL_PROPERTY_LIBRARY
  // Host build: the stand-in library by its file name, loaded on demand.
  *name = KEL_PROPERTY_LIBRARY;
  *flags = RTLD_NOW;
#else
  // On the phone the C library is always loaded already.
  *name = "libc.so";
  *flags = RTLD_NOLOAD;
#endif
}

kel_com_Status kel_vc_Util_getSystemPropertyInt(const char* name, int32_t* value) {
  if (name == nullptr || value == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  char text[256];
  kel_com_Status status = readPropertyText(name, text);
  if (status == KEL_COM_OK) *value = atoi(text);
  return status;
}

kel_com_Status kel_vc_Util_getSystemPropertyInt64(const char* name, int64_t* value) {
  if (name == nullptr || value == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  char text[256];
  kel_com_Status status = readPropertyText(name, text);
  if (status == KEL_COM_OK) *value = atoll(text);
  return status;
}

kel_com_Status kel_vc_Util_getSystemPropertyFloat(const char* name, float* value) {
  if (name == nullptr || value == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  char text[256];
  kel_com_Status status = readPropertyText(name, text);
  if (status == KEL_COM_OK) *value = (float)atof(text);
  return status;
}

kel_com_Status kel_vc_Util_getSystemPropertyDouble(const char* name, double* value) {
  if (name == nullptr || value == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  char text[256];
  kel_com_Status status = readPropertyText(name, text);
  if (status == KEL_COM_OK) *value = atof(text);
  return status;
}

kel_com_Status kel_vc_Util_getSystemPropertyString(const char* name, char* buffer) {
  if (name == nullptr || buffer == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Read through a buffer of the phone's value length so that the caller's
  // buffer is left as it was when the getter cannot be found.
  char text[kPropertyValueMax];
  memset(text, 0, sizeof text);
  kel_com_Status status = readProperty(name, text);
  if (status == KEL_COM_OK) memcpy(buffer, text, sizeof text);
  return status;
}

kel_com_Status kel_vc_Util_writeFrameFile(const KelvraVistacraft3_Image* image, const char* path, int32_t number) {
  if (image == nullptr || path == nullptr || number < 1 || number > 89) return KEL_COM_ERROR_BAD_ARGUMENT;
  int64_t bytes0, bytes1;
  bool known = frameLayout(image, number, &bytes0, &bytes1);
  if (known && !layoutUsable(image, bytes0, bytes1)) return KEL_COM_ERROR_BAD_ARGUMENT;
  FILE* file = fopen(path, "wb+");
  if (file == nullptr) return KEL_COM_ERROR_FAILED;
  kel_com_Status status = KEL_COM_OK;
  if (bytes0 > 0 && fwrite(image->plane0, 1, (size_t)bytes0, file) != (size_t)bytes0) status = KEL_COM_ERROR_FAILED;
  if (bytes1 > 0 && fwrite(image->plane1, 1, (size_t)bytes1, file) != (size_t)bytes1) status = KEL_COM_ERROR_FAILED;
  if (fclose(file) != 0) status = KEL_COM_ERROR_FAILED;
  return status;
}

kel_com_Status kel_vc_Util_readFrameFile(KelvraVistacraft3_Image* image, const char* path, int32_t number) {
  if (image == nullptr || path == nullptr || number < 1 || number > 89) return KEL_COM_ERROR_BAD_ARGUMENT;
  int64_t bytes0, bytes1;
  bool known = frameLayout(image, number, &bytes0, &bytes1);
  if (known && !layoutUsable(image, bytes0, bytes1)) return KEL_COM_ERROR_BAD_ARGUMENT;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return KEL_COM_ERROR_FAILED;
  kel_com_Status status = KEL_COM_OK;
  if (bytes0 > 0 && fread(image->plane0, 1, (size_t)bytes0, file) != (size_t)bytes0) status = KEL_COM_ERROR_FAILED;
  if (bytes1 > 0 && fread(image->plane1, 1, (size_t)bytes1, file) != (size_t)bytes1) status = KEL_COM_ERROR_FAILED;
  fclose(file);
  return status;
}

kel_com_Status kel_vc_Util_drawRectFrames(KelvraVistacraft3_Image* image, const int32_t (*rects)[4], int32_t count,
                                          int32_t number) {
  if (image == nullptr || rects == nullptr || number < 1 || number > 89 || count < 1) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  uint8_t* plane = (uint8_t*)image->plane0;
  if (plane == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t stride = image->stride0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x0 = rects[i][0], y0 = rects[i][1], x1 = rects[i][2], y1 = rects[i][3];
    // Rectangles that leave the plane (or are too small for a frame) are
    // skipped rather than written past the caller's memory.
    if (x0 < 0 || y0 < 0 || (int64_t)x1 + 3 > image->width || y1 > image->height || x1 < x0 || (int64_t)y1 - y0 < 6) {
      continue;
    }
    const int32_t n = y1 - y0;
    for (int32_t j = 0; j < n; ++j) {
      uint8_t* row = plane + (int64_t)(y0 + j) * stride;
      if (j < 3 || j >= n - 3) {
        memset(row + x0, 0, (size_t)(x1 - x0));
      } else {
        memset(row + x0, 0, 3);
        memset(row + x1, 0, 3);
      }
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Util_drawLogo(const KelvraVistacraft3_Image* image, int32_t number) {
  if (image == nullptr || number < 1 || number >= KEL_VC_PUBLIC_FORMAT_COUNT) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_LogoPlanesStrided planes = {image->width,  image->height,  image->plane0, image->plane1,
                                      image->plane2, image->stride0, image->stride1, image->stride2};
  return kel_com_Logo_drawStrided(&planes, kel_vc_Util_formatName(number));
}

kel_com_Status kel_vc_Util_drawLogoPlanes(const KelvraVistacraft3_Image* image, int32_t number) {
  if (image == nullptr || number < 1 || number >= KEL_VC_PUBLIC_FORMAT_COUNT) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_LogoPlanes planes = {image->width, image->height, image->plane0, image->plane1, image->plane2};
  return kel_com_Logo_drawPlanes(&planes, kel_vc_Util_formatName(number));
}

const char* kel_vc_Util_getVersion(void) { return "Kelvra Internal Utils Ver.1.2.3 2021/02/01"; }

}  // extern "C"
