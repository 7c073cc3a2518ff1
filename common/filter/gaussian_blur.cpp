// The Gaussian blur's two entries, its long kernel and its long path.
#include "common/filter/gaussian_blur.h"

#include <stdint.h>

#include "common/base/float_bits.h"
#include "common/base/heap.h"
#include "common/base/math.h"
#include "common/base/thread_pool.h"
#include "common/filter/gauss7.h"
#include "common/filter/gauss_pass.h"
#include "common/filter/gauss_stripe.h"
#include "common/image/pixel_format.h"
#include "common/image/resize.h"

namespace {

// The kernel arrays span offsets -101 to +101, 203 taps with the centre at index kMaxRadius;
// buildLongKernel keeps every radius it picks within this bound, whatever sigma is.
constexpr int kMaxRadius = 101;
constexpr int kTaps = 2 * kMaxRadius + 1;

// Packs the destination format above bit 8 and the source format in the low 8 bits, so both
// switches in the direct form can name a format pair as one constant; pairs stay distinct while
// each format value is below 256.
constexpr int key(kel_com_PixelFormat dst, kel_com_PixelFormat src) { return ((int)dst << 8) | (int)src; }

// The sampled Gaussian cut where it falls to 2^-12 and at half the smaller
// side, normalised, with its Q15 form.
struct LongKernel {
  // f holds the float taps and q their Q15 integers, both symmetric about index kMaxRadius and
  // zero beyond radius; fc() and qc() point at the centre, so indices -radius to +radius are valid
  // through them.
  float f[kTaps];
  int32_t q[kTaps];
  int radius;
  const float* fc() const { return &f[kMaxRadius]; }
  const int32_t* qc() const { return &q[kMaxRadius]; }
};

// Scales all 203 entries, zeros included, so they sum to 1; the 1e-9 keeps the division finite if
// every tap underflowed to zero.
void normalise(float* f) {
  float sum = 0.0f;
  for (int i = 0; i < kTaps; ++i) sum += f[i];
  const float scale = (float)(1.0 / ((double)sum + 1e-9));
  for (int i = 0; i < kTaps; ++i) f[i] *= scale;
}

// Samples exp(-i^2 / 2 sigma^2), normalises, keeps offsets whose normalised weight exceeds 2^-12
// and that lie within half the smaller side, then normalises again so the kept taps sum to 1. The
// weights fall with i and the limit only caps i, so the kept offsets are always 0 to radius with
// no gaps.
void buildLongKernel(LongKernel* k, double sigma, int width, int height) {
  for (int i = 0; i <= kMaxRadius; ++i) {
    const float g = (float)kel_com_Math_exp(-(double)(i * i) / (2.0 * sigma * sigma));
    k->f[kMaxRadius + i] = k->f[kMaxRadius - i] = g;
  }
  normalise(k->f);
  // A side of 0 or 1 gives a limit of 0, which the test below treats as no size limit.
  const int limit = (width / 2 < height / 2) ? width / 2 : height / 2;
  k->radius = 0;
  for (int i = 0; i <= kMaxRadius; ++i) {
    if ((limit <= 0 || i <= limit) && k->f[kMaxRadius + i] > 0.000244140625f) {
      k->radius = i;
    } else {
      k->f[kMaxRadius + i] = k->f[kMaxRadius - i] = 0.0f;
    }
  }
  normalise(k->f);
  for (int i = 0; i < kTaps; ++i) k->q[i] = 0;
  // Rounds to nearest Q15: a tap of 0.25 becomes 0.25 * 32768 + 0.5 = 8192.5, stored as 8192.
  for (int i = 0; i <= k->radius; ++i)
    k->q[kMaxRadius + i] = k->q[kMaxRadius - i] = (int32_t)((double)k->f[kMaxRadius + i] * 32768.0 + 0.5);
}

// Chroma at half resolution takes every second luma tap, renormalised and
// truncated.
int buildChromaKernel(const LongKernel& k, int32_t* q /* kTaps, centre at kMaxRadius */) {
  // Uses the luma taps at even offsets 0, 2, ..., 2 half; d is their two-sided sum, the centre
  // counted once. For radius 5, half is 2 and d = f0 + 2 f2 + 2 f4. Each tap is divided by d and
  // truncated, so the Q15 taps sum to at most 32768.
  const int half = k.radius / 2;
  double d = (double)k.fc()[0];
  for (int j = 1; j <= half; ++j) d += (double)(2.0f * k.fc()[2 * j]);
  for (int i = 0; i < kTaps; ++i) q[i] = 0;
  for (int j = 0; j <= half; ++j)
    q[kMaxRadius + j] = q[kMaxRadius - j] = (int32_t)((double)k.fc()[2 * j] * 32768.0 / d);
  return half;
}

// One transposing pass over src's rows in at most eight bands of a multiple
// of four rows.
void runPass(kel_com_ImageOps* ops, kel_com_PoolJobFn fn, kel_com_Image* dst, kel_com_Image* src, int radius,
             const void* centre) {
  const int rows = src->height;
  // A band is ceil(rows / 8) rounded up to a multiple of 4. For 100 rows: 13 becomes 16, giving
  // bands starting at 0, 16, ..., 96, the last holding rows 96 to 99.
  int band = (rows + 7) / 8;
  band = (band + 3) & ~3;
  for (int first = 0; first < rows; first += band) {
    kel_com_GaussPassJob job = {dst, src, radius, centre, first, first + band < rows ? first + band : rows};
    // A pool whose queue is full refuses the job; the band then runs here.
    if (kel_com_ThreadPool_submit(ops->pool, fn, &job, (int32_t)sizeof(job)) != KEL_COM_OK) fn(&job);
  }
  // Every band must finish before returning, because the next pass reads the whole scratch image
  // this pass writes.
  kel_com_ThreadPool_wait(ops->pool);
}

// Both passes through a transposed scratch image of the given element type;
// 0x80000004 when the scratch image cannot be made.
kel_com_Status longPath(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src, kel_com_PixelFormat scratchFormat,
              kel_com_PoolJobFn first, kel_com_PoolJobFn second, int radius, const void* centre) {
  kel_com_Image scratch;
  kel_com_Image_init(&scratch, ops->ctx);
  // The scratch has the sides swapped because each pass transposes: the first writes src
  // transposed into scratch, the second writes it back transposed into dst, so dst ends up in
  // src's orientation.
  const kel_com_Status st = kel_com_Image_create(&scratch, dst->height, dst->width, NULL, scratchFormat);
  if (st == KEL_COM_OK) {
    runPass(ops, first, &scratch, src, radius, centre);
    runPass(ops, second, dst, &scratch, radius, centre);
  }
  kel_com_Image_destroy(&scratch);
  // Only the creation status is reported; the scratch is destroyed on both paths.
  return st;
}

// A UINT16 record over a caller plane, with that plane's row stride.
bool layUint16(kel_com_Image* img, kel_com_MemCtx* ctx, uint8_t* plane, int32_t stride, int w, int h) {
  // Configures a record over memory the caller owns instead of creating an image, so destroying it
  // later only resets the record.
  kel_com_Image_init(img, ctx);
  kel_com_ImagePlanes planes;
  planes.one.plane[0] = plane;
  planes.one.stride[0] = stride;
  return kel_com_Image_configure(img, w, h, &planes, KEL_COM_PF_UINT16) == KEL_COM_OK;
}

// The two-channel long path over the 16-bit elements of two caller planes.
kel_com_Status twoChannelPath(kel_com_ImageOps* ops, uint8_t* dstPlane, int32_t dstStride, uint8_t* srcPlane,
                    int32_t srcStride, int w, int h, int radius, const int32_t* centre) {
  if (w <= 0 || h <= 0) return KEL_COM_OK;  // a 1-pixel side has no chroma pair
  kel_com_Image d, s;
  kel_com_Status st = KEL_COM_ERROR_BAD_ARGUMENT;
  if (layUint16(&d, ops->ctx, dstPlane, dstStride, w, h) && layUint16(&s, ops->ctx, srcPlane, srcStride, w, h))
    st = longPath(ops, &d, &s, KEL_COM_PF_INT32, kel_com_GaussPass_uint88ToInt32, kel_com_GaussPass_int32ToUint88,
                  radius, centre);
  kel_com_Image_destroy(&s);
  kel_com_Image_destroy(&d);
  return st;
}

// Per-plane blur of a planar or semi-planar YUV image: each view step runs
// whatever failed before it.
typedef kel_com_Status (*ViewFn)(kel_com_Image*, const kel_com_Image*, int32_t, int32_t, int32_t, int32_t);

// Each view status is ORed in and the blur still runs, so one failing view still leaves the later
// steps running and the OR reports the failure.
kel_com_Status blurPlane(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src, ViewFn view,
                         kel_com_Image* dv, kel_com_Image* sv, double sigma) {
  kel_com_Status st = view(sv, src, 0, 0, dst->width, dst->height);
  st |= view(dv, dst, 0, 0, dst->width, dst->height);
  st |= kel_com_ImageOps_gaussianBlur(ops, dv, sv, sigma);
  return st;
}

// An owned image's block as the context is asked for it.
size_t imageBytes(int32_t width, int32_t height, int32_t format) {
  return kel_com_heap::blockBytes(static_cast<size_t>(kel_com_image::computeGeometry(width, height, format).total));
}

// What the direct form takes without a pool, following its branches: the
// 7-tap ring of one stripe, or the transposed scratch of the long path.
size_t directScratchBytes(int32_t width, int32_t height, int32_t format, double sigma) {
  // Follows the same branches as the direct form: sigma up to 1.8 needs one ring of ringSlots<3>()
  // rows of width times channels 16-bit values; larger sigmas need the transposed height x width
  // scratch, UINT16 for UINT8 images and INT32 for UINT88.
  sigma = kel_com_doubleAtLeast(sigma, 1e-16);  // NaN included
  const bool small = sigma <= 1.8;
  const int channels = format == KEL_COM_PF_UINT88 ? 2 : 1;
  if (small) {
    const size_t ringValues = static_cast<size_t>(kel_com_stripe::ringSlots<3>()) *
                              static_cast<size_t>(width < 0 ? 0 : width) * static_cast<size_t>(channels);
    return kel_com_heap::blockBytes(ringValues * sizeof(int16_t));
  }
  if (format == KEL_COM_PF_UINT8) return imageBytes(height, width, KEL_COM_PF_UINT16);
  if (width <= 0 || height <= 0) return 0;
  return imageBytes(height, width, KEL_COM_PF_INT32);
}

}  // namespace

