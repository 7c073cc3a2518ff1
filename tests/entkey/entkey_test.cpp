// The FIPS 186-2 pseudo-random function on published vectors and identities,
// and the K_aut entry points on a fake JNI environment.
// kel-test-libs: kelvra_entkey_core
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "entkey/fips186_prf.h"
#include "platform/log/log_record.h"
#include "tests/bindings/support/fake_jni_env.h"

extern "C" {
JNIEXPORT jbyteArray JNICALL Java_com_zelq_ts43_entitlement_EapAka_getEapAkaAuthKey(JNIEnv*, jclass,
                                                                                  jbyteArray);
JNIEXPORT jbyteArray JNICALL Java_com_zelq_kvo_entitlement_EapAka_getEapAkaAuthKey(JNIEnv*, jclass,
                                                                                 jbyteArray);
}

namespace {

std::vector<uint8_t> hex(const char* s) {
  std::vector<uint8_t> v;
  std::string digits;
  for (; *s; ++s) {
    if (*s != ' ') digits += *s;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    v.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return v;
}

std::vector<uint8_t> prf(const std::vector<uint8_t>& key, size_t outLength) {
  std::vector<uint8_t> out(outLength);
  EXPECT_EQ(0, fips186_2_prf(key.data(), key.size(), out.data(), out.size()));
  return out;
}

// The change notice's example (XSEED = 0): w0 || w1 of the first round.
const char* const kNistKey = "bd029bbe 7f51960b cf9edb2b 61f06f0f eb5a38b6";
const char* const kNistOut =
    "2070b322 3dba372f de1c0ffc 7b2e3b49 8b260614 3c6c18ba cb0f6c55 babb1378 8e20d737 a3275116";

// RFC 4186 Appendix A: MK and the keys the PRF derives from it, in output order.
const char* const kRfcMk = "e576d5ca 332e9930 018bf1ba ee2763c7 95b3c712";
const char* const kRfcKeys =
    "536e5ebc 4465582a a6a8ec99 86ebb620"                                     // K_encr
    "25af1942 efcbf4bc 72b39434 21f2a974"                                     // K_aut
    "39d45aea f4e30601 983e972b 6cfd46d1 c3637733 65690d09 cd44976b 525f47d3"  // MSK
    "a60a985e 955c53b0 90b2e4b7 3719196a 40254296 8fd14a88 8f46b9a7 886e4488"
    "5949eab0 fff69d52 315c6c63 4fd14a7f 0d52023d 56f79698 fa6596ab eed4f93f"  // EMSK
    "bb48eb53 4d985414 ceed0d9a 8ed33c38 7c9dfdab 92ffbdf2 40fcecf6 5a2c93b9";

TEST(Fips186Prf, PublishedVectors) {
  EXPECT_EQ(hex(kNistOut), prf(hex(kNistKey), 40));
  EXPECT_EQ(hex(kRfcKeys), prf(hex(kRfcMk), 160));
}

// Only whole 40-byte rounds are written; the rest of the buffer is left alone.
TEST(Fips186Prf, WritesWholeRoundsOnly) {
  const std::vector<uint8_t> expected = hex(kRfcKeys);
  const std::vector<uint8_t> mk = hex(kRfcMk);
  struct Case {
    size_t outLength, written;
  } cases[] = {{0, 0}, {39, 0}, {40, 40}, {79, 40}, {80, 80}, {100, 80}, {160, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outLength);
    std::vector<uint8_t> out(c.outLength + 8, 0xA5);
    EXPECT_EQ(0, fips186_2_prf(mk.data(), mk.size(), out.data(), c.outLength));
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + c.written, out.begin()));
    for (size_t i = c.written; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << i;
  }
}

// XKEY is the key zero-padded to 64 bytes: a shorter key equals its padded form,
// bytes 20 to 63 take part in G, and bytes beyond 64 are not read.
TEST(Fips186Prf, KeyLengths) {
  const std::vector<uint8_t> mk = hex(kRfcMk);
  std::vector<uint8_t> shortKey(mk.begin(), mk.begin() + 7);
  std::vector<uint8_t> padded = shortKey;
  padded.resize(64, 0);
  EXPECT_EQ(prf(padded, 80), prf(shortKey, 80));
  EXPECT_EQ(prf(std::vector<uint8_t>(20, 0), 40), prf({}, 40));

  std::vector<uint8_t> longKey(100);
  for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<uint8_t>(i * 37 + 1);
  std::vector<uint8_t> otherTail = longKey;
  for (size_t i = 64; i < otherTail.size(); ++i) otherTail[i] ^= 0xFF;
  std::vector<uint8_t> first64(longKey.begin(), longKey.begin() + 64);
  EXPECT_EQ(prf(longKey, 80), prf(otherTail, 80));
  EXPECT_EQ(prf(longKey, 80), prf(first64, 80));

  std::vector<uint8_t> first20(longKey.begin(), longKey.begin() + 20);
  EXPECT_NE(prf(first20, 40), prf(first64, 40));
}

// With XKEY = 2^160 - 1 the update (1 + XKEY + w0) mod 2^160 is w0 itself, so
// the second value of the round is G of w0 alone: the first value of a PRF keyed
// with w0. Any carry lost on the way through the 20 bytes breaks this.
TEST(Fips186Prf, UpdateCarriesThroughAllTwentyBytes) {
  const std::vector<uint8_t> out = prf(std::vector<uint8_t>(20, 0xFF), 40);
  const std::vector<uint8_t> w0(out.begin(), out.begin() + 20);
  const std::vector<uint8_t> w1(out.begin() + 20, out.end());
  const std::vector<uint8_t> again = prf(w0, 40);
  EXPECT_EQ(w1, std::vector<uint8_t>(again.begin(), again.begin() + 20));
}

// A round count beyond a signed 32-bit number writes nothing; truncating it
// would write 40 bytes for 2^32 + 1 rounds into a buffer of 48.
TEST(Fips186Prf, RoundCountsBeyond32BitsWriteNothing) {
  const std::vector<uint8_t> mk = hex(kRfcMk);
  for (size_t rounds : {size_t{1} << 31, (size_t{1} << 32) + 1}) {
    SCOPED_TRACE(rounds);
    uint8_t out[48];
    memset(out, 0xA5, sizeof(out));
    EXPECT_EQ(0, fips186_2_prf(mk.data(), mk.size(), out, rounds * 40));
    for (uint8_t b : out) ASSERT_EQ(0xA5, b);
  }
}

TEST(Fips186Prf, NullPointersAreRefused) {
  uint8_t out[40];
  memset(out, 0xA5, sizeof(out));
  EXPECT_EQ(-1, fips186_2_prf(nullptr, 20, out, sizeof(out)));
  EXPECT_EQ(0xA5, out[0]);
  const std::vector<uint8_t> mk = hex(kRfcMk);
  EXPECT_EQ(-1, fips186_2_prf(mk.data(), mk.size(), nullptr, 40));
  // Nothing to read or nothing to write is fine.
  EXPECT_EQ(0, fips186_2_prf(mk.data(), mk.size(), nullptr, 39));
  EXPECT_EQ(0, fips186_2_prf(nullptr, 0, out, sizeof(out)));
}

using AuthKeyFn = jbyteArray (*)(JNIEnv*, jclass, jbyteArray);

class AuthKey : public ::testing::TestWithParam<AuthKeyFn> {
 protected:
  void SetUp() override {
    kel_log::clear();
    kel_log::setQuiet(true);
  }
  void TearDown() override { kel_log::setQuiet(false); }
  kel_test::FakeJni jni;
};

TEST_P(AuthKey, IsBytes16To31OfTheFirstRound) {
  const std::vector<uint8_t> mk = hex(kRfcMk);
  kel_test::FakeObject* array = jni.bytes(std::vector<jbyte>(mk.begin(), mk.end()));
  jbyteArray result = GetParam()(jni.env(), nullptr, jni.ref<jbyteArray>(array));
  ASSERT_NE(nullptr, result);
  auto* out = reinterpret_cast<kel_test::FakeObject*>(result);
  const std::vector<uint8_t> keys = hex(kRfcKeys);
  EXPECT_EQ(std::vector<jbyte>(keys.begin() + 16, keys.begin() + 32), out->bytes);
  // The master key is only read, and its elements are not left pinned.
  ASSERT_EQ(1u, jni.releases.size());
  EXPECT_EQ(array, jni.releases[0].array);
  EXPECT_EQ(JNI_ABORT, jni.releases[0].mode);
  EXPECT_EQ(0, jni.livePins);
  EXPECT_EQ(std::vector<jbyte>(mk.begin(), mk.end()), array->bytes);
  EXPECT_TRUE(kel_log::entries().empty());
}

TEST_P(AuthKey, FailedArrayIsLoggedWithoutKeyMaterial) {
  const std::vector<uint8_t> mk = hex(kRfcMk);
  jni.failNewArray = true;
  EXPECT_EQ(nullptr, GetParam()(jni.env(), nullptr, jni.ref<jbyteArray>(jni.bytes(std::vector<jbyte>(
                                                              mk.begin(), mk.end())))));
  EXPECT_EQ(0, jni.livePins);
  const std::vector<kel_log::Entry> log = kel_log::entries();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(6, log[0].priority);
  EXPECT_EQ(kel_log::kDefaultTag, log[0].tag);
  EXPECT_EQ("Failed to new jbyteArray", log[0].text);
}

TEST_P(AuthKey, NullMasterKeyGivesNull) {
  EXPECT_EQ(nullptr, GetParam()(jni.env(), nullptr, nullptr));
  EXPECT_TRUE(jni.releases.empty());
}

INSTANTIATE_TEST_SUITE_P(BothClasses, AuthKey,
                         ::testing::Values(&Java_com_zelq_ts43_entitlement_EapAka_getEapAkaAuthKey,
                                           &Java_com_zelq_kvo_entitlement_EapAka_getEapAkaAuthKey));

}  // namespace
