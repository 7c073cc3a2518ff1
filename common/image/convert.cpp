// Whole-image format conversion: the pair table, the row kernels that run on
// the task scheduler, the 4:2:0 <-> RGB band jobs that run on the thread pool,
// and the band runner the resize shares.
#include "common/image/convert.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common/base/float_bits.h"
#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/image/convert_rows.h"
#include "common/image/sample_io.h"
#include "common/image/yuv_rgb_rows.h"

namespace {

using kel_com_image::runBandJobs;
using namespace kel_com_image;  // the packed layouts and the 4:2:0 rows

// ---------------------------------------------------------------------------
// Scalar conversions with the target's semantics, independent of the host's
// float-to-int behaviour (x86 gives INT_MIN where the target saturates).

inline uint8_t floatToU8(float f) {
  return static_cast<uint8_t>(static_cast<int32_t>(kel_com_floatClamp0(f, 255.0f)));  // NaN 0
}

inline int32_t floatToI32(float f) {
  if (f != f) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// The truncated value's low 16 bits: the truncation itself saturates at the
// unsigned 32-bit limits (so anything from 2^32 on gives 0xFFFF).
inline uint16_t floatToU16(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 4294967296.0f) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<uint32_t>(f));
}

using kel_com_image::loadSample;
using kel_com_image::storeSample;

inline const uint8_t* srcRow(const kel_com_Image* img, int32_t r) {
  return img->plane[0] + static_cast<ptrdiff_t>(r) * img->stride[0];
}
inline uint8_t* dstRow(kel_com_Image* img, int32_t r) {
  return img->plane[0] + static_cast<ptrdiff_t>(r) * img->stride[0];
}

// ---------------------------------------------------------------------------
// Row kernels. Each converts one row over the destination's width.

// The vector body K converts what it can of the row first; Op defines the
// values and does the rest.
template <typename D, typename S, D (*Op)(S), RowConversion K>
kel_com_Status mapRow(void* argp, int32_t r, kel_com_TaskThreadCtx*) {
  kel_com_ConvertTaskArg* arg = static_cast<kel_com_ConvertTaskArg*>(argp);
  const uint8_t* s = srcRow(arg->src, r);
  uint8_t* d = dstRow(arg->dst, r);
  const int32_t w = arg->dst->width;
  for (int32_t x = convertRowVec(K, d, s, w); x < w; ++x) storeSample<D>(d, x, Op(loadSample<S>(s, x)));
  arg->rowsDone.fetch_add(1, std::memory_order_relaxed);
  return KEL_COM_OK;
}

template <int BytesPerPixel>
kel_com_Status copyRow(void* argp, int32_t r, kel_com_TaskThreadCtx*) {
  kel_com_ConvertTaskArg* arg = static_cast<kel_com_ConvertTaskArg*>(argp);
  memmove(dstRow(arg->dst, r), srcRow(arg->src, r),
          static_cast<size_t>(arg->dst->width) * BytesPerPixel);
  arg->rowsDone.fetch_add(1, std::memory_order_relaxed);
  return KEL_COM_OK;
}

