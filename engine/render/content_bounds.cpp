// Content bounds: the largest rectangle of painted 8 x 8 blocks of the output
// image, found as the largest rectangle under a histogram of column heights,
// row by row.
#include <string.h>

#include "engine/render/content_bounds.h"
#include "engine/render/row_jobs.h"

using kel_vc_render::itemCount;
using kel_vc_render::rowDispatch;

extern "C" {

kel_com_Status kel_vc_Finish_boundsMaskRow(void* args, int32_t item, kel_com_TaskThreadCtx* tctx) {
  const kel_vc_BoundsMaskArgs* a = static_cast<const kel_vc_BoundsMaskArgs*>(args);
  const kel_com_Image* L = a->luma;
  kel_com_Image* S = a->mask;
  const int32_t n = itemCount(tctx);
  const int32_t first = (int32_t)((int64_t)item * S->height / n);
  const int32_t end = (int32_t)((int64_t)(item + 1) * S->height / n);
  for (int32_t i = first; i < end; ++i) {
    const uint8_t* top = L->plane[0] + (int64_t)(8 * i) * L->stride[0];
    const uint8_t* bottom = top + (int64_t)7 * L->stride[0];
    uint8_t* out = S->plane[0] + (int64_t)i * S->stride[0];
    for (int32_t c = 0; c < S->width; ++c) {
      const int32_t x = 8 * c;
      // Only the corners are looked at; the inside of a block is not.
      out[c] = (top[x] != 0 && top[x + 7] != 0 && bottom[x] != 0 && bottom[x + 7] != 0) ? 255 : 0;
    }
  }
  return KEL_COM_OK;
}

const kel_com_TaskDesc kel_vc_Finish_boundsMaskTask = {&rowDispatch<kel_vc_Finish_boundsMaskRow>,
                                                       KEL_COM_TASK_SERIAL(kel_vc_Finish_boundsMaskRow), 1};

kel_com_Status kel_vc_Finish_findContentBounds(kel_com_MemCtx* memCtx, kel_com_TaskScheduler* scheduler,
                                               kel_com_Rect* bounds, kel_com_Image* image) {
  if (bounds == nullptr || image == nullptr || image->plane[0] == nullptr || image->width < 0 || image->height < 0) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // The luma plane as UINT8 over the image's own rows and stride (no copy), so
  // that an output with padded rows is read as it lies.
  kel_com_Image L, S;
  kel_com_Image_init(&L, memCtx);
  kel_com_Image_init(&S, memCtx);
  kel_com_ImagePlanes planes;
  memset(&planes, 0, sizeof planes);
  planes.one.plane[0] = image->plane[0];
  planes.one.stride[0] = image->stride[0];
  kel_com_Status st = kel_com_Image_configure(&L, image->width, image->height, &planes, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&S, image->width / 8, image->height / 8, nullptr, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) {
    kel_com_Image_destroy(&S);
    kel_com_Image_destroy(&L);
    return st;
  }
  const int32_t sw = S.width, sh = S.height;
  kel_vc_BoundsMaskArgs args = {&L, &S};
  if (sw > 0 && sh > 0) kel_com_Task_parallelFor(scheduler, &kel_vc_Finish_boundsMaskTask, &args, 16);

  int32_t* heights = static_cast<int32_t*>(kel_com_Mem_malloc(memCtx, sizeof(int32_t) * ((size_t)sw + 2)));
  int32_t* stack = static_cast<int32_t*>(kel_com_Mem_malloc(memCtx, sizeof(int32_t) * ((size_t)sw + 2)));
  if (heights == nullptr || stack == nullptr) {
    if (heights != nullptr) kel_com_Mem_free(memCtx, heights);
    if (stack != nullptr) kel_com_Mem_free(memCtx, stack);
    kel_com_Image_destroy(&S);
    kel_com_Image_destroy(&L);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(heights, 0, sizeof(int32_t) * ((size_t)sw + 2));

  int64_t bestArea = -1;
  kel_com_Rect best = {0, 0, 0, 0};
  for (int32_t i = 0; i < sh; ++i) {
    const uint8_t* row = S.plane[0] + (int64_t)i * S.stride[0];
    for (int32_t c = 0; c < sw; ++c) heights[c + 1] = row[c] != 0 ? heights[c + 1] + 1 : 0;
    // Sentinels 0 at both ends close every open bar by k = sw + 1.
    int32_t top = 0;
    stack[0] = 0;
    for (int32_t k = 1; k <= sw + 1; ++k) {
      while (heights[k] < heights[stack[top]]) {
        const int32_t hh = heights[stack[top]];
        --top;
        const int32_t t = stack[top];
        const int64_t area = (int64_t)hh * (k - 1 - t);
        // Cell c sits at heights[c + 1]: the bar covers cells t .. k - 2.
        if (area > bestArea) {
          bestArea = area;
          best = kel_com_Rect{t, i - hh + 1, k - 1, i + 1};
        }
      }
      stack[++top] = k;
    }
  }
  if (bestArea > 0) {
    *bounds = kel_com_Rect{best.x0 * 8, best.y0 * 8, best.x1 * 8, best.y1 * 8};
  } else {
    *bounds = kel_com_Rect{0, 0, 0, 0};
  }
  kel_com_Mem_free(memCtx, stack);
  kel_com_Mem_free(memCtx, heights);
  kel_com_Image_destroy(&S);
  kel_com_Image_destroy(&L);
  return KEL_COM_OK;
}

}  // extern "C"
