// Message digests: MD5 (RFC 1321), SHA-1 and SHA-2 (FIPS 180-4). One buffering,
// padding and output template serves the four compression families.
#include "common/base/digest.h"

#include <string.h>

namespace {

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadLe32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t loadBe32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t loadBe64(const unsigned char* p) { return uint64_t{loadBe32(p)} << 32 | loadBe32(p + 4); }

template <class W>
void storeWord(unsigned char* p, W v, bool bigEndian) {
  for (size_t i = 0; i < sizeof(W); ++i) {
    const size_t shift = 8 * (bigEndian ? sizeof(W) - 1 - i : i);
    p[i] = static_cast<unsigned char>(v >> shift);
  }
}

// ---- MD5 ----
constexpr uint32_t kMd5Init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
constexpr uint32_t kMd5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

struct Md5 {
  using Word = uint32_t;
  static constexpr int kBlock = 64, kChain = 4, kChainOffset = 64, kLengthBytes = 8, kMaxOut = 16;
  static constexpr bool kBigEndian = false;
  static void compress(Word* h, const unsigned char* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      const int round = i / 16;
      uint32_t f;
      int k;
      switch (round) {
        case 0:
          f = (b & c) | (~b & d);
          k = i;
          break;
        case 1:
          f = (d & b) | (~d & c);
          k = (5 * i + 1) & 15;
          break;
        case 2:
          f = b ^ c ^ d;
          k = (3 * i + 5) & 15;
          break;
        default:
          f = c ^ (b | ~d);
          k = (7 * i) & 15;
          break;
      }
      const uint32_t t = d;
      d = c;
      c = b;
      b = b + rotl32(a + f + kMd5T[i] + x[k], kMd5Shift[round][i & 3]);
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
};

// ---- SHA-1 ----
constexpr uint32_t kSha1Init[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

struct Sha1 {
  using Word = uint32_t;
  static constexpr int kBlock = 64, kChain = 5, kChainOffset = 320, kLengthBytes = 8, kMaxOut = 20;
  static constexpr bool kBigEndian = true;
  static void compress(Word* h, const unsigned char* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t t = rotl32(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl32(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
};

// ---- SHA-224 / SHA-256 ----
constexpr uint32_t kSha224Init[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The SHA-2 compression: the 32-bit and 64-bit families differ only in word
// size, round count, round constants and rotation amounts.
template <typename W>
inline W rotr(W x, int n) {
  return (x >> n) | (x << (static_cast<int>(sizeof(W) * 8) - n));
}

struct Sha2Shape {
  int rounds;
  int s0[3], s1[3], S0[3], S1[3];  // two rotations and a shift; three rotations
};

template <typename W>
void sha2Compress(const Sha2Shape& sh, const W* k, W* h, const unsigned char* block) {
  W w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = sizeof(W) == 4 ? static_cast<W>(loadBe32(block + 4 * i)) : static_cast<W>(loadBe64(block + 8 * i));
  for (int i = 16; i < sh.rounds; ++i) {
    const W s0 = rotr(w[i - 15], sh.s0[0]) ^ rotr(w[i - 15], sh.s0[1]) ^ (w[i - 15] >> sh.s0[2]);
    const W s1 = rotr(w[i - 2], sh.s1[0]) ^ rotr(w[i - 2], sh.s1[1]) ^ (w[i - 2] >> sh.s1[2]);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  W v[8];
  for (int j = 0; j < 8; ++j) v[j] = h[j];
  for (int i = 0; i < sh.rounds; ++i) {
    const W a = v[0], b = v[1], c = v[2], e = v[4], f = v[5], g = v[6];
    const W S1 = rotr(e, sh.S1[0]) ^ rotr(e, sh.S1[1]) ^ rotr(e, sh.S1[2]);
    const W ch = (e & f) ^ (~e & g);
    const W t1 = v[7] + S1 + ch + k[i] + w[i];
    const W S0 = rotr(a, sh.S0[0]) ^ rotr(a, sh.S0[1]) ^ rotr(a, sh.S0[2]);
    const W maj = (a & b) ^ (a & c) ^ (b & c);
    for (int j = 7; j > 0; --j) v[j] = v[j - 1];
    v[4] += t1;
    v[0] = t1 + S0 + maj;
  }
  for (int j = 0; j < 8; ++j) h[j] += v[j];
}

constexpr Sha2Shape kSha256Shape = {64, {7, 18, 3}, {17, 19, 10}, {2, 13, 22}, {6, 11, 25}};
constexpr Sha2Shape kSha512Shape = {80, {1, 8, 7}, {19, 61, 6}, {28, 34, 39}, {14, 18, 41}};

struct Sha256 {
  using Word = uint32_t;
  static constexpr int kBlock = 64, kChain = 8, kChainOffset = 256, kLengthBytes = 8, kMaxOut = 32;
  static constexpr bool kBigEndian = true;
  static void compress(Word* h, const unsigned char* block) {
    sha2Compress(kSha256Shape, kSha256K, h, block);
  }
};

// ---- SHA-384 / SHA-512 / SHA-512/224 / SHA-512/256 ----
constexpr uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kSha512Init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t kSha512_224Init[8] = {0x8C3D37C819544DA2, 0x73E1996689DCD4D6, 0x1DFAB7AE32FF9C82,
                                         0x679DD514582F9FCF, 0x0F6D2B697BD44DA8, 0x77E36F7304C48942,
                                         0x3F9D85A86A1D36C8, 0x1112E6AD91D692A1};
constexpr uint64_t kSha512_256Init[8] = {0x22312194FC2BF72C, 0x9F555FA3C84C64C2, 0x2393B86B6F53B151,
                                         0x963877195940EABD, 0x96283EE2A88EFFE3, 0xBE5E1E2553863992,
                                         0x2B0199FC2C85B8AA, 0x0EB72DDC81C52CA2};
constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

struct Sha512 {
  using Word = uint64_t;
  static constexpr int kBlock = 128, kChain = 8, kChainOffset = 640, kLengthBytes = 16, kMaxOut = 64;
  static constexpr bool kBigEndian = true;
  static void compress(Word* h, const unsigned char* block) {
    sha2Compress(kSha512Shape, kSha512K, h, block);
  }
};

// The state block: the input block at offset 0 (the start of the message
// schedule area), the chaining values at F::kChainOffset. The chaining values
// are moved in and out with memcpy, so a caller's buffer needs no alignment.
template <class F>
struct Algo {
  using Word = typename F::Word;
  static constexpr int kStateSize = F::kChainOffset + F::kChain * static_cast<int>(sizeof(Word));

  static unsigned char* bytes(kel_com_Digest* d) { return static_cast<unsigned char*>(d->state); }

  static void reset(kel_com_Digest* d) {
    memcpy(bytes(d) + F::kChainOffset, d->initialValues, F::kChain * sizeof(Word));
    // A reset starts a new message in every family.
    d->total = 0;
    d->buffered = 0;
  }

  static void update(kel_com_Digest* d, const void* data, size_t length) {
    if (!data || length == 0) return;
    unsigned char* st = bytes(d);
    Word h[F::kChain];
    memcpy(h, st + F::kChainOffset, sizeof(h));
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t left = length;
    size_t b = d->buffered;
    if (b > 0) {
      const size_t take = left < F::kBlock - b ? left : F::kBlock - b;
      memcpy(st + b, p, take);
      b += take;
      p += take;
      left -= take;
      if (b == F::kBlock) {
        F::compress(h, st);
        b = 0;
      }
    }
    for (; left >= static_cast<size_t>(F::kBlock); left -= F::kBlock, p += F::kBlock) F::compress(h, p);
    if (left > 0) {
      memcpy(st, p, left);
      b = left;
    }
    memcpy(st + F::kChainOffset, h, sizeof(h));
    d->buffered = static_cast<uint32_t>(b);
    d->total += length;
  }

  static kel_com_Status final(kel_com_Digest* d, void* out, int32_t outLength, const void* data, size_t length) {
    update(d, data, length);
    unsigned char* st = bytes(d);
    Word h[F::kChain];
    memcpy(h, st + F::kChainOffset, sizeof(h));
    size_t b = d->buffered;
    st[b++] = 0x80;
    if (b > static_cast<size_t>(F::kBlock - F::kLengthBytes)) {
      memset(st + b, 0, F::kBlock - b);
      F::compress(h, st);
      b = 0;
    }
    memset(st + b, 0, F::kBlock - b);
    // The message length in bits; the 128-bit field of the SHA-512 family
    // carries the bits shifted out of 64 in its upper half.
    const uint64_t bits = d->total << 3;
    unsigned char* len = st + F::kBlock - F::kLengthBytes;
    if (F::kBigEndian) {
      if (F::kLengthBytes == 16) storeWord<uint64_t>(len, d->total >> 61, true);
      storeWord<uint64_t>(st + F::kBlock - 8, bits, true);
    } else {
      storeWord<uint64_t>(len, bits, false);
    }
    F::compress(h, st);
    if (out && outLength > 0) {
      unsigned char result[F::kChain * sizeof(Word)];
      for (int i = 0; i < F::kChain; ++i) storeWord<Word>(result + i * sizeof(Word), h[i], F::kBigEndian);
      const size_t n = outLength < F::kMaxOut ? static_cast<size_t>(outLength) : F::kMaxOut;
      memcpy(out, result, n);
    }
    reset(d);
    return KEL_COM_OK;
  }
};

// Slots of a context without a state block: nothing to do, no result.
void unsetReset(kel_com_Digest*) {}
void unsetUpdate(kel_com_Digest*, const void*, size_t) {}
kel_com_Status unsetFinal(kel_com_Digest*, void*, int32_t, const void*, size_t) { return KEL_COM_ERROR_BAD_STATE; }

struct TypeEntry {
  int32_t stateSize;
  const void* initialValues;
  kel_com_DigestResetFn reset;
  kel_com_DigestUpdateFn update;
  kel_com_DigestFinalFn final;
};

template <class F>
constexpr TypeEntry entry(const void* init) {
  return {Algo<F>::kStateSize, init, Algo<F>::reset, Algo<F>::update, Algo<F>::final};
}

const TypeEntry kTypes[8] = {
    entry<Md5>(kMd5Init),          entry<Sha1>(kSha1Init),         entry<Sha256>(kSha224Init),
    entry<Sha256>(kSha256Init),    entry<Sha512>(kSha384Init),     entry<Sha512>(kSha512Init),
    entry<Sha512>(kSha512_224Init), entry<Sha512>(kSha512_256Init),
};

static_assert(Algo<Md5>::kStateSize == 80, "MD5 state: 64-byte block + 4 words");
static_assert(Algo<Sha1>::kStateSize == 340, "SHA-1 state: 80-word schedule + 5 words");
static_assert(Algo<Sha256>::kStateSize == 288, "SHA-256 state: 64-word schedule + 8 words");
static_assert(Algo<Sha512>::kStateSize == 704, "SHA-512 state: 80-entry schedule + 8 words");

kel_com_Status freeOwnState(kel_com_Digest* d) {
  kel_com_Status s = KEL_COM_OK;
  if (d->state && !d->external) s = kel_com_Mem_free(d->ctx, d->state);
  if (!kel_com_Status_isFailure(s)) {
    d->state = NULL;
    d->external = 0;
  }
  return s;
}

}  // namespace

extern "C" {

int32_t kel_com_Digest_getStateSize(int32_t type) {
  return type >= 0 && type <= 7 ? kTypes[type].stateSize : -1;
}

kel_com_Status kel_com_Digest_init(kel_com_Digest* digest, kel_com_MemCtx* ctx) {
  memset(digest, 0, sizeof(*digest));
  digest->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Digest_setType(kel_com_Digest* digest, void* stateBuffer, int32_t type) {
  kel_com_Status s = freeOwnState(digest);
  if (s != KEL_COM_OK) return s;
  digest->total = 0;
  digest->buffered = 0;
  digest->initialValues = NULL;
  digest->reset = unsetReset;
  digest->update = unsetUpdate;
  digest->final = unsetFinal;
  if (type < 0 || type > 7) return KEL_COM_ERROR_UNSUPPORTED;
  const TypeEntry& t = kTypes[type];
  if (stateBuffer) {
    digest->state = stateBuffer;
    digest->external = 1;
  } else {
    digest->state = kel_com_Mem_malloc(digest->ctx, static_cast<size_t>(t.stateSize));
    if (!digest->state) return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(digest->state, 0, static_cast<size_t>(t.stateSize));
  digest->initialValues = t.initialValues;
  digest->reset = t.reset;
  digest->update = t.update;
  digest->final = t.final;
  digest->reset(digest);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Digest_compute(kel_com_MemCtx* ctx, void* stateBuffer, int32_t type, void* out,
                                      int32_t outLength, const void* data, size_t length) {
  kel_com_Digest d;
  kel_com_Digest_init(&d, ctx);
  kel_com_Status s = kel_com_Digest_setType(&d, stateBuffer, type);
  if (s == KEL_COM_OK) d.final(&d, out, outLength, data, length);
  kel_com_Digest_release(&d);
  return s;
}

kel_com_Status kel_com_Digest_md5(void* out, const void* data, size_t length) {
  unsigned char state[80];
  return kel_com_Digest_compute(NULL, state, KEL_COM_DIGEST_MD5, out, 16, data, length);
}

kel_com_Status kel_com_Digest_sha1(void* out, const void* data, size_t length) {
  unsigned char state[340];
  return kel_com_Digest_compute(NULL, state, KEL_COM_DIGEST_SHA1, out, 20, data, length);
}

kel_com_Status kel_com_Digest_release(kel_com_Digest* digest) {
  kel_com_Status s = freeOwnState(digest);
  kel_com_MemCtx* ctx = digest->ctx;
  memset(digest, 0, sizeof(*digest));
  digest->ctx = ctx;
  return s;
}

kel_com_Status kel_com_Digest_destroy(kel_com_Digest* digest) {
  kel_com_Status s = kel_com_Digest_release(digest);
  digest->ctx = NULL;
  return s;
}

}  // extern "C"
