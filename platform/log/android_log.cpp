// The Android log stand-in: messages go to stderr, as logcat would show them,
// and into an in-memory record that tests read through log_record.h.
#include <android/log.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log_record.h"

namespace {

std::mutex g_lock;
std::vector<kel_log::Entry>& record() {
  // Never destroyed: threads may still log while the process exits.
  static auto* r = new std::vector<kel_log::Entry>();
  return *r;
}
std::atomic<bool> g_quiet{false};

char priorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

int take(int prio, const char* tag, std::string text) {
  if (tag == nullptr) tag = kel_log::kDefaultTag;
  // A trailing newline belongs to the line, not to the message.
  while (!text.empty() && text.back() == '\n') text.pop_back();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    record().push_back(kel_log::Entry{prio, tag, text});
  }
  if (!g_quiet.load(std::memory_order_relaxed)) {
    fprintf(stderr, "%c/%s: %s\n", priorityLetter(prio), tag, text.c_str());
  }
  return static_cast<int>(text.size()) + 1;
}

std::string format(const char* fmt, va_list ap) {
  if (fmt == nullptr) return std::string();
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&s[0], s.size(), fmt, ap);
  s.resize(static_cast<size_t>(n));
  return s;
}

}  // namespace

extern "C" {

KEL_LOG_API int __android_log_write(int prio, const char* tag, const char* text) {
  return take(prio, tag, text ? std::string(text) : std::string());
}

KEL_LOG_API int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  return take(prio, tag, format(fmt, ap));
}

KEL_LOG_API int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}

KEL_LOG_API void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
  std::string text;
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    text = format(fmt, ap);
    va_end(ap);
  } else {
    text = std::string("Assertion failed: ") + (cond ? cond : "");
  }
  take(ANDROID_LOG_FATAL, tag, text);
  abort();
}

}  // extern "C"

namespace kel_log {

std::vector<Entry> entries() {
  std::lock_guard<std::mutex> hold(g_lock);
  return record();
}

void clear() {
  std::lock_guard<std::mutex> hold(g_lock);
  record().clear();
}

void setQuiet(bool quiet) { g_quiet.store(quiet, std::memory_order_relaxed); }

}  // namespace kel_log
