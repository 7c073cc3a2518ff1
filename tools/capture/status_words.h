// Engine statuses in words, as the tools print them: every failure bit a
// status carries, named, then the number ("invalid state (0x80000002)").
#ifndef KEL_TOOLS_CAPTURE_STATUS_WORDS_H
#define KEL_TOOLS_CAPTURE_STATUS_WORDS_H

#include <stdint.h>

#include <string>

namespace kel_tool {

std::string statusWords(uint32_t status);

}  // namespace kel_tool

#endif  // KEL_TOOLS_CAPTURE_STATUS_WORDS_H
