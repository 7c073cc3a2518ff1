// The pole border fill: the band's edge rows are repeated outward, then for
// each pole with empty rows a 512 x 512 gnomonic view of the panorama looking
// straight at that pole is rendered, softened, projected back to the
// panorama's geometry, stretched to its size and blended in: rows outside the
// band become the render, the 128 band rows next to them fade into it.
#include <string.h>

#include "common/base/math.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "common/image/blend.h"
#include "common/filter/gaussian_blur.h"
#include "engine/finish/border_fill.h"
#include "engine/finish/loop_closure_internal.h"
#include "engine/render/gaussian.h"
#include "engine/render/mat4.h"

namespace {

using kel_vc_loop::at;
using kel_vc_loop::isSemiPlanar420;
using kel_vc_loop::maxI;

constexpr int32_t kViewSize = 512;
constexpr int32_t kFadeItems = 128;
constexpr int32_t kMaxGpuWidth = 1024;
constexpr double kPi = 3.141592653589793;

inline uint8_t mix(uint8_t render, uint8_t image, int32_t w) {
  return static_cast<uint8_t>(((128 - w) * render + w * image + 64) >> 7);
}

// Render row r stretched to the image's width: luma into `luma`, and on even
// rows the chroma pairs of chroma row r / 2 into `chroma`.
void stretchRenderRow(const kel_com_Image* render, int32_t r, int32_t W, uint8_t* luma, uint8_t* chroma) {
  kel_vc_BorderFill_stretchRow(luma, W, at(render, 0, 0, r), render->width);
  if ((r & 1) == 0 && chroma != NULL)
    kel_vc_BorderFill_stretchPairs(chroma, W / 2, at(render, 1, 0, r >> 1), render->width / 2);
}

// n samples of `Channels` bytes from m: single-precision positions stepping
// by m / n from (m - n) / (2 n), Q15 weights between two source samples, the
// ends repeated.
template <int32_t Channels>
void stretch(uint8_t* dst, int32_t n, const uint8_t* src, int32_t m) {
  if (n < 1 || m < 1) return;
  const float scale = static_cast<float>(m) / static_cast<float>(n);
  float pos = static_cast<float>(m - n) / static_cast<float>(2 * n);
  const float last = static_cast<float>(m - 1);
  int32_t i = 0;
  for (; i < n && pos < 0.0f; ++i, pos += scale)
    for (int32_t b = 0; b < Channels; ++b) dst[Channels * i + b] = src[b];
  for (; i < n && pos < last; ++i, pos += scale) {
    // pos < m - 1 and the product by a power of two is exact: k + 1 < m.
    const int32_t p = static_cast<int32_t>(pos * 32768.0f);
    const int32_t f = p & 0x7fff, k = p >> 15;
    for (int32_t b = 0; b < Channels; ++b) {
      const int32_t a = src[Channels * k + b], c = src[Channels * (k + 1) + b];
      dst[Channels * i + b] = static_cast<uint8_t>(((32768 - f) * a + f * c + 0x4000) >> 15);
    }
  }
  for (; i < n; ++i)
    for (int32_t b = 0; b < Channels; ++b) dst[Channels * i + b] = src[Channels * (m - 1) + b];
}

kel_com_Status fadeRow(kel_vc_BorderFadeJob* job, int32_t r, int32_t item, kel_com_TaskThreadCtx* tctx) {
  const int32_t worker = tctx != NULL ? tctx->position : 0;
  if (worker < 0 || worker >= job->scratchRows) return KEL_COM_ERROR_BAD_STATE;
  kel_com_Image* img = job->image;
  const int32_t W = img->width;
  uint8_t* luma = job->scratch + static_cast<size_t>(worker) * 2 * W;
  uint8_t* chroma = luma + W;
  const int32_t w = (item * 128) / job->fadeLength;
  stretchRenderRow(job->render, r, W, luma, chroma);
  uint8_t* row = at(img, 0, 0, r);
  for (int32_t x = 0; x < W; ++x) row[x] = mix(luma[x], row[x], w);
  if ((r & 1) == 0) {
    uint8_t* c = at(img, 1, 0, r >> 1);
    for (int32_t x = 0; x < W; ++x) c[x] = mix(chroma[x], c[x], w);
  }
  return KEL_COM_OK;
}

kel_com_Status copyRow(kel_vc_BorderFadeJob* job, int32_t r) {
  kel_com_Image* img = job->image;
  if (r < 0 || r >= img->height) return KEL_COM_OK;
  stretchRenderRow(job->render, r, img->width, at(img, 0, 0, r), (r & 1) == 0 ? at(img, 1, 0, r >> 1) : NULL);
  return KEL_COM_OK;
}

template <kel_com_Status (*Body)(kel_vc_BorderFadeJob*, int32_t, kel_com_TaskThreadCtx*)>
kel_com_Status fadeItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  return Body(static_cast<kel_vc_BorderFadeJob*>(arg), i, tctx);
}
template <kel_com_Status (*Body)(kel_vc_BorderFadeJob*, int32_t, kel_com_TaskThreadCtx*)>
const kel_com_TaskDesc* fadeTask() {
  static const kel_com_TaskDesc desc = {&kel_com_Task_itemBatch<fadeItem<Body>>, KEL_COM_TASK_SERIAL(fadeItem<Body>),
                                        1};
  return &desc;
}

