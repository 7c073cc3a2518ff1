// kel-test-libs: OpenSSL::Crypto
// The shader cipher: its Feistel rounds against OpenSSL's Blowfish under the
// same round keys and tables, round trips under its own key set-up, key
// lengths, determinism, the length in the start state, the pinned key
// schedule that stored texts depend on, and allocation failures.
#include <gtest/gtest.h>

#include <openssl/blowfish.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/render/shader_cipher.h"

namespace {

struct Cipher {
  kel_vc_ShaderCipher c;
  Cipher() { kel_vc_ShaderCipher_init(&c, nullptr); }
  ~Cipher() { kel_vc_ShaderCipher_destroy(&c); }
  std::vector<uint32_t> Words() const {
    std::vector<uint32_t> w(c.roundKeys, c.roundKeys + 18);
    w.insert(w.end(), c.tables, c.tables + 1024);
    return w;
  }
};

const uint8_t kKey16[16] = {0x3a, 0x91, 0x07, 0xc4, 0x5e, 0x22, 0xf8, 0x6b,
                            0x10, 0xdd, 0x47, 0x83, 0x9c, 0x01, 0xb6, 0x7f};

// With Blowfish's own key schedule loaded into the record, the rounds must
// be Blowfish's: OpenSSL's block functions are the oracle for the round
// function, the key order both ways and the final swap.
TEST(ShaderCipher, RoundsAreBlowfishUnderItsTables) {
  const struct {
    const char* key;
    int len;
  } keys[] = {{"\0\0\0\0\0\0\0\0", 8}, {"FEDCBA9876543210", 16}, {"kelv", 4}};
  std::mt19937 rng(7);
  for (const auto& k : keys) {
    BF_KEY bf;
    BF_set_key(&bf, k.len, reinterpret_cast<const unsigned char*>(k.key));
    Cipher c;
    ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&c.c, 8, kKey16));
    std::memcpy(c.c.roundKeys, bf.P, sizeof(bf.P));
    std::memcpy(c.c.tables, bf.S, sizeof(bf.S));
    for (int i = 0; i < 64; ++i) {
      uint32_t l = rng(), r = rng();
      BF_LONG d[2] = {l, r};
      BF_encrypt(d, &bf);
      EXPECT_EQ(0u, kel_vc_ShaderCipher_encryptBlock(&c.c, &l, &r));
      EXPECT_EQ(d[0], l) << k.len << " block " << i;
      EXPECT_EQ(d[1], r);
      BF_decrypt(d, &bf);
      BF_decrypt(d, &bf);
      EXPECT_EQ(0u, kel_vc_ShaderCipher_decryptBlock(&c.c, &l, &r));
      EXPECT_EQ(0u, kel_vc_ShaderCipher_decryptBlock(&c.c, &l, &r));
      EXPECT_EQ(d[0], l);
      EXPECT_EQ(d[1], r);
    }
  }
  // The published all-zero vector, so the oracle itself is pinned.
  BF_KEY bf;
  BF_set_key(&bf, 8, reinterpret_cast<const unsigned char*>("\0\0\0\0\0\0\0\0"));
  BF_LONG d[2] = {0, 0};
  BF_encrypt(d, &bf);
  EXPECT_EQ(0x4EF99745u, d[0]);
  EXPECT_EQ(0x6198DD78u, d[1]);
}

TEST(ShaderCipher, KeyLengths) {
  for (int n : {0, 3, 17, 64}) {
    Cipher c;
    EXPECT_EQ(0x80000001u, kel_vc_ShaderCipher_setKey(&c.c, n, kKey16)) << n;
  }
  Cipher missing;
  EXPECT_EQ(0x80000001u, kel_vc_ShaderCipher_setKey(&missing.c, 8, nullptr));
  for (int n = 4; n <= 16; ++n) {
    Cipher c;
    EXPECT_EQ(0u, kel_vc_ShaderCipher_setKey(&c.c, n, kKey16)) << n;
  }
}

// Every key length, both directions, on a text the way the renderer holds it.
TEST(ShaderCipher, RoundTripsUnderItsOwnKeys) {
  const char text[] = "#version 300 es\nprecision mediump float;\nvoid main() {}\n";
  std::vector<uint32_t> words((sizeof(text) + 7) / 8 * 2, 0);
  std::memcpy(words.data(), text, sizeof(text));
  for (int n = 4; n <= 16; ++n) {
    Cipher c;
    ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&c.c, n, kKey16));
    std::vector<uint32_t> w = words;
    for (size_t i = 0; i < w.size(); i += 2) kel_vc_ShaderCipher_encryptBlock(&c.c, &w[i], &w[i + 1]);
    EXPECT_NE(words, w) << n;
    for (size_t i = 0; i < w.size(); i += 2) kel_vc_ShaderCipher_decryptBlock(&c.c, &w[i], &w[i + 1]);
    EXPECT_EQ(words, w) << n;
    for (size_t i = 0; i < w.size(); i += 2) kel_vc_ShaderCipher_decryptBlock(&c.c, &w[i], &w[i + 1]);
    for (size_t i = 0; i < w.size(); i += 2) kel_vc_ShaderCipher_encryptBlock(&c.c, &w[i], &w[i + 1]);
    EXPECT_EQ(words, w) << n;
  }
}

TEST(ShaderCipher, SameKeySameScheduleAndLengthMatters) {
  Cipher a, b, four, eight;
  ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&a.c, 8, kKey16));
  ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&b.c, 8, kKey16));
  EXPECT_EQ(a.Words(), b.Words());
  // A second key set-up replaces the first one's arrays.
  ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&b.c, 5, kKey16));
  ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&b.c, 8, kKey16));
  EXPECT_EQ(a.Words(), b.Words());
  // The same key stream, but a start state from another length.
  const uint8_t twice[8] = {1, 2, 3, 4, 1, 2, 3, 4};
  ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&four.c, 4, twice));
  ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&eight.c, 8, twice));
  const std::vector<uint32_t> w4 = four.Words(), w8 = eight.Words();
  EXPECT_NE(std::vector<uint32_t>(w4.begin() + 18, w4.end()), std::vector<uint32_t>(w8.begin() + 18, w8.end()));
}

// The shader texts are stored enciphered, so the key schedule must never
// change: these words pin it.
TEST(ShaderCipher, PinnedSchedule) {
  Cipher c;
  ASSERT_EQ(0u, kel_vc_ShaderCipher_setKey(&c.c, 16, kKey16));
  const std::vector<uint32_t> w = c.Words();
  uint32_t l = 0x4c564b45, r = 0x21214152;
  kel_vc_ShaderCipher_encryptBlock(&c.c, &l, &r);
  const uint32_t got[6] = {w[0], w[17], w[18], w[1041], l, r};
  const uint32_t want[6] = {0x958fbefe, 0x78480ae7, 0xa6b89033, 0x2dbf4bbb, 0xe00b5d54, 0x93f73ac0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], got[i]) << std::hex << got[i] << " at " << i;
}

TEST(ShaderCipher, AllocationFailures) {
  for (int n = 1; n <= 2; ++n) {
    Cipher c;
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(0x80000004u, kel_vc_ShaderCipher_setKey(&c.c, 8, kKey16)) << n;
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(0u, kel_vc_ShaderCipher_destroy(&c.c));
    EXPECT_EQ(nullptr, c.c.roundKeys);
    EXPECT_EQ(nullptr, c.c.tables);
  }
}

}  // namespace
