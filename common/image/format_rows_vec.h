// Vector row bodies of the wide-format kernels the compiler leaves scalar:
// the 10-bit UYVY block (packing and unpacking), 10-bit words into 16-bit
// samples, M8L2 unpacking, M8L2 green at step 1, Bayer green at steps 3, 5
// (8-bit samples) and 6 and the wide demosaic's table pass. Each dispatching row runs its
// vector body on the best instruction set of the machine (chosen at run time
// on x86, NEON on AArch64) and finishes the row through the scalar body
// (_C), which defines the bytes and lives beside its kernel. Each returns how
// many of its items (pairs, samples, pixels or blocks, as its count counts)
// the vector body did: 0 where its output meets an input, whose bytes then
// follow the scalar body's order of reads and writes. Internal.
#ifndef KEL_COMMON_IMAGE_FORMAT_ROWS_VEC_H
#define KEL_COMMON_IMAGE_FORMAT_ROWS_VEC_H

#include <stdint.h>

namespace kel_com_image {

// One row of `pairs` pixel pairs of planar 16-bit-container 4:2:2 (luma ly,
// chroma lu and lv) into 10-bit UYVY blocks of 16 bytes, from block b0 on.
// from16: each sample rounded 16 to 10 bits, else its low 10 bits kept. A
// last block of one or two pairs leaves its other fields 0.
void uyvyPackRow_C(uint8_t* out, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, int64_t pairs, int64_t b0,
                   bool from16);
int64_t uyvyPackRow(uint8_t* out, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, int64_t pairs, bool from16);

// The reverse: the samples of the row's `pairs` pairs out of its blocks, from
// block b0 on; to16: each value shifted to 16 bits, else kept.
void uyvyUnpackRow_C(uint8_t* ly, uint8_t* lu, uint8_t* lv, const uint8_t* in, int64_t pairs, int64_t b0, bool to16);
int64_t uyvyUnpackRow(uint8_t* ly, uint8_t* lu, uint8_t* lv, const uint8_t* in, int64_t pairs, bool to16);

// n 10-bit samples, three to a little-endian word (bits 0-9, 10-19, 20-29),
// into 16-bit samples, from sample i0 on (a multiple of 3).
void unpack10To16Row_C(uint8_t* out, const uint8_t* in, int64_t n, int64_t i0);
int64_t unpack10To16Row(uint8_t* out, const uint8_t* in, int64_t n);

// w pixels of an M8L2 row (5-byte groups of 4) into 16-bit samples, from
// pixel x0 on (a multiple of 4); the last group stops at the row's end.
void m8l2UnpackRow_C(uint8_t* out, const uint8_t* in, int32_t w, int32_t x0);
int64_t m8l2UnpackRow(uint8_t* out, const uint8_t* in, int32_t w);

// Green at step 1 of an M8L2 row `row` of srcW pixels: output pixel j takes
// the upper byte of pixel x = x0 + j when (x ^ q) is even (a green site),
// else of its right neighbour, or of its left one when x is the row's last.
// The _C body does outputs j0 .. n - 1.
void m8l2GreenRow_C(uint8_t* out, const uint8_t* row, int32_t x0, int32_t n, int32_t srcW, int q, int32_t j0);
int64_t m8l2GreenRow(uint8_t* out, const uint8_t* row, int32_t x0, int32_t n, int32_t srcW, int q);

// Green at step 3 of one output row of n pixels: rows[0..2] the block rows,
// 8-bit samples or (wide) 16-bit ones; block j takes the mean of its four
// corners when (j & 1) == first, else of the middles of its edges, shifted
// right by shift. The _C body does outputs j0 (even) .. n - 1.
void green3Row_C(uint8_t* out, const uint8_t* const rows[3], int32_t x0, int32_t n, int first, bool wide, int shift,
                 int32_t j0);
int64_t green3Row(uint8_t* out, const uint8_t* const rows[3], int32_t x0, int32_t n, int first, bool wide, int shift);

// Green at step 5, q 0 when block 0's top-left pixel is green: 8-bit samples,
// four greens of rows 1 and 3, on a diagonal when block j's row 1 starts
// green ((q ^ j) odd), else on a square; 16-bit samples, (sum of the block's
// greens >> shift) / their count.
void green5Row_C(uint8_t* out, const uint8_t* const rows[5], int32_t x0, int32_t n, int q, bool wide, int shift,
                 int32_t j0);
int64_t green5Row(uint8_t* out, const uint8_t* const rows[5], int32_t x0, int32_t n, int q, bool wide, int shift);

// Green at step 6: block j takes (sum of its 18 greens >> shift) / 18, the
// greens of row y at the block's columns of parity q ^ (y & 1).
void green6Row_C(uint8_t* out, const uint8_t* const rows[6], int32_t x0, int32_t n, int q, bool wide, int shift,
                 int32_t j0);
int64_t green6Row(uint8_t* out, const uint8_t* const rows[6], int32_t x0, int32_t n, int q, bool wide, int shift);

// The table pass of the wide demosaic: per channel a table of non-negative
// entries (channel values past `last` clamp to it) and a Q15 matrix whose
// row k gives byte k: 0 below 0, else min(255, sum >> 17), summed in 64 bits.
// fits32: no row's sum can leave 32 bits, so 32-bit lanes give the same bytes.
struct DemosaicMap {
  const int32_t* table[3];
  int32_t last;
  int32_t m[9];
  bool fits32;
};
// n pixels of staged channel values into three bytes each; the _C body
// from pixel i0 on.
void demosaicMapRow_C(uint8_t* out, const int32_t* r, const int32_t* g, const int32_t* b, int32_t n,
                      const DemosaicMap& map, int32_t i0);
int64_t demosaicMapRow(uint8_t* out, const int32_t* r, const int32_t* g, const int32_t* b, int32_t n,
                    const DemosaicMap& map);

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_FORMAT_ROWS_VEC_H
