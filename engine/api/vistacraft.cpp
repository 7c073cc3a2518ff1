// The engine's internal API: lifecycle, attach, end, queries and images.
#include "engine/api/vistacraft.h"

#include <string.h>

#include "common/base/cpu.h"
#include "common/base/math.h"
#include "common/image/pixel_format.h"
#include "engine/api/end.h"
#include "engine/api/log.h"
#include "engine/api/vistacraft_state.h"
#include "engine/finish/border_fill.h"
#include "engine/finish/finish.h"
#include "engine/finish/loop_closure.h"
#include "engine/finish/table_filter.h"
#include "engine/registration/lens_model.h"
#include "engine/render/lens_remap.h"

namespace {

// Said once, when start finds that the render thread could not make its GPU
// context: the EGL call that failed and its error in words.
void logMissingContext(const kel_vc_Compositor* c) {
  if (c->contextState.load(std::memory_order_acquire) != KEL_VC_CONTEXT_FAILED) return;
  const kel_vc_EglFailure& f = c->contextFailure;
  if (f.call == nullptr) {
    kel_vc_Log_print(KEL_VC_LOG_ERROR, "no GPU context: the EGL context could not be made");
  } else if (f.error == EGL_SUCCESS) {
    kel_vc_Log_print(KEL_VC_LOG_ERROR, "no GPU context: %s found nothing usable", f.call);
  } else {
    kel_vc_Log_print(KEL_VC_LOG_ERROR, "no GPU context: %s failed with %s (0x%04X)", f.call,
                     kel_vc_Gl_eglErrorName(f.error), (unsigned)f.error);
  }
}

constexpr double kPi = 3.141592653589793;
constexpr int32_t kBorderFillBufferSize = 1447168;

// What the border fill keeps in its caller's buffer.
struct BorderFillBlock {
  kel_com_MemCtx memCtx;
  kel_com_ThreadPool pool;
};
static_assert(sizeof(BorderFillBlock) < kBorderFillBufferSize, "the border fill's records fit its buffer");

// The state behind a caller's pointer, or null.
kelvra_Vistacraft_State* stateOf(kelvra_Vistacraft_State** state) {
  return state == nullptr ? nullptr : *state;
}

bool has(const kelvra_Vistacraft_State* s, uint32_t flags) { return (s->flags & flags) == flags; }

// End destroys the core. Calls that would hand it a frame, a sensor sample or
// an image, or paint from it, are refused from then on, so that a late call
// neither touches released objects nor clears a finished output.
bool ended(const kelvra_Vistacraft_State* s) { return has(s, KEL_VC_STATE_ENDED); }

bool isSemiPlanar420(int32_t format) { return format == KEL_COM_PF_YUV420_SEMIPLANAR || format == KEL_COM_PF_YVU420_SEMIPLANAR; }

// Wraps caller planes in a format. With strides, each must hold its plane's
// row; without, the tight strides of the format are used. Planes the format
// needs that are null (while the size is not 0), or strides that are too
// small, leave the image empty.
void wrapPlanes(kel_com_Image* image, int32_t width, int32_t height, void* const planes[3], const int32_t* strides,
                int32_t format) {
  kel_com_Image_configure(image, 0, 0, nullptr, KEL_COM_PF_NONE);
  const int count = kel_com_PixelFormat_getPlaneCount((kel_com_PixelFormat)format);
  if (count == 0 || width < 0 || height < 0) return;
  static const kel_com_SizeQuery kRowQueries[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                                   KEL_COM_SIZE_PLANE2_ROW_BYTES};
  void* p[3] = {nullptr, nullptr, nullptr};
  int32_t st[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const int32_t row = (int32_t)kel_com_PixelFormat_getSize(width, height, (kel_com_PixelFormat)format, kRowQueries[i]);
    if (width != 0 && height != 0 && (planes[i] == nullptr || row == 0)) return;  // row 0: too large to address
    if (strides != nullptr && strides[i] < row) return;
    p[i] = planes[i];
    st[i] = strides != nullptr ? strides[i] : row;
  }
  kel_com_ImagePlanes descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  if (count == 1) {
    descriptor.one.plane[0] = p[0];
    descriptor.one.stride[0] = st[0];
  } else if (count == 2) {
    descriptor.two.plane[0] = p[0];
    descriptor.two.plane[1] = p[1];
    descriptor.two.stride[0] = st[0];
    descriptor.two.stride[1] = st[1];
  } else {
    for (int i = 0; i < 3; ++i) {
      descriptor.three.plane[i] = p[i];
      descriptor.three.stride[i] = st[i];
    }
  }
  kel_com_Image_configure(image, width, height, &descriptor, (kel_com_PixelFormat)format);
}

// A caller's planes without strides, wrapped in a format for one operation on
// the state's memory context. `taken` is false when the planes cannot be.
struct CallerImage {
  kel_com_Image img;
  CallerImage(kelvra_Vistacraft_State* s, const kelvra_Vistacraft_Planes* planes, int32_t format) {
    kel_com_Image_init(&img, &s->memCtx);
    void* const p[3] = {planes->plane0, planes->plane1, planes->plane2};
    kelvra_Vistacraft_wrapImage(&img, planes->width, planes->height, p, format);
  }
  ~CallerImage() { kel_com_Image_destroy(&img); }
  CallerImage(const CallerImage&) = delete;
  CallerImage& operator=(const CallerImage&) = delete;
  bool taken() const { return img.external != 0; }
};

// The main scheduler and pool serve only while started; before start or after
// end an operation on a caller's image runs in the caller.
kel_com_TaskScheduler* runningScheduler(kelvra_Vistacraft_State* s) {
  return (s->scheduler.state.load() & 1u) != 0 ? &s->scheduler : nullptr;
}
kel_com_ThreadPool* runningPool(kelvra_Vistacraft_State* s) { return s->pool.started != 0 ? &s->pool : nullptr; }

// Clears a semi-planar 4:2:0 image to black: luma 0, chroma 128.
void clearSemiPlanar(kel_com_Image* image) {
  if (image->plane[0] == nullptr || image->plane[1] == nullptr) return;
  for (int32_t y = 0; y < image->height; ++y) {
    memset(image->plane[0] + (int64_t)y * image->stride[0], 0, (size_t)image->width);
  }
  const int32_t chromaRows = (image->height + 1) / 2;
  const int32_t chromaBytes = (int32_t)kel_com_PixelFormat_getSize(image->width, image->height, image->format,
                                                                   KEL_COM_SIZE_PLANE1_ROW_BYTES);
  for (int32_t y = 0; y < chromaRows; ++y) {
    memset(image->plane[1] + (int64_t)y * image->stride[1], 128, (size_t)chromaBytes);
  }
}

}  // namespace

