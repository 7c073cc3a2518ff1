// The engine state record that the internal API sets up in the caller's work
// buffer.
#ifndef KEL_ENGINE_API_VISTACRAFT_STATE_H
#define KEL_ENGINE_API_VISTACRAFT_STATE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/api/core.h"
#include "engine/api/vistacraft.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kelvra_Vistacraft_State {
  kel_vc_Core core;
  kel_com_MemCtx memCtx;  // over the part of the buffer behind the record
  kel_com_TaskScheduler scheduler;  // the main ones, started by start
  kel_com_ThreadPool pool;
  int32_t cpuCount;
  uint32_t cpuMask;       // 0xF0
  double diagonalAngle;   // degrees
  double aovx;
  double aovy;
  int32_t width;
  int32_t height;
  int32_t inputFormat;    // common format numbers
  int32_t outputFormat;
  int32_t previewFormat;
  kel_com_Image outputImage;   // borrowed caller memory once set
  kel_com_Image previewImage;
  int32_t outputRotation;      // 0, 90, 180 or 270
  double maxSweep;             // 1.6 times the caller's goal angle
  double sweptAngle;
  double canvasDegreesPerPixel;  // along the sweep, kept from the canvas at end
  int32_t closureOffset;
  int32_t direction;
  int32_t directionCode;
  int32_t lastDirection;
  kel_com_Rect clipRect;
  kel_com_Rect spareRect;
  kel_com_Rect closureRectA;
  kel_com_Rect closureRectB;
  double drawThreshold;
  int32_t unsharpStrength;
  int32_t nrStrength;
  double distortion[4];
  float sweepMargin;
  int32_t frameCount;
  uint32_t flags;
  int32_t reserved;
  int32_t endStatus;
  double sweptAngleOut;
  int32_t closureOffsetCopy;
  // The core's release (its GL context above all) running beside end's
  // finishing; end waits for it before it returns.
  kel_com_Thread coreRelease;
};

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_VISTACRAFT_STATE_H
