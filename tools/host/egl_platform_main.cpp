// Prints the EGL platform a host program would choose in this environment
// ("surfaceless"), or nothing when the environment's own is kept; for host
// programs that are not built here, such as the Java virtual machine.
#include <stdio.h>

#include "tools/host/egl_platform.h"

int main() {
  const char* platform = kel_host::chosenEglPlatform();
  if (platform != nullptr) printf("%s\n", platform);
  return 0;
}
