// Vector bodies of the loop closure's cost searches and of the seam blend's
// block rows, in integer lanes, so that every total, entry and byte is that
// of the scalar loops, which remain the reference and finish each row: the
// row sums of one template offset of the strip registration's block search
// (loop_closure_register.cpp), and the rows of the seam blend's dynamic
// programme, difference and colour ramp (loop_closure_seam.cpp).
#ifndef KEL_ENGINE_FINISH_LOOP_CLOSURE_COST_VEC_H
#define KEL_ENGINE_FINISH_LOOP_CLOSURE_COST_VEC_H

#include <stdint.h>

namespace kel_vc_loop {

// Over a prefix of [0, n): adds to *count the pairs (s[x], t[x]) whose bytes
// are both non-zero and to *sum their differences s - t clamped to
// [-16, 16]; returns the prefix's length.
int32_t pairSumsVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t* count, int32_t* sum);

// Over a prefix of [0, n): adds to *dev |256 (s - t) - mean| of the pairs
// whose bytes are both non-zero; returns the prefix's length.
int32_t pairDeviationVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t mean, int32_t* dev);

// One row of the seam table over the columns [0, n) of a band, each pointer
// at the band's first column: out[c] = the smallest of the five candidates
// from the row above (P, pMin its smallest value; P, cr and cn are read two
// columns either side), codes[c] = out[c] & 7 unless codes is NULL, for a
// prefix of [0, n); *rowMin becomes the smaller of itself and the entries
// written. Returns the prefix's length.
int32_t seamRowVec(int32_t* out, uint8_t* codes, const int32_t* P, int32_t pMin, const uint8_t* cr,
                   const uint8_t* cn, int32_t n, int32_t* rowMin);

// One row of 2x2 blocks of three 4:2:0 semi-planar images: their two luma
// rows and their chroma row, column i of each row at pointer + i.
struct BlockRows {
  uint8_t *d0, *d1, *dc;        // the difference, or the seam cost
  uint8_t *a0, *a1, *ac;        // the minuend, the left-anchored image, or R1
  uint8_t *b0, *b1, *bc;        // the subtrahend, the right-anchored image, or R2
};

// The seam blend's difference over a prefix of the columns [0, n) (n even):
// where the block's four luma values are non-zero in both a and b, each d is
// clamp(a - b, -48, 48) + 128, else 128. Returns the prefix's length (even).
int32_t blockDiffVec(const BlockRows& rows, int32_t n);

// The seam blend's colour ramp over a prefix of the columns [0, n) (n even),
// d holding the blurred difference, step = 2^30 / (the image width): with r
// = (i x step) >> 23 for the block at columns i and i + 1 and e = d - 128,
// a block of a whose four luma values are non-zero takes v + ((e (128 - r) +
// 64) >> 7) clamped to [1, 255], one of b v - ((e r + 64) >> 7) alike. a is
// written before b is read. Returns the prefix's length (even).
int32_t colourRampVec(const BlockRows& rows, int32_t step, int32_t n);

// The seam cost over a prefix of the columns [0, n) (n even), written to both
// rows d0 and d1 (dc is not used): per luma position 255 where a and b are
// both 0, 128 where one is, else clamp(4 (|a - b| + the block's chroma
// difference), 32, 132) - 32, the chroma difference |ac - bc| summed over
// the block's pair; the block's four positions all take their smallest
// cost. Returns the prefix's length (even).
int32_t seamCostVec(const BlockRows& rows, int32_t n);

// The first index in [0, n) whose byte is not v (n when none is), and the
// last one (-1 when none is).
int32_t firstOther(const uint8_t* p, int32_t n, uint8_t v);
int32_t lastOther(const uint8_t* p, int32_t n, uint8_t v);

}  // namespace kel_vc_loop

#endif  // KEL_ENGINE_FINISH_LOOP_CLOSURE_COST_VEC_H
