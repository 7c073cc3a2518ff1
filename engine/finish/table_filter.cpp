// The bridge from output finishing to the still merger's table post-filter:
// a view of the rectangle, a flat weight map and the fixed parameter record.
#include "engine/finish/table_filter.h"

#include <string.h>

#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"

namespace {

bool isSemiPlanar420(int32_t format) {
  return format == KEL_COM_PF_YUV420_SEMIPLANAR || format == KEL_COM_PF_YVU420_SEMIPLANAR;
}

}  // namespace

extern "C" {

void kel_vc_Finish_tableFilterParams(kel_vc_PostFilterParams* p, int32_t level, double strength) {
  memset(p, 0, sizeof(*p));
  p->impulseGain = 0;
  p->lumaPasses = 1;
  p->chromaPasses = 1;
  for (int i = 0; i < KEL_VC_POST_FILTER_MAX_PASSES; ++i) {
    p->lumaRadius[i] = 7;
    p->chromaRadius[i] = 10;
    p->lumaSamples[i] = 16;
    p->chromaSamples[i] = 16;
    p->chromaCentreWeight[i] = 16;
    p->lumaCentreWeight[i] = 16;
    p->lumaThreshold[i] = strength / 5.0;
    p->chromaThreshold[i] = 5.0;
    p->lumaBlendBase[i] = 32;
  }
  // Signed: a negative level is a negative detail strength, not a huge one.
  p->detailStrength = level / 2;
  p->detailSigmaFine = 0.1;
  p->detailSigmaCoarse = 0.6;
  p->detailCoring = 0.0;
  p->chromaGain = 1024;
}

kel_com_Status kel_vc_Finish_tableFilter(kel_com_ThreadPool* pool, kel_com_TaskScheduler* scheduler,
                                         kel_com_MemCtx* memCtx, const kel_com_Rect* rect, kel_com_Image* image,
                                         int32_t level, double strength) {
  if (rect == NULL || image == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect r = *rect;
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return KEL_COM_OK;
  if (!isSemiPlanar420(image->format)) return KEL_COM_ERROR_UNSUPPORTED;
  if (image->plane[0] == NULL || image->plane[1] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (r.x0 < 0 || r.y0 < 0 || r.x1 > image->width || r.y1 > image->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  // An odd corner or size would start the chroma view half a pair off the
  // luma view, and the guide would reach a chroma row the view lacks.
  if (((r.x0 | r.y0 | r.x1 | r.y1) & 1) != 0) return KEL_COM_ERROR_BAD_ARGUMENT;

  kel_vc_PostFilterParams params;
  kel_vc_Finish_tableFilterParams(&params, level, strength);
  const int32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
  kel_com_Image view, map;
  kel_com_Image_init(&view, memCtx);
  kel_com_Image_init(&map, memCtx);
  kel_com_Status st = kel_com_Image_viewRect(&view, image, r.x0, r.y0, w, h);
  if (st == KEL_COM_OK) {
    kel_vc_PostFilter filter;
    kel_vc_PostFilter_init(&filter, memCtx);
    filter.pool = pool;
    kel_vc_PostFilter_setScheduler(&filter, scheduler);
    st = kel_com_Image_create(&map, (w >> 3) + 1, (h >> 3) + 1, NULL, KEL_COM_PF_UINT8);
    if (st == KEL_COM_OK) {
      kel_com_ImageOps ops;
      kel_com_ImageOps_init(&ops, memCtx);
      st = kel_com_ImageOps_fill(&ops, &map, 16);
    }
    if (st == KEL_COM_OK) st = kel_vc_PostFilter_run(&filter, &view, &view, &map, &params);
  }
  kel_com_Image_destroy(&map);
  kel_com_Image_destroy(&view);
  return st;
}

}  // extern "C"
