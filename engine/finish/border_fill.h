// Border fills of a finished panorama: the empty rows above and below the
// band the frames covered are filled from the band. The smear fill spreads the
// band's edge rows outward, more and more widely until a row is flat, and
// softens the result with box blurs; the pole fill renders the panorama's
// poles on the GPU (a gnomonic view looking straight up or down, blurred and
// projected back) and cross-fades that render into the band's edge rows.
// Both treat rows as circular, as a 360-degree panorama is.
#ifndef KEL_ENGINE_FINISH_BORDER_FILL_H
#define KEL_ENGINE_FINISH_BORDER_FILL_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/registration/transform.h"
#include "engine/render/gl_renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

// The valid band {0, y0, W, y1} of a semi-planar 4:2:0 image: y0 the first
// even row whose luma mean (truncated) is at least 1, y1 the first even row
// after it whose mean is 0, H + 1 when there is none. An image with no
// content (or no columns) gives y0 = -1 and y1 = H + 1. 0x80000001 for a NULL
// argument; otherwise 0.
kel_com_Status kel_vc_Finish_findValidRows(kel_com_MemCtx* memctx, kel_com_Rect* rows, const kel_com_Image* image);

// Smear fill in place of the rows outside the band (NULL: found by
// findValidRows). The first argument is not used. 0x80000001 for a missing
// image, an odd or zero width, or a band that does not fit the image (x1
// outside 0 to W, an upper band whose edge row lies below the image);
// 0x80000010 for other formats; 0x80000004 when the scratch cannot be had;
// all of these before anything is written. A failing job ends the fill with
// its status; rows already written stay written.
kel_com_Status kel_vc_Finish_fillBordersSmear(void* unused, kel_com_TaskScheduler* scheduler, kel_com_MemCtx* memctx,
                                              const kel_com_Rect* rows, kel_com_Image* image);

// One band of the smear fill; the luma sums double as the column
// accumulators of the vertical blur.
typedef struct kel_vc_BorderSmearJob {
  kel_com_Image* image;
  kel_com_Rect rows;    // the valid band
  int32_t* lumaSums;    // 3 W + 1 prefix sums of three copies of the edge row
  int32_t* chromaSums;  // 3 W + 2: U and V prefix sums interleaved
  kel_com_Image* ring;  // W x 64 luma rows saved by the vertical blur
  int32_t first;        // band rows [first, end)
  int32_t end;
  int32_t side;  // 0 above the band, 1 below it
} kel_vc_BorderSmearJob;

// The horizontal blur of one band. Worker k uses luma scratch row k and
// chroma scratch row k; there is one of each per scheduler thread.
typedef struct kel_vc_BorderBlurJob {
  kel_com_Image* dst;
  kel_com_Image* src;  // the same image: rows are copied to scratch first
  int32_t first;
  uint8_t* scratch;      // rows of W bytes: luma rows, then chroma rows
  int32_t scratchRows;   // rows of each kind
  int32_t radius;        // 31
} kel_vc_BorderBlurJob;

// The job's prefix sums over three copies of luma row edgeRow and of chroma
// row chromaRow: S[k + 1] = S[k] + row[k mod W]; C[k + 2] = C[k] + c[k mod W]
// for even k, C[k + 3] = C[k + 1] + c[(k mod W) + 1].
void kel_vc_BorderFill_prepareSums(kel_vc_BorderSmearJob* job, int32_t edgeRow, int32_t chromaRow);
// Item f - first: band row f becomes its smear of the edge row.
kel_com_Status kel_vc_BorderFill_smearRow(kel_vc_BorderSmearJob* job, int32_t item);
// Stripe a of 8: the 31-row vertical box mean of the band's luma (clamped to
// the image), in place.
kel_com_Status kel_vc_BorderFill_blurColumns(kel_vc_BorderSmearJob* job, int32_t stripe, kel_com_TaskThreadCtx* tctx);
// Row first + a: the circular 63-pixel luma mean and, on even rows, the
// circular 31-pair chroma mean, in place.
kel_com_Status kel_vc_BorderFill_blurRow(kel_vc_BorderBlurJob* job, int32_t item, kel_com_TaskThreadCtx* tctx);

