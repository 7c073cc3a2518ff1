// The read-back's decode rows in C, and the rows that let the vector bodies
// run first.
#include "engine/render/read_decode.h"

namespace kel_vc_render {

namespace {

inline uint8_t clampSample(int v) { return static_cast<uint8_t>(v < 1 ? 1 : (v > 255 ? 255 : v)); }

}  // namespace

void decodeLumaRowC(uint8_t* out, const uint8_t* in, int32_t w) {
  for (int32_t x = 0; x < w; ++x) out[x] = in[2 * x] == 0 ? 0 : clampSample(in[2 * x] + in[2 * x + 1] - 128);
}

void decodeChromaRowC(uint8_t* out, const uint8_t* in, int32_t pairs) {
  for (int32_t x = 0; x < pairs; ++x) {
    const uint8_t* t = in + 4 * x;
    // R = 0 marks a pair nothing was drawn to; R decides for both bytes.
    out[2 * x] = t[0] == 0 ? 0 : clampSample(t[0] + t[2] - 128);
    out[2 * x + 1] = t[0] == 0 ? 0 : clampSample(t[1] + t[3] - 128);
  }
}

void decodeLumaRow(uint8_t* out, const uint8_t* in, int32_t w) {
  const int32_t x = decodeLumaVec(out, in, w);
  decodeLumaRowC(out + x, in + 2 * x, w - x);
}

void decodeChromaRow(uint8_t* out, const uint8_t* in, int32_t pairs) {
  const int32_t x = decodeChromaVec(out, in, pairs);
  decodeChromaRowC(out + 2 * x, in + 4 * x, pairs - x);
}

}  // namespace kel_vc_render
