// Logo overlay: a 200 x 200 picture with opacity, resampled to a square a
// tenth of the image's shorter side and blended into its bottom-right corner
// by a kernel per pixel layout.
#ifndef KEL_COMMON_IMAGE_LOGO_H
#define KEL_COMMON_IMAGE_LOGO_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_COM_LOGO_SIDE 200

// Row-major entries: R in bits 0-7, G 8-15, B 16-23, opacity 0..128 in bits
// 24-31; a transparent border of four entries on every side.
typedef struct kel_com_LogoPicture {
  uint32_t entry[KEL_COM_LOGO_SIDE * KEL_COM_LOGO_SIDE];
} kel_com_LogoPicture;

extern const kel_com_LogoPicture kel_com_IF_Logo_mark;

// Caller planes: with strides (the public image record's layout) and without.
typedef struct kel_com_LogoPlanesStrided {
  int32_t width;
  int32_t height;
  void* plane0;
  void* plane1;
  void* plane2;
  int32_t stride0;
  int32_t stride1;
  int32_t stride2;
} kel_com_LogoPlanesStrided;

typedef struct kel_com_LogoPlanes {
  int32_t width;
  int32_t height;
  void* plane0;
  void* plane1;
  void* plane2;
} kel_com_LogoPlanes;

// One kernel call blends the 2 x 2 block at (x, y) of the view with the logo
// colours c, d (row y) and e, f (row y + 1), in the picture's encoding.
typedef void (*kel_com_LogoKernel)(kel_com_Image* view, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                   uint32_t f, int32_t o0, int32_t o1, int32_t o2, int32_t o3);

// 0x80000001 for a NULL record, otherwise 0: planes that cannot be wrapped
// (unknown name, missing plane, short stride, bad size) leave them untouched.
kel_com_Status kel_com_Logo_drawStrided(const kel_com_LogoPlanesStrided* record, const char* formatName);
kel_com_Status kel_com_Logo_drawPlanes(const kel_com_LogoPlanes* record, const char* formatName);
// The status of the corner view, 0x80000010 for a format without kernel, else 0.
kel_com_Status kel_com_Logo_drawImage(kel_com_Image* img);
void kel_com_Logo_render(kel_com_Image* view, kel_com_LogoKernel kernel, int32_t o0, int32_t o1, int32_t o2,
                         int32_t o3);

void kel_com_Logo_blendRgb565(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t,
                              int32_t, int32_t, int32_t);
void kel_com_Logo_blendRgb888(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t,
                              int32_t, int32_t, int32_t);
void kel_com_Logo_blendRgba8888(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t,
                                int32_t, int32_t, int32_t);
void kel_com_Logo_blendYuv444Packed(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    int32_t, int32_t, int32_t, int32_t);
void kel_com_Logo_blendYuv444Planar(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    int32_t, int32_t, int32_t, int32_t);
void kel_com_Logo_blendYuv422Packed(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    int32_t, int32_t, int32_t, int32_t);
void kel_com_Logo_blendYuv422Planar(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    int32_t, int32_t, int32_t, int32_t);
void kel_com_Logo_blendYuv422SemiPlanar(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                        int32_t, int32_t, int32_t, int32_t);
void kel_com_Logo_blendYuv420Planar(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    int32_t, int32_t, int32_t, int32_t);
void kel_com_Logo_blendYuv420SemiPlanar(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                        int32_t, int32_t, int32_t, int32_t);
void kel_com_Logo_blendBayer8(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t,
                              int32_t, int32_t, int32_t);
void kel_com_Logo_blendBayer16(kel_com_Image*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t,
                               int32_t, int32_t, int32_t);

const char* kel_com_getVersion(void);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_IMAGE_LOGO_H