namespace kel_com_filter {

size_t gaussianBlurScratchBytes(int32_t width, int32_t height, int32_t format, double sigma) {
  if (format != KEL_COM_PF_UINT8 && format != KEL_COM_PF_UINT88) return SIZE_MAX;
  // Small sigma or a side of 32 or less sends the blur straight to the direct form, so only that
  // form's scratch is counted.
  if (!(sigma > 1.8 && width > 32 && height > 32)) return directScratchBytes(width, height, format, sigma);
  const int32_t hw = (int32_t)(width * 0.5), hh = (int32_t)(height * 0.5);
  const size_t resizeDown = kel_com_image::resizeScratchBytes(hw, format);
  const size_t resizeUp = kel_com_image::resizeScratchBytes(width, format);
  // The sum follows the reduction path: the half-size image, the downscale, the inner blur at the
  // reduced sigma, the upscale, and the final direct pass at 1.8. For sigma 5 the inner sigma is
  // sqrt(25 - 3.24) / 2, about 2.33, which recurses again if the half image is still larger than
  // 32 on both sides.
  const size_t inner = gaussianBlurScratchBytes(hw, hh, format, kel_com_Math_sqrt(sigma * sigma - 3.24) / 2);
  return imageBytes(hw, hh, format) + resizeDown + inner + resizeUp + directScratchBytes(width, height, format, 1.8);
}

}  // namespace kel_com_filter

