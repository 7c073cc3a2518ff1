// Vector row bodies of the whole-image primitives: pixel-wise and scalar-
// operand arithmetic, bit shifts, blends, pattern fills and the enlarging
// 8-sample blocks of the bilinear resize. Each runs on the best instruction
// set of the machine (chosen at run time on x86, NEON on AArch64), does the
// whole vectors of a row and returns how many samples it did; the scalar body
// beside it, which defines the bytes, finishes the row.
#ifndef KEL_COMMON_IMAGE_PRIM_SIMD_H
#define KEL_COMMON_IMAGE_PRIM_SIMD_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

namespace kel_com_image {

// Destination and source sample types of a row: dst << 8 | src, as the
// format keys (u8 1, u16 3, i32 4, float 5).
enum PrimPair : int32_t {
  kPairU8U8 = 0x101,
  kPairU8U16 = 0x103,
  kPairU8I32 = 0x104,
  kPairU16U8 = 0x301,
  kPairU16U16 = 0x303,
  kPairU16I32 = 0x304,
  kPairI32U8 = 0x401,
  kPairI32I32 = 0x404,
  kPairF32F32 = 0x505,
  kPairNone = 0,
};

template <typename T>
constexpr int32_t primSampleCode() {
  return std::is_floating_point<T>::value ? 5 : sizeof(T) == 1 ? 1 : sizeof(T) == 2 ? 3 : std::is_signed<T>::value ? 4 : 0;
}
// A pair no vector body takes gets a code the bodies answer with 0.
template <typename D, typename S>
constexpr PrimPair primPairOf() {
  return static_cast<PrimPair>(primSampleCode<D>() << 8 | primSampleCode<S>());
}

// A vector body reads a whole vector before it stores one, where the scalar
// body alternates sample by sample: a destination row of dBytes at d may be
// done by vectors from a source row of sBytes at s when it is that row
// sample for sample (sameWidth samples at the same address) or apart from it.
inline bool rowsApart(const uint8_t* d, size_t dBytes, const uint8_t* s, size_t sBytes, bool sameWidth) {
  return (s == d && sameWidth) || s + sBytes <= d || d + dBytes <= s;
}

// Pixel-wise operations; each pair has the rule of its scalar operation
// (saturating, clamped, low bits or wrapping as the pair's table says).
enum PixelOp : int32_t {
  kPixAdd, kPixSub, kPixMul, kPixDiv, kPixMac, kPixAbsDiff, kPixMax, kPixMin, kPixAbs, kPixCopy, kPixNone
};
int32_t pixelwiseRowVec(PixelOp op, PrimPair pair, uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t n);

// Scalar-operand operations with the integer operand k and the float one v.
enum ScalarOp : int32_t { kScAdd, kScSub, kScSubFrom, kScMul, kScMax, kScMin, kScNone };
int32_t scalarOperandRowVec(ScalarOp op, PrimPair pair, uint8_t* d, const uint8_t* s, int32_t n, int32_t k,
                            float v);

// Shift of the sample widened to 32 bits by m (0..31) bits, the low bits
// of the result stored; right shifts of INT32 are arithmetic.
int32_t shiftRowVec(PrimPair pair, bool left, uint8_t* d, const uint8_t* s, int32_t n, int32_t m);

// Truncating blend of `channels` (1 or 3) bytes a pixel under one weight a
// pixel: (w a + (128 - w) b) >> 7 with w = min(weight, 128); n pixels.
int32_t blendTruncRowVec(int32_t channels, uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* w,
                         int32_t n);
// Rounded blend, one weight a byte: (a w + b (128 - w) + 64) >> 7 with
// w = min(weight, 128); n bytes.
int32_t blendRoundRowVec(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* w, int32_t n);

// count copies of a 2- or 4-byte pattern (its low bytes, little-endian).
int64_t fillPatternRowVec(uint8_t* row, int64_t count, uint32_t pattern, int32_t bytes);

// The 8-sample blocks with 7-bit weights of the enlarging horizontal pass,
// from sample j while blocks start below limit; samples of sampleBytes (1 or
// 2) bytes, a row of sw of them. Returns the next j and advances *x by the
// blocks done (8 step each); the scalar loop does the blocks it leaves.
int32_t enlargeBlocksVec(void* line, int32_t sampleBytes, const uint8_t* row, int32_t sw, int32_t j,
                         int32_t limit, int64_t* x, int32_t step, const int32_t lane[8]);

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_PRIM_SIMD_H