extern "C" {

void kelvra_Vistacraft_wrapImage(kel_com_Image* image, int32_t width, int32_t height, void* const planes[3],
                                 int32_t format) {
  wrapPlanes(image, width, height, planes, nullptr, format);
}

void kelvra_Vistacraft_wrapImageWithStrides(kel_com_Image* image, int32_t width, int32_t height,
                                            void* const planes[3], const int32_t* strides, int32_t format) {
  wrapPlanes(image, width, height, planes, strides, format);
}

int32_t kelvra_Vistacraft_computeDirectionCode(int32_t direction, int32_t outputRotation) {
  static const int32_t kCodes[6][4] = {
      {1, 2, 1, 2}, {2, 1, 2, 1}, {3, 6, 4, 5}, {4, 5, 3, 6}, {5, 3, 6, 4}, {6, 4, 5, 3}};
  if (direction < 1 || direction > 6) return 0;
  int column = outputRotation == 90 ? 1 : outputRotation == 180 ? 2 : outputRotation == 270 ? 3 : 0;
  return kCodes[direction - 1][column];
}

const char* kelvra_Vistacraft_getVersion(void) { return "Kelvra Vistacraft Ver.3.1.0 (3.1.0.1) 2022/11/23"; }

int32_t kelvra_Vistacraft_getBufferSize(void) { return (int32_t)sizeof(kelvra_Vistacraft_State); }

kel_com_Status kelvra_Vistacraft_initialize(kelvra_Vistacraft_State** state, void* buffer, int32_t size,
                                            const kelvra_Vistacraft_InitParams* p) {
  if (state == nullptr || buffer == nullptr || p == nullptr || size < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  *state = nullptr;
  if ((size_t)size < sizeof(kelvra_Vistacraft_State)) return KEL_COM_ERROR_SYSTEM;
  kelvra_Vistacraft_State* s = (kelvra_Vistacraft_State*)buffer;
  memset(static_cast<void*>(s), 0, sizeof *s);
  if (kel_com_MemCtx_init(&s->memCtx, (uint8_t*)buffer + sizeof *s, (size_t)size - sizeof *s) != KEL_COM_OK) {
    return KEL_COM_ERROR_SYSTEM;
  }
  *state = s;

  s->inputFormat = kel_com_PixelFormat_fromName(p->input_format);
  s->outputFormat = kel_com_PixelFormat_fromName(p->output_format);
  s->previewFormat = kel_com_PixelFormat_fromName(p->preview_format);
  if (!isSemiPlanar420(s->outputFormat)) return KEL_COM_ERROR_UNSUPPORTED;
  if (s->inputFormat != KEL_COM_PF_YUV420_PLANAR && !isSemiPlanar420(s->inputFormat)) {
    return KEL_COM_ERROR_UNSUPPORTED;
  }
  if (isSemiPlanar420(s->inputFormat) && s->inputFormat != s->outputFormat) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (s->previewFormat != KEL_COM_PF_RGBA8888 && !isSemiPlanar420(s->previewFormat)) {
    return KEL_COM_ERROR_UNSUPPORTED;
  }

  kel_com_TaskScheduler_init(&s->scheduler, &s->memCtx);
  kel_com_ThreadPool_init(&s->pool, &s->memCtx);
  kel_vc_Core_init(&s->core, &s->memCtx);
  kel_com_Image_init(&s->outputImage, &s->memCtx);
  kel_com_Image_init(&s->previewImage, &s->memCtx);

  s->width = p->width;
  s->height = p->height;
  s->aovx = p->aovx;
  s->aovy = p->aovy;
  const double halfAngle = p->aovx * kPi / 180.0 / 2.0;
  const double spread = kel_com_Math_hypot(p->width, p->height) / p->width;
  s->diagonalAngle = 2.0 * kel_com_Math_atan(kel_com_Math_tan(halfAngle) * spread) * 180.0 / kPi;

  s->drawThreshold = 1.0;
  s->cpuCount = kel_com_Cpu_getCount();
  s->cpuMask = 0xF0;
  s->sweepMargin = -1.0f;
  s->direction = p->direction;
  s->lastDirection = p->direction;
  // Any rotation but the four right angles acts as 0, in every later use.
  const int32_t r = p->output_rotation;
  s->outputRotation = (r == 90 || r == 180 || r == 270) ? r : 0;
  s->maxSweep = p->goal_angle;
  s->endStatus = KEL_VC_END_NORMAL;
  s->flags = KEL_VC_STATE_INITIALIZED;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_start(kelvra_Vistacraft_State** state) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((s->flags & (KEL_VC_STATE_INITIALIZED | KEL_VC_STATE_STARTED)) != KEL_VC_STATE_INITIALIZED) {
    return KEL_COM_ERROR_BAD_STATE;
  }
  s->directionCode = kelvra_Vistacraft_computeDirectionCode(s->direction, s->outputRotation);

  // The caller works as position 0 of the main scheduler (which clamps the
  // thread count to 1 to 16); the pool's workers are pinned by the mask.
  kel_com_TaskSettings& settings = s->scheduler.settings;
  kel_com_TaskScheduler_setDefaults(&settings);
  settings.threads = s->cpuCount;
  settings.cpuMask = s->cpuMask;
  settings.callerIsWorker = 1;
  settings.pinEach = 0;
  settings.steal = 1;
  kel_com_Status status = kel_com_TaskScheduler_start(&s->scheduler);
  if (status != KEL_COM_OK) return status;
  s->pool.threads = s->cpuCount;
  s->pool.callerJoins = 0;
  s->pool.affinity = 1;
  s->pool.cpuMask = s->cpuMask;
  status = kel_com_ThreadPool_start(&s->pool, 64, 64);
  if (status != KEL_COM_OK) {
    kel_com_TaskScheduler_stop(&s->scheduler);
    return status;
  }

  kel_vc_Core* core = &s->core;
  core->scheduler = &s->scheduler;
  core->pool = &s->pool;
  core->outputRotation = s->outputRotation;
  core->compositor.sweepAngle = s->maxSweep;
  core->direction = (s->direction >= 1 && s->direction <= 6) ? s->direction : 0;
  kel_vc_Core_setLensDistortion(core, s->distortion[0], s->distortion[1], s->distortion[2], s->distortion[3]);
  status = kel_vc_Core_start(core, s->width, s->height, s->outputFormat, s->diagonalAngle);
  if (status != KEL_COM_OK) {
    logMissingContext(&core->compositor);
    // A canvas the compositor cannot hold, or work images that cannot be
    // made: nothing runs, and a later start may try again.
    kel_com_ThreadPool_stop(&s->pool);
    kel_com_TaskScheduler_stop(&s->scheduler);
    return status;
  }
  s->flags |= KEL_VC_STATE_STARTED;
  return status;
}

kel_com_Status kelvra_Vistacraft_attach(kelvra_Vistacraft_State** state, const KelvraVistacraft3_Image* frame,
                                        int32_t* guidance) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || frame == nullptr || guidance == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_STARTED) || ended(s)) return KEL_COM_ERROR_BAD_STATE;
  // Only frames of the size the engine was set up for, and planes that can be
  // taken, reach the core.
  if (frame->width != s->width || frame->height != s->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image image;
  kel_com_Image_init(&image, &s->memCtx);
  void* const planes[3] = {frame->plane0, frame->plane1, frame->plane2};
  const int32_t strides[3] = {frame->stride0, frame->stride1, frame->stride2};
  kelvra_Vistacraft_wrapImageWithStrides(&image, frame->width, frame->height, planes, strides, s->inputFormat);
  if (image.format == KEL_COM_PF_NONE || image.plane[0] == nullptr) {
    kel_com_Image_destroy(&image);
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }

  kel_com_Status status = kel_vc_Core_attach(&s->core, guidance, &image, s->drawThreshold);
  if (s->core.direction != s->lastDirection) {
    const int32_t decided = s->core.direction;
    if (decided < 3 || decided > 6) {
      kel_com_Image_destroy(&image);
      return KEL_COM_ERROR_BAD_DATA;
    }
    s->direction = decided;
    s->directionCode = kelvra_Vistacraft_computeDirectionCode(decided, s->outputRotation);
    if (s->directionCode == 5 || s->directionCode == 6) {
      const double across = (s->outputRotation == 90 || s->outputRotation == 270) ? s->aovx : s->aovy;
      if (s->sweepMargin >= 0) {
        s->core.compositor.sweepMargin = s->sweepMargin;
      } else if (across > 80.0) {
        s->core.compositor.sweepMargin = 0.15;
      }
    }
    s->lastDirection = decided;
  }
  s->frameCount++;
  kel_com_Image_destroy(&image);
  if (status == KEL_COM_OK) s->flags |= KEL_VC_STATE_ATTACHED;
  return status;
}

