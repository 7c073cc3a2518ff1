// Patch descriptors of corner features behind one table of operations: the
// 7 x 7 gradient patch tracked with sub-pixel steps (kind 0), the 7 x 7 grey
// patch found by a spiral search (kinds 1 and 3, kind 3 rating how distinct
// the match was), and the adaptive kinds 2 and 4 that pick one of them per
// feature from its strength; each with its fixed-size serialised form.
#ifndef KEL_ENGINE_REGISTRATION_DESCRIPTOR_H
#define KEL_ENGINE_REGISTRATION_DESCRIPTOR_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills a record from a UINT8 image at a whole pixel; 0, or 0x80000000 when the
// point has no usable descriptor there.
typedef kel_com_Status (*kel_vc_DescriptorExtractFn)(void* record, const kel_com_Image* image, int32_t x, int32_t y,
                                                     int32_t strength);
// Starts at the Q15 point (*x, *y) and leaves the matching Q15 point there.
// radius points to one radius, or to two for the adaptive kinds ([0] for an
// inner gradient patch, [1] for an inner grey patch).
typedef kel_com_Status (*kel_vc_DescriptorSearchFn)(const void* record, const kel_com_Image* image, int32_t* x,
                                                    int32_t* y, const int32_t* radius, int32_t* confidence);
typedef int32_t (*kel_vc_DescriptorSizeFn)(void);
typedef kel_com_Status (*kel_vc_DescriptorWriteFn)(void* record, void* out, int32_t x, int32_t y, int32_t score);
typedef kel_com_Status (*kel_vc_DescriptorReadFn)(void* record, int32_t* x, int32_t* y, int32_t* score,
                                                  const void* in);

typedef struct kel_vc_DescriptorOps {
  kel_vc_DescriptorExtractFn extract;
  kel_vc_DescriptorSearchFn search;
  kel_vc_DescriptorSizeFn getSerializedSize;
  kel_vc_DescriptorWriteFn write;
  kel_vc_DescriptorReadFn read;
} kel_vc_DescriptorOps;

// Kind 0: (gx, gy) for the 49 pixels row by row, gx = left - right and
// gy = upper - lower neighbour; cx = 32 sum I*gx, cy = 32 sum I*gy,
// ax = sum gx^2 / 2, ay = sum gy^2 / 2.
typedef struct kel_vc_GradientPatch {
  int32_t gradient[98];
  int32_t cx, cy;
  int32_t ax, ay;
} kel_vc_GradientPatch;

// Kinds 1 and 3: the 49 pixels, the position and score of the last write or
// read, and the Q16 mean (sum * 65536 / 49 in fixed point).
typedef struct kel_vc_GreyPatch {
  uint8_t pixels[49];
  uint8_t padding[3];
  int32_t x, y, score;
  int32_t mean;
} kel_vc_GreyPatch;

// Kinds 2 and 4: the inner kind (0, 1 or 3), its operations and its record.
typedef struct kel_vc_AdaptiveDescriptor {
  int32_t innerKind;
  kel_vc_DescriptorOps innerOps;
  union {
    kel_vc_GradientPatch gradient;
    kel_vc_GreyPatch grey;
  } inner;
} kel_vc_AdaptiveDescriptor;

// One record slot, large enough and aligned for every kind.
typedef union kel_vc_DescriptorSlot {
  kel_vc_GradientPatch gradient;
  kel_vc_GreyPatch grey;
  kel_vc_AdaptiveDescriptor adaptive;
} kel_vc_DescriptorSlot;

#define KEL_VC_DESCRIPTOR_GRADIENT_BYTES 136
#define KEL_VC_DESCRIPTOR_GREY_BYTES 68
#define KEL_VC_DESCRIPTOR_ADAPTIVE_BYTES 140

// Position that kind 0 reports for a lost point.
#define KEL_VC_DESCRIPTOR_LOST ((int32_t)0xC0000000)

// Fills the table for kind 0 to 4; 0x80000001 (all slots null) otherwise.
kel_com_Status kel_vc_DescriptorOps_init(kel_vc_DescriptorOps* ops, uint32_t kind);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(kel_vc_GradientPatch) == 408, "98 gradient values and four sums");
static_assert(sizeof(kel_vc_GreyPatch) == 68, "the grey record matches its serialised form");
#endif

#endif  // KEL_ENGINE_REGISTRATION_DESCRIPTOR_H
