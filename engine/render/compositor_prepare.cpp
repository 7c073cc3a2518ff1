// Slot preparation on the render thread: the colour reference, the contrast
// normalised work image, the warp mesh around the frame's position, the seam
// against what is drawn so far with the blend mask and the node shifts of the
// measured flow, and the CPU blend of the frame into the reduced canvas that
// the next frame is aligned against.
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/image/format_kernels.h"
#include "engine/render/cell_warp.h"
#include "engine/render/compositor.h"
#include "engine/render/gaussian.h"
#include "engine/render/image_ops_parallel.h"
#include "engine/render/row_jobs.h"
#include "engine/render/seam_flow.h"

namespace {

using kel_vc_render::rowJob;

// The reduced images of a slot are small: below this many pixels handing a
// row job to the workers costs more than running it, and the render thread
// runs it itself. Row jobs give the same bytes either way.
constexpr int64_t kParallelPixels = int64_t(1) << 18;

// Picks where row jobs run from the pixel count. For example, 512×512 = 2^18 pixels goes to the
// compositor's workers, while 511×512 returns nullptr and runs on the render thread.
kel_com_TaskScheduler* rowScheduler(kel_vc_Compositor* c, int64_t pixels) {
  return pixels >= kParallelPixels ? &c->scheduler : nullptr;
}

// ---- contrast normalisation ----

struct NormaliseArgs {
  // Written by normaliseRow. It may be the same image as src, because each pixel is read before it
  // is written and no neighbour is read.
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_com_Image* mean;  // UINT8
  // Sixteen times the absolute difference between mean and src at the same pixel. The most is 255
  // × 16 = 4080, which fits in 16 bits.
  kel_com_Image* spread;      // UINT16
};

// First pass. It must finish over all rows before normaliseRow reads any row of spread.
kel_com_Status spreadRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const NormaliseArgs* a = static_cast<const NormaliseArgs*>(arg);
  const uint8_t* s = a->src->plane[0] + (ptrdiff_t)y * a->src->stride[0];
  const uint8_t* m = a->mean->plane[0] + (ptrdiff_t)y * a->mean->stride[0];
  uint16_t* b = reinterpret_cast<uint16_t*>(a->spread->plane[0] + (ptrdiff_t)y * a->spread->stride[0]);
  for (int32_t x = 0; x < a->spread->width; ++x) {
    const int32_t d = (int32_t)m[x] - (int32_t)s[x];
    b[x] = (uint16_t)((d < 0 ? -d : d) * 16);
  }
  return KEL_COM_OK;
}

// Maps each pixel's difference from its local mean d through 512·d / (16·|d| + 80) + 128. With d =
// 10 that gives 5120 / 240 + 128 ≈ 149, and d = 0 gives 128. Large |d| approaches 128 ± 32. The
// clamp keeps 0 out of the output.
kel_com_Status normaliseRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const NormaliseArgs* a = static_cast<const NormaliseArgs*>(arg);
  const uint8_t* s = a->src->plane[0] + (ptrdiff_t)y * a->src->stride[0];
  const uint8_t* m = a->mean->plane[0] + (ptrdiff_t)y * a->mean->stride[0];
  const uint16_t* b = reinterpret_cast<const uint16_t*>(a->spread->plane[0] + (ptrdiff_t)y * a->spread->stride[0]);
  uint8_t* d = a->dst->plane[0] + (ptrdiff_t)y * a->dst->stride[0];
  for (int32_t x = 0; x < a->dst->width; ++x) {
    const double v = (double)((int32_t)s[x] - (int32_t)m[x]) * 512.0 / (double)(b[x] + 80) + 128.0;
    d[x] = v < 1.0 ? 1 : v > 255.0 ? 255 : (uint8_t)(int32_t)v;
  }
  return KEL_COM_OK;
}

// ---- mesh ----

struct MeshArgs {
  kel_vc_Compositor* c;
  kel_vc_FrameSlot* slot;
  const kel_vc_Transform* rotation;
  int32_t startOffset;
  int32_t horizontal;
  // The range of node columns x0..x1 (both inclusive) and the first node row, y0. Row job item k
  // fills node row y0 + k.
  int32_t x0, x1, y0;
};

