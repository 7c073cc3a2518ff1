// The engine's internal API: one state record in a caller's buffer, format and
// state checks, the main scheduler and pool, the settings the core does not
// keep, and the forwarding of frames, samples and images to the core. Every
// function takes the address of the caller's pointer to the state record.
#ifndef KEL_ENGINE_API_VISTACRAFT_H
#define KEL_ENGINE_API_VISTACRAFT_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/api/kelvra_vistacraft3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kelvra_Vistacraft_State kelvra_Vistacraft_State;

// State flags of the engine.
enum kel_vc_StateFlags {
  KEL_VC_STATE_INITIALIZED = 0x2,
  KEL_VC_STATE_STARTED = 0x4,
  KEL_VC_STATE_ATTACHED = 0x8,
  KEL_VC_STATE_ENDED = 0x10
};

enum kel_vc_EndStatus { KEL_VC_END_LOOP_CLOSED = 0, KEL_VC_END_NORMAL = 1, KEL_VC_END_NOT_FINISHED = 2 };

typedef struct kelvra_Vistacraft_InitParams {
  const char* input_format;  // format names
  const char* output_format;
  const char* preview_format;
  int32_t direction;
  int32_t width;
  int32_t height;
  double aovx;
  double aovy;
  int32_t output_rotation;
  double goal_angle;  // 1.6 times the caller's
} kelvra_Vistacraft_InitParams;

// An image given without strides; the engine derives them from the width.
typedef struct kelvra_Vistacraft_Planes {
  int32_t width;
  int32_t height;
  void* plane0;
  void* plane1;
  void* plane2;
} kelvra_Vistacraft_Planes;

typedef struct kelvra_Vistacraft_Statistics {
  int32_t processedFrames;
  int32_t advancingFrames;
  double largestStep;
  double meanStepAdvancing;
  double meanStepAll;
  int64_t trackerValue;
} kelvra_Vistacraft_Statistics;

// Lifecycle.
const char* kelvra_Vistacraft_getVersion(void);
int32_t kelvra_Vistacraft_getBufferSize(void);
kel_com_Status kelvra_Vistacraft_initialize(kelvra_Vistacraft_State** state, void* buffer, int32_t size,
                                            const kelvra_Vistacraft_InitParams* params);
kel_com_Status kelvra_Vistacraft_start(kelvra_Vistacraft_State** state);
kel_com_Status kelvra_Vistacraft_attach(kelvra_Vistacraft_State** state, const KelvraVistacraft3_Image* frame,
                                        int32_t* guidance);
kel_com_Status kelvra_Vistacraft_attachImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* frame,
                                             int32_t* guidance);
kel_com_Status kelvra_Vistacraft_end(kelvra_Vistacraft_State** state, int32_t mode, int32_t* endStatus);
kel_com_Status kelvra_Vistacraft_finalize(kelvra_Vistacraft_State** state);

// Queries and images.
kel_com_Status kelvra_Vistacraft_getCurrentPosition(kelvra_Vistacraft_State** state, double* x, double* y);
kel_com_Status kelvra_Vistacraft_updatePreviewImage(kelvra_Vistacraft_State** state);
kel_com_Status kelvra_Vistacraft_getDirection(kelvra_Vistacraft_State** state, int32_t* direction);
kel_com_Status kelvra_Vistacraft_getDirectionCode(kelvra_Vistacraft_State** state, int32_t* code);
kel_com_Status kelvra_Vistacraft_getDirectionCodeAgain(kelvra_Vistacraft_State** state, int32_t* code);
kel_com_Status kelvra_Vistacraft_getRecommendedOutputSize(kelvra_Vistacraft_State** state, int32_t* width,
                                                          int32_t* height);
kel_com_Status kelvra_Vistacraft_setOutputImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* image);
kel_com_Status kelvra_Vistacraft_setPreviewImage(kelvra_Vistacraft_State** state,
                                                 const kelvra_Vistacraft_Planes* image);
kel_com_Status kelvra_Vistacraft_getClippingRect(kelvra_Vistacraft_State** state, int32_t rect[4]);
kel_com_Status kelvra_Vistacraft_getEndResult(kelvra_Vistacraft_State** state, void* result16);
kel_com_Status kelvra_Vistacraft_getClosureRects(kelvra_Vistacraft_State** state, int32_t a[4], int32_t b[4]);
kel_com_Status kelvra_Vistacraft_getStatistics(kelvra_Vistacraft_State** state, kelvra_Vistacraft_Statistics* stats);
kel_com_Status kelvra_Vistacraft_setInitialRotationByGravity(kelvra_Vistacraft_State** state, double x, double y,
                                                             double z);