kel_com_Status greyToRgbRow(void* argp, int32_t r, kel_com_TaskThreadCtx*) {
  kel_com_ConvertTaskArg* arg = static_cast<kel_com_ConvertTaskArg*>(argp);
  const uint8_t* s = srcRow(arg->src, r);
  uint8_t* d = dstRow(arg->dst, r);
  const int32_t w = arg->dst->width;
  for (int32_t x = convertRowVec(kRowGreyToRgb, d, s, w); x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
  arg->rowsDone.fetch_add(1, std::memory_order_relaxed);
  return KEL_COM_OK;
}

float u8ToF(uint8_t v) { return v; }
float i32ToF(int32_t v) { return static_cast<float>(v); }
float u16ToF(uint16_t v) { return v; }
int32_t u8ToI32(uint8_t v) { return v; }
uint16_t u8ToU16(uint8_t v) { return v; }
uint8_t u16ToU8(uint16_t v) { return static_cast<uint8_t>(v); }

#define KEL_ROW_DESC(fn) {kel_com_Task_itemBatch<fn>, KEL_COM_TASK_SERIAL(fn), 1}

// ---------------------------------------------------------------------------
// 4:2:0 semi-planar <-> RGB bands. A band covers rows [y0, y1) with y0 even;
// the 2x2 blocks are clipped to the image, so odd widths and heights convert
// their last column and row from the chroma pair that covers them.

inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

template <RgbLayoutId L, bool Vu>
kel_com_Status yuvToRgbBand(void* argp) {
  const kel_com_ConvertBandArg* arg = static_cast<const kel_com_ConvertBandArg*>(argp);
  const kel_com_Image* src = arg->src;
  kel_com_Image* dst = arg->dst;
  const int32_t w = dst->width, h = dst->height;
  const int32_t y1 = std::min(arg->y1, h);
  for (int32_t r = arg->y0; r < y1; r += 2) {
    const uint8_t* c = src->plane[1] + static_cast<ptrdiff_t>(r >> 1) * src->stride[1];
    const uint8_t* l0 = src->plane[0] + static_cast<ptrdiff_t>(r) * src->stride[0];
    uint8_t* d0 = dst->plane[0] + static_cast<ptrdiff_t>(r) * dst->stride[0];
    if (r + 1 < h) {
      yuv420spToRgbRows(L, Vu, c, l0, l0 + src->stride[0], d0, d0 + dst->stride[0], w);
    } else {  // a last odd row
      yuv420spToRgbRows(L, Vu, c, l0, nullptr, d0, nullptr, w);
    }
  }
  return KEL_COM_OK;
}

template <bool Bgr>
inline uint8_t lumaOf(const uint8_t* p) {
  const int32_t R = p[Bgr ? 2 : 0], G = p[1], B = p[Bgr ? 0 : 2];
  return static_cast<uint8_t>((9798 * R + 19235 * G + 3735 * B + 0x4000) >> 15);
}

// Chroma from the block's top-left pixel. Pure blue gives U = 256 and pure
// red V = 256, which a byte would wrap to 0: clamp.
template <bool Bgr, bool Vu>
inline void putChroma(uint8_t* c, const uint8_t* p) {
  const int32_t R = p[Bgr ? 2 : 0], G = p[1], B = p[Bgr ? 0 : 2];
  c[Vu ? 1 : 0] = clamp255((16384 * B - 10846 * G - 5538 * R + 0x404000) >> 15);
  c[Vu ? 0 : 1] = clamp255((16384 * R - 13730 * G - 2654 * B + 0x404000) >> 15);
}

// From column x0 (even) on.
template <bool Bgr, bool Vu, int Rows>
void rgbToYuvRows(const uint8_t* __restrict s0, const uint8_t* __restrict s1,
                  uint8_t* __restrict y0, uint8_t* __restrict y1, uint8_t* __restrict c,
                  int32_t x0, int32_t w) {
  for (int32_t x = x0; x < w; x += 2) {
    const bool pair = x + 1 < w;  // the last column's block is cut at the edge
    y0[x] = lumaOf<Bgr>(s0 + 3 * x);
    if (pair) y0[x + 1] = lumaOf<Bgr>(s0 + 3 * x + 3);
    if (Rows == 2) {
      y1[x] = lumaOf<Bgr>(s1 + 3 * x);
      if (pair) y1[x + 1] = lumaOf<Bgr>(s1 + 3 * x + 3);
    }
    putChroma<Bgr, Vu>(c + x, s0 + 3 * x);
  }
}

template <bool Bgr, bool Vu>
kel_com_Status rgbToYuvBand(void* argp) {
  const kel_com_ConvertBandArg* arg = static_cast<const kel_com_ConvertBandArg*>(argp);
  const kel_com_Image* src = arg->src;
  kel_com_Image* dst = arg->dst;
  const int32_t w = dst->width, h = dst->height;
  const int32_t y1 = std::min(arg->y1, h);
  for (int32_t r = arg->y0; r < y1; r += 2) {
    const uint8_t* s0 = src->plane[0] + static_cast<ptrdiff_t>(r) * src->stride[0];
    uint8_t* l0 = dst->plane[0] + static_cast<ptrdiff_t>(r) * dst->stride[0];
    uint8_t* c = dst->plane[1] + static_cast<ptrdiff_t>(r >> 1) * dst->stride[1];
    // The vector rows first, the scalar rows finish from where they stopped.
    if (r + 1 < h) {
      const int32_t x = rgbToYuv420spVec(Bgr, Vu, s0, s0 + src->stride[0], l0, l0 + dst->stride[0], c, w);
      rgbToYuvRows<Bgr, Vu, 2>(s0, s0 + src->stride[0], l0, l0 + dst->stride[0], c, x, w);
    } else {
      const int32_t x = rgbToYuv420spVec(Bgr, Vu, s0, nullptr, l0, nullptr, c, w);
      rgbToYuvRows<Bgr, Vu, 1>(s0, nullptr, l0, nullptr, c, x, w);
    }
  }
  return KEL_COM_OK;
}

// ---------------------------------------------------------------------------
// The pair table, keyed dst << 8 | src.

enum How : uint8_t {
  kRows,        // one parallel-for of a row descriptor
  kSemiPlanar,  // luma rows, then chroma pairs
  kBands,       // 4:2:0 <-> RGB band jobs
  kU16ToI32,    // caller's thread
  kI32ToU8,     // caller's thread, clamped
  kCopyFloat,   // caller's thread
};

struct Pair {
  uint16_t key;
  How how;
  const kel_com_TaskDesc* desc;
  kel_com_ConvertBandFn band;
};

constexpr uint16_t K(int dst, int src) { return static_cast<uint16_t>(dst << 8 | src); }

enum : int {
  U8 = KEL_COM_PF_UINT8,
  U16 = KEL_COM_PF_UINT16,
  I32 = KEL_COM_PF_INT32,
  F32 = KEL_COM_PF_FLOAT,
  RGB = KEL_COM_PF_RGB888,
  BGR = KEL_COM_PF_BGR888,
  RGBA = KEL_COM_PF_RGBA8888,
  BGRA = KEL_COM_PF_BGRA8888,
  ARGB = KEL_COM_PF_ARGB8888,
  P422 = KEL_COM_PF_YUV422_PLANAR,
  SP422 = KEL_COM_PF_YUV422_SEMIPLANAR,
  P420 = KEL_COM_PF_YUV420_PLANAR,
  NV12 = KEL_COM_PF_YUV420_SEMIPLANAR,
  NV21 = KEL_COM_PF_YVU420_SEMIPLANAR,
};

}  // namespace

