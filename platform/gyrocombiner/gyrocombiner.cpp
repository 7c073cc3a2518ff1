// The sensor-fusion stand-in: integrates gyroscope rates into an attitude so
// that the binding's outputs follow from its inputs, and records every call.
#include <math.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/gyrocombiner/gyrocombiner_testing.h"
#include "platform/gyrocombiner/kelvra_gyrocombiner.h"

namespace {

constexpr uint32_t kMagic = 0x47594331u;  // "GYC1"

// Lives at the start of the caller's work buffer.
struct State {
  uint32_t magic;
  int32_t mode, appState, rotation, offsetMode;
  int32_t reliability[3];
  double offset[3];
  double r[9];  // attitude, row-major
  int64_t lastTime;
  int32_t haveTime;
  int32_t pendingCount;
  kelvra_GyroCombiner_Sample pending[KELVRA_GYROCOMBINER_MAX_SAMPLES];
  int32_t pendingType[KELVRA_GYROCOMBINER_MAX_SAMPLES];
};

struct Failure {
  std::string function;
  int32_t status;
  bool hasOutputs;
  double outputs[9];
};

std::mutex g_lock;
std::vector<kel_gcstub::Call>& record() {
  static auto* r = new std::vector<kel_gcstub::Call>();
  return *r;
}
std::vector<Failure>& failures() {
  static auto* f = new std::vector<Failure>();
  return *f;
}
bool g_sizeSet = false;
int32_t g_size = 0;

// Records the call; true (and *status, *outputs set) when the test asked it to fail.
bool enter(kel_gcstub::Call call, int32_t* status, const double** outputs = nullptr) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto it = failures().begin(); it != failures().end(); ++it) {
    if (it->function == call.function) {
      *status = it->status;
      static thread_local double kept[9];
      memcpy(kept, it->outputs, sizeof(kept));
      if (outputs) *outputs = it->hasOutputs ? kept : nullptr;
      call.status = it->status;
      failures().erase(it);
      record().push_back(call);
      return true;
    }
  }
  record().push_back(std::move(call));
  return false;
}

int32_t finish(int32_t status) {
  std::lock_guard<std::mutex> hold(g_lock);
  record().back().status = status;
  return status;
}

kel_gcstub::Call make(const char* function, void** slot, int32_t a = 0, int32_t b = 0,
                      const void* pointer = nullptr) {
  kel_gcstub::Call c;
  c.function = function;
  c.slot = slot;
  c.args[0] = a;
  c.args[1] = b;
  c.pointer = pointer;
  return c;
}

State* stateOf(void** slot) {
  if (slot == nullptr || *slot == nullptr) return nullptr;
  State* s = static_cast<State*>(*slot);
  return s->magic == kMagic ? s : nullptr;
}

void multiply(const double a[9], const double b[9], double out[9]) {
  double t[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      t[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
  }
  memcpy(out, t, sizeof(t));
}

// exp of the skew matrix of w * dt (Rodrigues).
void rotationOf(const double w[3], double dt, double out[9]) {
  double n = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  double theta = n * dt;
  static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  memcpy(out, kIdentity, sizeof(kIdentity));
  if (n == 0.0 || theta == 0.0) return;
  double x = w[0] / n, y = w[1] / n, z = w[2] / n;
  double s = sin(theta), c = 1.0 - cos(theta);
  const double k[9] = {0, -z, y, z, 0, -x, -y, x, 0};
  double k2[9];
  multiply(k, k, k2);
  for (int i = 0; i < 9; ++i) out[i] += s * k[i] + c * k2[i];
}

}  // namespace

