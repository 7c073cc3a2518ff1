// Box mean by two transposing passes: the first filters source rows into
// columns of a temporary image, the second filters those (the source's
// columns) back into the destination's orientation.
#include "common/filter/box_mean.h"

#include <stddef.h>

#include <algorithm>

#include "common/base/thread_pool.h"
#include "common/filter/box_line.h"
#include "common/filter/box_mean_vec.h"

using kel_com_filter::boxBandRows;
using kel_com_filter::boxTransposeRows;

namespace {

// Even windows shrink to the odd span below them: window 5 gives radius 2, window 4 gives radius
// 1, so it acts as window 3. Window 1 gives radius 0.
inline int32_t radiusOf(int32_t window) { return (window - 1) >> 1; }

// Sum x (2^K / w), rounded, logical shift.
template <typename TIn, typename TOut, int C, int K>
kel_com_Status roundedPass(void* arg) {
  const kel_com_BoxPassJob* job = static_cast<const kel_com_BoxPassJob*>(arg);
  // q is 2^K / window truncated, so the scale is never above the exact one. For example, K = 10
  // and window 5 give q = 204, and five samples of 255 sum to 1275, so (1275 * 204 + 512) >> 10 =
  // 254.
  const uint32_t q = (1u << K) / static_cast<uint32_t>(job->window);
  boxTransposeRows<TIn, TOut, C, uint32_t>(job->dst, job->src, radiusOf(job->window), job->y0, job->y1,
                                           [q](uint32_t t) { return static_cast<TOut>((t * q + (1u << (K - 1))) >> K); });
  return KEL_COM_OK;
}

// Signed sums: the product is formed in 64 bits, exact wherever 32 bits are,
// and shifted arithmetically. Round adds half before the shift; the serial
// filter truncates.
template <bool Round>
void int32Rows(const kel_com_BoxPassJob* job) {
  // For example, window 3 gives q = 10922, and a sum of 30 gives 327660 >> 15 = 9 when truncated
  // but (327660 + 16384) >> 15 = 10 when rounded.
  const int64_t q = 32768 / job->window;
  boxTransposeRows<int32_t, int32_t, 1, uint32_t>(
      job->dst, job->src, radiusOf(job->window), job->y0, job->y1, [q](uint32_t t) {
        // The uint32 accumulator is read back as int32 before widening, so a negative running sum
        // keeps its sign in the 64-bit product.
        return static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(t)) * q + (Round ? 16384 : 0)) >> 15);
      });
}

void floatRows(const kel_com_BoxPassJob* job) {
  // One reciprocal per job, so each sample costs a multiply rather than a divide; window 3
  // multiplies by 1/3 rounded to float.
  const float inv = 1.0f / static_cast<float>(job->window);
  boxTransposeRows<float, float, 1, float>(job->dst, job->src, radiusOf(job->window), job->y0, job->y1,
                                           [inv](float t) { return t * inv; });
}

// Sum x (2^15 / w) >> 15, truncated.
template <typename TIn, typename TOut>
void truncatedRows(const kel_com_BoxPassJob* job) {
  // Truncation makes a flat image darken slightly. For example, window 3 gives q = 10922, and 3 x
  // 255 = 765 gives 765 * 10922 >> 15 = 254.
  const uint32_t q = 32768u / static_cast<uint32_t>(job->window);
  boxTransposeRows<TIn, TOut, 1, uint32_t>(job->dst, job->src, radiusOf(job->window), job->y0, job->y1,
                                           [q](uint32_t t) { return static_cast<TOut>((t * q) >> 15); });
}

int32_t bytesPerPixel(const kel_com_Image* img) {
  // The byte size of one plane-0 row divided by the width; plane 0 is the luma plane for the
  // semiplanar formats. Zero or negative widths give 0.
  return img->width > 0 ? static_cast<int32_t>(kel_com_PixelFormat_getSize(img->width, 1, img->format,
                                                                            KEL_COM_SIZE_PLANE0_ROW_BYTES)) /
                              img->width
                        : 0;
}

