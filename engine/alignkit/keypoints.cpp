// Scale pyramid, Hessian response, extremum search and gradient images of the
// sparse feature path.
#include "engine/alignkit/keypoints.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/heaps.h"
#include "common/base/math.h"
#include "common/filter/gauss7.h"
#include "common/image/bitshift.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"
#include "engine/alignkit/keypoint_rows_vec.h"

namespace {

// The stride is in bytes, so the offset is applied to the byte pointer before the cast. The
// ptrdiff_t widening keeps y × stride from being computed in 32 bits.
inline uint16_t* row16(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<uint16_t*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}
// Same addressing for the response images, whose 16-bit samples hold signed response codes.
inline int16_t* rowCode(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<int16_t*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}
inline float* rowF(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<float*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}

// The conversion to float is exact, because a decoded value has at most 10 significant bits.
inline float decodeF(int16_t code) { return (float)kel_vc_ResponseCode_decode(code); }

// Solves H d = -g by Gauss-Jordan with partial pivoting; false when singular.
bool solve3(double h[3][3], const double g[3], double d[3]) {
  // Builds the augmented matrix [H | -g]. After the loop each column is reduced to a unit column,
  // so the last column holds d.
  double a[3][4];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) a[r][c] = h[r][c];
    a[r][3] = -g[r];
  }
  for (int c = 0; c < 3; ++c) {
    int p = c;
    double best = a[c][c] < 0 ? -a[c][c] : a[c][c];
    for (int r = c + 1; r < 3; ++r) {
      double m = a[r][c] < 0 ? -a[r][c] : a[r][c];
      if (m > best) {
        best = m;
        p = r;
      }
    }
    // A largest remaining pivot under 1e-15 counts as singular.
    if (best < 1e-15) return false;
    if (p != c)
      for (int k = 0; k < 4; ++k) {
        double t = a[c][k];
        a[c][k] = a[p][k];
        a[p][k] = t;
      }
    const double piv = a[c][c];
    // Normalising the pivot row first lets it clear column c from the rows both above and below.
    // This is Gauss-Jordan, so no back substitution follows.
    for (int k = 0; k < 4; ++k) a[c][k] /= piv;
    for (int r = 0; r < 3; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int k = 0; k < 4; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 3; ++r) d[r] = a[r][3];
  return true;
}

}  // namespace

