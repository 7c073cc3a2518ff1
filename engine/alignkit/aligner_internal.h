// What the aligner's run, setup and result queries share: the placements of
// an image at a level as models, a solved node with its placements removed,
// and the run itself.
#ifndef KEL_ENGINE_ALIGNKIT_ALIGNER_INTERNAL_H
#define KEL_ENGINE_ALIGNKIT_ALIGNER_INTERNAL_H

#include "engine/alignkit/multi_aligner.h"

namespace kel_aligner {

// S_i of level L: diag(scale, scale, 1) with translation (tx, ty) / 2^15.
kel_com_Status placementTransform(const kel_vc_ModelAdapter* ad, int32_t i, kel_vc_Transform* S);
// S_i and its inverse as models of the aligner's type.
kel_com_Status placementModels(kel_vc_MultiAligner* a, int32_t L, int32_t i, kel_vc_MotionModel* S,
                               kel_vc_MotionModel* Sinv);
// U_i = S_i^-1 * N_i * S_0 of level L.
kel_com_Status nodeWithoutPlacement(kel_vc_MultiAligner* a, int32_t L, int32_t i, kel_vc_MotionModel* U);
kel_com_Status run(kel_vc_MultiAligner* a, const kel_com_Image* image);

}  // namespace kel_aligner

#endif  // KEL_ENGINE_ALIGNKIT_ALIGNER_INTERNAL_H
