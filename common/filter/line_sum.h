// Line sums: window sums of 2R+1 samples along rows, columns and the two
// diagonals with the edge sample replicated, the area sums and area means built
// from the row and column passes, and the task descriptors of those passes.
// The guided filter estimates its coefficients from them.
#ifndef KEL_COMMON_FILTER_LINE_SUM_H
#define KEL_COMMON_FILTER_LINE_SUM_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// The steps a line along (dy, dx) through (x, y) can take backwards (*back)
// and forwards (*fwd) inside a w x h image before its end sample would
// repeat; INT32_MAX along a direction that never leaves it. dy is 0 or 1.
static inline void kel_com_LineSum_reach(int32_t w, int32_t h, int32_t x, int32_t y, int32_t dy, int32_t dx,
                                         int32_t* back, int32_t* fwd) {
  const int32_t bx = dx > 0 ? x : (dx < 0 ? w - 1 - x : INT32_MAX);
  const int32_t fx = dx > 0 ? w - 1 - x : (dx < 0 ? x : INT32_MAX);
  *back = dy > 0 ? (y < bx ? y : bx) : bx;
  *fwd = dy > 0 ? (h - 1 - y < fx ? h - 1 - y : fx) : fx;
}

// Argument of every row job and of the column sum jobs.
typedef struct kel_com_LineSumJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  int32_t radius;
} kel_com_LineSumJob;

// Argument of the column mean jobs: acc's first row holds one running sum per
// column (UINT16 per sample for UINT8 and UINT88, INT32 for UINT16).
typedef struct kel_com_LineMeanColumnJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  kel_com_Image* acc;
  int32_t radius;
} kel_com_LineMeanColumnJob;

// Positions in kel_com_LineSum_tasks. Row jobs take one row per item, column
// jobs one stripe of columns per item (the item count is the stripe count).
enum {
  KEL_COM_LINESUM_ROW_MEAN8 = 0,
  KEL_COM_LINESUM_COLUMN_MEAN8,
  KEL_COM_LINESUM_ROW_MEAN88,
  KEL_COM_LINESUM_COLUMN_MEAN88,
  KEL_COM_LINESUM_ROW_MEAN16,
  KEL_COM_LINESUM_COLUMN_MEAN16,
  KEL_COM_LINESUM_ROW_SUM_8TO16,
  KEL_COM_LINESUM_COLUMN_SUM_16TO16,
  KEL_COM_LINESUM_ROW_SUM_8TO32,
  KEL_COM_LINESUM_COLUMN_SUM_32TO32,
  KEL_COM_LINESUM_ROW_SUM_16TO16,
  KEL_COM_LINESUM_ROW_SUM_16TO32,
  KEL_COM_LINESUM_ROW_SUM_32TO32,
  KEL_COM_LINESUM_ROW_SUM_FLOAT,
  KEL_COM_LINESUM_COLUMN_SUM_FLOAT,
  KEL_COM_LINESUM_COLUMN_SUM_8TO16,
  KEL_COM_LINESUM_COLUMN_SUM_16TO32,
  KEL_COM_LINESUM_TASK_COUNT
};

extern const kel_com_TaskDesc kel_com_LineSum_tasks[KEL_COM_LINESUM_TASK_COUNT];

// Window sums along one direction. Pairs (dst, src): rows and columns take
// (UINT16, UINT8), (UINT16, UINT16), (INT32, UINT16), (INT32, INT32) and
// (FLOAT, FLOAT); the diagonals and the area sum also (INT32, UINT8). Other
// pairs 0x80000010, NULL images, a negative radius or images of different
// sizes 0x80000001, nothing written. Any size of at least one pixel is served.
kel_com_Status kel_com_LineSum_rows(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                    kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_columns(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                       kel_com_TaskScheduler* sched);
// On the calling thread: each row depends on the row above.
kel_com_Status kel_com_LineSum_diagonal(kel_com_Image* dst, kel_com_Image* src, int32_t radius);
kel_com_Status kel_com_LineSum_antiDiagonal(kel_com_Image* dst, kel_com_Image* src, int32_t radius);
// (2R+1) x (2R+1) sums: rows of src into tmp (dst's format, src's size), then
// the columns of tmp into dst.
kel_com_Status kel_com_LineSum_area(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                    int32_t radius, kel_com_TaskScheduler* sched);

// The same operations for one pair each.
kel_com_Status kel_com_LineSum_area8to16(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                         int32_t radius, kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_area16to16(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                          int32_t radius, kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_area8to32(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                         int32_t radius, kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_area16to32(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                          int32_t radius, kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_area32to32(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                          int32_t radius, kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_areaFloat(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                         int32_t radius, kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_rows8to16(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                         kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_rows16to16(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                          kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_rows16to32(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                          kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_rows32to32(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                          kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_rowsFloat(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                         kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_columns8to16(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                            kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_columns16to16(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                             kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_columns16to32(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                             kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_columns32to32(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                             kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_columnsFloat(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                            kel_com_TaskScheduler* sched);

// Rounded means over windowWidth x windowHeight (radii width >> 1 and height
// >> 1): row means of src into tmp (src's format and size), then column means
// of tmp into dst through the accumulator row acc (at least src's width). The
// 8-bit column means hold 16-bit sums: column radii up to 63.
kel_com_Status kel_com_LineSum_areaMean8(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                         kel_com_Image* acc, int32_t windowWidth, int32_t windowHeight,
                                         kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_areaMean88(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                          kel_com_Image* acc, int32_t windowWidth, int32_t windowHeight,
                                          kel_com_TaskScheduler* sched);
kel_com_Status kel_com_LineSum_areaMean16(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                          kel_com_Image* acc, int32_t windowWidth, int32_t windowHeight,
                                          kel_com_TaskScheduler* sched);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
namespace kel_com_filter {

// kel_com_LineSum_diagonal (anti false) or kel_com_LineSum_antiDiagonal (anti
// true) with the same values, the integer pairs in bands of rows on the
// scheduler (NULL: on the calling thread); FLOAT sums stay on the calling
// thread, since their value depends on the order they are formed in.
kel_com_Status lineSumDiagonalBands(kel_com_Image* dst, kel_com_Image* src, int32_t radius, bool anti,
                                    kel_com_TaskScheduler* sched);

}  // namespace kel_com_filter
#endif

#endif  // KEL_COMMON_FILTER_LINE_SUM_H
