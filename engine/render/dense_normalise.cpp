// The dense pyramid's local normalisation of one block: the local mean and
// mean square are the float Gaussian blur of the block's tile taken as one
// image, computed a row at a time in one pass through a ring of blurred rows,
// so a tile needs no images of its own and nothing is transposed. Every sum
// is the float the blur's two passes give (the same taps, the same order of
// additions at the interior and at either end), so the bytes are those of
// blurring the tile's float images and normalising them.
#include <string.h>

#include "common/base/mem.h"
#include "common/filter/gauss_pass_vec.h"
#include "common/filter/gaussian_blur.h"
#include "engine/render/dense_internal.h"
#include "engine/render/dense_normalise_vec.h"

namespace kel_vc_dense {

namespace {

constexpr int32_t kMaxRadius = 101;
constexpr int32_t kMaxTerms = 2 * kMaxRadius + 1;

// Output x of a line of n samples s(0) .. s(n - 1) as one pass of the blur
// gives it: a line shorter than the kernel repeats its end samples; near an
// end the repeated end sample's products come first, from the outermost tap
// inwards, then the in-line products from that end; inside, the centre
// product and then the pairs outwards.
template <typename At>
float tapAt(At s, int32_t n, int32_t r, const float* k, int32_t x) {
  float sum = 0.0f;
  if (n < 2 * r + 1) {
    for (int32_t j = -r; j <= r; ++j) {
      const int32_t i = x + j < 0 ? 0 : (x + j >= n ? n - 1 : x + j);
      sum += k[j < 0 ? -j : j] * s(i);
    }
  } else if (x <= r) {
    for (int32_t j = -r; x + j < 0; ++j) sum += k[-j] * s(0);
    for (int32_t j = -x; j <= r; ++j) sum += k[j < 0 ? -j : j] * s(x + j);
  } else if (x <= n - 2 - r) {
    sum = k[0] * s(x);
    for (int32_t j = 1; j <= r; ++j) sum += (s(x - j) + s(x + j)) * k[j];
  } else {
    for (int32_t j = r; x + j > n - 1; --j) sum += k[j] * s(n - 1);
    for (int32_t j = n - 1 - x; j >= -r; --j) sum += k[j < 0 ? -j : j] * s(x + j);
  }
  return sum;
}

// Outputs [a, b) of one pass along a line of n floats into out[0 ..).
void blurLine(float* out, const float* line, int32_t n, int32_t r, const float* k, int32_t a, int32_t b) {
  auto s = [line](int32_t i) { return line[i]; };
  int32_t x = a;
  if (n >= 2 * r + 1) {
    const int32_t ia = a > r + 1 ? a : r + 1, ib = b < n - 1 - r ? b : n - 1 - r;
    if (ia < ib) {
      for (; x < ia; ++x) out[x - a] = tapAt(s, n, r, k, x);
      x = kel_com_filter::gaussFloatInterior(out + (ia - a), line, r, k, ia, ib);
    }
  }
  for (; x < b; ++x) out[x - a] = tapAt(s, n, r, k, x);
}

// The vertical pass's terms for output row y of n rows: pairs (the rows y - r
// .. y + r, centre at r) inside, otherwise the ordered weights and rows of
// tapAt. Returns the number of terms, 0 for pairs.
int32_t columnTerms(int32_t n, int32_t r, const float* k, int32_t y, int32_t* rowIndex, float* weight) {
  int32_t c = 0;
  auto term = [&](int32_t j, int32_t i) {
    weight[c] = k[j < 0 ? -j : j];
    rowIndex[c++] = i;
  };
  if (n < 2 * r + 1) {
    for (int32_t j = -r; j <= r; ++j) term(j, y + j < 0 ? 0 : (y + j >= n ? n - 1 : y + j));
  } else if (y <= r) {
    for (int32_t j = -r; y + j < 0; ++j) term(j, 0);
    for (int32_t j = -y; j <= r; ++j) term(j, y + j);
  } else if (y <= n - 2 - r) {
    for (int32_t j = -r; j <= r; ++j) rowIndex[j + r] = y + j;
    return 0;
  } else {
    for (int32_t j = r; y + j > n - 1; --j) term(j, n - 1);
    for (int32_t j = n - 1 - y; j >= -r; --j) term(j, y + j);
  }
  return c;
}

// One output row of the vertical pass over the rows of the ring.
void blurColumns(float* out, const float* const* rows, int32_t terms, const float* k, int32_t r, const float* weight,
                 int32_t n) {
  if (terms == 0) {
    const float* const* c = rows + r;
    for (int32_t x = pairTapsVec(out, rows, k, r, n); x < n; ++x) {
      float sum = k[0] * c[0][x];
      for (int32_t j = 1; j <= r; ++j) sum += (c[-j][x] + c[j][x]) * k[j];
      out[x] = sum;
    }
  } else {
    for (int32_t x = sequenceTapsVec(out, rows, weight, terms, n); x < n; ++x) {
      float sum = 0.0f;
      for (int32_t i = 0; i < terms; ++i) sum += weight[i] * rows[i][x];
      out[x] = sum;
    }
  }
}

}  // namespace

void normaliseLine(uint8_t* out, const uint8_t* in, const float* mean, const float* qb, int32_t n) {
  for (int32_t x = normaliseLineVec(out, in, mean, qb, n); x < n; ++x) {
    if (in[x] == 0) {
      out[x] = 0;
      continue;
    }
    const float m = mean[x];
    const float d = qb[x] - m * m;
    const float var = d >= 0.0f ? d : 0.0f;  // a NaN difference counts as 0
    const float root = normaliseRoot(var);
    const float r = (static_cast<float>(in[x]) - m) * 128.0f / root + 128.0f;
    out[x] = !(r >= 1.0f) ? 1 : (r > 255.0f ? 255 : static_cast<uint8_t>(r));
  }
}

size_t normaliseScratchBytes(const NormaliseBlock& b, double sigma) {
  const int32_t w = b.right - b.left, h = b.bottom - b.top, ow = b.x1 - b.x0;
  if (w < 1 || h < 1 || ow < 1 || b.y1 <= b.y0) return 0;
  float k[kMaxRadius + 1];
  const int32_t R = 2 * kel_com_GaussianBlur_floatTaps(k, sigma, w, h) + 1;  // every row one output row reads
  // Line I and its squares Q across the tile, the ring's blurred rows of
  // each over the block's columns, and the block row's mean and mean square.
  const size_t floats = 2 * static_cast<size_t>(w) + 2 * static_cast<size_t>(R) * ow + 2 * static_cast<size_t>(ow);
  return floats * sizeof(float);
}

kel_com_Status normaliseBlock(kel_com_MemCtx* ctx, const NormaliseBlock& b, double sigma) {
  const int32_t w = b.right - b.left, h = b.bottom - b.top, ow = b.x1 - b.x0;
  if (w < 1 || h < 1 || ow < 1 || b.y1 <= b.y0) return KEL_COM_OK;
  float k[kMaxRadius + 1];
  const int32_t r = kel_com_GaussianBlur_floatTaps(k, sigma, w, h);
  const int32_t R = 2 * r + 1;
  float* scratch = static_cast<float*>(kel_com_Mem_malloc(ctx, normaliseScratchBytes(b, sigma)));
  if (scratch == NULL) return KEL_COM_ERROR_NO_MEMORY;
  float* lineI = scratch;
  float* lineQ = lineI + w;
  float* ringI = lineQ + w;
  float* ringQ = ringI + static_cast<size_t>(R) * ow;
  float* mean = ringQ + static_cast<size_t>(R) * ow;
  float* qb = mean + ow;
  const int32_t a = b.x0 - b.left, ty0 = b.y0 - b.top, ty1 = b.y1 - b.top;
  int32_t next = ty0 - r > 0 ? ty0 - r : 0;  // the next tile row to blur across
  int32_t index[kMaxTerms];
  float weight[kMaxTerms];
  const float* rowsI[kMaxTerms];
  const float* rowsQ[kMaxTerms];
  for (int32_t ty = ty0; ty < ty1; ++ty) {
    const int32_t last = ty + r < h - 1 ? ty + r : h - 1;
    for (; next <= last; ++next) {
      const uint8_t* in = rowOf(b.src, b.top + next) + b.left;
      for (int32_t x = squaresVec(lineI, lineQ, in, w); x < w; ++x) {
        lineI[x] = static_cast<float>(in[x]);
        lineQ[x] = lineI[x] * lineI[x];
      }
      const size_t slot = static_cast<size_t>(next % R) * ow;
      blurLine(ringI + slot, lineI, w, r, k, a, a + ow);
      blurLine(ringQ + slot, lineQ, w, r, k, a, a + ow);
    }
    const int32_t terms = columnTerms(h, r, k, ty, index, weight);
    const int32_t count = terms == 0 ? R : terms;
    for (int32_t i = 0; i < count; ++i) {
      const size_t slot = static_cast<size_t>(index[i] % R) * ow;
      rowsI[i] = ringI + slot;
      rowsQ[i] = ringQ + slot;
    }
    blurColumns(mean, rowsI, terms, k, r, weight, ow);
    blurColumns(qb, rowsQ, terms, k, r, weight, ow);
    normaliseLine(rowOf(b.dst, b.top + ty) + b.x0, rowOf(b.src, b.top + ty) + b.x0, mean, qb, ow);
  }
  kel_com_Mem_free(ctx, scratch);
  return KEL_COM_OK;
}

}  // namespace kel_vc_dense
