// The EGL platform of a host program. The engine asks EGL for its default
// display, which on a phone is the GPU; on a Linux host Mesa picks the
// display server's platform unless EGL_PLATFORM says otherwise, and with no
// server there is no display at all. A host program linked with this helper
// chooses Mesa's surfaceless platform (its software rasteriser on a machine
// without a GPU) before anything calls EGL, when no platform is chosen and no
// display server answers; a user's own choice is left alone.
#ifndef KEL_TOOLS_HOST_EGL_PLATFORM_H
#define KEL_TOOLS_HOST_EGL_PLATFORM_H

namespace kel_host {

// The platform to choose for this environment: "surfaceless", or nullptr
// when EGL_PLATFORM is set or a display server (X11 or Wayland) answers.
const char* headlessEglPlatform();

// Sets EGL_PLATFORM to headlessEglPlatform() when that is not nullptr.
// Every program linked with the helper does this before main.
void chooseEglPlatform();

// What the choice before main set EGL_PLATFORM to, or nullptr when it left
// the environment alone.
const char* chosenEglPlatform();

}  // namespace kel_host

#endif  // KEL_TOOLS_HOST_EGL_PLATFORM_H