// The sizes the passes rely on: the window fits both sides, dst has src's size
// and its rows lie back to back.
bool passable(const kel_com_Image* dst, const kel_com_Image* src, int32_t window) {
  // The odd span the radius actually covers, which must fit inside both sides so the running sum's
  // three stretches do not overlap.
  const int32_t span = 2 * radiusOf(window) + 1;
  // The stride test matters because boxTransposeRows addresses dst with a pitch of width x
  // channels x sample size and ignores stride[0].
  return window >= 1 && src->plane[0] != nullptr && dst->plane[0] != nullptr && dst->width == src->width &&
         dst->height == src->height && src->width >= span && src->height >= span &&
         dst->stride[0] == dst->width * bytesPerPixel(dst);
}

// The 8-bit members (8 bits in, 16 bits between the passes, 8 bits out) name
// their channels and the two passes' fraction bits: they run in image order.
struct Passes {
  // Jobs of the transposing path, one per pass.
  kel_com_PoolJobFn first, second;
  // The format of the transposed temporary image.
  kel_com_PixelFormat tmpFormat;
  // When channels8 is above zero, runPasses takes the image-order path, and shift1 and shift2 are
  // that path's fraction bits.
  int32_t channels8, shift1, shift2;
};

// One band of an image-order pass over 8-bit samples.
struct OrderJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_com_Image* tmp;  // UINT16, channels x width values a row
  int32_t window, channels, shift1, shift2;
  int32_t y0, y1;
};

kel_com_Status orderPass1(void* arg) {
  // Pass 1 writes only tmp rows y0..y1-1, so concurrent bands never share a row.
  const OrderJob* j = static_cast<const OrderJob*>(arg);
  // q is computed the same way as in roundedPass: 2^shift1 / window, truncated.
  const uint32_t q = (1u << j->shift1) / static_cast<uint32_t>(j->window);
  for (int32_t y = j->y0; y < j->y1; ++y) {
    uint8_t* row = j->tmp->plane[0] + static_cast<ptrdiff_t>(y) * j->tmp->stride[0];
    // Each source row becomes width x channels uint16 values of horizontal means in the same row
    // of tmp.
    kel_com_filter::boxMeanRow8(reinterpret_cast<uint16_t*>(row),
                                j->src->plane[0] + static_cast<ptrdiff_t>(y) * j->src->stride[0], j->src->width,
                                j->channels, radiusOf(j->window), q, j->shift1);
  }
  return KEL_COM_OK;
}

kel_com_Status orderPass2(void* arg) {
  const OrderJob* j = static_cast<const OrderJob*>(arg);
  const uint32_t q = (1u << j->shift2) / static_cast<uint32_t>(j->window);
  // Pass 2 is given tmp's full height and reads tmp rows outside its own band to build vertical
  // windows. Because of that, it may start only after every pass-1 band has finished. The stride
  // is halved to count uint16 elements rather than bytes.
  kel_com_filter::boxMeanColumns8(j->dst->plane[0] + static_cast<ptrdiff_t>(j->y0) * j->dst->stride[0],
                                  j->dst->stride[0], reinterpret_cast<const uint16_t*>(j->tmp->plane[0]),
                                  j->tmp->stride[0] / 2, j->y0, j->y1, j->tmp->height, radiusOf(j->window),
                                  j->tmp->width, q, j->shift2);
  return KEL_COM_OK;
}

// Both passes of an 8-bit member through a temporary image in image order, in
// bands of rows: the sums and scales of the transposing passes, row by row.
kel_com_Status runOrderPasses(kel_com_ImageOps* ops, kel_com_Image* tmp, kel_com_Image* dst, kel_com_Image* src,
                              int32_t window, const Passes& p) {
  // One UINT16 per 8-bit sample; the temporary image keeps the source's orientation, not a
  // transposed one.
  kel_com_Status st = kel_com_Image_create(tmp, src->width * p.channels8, src->height, nullptr, KEL_COM_PF_UINT16);
  if (st != KEL_COM_OK) return st;
  const kel_com_PoolJobFn fn[2] = {orderPass1, orderPass2};
  const int32_t rows = src->height, band = boxBandRows(rows);
  // Phase k = 0 runs pass 1 over all bands and phase k = 1 runs pass 2. The wait after each phase
  // orders them.
  for (int k = 0; k < 2; ++k) {
    for (int32_t y = 0; y < rows; y += band) {
      const OrderJob job = {dst, src, tmp, window, p.channels8, p.shift1, p.shift2, y, std::min(y + band, rows)};
      // Submit and wait failures are OR'd into st rather than returned early, so the second phase
      // still runs and the failure is still reported.
      st |= kel_com_ThreadPool_submit(ops->pool, fn[k], &job, static_cast<int32_t>(sizeof(job)));
    }
    st |= kel_com_ThreadPool_wait(ops->pool);
  }
  return st;
}

