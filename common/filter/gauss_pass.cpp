// The long-kernel passes: one template over the element layout of the pass,
// its accumulator type and its final conversion.
#include "common/filter/gauss_pass.h"

#include <string.h>

#include "common/filter/gauss_pass_vec.h"

namespace {

// A member: source and destination element types, channels per element, the
// accumulator and how a sum becomes a stored channel value.
template <typename SrcT, typename DstT, int Ch, typename Acc, typename Tap>
struct PassLayout {
  using Src = SrcT;
  using Dst = DstT;
  using Sum = Acc;
  using TapT = Tap;
  static constexpr int kChannels = Ch;
};

// Channel c of element x of a source row.
inline float loadCh(const float* row, int x, int) { return row[x]; }
inline int32_t loadCh(const uint8_t* row, int x, int) { return row[x]; }
inline uint32_t loadCh(const uint16_t* row, int x, int) { return row[x]; }
inline int32_t loadCh(const uint32_t* row, int x, int c) {
  return (int32_t)((row[x] >> (16 * c)) & 0xFFFFu);
}

struct FloatPass : PassLayout<float, float, 1, float, float> {
  static float store(const float* s) { return s[0]; }
};
struct Uint8ToUint16 : PassLayout<uint8_t, uint16_t, 1, int32_t, int32_t> {
  static uint16_t store(const int32_t* s) { return (uint16_t)((s[0] + 512) >> 10); }
};
struct Uint16ToUint8 : PassLayout<uint16_t, uint8_t, 1, uint32_t, int32_t> {
  static uint8_t store(const uint32_t* s) { return (uint8_t)((s[0] + (1u << 19)) >> 20); }
};
// The rounded Q15 taps may sum to a few units above 1.0, which would carry a
// sample near 65535 past the 16-bit range: such results saturate.
struct Uint16Pass : PassLayout<uint16_t, uint16_t, 1, uint32_t, int32_t> {
  static uint16_t store(const uint32_t* s) {
    const uint64_t v = ((uint64_t)s[0] + (1u << 14)) >> 15;
    return (uint16_t)(v > 65535 ? 65535 : v);
  }
};
// Two interleaved bytes in, two 16-bit halves out: the first byte's channel low.
struct Uint88ToInt32 : PassLayout<uint8_t, uint32_t, 2, int32_t, int32_t> {
  static uint32_t store(const int32_t* s) {
    uint32_t lo = (uint16_t)((s[0] + (1 << 14)) >> 15), hi = (uint16_t)((s[1] + (1 << 14)) >> 15);
    return lo | (hi << 16);
  }
};
struct Int32ToUint88 : PassLayout<uint32_t, uint16_t, 2, int32_t, int32_t> {
  static uint16_t store(const int32_t* s) {
    uint8_t b[2] = {(uint8_t)((s[0] + (1 << 14)) >> 15), (uint8_t)((s[1] + (1 << 14)) >> 15)};
    uint16_t v;
    memcpy(&v, b, 2);
    return v;
  }
};

// Channel values of a two-byte element are its bytes.
template <typename L>
inline typename L::Sum sample(const typename L::Src* row, int x, int c) {
  if (L::kChannels == 2 && sizeof(typename L::Src) == 1) return (typename L::Sum)row[2 * x + c];
  return (typename L::Sum)loadCh(row, x, c);
}

// One output of channel c at x. The float member's last bits depend on the
// order, so every member adds in the same fixed order: the left stretch adds
// the repeated first sample's products from -r upwards and then the in-row
// products ascending; the interior starts at the centre and adds symmetric
// pairs; the right stretch adds the repeated last sample's products from +r
// downwards and then the in-row products descending.
template <typename L>
typename L::Sum outputAt(const typename L::Src* row, int w, int r, const typename L::TapT* k, int x,
                         int c) {
  using S = typename L::Sum;
  S sum = 0;
  if (w < 2 * r + 1) {
    for (int j = -r; j <= r; ++j) {
      int xx = x + j < 0 ? 0 : (x + j >= w ? w - 1 : x + j);
      sum += (S)k[j] * sample<L>(row, xx, c);
    }
    return sum;
  }
  if (x <= r) {
    for (int j = -r; x + j < 0; ++j) sum += (S)k[j] * sample<L>(row, 0, c);
    for (int j = -x; j <= r; ++j) sum += (S)k[j] * sample<L>(row, x + j, c);
  } else if (x <= w - 2 - r) {
    sum = (S)k[0] * sample<L>(row, x, c);
    for (int j = 1; j <= r; ++j)
      sum += (sample<L>(row, x - j, c) + sample<L>(row, x + j, c)) * (S)k[j];
  } else {
    for (int j = r; x + j > w - 1; --j) sum += (S)k[j] * sample<L>(row, w - 1, c);
    for (int j = w - 1 - x; j >= -r; --j) sum += (S)k[j] * sample<L>(row, x + j, c);
  }
  return sum;
}

// Output x of a row into the destination's column y.
template <typename L>
inline void storeAt(uint8_t* dstBase, size_t dstRowBytes, int x, int y, typename L::Dst v) {
  memcpy(dstBase + (size_t)x * dstRowBytes + (size_t)y * sizeof(v), &v, sizeof(v));
}

template <typename L>
kel_com_Status runPass(void* arg) {
  const kel_com_GaussPassJob* job = static_cast<const kel_com_GaussPassJob*>(arg);
  const kel_com_Image* src = job->src;
  const int w = src->width;
  const int r = job->radius;
  const typename L::TapT* k = static_cast<const typename L::TapT*>(job->kernel);
  uint8_t* dstBase = job->dst->plane[0];
  // Destination rows step by the destination's own stride: the same as the
  // tight width x element size for the scratch images, and still right for a
  // plane whose rows are padded (odd-width chroma, views of wider images).
  const size_t dstRowBytes = (size_t)job->dst->stride[0];
  for (int y = job->firstRow; y < job->endRow; ++y) {
    const typename L::Src* row =
        reinterpret_cast<const typename L::Src*>(src->plane[0] + (size_t)y * src->stride[0]);
    for (int x = 0; x < w; ++x) {
      typename L::Sum sums[L::kChannels];
      for (int c = 0; c < L::kChannels; ++c) sums[c] = outputAt<L>(row, w, r, k, x, c);
      storeAt<L>(dstBase, dstRowBytes, x, y, L::store(sums));
    }
  }
  return 0;
}

// Outputs [xa, xb) of one float row: the interior from the vector body, the
// rest (and what it leaves) from outputAt.
void floatOutputs(float* out, const float* row, int w, int r, const float* k, int xa, int xb) {
  const int inFrom = w >= 2 * r + 1 ? r + 1 : w, inTo = w >= 2 * r + 1 ? w - 1 - r : w;
  const int a = xa > inFrom ? xa : inFrom, b = xb < inTo ? xb : inTo;
  int x = xa;
  if (a < b) {
    for (; x < a; ++x) out[x - xa] = outputAt<FloatPass>(row, w, r, k, x, 0);
    x = a + kel_com_filter::gaussFloatInterior(out + (a - xa), row, r, k, a, b) - a;
  }
  for (; x < xb; ++x) out[x - xa] = outputAt<FloatPass>(row, w, r, k, x, 0);
}

// The float pass with its vector interior, eight source rows at a time: each
// output the same float, the eight of a destination row stored side by side.
kel_com_Status runFloatPass(void* arg) {
  const kel_com_GaussPassJob* job = static_cast<const kel_com_GaussPassJob*>(arg);
  const kel_com_Image* src = job->src;
  const int w = src->width, r = job->radius;
  const float* k = static_cast<const float*>(job->kernel);
  uint8_t* dstBase = job->dst->plane[0];
  const size_t dstRowBytes = (size_t)job->dst->stride[0];
  constexpr int kRows = 8, kChunk = 256;
  float buf[kRows][kChunk];
  for (int y0 = job->firstRow; y0 < job->endRow; y0 += kRows) {
    const int rows = job->endRow - y0 < kRows ? job->endRow - y0 : kRows;
    for (int xa = 0; xa < w; xa += kChunk) {
      const int xb = w - xa < kChunk ? w : xa + kChunk;
      for (int g = 0; g < rows; ++g)
        floatOutputs(buf[g], reinterpret_cast<const float*>(src->plane[0] + (size_t)(y0 + g) * src->stride[0]), w, r,
                     k, xa, xb);
      for (int x = xa; x < xb; ++x) {
        for (int g = 0; g < rows; ++g) storeAt<FloatPass>(dstBase, dstRowBytes, x, y0 + g, buf[g][x - xa]);
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_GaussPass_float(void* job) { return runFloatPass(job); }
kel_com_Status kel_com_GaussPass_floatPlain(void* job) { return runPass<FloatPass>(job); }
kel_com_Status kel_com_GaussPass_uint8ToUint16(void* job) { return runPass<Uint8ToUint16>(job); }
kel_com_Status kel_com_GaussPass_uint16ToUint8(void* job) { return runPass<Uint16ToUint8>(job); }
kel_com_Status kel_com_GaussPass_uint16(void* job) { return runPass<Uint16Pass>(job); }
kel_com_Status kel_com_GaussPass_uint88ToInt32(void* job) { return runPass<Uint88ToInt32>(job); }
kel_com_Status kel_com_GaussPass_int32ToUint88(void* job) { return runPass<Int32ToUint88>(job); }

}  // extern "C"
