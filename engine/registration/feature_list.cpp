// Feature list operations: init, append, cell maximum, sort and cell split.
#include "engine/registration/feature_list.h"

#include <stddef.h>
#include <string.h>

#include "common/base/cpu.h"

namespace {

const int32_t* responseRow(const kel_com_Image* response, int32_t row) {
  return reinterpret_cast<const int32_t*>(response->plane[0] + (ptrdiff_t)row * response->stride[0]);
}

bool isInt32Image(const kel_com_Image* img) {
  return img != NULL && img->format == KEL_COM_PF_INT32 && (img->plane[0] != NULL || img->width == 0 ||
                                                            img->height == 0);
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_FeatureList_init(kel_vc_FeatureList* list, int32_t capacity, kel_com_MemCtx* ctx) {
  if (list == NULL || capacity < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  list->items = NULL;
  list->count = 0;
  list->capacity = 0;
  list->ctx = ctx;
  if (capacity > 0) {
    const size_t bytes = (size_t)capacity * sizeof(kel_vc_Feature);
    list->items = static_cast<kel_vc_Feature*>(kel_com_Mem_malloc(ctx, bytes));
    if (list->items == NULL) return KEL_COM_ERROR_NO_MEMORY;
    memset(list->items, 0, bytes);
  }
  list->capacity = capacity;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureList_destroy(kel_vc_FeatureList* list) {
  if (list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (list->items != NULL) kel_com_Mem_free(list->ctx, list->items);
  list->items = NULL;
  list->count = 0;
  list->capacity = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureList_clear(kel_vc_FeatureList* list) {
  if (list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  list->count = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureList_append(kel_vc_FeatureList* list, const kel_vc_Feature* feature) {
  if (list == NULL || feature == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (list->count >= list->capacity || list->items == NULL) return KEL_COM_ERROR_BAD_STATE;
  list->items[list->count++] = *feature;
  return (kel_com_Status)list->count;
}

kel_com_Status kel_vc_FeatureList_addCellMaximum(kel_vc_FeatureList* list, const kel_com_Rect* cell,
                                                 const kel_com_Image* response, int32_t step,
                                                 int32_t thresholdFlag, int32_t gain) {
  if (list == NULL || cell == NULL || step <= 0 || !isInt32Image(response)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Grid columns and rows of the cell, clipped to the samples that exist.
  int32_t c0 = cell->x0 / step, c1 = cell->x1 / step - 1;
  int32_t r0 = cell->y0 / step, r1 = cell->y1 / step - 1;
  if (c0 < 0) c0 = 0;
  if (r0 < 0) r0 = 0;
  if (c1 > response->width - 1) c1 = response->width - 1;
  if (r1 > response->height - 1) r1 = response->height - 1;
  if (c0 > c1 || r0 > r1) return KEL_COM_ERROR_BAD_ARGUMENT;

  int32_t best = 0, bestCol = c0, bestRow = r0;
  for (int32_t r = r0; r <= r1; ++r) {
    const int32_t* row = responseRow(response, r);
    for (int32_t c = c0; c <= c1; ++c) {
      if (row[c] >= best) {
        best = row[c];
        bestCol = c;
        bestRow = r;
      }
    }
  }
  if (best <= 0) return KEL_COM_ERROR_BAD_STATE;

  // The fourth root keeps the strength scale linear in the image contrast.
  const int32_t root = kel_com_Math_isqrt(kel_com_Math_isqrt(best));
  const int32_t b = (int32_t)((uint32_t)root * (uint32_t)gain);
  if (thresholdFlag != 0 && b <= 0x2FFFF) return KEL_COM_ERROR_BAD_STATE;
  if (list->count >= list->capacity || list->items == NULL) return KEL_COM_ERROR_BAD_STATE;

  int32_t strength = b >> 15;
  if (strength > 255) strength = 255;
  if (strength < 0) strength = 0;
  kel_vc_Feature f;
  memset(&f, 0, sizeof f);
  f.cell = *cell;
  f.x = step * bestCol;
  f.y = step * bestRow;
  f.strength = strength;
  return kel_vc_FeatureList_append(list, &f);
}

kel_com_Status kel_vc_FeatureList_sortByStrength(kel_vc_FeatureList* list, int32_t n) {
  if (list == NULL || n <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t count = list->count;
  if (count > 1) {
    kel_vc_Feature* scratch =
        static_cast<kel_vc_Feature*>(kel_com_Mem_malloc(list->ctx, (size_t)count * sizeof(kel_vc_Feature)));
    if (scratch == NULL) return KEL_COM_ERROR_NO_MEMORY;
    memcpy(scratch, list->items, (size_t)count * sizeof(kel_vc_Feature));
    // Bucket index 255 - strength puts the strongest first; strengths are
    // clamped into 0..255 so that an item written by hand cannot index outside.
    int32_t next[256];
    memset(next, 0, sizeof next);
    for (int32_t i = 0; i < count; ++i) {
      int32_t s = scratch[i].strength;
      s = s < 0 ? 0 : (s > 255 ? 255 : s);
      ++next[255 - s];
    }
    int32_t sum = 0;
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t c = next[i];
      next[i] = sum;
      sum += c;
    }
    for (int32_t i = 0; i < count; ++i) {
      int32_t s = scratch[i].strength;
      s = s < 0 ? 0 : (s > 255 ? 255 : s);
      list->items[next[255 - s]++] = scratch[i];
    }
    kel_com_Mem_free(list->ctx, scratch);
  }
  if (list->count > n) list->count = n;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureList_splitCell(kel_vc_FeatureList* list, int32_t k, const kel_com_Image* response,
                                            int32_t step, int32_t gain) {
  if (list == NULL || step <= 0 || !isInt32Image(response) || k < 0 || k >= list->count)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect c = list->items[k].cell;
  if (c.x1 - c.x0 < 2 * step || c.y1 - c.y0 < 2 * step) return KEL_COM_ERROR_BAD_STATE;
  if (list->count >= list->capacity) return KEL_COM_ERROR_BAD_STATE;
  const int32_t mx = (c.x0 + c.x1) >> 1, my = (c.y0 + c.y1) >> 1;
  const kel_com_Rect quads[4] = {{c.x0, c.y0, mx, my}, {mx, c.y0, c.x1, my}, {c.x0, my, mx, c.y1}, {mx, my, c.x1, c.y1}};
  for (int q = 0; q < 4; ++q) kel_vc_FeatureList_addCellMaximum(list, &quads[q], response, step, 1, gain);
  list->items[k] = list->items[list->count - 1];
  --list->count;
  return KEL_COM_OK;
}

}  // extern "C"
