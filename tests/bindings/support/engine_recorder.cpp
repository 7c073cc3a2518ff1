// The recording stand-in of the engine's exports. Every call is written down as
// one line of text; the answers follow the engine's interface where a binding
// relies on them (a format number outside 1 to 89 refused at init, no output
// size before the direction is known), and are otherwise set by the test. It
// writes where the engine writes: into the attached frame's first byte (which
// the binding must not copy back) and into the preview's first pixel.
#include "tests/bindings/support/engine_recorder.h"

#include <jni.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "engine/api/kelvra_vistacraft3.h"
#include "platform/log/log_record.h"

namespace {

struct State {
  std::vector<std::string> calls;
  std::map<std::string, uint32_t> statuses;
  int32_t attachDirection = 0;
  int32_t width = 0, height = 0;
  int32_t endStatus = 1;
  int32_t initDirection = 0;
  bool decided = false;
  uint32_t* preview = nullptr;
  int handleToken = 0;
};

std::mutex g_lock;
State& state() {
  static State* s = new State();
  return *s;
}

void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  state().calls.push_back(line);
}

uint32_t statusOf(const char* function) {
  auto it = state().statuses.find(function);
  return it == state().statuses.end() ? 0 : it->second;
}

bool hasHandle(KelvraVistacraft3_Handle* h) { return h != nullptr && *h == &state().handleToken; }

std::string plane(const void* base, const void* p) {
  if (p == nullptr) return "null";
  char text[64];
  snprintf(text, sizeof text, "%+td:%u", static_cast<const uint8_t*>(p) - static_cast<const uint8_t*>(base),
           *static_cast<const uint8_t*>(p));
  return text;
}

}  // namespace

namespace kel_vc3rec {

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return state().calls;
}
void reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  state() = State();
}
void setStatus(const std::string& function, uint32_t status) {
  std::lock_guard<std::mutex> hold(g_lock);
  state().statuses[function] = status;
}
void setAttachDirection(int32_t direction) {
  std::lock_guard<std::mutex> hold(g_lock);
  state().attachDirection = direction;
}
void setRecommendedSize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> hold(g_lock);
  state().width = width;
  state().height = height;
}
void setEndStatus(int32_t status) {
  std::lock_guard<std::mutex> hold(g_lock);
  state().endStatus = status;
}

}  // namespace kel_vc3rec

