// The compositor's record set-up, its setters and its canvas geometry: the
// canvas size from the frames and the sweep, the canvas position of a camera
// rotation kept continuous across a full turn, and the map from a canvas point
// back into the frame.
#include "engine/render/compositor.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/image/format_kernels.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = 0.017453292519943295;

bool isHorizontal(int32_t direction) { return direction == 5 || direction == 6; }
// The canvas size treats 1, 3 and 4 as vertical sweeps, every other value as
// horizontal.
bool acrossIsX(int32_t direction) { return direction == 1 || direction == 3 || direction == 4; }

// A canvas in 64 bits, so that an extreme angle or gain shows as a large
// value rather than a wrapped one.
struct Canvas {
  int64_t across;
  int64_t along;
  int64_t period;
  double acrossRadians;
  double alongRadians;
};

int64_t roundUp64(int64_t v) {
  const int64_t limit = (int64_t)1 << 53;  // far beyond any canvas the check lets through
  if (v > limit) v = limit;
  return (v + 63) & ~(int64_t)63;
}

Canvas canvasFor(const kel_vc_Compositor* c, bool acrossX) {
  const double length = acrossX ? c->frameWidth : c->frameHeight;
  const double angle = acrossX ? c->viewAngleH : c->viewAngleV;
  const double gain = c->aspectRatioGain;
  Canvas out;
  out.across = roundUp64(kel_com_Arm_doubleToInt64(length * 1.4));
  out.along = roundUp64(kel_com_Arm_doubleToInt64(gain * (c->sweepAngle * length / angle)));
  out.period = kel_com_Arm_doubleToInt64(length * 360.0 / angle * gain);
  out.acrossRadians = kPi / (length * 180.0 / angle);
  out.alongRadians = kPi / (length * 180.0 / angle * gain);
  return out;
}

int32_t toInt32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

int64_t tilesAlong(int64_t size) { return size <= 0 ? 0 : (size + KEL_VC_COMPOSITOR_TILE - 1) / KEL_VC_COMPOSITOR_TILE; }

// The longest canvas side whose every position the compositor's 32-bit fixed
// point can hold. Mesh nodes and tile origins keep canvas pixels in 20.12 up
// to the last pixel (the last node sits on it); the cell blend walks the weight
// quads, positions in the slot's region of the reduced canvas, in Q15 of the
// reduced canvas, 2^(15 - s) to the canvas pixel: the finer scale only below
// the usual reduction of 3, and bounded here by the side, which no region
// exceeds. The reduced canvas's own 20.12 and the read-back's whole pixels are
// coarser.
int64_t longestSide(int32_t reductionShift) {
  const int64_t nodeScale = 4096;
  const int32_t s = reductionShift < 0 ? 0 : reductionShift > 15 ? 15 : reductionShift;
  const int64_t walkScale = (int64_t)1 << (15 - s);
  const int64_t scale = walkScale > nodeScale ? walkScale : nodeScale;
  return INT32_MAX / scale + 1;
}

// A canvas that holds at least one pixel each way, a full turn of at least one
// pixel, no side longer than the fixed-point positions reach, and no more
// tiles than the renderer has images for.
bool fits(const kel_vc_Compositor* c, const Canvas& canvas) {
  if (canvas.period < 1 || canvas.across < 1 || canvas.along < 1) return false;
  const int64_t longest = longestSide(c->reductionShift);
  if (canvas.across > longest || canvas.along > longest) return false;
  const int64_t a = tilesAlong(canvas.across), b = tilesAlong(canvas.along);
  if (a > KEL_VC_COMPOSITOR_MAX_TILES || b > KEL_VC_COMPOSITOR_MAX_TILES) return false;
  return a * b <= KEL_VC_COMPOSITOR_MAX_TILES;
}