// Both passes through a transposed temporary image, in bands of source rows.
kel_com_Status runPasses(kel_com_ImageOps* ops, kel_com_Image* tmp, kel_com_Image* dst, kel_com_Image* src,
                         int32_t window, const Passes& p) {
  // The 8-bit members run in image order, where rows are read and written
  // whole, at every window.
  if (p.channels8 > 0) return runOrderPasses(ops, tmp, dst, src, window, p);
  // Width and height are swapped so that the first pass's output columns become the temporary
  // image's rows.
  kel_com_Status st = kel_com_Image_create(tmp, dst->height, dst->width, nullptr, p.tmpFormat);
  if (st != KEL_COM_OK) return st;
  kel_com_Image* from[2] = {src, tmp};
  kel_com_Image* to[2] = {tmp, dst};
  const kel_com_PoolJobFn fn[2] = {p.first, p.second};
  for (int k = 0; k < 2; ++k) {
    // The first pass bands the source's rows; the second bands tmp's rows, which number the
    // source's width.
    const int32_t rows = from[k]->height, band = boxBandRows(rows);
    for (int32_t y = 0; y < rows; y += band) {
      const kel_com_BoxPassJob job = {ops, to[k], from[k], window, 0, y, from[k]->width, std::min(y + band, rows)};
      st |= kel_com_ThreadPool_submit(ops->pool, fn[k], &job, static_cast<int32_t>(sizeof(job)));
    }
    // A failed submit or wait leaves dst incomplete, so it is reported.
    st |= kel_com_ThreadPool_wait(ops->pool);
  }
  return st;
}

// Pairs stay distinct as long as the source format value fits in 8 bits.
constexpr int32_t keyOf(int d, int s) { return (d << 8) | s; }

}  // namespace

