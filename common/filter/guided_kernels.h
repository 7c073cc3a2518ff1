// Row kernels of the guided filter: the gain and offset of every window from its
// sums, per-block coefficients, the pre-smoothing of the squared guide, the
// weighted combination of the eight side windows of every pixel, and the
// application of first-pass coefficients to the guide.
#ifndef KEL_COMMON_FILTER_GUIDED_KERNELS_H
#define KEL_COMMON_FILTER_GUIDED_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Window coefficients: item y writes row y of a (gains, Q7 for the integer
// classes) and b (offsets) from the window sums of the guide and of its square.
typedef struct kel_com_GuidedCoefJob {
  kel_com_Image* a;
  kel_com_Image* b;
  kel_com_Image* sum;
  kel_com_Image* sumSq;
  int32_t windowLength;  // samples per window, 2R + 1 (or the area of a square window)
  float eps;
  uint8_t shift;  // resolution shift: every guide sample sums 2^s x 2^s pixels
} kel_com_GuidedCoefJob;

// Coefficients of each reduced sample's own block, no window.
typedef struct kel_com_GuidedBlockCoefJob {
  kel_com_Image* a;      // UINT8
  kel_com_Image* b;      // UINT8
  kel_com_Image* sum;    // UINT16 block sums
  kel_com_Image* sumSq;  // INT32 block sums of squares, read as unsigned
  float eps;
  uint8_t shift;  // 1 or 2
} kel_com_GuidedBlockCoefJob;

// Pre-smoothing of the squared guide, laid out like kel_com_GuidedCoefJob so
// that one record serves both: the shift sits where the window length does.
typedef struct kel_com_GuidedSquareSmoothJob {
  kel_com_Image* square;  // rewritten: UINT16 with a UINT8 guide, INT32 with a UINT16 guide
  kel_com_Image* guide;
  kel_com_Image* unusedSum;
  kel_com_Image* unusedSumSq;
  uint8_t shift;
  uint8_t reserved[3];
  float eps;
  uint8_t unusedShift;
} kel_com_GuidedSquareSmoothJob;

// Combination of the side windows: item j writes row j + R of aOut and bOut.
typedef struct kel_com_GuidedCombineJob {
  kel_com_Image* aOut;
  kel_com_Image* bOut;
  kel_com_Image* rowsA;
  kel_com_Image* rowsB;
  kel_com_Image* columnsA;
  kel_com_Image* columnsB;
  kel_com_Image* diagonalA;
  kel_com_Image* diagonalB;
  kel_com_Image* antiDiagonalA;
  kel_com_Image* antiDiagonalB;
  int32_t windowLength;  // L = 2R + 1
} kel_com_GuidedCombineJob;

// Second pass: item y rewrites row y of the guide and its square as the guide
// filtered with a and b (for block sums, the block sums of a*x/128 + b).
typedef struct kel_com_GuidedResumJob {
  kel_com_Image* square;
  kel_com_Image* guide;
  kel_com_Image* a;
  kel_com_Image* b;
  uint8_t shift;  // not read for a UINT8 guide
} kel_com_GuidedResumJob;

// Positions in kel_com_GuidedKernel_tasks (all kind 1).
enum {
  KEL_COM_GUIDED_COEF8 = 0,        // a, b UINT8; sum UINT16; sumSq INT32
  KEL_COM_GUIDED_COEF16,           // a, b UINT16; sum UINT16; sumSq INT32
  KEL_COM_GUIDED_COEF_SUMS32,      // a, b UINT8; sum INT32; sumSq INT32
  KEL_COM_GUIDED_COEF_FLOAT,       // everything FLOAT
  KEL_COM_GUIDED_COEF8_SECOND,     // the 8-bit kernel for a second pass
  KEL_COM_GUIDED_COEF_FLOAT_SECOND,
  KEL_COM_GUIDED_BLOCK_COEF,       // kel_com_GuidedBlockCoefJob
  KEL_COM_GUIDED_SQUARE_SMOOTH8,   // UINT8 guide, UINT16 squares; items are bands
  KEL_COM_GUIDED_SQUARE_SMOOTH16,  // UINT16 guide, INT32 squares
  KEL_COM_GUIDED_COMBINE8,         // kel_com_GuidedCombineJob, all UINT8
  KEL_COM_GUIDED_COMBINE16,        // all UINT16
  KEL_COM_GUIDED_COMBINE_FLOAT,
  KEL_COM_GUIDED_RESUM8,           // kel_com_GuidedResumJob: UINT8 guide, UINT16 square
  KEL_COM_GUIDED_RESUM16,          // UINT16 block sums, INT32 square, a and b UINT8
  KEL_COM_GUIDED_RESUM_FLOAT,
  KEL_COM_GUIDED_TASK_COUNT
};

extern const kel_com_TaskDesc kel_com_GuidedKernel_tasks[KEL_COM_GUIDED_TASK_COUNT];

#ifdef __cplusplus
}  // extern "C"

// How the 8-bit combination divides over its middle columns R .. R + ((W - 2R)
// rounded down to 8) - 1: exactly, by the reciprocal estimate alone (the
// border rows) or by the estimate refined once (the middle rows). The edge
// bands and the remaining middle columns always divide exactly.
enum kel_com_GuidedDivision { KEL_COM_GUIDED_EXACT = 0, KEL_COM_GUIDED_ESTIMATE = 1, KEL_COM_GUIDED_REFINED = 2 };

// The four directions' window sums and coefficients at once, as the line sums
// of radius R into UINT16 and INT32 sums followed by the 8-bit coefficient
// kernel would give them, without the sums images: item y writes row y of
// every direction's a and b (UINT8). The guide is UINT16 with INT32 squares
// (shift 1 and 2) or UINT8 with UINT16 squares (shift 0), every image of the
// guide's size, R at most KEL_COM_GUIDED_MAX_RADIUS.
struct kel_com_GuidedDirectionsJob {
  kel_com_Image* a[4];  // rows, columns, diagonal, anti-diagonal
  kel_com_Image* b[4];
  kel_com_Image* guide;
  kel_com_Image* square;
  int32_t radius;        // R
  int32_t windowLength;  // L
  float eps;
  uint8_t shift;
};
kel_com_Status kel_com_GuidedDirections_row(void* arg, int32_t y, kel_com_TaskThreadCtx* tctx);

// Combines row y of the job's images: the north rays (N, NE, NW) take part when
// hasNorth, the south ones when hasSouth; the west and east rays by column.
// By the format of aOut (UINT8, UINT16, FLOAT); other formats are left alone.
void kel_com_GuidedCombine_row(const kel_com_GuidedCombineJob* job, int32_t y, bool hasNorth, bool hasSouth,
                               kel_com_GuidedDivision division);
#endif

#endif  // KEL_COMMON_FILTER_GUIDED_KERNELS_H