void initSlot(kel_vc_FrameSlot* slot, kel_com_MemCtx* ctx, int32_t index) {
  kel_com_Image_init(&slot->workImage, ctx);
  kel_com_Image_init(&slot->frameImage, ctx);
  kel_com_Image_init(&slot->seamMask, ctx);
  kel_com_Image_init(&slot->blendMask, ctx);
  kel_com_Image_init(&slot->colourReference, ctx);
  kel_vc_Transform_setIdentity(&slot->rotation);
  kel_vc_Transform_setIdentity(&slot->regionOrigin);
  slot->index = index;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Compositor_init(kel_vc_Compositor* c, kel_com_MemCtx* ctx) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->ctx = ctx;
  c->capacity = KEL_VC_COMPOSITOR_SLOTS;
  kel_vc_GlRenderer_init(&c->renderer, ctx);
  c->prepareGate = -1;
  c->storageGate = -1;
  for (int32_t k = 0; k < KEL_VC_COMPOSITOR_SLOTS; ++k) initSlot(&c->slots[k], ctx, k);
  c->sweepAngle = 400.0;
  c->useDeform = 1;
  c->useDeghost = 1;
  c->reductionShift = 3;
  c->singleFramePlanar = 1;
  kel_vc_Transform_setIdentity(&c->outputRotationTransform);
  c->previousX = -1.0;
  c->previousY = -1.0;
  kel_com_Image_init(&c->reducedCanvasImage, ctx);
  kel_com_Image_init(&c->warpedFrameImage, ctx);
  kel_vc_LensModel_init(&c->lens, ctx);
  c->aspectRatioGain = 1.0;
  c->firstFrame = 1;
  c->previewGeometry = 1;
  c->previewScale = 1.0;
  kel_vc_Transform_setIdentity(&c->previewTransform);
  for (int i = 0; i < 4; ++i) c->previewRect[i] = -1;
  kel_com_TaskScheduler_init(&c->scheduler, ctx);
  kel_com_ThreadPool_init(&c->pool, ctx);
  kel_com_Thread_init(&c->renderThread, ctx);
  kel_com_Mutex_init(&c->spinMutex, ctx);
  kel_com_Mutex_init(&c->recursiveMutex, ctx);
  kel_com_Cond_init(&c->cond, ctx);
  c->sweepMargin = -1.0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_setFrameGeometry(kel_vc_Compositor* c, int32_t width, int32_t height,
                                                  double diagonalAngle) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t s = c->reductionShift;
  c->frameWidth = width;
  c->frameHeight = height;
  c->reducedWidth = (width >> s) & ~1;
  c->reducedHeight = (height >> s) & ~1;
  c->diagonalAngle = diagonalAngle;
  const double diagonal = kel_com_Math_hypot(width, height);
  c->focalLength = diagonal * 0.5 / kel_com_Math_tan(diagonalAngle * kPi * 0.5 / 180.0);
  c->viewAngleH = 2.0 * kel_com_Math_atan2(width * 0.5, c->focalLength) * 180.0 / kPi;
  c->viewAngleV = 2.0 * kel_com_Math_atan2(height * 0.5, c->focalLength) * 180.0 / kPi;
  c->inverseHalfDiagonal = 1.0 / kel_com_Math_hypot(width * 0.5, height * 0.5);
  const float fx = kel_vc_LensModel_inverseFactor(&c->lens, (float)(width / diagonal));
  const float fy = kel_vc_LensModel_inverseFactor(&c->lens, (float)(height / diagonal));
  c->meshHalfX = 1.2 * width * 0.5 * fx;
  c->meshHalfY = 1.2 * height * 0.5 * fy;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_checkCanvas(const kel_vc_Compositor* c) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return fits(c, canvasFor(c, true)) && fits(c, canvasFor(c, false)) ? KEL_COM_OK : KEL_COM_ERROR_BAD_ARGUMENT;
}

