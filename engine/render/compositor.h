// The compositor record: the ten-slot frame ring the engine core queues kept
// frames into, the render thread's locks and flags, the caller's output and
// preview images, and the canvas geometry with the projections between camera
// rotations, canvas points and frame points.
//
// compositor.cpp holds the geometry and the setters; compositor_ring.cpp the
// ring, the render thread and its GPU composition; compositor_prepare.cpp the
// slot preparation on the CPU; compositor_preview.cpp the preview.
#ifndef KEL_ENGINE_RENDER_COMPOSITOR_H
#define KEL_ENGINE_RENDER_COMPOSITOR_H

#include <stdint.h>

#include <atomic>

#include "common/base/array.h"
#include "common/base/mem.h"
#include "common/base/mutex.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/registration/lens_model.h"
#include "engine/registration/transform.h"
#include "engine/render/gl_context.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/mesh_node.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_COMPOSITOR_SLOTS 10
// The renderer holds 260 images; slots take the first 30.
#define KEL_VC_COMPOSITOR_MAX_TILES 230
#define KEL_VC_COMPOSITOR_TILE 4096

// Flags word of the compositor.
#define KEL_VC_COMPOSITOR_RUNNING 0x1
#define KEL_VC_COMPOSITOR_SET_UP 0x2
#define KEL_VC_COMPOSITOR_STOP 0x8

// Slot states.
#define KEL_VC_SLOT_FREE 0
#define KEL_VC_SLOT_QUEUED 1
#define KEL_VC_SLOT_UPLOADED 2

// States of a slot's frame storage. Start marks every slot pending; the render
// thread then makes and faults in each pending slot's frame image in turn
// (busy meanwhile), and the first frame copied into a slot either takes a
// pending slot as it is or waits for the busy one.
#define KEL_VC_FRAME_READY 0
#define KEL_VC_FRAME_PENDING 1
#define KEL_VC_FRAME_BUSY 2

typedef struct kel_vc_FrameSlot {
  kel_com_Image workImage;   // reduced frame in the slot format
  kel_com_Image frameImage;  // full-resolution copy
  kel_com_Image seamMask;
  kel_com_Image blendMask;
  kel_com_Image colourReference;
  kel_vc_Transform rotation;      // world to camera
  kel_vc_Transform regionOrigin;  // translation (64 x0, 64 y0)
  int32_t index;
  kel_vc_MeshNode* nodes;  // cols x rows, kept for the capture
  int32_t cols;
  int32_t rows;
  int32_t x0, x1, y0, y1;  // node bounds
  double positionX;
  double positionY;
  std::atomic<int32_t> state;  // published with release, read with acquire
  // The slot's own entry of the position list and the one before it, taken
  // when the frame is queued: the seam then depends on the frame alone, not
  // on how far the render thread lags behind the caller.
  double seamEntries[2][6];  // [0] the predecessor, [1] the slot's own
  std::atomic<int32_t> frameStorage;  // KEL_VC_FRAME_*, published with release
} kel_vc_FrameSlot;

// The render thread's GPU context, as start waits for it.
#define KEL_VC_CONTEXT_PENDING 0
#define KEL_VC_CONTEXT_MADE 1
#define KEL_VC_CONTEXT_FAILED 2

