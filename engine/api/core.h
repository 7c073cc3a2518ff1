// The engine core: the object inside the engine state that takes every
// attached frame, holds the sweep direction and the frame's canvas position,
// and owns what the motion tracker and the compositor keep of a capture.
//
// This build of the core accepts and counts frames and keeps the capture's
// settings and canvas geometry; registration and composition plug in behind
// the same operations.
#ifndef KEL_ENGINE_API_CORE_H
#define KEL_ENGINE_API_CORE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "engine/api/kelvra_vistacraft3.h"
#include "engine/api/lens_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the compositor keeps: its switches and the canvas geometry.
typedef struct kel_vc_CoreCompositorSettings {
  int32_t useDeform;          // 1
  int32_t useDeghost;         // 1
  double aspectRatioGain;     // 1.0
  int32_t projectionMode;     // 0
  int32_t reductionShift;     // 3, clamped to 1 to 4
  int32_t compositorValue;    // read by nothing
  int32_t singleFramePlanar;  // 1
  double sweepAngle;          // degrees the canvas holds along the sweep (400 until start)
  double sweepMargin;         // handed over when a horizontal sweep is decided
  double acrossAngleOffset;   // radians
  int32_t outputRotation;
  int32_t direction;
  int32_t directionCode;
  // Geometry from start.
  int32_t frameWidth;
  int32_t frameHeight;
  double diagonalAngle;  // degrees
  double focalLength;    // pixels
  double viewAngleH;     // degrees
  double viewAngleV;
  // Canvas, once sized.
  int32_t canvasWidth;
  int32_t canvasHeight;
  int32_t period;
  int32_t startOffset;
  double acrossRadiansPerPixel;
  double alongRadiansPerPixel;
  kel_com_Image* outputImage;   // the caller's, borrowed
  kel_com_Image* previewImage;
  kel_vc_LensModel lens;  // empty (no lens step) unless a coefficient is set
} kel_vc_CoreCompositorSettings;

// What the motion tracker keeps.
typedef struct kel_vc_CoreTrackerSettings {
  double aovGain;        // 1.0
  double rotationRatio;  // 1.0
  int32_t mode;          // 0 to 2
} kel_vc_CoreTrackerSettings;

typedef struct kel_vc_Core {
  kel_com_TaskScheduler* scheduler;
  kel_com_ThreadPool* pool;
  kel_com_MemCtx* ctx;
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t outputFormat;
  int32_t workWidth;
  int32_t workHeight;
  int32_t processedCount;  // frames through the decided-direction step
  double lastAxis[3];
  double lastAxisLength;
  int32_t fullFrameTracking;  // 1: motion detection mode 1
  double shrinkRatio;         // 8.0
  double focalLength;
  double diagonalAngle;
  int32_t outputRotation;
  int32_t direction;    // 0 to 6
  int32_t orientation;  // the decided direction in output orientation, 3 to 6
  double motionThreshold;  // 0.02
  double zRotationCoeff;   // 0.95
  double positionX;
  double positionY;
  kel_vc_CoreTrackerSettings tracker;
  kel_vc_CoreCompositorSettings compositor;
  kel_com_ImageOps ops;
  // Sensor input.
  int32_t rotationGiven;
  int32_t sensorEnabled;  // 1
  int64_t lastGyroTimestamp;  // -1 until the first sample
  double initialRoll;     // radians, from gravity
  kel_com_Rect contentBounds;
  int32_t frameDone;
  double furthestPosition;  // -1.0 after start
  int32_t movingBack;
  int32_t rollback;  // 0
  // Guidance factors: reverse warning, reverse error, too-far warning,
  // too-far error, fast warning; the same as pixel thresholds.
  double guidanceFactors[5];
  double guidanceThresholds[5];
  int32_t started;
  int32_t attachedFrames;  // every frame attach accepted
} kel_vc_Core;

kel_com_Status kel_vc_Core_init(kel_vc_Core* core, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_Core_start(kel_vc_Core* core, int32_t width, int32_t height, int32_t outputFormat,
                                 double diagonalAngle);
kel_com_Status kel_vc_Core_setupDirection(kel_vc_Core* core);
kel_com_Status kel_vc_Core_attach(kel_vc_Core* core, int32_t* guidance, const kel_com_Image* frame,
                                  double drawThreshold);
// Position in output orientation; 0x80000000 and (0, 0) while the direction is
// 2 or less.
kel_com_Status kel_vc_Core_getPosition(kel_vc_Core* core, double* x, double* y);
kel_com_Status kel_vc_Core_updatePreview(kel_vc_Core* core);
// Canvas size in output orientation; both 0 and 0x80000002 while the
// direction is 0.
kel_com_Status kel_vc_Core_getOutputSize(kel_vc_Core* core, int32_t* width, int32_t* height);
kel_com_Status kel_vc_Core_setOutputImage(kel_vc_Core* core, kel_com_Image* image);
kel_com_Status kel_vc_Core_setPreviewImage(kel_vc_Core* core, kel_com_Image* image);
kel_com_Status kel_vc_Core_setInitialRoll(kel_vc_Core* core, double x, double y, double z);
kel_com_Status kel_vc_Core_setRotationVector(kel_vc_Core* core, const KelvraVistacraft3_RotationVector* vector);
kel_com_Status kel_vc_Core_addGyroSamples(kel_vc_Core* core, const KelvraVistacraft3_GyroSample* samples,
                                          int32_t count);
// Rebuilds the compositor's lens model from the four coefficients; all four
// below 1e-9 in magnitude leave it empty. 0x80000004 (model empty) when its
// tables cannot be allocated.
kel_com_Status kel_vc_Core_setLensDistortion(kel_vc_Core* core, double k1, double k2, double k3, double k4);
kel_com_Status kel_vc_Core_stop(kel_vc_Core* core);
kel_com_Status kel_vc_Core_destroy(kel_vc_Core* core);

// Sizes the canvas for a direction (frame cross size, view angle, sweep angle
// and aspect gain).
kel_com_Status kel_vc_Core_computeCanvasSize(kel_vc_Core* core, int32_t direction);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_CORE_H
