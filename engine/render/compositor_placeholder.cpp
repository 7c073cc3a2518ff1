// Placeholder for the compositor's frame ring, render thread and preview:
// start, queueFrame, renderPreview, stop and destroy. Until the ring and the
// GPU composition land, start sets up the geometry and the locks that the
// engine core's position list needs and starts no thread, every queued frame
// is dropped as when no output image is set, no preview is painted, and stop
// finds nothing drawn. This whole file is replaced by the compositor proper.
#include <string.h>

#include "engine/render/compositor.h"
#include "engine/render/image_ops_parallel.h"

extern "C" {

kel_com_Status kel_vc_Compositor_start(kel_vc_Compositor* c, int32_t width, int32_t height, double diagonalAngle) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Compositor_setFrameGeometry(c, width, height, diagonalAngle);
  kel_com_Mutex_create(&c->spinMutex, KEL_COM_MUTEX_SPIN);
  kel_com_Mutex_create(&c->recursiveMutex, KEL_COM_MUTEX_RECURSIVE);
  kel_com_Cond_create(&c->cond, &c->recursiveMutex);
  c->flags.store(KEL_VC_COMPOSITOR_SET_UP);
  return KEL_COM_OK;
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
  // Without the ring every frame is dropped, as without an output image.
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_renderPreview(kel_vc_Compositor* c, int32_t frameWidth, int32_t frameHeight,
                                               const kel_com_Image* workImage, double x, double y) {
  (void)frameWidth;
  (void)frameHeight;
  (void)workImage;
  (void)x;
  (void)y;
  return c == nullptr ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_stop(kel_vc_Compositor* c, kel_com_Rect* bounds) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool locked = c->spinMutex.lock != nullptr;
  if (locked) kel_com_Mutex_lock(&c->spinMutex);
  c->flags.store(KEL_VC_COMPOSITOR_STOP);
  if (locked) kel_com_Mutex_unlock(&c->spinMutex);
  if (c->mainScheduler != nullptr) kel_com_Task_waitAll(c->mainScheduler);
  // Nothing was drawn: the output holds no content.
  if (bounds != nullptr && c->outputImage != nullptr) *bounds = kel_com_Rect{0, 0, 0, 0};
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_destroy(kel_vc_Compositor* c) {
  if (c == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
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
  // The borrowed images and lists are no longer reached.
  c->outputImage = nullptr;
  c->previewImage = nullptr;
  c->positionList = nullptr;
  return KEL_COM_OK;
}

}  // extern "C"
