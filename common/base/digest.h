// Message digests: MD5 and the SHA-1 and SHA-2 families behind one context
// whose algorithm is chosen by a type number and run through function slots.
#ifndef KEL_COMMON_BASE_DIGEST_H
#define KEL_COMMON_BASE_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Type numbers.
#define KEL_COM_DIGEST_MD5 0
#define KEL_COM_DIGEST_SHA1 1
#define KEL_COM_DIGEST_SHA224 2
#define KEL_COM_DIGEST_SHA256 3
#define KEL_COM_DIGEST_SHA384 4
#define KEL_COM_DIGEST_SHA512 5
#define KEL_COM_DIGEST_SHA512_224 6
#define KEL_COM_DIGEST_SHA512_256 7

typedef struct kel_com_Digest kel_com_Digest;

// Restores the initial chaining values and forgets any partial message.
typedef void (*kel_com_DigestResetFn)(kel_com_Digest* digest);
// Absorbs bytes; nothing for NULL data or length 0.
typedef void (*kel_com_DigestUpdateFn)(kel_com_Digest* digest, const void* data, size_t length);
// Absorbs the last bytes, pads, writes the first min(outLength, 16/20/32/64)
// bytes of the result to out (when out is set and outLength > 0), and resets.
typedef kel_com_Status (*kel_com_DigestFinalFn)(kel_com_Digest* digest, void* out, int32_t outLength,
                                                const void* data, size_t length);

struct kel_com_Digest {
  kel_com_MemCtx* ctx;
  void* state;                // the state block: allocated, or the caller's
  const void* initialValues;  // the type's initial chaining values
  kel_com_DigestResetFn reset;
  kel_com_DigestUpdateFn update;
  kel_com_DigestFinalFn final;
  uint64_t total;     // bytes absorbed since the last reset
  uint32_t buffered;  // bytes waiting in the input block
  uint32_t external;  // 1: the state block is the caller's
};

// Bytes of the state block of a type; -1 for an unknown type.
int32_t kel_com_Digest_getStateSize(int32_t type);
kel_com_Status kel_com_Digest_init(kel_com_Digest* digest, kel_com_MemCtx* ctx);
// stateBuffer: NULL to allocate, or the caller's buffer of at least the state size.
kel_com_Status kel_com_Digest_setType(kel_com_Digest* digest, void* stateBuffer, int32_t type);
// One message in one call; the digest's standard length is 16, 20, 28, 32, 48,
// 64, 28 or 32 bytes for types 0 to 7.
kel_com_Status kel_com_Digest_compute(kel_com_MemCtx* ctx, void* stateBuffer, int32_t type, void* out,
                                      int32_t outLength, const void* data, size_t length);
kel_com_Status kel_com_Digest_md5(void* out, const void* data, size_t length);
kel_com_Status kel_com_Digest_sha1(void* out, const void* data, size_t length);
kel_com_Status kel_com_Digest_release(kel_com_Digest* digest);
kel_com_Status kel_com_Digest_destroy(kel_com_Digest* digest);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_DIGEST_H