// A 33 x 33 bump trunc(128 exp(-r^2 / spread)) resized to the weight map.
kel_com_Status radialMask(kel_com_ImageOps* ops, kel_com_Image* weights, double spread) {
  kel_com_Image mask;
  kel_com_Image_init(&mask, ops->ctx);
  kel_com_Status st = kel_com_Image_create(&mask, 33, 33, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) {
    for (int32_t y = 0; y < 33; ++y)
      for (int32_t x = 0; x < 33; ++x) {
        const double r2 = static_cast<double>((x - 16) * (x - 16) + (y - 16) * (y - 16));
        at(&mask, 0, x, y)[0] = static_cast<uint8_t>(128.0 * kel_com_Math_exp(-r2 / spread));
      }
    st = kel_com_ImageOps_resize(ops, weights, &mask);
  }
  kel_com_Image_destroy(&mask);
  return st;
}

kel_com_Status radialBlur(kel_com_ThreadPool* pool, kel_com_MemCtx* memctx, kel_com_Image* dst, kel_com_Image* src,
                          double sigmaOuter, double sigmaCentre, bool twoStage) {
  if (dst == NULL || src == NULL || src->plane[0] == NULL || dst->width != src->width ||
      dst->height != src->height || dst->format != src->format)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_ImageOps ops = {memctx, pool, NULL};
  kel_com_Image weights, A, B;
  kel_com_Image* const owned[] = {&weights, &A, &B};
  for (kel_com_Image* img : owned) kel_com_Image_init(img, memctx);
  kel_com_Status st;
  do {
    if ((st = kel_com_Image_create(&weights, src->width, src->height, NULL, KEL_COM_PF_UINT8)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&A, src->width, src->height, NULL, src->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_create(&B, src->width, src->height, NULL, src->format)) != KEL_COM_OK) break;
    if ((st = radialMask(&ops, &weights, 32.0)) != KEL_COM_OK) break;
    if ((st = kel_com_ImageOps_gaussianBlur(&ops, &A, src, sigmaCentre)) != KEL_COM_OK) break;
    if ((st = kel_com_ImageOps_gaussianBlur(&ops, &B, src, sigmaOuter)) != KEL_COM_OK) break;
    if (!twoStage) {
      st = kel_com_ImageOps_blend(&ops, dst, &A, &B, &weights);
      break;
    }
    if ((st = kel_com_ImageOps_blend(&ops, &A, &A, &B, &weights)) != KEL_COM_OK) break;
    if ((st = radialMask(&ops, &weights, 256.0)) != KEL_COM_OK) break;
    if ((st = kel_com_ImageOps_gaussianBlur(&ops, &B, src, sigmaOuter / 2)) != KEL_COM_OK) break;
    st = kel_com_ImageOps_blend(&ops, dst, &A, &B, &weights);
  } while (0);
  for (kel_com_Image* img : owned) kel_com_Image_destroy(img);
  return st;
}

