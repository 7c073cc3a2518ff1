// The threaded GPU tests under ThreadSanitizer: Mesa's llvmpipe rasteriser
// threads synchronise in ways the sanitizer does not follow, and a test
// program does not export a suppression hook to the sanitizer's runtime. So
// under the sanitizer llvmpipe rasterises on the calling thread and Mesa's
// shader disk cache (whose writer threads end on a barrier the sanitizer
// reports when a context goes away while they finish) is off, both set before
// the first EGL call; the engine's own threads are all still there and
// checked. Include from exactly one source file of a test program.
#ifndef KEL_TESTS_ENGINE_RENDER_TSAN_GL_DRIVER_H
#define KEL_TESTS_ENGINE_RENDER_TSAN_GL_DRIVER_H

#include <stdlib.h>

#if defined(__SANITIZE_THREAD__)
namespace {
const bool kSerialGlDriver =
    (setenv("LP_NUM_THREADS", "0", 1), setenv("MESA_SHADER_CACHE_DISABLE", "true", 1), true);
}  // namespace
#endif

#endif  // KEL_TESTS_ENGINE_RENDER_TSAN_GL_DRIVER_H
