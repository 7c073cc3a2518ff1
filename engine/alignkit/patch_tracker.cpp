// Patch templates, template sets and the spiral patch tracker.
#include "engine/alignkit/patch_tracker.h"

#include <stddef.h>
#include <string.h>

#include "engine/alignkit/patch_cost_vec.h"

namespace {

// Extra elements added after the used part of every template and tracker buffer; setup sizes and
// zeroes each buffer including them.
constexpr int32_t kSpare = 15;

// Rounds a Q15 value to the nearest integer, halves upward: 3.5 pixels is 114688, plus 0x4000
// gives 131072, and shifting by 15 gives 4.
inline int32_t roundQ15(int32_t v) { return (int32_t)(((int64_t)v + 0x4000) >> 15); }

// Rounds 2s + 1, the side of the search square, up to a multiple of 16: s = 3 gives 22 & ~15 = 16,
// and s = 8 gives 32 & ~15 = 32, which is at least 17.
int32_t offsetStrideOf(int32_t s) { return (2 * s + 16) & ~15; }

// Nulls each pointer after freeing it. Extract and track test pixels, so they reject an emptied
// template, and a later free or destroy passes NULL.
void freeTemplate(kel_vc_PatchTemplate* t) {
  kel_com_Mem_free(t->allocator, t->pixels);
  kel_com_Mem_free(t->allocator, t->gradX);
  kel_com_Mem_free(t->allocator, t->gradY);
  t->pixels = NULL;
  t->gradX = t->gradY = NULL;
}

// Track rejects a tracker whose window is NULL, which is the state this leaves after a failed or
// rejected setup.
void freeTracker(kel_vc_PatchTracker* tr) {
  kel_com_Mem_free(tr->allocator, tr->window);
  kel_com_Mem_free(tr->allocator, tr->integral);
  kel_com_Mem_free(tr->allocator, tr->offsets);
  tr->window = NULL;
  tr->integral = NULL;
  tr->offsets = NULL;
}

inline int32_t pixelAt(const kel_com_Image* img, int32_t x, int32_t y) {
  // Clamped: a patch at the very border still reads only the image.
  x = x < 0 ? 0 : (x >= img->width ? img->width - 1 : x);
  y = y < 0 ? 0 : (y >= img->height ? img->height - 1 : y);
  // Only the first plane is read, at its row stride.
  return img->plane[0][(ptrdiff_t)y * img->stride[0] + x];
}

// Cost of the template against the P×P block at offset (dx, dy) from the window centre (D, D). The
// block's top-left corner is D + dy − p rows and D + dx − p columns in. With s = 3 and p = 2 (D =
// 5, W = 11), dx = −3 starts at column 0 and dx = +3 ends at column 10, so every offset up to the
// search radius stays inside the window.
template <int P>
int32_t costOf(const uint8_t* window, const uint8_t* templ, const int16_t* offset, const kel_vc_PatchSearch* st) {
  // A NULL table means no brightness compensation. Otherwise the entry is a Q7 offset, and (d +
  // 64) >> 7 rounds it to whole grey levels: 200 becomes 2.
  const int32_t d = offset != NULL ? *offset : 0;
  const int32_t p = P / 2, W = st->windowSize;
  const uint8_t* base = window + (ptrdiff_t)(st->D + st->dy - p) * W + (st->D + st->dx - p);
  return kel_vc_patch::patchCost(base, W, templ, P, (d + 64) >> 7);
}

// One Lucas-Kanade step at the best integer offset. Residuals weighted by the template's gradients
// are summed into b, which is multiplied by the negated inverse tensor from extract. The gradients
// and inverse are filled only by an extract with subpixel on, so track calls this only when
// refinable is set.
template <int P>
kel_com_Status refineOf(const uint8_t* window, const kel_vc_PatchTemplate* t, const kel_vc_PatchSearch* st,
                        int32_t* ddx, int32_t* ddy) {
  const int32_t p = P / 2, W = st->windowSize;
  const uint8_t* base = window + (ptrdiff_t)(st->D + st->bestY - p) * W + (st->D + st->bestX - p);
  // 64-bit sums and products: 32 bits overflow for weak texture with large errors.
  int64_t bx = 0, by = 0;
  for (int32_t v = 0; v < P; ++v) {
    for (int32_t u = 0; u < P; ++u) {
      const int32_t i = v * P + u;
      // Residual in Q7: window pixel minus template pixel, scaled by 128, minus the Q7 brightness
      // offset the search chose (zero without compensation).
      const int64_t err = 128 * ((int64_t)base[v * W + u] - t->pixels[i]) - st->bestOffset;
      bx += err * t->gradX[i];
      by += err * t->gradY[i];
    }
  }
  const int64_t i00 = (int32_t)(uint32_t)t->inv00, i01 = (int32_t)(uint32_t)t->inv01;
  const int64_t i11 = (int32_t)(uint32_t)t->inv11;
  // inv is Q24 and the residual Q7. Central-difference gradients are twice the per-pixel slope,
  // and with that factor the shift by 15 leaves a Q15 displacement, the unit of the tracked
  // position it is added to.
  const int64_t dx = (-(i00 * bx) - i01 * by) >> 15;
  const int64_t dy = (-(i01 * bx) - i11 * by) >> 15;
  // Anything of a pixel or more is out of the step's reach: reported as such.
  *ddx = dx > 0x7FFFFFFF ? 0x7FFFFFFF : (dx < -0x7FFFFFFF ? -0x7FFFFFFF : (int32_t)dx);
  *ddy = dy > 0x7FFFFFFF ? 0x7FFFFFFF : (dy < -0x7FFFFFFF ? -0x7FFFFFFF : (int32_t)dy);
  return KEL_COM_OK;
}

// Both coordinates get KEL_VC_TRACK_LOST. A later track rounds −0x20000000 to −16384, fails the
// window test and marks the item lost again, so a lost item stays lost.
void markLost(kel_vc_Feature* item) { item->reserved0[0] = item->reserved0[1] = KEL_VC_TRACK_LOST; }

}  // namespace