extern "C" {

const kel_com_TaskDesc kel_com_ConvertTask_uint8ToFloat = KEL_ROW_DESC((mapRow<float, uint8_t, u8ToF, kRowU8ToF32>));
const kel_com_TaskDesc kel_com_ConvertTask_floatToUint8 = KEL_ROW_DESC((mapRow<uint8_t, float, floatToU8, kRowF32ToU8>));
const kel_com_TaskDesc kel_com_ConvertTask_int32ToFloat = KEL_ROW_DESC((mapRow<float, int32_t, i32ToF, kRowI32ToF32>));
const kel_com_TaskDesc kel_com_ConvertTask_floatToInt32 = KEL_ROW_DESC((mapRow<int32_t, float, floatToI32, kRowF32ToI32>));
const kel_com_TaskDesc kel_com_ConvertTask_uint16ToFloat = KEL_ROW_DESC((mapRow<float, uint16_t, u16ToF, kRowU16ToF32>));
const kel_com_TaskDesc kel_com_ConvertTask_floatToUint16 = KEL_ROW_DESC((mapRow<uint16_t, float, floatToU16, kRowF32ToU16>));
const kel_com_TaskDesc kel_com_ConvertTask_copyInt32 = KEL_ROW_DESC(copyRow<4>);
const kel_com_TaskDesc kel_com_ConvertTask_uint8ToUint16 = KEL_ROW_DESC((mapRow<uint16_t, uint8_t, u8ToU16, kRowU8ToU16>));
const kel_com_TaskDesc kel_com_ConvertTask_uint16ToUint8 = KEL_ROW_DESC((mapRow<uint8_t, uint16_t, u16ToU8, kRowU16ToU8>));
const kel_com_TaskDesc kel_com_ConvertTask_uint8ToInt32 = KEL_ROW_DESC((mapRow<int32_t, uint8_t, u8ToI32, kRowU8ToI32>));
const kel_com_TaskDesc kel_com_ConvertTask_copyUint8 = KEL_ROW_DESC(copyRow<1>);
const kel_com_TaskDesc kel_com_ConvertTask_copyUint16 = KEL_ROW_DESC(copyRow<2>);
const kel_com_TaskDesc kel_com_ConvertTask_copyChromaPairs = KEL_ROW_DESC(copyRow<2>);
const kel_com_TaskDesc kel_com_ConvertTask_greyToRgb888 = KEL_ROW_DESC(greyToRgbRow);

kel_com_Status kel_com_ConvertBand_rgb888ToYuv420sp(void* arg) { return rgbToYuvBand<false, false>(arg); }
kel_com_Status kel_com_ConvertBand_bgr888ToYuv420sp(void* arg) { return rgbToYuvBand<true, false>(arg); }
kel_com_Status kel_com_ConvertBand_rgb888ToYvu420sp(void* arg) { return rgbToYuvBand<false, true>(arg); }
kel_com_Status kel_com_ConvertBand_bgr888ToYvu420sp(void* arg) { return rgbToYuvBand<true, true>(arg); }

kel_com_Status kel_com_ConvertBand_yuv420spToRgb888(void* arg) { return yuvToRgbBand<kRgbRgb888, false>(arg); }
kel_com_Status kel_com_ConvertBand_yuv420spToBgr888(void* arg) { return yuvToRgbBand<kRgbBgr888, false>(arg); }
kel_com_Status kel_com_ConvertBand_yuv420spToRgba8888(void* arg) { return yuvToRgbBand<kRgbRgba8888, false>(arg); }
kel_com_Status kel_com_ConvertBand_yuv420spToBgra8888(void* arg) { return yuvToRgbBand<kRgbBgra8888, false>(arg); }
kel_com_Status kel_com_ConvertBand_yuv420spToArgb8888(void* arg) { return yuvToRgbBand<kRgbArgb8888, false>(arg); }

// Entries 3 to 6 are never selected; they hold the RGB888 job so that no
// entry is NULL.
const kel_com_ConvertBandFn kel_com_ConvertBand_yuv420spToRgbTable[12] = {
    kel_com_ConvertBand_yuv420spToRgb888,   kel_com_ConvertBand_yuv420spToBgr888,
    kel_com_ConvertBand_yuv420spToRgba8888, kel_com_ConvertBand_yuv420spToRgb888,
    kel_com_ConvertBand_yuv420spToRgb888,   kel_com_ConvertBand_yuv420spToRgb888,
    kel_com_ConvertBand_yuv420spToRgb888,   kel_com_ConvertBand_yuv420spToBgra8888,
    kel_com_ConvertBand_yuv420spToArgb8888, yuvToRgbBand<kRgbRgb888, true>,
    yuvToRgbBand<kRgbBgr888, true>,         yuvToRgbBand<kRgbRgba8888, true>,
};

}  // extern "C"

