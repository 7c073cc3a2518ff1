// Descriptor matching: the record list, the brute-force mutual matcher and
// the grid matcher. Distances are sums of absolute byte differences that stop
// once they pass the search's running second best, which can then change
// neither the best nor the second best.
#include "engine/finish/descriptor_match.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"

namespace {

// Any real distance beats it; a search with no candidate keeps index -1.
constexpr int32_t kNone = 0x40000000;  // start of best and second best

// Sum of |a[k] - b[k]| over every step-th byte, given up once above limit
// (checked every 32 bytes).
template <int Step>
int32_t distance(const uint8_t* a, const uint8_t* b, int32_t limit) {
  // Step 2 compares every other byte, Step 1 all of them; the limit is only tested at the end of
  // each 32-byte chunk.
  int32_t sum = 0;
  for (int k = 0; k < KEL_VC_MATCH_DESCRIPTOR_BYTES; k += 32) {
    int32_t part = 0;
    for (int j = 0; j < 32; j += Step) {
      const int32_t v = static_cast<int32_t>(a[k + j]) - static_cast<int32_t>(b[k + j]);
      part += v < 0 ? -v : v;
    }
    sum += part;
    if (sum > limit) break;
  }
  return sum;
}

// The running best and second best of one search; the first of equal bests
// keeps its place.
struct Best {
  int32_t best = kNone, second = kNone, index = -1;
  // Strict comparisons: best 10 offered 10 again makes second 10 and keeps the first index.
  void offer(int32_t d, int32_t j) {
    if (d < best) {
      second = best;
      best = d;
      index = j;
    } else if (d < second) {
      second = d;
    }
  }
  // 100 best <= ratio second, in 64 bits: the start value 0x40000000 times
  // 100 leaves 32 bits.
  bool clear(int32_t ratio) const {
    // With ratio 90, best 45 and second 50 give 4500 <= 4500 and pass; with one candidate second
    // stays kNone and nearly any best passes.
    return index >= 0 && int64_t{100} * best <= int64_t{ratio} * second;
  }
};

bool gatesPass(const kel_vc_MatchDescriptor& a, const kel_vc_MatchDescriptor& b) {
  // Orientations may differ by at most 32 either way; the difference is taken in 64 bits.
  const int64_t dOrient = static_cast<int64_t>(a.orientation) - b.orientation;
  if (dOrient > 32 || dOrient < -32) return false;
  const double sa = a.scale, sb = b.scale;
  // Scales must lie within a factor of 2 of each other: scale 4 accepts 2 to 8.
  return !(sa * 0.5 > sb || sb * 0.5 > sa);
}

bool validList(const kel_vc_MatchDescriptorList* l) { return l != NULL && l->count >= 0 && (l->count == 0 || l->items != NULL); }

// Records of a list that take part at a percentage (clamped to 0..100).
int32_t considered(int32_t count, int32_t percent) {
  // Percent clamped, product in 64 bits: count 7 at 50 percent gives 3.
  const int64_t p = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  return static_cast<int32_t>(count * p / 100);
}

// Cells of side d over a frame, the records of a set sorted into them.
struct CellGrid {
  // counts holds records per cell, starts the exclusive running total that locates each cell's run
  // in index.
  kel_com_Image counts, starts;  // INT32 gw x gh
  int32_t* index = NULL;          // record indices cell by cell
  int32_t gw = 0, gh = 0, d = 1;
  kel_com_MemCtx* ctx;

  explicit CellGrid(kel_com_MemCtx* c) : ctx(c) {
    kel_com_Image_init(&counts, c);
    kel_com_Image_init(&starts, c);
  }
  ~CellGrid() {
    kel_com_Image_destroy(&counts);
    kel_com_Image_destroy(&starts);
    if (index != NULL) kel_com_Mem_free(ctx, index);
  }
  int32_t* countRow(int32_t r) const { return reinterpret_cast<int32_t*>(counts.plane[0] + r * counts.stride[0]); }
  int32_t* startRow(int32_t r) const { return reinterpret_cast<int32_t*>(starts.plane[0] + r * starts.stride[0]); }

  // The cell of a coordinate, records outside the frame in the nearest edge cell.
  static int32_t cellOf(int32_t v, int32_t d, int32_t n) {
    // Negative coordinates go to cell 0 and ones past the frame to the last: d 16, n 5 and v 100
    // give 6, kept at 4.
    if (v < 0) return 0;
    const int32_t c = v / d;
    return c < n - 1 ? c : n - 1;
  }

