// kel_vc_MotionTracker: the camera rotation of every attached frame. One
// registration engine set up for camera rotations registers each frame
// against the key frame; the homography becomes a rotation (its angles
// optionally scaled), the sensor rotation or the last good one stands in when
// registration fails, and the result is chained onto the key frame's
// rotation. The engine core renews the key frame with rebase and can roll it
// back through a snapshot of the reference.
#ifndef KEL_ENGINE_REGISTRATION_MOTION_TRACKER_H
#define KEL_ENGINE_REGISTRATION_MOTION_TRACKER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/lens_model.h"
#include "engine/registration/registration.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_ThreadPool kel_com_ThreadPool;

typedef struct kel_vc_MotionTracker {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;  // set by the engine core, handed to the registration at configure
  kel_vc_Registration registration;
  int32_t mode;        // 0 or 1: register frames; 2 or more: sensor or last rotation only
  int32_t frameCount;  // frames given to addFrame since configure
  kel_vc_Transform* externalRotation;  // &externalRotationCopy when the frame came with one
  kel_vc_Transform externalRotationCopy;
  kel_vc_Transform base;  // rotation of the key frame
  kel_vc_Transform last;  // the last good registered rotation since the key frame
  int32_t width, height;
  double fov;
  double viewAngleGain;  // the parameter "aov_gain"; kept, not used by the tracking
  double rotationGain;   // the parameter "rotation_ratio": scales the registered angles
  int32_t status;        // registration status of the last frame
  int32_t failureCount;  // frames whose registration status was nonzero
  void* snapshotBuffer;
  int32_t snapshotBytes;
  kel_vc_Transform savedBase;
  kel_vc_Transform savedExternalRotationCopy;
  kel_vc_Transform savedLast;
  int32_t snapshotFlag;  // 1 while a snapshot is held
} kel_vc_MotionTracker;

kel_com_Status kel_vc_MotionTracker_init(kel_vc_MotionTracker* tracker, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_MotionTracker_destroy(kel_vc_MotionTracker* tracker);
// Prepares a capture: registration settings for camera rotations (level 0 the
// whole frame; the core lowers minLevel0Area afterwards for full frames),
// base and last the identity. The first frame then configures the
// registration for its size.
kel_com_Status kel_vc_MotionTracker_configure(kel_vc_MotionTracker* tracker, int32_t width, int32_t height,
                                              double fov);
kel_com_Status kel_vc_MotionTracker_addFrame(kel_vc_MotionTracker* tracker, const kel_com_Image* frame,
                                             const kel_vc_Transform* sensorRotation);
// The frame's rotation since the capture start. Returns the OR of the
// registration's getTransform and getStatus.
kel_com_Status kel_vc_MotionTracker_getMotion(kel_vc_MotionTracker* tracker, kel_vc_Transform* out);
// Makes the last frame given to addFrame the key frame, whose rotation is
// newBase (scaled to determinant 1). frame is not used.
kel_com_Status kel_vc_MotionTracker_rebase(kel_vc_MotionTracker* tracker, const kel_com_Image* frame,
                                           const kel_vc_Transform* newBase);
kel_com_Status kel_vc_MotionTracker_saveSnapshot(kel_vc_MotionTracker* tracker);
kel_com_Status kel_vc_MotionTracker_restoreSnapshot(kel_vc_MotionTracker* tracker);
kel_com_Status kel_vc_MotionTracker_dropSnapshot(kel_vc_MotionTracker* tracker);
kel_com_Status kel_vc_MotionTracker_getRegistrationTransform(kel_vc_MotionTracker* tracker, kel_vc_Transform* out);

// The lens model's point maps as the registration's point-mapping callbacks
// (user = the kel_vc_LensModel): undistort maps an image point into the
// fitting coordinates, distort maps back.
int kel_vc_MotionTracker_lensUndistort(void* user, double* xOut, double* yOut, double x, double y, double width,
                                       double height, double invHalfDiagonal);
int kel_vc_MotionTracker_lensDistort(void* user, double* xOut, double* yOut, double x, double y, double width,
                                     double height, double invHalfDiagonal);
// Installs the model (kept by the caller, read only) as the registration's
// point mapping; a null model or one without tables removes the mapping.
kel_com_Status kel_vc_MotionTracker_setLensModel(kel_vc_MotionTracker* tracker, const kel_vc_LensModel* model);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_MOTION_TRACKER_H
