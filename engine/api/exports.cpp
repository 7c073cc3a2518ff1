// The sixteen exported functions: pointer checks, a copy of the caller's
// records, and the wrapper function of the same verb.
#include "engine/api/kelvra_vistacraft3.h"

#include "common/base/status.h"
#include "engine/api/api.h"
#include "engine/api/vistacraft.h"

#include <stddef.h>

// The public records keep this field order and these widths on every build;
// only pointer fields follow the platform (the Java binding is a 32-bit caller).
static_assert(offsetof(KelvraVistacraft3_InitParams, aovx) == 24, "init record");
static_assert(offsetof(KelvraVistacraft3_InitParams, output_rotation) == 40, "init record");
static_assert(offsetof(KelvraVistacraft3_InitParams, goal_angle) == 48, "init record");
static_assert(offsetof(KelvraVistacraft3_InitParams, direction) == 56, "init record");
static_assert(offsetof(KelvraVistacraft3_RuntimeParams, aspect_ratio_gain) == 16, "run-time record");
static_assert(offsetof(KelvraVistacraft3_RuntimeParams, fast_warning) == 128, "run-time record");
static_assert(offsetof(KelvraVistacraft3_RuntimeParams, projection_mode) == 140, "run-time record");
static_assert(offsetof(KelvraVistacraft3_Image, plane0) == 8, "image record");
static_assert(offsetof(KelvraVistacraft3_Image, stride0) == 8 + 3 * sizeof(void*), "image record");
static_assert(offsetof(KelvraVistacraft3_AttachResult, position_x) == 8, "attach result");
static_assert(offsetof(KelvraVistacraft3_AttachResult, guidance) == 24, "attach result");
static_assert(sizeof(KelvraVistacraft3_GyroSample) == 32, "gyroscope sample");
static_assert(sizeof(KelvraVistacraft3_RotationVector) == 24, "rotation vector");
static_assert(sizeof(KelvraVistacraft3_GalleryInfo) == 24, "gallery record");

namespace {

kel_vc_ApiHandle** handleVariable(KelvraVistacraft3_Handle* handle) {
  return reinterpret_cast<kel_vc_ApiHandle**>(handle);
}

bool hasHandle(KelvraVistacraft3_Handle* handle) { return handle != nullptr && *handle != nullptr; }

}  // namespace

