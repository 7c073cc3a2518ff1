// The engine core: start, direction set-up, per-frame attach with its
// guidance and queueing, the position and size queries, and the sensor input.
#include "engine/api/core.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/image/pixel_format.h"
#include "engine/render/gaussian.h"
#include "engine/render/image_ops_parallel.h"
#include "engine/render/lens_remap.h"

namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kRadianToDegree = 57.29577951308232;
constexpr double kThirtyDegrees = 0.5235987755982988;
// Sweep direction bands of the first large motion, radians.
constexpr double kBand15 = 0.2617993877991494;
constexpr double kBand75 = 1.3089969389957472;
constexpr double kBand105 = 1.832595714594046;
constexpr double kBand165 = 2.8797932657906435;
// Gyroscopes deliver samples many times a second; a longer silence means the
// stream was broken off, and its rate says nothing about the turn meanwhile.
constexpr int64_t kMaxGyroGapNs = 10000000000;

bool isHorizontal(int32_t direction) { return direction == 5 || direction == 6; }

kel_vc_Transform identity() {
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  return t;
}

kel_vc_Transform product(const kel_vc_Transform& a, const kel_vc_Transform& b) {
  kel_vc_Transform out;
  kel_vc_Transform_multiply(&out, &a, &b);
  return out;
}

kel_vc_Transform inverseOf(const kel_vc_Transform& t) {
  kel_vc_Transform out;
  kel_vc_Transform_invert(&out, &t);
  return out;
}

kel_vc_Transform rotationX(double a) {
  kel_vc_Transform t;
  kel_vc_Transform_setRotationX(&t, a);
  return t;
}
kel_vc_Transform rotationY(double a) {
  kel_vc_Transform t;
  kel_vc_Transform_setRotationY(&t, a);
  return t;
}
kel_vc_Transform rotationZ(double a) {
  kel_vc_Transform t;
  kel_vc_Transform_setRotationZ(&t, a);
  return t;
}

double absolute(double v) { return v < 0 ? -v : v; }

// The canvas position of a rotation, stored nowhere.
void project(kel_vc_Core* core, const kel_vc_Transform& rotation, double* x, double* y) {
  kel_vc_Compositor_projectFrame(&core->compositor, x, y, &rotation);
}

// Removes most of the roll: keeps the optical axis of the tracker's rotation
// and only a share z of its turn about that axis.
kel_vc_Transform derolled(const kel_vc_Core* core, const kel_vc_Transform& motion) {
  const kel_vc_Transform m = product(motion, core->roll);
  const kel_vc_Transform mInverse = inverseOf(m);
  double vx, vy, vz;
  kel_vc_Transform_mapVector(&mInverse, &vx, &vy, &vz, 0.0, 0.0, 1.0);
  kel_vc_Transform t;
  if (core->direction == 3 || core->direction == 4) {
    const double a1 = kel_com_Math_atan2(vx, kel_com_Math_sqrt(1.0 - vx * vx));
    const double a2 = kel_com_Math_atan2(vy, vz);
    t = product(rotationY(-a1), rotationX(a2));
  } else {
    const double a1 = kel_com_Math_atan2(vy, kel_com_Math_sqrt(1.0 - vy * vy));
    const double a2 = kel_com_Math_atan2(vx, vz);
    t = product(rotationX(a1), rotationY(-a2));
  }
  const kel_vc_Transform d = product(m, inverseOf(t));
  const double thetaZ = kel_com_Math_atan2(d.m[1], d.m[0]);
  return product(product(rotationZ(-core->zRotationCoeff * thetaZ), t), core->inverseRoll);
}