kel_com_Status kelvra_Vistacraft_attachImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* frame,
                                             int32_t* guidance) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || frame == nullptr || guidance == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  KelvraVistacraft3_Image image;
  memset(&image, 0, sizeof image);
  image.width = frame->width;
  image.height = frame->height;
  image.plane0 = frame->plane0;
  image.plane1 = frame->plane1;
  image.plane2 = frame->plane2;
  const kel_com_PixelFormat f = (kel_com_PixelFormat)s->inputFormat;
  image.stride0 = (int32_t)kel_com_PixelFormat_getSize(frame->width, frame->height, f, KEL_COM_SIZE_PLANE0_ROW_BYTES);
  image.stride1 = (int32_t)kel_com_PixelFormat_getSize(frame->width, frame->height, f, KEL_COM_SIZE_PLANE1_ROW_BYTES);
  image.stride2 = (int32_t)kel_com_PixelFormat_getSize(frame->width, frame->height, f, KEL_COM_SIZE_PLANE2_ROW_BYTES);
  return kelvra_Vistacraft_attach(state, &image, guidance);
}

kel_com_Status kelvra_Vistacraft_end(kelvra_Vistacraft_State** state, int32_t mode, int32_t* endStatus) {
  if (endStatus == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  *endStatus = KEL_VC_END_NOT_FINISHED;
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A second end would stop and destroy the core again.
  if (has(s, KEL_VC_STATE_ENDED)) return KEL_COM_ERROR_BAD_STATE;
  s->endStatus = KEL_VC_END_NOT_FINISHED;
  if (!has(s, KEL_VC_STATE_INITIALIZED | KEL_VC_STATE_STARTED)) return KEL_COM_ERROR_BAD_STATE;

  // A render thread that failed (no display, a GL error) leaves a cleared
  // output: that end is a failure, not a black panorama.
  double x = 0.0;
  kel_com_Rect bounds;
  const kel_com_Status stopped = kel_vc_End_stopCore(s, &x, &bounds);
  if (stopped != KEL_COM_OK) {
    s->flags |= KEL_VC_STATE_ENDED;
    kel_vc_End_awaitCore(s);
    return stopped;
  }
  return kel_vc_End_finish(s, mode, x, &bounds, endStatus);
}

kel_com_Status kelvra_Vistacraft_finalize(kelvra_Vistacraft_State** state) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED)) return KEL_COM_ERROR_BAD_STATE;
  if (has(s, KEL_VC_STATE_STARTED) && !has(s, KEL_VC_STATE_ENDED)) {
    s->endStatus = KEL_VC_END_NOT_FINISHED;
    double x;
    kel_com_Rect bounds;
    kel_vc_End_stopCore(s, &x, &bounds);
    s->flags |= KEL_VC_STATE_ENDED;
  }
  // A capture that never started still holds what the core's init set up;
  // one that ended may still be releasing it.
  kel_vc_End_awaitCore(s);
  kel_vc_Core_destroy(&s->core);
  kel_com_Image_destroy(&s->outputImage);
  kel_com_Image_destroy(&s->previewImage);
  kel_com_ThreadPool_destroy(&s->pool);
  kel_com_TaskScheduler_destroy(&s->scheduler);
  if (kel_com_MemCtx_destroy(&s->memCtx) != KEL_COM_OK) return KEL_COM_ERROR_SYSTEM;
  memset(static_cast<void*>(s), 0, sizeof *s);
  *state = nullptr;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getCurrentPosition(kelvra_Vistacraft_State** state, double* x, double* y) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || x == nullptr || y == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_ATTACHED)) return KEL_COM_ERROR_BAD_STATE;
  return kel_vc_Core_getPosition(&s->core, x, y);
}

