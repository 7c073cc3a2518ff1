// read_hwrandom: asks the driver for random bytes in chunks of at most 256.
#include "hwseed/hwseed.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static_assert(sizeof(kel_hws_Request) == 16, "the driver reads a 16-byte request");
static_assert(offsetof(kel_hws_Request, length) == 8, "length follows the 8-byte address");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the request is little-endian");
static_assert(KEL_HWSEED_IOCTL == _IOWR('t', 0xFF, kel_hws_Request),
              "request number of the driver");

extern "C" __attribute__((visibility("default"))) int read_hwrandom(void* buffer, size_t length) {
  // The driver would be handed address 0; refuse before touching the node.
  if (buffer == nullptr && length != 0) {
    errno = EINVAL;
    return -1;
  }
  int fd = open(KEL_HWSEED_DEVICE, O_RDONLY);
  if (fd < 0) return -1;

  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  int result = 0;
  size_t done = 0;
  while (done != length) {
    size_t chunk = length - done;
    if (chunk > KEL_HWSEED_CHUNK) chunk = KEL_HWSEED_CHUNK;
    kel_hws_Request request;
    memset(&request, 0, sizeof(request));
    request.destination = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes + done));
    request.length = static_cast<uint64_t>(chunk);
    int r = ioctl(fd, KEL_HWSEED_IOCTL, &request);
    done += chunk;
    if (r != 0) {
      result = r;
      break;
    }
  }
  // close may overwrite errno; the caller wants the request's.
  int saved = errno;
  close(fd);
  errno = saved;
  return result;
}
