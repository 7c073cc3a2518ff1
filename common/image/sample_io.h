// Loads and stores of samples wider than a byte.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kel_com_image {

// Samples wider than a byte go through memcpy: a caller's plane and stride
// need not be aligned to the sample size.
template <typename T>
inline T loadSample(const uint8_t* row, int32_t i) {
  T v;
  memcpy(&v, row + static_cast<size_t>(i) * sizeof(T), sizeof(T));
  return v;
}
template <typename T>
inline void storeSample(uint8_t* row, int32_t i, T v) {
  memcpy(row + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
}

}  // namespace kel_com_image