kel_com_Status kelvra_Vistacraft_updatePreviewImage(kelvra_Vistacraft_State** state) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_ATTACHED) || ended(s)) return KEL_COM_ERROR_BAD_STATE;
  kel_vc_Core_updatePreview(&s->core);
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getDirection(kelvra_Vistacraft_State** state, int32_t* direction) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || direction == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_STARTED)) return KEL_COM_ERROR_BAD_STATE;
  *direction = s->direction;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getDirectionCode(kelvra_Vistacraft_State** state, int32_t* code) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || code == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  *code = s->directionCode;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getDirectionCodeAgain(kelvra_Vistacraft_State** state, int32_t* code) {
  return kelvra_Vistacraft_getDirectionCode(state, code);
}

kel_com_Status kelvra_Vistacraft_getRecommendedOutputSize(kelvra_Vistacraft_State** state, int32_t* width,
                                                          int32_t* height) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || width == nullptr || height == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_STARTED)) return KEL_COM_ERROR_BAD_STATE;
  return kel_vc_Core_getOutputSize(&s->core, width, height);
}

kel_com_Status kelvra_Vistacraft_setOutputImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* image) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED) || ended(s)) return KEL_COM_ERROR_BAD_STATE;
  void* const planes[3] = {image->plane0, image->plane1, image->plane2};
  kelvra_Vistacraft_wrapImage(&s->outputImage, image->width, image->height, planes, s->outputFormat);
  if (isSemiPlanar420(s->outputFormat)) clearSemiPlanar(&s->outputImage);
  return kel_vc_Core_setOutputImage(&s->core, &s->outputImage);
}

