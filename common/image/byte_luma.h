// Which pixel formats keep their luma as one byte a pixel in plane 0, so that
// plane 0 can be read directly as an 8-bit grey image. The 10-, 16-bit and
// float planar formats are left to the common library's extraction.
#ifndef KEL_COMMON_IMAGE_BYTE_LUMA_H
#define KEL_COMMON_IMAGE_BYTE_LUMA_H

#include "common/image/pixel_format.h"

namespace kel_com_image {

inline bool hasBytePlaneLuma(kel_com_PixelFormat f) {
  switch (f) {
    case KEL_COM_PF_UINT8:
    case KEL_COM_PF_YUV444_PLANAR:
    case KEL_COM_PF_YUV422_PLANAR:
    case KEL_COM_PF_YUV422_SEMIPLANAR:
    case KEL_COM_PF_YVU422_SEMIPLANAR:
    case KEL_COM_PF_YUV420_PLANAR:
    case KEL_COM_PF_YUV420_SEMIPLANAR:
    case KEL_COM_PF_YVU420_SEMIPLANAR:
      return true;
    default:
      return false;
  }
}

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_BYTE_LUMA_H