namespace {

#define ROWS(d, s, desc) {K(d, s), kRows, &desc, nullptr}
#define CALLER(d, s, how) {K(d, s), how, nullptr, nullptr}
#define BANDS(d, s, fn) {K(d, s), kBands, nullptr, fn}

// Sorted by key; checked below. The band jobs are named as functions, not
// read from the exported table: an element of a const (not constexpr) array
// is no constant expression in standard C++.
constexpr Pair kPairs[] = {
    ROWS(U8, U8, kel_com_ConvertTask_copyUint8),
    ROWS(U8, U16, kel_com_ConvertTask_uint16ToUint8),
    CALLER(U8, I32, kI32ToU8),
    ROWS(U8, F32, kel_com_ConvertTask_floatToUint8),
    ROWS(U8, P422, kel_com_ConvertTask_copyUint8),
    ROWS(U8, SP422, kel_com_ConvertTask_copyUint8),
    ROWS(U8, P420, kel_com_ConvertTask_copyUint8),
    ROWS(U8, NV12, kel_com_ConvertTask_copyUint8),
    ROWS(U8, NV21, kel_com_ConvertTask_copyUint8),
    ROWS(U16, U8, kel_com_ConvertTask_uint8ToUint16),
    ROWS(U16, U16, kel_com_ConvertTask_copyUint16),
    ROWS(U16, F32, kel_com_ConvertTask_floatToUint16),
    ROWS(U16, NV12, kel_com_ConvertTask_uint8ToUint16),
    ROWS(U16, NV21, kel_com_ConvertTask_uint8ToUint16),
    ROWS(I32, U8, kel_com_ConvertTask_uint8ToInt32),
    CALLER(I32, U16, kU16ToI32),
    ROWS(I32, I32, kel_com_ConvertTask_copyInt32),
    ROWS(I32, F32, kel_com_ConvertTask_floatToInt32),
    ROWS(I32, P422, kel_com_ConvertTask_uint8ToInt32),
    ROWS(I32, SP422, kel_com_ConvertTask_uint8ToInt32),
    ROWS(I32, P420, kel_com_ConvertTask_uint8ToInt32),
    ROWS(I32, NV12, kel_com_ConvertTask_uint8ToInt32),
    ROWS(I32, NV21, kel_com_ConvertTask_uint8ToInt32),
    ROWS(F32, U8, kel_com_ConvertTask_uint8ToFloat),
    ROWS(F32, U16, kel_com_ConvertTask_uint16ToFloat),
    ROWS(F32, I32, kel_com_ConvertTask_int32ToFloat),
    CALLER(F32, F32, kCopyFloat),
    ROWS(F32, P422, kel_com_ConvertTask_uint8ToFloat),
    ROWS(F32, SP422, kel_com_ConvertTask_uint8ToFloat),
    ROWS(F32, P420, kel_com_ConvertTask_uint8ToFloat),
    ROWS(F32, NV12, kel_com_ConvertTask_uint8ToFloat),
    ROWS(F32, NV21, kel_com_ConvertTask_uint8ToFloat),
    ROWS(RGB, U8, kel_com_ConvertTask_greyToRgb888),
    BANDS(RGB, NV12, kel_com_ConvertBand_yuv420spToRgb888),
    BANDS(RGB, NV21, (yuvToRgbBand<kRgbRgb888, true>)),
    ROWS(BGR, U8, kel_com_ConvertTask_greyToRgb888),
    BANDS(BGR, NV12, kel_com_ConvertBand_yuv420spToBgr888),
    BANDS(BGR, NV21, (yuvToRgbBand<kRgbBgr888, true>)),
    BANDS(RGBA, NV12, kel_com_ConvertBand_yuv420spToRgba8888),
    BANDS(RGBA, NV21, (yuvToRgbBand<kRgbRgba8888, true>)),
    BANDS(BGRA, NV12, kel_com_ConvertBand_yuv420spToBgra8888),
    BANDS(ARGB, NV12, kel_com_ConvertBand_yuv420spToArgb8888),
    CALLER(P422, I32, kI32ToU8),
    ROWS(P422, F32, kel_com_ConvertTask_floatToUint8),
    CALLER(SP422, I32, kI32ToU8),
    ROWS(SP422, F32, kel_com_ConvertTask_floatToUint8),
    CALLER(P420, I32, kI32ToU8),
    ROWS(P420, F32, kel_com_ConvertTask_floatToUint8),
    CALLER(NV12, I32, kI32ToU8),
    ROWS(NV12, F32, kel_com_ConvertTask_floatToUint8),
    BANDS(NV12, RGB, kel_com_ConvertBand_rgb888ToYuv420sp),
    BANDS(NV12, BGR, kel_com_ConvertBand_bgr888ToYuv420sp),
    {K(NV12, NV12), kSemiPlanar, nullptr, nullptr},
    CALLER(NV21, I32, kI32ToU8),
    ROWS(NV21, F32, kel_com_ConvertTask_floatToUint8),
    BANDS(NV21, RGB, kel_com_ConvertBand_rgb888ToYvu420sp),
    BANDS(NV21, BGR, kel_com_ConvertBand_bgr888ToYvu420sp),
    {K(NV21, NV21), kSemiPlanar, nullptr, nullptr},
};

#undef ROWS
#undef CALLER
#undef BANDS

constexpr bool sortedUnique() {
  for (size_t i = 1; i < sizeof(kPairs) / sizeof(kPairs[0]); ++i)
    if (!(kPairs[i - 1].key < kPairs[i].key)) return false;
  return true;
}
static_assert(sortedUnique(), "the pair table must be sorted by key without duplicates");

const Pair* findPair(int32_t dst, int32_t src) {
  if (static_cast<uint32_t>(dst) > 255 || static_cast<uint32_t>(src) > 255) return nullptr;
  const uint16_t key = K(dst, src);
  const Pair* end = kPairs + sizeof(kPairs) / sizeof(kPairs[0]);
  const Pair* p = std::lower_bound(kPairs, end, key,
                                   [](const Pair& a, uint16_t k) { return a.key < k; });
  return p != end && p->key == key ? p : nullptr;
}

// Runs a row descriptor over every row of dst. Should the scheduler convert
// fewer rows than asked (a scheduler that is not running runs nothing), the
// rows are converted once more on the caller's thread: a conversion only
// depends on its source row, so rows that did run get the same bytes again.
void runRows(kel_com_TaskScheduler* scheduler, const kel_com_TaskDesc* desc, kel_com_Image* dst,
             const kel_com_Image* src) {
  kel_com_ConvertTaskArg arg;
  arg.scheduler = scheduler;
  arg.dst = dst;
  arg.src = src;
  arg.rowsDone.store(0, std::memory_order_relaxed);
  const int32_t rows = dst->height;
  kel_com_Task_parallelFor(scheduler, desc, &arg, rows);
  if (arg.rowsDone.load(std::memory_order_relaxed) != rows) {
    kel_com_Task_parallelFor(nullptr, desc, &arg, rows);
  }
}

// Band height of the 4:2:0 jobs: an even number of rows, at least one row
// pair (eight bands or a few more for tall images).
int32_t bandHeight(int32_t h) { return std::max<int32_t>(2, ((h + 7) / 8) & ~1); }

// Cuts dst's rows into even bands and runs fn on each; returns the OR of the
// pool's statuses.
kel_com_Status runConvertBands(const kel_com_ImageOps* ops, kel_com_ConvertBandFn fn,
                               kel_com_Image* dst, const kel_com_Image* src) {
  const int32_t h = dst->height;
  const int32_t b = bandHeight(h);
  // At most 12 bands for any height (8 + 4 / k for b = 2k, worst at h = 24),
  // so they fit here.
  kel_com_ConvertBandArg args[16];
  int32_t count = 0;
  kel_com_Status poolStatus = KEL_COM_OK;
  for (int32_t y = 0; y < h; y += b) {
    if (count == 16) {  // cannot happen; kept so no height overruns the array
      runBandJobs(ops->pool, ops->ctx, fn, args, sizeof(args[0]), count, &poolStatus);
      count = 0;
    }
    args[count++] = kel_com_ConvertBandArg{dst, src, y, std::min(y + b, h)};
  }
  runBandJobs(ops->pool, ops->ctx, fn, args, sizeof(args[0]), count, &poolStatus);
  return poolStatus;
}

bool hasPlanes(const kel_com_Image* img, int planes) {
  for (int p = 0; p < planes; ++p)
    if (img->plane[p] == nullptr) return false;
  return true;
}

// Number of planes a pair's path reads or writes.
int planesUsed(const Pair& p, int32_t format) {
  if (p.how == kSemiPlanar) return 2;
  if (p.how == kBands && (format == NV12 || format == NV21)) return 2;
  return 1;
}

}  // namespace