extern "C" {

// The 8-bit members use 10 fraction bits into 16-bit values, then 20 bits back to 8 bits.
kel_com_Status kel_com_BoxMean_uint8Pass1(void* arg) { return roundedPass<uint8_t, uint16_t, 1, 10>(arg); }
kel_com_Status kel_com_BoxMean_uint8Pass2(void* arg) { return roundedPass<uint16_t, uint8_t, 1, 20>(arg); }
kel_com_Status kel_com_BoxMean_uint16Pass(void* arg) { return roundedPass<uint16_t, uint16_t, 1, 15>(arg); }
kel_com_Status kel_com_BoxMean_int32Pass(void* arg) {
  int32Rows<true>(static_cast<const kel_com_BoxPassJob*>(arg));
  return KEL_COM_OK;
}
kel_com_Status kel_com_BoxMean_floatPass(void* arg) {
  floatRows(static_cast<const kel_com_BoxPassJob*>(arg));
  return KEL_COM_OK;
}
kel_com_Status kel_com_BoxMean_uint88Pass1(void* arg) { return roundedPass<uint8_t, uint16_t, 2, 10>(arg); }
kel_com_Status kel_com_BoxMean_uint88Pass2(void* arg) { return roundedPass<uint16_t, uint8_t, 2, 20>(arg); }
kel_com_Status kel_com_BoxMean_rgb888Pass1(void* arg) { return roundedPass<uint8_t, uint16_t, 3, 10>(arg); }
kel_com_Status kel_com_BoxMean_rgb888Pass2(void* arg) { return roundedPass<uint16_t, uint8_t, 3, 20>(arg); }
// Two interleaved channels with 15 fraction bits in both passes.
kel_com_Status kel_com_BoxMean_chromaPass1(void* arg) { return roundedPass<uint8_t, uint16_t, 2, 15>(arg); }
kel_com_Status kel_com_BoxMean_chromaPass2(void* arg) { return roundedPass<uint16_t, uint8_t, 2, 15>(arg); }

kel_com_Status kel_com_ImageOps_boxMean(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                        int32_t window) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // channels8 = 1 sends these pairs down the image-order path.
  const Passes u8 = {kel_com_BoxMean_uint8Pass1, kel_com_BoxMean_uint8Pass2, KEL_COM_PF_UINT16, 1, 10, 20};
  Passes p;
  bool yuv = false;
  switch (keyOf(dst->format, src->format)) {
    case keyOf(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8):
    // An 8-bit destination with a semiplanar source filters only the source's luma plane into it.
    case keyOf(KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR):
    case keyOf(KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR):
      p = u8;
      break;
    case keyOf(KEL_COM_PF_UINT16, KEL_COM_PF_UINT16):
      // channels8 = 0 keeps these formats on the transposing path.
      p = {kel_com_BoxMean_uint16Pass, kel_com_BoxMean_uint16Pass, KEL_COM_PF_UINT16, 0, 0, 0};
      break;
    case keyOf(KEL_COM_PF_INT32, KEL_COM_PF_INT32):
      p = {kel_com_BoxMean_int32Pass, kel_com_BoxMean_int32Pass, KEL_COM_PF_INT32, 0, 0, 0};
      break;
    case keyOf(KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT):
      p = {kel_com_BoxMean_floatPass, kel_com_BoxMean_floatPass, KEL_COM_PF_FLOAT, 0, 0, 0};
      break;
    case keyOf(KEL_COM_PF_UINT88, KEL_COM_PF_UINT88):
      p = {kel_com_BoxMean_uint88Pass1, kel_com_BoxMean_uint88Pass2, KEL_COM_PF_UINT1616, 2, 10, 20};
      break;
    case keyOf(KEL_COM_PF_RGB888, KEL_COM_PF_RGB888):
      p = {kel_com_BoxMean_rgb888Pass1, kel_com_BoxMean_rgb888Pass2, KEL_COM_PF_RGB161616, 3, 10, 20};
      break;
    case keyOf(KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV420_SEMIPLANAR):
    case keyOf(KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR):
      p = u8;
      yuv = true;
      break;
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  kel_com_Image tmp, dLuma, sLuma, dChroma, sChroma;
  // Every image is initialised before any early return, so the final destroy of tmp always acts on
  // an initialised image.
  for (kel_com_Image* img : {&tmp, &dLuma, &sLuma, &dChroma, &sChroma}) kel_com_Image_init(img, ops->ctx);
  kel_com_Image* d = dst;
  kel_com_Image* s = const_cast<kel_com_Image*>(src);
  // The chroma window is about half the luma window and always odd: window 5 gives 3, window 7
  // gives 5, and window 3 gives 3.
  const int32_t wc = ((window >> 1) + 1) | 1;
  // Only the luma-from-semiplanar pairs reach this branch with different formats.
  if (src->format != dst->format) {  // UINT8 from the luma plane
    if (kel_com_Image_viewLuma(&sLuma, src, 0, 0, src->width, src->height) != KEL_COM_OK)
      return KEL_COM_ERROR_BAD_ARGUMENT;
    s = &sLuma;
  }
  if (yuv) {
    // Even sides, and a chroma plane whose window fits and whose rows lie
    // back to back: otherwise refused before anything is written.
    if ((dst->width | dst->height) & 1 || dst->width != src->width || dst->height != src->height ||
        kel_com_Image_viewLuma(&dLuma, dst, 0, 0, dst->width, dst->height) != KEL_COM_OK ||
        kel_com_Image_viewLuma(&sLuma, src, 0, 0, src->width, src->height) != KEL_COM_OK ||
        kel_com_Image_viewChroma(&dChroma, dst, 0, 0, dst->width, dst->height) != KEL_COM_OK ||
        kel_com_Image_viewChroma(&sChroma, src, 0, 0, src->width, src->height) != KEL_COM_OK ||
        !passable(&dChroma, &sChroma, wc))
      return KEL_COM_ERROR_BAD_ARGUMENT;
    d = &dLuma, s = &sLuma;
  }
  if (!passable(d, s, window)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = runPasses(ops, &tmp, d, s, window, p);
  // Chroma runs only after luma succeeds. tmp is destroyed and re-initialised so runPasses can
  // create it again at the chroma size.
  if (yuv && st == KEL_COM_OK) {
    kel_com_Image_destroy(&tmp);
    kel_com_Image_init(&tmp, ops->ctx);
    // channels8 = 2 sends interleaved chroma through the image-order passes with 15 fraction bits
    // in each.
    st |= runPasses(ops, &tmp, &dChroma, &sChroma, wc,
                    {kel_com_BoxMean_chromaPass1, kel_com_BoxMean_chromaPass2, KEL_COM_PF_UINT1616, 2, 15, 15});
  }
  // The status from destroying tmp is OR'd in, so a failed release is reported even after
  // successful passes.
  return st | kel_com_Image_destroy(&tmp);
}

kel_com_Status kel_com_ImageOps_boxMeanSerial(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                              int32_t window) {
  if (ops == nullptr || dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  void (*first)(const kel_com_BoxPassJob*) = nullptr;
  void (*second)(const kel_com_BoxPassJob*) = nullptr;
  kel_com_PixelFormat tmpFormat = KEL_COM_PF_INT32;
  bool yuv = false;
  switch (keyOf(dst->format, src->format)) {
    case keyOf(KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV420_SEMIPLANAR):
    case keyOf(KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR):
      yuv = true;
      // The serial form filters only the luma plane of semiplanar images and leaves chroma as it
      // is.
      [[fallthrough]];  // the luma plane as UINT8
    case keyOf(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8):
      // The temporary image for 8-bit input is INT32, so sums pass between the two stages as
      // 32-bit values.
      first = truncatedRows<uint8_t, uint32_t>, second = truncatedRows<uint32_t, uint8_t>;
      break;
    case keyOf(KEL_COM_PF_UINT16, KEL_COM_PF_UINT16):
      first = second = truncatedRows<uint16_t, uint16_t>, tmpFormat = KEL_COM_PF_UINT16;
      break;
    case keyOf(KEL_COM_PF_INT32, KEL_COM_PF_INT32):
      first = second = int32Rows<false>;
      break;
    case keyOf(KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT):
      first = second = floatRows, tmpFormat = KEL_COM_PF_FLOAT;
      break;
    default:
      return KEL_COM_OK;  // not a filtered pair: left alone
  }
  kel_com_Image tmp, dLuma, sLuma;
  for (kel_com_Image* img : {&tmp, &dLuma, &sLuma}) kel_com_Image_init(img, ops->ctx);
  kel_com_Image* d = dst;
  kel_com_Image* s = const_cast<kel_com_Image*>(src);
  if (yuv) {
    if (kel_com_Image_viewLuma(&dLuma, dst, 0, 0, dst->width, dst->height) != KEL_COM_OK ||
        kel_com_Image_viewLuma(&sLuma, src, 0, 0, src->width, src->height) != KEL_COM_OK)
      return KEL_COM_ERROR_BAD_ARGUMENT;
    d = &dLuma, s = &sLuma;
  }
  if (!passable(d, s, window)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A transposed temporary image, as in runPasses, in the format chosen by the switch.
  kel_com_Status st = kel_com_Image_create(&tmp, d->height, d->width, nullptr, tmpFormat);
  if (st == KEL_COM_OK) {
    // A single job covers all source rows on the calling thread, with no pool.
    const kel_com_BoxPassJob one = {ops, &tmp, s, window, 0, 0, s->width, s->height};
    first(&one);
    // The second pass reads the whole of tmp, which is complete because the first call has already
    // returned.
    const kel_com_BoxPassJob two = {ops, d, &tmp, window, 0, 0, tmp.width, tmp.height};
    second(&two);
  }
  return st | kel_com_Image_destroy(&tmp);
}

}  // extern "C"
