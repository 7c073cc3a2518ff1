// Kernels of the Bayer formats 65 to 84: green extraction, M8L2 packing and
// unpacking, the plain and the table-and-matrix demosaic into RGB888, the
// mosaic from three-byte RGB into 16-bit Bayer and the 16-bit sample fill.
#ifndef KEL_COMMON_IMAGE_BAYER_H
#define KEL_COMMON_IMAGE_BAYER_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parameters of the wide demosaic, all Q15 (0x8000 is 1.0).
typedef struct kel_com_BayerDemosaicParams {
  int32_t offset[3];  // black offsets of R, G, B in sample units times 32768
  int32_t gain[3];    // gains of R, G, B
  int32_t extra[3];   // set to 0x8000 by init, read by nothing
  int32_t matrix[9];  // row-major; output byte k is row k applied to (R, G, B)
} kel_com_BayerDemosaicParams;

// Offsets 0, gains and extras 0x8000, identity matrix; 0x80000001 for NULL.
kel_com_Status kel_com_BayerDemosaicParams_init(kel_com_BayerDemosaicParams* params);

// Green extraction into a (x1 - x0) / step by (y1 - y0) / step UINT8 image.
// 0x80000001 for NULL images, a step below 1, a rectangle outside the source,
// a source whose plane cannot hold it, or (after dst is created) a source
// outside the kernel's formats; 0x80000004 when dst has no pixels.
kel_com_Status kel_com_Image_extractLumaBayer8(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaBayer10Packed(kel_com_Image* dst, const kel_com_Image* src,
                                                      const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaBayer10Unpacked(kel_com_Image* dst,
                                                        const kel_com_Image* src,
                                                        const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaBayer12(kel_com_Image* dst, const kel_com_Image* src,
                                                const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaBayer16(kel_com_Image* dst, const kel_com_Image* src,
                                                const kel_com_Rect* rect, int32_t step);
// Any 16-bit-sample Bayer image; parity 1 for RGGB and BGGR, 0 for GRBG and
// GBRG; each result shifted right by shift (0 to 16). The format is not checked.
kel_com_Status kel_com_Image_extractLumaBayerWide(kel_com_Image* dst, const kel_com_Image* src,
                                                  const kel_com_Rect* rect, int32_t step,
                                                  int32_t parity, int32_t shift);

// M8L2 10-bit packing (4 pixels in 5 bytes) and unpacking, same size. Formats
// and colour orders are not checked; 0x80000001 for NULL images, different
// sizes or planes that cannot hold the rows. A last partial group of 4 is
// written only within the destination row.
kel_com_Status kel_com_Image_convertBayer10PackedToUnpacked(kel_com_Image* dst,
                                                            const kel_com_Image* src);
kel_com_Status kel_com_Image_convertBayer10UnpackedToPacked(kel_com_Image* dst,
                                                            const kel_com_Image* src);

// Plain bilinear demosaic of 8-bit Bayer into RGB888 (greens kept as they are).
kel_com_Status kel_com_Image_convertBayer8ToRgb888(kel_com_Image* dst, const kel_com_Image* src);
// Demosaic of 10-, 12- and 16-bit Bayer through per-channel offset and gain
// tables onto a 10-bit scale and a 3 x 3 matrix into RGB888; NULL params are
// the defaults of kel_com_BayerDemosaicParams_init.
kel_com_Status kel_com_Image_demosaicBayerWide(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_BayerDemosaicParams* params);
kel_com_Status kel_com_Image_convertBayerWideToRgb888(kel_com_Image* dst, const kel_com_Image* src);

// Three bytes R, G, B per source pixel into the 16-bit Bayer order of dst's
// format (81 to 84), each value << 8; dst is created at the source size
// rounded down to even.
kel_com_Status kel_com_Image_mosaicRgb888ToBayer16(kel_com_Image* dst, const kel_com_Image* src);
// Every 16-bit sample of plane 0 set to the low 16 bits of value.
kel_com_Status kel_com_Image_fillBayerWide(kel_com_Image* img, int32_t value);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_BAYER_H