namespace kel_com_image {

void runBandJobs(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_ConvertBandFn fn,
                 void* args, size_t argBytes, int32_t count, kel_com_Status* poolStatus) {
  uint8_t* base = static_cast<uint8_t*>(args);
  kel_com_Status status = KEL_COM_OK;
  if (pool == nullptr || count <= 1) {
    for (int32_t i = 0; i < count; ++i) fn(base + static_cast<size_t>(i) * argBytes);
    if (poolStatus) *poolStatus |= status;
    return;
  }
  // Every job reports that it ran; after the wait the caller runs whatever
  // the pool refused at submit or cancelled while queued.
  std::atomic<int32_t> localDone[256];
  std::atomic<int32_t>* done = localDone;
  if (count > 256) {
    done = static_cast<std::atomic<int32_t>*>(
        kel_com_Mem_malloc(ctx, sizeof(std::atomic<int32_t>) * static_cast<size_t>(count)));
    if (done == nullptr) {  // no room to track the jobs: run them here
      for (int32_t i = 0; i < count; ++i) fn(base + static_cast<size_t>(i) * argBytes);
      return;
    }
  }
  for (int32_t i = 0; i < count; ++i) new (&done[i]) std::atomic<int32_t>(0);

  struct Job {
    kel_com_ConvertBandFn fn;
    void* arg;
    std::atomic<int32_t>* done;
  };
  auto trampoline = [](void* p) -> kel_com_Status {
    const Job* job = static_cast<const Job*>(p);
    const kel_com_Status s = job->fn(job->arg);
    job->done->store(1, std::memory_order_release);
    return s;
  };
  for (int32_t i = 0; i < count; ++i) {
    Job job{fn, base + static_cast<size_t>(i) * argBytes, &done[i]};
    status |= kel_com_ThreadPool_submit(pool, trampoline, &job, static_cast<int32_t>(sizeof(job)));
  }
  status |= kel_com_ThreadPool_wait(pool);
  for (int32_t i = 0; i < count; ++i) {
    if (done[i].load(std::memory_order_acquire) == 0) fn(base + static_cast<size_t>(i) * argBytes);
  }
  if (done != localDone) kel_com_Mem_free(ctx, done);
  if (poolStatus) *poolStatus |= status;
}

}  // namespace kel_com_image

