// The engine core: frames, direction, canvas geometry and position.
#include "engine/api/core.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = 0.017453292519943295;

// Rounds up to a multiple of 64 without overflowing.
int32_t roundUp64(int32_t v) { return (int32_t)(((int64_t)v + 63) & ~(int64_t)63); }

bool isAcrossX(int32_t direction) { return direction == 1 || direction == 3 || direction == 4; }

// Canvas position of a frame looking along the canvas's reference axis: the
// start offset along the sweep and the canvas centre across it.
void referencePosition(const kel_vc_CoreCompositorSettings& c, double* x, double* y) {
  if (c.direction == 5 || c.direction == 6) {
    *x = c.startOffset;
    *y = 0.5 * c.canvasHeight;
  } else {
    *x = 0.5 * c.canvasWidth;
    *y = c.startOffset;
  }
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Core_init(kel_vc_Core* core, kel_com_MemCtx* ctx) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(core, 0, sizeof *core);
  core->ctx = ctx;
  core->lastAxis[2] = 1.0;
  core->lastAxisLength = 1.0;
  core->fullFrameTracking = 1;
  core->shrinkRatio = 8.0;
  core->motionThreshold = 0.02;
  core->zRotationCoeff = 0.95;
  core->tracker.aovGain = 1.0;
  core->tracker.rotationRatio = 1.0;
  core->compositor.useDeform = 1;
  core->compositor.useDeghost = 1;
  core->compositor.aspectRatioGain = 1.0;
  core->compositor.reductionShift = 3;
  core->compositor.singleFramePlanar = 1;
  core->compositor.sweepAngle = 400.0;
  core->compositor.sweepMargin = -1.0;
  core->sensorEnabled = 1;
  core->lastGyroTimestamp = -1;
  core->furthestPosition = -1.0;
  const double factors[5] = {0.5, 1.0, 0.3, 0.5, 1.0};
  memcpy(core->guidanceFactors, factors, sizeof factors);
  kel_com_ImageOps_init(&core->ops, ctx);
  kel_vc_LensModel_init(&core->compositor.lens, ctx);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_computeCanvasSize(kel_vc_Core* core, int32_t direction) {
  kel_vc_CoreCompositorSettings& c = core->compositor;
  const bool acrossX = isAcrossX(direction);
  const double length = acrossX ? c.frameWidth : c.frameHeight;
  const double angle = acrossX ? c.viewAngleH : c.viewAngleV;
  if (length <= 0 || !(angle > 0)) return KEL_COM_OK;  // not started: nothing to size
  // Conversions saturate (and take not-a-number to 0) as on the phone, so
  // that an extreme gain gives a clear size rather than undefined behaviour.
  const double gain = c.aspectRatioGain;
  const int32_t across = roundUp64(kel_com_Arm_doubleToInt32(length * 1.4));
  const int32_t along = roundUp64(kel_com_Arm_doubleToInt32(gain * (c.sweepAngle * length / angle)));
  if (acrossX) {
    c.canvasWidth = across;
    c.canvasHeight = along;
    c.startOffset = (int32_t)(0.5 * c.frameHeight);
  } else {
    c.canvasWidth = along;
    c.canvasHeight = across;
    c.startOffset = (int32_t)(0.5 * c.frameWidth);
  }
  c.period = kel_com_Arm_doubleToInt32(length * 360.0 / angle * gain);
  c.acrossRadiansPerPixel = kPi / (length * 180.0 / angle);
  c.alongRadiansPerPixel = kPi / (length * 180.0 / angle * gain);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_start(kel_vc_Core* core, int32_t width, int32_t height, int32_t outputFormat,
                                 double diagonalAngle) {
  core->diagonalAngle = diagonalAngle;
  core->frameWidth = width;
  core->frameHeight = height;
  core->outputFormat = outputFormat;
  core->workWidth = kel_com_Arm_doubleToInt32(width / core->shrinkRatio) & ~1;
  core->workHeight = kel_com_Arm_doubleToInt32(height / core->shrinkRatio) & ~1;
  core->processedCount = 0;
  const double diagonal = kel_com_Math_hypot(width, height);
  core->focalLength = diagonal * 0.5 / kel_com_Math_tan(diagonalAngle * kPi * 0.5 / 180.0);
  core->positionX = 0;
  core->positionY = 0;
  core->ops.pool = core->pool;
  core->ops.scheduler = core->scheduler;
  core->lastAxis[0] = 0;
  core->lastAxis[1] = 0;
  core->lastAxis[2] = 1.0;
  core->lastAxisLength = 1.0;

  kel_vc_CoreCompositorSettings& c = core->compositor;
  c.outputRotation = core->outputRotation;
  c.frameWidth = width;
  c.frameHeight = height;
  c.diagonalAngle = diagonalAngle;
  c.focalLength = core->focalLength;
  c.viewAngleH = 2.0 * kel_com_Math_atan2(width * 0.5, c.focalLength) * 180.0 / kPi;
  c.viewAngleV = 2.0 * kel_com_Math_atan2(height * 0.5, c.focalLength) * 180.0 / kPi;
  kel_vc_Core_setupDirection(core);
  core->furthestPosition = -1.0;
  core->started = 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setupDirection(kel_vc_Core* core) {
  const int32_t d = core->direction;
  if (d == 0) return KEL_COM_OK;
  if (d == 1 || d == 2) return kel_vc_Core_computeCanvasSize(core, d);
  // The unit step of the sweep, turned into output orientation.
  double bx = 0, by = 0;
  if (d == 3) by = 1;
  else if (d == 4) by = -1;
  else if (d == 5) bx = -1;
  else if (d == 6) bx = 1;
  const double t = -core->outputRotation * kDegree;
  const double cs = kel_com_Math_cos(t), sn = kel_com_Math_sin(t);
  const double u = cs * bx - sn * by, v = sn * bx + cs * by;
  if (v > 0.5) core->orientation = 3;
  else if (v < -0.5) core->orientation = 4;
  else if (u < -0.5) core->orientation = 5;
  else if (u > 0.5) core->orientation = 6;

  const bool vertical = d == 3 || d == 4;
  const double a = vertical ? core->frameHeight : core->frameWidth;
  const double b = vertical ? core->frameWidth : core->frameHeight;
  core->guidanceThresholds[0] = core->guidanceFactors[0] * a;
  core->guidanceThresholds[1] = core->guidanceFactors[1] * a;
  core->guidanceThresholds[2] = core->guidanceFactors[2] * b;
  core->guidanceThresholds[3] = core->guidanceFactors[3] * b;
  core->guidanceThresholds[4] = core->guidanceFactors[4] * a;

  kel_vc_CoreCompositorSettings& c = core->compositor;
  c.direction = d;
  c.directionCode = core->orientation;
  if (c.canvasWidth == 0 || c.canvasHeight == 0) kel_vc_Core_computeCanvasSize(core, d);
  if (d == 5) c.startOffset = c.canvasWidth - c.startOffset;
  if (d == 3) c.startOffset = c.canvasHeight - c.startOffset;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_attach(kel_vc_Core* core, int32_t* guidance, const kel_com_Image* frame,
                                  double drawThreshold) {
  (void)frame;
  (void)drawThreshold;
  *guidance = 0;
  core->frameDone = 0;
  core->rotationGiven = 0;
  core->attachedFrames++;
  if (core->direction <= 2) return KEL_COM_OK;  // no motion yet to decide a direction from
  // Without a measured rotation the frame looks along the reference axis.
  referencePosition(core->compositor, &core->positionX, &core->positionY);
  core->processedCount++;
  core->frameDone = 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_getPosition(kel_vc_Core* core, double* x, double* y) {
  if (core->direction <= 2) {
    *x = 0;
    *y = 0;
    return KEL_COM_ERROR_FAILED;
  }
  const double w = core->compositor.canvasWidth, h = core->compositor.canvasHeight;
  const double px = core->positionX, py = core->positionY;
  switch (core->outputRotation) {
    case 90: *x = h - 1 - py; *y = px; break;
    case 180: *x = w - 1 - px; *y = h - 1 - py; break;
    case 270: *x = py; *y = w - 1 - px; break;
    default: *x = px; *y = py; break;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_updatePreview(kel_vc_Core* core) {
  (void)core;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_getOutputSize(kel_vc_Core* core, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  if (core->direction == 0) return KEL_COM_ERROR_BAD_STATE;
  const int32_t w = core->compositor.canvasWidth, h = core->compositor.canvasHeight;
  if (core->outputRotation == 0 || core->outputRotation == 180) {
    *width = w;
    *height = h;
  } else {
    *width = h;
    *height = w;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setOutputImage(kel_vc_Core* core, kel_com_Image* image) {
  core->compositor.outputImage = image;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setPreviewImage(kel_vc_Core* core, kel_com_Image* image) {
  core->compositor.previewImage = image;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setInitialRoll(kel_vc_Core* core, double x, double y, double z) {
  (void)x;
  if (core->outputRotation == 90) {
    const double r = kel_com_Math_atan2(z, y);
    core->initialRoll = r;
    core->compositor.acrossAngleOffset = -r;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setRotationVector(kel_vc_Core* core, const KelvraVistacraft3_RotationVector* vector) {
  (void)vector;
  if (core->sensorEnabled) core->rotationGiven = 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_addGyroSamples(kel_vc_Core* core, const KelvraVistacraft3_GyroSample* samples,
                                          int32_t count) {
  if (!core->sensorEnabled) return KEL_COM_OK;
  core->rotationGiven = 1;
  for (int32_t i = 0; i < count; ++i) core->lastGyroTimestamp = samples[i].timestamp;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setLensDistortion(kel_vc_Core* core, double k1, double k2, double k3, double k4) {
  kel_vc_LensModel* lens = &core->compositor.lens;
  kel_vc_LensModel_destroy(lens);
  kel_vc_LensModel_init(lens, core->ctx);
  const double limit = 1e-9;
  if (k1 < limit && k1 > -limit && k2 < limit && k2 > -limit && k3 < limit && k3 > -limit && k4 < limit &&
      k4 > -limit)
    return KEL_COM_OK;  // no model: every user skips the lens step
  return kel_vc_LensModel_build(lens, static_cast<float>(k1), static_cast<float>(k2), static_cast<float>(k3),
                                static_cast<float>(k4));
}

kel_com_Status kel_vc_Core_stop(kel_vc_Core* core) {
  // Nothing was drawn onto the output: no valid content.
  core->contentBounds = kel_com_Rect{0, 0, 0, 0};
  core->started = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_destroy(kel_vc_Core* core) {
  kel_com_ImageOps_destroy(&core->ops);
  kel_vc_LensModel_destroy(&core->compositor.lens);
  core->compositor.outputImage = nullptr;
  core->compositor.previewImage = nullptr;
  return KEL_COM_OK;
}

}  // extern "C"
