// Run-time parameters of the engine: where each is kept and when it may be
// changed.
#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"

namespace {

// kInitialized lets a setter run at any time after initialisation, started or not; kBeforeStart
// limits it to an initialised engine that has not yet started.
enum Condition { kInitialized, kBeforeStart };

// The state for a setter, or the status that refuses it.
kel_com_Status check(kelvra_Vistacraft_State** state, Condition condition, kelvra_Vistacraft_State** out) {
  // A NULL handle and a handle that points to NULL both give KEL_COM_ERROR_BAD_ARGUMENT before any
  // flag is read.
  kelvra_Vistacraft_State* s = state == nullptr ? nullptr : *state;
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // For kInitialized the STARTED bit is masked out and ignored; for kBeforeStart it is kept, so it
  // must be clear for the comparison below to match.
  const uint32_t mask = condition == kInitialized ? KEL_VC_STATE_INITIALIZED
                                                  : KEL_VC_STATE_INITIALIZED | KEL_VC_STATE_STARTED;
  // With both bits set under kBeforeStart, the masked value is INITIALIZED|STARTED, which is not
  // INITIALIZED, so the call gives BAD_STATE. An uninitialised state fails under both conditions.
  if ((s->flags & mask) != KEL_VC_STATE_INITIALIZED) return KEL_COM_ERROR_BAD_STATE;
  *out = s;
  return KEL_COM_OK;
}

// Getters need an initialised state and an output.
template <typename... T>
kel_com_Status checkGet(kelvra_Vistacraft_State** state, kelvra_Vistacraft_State** out, T*... outputs) {
  kelvra_Vistacraft_State* s = state == nullptr ? nullptr : *state;
  // The fold expression is true if any output pointer is NULL. It is tested together with the
  // state, so argument errors win over state errors. Nothing is written unless every output is
  // present.
  const bool missing = ((outputs == nullptr) || ...);
  if (s == nullptr || missing) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Getters only test INITIALIZED, so every value can be read before and after start.
  if ((s->flags & KEL_VC_STATE_INITIALIZED) == 0) return KEL_COM_ERROR_BAD_STATE;
  *out = s;
  return KEL_COM_OK;
}

}  // namespace

// The getter of a field of the state.
#define KEL_VC_GETTER(Name, Type, field)                                                        \
  kel_com_Status kelvra_Vistacraft_get##Name(kelvra_Vistacraft_State** state, Type* value) {    \
    kelvra_Vistacraft_State* s;                                                                 \
    kel_com_Status status = checkGet(state, &s, value);                                         \
    if (status != KEL_COM_OK) return status;                                                    \
    *value = s->field;                                                                          \
    return KEL_COM_OK;                                                                          \
  }

// One setter and one getter over a field of the state.
#define KEL_VC_PARAM(Name, Type, condition, field)                                              \
  kel_com_Status kelvra_Vistacraft_set##Name(kelvra_Vistacraft_State** state, Type value) {     \
    kelvra_Vistacraft_State* s;                                                                 \
    kel_com_Status status = check(state, condition, &s);                                        \
    if (status != KEL_COM_OK) return status;                                                    \
    s->field = value;                                                                           \
    return KEL_COM_OK;                                                                          \
  }                                                                                             \
  KEL_VC_GETTER(Name, Type, field)

