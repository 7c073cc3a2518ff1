// The compositor's frame ring and render thread: start and stop, the caller's
// queueing of kept frames, and the render thread that faults in the slots'
// storage in its idle turns after start, prepares each slot, uploads it,
// composes the oldest on the GPU five slots later and at stop reads the canvas
// back into the caller's output image.
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/cpu.h"
#include "common/base/handoff.h"
#include "common/image/format_kernels.h"
#include "engine/render/compositor.h"
#include "engine/render/compositor_testing.h"
#include "engine/render/content_bounds.h"
#include "engine/render/gaussian.h"
#include "engine/render/gl_renderer_internal.h"
#include "engine/render/image_ops_parallel.h"

namespace {

// Slots held back before the oldest is composed: the cover marking of the
// oldest then sees the four frames after it.
constexpr int32_t kLookAhead = 5;

kel_com_Status (*gThreadStart)(kel_com_Thread*, kel_com_ThreadFn, void*) = &kel_com_Thread_start;

int32_t next(const kel_vc_Compositor* c, int32_t index) { return (index + 1) % c->capacity; }

// The first failure of the context or the renderer stays; later ones add
// nothing a caller could use.
void latch(kel_vc_Compositor* c, kel_com_Status status) {
  if (status == KEL_COM_OK) return;
  kel_com_Status expected = KEL_COM_OK;
  c->renderStatus.compare_exchange_strong(expected, status);
}

bool failed(const kel_vc_Compositor* c) { return c->renderStatus.load() != KEL_COM_OK; }

// Renderer operations fail with 0x80000000 when GL or EGL does; the other
// statuses are refusals of the arguments, which drop one draw only.
void latchGl(kel_vc_Compositor* c, kel_com_Status status) {
  if (status == KEL_COM_ERROR_FAILED || status == KEL_COM_ERROR_NO_MEMORY) latch(c, status);
}

int32_t tileColumns(const kel_vc_Compositor* c) {
  return (c->canvasWidth + KEL_VC_COMPOSITOR_TILE - 1) / KEL_VC_COMPOSITOR_TILE;
}
int32_t tileRows(const kel_vc_Compositor* c) {
  return (c->canvasHeight + KEL_VC_COMPOSITOR_TILE - 1) / KEL_VC_COMPOSITOR_TILE;
}

struct Tile {
  int32_t x, y, w, h, image;
};

Tile tileAt(const kel_vc_Compositor* c, int32_t r, int32_t col) {
  Tile t;
  t.x = KEL_VC_COMPOSITOR_TILE * col;
  t.y = KEL_VC_COMPOSITOR_TILE * r;
  t.w = c->canvasWidth - t.x < KEL_VC_COMPOSITOR_TILE ? c->canvasWidth - t.x : KEL_VC_COMPOSITOR_TILE;
  t.h = c->canvasHeight - t.y < KEL_VC_COMPOSITOR_TILE ? c->canvasHeight - t.y : KEL_VC_COMPOSITOR_TILE;
  t.image = KEL_VC_RENDERER_FIRST_TILE + r * tileColumns(c) + col;
  return t;
}

void signalFreed(kel_vc_Compositor* c) {
  kel_com_Mutex_lock(&c->recursiveMutex);
  kel_com_Cond_signal(&c->cond);
  kel_com_Mutex_unlock(&c->recursiveMutex);
}

// Reduction of the caller's work image into the slot. The work image is an
// eighth of the frame on each side (of the slot's size, mostly, so that this
// is a copy): the caller does it alone, since handing it to a worker and
// waiting for it cost more than the rows and, on a busy machine, a wait for a
// worker to be scheduled. Each output row is the same either way.
void reduceFrame(kel_vc_Compositor* c, kel_vc_FrameSlot* slot, const kel_com_Image* work) {
  const kel_com_PixelFormat f = (kel_com_PixelFormat)c->slotFormat;
  if (slot->workImage.width != c->reducedWidth || slot->workImage.height != c->reducedHeight ||
      slot->workImage.format != f || slot->workImage.plane[0] == nullptr) {
    kel_com_Image_create(&slot->workImage, c->reducedWidth, c->reducedHeight, nullptr, f);
    kel_com_Image_create(&slot->colourReference, c->reducedWidth, c->reducedHeight, nullptr, f);
  }
  kel_vc_ImageOps_resize(nullptr, c->mainScheduler, &slot->workImage, work);
}

// The last two entries of the position list, copied under the spin mutex
// since an append may move the list's storage. With a single entry the
// predecessor is the entry itself.
void takeSeamEntries(kel_vc_Compositor* c, kel_vc_FrameSlot* slot) {
  memset(slot->seamEntries, 0, sizeof slot->seamEntries);
  kel_com_Array* list = c->positionList;
  if (list == nullptr) return;
  kel_com_Mutex_lock(&c->spinMutex);
  const int32_t n = list->size;
  if (n >= 1 && list->items != nullptr) {
    const double* items = static_cast<const double*>(list->items);
    memcpy(slot->seamEntries[1], items + 6 * (n - 1), sizeof slot->seamEntries[1]);
    memcpy(slot->seamEntries[0], items + 6 * (n >= 2 ? n - 2 : n - 1), sizeof slot->seamEntries[0]);
  }
  kel_com_Mutex_unlock(&c->spinMutex);
}

void uploadSlot(kel_vc_Compositor* c, kel_vc_FrameSlot* slot) {
  const int32_t k = slot->index;
  const kel_com_Image* images[3] = {&slot->frameImage, &slot->blendMask, &slot->colourReference};
  const int32_t numbers[3] = {k, k + KEL_VC_RENDERER_MASK_OFFSET, k + KEL_VC_RENDERER_REFERENCE_OFFSET};
  for (int i = 0; i < 3; ++i) {
    if (failed(c)) return;
    // A mask that was never made (a slot with nothing to draw) keeps the
    // renderer's earlier texture; the slot draws nothing with it.
    if (images[i]->plane[0] == nullptr || images[i]->width < 1 || images[i]->height < 1) continue;
    latchGl(c, kel_vc_GlRenderer_uploadImage(&c->renderer, images[i], numbers[i]));
  }
}

// Prepare and upload the slot at the read index; after a failure of the
// context or renderer the slot only passes on, so that it is freed.
void prepareNext(kel_vc_Compositor* c) {
  kel_vc_FrameSlot* slot = &c->slots[c->readIndex];
  if (!failed(c) && c->outputImage != nullptr && c->canvasWidth >= 1 && c->canvasHeight >= 1) {
    // Room for the read-back of the largest tile, made at the first frame:
    // fresh storage costs a page fault per page, which the first frame hides
    // while the ring is nearly empty and the stop would not. A failure is
    // left to the read-back, which reserves again.
    const int32_t w = c->canvasWidth < KEL_VC_COMPOSITOR_TILE ? c->canvasWidth : KEL_VC_COMPOSITOR_TILE;
    const int32_t h = c->canvasHeight < KEL_VC_COMPOSITOR_TILE ? c->canvasHeight : KEL_VC_COMPOSITOR_TILE;
    kel_vc_GlRenderer_reserveReadBack(&c->renderer, w, h);
  }
  if (!failed(c)) {
    kel_vc_Compositor_prepareSlot(c, slot);
    uploadSlot(c, slot);
  }
  kel_com_handoff(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_RING);
  slot->state.store(KEL_VC_SLOT_UPLOADED, std::memory_order_release);
  c->readIndex = next(c, c->readIndex);
}

int32_t uploadedCount(const kel_vc_Compositor* c) {
  int32_t n = 0;
  for (int32_t i = c->composeIndex; n < c->capacity; i = next(c, i)) {
    if (c->slots[i].state.load(std::memory_order_acquire) != KEL_VC_SLOT_UPLOADED) break;
    ++n;
  }
  return n;
}

// Nodes of the oldest slot that a later slot covers with full weight at the
// node and all around it are not drawn for the oldest.
void markCovered(kel_vc_Compositor* c, kel_vc_FrameSlot* oldest, int32_t n) {
  const int32_t cols = oldest->cols;
  for (int32_t i = 1; i < n; ++i) {
    const kel_vc_FrameSlot* later = &c->slots[(c->composeIndex + i) % c->capacity];
    if (later->nodes == nullptr || later->cols != cols) continue;
    for (int32_t j = later->y0; j <= later->y1; ++j) {
      for (int32_t k = later->x0; k <= later->x1; ++k) {
        bool covered = true;
        for (int32_t dj = -1; dj <= 1 && covered; ++dj) {
          int32_t jj = j + dj;
          jj = jj < later->y0 ? later->y0 : jj > later->y1 ? later->y1 : jj;
          for (int32_t dk = -1; dk <= 1; ++dk) {
            int32_t kk = k + dk;
            kk = kk < later->x0 ? later->x0 : kk > later->x1 ? later->x1 : kk;
            if (later->nodes[(ptrdiff_t)jj * cols + kk].weight < 255) {
              covered = false;
              break;
            }
          }
        }
        if (covered) oldest->nodes[(ptrdiff_t)j * cols + k].weight = -1;
      }
    }
  }
  kel_vc_Compositor_updateBounds(oldest, oldest->x0, oldest->x1, oldest->y0, oldest->y1);
}

void drawSlot(kel_vc_Compositor* c, const kel_vc_FrameSlot* slot) {
  const int32_t s = c->reductionShift;
  const double mw = slot->blendMask.width, mh = slot->blendMask.height;
  const double ox = slot->regionOrigin.m[2], oy = slot->regionOrigin.m[5];
  const int32_t tr = tileRows(c), tc = tileColumns(c);
  for (int32_t r = 0; r < tr; ++r) {
    for (int32_t col = 0; col < tc; ++col) {
      if (failed(c)) return;
      const Tile t = tileAt(c, r, col);
      kel_vc_Transform d, p, sc, m;
      kel_vc_Transform_setIdentity(&d);
      d.m[0] = t.w;
      d.m[4] = t.h;
      kel_vc_Transform_setIdentity(&p);
      p.m[2] = t.x - ox;
      p.m[5] = t.y - oy;
      kel_vc_Transform_setIdentity(&sc);
      sc.m[0] = 1.0 / (mw * (1 << s));
      sc.m[4] = 1.0 / (mh * (1 << s));
      kel_vc_Transform_multiply(&m, &p, &d);
      kel_vc_Transform_multiply(&m, &sc, &m);
      const int32_t c0 = slot->x0 > t.x / 64 ? slot->x0 : t.x / 64;
      const int32_t c1 = slot->x1 < (t.x + t.w) / 64 ? slot->x1 : (t.x + t.w) / 64;
      const int32_t r0 = slot->y0 > t.y / 64 ? slot->y0 : t.y / 64;
      const int32_t r1 = slot->y1 < (t.y + t.h) / 64 ? slot->y1 : (t.y + t.h) / 64;
      // A tile the slot does not reach has no cell to draw.
      if (c0 >= c1 || r0 >= r1) continue;
      latchGl(c, kel_vc_GlRenderer_drawMeshBlend(&c->renderer, t.image, t.w, t.h, slot->index, slot->nodes, &m,
                                                 &c->outputRotationTransform, c->maskStrength, slot->cols,
                                                 slot->rows, t.x * 4096, t.y * 4096, c0, c1, r0, r1,
                                                 c->outputRotation));
    }
  }
}

}  // namespace

