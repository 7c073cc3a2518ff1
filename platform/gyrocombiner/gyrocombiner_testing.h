// Test access to the sensor-fusion stand-in: the calls it received, one-shot
// failures and a buffer size of the test's choosing.
#ifndef KEL_PLATFORM_GYROCOMBINER_GYROCOMBINER_TESTING_H
#define KEL_PLATFORM_GYROCOMBINER_GYROCOMBINER_TESTING_H

#include <string>
#include <vector>

#include "platform/gyrocombiner/kelvra_gyrocombiner.h"

#define KEL_GCSTUB_API __attribute__((visibility("default")))

namespace kel_gcstub {

struct Call {
  std::string function;  // without the kelvra_GyroCombiner_ prefix
  void** slot = nullptr;
  int32_t args[2] = {0, 0};  // the int arguments in order (mode, type, size, ...)
  const void* pointer = nullptr;  // buffer, sample or output pointer
  std::vector<kelvra_GyroCombiner_Sample> samples;  // copies of the records passed
  int32_t status = 0;
};

KEL_GCSTUB_API std::vector<Call> calls();
KEL_GCSTUB_API void clear();
// The next call of function (without prefix) returns status and does nothing
// else; output calls still write the values given (nine for the matrix, the
// first three for the angles).
KEL_GCSTUB_API void failNext(const std::string& function, int32_t status,
                             const double* outputs = nullptr);
// getBufferSize reports size until resetBufferSize.
KEL_GCSTUB_API void setBufferSize(int32_t size);
KEL_GCSTUB_API void resetBufferSize();

}  // namespace kel_gcstub

#endif  // KEL_PLATFORM_GYROCOMBINER_GYROCOMBINER_TESTING_H
