// The homography loop closure: one homography registers the end strip to the
// start strip; the end strip is rewarped by it onto a fresh canvas, the
// stretch between the strips is resampled with a displacement that ramps
// from nothing to the end strip's, and the start strip is blended into the
// rewarped end strip along a seam.
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"
#include "engine/finish/loop_closure.h"
#include "engine/finish/loop_closure_internal.h"
#include "engine/registration/quad_warp.h"
#include "engine/render/cell_warp.h"

namespace {

using namespace kel_vc_loop;

kel_com_Status rampItem(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx) {
  return kel_vc_LoopClosure_rampWarpBand(static_cast<kel_vc_LoopClosure_rampJob*>(arg), i, tctx);
}

inline int32_t toQ12(double v) { return kel_com_Arm_doubleToInt32(v * 4096.0); }

}  // namespace

extern "C" {

const kel_com_TaskDesc kel_vc_LoopClosure_rampWarpTask = {&kel_com_Task_itemBatch<rampItem>,
                                                          KEL_COM_TASK_SERIAL(rampItem), 1};

kel_com_Status kel_vc_LoopClosure_rampWarpBand(kel_vc_LoopClosure_rampJob* job, int32_t band,
                                               kel_com_TaskThreadCtx* tctx) {
  (void)tctx;
  if (job->cells < 1) return KEL_COM_OK;
  const kel_com_Rect S = *job->stretch;
  const double sw = S.x1 - S.x0, sh = S.y1 - S.y0;
  const int32_t r0 = S.y0 + 64 * band, r1 = minI(r0 + 64, S.y1);
  const double* X = job->sourceX;
  const double* Y = job->sourceY;
  for (int32_t i = 0; i < job->cells; ++i) {
    const int32_t c0 = S.x0 + 64 * i, c1 = minI(c0 + 64, S.x1);
    const int32_t cx[4] = {c0, c1, c0, c1}, cy[4] = {r0, r0, r1, r1};
    kel_vc_CornerQuad dstX, dstY, srcX, srcY;
    for (int32_t k = 0; k < 4; ++k) {
      const double fx = (cx[k] - S.x0) / sw, fy = (cy[k] - S.y0) / sh;
      const double sx = (1 - fy) * (X[0] + fx * (X[1] - X[0])) + fy * (X[2] + fx * (X[3] - X[2]));
      const double sy = (1 - fy) * (Y[0] + fx * (Y[1] - Y[0])) + fy * (Y[2] + fx * (Y[3] - Y[2]));
      dstX.c[k] = toQ12(cx[k]);
      dstY.c[k] = toQ12(cy[k]);
      srcX.c[k] = toQ12(sx);
      srcY.c[k] = toQ12(sy);
    }
    kel_vc_ImageOps_warpMeshCell(job->canvas, &dstX, &dstY, job->source, &srcX, &srcY);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LoopClosure_runHomography(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                                kel_com_TaskScheduler* scheduler, kel_com_Image* image,
                                                kel_com_Rect* startStrip, kel_com_Rect* endStrip,
                                                int32_t searchPercent, int32_t outWidth, int32_t* matchScore,
                                                kel_com_Rect* span) {
  (void)outWidth;
  if (image == NULL || startStrip == NULL || endStrip == NULL || span == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isSemiPlanar420(image)) return KEL_COM_ERROR_UNSUPPORTED;

  // 1. Which side the end strip lies on, from the caller's rectangles; then
  // the 8-pixel grid.
  const bool bLeftOfA = endStrip->x0 < startStrip->x0;
  snapTo8(startStrip);
  snapTo8(endStrip);
  const kel_com_Rect A = *startStrip, B = *endStrip;
  const int32_t wA = A.x1 - A.x0, hA = A.y1 - A.y0, wB = B.x1 - B.x0, hB = B.y1 - B.y0;
  // The seam blend joins two images of one size.
  if (wA <= 0 || hA <= 0 || wB != wA || hB != hA) return KEL_COM_ERROR_BAD_ARGUMENT;

  kel_com_Rect S;
  S.y0 = A.y0;
  S.y1 = A.y1;
  if (bLeftOfA) {
    S.x0 = minI(A.x0, B.x0) + (wA >> 1);
    S.x1 = maxI(A.x1, B.x1) - wA;
  } else {
    S.x0 = minI(A.x0, B.x0) + wA;
    S.x1 = maxI(A.x1, B.x1) - (wA >> 1);
  }

  kel_com_Image viewA, viewB, canvas, C, startCopy;
  kel_com_Image* const owned[] = {&viewA, &viewB, &canvas, &C, &startCopy};
  for (kel_com_Image* img : owned) kel_com_Image_init(img, memCtx);
  kel_com_ImageOps ops = {memCtx, pool, NULL};
  kel_com_Status st;

  do {
    // 2. The views confirm that both strips lie inside the image.
    if ((st = kel_com_Image_viewRect(&viewA, image, A.x0, A.y0, wA, hA)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_viewRect(&viewB, image, B.x0, B.y0, wB, hB)) != KEL_COM_OK) break;

    // 3. H: start-strip coordinates to end-strip coordinates.
    kel_vc_Transform H;
    if ((st = kel_vc_LoopClosure_registerStrips(memCtx, pool, scheduler, &H, image, &A, &B, searchPercent,
                                                matchScore)) != KEL_COM_OK) {
      break;
    }

    // 4. The black canvas.
    if ((st = kel_com_Image_create(&canvas, image->width, image->height, NULL, image->format)) != KEL_COM_OK) break;
    if ((st = kel_com_ImageOps_fillYuv(&ops, &canvas, 0, 128, 128)) != KEL_COM_OK) break;

    // 5. Displacements of the end strip's top and bottom middle.
    const double mid = wB / 2.0;
    double tx = 0, ty = 0, bx = 0, by = 0;
    kel_vc_Transform_mapPoint(&H, &tx, &ty, mid, 0.0);
    kel_vc_Transform_mapPoint(&H, &bx, &by, mid, static_cast<double>(hB));
    const double dxTop = tx - mid, dyTop = ty, dxBottom = bx - mid, dyBottom = by - hB;

    // 6. Source corners of S: the edge next to the end strip moves with it.
    kel_vc_LoopClosure_rampJob ramp;
    memset(&ramp, 0, sizeof(ramp));
    ramp.canvas = &canvas;
    ramp.source = image;
    ramp.stretch = &S;
    ramp.cells = (S.x1 - S.x0 + 63) / 64;
    const double x0 = S.x0, x1 = S.x1, y0 = S.y0, y1 = S.y1;
    if (bLeftOfA) {
      const double X[4] = {x0 + dxTop, x1, x0 + dxBottom, x1}, Y[4] = {y0 + dyTop, y0, y1 + dyBottom, y1};
      memcpy(ramp.sourceX, X, sizeof(X));
      memcpy(ramp.sourceY, Y, sizeof(Y));
    } else {
      const double X[4] = {x0, x1 + dxTop, x0, x1 + dxBottom}, Y[4] = {y0, y0 + dyTop, y1, y1 + dyBottom};
      memcpy(ramp.sourceX, X, sizeof(X));
      memcpy(ramp.sourceY, Y, sizeof(Y));
    }

    // 7, 8. A pixel p of strip B takes its source at B's corner plus H(p).
    kel_vc_Transform T, TH;
    kel_vc_Transform_setIdentity(&T);
    T.m[2] = B.x0;
    T.m[5] = B.y0;
    kel_vc_Transform_multiply(&TH, &T, &H);
    if ((st = kel_com_Image_viewRect(&C, &canvas, B.x0, B.y0, wB, hB)) != KEL_COM_OK) break;
    if ((st = kel_vc_Warp_homography(&ops, &C, image, &TH)) != KEL_COM_OK) break;

    // 9. The stretch; its cells' statuses are not needed (a cell outside the
    // canvas is clipped).
    const int32_t bands = (S.y1 - S.y0 + 63) / 64;
    if (bands > 0) kel_com_Task_parallelFor(scheduler, &kel_vc_LoopClosure_rampWarpTask, &ramp, bands);

    // 10. The seam blend evens its inputs out in colour in place: it works on
    // a copy of the start strip, so that a failure leaves the image as it was.
    if ((st = kel_com_Image_create(&startCopy, wA, hA, NULL, image->format)) != KEL_COM_OK) break;
    if ((st = kel_com_Image_copy(&startCopy, &viewA)) != KEL_COM_OK) break;
    if ((st = kel_vc_LoopClosure_blendSeam(memCtx, pool, scheduler, &C, &startCopy, &C, bLeftOfA ? 1 : 0)) !=
        KEL_COM_OK) {
      break;
    }

    // 11, 12.
    if ((st = kel_com_Image_copy(image, &canvas)) != KEL_COM_OK) break;
    *span = bLeftOfA ? kel_com_Rect{B.x0, A.y0, A.x0, A.y1} : kel_com_Rect{A.x1, A.y0, B.x1, A.y1};
  } while (0);

  for (kel_com_Image* img : owned) kel_com_Image_destroy(img);
  return st;
}

}  // extern "C"
