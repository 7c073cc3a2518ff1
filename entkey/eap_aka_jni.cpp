// The Java entry points that derive the EAP-AKA authentication key K_aut from
// the master key, for both entitlement clients.
#include <android/log.h>
#include <jni.h>
#include <openssl/crypto.h>
#include <string.h>

#include "entkey/fips186_prf.h"

#ifdef KEL_JNI_GENERATED_HEADERS
// Headers javac generates from the Java classes: a native method whose
// signature drifts from its Java declaration no longer compiles.
#include "com_zelq_kvo_entitlement_EapAka.h"
#include "com_zelq_ts43_entitlement_EapAka.h"
#endif

namespace {

// RFC 4187 key material in the first PRF round: K_encr, then K_aut, then the MSK.
constexpr int kKautOffset = 16;
constexpr int kKautBytes = 16;

jbyteArray deriveAuthKey(JNIEnv* env, jbyteArray mk) {
  if (mk == nullptr) return nullptr;
  jsize n = env->GetArrayLength(mk);
  jbyte* key = env->GetByteArrayElements(mk, nullptr);
  if (key == nullptr) return nullptr;  // OutOfMemoryError is pending
  uint8_t out[KEL_ENTKEY_PRF_BLOCK];
  memset(out, 0, sizeof(out));
  fips186_2_prf(reinterpret_cast<const uint8_t*>(key), static_cast<size_t>(n), out, sizeof(out));
  env->ReleaseByteArrayElements(mk, key, JNI_ABORT);

  jbyteArray result = env->NewByteArray(kKautBytes);
  if (result == nullptr) {
    OPENSSL_cleanse(out, sizeof(out));
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "Failed to new jbyteArray");
    return nullptr;
  }
  env->SetByteArrayRegion(result, 0, kKautBytes, reinterpret_cast<const jbyte*>(out + kKautOffset));
  OPENSSL_cleanse(out, sizeof(out));
  return result;
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_zelq_ts43_entitlement_EapAka_getEapAkaAuthKey(JNIEnv* env,
                                                                                  jclass,
                                                                                  jbyteArray mk) {
  return deriveAuthKey(env, mk);
}

JNIEXPORT jbyteArray JNICALL Java_com_zelq_kvo_entitlement_EapAka_getEapAkaAuthKey(JNIEnv* env,
                                                                                 jclass,
                                                                                 jbyteArray mk) {
  return deriveAuthKey(env, mk);
}

}  // extern "C"
