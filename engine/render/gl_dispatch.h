// The process-wide table through which the engine reaches every OpenGL ES
// command. The engine links EGL only: each slot starts as a stub that looks
// its command up by name on the first call, stores the address in the slot
// and forwards the call, so later calls go straight to the driver.
#ifndef KEL_ENGINE_RENDER_GL_DISPATCH_H
#define KEL_ENGINE_RENDER_GL_DISPATCH_H

#include <GLES3/gl32.h>

#include "engine/render/gl_commands.h"

#ifdef __cplusplus
extern "C" {
#endif

// One typed function-pointer slot per command, named after it, in the order
// of the command list. The prototypes of the GLES headers only give the
// types; nothing links against the GLES library.
typedef struct kel_vc_GlDispatch {
#define KEL_GL_SLOT(name) decltype(&::name) name;
  KEL_GL_COMMANDS(KEL_GL_SLOT)
#undef KEL_GL_SLOT
} kel_vc_GlDispatch;

// The table; every GL call of the engine goes kel_vc_gl->glCommand(...).
extern kel_vc_GlDispatch* const kel_vc_gl;

// eglGetProcAddress(name), unchanged: the only lookup the stubs make.
void* kel_vc_Gl_getProcAddress(const char* name);

// The command name of a slot ("glActiveTexture" for 0), NULL outside 0..357.
const char* kel_vc_GlDispatch_commandName(int slot);

// Whether a command was called whose lookup found nothing since the last
// call, which clears it. Such a command's slot answers every call with a zero
// result and sets this again, so the error check after it reports a failure
// instead of the engine jumping through a null pointer.
int kel_vc_GlDispatch_takeMissing(void);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_GL_DISPATCH_H