kel_com_Status kelvra_Vistacraft_setRotationVector(kelvra_Vistacraft_State** state,
                                                   const KelvraVistacraft3_RotationVector* vector);
kel_com_Status kelvra_Vistacraft_setGyroscopeData(kelvra_Vistacraft_State** state,
                                                  const KelvraVistacraft3_GyroSample* samples, int32_t count);
kel_com_Status kelvra_Vistacraft_setOutputAngleHw(kelvra_Vistacraft_State** state, double angle);
kel_com_Status kelvra_Vistacraft_getGalleryData(kelvra_Vistacraft_State** state, uint8_t* buffer, int32_t* length,
                                                const int32_t clip[4], const char* firstDate, const char* lastDate,
                                                KelvraVistacraft3_GalleryInfo* info);
// The same segment for the uncropped panorama (cropped area = the whole).
kel_com_Status kelvra_Vistacraft_getGalleryDataFull(kelvra_Vistacraft_State** state, uint8_t* buffer, int32_t* length,
                                                    const int32_t clip[4], const char* firstDate, const char* lastDate,
                                                    KelvraVistacraft3_GalleryInfo* info);
kel_com_Status kelvra_Vistacraft_getGoalAngle(double* goal, const KelvraVistacraft3_InitParams* params,
                                              double ratio);