// The upper-left 3 x 3 of the rotation about x by the angle, as the
// renderer's transform.
void poleMatrix(kel_vc_Transform* t, float degrees) {
  kel_vc_Mat4 m;
  kel_vc_Mat4_init(&m, NULL);
  kel_vc_Mat4_rotateX(&m, degrees);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) t->m[3 * r + c] = m.m[4 * r + c];
}

// Every GPU step of one pole into the render image; any failure is the
// failure of the whole render (0x80000000 for the GPU's own steps).
kel_com_Status renderPole(kel_vc_GlRenderer* r, kel_com_ThreadPool* pool, kel_com_TaskScheduler* scheduler,
                          kel_com_MemCtx* memctx, kel_com_Image* view, kel_com_Image* render, float degrees,
                          float span, double sigmaOuter, double sigmaCentre) {
  kel_vc_Transform T;
  poleMatrix(&T, degrees);
  if (kel_vc_BorderFill_poleView(r, scheduler, view, &T, span) != KEL_COM_OK) return KEL_COM_ERROR_FAILED;
  kel_com_Status st = kel_vc_Finish_blendRadialBlur(pool, NULL, memctx, view, view, sigmaOuter, sigmaCentre);
  if (st != KEL_COM_OK) return st;
  if (kel_vc_GlRenderer_uploadImage(r, view, 1) != KEL_COM_OK ||
      kel_vc_GlRenderer_drawProjective(r, 2, 1, &T, kViewSize, kViewSize, span) != KEL_COM_OK ||
      kel_vc_GlRenderer_readImage(r, view, 2, scheduler) != KEL_COM_OK)
    return KEL_COM_ERROR_FAILED;
  return kel_vc_ImageOps_resize(pool, scheduler, render, view);
}

void repeatEdgeRows(kel_com_Image* img, const kel_com_Rect& band) {
  const int32_t W = img->width, H = img->height;
  for (int32_t y = band.y1; y < H; ++y) {
    memcpy(at(img, 0, 0, y), at(img, 0, 0, band.y1 - 1), static_cast<size_t>(W));
    if ((y & 1) == 0 && (y >> 1) != ((band.y1 - 1) >> 1))
      memcpy(at(img, 1, 0, y >> 1), at(img, 1, 0, (band.y1 - 1) >> 1), static_cast<size_t>(W));
  }
  for (int32_t y = band.y0 - 1; y >= 0; --y) {
    memcpy(at(img, 0, 0, y), at(img, 0, 0, band.y0), static_cast<size_t>(W));
    if ((y & 1) == 0 && (y >> 1) != (band.y0 >> 1))
      memcpy(at(img, 1, 0, y >> 1), at(img, 1, 0, band.y0 >> 1), static_cast<size_t>(W));
  }
}

}  // namespace