kel_com_Status kel_vc_Compositor_computeCanvasSize(kel_vc_Compositor* c, int32_t direction) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool acrossX = acrossIsX(direction);
  const Canvas canvas = canvasFor(c, acrossX);
  // Nothing is narrowed or stored unless the whole canvas can be drawn.
  if (!fits(c, canvas)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t across = toInt32(canvas.across), along = toInt32(canvas.along);
  c->canvasWidth = acrossX ? across : along;
  c->canvasHeight = acrossX ? along : across;
  c->period = toInt32(canvas.period);
  c->acrossRadiansPerPixel = canvas.acrossRadians;
  c->alongRadiansPerPixel = canvas.alongRadians;
  c->startOffset = kel_com_Arm_doubleToInt32(0.5 * (acrossX ? c->frameHeight : c->frameWidth));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_setDirection(kel_vc_Compositor* c, int32_t direction, int32_t directionCode) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (c->canvasWidth == 0 || c->canvasHeight == 0) {
    const kel_com_Status sized = kel_vc_Compositor_computeCanvasSize(c, direction);
    if (sized != KEL_COM_OK) return sized;
  }
  c->direction = direction;
  c->directionCode = directionCode;
  kel_vc_Transform_setRotationZ(&c->outputRotationTransform, -c->outputRotation * kDegree);
  // These sweeps run toward smaller coordinates and start at the far end.
  if (direction == 5) c->startOffset = toInt32((int64_t)c->canvasWidth - c->startOffset);
  if (direction == 3) c->startOffset = toInt32((int64_t)c->canvasHeight - c->startOffset);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_projectFrame(kel_vc_Compositor* c, double* x, double* y,
                                              const kel_vc_Transform* rotation) {
  if (c == nullptr || x == nullptr || y == nullptr || rotation == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform inverse;
  kel_vc_Transform_invert(&inverse, rotation);
  double vx, vy, vz;
  kel_vc_Transform_mapVector(&inverse, &vx, &vy, &vz, 0.0, 0.0, 1.0);
  const bool horizontal = isHorizontal(c->direction);
  const double sweepV = horizontal ? vx : vy;  // component that turns along the sweep
  const double crossV = horizontal ? vy : vx;
  double along = kel_com_Math_atan2(sweepV, vz) / c->alongRadiansPerPixel + c->startOffset;
  const double across =
      (kel_com_Math_atan2(crossV, kel_com_Math_sqrt(1.0 - crossV * crossV)) + c->acrossAngleOffset) /
          c->acrossRadiansPerPixel +
      0.5 * (horizontal ? c->canvasHeight : c->canvasWidth);
  const double limit = horizontal ? c->canvasWidth : c->canvasHeight;
  const double period = c->period;
  if (period >= 1.0) {
    if (c->previousX < 0 && c->previousY < 0) {
      while (along > limit) along -= period;
      while (along < 0) along += period;
    } else {
      const double previous = horizontal ? c->previousX : c->previousY;
      const double gap = along - previous;
      if (gap > period / 2 || -gap > period / 2) {
        double best = along, bestDistance = -1.0;
        for (int k = -3; k <= 3; ++k) {
          const double candidate = along + k * period;
          double distance = candidate - previous;
          if (distance < 0) distance = -distance;
          if (bestDistance < 0 || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
          }
        }
        along = best;
      }
    }
  }
  *x = horizontal ? along : across;
  *y = horizontal ? across : along;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_canvasToFrame(const kel_vc_Compositor* c, const kel_vc_Transform* rotation,
                                               int32_t horizontal, double* x, double* y, double* direction,
                                               int32_t startOffset, double cx, double cy,
                                               double inverseHalfDiagonal) {
  if (c == nullptr || rotation == nullptr || x == nullptr || y == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double f = c->focalLength;
  const int32_t mode = c->projectionMode;
  double v[3];
  if (mode == 3) {
    if (horizontal) {
      v[0] = (cx - startOffset) / f;
      v[1] = (cy - 0.5 * c->canvasHeight) / f;
    } else {
      v[0] = (cx - 0.5 * c->canvasWidth) / f;
      v[1] = (cy - startOffset) / f;
    }
    v[2] = 1.0;
  } else {
    const double d = horizontal ? cy - 0.5 * c->canvasHeight : cx - 0.5 * c->canvasWidth;
    double across;
    if (mode == 0) {
      across = d * c->acrossRadiansPerPixel;
    } else if (mode == 1) {
      across = kel_com_Math_atan2(d, f);
    } else {
      const float radius = (float)((d < 0 ? -d : d) * inverseHalfDiagonal);
      across = kel_com_Math_atan2(d * kel_vc_LensModel_inverseFactor(&c->lens, radius), f);
    }
    const double theta = ((horizontal ? cx : cy) - startOffset) * c->alongRadiansPerPixel;
    const double ca = kel_com_Math_cos(across), sa = kel_com_Math_sin(across);
    const double ct = kel_com_Math_cos(theta), st = kel_com_Math_sin(theta);
    if (horizontal) {
      v[0] = st * ca;
      v[1] = sa;
    } else {
      v[0] = sa;
      v[1] = st * ca;
    }
    v[2] = ca * ct;
  }
  double cam[3];
  kel_vc_Transform_mapVector(rotation, &cam[0], &cam[1], &cam[2], v[0], v[1], v[2]);
  if (direction != nullptr) memcpy(direction, cam, sizeof cam);
  *x = -1.0;
  *y = -1.0;
  if (!(cam[2] > 0.4)) return KEL_COM_OK;
  double px = f * cam[0] / cam[2] + 0.5 * c->frameWidth;
  double py = f * cam[1] / cam[2] + 0.5 * c->frameHeight;
  if (c->lens.n > 0) {
    kel_vc_LensModel_distortPoint(&c->lens, &px, &py, px, py, c->frameWidth, c->frameHeight, inverseHalfDiagonal);
  }
  *x = px;
  *y = py;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_setOutputImage(kel_vc_Compositor* c, kel_com_Image* image) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  c->outputImage = image;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_setPreviewImage(kel_vc_Compositor* c, kel_com_Image* image) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  c->previewImage = image;
  if (image == nullptr || image->plane[0] == nullptr) return KEL_COM_OK;
  if (image->format == KEL_COM_PF_RGBA8888) return kel_com_Image_fillRgba8888(image, 0, 0, 0, 0);
  return kel_com_Image_fillYuv420SemiPlanar(image, 0, 128, 128);
}

kel_com_Status kel_vc_Compositor_appendPosition(kel_vc_Compositor* c, kel_com_Array* list, const double entry[6]) {
  if (c == nullptr || list == nullptr || entry == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The render thread copies entries under the same lock; an append may move
  // the list's storage.
  const bool locked = c->spinMutex.lock != nullptr;
  if (locked) kel_com_Mutex_lock(&c->spinMutex);
  const kel_com_Status status = kel_com_Array_pushBack(list, entry);
  if (locked) kel_com_Mutex_unlock(&c->spinMutex);
  c->positionList = list;
  return status;
}

}  // extern "C"
