// The engine's internal API for the GPU renderer's program-binary cache: a
// caller keeps the driver's compiled programs in a blob of its own. No export
// leads here. Size and save need no engine state and build the programs in a
// temporary context of their own on the caller's thread; load hands a blob to
// an engine before it starts.
#ifndef KEL_ENGINE_API_VISTACRAFT_PROGRAM_CACHE_H
#define KEL_ENGINE_API_VISTACRAFT_PROGRAM_CACHE_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/api/vistacraft.h"

#ifdef __cplusplus
extern "C" {
#endif

// The blob's size for this GPU; 0x80000001 for a missing out argument,
// 0x80000004 or 0x80000000 as kel_vc_ProgramCache_getSize.
kel_com_Status kelvra_Vistacraft_getProgramCacheSize(int32_t* size);
// Writes the blob and its size; a capacity below the size gives 0x80000000
// and leaves the buffer untouched.
kel_com_Status kelvra_Vistacraft_saveProgramCache(uint8_t* buffer, int32_t capacity, int32_t* size);
// Loads a blob into the compositor's renderer, which the render thread then
// builds its programs from; needs an initialised engine that has not started
// (0x80000002 otherwise), 0x80000001 for a NULL state; the rest as
// kel_vc_ProgramCache_load.
kel_com_Status kelvra_Vistacraft_loadProgramCache(kelvra_Vistacraft_State** state, const uint8_t* blob,
                                                  int32_t length);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_VISTACRAFT_PROGRAM_CACHE_H