extern "C" {

kel_com_Status kel_com_ImageOps_convert(kel_com_ImageOps* ops, kel_com_Image* dst,
                                        const kel_com_Image* src) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (src->width == 0 || src->height == 0 || dst->width == 0 || dst->height == 0)
    return KEL_COM_ERROR_FAILED;
  const Pair* pair = findPair(dst->format, src->format);
  if (pair == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The kernels take the destination's size and read the source with it; an
  // image of another size, a negative size or a missing plane would make them
  // read or write outside an image.
  if (src->width != dst->width || src->height != dst->height || dst->width < 0 ||
      dst->height < 0 || !hasPlanes(dst, planesUsed(*pair, dst->format)) ||
      !hasPlanes(src, planesUsed(*pair, src->format)))
    return KEL_COM_ERROR_BAD_ARGUMENT;

  const int32_t w = dst->width, h = dst->height;
  switch (pair->how) {
    case kRows:
      runRows(ops->scheduler, pair->desc, dst, src);
      return KEL_COM_OK;
    case kSemiPlanar: {
      runRows(ops->scheduler, &kel_com_ConvertTask_copyUint8, dst, src);
      // The chroma planes as 16-bit images, one sample per chroma pair. The
      // plane has a pair for every two columns and a row for every two rows,
      // rounded up: an odd last column or row has chroma of its own.
      kel_com_Image sv, dv;
      kel_com_Image_init(&sv, ops->ctx);
      kel_com_Image_init(&dv, ops->ctx);
      const int32_t cw = (w + 1) >> 1, ch = (h + 1) >> 1;
      kel_com_ImagePlanes sp{}, dp{};
      sp.one.plane[0] = src->plane[1];
      sp.one.stride[0] = src->stride[1];
      dp.one.plane[0] = dst->plane[1];
      dp.one.stride[0] = dst->stride[1];
      kel_com_Status s = kel_com_Image_configure(&sv, cw, ch, &sp, KEL_COM_PF_UINT16);
      if (s == KEL_COM_OK) s = kel_com_Image_configure(&dv, cw, ch, &dp, KEL_COM_PF_UINT16);
      if (s == KEL_COM_OK) runRows(ops->scheduler, &kel_com_ConvertTask_copyChromaPairs, &dv, &sv);
      kel_com_Image_destroy(&sv);
      kel_com_Image_destroy(&dv);
      return s;
    }
    case kBands:
      runConvertBands(ops, pair->band, dst, src);
      return KEL_COM_OK;
    case kU16ToI32:
      for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = srcRow(src, r);
        uint8_t* d = dstRow(dst, r);
        for (int32_t x = convertRowVec(kRowU16ToI32, d, s, w); x < w; ++x)
          storeSample<int32_t>(d, x, loadSample<uint16_t>(s, x));
      }
      return KEL_COM_OK;
    case kI32ToU8:
      for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = srcRow(src, r);
        uint8_t* d = dstRow(dst, r);
        for (int32_t x = convertRowVec(kRowI32ToU8, d, s, w); x < w; ++x) d[x] = clamp255(loadSample<int32_t>(s, x));
      }
      return KEL_COM_OK;
    case kCopyFloat:
      for (int32_t r = 0; r < h; ++r)
        memmove(dstRow(dst, r), srcRow(src, r), static_cast<size_t>(w) * sizeof(float));
      return KEL_COM_OK;
  }
  return KEL_COM_ERROR_BAD_ARGUMENT;
}

