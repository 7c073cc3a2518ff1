// The remap of a whole image through the lens model, in 32 x 32 cells of the
// mesh cell warp.
#include "engine/render/lens_remap.h"

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/base/task.h"
#include "engine/render/cell_warp.h"
#include "engine/render/row_jobs.h"
#include "engine/render/sample_kernels.h"

using namespace kel_vc_render;

namespace {

constexpr int32_t kCell = 32;

// What every band of a remap shares.
struct RemapArgs {
  const kel_vc_LensModel* model;
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t dstHalfX, dstHalfY, srcHalfX, srcHalfY;
  float v;       // 1 / destination half diagonal
  float u;       // the smallest of the corner factors
  double ratio;  // source half diagonal / destination half diagonal
};

// One corner of a cell: its destination position and where it lies in the
// source, both in 1/4096 pixel.
void remapCorner(const RemapArgs& a, int32_t X, int32_t Y, int32_t* dstX, int32_t* dstY, int32_t* srcX,
                 int32_t* srcY) {
  const int32_t dx = X - a.dstHalfX, dy = Y - a.dstHalfY;
  const double rho = kel_com_Math_hypot(dx, dy) * a.v * a.u;
  const float M = kel_vc_LensModel_distortFactor(a.model, static_cast<float>(rho));
  const float N = static_cast<float>(static_cast<double>(a.u * M) * a.ratio);
  *dstX = X << 12;
  *dstY = Y << 12;
  *srcX = kel_com_Arm_floatToInt32((N * static_cast<float>(dx) + static_cast<float>(a.srcHalfX)) * 4096.0f);
  *srcY = kel_com_Arm_floatToInt32((N * static_cast<float>(dy) + static_cast<float>(a.srcHalfY)) * 4096.0f);
}

// Band `band` of 32 destination rows, cell by cell.
kel_com_Status remapBand(void* arg, int32_t band, kel_com_TaskThreadCtx*) {
  const RemapArgs& a = *static_cast<const RemapArgs*>(arg);
  const int32_t W = a.dst->width, H = a.dst->height;
  for (int32_t x0 = 0; x0 < W; x0 += kCell) {
    kel_vc_CornerQuad dX, dY, sX, sY;
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t X = x0 + kCell * (i % 2) < W ? x0 + kCell * (i % 2) : W;
      const int64_t y = static_cast<int64_t>(kCell) * (band + i / 2);
      const int32_t Y = y < H ? static_cast<int32_t>(y) : H;
      remapCorner(a, X, Y, &dX.c[i], &dY.c[i], &sX.c[i], &sY.c[i]);
    }
    // A cell whose source quad folds over (or collapses) keeps what it held.
    if (!(sX.c[0] < sX.c[1] && sX.c[2] < sX.c[3] && sY.c[0] < sY.c[2] && sY.c[1] < sY.c[3])) continue;
    kel_vc_ImageOps_warpMeshCell(a.dst, &dX, &dY, a.src, &sX, &sY);
  }
  return KEL_COM_OK;
}

bool usable(const kel_com_Image* img) {
  return img != nullptr && img->plane[0] != nullptr && img->width > 0 && img->height > 0;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_LensModel_remapImage(kel_vc_LensModel* model, kel_com_Image* dst, const kel_com_Image* src) {
  if (model == nullptr || !usable(dst) || !usable(src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The cell warp's formats; checked here so that a refusal is not lost in
  // the bands, which cannot report one.
  const bool semi = isSemiPlanar420(src->format);
  if (!(src->format == KEL_COM_PF_UINT8 || semi) || (semi && !isSemiPlanar420(dst->format)))
    return KEL_COM_ERROR_UNSUPPORTED;

  kel_com_Image copy;
  kel_com_Image_init(&copy, model->ctx);
  const kel_com_Image* from = src;
  if (dst == src || dst->plane[0] == src->plane[0]) {
    const kel_com_Status st = kel_com_Image_copy(&copy, src);
    if (st != KEL_COM_OK) {
      kel_com_Image_destroy(&copy);
      return st;
    }
    from = &copy;
  }

  RemapArgs a;
  a.model = model;
  a.dst = dst;
  a.src = from;
  a.dstHalfX = dst->width / 2;
  a.dstHalfY = dst->height / 2;
  a.srcHalfX = src->width / 2;
  a.srcHalfY = src->height / 2;
  const double g = kel_com_Math_hypot(a.dstHalfX, a.dstHalfY);
  const double h = kel_com_Math_hypot(a.srcHalfX, a.srcHalfY);
  a.v = static_cast<float>(1 / g);
  // The smallest factor at the corners keeps the corrected image inside the
  // source.
  float u = kel_vc_LensModel_evaluate(model, 1.0f);
  const float fx = kel_vc_LensModel_evaluate(model, static_cast<float>(a.dstHalfX) * a.v);
  const float fy = kel_vc_LensModel_evaluate(model, static_cast<float>(a.dstHalfY) * a.v);
  if (fx < u) u = fx;
  if (fy < u) u = fy;
  a.u = u;
  a.ratio = h / g;

  const int32_t bands = dst->height / kCell + (dst->height % kCell != 0 ? 1 : 0);
  const kel_com_Status st = kel_com_Task_parallelFor(model->scheduler, rowJob<remapBand>(), &a, bands);
  kel_com_Image_destroy(&copy);
  return st;
}

}  // extern "C"
