// End of capture after the compositor has stopped and the core is gone: the
// decision to close a full turn, the closure, the clip rectangle, the trim to
// one turn and the noise reduction and sharpening of the output.
#ifndef KEL_ENGINE_API_END_H
#define KEL_ENGINE_API_END_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/api/vistacraft.h"

#ifdef __cplusplus
extern "C" {
#endif

// Inputs of the closure decision: W, H the output size, o the frame's extent
// along the output's x axis, px the last position along x, M the maximum
// sweep and S the stored swept angle (0 unless the caller set one).
// degreesPerPixel is the canvas's own scale along x (0 when unknown): the
// output's width is the maximum sweep rounded up to whole tiles, so M / W
// misjudges the swept angle by up to a tile per sweep, which a closed turn
// cannot afford.
typedef struct kel_vc_EndInput {
  int32_t mode;
  int32_t directionCode;
  int32_t width;
  int32_t height;
  int32_t frameExtent;
  double positionX;
  double maxSweep;
  double sweptAngle;
  double degreesPerPixel;
} kel_vc_EndInput;

typedef struct kel_vc_EndPlan {
  int32_t considered;  // mode 0 and a direction code other than 3 and 4
  int32_t closure;     // the closure runs on A and B
  double sweptAngle;   // S, estimated from the position for codes 5 and 6 when not set
  kel_com_Rect startStrip;  // A: the first frame's area
  kel_com_Rect endStrip;    // B: the area one turn further along (closure only)
} kel_vc_EndPlan;

// Decides whether the closure runs and with which strips. B is formed only for
// a horizontal sweep (codes 5 and 6) of 350 degrees or more on a non-empty
// output; a still or backward capture never reaches a division by a zero or
// negative angle.
void kel_vc_End_plan(const kel_vc_EndInput* in, kel_vc_EndPlan* plan);

// Trims a nearly complete turn to 360 degrees: with t = S + 0.65 aovy above
// 360, S becomes 360 and x1 = x0 + (x1 - x0) / t * 360. Returns 1 when it
// trimmed.
int32_t kel_vc_End_trim(kel_com_Rect* clip, double* sweptAngle, double aovy);

// The first half of end: reads the last position along x, stops the core
// (every queued frame composed, the canvas read into the output image, its
// content bounds found), keeps the canvas's scale in the state and starts the
// core's destruction on a thread of its own (in line when no thread can be
// had). Returns the stop's status.
kel_com_Status kel_vc_End_stopCore(kelvra_Vistacraft_State* s, double* positionX, kel_com_Rect* bounds);

// Waits until the core's destruction that stopCore started has ended; at
// once when none runs. kel_vc_End_finish ends with it.
void kel_vc_End_awaitCore(kelvra_Vistacraft_State* s);

// Everything end does after the core's stop, given the last position
// along x and the compositor's content bounds: mode 2 stops there; otherwise
// closure, clip rectangle, trimming, noise reduction and sharpening. Writes
// the end status (the caller's and the state's) and sets the ended flag; the
// core is destroyed when it returns.
kel_com_Status kel_vc_End_finish(kelvra_Vistacraft_State* s, int32_t mode, double positionX,
                                 const kel_com_Rect* bounds, int32_t* endStatus);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_END_H
