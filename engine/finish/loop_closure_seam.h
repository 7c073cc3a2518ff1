// The seam blend's path search in the form the blend runs it: two rows of
// accumulated costs and a byte of move code per cell instead of the whole
// table of kel_vc_LoopClosure_findSeam, whose path it finds. Internal.
#ifndef KEL_ENGINE_FINISH_LOOP_CLOSURE_SEAM_H
#define KEL_ENGINE_FINISH_LOOP_CLOSURE_SEAM_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"

namespace kel_vc_loop {

// The path of kel_vc_LoopClosure_findSeam over the luma of cost. codes: at
// least the cost image's size; its first plane receives the move codes of
// the band (the rest of it is left as it was). 0x80000001 where findSeam
// refuses or codes is too small, 0x80000004 when the rows cannot be
// allocated.
kel_com_Status findSeamCodes(kel_com_MemCtx* ctx, const kel_com_Image* cost, kel_com_Image* codes, int32_t* path);

}  // namespace kel_vc_loop

#endif  // KEL_ENGINE_FINISH_LOOP_CLOSURE_SEAM_H
