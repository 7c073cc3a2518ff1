// Mesa's shader disk cache switched on for a test program. Mesa offers
// program binaries (GL_NUM_PROGRAM_BINARY_FORMATS above 0) only with that
// cache on, and a machine or CI job may switch it off
// (MESA_SHADER_CACHE_DISABLE, or a Mesa built with it off by default); a test
// of program binaries would then only skip, which ctest counts as a pass.
// The cache goes to a folder of the test tree, never the user's home. Mesa
// reads these variables when the first display starts, so they are set as
// the program starts, before any test runs.
#ifndef KEL_TESTS_SUPPORT_MESA_SHADER_CACHE_H
#define KEL_TESTS_SUPPORT_MESA_SHADER_CACHE_H

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace kel_test {

inline const bool kMesaShaderCacheOn = [] {
  const char* tmp = getenv("KEL_TEST_TMP");
  const std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  // Mesa makes the cache's own folder, but not the folder it lies in.
  mkdir(base.c_str(), 0755);
  setenv("MESA_SHADER_CACHE_DIR", (base + "/mesa_shader_cache").c_str(), 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
  return true;
}();

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_MESA_SHADER_CACHE_H