// Run-time parameters. Setters return 0x80000002 and store nothing when their
// state condition fails; getters need an initialised state.
kel_com_Status kelvra_Vistacraft_setUseDeform(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getUseDeform(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setUseDeghost(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getUseDeghost(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setNrStrength(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getNrStrength(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setUnsharpStrength(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getUnsharpStrength(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setAspectRatioGain(kelvra_Vistacraft_State** state, double value);
kel_com_Status kelvra_Vistacraft_getAspectRatioGain(kelvra_Vistacraft_State** state, double* value);
kel_com_Status kelvra_Vistacraft_setShrinkRatio(kelvra_Vistacraft_State** state, double value);
kel_com_Status kelvra_Vistacraft_getShrinkRatio(kelvra_Vistacraft_State** state, double* value);
kel_com_Status kelvra_Vistacraft_setZRotationCoeff(kelvra_Vistacraft_State** state, double value);
kel_com_Status kelvra_Vistacraft_getZRotationCoeff(kelvra_Vistacraft_State** state, double* value);
kel_com_Status kelvra_Vistacraft_setDrawThreshold(kelvra_Vistacraft_State** state, double value);
kel_com_Status kelvra_Vistacraft_getDrawThreshold(kelvra_Vistacraft_State** state, double* value);
kel_com_Status kelvra_Vistacraft_setDistortion(kelvra_Vistacraft_State** state, double k1, double k2, double k3,
                                               double k4);
kel_com_Status kelvra_Vistacraft_getDistortion(kelvra_Vistacraft_State** state, double* k1, double* k2, double* k3,
                                               double* k4);
kel_com_Status kelvra_Vistacraft_setAovGain(kelvra_Vistacraft_State** state, double value);
kel_com_Status kelvra_Vistacraft_getAovGain(kelvra_Vistacraft_State** state, double* value);
kel_com_Status kelvra_Vistacraft_setRotationRatio(kelvra_Vistacraft_State** state, double value);
kel_com_Status kelvra_Vistacraft_getRotationRatio(kelvra_Vistacraft_State** state, double* value);
kel_com_Status kelvra_Vistacraft_setMotionDetectionMode(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getMotionDetectionMode(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setProjectionMode(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getProjectionMode(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setReverseThresholds(kelvra_Vistacraft_State** state, double warning, double error);
kel_com_Status kelvra_Vistacraft_getReverseThresholds(kelvra_Vistacraft_State** state, double* warning,
                                                      double* error);
kel_com_Status kelvra_Vistacraft_setTooFarThresholds(kelvra_Vistacraft_State** state, double warning, double error);
kel_com_Status kelvra_Vistacraft_getTooFarThresholds(kelvra_Vistacraft_State** state, double* warning,
                                                     double* error);
kel_com_Status kelvra_Vistacraft_setFastThreshold(kelvra_Vistacraft_State** state, double value);
kel_com_Status kelvra_Vistacraft_getFastThreshold(kelvra_Vistacraft_State** state, double* value);
kel_com_Status kelvra_Vistacraft_setCpuSettings(kelvra_Vistacraft_State** state, int32_t count, uint32_t mask);
kel_com_Status kelvra_Vistacraft_getCpuSettings(kelvra_Vistacraft_State** state, int32_t* count, uint32_t* mask);
kel_com_Status kelvra_Vistacraft_setReductionShift(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getReductionShift(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setRollbackEnable(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getRollbackEnable(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setCompositorValue(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getCompositorValue(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setSingleFramePlanar(kelvra_Vistacraft_State** state, int32_t value);
kel_com_Status kelvra_Vistacraft_getSingleFramePlanar(kelvra_Vistacraft_State** state, int32_t* value);
kel_com_Status kelvra_Vistacraft_setTrackingMode(kelvra_Vistacraft_State** state, int32_t mode);
kel_com_Status kelvra_Vistacraft_setSweepMarginValue(kelvra_Vistacraft_State** state, double value);

// Operations on caller images that need no capture, or only an initialised one.
kel_com_Status kelvra_Vistacraft_checkImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* image);
// Sharpening (sigmas 1.8 and 1.2) and noise reduction (radius 41) of a whole
// caller image in the input format; a strength of 0 leaves it.
kel_com_Status kelvra_Vistacraft_sharpenImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* image,
                                              int32_t strength);
kel_com_Status kelvra_Vistacraft_denoiseImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* image,
                                              int32_t strength);
// Removes the lens distortion of the stored coefficients from the input (input
// format) into the output (output format), or into the input itself when
// output is null.
kel_com_Status kelvra_Vistacraft_undistortImage(kelvra_Vistacraft_State** state, const kelvra_Vistacraft_Planes* output,
                                                const kelvra_Vistacraft_Planes* input);
// Closes a finished panorama (output format) into one turn with strips of
// `width` at both ends of its content; the rectangle takes the closure's
// columns and the closed content's rows. Returns the closure's status.
kel_com_Status kelvra_Vistacraft_closeLoopOfImage(kelvra_Vistacraft_State** state,
                                                  const kelvra_Vistacraft_Planes* image, int32_t width,
                                                  int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
// Copies source into destination, both taken with their strides in the named
// format; 0x80000001 when either cannot be taken or their sizes differ.
kel_com_Status kelvra_Vistacraft_copyImage(KelvraVistacraft3_Image* destination, const KelvraVistacraft3_Image* source,
                                           const char* formatName);
// When a or b is non-zero, the table post-filter over the whole image
// (wrapped in the input format) with level b and strength a; its status.
kel_com_Status kelvra_Vistacraft_tableFilterImage(kelvra_Vistacraft_State** state,
                                                 const kelvra_Vistacraft_Planes* image, int32_t a, int32_t b);
int32_t kelvra_Vistacraft_getBorderFillBufferSize(int32_t width, int32_t height, const char* formatName);
// The pole border fill of a caller image (tight rows, in the named format) on
// a memory context, scheduler and pool of its own, made and undone within the
// call; the buffer (at least getBorderFillBufferSize bytes, else 0xC0000000)
// is cleared on return. rows NULL: the valid band is found in the image.
// 0x80000001 for a missing argument or an image that cannot be taken; the
// OR of the scheduler's and pool's start statuses when either fails (nothing
// is filled then); 0xC0000000 when the memory context fails to close;
// otherwise the fill's status.
kel_com_Status kelvra_Vistacraft_fillBorders(KelvraVistacraft3_Image* image, const kel_com_Rect* rows,
                                             const char* formatName, void* buffer, int32_t size);

// The direction code of a direction under an output rotation (0 for any
// rotation other than 90, 180 and 270).
int32_t kelvra_Vistacraft_computeDirectionCode(int32_t direction, int32_t outputRotation);

// Wraps caller planes as an image of a format: with the format's tight strides,
// or with the caller's strides, each of which must hold its plane's row. Planes
// the format needs that are null while the size is not 0, or strides too small,
// leave the image empty.
void kelvra_Vistacraft_wrapImage(kel_com_Image* image, int32_t width, int32_t height, void* const planes[3],
                                 int32_t format);
void kelvra_Vistacraft_wrapImageWithStrides(kel_com_Image* image, int32_t width, int32_t height,
                                            void* const planes[3], const int32_t* strides, int32_t format);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_VISTACRAFT_H
