// Command-line helpers shared by the tools: strict number parsing, so that a
// mistyped value is refused with a message rather than read as 0.
#ifndef KEL_TOOLS_COMMON_ARGS_H
#define KEL_TOOLS_COMMON_ARGS_H

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

namespace kel_tool {

inline bool parseNumber(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double r = strtod(s.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(r)) return false;
  *v = r;
  return true;
}

inline bool parseInteger(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long r = strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *v = r;
  return true;
}

// "a,b,c" into exactly n numbers.
inline bool parseNumberList(const std::string& s, size_t n, double* out) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t comma = s.find(',', start);
    const bool last = i + 1 == n;
    if (last != (comma == std::string::npos)) return false;
    if (!parseNumber(s.substr(start, last ? std::string::npos : comma - start), &out[i])) return false;
    start = comma + 1;
  }
  return true;
}

}  // namespace kel_tool

#endif  // KEL_TOOLS_COMMON_ARGS_H