extern "C" {

// Fixed-size instantiations with plain C signatures, so setup can store them in the tracker's
// function pointers.
int32_t kel_vc_PatchTracker_cost5(const uint8_t* w, const uint8_t* t, const int16_t* o, const kel_vc_PatchSearch* s) {
  return costOf<5>(w, t, o, s);
}
int32_t kel_vc_PatchTracker_cost7(const uint8_t* w, const uint8_t* t, const int16_t* o, const kel_vc_PatchSearch* s) {
  return costOf<7>(w, t, o, s);
}
// (side − 1) / 2 recovers s from side = 2s + 1, so the table's row stride equals the offsetStride
// that setup computed and that track's lookup uses.
void kel_vc_PatchTracker_offsets5(int16_t* o, int32_t sum, const uint16_t* integral, int32_t W, int32_t side) {
  kel_vc_patch::offsetTable(o, offsetStrideOf((side - 1) / 2), sum, integral, W, side, 5, 2, 20968);
}
void kel_vc_PatchTracker_offsets7(int16_t* o, int32_t sum, const uint16_t* integral, int32_t W, int32_t side) {
  kel_vc_patch::offsetTable(o, offsetStrideOf((side - 1) / 2), sum, integral, W, side, 7, 1, 21392);
}
kel_com_Status kel_vc_PatchTracker_refine5(const uint8_t* w, const kel_vc_PatchTemplate* t,
                                           const kel_vc_PatchSearch* s, int32_t* ddx, int32_t* ddy) {
  return refineOf<5>(w, t, s, ddx, ddy);
}
kel_com_Status kel_vc_PatchTracker_refine7(const uint8_t* w, const kel_vc_PatchTemplate* t,
                                           const kel_vc_PatchSearch* s, int32_t* ddx, int32_t* ddy) {
  return refineOf<7>(w, t, s, ddx, ddy);
}

// Zeroes the template so the first setup's freeTemplate sees NULL pointers; setup must not be the
// first call on an uninitialized struct.
kel_com_Status kel_vc_PatchTemplate_init(kel_vc_PatchTemplate* t, kel_com_MemCtx* allocator) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(t, 0, sizeof *t);
  t->allocator = allocator;
  return KEL_COM_OK;
}

