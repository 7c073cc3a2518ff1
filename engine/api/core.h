// The engine core: the object inside the engine state that takes every
// attached frame. It reduces the frame to a work image, has the motion
// tracker estimate the camera rotation, removes most of the roll, decides the
// sweep direction from the first large motion, places the frame on the
// canvas, raises the guidance bits and hands the frames that turned far
// enough to the compositor; it also turns gyroscope, rotation-vector and
// gravity input into rotations for the tracker.
#ifndef KEL_ENGINE_API_CORE_H
#define KEL_ENGINE_API_CORE_H

#include <stdint.h>

#include "common/base/array.h"
#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "engine/api/kelvra_vistacraft3.h"
#include "engine/registration/lens_model.h"
#include "engine/registration/motion_tracker.h"
#include "engine/registration/transform.h"
#include "engine/render/compositor.h"
#include "engine/render/gl_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Guidance bits of an attach result (the public header's values). An error
// bit replaces the warning bit of the same test.
typedef enum kel_vc_GuidanceFlags {
  KEL_VC_GUIDANCE_REVERSE_WARNING = KELVRA_VISTACRAFT3_REVERSE_WARNING,
  KEL_VC_GUIDANCE_TOO_FAR_WARNING_LOW = KELVRA_VISTACRAFT3_TOO_FAR_WARNING_LOW,
  KEL_VC_GUIDANCE_TOO_FAR_WARNING_HIGH = KELVRA_VISTACRAFT3_TOO_FAR_WARNING_HIGH,
  KEL_VC_GUIDANCE_TOO_FAST_WARNING = KELVRA_VISTACRAFT3_TOO_FAST_WARNING,
  KEL_VC_GUIDANCE_REGISTRATION_FAILED = KELVRA_VISTACRAFT3_REGISTRATION_FAILED,
  KEL_VC_GUIDANCE_REVERSE_ERROR = KELVRA_VISTACRAFT3_REVERSE_ERROR,
  KEL_VC_GUIDANCE_TOO_FAR_ERROR_LOW = KELVRA_VISTACRAFT3_TOO_FAR_ERROR_LOW,
  KEL_VC_GUIDANCE_TOO_FAR_ERROR_HIGH = KELVRA_VISTACRAFT3_TOO_FAR_ERROR_HIGH
} kel_vc_GuidanceFlags;

// Guidance factors and their pixel thresholds, in this order.
enum kel_vc_GuidanceIndex {
  KEL_VC_GUIDE_REVERSE_WARNING = 0,
  KEL_VC_GUIDE_REVERSE_ERROR = 1,
  KEL_VC_GUIDE_TOO_FAR_WARNING = 2,
  KEL_VC_GUIDE_TOO_FAR_ERROR = 3,
  KEL_VC_GUIDE_FAST_WARNING = 4
};

// One queued frame: its canvas position and those of the two start matrices
// times its rotation.
typedef struct kel_vc_PositionEntry {
  double x, y;
  double ax, ay;
  double bx, by;
} kel_vc_PositionEntry;

typedef struct kel_vc_Core {
  kel_com_TaskScheduler* scheduler;  // the main ones, set at start
  kel_com_ThreadPool* pool;
  kel_com_MemCtx* ctx;
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t outputFormat;  // common number, 48 or 49
  int32_t workWidth;
  int32_t workHeight;
  int32_t processedCount;  // n: frames through the decided-direction step
  kel_com_Image workImage;      // output format
  kel_com_Image lensWorkImage;  // the work image remapped through the lens model
  double lastAxis[3];  // optical axis of the last queued frame
  double lastAxisLength;
  int32_t fullFrameTracking;  // 1: motion detection mode 1
  double shrinkRatio;         // 8.0
  double focalLength;         // pixels
  double diagonalAngle;       // degrees
  int32_t outputRotation;
  int32_t direction;    // 0 to 6
  int32_t orientation;  // the decided direction in output orientation, 3 to 6
  double motionThreshold;  // 0.02
  double zRotationCoeff;   // 0.95
  kel_vc_Transform current;  // C: the frame's rotation on the canvas
  double positionX;
  double positionY;
  kel_vc_MotionTracker tracker;
  kel_vc_Compositor compositor;
  kel_com_ImageOps ops;
  kel_vc_GlContext glContext;
  // Sensor input.
  int32_t rotationGiven;
  int32_t sensorEnabled;  // 1
  kel_vc_Transform sensorRotation;  // handed to the tracker with the next frame
  kel_vc_Transform sensorBase;      // rotation vector at the key frame
  kel_vc_Transform sensorCurrent;   // the last rotation vector
  kel_vc_Transform gyroAccumulation;
  int64_t lastGyroTimestamp;  // -1 until the first sample
  kel_com_Array positionList;  // kel_vc_PositionEntry per queued frame
  kel_com_Rect contentBounds;  // written by stop
  kel_vc_Transform roll;  // from gravity
  kel_vc_Transform inverseRoll;
  kel_vc_Transform reference;  // inverse rotation of the frame that decided the direction
  double largestStep;  // degrees
  double stepSum;
  int32_t advancingCount;
  int32_t frameDone;
  double furthestPosition;  // -1.0 after start
  int32_t movingBack;
  int32_t rollback;  // 0
  int32_t snapshotSaved;
  kel_vc_Transform savedSensorRotation;
  kel_vc_Transform savedSensorCurrent;
  double savedAxis[3];
  double savedAxisLength;
  double sweepHistory[4];
  double guidanceFactors[5];    // 0.5, 1.0, 0.3, 0.5, 1.0 (kel_vc_GuidanceIndex)
  double guidanceThresholds[5];  // the same in canvas pixels
  kel_vc_Transform startA;
  kel_vc_Transform startB;
  // Planar input: its chroma reduced for the work image, and the frame with
  // its chroma interleaved in the output format (luma borrowed from the
  // caller) that the compositor copies.
  kel_com_Image halfU;
  kel_com_Image halfV;
  kel_com_Image frameChroma;
  kel_com_Image slotFrame;
  int32_t destroyed;  // 1 after destroy: queries answer from the kept values
} kel_vc_Core;

kel_com_Status kel_vc_Core_init(kel_vc_Core* core, kel_com_MemCtx* ctx);
// 0x80000001 when a canvas of these frames would not fit the compositor's
// tile arrays in either orientation; the failure of creating the work images
// is returned too. Otherwise 0.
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
// The compositor's content bounds of an image: the largest rectangle of
// non-zero luma, in multiples of 8.
kel_com_Status kel_vc_Core_getContentBounds(kel_vc_Core* core, kel_com_Rect* bounds, const kel_com_Image* image);
// Releases what the core holds and keeps its plain values (direction,
// position, canvas geometry, statistics, parameters) for the queries after
// end.
kel_com_Status kel_vc_Core_destroy(kel_vc_Core* core);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_CORE_H