// Step 5 of attach: the direction from the first large motion. Returns the
// decided direction, or 0 while the motion is too small or diagonal.
int32_t decideDirection(kel_vc_Core* core, const kel_vc_Transform& r) {
  const double fw = core->focalLength / core->shrinkRatio;
  kel_vc_Transform w = r;
  w.m[2] *= fw;
  w.m[5] *= fw;
  w.m[6] /= fw;
  w.m[7] /= fw;
  double px, py;
  kel_vc_Transform_mapPoint(&w, &px, &py, 0.0, 0.0);
  if (!(kel_com_Math_hypot(px, py) > core->motionThreshold * kel_com_Math_hypot(core->workWidth, core->workHeight))) {
    return 0;
  }
  const double phi = absolute(kel_com_Math_atan2(px, py));
  if (phi > kBand75 && phi < kBand105) {
    if (core->outputRotation == 90) {
      // A horizontal sweep held this way needs no gravity roll.
      kel_vc_Transform_setRotationY(&core->roll, -kel_com_Math_atan2(0.0, 9.8));
      core->inverseRoll = inverseOf(core->roll);
      core->compositor.acrossAngleOffset = 0.0;
    }
    return px > 0 ? 5 : px < 0 ? 6 : 0;
  }
  if (phi < kBand15 || phi > kBand165) return py > 0 ? 3 : py < 0 ? 4 : 0;
  return 0;
}


// The work image is an eighth of the frame on each side: reducing a frame to
// it costs less than handing its bands to the workers and waking them, so
// the caller does it alone. Each output row is the same either way.
kel_com_Status reduceOnCaller(kel_vc_Core* core, kel_com_Image* dst, const kel_com_Image* src) {
  return kel_vc_ImageOps_resize(nullptr, core->scheduler, dst, src);
}

// The work image of a planar frame: luma resized, both chroma planes reduced
// and interleaved in the output format's order; and the full frame with its
// chroma interleaved the same way for the compositor, which copies semi-planar
// frames only.
// One caller plane of 8-bit samples as a borrowed image.
kel_com_Status wrapPlane(kel_com_Image* img, uint8_t* plane, int32_t stride, int32_t w, int32_t h) {
  kel_com_ImagePlanes planes;
  memset(&planes, 0, sizeof planes);
  planes.one.plane[0] = plane;
  planes.one.stride[0] = stride;
  return kel_com_Image_configure(img, w, h, &planes, KEL_COM_PF_UINT8);
}

bool reducePlanar(kel_vc_Core* core, const kel_com_Image* frame) {
  const int32_t w = frame->width, h = frame->height;
  kel_com_Image srcLuma, srcU, srcV, dstLuma, dstChroma;
  kel_com_Image* views[] = {&srcLuma, &srcU, &srcV, &dstLuma, &dstChroma};
  for (kel_com_Image* v : views) kel_com_Image_init(v, core->ctx);
  kel_com_Image_viewLuma(&srcLuma, frame, 0, 0, w, h);
  kel_com_Image_viewU(&srcU, frame, 0, 0, w, h);
  kel_com_Image_viewV(&srcV, frame, 0, 0, w, h);
  kel_com_Image_viewLuma(&dstLuma, &core->workImage, 0, 0, core->workWidth, core->workHeight);
  kel_com_Image_viewChroma(&dstChroma, &core->workImage, 0, 0, core->workWidth, core->workHeight);
  reduceOnCaller(core, &dstLuma, &srcLuma);
  reduceOnCaller(core, &core->halfU, &srcU);
  reduceOnCaller(core, &core->halfV, &srcV);
  const bool uFirst = core->outputFormat == KEL_COM_PF_YUV420_SEMIPLANAR;
  kel_vc_ImageOps_mergeChroma(core->scheduler, &dstChroma, uFirst ? &core->halfU : &core->halfV,
                              uFirst ? &core->halfV : &core->halfU);
  // The slot frame is a semi-planar image of the frame's size, whose chroma
  // plane holds the odd last column and row too: every chroma plane has
  // (w + 1) / 2 x (h + 1) / 2 samples, and the caller's planes hold as many.
  const int32_t cw = w / 2 + (w & 1), ch = h / 2 + (h & 1);
  kel_com_Image wholeU, wholeV;
  kel_com_Image_init(&wholeU, core->ctx);
  kel_com_Image_init(&wholeV, core->ctx);
  kel_com_Status st = wrapPlane(&wholeU, frame->plane[1], frame->stride[1], cw, ch);
  st |= wrapPlane(&wholeV, frame->plane[2], frame->stride[2], cw, ch);
  kel_com_Image& chroma = core->frameChroma;
  if (st == KEL_COM_OK && (chroma.plane[0] == nullptr || chroma.width != cw || chroma.height != ch)) {
    st = kel_com_Image_create(&chroma, cw, ch, nullptr, KEL_COM_PF_UINT88);
  }
  if (st == KEL_COM_OK) {
    st = kel_vc_ImageOps_mergeChroma(core->scheduler, &chroma, uFirst ? &wholeU : &wholeV,
                                     uFirst ? &wholeV : &wholeU);
  }
  kel_com_Image_destroy(&wholeU);
  kel_com_Image_destroy(&wholeV);
  if (st == KEL_COM_OK) {
    kel_com_ImagePlanes planes;
    memset(&planes, 0, sizeof planes);
    planes.two.plane[0] = frame->plane[0];
    planes.two.stride[0] = frame->stride[0];
    planes.two.plane[1] = chroma.plane[0];
    planes.two.stride[1] = chroma.stride[0];
    st = kel_com_Image_configure(&core->slotFrame, w, h, &planes, (kel_com_PixelFormat)core->outputFormat);
  }
  for (kel_com_Image* v : views) kel_com_Image_destroy(v);
  return st == KEL_COM_OK;
}

