// The Android log interface as this tree's code calls it. On a phone the
// platform's own header and liblog take its place; on this machine the
// stand-in in platform/log answers these functions.
#ifndef KEL_PLATFORM_LOG_ANDROID_LOG_H
#define KEL_PLATFORM_LOG_ANDROID_LOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Priorities, lowest to highest; the numbers are the phone's.
typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8
} android_LogPriority;

// Each returns a positive number when the message was taken, a negative one
// when it was not. A null tag stands for the log's default tag.
int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
// Logs at the fatal priority and aborts the process.
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
    __attribute__((noreturn, format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif  // KEL_PLATFORM_LOG_ANDROID_LOG_H