extern "C" {

#define KEL_GC_API __attribute__((visibility("default")))

KEL_GC_API const char* kelvra_GyroCombiner_getVersion(void) {
  int32_t status;
  enter(make("getVersion", nullptr), &status);
  return "KelvraGyroCombiner stand-in 1.0.0";
}

KEL_GC_API int32_t kelvra_GyroCombiner_getBufferSize(void) {
  int32_t status;
  enter(make("getBufferSize", nullptr), &status);
  std::lock_guard<std::mutex> hold(g_lock);
  int32_t size = g_sizeSet ? g_size : static_cast<int32_t>(sizeof(State));
  record().back().args[0] = size;
  return size;
}

KEL_GC_API int32_t kelvra_GyroCombiner_initialize(void** slot, void* buffer, int32_t size) {
  int32_t status;
  if (enter(make("initialize", slot, size, 0, buffer), &status)) return status;
  if (slot == nullptr || buffer == nullptr || size < static_cast<int32_t>(sizeof(State)) ||
      reinterpret_cast<uintptr_t>(buffer) % alignof(State) != 0) {
    return finish(KELVRA_GYROCOMBINER_ERROR_ARGUMENT);
  }
  State* s = static_cast<State*>(buffer);
  memset(s, 0, sizeof(*s));
  s->magic = kMagic;
  s->r[0] = s->r[4] = s->r[8] = 1.0;
  *slot = s;
  return finish(KELVRA_GYROCOMBINER_OK);
}

KEL_GC_API int32_t kelvra_GyroCombiner_finalize(void** slot) {
  int32_t status;
  if (enter(make("finalize", slot), &status)) return status;
  State* s = stateOf(slot);
  if (s == nullptr) return finish(KELVRA_GYROCOMBINER_ERROR_STATE);
  s->magic = 0;
  *slot = nullptr;
  return finish(KELVRA_GYROCOMBINER_OK);
}

// The four setters of one int share their checks.
static int32_t setInt(const char* function, void** slot, int32_t value, int32_t State::*field,
                      bool (*valid)(int32_t)) {
  int32_t status;
  if (enter(make(function, slot, value), &status)) return status;
  State* s = stateOf(slot);
  if (s == nullptr) return finish(KELVRA_GYROCOMBINER_ERROR_STATE);
  if (!valid(value)) return finish(KELVRA_GYROCOMBINER_ERROR_ARGUMENT);
  s->*field = value;
  return finish(KELVRA_GYROCOMBINER_OK);
}

static bool zeroOrOne(int32_t v) { return v == 0 || v == 1; }
static bool rightAngle(int32_t v) { return v == 0 || v == 90 || v == 180 || v == 270; }

KEL_GC_API int32_t kelvra_GyroCombiner_setMode(void** slot, int32_t mode) {
  return setInt("setMode", slot, mode, &State::mode, zeroOrOne);
}
KEL_GC_API int32_t kelvra_GyroCombiner_setAppState(void** slot, int32_t state) {
  return setInt("setAppState", slot, state, &State::appState, zeroOrOne);
}
KEL_GC_API int32_t kelvra_GyroCombiner_setRotation(void** slot, int32_t rotation) {
  return setInt("setRotation", slot, rotation, &State::rotation, rightAngle);
}
KEL_GC_API int32_t kelvra_GyroCombiner_setOffsetMode(void** slot, int32_t mode) {
  return setInt("setOffsetMode", slot, mode, &State::offsetMode, zeroOrOne);
}

KEL_GC_API int32_t kelvra_GyroCombiner_setSensorReliability(void** slot, int32_t type,
                                                           int32_t accuracy) {
  int32_t status;
  if (enter(make("setSensorReliability", slot, type, accuracy), &status)) return status;
  State* s = stateOf(slot);
  if (s == nullptr) return finish(KELVRA_GYROCOMBINER_ERROR_STATE);
  if (type < 0 || type > 2 || accuracy < 0 || accuracy > 3) {
    return finish(KELVRA_GYROCOMBINER_ERROR_ARGUMENT);
  }
  s->reliability[type] = accuracy;
  return finish(KELVRA_GYROCOMBINER_OK);
}

KEL_GC_API int32_t kelvra_GyroCombiner_setOffset(void** slot,
                                                 const kelvra_GyroCombiner_Sample* sample,
                                                 int32_t type) {
  kel_gcstub::Call call = make("setOffset", slot, type, 0, sample);
  if (sample != nullptr) call.samples.push_back(*sample);
  int32_t status;
  if (enter(std::move(call), &status)) return status;
  State* s = stateOf(slot);
  if (s == nullptr) return finish(KELVRA_GYROCOMBINER_ERROR_STATE);
  if (sample == nullptr || type != KELVRA_GYROCOMBINER_TYPE_GYROSCOPE) {
    return finish(KELVRA_GYROCOMBINER_ERROR_ARGUMENT);
  }
  s->offset[0] = sample->x;
  s->offset[1] = sample->y;
  s->offset[2] = sample->z;
  return finish(KELVRA_GYROCOMBINER_OK);
}

KEL_GC_API int32_t kelvra_GyroCombiner_setSensorData(void** slot,
                                                     const kelvra_GyroCombiner_Sample* samples,
                                                     int32_t n, int32_t type) {
  kel_gcstub::Call call = make("setSensorData", slot, n, type, samples);
  if (samples != nullptr && n > 0 && n <= KELVRA_GYROCOMBINER_MAX_SAMPLES) {
    call.samples.assign(samples, samples + n);
  }
  int32_t status;
  if (enter(std::move(call), &status)) return status;
  State* s = stateOf(slot);
  if (s == nullptr) return finish(KELVRA_GYROCOMBINER_ERROR_STATE);
  if (n < 0 || (n > 0 && samples == nullptr) || type < 0 || type > 2 ||
      n > KELVRA_GYROCOMBINER_MAX_SAMPLES - s->pendingCount) {
    return finish(KELVRA_GYROCOMBINER_ERROR_ARGUMENT);
  }
  for (int32_t i = 0; i < n; ++i) {
    s->pending[s->pendingCount] = samples[i];
    s->pendingType[s->pendingCount] = type;
    ++s->pendingCount;
  }
  return finish(KELVRA_GYROCOMBINER_OK);
}

KEL_GC_API int32_t kelvra_GyroCombiner_calc(void** slot) {
  int32_t status;
  if (enter(make("calc", slot), &status)) return status;
  State* s = stateOf(slot);
  if (s == nullptr) return finish(KELVRA_GYROCOMBINER_ERROR_STATE);
  for (int32_t i = 0; i < s->pendingCount; ++i) {
    if (s->pendingType[i] != KELVRA_GYROCOMBINER_TYPE_GYROSCOPE) continue;
    const kelvra_GyroCombiner_Sample& p = s->pending[i];
    if (s->haveTime && s->mode == 0 && p.timeStamp > s->lastTime) {
      double w[3] = {p.x, p.y, p.z};
      if (s->offsetMode == 1) {
        for (int k = 0; k < 3; ++k) w[k] -= s->offset[k];
      }
      double step[9];
      rotationOf(w, static_cast<double>(p.timeStamp - s->lastTime) * 1e-9, step);
      multiply(s->r, step, s->r);
    }
    s->lastTime = p.timeStamp;
    s->haveTime = 1;
  }
  s->pendingCount = 0;
  return finish(KELVRA_GYROCOMBINER_OK);
}

KEL_GC_API int32_t kelvra_GyroCombiner_outputRotationMatrix3x3(void** slot, int32_t mode,
                                                               double* matrix) {
  int32_t status;
  const double* forced = nullptr;
  if (enter(make("outputRotationMatrix3x3", slot, mode, 0, matrix), &status, &forced)) {
    if (forced && matrix) memcpy(matrix, forced, 9 * sizeof(double));
    return status;
  }
  State* s = stateOf(slot);
  if (s == nullptr) return finish(KELVRA_GYROCOMBINER_ERROR_STATE);
  if (matrix == nullptr || (mode != 0 && mode != 1)) {
    return finish(KELVRA_GYROCOMBINER_ERROR_ARGUMENT);
  }
  memcpy(matrix, s->r, sizeof(s->r));
  if (mode == 1 && s->rotation != 0) {
    const double w[3] = {0, 0, 1};
    double rz[9];
    rotationOf(w, s->rotation * (M_PI / 180.0), rz);
    multiply(s->r, rz, matrix);
  }
  return finish(KELVRA_GYROCOMBINER_OK);
}

KEL_GC_API int32_t kelvra_GyroCombiner_outputRotationAngle(void** slot, double* yaw,
                                                           double* pitch, double* roll) {
  int32_t status;
  const double* forced = nullptr;
  if (enter(make("outputRotationAngle", slot, 0, 0, yaw), &status, &forced)) {
    if (forced && yaw && pitch && roll) {
      *yaw = forced[0];
      *pitch = forced[1];
      *roll = forced[2];
    }
    return status;
  }
  State* s = stateOf(slot);
  if (s == nullptr) return finish(KELVRA_GYROCOMBINER_ERROR_STATE);
  if (yaw == nullptr || pitch == nullptr || roll == nullptr) {
    return finish(KELVRA_GYROCOMBINER_ERROR_ARGUMENT);
  }
  const double* r = s->r;
  double sinPitch = -r[6];
  if (sinPitch > 1.0) sinPitch = 1.0;
  if (sinPitch < -1.0) sinPitch = -1.0;
  *yaw = atan2(r[3], r[0]);
  *pitch = asin(sinPitch);
  *roll = atan2(r[7], r[8]);
  return finish(KELVRA_GYROCOMBINER_OK);
}

}  // extern "C"

namespace kel_gcstub {

std::vector<Call> calls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return record();
}

void clear() {
  std::lock_guard<std::mutex> hold(g_lock);
  record().clear();
  failures().clear();
}

void failNext(const std::string& function, int32_t status, const double* outputs) {
  std::lock_guard<std::mutex> hold(g_lock);
  Failure f{function, status, outputs != nullptr, {}};
  if (outputs) memcpy(f.outputs, outputs, sizeof(f.outputs));
  failures().push_back(f);
}

void setBufferSize(int32_t size) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sizeSet = true;
  g_size = size;
}

void resetBufferSize() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sizeSet = false;
}

}  // namespace kel_gcstub
