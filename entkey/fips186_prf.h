// The FIPS 186-2 (change notice 1) pseudo-random function with b = 160 and no
// seed, as the EAP-SIM and EAP-AKA key hierarchies use it.
#ifndef KEL_ENTKEY_FIPS186_PRF_H
#define KEL_ENTKEY_FIPS186_PRF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of output per round: w0 and w1 of 20 bytes each.
#define KEL_ENTKEY_PRF_BLOCK 40

// Writes (out_length / 40) * 40 bytes of output to out, seeded by the first
// min(key_length, 64) bytes of key zero-padded to 64; nothing when out_length is
// below 40. Returns 0; -1 (nothing written) when key is null with a non-zero
// key_length or out is null while output is due.
int fips186_2_prf(const uint8_t* key, size_t key_length, uint8_t* out, size_t out_length);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENTKEY_FIPS186_PRF_H
