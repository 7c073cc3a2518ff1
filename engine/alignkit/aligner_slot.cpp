// The aligner's image slots: level images and feature lists, loading an
// image, the coarse translation search, tracking one level, and the newest
// image's pyramid, corners and templates as a graph of scheduler tasks.
#include <stddef.h>
#include <string.h>

#include <new>

#include "common/base/cpu.h"
#include "engine/alignkit/multi_aligner.h"
#include "engine/registration/corners.h"
#include "engine/registration/grey_image.h"

namespace {

// Values above 0x7FFFFFFF are clamped before the 32-bit integer square root, so a large 64-bit
// quotient such as 3,000,000,000 gives isqrt(2147483647) = 46340 rather than the root of a wrapped
// value.
inline int32_t isqrt32(int64_t v) { return kel_com_Math_isqrt(v > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)v); }

// Picks a square cell whose area is about w*h/capacity, at least 4 pixels wide, and a sampling
// step of 2, cellSize/4 or 8. Example: 640x480 with capacity 300 gives c = 1024, cellSize 32 and
// step 8. capacity must be positive; submit returns before calling this when it is not.
void cellPlan(int32_t w, int32_t h, int32_t capacity, int32_t* cellSize, int32_t* step) {
  const int64_t c = (int64_t)w * h / capacity;
  const int32_t q = isqrt32(c);
  *cellSize = q > 4 ? q : 4;
  *step = *cellSize < 9 ? 2 : (*cellSize < 36 ? *cellSize / 4 : 8);
}

// ---- Task bodies of the detection graph ------------------------------------

struct HalveTask {
  // Halving writes level i+1 from level i; items is the number of row bands of dst, and box
  // selects the box-filter variant.
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t items;
  int32_t box;
  // OR of every band's status, so any failing band leaves a nonzero value for detect to collect.
  std::atomic<uint32_t> status;
};

// Band i covers destination rows [i*H/items, (i+1)*H/items), so the bands tile the image with no
// gap or overlap: H = 100 with 3 items gives rows 0-33, 33-66 and 66-100.
kel_com_Status halveItem(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  HalveTask* t = static_cast<HalveTask*>(arg);
  const int32_t H = t->dst->height;
  const kel_com_Rect r = {0, (int32_t)((int64_t)i * H / t->items), t->dst->width,
                          (int32_t)((int64_t)(i + 1) * H / t->items)};
  const kel_com_Status st =
      t->box ? kel_vc_GreyImage_halveBoxRect(t->dst, t->src, &r) : kel_vc_GreyImage_halveRect(t->dst, t->src, &r);
  // fetch_or because bands of one level can run on different threads at once.
  t->status.fetch_or(st);
  return st;
}

// Joins one level's corner list to its template set; detector is the detector that filled the
// list, and its status decides whether extraction runs.
struct TemplateTask {
  kel_vc_TemplateSet* set;
  const kel_com_Image* image;
  kel_vc_FeatureList* list;
  kel_vc_CornerDetector* detector;
  std::atomic<uint32_t> status;
};

// When the level's detection failed this returns OK and extracts nothing; the failure is already
// in the detector's status, which detect collects.
kel_com_Status templateBody(void* arg, kel_com_TaskThreadCtx*) {
  TemplateTask* t = static_cast<TemplateTask*>(arg);
  if (t->detector != NULL && t->detector->status.load() != KEL_COM_OK) return KEL_COM_OK;
  for (int32_t k = 0; k < t->list->count; ++k) {
    kel_vc_Feature* f = &t->list->items[k];
    // The strength is copied into reserved1[1] before extraction.
    f->reserved1[1] = f->strength;
    // Pixel coordinates become Q15; the shift is done unsigned so it stays defined for any value.
    // track later rounds them back to whole pixels with +0x4000 >> 15.
    f->x = (int32_t)((uint32_t)f->x << 15);
    f->y = (int32_t)((uint32_t)f->y << 15);
  }
  const kel_com_Status st = kel_vc_TemplateSet_extractAll(t->set, t->image, t->list);
  t->status.fetch_or(st);
  return st;
}

}  // namespace

extern "C" {

// Batch entry for the halving task: the scheduler hands out band indices and each runs halveItem.
kel_com_Status kel_vc_AlignerSlot_halveBandBatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                                 int32_t end, uint32_t mask, int32_t* pinned) {
  return kel_com_Task_itemBatch<halveItem>(tctx, arg, next, end, mask, pinned);
}

// Batch entry for the template task, which has a single body per submission.
kel_com_Status kel_vc_TemplateSet_extractBatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                               int32_t end, uint32_t mask, int32_t* pinned) {
  return kel_com_Task_singleBatch<templateBody>(tctx, arg, next, end, mask, pinned);
}

}  // extern "C"

