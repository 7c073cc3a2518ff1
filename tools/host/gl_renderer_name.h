// The name of the GL renderer behind EGL's default display, as the engine
// gets it: which rasteriser drew a panorama (a GPU's driver, or Mesa's
// llvmpipe or softpipe) depends on the machine and the environment, and a
// user comparing two panoramas needs to know.
#ifndef KEL_TOOLS_HOST_GL_RENDERER_NAME_H
#define KEL_TOOLS_HOST_GL_RENDERER_NAME_H

#include <string>

namespace kel_host {

// GL_RENDERER of a small OpenGL ES context made on EGL's default display, or
// "" when none can be made. A display that is already initialised (by the
// engine, during a capture) is used as it is and left initialised; one that
// is not is initialised for the question and terminated after it. Call it
// from a thread that has no context of the engine's bound; the thread is left
// with no context bound.
std::string glRendererName();

}  // namespace kel_host

#endif  // KEL_TOOLS_HOST_GL_RENDERER_NAME_H
