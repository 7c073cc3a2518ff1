// Rows of the read-back's decode: a tile stores each luma sample as a pair
// (c0, c1) and each chroma pair as four bytes (t0, t1, t2, t3); the sample is
// 0 where c0 (t0 for both chroma bytes) is 0, nothing having been drawn
// there, and otherwise c0 + c1 - 128 (t0 + t2 - 128, t1 + t3 - 128) clamped
// to 1..255. The C rows are the reference; the vector bodies do what they
// can and return how far they got. Internal.
#ifndef KEL_ENGINE_RENDER_READ_DECODE_H
#define KEL_ENGINE_RENDER_READ_DECODE_H

#include <stdint.h>

namespace kel_vc_render {

// w luma samples from 2w bytes.
void decodeLumaRowC(uint8_t* out, const uint8_t* in, int32_t w);
int32_t decodeLumaVec(uint8_t* out, const uint8_t* in, int32_t w);
void decodeLumaRow(uint8_t* out, const uint8_t* in, int32_t w);

// `pairs` chroma pairs (2 pairs bytes) from 4 pairs bytes.
void decodeChromaRowC(uint8_t* out, const uint8_t* in, int32_t pairs);
int32_t decodeChromaVec(uint8_t* out, const uint8_t* in, int32_t pairs);
void decodeChromaRow(uint8_t* out, const uint8_t* in, int32_t pairs);

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_READ_DECODE_H
