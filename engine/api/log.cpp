// The engine's log sink.
#include "engine/api/log.h"

#include <android/log.h>
#include <stdarg.h>

extern "C" void kel_vc_Log_print(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(priority, KEL_VC_LOG_TAG, format, args);
  va_end(args);
}