// Frees any previous buffers first, so setup can be repeated with new settings. The radius check
// comes after the free, so a rejected radius leaves the template empty. patchRadius 7 (P = 15) is
// the largest accepted, and a negative radius gives P < 1.
kel_com_Status kel_vc_PatchTemplate_setup(kel_vc_PatchTemplate* t, const kel_vc_AlignerSettings* settings) {
  if (t == NULL || settings == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeTemplate(t);
  t->settings = settings;
  const int32_t P = 2 * settings->patchRadius + 1;
  if (P < 1 || P > 15) return KEL_COM_ERROR_UNSUPPORTED;
  // For P = 5 this is 40 pixel bytes and 40 gradient entries per direction.
  const size_t n = (size_t)P * P + kSpare;
  t->pixels = (uint8_t*)kel_com_Mem_malloc(t->allocator, n);
  t->gradX = (int16_t*)kel_com_Mem_malloc(t->allocator, n * sizeof(int16_t));
  t->gradY = (int16_t*)kel_com_Mem_malloc(t->allocator, n * sizeof(int16_t));
  // Any failed allocation releases the ones that succeeded.
  if (t->pixels == NULL || t->gradX == NULL || t->gradY == NULL) {
    freeTemplate(t);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(t->pixels, 0, n);
  memset(t->gradX, 0, n * sizeof(int16_t));
  memset(t->gradY, 0, n * sizeof(int16_t));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_PatchTemplate_destroy(kel_vc_PatchTemplate* t) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeTemplate(t);
  return KEL_COM_OK;
}

// Five bytes per patch pixel: one for the pixel and two each for the two gradients. Radius 2 gives
// 25 · 5 + 203 = 328.
int32_t kel_vc_PatchTemplate_bytes(int32_t r) { return (2 * r + 1) * (2 * r + 1) * 5 + 203; }

// Requires a successful setup, since the settings and buffers read here come from it.
kel_com_Status kel_vc_PatchTemplate_extract(kel_vc_PatchTemplate* t, const kel_com_Image* image,
                                            kel_vc_Feature* item) {
  if (t == NULL || t->pixels == NULL || image == NULL || image->plane[0] == NULL || item == NULL ||
      image->width < 1 || image->height < 1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AlignerSettings* s = t->settings;
  const int32_t p = s->patchRadius, P = 2 * p + 1;
  // The patch is centred on the rounded Q15 position: x = 10.5 (344064) rounds to 11.
  const int32_t cx = roundQ15(item->x), cy = roundQ15(item->y);
  int32_t sum = 0, sgx = 0, sgy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int32_t v = 0; v < P; ++v) {
    for (int32_t u = 0; u < P; ++u) {
      const int32_t x = cx - p + u, y = cy - p + v, i = v * P + u;
      const int32_t px = pixelAt(image, x, y);
      t->pixels[i] = (uint8_t)px;
      sum += px;
      if (s->subpixel) {
        // Each central difference lies in −255..255, so it fits int16. With P at most 15, the
        // squared sums stay below 225 · 65025 ≈ 1.5e7, inside int32.
        const int32_t gx = pixelAt(image, x + 1, y) - pixelAt(image, x - 1, y);
        const int32_t gy = pixelAt(image, x, y + 1) - pixelAt(image, x, y - 1);
        t->gradX[i] = (int16_t)gx;
        t->gradY[i] = (int16_t)gy;
        sgx += gx;
        sgy += gy;
        sxx += gx * gx;
        syy += gy * gy;
        sxy += gx * gy;
      }
    }
  }
  if (s->subpixel) {
    // Track reads this pixel sum as the template sum for the brightness offsets.
    item->reserved1[0] = sum;
    // Determinant of the 2×2 structure tensor [[sxx, sxy], [sxy, syy]]; the three values below are
    // its inverse scaled by 2^24. A zero determinant (a flat patch, or gradients all parallel)
    // leaves the template unrefinable and the inverse unset.
    const int64_t det = (int64_t)syy * sxx - (int64_t)sxy * sxy;
    if (det != 0) {
      t->sumGradX = sgx;
      t->sumGradY = sgy;
      t->inv00 = (int64_t)syy * ((int64_t)1 << 24) / det;
      t->inv01 = -((int64_t)sxy * ((int64_t)1 << 24) / det);
      t->inv11 = (int64_t)sxx * ((int64_t)1 << 24) / det;
      t->refinable = 1;
    } else {
      t->refinable = 0;
    }
  } else {
    // Without subpixel, plain absolute-difference mode stores 0, since track then builds no offset
    // table.
    item->reserved1[0] = s->plainSad ? 0 : sum;
  }
  return KEL_COM_OK;
}

// Zeroing leaves templates NULL and count 0, which destroy and the first setup rely on.
kel_com_Status kel_vc_TemplateSet_init(kel_vc_TemplateSet* set, kel_com_MemCtx* allocator) {
  if (set == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(set, 0, sizeof *set);
  set->allocator = allocator;
  return KEL_COM_OK;
}

// Frees each template's buffers, then the array. On a set just initialized, only count and
// templates are reset.
kel_com_Status kel_vc_TemplateSet_destroy(kel_vc_TemplateSet* set) {
  if (set == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (set->templates != NULL) {
    for (int32_t k = 0; k < set->count; ++k) freeTemplate(&set->templates[k]);
    kel_com_Mem_free(set->allocator, set->templates);
  }
  set->templates = NULL;
  set->count = 0;
  return KEL_COM_OK;
}

// Destroys the previous templates first. At least one element is allocated, so a count of zero
// still leaves a non-NULL array. Each template is initialized and set up even after an earlier one
// fails, and the statuses are combined.
kel_com_Status kel_vc_TemplateSet_setup(kel_vc_TemplateSet* set, const kel_vc_AlignerSettings* settings) {
  if (set == NULL || settings == NULL || settings->featuresPerLevel < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_TemplateSet_destroy(set);
  set->settings = settings;
  const int32_t count = settings->featuresPerLevel;
  set->templates =
      (kel_vc_PatchTemplate*)kel_com_Mem_malloc(set->allocator, (size_t)(count > 0 ? count : 1) * sizeof(kel_vc_PatchTemplate));
  if (set->templates == NULL) return KEL_COM_ERROR_NO_MEMORY;
  memset(set->templates, 0, (size_t)(count > 0 ? count : 1) * sizeof(kel_vc_PatchTemplate));
  set->count = count;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t k = 0; k < count; ++k) {
    kel_vc_PatchTemplate_init(&set->templates[k], set->allocator);
    st |= kel_vc_PatchTemplate_setup(&set->templates[k], settings);
  }
  return st;
}

// Template k is taken from item k, for the first min(list->count, set->count) items; later items
// keep their previous template sums. Extract checks the image once per item.
kel_com_Status kel_vc_TemplateSet_extractAll(kel_vc_TemplateSet* set, const kel_com_Image* image,
                                             kel_vc_FeatureList* list) {
  if (set == NULL || list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t k = 0; k < list->count && k < set->count; ++k)
    st |= kel_vc_PatchTemplate_extract(&set->templates[k], image, &list->items[k]);
  return st;
}

// Per feature, five bytes per patch pixel plus 283, then 128 for the level, computed unsigned.
// Radius 2 with 256 features gives 408 · 256 + 128 = 104576.
int32_t kel_vc_TemplateSet_levelBytes(int32_t r, int32_t f) {
  return (int32_t)((uint32_t)((2 * r + 1) * (2 * r + 1) * 5 + 283) * (uint32_t)f + 128u);
}

// Zeroes the tracker so setup's first freeTracker sees NULL buffers.
kel_com_Status kel_vc_PatchTracker_init(kel_vc_PatchTracker* tr, kel_com_MemCtx* allocator) {
  if (tr == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(tr, 0, sizeof *tr);
  tr->allocator = allocator;
  return KEL_COM_OK;
}

// Accepts only 5×5 and 7×7 patches (patchRadius 2 or 3) and search radii 0 to 8. The buffers are
// freed before the checks, so a rejected setup leaves window NULL and track refuses to run.
kel_com_Status kel_vc_PatchTracker_setup(kel_vc_PatchTracker* tr, const kel_vc_AlignerSettings* settings) {
  if (tr == NULL || settings == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeTracker(tr);
  tr->settings = settings;
  const int32_t s = settings->searchRadius, p = settings->patchRadius;
  if (p == 2) {
    tr->cost = kel_vc_PatchTracker_cost5;
    tr->offsetTable = kel_vc_PatchTracker_offsets5;
    tr->refine = kel_vc_PatchTracker_refine5;
  } else if (p == 3) {
    tr->cost = kel_vc_PatchTracker_cost7;
    tr->offsetTable = kel_vc_PatchTracker_offsets7;
    tr->refine = kel_vc_PatchTracker_refine7;
  } else {
    return KEL_COM_ERROR_UNSUPPORTED;
  }
  if (s < 0 || s > 8) return KEL_COM_ERROR_BAD_ARGUMENT;
  // D is the distance from the window centre to its edge, so every offset up to s still fits a
  // full patch. For s = 8 and p = 3: D = 11, W = 23, Q = 32, giving a 529-byte window, a 24 × 24
  // integral image and 17 rows of 32 offsets, each plus kSpare.
  const int32_t D = s + p, W = 2 * D + 1, Q = offsetStrideOf(s);
  const size_t windowBytes = (size_t)W * W + kSpare;
  const size_t integralBytes = ((size_t)(W + 1) * (W + 1) + kSpare) * sizeof(uint16_t);
  const size_t offsetBytes = ((size_t)(2 * s + 1) * Q + kSpare) * sizeof(int16_t);
  tr->window = (uint8_t*)kel_com_Mem_malloc(tr->allocator, windowBytes);
  tr->integral = (uint16_t*)kel_com_Mem_malloc(tr->allocator, integralBytes);
  tr->offsets = (int16_t*)kel_com_Mem_malloc(tr->allocator, offsetBytes);
  if (tr->window == NULL || tr->integral == NULL || tr->offsets == NULL) {
    freeTracker(tr);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  // Track writes the integral image only from row 1 and column 1, so row 0 and column 0 keep these
  // zeros, which its sums start from.
  memset(tr->window, 0, windowBytes);
  memset(tr->integral, 0, integralBytes);
  memset(tr->offsets, 0, offsetBytes);
  // Settings is held by pointer and its radii may change, so the sizes used here are recorded for
  // track to compare.
  tr->offsetStride = Q;
  tr->bufferSearch = s;
  tr->bufferPatch = p;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_PatchTracker_destroy(kel_vc_PatchTracker* tr) {
  if (tr == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeTracker(tr);
  return KEL_COM_OK;
}

// Only the pointer is kept, so the image must stay valid while track runs. A NULL image is
// accepted and makes every track report the point lost.
kel_com_Status kel_vc_PatchTracker_bindImage(kel_vc_PatchTracker* tr, const kel_com_Image* image) {
  if (tr == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  tr->image = image;
  tr->imageWidth = image != NULL ? image->width : 0;
  tr->imageHeight = image != NULL ? image->height : 0;
  return KEL_COM_OK;
}

// Mirrors setup's buffer sizes without kSpare: the window; the offsets as int16 at the same
// 16-rounded stride; the integral as uint16; plus 203. Search radius 3 with patch radius 2 gives
// 121 + 224 + 288 + 203 = 836.
int32_t kel_vc_PatchTracker_bytes(int32_t r, int32_t p) {
  const int32_t W = 2 * (r + p) + 1;
  return W * W + 2 * (2 * r + 1) * ((2 * r + 16) & ~15) + 2 * (W + 1) * (W + 1) + 203;
}

kel_com_Status kel_vc_PatchTracker_track(kel_vc_PatchTracker* tr, const kel_vc_PatchTemplate* t,
                                         kel_vc_Feature* item) {
  if (tr == NULL || t == NULL || item == NULL || tr->window == NULL || t->pixels == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AlignerSettings* set = tr->settings;
  const int32_t s = set->searchRadius, p = set->patchRadius;
  // The buffers were sized at setup: other radii need a new setup.
  if (s != tr->bufferSearch || p != tr->bufferPatch) return KEL_COM_ERROR_BAD_STATE;
  const int32_t D = s + p, W = 2 * D + 1;
  // The search starts from the tracked position, not from x, y, rounded to whole pixels.
  const int32_t cx = roundQ15(item->reserved0[0]), cy = roundQ15(item->reserved0[1]);
  const kel_com_Image* img = tr->image;
  // A window that leaves the image would read outside it: the point is lost.
  if (img == NULL || img->plane[0] == NULL || cx - D < 0 || cy - D < 0 || cx + D >= img->width ||
      cy + D >= img->height) {
    // With width 640 and D = 5, cx from 5 to 634 passes. A lost point is not an error.
    markLost(item);
    return KEL_COM_OK;
  }
  // Copies the W × W square into the contiguous window with row stride W, the layout costOf and
  // refineOf index.
  for (int32_t r = 0; r < W; ++r)
    memcpy(tr->window + (ptrdiff_t)r * W, img->plane[0] + (ptrdiff_t)(cy - D + r) * img->stride[0] + (cx - D),
           (size_t)W);

  kel_vc_PatchSearch st;
  st.templateSum = item->reserved1[0];
  st.dx = st.dy = 0;
  st.bestX = st.bestY = 0;
  // Start value for the minimum; the first visit replaces it whenever its cost is below 2^30.
  st.bestCost = 0x40000000;
  st.bestOffset = 0;
  st.searchRadius = s;
  st.searchSide = 2 * s + 1;
  st.windowSize = W;
  st.D = D;

  // Unless plainSad is set, an integral image of the window and a table of brightness offsets, one
  // per (dx, dy), are built from the template sum before the search.
  const bool brightness = set->plainSad == 0;
  if (brightness) {
    // Entry (y + 1, x + 1) is the sum of window rows 0..y and columns 0..x, built from the left,
    // upper and upper-left entries.
    const int32_t I = W + 1;
    for (int32_t y = 0; y < W; ++y)
      for (int32_t x = 0; x < W; ++x)
        tr->integral[(y + 1) * I + x + 1] = (uint16_t)(tr->integral[(y + 1) * I + x] + tr->window[y * W + x] +
                                                       tr->integral[y * I + x + 1] - tr->integral[y * I + x]);
    tr->offsetTable(tr->offsets, st.templateSum, tr->integral, W, st.searchSide);
  }
  // Only a strictly lower cost replaces the best, so on ties the offset visited first wins: the
  // centre, then inner rings.
  auto visit = [&](int32_t dx, int32_t dy) {
    st.dx = dx;
    st.dy = dy;
    const int16_t* off = brightness ? tr->offsets + (dy + s) * tr->offsetStride + (dx + s) : NULL;
    const int32_t c = tr->cost(tr->window, t->pixels, off, &st);
    if (c < st.bestCost) {
      st.bestCost = c;
      st.bestX = dx;
      st.bestY = dy;
      st.bestOffset = off != NULL ? *off : 0;
    }
  };
  visit(0, 0);
  // Ring r visits its 8r positions once each: right side, bottom, left side, top, with each corner
  // in exactly one run. Search radius 0 visits only the centre.
  for (int32_t r = 1; r <= s; ++r) {
    for (int32_t y = -(r - 1); y <= r; ++y) visit(r, y);
    for (int32_t x = r - 1; x >= -r; --x) visit(x, r);
    for (int32_t y = r - 1; y >= -r; --y) visit(-r, y);
    for (int32_t x = -r + 1; x <= r; ++x) visit(x, -r);
    if (r >= s) break;
    // The search stops once the best offset lies strictly inside ring r, since the ring just
    // searched did not beat it. With s = 3, a best of (1, 0) after ring 1 goes on to ring 2, and
    // stops there if it is still best.
    const int32_t ax = st.bestX < 0 ? -st.bestX : st.bestX, ay = st.bestY < 0 ? -st.bestY : st.bestY;
    if (ax < r && ay < r) break;
  }
  // The integer result is written back in Q15 through an unsigned shift.
  item->reserved0[0] = (int32_t)((uint32_t)(st.bestX + cx) << 15);
  item->reserved0[1] = (int32_t)((uint32_t)(st.bestY + cy) << 15);
  // Refinement uses the same window, with the best offset and its brightness offset from the
  // search.
  if (set->subpixel && t->refinable) {
    int32_t ddx = 0, ddy = 0;
    const kel_com_Status rs = tr->refine(tr->window, t, &st, &ddx, &ddy);
    if (rs != KEL_COM_OK) return rs;
    // A step is kept only if both parts are under one pixel (0x8000 in Q15). Otherwise the item is
    // marked lost, even though the integer search succeeded.
    if (ddx > -0x8000 && ddx < 0x8000 && ddy > -0x8000 && ddy < 0x8000) {
      item->reserved0[0] += ddx;
      item->reserved0[1] += ddy;
    } else {
      markLost(item);
    }
  }
  return KEL_COM_OK;
}

}  // extern "C"