  kel_com_Status build(const kel_vc_MatchDescriptorList* set, int32_t w, int32_t h, int32_t cell) {
    d = cell;
    // The extra cell gives the coordinate w itself, or any remainder, a cell.
    gw = w / d + 1;
    gh = h / d + 1;
    kel_com_ImageOps ops;
    kel_com_ImageOps_init(&ops, ctx);
    kel_com_Status st = kel_com_Image_create(&counts, gw, gh, NULL, KEL_COM_PF_INT32);
    if (st == KEL_COM_OK) st = kel_com_Image_create(&starts, gw, gh, NULL, KEL_COM_PF_INT32);
    if (st == KEL_COM_OK) st = kel_com_ImageOps_fill(&ops, &counts, 0);
    if (st == KEL_COM_OK) st = kel_com_ImageOps_fill(&ops, &starts, 0);
    if (st != KEL_COM_OK) return st;
    if (set->count > 0) {
      index = static_cast<int32_t*>(kel_com_Mem_malloc(ctx, sizeof(int32_t) * static_cast<size_t>(set->count)));
      if (index == NULL) return KEL_COM_ERROR_NO_MEMORY;
    }
    // A counting sort: count, turn counts into starts, then place, so each cell lists its records
    // in ascending index order.
    for (int32_t i = 0; i < set->count; ++i)
      ++countRow(cellOf(set->items[i].y, d, gh))[cellOf(set->items[i].x, d, gw)];
    int32_t sum = 0;
    for (int32_t r = 0; r < gh; ++r)
      for (int32_t c = 0; c < gw; ++c) {
        startRow(r)[c] = sum;
        sum += countRow(r)[c];
        countRow(r)[c] = 0;  // counted again while placing
      }
    for (int32_t i = 0; i < set->count; ++i) {
      const int32_t r = cellOf(set->items[i].y, d, gh), c = cellOf(set->items[i].x, d, gw);
      index[startRow(r)[c] + countRow(r)[c]++] = i;
    }
    return KEL_COM_OK;
  }

  // First cell of the up to two nearest along one axis.
  int32_t firstCell(double v, int32_t n) const {
    // Half a cell is subtracted so that this cell and the next bracket v; a negative t is clamped
    // to 0 and the result to the last cell.
    const double t = (v - d / 2) / d;
    const int32_t c = kel_com_Arm_doubleToInt32(t > 0.0 ? t : 0.0);
    return c < n - 1 ? c : n - 1;
  }

  // Best and second best of a record against the cells around (x, y).
  Best search(const kel_vc_MatchDescriptor& rec, const kel_vc_MatchDescriptorList* set, double x, double y) const {
    Best b;
    const int32_t c0 = firstCell(x, gw), r0 = firstCell(y, gh);
    // Up to 2 x 2 cells; at the last column or row only one is searched.
    const int32_t c1 = c0 + 1 < gw ? c0 + 1 : gw - 1, r1 = r0 + 1 < gh ? r0 + 1 : gh - 1;
    for (int32_t r = r0; r <= r1; ++r)
      for (int32_t c = c0; c <= c1; ++c) {
        const int32_t* ids = index + startRow(r)[c];
        for (int32_t k = 0; k < countRow(r)[c]; ++k)
          b.offer(distance<2>(rec.descriptor, set->items[ids[k]].descriptor, b.second), ids[k]);
      }
    return b;
  }
};

}  // namespace