kel_com_Status kelvra_Vistacraft_setPreviewImage(kelvra_Vistacraft_State** state,
                                                 const kelvra_Vistacraft_Planes* image) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED) || ended(s)) return KEL_COM_ERROR_BAD_STATE;
  if (isSemiPlanar420(s->previewFormat) && ((image->width & 1) != 0 || (image->height & 1) != 0)) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  void* const planes[3] = {image->plane0, image->plane1, image->plane2};
  kelvra_Vistacraft_wrapImage(&s->previewImage, image->width, image->height, planes, s->previewFormat);
  return kel_vc_Core_setPreviewImage(&s->core, &s->previewImage);
}

kel_com_Status kelvra_Vistacraft_getClippingRect(kelvra_Vistacraft_State** state, int32_t rect[4]) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || rect == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_ENDED)) return KEL_COM_ERROR_BAD_STATE;
  rect[0] = s->clipRect.x0;
  rect[1] = s->clipRect.y0;
  rect[2] = s->clipRect.x1;
  rect[3] = s->clipRect.y1;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getEndResult(kelvra_Vistacraft_State** state, void* result16) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || result16 == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_ENDED)) return KEL_COM_ERROR_BAD_STATE;
  uint8_t bytes[16];
  memset(bytes, 0, sizeof bytes);
  memcpy(bytes, &s->sweptAngleOut, 8);
  memcpy(bytes + 8, &s->closureOffsetCopy, 4);
  memcpy(result16, bytes, sizeof bytes);
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getClosureRects(kelvra_Vistacraft_State** state, int32_t a[4], int32_t b[4]) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || a == nullptr || b == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_ENDED)) return KEL_COM_ERROR_BAD_STATE;
  const kel_com_Rect& ra = s->closureRectA;
  const kel_com_Rect& rb = s->closureRectB;
  a[0] = ra.x0, a[1] = ra.y0, a[2] = ra.x1, a[3] = ra.y1;
  b[0] = rb.x0, b[1] = rb.y0, b[2] = rb.x1, b[3] = rb.y1;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getStatistics(kelvra_Vistacraft_State** state, kelvra_Vistacraft_Statistics* stats) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || stats == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_ENDED)) return KEL_COM_ERROR_BAD_STATE;
  memset(stats, 0, sizeof *stats);
  const kel_vc_Core& core = s->core;
  stats->processedFrames = core.processedCount;
  stats->advancingFrames = core.advancingCount;
  stats->largestStep = core.largestStep;
  stats->meanStepAdvancing = core.advancingCount > 0 ? core.stepSum / core.advancingCount : 0.0;
  stats->meanStepAll = core.processedCount > 0 ? core.stepSum / core.processedCount : 0.0;
  stats->trackerValue = core.tracker.failureCount;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_setInitialRotationByGravity(kelvra_Vistacraft_State** state, double x, double y,
                                                             double z) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_STARTED) || ended(s)) return KEL_COM_ERROR_BAD_STATE;
  return kel_vc_Core_setInitialRoll(&s->core, x, y, z);
}