// Pole fill (GPU). Repeats the band's edge rows outward, renders each pole
// that has empty rows and blends the render in: rows outside the band become
// the render, the 128 band rows next to them fade from render to image.
// fadeLength (at least 128) sets how fast they fade; the sigmas soften the
// pole view towards its edge (outer) and at its centre. The caller's EGL
// binding is current again on return.
// 0x80000001 for a missing image, an odd or zero width, a height below 2, a
// fade length below 128 or a band that does not fit; 0x80000010 for other
// formats; 0x80000004 when a working image cannot be had (all before anything
// is written). 0x80000000 when the GPU context, a pass or a read-back fails,
// or a blur or resize of the render fails: the edge rows are then repeated but
// no render reaches the image.
kel_com_Status kel_vc_Finish_fillBorders(kel_com_ThreadPool* pool, kel_com_TaskScheduler* scheduler,
                                         kel_com_MemCtx* memctx, const kel_com_Rect* rows, kel_com_Image* image,
                                         int32_t fadeLength, double sigmaOuter, double sigmaCentre);

// The view's blur: the source blurred with sigmaCentre at the centre and with
// sigmaOuter towards the edges, weighted by a Gaussian bump (128 at the
// centre). dst may be src. The second argument is not used.
kel_com_Status kel_vc_Finish_blendRadialBlur(kel_com_ThreadPool* pool, void* unused, kel_com_MemCtx* memctx,
                                             kel_com_Image* dst, kel_com_Image* src, double sigmaOuter,
                                             double sigmaCentre);
// The two-stage form: the first blend again, then a wider bump blends in the
// source blurred with half the outer sigma.
kel_com_Status kel_vc_Finish_blendRadialBlur2(kel_com_ThreadPool* pool, void* unused, kel_com_MemCtx* memctx,
                                              kel_com_Image* dst, kel_com_Image* src, double sigmaOuter,
                                              double sigmaCentre);

// n samples (pairs) from m by linear interpolation at Q15 weights, the
// sample centres aligned; samples before the first or after the last source
// sample repeat it.
void kel_vc_BorderFill_stretchRow(uint8_t* dst, int32_t n, const uint8_t* src, int32_t m);
void kel_vc_BorderFill_stretchPairs(uint8_t* dst, int32_t n, const uint8_t* src, int32_t m);

// The fade and copy jobs of one band. The render holds the pole render at the
// image's height; each worker stretches render rows into its own scratch.
typedef struct kel_vc_BorderFadeJob {
  kel_com_Image* image;
  const kel_com_Image* render;
  kel_com_Rect rows;
  int32_t fadeLength;
  uint8_t* scratch;     // per worker: W luma bytes, then W chroma bytes
  int32_t scratchRows;  // workers served
} kel_vc_BorderFadeJob;

// Item a: row y1 - a (resp. y0 + a) gets ((128 - w) render + w image + 64)
// >> 7 with w = 128 a / fadeLength, chroma on even rows.
kel_com_Status kel_vc_BorderFill_fadeBottom(kel_vc_BorderFadeJob* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_BorderFill_fadeTop(kel_vc_BorderFadeJob* job, int32_t item, kel_com_TaskThreadCtx* tctx);
// Item a: row y1 + a (resp. a) becomes the stretched render row.
kel_com_Status kel_vc_BorderFill_copyBottom(kel_vc_BorderFadeJob* job, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_BorderFill_copyTop(kel_vc_BorderFadeJob* job, int32_t item, kel_com_TaskThreadCtx* tctx);

// The factor by which a panorama W wide is reduced before it goes to the GPU:
// 1 up to 1024, else the smallest k >= 2 with W / k <= 1024.
int32_t kel_vc_BorderFill_reductionFactor(int32_t width);

// The pole view: the rotation pass of the equirectangular panorama in
// renderer image 0 into image 1 at the view's size, read back into view.
//
// Geometry (the renderer's): the panorama spans longitude -pi to pi across
// its width and latitude -pi/2 (row 0) to pi/2 down its height. View pixel
// (x, y) of a w x h view looks along d = M (u, v, 1), with
// u = ((x + 0.5) 2 / w - 1) (span / 2) (w / h), v = ((y + 0.5) 2 / h - 1) span / 2,
// and samples the panorama at longitude atan2(d.x, d.z) and latitude
// atan2(d.y, hypot(d.x, d.z)). M = rotation about x by +90 degrees (rows
// (1 0 0) (0 0 1) (0 -1 0)) looks at the bottom pole, by -90 at the top one.
// The projective pass maps the panorama's directions back through M's inverse
// onto this view, so a render at the panorama's aspect shows the pole view
// where the view reaches and is clear (luma 0) elsewhere.
kel_com_Status kel_vc_BorderFill_poleView(kel_vc_GlRenderer* renderer, kel_com_TaskScheduler* scheduler,
                                          kel_com_Image* view, const kel_vc_Transform* m, float span);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_FINISH_BORDER_FILL_H