extern "C" {

kel_com_Status kel_com_ImageOps_gaussianBlurDirect(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                                   double sigma) {
  sigma = kel_com_doubleAtLeast(sigma, 1e-16);  // NaN included
  // Both switches decide on this packed pair, the first only to refuse pairs not listed.
  const int k = key(dst->format, src->format);
  const bool small = sigma <= 1.8;
  LongKernel lk;
  switch (k) {
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8):
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR):
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR):
    case key(KEL_COM_PF_UINT16, KEL_COM_PF_UINT16):
    case key(KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT):
    case key(KEL_COM_PF_UINT88, KEL_COM_PF_UINT88):
    case key(KEL_COM_PF_RGB888, KEL_COM_PF_RGB888):
    case key(KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV420_SEMIPLANAR):
    case key(KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR):
      break;
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // Allocation failures of the scratch images and of the 7-tap rings are
  // reported rather than leaving the destination silently unfiltered.
  kel_com_Status st = KEL_COM_OK;
  // The kernel is built from the destination's size for every accepted pair, including those that
  // take the 7-tap path and never read it.
  buildLongKernel(&lk, sigma, dst->width, dst->height);
  switch (k) {
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8):
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR):
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR):
      if (small) {
        st |= kel_com_ImageOps_gaussian7Uint8(ops, dst, src, sigma);
      } else {
        st |= longPath(ops, dst, src, KEL_COM_PF_UINT16, kel_com_GaussPass_uint8ToUint16, kel_com_GaussPass_uint16ToUint8,
                 lk.radius, lk.qc());
      }
      break;
    case key(KEL_COM_PF_UINT16, KEL_COM_PF_UINT16):
      if (small) {
        st |= kel_com_ImageOps_gaussian7Uint16(ops, dst, src, sigma);
      } else {
        st |= longPath(ops, dst, src, KEL_COM_PF_UINT16, kel_com_GaussPass_uint16, kel_com_GaussPass_uint16, lk.radius,
                 lk.qc());
      }
      break;
    case key(KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT):
      st |= longPath(ops, dst, src, KEL_COM_PF_FLOAT, kel_com_GaussPass_float, kel_com_GaussPass_float, lk.radius,
               lk.fc());
      break;
    case key(KEL_COM_PF_UINT88, KEL_COM_PF_UINT88):
      if (small) {
        st |= kel_com_ImageOps_gaussian7Uint88(ops, dst, src, sigma);
      } else {
        st |= twoChannelPath(ops, dst->plane[0], dst->stride[0], src->plane[0], src->stride[0], dst->width, dst->height,
                       lk.radius, lk.qc());
      }
      break;
    case key(KEL_COM_PF_RGB888, KEL_COM_PF_RGB888):
      st |= kel_com_ImageOps_gaussian7Rgb888(ops, dst, src, sigma);
      break;
    // Luma is blurred first. The chroma pairs, at half resolution, take sigma / 2 on the small
    // path, or the long kernel's even taps over plane 1 at half width and height on the long path.
    // On the small path the chroma views are cut to even sides.
    default: {  // the two 4:2:0 semi-planar orders, each from itself
      if (small) {
        st |= kel_com_ImageOps_gaussian7Uint8(ops, dst, src, sigma);
        kel_com_Image dv, sv;
        kel_com_Image_init(&dv, ops->ctx);
        kel_com_Image_init(&sv, ops->ctx);
        if (kel_com_Image_viewChroma(&sv, src, 0, 0, dst->width & ~1, dst->height & ~1) == KEL_COM_OK &&
            kel_com_Image_viewChroma(&dv, dst, 0, 0, dst->width & ~1, dst->height & ~1) == KEL_COM_OK)
          st |= kel_com_ImageOps_gaussian7Uint88(ops, &dv, &sv, sigma / 2);
        kel_com_Image_destroy(&sv);
        kel_com_Image_destroy(&dv);
      } else {
        st |= longPath(ops, dst, src, KEL_COM_PF_UINT16, kel_com_GaussPass_uint8ToUint16, kel_com_GaussPass_uint16ToUint8,
                 lk.radius, lk.qc());
        int32_t cq[kTaps];
        const int half = buildChromaKernel(lk, cq);
        st |= twoChannelPath(ops, dst->plane[1], dst->stride[1], src->plane[1], src->stride[1], dst->width / 2,
                       dst->height / 2, half, &cq[kMaxRadius]);
      }
      break;
    }
  }
  return st;
}