kel_com_Status kelvra_Vistacraft_setRotationVector(kelvra_Vistacraft_State** state,
                                                   const KelvraVistacraft3_RotationVector* vector) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || vector == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_STARTED) || ended(s)) return KEL_COM_ERROR_BAD_STATE;
  return kel_vc_Core_setRotationVector(&s->core, vector);
}

kel_com_Status kelvra_Vistacraft_setGyroscopeData(kelvra_Vistacraft_State** state,
                                                  const KelvraVistacraft3_GyroSample* samples, int32_t count) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || samples == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_STARTED) || ended(s)) return KEL_COM_ERROR_BAD_STATE;
  if (count < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Core_addGyroSamples(&s->core, samples, count);
}

kel_com_Status kelvra_Vistacraft_checkImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* image) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED)) return KEL_COM_ERROR_BAD_STATE;
  CallerImage wrapped(s, image, s->inputFormat);
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_copyImage(KelvraVistacraft3_Image* destination, const KelvraVistacraft3_Image* source,
                                           const char* formatName) {
  if (destination == nullptr || source == nullptr || formatName == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t format = kel_com_PixelFormat_fromName(formatName);
  kel_com_Image to, from;
  kel_com_Image_init(&to, nullptr);
  kel_com_Image_init(&from, nullptr);
  void* const toPlanes[3] = {destination->plane0, destination->plane1, destination->plane2};
  const int32_t toStrides[3] = {destination->stride0, destination->stride1, destination->stride2};
  void* const fromPlanes[3] = {source->plane0, source->plane1, source->plane2};
  const int32_t fromStrides[3] = {source->stride0, source->stride1, source->stride2};
  kelvra_Vistacraft_wrapImageWithStrides(&to, destination->width, destination->height, toPlanes, toStrides, format);
  kelvra_Vistacraft_wrapImageWithStrides(&from, source->width, source->height, fromPlanes, fromStrides, format);
  // An image that could not be taken stays empty and owns nothing: copying
  // into it would allocate a block nobody frees.
  kel_com_Status status = KEL_COM_ERROR_BAD_ARGUMENT;
  if (to.external && from.external) status = kel_com_Image_copy(&to, &from);
  kel_com_Image_destroy(&to);
  kel_com_Image_destroy(&from);
  return status;
}

kel_com_Status kelvra_Vistacraft_tableFilterImage(kelvra_Vistacraft_State** state,
                                                 const kelvra_Vistacraft_Planes* image, int32_t a, int32_t b) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED)) return KEL_COM_ERROR_BAD_STATE;
  if (a == 0 && b == 0) return KEL_COM_OK;
  CallerImage wrapped(s, image, s->inputFormat);
  if (!wrapped.taken()) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect whole = {0, 0, wrapped.img.width, wrapped.img.height};
  return kel_vc_Finish_tableFilter(runningPool(s), runningScheduler(s), &s->memCtx, &whole, &wrapped.img, b, a);
}