typedef struct kel_vc_Compositor {
  kel_vc_FrameSlot slots[KEL_VC_COMPOSITOR_SLOTS];
  int32_t composeIndex;
  int32_t writeIndex;
  int32_t capacity;  // 10
  int32_t readIndex;
  kel_vc_GlRenderer renderer;
  // Geometry of the frames.
  double focalLength;    // frame pixels
  double diagonalAngle;  // degrees
  double viewAngleH;     // degrees
  double viewAngleV;
  double shrinkRatio;  // the core's work-image scale
  double sweepAngle;   // degrees the canvas holds along the sweep; 400 until start
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t reducedWidth;
  int32_t reducedHeight;
  double inverseHalfDiagonal;
  // Switches.
  std::atomic<int32_t> useDeform;   // 1
  std::atomic<int32_t> useDeghost;  // 1
  int32_t reductionShift;           // 3
  int32_t singleFramePlanar;        // 1
  int32_t startOffset;              // canvas coordinate along the sweep of the first frame's centre
  kel_vc_Transform outputRotationTransform;
  double acrossAngleOffset;  // radians
  double previousX;          // -1 until the first frame
  double previousY;
  std::atomic<int32_t> projectionMode;  // 0 spherical, 1 cylindrical, 2 lens-corrected cylindrical, 3 planar
  kel_com_Image reducedCanvasImage;
  kel_com_Image warpedFrameImage;
  kel_com_Image* reducedCanvas;  // NULL until the first queued frame
  kel_com_Image* warpedFrame;
  double meshHalfX;
  double meshHalfY;
  kel_vc_LensModel lens;
  // Canvas.
  int32_t canvasWidth;  // multiples of 64
  int32_t canvasHeight;
  int32_t period;  // canvas pixels of a full turn along the sweep
  double acrossRadiansPerPixel;
  double alongRadiansPerPixel;
  int32_t queuedCount;
  double aspectRatioGain;  // 1.0
  kel_com_Image* outputImage;  // the caller's, borrowed
  int32_t direction;           // 0 until set, then 3 to 6
  int32_t directionCode;
  int32_t slotFormat;      // 48 or 49
  int32_t outputRotation;  // 0, 90, 180, 270
  int32_t firstFrame;      // 1
  int32_t previewGeometry;  // 1
  // Preview.
  kel_com_Image* previewImage;
  double previewScale;  // 1.0
  double previewHalfX;
  double previewHalfY;
  kel_vc_Transform previewTransform;
  int32_t previewRect[4];  // x0, y0, x1, y1; -1 each
  // Borrowed.
  kel_vc_GlContext* glContext;
  kel_com_MemCtx* ctx;
  kel_com_TaskScheduler* mainScheduler;
  kel_com_ThreadPool* mainPool;
  kel_com_Array* positionList;  // the core's queued positions, six doubles each
  // Own threads and locks.
  kel_com_TaskScheduler scheduler;
  kel_com_ThreadPool pool;
  kel_com_Thread renderThread;
  std::atomic<int32_t> flags;
  kel_com_Mutex spinMutex;
  kel_com_Mutex recursiveMutex;
  kel_com_Cond cond;
  std::atomic<double> maskStrength;  // written by the caller on every attach, read by the render thread
  // The first failure of the render thread's context or renderer: latched,
  // the thread goes on freeing slots, and stop returns it.
  std::atomic<kel_com_Status> renderStatus;
  int32_t threadRunning;  // 1 between a successful start and the join of stop
  // Whether the render thread has made its GPU context (KEL_VC_CONTEXT_*),
  // published with release order; start waits for it. On failure,
  // contextFailure says which EGL call failed and how.
  std::atomic<int32_t> contextState;
  kel_vc_EglFailure contextFailure;
  // Slots the render thread may still prepare in its main loop before stop
  // (negative: no limit). A test holds the thread with it; the drain of stop
  // ignores it.
  std::atomic<int32_t> prepareGate;
  int32_t composedCount;  // slots composed on the GPU, read after stop
  int32_t storageFirst;   // the write index at start: the first slot whose frame storage is faulted in
  // Slots whose frame storage the render thread may still fault in before it
  // holds, busy, on the next one (negative: no limit). A test holds the
  // thread with it; a stop lets it go.
  std::atomic<int32_t> storageGate;
  // Kept for the internal API, and on purpose read by no stage here: the
  // compositor value is stored only for its getter, and the sweep margin only
  // records what was decided for a horizontal sweep. Neither changes a pixel.
  int32_t compositorValue;
  double sweepMargin;  // -1 until a horizontal sweep is decided
} kel_vc_Compositor;

