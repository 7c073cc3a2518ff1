// The semi-planar chroma pass of the plane smoother on a block of eight
// samples as a vector body: the same threshold decisions and integer sums as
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

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_PLANE_SMOOTHER_CHROMA_VEC_H