kel_com_Status kelvra_Vistacraft_sharpenImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* image,
                                              int32_t strength) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED)) return KEL_COM_ERROR_BAD_STATE;
  if (strength == 0) return KEL_COM_OK;
  CallerImage wrapped(s, image, s->inputFormat);
  if (!wrapped.taken()) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect whole = {0, 0, wrapped.img.width, wrapped.img.height};
  return kel_vc_Finish_sharpen(runningPool(s), &s->memCtx, &whole, &wrapped.img, 1.8, 1.2, (double)strength);
}

kel_com_Status kelvra_Vistacraft_denoiseImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* image,
                                              int32_t strength) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED)) return KEL_COM_ERROR_BAD_STATE;
  if (strength == 0) return KEL_COM_OK;
  CallerImage wrapped(s, image, s->inputFormat);
  if (!wrapped.taken()) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect whole = {0, 0, wrapped.img.width, wrapped.img.height};
  return kel_vc_Finish_denoise(runningPool(s), runningScheduler(s), &s->memCtx, &whole, &wrapped.img, 41,
                               (double)strength);
}

kel_com_Status kelvra_Vistacraft_undistortImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* output,
                                                const kelvra_Vistacraft_Planes* input) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || input == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED)) return KEL_COM_ERROR_BAD_STATE;
  CallerImage from(s, input, s->inputFormat);
  if (!from.taken()) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image* to = &from.img;
  kel_com_Image out;
  kel_com_Image_init(&out, &s->memCtx);
  if (output != nullptr) {
    void* const p[3] = {output->plane0, output->plane1, output->plane2};
    kelvra_Vistacraft_wrapImage(&out, output->width, output->height, p, s->outputFormat);
    if (out.external == 0) {
      kel_com_Image_destroy(&out);
      return KEL_COM_ERROR_BAD_ARGUMENT;
    }
    to = &out;
  }
  kel_vc_LensModel model;
  kel_vc_LensModel_init(&model, &s->memCtx);
  kel_com_Status status = kel_vc_LensModel_build(&model, (float)s->distortion[0], (float)s->distortion[1],
                                                 (float)s->distortion[2], (float)s->distortion[3]);
  model.scheduler = runningScheduler(s);
  status |= kel_vc_LensModel_remapImage(&model, to, &from.img);
  kel_vc_LensModel_destroy(&model);
  kel_com_Image_destroy(&out);
  return status;
}

kel_com_Status kelvra_Vistacraft_closeLoopOfImage(kelvra_Vistacraft_State** state,
                                                  const kelvra_Vistacraft_Planes* image, int32_t width,
                                                  int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr || image == nullptr || x0 == nullptr || y0 == nullptr || x1 == nullptr || y1 == nullptr)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_INITIALIZED)) return KEL_COM_ERROR_BAD_STATE;
  CallerImage wrapped(s, image, s->outputFormat);
  if (!wrapped.taken()) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_TaskScheduler* scheduler = runningScheduler(s);
  kel_com_Rect content = {0, 0, 0, 0};
  kel_vc_Finish_findContentBounds(&s->memCtx, scheduler, &content, &wrapped.img);
  // Strips of the given width at both ends of the content, over the whole
  // height as at the end of a capture.
  kel_com_Rect start = {content.x0, 0, content.x0 + width, wrapped.img.height};
  kel_com_Rect end = {content.x1 - width, 0, content.x1, wrapped.img.height};
  kel_com_Rect span = {0, 0, 0, 0};
  int32_t score = 0;
  const kel_com_Status status = kel_vc_LoopClosure_run(&s->memCtx, runningPool(s), scheduler, &wrapped.img, &start,
                                                       &end, 250, 0, &score, &span);
  kel_vc_Finish_findContentBounds(&s->memCtx, scheduler, &content, &wrapped.img);
  *x0 = span.x0;
  *x1 = span.x1;
  *y0 = content.y0;
  *y1 = content.y1;
  return status;
}