extern "C" {

void kel_vc_BorderFill_stretchRow(uint8_t* dst, int32_t n, const uint8_t* src, int32_t m) {
  stretch<1>(dst, n, src, m);
}

void kel_vc_BorderFill_stretchPairs(uint8_t* dst, int32_t n, const uint8_t* src, int32_t m) {
  stretch<2>(dst, n, src, m);
}

kel_com_Status kel_vc_BorderFill_fadeBottom(kel_vc_BorderFadeJob* job, int32_t item, kel_com_TaskThreadCtx* tctx) {
  const int32_t r = job->rows.y1 - item;
  if (r < 0 || r >= job->image->height) return KEL_COM_OK;
  return fadeRow(job, r, item, tctx);
}

kel_com_Status kel_vc_BorderFill_fadeTop(kel_vc_BorderFadeJob* job, int32_t item, kel_com_TaskThreadCtx* tctx) {
  const int32_t r = job->rows.y0 + item;
  if (r < 0 || r >= job->image->height) return KEL_COM_OK;
  return fadeRow(job, r, item, tctx);
}

kel_com_Status kel_vc_BorderFill_copyBottom(kel_vc_BorderFadeJob* job, int32_t item, kel_com_TaskThreadCtx*) {
  return copyRow(job, job->rows.y1 + item);
}

kel_com_Status kel_vc_BorderFill_copyTop(kel_vc_BorderFadeJob* job, int32_t item, kel_com_TaskThreadCtx*) {
  return copyRow(job, item);
}

int32_t kel_vc_BorderFill_reductionFactor(int32_t width) {
  if (width <= kMaxGpuWidth) return 1;
  int32_t k = 2;
  while (width / k > kMaxGpuWidth) ++k;
  return k;
}

kel_com_Status kel_vc_Finish_blendRadialBlur(kel_com_ThreadPool* pool, void* unused, kel_com_MemCtx* memctx,
                                             kel_com_Image* dst, kel_com_Image* src, double sigmaOuter,
                                             double sigmaCentre) {
  (void)unused;
  return radialBlur(pool, memctx, dst, src, sigmaOuter, sigmaCentre, false);
}

kel_com_Status kel_vc_Finish_blendRadialBlur2(kel_com_ThreadPool* pool, void* unused, kel_com_MemCtx* memctx,
                                              kel_com_Image* dst, kel_com_Image* src, double sigmaOuter,
                                              double sigmaCentre) {
  (void)unused;
  return radialBlur(pool, memctx, dst, src, sigmaOuter, sigmaCentre, true);
}

kel_com_Status kel_vc_BorderFill_poleView(kel_vc_GlRenderer* renderer, kel_com_TaskScheduler* scheduler,
                                          kel_com_Image* view, const kel_vc_Transform* m, float span) {
  if (renderer == NULL || view == NULL || m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The passes draw at the view's own size: the renderer samples the source
  // through normalised texture coordinates, so the panorama's size (reduced
  // or not) never enters the geometry, and the view keeps square pixels.
  kel_com_Status st = kel_vc_GlRenderer_drawRotation(renderer, 1, 0, m, view->width, view->height, span);
  if (st == KEL_COM_OK) st = kel_vc_GlRenderer_readImage(renderer, view, 1, scheduler);
  return st;
}

kel_com_Status kel_vc_Finish_fillBorders(kel_com_ThreadPool* pool, kel_com_TaskScheduler* scheduler,
                                         kel_com_MemCtx* memctx, const kel_com_Rect* rows, kel_com_Image* image,
                                         int32_t fadeLength, double sigmaOuter, double sigmaCentre) {
  if (image == NULL || image->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isSemiPlanar420(image)) return KEL_COM_ERROR_UNSUPPORTED;
  const int32_t W = image->width, H = image->height;
  // Below 128 the fade weights would pass 128 (and 0 divides by zero).
  if (W < 2 || (W & 1) != 0 || H < 2 || fadeLength < kFadeItems) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Rect band;
  if (rows != NULL) {
    band = *rows;
  } else {
    kel_vc_Finish_findValidRows(memctx, &band, image);
  }
  // The edge rows repeated outward must lie inside the image.
  if (band.y1 < 1 || (band.y0 >= 1 && band.y0 >= H)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool upper = band.y0 >= 1;
  const bool lower = band.y1 < H - 1;
  if (!upper && !lower) {
    repeatEdgeRows(image, band);  // at most the last row, from the one above
    return KEL_COM_OK;
  }

  const int32_t k = kel_vc_BorderFill_reductionFactor(W);
  const int32_t workers = maxI(kel_com_TaskScheduler_getThreadCount(scheduler), 1);
  kel_com_Image view, render, reduced;
  kel_com_Image* const owned[] = {&view, &render, &reduced};
  for (kel_com_Image* img : owned) kel_com_Image_init(img, memctx);
  uint8_t* scratch = static_cast<uint8_t*>(kel_com_Mem_malloc(memctx, 2 * static_cast<size_t>(W) * workers));
  kel_com_Status st = scratch != NULL ? KEL_COM_OK : KEL_COM_ERROR_NO_MEMORY;
  if (st == KEL_COM_OK) st = kel_com_Image_create(&view, kViewSize, kViewSize, NULL, image->format);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&render, kViewSize, H, NULL, image->format);
  if (st == KEL_COM_OK && k > 1)
    st = kel_com_Image_create(&reduced, (W / k) & ~1, (H / k) & ~1, NULL, image->format);
  if (st != KEL_COM_OK) {
    for (kel_com_Image* img : owned) kel_com_Image_destroy(img);
    if (scratch != NULL) kel_com_Mem_free(memctx, scratch);
    return st;
  }

  repeatEdgeRows(image, band);

  // The view reaches twice as far from the pole (in tangent) as the larger
  // empty cap, and at least 45 degrees.
  const double upperAngle = 90.0 * band.y0 / (H >> 1), lowerAngle = 90.0 * (H - band.y1) / (H - (H >> 1));
  const double tanUpper = kel_com_Math_tan(upperAngle * kPi / 180.0);
  const double tanLower = kel_com_Math_tan(lowerAngle * kPi / 180.0);
  float span = static_cast<float>(4.0 * (tanUpper > tanLower ? tanUpper : tanLower));
  if (!(span >= 2.0f)) span = 2.0f;

  const kel_com_Image* source = image;
  if (k > 1) {
    st = kel_vc_ImageOps_resize(pool, scheduler, &reduced, image);
    source = &reduced;
  }

  // The renderer binds its context around each of its operations and puts
  // the caller's binding back after each, so the caller's context is current
  // again on every path out of here.
  kel_vc_GlContext context;
  kel_vc_GlContext_init(&context, memctx);
  kel_vc_GlRenderer renderer;
  kel_vc_GlRenderer_init(&renderer, memctx);
  if (st == KEL_COM_OK && (kel_vc_GlContext_create(&context, 32, 32, EGL_NO_CONTEXT) != KEL_COM_OK ||
                           kel_vc_GlRenderer_create(&renderer, &context, 4) != KEL_COM_OK ||
                           kel_vc_GlRenderer_uploadImage(&renderer, source, 0) != KEL_COM_OK))
    st = KEL_COM_ERROR_FAILED;

  // Lower pole first, through the rotation by +90 degrees; then the upper one.
  for (int32_t side = 1; side >= 0 && st == KEL_COM_OK; --side) {
    if (side == 1 ? !lower : !upper) continue;
    st = renderPole(&renderer, pool, scheduler, memctx, &view, &render, side == 1 ? 90.0f : -90.0f, span, sigmaOuter,
                    sigmaCentre);
    if (st != KEL_COM_OK) break;
    kel_vc_BorderFadeJob job = {image, &render, band, fadeLength, scratch, workers};
    if (side == 1) {
      st = kel_com_Task_parallelFor(scheduler, fadeTask<kel_vc_BorderFill_fadeBottom>(), &job, kFadeItems);
      if (st == KEL_COM_OK)
        st = kel_com_Task_parallelFor(scheduler, fadeTask<kel_vc_BorderFill_copyBottom>(), &job, H - band.y1);
    } else {
      st = kel_com_Task_parallelFor(scheduler, fadeTask<kel_vc_BorderFill_fadeTop>(), &job, kFadeItems);
      if (st == KEL_COM_OK)
        st = kel_com_Task_parallelFor(scheduler, fadeTask<kel_vc_BorderFill_copyTop>(), &job, band.y0);
    }
  }

  kel_vc_GlRenderer_destroy(&renderer);
  kel_vc_GlContext_destroy(&context);
  for (kel_com_Image* img : owned) kel_com_Image_destroy(img);
  kel_com_Mem_free(memctx, scratch);
  return st;
}

}  // extern "C"
