/*
 * Makes a throwaway 1x1 pbuffer surface and an OpenGL ES 3 context on EGL's default display, binds
 * them, reads GL_RENDERER through a glGetString looked up by name, then unbinds and destroys both.
 * glRendererName decides whether the display needs initialising, and terminates it afterwards only
 * when it did that itself, so a display the engine already holds keeps its contexts.
 */
#include "tools/host/gl_renderer_name.h"

#include <EGL/egl.h>

namespace kel_host {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

std::string rendererOf(EGLDisplay display) {
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  // Any single config with a pbuffer surface and ES2 rendering will do; when none exists there is
  // no context to ask, so the name is empty.
  if (eglChooseConfig(display, configAttribs, &config, 1, &found) != EGL_TRUE || found < 1) return "";
  const EGLint surfaceAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  const EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttribs);
  if (surface == EGL_NO_SURFACE) return "";
  // The engine's own client version.
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  std::string name;
  if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, surface, surface, context) == EGL_TRUE) {
    // Looked up by name, as the engine looks up every GL command.
    const auto getString = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* text = getString != nullptr ? getString(kGlRenderer) : nullptr;
    if (text != nullptr) name = reinterpret_cast<const char*>(text);
    // Unbinding before destroying leaves the calling thread with no context bound, as the header
    // promises.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  eglDestroySurface(display, surface);
  return name;
}

}  // namespace

std::string glRendererName() {
  const EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return "";
  // An initialised display answers; terminating one that the engine holds
  // would end its contexts.
  const bool initialised = eglQueryString(display, EGL_VERSION) != nullptr;
  // Clears the error eglQueryString raises on an uninitialised display, so it is not left for
  // later EGL callers.
  eglGetError();
  if (!initialised && eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
    eglGetError();
    return "";
  }
  const std::string name = rendererOf(display);
  if (!initialised) eglTerminate(display);
  eglGetError();
  return name;
}

}  // namespace kel_host
