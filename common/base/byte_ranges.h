// Whether two byte ranges of memory meet. A row kernel whose destination
// meets one of its sources keeps its scalar body, whose order of reads and
// writes defines the bytes an overlapping call gives.
#ifndef KEL_COMMON_BASE_BYTE_RANGES_H
#define KEL_COMMON_BASE_BYTE_RANGES_H

#include <stddef.h>
#include <stdint.h>

// Whether [a, a + an) and [b, b + bn) share a byte; an empty range meets nothing.
inline bool kel_com_bytesMeet(const void* a, size_t an, const void* b, size_t bn) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return an > 0 && bn > 0 && x < y + bn && y < x + an;
}

#endif  // KEL_COMMON_BASE_BYTE_RANGES_H
