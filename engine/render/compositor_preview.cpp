// The preview that the caller's thread paints after every frame: the frame's
// small work image drawn into the caller's preview image at the place the
// frame takes in the output, only the strip the sweep has newly reached, with
// nearest sampling and Q15 stepping, as RGBA8888 or semi-planar YUV 4:2:0.
#include "common/base/arm_semantics.h"
#include "common/base/task.h"
#include "engine/render/compositor.h"
#include "engine/render/row_jobs.h"

namespace {

using kel_vc_render::rowJob;

int32_t q15(double v) { return kel_com_Arm_doubleToInt32(v * 32768.0); }

struct PreviewArgs {
  kel_com_Image* view;
  const kel_com_Image* work;
  kel_vc_Transform map;  // view pixel to work-image position
  int32_t swapChroma;    // preview and work image differ in chroma order
  int32_t workCbFirst;   // the work image's first chroma byte is Cb
};

uint8_t clamp255(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

kel_com_Status rgbaRow(void* arg, int32_t v, kel_com_TaskThreadCtx*) {
  const PreviewArgs* a = static_cast<const PreviewArgs*>(arg);
  const double* m = a->map.m;
  const kel_com_Image* work = a->work;
  const int64_t limitX = (int64_t)work->width * 32768, limitY = (int64_t)work->height * 32768;
  const int32_t stepX = q15(m[0]), stepY = q15(m[3]);
  int64_t sx = q15(m[1] * v + m[2]), sy = q15(m[4] * v + m[5]);
  uint8_t* out = a->view->plane[0] + (ptrdiff_t)v * a->view->stride[0];
  for (int32_t u = 0; u < a->view->width; ++u, sx += stepX, sy += stepY) {
    if (sx < 0 || sy < 0 || sx >= limitX || sy >= limitY) continue;
    const int32_t x = (int32_t)(sx >> 15), y = (int32_t)(sy >> 15);
    const int32_t Y = work->plane[0][(ptrdiff_t)y * work->stride[0] + x];
    const uint8_t* pair = work->plane[1] + (ptrdiff_t)(sy >> 16) * work->stride[1] + (x & ~1);
    const int32_t cb = a->workCbFirst ? pair[0] : pair[1];
    const int32_t cr = a->workCbFirst ? pair[1] : pair[0];
    uint8_t* px = out + 4 * u;
    px[0] = clamp255(Y + ((45941 * cr - 5864064) >> 15));
    px[1] = clamp255(Y + ((4455168 - 11272 * cb - 23396 * cr) >> 15));
    px[2] = clamp255(Y + ((58065 * cb - 7415936) >> 15));
    px[3] = 255;
  }
  return KEL_COM_OK;
}

kel_com_Status semiPlanarRows(void* arg, int32_t v, kel_com_TaskThreadCtx*) {
  const PreviewArgs* a = static_cast<const PreviewArgs*>(arg);
  const double* m = a->map.m;
  const kel_com_Image* work = a->work;
  kel_com_Image* view = a->view;
  const int64_t limitX = (int64_t)work->width * 32768 - 16384, limitY = (int64_t)work->height * 32768 - 16384;
  const int64_t stepX = 2 * (int64_t)q15(m[0]), stepY = 2 * (int64_t)q15(m[3]);
  // The four positions of the first pair: (c, r) for c = 0, 1 and r = 2v, 2v + 1.
  int64_t sx[4], sy[4];
  for (int k = 0; k < 4; ++k) {
    const int32_t c = k & 1, r = 2 * v + (k >> 1);
    sx[k] = q15(m[0] * c + m[1] * r + m[2]);
    sy[k] = q15(m[3] * c + m[4] * r + m[5]);
  }
  uint8_t* rows[2] = {view->plane[0] + (ptrdiff_t)(2 * v) * view->stride[0],
                      view->plane[0] + (ptrdiff_t)(2 * v + 1) * view->stride[0]};
  uint8_t* chroma = view->plane[1] + (ptrdiff_t)v * view->stride[1];
  for (int32_t u = 0; u < view->width; u += 2) {
    // Every one of the four positions is checked against all four edges: at
    // output rotations other than 0 the top-left and bottom-right positions
    // are not the extremes of the pair.
    bool inside = true;
    for (int k = 0; k < 4; ++k) {
      if (sx[k] < 0 || sy[k] < 0 || sx[k] >= limitX || sy[k] >= limitY) inside = false;
    }
    if (inside) {
      for (int k = 0; k < 4; ++k) {
        const int64_t y = (sy[k] + 16384) >> 15, x = (sx[k] + 16384) >> 15;
        const int32_t column = u + (k & 1);
        if (column < view->width) rows[k >> 1][column] = work->plane[0][(ptrdiff_t)y * work->stride[0] + x];
      }
      const uint8_t* pair = work->plane[1] + (ptrdiff_t)((sy[0] + 16384) >> 16) * work->stride[1] +
                            (((sx[0] + 16384) >> 15) & ~(int64_t)1);
      chroma[u] = a->swapChroma ? pair[1] : pair[0];
      chroma[u + 1] = a->swapChroma ? pair[0] : pair[1];
    }
    for (int k = 0; k < 4; ++k) {
      sx[k] += stepX;
      sy[k] += stepY;
    }
  }
  return KEL_COM_OK;
}

bool isVertical(int32_t code) { return code == 3 || code == 4; }

void setScale(kel_vc_Transform* t, double sx, double sy) {
  kel_vc_Transform_setIdentity(t);
  t->m[0] = sx;
  t->m[4] = sy;
}

void setTranslation(kel_vc_Transform* t, double x, double y) {
  kel_vc_Transform_setIdentity(t);
  t->m[2] = x;
  t->m[5] = y;
}

void fixGeometry(kel_vc_Compositor* c, int32_t w, int32_t h, const kel_com_Image* work) {
  const kel_com_Image* p = c->previewImage;
  const bool upright = c->outputRotation == 0 || c->outputRotation == 180;
  double previewCross, frameCross;
  if (isVertical(c->directionCode)) {
    previewCross = p->width;
    frameCross = upright ? w : h;
  } else {
    previewCross = p->height;
    frameCross = upright ? h : w;
  }
  const double sp = previewCross / frameCross;
  c->previewScale = sp;
  c->previewHalfX = sp * (upright ? w : h) * 0.5;
  c->previewHalfY = sp * (upright ? h : w) * 0.5;
  kel_vc_Transform k, n, q, t;
  setScale(&k, 1.0 / (1.001 * sp), 1.0 / (1.001 * sp));
  setScale(&n, 1.0 / c->shrinkRatio, 1.0 / c->shrinkRatio);
  setTranslation(&q, 0.5 * work->width, 0.5 * work->height);
  kel_vc_Transform_multiply(&t, &c->outputRotationTransform, &k);
  kel_vc_Transform_multiply(&t, &n, &t);
  kel_vc_Transform_multiply(&c->previewTransform, &q, &t);
  c->previewGeometry = 0;
}

int32_t minInt(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t maxInt(int32_t a, int32_t b) { return a > b ? a : b; }
// A frame the motion placed far off the canvas gives a strip position far
// outside any preview. Bounding it to +-2^30 keeps the rectangle's arithmetic
// below (+1, +-4 on the last rectangle) inside int32 and changes nothing within
// reach of a preview: such a strip still paints nothing.
int32_t trunc32(double v) {
  const int32_t kFar = 1 << 30;
  return maxInt(-kFar, minInt(kel_com_Arm_doubleToInt32(v), kFar));
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Compositor_renderPreview(kel_vc_Compositor* c, int32_t frameWidth, int32_t frameHeight,
                                               const kel_com_Image* workImage, double x, double y) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (c->previewImage == nullptr || c->directionCode <= 0) return KEL_COM_ERROR_BAD_STATE;
  kel_com_Image* preview = c->previewImage;
  if (preview->width == 0 || preview->height == 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The strip's place comes from the output image, and the samples from a
  // semi-planar work image; without them there is nothing to paint from.
  if (c->outputImage == nullptr || workImage == nullptr || workImage->plane[0] == nullptr ||
      workImage->plane[1] == nullptr || frameWidth < 1 || frameHeight < 1 || preview->plane[0] == nullptr) {
    return KEL_COM_ERROR_BAD_STATE;
  }
  if (c->previewGeometry) fixGeometry(c, frameWidth, frameHeight, workImage);

  const double sp = c->previewScale;
  const double Pw = preview->width, Ph = preview->height;
  const double Ow = c->outputImage->width, Oh = c->outputImage->height;
  const int32_t code = c->directionCode;
  double px, py;
  if (isVertical(code)) {
    px = 0.5 * Pw + sp * (x - 0.5 * Ow);
    py = code == 3 ? Ph - sp * (Oh - 1 - y) : sp * y - 1;
  } else {
    py = 0.5 * Ph + sp * (y - 0.5 * Oh);
    px = code == 5 ? Pw - sp * (Ow - 1 - x) : sp * x - 1;
  }

  int32_t* last = c->previewRect;
  const int32_t X1 = minInt((trunc32(px + c->previewHalfX) + 1) & ~1, preview->width);
  const int32_t Y1 = minInt((trunc32(py + c->previewHalfY) + 1) & ~1, preview->height);
  int32_t x0, y0, x1, y1;
  if (isVertical(code)) {
    const int32_t Y0 = maxInt(trunc32(py - c->previewHalfY) & ~1, 0);
    x0 = 0;
    x1 = preview->width;
    if (last[0] < 0) {
      y0 = Y0;
      y1 = Y1;
    } else if (code == 4) {
      y0 = last[3] - 4;
      y1 = Y1;
    } else {
      y0 = Y0;
      y1 = last[1] + 4;
    }
  } else {
    const int32_t X0 = maxInt(trunc32(px - c->previewHalfX) & ~1, 0);
    y0 = 0;
    y1 = preview->height;
    if (last[0] < 0) {
      x0 = X0;
      x1 = X1;
    } else if (code == 5) {
      x0 = X0;
      x1 = last[0] + 4;
    } else {
      x0 = last[2] - 4;
      x1 = X1;
    }
  }
  last[0] = x0;
  last[1] = y0;
  last[2] = x1;
  last[3] = y1;

  kel_com_Image view;
  kel_com_Image_init(&view, c->ctx);
  if (x1 > x0 && y1 > y0 && kel_com_Image_viewRect(&view, preview, x0, y0, x1 - x0, y1 - y0) == KEL_COM_OK) {
    PreviewArgs args;
    args.view = &view;
    args.work = workImage;
    kel_vc_Transform a, b;
    setTranslation(&a, -px, -py);
    setTranslation(&b, x0, y0);
    kel_vc_Transform_multiply(&args.map, &a, &b);
    kel_vc_Transform_multiply(&args.map, &c->previewTransform, &args.map);
    args.workCbFirst = workImage->format != KEL_COM_PF_YVU420_SEMIPLANAR;
    args.swapChroma = (preview->format == KEL_COM_PF_YVU420_SEMIPLANAR) != (workImage->format == KEL_COM_PF_YVU420_SEMIPLANAR);
    if (preview->format == KEL_COM_PF_RGBA8888) {
      kel_com_Task_parallelFor(c->mainScheduler, rowJob<&rgbaRow>(), &args, view.height);
    } else if (view.plane[1] != nullptr) {
      kel_com_Task_parallelFor(c->mainScheduler, rowJob<&semiPlanarRows>(), &args, view.height / 2);
    }
  }
  kel_com_Image_destroy(&view);
  return KEL_COM_OK;
}

}  // extern "C"