extern "C" {

kel_com_Status kel_vc_MatchDescriptorList_init(kel_vc_MatchDescriptorList* list, kel_com_MemCtx* ctx) {
  if (list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  list->items = NULL;
  list->count = 0;
  list->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MatchDescriptorList_create(kel_vc_MatchDescriptorList* list, int32_t count) {
  // A list that already has items is refused; new items are zeroed.
  if (list == NULL || count < 0 || list->items != NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (count > 0) {
    const size_t bytes = sizeof(kel_vc_MatchDescriptor) * static_cast<size_t>(count);
    void* p = kel_com_Mem_malloc(list->ctx, bytes);
    if (p == NULL) return KEL_COM_ERROR_NO_MEMORY;
    memset(p, 0, bytes);
    list->items = static_cast<kel_vc_MatchDescriptor*>(p);
  }
  list->count = count;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MatchDescriptorList_destroy(kel_vc_MatchDescriptorList* list) {
  if (list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Reset so the list can be created again.
  if (list->items != NULL) kel_com_Mem_free(list->ctx, list->items);
  list->items = NULL;
  list->count = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Matcher_matchMutual(void*, void*, kel_vc_MatchPair* pairs, int32_t* count,
                                          const kel_vc_MatchDescriptorList* first,
                                          const kel_vc_MatchDescriptorList* second, int32_t percent,
                                          const kel_vc_Transform* homography) {
  // Cleared first so any failure reports zero pairs.
  if (count != NULL) *count = 0;
  if (pairs == NULL || count == NULL || !validList(first) || !validList(second)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Only the leading percentage of each list takes part.
  const int32_t firstUsed = considered(first->count, percent), secondUsed = considered(second->count, percent);
  int32_t n = 0;
  for (int32_t i = 0; i < firstUsed; ++i) {
    const kel_vc_MatchDescriptor& a = first->items[i];
    double px = 0.0, py = 0.0;
    // With a homography, a candidate must lie within 30 pixels (900 = 30 squared) of a's mapped
    // position.
    if (homography != NULL) kel_vc_Transform_mapPoint(homography, &px, &py, a.x, a.y);
    Best fwd;
    for (int32_t j = 0; j < secondUsed; ++j) {
      const kel_vc_MatchDescriptor& b = second->items[j];
      if (homography != NULL) {
        const double dx = b.x - px, dy = b.y - py;
        if (!(dx * dx + dy * dy <= 900.0)) continue;
      }
      if (!gatesPass(a, b)) continue;
      fwd.offer(distance<2>(a.descriptor, b.descriptor, fwd.second), j);
    }
    // The forward best must be at most 0x4000 and within 90 percent of the second best.
    if (fwd.index < 0 || fwd.best > 0x4000 || !fwd.clear(90)) continue;
    const kel_vc_MatchDescriptor& b = second->items[fwd.index];
    Best rev;
    // The reverse search compares all bytes and has no position gate.
    for (int32_t j = 0; j < firstUsed; ++j) {
      const kel_vc_MatchDescriptor& c = first->items[j];
      if (!gatesPass(b, c)) continue;
      rev.offer(distance<1>(b.descriptor, c.descriptor, rev.second), j);
    }
    // Mutual: b's own best must be a, by the same ratio.
    if (rev.index != i || !rev.clear(90)) continue;
    // pairs receives at most one entry per considered first record.
    pairs[n].first = i;
    pairs[n].second = fwd.index;
    ++n;
  }
  *count = n;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Matcher_matchGrid(kel_com_MemCtx* ctx, void*, kel_vc_MatchPair* pairs, int32_t* count,
                                        const kel_vc_MatchDescriptorList* first, int32_t firstWidth,
                                        int32_t firstHeight, const kel_vc_MatchDescriptorList* second,
                                        int32_t secondWidth, int32_t secondHeight,
                                        const kel_vc_Transform* homography, int32_t d) {
  if (count != NULL) *count = 0;
  if (pairs == NULL || count == NULL || !validList(first) || !validList(second) || d < 1 || firstWidth < 0 ||
      firstHeight < 0 || secondWidth < 0 || secondHeight < 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Without a homography both frames are taken as aligned.
  kel_vc_Transform forward, inverse;
  if (homography != NULL) {
    forward = *homography;
  } else {
    kel_vc_Transform_setIdentity(&forward);
  }
  // The inverse maps second records back into the first frame for the reverse search.
  kel_com_Status st = kel_vc_Transform_invert(&inverse, &forward);
  if (st != KEL_COM_OK) return st;
  CellGrid secondGrid(ctx), firstGrid(ctx);
  st = secondGrid.build(second, secondWidth, secondHeight, d);
  if (st == KEL_COM_OK) st = firstGrid.build(first, firstWidth, firstHeight, d);
  if (st != KEL_COM_OK) return st;
  int32_t n = 0;
  // Every first record takes part; there is no percentage here.
  for (int32_t i = 0; i < first->count; ++i) {
    const kel_vc_MatchDescriptor& a = first->items[i];
    double x = 0.0, y = 0.0;
    kel_vc_Transform_mapPoint(&forward, &x, &y, a.x, a.y);
    const Best fwd = secondGrid.search(a, second, x, y);
    // Ratio 80 and no absolute limit or orientation and scale gates, unlike matchMutual.
    if (!fwd.clear(80)) continue;
    const kel_vc_MatchDescriptor& b = second->items[fwd.index];
    kel_vc_Transform_mapPoint(&inverse, &x, &y, b.x, b.y);
    const Best rev = firstGrid.search(b, first, x, y);
    if (rev.index != i || !rev.clear(80)) continue;
    pairs[n].first = i;
    pairs[n].second = fwd.index;
    ++n;
  }
  *count = n;
  return KEL_COM_OK;
}

}  // extern "C"
