// The remap of a whole image through the radial lens model.
#ifndef KEL_ENGINE_RENDER_LENS_REMAP_H
#define KEL_ENGINE_RENDER_LENS_REMAP_H

#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/lens_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// Remaps the source into the destination (their centres and half diagonals
// matched) in 32 x 32 cells on the model's scheduler, so that the corrected
// image stays inside the source. Both UINT8, or both semi-planar YUV 4:2:0;
// dst may be src. Cells whose source quad folds over keep their contents.
// 0x80000001 for a missing or empty image, 0x80000010 for other formats,
// 0x80000004 when the copy of an in-place source cannot be made.
kel_com_Status kel_vc_LensModel_remapImage(kel_vc_LensModel* model, kel_com_Image* dst, const kel_com_Image* src);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_LENS_REMAP_H
