// The internal API's program-cache calls, forwarded to the renderer's cache.
#include "engine/api/vistacraft_program_cache.h"

#include "engine/api/vistacraft_state.h"
#include "engine/render/gl_renderer.h"

extern "C" {

kel_com_Status kelvra_Vistacraft_getProgramCacheSize(int32_t* size) { return kel_vc_ProgramCache_getSize(size); }

kel_com_Status kelvra_Vistacraft_saveProgramCache(uint8_t* buffer, int32_t capacity, int32_t* size) {
  return kel_vc_ProgramCache_save(buffer, capacity, size);
}

kel_com_Status kelvra_Vistacraft_loadProgramCache(kelvra_Vistacraft_State** state, const uint8_t* blob,
                                                  int32_t length) {
  kelvra_Vistacraft_State* s = state == nullptr ? nullptr : *state;
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Only before start: the render thread reads the binaries when it creates
  // the renderer.
  if ((s->flags & (KEL_VC_STATE_INITIALIZED | KEL_VC_STATE_STARTED)) != KEL_VC_STATE_INITIALIZED) {
    return KEL_COM_ERROR_BAD_STATE;
  }
  return kel_vc_ProgramCache_load(&s->core.compositor.renderer, blob, length);
}

}  // extern "C"