extern "C" {

// Each line below expands to a setter and a getter over the named field. The setter stores the
// value as given, with no range check. Only the kBeforeStart entries are refused once the engine
// has started.
KEL_VC_PARAM(UseDeform, int32_t, kInitialized, core.compositor.useDeform)
KEL_VC_PARAM(UseDeghost, int32_t, kInitialized, core.compositor.useDeghost)
KEL_VC_PARAM(NrStrength, int32_t, kInitialized, nrStrength)
KEL_VC_PARAM(UnsharpStrength, int32_t, kInitialized, unsharpStrength)
KEL_VC_PARAM(ShrinkRatio, double, kInitialized, core.shrinkRatio)
KEL_VC_PARAM(ZRotationCoeff, double, kInitialized, core.zRotationCoeff)
KEL_VC_PARAM(DrawThreshold, double, kInitialized, drawThreshold)
KEL_VC_PARAM(AovGain, double, kInitialized, core.tracker.viewAngleGain)
KEL_VC_PARAM(RotationRatio, double, kInitialized, core.tracker.rotationGain)
KEL_VC_PARAM(ProjectionMode, int32_t, kInitialized, core.compositor.projectionMode)
KEL_VC_PARAM(FastThreshold, double, kBeforeStart, core.guidanceFactors[4])
KEL_VC_PARAM(RollbackEnable, int32_t, kBeforeStart, core.rollback)
KEL_VC_PARAM(CompositorValue, int32_t, kBeforeStart, core.compositor.compositorValue)
KEL_VC_PARAM(SingleFramePlanar, int32_t, kInitialized, core.compositor.singleFramePlanar)

kel_com_Status kelvra_Vistacraft_setAspectRatioGain(kelvra_Vistacraft_State** state, double value) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = check(state, kInitialized, &s);
  if (status != KEL_COM_OK) return status;
  // The old gain is kept so that a refused value leaves the compositor as it was.
  kel_vc_Compositor* c = &s->core.compositor;
  const double kept = c->aspectRatioGain;
  c->aspectRatioGain = value;
  // Start refuses a gain that leaves no drawable canvas; after start the gain
  // still shapes a canvas that waits for the sweep's direction, so it is
  // refused here instead.
  const bool waiting = (s->flags & KEL_VC_STATE_STARTED) != 0 && !s->core.destroyed &&
                       (c->canvasWidth == 0 || c->canvasHeight == 0);
  // The canvas check runs only while a started, undestroyed engine still has a zero-sized canvas.
  // Before start, or once the canvas has a size, any gain is accepted here.
  if (waiting && kel_vc_Compositor_checkCanvas(c) != KEL_COM_OK) {
    // Restoring the gain before returning means a failed set is never observable through the
    // getter.
    c->aspectRatioGain = kept;
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  return KEL_COM_OK;
}

// This returns whatever gain is currently stored, including one accepted before start.
KEL_VC_GETTER(AspectRatioGain, double, core.compositor.aspectRatioGain)

kel_com_Status kelvra_Vistacraft_setDistortion(kelvra_Vistacraft_State** state, double k1, double k2, double k3,
                                               double k4) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = check(state, kInitialized, &s);
  if (status != KEL_COM_OK) return status;
  // The four coefficients are stored in argument order without validation. They are allowed after
  // start because the condition is kInitialized.
  s->distortion[0] = k1;
  s->distortion[1] = k2;
  s->distortion[2] = k3;
  s->distortion[3] = k4;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getDistortion(kelvra_Vistacraft_State** state, double* k1, double* k2, double* k3,
                                               double* k4) {
  kelvra_Vistacraft_State* s;
  // All four outputs must be non-NULL; otherwise BAD_ARGUMENT is returned and none of them is
  // written.
  kel_com_Status status = checkGet(state, &s, k1, k2, k3, k4);
  if (status != KEL_COM_OK) return status;
  *k1 = s->distortion[0];
  *k2 = s->distortion[1];
  *k3 = s->distortion[2];
  *k4 = s->distortion[3];
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_setMotionDetectionMode(kelvra_Vistacraft_State** state, int32_t value) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = check(state, kInitialized, &s);
  if (status != KEL_COM_OK) return status;
  // Only the value 1 turns full-frame tracking on; any other value, such as 0, 2 or -1, turns it
  // off.
  s->core.fullFrameTracking = value == 1;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getMotionDetectionMode(kelvra_Vistacraft_State** state, int32_t* value) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = checkGet(state, &s, value);
  if (status != KEL_COM_OK) return status;
  *value = s->core.fullFrameTracking ? 1 : 0;
  return KEL_COM_OK;
}

// The guidance pairs: warning and error together.
static kel_com_Status setPair(kelvra_Vistacraft_State** state, int index, double warning, double error) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = check(state, kBeforeStart, &s);
  if (status != KEL_COM_OK) return status;
  // index is the first slot of a pair: warning goes in index and error in index + 1. Both are
  // written only before start.
  s->core.guidanceFactors[index] = warning;
  s->core.guidanceFactors[index + 1] = error;
  return KEL_COM_OK;
}

