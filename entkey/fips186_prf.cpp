// fips186_2_prf over libcrypto's SHA-1 block compression.
#include "entkey/fips186_prf.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <string.h>

namespace {

constexpr int kStateBytes = 20;  // XKEY[0..19] is the 160-bit state
constexpr int kBlockBytes = 64;

// G(XKEY): one SHA-1 compression of the 64-byte block from the initial chaining
// value, with no padding or length block; the five words big-endian.
void g(const uint8_t block[kBlockBytes], uint8_t w[kStateBytes]) {
  SHA_CTX ctx;
  memset(&ctx, 0, sizeof(ctx));
  ctx.h0 = 0x67452301u;
  ctx.h1 = 0xEFCDAB89u;
  ctx.h2 = 0x98BADCFEu;
  ctx.h3 = 0x10325476u;
  ctx.h4 = 0xC3D2E1F0u;
  SHA1_Transform(&ctx, block);
  const SHA_LONG h[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  for (int i = 0; i < 5; ++i) {
    w[4 * i + 0] = static_cast<uint8_t>(h[i] >> 24);
    w[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
    w[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
    w[4 * i + 3] = static_cast<uint8_t>(h[i]);
  }
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// XKEY[0..19] = (1 + XKEY[0..19] + w) mod 2^160, big-endian.
void advance(uint8_t xkey[kStateBytes], const uint8_t w[kStateBytes]) {
  unsigned carry = 1;
  for (int i = kStateBytes - 1; i >= 0; --i) {
    unsigned sum = xkey[i] + w[i] + carry;
    xkey[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fips186_2_prf(const uint8_t* key,
                                                                    size_t key_length,
                                                                    uint8_t* out,
                                                                    size_t out_length) {
  // The round count is a signed 32-bit number, as on the 32-bit build: a length
  // of 2^31 rounds or more produces nothing rather than a truncated count.
  const size_t rounds64 = out_length / KEL_ENTKEY_PRF_BLOCK;
  const int32_t rounds = rounds64 > static_cast<size_t>(INT32_MAX) ? 0 : static_cast<int32_t>(rounds64);
  if ((key == nullptr && key_length != 0) || (out == nullptr && rounds >= 1)) return -1;

  uint8_t xkey[kBlockBytes];
  memset(xkey, 0, sizeof(xkey));
  if (key_length != 0) memcpy(xkey, key, key_length < sizeof(xkey) ? key_length : sizeof(xkey));

  uint8_t w[kStateBytes];
  for (int32_t j = 0; j < rounds; ++j) {
    for (int i = 0; i < 2; ++i) {
      g(xkey, w);
      memcpy(out, w, sizeof(w));
      out += sizeof(w);
      advance(xkey, w);
    }
  }
  OPENSSL_cleanse(xkey, sizeof(xkey));
  OPENSSL_cleanse(w, sizeof(w));
  return 0;
}
