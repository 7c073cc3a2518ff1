// The guided filter object: configuration and memory, the reduction of the
// guide, the coefficient stage over the four window directions, the output
// stage that upsamples the coefficients, apply and the alternative strategies.
#include "common/filter/guided_filter.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/filter/guided_kernels.h"
#include "common/filter/guided_rows_vec.h"
#include "common/filter/line_sum.h"
#include "common/image/format_kernels.h"
#include "common/image/pixel_format.h"
#include "common/image/sample_io.h"

namespace {

using kel_com_image::loadSample;
using kel_com_image::storeSample;

// Short names for the element formats the stages pick between.
constexpr kel_com_PixelFormat kU8 = KEL_COM_PF_UINT8, kU16 = KEL_COM_PF_UINT16, kI32 = KEL_COM_PF_INT32,
                              kF = KEL_COM_PF_FLOAT;

inline uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  // The stride product is formed in ptrdiff_t, so a large y times stride does not overflow 32-bit
  // arithmetic.
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

// Element class of a format: a bit mask over format - 1 for formats 1 to 64.
constexpr uint64_t bit(int f) { return uint64_t(1) << (f - 1); }
// Each class mask has bit f - 1 set for its formats; bit() is defined only for 1 to 64, which
// classOf checks before building a bit.
constexpr uint64_t kClass8 = bit(KEL_COM_PF_UINT8) | bit(KEL_COM_PF_YUV444_PLANAR) | bit(KEL_COM_PF_YUV422_PLANAR) |
                             bit(KEL_COM_PF_YUV422_SEMIPLANAR) | bit(KEL_COM_PF_YVU422_SEMIPLANAR) |
                             bit(KEL_COM_PF_YUV420_PLANAR) | bit(KEL_COM_PF_YUV420_SEMIPLANAR) |
                             bit(KEL_COM_PF_YVU420_SEMIPLANAR);
constexpr uint64_t kClass16 = bit(KEL_COM_PF_UINT16) | bit(KEL_COM_PF_YUV10B422_PLANAR) |
                              bit(KEL_COM_PF_YUV10B420_SEMIPLANAR) | bit(KEL_COM_PF_YVU10B420_SEMIPLANAR) |
                              bit(KEL_COM_PF_YUV16B444_PLANAR) | bit(KEL_COM_PF_YUV16B422_PLANAR);
constexpr uint64_t kClassFloat = bit(KEL_COM_PF_FLOAT) | bit(KEL_COM_PF_YUV32F422_PLANAR);

int32_t classOf(int32_t format) {
  // Formats outside 1 to 64 and formats in no mask both give KEL_COM_GUIDED_CLASS_NONE.
  if (format < 1 || format > 64) return KEL_COM_GUIDED_CLASS_NONE;
  const uint64_t b = bit(format);
  if (b & kClass8) return KEL_COM_GUIDED_CLASS_8BIT;
  if (b & kClass16) return KEL_COM_GUIDED_CLASS_16BIT;
  if (b & kClassFloat) return KEL_COM_GUIDED_CLASS_FLOAT;
  return KEL_COM_GUIDED_CLASS_NONE;
}

kel_com_PixelFormat elementFormat(int32_t cls) {
  // Any class other than 8-bit and 16-bit yields FLOAT, so callers refuse
  // KEL_COM_GUIDED_CLASS_NONE before using this.
  return cls == KEL_COM_GUIDED_CLASS_8BIT ? kU8 : (cls == KEL_COM_GUIDED_CLASS_16BIT ? kU16 : kF);
}

// Formats of the core's images by class, in the order of its enumeration.
void coreFormats(int32_t cls, kel_com_PixelFormat out[KEL_COM_GUIDED_CORE_IMAGES]) {
  // Integer classes keep guide window sums in UINT16 and square sums in INT32; the float class
  // uses FLOAT for both. The eight direction images take the element format.
  const bool fl = cls == KEL_COM_GUIDED_CLASS_FLOAT;
  out[KEL_COM_GUIDED_CORE_GUIDE_SUMS] = fl ? kF : kU16;
  out[KEL_COM_GUIDED_CORE_SQUARE_SUMS] = fl ? kF : kI32;
  out[KEL_COM_GUIDED_CORE_SPARE_SUMS] = fl ? kF : kI32;
  for (int i = KEL_COM_GUIDED_CORE_ROWS_A; i <= KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_B; ++i) out[i] = elementFormat(cls);
  out[KEL_COM_GUIDED_CORE_SCRATCH8] = kU8;
  out[KEL_COM_GUIDED_CORE_SCRATCH32] = kI32;
  out[KEL_COM_GUIDED_CORE_ROW_SCRATCH16] = kU16;
}

// Reduced guide, reduced square, reduced a, reduced b.
void reducedFormats(int32_t cls, int shift, kel_com_PixelFormat out[4]) {
  // 8-bit with shift 0 keeps the samples in bytes and their squares in UINT16 (255^2 = 65025).
  // With shift 1 or 2 the guide holds block sums of up to 16 samples (4080, UINT16) and block
  // square sums (16 * 65025, INT32). a and b match the element size.
  switch (cls) {
    case KEL_COM_GUIDED_CLASS_8BIT:
      out[0] = shift == 0 ? kU8 : kU16;
      out[1] = shift == 0 ? kU16 : kI32;
      out[2] = out[3] = kU8;
      break;
    case KEL_COM_GUIDED_CLASS_16BIT:
      out[0] = kU16;
      out[1] = kI32;
      out[2] = out[3] = kU16;
      break;
    default:
      out[0] = out[1] = out[2] = out[3] = kF;
      break;
  }
}

// Shifts the side down, then rounds up to even: 101 at shift 2 gives 25, stored as 26; 8 at shift
// 0 stays 8; 7 becomes 8.
inline int32_t reducedSide(int32_t side, int shift) { return ((side >> shift) + 1) & ~1; }

bool shiftAllowed(int32_t cls, int shift) {
  // Only 8-bit images may be reduced, by up to 2; 16-bit and float work at full resolution.
  return shift == 0 || (cls == KEL_COM_GUIDED_CLASS_8BIT && shift <= 2);
}

// Releases an image's pixels and leaves the record initialised with its context.
kel_com_Status resetImage(kel_com_Image* img) {
  // The context is saved first so the record stays usable with the same memory context after
  // destroy.
  kel_com_MemCtx* ctx = img->ctx;
  const kel_com_Status st = kel_com_Image_destroy(img);
  kel_com_Image_init(img, ctx);
  return st;
}

// destroy: release, then zero the record (as before init).
template <typename T>
kel_com_Status releaseAndZero(T* obj, kel_com_Status (*release)(T*)) {
  // Zeroing after release also clears the context pointer, so the object must be initialised again
  // before reuse.
  if (obj == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = release(obj);
  memset(static_cast<void*>(obj), 0, sizeof(*obj));
  return st;
}

// A NULL scheduler counts as running; otherwise bit 0 of its state decides.
bool running(const kel_com_TaskScheduler* s) { return s == NULL || (s->state.load() & 1u) != 0; }

template <typename... P>
bool anyNull(const P*... p) {
  return ((p == NULL) || ...);
}

bool hasPixels(const kel_com_Image* img) {
  // An image counts as present only with a first plane and positive sides.
  return img != NULL && img->plane[0] != NULL && img->width > 0 && img->height > 0;
}

// The side windows need the line sums' and the combination's least sizes.
bool regionServed(int32_t w, int32_t h, int32_t rr) {
  // r is the line-sum radius, rr / 4. For rr 9: r 2, minH max(4, 4) = 4, and w must be at least 6.
  // For rr 21: r 5, minH max(10, 7) = 10, and w at least 12.
  const int32_t r = rr >> 2;
  const int32_t minH = 2 * r > r + 2 ? 2 * r : r + 2;
  return w >= 2 * r + 2 && h >= minH;
}

// Eps of the smoothing: values within 1e-12 of 0 take the copy path; below
// that the division by v + eps could reach 0.
inline bool epsCopies(float eps) { return eps >= -1e-12f && eps <= 1e-12f; }
// NaN fails the comparison and is refused, like any value below -1e-12.
inline bool epsRefused(float eps) { return !(eps >= -1e-12f); }

// ------------------------------------------------------------ row jobs

struct StageJob {
  kel_com_Image* dst;  // destination region, or reduced guide
  kel_com_Image* src;  // source region
  kel_com_Image* a;    // reduced a, or reduced square
  kel_com_Image* b;    // reduced b
  // 0 to 2; the block side of the reduced guide is 2^shift.
  int32_t shift;
};

// Squares each sample of row j into the a image: bytes to UINT16, UINT16 to INT32, floats to
// floats. Any other source format leaves the row untouched and still reports success.
kel_com_Status squaresRow(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const StageJob* job = static_cast<const StageJob*>(arg);
  const uint8_t* s = rowOf(job->src, j);
  uint8_t* q = rowOf(job->a, j);
  const int32_t w = job->src->width;
  switch (job->src->format) {
    case KEL_COM_PF_UINT8:
      for (int32_t x = 0; x < w; ++x) storeSample<uint16_t>(q, x, static_cast<uint16_t>(s[x] * s[x]));
      break;
    case KEL_COM_PF_UINT16:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = loadSample<uint16_t>(s, x);
        storeSample<int32_t>(q, x, static_cast<int32_t>(v * v));
      }
      break;
    case KEL_COM_PF_FLOAT:
      for (int32_t x = 0; x < w; ++x) {
        const float v = loadSample<float>(s, x);
        storeSample<float>(q, x, v * v);
      }
      break;
    default:
      break;
  }
  return KEL_COM_OK;
}

// Sums of each 2^s x 2^s block of the guide (UINT16) and of its squares (INT32).
kel_com_Status blockSumsRow(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  // With shift 2 the vector form covers a prefix of the row and returns where it stopped; the
  // scalar loop finishes from there, or from 0 at shift 1. At shift 1 each output sums a 2 x 2
  // block, at most 1020, with squares at most 260100.
  const StageJob* job = static_cast<const StageJob*>(arg);
  const int32_t s = job->shift, n = 1 << s, wr = job->dst->width;
  uint8_t* g = rowOf(job->dst, j);
  uint8_t* q = rowOf(job->a, j);
  int32_t done = 0;
  if (s == 2) {
    const uint8_t* const rows[4] = {rowOf(job->src, 4 * j), rowOf(job->src, 4 * j + 1), rowOf(job->src, 4 * j + 2),
                                    rowOf(job->src, 4 * j + 3)};
    done = kel_com_filter::guidedBlockSums4(rows, g, q, wr);
  }
  for (int32_t x = done; x < wr; ++x) {
    uint32_t sum = 0, sumSq = 0;
    for (int32_t dy = 0; dy < n; ++dy) {
      const uint8_t* p = rowOf(job->src, (j << s) + dy) + (x << s);
      for (int32_t dx = 0; dx < n; ++dx) {
        sum += p[dx];
        sumSq += static_cast<uint32_t>(p[dx]) * p[dx];
      }
    }
    storeSample<uint16_t>(g, x, static_cast<uint16_t>(sum));
    storeSample<int32_t>(q, x, static_cast<int32_t>(sumSq));
  }
  return KEL_COM_OK;
}

// Full-resolution output q = b + round(a * I / 128): a is 7-bit fixed point. For a = 64, I = 200,
// b = 20: (12800 + 64) >> 7 = 100, and q = 120. The product term keeps its low 8 (UINT16: 16) bits
// before b is added, and the sum is clamped to the format's maximum. Floats use a * I + b
// directly.
kel_com_Status outputRow0(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const StageJob* job = static_cast<const StageJob*>(arg);
  const int32_t w = job->dst->width;
  const uint8_t* s = rowOf(job->src, j);
  const uint8_t* a = rowOf(job->a, j);
  const uint8_t* b = rowOf(job->b, j);
  uint8_t* d = rowOf(job->dst, j);
  switch (job->dst->format) {
    case KEL_COM_PF_UINT8:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = b[x] + (((static_cast<uint32_t>(a[x]) * s[x] + 64u) >> 7) & 0xFFu);
        d[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
      break;
    case KEL_COM_PF_UINT16:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t av = loadSample<uint16_t>(a, x), iv = loadSample<uint16_t>(s, x);
        const uint32_t v = loadSample<uint16_t>(b, x) + (((av * iv + 64u) >> 7) & 0xFFFFu);
        storeSample<uint16_t>(d, x, static_cast<uint16_t>(v > 65535 ? 65535 : v));
      }
      break;
    case KEL_COM_PF_FLOAT:
      for (int32_t x = 0; x < w; ++x)
        storeSample<float>(d, x, loadSample<float>(a, x) * loadSample<float>(s, x) + loadSample<float>(b, x));
      break;
    default:
      break;
  }
  return KEL_COM_OK;
}

// One full-resolution row at shift s = 1 or 2 (S = 2^s) from reduced rows r0
// and r1 mixed v0 : v1 out of 2^logV (logV = 0: the one row r0). Reduced
// sample k stands for position k*S + (S-1)/2; a pixel between samples k and
// k+1 mixes them (2S - h1) : h1 out of 2S with h1 = 2*phase + 1, a pixel
// before the first or after the last sample position takes that sample alone
// (so columns past the last whole block take the last reduced column).
// Rounding: one row (vertical edge) rounds a and b separately after the
// horizontal mix; a pixel with only the vertical mix rounds separately at
// S = 2 and jointly at S = 4; a pixel with both mixes rounds jointly.
struct UpRow {
  // a0 and b0 come from reduced row r0, a1 and b1 from r1; v0 + v1 = 2^logV, and with logV 0 only
  // the r0 row counts.
  const uint8_t *a0, *b0, *a1, *b1;
  uint32_t v0, v1;
  int32_t logV;
};

inline uint8_t separate(uint32_t A, uint32_t B, int32_t logN, uint32_t I) {
  // Rounds A and B separately from 2^logN down to bytes, then applies outputRow0's formula. With
  // logN 0, half is 0 and nothing is rounded.
  const uint32_t half = (1u << logN) >> 1;
  const uint32_t a = ((A + half) >> logN) & 0xFFu, b = ((B + half) >> logN) & 0xFFu;
  const uint32_t v = b + (((a * I + 64u) >> 7) & 0xFFu);
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

inline uint8_t joint(uint32_t A, uint32_t B, int32_t logN, uint32_t I) {
  // Rounds a * I + 128 b once, over the combined scale 128 * 2^logN. With logN 0, a 64, I 200, b
  // 20: t = 15360, and (15360 + 64) >> 7 = 120. Any t at or above 255.5 * 128 * 2^logN saturates
  // at 255.
  const uint32_t t = A * I + 128u * B;
  if (t >= 32704u << logN) return 255;  // 255.5 * 128 * n
  return static_cast<uint8_t>((t + (64u << logN)) >> (7 + logN));
}

void upsampleRow(uint8_t* d, const uint8_t* src, int32_t w, int32_t wr, int32_t s, const UpRow& u) {
  // The horizontal weights h0 + h1 = 2S = 2^(s + 1), hence logH. At s 1, pixel 1 lies 0.5 from
  // sample 0 (position 0.5) and 1.5 from sample 1 (position 2.5): ph 0 gives h1 1 and h0 3, a 3 :
  // 1 mix.
  const int32_t S = 1 << s, half = S >> 1, logH = s + 1;
  const bool vertical = u.logV > 0;
  // Vertical mixes of column k: A and B out of 2^logV.
  auto va = [&](int32_t k) { return vertical ? u.v0 * u.a0[k] + u.v1 * u.a1[k] : static_cast<uint32_t>(u.a0[k]); };
  auto vb = [&](int32_t k) { return vertical ? u.v0 * u.b0[k] + u.v1 * u.b1[k] : static_cast<uint32_t>(u.b0[k]); };
  // A pixel on one column k only (left and right edges).
  auto edge = [&](int32_t x, int32_t k) {
    const uint32_t A = va(k), B = vb(k);
    d[x] = (!vertical || s == 1) ? separate(A, B, u.logV, src[x]) : joint(A, B, u.logV, src[x]);
  };
  // At s 1 with wr 5, right is 4 * 2 + 1 = 9, so pixels from 9 on take column 4 alone.
  const int32_t right = (wr - 1) * S + half;  // first column past the last sample position
  // Capped at w so a row narrower than half is all left edge.
  const int32_t leftEnd = half < w ? half : w;
  for (int32_t x = 0; x < leftEnd; ++x) edge(x, 0);
  int32_t k = 0;
  if (s == 2 && vertical && wr > 1)
    k = kel_com_filter::guidedUpMiddle4(d, src, u.a0, u.b0, u.a1, u.b1, u.v0, u.v1, wr - 1);
  // The right-hand sample of each interval is carried over as the left of the next, so each column
  // is mixed vertically once.
  uint32_t A0 = va(k), B0 = vb(k);
  for (; k + 1 < wr; ++k) {
    const uint32_t A1 = va(k + 1), B1 = vb(k + 1);
    const int32_t x0 = k * S + half;
    for (int32_t ph = 0; ph < S; ++ph) {
      const uint32_t h1 = 2u * ph + 1u, h0 = 2u * S - h1;
      const uint32_t A = h0 * A0 + h1 * A1, B = h0 * B0 + h1 * B1;
      const int32_t x = x0 + ph;
      d[x] = vertical ? joint(A, B, u.logV + logH, src[x]) : separate(A, B, logH, src[x]);
    }
    A0 = A1;
    B0 = B1;
  }
  // Starting at the larger of right and leftEnd keeps a short row from rewriting its left-edge
  // pixels.
  for (int32_t x = right > leftEnd ? right : leftEnd; x < w; ++x) edge(x, wr - 1);
}

// Vertical mix of row y (region coordinates) and the reduced rows it reads.
UpRow upRowOf(const StageJob* job, int32_t y) {
  // Rows above half, or from the last sample position on, copy one reduced row. Others mix rows k
  // and k + 1 like the horizontal case: at s 2 (S 4, half 2), y 5 gives k 0, ph 3, v1 7, v0 1, a 1
  // : 7 mix out of 8, since y 5 is 3.5 from position 1.5 and 0.5 from position 5.5.
  const int32_t s = job->shift, S = 1 << s, half = S >> 1, hr = job->a->height;
  UpRow u;
  int32_t r0, r1;
  if (y < half || y >= (hr - 1) * S + half) {
    r0 = r1 = y < half ? 0 : hr - 1;
    u.v0 = 1;
    u.v1 = 0;
    u.logV = 0;
  } else {
    const int32_t k = (y - half) >> s, ph = (y - half) & (S - 1);
    r0 = k;
    r1 = k + 1;
    u.v1 = 2u * ph + 1u;
    u.v0 = 2u * S - u.v1;
    u.logV = s + 1;
  }
  u.a0 = rowOf(job->a, r0);
  u.b0 = rowOf(job->b, r0);
  u.a1 = rowOf(job->a, r1);
  u.b1 = rowOf(job->b, r1);
  return u;
}

void outputRowUp(const StageJob* job, int32_t y) {
  // The row width comes from the destination and the reduced width from a, so both must match what
  // writeOutput checked.
  upsampleRow(rowOf(job->dst, y), rowOf(job->src, y), job->dst->width, job->a->width, job->shift,
              upRowOf(job, y));
}

// Item j: the S rows between reduced rows j and j + 1.
kel_com_Status outputRowsUp(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const StageJob* job = static_cast<const StageJob*>(arg);
  // Item j writes rows j S + half to j S + half + S - 1, exactly the rows between reduced rows j
  // and j + 1; items 0 to hr - 2 plus writeOutput's edge rows cover each row once.
  const int32_t S = 1 << job->shift, y0 = j * S + (S >> 1);
  for (int32_t y = y0; y < y0 + S; ++y) outputRowUp(job, y);
  return KEL_COM_OK;
}

// Zeroes band k % bands of direction image k / bands: fresh pages are faulted
// in by all the workers at once.
constexpr int kDirectionImages = KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_B - KEL_COM_GUIDED_CORE_ROWS_A + 1;

// One item per band of each direction image, so kDirectionImages * bands items fill the pool.
struct ZeroJob {
  kel_com_Image* images[kDirectionImages];
  int32_t bands;
};

kel_com_Status zeroBand(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  // k / bands picks the image and k % bands its band. Band limits use 64-bit products: height 100
  // with 8 bands puts band 3 at rows 37 to 49. Images without pixels are skipped.
  const ZeroJob* z = static_cast<const ZeroJob*>(arg);
  const kel_com_Image* img = z->images[k / z->bands];
  if (img->plane[0] == NULL) return KEL_COM_OK;
  const int32_t band = k % z->bands;
  const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(band) * img->height / z->bands);
  const int32_t y1 = static_cast<int32_t>(static_cast<int64_t>(band + 1) * img->height / z->bands);
  // Byte width per row: 1 for UINT8, 2 for UINT16, 4 for the other formats.
  const size_t bytes = static_cast<size_t>(img->width) * (img->format == kU8 ? 1 : (img->format == kU16 ? 2 : 4));
  for (int32_t y = y0; y < y1; ++y) memset(rowOf(img, y), 0, bytes);
  return KEL_COM_OK;
}

// Each descriptor runs its row function once per item index through kel_com_Task_itemBatch.
#define KEL_GUIDED_STAGE_TASK(fn) {kel_com_Task_itemBatch<fn>, KEL_COM_TASK_SERIAL(fn), 1}
const kel_com_TaskDesc kSquaresTask = KEL_GUIDED_STAGE_TASK(squaresRow);
const kel_com_TaskDesc kBlockSumsTask = KEL_GUIDED_STAGE_TASK(blockSumsRow);
const kel_com_TaskDesc kOutput0Task = KEL_GUIDED_STAGE_TASK(outputRow0);
const kel_com_TaskDesc kOutputUpTask = KEL_GUIDED_STAGE_TASK(outputRowsUp);
const kel_com_TaskDesc kZeroTask = KEL_GUIDED_STAGE_TASK(zeroBand);
#undef KEL_GUIDED_STAGE_TASK

// ---------------------------------------------------------------- core helpers

kel_com_Image* cv(kel_com_GuidedFilterCore* core, int i) { return &core->view[i]; }

bool sameSize(const kel_com_Image* a, const kel_com_Image* b) {
  return a->width == b->width && a->height == b->height;
}

// Window sums of guide and square along direction dir (0 rows, 1 columns, 2
// diagonal, 3 anti-diagonal) into the core's two sums views.
kel_com_Status directionSums(kel_com_GuidedFilterCore* core, int dir, kel_com_Image* guide, kel_com_Image* square,
                             int32_t r) {
  // Both sums use the same radius and go into the shared sums views, so each direction's
  // coefficients must be computed before the next direction's sums overwrite them.
  kel_com_Image* gs = cv(core, KEL_COM_GUIDED_CORE_GUIDE_SUMS);
  kel_com_Image* qs = cv(core, KEL_COM_GUIDED_CORE_SQUARE_SUMS);
  // A scheduler that is not running is replaced by NULL for the line sums.
  kel_com_TaskScheduler* sched = running(core->scheduler) ? core->scheduler : NULL;
  kel_com_Status st;
  switch (dir) {
    case 0:
      if ((st = kel_com_LineSum_rows(gs, guide, r, sched)) != KEL_COM_OK) return st;
      return kel_com_LineSum_rows(qs, square, r, sched);
    case 1:
      if ((st = kel_com_LineSum_columns(gs, guide, r, sched)) != KEL_COM_OK) return st;
      return kel_com_LineSum_columns(qs, square, r, sched);
    default:
      if ((st = kel_com_filter::lineSumDiagonalBands(gs, guide, r, dir == 3, sched)) != KEL_COM_OK) return st;
      return kel_com_filter::lineSumDiagonalBands(qs, square, r, dir == 3, sched);
  }
}

bool coefImagesFit(const kel_com_Image* a, const kel_com_Image* b, const kel_com_Image* sums,
                   const kel_com_Image* squareSums) {
  // All four images must exist and have one size.
  return hasPixels(a) && hasPixels(b) && hasPixels(sums) && hasPixels(squareSums) && sameSize(a, b) &&
         sameSize(a, sums) && sameSize(a, squareSums);
}

const kel_com_TaskDesc kDirectionsTask = {kel_com_Task_itemBatch<kel_com_GuidedDirections_row>,
                                          KEL_COM_TASK_SERIAL(kel_com_GuidedDirections_row), 1};

// The four directions' window sums and 8-bit coefficients in one row job, the
// sums never written whole; false (nothing done) where that job does not serve
// the images, which then take the line sums and the coefficient jobs.
bool directionsFused(kel_com_GuidedFilterCore* core, kel_com_Image* guide, kel_com_Image* square, int32_t r,
                     int32_t l, float eps, kel_com_Status* st) {
  static const int kA[4] = {KEL_COM_GUIDED_CORE_ROWS_A, KEL_COM_GUIDED_CORE_COLUMNS_A,
                            KEL_COM_GUIDED_CORE_DIAGONAL_A, KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_A};
  // Only the integer pairs (UINT16 sums with INT32 squares, or bytes with UINT16 squares) and byte
  // coefficients go through the fused row job; anything else returns false before touching any
  // image.
  const bool pairs =
      (guide->format == kU16 && square->format == kI32) || (guide->format == kU8 && square->format == kU16);
  if (!pairs || !hasPixels(guide) || !hasPixels(square) || !sameSize(guide, square) || r > KEL_COM_GUIDED_MAX_RADIUS)
    return false;
  kel_com_GuidedDirectionsJob job;
  for (int dir = 0; dir < 4; ++dir) {
    job.a[dir] = cv(core, kA[dir]);
    job.b[dir] = cv(core, kA[dir] + 1);
    if (!coefImagesFit(job.a[dir], job.b[dir], guide, square) || job.a[dir]->format != kU8 ||
        job.b[dir]->format != kU8)
      return false;
  }
  kel_com_Image* sums[2] = {cv(core, KEL_COM_GUIDED_CORE_GUIDE_SUMS), cv(core, KEL_COM_GUIDED_CORE_SQUARE_SUMS)};
  for (kel_com_Image* img : sums)
    if (!hasPixels(img) || !sameSize(img, guide)) return false;
  job.guide = guide;
  job.square = square;
  job.radius = r;
  job.windowLength = l;
  job.eps = eps;
  job.shift = core->shift;
  *st = kel_com_Task_parallelFor(core->scheduler, &kDirectionsTask, &job, guide->height);
  return true;
}

kel_com_Status runCoefJob(kel_com_GuidedFilterCore* core, int task, kel_com_Image* a, kel_com_Image* b,
                          kel_com_Image* sums, kel_com_Image* squareSums, int32_t windowLength, float eps) {
  // Parallel over the rows of a; the job carries the core's shift.
  kel_com_GuidedCoefJob job = {a, b, sums, squareSums, windowLength, eps, core->shift};
  return kel_com_Task_parallelFor(core->scheduler, &kel_com_GuidedKernel_tasks[task], &job, a->height);
}

// Window sums and the second-pass coefficient kernel for the four directions,
// then the combination (steps shared by the two-pass strategies).
kel_com_Status secondPass(kel_com_GuidedFilterCore* core, kel_com_Image* outA, kel_com_Image* outB,
                          kel_com_Image* guide, kel_com_Image* square, int32_t rr, float eps) {
  // r = rr / 4 and l = (rr >> 1) | 1, which is always 2r + 1: rr 9 gives r 2 and l 5; rr 13 gives
  // r 3 and l 7.
  const int32_t r = rr >> 2, l = (rr >> 1) | 1;
  static const int kA[4] = {KEL_COM_GUIDED_CORE_ROWS_A, KEL_COM_GUIDED_CORE_COLUMNS_A,
                            KEL_COM_GUIDED_CORE_DIAGONAL_A, KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_A};
  // The guide must hold the least sizes both the line sums and the combination need.
  if (!regionServed(guide->width, guide->height, rr)) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int dir = 0; dir < 4; ++dir) {
    kel_com_Status st = directionSums(core, dir, guide, square, r);
    if (st != KEL_COM_OK) return st;
    kel_com_Image* gs = cv(core, KEL_COM_GUIDED_CORE_GUIDE_SUMS);
    kel_com_Image* qs = cv(core, KEL_COM_GUIDED_CORE_SQUARE_SUMS);
    kel_com_Image* a = cv(core, kA[dir]);
    kel_com_Image* b = cv(core, kA[dir] + 1);
    int task;
    // The second-pass kernels exist for byte coefficients over integer sums and for floats; other
    // formats end the call before any coefficients are written.
    if (gs->format == kU16 && qs->format == kI32 && a->format == kU8)
      task = KEL_COM_GUIDED_COEF8_SECOND;
    else if (gs->format == kF && qs->format == kF && a->format == kF)
      task = KEL_COM_GUIDED_COEF_FLOAT_SECOND;
    else
      return KEL_COM_ERROR_UNSUPPORTED;
    if ((st = runCoefJob(core, task, a, b, gs, qs, l, eps)) != KEL_COM_OK) return st;
  }
  return kel_com_GuidedFilterCore_combineDirections(
      core, outA, outB, cv(core, KEL_COM_GUIDED_CORE_ROWS_A), cv(core, KEL_COM_GUIDED_CORE_ROWS_B),
      cv(core, KEL_COM_GUIDED_CORE_COLUMNS_A), cv(core, KEL_COM_GUIDED_CORE_COLUMNS_B),
      cv(core, KEL_COM_GUIDED_CORE_DIAGONAL_A), cv(core, KEL_COM_GUIDED_CORE_DIAGONAL_B),
      cv(core, KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_A), cv(core, KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_B), l);
}

