// The descriptor store: fill from a feature list, matching around a
// prediction (on the caller's thread or in 16 pool jobs), residual history,
// copies and the serialised records.
#include "engine/registration/descriptor_store.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/base/thread_pool.h"
#include "engine/registration/pool_bands.h"

namespace {

const int32_t kQ15 = 32768;
const int32_t kJobs = 16;

// x, y, matched x, matched y, score, flags and the history pairs share one
// block of 8 m int32; the records have a block of their own.
const int32_t kIntsPerFeature = 8;

kel_com_Status allocateArrays(kel_vc_DescriptorStore* s, int32_t m) {
  const size_t ints = (size_t)m * kIntsPerFeature * sizeof(int32_t);
  int32_t* block = static_cast<int32_t*>(kel_com_Mem_malloc(s->ctx, ints));
  kel_vc_DescriptorSlot* records =
      static_cast<kel_vc_DescriptorSlot*>(kel_com_Mem_malloc(s->ctx, (size_t)m * sizeof(kel_vc_DescriptorSlot)));
  if (block == NULL || records == NULL) {
    kel_com_Mem_free(s->ctx, block);
    kel_com_Mem_free(s->ctx, records);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(block, 0, ints);
  s->x = block;
  s->y = block + m;
  s->matchedX = block + 2 * m;
  s->matchedY = block + 3 * m;
  s->score = block + 4 * m;
  s->flags = block + 5 * m;
  s->history = block + 6 * m;
  s->records = records;
  return KEL_COM_OK;
}

double invHalfDiagonal(double w, double h) { return 1.0 / (0.5 * kel_com_Math_hypot(w, h)); }

bool inSearchBand(int32_t px, int32_t py, int32_t w, int32_t h) {
  return px >= 3 * kQ15 && (int64_t)px < (int64_t)(w - 3) * kQ15 && py >= 3 * kQ15 &&
         (int64_t)py < (int64_t)(h - 3) * kQ15;
}

// The predicted Q15 position of feature i in the matched image.
kel_com_Status predict(const kel_vc_DescriptorStore* s, const kel_vc_Transform* t, int32_t i, int32_t w, int32_t h,
                       int32_t* px, int32_t* py) {
  if (s->pointMapUser == NULL) return kel_vc_Transform_mapPointQ15(t, px, py, s->x[i] * kQ15, s->y[i] * kQ15);
  const double inv = invHalfDiagonal(w, h);
  double u = 0.0, v = 0.0, mu = 0.0, mv = 0.0, dx = 0.0, dy = 0.0;
  if (s->undistortFn != NULL) s->undistortFn(s->pointMapUser, &u, &v, s->x[i], s->y[i], w, h, inv);
  kel_com_Status st = kel_vc_Transform_mapPoint(t, &mu, &mv, u, v);
  if (s->distortFn != NULL) s->distortFn(s->pointMapUser, &dx, &dy, mu, mv, w, h, inv);
  *px = kel_com_Arm_doubleToInt32(dx * kQ15);
  *py = kel_com_Arm_doubleToInt32(dy * kQ15);
  return st;
}

kel_com_Status matchRange(kel_vc_DescriptorStore* s, const kel_com_Image* image, const kel_vc_Transform* t,
                          const int32_t* radii, int32_t begin, int32_t end) {
  kel_com_Status st = KEL_COM_OK;
  for (int32_t i = begin; i < end; ++i) {
    int32_t px = 0, py = 0;
    st |= predict(s, t, i, image->width, image->height, &px, &py);
    if (inSearchBand(px, py, image->width, image->height)) {
      st |= s->ops.search(&s->records[i], image, &px, &py, radii, &s->score[i]);
      s->matchedX[i] = px;
      s->matchedY[i] = py;
    } else {
      s->matchedX[i] = KEL_VC_MATCH_NOT_SEARCHED;
      s->matchedY[i] = KEL_VC_MATCH_NOT_SEARCHED;
    }
    s->flags[i] = 0;
  }
  return st;
}

struct MatchJob {
  kel_vc_DescriptorStore* store;
  const kel_com_Image* image;
  const kel_vc_Transform* prediction;
  const int32_t* radii;
  int32_t begin, end;
};

kel_com_Status matchJob(void* arg) {
  const MatchJob* j = static_cast<const MatchJob*>(arg);
  return matchRange(j->store, j->image, j->prediction, j->radii, j->begin, j->end);
}

bool isGrey(const kel_com_Image* img) {
  return img != NULL && img->format == KEL_COM_PF_UINT8 && img->plane[0] != NULL;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_DescriptorStore_init(kel_vc_DescriptorStore* store, kel_com_MemCtx* ctx) {
  if (store == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(store, 0, sizeof *store);
  store->ctx = ctx;
  store->kind = 2;
  return kel_vc_DescriptorOps_init(&store->ops, 2);
}

kel_com_Status kel_vc_DescriptorStore_release(kel_vc_DescriptorStore* store) {
  if (store == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Mem_free(store->ctx, store->x);
  kel_com_Mem_free(store->ctx, store->records);
  store->x = store->y = store->matchedX = store->matchedY = store->score = store->flags = store->history = NULL;
  store->records = NULL;
  store->count = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorStore_destroy(kel_vc_DescriptorStore* store) {
  return kel_vc_DescriptorStore_release(store);
}

int32_t kel_vc_DescriptorStore_recordBytes(int32_t kind) {
  kel_vc_DescriptorOps ops;
  if (kind < 0 || kel_vc_DescriptorOps_init(&ops, (uint32_t)kind) != KEL_COM_OK || ops.getSerializedSize == NULL)
    return 0;
  return ops.getSerializedSize();
}

kel_com_Status kel_vc_DescriptorStore_fill(kel_vc_DescriptorStore* store, const kel_vc_FeatureList* list,
                                           const kel_com_Image* image, int32_t kind) {
  if (store == NULL || list == NULL || image == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_DescriptorStore_release(store);
  kel_com_Status st = kel_vc_DescriptorOps_init(&store->ops, (uint32_t)kind);
  if (st != KEL_COM_OK) return st;
  const int32_t m = list->count;
  if (m <= 0) return KEL_COM_OK;
  if (allocateArrays(store, m) != KEL_COM_OK) return KEL_COM_ERROR_NO_MEMORY;
  store->kind = kind;
  int32_t k = 0;
  for (int32_t j = 0; j < m; ++j) {
    const kel_vc_Feature* f = &list->items[j];
    store->x[k] = f->x;
    store->y[k] = f->y;
    store->matchedX[k] = store->matchedY[k] = KEL_VC_MATCH_NOT_FOUND;
    store->score[k] = f->strength;
    if (f->x >= 4 && f->x <= image->width - 5 && f->y >= 4 && f->y <= image->height - 5 &&
        store->ops.extract(&store->records[k], image, f->x, f->y, f->strength) == KEL_COM_OK)
      ++k;
  }
  store->count = k;
  store->historyCount = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorStore_match(kel_vc_DescriptorStore* store, const kel_com_Image* image,
                                            const kel_vc_Transform* prediction, const int32_t radii[2],
                                            kel_com_ThreadPool* pool) {
  if (store == NULL || prediction == NULL || radii == NULL || !isGrey(image)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = store->count;
  const bool mapped = store->pointMapUser != NULL;
  if (kel_vc_reg::onCaller(pool, image) || n < (mapped ? 33 : 65)) return matchRange(store, image, prediction, radii, 0, n);
  kel_com_Status st = KEL_COM_OK;
  for (int32_t j = 1; j <= kJobs; ++j) {
    int32_t end = (int32_t)((int64_t)n * j / kJobs);
    if (end > n) end = n;
    const MatchJob job = {store, image, prediction, radii, (int32_t)((int64_t)n * (j - 1) / kJobs), end};
    st |= kel_vc_reg::submitOrRun(pool, matchJob, job);
  }
  st |= kel_com_ThreadPool_wait(pool);
  return st;
}

kel_com_Status kel_vc_DescriptorStore_matchThroughTable(kel_vc_DescriptorStore* store, const kel_com_Image* image,
                                                        const kel_vc_Transform* prediction, const int32_t radii[2],
                                                        int32_t, int32_t, const int32_t table[256]) {
  if (store == NULL || prediction == NULL || radii == NULL || table == NULL || !isGrey(image))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t c = 0;
  if (store->kind == 0 || store->kind == 1 || store->kind == 3)
    c = radii[0];
  else if (store->kind == 2 || store->kind == 4)
    c = radii[0] > radii[1] ? radii[0] : radii[1];
  if (c < 0) c = 0;
  const int32_t side = 2 * c + 7;
  kel_com_Image patch;
  kel_com_Image_init(&patch, store->ctx);
  kel_com_Status st = kel_com_Image_create(&patch, side, side, NULL, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK || patch.plane[0] == NULL) {
    kel_com_Image_destroy(&patch);
    return st | KEL_COM_ERROR_NO_MEMORY;
  }
  const int32_t w = image->width, h = image->height, half = (side / 2) * kQ15;
  for (int32_t i = 0; i < store->count; ++i) {
    store->flags[i] = 0;
    int32_t px = 0, py = 0;
    st |= kel_vc_Transform_mapPointQ15(prediction, &px, &py, store->x[i] * kQ15, store->y[i] * kQ15);
    store->matchedX[i] = store->matchedY[i] = KEL_VC_MATCH_NOT_SEARCHED;
    if (!inSearchBand(px, py, w, h)) continue;
    const int32_t X = px >> 15, Y = py >> 15;
    if (X - c - 3 < 0 || Y - c - 3 < 0 || X + c + 3 >= w || Y + c + 3 >= h) continue;
    for (int32_t r = -c - 3; r <= c + 3; ++r) {
      const uint8_t* src = image->plane[0] + (ptrdiff_t)(Y + r) * image->stride[0];
      uint8_t* dst = patch.plane[0] + (ptrdiff_t)(r + c + 3) * patch.stride[0];
      for (int32_t j = -c - 3; j <= c + 3; ++j) {
        const int32_t v = table[src[X + j]];
        dst[j + c + 3] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
    int32_t sx = px - X * kQ15 + half, sy = py - Y * kQ15 + half;
    st |= store->ops.search(&store->records[i], &patch, &sx, &sy, radii, &store->score[i]);
    // A lost point keeps its marker; a found one moves back into the image.
    store->matchedX[i] = sx < 0 ? sx : X * kQ15 + sx - half;
    store->matchedY[i] = sy < 0 ? sy : Y * kQ15 + sy - half;
  }
  kel_com_Image_destroy(&patch);
  return st;
}

kel_com_Status kel_vc_DescriptorStore_accumulateResiduals(kel_vc_DescriptorStore* store,
                                                          const kel_vc_Transform* transform) {
  if (store == NULL || transform == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  store->historyCount += 1;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t i = 0; i < store->count; ++i) {
    if (store->matchedX[i] < 0) continue;
    int32_t px = 0, py = 0;
    st |= kel_vc_Transform_mapPointQ15(transform, &px, &py, store->x[i] * kQ15, store->y[i] * kQ15);
    const int64_t dx = (int64_t)(store->matchedX[i] - px) >> 10, dy = (int64_t)(store->matchedY[i] - py) >> 10;
    store->history[2 * i] += (int32_t)((dx * dx + dy * dy) >> 5);
    store->history[2 * i + 1] += 1;
  }
  return st;
}

kel_com_Status kel_vc_DescriptorStore_copy(kel_vc_DescriptorStore* dst, const kel_vc_DescriptorStore* src) {
  if (dst == NULL || src == NULL || dst == src) return dst == NULL || src == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : 0;
  kel_vc_DescriptorStore_release(dst);
  const int32_t n = src->count, m = n > 1 ? n : 1;
  if (allocateArrays(dst, m) != KEL_COM_OK) return KEL_COM_ERROR_NO_MEMORY;
  dst->count = n;
  dst->kind = src->kind;
  if (n > 0 && src->x != NULL) {
    const size_t b = (size_t)n * sizeof(int32_t);
    memcpy(dst->x, src->x, b);
    memcpy(dst->y, src->y, b);
    memcpy(dst->matchedX, src->matchedX, b);
    memcpy(dst->matchedY, src->matchedY, b);
    memcpy(dst->score, src->score, b);
    memcpy(dst->flags, src->flags, b);
    memcpy(dst->history, src->history, 2 * b);
    memcpy(dst->records, src->records, (size_t)n * sizeof(kel_vc_DescriptorSlot));
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorStore_getSerializedSize(const kel_vc_DescriptorStore* store, int32_t* out) {
  if (store == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = store->count > 0 && store->ops.getSerializedSize != NULL ? store->count * store->ops.getSerializedSize() : 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorStore_write(kel_vc_DescriptorStore* store, void* out) {
  if (store == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (store->count <= 0) return KEL_COM_OK;
  const int32_t size = store->ops.getSerializedSize();
  uint8_t* p = static_cast<uint8_t*>(out);
  kel_com_Status st = KEL_COM_OK;
  for (int32_t i = 0; i < store->count; ++i, p += size)
    st |= store->ops.write(&store->records[i], p, store->x[i], store->y[i], store->score[i]);
  return st;
}

kel_com_Status kel_vc_DescriptorStore_read(kel_vc_DescriptorStore* store, int32_t n, const void* in, int32_t kind) {
  if (store == NULL || in == NULL) return KEL_COM_OK;
  kel_vc_DescriptorStore_release(store);
  kel_com_Status st = kel_vc_DescriptorOps_init(&store->ops, (uint32_t)kind);
  if (st != KEL_COM_OK) return st;
  if (n < 0) n = 0;
  if (allocateArrays(store, n > 1 ? n : 1) != KEL_COM_OK) return KEL_COM_ERROR_NO_MEMORY;
  store->kind = kind;
  const int32_t size = store->ops.getSerializedSize();
  const uint8_t* p = static_cast<const uint8_t*>(in);
  for (int32_t i = 0; i < n; ++i, p += size) {
    st |= store->ops.read(&store->records[i], &store->x[i], &store->y[i], &store->score[i], p);
    store->matchedX[i] = store->matchedY[i] = KEL_VC_MATCH_NOT_FOUND;
  }
  store->historyCount = 0;
  store->count = n;
  return st;
}

}  // extern "C"