int32_t kelvra_Vistacraft_getBorderFillBufferSize(int32_t width, int32_t height, const char* formatName) {
  (void)width;
  (void)height;
  (void)formatName;
  return kBorderFillBufferSize;
}

kel_com_Status kelvra_Vistacraft_fillBorders(KelvraVistacraft3_Image* image, const kel_com_Rect* rows,
                                             const char* formatName, void* buffer, int32_t size) {
  if (image == nullptr || formatName == nullptr || buffer == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (size < kBorderFillBufferSize) return KEL_COM_ERROR_SYSTEM;
  // The memory context and the pool live in the caller's buffer; the
  // scheduler's record (its task tables are inline) is larger than the whole
  // buffer and comes from the memory context.
  BorderFillBlock* block = static_cast<BorderFillBlock*>(buffer);
  memset(static_cast<void*>(block), 0, sizeof *block);
  uint8_t* rest = static_cast<uint8_t*>(buffer) + sizeof *block;
  if (kel_com_MemCtx_init(&block->memCtx, rest, static_cast<size_t>(size) - sizeof *block) != KEL_COM_OK)
    return KEL_COM_ERROR_SYSTEM;
  kel_com_MemCtx* ctx = &block->memCtx;
  kel_com_ThreadPool_init(&block->pool, ctx);
  kel_com_TaskScheduler* scheduler =
      static_cast<kel_com_TaskScheduler*>(kel_com_Mem_malloc(ctx, sizeof(kel_com_TaskScheduler)));
  kel_com_Status status = KEL_COM_OK;
  if (scheduler == nullptr) {
    status = KEL_COM_ERROR_NO_MEMORY;
  } else {
    kel_com_TaskScheduler_init(scheduler, ctx);
    const int32_t n = kel_com_Cpu_getCount();
    kel_com_TaskSettings& settings = scheduler->settings;
    kel_com_TaskScheduler_setDefaults(&settings);
    settings.threads = n < 5 ? 4 : n;
    settings.callerIsWorker = 0;
    settings.pinEach = 1;
    settings.steal = 1;
    block->pool.threads = n < 5 ? 4 : n - 4;
    block->pool.cpuMask = n < 5 ? 15u : (n >= 8 ? 0xF0u : 0xF0u & ((1u << n) - 1u));
    block->pool.callerJoins = 0;
    block->pool.affinity = 1;
    status = kel_com_TaskScheduler_start(scheduler);
    status |= kel_com_ThreadPool_start(&block->pool, 64, 64);
  }

  kel_com_Image wrapped;
  kel_com_Image_init(&wrapped, ctx);
  void* const planes[3] = {image->plane0, image->plane1, image->plane2};
  kelvra_Vistacraft_wrapImage(&wrapped, image->width, image->height, planes, kel_com_PixelFormat_fromName(formatName));
  // A scheduler that did not start would skip every job and pass for done.
  if (status == KEL_COM_OK) {
    status = wrapped.external ? kel_vc_Finish_fillBorders(&block->pool, scheduler, ctx, rows, &wrapped, 128, 15.0, 25.0)
                              : KEL_COM_ERROR_BAD_ARGUMENT;
  }

  if (scheduler != nullptr) {
    kel_com_TaskScheduler_destroy(scheduler);
    kel_com_Mem_free(ctx, scheduler);
  }
  kel_com_ThreadPool_destroy(&block->pool);
  kel_com_Image_destroy(&wrapped);
  const kel_com_Status closed = kel_com_MemCtx_destroy(ctx);
  memset(buffer, 0, static_cast<size_t>(size));
  return closed != KEL_COM_OK ? KEL_COM_ERROR_SYSTEM : status;
}

kel_com_Status kelvra_Vistacraft_setOutputAngleHw(kelvra_Vistacraft_State** state, double angle) {
  kelvra_Vistacraft_State* s = stateOf(state);
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!has(s, KEL_VC_STATE_ATTACHED)) return KEL_COM_ERROR_BAD_STATE;
  s->sweptAngle = angle;
  return KEL_COM_OK;
}

}  // extern "C"
