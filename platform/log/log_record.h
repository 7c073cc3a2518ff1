// Test access to what the Android log stand-in has taken: every message goes to
// stderr and into one in-memory record per process, which tests read and clear.
#ifndef KEL_PLATFORM_LOG_LOG_RECORD_H
#define KEL_PLATFORM_LOG_LOG_RECORD_H

#include <string>
#include <vector>

#define KEL_LOG_API __attribute__((visibility("default")))

namespace kel_log {

// The tag a message logged with a null tag is recorded under.
constexpr const char* kDefaultTag = "kelvra";

struct Entry {
  int priority;
  std::string tag;
  std::string text;
};

// A copy of the record, oldest message first.
KEL_LOG_API std::vector<Entry> entries();
// Forgets every recorded message.
KEL_LOG_API void clear();
// Turns the copy to stderr off (quiet) or on; the record is kept either way.
KEL_LOG_API void setQuiet(bool quiet);

}  // namespace kel_log

#endif  // KEL_PLATFORM_LOG_LOG_RECORD_H
