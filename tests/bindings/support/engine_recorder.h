// Test access to the recording stand-in of the engine's exports: each call as a
// line of text, and the answers the stand-in gives.
#ifndef KEL_TESTS_BINDINGS_SUPPORT_ENGINE_RECORDER_H
#define KEL_TESTS_BINDINGS_SUPPORT_ENGINE_RECORDER_H

#include <stdint.h>

#include <string>
#include <vector>

#define KEL_RECORDER_API __attribute__((visibility("default")))

namespace kel_vc3rec {

// One line per call: the function without its prefix, then its arguments.
KEL_RECORDER_API std::vector<std::string> calls();
// Forgets the calls and restores every answer to its default.
KEL_RECORDER_API void reset();
// The status a function (without prefix) returns from now on.
KEL_RECORDER_API void setStatus(const std::string& function, uint32_t status);
// The direction attach reports; 0 keeps the size unknown.
KEL_RECORDER_API void setAttachDirection(int32_t direction);
KEL_RECORDER_API void setRecommendedSize(int32_t width, int32_t height);
KEL_RECORDER_API void setEndStatus(int32_t status);

}  // namespace kel_vc3rec

#endif  // KEL_TESTS_BINDINGS_SUPPORT_ENGINE_RECORDER_H
