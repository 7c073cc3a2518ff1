// kel_vc_ShaderCipher: the 64-bit block cipher that keeps the renderer's
// shader texts unreadable in the library. A 16-round Feistel network with four
// key-dependent substitution tables; the round keys and tables start from a
// generator of our own, mixed with the key, instead of fixed digits.
#ifndef KEL_ENGINE_RENDER_SHADER_CIPHER_H
#define KEL_ENGINE_RENDER_SHADER_CIPHER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_SHADER_CIPHER_ROUNDS 16

typedef struct kel_vc_ShaderCipher {
  int32_t rounds;         // 16
  uint32_t* roundKeys;    // rounds + 2 words, from the memory context
  uint32_t* tables;       // four tables of 256 words, table 0 first, one block
  kel_com_MemCtx* memctx;
} kel_vc_ShaderCipher;

// Zeroes the record, 16 rounds, stores the memory context; allocates nothing.
kel_com_Status kel_vc_ShaderCipher_init(kel_vc_ShaderCipher* cipher, kel_com_MemCtx* memctx);

// Builds round keys and tables from a key of 4 to 16 bytes, replacing those of
// an earlier key. 0x80000004 when an array cannot be allocated; 0x80000001
// for another key length or a missing key (the arrays stay until destroy).
kel_com_Status kel_vc_ShaderCipher_setKey(kel_vc_ShaderCipher* cipher, int32_t length, const uint8_t* key);

// One block in place: the word at the lower address of the 8 bytes (read in
// the machine's byte order) is the left half. The cipher must hold a key.
kel_com_Status kel_vc_ShaderCipher_encryptBlock(const kel_vc_ShaderCipher* cipher, uint32_t* left, uint32_t* right);
kel_com_Status kel_vc_ShaderCipher_decryptBlock(const kel_vc_ShaderCipher* cipher, uint32_t* left, uint32_t* right);

// Frees both arrays and clears the pointers; safe on an initialised record
// that never had a key.
kel_com_Status kel_vc_ShaderCipher_destroy(kel_vc_ShaderCipher* cipher);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_SHADER_CIPHER_H