extern "C" {

const char* KelvraVistacraft3_getVersion(void) { return kelvra_Vistacraft_getVersion(); }

KelvraVistacraft3_Status KelvraVistacraft3_init(KelvraVistacraft3_Handle* handle,
                                                const KelvraVistacraft3_InitParams* params) {
  if (handle == nullptr || params == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (params->width < 1 || params->height < 1 || params->input_format < 1 || params->input_format > 89) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  KelvraVistacraft3_InitParams copy = *params;
  kel_vc_ApiHandle* created = nullptr;
  kel_com_Status status = kel_vc_Api_init(&created, &copy);
  if (status == KEL_COM_OK) *handle = created;
  return status;
}

KelvraVistacraft3_Status KelvraVistacraft3_uninit(KelvraVistacraft3_Handle* handle) {
  if (!hasHandle(handle)) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Api_uninit(handleVariable(handle));
}

KelvraVistacraft3_Status KelvraVistacraft3_start(KelvraVistacraft3_Handle* handle) {
  if (!hasHandle(handle)) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Api_start(handleVariable(handle));
}

KelvraVistacraft3_Status KelvraVistacraft3_attach(KelvraVistacraft3_Handle* handle,
                                                  const KelvraVistacraft3_Image* frame,
                                                  KelvraVistacraft3_AttachResult* result) {
  if (!hasHandle(handle) || frame == nullptr || result == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  KelvraVistacraft3_Image image = *frame;
  KelvraVistacraft3_AttachResult out = *result;
  kel_com_Status status = kel_vc_Api_attach(handleVariable(handle), &image, &out);
  result->direction = out.direction;
  result->direction_code = out.direction_code;
  result->position_x = out.position_x;
  result->position_y = out.position_y;
  result->guidance = out.guidance;
  return status;
}

KelvraVistacraft3_Status KelvraVistacraft3_end(KelvraVistacraft3_Handle* handle, int32_t clip_rect[4], int32_t mode,
                                               int32_t* end_status) {
  // The end status is written on every path, so it is required.
  if (!hasHandle(handle) || clip_rect == nullptr || end_status == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Api_end(handleVariable(handle), clip_rect, mode, end_status);
}

KelvraVistacraft3_Status KelvraVistacraft3_setParams(KelvraVistacraft3_Handle* handle,
                                                     const KelvraVistacraft3_RuntimeParams* params) {
  if (!hasHandle(handle) || params == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  KelvraVistacraft3_RuntimeParams copy = *params;
  return kel_vc_Api_setParams(handleVariable(handle), &copy);
}

KelvraVistacraft3_Status KelvraVistacraft3_getParams(KelvraVistacraft3_Handle* handle,
                                                     KelvraVistacraft3_RuntimeParams* params) {
  if (!hasHandle(handle) || params == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  KelvraVistacraft3_RuntimeParams copy = *params;
  kel_com_Status status = kel_vc_Api_getParams(handleVariable(handle), &copy);
  *params = copy;
  return status;
}

KelvraVistacraft3_Status KelvraVistacraft3_getRecommendedOutputSize(KelvraVistacraft3_Handle* handle,
                                                                    int32_t* width, int32_t* height) {
  if (!hasHandle(handle) || width == nullptr || height == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t w = *width, h = *height;
  kel_com_Status status = kel_vc_Api_getRecommendedOutputSize(handleVariable(handle), &w, &h);
  *width = w;
  *height = h;
  return status;
}

KelvraVistacraft3_Status KelvraVistacraft3_setOutputImageAndPreviewImage(KelvraVistacraft3_Handle* handle,
                                                                         const KelvraVistacraft3_Image* output,
                                                                         const KelvraVistacraft3_Image* preview) {
  if (!hasHandle(handle) || output == nullptr || preview == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  KelvraVistacraft3_Image outputCopy = *output, previewCopy = *preview;
  return kel_vc_Api_setOutputImageAndPreviewImage(handleVariable(handle), &outputCopy, &previewCopy);
}

KelvraVistacraft3_Status KelvraVistacraft3_setInitialRotationByGravity(KelvraVistacraft3_Handle* handle, double x,
                                                                       double y, double z) {
  if (!hasHandle(handle)) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Api_setInitialRotationByGravity(handleVariable(handle), x, y, z);
}

KelvraVistacraft3_Status KelvraVistacraft3_setRotationVector(KelvraVistacraft3_Handle* handle,
                                                             const KelvraVistacraft3_RotationVector* vector) {
  if (!hasHandle(handle) || vector == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  KelvraVistacraft3_RotationVector copy = *vector;
  return kel_vc_Api_setRotationVector(handleVariable(handle), &copy);
}

KelvraVistacraft3_Status KelvraVistacraft3_setGyroscopeData(KelvraVistacraft3_Handle* handle,
                                                            const KelvraVistacraft3_GyroSample* samples,
                                                            int32_t count) {
  if (!hasHandle(handle) || samples == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Api_setGyroscopeData(handleVariable(handle), samples, count);
}

KelvraVistacraft3_Status KelvraVistacraft3_getGoalAngle(double* goal_angle, const KelvraVistacraft3_InitParams* params,
                                                        double aspect_ratio) {
  if (goal_angle == nullptr || params == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  KelvraVistacraft3_InitParams copy = *params;
  return kel_vc_Api_getGoalAngle(goal_angle, &copy, aspect_ratio);
}

KelvraVistacraft3_Status KelvraVistacraft3_setOutputAngleHw(KelvraVistacraft3_Handle* handle, double angle) {
  if (!hasHandle(handle)) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Api_setOutputAngleHw(handleVariable(handle), angle);
}

KelvraVistacraft3_Status KelvraVistacraft3_getGalleryData(KelvraVistacraft3_Handle* handle, uint8_t* buffer,
                                                          int32_t* length, const int32_t clip_rect[4],
                                                          const char* first_date, const char* last_date,
                                                          KelvraVistacraft3_GalleryInfo* info) {
  if (!hasHandle(handle) || buffer == nullptr || clip_rect == nullptr || first_date == nullptr ||
      last_date == nullptr || info == nullptr) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  KelvraVistacraft3_GalleryInfo copy = *info;
  kel_com_Status status =
      kel_vc_Api_getGalleryData(handleVariable(handle), buffer, length, clip_rect, first_date, last_date, &copy);
  *info = copy;
  return status;
}

}  // extern "C"
