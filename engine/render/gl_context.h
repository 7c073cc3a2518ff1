// The engine's off-screen EGL context, the bracket that binds it around every
// GPU operation without disturbing the caller's binding, the GL error check
// that follows every GL command, and shader and program building from lists
// of source strings.
#ifndef KEL_ENGINE_RENDER_GL_CONTEXT_H
#define KEL_ENGINE_RENDER_GL_CONTEXT_H

#include <EGL/egl.h>
#include <GLES3/gl32.h>
#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// The EGL handles of a created context and the binding saved by
// saveCurrent; allocated by create, freed by release.
typedef struct kel_vc_GlEglState {
  EGLDisplay display;
  EGLSurface surface;  // the pbuffer, or EGL_NO_SURFACE when surfaceless
  EGLContext context;
  int32_t saved;  // 1 between a save and the restore that undoes it
  // 1 while the record holds one of the engine's counted initialisations of
  // the display (see release); sits in what would be padding.
  int32_t initialized;
  EGLDisplay savedDisplay;  // EGL_NO_DISPLAY when the thread had none
  EGLSurface savedDraw;
  EGLSurface savedRead;
  EGLContext savedContext;
} kel_vc_GlEglState;

typedef struct kel_vc_GlContext {
  int32_t clientVersion;  // OpenGL ES major version asked for at create
  kel_com_MemCtx* userData;  // the owner's memory context
  kel_vc_GlEglState* egl;  // NULL while no context exists
} kel_vc_GlContext;

// Every operation answers 0x80000001 for a NULL record.
kel_com_Status kel_vc_GlContext_init(kel_vc_GlContext* ctx, kel_com_MemCtx* userData);
// A display connection and a context of the record's client version; with
// width and height both at least 1 also a width x height RGBA8888 pbuffer,
// otherwise no surface. Releases an earlier context first; binds nothing.
kel_com_Status kel_vc_GlContext_create(kel_vc_GlContext* ctx, int32_t width, int32_t height,
                                       EGLContext share);
// The bracket: save the thread's binding, bind the record's context, restore
// the saved binding. 0x80000002 without a context.
kel_com_Status kel_vc_GlContext_saveCurrent(kel_vc_GlContext* ctx);
kel_com_Status kel_vc_GlContext_makeCurrent(kel_vc_GlContext* ctx);
kel_com_Status kel_vc_GlContext_restoreCurrent(kel_vc_GlContext* ctx);
// Undoes create (restoring a saved binding first); 0 without a context. The
// display is terminated only when this was the engine's last initialisation
// of it, and never when it was initialised before the engine's first.
kel_com_Status kel_vc_GlContext_release(kel_vc_GlContext* ctx);
// Release, then zero the record; a failed release is returned and leaves the
// record as it was.
kel_com_Status kel_vc_GlContext_destroy(kel_vc_GlContext* ctx);

kel_com_Status kel_vc_GlContext_getDefaults(int32_t* clientVersion);
EGLContext kel_vc_GlContext_getEglContext(const kel_vc_GlContext* ctx);
int32_t kel_vc_GlContext_getStateSize(void);
EGLContext kel_vc_Gl_getCurrentContext(void);

// Why the calling thread's last create failed to make its context: the EGL
// call that failed and the error EGL gave for it (EGL_SUCCESS when the call
// failed without one, such as a configuration search that found nothing).
// call is NULL when that create succeeded or failed before any EGL call.
typedef struct kel_vc_EglFailure {
  const char* call;
  EGLint error;
} kel_vc_EglFailure;
kel_vc_EglFailure kel_vc_GlContext_lastFailure(void);
// The EGL error code's name ("EGL_BAD_DISPLAY"), or "an unknown EGL error".
const char* kel_vc_Gl_eglErrorName(EGLint error);

// Drains every pending GL error: 0 when there was none, else 0x80000000.
kel_com_Status kel_vc_Gl_checkError(void);

// Compiles the NULL-terminated source list as one shader of the type and
// attaches it to the program; the shader object is deleted in any case.
kel_com_Status kel_vc_Gl_compileShaderList(GLuint program, GLenum type, const GLchar* const* sources);
kel_com_Status kel_vc_Gl_linkProgram(GLuint program);
// A linked program from a vertex and a fragment source list (resp. one list
// of the given type), or 0.
GLuint kel_vc_Gl_createProgramFromLists(const GLchar* const* vertexSources,
                                        const GLchar* const* fragmentSources);
GLuint kel_vc_Gl_createProgramFromList(GLenum type, const GLchar* const* sources);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_GL_CONTEXT_H