// Places one row of nodes on a 64-pixel canvas grid and maps each node into the frame. The last
// row and column are pulled in to the final canvas pixel: with W = 1000, column 16 sits at 999,
// not 1024. Positions are stored in 20.12 fixed point. A node starts with weight and valid at -1.
// It gets weight 0 when dir[2] is above 0.4. It becomes weight 255 and valid 8 only when its frame
// position lies inside the frame.
kel_com_Status meshRow(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const MeshArgs* a = static_cast<const MeshArgs*>(arg);
  const kel_vc_Compositor* c = a->c;
  const int32_t j = a->y0 + item;
  const int32_t W = c->canvasWidth, H = c->canvasHeight;
  const int32_t py = 64 * j < H - 1 ? 64 * j : H - 1;
  for (int32_t i = a->x0; i <= a->x1; ++i) {
    const int32_t px = 64 * i < W - 1 ? 64 * i : W - 1;
    double x, y, dir[3] = {0, 0, 0};
    kel_vc_Compositor_canvasToFrame(c, a->rotation, a->horizontal, &x, &y, dir, a->startOffset, px, py,
                                    c->inverseHalfDiagonal);
    kel_vc_MeshNode* n = &a->slot->nodes[(ptrdiff_t)j * a->slot->cols + i];
    n->srcX = kel_com_Arm_doubleToInt32(x * 4096.0);
    n->srcY = kel_com_Arm_doubleToInt32(y * 4096.0);
    n->canvasX = px * 4096;
    n->canvasY = py * 4096;
    n->weight = -1;
    n->valid = -1;
    if (dir[2] > 0.4) n->weight = 0;
    if (x >= 0 && x < c->frameWidth && y >= 0 && y < c->frameHeight) {
      n->weight = 255;
      n->valid = 8;
    }
  }
  return KEL_COM_OK;
}

// ---- cell warps ----

struct CellArgs {
  kel_vc_Compositor* c;
  kel_vc_FrameSlot* slot;
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_com_Image* weights;  // NULL: the frame warp
  int32_t x0, x1, y0;
  // The view's top-left corner. Subtracting it turns canvas corners into positions within the
  // weights image, which covers only the view.
  int32_t originX, originY;  // the region origin in reduced 20.12
};

// Reads the four corner nodes of cell (i, j) in the order j,i; j,i+1; j+1,i; j+1,i+1. It shifts
// their full-size 20.12 positions down by reductionShift into reduced 20.12. The valid sum is at
// least 1 exactly when some corner is valid: one 8 and three -1 give 5, while four -1 give -4.
void cellQuads(const CellArgs* a, int32_t i, int32_t j, kel_vc_CornerQuad* cx, kel_vc_CornerQuad* cy,
               kel_vc_CornerQuad* sx, kel_vc_CornerQuad* sy, int32_t* weightSum, int32_t* validSum) {
  const int32_t s = a->c->reductionShift, cols = a->slot->cols;
  const kel_vc_MeshNode* nodes = a->slot->nodes;
  const kel_vc_MeshNode* corner[4] = {&nodes[(ptrdiff_t)j * cols + i], &nodes[(ptrdiff_t)j * cols + i + 1],
                                      &nodes[(ptrdiff_t)(j + 1) * cols + i], &nodes[(ptrdiff_t)(j + 1) * cols + i + 1]};
  *weightSum = 0;
  *validSum = 0;
  for (int k = 0; k < 4; ++k) {
    cx->c[k] = corner[k]->canvasX >> s;
    cy->c[k] = corner[k]->canvasY >> s;
    sx->c[k] = corner[k]->srcX >> s;
    sy->c[k] = corner[k]->srcY >> s;
    *weightSum += corner[k]->weight;
    *validSum += corner[k]->valid;
  }
}

