// The shader cipher: Feistel rounds, block operations and the key set-up from
// the engine's own generator.
#include "engine/render/shader_cipher.h"

#include <string.h>

namespace {

constexpr int kRounds = KEL_VC_SHADER_CIPHER_ROUNDS;
constexpr int kRoundKeys = kRounds + 2;
constexpr int kTableWords = 4 * 256;

// One step of the generator: a quadratic congruential map a x^2 + b x + c mod
// 2^32. With a even, b = a + 1 mod 4 and c odd it runs through all 2^32
// states before it repeats, so no key length falls into a short cycle.
constexpr uint32_t kStepA = 0x2C9277B6u;
constexpr uint32_t kStepB = 0x41C64E6Fu;
constexpr uint32_t kStepC = 0x7F4A7C15u;
static_assert(kStepA % 2 == 0 && kStepB % 4 == (kStepA + 1) % 4 && kStepC % 2 == 1, "full-period generator");

// Mixing of the start state from the key length.
constexpr uint32_t kSeedFactor = 0x9E3779B9u;
constexpr uint32_t kSeedMask = 0xC2B2AE35u;

inline uint32_t step(uint32_t x) { return (kStepA * x + kStepB) * x + kStepC; }

struct Generator {
  uint32_t state;
  // The most significant byte of the current state, then the next state.
  uint32_t byte() {
    const uint32_t b = state >> 24;
    state = step(state);
    return b;
  }
};

inline uint32_t roundF(const uint32_t* t, uint32_t x) {
  return ((t[x >> 24] + t[256 + ((x >> 16) & 0xFF)]) ^ t[512 + ((x >> 8) & 0xFF)]) + t[768 + (x & 0xFF)];
}

// Deciphering is enciphering with the round keys in reverse order.
template <bool Forward>
void feistel(const uint32_t* p, const uint32_t* t, uint32_t* left, uint32_t* right) {
  auto key = [p](int i) { return Forward ? p[i] : p[kRoundKeys - 1 - i]; };
  uint32_t l = *left, r = *right;
  for (int i = 0; i < kRounds; ++i) {
    l ^= key(i);
    r ^= roundF(t, l);
    const uint32_t s = l;
    l = r;
    r = s;
  }
  // The last swap undone: r takes the second-last key, l the last.
  *left = r ^ key(kRounds + 1);
  *right = l ^ key(kRounds);
}

void encipher(const uint32_t* p, const uint32_t* t, uint32_t* left, uint32_t* right) {
  feistel<true>(p, t, left, right);
}

void freeArrays(kel_vc_ShaderCipher* cipher) {
  if (cipher->roundKeys) kel_com_Mem_free(cipher->memctx, cipher->roundKeys);
  if (cipher->tables) kel_com_Mem_free(cipher->memctx, cipher->tables);
  cipher->roundKeys = NULL;
  cipher->tables = NULL;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_ShaderCipher_init(kel_vc_ShaderCipher* cipher, kel_com_MemCtx* memctx) {
  memset(cipher, 0, sizeof(*cipher));
  cipher->rounds = kRounds;
  cipher->memctx = memctx;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ShaderCipher_setKey(kel_vc_ShaderCipher* cipher, int32_t length, const uint8_t* key) {
  freeArrays(cipher);
  cipher->roundKeys = static_cast<uint32_t*>(kel_com_Mem_malloc(cipher->memctx, kRoundKeys * sizeof(uint32_t)));
  if (!cipher->roundKeys) return KEL_COM_ERROR_NO_MEMORY;
  cipher->tables = static_cast<uint32_t*>(kel_com_Mem_malloc(cipher->memctx, kTableWords * sizeof(uint32_t)));
  if (!cipher->tables) return KEL_COM_ERROR_NO_MEMORY;
  if (length < 4 || length > 16 || !key) return KEL_COM_ERROR_BAD_ARGUMENT;

  uint32_t* p = cipher->roundKeys;
  uint32_t* t = cipher->tables;
  Generator gen{step(step(static_cast<uint32_t>(length) * kSeedFactor) ^ kSeedMask)};
  int32_t k = 0;
  uint32_t g = 0;
  for (int w = 0; w < kRoundKeys + kTableWords; ++w) {
    uint32_t kw = 0;
    g = 0;
    for (int b = 0; b < 4; ++b) {
      g = (g << 8) | gen.byte();
      kw = (kw << 8) | key[k];
      k = (k + 1 == length) ? 0 : k + 1;
    }
    (w < kRoundKeys ? p[w] : t[w - kRoundKeys]) = g ^ kw;
  }

  // Each pair is replaced by the encipherment of the previous pair under the
  // keys and tables as they stand at that moment.
  uint32_t l = gen.state, r = g;
  for (int i = 0; i < kRoundKeys; i += 2) {
    encipher(p, t, &l, &r);
    p[i] = l;
    p[i + 1] = r;
  }
  for (int i = 0; i < kTableWords; i += 2) {
    encipher(p, t, &l, &r);
    t[i] = l;
    t[i + 1] = r;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ShaderCipher_encryptBlock(const kel_vc_ShaderCipher* cipher, uint32_t* left, uint32_t* right) {
  encipher(cipher->roundKeys, cipher->tables, left, right);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ShaderCipher_decryptBlock(const kel_vc_ShaderCipher* cipher, uint32_t* left, uint32_t* right) {
  feistel<false>(cipher->roundKeys, cipher->tables, left, right);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ShaderCipher_destroy(kel_vc_ShaderCipher* cipher) {
  freeArrays(cipher);
  return KEL_COM_OK;
}

}  // extern "C"