int32_t kel_com_GaussianBlur_floatTaps(float* taps, double sigma, int32_t width, int32_t height) {
  // The same clamp as the direct form keeps these taps equal to the ones it applies to a FLOAT
  // image.
  sigma = kel_com_doubleAtLeast(sigma, 1e-16);  // as the direct form takes it
  LongKernel lk;
  buildLongKernel(&lk, sigma, width, height);
  // Writes radius + 1 values, at most 102: the centre and one side of the symmetric kernel.
  for (int j = 0; j <= lk.radius; ++j) taps[j] = lk.fc()[j];
  return lk.radius;
}

kel_com_Status kel_com_ImageOps_gaussianBlur(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                             double sigma) {
  const kel_com_PixelFormat f = src->format;
  // Luma keeps sigma and chroma takes sigma / 2, since its planes are sampled at half resolution
  // horizontally; dv and sv are re-pointed for each plane in turn.
  if (f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR || f == KEL_COM_PF_YUV420_PLANAR ||
      f == KEL_COM_PF_YUV422_PLANAR) {
    kel_com_Image dv, sv;
    kel_com_Status st = kel_com_Image_init(&dv, ops->ctx);
    st |= kel_com_Image_init(&sv, ops->ctx);
    st |= blurPlane(ops, dst, src, kel_com_Image_viewLuma, &dv, &sv, sigma);
    if (f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR) {
      st |= blurPlane(ops, dst, src, kel_com_Image_viewChroma, &dv, &sv, sigma / 2);
    } else {
      st |= blurPlane(ops, dst, src, kel_com_Image_viewU, &dv, &sv, sigma / 2);
      st |= blurPlane(ops, dst, src, kel_com_Image_viewV, &dv, &sv, sigma / 2);
    }
    st |= kel_com_Image_destroy(&sv);
    st |= kel_com_Image_destroy(&dv);
    return st;
  }
  // Only sigma above 1.8 on an image larger than 32 on both sides takes the reduction path.
  if (!(sigma > 1.8 && src->width > 32 && src->height > 32))
    return kel_com_ImageOps_gaussianBlurDirect(ops, dst, src, sigma);
  // Blurring at 1.8 after a half-size blur at s' gives 1.8^2 + (2 s')^2 = sigma^2.
  kel_com_Image half;
  kel_com_Image_init(&half, ops->ctx);
  // Half sides truncate: a 65 x 40 source gives a 32 x 20 image.
  kel_com_Status st = kel_com_Image_create(&half, (int32_t)(src->width * 0.5), (int32_t)(src->height * 0.5), NULL,
                                           src->format);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(ops, &half, src);
  if (st == KEL_COM_OK)
    st = kel_com_ImageOps_gaussianBlur(ops, &half, &half, kel_com_Math_sqrt(sigma * sigma - 3.24) / 2);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(ops, dst, &half);
  // The last step blurs dst in place at 1.8, which the direct form accepts as dst == src.
  if (st == KEL_COM_OK) st = kel_com_ImageOps_gaussianBlurDirect(ops, dst, dst, 1.8);
  kel_com_Image_destroy(&half);
  return st;
}

}  // extern "C"