kel_com_Status kel_com_ImageOps_convertYvu420SemiPlanarToRgb(kel_com_ImageOps* ops,
                                                             kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  int index;
  switch (dst->format) {
    case KEL_COM_PF_RGB888: index = 9; break;
    case KEL_COM_PF_BGR888: index = 10; break;
    case KEL_COM_PF_RGBA8888: index = 11; break;
    default: return KEL_COM_ERROR_UNSUPPORTED;
  }
  if (dst->width <= 0 || dst->height <= 0) return KEL_COM_OK;  // no rows to write
  if (src->width != dst->width || src->height != dst->height || !hasPlanes(dst, 1) ||
      !hasPlanes(src, 2))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return runConvertBands(ops, kel_com_ConvertBand_yuv420spToRgbTable[index], dst, src);
}

kel_com_Status kel_com_ImageOps_convertRgbToYuv420SemiPlanar(kel_com_ImageOps* ops,
                                                             kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool rgb = src->format == KEL_COM_PF_RGB888;
  kel_com_ConvertBandFn fn;
  switch (dst->format) {
    case KEL_COM_PF_YUV420_SEMIPLANAR:
      fn = rgb ? kel_com_ConvertBand_rgb888ToYuv420sp : kel_com_ConvertBand_bgr888ToYuv420sp;
      break;
    case KEL_COM_PF_YVU420_SEMIPLANAR:
      fn = rgb ? kel_com_ConvertBand_rgb888ToYvu420sp : kel_com_ConvertBand_bgr888ToYvu420sp;
      break;
    default: return KEL_COM_ERROR_UNSUPPORTED;
  }
  if (dst->width <= 0 || dst->height <= 0) return KEL_COM_OK;
  if (src->width != dst->width || src->height != dst->height || !hasPlanes(dst, 2) ||
      !hasPlanes(src, 1))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return runConvertBands(ops, fn, dst, src);
}

}  // extern "C"