kel_com_Status kel_vc_Compositor_init(kel_vc_Compositor* c, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_Compositor_start(kel_vc_Compositor* c, int32_t width, int32_t height, double diagonalAngle);
kel_com_Status kel_vc_Compositor_destroy(kel_vc_Compositor* c);

// Frame geometry of start: sizes, focal length, view angles, inverse half
// diagonal and mesh half extents (with the lens model as it is now).
kel_com_Status kel_vc_Compositor_setFrameGeometry(kel_vc_Compositor* c, int32_t width, int32_t height,
                                                  double diagonalAngle);
// Whether a canvas of these frames fits in both orientations: at most 230
// tiles of 4096 pixels, no side beyond the 32-bit fixed-point canvas positions
// (524,288 pixels, 128 tiles, at the reduction of 3) and a period of at least
// one pixel, all computed in 64 bits. 0x80000001 otherwise; needs the frame
// geometry.
kel_com_Status kel_vc_Compositor_checkCanvas(const kel_vc_Compositor* c);
kel_com_Status kel_vc_Compositor_computeCanvasSize(kel_vc_Compositor* c, int32_t direction);
kel_com_Status kel_vc_Compositor_setDirection(kel_vc_Compositor* c, int32_t direction, int32_t directionCode);
kel_com_Status kel_vc_Compositor_projectFrame(kel_vc_Compositor* c, double* x, double* y,
                                              const kel_vc_Transform* rotation);
// Source point in the full-resolution frame of the canvas point (cx, cy);
// (-1, -1) when it is not in front of the camera. direction gets the camera
// ray (three doubles) and may be NULL.
kel_com_Status kel_vc_Compositor_canvasToFrame(const kel_vc_Compositor* c, const kel_vc_Transform* rotation,
                                               int32_t horizontal, double* x, double* y, double* direction,
                                               int32_t startOffset, double cx, double cy,
                                               double inverseHalfDiagonal);

kel_com_Status kel_vc_Compositor_setOutputImage(kel_vc_Compositor* c, kel_com_Image* image);
kel_com_Status kel_vc_Compositor_setPreviewImage(kel_vc_Compositor* c, kel_com_Image* image);
// Appends one entry of six doubles to the list under the spin mutex (the
// render thread copies the last two under it) and points the compositor at
// the list.
kel_com_Status kel_vc_Compositor_appendPosition(kel_vc_Compositor* c, kel_com_Array* list, const double entry[6]);

kel_com_Status kel_vc_Compositor_queueFrame(kel_vc_Compositor* c, const kel_com_Image* frame,
                                            const kel_com_Image* workImage, const kel_vc_Transform* rotation);
kel_com_Status kel_vc_Compositor_renderPreview(kel_vc_Compositor* c, int32_t frameWidth, int32_t frameHeight,
                                               const kel_com_Image* workImage, double x, double y);
kel_com_Status kel_vc_Compositor_stop(kel_vc_Compositor* c, kel_com_Rect* bounds);
kel_com_Status kel_vc_Compositor_getContentBounds(kel_vc_Compositor* c, kel_com_Rect* bounds,
                                                  const kel_com_Image* image);

// Render thread.
kel_com_Status kel_vc_Compositor_renderThread(void* compositor);
kel_com_Status kel_vc_Compositor_composeSlot(kel_vc_Compositor* c);

// Slot preparation (render thread).
kel_com_Status kel_vc_Compositor_prepareSlot(kel_vc_Compositor* c, kel_vc_FrameSlot* slot);
kel_com_Status kel_vc_Compositor_normaliseContrast(kel_com_MemCtx* ctx, kel_com_TaskScheduler* sched,
                                                   kel_com_Image* dst, const kel_com_Image* src, double sigma);
kel_com_Status kel_vc_Compositor_buildMesh(kel_vc_Compositor* c, kel_vc_FrameSlot* slot, int32_t startOffset,
                                           int32_t horizontal, const kel_vc_Transform* rotation);
kel_com_Status kel_vc_Compositor_refineSeam(kel_vc_Compositor* c, kel_vc_FrameSlot* slot, int32_t startOffset,
                                            int32_t horizontal, const kel_vc_Transform* rotation);
// Node weights from the blend mask over the slot's bounds and, with a seam
// line and a flow grid, the shift of the nodes on the frame's side of the
// seam by the flow (step 9 of the seam refinement).
kel_com_Status kel_vc_Compositor_weighNodes(kel_vc_Compositor* c, kel_vc_FrameSlot* slot,
                                            const kel_vc_Transform* rotation, const kel_com_Image* blendMask,
                                            const kel_com_Image* seamLine, const struct kel_vc_FlowGrid* grid,
                                            int32_t startOffset, int32_t horizontal);
// The output rectangle that canvas tile (r, col) is read back into, by the
// output rotation.
kel_com_Rect kel_vc_Compositor_tileOutputRect(const kel_vc_Compositor* c, int32_t r, int32_t col);
kel_com_Status kel_vc_Compositor_updateBounds(kel_vc_FrameSlot* slot, int32_t x0, int32_t x1, int32_t y0,
                                              int32_t y1);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_COMPOSITOR_H