extern "C" {

// One band per started worker. A NULL pool, or one with at most one started thread, gives a single
// band.
int32_t kel_vc_Alignkit_bandCount(const kel_com_ThreadPool* pool) {
  if (pool == NULL) return 1;
  return pool->started > 1 ? pool->started : 1;
}

// Packs v into 16 bits: the sign in bit 15, a 5-bit shift e in bits 10 to 14, and the top 10 bits
// of |v| below them. For v = 5000, |v| has 13 bits, so e = 3 and the mantissa is 625, giving (3 <<
// 10) | 625 = 3697. Values under 1024 keep e = 0 and are exact.
kel_vc_ResponseCode kel_vc_ResponseCode_encode(int32_t v) {
  const uint32_t sign = v < 0 ? 1u : 0u;
  // Negating in unsigned keeps INT32_MIN valid: its magnitude is 2^31, so bits = 32 and e = 22.
  const uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  int32_t bits = 0;
  for (uint32_t m = mag; m != 0; m >>= 1) ++bits;
  const int32_t e = bits > 10 ? bits - 10 : 0;
  return (kel_vc_ResponseCode)(uint16_t)((sign << 15) | ((uint32_t)e << 10) | (mag >> e));
}

// Inverse of encode, except for the low e bits that encode dropped: 3697 decodes to 625 × 8 =
// 5000, and 5001 would also come back as 5000.
int64_t kel_vc_ResponseCode_decode(kel_vc_ResponseCode code) {
  const uint16_t c = (uint16_t)code;
  const int64_t m = c & 0x3ff;
  const int32_t e = (c >> 10) & 31;
  return ((c & 0x8000) ? -m : m) * ((int64_t)1 << e);
}

kel_com_Status kel_vc_ScalePyramid_init(kel_vc_ScalePyramid* pyr, kel_com_MemCtx* ctx) {
  if (pyr == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroing leaves octaves NULL, which clear treats as nothing to free.
  memset(pyr, 0, sizeof(*pyr));
  pyr->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ScalePyramid_clear(kel_vc_ScalePyramid* pyr) {
  if (pyr == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Destroys both images in every slot. allocate initialised all of them, including gradient
  // images that were never created.
  if (pyr->octaves != NULL) {
    for (int32_t o = 0; o < pyr->octaveCount; ++o)
      for (int s = 0; s < KEL_VC_PYRAMID_LEVEL_SLOTS; ++s) {
        kel_com_Image_destroy(&pyr->octaves[o].level[s]);
        kel_com_Image_destroy(&pyr->octaves[o].gradient[s]);
      }
    kel_com_Mem_free(pyr->ctx, pyr->octaves);
  }
  pyr->octaves = NULL;
  pyr->octaveCount = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ScalePyramid_destroy(kel_vc_ScalePyramid* pyr) { return kel_vc_ScalePyramid_clear(pyr); }

kel_com_Status kel_vc_ScalePyramid_allocate(kel_vc_ScalePyramid* pyr, int32_t w, int32_t h) {
  if (pyr == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_ScalePyramid_clear(pyr);
  int32_t n = 0;
  while (n < 31 && (w >> n) > 32 && (h >> n) > 32) ++n;
  if (n == 0) return KEL_COM_ERROR_FAILED;
  pyr->octaves = (kel_vc_ScaleOctave*)kel_com_Mem_malloc(pyr->ctx, sizeof(kel_vc_ScaleOctave) * n);
  if (pyr->octaves == NULL) return KEL_COM_ERROR_NO_MEMORY;
  memset(pyr->octaves, 0, sizeof(kel_vc_ScaleOctave) * n);
  pyr->octaveCount = n;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t o = 0; o < n; ++o)
    for (int s = 0; s < KEL_VC_PYRAMID_LEVEL_SLOTS; ++s) {
      kel_com_Image_init(&pyr->octaves[o].level[s], pyr->ctx);
      kel_com_Image_init(&pyr->octaves[o].gradient[s], pyr->ctx);
      st |= kel_com_Image_create(&pyr->octaves[o].level[s], w >> o, h >> o, NULL, KEL_COM_PF_UINT16);
    }
  // Any failed creation frees everything and is reported as out of memory, whatever the actual
  // status was.
  if (kel_com_Status_isFailure(st)) {
    kel_vc_ScalePyramid_clear(pyr);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ScalePyramid_build(kel_vc_ScalePyramid* pyr, const kel_com_Image* input) {
  if (pyr == NULL || input == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (pyr->octaveCount == 0) return KEL_COM_OK;
  kel_com_ImageOps* ops = pyr->ops;
  kel_com_Image* base = &pyr->octaves[0].level[0];
  kel_com_Status st;
  // Both paths apply the same shift of -5, so the base samples have one scale whether or not the
  // input needed resizing.
  if (input->width == base->width && input->height == base->height) {
    st = kel_com_ImageOps_shift(ops, base, input, -5);
  } else {
    kel_com_Image tmp;
    kel_com_Image_init(&tmp, pyr->ctx);
    st = kel_com_Image_create(&tmp, base->width, base->height, NULL, input->format);
    if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(ops, &tmp, input);
    if (st == KEL_COM_OK) st = kel_com_ImageOps_shift(ops, base, &tmp, -5);
    kel_com_Image_destroy(&tmp);
  }
  if (st != KEL_COM_OK) return st;
  // Each octave's base is resized from the previous octave's level 0 before any of the blurring
  // below. Moving this loop after the blur loop would change every octave but the first.
  for (int32_t o = 1; o < pyr->octaveCount; ++o) {
    st = kel_com_ImageOps_resize(ops, &pyr->octaves[o].level[0], &pyr->octaves[o - 1].level[0]);
    if (st != KEL_COM_OK) return st;
  }
  double scale[KEL_VC_PYRAMID_LEVELS];
  scale[0] = 1.0;
  // Level scales are 2^(s/3): 1, about 1.26, 1.59, 2 and so on.
  for (int s = 1; s < KEL_VC_PYRAMID_LEVELS; ++s) scale[s] = kel_com_Math_pow(2.0, s / 3.0);
  for (int32_t o = 0; o < pyr->octaveCount; ++o) {
    kel_vc_ScaleOctave* oct = &pyr->octaves[o];
    // Level 0 is blurred in place with sigma sqrt(2.96) ≈ 1.72, and the incremental chain starts
    // from it.
    st = kel_com_ImageOps_gaussian7Uint16(ops, &oct->level[0], &oct->level[0], kel_com_Math_sqrt(2.96));
    if (st != KEL_COM_OK) return st;
    oct->scale[0] = scale[0];
    for (int s = 1; s < KEL_VC_PYRAMID_LEVELS; ++s) {
      oct->scale[s] = scale[s];
      // Chosen so that scale[s-1]^2 + sigma^2 = scale[s]^2. For s = 1 it is sqrt(1.587 - 1) ≈
      // 0.77.
      const double sigma = kel_com_Math_sqrt(scale[s] * scale[s] - scale[s - 1] * scale[s - 1]);
      st = kel_com_ImageOps_gaussian7Uint16(ops, &oct->level[s], &oct->level[s - 1], sigma);
      if (st != KEL_COM_OK) return st;
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ScalePyramid_gradientBand(void* arg) {
  const kel_vc_GradientJob* job = static_cast<const kel_vc_GradientJob*>(arg);
  const kel_com_Image* lv = job->level;
  const int32_t w = lv->width;
  // A narrower level has no interior column, since the kernels read columns x - 1 and x + 1.
  if (w < 3) return KEL_COM_OK;
  for (int32_t y = job->firstRow; y < job->endRow; ++y)
    kel_vc_kp::gradientRow(rowF(job->gradient, y), row16(lv, y - 1), row16(lv, y), row16(lv, y + 1), 1, w - 1);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ScalePyramid_buildGradients(kel_vc_ScalePyramid* pyr) {
  if (pyr == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Gradients cover only the KEL_VC_PYRAMID_LEVELS levels, not every slot.
  const int32_t n = kel_vc_Alignkit_bandCount(pyr->pool);
  for (int32_t o = 0; o < pyr->octaveCount; ++o)
    for (int s = 0; s < KEL_VC_PYRAMID_LEVELS; ++s) {
      kel_vc_ScaleOctave* oct = &pyr->octaves[o];
      const int32_t w = oct->level[s].width, h = oct->level[s].height;
      kel_com_Status st = kel_com_Image_create(&oct->gradient[s], 2 * w, h, NULL, KEL_COM_PF_FLOAT);
      if (st != KEL_COM_OK) return st;
      kel_com_Status failed = KEL_COM_OK;
      for (int32_t k = 0; k < n && failed == KEL_COM_OK; ++k) {
        kel_vc_GradientJob job;
        job.pyramid = pyr;
        job.gradient = &oct->gradient[s];
        job.level = &oct->level[s];
        // Band k covers rows k h / n to (k + 1) h / n, clamped to [1, h - 1). For h = 100 and n =
        // 4 the bands are 1-25, 25-50, 50-75 and 75-99.
        job.firstRow = k * h / n > 1 ? k * h / n : 1;
        job.endRow = (k + 1) * h / n < h - 1 ? (k + 1) * h / n : h - 1;
        failed = kel_com_ThreadPool_submit(pyr->pool, kel_vc_ScalePyramid_gradientBand, &job, sizeof(job));
      }
      // Waits even after a failed submit, so no band is still writing when this returns. A submit
      // failure is reported ahead of a wait failure.
      const kel_com_Status waited = kel_com_ThreadPool_wait(pyr->pool);
      if (failed != KEL_COM_OK) return failed;
      if (waited != KEL_COM_OK) return waited;
    }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_KeypointDetector_responseBand(void* arg) {
  const kel_vc_ResponseJob* job = static_cast<const kel_vc_ResponseJob*>(arg);
  const kel_com_Image* lv = job->level;
  const int32_t w = lv->width, h = lv->height;
  // Clamps the band to a 2-pixel border, whose codes stay as the caller filled them.
  const int32_t y0 = job->y0 > 2 ? job->y0 : 2, y1 = job->y1 < h - 2 ? job->y1 : h - 2;
  const int32_t x0 = job->x0 > 2 ? job->x0 : 2, x1 = job->x1 < w - 2 ? job->x1 : w - 2;
  // k = 16 s^2, so at scale 2 the determinant is multiplied by 64 before encoding.
  const float k = 16.0f * (job->scale * job->scale);
  for (int32_t y = y0; y < y1; ++y)
    kel_vc_kp::responseRow(rowCode(job->response, y), row16(lv, y - 1), row16(lv, y), row16(lv, y + 1), x0, x1, k);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_KeypointDetector_init(kel_vc_KeypointDetector* det, kel_com_MemCtx* ctx) {
  if (det == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(det, 0, sizeof(*det));
  det->ctx = ctx;
  kel_com_ImageOps_init(&det->ownOps, ctx);
  kel_vc_ScalePyramid_init(&det->ownPyramid, ctx);
  // Default cap on the keypoints detect keeps per octave.
  det->maxPerOctave = 1024;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_KeypointDetector_destroy(kel_vc_KeypointDetector* det) {
  if (det == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_ScalePyramid_destroy(&det->ownPyramid);
  st |= kel_com_ImageOps_destroy(&det->ownOps);
  det->pyramid = NULL;
  return st;
}

kel_com_Status kel_vc_KeypointDetector_release(kel_vc_KeypointDetector* det) {
  return kel_vc_KeypointDetector_destroy(det);
}

kel_com_Status kel_vc_KeypointDetector_setup(kel_vc_KeypointDetector* det, int32_t width, int32_t height) {
  if (det == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Rebuilds the owned pyramid for the new size. setupWidth, stored below, is the reference detect
  // uses to convert keypoint scales.
  kel_vc_ScalePyramid_destroy(&det->ownPyramid);
  kel_vc_ScalePyramid_init(&det->ownPyramid, det->ctx);
  // Keeps ops the caller supplied. Only when none is set are the owned ops prepared and used.
  if (det->ops == NULL) {
    kel_com_ImageOps_prepare(&det->ownOps);
    det->ops = &det->ownOps;
  }
  det->ownPyramid.ops = det->ops;
  // The pool is copied into the pyramid only here, so a pool set on the detector later does not
  // reach buildGradients.
  det->ownPyramid.pool = det->pool;
  // A size too small for any octave leaves octaveCount at 0, and detect then returns an empty
  // list.
  kel_vc_ScalePyramid_allocate(&det->ownPyramid, width, height);
  det->pyramid = &det->ownPyramid;
  det->width = det->setupWidth = width;
  det->height = det->setupHeight = height;
  kel_com_ImageOps_setThreadPool(det->ops, det->pool);
  return KEL_COM_OK;
}

namespace {

struct Candidate {
  kel_vc_Keypoint kp;
};

// Scans the centre response (between below and above in scale) for extrema
// and appends the refined candidates.
void scanLevel(const kel_com_Image* below, const kel_com_Image* centre, const kel_com_Image* above,
               double centreScale, int32_t octave, int32_t level, kel_com_Array* candidates) {
  const int32_t w = centre->width, h = centre->height;
  // These row and column limits keep every neighbour read inside the region the response bands
  // write (rows 2 .. h - 3, columns 2 .. w - 3).
  for (int32_t y = 3; y <= h - 4; ++y) {
    const int16_t* rows[3][3];
    const kel_com_Image* planes[3] = {below, centre, above};
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < 3; ++r) rows[p][r] = rowCode(planes[p], y - 1 + r);
    for (int32_t x = 5; x <= w - 10; ++x) {
      const int16_t Y = rows[1][1][x];
      // A non-negative code must reach 8705. A negative code must reach 8705 in its lower 15 bits.
      bool isMax = Y >= 8705, isMin = !isMax && (Y & 0x7fff) >= 8705;
      if (!isMax && !isMin) continue;
      // Compares strictly with all 26 neighbours across three scales, on the raw int16 codes, so
      // any tie drops the point.
      for (int p = 0; p < 3 && (isMax || isMin); ++p)
        for (int r = 0; r < 3; ++r)
          for (int c = -1; c <= 1; ++c) {
            if (p == 1 && r == 1 && c == 0) continue;
            const int16_t n = rows[p][r][x + c];
            if (isMax && !(Y > n)) isMax = false;
            if (isMin && !(Y < n)) isMin = false;
          }
      if (!isMax && !isMin) continue;
      const float C = decodeF(Y);
      const float L = decodeF(rows[1][1][x - 1]), R = decodeF(rows[1][1][x + 1]);
      const float A = decodeF(rows[1][0][x]), B = decodeF(rows[1][2][x]);
      const float AL = decodeF(rows[1][0][x - 1]), AR = decodeF(rows[1][0][x + 1]);
      const float BL = decodeF(rows[1][2][x - 1]), BR = decodeF(rows[1][2][x + 1]);
      const float U = decodeF(rows[2][1][x]), D = decodeF(rows[0][1][x]);
      // Gradient and Hessian of the decoded responses by central differences in x, y and scale.
      // The offset solves H d = -g.
      const float g0 = (R - L) / 2, g1 = (B - A) / 2, g2 = (U - D) / 2;
      const float dxx = R + L - 2 * C, dyy = B + A - 2 * C, dss = U + D - 2 * C;
      const float dxy = (BR - BL - AR + AL) / 4;
      const float dxs = (decodeF(rows[2][1][x + 1]) - decodeF(rows[2][1][x - 1]) - decodeF(rows[0][1][x + 1]) +
                         decodeF(rows[0][1][x - 1])) / 4;
      const float dys = (decodeF(rows[2][2][x]) - decodeF(rows[2][0][x]) - decodeF(rows[0][2][x]) +
                         decodeF(rows[0][0][x])) / 4;
      double H[3][3] = {{dxx, dxy, dxs}, {dxy, dyy, dys}, {dxs, dys, dss}};
      const double g[3] = {g0, g1, g2};
      double d[3] = {0, 0, 0};
      // A singular Hessian keeps the candidate at its sample position.
      if (!solve3(H, g, d)) d[0] = d[1] = d[2] = 0;
      // Drops the point when any offset reaches a whole sample, or is NaN.
      if (!(d[0] < 1 && d[0] > -1 && d[1] < 1 && d[1] > -1 && d[2] < 1 && d[2] > -1)) continue;
      Candidate cand;
      // Fixed point at 32768 per pixel, clamped to [0, (w - 1) × 32768].
      int32_t px = kel_com_Arm_doubleToInt32((x + d[0]) * 32768.0);
      int32_t py = kel_com_Arm_doubleToInt32((y + d[1]) * 32768.0);
      const int32_t mx = (w - 1) * 32768, my = (h - 1) * 32768;
      cand.kp.x = px < 0 ? 0 : (px > mx ? mx : px);
      cand.kp.y = py < 0 ? 0 : (py > my ? my : py);
      // Scale is in units of 1/1024. At a level of scale ≈ 1.26 with d[2] = 0 it is 1290, and it
      // is clamped to 204 .. 131072.
      const int32_t s0 = kel_com_Arm_floatToInt32((float)centreScale * 1024.0f);
      int32_t sc = kel_com_Arm_doubleToInt32(kel_com_Math_exp2(d[2] / 3.0) * s0);
      if (sc <= 204) sc = 204;
      if (sc > 131072) sc = 131072;
      cand.kp.scale = sc;
      // The code without its sign bit. Codes never decrease as the magnitude grows, so this orders
      // like the magnitude.
      cand.kp.strength = Y & 0x7fff;
      cand.kp.octave = octave;
      cand.kp.level = level;
      kel_com_Array_pushBack(candidates, &cand);
    }
  }
}

}  // namespace

kel_com_Status kel_vc_KeypointDetector_detect(kel_vc_KeypointDetector* det, kel_com_Array* out,
                                              const kel_com_Image* input) {
  if (det == NULL || out == NULL || input == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  det->width = input->width;
  det->height = input->height;
  kel_com_Array_clear(out);
  kel_vc_ScalePyramid* pyr = det->pyramid;
  if (pyr == NULL || pyr->octaveCount == 0) return KEL_COM_OK;
  kel_vc_ScalePyramid_build(pyr, input);
  const int32_t W = det->width, Hh = det->height;
  for (int32_t o = 0; o < pyr->octaveCount; ++o) {
    kel_vc_ScaleOctave* oct = &pyr->octaves[o];
    const int32_t w = oct->level[0].width, h = oct->level[0].height;
    // Three response images rotate, with level M in resp[M % 3]. Once three exist, the middle
    // level is scanned against its neighbours, so levels 1 .. KEL_VC_PYRAMID_LEVELS - 2 yield
    // candidates.
    kel_com_Image resp[3];
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
      kel_com_Image_init(&resp[i], det->ctx);
      if (kel_com_Image_create(&resp[i], w, h, NULL, KEL_COM_PF_UINT16) != KEL_COM_OK) ok = false;
    }
    kel_com_Array cands;
    kel_com_Array_init(&cands, det->ctx, sizeof(Candidate));
    kel_com_Int64Heap heap;
    kel_com_Int64Heap_init(&heap, det->ctx);
    for (int32_t M = 0; ok && M < KEL_VC_PYRAMID_LEVELS; ++M) {
      kel_com_Image* r = &resp[M % 3];
      // The zero fill gives the 2-pixel border that the bands skip a defined value.
      kel_com_ImageOps_fill(det->ops, r, 0);
      kel_com_Status submitted = KEL_COM_OK;
      // Always four row bands, whatever the pool size.
      for (int32_t k = 0; k < 4 && submitted == KEL_COM_OK; ++k) {
        kel_vc_ResponseJob job;
        job.detector = det;
        job.x0 = 0;
        job.x1 = w;
        job.y0 = k * h / 4;
        job.y1 = (k + 1) * h / 4;
        job.response = r;
        job.level = &oct->level[M];
        job.scale = (float)oct->scale[M];
        submitted = kel_com_ThreadPool_submit(det->pool, kel_vc_KeypointDetector_responseBand, &job, sizeof(job));
      }
      // The wait must finish before scanLevel reads r, because the bands write it.
      kel_com_ThreadPool_wait(det->pool);
      if (M >= 2) scanLevel(&resp[(M - 2) % 3], &resp[(M - 1) % 3], r, oct->scale[M - 1], o, M - 1, &cands);
    }
    // The key keeps the whole candidate index so that no two candidates share one.
    const Candidate* items = static_cast<const Candidate*>(cands.items);
    for (int32_t j = 0; j < cands.size; ++j) {
      // Strength goes in the upper 32 bits, so popMax yields the strongest candidate first and,
      // among equal strengths, the later one.
      const int64_t s = items[j].kp.strength < 0x8000 ? items[j].kp.strength : 0x8000;
      kel_com_Int64Heap_push(&heap, (s << 32) | j);
    }
    for (int32_t taken = 0; taken < det->maxPerOctave && heap.count > 0; ++taken) {
      const int64_t key = kel_com_Int64Heap_popMax(&heap);
      kel_vc_Keypoint kp = items[(int32_t)(key & 0xffffffff)].kp;
      // Maps an octave pixel p to (p + 0.5) W / w - 0.5, which aligns pixel centres. For W = 640,
      // w = 80 and p = 10 this gives 83.5.
      kp.x = kel_com_Arm_doubleToInt32(((2.0 * W * kp.x / 32768.0) - w + W) / (2.0 * w) * 32768.0);
      kp.y = kel_com_Arm_doubleToInt32(((2.0 * Hh * kp.y / 32768.0) - h + Hh) / (2.0 * h) * 32768.0);
      const int64_t sw = det->setupWidth > 0 ? det->setupWidth : 1;
      // Rescales from the setup width to the input width, then doubles once per octave: 1290 at o
      // = 2 with W equal to the setup width gives 5160.
      kp.scale = (int32_t)((((int64_t)kp.scale * W) / sw) << o);
      kp.octave = o;
      kel_com_Array_pushBack(out, &kp);
    }
    for (int i = 0; i < 3; ++i) kel_com_Image_destroy(&resp[i]);
    kel_com_Int64Heap_destroy(&heap);
    kel_com_Array_destroy(&cands);
  }
  return KEL_COM_OK;
}

}  // extern "C"