// ------------------------------------------------------------ outer entries

enum Strategy { kApply, kBox, kTwoPass, kFilterGuide, kFromGuide, kPrefiltered };

// Luma view of a whole image: plane 0 of the YUV formats of the classes, the
// image itself for UINT8, UINT16 and FLOAT.
kel_com_Status lumaView(kel_com_Image* view, kel_com_Image* img) {
  // The plain formats view the whole image; YUV formats of a known class view their luma plane;
  // other formats are refused.
  switch (img->format) {
    case KEL_COM_PF_UINT8:
    case KEL_COM_PF_UINT16:
    case KEL_COM_PF_FLOAT:
      return kel_com_Image_viewRect(view, img, 0, 0, img->width, img->height);
    default:
      if (classOf(img->format) == KEL_COM_GUIDED_CLASS_NONE) return KEL_COM_ERROR_UNSUPPORTED;
      return kel_com_Image_viewLuma(view, img, 0, 0, img->width, img->height);
  }
}

// gate, when given, runs before the first write to dst; its failure ends the
// call with nothing written.
kel_com_Status runEntry(kel_com_GuidedFilter* gf, kel_com_Image* dst, kel_com_Image* src, int32_t radius, float eps1,
                        float eps2, Strategy strategy, kel_com_Status (*gate)(void*) = NULL, void* gateUser = NULL) {
  // In apply order the class check runs before the radius and region checks, so a class mismatch
  // there reports a bad state before a bad argument; the other strategies check radius and region
  // first.
  if (gf == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool applyOrder = strategy == kApply;
  auto classes = [&]() -> kel_com_Status {
    if (dst != NULL && classOf(dst->format) != gf->elementClass) return KEL_COM_ERROR_BAD_STATE;
    if (classOf(src->format) != gf->elementClass) return KEL_COM_ERROR_BAD_STATE;
    return KEL_COM_OK;
  };
  kel_com_Status st;
  if (applyOrder && (st = classes()) != KEL_COM_OK) return st;
  const bool twoEps = strategy == kTwoPass || strategy == kPrefiltered;
  // The region must be non-empty and the radius within the kernels' maximum.
  if (radius > KEL_COM_GUIDED_MAX_RADIUS || gf->region.x0 >= gf->region.x1 || gf->region.y0 >= gf->region.y1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!applyOrder) {
    if ((st = classes()) != KEL_COM_OK) return st;
    // kFromGuide skips the range check because it reuses the views the previous call left.
    if (strategy != kFromGuide && (src->format < 1 || src->format > 64)) return KEL_COM_ERROR_UNSUPPORTED;
  }
  // A scheduler that is not running would run no row and report success.
  if (!running(gf->scheduler)) return KEL_COM_ERROR_BAD_STATE;
  // eps2 is checked only by the two strategies that use it.
  if (epsRefused(eps1) || (twoEps && epsRefused(eps2))) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The prefiltered strategy smooths the reduced squares, which exist only at shift 1 or 2.
  if (strategy == kPrefiltered && gf->config.shift == 0) return KEL_COM_ERROR_UNSUPPORTED;

  if (strategy == kFromGuide) {
    // Works on the views and reduced images the previous call left.
    if (!hasPixels(&gf->srcRegion) || !hasPixels(&gf->dstRegion) || !hasPixels(&gf->reducedGuideView))
      return KEL_COM_ERROR_BAD_STATE;
  } else {
    if ((st = lumaView(&gf->srcLuma, src)) != KEL_COM_OK) return st;
    // A NULL dst filters in place: the output views are cut from src's luma.
    if ((st = lumaView(&gf->dstLuma, dst != NULL ? dst : src)) != KEL_COM_OK) return st;
    if ((st = kel_com_GuidedFilter_viewRegion(gf, &gf->dstLuma, &gf->srcLuma)) != KEL_COM_OK) return st;
  }
  // Radius below 2 or eps within 1e-12 of zero copies the region unchanged; with dst NULL the
  // source already holds that result.
  if (radius < 2 || epsCopies(eps1) || (twoEps && epsCopies(eps2))) {
    if (gate != NULL && (st = gate(gateUser)) != KEL_COM_OK) return st;
    return dst != NULL ? kel_com_Image_copy(&gf->dstRegion, &gf->srcRegion) : KEL_COM_OK;
  }

  // Radius in reduced pixels, forced odd: 10 at shift 2 gives 2 | 1 = 3; 8 at shift 0 gives 9.
  const int32_t rr = (radius >> gf->config.shift) | 1;
  kel_com_Image* ga = &gf->reducedAView;
  kel_com_Image* gb = &gf->reducedBView;
  kel_com_Image* gg = &gf->reducedGuideView;
  kel_com_Image* gq = &gf->reducedSquareView;
  // The box strategy computes area sums instead of line sums and has no such minimum.
  if (strategy != kBox && !regionServed(gg->width, gg->height, rr)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Rebuilds the reduced guide and squares from the source region; kFromGuide reuses those left by
  // the previous call.
  if (strategy != kFromGuide && (st = kel_com_GuidedFilter_reduceGuide(gf, gg, gq, &gf->srcRegion)) != KEL_COM_OK)
    return st;
  kel_com_GuidedFilterCore* core = &gf->core;
  switch (strategy) {
    case kApply: st = kel_com_GuidedFilterCore_computeCoefficients(core, ga, gb, gg, gq, rr, eps1); break;
    case kBox: st = kel_com_GuidedFilterCore_computeBoxCoefficients(core, ga, gb, gg, gq, rr, eps1); break;
    case kTwoPass: st = kel_com_GuidedFilterCore_computeTwoPass(core, ga, gb, gg, gq, rr, eps1, eps2); break;
    // kFilterGuide only filters the reduced guide: it writes no output and never runs the gate.
    case kFilterGuide: return kel_com_GuidedFilterCore_computeAndApplyToGuide(core, ga, gb, gg, gq, rr, eps1);
    case kFromGuide: st = kel_com_GuidedFilterCore_computeSecondPass(core, ga, gb, gg, gq, rr, eps1); break;
    case kPrefiltered: st = kel_com_GuidedFilterCore_computePrefiltered(core, ga, gb, gg, gq, rr, eps1, eps2); break;
  }
  if (st != KEL_COM_OK) return st;
  // The gate runs after the coefficients exist and before the first output write, so its failure
  // leaves dst as it was.
  if (gate != NULL && (st = gate(gateUser)) != KEL_COM_OK) return st;
  return kel_com_GuidedFilter_writeOutput(gf, &gf->dstRegion, &gf->srcRegion, ga, gb);
}

}  // namespace

extern "C" {

// ------------------------------------------------------------------ config

kel_com_Status kel_com_GuidedFilterConfig_init(kel_com_GuidedFilterConfig* config) {
  if (config == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Defaults to shift 2, reduction in 4 x 4 blocks, which only the 8-bit class allows.
  config->kind = 0;
  config->shift = 2;
  return KEL_COM_OK;
}

int32_t kel_com_GuidedFilterCore_getWorkSize(int32_t width, int32_t height, int32_t format) {
  // Sums the sizes of all core images at their class formats, the row scratch counted as a single
  // row; -1 for an unknown class, negative sides or a total above INT32_MAX.
  const int32_t cls = classOf(format);
  if (cls == KEL_COM_GUIDED_CLASS_NONE || width < 0 || height < 0) return -1;
  kel_com_PixelFormat f[KEL_COM_GUIDED_CORE_IMAGES];
  coreFormats(cls, f);
  int64_t total = 0;
  for (int i = 0; i < KEL_COM_GUIDED_CORE_IMAGES; ++i)
    total += kel_com_PixelFormat_getSize(width, i == KEL_COM_GUIDED_CORE_ROW_SCRATCH16 ? 1 : height, f[i],
                                         KEL_COM_SIZE_TOTAL);
  return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

int32_t kel_com_GuidedFilter_getWorkSize(int32_t width, int32_t height, int32_t format,
                                         const kel_com_GuidedFilterConfig* config) {
  // The core is sized at the reduced sides, plus the four reduced images at the formats the class
  // and shift select.
  if (config == NULL || width < 0 || height < 0) return -1;
  const int32_t cls = classOf(format);
  if (cls == KEL_COM_GUIDED_CLASS_NONE || config->shift > 2 || !shiftAllowed(cls, config->shift)) return -1;
  const int32_t w = reducedSide(width, config->shift), h = reducedSide(height, config->shift);
  const int32_t core = kel_com_GuidedFilterCore_getWorkSize(w, h, format);
  if (core < 0) return -1;
  kel_com_PixelFormat f[4];
  reducedFormats(cls, config->shift, f);
  int64_t total = core;
  for (int i = 0; i < 4; ++i) total += kel_com_PixelFormat_getSize(w, h, f[i], KEL_COM_SIZE_TOTAL);
  return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

// ------------------------------------------------------------------ core

kel_com_Status kel_com_GuidedFilterCore_init(kel_com_GuidedFilterCore* core, kel_com_MemCtx* ctx) {
  if (core == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroes the record, including scheduler, region and shift, before giving each image and view
  // the context.
  memset(static_cast<void*>(core), 0, sizeof(*core));
  core->ctx = ctx;
  for (int i = 0; i < KEL_COM_GUIDED_CORE_IMAGES; ++i) {
    kel_com_Image_init(&core->image[i], ctx);
    kel_com_Image_init(&core->view[i], ctx);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_GuidedFilterCore_release(kel_com_GuidedFilterCore* core) {
  if (core == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  // Each view is reset before the image it shows.
  for (int i = 0; i < KEL_COM_GUIDED_CORE_IMAGES; ++i) {
    st |= resetImage(&core->view[i]);
    st |= resetImage(&core->image[i]);
  }
  core->width = core->height = 0;
  memset(&core->region, 0, sizeof(core->region));
  core->shift = 0;
  return st;
}

kel_com_Status kel_com_GuidedFilterCore_destroy(kel_com_GuidedFilterCore* core) {
  return releaseAndZero(core, kel_com_GuidedFilterCore_release);
}

kel_com_Status kel_com_GuidedFilterCore_setScheduler(kel_com_GuidedFilterCore* core,
                                                     kel_com_TaskScheduler* scheduler) {
  if (core == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Only stored; calls that pass it on check whether it is running.
  core->scheduler = scheduler;
  return KEL_COM_OK;
}

kel_com_Status kel_com_GuidedFilterCore_setRegion(kel_com_GuidedFilterCore* core, const kel_com_Rect* region) {
  if (core == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A NULL region becomes the empty rectangle at the origin.
  if (region != NULL)
    core->region = *region;
  else
    memset(&core->region, 0, sizeof(core->region));
  return KEL_COM_OK;
}

kel_com_Status kel_com_GuidedFilterCore_setShift(kel_com_GuidedFilterCore* core, uint8_t shift) {
  // Shifts above 2 are refused here too, matching what the reduction stages serve.
  if (core == NULL || shift > 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  core->shift = shift;
  return KEL_COM_OK;
}

kel_com_Status kel_com_GuidedFilterCore_allocate(kel_com_GuidedFilterCore* core, int32_t width, int32_t height,
                                                 int32_t format) {
  if (core == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Releases any earlier images first; the sides are recorded even when the format is then
  // refused.
  kel_com_Status st = kel_com_GuidedFilterCore_release(core);
  if (st != KEL_COM_OK) return st;
  core->width = width;
  core->height = height;
  const int32_t cls = classOf(format);
  if (cls == KEL_COM_GUIDED_CLASS_NONE) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_PixelFormat f[KEL_COM_GUIDED_CORE_IMAGES];
  coreFormats(cls, f);
  // The direction images first, zero-filled, then the sums and the scratches.
  static const int kOrder[KEL_COM_GUIDED_CORE_IMAGES] = {
      KEL_COM_GUIDED_CORE_ROWS_A,      KEL_COM_GUIDED_CORE_ROWS_B,          KEL_COM_GUIDED_CORE_COLUMNS_A,
      KEL_COM_GUIDED_CORE_COLUMNS_B,   KEL_COM_GUIDED_CORE_DIAGONAL_A,      KEL_COM_GUIDED_CORE_DIAGONAL_B,
      KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_A, KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_B, KEL_COM_GUIDED_CORE_SPARE_SUMS,
      KEL_COM_GUIDED_CORE_GUIDE_SUMS,  KEL_COM_GUIDED_CORE_SQUARE_SUMS,     KEL_COM_GUIDED_CORE_SCRATCH8,
      KEL_COM_GUIDED_CORE_SCRATCH32,   KEL_COM_GUIDED_CORE_ROW_SCRATCH16};
  for (int n = 0; n < KEL_COM_GUIDED_CORE_IMAGES; ++n) {
    const int i = kOrder[n];
    const int32_t h = i == KEL_COM_GUIDED_CORE_ROW_SCRATCH16 ? 1 : height;
    // The row scratch is one row high; every other image has the full reduced height.
    if ((st = kel_com_Image_create(&core->image[i], width, h, NULL, f[i])) != KEL_COM_OK) return st;
  }
  // The direction images start at zero (0.0f is all zero bits too).
  ZeroJob zero;
  // Short images take one band per direction image, others eight.
  zero.bands = height < 8 ? 1 : 8;
  for (int k = 0; k < kDirectionImages; ++k) zero.images[k] = &core->image[KEL_COM_GUIDED_CORE_ROWS_A + k];
  // The zero job passes NULL when the scheduler is not running.
  kel_com_TaskScheduler* sched = running(core->scheduler) ? core->scheduler : NULL;
  return kel_com_Task_parallelFor(sched, &kZeroTask, &zero, kDirectionImages * zero.bands);
}

kel_com_Status kel_com_GuidedFilterCore_viewRegion(kel_com_GuidedFilterCore* core) {
  if (core == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect& r = core->region;
  for (int i = 0; i < KEL_COM_GUIDED_CORE_IMAGES; ++i) {
    const bool oneRow = i == KEL_COM_GUIDED_CORE_ROW_SCRATCH16;
    // Every core image is viewed at the region, except the row scratch, which stays row 0 with
    // height 1.
    const kel_com_Status st = kel_com_Image_viewRect(&core->view[i], &core->image[i], r.x0, oneRow ? 0 : r.y0,
                                                     r.x1 - r.x0, oneRow ? 1 : r.y1 - r.y0);
    if (st != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_GuidedFilterCore_directionCoefficients(kel_com_GuidedFilterCore* core, kel_com_Image* a,
                                                             kel_com_Image* b, kel_com_Image* sums,
                                                             kel_com_Image* squareSums, int32_t windowLength,
                                                             float eps) {
  if (anyNull(core, a, b, sums, squareSums)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // windowLength is the sample count per window the kernels divide by, so it must be at least 1.
  if (!coefImagesFit(a, b, sums, squareSums) || windowLength < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t sf = sums->format, qf = squareSums->format, af = a->format;
  if (b->format != af) return KEL_COM_ERROR_UNSUPPORTED;
  int task;
  // The kernel follows the sums' formats: float sums need float coefficients, INT32 sums need
  // bytes, and UINT16 sums with INT32 squares pick the byte or 16-bit kernel by a's format.
  if (sf == kF && qf == kF) {
    if (af != kF) return KEL_COM_ERROR_UNSUPPORTED;  // the kernel writes floats
    task = KEL_COM_GUIDED_COEF_FLOAT;
  } else if (sf == kI32 && qf == kI32) {
    if (af != kU8) return KEL_COM_ERROR_UNSUPPORTED;  // the kernel writes bytes
    task = KEL_COM_GUIDED_COEF_SUMS32;
  } else if (sf == kU16 && qf == kI32) {
    if (af == kU8)
      task = KEL_COM_GUIDED_COEF8;
    else if (af == kU16)
      task = KEL_COM_GUIDED_COEF16;
    else
      return KEL_COM_OK;
  } else {
    return KEL_COM_ERROR_UNSUPPORTED;
  }
  return runCoefJob(core, task, a, b, sums, squareSums, windowLength, eps);
}

kel_com_Status kel_com_GuidedFilterCore_combineDirections(
    kel_com_GuidedFilterCore* core, kel_com_Image* outA, kel_com_Image* outB, kel_com_Image* rowsA,
    kel_com_Image* rowsB, kel_com_Image* columnsA, kel_com_Image* columnsB, kel_com_Image* diagonalA,
    kel_com_Image* diagonalB, kel_com_Image* antiDiagonalA, kel_com_Image* antiDiagonalB, int32_t windowLength) {
  kel_com_Image* all[10] = {outA, outB, rowsA, rowsB, columnsA, columnsB, diagonalA, diagonalB, antiDiagonalA,
                            antiDiagonalB};
  if (core == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (kel_com_Image* img : all)
    if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  int task;
  // The combine kernel follows outA's format, and every input must share it.
  switch (outA->format) {
    case KEL_COM_PF_UINT8: task = KEL_COM_GUIDED_COMBINE8; break;
    case KEL_COM_PF_UINT16: task = KEL_COM_GUIDED_COMBINE16; break;
    case KEL_COM_PF_FLOAT: task = KEL_COM_GUIDED_COMBINE_FLOAT; break;
    default: return KEL_COM_OK;
  }
  // r is the window's half length: a window of 5 gives r 2.
  const int32_t r = windowLength >> 1, w = outA->width, h = outA->height;
  for (kel_com_Image* img : all)
    if (!hasPixels(img) || img->format != outA->format || !sameSize(img, outA)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The three column sections and the border bands need 2R columns and rows.
  if (windowLength < 1 || w < 2 * r || h < 2 * r) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_GuidedCombineJob job = {outA,      outB,      rowsA,         rowsB,         columnsA, columnsB,
                                  diagonalA, diagonalB, antiDiagonalA, antiDiagonalB, windowLength};
  // The r top and r bottom rows are combined here in order, with flags for which side the window
  // is cut at; the h - 2r middle rows run as parallel items.
  for (int32_t y = 0; y < r; ++y) kel_com_GuidedCombine_row(&job, y, false, true, KEL_COM_GUIDED_ESTIMATE);
  for (int32_t y = h - r; y < h; ++y) kel_com_GuidedCombine_row(&job, y, true, false, KEL_COM_GUIDED_ESTIMATE);
  return kel_com_Task_parallelFor(core->scheduler, &kel_com_GuidedKernel_tasks[task], &job, h - 2 * r);
}

kel_com_Status kel_com_GuidedFilterCore_computeCoefficients(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                           kel_com_Image* outB, kel_com_Image* guide,
                                                           kel_com_Image* square, int32_t rr, float eps) {
  if (anyNull(core, outA, outB, guide, square)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The check uses the core's region sides, and views are rebuilt from that region before any sums
  // are taken.
  if (rr < 1 || !regionServed(core->region.x1 - core->region.x0, core->region.y1 - core->region.y0, rr))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_com_GuidedFilterCore_viewRegion(core);
  if (st != KEL_COM_OK) return st;
  const int32_t r = rr >> 2, l = (rr >> 1) | 1;
  static const int kA[4] = {KEL_COM_GUIDED_CORE_ROWS_A, KEL_COM_GUIDED_CORE_COLUMNS_A,
                            KEL_COM_GUIDED_CORE_DIAGONAL_A, KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_A};
  // The fused row job is tried first; on false, each direction takes its line sums and coefficient
  // job, then all four are combined.
  if (directionsFused(core, guide, square, r, l, eps, &st)) {
    if (st != KEL_COM_OK) return st;
  } else {
    for (int dir = 0; dir < 4; ++dir) {
      if ((st = directionSums(core, dir, guide, square, r)) != KEL_COM_OK) return st;
      st = kel_com_GuidedFilterCore_directionCoefficients(core, cv(core, kA[dir]), cv(core, kA[dir] + 1),
                                                          cv(core, KEL_COM_GUIDED_CORE_GUIDE_SUMS),
                                                          cv(core, KEL_COM_GUIDED_CORE_SQUARE_SUMS), l, eps);
      if (st != KEL_COM_OK) return st;
    }
  }
  return kel_com_GuidedFilterCore_combineDirections(
      core, outA, outB, cv(core, KEL_COM_GUIDED_CORE_ROWS_A), cv(core, KEL_COM_GUIDED_CORE_ROWS_B),
      cv(core, KEL_COM_GUIDED_CORE_COLUMNS_A), cv(core, KEL_COM_GUIDED_CORE_COLUMNS_B),
      cv(core, KEL_COM_GUIDED_CORE_DIAGONAL_A), cv(core, KEL_COM_GUIDED_CORE_DIAGONAL_B),
      cv(core, KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_A), cv(core, KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_B), l);
}

kel_com_Status kel_com_GuidedFilterCore_computeFourDirections(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                             kel_com_Image* outB, kel_com_Image* guide,
                                                             kel_com_Image* square, int32_t rr, float eps) {
  // The same computation under another name.
  return kel_com_GuidedFilterCore_computeCoefficients(core, outA, outB, guide, square, rr, eps);
}

kel_com_Status kel_com_GuidedFilterCore_computeBoxCoefficients(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                              kel_com_Image* outB, kel_com_Image* guide,
                                                              kel_com_Image* square, int32_t rr, float eps) {
  if (anyNull(core, outA, outB, guide, square)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The box means of a and b exist for bytes only.
  if (outA->format != kU8 || outB->format != kU8 || core->image[KEL_COM_GUIDED_CORE_ROWS_A].format != kU8)
    return KEL_COM_ERROR_UNSUPPORTED;
  if (rr < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_com_GuidedFilterCore_viewRegion(core);
  if (st != KEL_COM_OK) return st;
  kel_com_Image* spare = cv(core, KEL_COM_GUIDED_CORE_SPARE_SUMS);
  kel_com_Image* squareSums = cv(core, KEL_COM_GUIDED_CORE_SQUARE_SUMS);
  kel_com_Image* tmp32 = cv(core, KEL_COM_GUIDED_CORE_SCRATCH32);
  // Area sums of guide and squares over an rr x rr window (radius rr / 2) go into the spare and
  // square sums, with SCRATCH32 as the intermediate.
  if ((st = kel_com_LineSum_area(spare, guide, tmp32, rr >> 1, NULL)) != KEL_COM_OK) return st;
  if ((st = kel_com_LineSum_area(squareSums, square, tmp32, rr >> 1, NULL)) != KEL_COM_OK) return st;
  kel_com_Image* ra = cv(core, KEL_COM_GUIDED_CORE_ROWS_A);
  kel_com_Image* rb = cv(core, KEL_COM_GUIDED_CORE_ROWS_B);
  // The coefficient kernel divides by rr * rr, the number of samples in the box; the rows images
  // take the coefficients.
  if ((st = kel_com_GuidedFilterCore_directionCoefficients(core, ra, rb, spare, squareSums, rr * rr, eps)) !=
      KEL_COM_OK)
    return st;
  kel_com_Image* tmp8 = cv(core, KEL_COM_GUIDED_CORE_SCRATCH8);
  kel_com_Image* acc = cv(core, KEL_COM_GUIDED_CORE_ROW_SCRATCH16);
  // a and b are each averaged over the same rr x rr box into the outputs, through the byte scratch
  // and the one-row UINT16 accumulator.
  if ((st = kel_com_LineSum_areaMean8(outA, ra, tmp8, acc, rr, rr, core->scheduler)) != KEL_COM_OK) return st;
  return kel_com_LineSum_areaMean8(outB, rb, tmp8, acc, rr, rr, core->scheduler);
}

kel_com_Status kel_com_GuidedFilterCore_applyToGuide(kel_com_GuidedFilterCore* core, kel_com_Image* guide,
                                                    kel_com_Image* square, kel_com_Image* a, kel_com_Image* b) {
  if (anyNull(core, guide, square, a, b)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!coefImagesFit(a, b, guide, square)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t gf = guide->format, qf = square->format;
  int task;
  // Integer classes take byte coefficients; the float class takes float ones.
  kel_com_PixelFormat coef = kU8;
  if (gf == kU8 && qf == kU16) {
    task = KEL_COM_GUIDED_RESUM8;
  } else if (gf == kU16 && qf == kI32) {
    task = KEL_COM_GUIDED_RESUM16;
  } else if (gf == kF && qf == kF) {
    task = KEL_COM_GUIDED_RESUM_FLOAT;
    coef = kF;
  } else {
    return KEL_COM_ERROR_UNSUPPORTED;
  }
  if (a->format != coef || b->format != coef) return KEL_COM_ERROR_UNSUPPORTED;
  // The job carries the core's shift along with the square, guide and coefficient images.
  kel_com_GuidedResumJob job = {square, guide, a, b, core->shift};
  return kel_com_Task_parallelFor(core->scheduler, &kel_com_GuidedKernel_tasks[task], &job, guide->height);
}

kel_com_Status kel_com_GuidedFilterCore_computeAndApplyToGuide(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                              kel_com_Image* outB, kel_com_Image* guide,
                                                              kel_com_Image* square, int32_t rr, float eps) {
  // The one-pass coefficients come first; the resum job then runs over guide and square with them,
  // so a following pass reads whatever those images then hold.
  kel_com_Status st = kel_com_GuidedFilterCore_computeCoefficients(core, outA, outB, guide, square, rr, eps);
  if (st != KEL_COM_OK) return st;
  return kel_com_GuidedFilterCore_applyToGuide(core, guide, square, outA, outB);
}

kel_com_Status kel_com_GuidedFilterCore_computeTwoPass(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                      kel_com_Image* outB, kel_com_Image* guide,
                                                      kel_com_Image* square, int32_t rr, float eps1, float eps2) {
  // eps1 applies to the first pass and eps2 to the second, whose coefficients replace the first
  // pass's in outA and outB.
  kel_com_Status st = kel_com_GuidedFilterCore_computeAndApplyToGuide(core, outA, outB, guide, square, rr, eps1);
  if (st != KEL_COM_OK) return st;
  return secondPass(core, outA, outB, guide, square, rr, eps2);
}

kel_com_Status kel_com_GuidedFilterCore_computeSecondPass(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                         kel_com_Image* outB, kel_com_Image* guide,
                                                         kel_com_Image* square, int32_t rr, float eps) {
  if (anyNull(core, outA, outB, guide, square)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Uses the reduced guide and squares as they stand, with no region views rebuilt and no
  // reduction.
  return secondPass(core, outA, outB, guide, square, rr, eps);
}

kel_com_Status kel_com_GuidedFilterCore_computePrefiltered(kel_com_GuidedFilterCore* core, kel_com_Image* outA,
                                                          kel_com_Image* outB, kel_com_Image* guide,
                                                          kel_com_Image* square, int32_t rr, float eps1,
                                                          float eps2) {
  if (anyNull(core, outA, outB, guide, square)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (core->shift == 0) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = kel_com_GuidedFilterCore_viewRegion(core);
  if (st != KEL_COM_OK) return st;
  // Views are rebuilt before the square-smoothing job, and guide and square must match in size.
  if (!hasPixels(guide) || !hasPixels(square) || !sameSize(guide, square)) return KEL_COM_ERROR_BAD_ARGUMENT;
  int task;
  if (guide->format == kU16 && square->format == kI32)
    task = KEL_COM_GUIDED_SQUARE_SMOOTH16;
  else if (guide->format == kU8 && square->format == kU16)
    task = KEL_COM_GUIDED_SQUARE_SMOOTH8;
  else
    return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_GuidedSquareSmoothJob job;
  // Fields the job does not set start at zero.
  memset(&job, 0, sizeof(job));
  job.square = square;
  job.guide = guide;
  job.shift = core->shift;
  job.eps = eps1;
  if ((st = kel_com_Task_parallelFor(core->scheduler, &kel_com_GuidedKernel_tasks[task], &job, 4)) != KEL_COM_OK)
    return st;
  // eps1 goes to the smoothing job and eps2 to the second pass.
  return secondPass(core, outA, outB, guide, square, rr, eps2);
}

kel_com_Status kel_com_GuidedFilterCore_computeBlockCoefficients(kel_com_GuidedFilterCore* core, kel_com_Image* a,
                                                                kel_com_Image* b, kel_com_Image* sums,
                                                                kel_com_Image* squareSums, float eps) {
  if (anyNull(core, a, b, sums, squareSums)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Block coefficients need a reduced guide, so shift 0 is refused.
  if (core->shift == 0) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = kel_com_GuidedFilterCore_viewRegion(core);
  if (st != KEL_COM_OK) return st;
  if (!coefImagesFit(a, b, sums, squareSums)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (a->format != kU8 || b->format != kU8 || sums->format != kU16 || squareSums->format != kI32)
    return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_GuidedBlockCoefJob job = {a, b, sums, squareSums, eps, core->shift};
  return kel_com_Task_parallelFor(core->scheduler, &kel_com_GuidedKernel_tasks[KEL_COM_GUIDED_BLOCK_COEF], &job,
                                  a->height);
}

// ------------------------------------------------------------------ object

kel_com_Status kel_com_GuidedFilter_init(kel_com_GuidedFilter* gf, kel_com_MemCtx* ctx) {
  if (gf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroes the record, then gives the core, every image and every view the context.
  memset(static_cast<void*>(gf), 0, sizeof(*gf));
  gf->ctx = ctx;
  kel_com_GuidedFilterCore_init(&gf->core, ctx);
  kel_com_Image* images[] = {&gf->dstLuma,      &gf->srcLuma,     &gf->reducedA,         &gf->reducedB,
                             &gf->reducedGuide, &gf->reducedSquare, &gf->srcRegion,      &gf->dstRegion,
                             &gf->reducedAView, &gf->reducedBView, &gf->reducedGuideView, &gf->reducedSquareView};
  for (kel_com_Image* img : images) kel_com_Image_init(img, ctx);
  return KEL_COM_OK;
}

kel_com_Status kel_com_GuidedFilter_release(kel_com_GuidedFilter* gf) {
  if (gf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_com_GuidedFilterCore_release(&gf->core);
  kel_com_Image* images[] = {&gf->dstLuma,      &gf->srcLuma,     &gf->srcRegion,        &gf->dstRegion,
                             &gf->reducedAView, &gf->reducedBView, &gf->reducedGuideView, &gf->reducedSquareView,
                             &gf->reducedA,     &gf->reducedB,     &gf->reducedGuide,     &gf->reducedSquare};
  for (kel_com_Image* img : images) st |= resetImage(img);  // views before what they show
  gf->width = gf->height = 0;
  memset(&gf->region, 0, sizeof(gf->region));
  memset(&gf->reducedRegion, 0, sizeof(gf->reducedRegion));
  // Zeroing the config sets the shift back to 0, so configure must run again before the reduced
  // stages.
  memset(&gf->config, 0, sizeof(gf->config));
  return st;
}

kel_com_Status kel_com_GuidedFilter_destroy(kel_com_GuidedFilter* gf) {
  return releaseAndZero(gf, kel_com_GuidedFilter_release);
}

kel_com_Status kel_com_GuidedFilter_setScheduler(kel_com_GuidedFilter* gf, kel_com_TaskScheduler* scheduler) {
  if (gf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  gf->scheduler = scheduler;
  return kel_com_GuidedFilterCore_setScheduler(&gf->core, scheduler);
}

kel_com_Status kel_com_GuidedFilter_setRect(kel_com_GuidedFilter* gf, const kel_com_Rect* rect) {
  if (gf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (rect == NULL) {
    memset(&gf->region, 0, sizeof(gf->region));
    memset(&gf->reducedRegion, 0, sizeof(gf->reducedRegion));
    return kel_com_GuidedFilterCore_setRegion(&gf->core, NULL);
  }
  // The rectangle is widened to whole blocks: at shift 2, x0 5 and x1 18 become 4 and 20, with x1
  // clamped to the width. The reduced region is then 1 to 5. The 64-bit rounding keeps an x1 near
  // INT32_MAX from overflowing.
  const int32_t s = gf->config.shift, mask = (1 << s) - 1;
  kel_com_Rect r;
  r.x0 = rect->x0 & ~mask;
  r.y0 = rect->y0 & ~mask;
  const int64_t x1 = (static_cast<int64_t>(rect->x1) + mask) & ~static_cast<int64_t>(mask);
  const int64_t y1 = (static_cast<int64_t>(rect->y1) + mask) & ~static_cast<int64_t>(mask);
  r.x1 = static_cast<int32_t>(x1 < gf->width ? x1 : gf->width);
  r.y1 = static_cast<int32_t>(y1 < gf->height ? y1 : gf->height);
  gf->region = r;
  gf->reducedRegion.x0 = r.x0 >> s;
  gf->reducedRegion.y0 = r.y0 >> s;
  // Dividing a clamped edge truncates: width 19 at shift 2 gives a reduced x1 of 4.
  gf->reducedRegion.x1 = r.x1 >> s;
  gf->reducedRegion.y1 = r.y1 >> s;
  return kel_com_GuidedFilterCore_setRegion(&gf->core, &gf->reducedRegion);
}

kel_com_Status kel_com_GuidedFilter_configure(kel_com_GuidedFilter* gf, int32_t width, int32_t height,
                                              int32_t format, const kel_com_GuidedFilterConfig* config) {
  if (gf == NULL || config == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Shifts of 32 and more would be undefined, and above 2 nothing serves them.
  if (config->shift > 2 || width < 0 || height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_com_GuidedFilter_release(gf);
  if (st != KEL_COM_OK) return st;
  gf->width = width;
  gf->height = height;
  gf->elementClass = classOf(format);
  // Images use reducedSide (101 at shift 2 gives 26), while the reduced region below uses the
  // plain shift (25), so the region lies inside the images.
  const int32_t s = config->shift, w = reducedSide(width, s), h = reducedSide(height, s);
  if ((st = kel_com_GuidedFilterCore_allocate(&gf->core, w, h, format)) != KEL_COM_OK) return st;
  if (!shiftAllowed(gf->elementClass, s)) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_PixelFormat f[4];
  reducedFormats(gf->elementClass, s, f);
  kel_com_Image* reduced[4] = {&gf->reducedGuide, &gf->reducedSquare, &gf->reducedA, &gf->reducedB};
  for (int i = 0; i < 4; ++i)
    if ((st = kel_com_Image_create(reduced[i], w, h, NULL, f[i])) != KEL_COM_OK) return st;
  // The config is stored only after every reduced image exists, and the core's shift follows it.
  gf->config = *config;
  kel_com_GuidedFilterCore_setShift(&gf->core, config->shift);
  const kel_com_Rect whole = {0, 0, width, height};
  gf->region = whole;
  const kel_com_Rect reducedWhole = {0, 0, width >> s, height >> s};
  gf->reducedRegion = reducedWhole;
  return kel_com_GuidedFilterCore_setRegion(&gf->core, &gf->reducedRegion);
}

kel_com_Status kel_com_GuidedFilter_viewRegion(kel_com_GuidedFilter* gf, kel_com_Image* dstLuma,
                                               kel_com_Image* srcLuma) {
  // The full-resolution views use region and the reduced views reducedRegion, so the region must
  // have been set to match the images.
  if (gf == NULL || dstLuma == NULL || srcLuma == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect& r = gf->region;
  const kel_com_Rect& q = gf->reducedRegion;
  kel_com_Status st;
  if ((st = kel_com_Image_viewRect(&gf->srcRegion, srcLuma, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0)) != KEL_COM_OK)
    return st;
  if ((st = kel_com_Image_viewRect(&gf->dstRegion, dstLuma, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0)) != KEL_COM_OK)
    return st;
  kel_com_Image* views[4] = {&gf->reducedAView, &gf->reducedBView, &gf->reducedGuideView, &gf->reducedSquareView};
  kel_com_Image* images[4] = {&gf->reducedA, &gf->reducedB, &gf->reducedGuide, &gf->reducedSquare};
  for (int i = 0; i < 4; ++i)
    if ((st = kel_com_Image_viewRect(views[i], images[i], q.x0, q.y0, q.x1 - q.x0, q.y1 - q.y0)) != KEL_COM_OK)
      return st;
  return KEL_COM_OK;
}

kel_com_Status kel_com_GuidedFilter_reduceGuide(kel_com_GuidedFilter* gf, kel_com_Image* reducedGuide,
                                                kel_com_Image* reducedSquare, kel_com_Image* srcRegion) {
  if (gf == NULL || reducedGuide == NULL || reducedSquare == NULL || srcRegion == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t s = gf->config.shift;
  if (s > 2) return KEL_COM_ERROR_UNSUPPORTED;
  if (!hasPixels(srcRegion) || !hasPixels(reducedGuide) || !sameSize(reducedGuide, reducedSquare))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The job reads srcRegion and writes reducedGuide and, through a, reducedSquare.
  StageJob job = {reducedGuide, srcRegion, reducedSquare, NULL, s};
  if (s == 0) {
    // The squares are twice as wide as the samples (FLOAT: as wide).
    const int32_t sf = srcRegion->format, qf = reducedSquare->format;
    // At shift 0 the guide is a copy of the region, and the squares come in the widened format of
    // its element.
    if (!sameSize(reducedGuide, srcRegion) ||
        !((sf == kU8 && qf == kU16) || (sf == kU16 && qf == kI32) || (sf == kF && qf == kF)))
      return KEL_COM_ERROR_BAD_ARGUMENT;
    const kel_com_Status copied = kel_com_Image_copy(reducedGuide, srcRegion);
    // The squares are computed even if the copy fails; the two statuses are ORed.
    return copied | kel_com_Task_parallelFor(gf->scheduler, &kSquaresTask, &job, srcRegion->height);
  }
  // Every block read lies inside the source region.
  if (srcRegion->format != kU8 || reducedGuide->format != kU16 || reducedSquare->format != kI32 ||
      (static_cast<int64_t>(reducedGuide->width) << s) > srcRegion->width ||
      (static_cast<int64_t>(reducedGuide->height) << s) > srcRegion->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_com_Task_parallelFor(gf->scheduler, &kBlockSumsTask, &job, reducedGuide->height);
}

kel_com_Status kel_com_GuidedFilter_writeOutput(kel_com_GuidedFilter* gf, kel_com_Image* dstRegion,
                                                kel_com_Image* srcRegion, kel_com_Image* reducedA,
                                                kel_com_Image* reducedB) {
  if (gf == NULL || dstRegion == NULL || srcRegion == NULL || reducedA == NULL || reducedB == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t s = gf->config.shift;
  if (s > 2) return KEL_COM_OK;
  if (!hasPixels(dstRegion) || !hasPixels(srcRegion) || !hasPixels(reducedA) || !sameSize(dstRegion, srcRegion) ||
      !sameSize(reducedA, reducedB))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The job holds the destination and source regions and the reduced a and b.
  StageJob job = {dstRegion, srcRegion, reducedA, reducedB, s};
  if (s == 0) {
    const int32_t f = dstRegion->format;
    // At shift 0 every image has the destination's size and format, and each row is independent.
    if (!sameSize(reducedA, dstRegion) || srcRegion->format != f || reducedA->format != f || reducedB->format != f)
      return KEL_COM_ERROR_BAD_ARGUMENT;
    return kel_com_Task_parallelFor(gf->scheduler, &kOutput0Task, &job, dstRegion->height);
  }
  // Reduced samples cover whole blocks of the region: every pixel past the
  // last whole block takes the last reduced row or column.
  const int32_t w = dstRegion->width, h = dstRegion->height, S = 1 << s, half = S >> 1;
  // The reduced coefficients must be exactly the region's whole blocks: w >> s by h >> s, all in
  // bytes.
  if (dstRegion->format != kU8 || srcRegion->format != kU8 || reducedA->format != kU8 ||
      reducedB->format != kU8 || reducedA->width != w >> s || reducedA->height != h >> s)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t hr = reducedA->height;
  // Rows before half and from the last sample row on are written here in order. With h 10 at shift
  // 1, hr 5 and half 1: row 0 is the top, row 9 the bottom, and items 0 to 3 cover rows 1 to 8.
  const int32_t top = half < h ? half : h, bottom = (hr - 1) * S + half;
  for (int32_t y = 0; y < top; ++y) outputRowUp(&job, y);
  for (int32_t y = bottom > top ? bottom : top; y < h; ++y) outputRowUp(&job, y);
  return kel_com_Task_parallelFor(gf->scheduler, &kOutputUpTask, &job, hr - 1);
}

kel_com_Status kel_com_GuidedFilter_apply(kel_com_GuidedFilter* gf, kel_com_Image* dst, kel_com_Image* src,
                                          int32_t radius, float eps) {
  // Plain guided filter: four-direction coefficients, then the output.
  return runEntry(gf, dst, src, radius, eps, eps, kApply);
}

}  // extern "C"

kel_com_Status kel_com_filter::guidedApplyGated(kel_com_GuidedFilter* gf, kel_com_Image* dst, kel_com_Image* src,
                                                int32_t radius, float eps, kel_com_Status (*gate)(void*),
                                                void* user) {
  // Like apply, with gate run just before the output is written.
  return runEntry(gf, dst, src, radius, eps, eps, kApply, gate, user);
}

extern "C" {

kel_com_Status kel_com_GuidedFilter_applyBox(kel_com_GuidedFilter* gf, kel_com_Image* dst, kel_com_Image* src,
                                             int32_t radius, float eps) {
  // Coefficients from box sums and box means, in bytes only.
  return runEntry(gf, dst, src, radius, eps, eps, kBox);
}

kel_com_Status kel_com_GuidedFilter_applyTwoPass(kel_com_GuidedFilter* gf, kel_com_Image* dst,
                                                 kel_com_Image* src, int32_t radius, float eps1, float eps2) {
  // Filters the guide with eps1, then computes the second-pass coefficients with eps2.
  return runEntry(gf, dst, src, radius, eps1, eps2, kTwoPass);
}

kel_com_Status kel_com_GuidedFilter_filterReducedGuide(kel_com_GuidedFilter* gf, kel_com_Image* dst,
                                                       kel_com_Image* src, int32_t radius, float eps) {
  // Leaves the filtered reduced guide behind for a later applyFromReducedGuide.
  return runEntry(gf, dst, src, radius, eps, eps, kFilterGuide);
}

kel_com_Status kel_com_GuidedFilter_applyFromReducedGuide(kel_com_GuidedFilter* gf, kel_com_Image* dst,
                                                          kel_com_Image* src, int32_t radius, float eps) {
  // Runs the second pass over the reduced guide a previous call left, then writes the output.
  return runEntry(gf, dst, src, radius, eps, eps, kFromGuide);
}

kel_com_Status kel_com_GuidedFilter_applyPrefiltered(kel_com_GuidedFilter* gf, kel_com_Image* dst,
                                                     kel_com_Image* src, int32_t radius, float eps1,
                                                     float eps2) {
  // Smooths the reduced squares with eps1, then runs the second pass with eps2; needs a nonzero
  // shift.
  return runEntry(gf, dst, src, radius, eps1, eps2, kPrefiltered);
}

}  // extern "C"