// The running-back test of one direction: whether s lies behind the furthest
// position E, else whether E moves up to s (a jump of a frame extent or more
// leaves E where it was).
bool movesBack(int32_t direction, double s, double e, double limit, bool* advanceFurthest) {
  const bool decreasing = direction == 3 || direction == 5;
  const bool back = decreasing ? s >= e : s <= e;
  *advanceFurthest = !back && (decreasing ? e - s < limit : s - e < limit);
  return back;
}

double axisAngle(const double* a, const double* b, double lengthB) {
  const double lengthA = kel_com_Math_sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  double cosine = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (lengthA * lengthB);
  // Rounding can take the cosine of a still camera just past 1.
  if (cosine > 1.0) cosine = 1.0;
  if (cosine < -1.0) cosine = -1.0;
  return kel_com_Math_acos(cosine) * kRadianToDegree;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Core_init(kel_vc_Core* core, kel_com_MemCtx* ctx) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(static_cast<void*>(core), 0, sizeof *core);
  core->ctx = ctx;
  kel_com_Image_init(&core->workImage, ctx);
  kel_com_Image_init(&core->lensWorkImage, ctx);
  core->lastAxis[2] = 1.0;
  core->lastAxisLength = 1.0;
  core->fullFrameTracking = 1;
  core->shrinkRatio = 8.0;
  core->motionThreshold = 0.02;
  core->zRotationCoeff = 0.95;
  core->current = identity();
  kel_vc_MotionTracker_init(&core->tracker, ctx);
  kel_vc_Compositor_init(&core->compositor, ctx);
  kel_com_ImageOps_init(&core->ops, ctx);
  kel_vc_GlContext_init(&core->glContext, ctx);
  core->sensorEnabled = 1;
  core->sensorRotation = core->sensorBase = core->sensorCurrent = core->gyroAccumulation = identity();
  core->lastGyroTimestamp = -1;
  kel_com_Array_init(&core->positionList, ctx, (int32_t)sizeof(kel_vc_PositionEntry));
  core->roll = core->inverseRoll = core->reference = identity();
  core->furthestPosition = -1.0;
  core->savedSensorRotation = core->savedSensorCurrent = identity();
  const double factors[5] = {0.5, 1.0, 0.3, 0.5, 1.0};
  memcpy(core->guidanceFactors, factors, sizeof factors);
  core->startA = core->startB = identity();
  kel_com_Image_init(&core->halfU, ctx);
  kel_com_Image_init(&core->halfV, ctx);
  kel_com_Image_init(&core->frameChroma, ctx);
  kel_com_Image_init(&core->slotFrame, ctx);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_start(kel_vc_Core* core, int32_t width, int32_t height, int32_t outputFormat,
                                 double diagonalAngle) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Compositor* comp = &core->compositor;
  // A canvas beyond the tile arrays or the compositor's fixed-point positions
  // is refused before anything starts.
  kel_vc_Compositor_setFrameGeometry(comp, width, height, diagonalAngle);
  const kel_com_Status canvas = kel_vc_Compositor_checkCanvas(comp);
  if (canvas != KEL_COM_OK) return canvas;

  core->diagonalAngle = diagonalAngle;
  core->frameWidth = width;
  core->frameHeight = height;
  core->outputFormat = outputFormat;
  core->workWidth = kel_com_Arm_doubleToInt32(width / core->shrinkRatio) & ~1;
  core->workHeight = kel_com_Arm_doubleToInt32(height / core->shrinkRatio) & ~1;
  core->processedCount = 0;
  core->focalLength = kel_com_Math_hypot(width, height) * 0.5 /
                      kel_com_Math_tan(diagonalAngle * 3.141592653589793 * 0.5 / 180.0);
  core->positionX = 0;
  core->positionY = 0;

  core->ops.pool = core->pool;
  core->ops.scheduler = core->scheduler;
  core->tracker.pool = core->pool;
  if (core->fullFrameTracking) {
    kel_vc_MotionTracker_configure(&core->tracker, width, height, diagonalAngle);
    const int64_t area = ((int64_t)width * height) >> 2;
    core->tracker.registration.minLevel0Area = area > INT32_MAX ? INT32_MAX : (int32_t)area;
  } else {
    kel_vc_MotionTracker_configure(&core->tracker, core->workWidth, core->workHeight, diagonalAngle);
  }
  core->lastAxis[0] = core->lastAxis[1] = 0.0;
  core->lastAxis[2] = 1.0;
  core->lastAxisLength = 1.0;

  comp->mainScheduler = core->scheduler;
  comp->mainPool = core->pool;
  comp->slotFormat = outputFormat;
  comp->glContext = &core->glContext;
  comp->shrinkRatio = core->shrinkRatio;
  comp->outputRotation = core->outputRotation;
  // A compositor that cannot start its render thread would leave every kept
  // frame waiting for a slot: the capture cannot start.
  const kel_com_Status started = kel_vc_Compositor_start(comp, width, height, diagonalAngle);
  if (started != KEL_COM_OK) return started;
  kel_vc_Core_setupDirection(core);

  const bool lens = comp->lens.n > 0;
  kel_vc_MotionTracker_setLensModel(&core->tracker, core->fullFrameTracking && lens ? &comp->lens : nullptr);

  const kel_com_PixelFormat format = (kel_com_PixelFormat)outputFormat;
  kel_com_Status status = kel_com_Image_create(&core->workImage, core->workWidth, core->workHeight, nullptr, format);
  if (!core->fullFrameTracking && lens) {
    status |= kel_com_Image_create(&core->lensWorkImage, core->workWidth, core->workHeight, nullptr, format);
  }
  // Planar input needs its chroma planes reduced and interleaved.
  status |= kel_com_Image_create(&core->halfU, core->workWidth / 2, core->workHeight / 2, nullptr, KEL_COM_PF_UINT8);
  status |= kel_com_Image_create(&core->halfV, core->workWidth / 2, core->workHeight / 2, nullptr, KEL_COM_PF_UINT8);
  core->furthestPosition = -1.0;
  core->largestStep = core->stepSum = 0.0;
  core->advancingCount = 0;
  return status;
}

