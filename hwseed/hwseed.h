// libhwseed: random bytes from the hardware random driver's device node.
#ifndef KEL_HWSEED_HWSEED_H
#define KEL_HWSEED_HWSEED_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The driver's device node.
#define KEL_HWSEED_DEVICE "/dev/vexhubdrv"
// The most bytes one request asks the driver for.
#define KEL_HWSEED_CHUNK 256u

// One request to the driver, laid out as the 32-bit build lays it out so that a
// 64-bit build talks to the same driver: both fields little-endian, addresses
// and lengths zero-extended to 64 bits.
typedef struct kel_hws_Request {
  uint64_t destination;  // address of the first byte of this chunk
  uint64_t length;       // bytes in this chunk, 1 to 256
} kel_hws_Request;

// _IOWR('t', 0xFF, kel_hws_Request): read and write, type 't', number 0xFF, size 16.
#define KEL_HWSEED_IOCTL 0xC01074FFu

// Fills buffer with length random bytes from the driver. 0 when every chunk was
// filled; -1 when the node cannot be opened (nothing written) or buffer is null
// with a non-zero length; otherwise the first non-zero result of a request
// (usually -1 with errno set), the chunks before it filled and the bytes after
// it untouched.
int read_hwrandom(void* buffer, size_t length);

#ifdef __cplusplus
}
#endif

#endif  // KEL_HWSEED_HWSEED_H
