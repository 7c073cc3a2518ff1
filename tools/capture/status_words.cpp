// Engine statuses in words for the tools' messages.
#include "tools/capture/status_words.h"

#include <stdio.h>

#include <utility>

namespace kel_tool {

// The status bits in words; one status may carry several.
std::string statusWords(uint32_t s) {
  if (s == 0) return "success";
  static const std::pair<uint32_t, const char*> kBits[] = {
      {0x1, "invalid argument"},  {0x2, "invalid state"}, {0x4, "out of memory"},
      {0x8, "file did not open"}, {0x10, "unsupported"},  {0x20, "not found"},
      {0x40, "bad data"},         {0x80, "timed out"},    {0x40000000, "system call failed or work buffer too small"},
      {0x20000, "cancelled"},     {0x10000, "not done"}};
  std::string out;
  for (const auto& b : kBits)
    if (s & b.first) out += (out.empty() ? "" : ", ") + std::string(b.second);
  if (out.empty()) out = "failed";
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08X", s);
  return out + " (" + hex + ")";
}

}  // namespace kel_tool
