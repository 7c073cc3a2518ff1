// Small helpers shared by the container implementations (not part of any interface).
#ifndef KEL_COMMON_BASE_CONTAINER_UTIL_H
#define KEL_COMMON_BASE_CONTAINER_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/base/array.h"

namespace kel {
namespace container {

// Capacities and byte sizes are 32-bit signed in the records: refuse anything
// from 2^30 slots or 2^31 bytes up instead of letting the arithmetic wrap.
constexpr int64_t kMaxSlots = int64_t{1} << 30;
constexpr int64_t kMaxBytes = (int64_t{1} << 31) - 1;

// The smallest power of two strictly greater than n (1 for n = 0).
inline int64_t pow2Above(int64_t n) {
  int64_t c = 1;
  while (c <= n) c <<= 1;
  return c;
}

// Bytes of `slots` elements, or -1 when the storage is outside the data model.
// A negative element size counts as 0 bytes.
inline int64_t storageBytes(int64_t slots, int32_t elementSize) {
  if (slots < 0 || slots > kMaxSlots) return -1;
  int64_t bytes = slots * (elementSize < 0 ? 0 : elementSize);
  return bytes > kMaxBytes ? -1 : bytes;
}

inline unsigned char* slot(void* items, int64_t index, int32_t elementSize) {
  return static_cast<unsigned char*>(items) + index * elementSize;
}

// Assigns one element: the copy callback, or a byte copy.
inline kel_com_Status assign(void* dst, const void* src, kel_com_ElementCopy copy, int32_t size) {
  if (copy) return copy(dst, src);
  if (dst != src && size > 0) memcpy(dst, src, static_cast<size_t>(size));
  return KEL_COM_OK;
}

// Byte offset of `p` inside the first `bytes` bytes of `items`, or -1 when it
// lies outside them (callers may pass an element of the container itself,
// which a reallocation would free under them).
inline int64_t offsetIn(const void* items, int64_t bytes, const void* p) {
  if (!items || !p || bytes <= 0) return -1;
  uintptr_t base = reinterpret_cast<uintptr_t>(items);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (at < base || at - base >= static_cast<uintptr_t>(bytes)) return -1;
  return static_cast<int64_t>(at - base);
}

// The order of containers without a compare callback: the first signed 32-bit
// integers, subtracted with wrap-around. Records shorter than four bytes
// contribute only their own bytes.
inline int32_t defaultOrder(const void* a, const void* b, int32_t bytes = 4) {
  int32_t x = 0, y = 0;
  size_t n = bytes < 0 ? 0 : bytes > 4 ? 4 : static_cast<size_t>(bytes);
  memcpy(&x, a, n);
  memcpy(&y, b, n);
  return static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y));
}

}  // namespace container
}  // namespace kel

#endif  // KEL_COMMON_BASE_CONTAINER_UTIL_H
