// The engine's EGL context record, the GL error check and the shader and
// program building operations.
#include "engine/render/gl_context.h"

#include <string.h>

#include <mutex>

#include "common/base/mem.h"
#include "engine/render/gl_dispatch.h"

static_assert(sizeof(void*) != 8 || sizeof(kel_vc_GlEglState) == 64, "EGL state record layout");

namespace {

// What the last create on this thread failed at; the context is made on the
// render thread, which hands this on to the caller's thread.
thread_local kel_vc_EglFailure t_lastFailure;

// An EGL call succeeded when it returned true (or a handle) and left no
// error; the error is read in any case so that none lingers for the next call.
bool eglSucceeded(bool returned) {
  const EGLint error = eglGetError();
  return returned && error == EGL_SUCCESS;
}

// An EGL step of create: it succeeded when it returned true (or a handle)
// and left no error. The first step that failed is remembered.
bool createStep(const char* call, bool returned) {
  const EGLint error = eglGetError();
  if (returned && error == EGL_SUCCESS) return true;
  if (t_lastFailure.call == nullptr) t_lastFailure = {call, error};
  return false;
}

// eglTerminate is not counted by EGL: one terminate ends every context on the
// display, which is shared by all engine instances (and maybe the host). So
// the engine counts its own initialisations per display and terminates only
// with the last release, and never a display that someone else had
// initialised before the engine first did.
struct DisplayUse {
  EGLDisplay display;
  int32_t count;
  bool foreign;  // initialised before the engine came: never terminated by it
};
constexpr int kDisplayUses = 8;
std::mutex g_displayMutex;
DisplayUse g_displayUses[kDisplayUses];

DisplayUse* findUse(EGLDisplay display) {
  for (DisplayUse& use : g_displayUses)
    if (use.count > 0 && use.display == display) return &use;
  return nullptr;
}

// eglInitialize, counted. An initialised display answers eglQueryString; an
// uninitialised one fails with EGL_NOT_INITIALIZED.
bool initializeCounted(EGLDisplay display) {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  DisplayUse* use = findUse(display);
  if (use == nullptr) {
    const bool initialised = eglQueryString(display, EGL_VERSION) != nullptr;
    eglGetError();
    for (DisplayUse& slot : g_displayUses)
      if (slot.count == 0) {
        use = &slot;
        break;
      }
    if (use == nullptr) return false;  // more displays than any platform has
    *use = {display, 0, initialised};
  }
  if (!createStep("eglInitialize", eglInitialize(display, nullptr, nullptr) == EGL_TRUE)) {
    if (use->count == 0) *use = {};
    return false;
  }
  use->count++;
  return true;
}

// The engine's share of a display given back: eglTerminate on the last one,
// unless the display was the host's. True when nothing failed.
bool terminateCounted(EGLDisplay display) {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  DisplayUse* use = findUse(display);
  // A display the engine holds no count for was never initialised by it here.
  if (use == nullptr) return true;
  if (--use->count > 0) return true;
  const bool foreign = use->foreign;
  *use = {};
  if (foreign) return true;
  const bool ok = eglTerminate(display) == EGL_TRUE;
  return eglGetError() == EGL_SUCCESS && ok;
}


// The binding that a save recorded, the record's own display standing in
// when the thread had none, so that restoring leaves it with none again.
bool bindSaved(kel_vc_GlEglState* egl) {
  EGLDisplay display = egl->savedDisplay != EGL_NO_DISPLAY ? egl->savedDisplay : egl->display;
  return eglSucceeded(eglMakeCurrent(display, egl->savedDraw, egl->savedRead, egl->savedContext) == EGL_TRUE);
}

kel_com_Status releaseState(kel_vc_GlContext* ctx) {
  kel_vc_GlEglState* egl = ctx->egl;
  if (egl == nullptr) return KEL_COM_OK;
  if (egl->saved) {
    if (!bindSaved(egl)) return KEL_COM_ERROR_FAILED;
    egl->saved = 0;
  }
  kel_com_Status status = KEL_COM_OK;
  if (egl->display != EGL_NO_DISPLAY) {
    if (egl->context != EGL_NO_CONTEXT) {
      if (!eglSucceeded(eglDestroyContext(egl->display, egl->context) == EGL_TRUE)) status |= KEL_COM_ERROR_FAILED;
      egl->context = EGL_NO_CONTEXT;
    }
    if (egl->surface != EGL_NO_SURFACE) {
      if (!eglSucceeded(eglDestroySurface(egl->display, egl->surface) == EGL_TRUE)) status |= KEL_COM_ERROR_FAILED;
      egl->surface = EGL_NO_SURFACE;
    }
    if (egl->initialized && !terminateCounted(egl->display)) status |= KEL_COM_ERROR_FAILED;
    egl->initialized = 0;
    egl->display = EGL_NO_DISPLAY;
  }
  // A failed step keeps the cleared record for a later release or create.
  if (status != KEL_COM_OK) return KEL_COM_ERROR_FAILED;
  memset(egl, 0, sizeof(*egl));
  kel_com_Mem_free(ctx->userData, egl);
  ctx->egl = nullptr;
  return KEL_COM_OK;
}

// Steps that need the display: connection, configuration, surface and context.
bool createHandles(kel_vc_GlContext* ctx, int32_t width, int32_t height, EGLContext share) {
  kel_vc_GlEglState* egl = ctx->egl;
  egl->display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (!createStep("eglGetDisplay", egl->display != EGL_NO_DISPLAY)) return false;
  if (!initializeCounted(egl->display)) return false;
  egl->initialized = 1;

  EGLConfig config = nullptr;
  EGLint found = 0;
  if (width < 1 || height < 1) {
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    if (!createStep("eglChooseConfig", eglChooseConfig(egl->display, configAttribs, &config, 1, &found) == EGL_TRUE &&
                                           found >= 1))
      return false;
  } else {
    const EGLint configAttribs[] = {EGL_RED_SIZE,     8, EGL_GREEN_SIZE,   8,
                                    EGL_BLUE_SIZE,    8, EGL_ALPHA_SIZE,   8,
                                    EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                    EGL_NONE};
    if (!createStep("eglChooseConfig", eglChooseConfig(egl->display, configAttribs, &config, 1, &found) == EGL_TRUE &&
                                           found >= 1))
      return false;
    const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    egl->surface = eglCreatePbufferSurface(egl->display, config, surfaceAttribs);
    if (!createStep("eglCreatePbufferSurface", egl->surface != EGL_NO_SURFACE)) return false;
  }
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, ctx->clientVersion, EGL_NONE};
  egl->context = eglCreateContext(egl->display, config, share, contextAttribs);
  return createStep("eglCreateContext", egl->context != EGL_NO_CONTEXT);
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_GlContext_init(kel_vc_GlContext* ctx, kel_com_MemCtx* userData) {
  if (ctx == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(ctx, 0, sizeof(*ctx));
  ctx->clientVersion = 3;
  ctx->userData = userData;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GlContext_create(kel_vc_GlContext* ctx, int32_t width, int32_t height, EGLContext share) {
  if (ctx == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  t_lastFailure = {};
  if (width < 0 || height < 0) return KEL_COM_ERROR_BAD_ARGUMENT | releaseState(ctx);
  if (ctx->egl != nullptr) {
    const kel_com_Status released = releaseState(ctx);
    if (kel_com_Status_isFailure(released)) return released | releaseState(ctx);
    if (released != KEL_COM_OK) return released;
  }
  ctx->egl = static_cast<kel_vc_GlEglState*>(kel_com_Mem_malloc(ctx->userData, sizeof(kel_vc_GlEglState)));
  if (ctx->egl == nullptr) return KEL_COM_ERROR_NO_MEMORY | releaseState(ctx);
  memset(ctx->egl, 0, sizeof(*ctx->egl));
  if (!createHandles(ctx, width, height, share)) return KEL_COM_ERROR_FAILED | releaseState(ctx);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GlContext_saveCurrent(kel_vc_GlContext* ctx) {
  if (ctx == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_GlEglState* egl = ctx->egl;
  if (egl == nullptr) return KEL_COM_ERROR_BAD_STATE;
  egl->savedDisplay = eglGetCurrentDisplay();
  egl->savedDraw = eglGetCurrentSurface(EGL_DRAW);
  egl->savedRead = eglGetCurrentSurface(EGL_READ);
  egl->savedContext = eglGetCurrentContext();
  egl->saved = 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GlContext_makeCurrent(kel_vc_GlContext* ctx) {
  if (ctx == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_GlEglState* egl = ctx->egl;
  if (egl == nullptr) return KEL_COM_ERROR_BAD_STATE;
  if (!eglSucceeded(eglMakeCurrent(egl->display, egl->surface, egl->surface, egl->context) == EGL_TRUE))
    return KEL_COM_ERROR_FAILED;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GlContext_restoreCurrent(kel_vc_GlContext* ctx) {
  if (ctx == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_GlEglState* egl = ctx->egl;
  if (egl == nullptr) return KEL_COM_ERROR_BAD_STATE;
  if (!egl->saved) return KEL_COM_OK;
  if (!bindSaved(egl)) return KEL_COM_ERROR_FAILED;
  egl->saved = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GlContext_release(kel_vc_GlContext* ctx) {
  if (ctx == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return releaseState(ctx);
}

kel_com_Status kel_vc_GlContext_destroy(kel_vc_GlContext* ctx) {
  if (ctx == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (ctx->egl != nullptr) {
    const kel_com_Status status = releaseState(ctx);
    if (status != KEL_COM_OK) return status;
  }
  memset(ctx, 0, sizeof(*ctx));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GlContext_getDefaults(int32_t* clientVersion) {
  if (clientVersion == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  *clientVersion = 3;
  return KEL_COM_OK;
}

EGLContext kel_vc_GlContext_getEglContext(const kel_vc_GlContext* ctx) {
  if (ctx == nullptr || ctx->egl == nullptr) return EGL_NO_CONTEXT;
  return ctx->egl->context;
}

int32_t kel_vc_GlContext_getStateSize(void) { return static_cast<int32_t>(sizeof(kel_vc_GlEglState)); }

EGLContext kel_vc_Gl_getCurrentContext(void) { return eglGetCurrentContext(); }

kel_vc_EglFailure kel_vc_GlContext_lastFailure(void) { return t_lastFailure; }

const char* kel_vc_Gl_eglErrorName(EGLint error) {
  switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "an unknown EGL error";
  }
}

kel_com_Status kel_vc_Gl_checkError(void) {
  bool failed = false;
  while (kel_vc_gl->glGetError() != GL_NO_ERROR) failed = true;
  // A command the driver lacks counts as a failed command.
  if (kel_vc_GlDispatch_takeMissing()) failed = true;
  return failed ? KEL_COM_ERROR_FAILED : KEL_COM_OK;
}

kel_com_Status kel_vc_Gl_compileShaderList(GLuint program, GLenum type, const GLchar* const* sources) {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  kel_com_Status status = KEL_COM_ERROR_FAILED;
  const GLuint shader = gl->glCreateShader(type);
  if (kel_vc_Gl_checkError() == KEL_COM_OK) {
    GLsizei count = 0;
    while (sources != nullptr && sources[count] != nullptr) count++;
    gl->glShaderSource(shader, count, sources, nullptr);
    if (kel_vc_Gl_checkError() == KEL_COM_OK) {
      gl->glCompileShader(shader);
      if (kel_vc_Gl_checkError() == KEL_COM_OK) {
        GLint compiled = GL_FALSE;
        gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (kel_vc_Gl_checkError() == KEL_COM_OK && compiled == GL_TRUE) {
          gl->glAttachShader(program, shader);
          status = kel_vc_Gl_checkError();
        }
      }
    }
  }
  // An attached shader only loses its name here; the program keeps it.
  if (gl->glIsShader(shader) == GL_TRUE) {
    gl->glDeleteShader(shader);
    status |= kel_vc_Gl_checkError();
  }
  return status;
}

kel_com_Status kel_vc_Gl_linkProgram(GLuint program) {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  gl->glLinkProgram(program);
  if (kel_vc_Gl_checkError() != KEL_COM_OK) return KEL_COM_ERROR_FAILED;
  GLint linked = GL_FALSE;
  gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (kel_vc_Gl_checkError() != KEL_COM_OK || linked != GL_TRUE) return KEL_COM_ERROR_FAILED;
  return KEL_COM_OK;
}

}  // extern "C"

namespace {

// One program from up to two (type, source list) pairs; 0 on any failure,
// after deleting what was made.
GLuint buildProgram(const GLenum* types, const GLchar* const* const* lists, int count) {
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  const GLuint program = gl->glCreateProgram();
  kel_com_Status status = kel_vc_Gl_checkError();
  if (program == 0) status |= KEL_COM_ERROR_FAILED;
  for (int i = 0; i < count && status == KEL_COM_OK; i++) status |= kel_vc_Gl_compileShaderList(program, types[i], lists[i]);
  if (status == KEL_COM_OK) status |= kel_vc_Gl_linkProgram(program);
  if (status == KEL_COM_OK) return program;
  if (gl->glIsProgram(program) == GL_TRUE) {
    gl->glDeleteProgram(program);
    kel_vc_Gl_checkError();
  }
  return 0;
}

}  // namespace

extern "C" {

GLuint kel_vc_Gl_createProgramFromLists(const GLchar* const* vertexSources, const GLchar* const* fragmentSources) {
  const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  const GLchar* const* lists[2] = {vertexSources, fragmentSources};
  return buildProgram(types, lists, 2);
}

GLuint kel_vc_Gl_createProgramFromList(GLenum type, const GLchar* const* sources) {
  return buildProgram(&type, &sources, 1);
}

}  // extern "C"