// Warps each cell of a node row from the work image into warpedFrame; cells run from x0 up to but
// not including x1. A cell with no valid corner is filled with Y 0, U and V 128 instead. That
// happens only if it spans at least one whole pixel each way, and its size is rounded down to even
// for the 4:2:0 chroma planes.
kel_com_Status frameWarpRow(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const CellArgs* a = static_cast<const CellArgs*>(arg);
  const int32_t j = a->y0 + item;
  for (int32_t i = a->x0; i < a->x1; ++i) {
    kel_vc_CornerQuad cx, cy, sx, sy;
    int32_t weights, valid;
    cellQuads(a, i, j, &cx, &cy, &sx, &sy, &weights, &valid);
    const int32_t w = cx.c[KEL_VC_CORNER_TR] - cx.c[KEL_VC_CORNER_TL];
    const int32_t h = cy.c[KEL_VC_CORNER_BL] - cy.c[KEL_VC_CORNER_TL];
    const int32_t x = cx.c[KEL_VC_CORNER_TL] >> 12, y = cy.c[KEL_VC_CORNER_TL] >> 12;
    if (valid >= 1) {
      kel_vc_ImageOps_warpMeshCellBlend(a->dst, x, y, w >> 12, h >> 12, a->src, &sx, &sy, nullptr, nullptr, nullptr, 0);
    } else if (w >= 4096 && h >= 4096) {
      kel_com_Image view;
      kel_com_Image_init(&view, a->c->ctx);
      if (kel_com_Image_viewRect(&view, a->dst, x, y, (w >> 12) & ~1, (h >> 12) & ~1) == KEL_COM_OK) {
        kel_com_Image_fillYuv420SemiPlanar(&view, 0, 128, 128);
      }
      kel_com_Image_destroy(&view);
    }
  }
  return KEL_COM_OK;
}

// Blends each cell of the work image into the reduced canvas, weighted by the blend mask at the
// cell's view-relative corners. A cell whose corner weights sum to zero or less is skipped, for
// example four nodes outside the frame at -1.
kel_com_Status canvasBlendRow(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const CellArgs* a = static_cast<const CellArgs*>(arg);
  const int32_t j = a->y0 + item;
  for (int32_t i = a->x0; i < a->x1; ++i) {
    kel_vc_CornerQuad cx, cy, sx, sy;
    int32_t weights, valid;
    cellQuads(a, i, j, &cx, &cy, &sx, &sy, &weights, &valid);
    if (weights <= 0) continue;
    kel_vc_CornerQuad wx, wy;
    for (int k = 0; k < 4; ++k) {
      wx.c[k] = cx.c[k] - a->originX;
      wy.c[k] = cy.c[k] - a->originY;
    }
    const int32_t w = cx.c[KEL_VC_CORNER_TR] - cx.c[KEL_VC_CORNER_TL];
    const int32_t h = cy.c[KEL_VC_CORNER_BL] - cy.c[KEL_VC_CORNER_TL];
    kel_vc_ImageOps_warpMeshCellBlend(a->dst, cx.c[KEL_VC_CORNER_TL] >> 12, cy.c[KEL_VC_CORNER_TL] >> 12, w >> 12,
                                      h >> 12, a->src, &sx, &sy, a->weights, &wx, &wy, 0);
  }
  return KEL_COM_OK;
}

// ---- node weights and shifts ----

struct NodeArgs {
  kel_vc_Compositor* c;
  kel_vc_FrameSlot* slot;
  const kel_vc_Transform* rotation;
  const kel_com_Image* blend;
  // Used only when grid is also given; nodeRow treats either one being null as "no shifts".
  const kel_com_Image* seamLine;  // NULL: no shifts
  const kel_vc_FlowGrid* grid;    // NULL: no shifts
  int32_t startOffset;
  int32_t horizontal;
  int32_t x0, x1, y0;
  // View size in reduced pixels. nodeRow clamps its mask row and column to Wv - 1 and Hv - 1.
  int32_t Wv, Hv;
};

// Does no bounds check; callers clamp r and c to the mask first.
uint8_t maskAt(const kel_com_Image* m, int32_t r, int32_t c) { return m->plane[0][(ptrdiff_t)r * m->stride[0] + c]; }

