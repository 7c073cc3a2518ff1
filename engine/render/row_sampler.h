// Row samplers of the mesh cell warps: fill one destination row from a source
// image along a straight line of Q15 positions, luma by 7-bit bilinear weights,
// interleaved chroma pairs by 15-bit bilinear weights or by nearest pair.
#ifndef KEL_ENGINE_RENDER_ROW_SAMPLER_H
#define KEL_ENGINE_RENDER_ROW_SAMPLER_H

#include <stdint.h>

#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every sampler writes n bytes to out, starting at source position (x, y) in
// Q15 (32768 = one pixel) and advancing by (dx, dy) after each output. Luma
// samplers read plane 0 of an 8-bit image and write one byte per step; chroma
// samplers read plane 0 of an interleaved two-channel image (a chroma view),
// write one pair per step (n / 2 pairs) and take positions in pair units.
//
// The samplers documented as not testing their positions expect the caller to
// keep the row inside the image; a row that would still reach outside is
// sampled with the edge samples replicated, so no sampler reads outside.

// 7-bit bilinear, positions not tested.
void kel_vc_RowSampler_lumaBilinear(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                                    int32_t dx, int32_t dy);
// As above, a result of 0 written as 1 (0 marks "nothing drawn" on a canvas).
void kel_vc_RowSampler_lumaBilinearLift(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                        int32_t y, int32_t dx, int32_t dy);
// 7-bit bilinear at column max(x >> 15, 0), row max(y >> 15, 0) with the raw
// fractions; 0 where that column reaches W - 1 or that row H - 1.
void kel_vc_RowSampler_lumaBilinearClamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                         int32_t y, int32_t dx, int32_t dy);
// 7-bit bilinear; 0 where x < 0, y < 0, x >> 15 >= W - 1 or y >> 15 >= H - 1.
void kel_vc_RowSampler_lumaBilinearClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                        int32_t y, int32_t dx, int32_t dy);
// 15-bit bilinear pairs, positions not tested.
void kel_vc_RowSampler_chromaBilinear(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                      int32_t y, int32_t dx, int32_t dy);
// Nearest pair at ((x + 16384) >> 15, (y + 16384) >> 15); (128, 128) where
// that lies outside the image.
void kel_vc_RowSampler_chromaNearestClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                         int32_t y, int32_t dx, int32_t dy);
void kel_vc_RowSampler_chromaNearestClip2(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                          int32_t y, int32_t dx, int32_t dy);
// Nearest pair, positions not tested.
void kel_vc_RowSampler_chromaNearest(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                     int32_t y, int32_t dx, int32_t dy);

// Ramp samplers blend into the bytes already in out with a weight running
// from e to f along the row (Q15, both read as 16-bit unsigned): chroma bytes
// become (g sample + (32768 - g) old + 16384) >> 15, luma bytes (o sample +
// (128 - o) old + 64) >> 7 with o = g >> 8, or 128 over an old byte of 0.
void kel_vc_RowSampler_chromaNearestRamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                         int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f);
void kel_vc_RowSampler_chromaBilinearRamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                          int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f);
void kel_vc_RowSampler_chromaBilinearRampNoClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                                int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f);
void kel_vc_RowSampler_chromaNearestRampNoClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                               int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f);
void kel_vc_RowSampler_lumaBilinearRamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                        int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f);
void kel_vc_RowSampler_lumaBilinearRampNoClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                              int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_ROW_SAMPLER_H