namespace {

// The trailing field is 1 for the two descriptors whose work is split into items (halving and
// corner response) and 0 for the single-body ones.
const kel_com_TaskDesc kHalveDesc = {kel_vc_AlignerSlot_halveBandBatch, KEL_COM_TASK_SERIAL(halveItem), 1};
const kel_com_TaskDesc kTemplateDesc = {kel_vc_TemplateSet_extractBatch, KEL_COM_TASK_SERIAL(templateBody), 0};
const kel_com_TaskDesc kPrepareDesc = {kel_com_Task_singleBatch<kel_vc_CornerDetector_prepare>,
                                       KEL_COM_TASK_SERIAL(kel_vc_CornerDetector_prepare), 0};
const kel_com_TaskDesc kResponseDesc = {kel_com_Task_itemBatch<kel_vc_CornerDetector_response>,
                                        KEL_COM_TASK_SERIAL(kel_vc_CornerDetector_response), 1};
const kel_com_TaskDesc kSelectDesc = {kel_com_Task_singleBatch<kel_vc_CornerDetector_select>,
                                      KEL_COM_TASK_SERIAL(kel_vc_CornerDetector_select), 0};

// The border is 2*patchRadius + 3, e.g. 11 for patchRadius 4; prepare rejects borders of 6 or
// less, so patchRadius must be at least 2. The response image is only initialised here; prepare
// creates it.
void detectorSetup(kel_vc_CornerDetector* d, kel_vc_FeatureList* list, const kel_com_Image* image,
                   const kel_vc_AlignerSettings* s, kel_com_MemCtx* allocator) {
  d->list = list;
  d->image = image;
  d->capacity = s->featuresPerLevel;
  d->border = 2 * s->patchRadius + 3;
  d->splitCells = s->cellSplitting;
  d->strengthScale = 0x4000;
  d->window = s->cornerWindow;
  kel_com_Image_init(&d->response, allocator);
  d->firstCol = d->firstRow = d->endCol = d->endRow = 0;
  d->cellSize = d->step = 0;
  d->responseItems = 0;
  d->status.store(KEL_COM_OK);
}

// A slot is usable only after setup has made at least one level and level 0 has pixels.
kel_com_Status levelsOf(kel_vc_AlignerSlot* slot) {
  if (slot->levelImages == NULL || slot->levelCount < 1 || slot->levelImages[0].plane[0] == NULL)
    return KEL_COM_ERROR_BAD_STATE;
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

// ---- Corner detector ----------------------------------------------------------

int32_t kel_vc_CornerDetector_levelBytes(int32_t w, int32_t h, int32_t f) {
  // Repeats cellPlan's step rule to size the response image prepare will create. Clamping q to 4
  // would not change the step, since any q below 9 gives step 2; f <= 0 also gives step 2.
  // Example: 640x480 with f = 300 gives step 8 and an 80x60 INT32 image.
  const int32_t c = f > 0 ? (int32_t)((int64_t)w * h / f) : 0;
  const int32_t q = kel_com_Math_isqrt(c);
  const int32_t step = q < 9 ? 2 : (q < 36 ? q / 4 : 8);
  return (int32_t)kel_com_PixelFormat_getSize((w - 1) / step + 1, (h - 1) / step + 1, KEL_COM_PF_INT32,
                                              KEL_COM_SIZE_TOTAL);
}

// Submits prepare, then response, then select, each depending on the previous one; prepare waits
// on the caller's deps. Handles go to firsts and last when given, otherwise they are released
// here.
kel_com_Status kel_vc_CornerDetector_submit(kel_vc_CornerDetector* d, kel_com_TaskScheduler* sched, int32_t nDeps,
                                            const kel_com_TaskHandle* deps, kel_com_TaskHandle* last,
                                            kel_com_TaskHandle* firsts) {
  if (d == NULL || d->list == NULL || d->image == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (last != NULL) *last = 0;
  if (firsts != NULL) firsts[0] = firsts[1] = 0;
  // The list is cleared first, so an image under 24 pixels on a side or a zero capacity leaves an
  // empty list, submits no task, and returns OK with zero handles.
  kel_vc_FeatureList_clear(d->list);
  const int32_t w = d->image->width, h = d->image->height;
  if (w < 24 || h < 24 || d->capacity <= 0) return KEL_COM_OK;
  cellPlan(w, h, d->capacity, &d->cellSize, &d->step);
  // About one response item per 51850 pixels, at least one: 640x480 gives 5 items.
  d->responseItems = (int32_t)((int64_t)w * h / 51850);
  if (d->responseItems < 1) d->responseItems = 1;
  kel_com_TaskHandle hp = 0, hr = 0, hs = 0;
  kel_com_Status st = kel_com_Task_submit(sched, &kPrepareDesc, d, 1, nDeps, deps, &hp);
  if (st != KEL_COM_OK) return st;
  // A zero prepare handle means no task exists to depend on, so the dependency count drops to 0.
  st = kel_com_Task_submit(sched, &kResponseDesc, d, d->responseItems, hp != 0 ? 1 : 0, &hp, &hr);
  // select is submitted only if the response task was; otherwise hs stays 0 and the failing status
  // is returned.
  if (st == KEL_COM_OK) st = kel_com_Task_submit(sched, &kSelectDesc, d, 1, hr != 0 ? 1 : 0, &hr, &hs);
  if (firsts != NULL) {
    firsts[0] = hp;
    firsts[1] = hr;
  } else {
    kel_com_Task_release(sched, hp);
    kel_com_Task_release(sched, hr);
  }
  if (last != NULL)
    *last = hs;
  else
    kel_com_Task_release(sched, hs);
  return st;
}

// A window other than 3 or 4 leaves the status untouched here; the response task is what sets the
// error.
kel_com_Status kel_vc_CornerDetector_prepare(void* arg, kel_com_TaskThreadCtx*) {
  kel_vc_CornerDetector* d = static_cast<kel_vc_CornerDetector*>(arg);
  if (d->window != 3 && d->window != 4) return KEL_COM_OK;  // the response task reports it
  kel_com_Status st = KEL_COM_OK;
  // The detector needs an 8-bit image with pixels, a border above 6 and a step set by cellPlan.
  if (d->image->format != KEL_COM_PF_UINT8 || d->image->plane[0] == NULL || d->border <= 6 || d->step <= 0) {
    st = KEL_COM_ERROR_BAD_ARGUMENT;
  } else {
    const int32_t w = d->image->width, h = d->image->height, step = d->step;
    // One INT32 response per step pixels in each direction, matching
    // kel_vc_CornerDetector_levelBytes.
    st = kel_com_Image_create(&d->response, (w - 1) / step + 1, (h - 1) / step + 1, NULL, KEL_COM_PF_INT32);
    if (st == KEL_COM_OK && d->response.plane[0] == NULL) st = KEL_COM_ERROR_NO_MEMORY;
    if (st == KEL_COM_OK) {
      // Every row is zeroed, so grid cells outside the computed band read as 0 when select scans
      // cells.
      for (int32_t r = 0; r < d->response.height; ++r)
        memset(d->response.plane[0] + (ptrdiff_t)r * d->response.stride[0], 0,
               (size_t)d->response.width * sizeof(int32_t));
      // The sampled pixels step*col lie in [b, w-b): firstCol rounds b/step up and endCol is
      // exclusive. Example: border 11 gives b = 5; with step 8, firstCol = 1 (pixel 8), and for w
      // = 640, endCol = 635/8 = 79, so the last pixel is 624.
      const int32_t b = d->border / 2;
      d->firstCol = d->firstRow = (b - 1) / step + 1;
      d->endCol = (w - b) / step;
      d->endRow = (h - b) / step;
    }
  }
  // A failure here makes the response items and select skip their work.
  d->status.fetch_or(st);
  return st;
}

// Item i of items computes the rows [firstRow + rows*i/items, firstRow + rows*(i+1)/items); e.g.
// rows = 58, items = 5 gives item 0 the 11 rows starting at firstRow.
kel_com_Status kel_vc_CornerDetector_response(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx) {
  kel_vc_CornerDetector* d = static_cast<kel_vc_CornerDetector*>(arg);
  if (d->window != 3 && d->window != 4) {
    d->status.fetch_or(KEL_COM_ERROR_BAD_ARGUMENT);
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // The window check comes before this test, so a bad window is reported even when prepare
  // returned early.
  if (d->status.load() != KEL_COM_OK) return KEL_COM_OK;
  // The item count comes from the thread context when the scheduler supplies one, otherwise from
  // the count submit used.
  const int32_t items = tctx != NULL && tctx->count > 0 ? tctx->count : d->responseItems;
  const int32_t rows = d->endRow - d->firstRow;
  if (rows <= 0 || d->endCol <= d->firstCol) return KEL_COM_OK;
  const int32_t r0 = d->firstRow + (int32_t)((int64_t)rows * item / items);
  const int32_t r1 = d->firstRow + (int32_t)((int64_t)rows * (item + 1) / items);
  for (int32_t row = r0; row < r1; ++row) {
    int32_t* out = (int32_t*)(d->response.plane[0] + (ptrdiff_t)row * d->response.stride[0]);
    for (int32_t col = d->firstCol; col < d->endCol; ++col)
      out[col] = kel_vc_Harris_responseAt(d->image, d->step * col, d->step * row, d->window);
  }
  return KEL_COM_OK;
}

// Takes the strongest response in each cellSize square, then sorts by strength against the
// capacity. With cell splitting on, it keeps splitting the cells of the existing features until
// the list is full.
kel_com_Status kel_vc_CornerDetector_select(void* arg, kel_com_TaskThreadCtx*) {
  kel_vc_CornerDetector* d = static_cast<kel_vc_CornerDetector*>(arg);
  kel_com_Status st = KEL_COM_OK;
  if (d->status.load() == KEL_COM_OK) {
    const int32_t w = d->image->width, h = d->image->height, cs = d->cellSize;
    for (int32_t y0 = 0; y0 < h; y0 += cs) {
      const int32_t y1 = y0 + cs < h ? y0 + cs : h;
      for (int32_t x0 = 0; x0 < w; x0 += cs) {
        const kel_com_Rect c = {x0, y0, x0 + cs < w ? x0 + cs : w, y1};
        // Skips cells that contain no whole grid sample; e.g. a 4-pixel-wide edge cell at x0 = 0
        // with step 8 gives 4/8 - 1 = -1 < 0.
        if (c.x1 / d->step - 1 < c.x0 / d->step || c.y1 / d->step - 1 < c.y0 / d->step) continue;
        // A full list or a cell without a corner simply adds nothing.
        kel_vc_FeatureList_addCellMaximum(d->list, &c, &d->response, d->step, 0, d->strengthScale);
      }
    }
    st = kel_vc_FeatureList_sortByStrength(d->list, d->capacity);
    if (st == KEL_COM_OK && d->splitCells) {
      // Each pass splits only the features present when the pass began, up to the capacity.
      while (d->list->count < d->capacity) {
        const int32_t e = d->list->count;
        for (int32_t i = 0; i < e && d->list->count < d->capacity; ++i)
          kel_vc_FeatureList_splitCell(d->list, i, &d->response, d->step, d->strengthScale);
        st = kel_vc_FeatureList_sortByStrength(d->list, d->capacity);
        // Stopping when a pass adds nothing ends the loop once no cell can be split further.
        if (st != KEL_COM_OK || d->list->count == e) break;
      }
    }
  }
  // The response image is released on every path, including after an earlier failure.
  st |= kel_com_Image_destroy(&d->response);
  d->status.fetch_or(st);
  return st;
}

// ---- Slot ---------------------------------------------------------------------

kel_com_Status kel_vc_AlignerSlot_init(kel_vc_AlignerSlot* slot, kel_com_MemCtx* allocator) {
  if (slot == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(slot, 0, sizeof *slot);
  slot->allocator = allocator;
  // Q15 fraction of the smaller side of the coarse image: 0x2000 is a quarter, so an 80x60 coarse
  // image searches a radius of 15.
  slot->coarseRadius = 0x2000;
  // coarseSearch compares the Q15 mean absolute difference against this; 0x40000000 is a mean of
  // 32768, above the largest per-pixel difference of 255, so on its own this default never rejects
  // a match.
  slot->coarseSadLimit = 0x40000000;
  kel_com_Status st = kel_vc_PatchTracker_init(&slot->tracker, allocator);
  st |= kel_vc_StepDownscaler_init(&slot->downscaler, allocator);
  st |= kel_vc_Transform_setIdentity(&slot->placement);
  return st;
}

// Pointers and levelCount are reset after freeing, so levelCount always describes arrays that
// still exist. The tracker is destroyed here too, and setup sets it up again.
kel_com_Status kel_vc_AlignerSlot_releaseLevels(kel_vc_AlignerSlot* slot) {
  if (slot == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  if (slot->levelImages != NULL) {
    // levelCount bounds both loops, which is why setup sets it only after both arrays exist and
    // every image is initialised.
    for (int32_t i = 0; i < slot->levelCount; ++i) st |= kel_com_Image_destroy(&slot->levelImages[i]);
    kel_com_Mem_free(slot->allocator, slot->levelImages);
  }
  if (slot->featureLists != NULL) {
    for (int32_t i = 0; i < slot->levelCount; ++i) st |= kel_vc_FeatureList_destroy(&slot->featureLists[i]);
    kel_com_Mem_free(slot->allocator, slot->featureLists);
  }
  slot->levelImages = NULL;
  slot->featureLists = NULL;
  st |= kel_vc_PatchTracker_destroy(&slot->tracker);
  slot->levelCount = 0;
  return st;
}

// Only a pointer to the settings is kept, so they must outlive the slot. slot->scheduler must
// already be set, because it is handed to the downscaler here.
kel_com_Status kel_vc_AlignerSlot_setup(kel_vc_AlignerSlot* slot, int32_t w, int32_t h,
                                        const kel_vc_AlignerSettings* settings) {
  if (slot == NULL || settings == NULL || settings->downscale < 1 || settings->levelCount < 1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  slot->settings = settings;
  kel_com_Status st = kel_vc_AlignerSlot_releaseLevels(slot);
  if (st != KEL_COM_OK) return st;
  slot->width = w;
  slot->height = h;
  slot->regionX0 = slot->regionY0 = 0;
  slot->regionX1 = w;
  slot->regionY1 = h;
  st = kel_vc_PatchTracker_setup(&slot->tracker, settings);
  if (st != KEL_COM_OK) return st;
  kel_vc_StepDownscaler_setScheduler(&slot->downscaler, slot->scheduler);
  kel_vc_StepDownscaler_setPlanEnabled(&slot->downscaler, 0);
  st = kel_vc_StepDownscaler_configure(&slot->downscaler, w, h, settings->downscale);
  if (st != KEL_COM_OK) return st;
  const int32_t L = settings->levelCount;
  slot->levelImages = (kel_com_Image*)kel_com_Mem_malloc(slot->allocator, (size_t)L * sizeof(kel_com_Image));
  slot->featureLists =
      (kel_vc_FeatureList*)kel_com_Mem_malloc(slot->allocator, (size_t)L * sizeof(kel_vc_FeatureList));
  if (slot->levelImages == NULL || slot->featureLists == NULL) {
    kel_com_Mem_free(slot->allocator, slot->levelImages);
    kel_com_Mem_free(slot->allocator, slot->featureLists);
    slot->levelImages = NULL;
    slot->featureLists = NULL;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  // The lists are zeroed so that, after a failure at some level, releaseLevels destroys every one
  // of levelCount lists from a known all-zero state.
  memset(slot->featureLists, 0, (size_t)L * sizeof(kel_vc_FeatureList));
  for (int32_t i = 0; i < L; ++i) kel_com_Image_init(&slot->levelImages[i], slot->allocator);
  slot->levelCount = L;
  // Level 0 is the input divided by downscale, and each next level is (size - 2) >> 1, never below
  // 0. Example: 640x480 with downscale 2 and 3 levels gives 320x240, 159x119 and 78x58.
  int32_t lw = w / settings->downscale, lh = h / settings->downscale;
  for (int32_t i = 0; i < L; ++i) {
    st = kel_com_Image_create(&slot->levelImages[i], lw, lh, NULL, KEL_COM_PF_UINT8);
    // A zero-sized level is allowed to have no pixel plane.
    if (st == KEL_COM_OK && lw > 0 && lh > 0 && slot->levelImages[i].plane[0] == NULL) st = KEL_COM_ERROR_NO_MEMORY;
    if (st == KEL_COM_OK) st = kel_vc_FeatureList_init(&slot->featureLists[i], settings->featuresPerLevel, slot->allocator);
    if (st != KEL_COM_OK) {
      const kel_com_Status rs = kel_vc_AlignerSlot_releaseLevels(slot);
      // Any failure while building levels tears down all of them and reports NO_MEMORY unless the
      // release itself failed.
      return rs != KEL_COM_OK ? rs : KEL_COM_ERROR_NO_MEMORY;
    }
    lw = (lw - 2) >> 1;
    lh = (lh - 2) >> 1;
    if (lw < 0) lw = 0;
    if (lh < 0) lh = 0;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AlignerSlot_destroy(kel_vc_AlignerSlot* slot) {
  if (slot == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = kel_vc_AlignerSlot_releaseLevels(slot);
  st |= kel_vc_StepDownscaler_destroy(&slot->downscaler);
  return st;
}

// Fills only level 0 by downscaling the input; the hook then gets the whole level array with the
// coarser levels not yet rebuilt.
kel_com_Status kel_vc_AlignerSlot_loadBase(kel_vc_AlignerSlot* slot, const kel_com_Image* image) {
  if (slot == NULL || image == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = levelsOf(slot);
  if (st != KEL_COM_OK) return st;
  st = kel_vc_StepDownscaler_run(&slot->downscaler, &slot->levelImages[0], image);
  if (st != KEL_COM_OK) return st;
  if (slot->settings->pyramidHook != NULL) st = slot->settings->pyramidHook(slot->settings->pyramidHookUser, slot->levelImages);
  return st;
}

kel_com_Status kel_vc_AlignerSlot_loadImage(kel_vc_AlignerSlot* slot, const kel_com_Image* image) {
  kel_com_Status st = kel_vc_AlignerSlot_loadBase(slot, image);
  if (st != KEL_COM_OK) return st;
  for (int32_t i = 1; i < slot->levelCount; ++i) {
    // Each level is halved from the one just made, so the order must run from fine to coarse.
    st = kel_vc_GreyImage_halve(&slot->levelImages[i], &slot->levelImages[i - 1]);
    if (st != KEL_COM_OK) return st;
  }
  // With the coarse search on, the coarsest level has its local mean subtracted in place;
  // coarseSearch reads that level as B.
  if (slot->settings->coarseSearch) {
    kel_com_Image* c = &slot->levelImages[slot->levelCount - 1];
    st = kel_vc_GreyImage_subtractLocalMean(c, c);
  }
  return st;
}

// Builds a task graph per level: halving i waits on halving i-1, detection of level i waits on the
// halving that made it, and template extraction waits on that level's select. It waits for all
// tasks before the shared block is freed.
kel_com_Status kel_vc_AlignerSlot_detect(kel_vc_AlignerSlot* slot, kel_vc_TemplateSet* sets) {
  if (slot == NULL || sets == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (levelsOf(slot) != KEL_COM_OK) return KEL_COM_ERROR_BAD_STATE;
  const kel_vc_AlignerSettings* s = slot->settings;
  kel_com_TaskScheduler* sched = slot->scheduler;
  const int32_t K = slot->levelCount;
  // With the coarse search on, the coarsest level gets no corners or templates; it is used only
  // for the coarse SAD match.
  const int32_t m = s->coarseSearch ? K - 1 : K;
  // Per level: a detector, a halving task and a template task, with handles.
  const size_t bytes = (size_t)K * (sizeof(kel_vc_CornerDetector) + sizeof(HalveTask) + sizeof(TemplateTask)) +
                       (size_t)K * 3 * sizeof(kel_com_TaskHandle);
  // One allocation holds K detectors, then K halving tasks, then K template tasks, then 3K task
  // handles.
  uint8_t* block = (uint8_t*)kel_com_Mem_malloc(slot->allocator, bytes);
  if (block == NULL) return KEL_COM_ERROR_NO_MEMORY;
  kel_vc_CornerDetector* det = reinterpret_cast<kel_vc_CornerDetector*>(block);
  HalveTask* halves = reinterpret_cast<HalveTask*>(block + (size_t)K * sizeof(kel_vc_CornerDetector));
  TemplateTask* templs =
      reinterpret_cast<TemplateTask*>(block + (size_t)K * (sizeof(kel_vc_CornerDetector) + sizeof(HalveTask)));
  for (int32_t i = 0; i < K; ++i) {
    // Placement new is needed because the task records hold atomics; the matching destructor calls
    // follow the waits below.
    new (&det[i]) kel_vc_CornerDetector();
    new (&halves[i]) HalveTask();
    new (&templs[i]) TemplateTask();
    detectorSetup(&det[i], &slot->featureLists[i], &slot->levelImages[i], s, slot->allocator);
  }
  kel_com_TaskHandle* hHalve = (kel_com_TaskHandle*)(block + (size_t)K * (sizeof(kel_vc_CornerDetector) +
                                                                          sizeof(HalveTask) + sizeof(TemplateTask)));
  kel_com_TaskHandle* hSelect = hHalve + K;
  kel_com_TaskHandle* hTempl = hSelect + K;
  // A zero handle means no task was submitted, and it is skipped when waiting and releasing.
  for (int32_t i = 0; i < 3 * K; ++i) hHalve[i] = 0;

  kel_com_Status st = KEL_COM_OK;
  const kel_com_Image* L0 = &slot->levelImages[0];
  for (int32_t i = 0; i < m && st == KEL_COM_OK; ++i) {
    if (i < K - 1 || !s->coarseSearch) {
      // Detection of level i, after the halving that made it.
      detectorSetup(&det[i], &slot->featureLists[i], &slot->levelImages[i], s, slot->allocator);
      const kel_com_TaskHandle dep = i > 0 ? hHalve[i - 1] : 0;
      st = kel_vc_CornerDetector_submit(&det[i], sched, dep != 0 ? 1 : 0, &dep, &hSelect[i], NULL);
      if (st != KEL_COM_OK) break;
    }
    if (i < K - 1) {
      HalveTask* h = &halves[i];
      h->dst = &slot->levelImages[i + 1];
      h->src = &slot->levelImages[i];
      // Only the first halving is split into bands, about one per 103700 level-0 pixels: 640x480
      // gives 2 and 320x240 gives 1.
      h->items = i == 0 ? (int32_t)((int64_t)L0->width * L0->height / 103700) : 1;
      if (h->items < 1) h->items = 1;
      h->box = s->boxHalving;
      h->status.store(KEL_COM_OK);
      const kel_com_TaskHandle dep = i > 0 ? hHalve[i - 1] : 0;
      st = kel_com_Task_submit(sched, &kHalveDesc, h, h->items, dep != 0 ? 1 : 0, &dep, &hHalve[i]);
      if (st != KEL_COM_OK) break;
    }
    TemplateTask* t = &templs[i];
    t->set = &sets[i];
    t->image = &slot->levelImages[i];
    t->list = &slot->featureLists[i];
    t->detector = &det[i];
    t->status.store(KEL_COM_OK);
    // A template task whose select was never submitted runs with no dependency.
    st = kel_com_Task_submit(sched, &kTemplateDesc, t, 1, hSelect[i] != 0 ? 1 : 0, &hSelect[i], &hTempl[i]);
  }
  // With the coarse search the loop above stops short of the last halving.
  for (int32_t i = m; i < K - 1 && st == KEL_COM_OK; ++i) {
    HalveTask* h = &halves[i];
    h->dst = &slot->levelImages[i + 1];
    h->src = &slot->levelImages[i];
    h->items = 1;
    h->box = s->boxHalving;
    h->status.store(KEL_COM_OK);
    const kel_com_TaskHandle dep = i > 0 ? hHalve[i - 1] : 0;
    st = kel_com_Task_submit(sched, &kHalveDesc, h, 1, dep != 0 ? 1 : 0, &dep, &hHalve[i]);
  }
  // Wait for everything submitted before any buffer is read or released.
  for (int32_t i = 0; i < 3 * K; ++i)
    if (hHalve[i] != 0) st |= kel_com_Task_wait(sched, 1, &hHalve[i]);
  // Handles are released only after every wait, so no task is released while another still depends
  // on it.
  for (int32_t i = 0; i < 3 * K; ++i)
    if (hHalve[i] != 0) st |= kel_com_Task_release(sched, hHalve[i]);
  for (int32_t i = 0; i < K; ++i) {
    // Errors from every task of every level are ORed into the returned status.
    if (i < m) st |= det[i].status.load() | templs[i].status.load();
    if (i < K - 1) st |= halves[i].status.load();
    // A detection stopped early may still hold its response image.
    if (i < m) kel_com_Image_destroy(&det[i].response);
  }
  for (int32_t i = 0; i < K; ++i) {
    det[i].~kel_vc_CornerDetector();
    halves[i].~HalveTask();
    templs[i].~TemplateTask();
  }
  kel_com_Mem_free(slot->allocator, block);
  // The mean subtraction runs after the graph, once the coarsest level has been written by its
  // halving.
  if (st == KEL_COM_OK && s->coarseSearch) {
    kel_com_Image* c = &slot->levelImages[K - 1];
    st = kel_vc_GreyImage_subtractLocalMean(c, c);
  }
  // Only a fully successful detection clears the slot's status bits.
  if (st == KEL_COM_OK) slot->status = 0;
  return st;
}

// Places C at offset (a,b) inside B and sums absolute differences over their overlap. It returns 1
// only when the overlap's mean is strictly below bestSum/bestCount; means are compared by
// cross-multiplying, so offsets with different overlap sizes compare fairly.
int32_t kel_vc_coarseSadAt(const kel_com_Image* C, const kel_com_Image* B, int32_t a, int32_t b, uint64_t bestSum,
                           uint64_t bestCount, uint64_t* sum, uint64_t* count) {
  const int32_t x0 = a < 0 ? -a : 0, x1 = C->width < B->width - a ? C->width : B->width - a;
  const int32_t y0 = b < 0 ? -b : 0, y1 = C->height < B->height - b ? C->height : B->height - b;
  *sum = 0;
  *count = x1 > x0 && y1 > y0 ? (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0) : 0;
  // An offset with no overlap never counts as a candidate.
  if (*count == 0) return 0;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* c = C->plane[0] + (ptrdiff_t)y * C->stride[0];
    const uint8_t* r = B->plane[0] + (ptrdiff_t)(y + b) * B->stride[0] + a;
    uint64_t rowSum = 0;
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t d = (int32_t)c[x] - (int32_t)r[x];
      rowSum += (uint64_t)(d < 0 ? -d : d);
    }
    *sum += rowSum;
    // 64-bit products: the 32-bit ones wrap for large coarsest levels.
    if (*sum * bestCount >= bestSum * *count) return 0;
  }
  return 1;
}

// Scales the model to the coarsest level and, if the coarse search is on, moves it by the best SAD
// offset around where the model maps C's centre. *start is the level tracking should begin at.
kel_com_Status kel_vc_AlignerSlot_coarseSearch(kel_vc_AlignerSlot* slot, const kel_com_Image* C,
                                               kel_vc_MotionModel* model, int32_t* start) {
  if (slot == NULL || C == NULL || model == NULL || start == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (levelsOf(slot) != KEL_COM_OK) return KEL_COM_ERROR_BAD_STATE;
  const int32_t K = slot->levelCount;
  slot->status = 0;
  kel_com_Status st = kel_vc_MotionModel_toCoarserLevels(model, model, K - 1);
  if (st != KEL_COM_OK) return st;
  if (!slot->settings->coarseSearch) {
    *start = K - 1;
    return KEL_COM_OK;
  }
  const kel_com_Image* B = &slot->levelImages[K - 1];
  const int32_t hw = C->width / 2, hh = C->height / 2;
  int32_t px = 0, py = 0;
  // The predicted offset (dx0,dy0) is where C's centre lands in B, minus the centre.
  st = kel_vc_MotionModel_mapPointIntAt(model, &px, &py, hw, hh, C->width, C->height);
  if (st != KEL_COM_OK) return st;
  *start = K - 2;
  // When the prediction falls outside C, the model is left at the coarsest scale without a
  // translation, and tracking still starts at K-2.
  if (px < 0 || px >= C->width || py < 0 || py >= C->height) return KEL_COM_OK;
  const int32_t R = (int32_t)(((int64_t)(C->width < C->height ? C->width : C->height) * slot->coarseRadius) >> 15);
  const int32_t dx0 = px - hw, dy0 = py - hh;
  int32_t bestX = dx0, bestY = dy0;
  // The initial best mean is 256 per pixel, above any possible mean, so the first offset with any
  // overlap replaces it.
  uint64_t bestSum = (uint64_t)C->width * C->height * 256, bestCount = (uint64_t)C->width * C->height;
  auto visit = [&](int32_t a, int32_t b) {
    uint64_t sum, count;
    if (kel_vc_coarseSadAt(C, B, dx0 + a, dy0 + b, bestSum, bestCount, &sum, &count) &&
        sum * bestCount < bestSum * count) {
      bestSum = sum;
      bestCount = count;
      bestX = dx0 + a;
      bestY = dy0 + b;
    }
  };
  visit(0, 0);
  // Each ring of radius r visits its 8r offsets once (right column, top row, left column, bottom
  // row), so r = 1 covers the 8 neighbours of the prediction.
  for (int32_t r = 1; r <= R; ++r) {
    for (int32_t y = -(r - 1); y <= r; ++y) visit(r, y);
    for (int32_t x = r - 1; x >= -r; --x) visit(x, r);
    for (int32_t y = r - 1; y >= -r; --y) visit(-r, y);
    for (int32_t x = -r + 1; x <= r; ++x) visit(x, -r);
  }
  // When the best mean, in Q15, reaches coarseSadLimit, status bit 1 is set and the model keeps no
  // translation; the call still returns OK.
  if (bestCount == 0 || (bestSum << 15) / bestCount >= (uint64_t)(uint32_t)slot->coarseSadLimit) {
    slot->status |= 1;
    return KEL_COM_OK;
  }
  // The model moves by the winning offset relative to the prediction, converted to Q15.
  return kel_vc_MotionModel_translate(model, model, (int32_t)((uint32_t)(bestX - dx0) << 15),
                                      (int32_t)((uint32_t)(bestY - dy0) << 15));
}

// Tracks level L's features against templates from sets[L]. Below the coarsest level the model is
// first rescaled one level finer, so callers must go from coarse to fine, one level per call.
kel_com_Status kel_vc_AlignerSlot_track(kel_vc_AlignerSlot* slot, kel_vc_TemplateSet* sets, kel_vc_MotionModel* model,
                                        int32_t L) {
  if (slot == NULL || sets == NULL || model == NULL || L < 0 || L >= slot->levelCount)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  if (L != slot->levelCount - 1) {
    st = kel_vc_MotionModel_toFinerLevel(model, model);
    if (st != KEL_COM_OK) return st;
  }
  const kel_com_Image* img = &slot->levelImages[L];
  kel_vc_PatchTracker_bindImage(&slot->tracker, img);
  kel_vc_FeatureList* list = &slot->featureLists[L];
  // A feature needs searchRadius + patchRadius pixels of room on every side of its prediction.
  const int32_t B = slot->settings->searchRadius + slot->settings->patchRadius;
  const int32_t lw = img->width, lh = img->height;
  kel_vc_TemplateSet* set = &sets[L];
  for (int32_t k = 0; k < list->count; ++k) {
    kel_vc_Feature* f = &list->items[k];
    int32_t ox = 0, oy = 0;
    // Q15 coordinates are rounded to the nearest pixel: x = 5.5 (180224) becomes (180224 + 16384)
    // >> 15 = 6.
    st = kel_vc_MotionModel_mapPointIntAt(model, &ox, &oy, (int32_t)(((int64_t)f->x + 0x4000) >> 15),
                                          (int32_t)(((int64_t)f->y + 0x4000) >> 15), lw, lh);
    if (st != KEL_COM_OK) return st;
    // A feature is marked lost if its prediction is too near the edge or it has no template at
    // index k.
    if (ox < B || ox >= lw - B || oy < B || oy >= lh - B || k >= set->count) {
      f->reserved0[0] = f->reserved0[1] = KEL_VC_TRACK_LOST;
      continue;
    }
    // The predicted position is stored in Q15 in reserved0 before the tracker runs; lost features
    // hold KEL_VC_TRACK_LOST there instead.
    f->reserved0[0] = (int32_t)((uint32_t)ox << 15);
    f->reserved0[1] = (int32_t)((uint32_t)oy << 15);
    st = kel_vc_PatchTracker_track(&slot->tracker, &set->templates[k], f);
    if (st != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

}  // extern "C"