// Gives each valid node of a row its blend-mask weight. The node's view position is 64·m >> s
// (with s = 2, node row 3 reads mask row 48), clamped to the view. With a seam line and flow grid,
// the side of the seam (J) decides whether the node moves. For horizontal sweeps the line holds a
// column per row; otherwise it holds a row per column. A node on the new frame's side (directions
// 5 and 3 at or past the line, 6 and 4 at or before it) moves back by its grid cell's flow, scaled
// up by 2^s. Every other node is recomputed unmoved. A node whose new source point, taken down to
// reduced pixels by 12 + s bits, falls outside the work image becomes weight 0 and not valid.
kel_com_Status nodeRow(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const NodeArgs* a = static_cast<const NodeArgs*>(arg);
  const kel_vc_Compositor* c = a->c;
  const int32_t s = c->reductionShift;
  const int32_t m = item, j = a->y0 + m;
  const int32_t r = ((64 * m) >> s) < a->Hv - 1 ? (64 * m) >> s : a->Hv - 1;
  const int32_t* line = a->seamLine != nullptr ? reinterpret_cast<const int32_t*>(a->seamLine->plane[0]) : nullptr;
  const int32_t d = c->direction;
  const int32_t workW = a->slot->workImage.width, workH = a->slot->workImage.height;
  for (int32_t n = 0; n <= a->x1 - a->x0; ++n) {
    const int32_t i = a->x0 + n;
    const int32_t col = ((64 * n) >> s) < a->Wv - 1 ? (64 * n) >> s : a->Wv - 1;
    kel_vc_MeshNode* node = &a->slot->nodes[(ptrdiff_t)j * a->slot->cols + i];
    if (node->valid < 1) continue;
    if (line == nullptr || a->grid == nullptr) {
      node->weight = maskAt(a->blend, r, col);
      continue;
    }
    int32_t J;
    if (a->horizontal) {
      const int32_t G = line[r];
      J = (d == 5 && col >= G) || (d == 6 && col <= G) ? 1 : 0;
    } else {
      const int32_t G = line[col];
      J = (d == 3 && r >= G) || (d == 4 && r <= G) ? 1 : 0;
    }
    // The grid is indexed from the region's first node, so it needs more than x1 - x0 columns and
    // y1 - y0 rows; weighNodes checks this.
    const float* cell = a->grid->data + 2 * ((ptrdiff_t)m * a->grid->width + n);
    const double scale = (double)(J << s);
    double x, y;
    kel_vc_Compositor_canvasToFrame(c, a->rotation, a->horizontal, &x, &y, nullptr, a->startOffset,
                                    node->canvasX / 4096.0 - scale * cell[0], node->canvasY / 4096.0 - scale * cell[1],
                                    c->inverseHalfDiagonal);
    node->srcX = kel_com_Arm_doubleToInt32(x * 4096.0);
    node->srcY = kel_com_Arm_doubleToInt32(y * 4096.0);
    const int32_t shift = 12 + s;
    if (node->srcX >= 0 && node->srcY >= 0 && (node->srcX >> shift) < workW && (node->srcY >> shift) < workH) {
      node->weight = maskAt(a->blend, r, col);
      node->valid = 8;
    } else {
      node->weight = 0;
      node->valid = -1;
    }
  }
  return KEL_COM_OK;
}

// Both ranges are inclusive. A node counts when its weight is above 0.
bool hasCounting(const kel_vc_FrameSlot* slot, int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
  for (int32_t j = r0; j <= r1; ++j)
    for (int32_t i = c0; i <= c1; ++i)
      if (slot->nodes[(ptrdiff_t)j * slot->cols + i].weight > 0) return true;
  return false;
}

// Keeps an existing UINT8 mask of the right size and data, so its contents carry over until the
// caller fills it.
kel_com_Status makeMask(kel_com_Image* img, int32_t w, int32_t h) {
  if (img->width == w && img->height == h && img->format == KEL_COM_PF_UINT8 && img->plane[0] != nullptr) {
    return KEL_COM_OK;
  }
  return kel_com_Image_create(img, w, h, nullptr, KEL_COM_PF_UINT8);
}

// The lower edge of [lo, hi] moved in: the line before the first one above lo
// that counts, or hi when none does.
template <typename Counts>
int32_t lowerEdge(int32_t lo, int32_t hi, Counts counts) {
  for (int32_t k = lo + 1; k <= hi; ++k)
    if (counts(k)) return k - 1;
  return hi;
}