kel_com_Status kel_vc_Core_setupDirection(kel_vc_Core* core) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t d = core->direction;
  if (d == 0) return KEL_COM_OK;
  if (d == 1 || d == 2) return kel_vc_Compositor_computeCanvasSize(&core->compositor, d);
  const bool vertical = d == 3 || d == 4;
  core->startA = vertical ? rotationY(kThirtyDegrees) : rotationX(kThirtyDegrees);
  core->startB = vertical ? rotationY(-kThirtyDegrees) : rotationX(-kThirtyDegrees);
  // The unit step of the sweep, turned into output orientation.
  double bx = 0, by = 0;
  if (d == 3) by = 1;
  else if (d == 4) by = -1;
  else if (d == 5) bx = -1;
  else if (d == 6) bx = 1;
  const kel_vc_Transform turn = rotationZ(-core->outputRotation * kDegree);
  double u, v;
  kel_vc_Transform_mapPoint(&turn, &u, &v, bx, by);
  if (v > 0.5) core->orientation = 3;
  else if (v < -0.5) core->orientation = 4;
  else if (u < -0.5) core->orientation = 5;
  else if (u > 0.5) core->orientation = 6;

  const double a = vertical ? core->frameHeight : core->frameWidth;
  const double b = vertical ? core->frameWidth : core->frameHeight;
  const double* f = core->guidanceFactors;
  double* t = core->guidanceThresholds;
  t[KEL_VC_GUIDE_REVERSE_WARNING] = f[KEL_VC_GUIDE_REVERSE_WARNING] * a;
  t[KEL_VC_GUIDE_REVERSE_ERROR] = f[KEL_VC_GUIDE_REVERSE_ERROR] * a;
  t[KEL_VC_GUIDE_TOO_FAR_WARNING] = f[KEL_VC_GUIDE_TOO_FAR_WARNING] * b;
  t[KEL_VC_GUIDE_TOO_FAR_ERROR] = f[KEL_VC_GUIDE_TOO_FAR_ERROR] * b;
  t[KEL_VC_GUIDE_FAST_WARNING] = f[KEL_VC_GUIDE_FAST_WARNING] * a;
  return kel_vc_Compositor_setDirection(&core->compositor, d, core->orientation);
}

