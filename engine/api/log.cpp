// The engine's log sink.
#include "engine/api/log.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

// The Android log. Where the process has none (host builds without the log
// stand-in), messages go to stderr.
extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((weak));

namespace {
std::atomic<kel_vc_LogHook> g_hook{nullptr};
}

extern "C" {

void kel_vc_Log_setHook(kel_vc_LogHook hook) { g_hook.store(hook); }

void kel_vc_Log_print(int priority, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (__android_log_print != nullptr) {
    __android_log_print(priority, KEL_VC_LOG_TAG, "%s", text);
  } else {
    fprintf(stderr, "%d %s: %s\n", priority, KEL_VC_LOG_TAG, text);
  }
  kel_vc_LogHook hook = g_hook.load();
  if (hook != nullptr) hook(priority, KEL_VC_LOG_TAG, text);
}

}  // extern "C"