// The upper edge moved in: the line after the last one below hi that counts,
// or lo when none does.
template <typename Counts>
int32_t upperEdge(int32_t lo, int32_t hi, Counts counts) {
  for (int32_t k = hi - 1; k >= lo; --k)
    if (counts(k)) return k + 1;
  return lo;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Compositor_normaliseContrast(kel_com_MemCtx* ctx, kel_com_TaskScheduler* sched,
                                                   kel_com_Image* dst, const kel_com_Image* src, double sigma) {
  // Missing images make this a no-op that still reports OK. The same holds below when an
  // allocation or the blur fails: dst is left untouched.
  if (dst == nullptr || src == nullptr || src->plane[0] == nullptr || dst->plane[0] == nullptr) return KEL_COM_OK;
  kel_com_Image mean, spread;
  kel_com_Image_init(&mean, ctx);
  kel_com_Image_init(&spread, ctx);
  if (kel_com_Image_create(&mean, src->width, src->height, nullptr, KEL_COM_PF_UINT8) == KEL_COM_OK &&
      kel_com_Image_create(&spread, src->width, src->height, nullptr, KEL_COM_PF_UINT16) == KEL_COM_OK &&
      kel_vc_ImageOps_gaussBlur(sched, ctx, &mean, src, sigma) == KEL_COM_OK) {
    NormaliseArgs args = {dst, src, &mean, &spread};
    kel_com_Task_parallelFor(sched, rowJob<&spreadRow>(), &args, spread.height);
    // mean and spread have src's size, so the normalise pass stops at the shorter of the two
    // heights.
    const int32_t rows = dst->height < src->height ? dst->height : src->height;
    kel_com_Task_parallelFor(sched, rowJob<&normaliseRow>(), &args, rows);
  }
  kel_com_Image_destroy(&mean);
  kel_com_Image_destroy(&spread);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_updateBounds(kel_vc_FrameSlot* slot, int32_t x0, int32_t x1, int32_t y0,
                                              int32_t y1) {
  // Without nodes, the given bounds are stored unchanged.
  if (slot == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (slot->nodes != nullptr) {
    // Each side moves in to just before the first line of nodes that counts.
    auto row = [&](int32_t j) { return hasCounting(slot, x0, x1, j, j); };
    auto column = [&](int32_t i) { return hasCounting(slot, i, i, y0, y1); };
    // Rows are narrowed first and tested across the full column range. The columns are then tested
    // only across the narrowed rows, so swapping the order can give different bounds.
    if (y0 < y1) y0 = lowerEdge(y0, y1, row);
    if (y0 < y1) y1 = upperEdge(y0, y1, row);
    if (x0 < x1) x0 = lowerEdge(x0, x1, column);
    if (x0 < x1) x1 = upperEdge(x0, x1, column);
  }
  slot->x0 = x0;
  slot->x1 = x1;
  slot->y0 = y0;
  slot->y1 = y1;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Compositor_buildMesh(kel_vc_Compositor* c, kel_vc_FrameSlot* slot, int32_t startOffset,
                                           int32_t horizontal, const kel_vc_Transform* rotation) {
  if (c == nullptr || slot == nullptr || rotation == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // One node per 64 pixels plus a closing node. For W = 1000, (1063 >> 6) + 1 = 17 columns.
  const int32_t cols = ((c->canvasWidth + 63) >> 6) + 1, rows = ((c->canvasHeight + 63) >> 6) + 1;
  const int64_t count = (int64_t)cols * rows;
  if (slot->nodes == nullptr && count > 0) {
    // An existing node array is reused as it is; it is allocated only on first use.
    slot->nodes = static_cast<kel_vc_MeshNode*>(kel_com_Mem_malloc(c->ctx, (size_t)count * sizeof(kel_vc_MeshNode)));
    if (slot->nodes == nullptr) {
      slot->x0 = slot->x1 = slot->y0 = slot->y1 = 0;
      return KEL_COM_ERROR_NO_MEMORY;
    }
  }
  slot->cols = cols;
  slot->rows = rows;
  const double cx = slot->positionX, cy = slot->positionY;
  // Covers the frame's half-extent around its position, with two nodes of margin on each side. For
  // cx = 500 and meshHalfX = 200: x0 = 300/64 - 2 = 2, and x1 = 763/64 + 2 = 13, clamped to cols -
  // 1. Negative starts truncate toward zero and then clamp to 0.
  int32_t x0 = kel_com_Arm_doubleToInt32(cx - c->meshHalfX) / 64;
  int32_t x1 = kel_com_Arm_doubleToInt32(cx + c->meshHalfX + 63) / 64 + 2;
  int32_t y0 = kel_com_Arm_doubleToInt32(cy - c->meshHalfY) / 64;
  int32_t y1 = kel_com_Arm_doubleToInt32(cy + c->meshHalfY + 63) / 64 + 2;
  x0 = (x0 > 2 ? x0 : 2) - 2;
  y0 = (y0 > 2 ? y0 : 2) - 2;
  x1 = x1 < cols - 1 ? x1 : cols - 1;
  y1 = y1 < rows - 1 ? y1 : rows - 1;
  if (count <= 0) {
    slot->x0 = slot->x1 = slot->y0 = slot->y1 = 0;
    return KEL_COM_OK;
  }
  // Sets every byte of every node, including those outside the range meshRow fills. Their weight
  // and valid read -1, so they never count in hasCounting and never make a cell valid.
  memset(slot->nodes, 0xFF, (size_t)count * sizeof(kel_vc_MeshNode));
  if (y0 <= y1) {
    MeshArgs args = {c, slot, rotation, startOffset, horizontal, x0, x1, y0};
    kel_com_Task_parallelFor(&c->scheduler, rowJob<&meshRow>(), &args, y1 - y0 + 1);
  }
  return kel_vc_Compositor_updateBounds(slot, x0, x1, y0, y1);
}

kel_com_Status kel_vc_Compositor_refineSeam(kel_vc_Compositor* c, kel_vc_FrameSlot* slot, int32_t startOffset,
                                            int32_t horizontal, const kel_vc_Transform* rotation) {
  if (c == nullptr || slot == nullptr || rotation == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t x0 = slot->x0, x1 = slot->x1, y0 = slot->y0, y1 = slot->y1;
  // Needs at least one cell in each direction.
  if (x1 - x0 <= 0 || y1 - y0 < 1 || slot->nodes == nullptr || c->warpedFrame == nullptr) return KEL_COM_OK;
  const int32_t s = c->reductionShift;
  // The view origin and size in reduced pixels. With s = 2 and nodes 2..13, X0 = 32 and Wv = 64 ×
  // 11 >> 2 = 176.
  const int32_t X0 = (64 * x0) >> s, Y0 = (64 * y0) >> s;
  const int32_t Wv = (64 * (x1 - x0)) >> s, Hv = (64 * (y1 - y0)) >> s;
  kel_com_TaskScheduler* sched = rowScheduler(c, (int64_t)Wv * Hv);

  CellArgs warp = {c, slot, c->warpedFrame, &slot->workImage, nullptr, x0, x1, y0, 0, 0};
  // warpedFrame must hold this frame before frameView is taken from it below.
  kel_com_Task_parallelFor(sched, rowJob<&frameWarpRow>(), &warp, y1 - y0);

  kel_com_Image canvasView, frameView, seamLine;
  kel_com_Image_init(&canvasView, c->ctx);
  kel_com_Image_init(&frameView, c->ctx);
  kel_com_Image_init(&seamLine, c->ctx);
  kel_com_Status st = kel_com_Image_viewRect(&canvasView, c->reducedCanvas, X0, Y0, Wv, Hv);
  st |= kel_com_Image_viewRect(&frameView, c->warpedFrame, X0, Y0, Wv, Hv);
  st |= makeMask(&slot->seamMask, Wv, Hv);
  st |= makeMask(&slot->blendMask, Wv, Hv);
  // The view origin in full-size canvas pixels; prepareSlot converts it back to reduced 20.12 for
  // the blend.
  kel_vc_Transform_setIdentity(&slot->regionOrigin);
  slot->regionOrigin.m[2] = 64.0 * x0;
  slot->regionOrigin.m[5] = 64.0 * y0;
  if (st != KEL_COM_OK) {
    // Without its views or masks the slot cannot be blended; it draws nothing.
    kel_com_Image_destroy(&canvasView);
    kel_com_Image_destroy(&frameView);
    // Collapsed bounds fail prepareSlot's x0 < x1 test, so no canvas blend follows.
    kel_vc_Compositor_updateBounds(slot, x0, x0, y0, y0);
    return st;
  }
  // The new frame takes the whole view unless the aligner places a seam.
  kel_com_Image_fillUint8(&slot->seamMask, 255);

  // The first frame has nothing to meet and takes its whole view. Its nodes keep the weights
  // meshRow gave them, and the flag is cleared for the next slot.
  if (c->firstFrame) {
    kel_com_Image_fillUint8(&slot->blendMask, 255);
    c->firstFrame = 0;
    kel_com_Image_destroy(&canvasView);
    kel_com_Image_destroy(&frameView);
    return KEL_COM_OK;
  }

  kel_vc_SeamFlow flow;
  kel_vc_SeamFlow_init(&flow, c->ctx);
  flow.scheduler = sched;
  // A view small enough for the render thread's own row jobs is small enough
  // for its blurs and resizes too.
  flow.pool = sched != nullptr ? &c->pool : nullptr;
  flow.direction = c->direction;
  flow.seamPath = &seamLine;
  const double* prev = slot->seamEntries[0];
  const double* own = slot->seamEntries[1];
  const double scale = (double)(1 << s);
  // The seam ends are the midpoints of this slot's and the previous entries, in reduced view
  // pixels. With s = 2, own 800 and prev 840 give 820 / 4 - 32 = 173.
  flow.p1x = (own[2] + prev[2]) / 2 / scale - X0;
  flow.p1y = (own[3] + prev[3]) / 2 / scale - Y0;
  flow.p2x = (own[4] + prev[4]) / 2 / scale - X0;
  flow.p2y = (own[5] + prev[5]) / 2 / scale - Y0;
  kel_vc_SeamFlow_configure(&flow, Wv, Hv, nullptr, 2);
  kel_vc_FlowGrid grid;
  kel_vc_FlowGrid_init(&grid, c->ctx);
  bool shifts = false;
  if (c->useDeghost.load()) {
    // One grid cell per node spacing, plus one closing node. Wv = 176 at s = 2 gives 12 columns,
    // one more than x1 - x0 = 11, which weighNodes requires.
    const int32_t cell = 64 >> s;
    if (kel_vc_FlowGrid_create(&grid, (Wv + cell - 1) / cell + 1, (Hv + cell - 1) / cell + 1) == KEL_COM_OK) {
      shifts = kel_vc_SeamFlow_compute(&flow, &grid, &slot->seamMask, &canvasView, &frameView) == KEL_COM_OK;
    }
  } else {
    kel_vc_SeamFlow_computeUnmasked(&flow, &slot->seamMask, &canvasView, &frameView);
  }
  kel_vc_SeamFlow_destroy(&flow);
  // The sigma is 64 full-size pixels expressed in reduced pixels: 16 at s = 2.
  kel_vc_ImageOps_gaussBlur(sched, c->ctx, &slot->blendMask, &slot->seamMask, 4.0 * (double)(1 << 4) / scale);

  // The seam line holds one entry per view row (horizontal) or column.
  const int32_t lineLength = horizontal ? Hv : Wv;
  shifts = shifts && c->useDeform.load() && seamLine.plane[0] != nullptr && seamLine.width >= lineLength &&
           grid.data != nullptr;
  // Its status is not checked. The bounds below are then narrowed to the nodes that ended up with
  // weight.
  kel_vc_Compositor_weighNodes(c, slot, rotation, &slot->blendMask, shifts ? &seamLine : nullptr,
                               shifts ? &grid : nullptr, startOffset, horizontal);

  kel_vc_FlowGrid_destroy(&grid);
  kel_com_Image_destroy(&seamLine);
  kel_com_Image_destroy(&canvasView);
  kel_com_Image_destroy(&frameView);
  return kel_vc_Compositor_updateBounds(slot, x0, x1, y0, y1);
}

kel_com_Status kel_vc_Compositor_weighNodes(kel_vc_Compositor* c, kel_vc_FrameSlot* slot,
                                            const kel_vc_Transform* rotation, const kel_com_Image* blendMask,
                                            const kel_com_Image* seamLine, const kel_vc_FlowGrid* grid,
                                            int32_t startOffset, int32_t horizontal) {
  if (c == nullptr || slot == nullptr || rotation == nullptr || blendMask == nullptr || slot->nodes == nullptr ||
      blendMask->plane[0] == nullptr) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const int32_t s = c->reductionShift;
  const int32_t x0 = slot->x0, x1 = slot->x1, y0 = slot->y0, y1 = slot->y1;
  // An inverted range is a no-op, while a range that is empty in reduced pixels fails the check
  // below.
  if (x1 < x0 || y1 < y0) return KEL_COM_OK;
  const int32_t Wv = (64 * (x1 - x0)) >> s, Hv = (64 * (y1 - y0)) >> s;
  if (blendMask->width < Wv || blendMask->height < Hv || Wv < 1 || Hv < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Shifts are used only when the seam line covers the view and the grid has a cell for every node
  // in the range. Anything less falls back to plain mask weights instead of failing.
  const bool shifts = seamLine != nullptr && grid != nullptr && seamLine->plane[0] != nullptr &&
                      seamLine->width >= (horizontal ? Hv : Wv) && grid->data != nullptr &&
                      grid->width > (x1 - x0) && grid->height > (y1 - y0);
  NodeArgs nodes = {c, slot, rotation, blendMask, shifts ? seamLine : nullptr, shifts ? grid : nullptr,
                    startOffset, horizontal, x0, x1, y0, Wv, Hv};
  // Always runs on the compositor's workers and returns the row jobs' status.
  return kel_com_Task_parallelFor(&c->scheduler, rowJob<&nodeRow>(), &nodes, y1 - y0 + 1);
}

kel_com_Status kel_vc_Compositor_prepareSlot(kel_vc_Compositor* c, kel_vc_FrameSlot* slot) {
  if (c == nullptr || slot == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_TaskScheduler* sched = rowScheduler(c, (int64_t)slot->workImage.width * slot->workImage.height);
  const double scale = (double)(1 << c->reductionShift);
  // The colour reference is blurred from the work image before contrast normalisation overwrites
  // it in place, so it keeps the frame's own levels.
  kel_vc_ImageOps_gaussBlur(sched, c->ctx, &slot->colourReference, &slot->workImage, 64.0 / scale);
  kel_vc_ImageOps_copyLiftZero(sched, &slot->colourReference, &slot->colourReference);
  kel_vc_Compositor_normaliseContrast(c->ctx, sched, &slot->workImage, &slot->workImage, 24.0 / scale);
  kel_vc_ImageOps_gaussBlur(sched, c->ctx, &slot->workImage, &slot->workImage, 9.6 / scale);
  // Directions 5 and 6 are the ones nodeRow treats as horizontal, with one seam entry per view
  // row.
  const int32_t horizontal = c->direction == 5 || c->direction == 6;
  // Neither status is checked. A failure leaves bounds that are empty or collapsed, and the blend
  // below is skipped.
  kel_vc_Compositor_buildMesh(c, slot, c->startOffset, horizontal, &slot->rotation);
  kel_vc_Compositor_refineSeam(c, slot, c->startOffset, horizontal, &slot->rotation);
  if (slot->x0 < slot->x1 && slot->y1 - slot->y0 >= 1 && c->reducedCanvas != nullptr) {
    const int32_t s = c->reductionShift;
    // The origin returns from full-size pixels to reduced 20.12: 64 × 2 × 4096 >> 2 is 32 pixels
    // when x0 = 2 and s = 2, matching refineSeam's X0.
    CellArgs blend = {c,       slot,    c->reducedCanvas, &slot->workImage, &slot->blendMask, slot->x0, slot->x1,
                      slot->y0, (int32_t)(slot->regionOrigin.m[2] * 4096) >> s,
                      (int32_t)(slot->regionOrigin.m[5] * 4096) >> s};
    // Each cell covers 4096 >> 2s reduced pixels. For example, 11 × 10 cells at s = 2 give 28160
    // pixels, so the blend runs on the render thread.
    const int64_t pixels = ((int64_t)(slot->x1 - slot->x0) * (slot->y1 - slot->y0) << 12) >> (2 * s);
    kel_com_Task_parallelFor(rowScheduler(c, pixels), rowJob<&canvasBlendRow>(), &blend, slot->y1 - slot->y0);
  }
  return KEL_COM_OK;
}

}  // extern "C"
