// The semi-planar chroma pass of the plane smoother on blocks of eight
// samples as vector bodies: the same threshold decisions and integer sums as
// the sample-by-sample kernel in plane_smoother_chroma.cpp, which remains the
// reference and does everything else.
#ifndef KEL_COMMON_FILTER_PLANE_SMOOTHER_CHROMA_VEC_H
#define KEL_COMMON_FILTER_PLANE_SMOOTHER_CHROMA_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// The rows one block reads, each at its row start: interleaved chroma rows
// (two bytes a sample) and the luma rows of the centre and the candidates.
struct ChromaBlockRows {
  const uint8_t* luma;
  const uint8_t* chroma;
  const uint8_t* up;    // the chroma row above
  const uint8_t* down;  // the chroma row below
  const uint8_t* candLuma[7];
  const uint8_t* candChroma[7];
  int32_t dx[7];
};

// Eight samples at even luma x, x + 2, ..., x + 14: for each, the centre and
// its four direct neighbours plus the candidates whose two chroma values and
// luma lie within threshold t, scaled by reciprocals[accepted + 5]. Reads
// bytes x + dx .. x + dx + 15 of every candidate row (one luma byte more than
// the scalar kernel), so the caller keeps that inside the rows. False, with
// nothing written, where the target has no such vectors.
bool chromaBlock8(const ChromaBlockRows& rows, int32_t x, int32_t t, const int32_t* reciprocals, uint8_t out[8][2]);

// Two or more such blocks at once where the target's vectors hold them: the
// samples at x, x + 2, ... up to x + 2 (count - 1), count a multiple of 8,
// written in place into the interleaved chroma row as the blocks would write
// them one after another (the first sample of each block sees its left
// neighbour as the block before it wrote it). Reads bytes x + dx .. x + dx +
// 2 count - 1 of every candidate row. Returns how many samples it wrote (a
// multiple of 8, 0 where it has no wider vectors or the reciprocals of 5 to 12
// do not fit 16 bits); the rest is the caller's.
int32_t chromaBlocks(const ChromaBlockRows& rows, int32_t x, int32_t count, int32_t t, const int32_t* reciprocals,
                     uint8_t* chroma);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_PLANE_SMOOTHER_CHROMA_VEC_H