kel_com_Status kel_vc_Core_attach(kel_vc_Core* core, int32_t* guidance, const kel_com_Image* frame,
                                  double drawThreshold) {
  if (core == nullptr || guidance == nullptr || frame == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (core->destroyed) return KEL_COM_ERROR_BAD_STATE;
  *guidance = 0;
  core->frameDone = 0;

  // Step 2: the work image, and the image the tracker registers.
  const kel_com_Image* tracked = core->fullFrameTracking ? frame : &core->workImage;
  const kel_com_Image* work = &core->workImage;
  const kel_com_Image* slotFrame = frame;
  if (frame->format == KEL_COM_PF_YUV420_PLANAR) {
    if (reducePlanar(core, frame)) slotFrame = &core->slotFrame;
  } else {
    reduceOnCaller(core, &core->workImage, frame);
    if (!core->fullFrameTracking && core->compositor.lens.n > 0) {
      core->compositor.lens.scheduler = core->scheduler;
      kel_vc_LensModel_remapImage(&core->compositor.lens, &core->lensWorkImage, &core->workImage);
      tracked = work = &core->lensWorkImage;
    }
  }

  // Step 3: register, with the sensor rotation when one came since the last frame.
  const bool withSensor = core->sensorEnabled && core->rotationGiven;
  kel_vc_MotionTracker_addFrame(&core->tracker, tracked, withSensor ? &core->sensorRotation : nullptr);
  core->rotationGiven = 0;
  kel_vc_Transform motion;
  kel_vc_MotionTracker_getMotion(&core->tracker, &motion);
  const bool registrationFailed = core->tracker.status != 0;

  // Step 4: the roll.
  kel_vc_Transform r = motion;
  if (core->zRotationCoeff < 1.0 && core->direction >= 3) r = derolled(core, motion);

  // Step 5: undecided direction.
  if (core->direction <= 2) {
    const int32_t decided = decideDirection(core, r);
    if (decided == 0) return KEL_COM_OK;
    const int32_t undecided = core->direction;
    core->direction = decided;
    const kel_com_Status placed = kel_vc_Core_setupDirection(core);
    if (placed != KEL_COM_OK) {
      // No canvas for this sweep: the capture stays undecided.
      core->direction = undecided;
      return placed;
    }
    core->reference = inverseOf(r);
    return KEL_COM_OK;
  }

  // Step 6: decided direction.
  const double axis[3] = {r.m[2], r.m[5], r.m[8]};
  double theta = axisAngle(axis, core->lastAxis, core->lastAxisLength);
  core->current = product(product(r, core->reference), core->roll);
  double x, y;
  project(core, core->current, &x, &y);
  core->positionX = x;
  core->positionY = y;
  core->compositor.previousX = (double)kel_com_Arm_doubleToInt64(x);
  core->compositor.previousY = (double)kel_com_Arm_doubleToInt64(y);
  const bool horizontal = isHorizontal(core->direction);
  const double s = horizontal ? x : y;
  const double c = horizontal ? y : x;
  core->compositor.maskStrength = 0.0;
  const int32_t n = core->processedCount;
  const double* t = core->guidanceThresholds;

  // Too fast over the last four frames.
  if (n == 0) {
    for (double& h : core->sweepHistory) h = s;
  }
  double& slot = core->sweepHistory[n & 3];
  if (absolute(slot - s) >= t[KEL_VC_GUIDE_FAST_WARNING]) *guidance |= KEL_VC_GUIDANCE_TOO_FAST_WARNING;
  slot = s;

  // Off the line.
  const double middle = 0.5 * (horizontal ? core->compositor.canvasHeight : core->compositor.canvasWidth);
  const double off = absolute(c - middle);
  if (off >= t[KEL_VC_GUIDE_TOO_FAR_ERROR]) {
    *guidance |= c < middle ? KEL_VC_GUIDANCE_TOO_FAR_ERROR_LOW : KEL_VC_GUIDANCE_TOO_FAR_ERROR_HIGH;
  } else if (off >= t[KEL_VC_GUIDE_TOO_FAR_WARNING]) {
    *guidance |= c < middle ? KEL_VC_GUIDANCE_TOO_FAR_WARNING_LOW : KEL_VC_GUIDANCE_TOO_FAR_WARNING_HIGH;
  }

  // Running back behind the furthest position.
  const int32_t wasMovingBack = core->movingBack;
  core->movingBack = 0;
  if (core->furthestPosition < 0) {
    core->furthestPosition = s;
  } else {
    const double limit = horizontal ? core->frameWidth : core->frameHeight;
    bool advance = false;
    if (movesBack(core->direction, s, core->furthestPosition, limit, &advance)) {
      core->movingBack = 1;
      const double d = absolute(s - core->furthestPosition);
      if (d >= t[KEL_VC_GUIDE_REVERSE_ERROR]) {
        *guidance |= KEL_VC_GUIDANCE_REVERSE_ERROR;
      } else if (d >= t[KEL_VC_GUIDE_REVERSE_WARNING]) {
        *guidance |= KEL_VC_GUIDANCE_REVERSE_WARNING;
      }
    } else if (advance) {
      core->furthestPosition = s;
    }
  }

  // Rollback of a key frame renewed while running back.
  if (core->rollback && wasMovingBack && !core->movingBack && core->snapshotSaved) {
    const double back = axisAngle(axis, core->savedAxis, core->savedAxisLength);
    if (back < 10.0) {
      kel_vc_MotionTracker_restoreSnapshot(&core->tracker);
      memcpy(core->lastAxis, core->savedAxis, sizeof core->lastAxis);
      core->lastAxisLength = core->savedAxisLength;
      if (core->sensorEnabled) {
        core->sensorRotation = core->savedSensorRotation;
        core->sensorCurrent = core->savedSensorCurrent;
      }
      core->snapshotSaved = 0;
      return KEL_COM_OK;
    }
    kel_vc_MotionTracker_dropSnapshot(&core->tracker);
    core->snapshotSaved = 0;
    theta = back;
  }

  bool renew = false, queue = false;
  if (theta >= drawThreshold) {
    renew = true;
    if (core->movingBack) {
      if (core->rollback && !core->snapshotSaved) {
        kel_vc_MotionTracker_saveSnapshot(&core->tracker);
        memcpy(core->savedAxis, core->lastAxis, sizeof core->savedAxis);
        core->savedAxisLength = core->lastAxisLength;
        core->savedSensorRotation = core->sensorRotation;
        core->savedSensorCurrent = core->sensorCurrent;
        core->snapshotSaved = 1;
      }
    } else {
      core->stepSum += theta;
      core->advancingCount++;
      if (theta > core->largestStep) core->largestStep = theta;
      queue = true;
    }
  }
  if (registrationFailed) {
    *guidance |= KEL_VC_GUIDANCE_REGISTRATION_FAILED;
    renew = true;
  }
  if (renew && n != 0) {
    kel_vc_MotionTracker_rebase(&core->tracker, tracked, &r);
    if (core->sensorEnabled) {
      core->gyroAccumulation = identity();
      core->sensorBase = core->sensorCurrent;
    }
  }
  const bool queued = queue || n == 0;
  if (queued) {
    const kel_vc_Transform a = product(core->startA, core->current);
    const kel_vc_Transform b = product(core->startB, core->current);
    kel_vc_PositionEntry entry;
    entry.x = x;
    entry.y = y;
    project(core, a, &entry.ax, &entry.ay);
    project(core, b, &entry.bx, &entry.by);
    kel_vc_Compositor_appendPosition(&core->compositor, &core->positionList, &entry.x);
    kel_vc_Compositor_queueFrame(&core->compositor, slotFrame, work, &core->current);
  }
  if (queued || (renew && core->movingBack)) {
    memcpy(core->lastAxis, axis, sizeof axis);
    core->lastAxisLength = kel_com_Math_sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  }
  core->processedCount = n + 1;
  core->frameDone = 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_getPosition(kel_vc_Core* core, double* x, double* y) {
  if (core == nullptr || x == nullptr || y == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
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
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (core->destroyed || core->movingBack || !core->frameDone) return KEL_COM_OK;
  double x, y;
  kel_vc_Core_getPosition(core, &x, &y);
  const kel_com_Image* work = core->lensWorkImage.plane[0] != nullptr ? &core->lensWorkImage : &core->workImage;
  return kel_vc_Compositor_renderPreview(&core->compositor, core->frameWidth, core->frameHeight, work, x, y);
}

kel_com_Status kel_vc_Core_getOutputSize(kel_vc_Core* core, int32_t* width, int32_t* height) {
  if (core == nullptr || width == nullptr || height == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  *width = 0;
  *height = 0;
  if (core->direction == 0) return KEL_COM_ERROR_BAD_STATE;
  const int32_t w = core->compositor.canvasWidth, h = core->compositor.canvasHeight;
  const bool upright = core->outputRotation == 0 || core->outputRotation == 180;
  *width = upright ? w : h;
  *height = upright ? h : w;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setOutputImage(kel_vc_Core* core, kel_com_Image* image) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (core->destroyed) return KEL_COM_ERROR_BAD_STATE;
  return kel_vc_Compositor_setOutputImage(&core->compositor, image);
}

kel_com_Status kel_vc_Core_setPreviewImage(kel_vc_Core* core, kel_com_Image* image) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (core->destroyed) return KEL_COM_ERROR_BAD_STATE;
  return kel_vc_Compositor_setPreviewImage(&core->compositor, image);
}

kel_com_Status kel_vc_Core_setInitialRoll(kel_vc_Core* core, double x, double y, double z) {
  (void)x;
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (core->outputRotation != 90) return KEL_COM_OK;
  const double r = kel_com_Math_atan2(z, y);
  kel_vc_Transform_setRotationY(&core->roll, -r);
  core->inverseRoll = inverseOf(core->roll);
  core->compositor.acrossAngleOffset = -r;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setRotationVector(kel_vc_Core* core, const KelvraVistacraft3_RotationVector* vector) {
  if (core == nullptr || vector == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!core->sensorEnabled) return KEL_COM_OK;
  core->rotationGiven = 1;
  const double x = vector->x, y = vector->y, z = vector->z;
  const double ww = 1.0 - x * x - y * y - z * z;
  const double w = ww > 0 ? kel_com_Math_sqrt(ww) : 0.0;
  const kel_vc_Mat3 q = {{1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w,  //
                          2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w,  //
                          2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y}};
  // Device axes into camera axes: swap the second and third axes on the left,
  // the first and second on the right.
  static const kel_vc_Mat3 kSwapYZ = {{1, 0, 0, 0, 0, 1, 0, 1, 0}};
  static const kel_vc_Mat3 kSwapXY = {{0, 1, 0, 1, 0, 0, 0, 0, 1}};
  kel_vc_Mat3 s;
  kel_vc_Mat3_multiply(&s, &kSwapYZ, &q);
  kel_vc_Mat3_multiply(&s, &s, &kSwapXY);
  memcpy(core->sensorCurrent.m, s.m, sizeof s.m);
  if (core->processedCount == 0) core->sensorBase = core->sensorCurrent;
  core->sensorRotation = product(inverseOf(core->sensorCurrent), core->sensorBase);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_addGyroSamples(kel_vc_Core* core, const KelvraVistacraft3_GyroSample* samples,
                                          int32_t count) {
  if (core == nullptr || (samples == nullptr && count > 0)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!core->sensorEnabled) return KEL_COM_OK;
  core->rotationGiven = 1;
  for (int32_t i = 0; i < count; ++i) {
    const KelvraVistacraft3_GyroSample& g = samples[i];
    // Both stamps are non-negative here, so the interval cannot overflow. A
    // sample whose time runs backwards, or that comes after a gap no sensor
    // leaves between two samples, starts the integration afresh like one
    // after a negative stamp.
    const int64_t last = core->lastGyroTimestamp;
    if (last >= 0 && g.timestamp >= last && g.timestamp - last <= kMaxGyroGapNs) {
      const double dt = (double)(g.timestamp - last) * 1e-9;
      // The rate about the device's y axis turns about the camera's x axis and
      // the rate about x about the camera's y axis.
      kel_vc_Transform& acc = core->gyroAccumulation;
      acc = product(acc, rotationZ(-g.rate_z * dt));
      acc = product(acc, rotationX(-g.rate_y * dt));
      acc = product(acc, rotationY(-g.rate_x * dt));
    }
    core->lastGyroTimestamp = g.timestamp;
  }
  core->sensorRotation = inverseOf(core->gyroAccumulation);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Core_setLensDistortion(kel_vc_Core* core, double k1, double k2, double k3, double k4) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_LensModel* lens = &core->compositor.lens;
  kel_vc_LensModel_destroy(lens);
  kel_vc_LensModel_init(lens, core->ctx);
  const double limit = 1e-9;
  if (absolute(k1) < limit && absolute(k2) < limit && absolute(k3) < limit && absolute(k4) < limit) {
    return KEL_COM_OK;  // no model: every user skips the lens step
  }
  return kel_vc_LensModel_build(lens, (float)k1, (float)k2, (float)k3, (float)k4);
}

kel_com_Status kel_vc_Core_stop(kel_vc_Core* core) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (core->destroyed) return KEL_COM_OK;
  core->contentBounds = kel_com_Rect{0, 0, 0, 0};
  return kel_vc_Compositor_stop(&core->compositor, &core->contentBounds);
}

kel_com_Status kel_vc_Core_getContentBounds(kel_vc_Core* core, kel_com_Rect* bounds, const kel_com_Image* image) {
  if (core == nullptr || core->destroyed) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Compositor_getContentBounds(&core->compositor, bounds, image);
}

kel_com_Status kel_vc_Core_destroy(kel_vc_Core* core) {
  if (core == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (core->destroyed) return KEL_COM_OK;
  kel_vc_MotionTracker_destroy(&core->tracker);
  kel_vc_Compositor_destroy(&core->compositor);
  kel_com_Image_destroy(&core->workImage);
  kel_com_Image_destroy(&core->lensWorkImage);
  kel_com_Image_destroy(&core->halfU);
  kel_com_Image_destroy(&core->halfV);
  kel_com_Image_destroy(&core->frameChroma);
  kel_com_Image_destroy(&core->slotFrame);
  kel_com_ImageOps_destroy(&core->ops);
  kel_com_Array_destroy(&core->positionList);
  kel_vc_GlContext_release(&core->glContext);
  core->destroyed = 1;
  return KEL_COM_OK;
}

}  // extern "C"