static kel_com_Status getPair(kelvra_Vistacraft_State** state, int index, double* warning, double* error) {
  kelvra_Vistacraft_State* s;
  // Reading a pair needs only an initialised engine, and both outputs must be present.
  kel_com_Status status = checkGet(state, &s, warning, error);
  if (status != KEL_COM_OK) return status;
  *warning = s->core.guidanceFactors[index];
  *error = s->core.guidanceFactors[index + 1];
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_setReverseThresholds(kelvra_Vistacraft_State** state, double warning, double error) {
  // The reverse pair occupies guidanceFactors slots 0 and 1.
  return setPair(state, 0, warning, error);
}
kel_com_Status kelvra_Vistacraft_getReverseThresholds(kelvra_Vistacraft_State** state, double* warning,
                                                      double* error) {
  return getPair(state, 0, warning, error);
}
kel_com_Status kelvra_Vistacraft_setTooFarThresholds(kelvra_Vistacraft_State** state, double warning, double error) {
  // The too-far pair occupies slots 2 and 3, next to the fast threshold in slot 4.
  return setPair(state, 2, warning, error);
}
kel_com_Status kelvra_Vistacraft_getTooFarThresholds(kelvra_Vistacraft_State** state, double* warning,
                                                     double* error) {
  return getPair(state, 2, warning, error);
}

kel_com_Status kelvra_Vistacraft_setCpuSettings(kelvra_Vistacraft_State** state, int32_t count, uint32_t mask) {
  kelvra_Vistacraft_State* s;
  // CPU settings are only taken before start, because they are read when the engine starts.
  kel_com_Status status = check(state, kBeforeStart, &s);
  if (status != KEL_COM_OK) return status;
  // Count and mask are stored as given, without validation.
  s->cpuCount = count;
  s->cpuMask = mask;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getCpuSettings(kelvra_Vistacraft_State** state, int32_t* count, uint32_t* mask) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = checkGet(state, &s, count, mask);
  if (status != KEL_COM_OK) return status;
  *count = s->cpuCount;
  *mask = s->cpuMask;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_setReductionShift(kelvra_Vistacraft_State** state, int32_t value) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = check(state, kBeforeStart, &s);
  if (status != KEL_COM_OK) return status;
  // The shift is clamped to the range 1 to 4. For example, 0 becomes 1, 7 becomes 4 and 3 stays 3.
  s->core.compositor.reductionShift = value < 1 ? 1 : value > 4 ? 4 : value;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_getReductionShift(kelvra_Vistacraft_State** state, int32_t* value) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = checkGet(state, &s, value);
  if (status != KEL_COM_OK) return status;
  *value = s->core.compositor.reductionShift;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_setTrackingMode(kelvra_Vistacraft_State** state, int32_t mode) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = check(state, kInitialized, &s);
  if (status != KEL_COM_OK) return status;
  // The mode is checked after the state, so a bad mode on an uninitialised engine reports
  // BAD_STATE. An out-of-range mode leaves the current one unchanged.
  if (mode < 0 || mode > 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  s->core.tracker.mode = mode;
  return KEL_COM_OK;
}

kel_com_Status kelvra_Vistacraft_setSweepMarginValue(kelvra_Vistacraft_State** state, double value) {
  kelvra_Vistacraft_State* s;
  kel_com_Status status = check(state, kInitialized, &s);
  if (status != KEL_COM_OK) return status;
  // The margin is narrowed to float, so the stored value is the nearest float to the double passed
  // in.
  s->sweepMargin = (float)value;
  return KEL_COM_OK;
}

}  // extern "C"
