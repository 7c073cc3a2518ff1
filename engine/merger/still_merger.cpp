// The still merger's context: defaults, lifecycle, burst start, memory
// estimate, output binding and reduction to a size.
#include "engine/merger/still_merger.h"

#include <string.h>

#include "common/image/resize.h"
#include "common/image/resize_area.h"
#include "engine/merger/box_reduce.h"
#include "engine/merger/merge_util.h"

using namespace kel_vc_merger;

namespace {

// Signed 32-bit arithmetic that wraps as the target's registers do.
inline int32_t add32(int32_t a, int32_t b) {
  // Casting through uint32_t makes an overflowing sum wrap modulo 2^32 instead of being undefined
  // signed overflow; getWorkSize depends on this for very large frames.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// v >> n for any n: shifts of 31 bits or more leave the sign, a negative
// count shifts nothing.
inline int32_t shr32(int32_t v, int32_t n) { return n <= 0 ? v : (n >= 31 ? (v < 0 ? -1 : 0) : v >> n); }

// The per-burst images that start rebuilds.
kel_com_Image* burstImages(kel_vc_StillMerger* m, int i) {
  // The list is rebuilt on every call, so i must stay below kBurstImages, and that constant must
  // match the list's six entries.
  kel_com_Image* list[] = {&m->warped, &m->outView, &m->tempOutput, &m->canvasImage, &m->lumaView, &m->chromaView};
  return list[i];
}
constexpr int kBurstImages = 6;

// Applies fn to all 32 work images and then to the thirteen shared images below. The statuses fn
// returns are discarded.
void forEachImage(kel_vc_StillMerger* m, kel_com_Status (*fn)(kel_com_Image*, kel_com_MemCtx*)) {
  for (int i = 0; i < KEL_VC_STILL_MERGER_MAX_FRAMES; ++i) fn(&m->workImage[i], m->ctx);
  kel_com_Image* list[] = {&m->outView,     &m->tempOutput, &m->canvasImage,  &m->lumaView,     &m->chromaView,
                           &m->strengthMap, &m->countMap,   &m->ghostBase,    &m->ghostCurrent, &m->warped,
                           &m->weightSum,   &m->ghostMap,   &m->correctionMap};
  for (kel_com_Image* img : list) fn(img, m->ctx);
}

// Adapters that give init and destroy the signature forEachImage expects; destroy does not use the
// context.
kel_com_Status initImage(kel_com_Image* img, kel_com_MemCtx* ctx) { return kel_com_Image_init(img, ctx); }
kel_com_Status destroyImage(kel_com_Image* img, kel_com_MemCtx*) { return kel_com_Image_destroy(img); }

// x0 = max(trunc(e - 8), 0) up to even, x1 = min(trunc(size - e + 8), size)
// down to even.
void cropAxis(int32_t size, int32_t out, double zoom, int32_t* lo, int32_t* hi) {
  // e is half of what the frame has beyond the output seen through the zoom. Example: size 4000,
  // out 3000, zoom 1.5 gives out / zoom = 2000 and e = 1000, so a = 992 and b = 3008. With out
  // equal to size and zoom 1, e = 0, a clamps from -8 to 0 and b from size + 8 to size. An odd a
  // such as 993 rounds up to 994.
  const double e = (size - kel_com_Arm_doubleToInt32(out / zoom)) * 0.5;
  int32_t a = kel_com_Arm_doubleToInt32(e - 8.0);
  a = a < 0 ? 0 : a;
  int32_t b = kel_com_Arm_doubleToInt32(size - e + 8.0);
  b = b > size ? size : b;
  *lo = a + (a & 1);
  *hi = b & ~1;
}

// Reads width, height, outWidth, outHeight and params.zoom, so start must set all of them before
// calling this. Each call clears the per-frame records and counters, unbinds the output and
// canvas, and recomputes the crop.
void resetBurst(kel_vc_StillMerger* m) {
  memset(m->excluded, 0, sizeof(m->excluded));
  memset(m->frameCode, 0, sizeof(m->frameCode));
  memset(m->score, 0, sizeof(m->score));
  memset(m->mergeCode, 0, sizeof(m->mergeCode));
  m->addedCount = m->mergedCount = m->examinedCount = m->allRegistered = 0;
  m->output = NULL;
  m->canvas = NULL;
  const double zoom = m->params.zoom;
  cropAxis(m->width, m->outWidth, zoom, &m->crop[0], &m->crop[2]);
  cropAxis(m->height, m->outHeight, zoom, &m->crop[1], &m->crop[3]);
  for (int i = 0; i < KEL_VC_STILL_MERGER_MAX_FRAMES; ++i) kel_vc_Transform_setIdentity(&m->transform[i]);
  // Destroying and then re-initialising returns each per-burst image to an empty state, so the
  // burst rebuilds it.
  for (int i = 0; i < kBurstImages; ++i) {
    kel_com_Image_destroy(burstImages(m, i));
    kel_com_Image_init(burstImages(m, i), m->ctx);
  }
}

// Steps are chosen by integer ratios. If both axes shrink by 4 or more, the image is quartered. If
// both shrink by 3 or more, it is halved. Otherwise a single resize finishes. Example: 4000 x 3000
// to 500 x 375 has ratios 8 and 8, so it is quartered to 1000 x 750. That gives ratios 2 and 2, so
// a resize follows.
kel_com_Status reduceChain(kel_vc_StillMerger* m, kel_com_Image* dst, const kel_com_Image* src) {
  const int32_t rx = kel_com_Arm_divInt32(src->width, dst->width);
  const int32_t ry = kel_com_Arm_divInt32(src->height, dst->height);
  if (rx < 4 || ry < 4) {
    if (rx < 3 || ry < 3) return kel_com_ImageOps_resize(m->activeOps ? m->activeOps : &m->ops, dst, src);
  }
  const int32_t f = rx >= 4 && ry >= 4 ? 4 : 2;
  kel_com_Image mid;
  kel_com_Image_init(&mid, m->ctx);
  // The intermediate has the source's format, and its sides are divided by f and rounded down to
  // even.
  kel_com_Status st = kel_com_Image_create(&mid, (src->width / f) & ~1, (src->height / f) & ~1, NULL, src->format);
  if (st == KEL_COM_OK) {
    // Quartering always uses the pool. Halving uses the scheduler when one is set and the pool
    // otherwise.
    if (f == 4)
      st = kel_vc_MergeOps_quarterNv12(m->pool, &mid, src);
    else if (m->scheduler == NULL)
      st = kel_vc_MergeOps_halveNv12(m->pool, &mid, src);
    else
      st = kel_vc_MergeOps_halveNv12Tasks(m->scheduler, &mid, src);
  }
  if (st == KEL_COM_OK) st = reduceChain(m, dst, &mid);
  // Runs on every path after init, including a failed create or a failed step, so the intermediate
  // never leaks.
  kel_com_Image_destroy(&mid);
  return st;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_StillMergerParams_setDefaults(kel_vc_StillMergerParams* p, int32_t width, int32_t height) {
  if (p == NULL) return KEL_COM_ERROR_FAILED;
  // Zeroing first leaves every field not set below (reserved2) at zero.
  memset(p, 0, sizeof(*p));
  p->diffPreset = 0;
  p->chromaGain = 1024;
  p->ghostSlope = 0.4;
  p->chromaCurve = 0;
  p->lumaStrength = 4.0;
  p->chromaStrength = 4.0;
  p->strengthBase = 4.0;
  p->lumaPasses = 0;
  p->lumaPassMode[0] = 0;
  p->lumaPassMode[1] = 1;
  p->lumaPassMode[2] = 1;
  p->centreWeight = 3;
  p->chromaPasses = 0;
  p->detailStrength = 900;
  p->impulseStrength = 0;
  p->detailSigmaFine = 0.2;
  p->detailSigmaCoarse = 0.6;
  p->detailFloor = 0.4;
  p->detailCoring = 0.0;
  p->reserved0 = 1.0;
  p->reserved1 = 1.0;
  p->sharpnessOn = 1;
  p->sharpnessSigma = 0.7;
  p->useOutputView = 0;
  p->reserved3 = 0;
  p->ghostMode = 0;
  p->inPlaceCanvas = 1;
  p->cropToCommon = 1;
  p->keepCropSeparate = 0;
  p->level = p->registrationLevel = 4;
  p->scale = 16;
  // Picks the first i in 1 .. 5 at which both halved-i-times sides fall under 640 x 480. Example:
  // 4000 x 3000 first passes at i = 3 (500 x 375), giving level 2 and scale 4. If no i passes,
  // level stays 4 and scale 16. A 0 x 0 size passes at i = 1, giving level 0 and scale 1.
  for (int32_t i = 1; i <= 5; ++i) {
    if ((width >> i) < 640 && (height >> i) < 480) {
      p->level = p->registrationLevel = i - 1;
      p->scale = 1 << (i - 1);
      break;
    }
  }
  p->ghostSigma = 8.0;
  p->coveragePercent = 95;
  p->ghostAreaPercent = 15;
  p->scoreRatio = 0.85;
  p->softWeights = 0;
  p->rampStart = 2;
  p->zoom = 1.0;
  p->outWidth = -1;
  p->outHeight = -1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StillMerger_init(kel_vc_StillMerger* m, kel_com_MemCtx* ctx) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroing first leaves every pointer and image NULL before any init runs.
  memset(static_cast<void*>(m), 0, sizeof(*m));
  m->ctx = ctx;
  kel_com_ImageOps_init(&m->ops, ctx);
  // The registration status is the one returned, but the images and defaults are still set up if
  // it fails.
  kel_com_Status st = kel_vc_Registration_init(&m->registration, ctx);
  forEachImage(m, initImage);
  m->pool = NULL;
  m->scheduler = NULL;
  m->diffWeights[0] = m->diffWeights[1] = m->diffWeights[2] = 32767;
  kel_vc_StillMergerParams_setDefaults(&m->params, 0, 0);
  m->output = NULL;
  m->canvas = NULL;
  return st;
}

kel_com_Status kel_vc_StillMerger_destroy(kel_vc_StillMerger* m) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Releases the context's own ops, registration and images; the pool and scheduler are left as
  // they are.
  kel_com_ImageOps_destroy(&m->ops);
  kel_vc_Registration_destroy(&m->registration);
  forEachImage(m, destroyImage);
  m->activeOps = NULL;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StillMerger_setThreadPool(kel_vc_StillMerger* m, kel_com_ThreadPool* pool) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Only stored; start hands it to the ops, so set it before start for resizes to use it.
  m->pool = pool;
  return KEL_COM_OK;
}

int32_t kel_vc_StillMerger_getWorkSize(int32_t width, int32_t height, int32_t frameCount, kel_com_PixelFormat format,
                                       const kel_vc_StillMergerParams* params) {
  kel_vc_StillMergerParams defaults;
  if (params == NULL) {
    kel_vc_StillMergerParams_setDefaults(&defaults, width, height);
    params = &defaults;
  }
  // F is the bytes of one frame and A is its pixel count. Every sum below wraps in 32 bits rather
  // than saturating.
  const int32_t F = static_cast<int32_t>(kel_com_PixelFormat_getSize(width, height, format, KEL_COM_SIZE_TOTAL));
  const int32_t A = mul32(width, height);
  // The 4 MiB base needs no extra frame only when crop-to-common is off and the canvas is in
  // place.
  const int32_t base = params->cropToCommon == 0 && params->inPlaceCanvas != 0 ? 0x400000 : add32(F, 0x400000);
  int32_t fw = 0, fh = 0;
  const int32_t scale = params->scale;
  kel_com_Size_fitToArea(&fw, &fh, width, height, kel_com_Arm_divInt32(kel_com_Arm_divInt32(A, scale), scale));
  fw &= ~1;
  fh &= ~1;
  // Each frame is counted at its reduced size, F / 4^level; with level 2 that is F >> 4 per frame.
  int32_t s = mul32(shr32(F, 2 * params->level), frameCount);
  s = add32(s, F >> 2);
  s = add32(s, mul32(4, mul32(fw, fh)));
  s = add32(s, mul32(fh, width));
  s = add32(s, mul32(2, add32(mul32(fh, width), shr32(A, 2 * params->registrationLevel))));
  s = add32(s, 2048);
  const int32_t alt = add32(A, mul32(640, width > height ? width : height));
  // The larger of the two working estimates is added to 1280 bytes per column, the base and a
  // 2048-byte margin.
  return add32(add32(add32(mul32(1280, width), base), s > alt ? s : alt), 2048);
}

kel_com_Status kel_vc_StillMerger_start(kel_vc_StillMerger* m, int32_t width, int32_t height, int32_t frameCount,
                                        const kel_vc_StillMergerParams* params) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The per-frame arrays hold 32 frames, and the crop divides by the zoom.
  const double zoom = params != NULL ? params->zoom : m->params.zoom;
  if (frameCount < 0 || frameCount > KEL_VC_STILL_MERGER_MAX_FRAMES || !(zoom > 0.0) || width < 0 || height < 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  m->frameCount = frameCount;
  m->width = width;
  m->height = height;
  if (params != NULL) m->params = *params;
  // A negative output side means the output matches the input on that axis.
  m->outWidth = m->params.outWidth < 0 ? width : m->params.outWidth;
  m->outHeight = m->params.outHeight < 0 ? height : m->params.outHeight;
  resetBurst(m);
  m->activeOps = &m->ops;
  kel_com_ImageOps_setThreadPool(&m->ops, m->pool);
  m->workScale = 1.0 / m->params.scale;
  int32_t gw = 0, gh = 0;
  kel_com_Size_fitToArea(&gw, &gh, width, height,
                         kel_com_Arm_doubleToInt32(m->workScale * m->workScale * width * height));
  m->ghostWidth = gw & ~3;
  m->ghostHeight = gh & ~3;
  kel_com_Status st = kel_com_Image_create(&m->ghostMap, m->ghostWidth, m->ghostHeight, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK)
    st = kel_com_Image_create(&m->weightSum, m->ghostWidth, m->ghostHeight, NULL, KEL_COM_PF_UINT16);
  if (m->params.diffPreset != 0) {
    m->diffWeights[0] = 32767;
    m->diffWeights[1] = 29490;
    m->diffWeights[2] = 4095;
  } else {
    m->diffWeights[0] = 16383;
    m->diffWeights[1] = 32767;
    m->diffWeights[2] = 16383;
  }
  return st;
}

kel_com_Status kel_vc_StillMerger_setOutput(kel_vc_StillMerger* m, kel_com_Image* image) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  m->output = image;
  // With views off, any image, NULL included, is accepted as the output.
  if (m->params.useOutputView == 0) return KEL_COM_OK;
  if (image == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The canvas becomes the output's top-left outWidth x outHeight. It is bound even when the view
  // fails, and that failure is returned.
  const kel_com_Status st = kel_com_Image_viewRect(&m->canvasImage, image, 0, 0, m->outWidth, m->outHeight);
  m->canvas = &m->canvasImage;
  return st;
}

kel_com_Status kel_vc_StillMerger_reduceToSize(kel_vc_StillMerger* m, kel_com_Image* dst, const kel_com_Image* src) {
  if (m == NULL || dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return reduceChain(m, dst, src);
}

kel_com_Status kel_vc_StillMerger_reservedA(void) { return KEL_COM_ERROR_UNSUPPORTED; }
kel_com_Status kel_vc_StillMerger_reservedB(void) { return KEL_COM_ERROR_UNSUPPORTED; }

}  // extern "C"