extern "C" {

KELVRA_VISTACRAFT3_EXPORT const char* KelvraVistacraft3_getVersion(void) { return "recorder 1.0"; }

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_init(KelvraVistacraft3_Handle* handle,
                                                                          const KelvraVistacraft3_InitParams* p) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("init %dx%d stride=%d formats=%d,%d,%d aov=%.17g,%.17g rotation=%d goal=%.17g direction=%d",
         p->width, p->height, p->stride, p->input_format, p->output_format, p->preview_format, p->aovx,
         p->aovy, p->output_rotation, p->goal_angle, p->direction);
  if (p->input_format < 1 || p->input_format > 89) return 0x80000001u;
  uint32_t status = statusOf("init");
  if (status == 0) *handle = &state().handleToken;
  state().initDirection = p->direction;
  return status;
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_uninit(KelvraVistacraft3_Handle* handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("uninit");
  if (!hasHandle(handle)) return 0x80000001u;
  *handle = nullptr;
  state().preview = nullptr;
  return statusOf("uninit");
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_start(KelvraVistacraft3_Handle* handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("start");
  if (!hasHandle(handle)) return 0x80000001u;
  state().decided = state().initDirection != 0;
  return statusOf("start");
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_attach(KelvraVistacraft3_Handle* handle,
                                                                            const KelvraVistacraft3_Image* f,
                                                                            KelvraVistacraft3_AttachResult* r) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("attach %dx%d strides=%d,%d,%d planes=%s,%s,%s", f->width, f->height, f->stride0, f->stride1,
         f->stride2, plane(f->plane0, f->plane0).c_str(), plane(f->plane0, f->plane1).c_str(),
         plane(f->plane0, f->plane2).c_str());
  if (!hasHandle(handle)) return 0x80000001u;
  uint32_t status = statusOf("attach");
  if (status != 0) return status;
  // The engine may use a frame's memory as it likes while it has it.
  if (f->plane0 != nullptr) *static_cast<uint8_t*>(f->plane0) = 0xEE;
  if (state().preview != nullptr) *state().preview = 0xFF123456u;
  r->direction = state().attachDirection != 0 ? state().attachDirection : state().initDirection;
  if (state().attachDirection != 0) state().decided = true;
  r->direction_code = r->direction;
  r->position_x = 12.5;
  r->position_y = -3.25;
  r->guidance = 0x808;
  return 0;
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_end(KelvraVistacraft3_Handle* handle,
                                                                         int32_t clip[4], int32_t mode,
                                                                         int32_t* endStatus) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("end mode=%d", mode);
  if (!hasHandle(handle)) return 0x80000001u;
  uint32_t status = statusOf("end");
  if (status != 0) return status;
  clip[0] = 3;
  clip[1] = 5;
  clip[2] = 7;
  clip[3] = 11;
  *endStatus = state().endStatus;
  state().preview = nullptr;
  return 0;
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setParams(KelvraVistacraft3_Handle* handle,
                                                                               const KelvraVistacraft3_RuntimeParams* p) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("setParams %d %d %d %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g "
         "%.17g %.17g %d %d",
         p->use_deform, p->use_deghost, p->nr_strength, p->unsharp_strength, p->aspect_ratio_gain,
         p->shrink_ratio, p->zrotation_coeff, p->draw_threshold, p->distortion_k1, p->distortion_k2,
         p->distortion_k3, p->distortion_k4, p->aov_gain, p->rotation_ratio, p->reverse_warning,
         p->reverse_error, p->too_far_warning, p->too_far_error, p->fast_warning, p->motion_detection_mode,
         p->projection_mode);
  if (!hasHandle(handle)) return 0x80000001u;
  return statusOf("setParams");
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_getParams(KelvraVistacraft3_Handle*,
                                                                               KelvraVistacraft3_RuntimeParams*) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("getParams");
  return 0x80000001u;
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_getRecommendedOutputSize(
    KelvraVistacraft3_Handle* handle, int32_t* width, int32_t* height) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("getRecommendedOutputSize");
  if (!hasHandle(handle)) return 0x80000001u;
  if (!state().decided) {
    *width = *height = 0;
    return 0x80000002u;
  }
  *width = state().width;
  *height = state().height;
  return statusOf("getRecommendedOutputSize");
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setOutputImageAndPreviewImage(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_Image* out, const KelvraVistacraft3_Image* preview) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("setOutputImageAndPreviewImage output=%dx%d strides=%d,%d preview=%dx%d planes=%s,%s", out->width,
         out->height, out->stride0, out->stride1, preview->width, preview->height,
         preview->plane1 ? "set" : "null", preview->plane2 ? "set" : "null");
  if (!hasHandle(handle)) return 0x80000001u;
  uint32_t status = statusOf("setOutputImageAndPreviewImage");
  if (status != 0) return status;
  state().preview = static_cast<uint32_t*>(preview->plane0);
  // Stands for the canvas: a pattern the test can slice, luma byte i = 7i + 3,
  // chroma byte i = 5i + 1 (mod 256).
  uint8_t* luma = static_cast<uint8_t*>(out->plane0);
  uint8_t* chroma = static_cast<uint8_t*>(out->plane1);
  const size_t area = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
  for (size_t i = 0; luma != nullptr && i < area; ++i) luma[i] = static_cast<uint8_t>(7 * i + 3);
  for (size_t i = 0; chroma != nullptr && i < area / 2; ++i) chroma[i] = static_cast<uint8_t>(5 * i + 1);
  return 0;
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setInitialRotationByGravity(
    KelvraVistacraft3_Handle* handle, double x, double y, double z) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("setInitialRotationByGravity %.17g %.17g %.17g", x, y, z);
  if (!hasHandle(handle)) return 0x80000001u;
  return statusOf("setInitialRotationByGravity");
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setRotationVector(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_RotationVector* v) {
  std::lock_guard<std::mutex> hold(g_lock);
  record("setRotationVector %.17g %.17g %.17g", v->x, v->y, v->z);
  if (!hasHandle(handle)) return 0x80000001u;
  return statusOf("setRotationVector");
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setGyroscopeData(
    KelvraVistacraft3_Handle* handle, const KelvraVistacraft3_GyroSample* s, int32_t count) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The count, the first and the last sample, and a sum over all of them that
  // a single misplaced sample changes.
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    sum += static_cast<double>(s[i].timestamp) * 1e-9 + s[i].rate_x + 2 * s[i].rate_y + 3 * s[i].rate_z;
  }
  record("setGyroscopeData n=%d first=%lld,%.17g,%.17g,%.17g last=%lld,%.17g,%.17g,%.17g sum=%.17g", count,
         static_cast<long long>(s[0].timestamp), s[0].rate_x, s[0].rate_y, s[0].rate_z,
         static_cast<long long>(s[count - 1].timestamp), s[count - 1].rate_x, s[count - 1].rate_y,
         s[count - 1].rate_z, sum);
  if (!hasHandle(handle)) return 0x80000001u;
  return statusOf("setGyroscopeData");
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_getGoalAngle(double*,
                                                                                  const KelvraVistacraft3_InitParams*,
                                                                                  double) {
  return 0x80000001u;
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_setOutputAngleHw(KelvraVistacraft3_Handle*,
                                                                                      double) {
  return 0x80000001u;
}

KELVRA_VISTACRAFT3_EXPORT KelvraVistacraft3_Status KelvraVistacraft3_getGalleryData(
    KelvraVistacraft3_Handle*, uint8_t*, int32_t*, const int32_t[4], const char*, const char*,
    KelvraVistacraft3_GalleryInfo*) {
  return 0x80000001u;
}

// The Java test's view of the record: com.kelvrainc.test.EngineRecord.
JNIEXPORT jobjectArray JNICALL Java_com_kelvrainc_test_EngineRecord_calls(JNIEnv* env, jclass) {
  std::vector<std::string> lines = kel_vc3rec::calls();
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(lines.size()), stringClass, nullptr);
  for (size_t i = 0; out != nullptr && i < lines.size(); ++i) {
    jstring s = env->NewStringUTF(lines[i].c_str());
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(stringClass);
  return out;
}

JNIEXPORT void JNICALL Java_com_kelvrainc_test_EngineRecord_reset(JNIEnv*, jclass) { kel_vc3rec::reset(); }

JNIEXPORT void JNICALL Java_com_kelvrainc_test_EngineRecord_setStatus(JNIEnv* env, jclass, jstring fn, jint status) {
  const char* name = env->GetStringUTFChars(fn, nullptr);
  kel_vc3rec::setStatus(name, static_cast<uint32_t>(status));
  env->ReleaseStringUTFChars(fn, name);
}

JNIEXPORT void JNICALL Java_com_kelvrainc_test_EngineRecord_setAttachDirection(JNIEnv*, jclass, jint d) {
  kel_vc3rec::setAttachDirection(d);
}

JNIEXPORT void JNICALL Java_com_kelvrainc_test_EngineRecord_setRecommendedSize(JNIEnv*, jclass, jint w, jint h) {
  kel_vc3rec::setRecommendedSize(w, h);
}

JNIEXPORT void JNICALL Java_com_kelvrainc_test_EngineRecord_setEndStatus(JNIEnv*, jclass, jint s) {
  kel_vc3rec::setEndStatus(s);
}

JNIEXPORT jobjectArray JNICALL Java_com_kelvrainc_test_EngineRecord_log(JNIEnv* env, jclass) {
  std::vector<kel_log::Entry> entries = kel_log::entries();
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(entries.size()), stringClass, nullptr);
  for (size_t i = 0; out != nullptr && i < entries.size(); ++i) {
    std::string line = std::to_string(entries[i].priority) + "/" + entries[i].tag + ": " + entries[i].text;
    jstring s = env->NewStringUTF(line.c_str());
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(stringClass);
  return out;
}

JNIEXPORT void JNICALL Java_com_kelvrainc_test_EngineRecord_clearLog(JNIEnv*, jclass) {
  kel_log::clear();
  kel_log::setQuiet(true);
}

}  // extern "C"