extern "C" kel_com_Rect kel_vc_Compositor_tileOutputRect(const kel_vc_Compositor* c, int32_t r, int32_t col) {
  const Tile t = tileAt(c, r, col);
  const int32_t W = c->canvasWidth, H = c->canvasHeight;
  switch (c->outputRotation) {
    case 0: return kel_com_Rect{t.x, t.y, t.x + t.w, t.y + t.h};
    case 180: return kel_com_Rect{W - t.x - t.w, H - t.y - t.h, W - t.x, H - t.y};
    case 90: return kel_com_Rect{H - t.y - t.h, t.x, H - t.y, t.x + t.w};
    default: return kel_com_Rect{t.y, W - t.x - t.w, t.y + t.h, W - t.x};
  }
}

namespace {

// Whether the tiles' views cut the output into whole 2 x 2 blocks and cover
// all of it: then every byte of it is either read or cleared per tile.
bool tilesCoverOutput(const kel_vc_Compositor* c, const kel_com_Image* out) {
  if (out->format != KEL_COM_PF_YUV420_SEMIPLANAR && out->format != KEL_COM_PF_YVU420_SEMIPLANAR) return false;
  const bool turned = c->outputRotation != 0 && c->outputRotation != 180;
  const int32_t W = turned ? c->canvasHeight : c->canvasWidth, H = turned ? c->canvasWidth : c->canvasHeight;
  if (out->width != W || out->height != H) return false;
  for (int32_t r = 0; r < tileRows(c); ++r) {
    for (int32_t col = 0; col < tileColumns(c); ++col) {
      const kel_com_Rect rect = kel_vc_Compositor_tileOutputRect(c, r, col);
      if (((rect.x0 | rect.y0 | rect.x1 | rect.y1) & 1) != 0) return false;
      kel_com_Image view;
      kel_com_Image_init(&view, c->ctx);
      const kel_com_Status made =
          kel_com_Image_viewRect(&view, out, rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
      kel_com_Image_destroy(&view);
      if (made != KEL_COM_OK) return false;
    }
  }
  return true;
}

// Clears the planes of a tile's view that its read did not write, as the
// whole output would have been cleared before the reads.
void clearUnwritten(kel_vc_Compositor* c, const kel_com_Image* view, int32_t written) {
  const struct {
    int32_t bit;
    kel_com_Status (*makeView)(kel_com_Image*, const kel_com_Image*, int32_t, int32_t, int32_t, int32_t);
  } planes[2] = {{kel_vc_render::KEL_VC_READ_LUMA, &kel_com_Image_viewLuma},
                 {kel_vc_render::KEL_VC_READ_CHROMA, &kel_com_Image_viewChroma}};
  for (const auto& p : planes) {
    if ((written & p.bit) != 0) continue;
    kel_com_Image plane;
    kel_com_Image_init(&plane, c->ctx);
    if (p.makeView(&plane, view, 0, 0, view->width, view->height) == KEL_COM_OK)
      kel_vc_ImageOps_fill(c->mainScheduler, &plane, 0, 128, 128);
    kel_com_Image_destroy(&plane);
  }
}

void readBack(kel_vc_Compositor* c) {
  kel_com_Image* out = c->outputImage;
  const bool usable = !failed(c) && c->canvasWidth >= 1 && c->canvasHeight >= 1;
  // Clearing all of the output first would write most of it twice; where the
  // tiles cover it exactly, only what no read writes is cleared.
  const bool perTile = usable && tilesCoverOutput(c, out);
  if (!perTile) kel_vc_ImageOps_fill(c->mainScheduler, out, 0, 128, 128);
  if (!usable) return;
  const int32_t tr = tileRows(c), tc = tileColumns(c);
  for (int32_t r = 0; r < tr; ++r) {
    for (int32_t col = 0; col < tc; ++col) {
      if (failed(c) && !perTile) return;
      const Tile t = tileAt(c, r, col);
      const kel_com_Rect rect = kel_vc_Compositor_tileOutputRect(c, r, col);
      if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 > out->width || rect.y1 > out->height) continue;
      kel_com_Image view;
      kel_com_Image_init(&view, c->ctx);
      if (kel_com_Image_viewRect(&view, out, rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0) == KEL_COM_OK) {
        int32_t written = 0;
        if (!failed(c))
          latchGl(c, kel_vc_render::readImageWritten(&c->renderer, &view, t.image, c->mainScheduler, &written));
        if (perTile) clearUnwritten(c, &view, written);
      }
      kel_com_Image_destroy(&view);
    }
  }
}

bool keepRunning(const kel_vc_Compositor* c) {
  const int32_t f = c->flags.load(std::memory_order_acquire);
  return (f & KEL_VC_COMPOSITOR_SET_UP) != 0 && (f & KEL_VC_COMPOSITOR_STOP) == 0;
}

void stopOwnThreads(kel_vc_Compositor* c) {
  kel_com_ThreadPool_stop(&c->pool);
  kel_com_TaskScheduler_stop(&c->scheduler);
}

// A fresh block costs a page fault per page at its first write: in a slot's
// frame image some ten milliseconds at 1920 x 1080 that the first frame copied
// into each slot would pay inside attach. The render thread pays them instead,
// one slot at a time in its idle turns right after start, while the first
// frames arrive. A stop is looked for every megabyte.
constexpr size_t kPage = 4096;
constexpr size_t kPagesBetweenStopChecks = 256;

// Writes one byte of every page of [p, p + bytes); false when a stop came.
bool touchPages(const kel_vc_Compositor* c, uint8_t* p, size_t bytes) {
  for (size_t at = 0, n = 0; at < bytes; at += kPage, ++n) {
    if (n % kPagesBetweenStopChecks == 0 && !keepRunning(c)) return false;
    p[at] = 0;
  }
  if (bytes > 0) p[bytes - 1] = 0;
  return true;
}

// Makes img in the given size and the slot format unless it is so already,
// and faults it in; false when a stop came. A failed allocation leaves the
// image empty, and the caller's step that fills it allocates and reports a
// failure exactly as it would have without this.
bool faultInImage(kel_vc_Compositor* c, kel_com_Image* img, int32_t width, int32_t height) {
  const kel_com_PixelFormat f = (kel_com_PixelFormat)c->slotFormat;
  if (f != KEL_COM_PF_YUV420_SEMIPLANAR && f != KEL_COM_PF_YVU420_SEMIPLANAR) return true;
  if (width < 1 || height < 1) return true;
  if (img->plane[0] == nullptr || img->width != width || img->height != height || img->format != f) {
    if (kel_com_Image_create(img, width, height, nullptr, f) != KEL_COM_OK) return true;
  }
  const size_t chromaRows = ((size_t)img->height + 1) / 2;
  return touchPages(c, img->plane[0], (size_t)img->stride[0] * (size_t)img->height) &&
         touchPages(c, img->plane[1], (size_t)img->stride[1] * chromaRows);
}

// The slot's images that the caller fills when a frame is kept: the frame's
// copy, and the reduced frame with its colour reference beside it, as the
// reduction makes them.
void faultInFrame(kel_vc_Compositor* c, kel_vc_FrameSlot* slot) {
  if (!faultInImage(c, &slot->frameImage, c->frameWidth, c->frameHeight)) return;
  if (!faultInImage(c, &slot->workImage, c->reducedWidth, c->reducedHeight)) return;
  faultInImage(c, &slot->colourReference, c->reducedWidth, c->reducedHeight);
}

// Faults in the frame storage of the next slot still pending, from the slot
// the first frame after start goes to onwards; false when none is left.
bool faultInNextSlot(kel_vc_Compositor* c, int32_t* done) {
  while (*done < c->capacity) {
    kel_vc_FrameSlot* slot = &c->slots[(c->storageFirst + *done) % c->capacity];
    *done += 1;
    int32_t expected = KEL_VC_FRAME_PENDING;
    if (!slot->frameStorage.compare_exchange_strong(expected, KEL_VC_FRAME_BUSY, std::memory_order_acquire)) continue;
    while (c->storageGate.load() == 0 && keepRunning(c)) {
      kel_com_Mutex_lock(&c->recursiveMutex);
      kel_com_Cond_timedWait(&c->cond, 1);
      kel_com_Mutex_unlock(&c->recursiveMutex);
    }
    if (c->storageGate.load() > 0) c->storageGate.fetch_sub(1);
    faultInFrame(c, slot);
    kel_com_handoff(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_RING);
    slot->frameStorage.store(KEL_VC_FRAME_READY, std::memory_order_release);
    signalFreed(c);  // the caller may be waiting for this very slot
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

void kel_vc_CompositorTesting_setThreadStart(kel_com_Status (*start)(kel_com_Thread*, kel_com_ThreadFn, void*)) {
  gThreadStart = start != nullptr ? start : &kel_com_Thread_start;
}

kel_com_Status kel_vc_Compositor_start(kel_vc_Compositor* c, int32_t width, int32_t height, double diagonalAngle) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (c->threadRunning) return KEL_COM_ERROR_BAD_STATE;
  kel_vc_Compositor_setFrameGeometry(c, width, height, diagonalAngle);

  kel_com_TaskSettings& settings = c->scheduler.settings;
  kel_com_TaskScheduler_setDefaults(&settings);
  settings.threads = c->mainScheduler != nullptr ? c->mainScheduler->settings.threads : 8;
  settings.cpuMask = c->mainScheduler != nullptr ? c->mainScheduler->settings.cpuMask : 0;
  settings.callerIsWorker = 1;
  kel_com_Status status = kel_com_TaskScheduler_start(&c->scheduler);
  c->pool.threads = c->mainPool != nullptr ? c->mainPool->threads : 8;
  c->pool.cpuMask = c->mainPool != nullptr ? c->mainPool->cpuMask : 0;
  c->pool.callerJoins = 1;
  c->pool.affinity = 1;
  if (status == KEL_COM_OK) status = kel_com_ThreadPool_start(&c->pool, 64, 64);
  if (status == KEL_COM_OK) status = kel_com_Mutex_create(&c->spinMutex, KEL_COM_MUTEX_SPIN);
  if (status == KEL_COM_OK) status = kel_com_Mutex_create(&c->recursiveMutex, KEL_COM_MUTEX_RECURSIVE);
  if (status == KEL_COM_OK) status = kel_com_Cond_create(&c->cond, &c->recursiveMutex);
  c->renderStatus = KEL_COM_OK;
  c->contextState.store(KEL_VC_CONTEXT_PENDING);
  c->contextFailure = {};
  c->flags.store(KEL_VC_COMPOSITOR_SET_UP);
  c->storageFirst = c->writeIndex;
  for (kel_vc_FrameSlot& slot : c->slots) slot.frameStorage.store(KEL_VC_FRAME_PENDING, std::memory_order_relaxed);
  if (status == KEL_COM_OK) status = gThreadStart(&c->renderThread, &kel_vc_Compositor_renderThread, c);
  if (status != KEL_COM_OK) {
    // All or nothing: without its render thread the compositor takes no
    // frame, so that no caller ever waits for a slot nobody frees.
    c->flags.store(0);
    for (kel_vc_FrameSlot& slot : c->slots) slot.frameStorage.store(KEL_VC_FRAME_READY, std::memory_order_relaxed);
    stopOwnThreads(c);
    return status;
  }
  c->threadRunning = 1;
  // A capture whose render thread has no GPU context draws nothing: the
  // caller learns it here, before the first frame, and not at end. (Without
  // a context record the thread only frees slots, as before.)
  if (c->glContext == nullptr) return KEL_COM_OK;
  kel_com_Mutex_lock(&c->recursiveMutex);
  while (c->contextState.load(std::memory_order_acquire) == KEL_VC_CONTEXT_PENDING) kel_com_Cond_wait(&c->cond);
  kel_com_Mutex_unlock(&c->recursiveMutex);
  if (c->contextState.load(std::memory_order_acquire) == KEL_VC_CONTEXT_MADE) return KEL_COM_OK;
  const kel_com_Status failure = c->renderStatus.load();
  kel_vc_Compositor_stop(c, nullptr);
  c->flags.store(0);
  for (kel_vc_FrameSlot& slot : c->slots) slot.frameStorage.store(KEL_VC_FRAME_READY, std::memory_order_relaxed);
  stopOwnThreads(c);
  return failure;
}

kel_com_Status kel_vc_Compositor_queueFrame(kel_vc_Compositor* c, const kel_com_Image* frame,
                                            const kel_com_Image* workImage, const kel_vc_Transform* rotation) {
  if (c == nullptr || frame == nullptr || workImage == nullptr || rotation == nullptr) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  if (c->reducedCanvas == nullptr) {
    const int32_t s = c->reductionShift;
    const int32_t w = (c->canvasWidth >> s) & ~1, h = (c->canvasHeight >> s) & ~1;
    const kel_com_PixelFormat f = (kel_com_PixelFormat)c->slotFormat;
    kel_com_Status st = kel_com_Image_create(&c->reducedCanvasImage, w, h, nullptr, f);
    st |= kel_com_Image_create(&c->warpedFrameImage, w, h, nullptr, f);
    if (st != KEL_COM_OK) {
      kel_com_Image_destroy(&c->reducedCanvasImage);
      kel_com_Image_destroy(&c->warpedFrameImage);
      return st;
    }
    kel_vc_ImageOps_fill(c->mainScheduler, &c->reducedCanvasImage, 0, 128, 128);
    kel_vc_ImageOps_fill(c->mainScheduler, &c->warpedFrameImage, 0, 128, 128);
    c->reducedCanvas = &c->reducedCanvasImage;
    c->warpedFrame = &c->warpedFrameImage;
  }
  if (c->outputImage == nullptr) return KEL_COM_OK;
  if (!c->threadRunning) return KEL_COM_ERROR_BAD_STATE;

  kel_vc_FrameSlot* slot = &c->slots[c->writeIndex];
  kel_com_Mutex_lock(&c->recursiveMutex);
  while (slot->state.load(std::memory_order_acquire) != KEL_VC_SLOT_FREE) kel_com_Cond_wait(&c->cond);
  // Storage the render thread has not reached yet is filled here as it comes;
  // the slot it is faulting in right now is waited for.
  int32_t pending = KEL_VC_FRAME_PENDING;
  slot->frameStorage.compare_exchange_strong(pending, KEL_VC_FRAME_READY, std::memory_order_acquire);
  while (slot->frameStorage.load(std::memory_order_acquire) != KEL_VC_FRAME_READY) kel_com_Cond_wait(&c->cond);
  kel_com_Mutex_unlock(&c->recursiveMutex);

  reduceFrame(c, slot, workImage);
  slot->rotation = *rotation;
  slot->positionX = c->previousX;
  slot->positionY = c->previousY;
  takeSeamEntries(c, slot);
  kel_com_Status status = kel_com_Image_copy(&slot->frameImage, frame);
  if (status != KEL_COM_OK) {
    // The frame could not be kept: the slot stays free and the ring as it was.
    return status;
  }
  kel_com_handoff(KEL_COM_HANDOFF_SUBMIT | KEL_COM_HANDOFF_AT_RING);
  slot->state.store(KEL_VC_SLOT_QUEUED, std::memory_order_release);
  c->queuedCount += 1;
  c->writeIndex = next(c, c->writeIndex);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_composeSlot(kel_vc_Compositor* c) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = uploadedCount(c);
  kel_vc_FrameSlot* oldest = &c->slots[c->composeIndex];
  if (n < 1) return KEL_COM_OK;
  if (!failed(c) && oldest->nodes != nullptr) {
    if (n >= 2) markCovered(c, oldest, n);
    if (oldest->x0 < oldest->x1 && oldest->y0 < oldest->y1 && c->canvasHeight >= 1) drawSlot(c, oldest);
  }
  kel_com_handoff(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_RING);
  kel_com_Mutex_lock(&c->recursiveMutex);
  oldest->state.store(KEL_VC_SLOT_FREE, std::memory_order_release);
  kel_com_Mutex_unlock(&c->recursiveMutex);
  c->composeIndex = next(c, c->composeIndex);
  c->composedCount += 1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_renderThread(void* arg) {
  kel_vc_Compositor* c = static_cast<kel_vc_Compositor*>(arg);
  // The GL driver's code runs on this thread too and may pin it: every pin
  // of the library here goes to the system.
  kel_com_Cpu_keepAffinityRecord(false);
  kel_com_Mutex_lock(&c->spinMutex);
  c->flags.fetch_or(KEL_VC_COMPOSITOR_RUNNING);
  kel_com_Mutex_unlock(&c->spinMutex);

  if (c->glContext == nullptr) {
    latch(c, KEL_COM_ERROR_FAILED);
  } else {
    c->glContext->clientVersion = 3;
    const kel_com_Status made = kel_vc_GlContext_create(c->glContext, 0, 0, EGL_NO_CONTEXT);
    latch(c, made);
    if (made != KEL_COM_OK) c->contextFailure = kel_vc_GlContext_lastFailure();
    c->contextState.store(made == KEL_COM_OK ? KEL_VC_CONTEXT_MADE : KEL_VC_CONTEXT_FAILED, std::memory_order_release);
    signalFreed(c);  // start waits for this
    if (!failed(c)) latch(c, kel_vc_GlRenderer_create(&c->renderer, c->glContext, KEL_VC_RENDERER_IMAGES));
  }

  int32_t storageDone = 0;
  while (keepRunning(c)) {
    kel_vc_FrameSlot* slot = &c->slots[c->readIndex];
    const int32_t gate = c->prepareGate.load();
    if (gate != 0 && slot->state.load(std::memory_order_acquire) == KEL_VC_SLOT_QUEUED) {
      kel_com_handoff(KEL_COM_HANDOFF_START | KEL_COM_HANDOFF_AT_RING);
      prepareNext(c);
      if (gate > 0) c->prepareGate.fetch_sub(1);
    }
    if (uploadedCount(c) < kLookAhead) {
      // An idle turn goes to the frame storage first; a frame queued
      // meanwhile is prepared before the next slot's.
      if (faultInNextSlot(c, &storageDone)) continue;
      kel_com_Mutex_lock(&c->recursiveMutex);
      kel_com_Cond_timedWait(&c->cond, 1);
      kel_com_Mutex_unlock(&c->recursiveMutex);
    } else {
      kel_vc_Compositor_composeSlot(c);
      signalFreed(c);
    }
  }

  // Drain: everything still queued, then the single-frame case, then every
  // uploaded slot oldest first.
  while (c->slots[c->readIndex].state.load(std::memory_order_acquire) == KEL_VC_SLOT_QUEUED) prepareNext(c);
  if (c->queuedCount == 1 && c->singleFramePlanar && !failed(c)) {
    c->projectionMode = 3;
    kel_vc_FrameSlot* only = &c->slots[0];
    if (only->state.load(std::memory_order_acquire) == KEL_VC_SLOT_UPLOADED) {
      kel_vc_Compositor_buildMesh(c, only, c->startOffset, c->direction == 5 || c->direction == 6, &only->rotation);
    }
  }
  while (c->slots[c->composeIndex].state.load(std::memory_order_acquire) == KEL_VC_SLOT_UPLOADED) {
    kel_vc_Compositor_composeSlot(c);
    signalFreed(c);
  }
  if (c->outputImage != nullptr) readBack(c);
  if (c->renderer.textures != nullptr || c->renderer.program1 != 0 || c->renderer.program2 != 0) {
    latchGl(c, kel_vc_GlRenderer_destroy(&c->renderer));
  }
  return c->renderStatus.load();
}

kel_com_Status kel_vc_Compositor_stop(kel_vc_Compositor* c, kel_com_Rect* bounds) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool locked = c->spinMutex.lock != nullptr;
  if (locked) kel_com_Mutex_lock(&c->spinMutex);
  c->flags.store(KEL_VC_COMPOSITOR_STOP);
  if (locked) kel_com_Mutex_unlock(&c->spinMutex);
  if (c->threadRunning) {
    // The render thread looks for work every millisecond; the stop need not
    // wait for its next look. (The caller is the condition's only other
    // waiter, and it is here.)
    signalFreed(c);
    kel_com_Thread_join(&c->renderThread);
    c->threadRunning = 0;
  }
  if (c->mainScheduler != nullptr) kel_com_Task_waitAll(c->mainScheduler);
  if (bounds != nullptr && c->outputImage != nullptr) kel_vc_Compositor_getContentBounds(c, bounds, c->outputImage);
  return c->renderStatus.load();
}

kel_com_Status kel_vc_Compositor_getContentBounds(kel_vc_Compositor* c, kel_com_Rect* bounds,
                                                  const kel_com_Image* image) {
  if (c == nullptr || bounds == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_vc_Finish_findContentBounds(c->ctx, c->mainScheduler, bounds, const_cast<kel_com_Image*>(image));
}

kel_com_Status kel_vc_Compositor_destroy(kel_vc_Compositor* c) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A start that went on to fail in its caller leaves the thread running;
  // it is ended here rather than joined forever.
  if (c->threadRunning) kel_vc_Compositor_stop(c, nullptr);
  // A compositor that was never started may still hold loaded program
  // binaries; the render thread has released every GL object otherwise.
  kel_vc_GlRenderer_destroy(&c->renderer);
  kel_com_Image_destroy(&c->reducedCanvasImage);
  kel_com_Image_destroy(&c->warpedFrameImage);
  c->reducedCanvas = nullptr;
  c->warpedFrame = nullptr;
  kel_vc_LensModel_destroy(&c->lens);
  for (kel_vc_FrameSlot& slot : c->slots) {
    if (slot.nodes != nullptr) kel_com_Mem_free(c->ctx, slot.nodes);
    slot.nodes = nullptr;
    kel_com_Image_destroy(&slot.workImage);
    kel_com_Image_destroy(&slot.frameImage);
    kel_com_Image_destroy(&slot.seamMask);
    kel_com_Image_destroy(&slot.blendMask);
    kel_com_Image_destroy(&slot.colourReference);
  }
  kel_com_TaskScheduler_destroy(&c->scheduler);
  kel_com_ThreadPool_destroy(&c->pool);
  kel_com_Thread_destroy(&c->renderThread);
  kel_com_Cond_destroy(&c->cond);
  kel_com_Mutex_destroy(&c->recursiveMutex);
  kel_com_Mutex_destroy(&c->spinMutex);
  c->outputImage = nullptr;
  c->previewImage = nullptr;
  c->positionList = nullptr;
  return KEL_COM_OK;
}

}  // extern "C"
