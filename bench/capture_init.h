// The init record of the capture benchmarks: NV21 frames and output of the
// given size, a YV12 preview, a sweep to the right (direction 6).
#ifndef KEL_BENCH_CAPTURE_INIT_H
#define KEL_BENCH_CAPTURE_INIT_H

#include <stdint.h>

#include "engine/api/kelvra_vistacraft3.h"

namespace kel_bench {

inline KelvraVistacraft3_InitParams nv21SweepInit(int32_t width, int32_t height, double aovx, double aovy,
                                                  double goalAngle) {
  KelvraVistacraft3_InitParams init{};
  init.width = width;
  init.height = height;
  init.stride = width;
  init.input_format = 49;
  init.output_format = 49;
  init.preview_format = 11;
  init.aovx = aovx;
  init.aovy = aovy;
  init.goal_angle = goalAngle;
  init.direction = 6;
  return init;
}

}  // namespace kel_bench

#endif  // KEL_BENCH_CAPTURE_INIT_H
