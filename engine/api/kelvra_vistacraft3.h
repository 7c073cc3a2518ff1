// Public interface of the panorama engine: the sixteen exported functions and
// the records a camera application fills and reads.
#ifndef KELVRA_VISTACRAFT3_H
#define KELVRA_VISTACRAFT3_H

#include <stdint.h>

#if defined(__GNUC__)
#define KELVRA_VISTACRAFT3_EXPORT __attribute__((visibility("default")))
#else
#define KELVRA_VISTACRAFT3_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Statuses are 32-bit: 0 success, failures carry the top bit (0x80000001 bad
// argument, 0x80000002 bad state, 0x80000010 unsupported, ...).
typedef uint32_t KelvraVistacraft3_Status;

// A capture. Every call that works on one takes the address of the caller's
// handle variable.
typedef void* KelvraVistacraft3_Handle;

typedef struct KelvraVistacraft3_InitParams {
  int32_t width;
  int32_t height;
  int32_t stride;          // recorded in the dumps only
  int32_t input_format;    // public format numbers 1 to 89
  int32_t output_format;
  int32_t preview_format;
  double aovx;             // view angles of the frame in degrees
  double aovy;
  int32_t output_rotation; // 0, 90, 180 or 270
  double goal_angle;       // planned sweep in degrees
  int32_t direction;       // sweep direction 0 to 6
} KelvraVistacraft3_InitParams;

// A negative value leaves a field unchanged, except the four distortion
// coefficients, motion_detection_mode and projection_mode.
typedef struct KelvraVistacraft3_RuntimeParams {
  int32_t use_deform;
  int32_t use_deghost;
  int32_t nr_strength;
  int32_t unsharp_strength;
  double aspect_ratio_gain;
  double shrink_ratio;
  double zrotation_coeff;
  double draw_threshold;
  double distortion_k1;
  double distortion_k2;
  double distortion_k3;
  double distortion_k4;
  double aov_gain;
  double rotation_ratio;
  double reverse_warning;
  double reverse_error;
  double too_far_warning;
  double too_far_error;
  double fast_warning;
  int32_t motion_detection_mode;
  int32_t projection_mode;
} KelvraVistacraft3_RuntimeParams;

// A frame, or the caller's output or preview image. Frames may have padded
// rows: attach honours their strides. The output and preview images must be
// packed: the engine lays them out with the format's own row size for the
// width (semi-planar YUV 4:2:0: `width` bytes a row in both planes; RGBA8888:
// 4 * `width`) and does not read their strides.
typedef struct KelvraVistacraft3_Image {
  int32_t width;
  int32_t height;
  void* plane0;
  void* plane1;
  void* plane2;
  int32_t stride0;  // bytes per row (frames only; see above)
  int32_t stride1;
  int32_t stride2;
} KelvraVistacraft3_Image;

typedef struct KelvraVistacraft3_AttachResult {
  int32_t direction;
  int32_t direction_code;
  double position_x;
  double position_y;
  int32_t guidance;
} KelvraVistacraft3_AttachResult;

typedef struct KelvraVistacraft3_GyroSample {
  int64_t timestamp;  // nanoseconds, monotonic
  double rate_x;      // radians per second about the device axes
  double rate_y;
  double rate_z;
} KelvraVistacraft3_GyroSample;

typedef struct KelvraVistacraft3_RotationVector {
  double x;
  double y;
  double z;
} KelvraVistacraft3_RotationVector;

typedef struct KelvraVistacraft3_GalleryInfo {
  int32_t full_width;
  int32_t full_height;
  int32_t cropped_left;
  int32_t cropped_top;
  int32_t cropped_width;
  int32_t cropped_height;
} KelvraVistacraft3_GalleryInfo;

// Guidance bits of an attach result.
#define KELVRA_VISTACRAFT3_REVERSE_WARNING 0x1
#define KELVRA_VISTACRAFT3_TOO_FAR_WARNING_LOW 0x2
#define KELVRA_VISTACRAFT3_TOO_FAR_WARNING_HIGH 0x4
#define KELVRA_VISTACRAFT3_TOO_FAST_WARNING 0x8
#define KELVRA_VISTACRAFT3_REGISTRATION_FAILED 0x10
#define KELVRA_VISTACRAFT3_REVERSE_ERROR 0x400
#define KELVRA_VISTACRAFT3_TOO_FAR_ERROR_LOW 0x800
#define KELVRA_VISTACRAFT3_TOO_FAR_ERROR_HIGH 0x1000

// End modes and end statuses.
#define KELVRA_VISTACRAFT3_END_FULL 0
#define KELVRA_VISTACRAFT3_END_NO_LOOP 1
#define KELVRA_VISTACRAFT3_END_STOP_ONLY 2
#define KELVRA_VISTACRAFT3_END_STATUS_LOOP_CLOSED 0
#define KELVRA_VISTACRAFT3_END_STATUS_NORMAL 1
#define KELVRA_VISTACRAFT3_END_STATUS_NOT_FINISHED 2

KELVRA_VISTACRAFT3_EXPORT const char* KelvraVistacraft3_getVersion(void);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_init(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_InitParams* params);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_uninit(KelvraVistacraft3_Handle* handle);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_start(KelvraVistacraft3_Handle* handle);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_attach(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_Image* frame,
    KelvraVistacraft3_AttachResult* result);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_end(
    KelvraVistacraft3_Handle* handle, int32_t clip_rect[4], int32_t mode, int32_t* end_status);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setParams(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_RuntimeParams* params);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_getParams(
    KelvraVistacraft3_Handle* handle, KelvraVistacraft3_RuntimeParams* params);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_getRecommendedOutputSize(
    KelvraVistacraft3_Handle* handle, int32_t* width, int32_t* height);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setOutputImageAndPreviewImage(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_Image* output,
    const KelvraVistacraft3_Image* preview);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setInitialRotationByGravity(
    KelvraVistacraft3_Handle* handle, double x, double y, double z);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setRotationVector(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_RotationVector* vector);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setGyroscopeData(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_GyroSample* samples, int32_t count);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_getGoalAngle(
    double* goal_angle, const KelvraVistacraft3_InitParams* params, double aspect_ratio);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setOutputAngleHw(
    KelvraVistacraft3_Handle* handle, double angle);
KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_getGalleryData(
    KelvraVistacraft3_Handle* handle, uint8_t* buffer, int32_t* length, const int32_t clip_rect[4],
    const char* first_date, const char* last_date, KelvraVistacraft3_GalleryInfo* info);

#ifdef __cplusplus
}
#endif

#endif  // KELVRA_VISTACRAFT3_H
