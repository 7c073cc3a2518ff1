// kel-test-libs: OpenSSL::Crypto
// Message digests: the published vectors of RFC 1321 and FIPS 180-4, and
// OpenSSL's EVP digests as the oracle for every length from 0 to 1100 bytes fed
// in random chunks.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/base/digest.h"
#include "common/base/mem_testing.h"

namespace {

// Standard digest length of each type, and OpenSSL's algorithm for it.
const int kStdLength[8] = {16, 20, 28, 32, 48, 64, 28, 32};
const int kFinalMax[8] = {16, 20, 32, 32, 64, 64, 64, 64};

const EVP_MD* oracle(int type) {
  switch (type) {
    case 0: return EVP_md5();
    case 1: return EVP_sha1();
    case 2: return EVP_sha224();
    case 3: return EVP_sha256();
    case 4: return EVP_sha384();
    case 5: return EVP_sha512();
    case 6: return EVP_sha512_224();
    default: return EVP_sha512_256();
  }
}

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string digestHex(int type, const std::string& message) {
  unsigned char out[64];
  EXPECT_EQ(KEL_COM_OK, kel_com_Digest_compute(nullptr, nullptr, type, out, kStdLength[type], message.data(),
                                               message.size()));
  return hex(out, kStdLength[type]);
}

struct DigestTest : ::testing::Test {
  kel_com_MemCtx ctx;
  void SetUp() override { kel_com_MemCtx_init(&ctx, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
};

TEST_F(DigestTest, PublishedVectors) {
  const std::string two56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string two112 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  struct Vector {
    int type;
    std::string message;
    const char* digest;
  };
  const Vector vectors[] = {
      // RFC 1321, appendix A.5.
      {0, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {0, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {0, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {0, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {0, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {0, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {0, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180-4 examples: "abc", the two-block messages, and the empty message.
      {1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {1, two56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {2, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {2, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {3, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {3, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {3, two56, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {4, "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {4, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {4, two112, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {5, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
       "538327af927da3e"},
      {5, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
       "2a9ac94fa54ca49f"},
      {5, two112,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
       "5e96e55b874be909"},
      {6, "", "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4"},
      {6, "abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
      {7, "", "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
      {7, "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      // One million times 'a'.
      {0, std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
      {1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {3, std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {5, std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e"
       "4eadb217ad8cc09b"},
  };
  for (const Vector& v : vectors)
    EXPECT_EQ(v.digest, digestHex(v.type, v.message)) << "type " << v.type << " length " << v.message.size();

  // The one-shot MD5 and SHA-1 helpers.
  unsigned char out[20];
  ASSERT_EQ(KEL_COM_OK, kel_com_Digest_md5(out, "abc", 3));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(out, 16));
  ASSERT_EQ(KEL_COM_OK, kel_com_Digest_sha1(out, "abc", 3));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(out, 20));
}

// Every length from 0 to 1100 bytes of random content, fed in random chunks
// through update and the last chunk through final; the context hashes one
// message after another without a new setType.
TEST_F(DigestTest, MatchesOpenSslForEveryLengthAndChunking) {
  std::mt19937 rng(41);
  std::vector<unsigned char> message(1100);
  EVP_MD_CTX* evp = EVP_MD_CTX_new();
  ASSERT_NE(nullptr, evp);
  for (int type = 0; type < 8; ++type) {
    kel_com_Digest d;
    kel_com_Digest_init(&d, &ctx);
    // Odd types keep their state in a caller buffer, one byte off alignment.
    std::vector<unsigned char> buffer(kel_com_Digest_getStateSize(type) + 1);
    ASSERT_EQ(KEL_COM_OK, kel_com_Digest_setType(&d, type % 2 ? buffer.data() + 1 : nullptr, type));
    EXPECT_EQ(type % 2 ? 1u : 0u, d.external);
    for (size_t length = 0; length <= message.size(); ++length) {
      for (size_t i = 0; i < length; ++i) message[i] = static_cast<unsigned char>(rng());
      size_t at = 0;
      while (at < length && rng() % 4 != 0) {
        const size_t chunk = std::min<size_t>(length - at, rng() % 3 ? rng() % 9 : rng() % 300);
        d.update(&d, message.data() + at, chunk);
        at += chunk;
      }
      unsigned char got[64], want[64];
      ASSERT_EQ(KEL_COM_OK, d.final(&d, got, kStdLength[type], message.data() + at, length - at));
      unsigned int n = 0;
      ASSERT_EQ(1, EVP_DigestInit_ex(evp, oracle(type), nullptr));
      ASSERT_EQ(1, EVP_DigestUpdate(evp, message.data(), length));
      ASSERT_EQ(1, EVP_DigestFinal_ex(evp, want, &n));
      ASSERT_EQ(static_cast<unsigned int>(kStdLength[type]), n);
      ASSERT_EQ(hex(want, n), hex(got, n)) << "type " << type << " length " << length;
      ASSERT_EQ(0u, d.total);
      ASSERT_EQ(0u, d.buffered);
    }
    EXPECT_EQ(KEL_COM_OK, kel_com_Digest_destroy(&d));
    EXPECT_EQ(nullptr, d.ctx);
  }
  EVP_MD_CTX_free(evp);
}

TEST_F(DigestTest, OutputLengthsAndReset) {
  // outLength beyond the standard length writes the whole final chaining
  // value (32 bytes for SHA-224) and nothing past it; a short one is cut.
  unsigned char out[80];
  memset(out, 0xEE, sizeof(out));
  ASSERT_EQ(KEL_COM_OK, kel_com_Digest_compute(&ctx, nullptr, 2, out, 40, "abc", 3));
  EXPECT_EQ("23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7", hex(out, 28));
  for (int i = 32; i < 80; ++i) EXPECT_EQ(0xEE, out[i]) << i;
  memset(out, 0xEE, sizeof(out));
  ASSERT_EQ(KEL_COM_OK, kel_com_Digest_compute(&ctx, nullptr, 3, out, 5, "abc", 3));
  EXPECT_EQ("ba7816bf8f", hex(out, 5));
  EXPECT_EQ(0xEE, out[5]);
  // outLength 64: each family writes at most its chaining value.
  for (int type = 0; type < 8; ++type) {
    memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(KEL_COM_OK, kel_com_Digest_compute(&ctx, nullptr, type, out, 64, "abc", 3));
    EXPECT_EQ(digestHex(type, "abc"), hex(out, kStdLength[type]));
    for (int i = kFinalMax[type]; i < 80; ++i) EXPECT_EQ(0xEE, out[i]) << type << " " << i;
  }

  // A reset in the middle of a message starts a new one, in every family.
  for (int type = 0; type < 8; ++type) {
    kel_com_Digest d;
    kel_com_Digest_init(&d, &ctx);
    ASSERT_EQ(KEL_COM_OK, kel_com_Digest_setType(&d, nullptr, type));
    d.update(&d, "some bytes to forget", 20);
    d.reset(&d);
    unsigned char got[64];
    ASSERT_EQ(KEL_COM_OK, d.final(&d, got, kStdLength[type], "abc", 3));
    EXPECT_EQ(digestHex(type, "abc"), hex(got, kStdLength[type])) << type;
    kel_com_Digest_release(&d);
    EXPECT_EQ(&ctx, d.ctx);
    EXPECT_EQ(nullptr, d.state);
  }
}

TEST_F(DigestTest, UnknownTypesAndMissingMemory) {
  EXPECT_EQ(80, kel_com_Digest_getStateSize(0));
  EXPECT_EQ(340, kel_com_Digest_getStateSize(1));
  EXPECT_EQ(288, kel_com_Digest_getStateSize(3));
  EXPECT_EQ(704, kel_com_Digest_getStateSize(7));
  EXPECT_EQ(-1, kel_com_Digest_getStateSize(8));
  EXPECT_EQ(-1, kel_com_Digest_getStateSize(-1));
  kel_com_Digest d;
  kel_com_Digest_init(&d, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_Digest_setType(&d, nullptr, 5));
  // A new type frees the old state block; an unknown one leaves none and a
  // context whose final reports the missing state instead of crashing.
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Digest_setType(&d, nullptr, 8));
  EXPECT_EQ(nullptr, d.state);
  unsigned char out[64];
  memset(out, 0xEE, sizeof(out));
  d.update(&d, "abc", 3);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, d.final(&d, out, 64, "abc", 3));
  EXPECT_EQ(0xEE, out[0]);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Digest_setType(&d, nullptr, 1));
  EXPECT_EQ(nullptr, d.state);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Digest_compute(&ctx, nullptr, 0, out, 16, "abc", 3));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Digest_compute(&ctx, nullptr, 9, out, 16, "abc", 3));
  EXPECT_EQ(0xEE, out[0]);
  // The stack-state helpers need no allocation at all.
  kel_com_MemTesting_failAfter(1, 1);
  EXPECT_EQ(KEL_COM_OK, kel_com_Digest_md5(out, "", 0));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(out, 16));
  kel_com_Digest_destroy(&d);
}

}  // namespace
