// The internal API's program-cache calls, forwarded to the renderer's cache.
#include "engine/api/vistacraft_program_cache.h"

#include "engine/render/gl_renderer.h"

extern "C" {

kel_com_Status kelvra_Vistacraft_getProgramCacheSize(int32_t* size) { return kel_vc_ProgramCache_getSize(size); }

kel_com_Status kelvra_Vistacraft_saveProgramCache(uint8_t* buffer, int32_t capacity, int32_t* size) {
  return kel_vc_ProgramCache_save(buffer, capacity, size);
}

}  // extern "C"
