// Global-solve variants of the dense aligner: the per-cell displacements of a
// level become weighted correspondences of the alignment solver, which fits
// one transform per moving image, coarse to fine; and the two print helpers.
#include <stdio.h>
#include <string.h>

#include "engine/registration/level_transform.h"
#include "engine/render/dense_align.h"
#include "engine/render/dense_internal.h"
#include "engine/render/gaussian.h"
#include "engine/render/projective_warp.h"

using namespace kel_vc_dense;

namespace kel_vc_dense {
const kel_com_TaskDesc kGatherCellRow = KEL_VC_DENSE_ROW_DESC(kel_vc_DenseAlign_gatherCellRow);
}  // namespace kel_vc_dense

namespace {

constexpr uint32_t kMaxSolverType = 5;

double levelScale(int32_t l) { return 1.0 / static_cast<double>(1 << l); }

kel_com_ImageOps poolOps(const kel_vc_DenseAlign* da) {
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, da->ctx);
  kel_com_ImageOps_setThreadPool(&ops, da->pool);
  return ops;
}

const kel_vc_Mat3* asMat3(const kel_vc_Transform* t) { return reinterpret_cast<const kel_vc_Mat3*>(t); }

// Five-value records of single cells (G, cw x ch) or of blocks of 4 x 4 cells
// (G, qw x qh, centred among the cells at (xo, yo)), from the error blurred
// with sigma 1.8 and smoothed twice as the run smooths its blocks.
kel_com_Status cellRecords(kel_vc_DenseAlign* da, const kel_com_Image* F, kel_com_Image* E, int32_t l,
                           const float* weights, bool blocks, kel_com_Image* G) {
  // Records come from F's cell grid; blocks drop the spare cells, e.g. cw = 18 gives qw = 4, vw =
  // 16 and xo = (18 - 16) >> 1 = 1, one unused cell column on each side.
  const int32_t cw = F->width, ch = F->height;
  const int32_t qw = blocks ? cw >> 2 : cw, qh = blocks ? ch / 4 : ch;
  if (qw < 1 || qh < 1) return KEL_COM_OK;  // no record: G stays empty
  const int32_t xo = blocks ? (cw - 4 * qw) >> 1 : 0, yo = blocks ? (ch - 4 * qh) >> 1 : 0;
  const int32_t vw = blocks ? 4 * qw : cw, vh = blocks ? 4 * qh : ch;
  // E is blurred in place, so the caller's error image is changed by this call.
  kel_com_Status st = memoryOnly(kel_vc_ImageOps_gaussBlur7(da->pool, da->ctx, E, E, 1.8));
  // Each record is five floats in a row of G, which is why G is 5 * qw wide.
  if (st == KEL_COM_OK) st = makeImage(G, 5 * qw, qh, KEL_COM_PF_FLOAT);
  if (st != KEL_COM_OK) return st;
  ScopedImages<3> v(da->ctx);  // views of F, the response and E
  // The three views share one rectangle, so record row y reads the same cells of flow, response
  // and error.
  st = kel_com_Image_viewRect(v[0], F, xo, yo, vw, vh);
  st |= kel_com_Image_viewRect(v[1], &da->sets[0].cellResponse[l], xo, yo, vw, vh);
  st |= kel_com_Image_viewRect(v[2], E, xo, yo, vw, vh);
  if (st != KEL_COM_OK) return KEL_COM_ERROR_BAD_STATE;  // set 0's level was not prepared for these cells
  kel_vc_DenseGatherArgs gather = {G, v[0], v[1], v[2], xo, yo, weights};
  // One task item per record row; single cells use gatherCellRow, blocks use kGatherRow.
  runRows(da->scheduler, blocks ? &kGatherRow : &kGatherCellRow, &gather, qh);
  st = kel_vc_DenseAlign_smoothCells5(da->ctx, da->scheduler, G, G);
  if (st == KEL_COM_OK) st = kel_vc_DenseAlign_smoothCells5(da->ctx, da->scheduler, G, G);
  return st;
}

// One correspondence per record: node 0 at the record's mean cell centre
// (level pixels, origin (x0, y0)), node `node` at T of it less the record's
// mean displacement, weighted by the record's weight. A record without weight
// has no mean and adds nothing.
void addRecordPairs(kel_vc_Solver* solver, const kel_com_Image* G, const kel_vc_Transform* T, int32_t x0, int32_t y0,
                    int32_t node) {
  if (G->plane[0] == NULL) return;
  // Record count of a row, five floats each.
  const int32_t n = G->width / 5;
  for (int32_t j = 0; j < G->height; ++j) {
    const float* g = rowAs<const float>(G, j);
    for (int32_t i = 0; i < n; ++i, g += 5) {
      // Written as negations so that a weight of zero, a negative weight, a NaN or one at or above
      // 3.4e38 is skipped; the smoothing can leave any of these.
      if (!(g[4] > 0.0f) || !(g[4] < 3.4e38f)) continue;
      // The record holds weighted sums; multiplying by h = 1 / weight turns them into weighted
      // means.
      const float h = 1.0f / g[4];
      // Mean cell index to level pixels, cell c being centred at 4 (c + 1): mean cell 2.0 with x0
      // = 10 gives (2 + 1) * 4 + 10 = 22, the same centres refineFlowAlt uses.
      const float X = (g[0] * h + 1.0f) * 4.0f + static_cast<float>(x0);
      const float Y = (g[1] * h + 1.0f) * 4.0f + static_cast<float>(y0);
      double u = 0.0, v = 0.0;
      // The target is the centre mapped by the current estimate T, less the measured mean
      // displacement.
      kel_vc_Transform_mapPoint(T, &u, &v, X, Y);
      u -= h * g[2];
      v -= h * g[3];
      kel_vc_Solver_addPairDouble(solver, 0, node, X, Y, u, v, g[4]);
    }
  }
}

// The solver's transform of a node, unless its last solve came to nothing:
// a failed solve reads back as the identity, which would throw away the
// estimate carried from the coarser levels.
void takeSolution(kel_vc_Solver* solver, kel_vc_Transform* out, int32_t node) {
  // Starts as NOT_SOLVED so that *out is left alone unless getStatus reports an outcome.
  int32_t outcome = KEL_VC_SOLVER_NOT_SOLVED;
  kel_vc_Solver_getStatus(solver, &outcome);
  // Only SOLVED and ITERATION_LIMIT count as a result; any other outcome keeps the carried
  // estimate.
  if (outcome != KEL_VC_SOLVER_SOLVED && outcome != KEL_VC_SOLVER_ITERATION_LIMIT) return;
  kel_vc_Transform t;
  // Written through t so that a failed read leaves *out unchanged.
  if (kel_vc_Solver_getTransform(solver, &t, node) == KEL_COM_OK) *out = t;
}

kel_com_Status setUpSolver(kel_vc_DenseAlign* da, kel_vc_Solver* solver, int32_t nodes, int32_t l) {
  const kel_com_Status st = kel_vc_Solver_setType(solver, static_cast<uint32_t>(da->solverType), nodes);
  if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;
  const double s = levelScale(l);
  // Full-size geometry scaled to the level and truncated: width 1000 at level 3 gives 125.
  kel_vc_Solver_setGeometry(solver, static_cast<int32_t>(da->width * s), static_cast<int32_t>(da->height * s),
                            da->fieldOfView);
  return KEL_COM_OK;
}

bool validSolverType(const kel_vc_DenseAlign* da) {
  // Checked for a negative value before the cast, which would otherwise wrap to a large unsigned
  // type.
  return da->solverType >= 0 && static_cast<uint32_t>(da->solverType) <= kMaxSolverType;
}

// The level rectangle and offset of level l; false when no cell fits it.
bool prepareLevelRect(kel_vc_DenseAlign* da, int32_t l) {
  // The rectangle and offset are written even when the level is then rejected.
  kel_com_Rect* lr = &da->levelRects[l];
  levelRect(*da->rect, l, lr);
  translation(&da->levelOffsets[l], lr->x0, lr->y0);
  // 8 pixels is the least that holds a cell: with (W - 4) >> 2 cells, W = 8 gives one.
  return lr->x1 - lr->x0 >= 8 && lr->y1 - lr->y0 >= 8;
}

bool levelBuilt(const kel_vc_DenseImageSet* set, int32_t l, const kel_com_Rect& r) {
  const kel_com_Image* level = &set->levels[l];
  // Set up and holding r entirely; a level with no plane fails.
  return level->plane[0] != NULL && r.x0 >= 0 && r.y0 >= 0 && r.x1 <= level->width && r.y1 <= level->height;
}

// Both variants of estimateTransform: `limited` skips levels above
// maxLevelArea and counts the run.
kel_com_Status estimate(kel_vc_DenseAlign* da, kel_vc_Transform* H, double weightScale, bool limited) {
  // One weight per error byte, indexed by the byte value.
  float weights[256];
  fillWeights(weights, weightScale);
  kel_vc_Transform result;
  kel_vc_Transform_setIdentity(&result);
  const int32_t depth = da->depth > KEL_VC_DENSE_MAX_LEVELS ? KEL_VC_DENSE_MAX_LEVELS : da->depth;
  ScopedImages<5> im(da->ctx);  // A, B, C, views of the two levels
  kel_com_Image *A = im[0], *B = im[1], *C = im[2];
  kel_com_ImageOps ops = poolOps(da);
  kel_com_Status st = KEL_COM_OK;
  // Coarse to fine: result is kept at full scale and rescaled into each level.
  for (int32_t l = depth - 1; l >= 0 && st == KEL_COM_OK; --l) {
    const kel_com_Image* ref = &da->sets[0].levels[l];
    // The area is taken in 64 bits so large levels cannot overflow the product.
    if (limited && static_cast<int64_t>(ref->width) * ref->height > da->maxLevelArea) continue;
    if (!prepareLevelRect(da, l)) continue;
    const kel_com_Rect lr = da->levelRects[l];
    // A missing level ends the run at once rather than being skipped.
    if (!levelBuilt(&da->sets[0], l, lr) || da->sets[1].levels[l].plane[0] == NULL) return KEL_COM_ERROR_BAD_STATE;
    const int32_t W = lr.x1 - lr.x0, Hh = lr.y1 - lr.y0;
    kel_vc_Transform T, Hl;
    st = kel_vc_Transform_rescale(&T, &result, NULL, 0, levelScale(l));
    if (st != KEL_COM_OK) break;
    // Hl maps level-rectangle coordinates into the moving level: the estimate after the
    // rectangle's offset.
    kel_vc_Transform_multiply(&Hl, &T, &da->levelOffsets[l]);
    st = ensureImage(A, W, Hh, KEL_COM_PF_UINT8);
    if (st == KEL_COM_OK) st = ensureImage(B, W, Hh, KEL_COM_PF_UINT8);
    if (st == KEL_COM_OK) st = ensureImage(C, W, Hh, KEL_COM_PF_UINT8);
    if (st == KEL_COM_OK) st = lumaView(im[3], ref);
    if (st == KEL_COM_OK) st = lumaView(im[4], &da->sets[1].levels[l]);
    if (st != KEL_COM_OK) break;
    // A is the reference cut to the rectangle and B the moving level warped by Hl, so both are in
    // rectangle coordinates.
    st = kel_vc_ImageOps_warpHomography(da->scheduler, da->ctx, A, im[3], asMat3(&da->levelOffsets[l]));
    st |= kel_vc_ImageOps_warpHomography(da->scheduler, da->ctx, B, im[4], asMat3(&Hl));
    if ((st = memoryOnly(st)) != KEL_COM_OK) break;
    // C is computed from A and B over all Hh rows, then passed to flowLevel and solveLevel as
    // their mask.
    kel_vc_DenseBandArgs band = {&ops, C, A, B, 0, 0, W, Hh};
    runPoolBands<kel_vc_DenseAlign_bothValidBand>(da->pool, band, Hh);
    st = kel_vc_ImageOps_gaussBlur7(da->pool, da->ctx, A, A, 1.0);
    st |= kel_vc_ImageOps_gaussBlur7(da->pool, da->ctx, B, B, 1.0);
    st |= kel_vc_ImageOps_gaussBlur7(da->pool, da->ctx, C, C, 1.0);
    if ((st = memoryOnly(st)) != KEL_COM_OK) break;
    // flowLevel must run first: it prepares the cellSolve and cellResponse images that solveLevel
    // checks.
    st = kel_vc_DenseAlign_flowLevel(da, C, l);
    if (st == KEL_COM_OK) st = kel_vc_DenseAlign_solveLevel(da, &T, A, B, C, weights, l);
    // The level's fitted T is scaled back to full size by 2^l and carried to the next finer level.
    if (st == KEL_COM_OK && da->setCount >= 1) st = kel_vc_Transform_rescale(&result, &T, NULL, 0, 1.0 / levelScale(l));
  }
  if (st != KEL_COM_OK) return st;
  *H = result;
  // Only limited runs are counted, and only when every level succeeded.
  if (limited) da->runCount += 1;
  return KEL_COM_OK;
}

kel_com_Status checkAligner(const kel_vc_DenseAlign* da) {
  if (!validSolverType(da)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (da->rect == NULL) return KEL_COM_ERROR_BAD_STATE;
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_DenseAlign_gatherCellRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_vc_DenseGatherArgs* a = static_cast<const kel_vc_DenseGatherArgs*>(arg);
  // Records per row, five floats each.
  const int32_t cw = a->G5->width / 5;
  float* g = rowAs<float>(a->G5, y);
  const uint8_t* flow = rowOf(a->flow, y);
  const uint8_t* resp = rowOf(a->response, y);
  const uint8_t* err = rowOf(a->error, y);
  for (int32_t x = 0; x < cw; ++x, g += 5) {
    // A response byte of 0 gives a negative weight; such records end up dropped by addRecordPairs
    // once their smoothed weight stays at or below zero.
    const float w = (static_cast<float>(resp[x]) - 0.8f) * a->W[err[x]];
    // Position and displacement are premultiplied by w, so the smoothing averages weighted sums
    // and dividing by g[4] later yields weighted means.
    g[0] = w * static_cast<float>(a->xo + x);
    g[1] = w * static_cast<float>(a->yo + y);
    // Flow bytes hold a displacement in 1/64 pixel around 128: byte 192 is +1.0, byte 64 is -1.0.
    g[2] = w * static_cast<float>(static_cast<int32_t>(flow[2 * x]) - 128) / 64.0f;
    g[3] = w * static_cast<float>(static_cast<int32_t>(flow[2 * x + 1]) - 128) / 64.0f;
    g[4] = w;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DenseAlign_solveLevel(kel_vc_DenseAlign* da, kel_vc_Transform* T, const kel_com_Image* A,
                                            const kel_com_Image* B, const kel_com_Image* mask, const float* weights,
                                            int32_t l) {
  if (da == NULL || T == NULL || A == NULL || B == NULL || weights == NULL || l < 0 || l >= KEL_VC_DENSE_MAX_LEVELS)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!validSolverType(da)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Cells are 4 pixels with a 4-pixel border: A 36 pixels wide gives (36 - 4) >> 2 = 8 cells.
  const int32_t cw = (A->width - 4) >> 2, ch = (A->height - 4) >> 2;
  if (cw < 1 || ch < 1) return KEL_COM_OK;  // no cell: nothing to fit
  const kel_com_Image* solve = &da->sets[0].cellSolve[l];
  // cellSolve holds three bytes per cell, hence a width of 3 * cw.
  if (solve->width != 3 * cw || solve->height != ch || da->sets[0].cellResponse[l].plane[0] == NULL)
    return KEL_COM_ERROR_BAD_STATE;  // flowLevel has not prepared these cells
  ScopedImages<4> im(da->ctx);  // F, E, Q, G
  kel_com_Status st = KEL_COM_OK;
  // The mask is reduced to cells only when given; cellFlow then reads it.
  if (mask != NULL) st = cellMask(da, mask, cw, ch, im[2]);
  if (st == KEL_COM_OK) st = cellFlow(da, A, B, mask != NULL ? im[2] : NULL, l, im[0], im[1]);
  if (st == KEL_COM_OK) st = cellRecords(da, im[0], im[1], l, weights, false, im[3]);
  if (st != KEL_COM_OK) return st;
  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, da->ctx);
  // Node 0 is the reference and node 1 the moving image.
  st = setUpSolver(da, &solver, 2, l);
  if (st == KEL_COM_OK) {
    // Pairs are built from the incoming T, which takeSolution replaces only after a usable solve.
    addRecordPairs(&solver, im[3], T, da->levelRects[l].x0, da->levelRects[l].y0, 1);
    kel_vc_Solver_solve(&solver);
    takeSolution(&solver, T, 1);
  }
  // Reached on every path after init, so the solver is always released.
  kel_vc_Solver_destroy(&solver);
  return st;
}

kel_com_Status kel_vc_DenseAlign_estimateTransform(kel_vc_DenseAlign* da, kel_vc_Transform* transform) {
  if (da == NULL || transform == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = checkAligner(da);
  if (st != KEL_COM_OK) return st;
  // Uses the pyramids already built, weight scale 128, with the area limit.
  return estimate(da, transform, 128.0, true);
}

kel_com_Status kel_vc_DenseAlign_estimateTransformImages(kel_vc_DenseAlign* da, kel_vc_Transform* transform,
                                                         const kel_com_Image* reference, const kel_com_Image* moving) {
  if (da == NULL || transform == NULL || reference == NULL || moving == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = checkAligner(da);
  if (st != KEL_COM_OK) return st;
  const int32_t depth = da->depth > KEL_VC_DENSE_MAX_LEVELS ? KEL_VC_DENSE_MAX_LEVELS : da->depth;
  // Builds both pyramids from the given images first, then runs with weight scale 512 and no area
  // limit.
  st = kel_vc_DenseAlign_buildPyramid(&da->sets[0], reference, depth);
  if (st == KEL_COM_OK) st = kel_vc_DenseAlign_buildPyramid(&da->sets[1], moving, depth);
  if (st != KEL_COM_OK) return st;
  return estimate(da, transform, 512.0, false);
}

kel_com_Status kel_vc_DenseAlign_refineFlowAlt(kel_vc_DenseAlign* da, const kel_vc_Transform* transforms,
                                               int32_t first, const float* weights, int32_t l) {
  if (da == NULL || transforms == NULL || weights == NULL || l < 0 || l >= KEL_VC_DENSE_MAX_LEVELS)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (da->setCount > KEL_VC_DENSE_MAX_SETS) return KEL_COM_ERROR_BAD_ARGUMENT;
  // With fewer than two sets there is no moving image to pair.
  if (da->setCount < 2) return KEL_COM_OK;
  const kel_com_Rect R = da->levelRects[l];
  const int32_t W = R.x1 - R.x0, H = R.y1 - R.y0, cw = (W - 4) >> 2, ch = (H - 4) >> 2;
  if (cw < 1 || ch < 1) return KEL_COM_OK;
  const kel_com_Image* solve = &da->sets[0].cellSolve[l];
  const kel_com_Image* smoothed = &da->sets[0].smoothed[l];
  // Besides flowLevel's cells, the rectangle must lie within set 0's smoothed level that A views.
  if (solve->width != 3 * cw || solve->height != ch || smoothed->plane[0] == NULL || R.x1 > smoothed->width ||
      R.y1 > smoothed->height)
    return KEL_COM_ERROR_BAD_STATE;  // flowLevel has not prepared this level
  ScopedImages<6> im(da->ctx);  // A, B, a level view, F, E, records
  kel_com_Image *A = im[0], *B = im[1], *F = im[3], *E = im[4], *G = im[5];
  kel_com_Status st = kel_com_Image_viewRect(A, smoothed, R.x0, R.y0, W, H);
  if (st == KEL_COM_OK) st = makeImage(B, W, H, KEL_COM_PF_UINT8);
  // A memory failure is reported as NO_MEMORY, any other as BAD_STATE.
  if (st != KEL_COM_OK) return memoryOnly(st) != KEL_COM_OK ? KEL_COM_ERROR_NO_MEMORY : KEL_COM_ERROR_BAD_STATE;
  // Each moving set i adds pairs between node 0 and node i to the shared solver; the caller solves
  // them.
  for (int32_t i = 1; i < da->setCount && st == KEL_COM_OK; ++i) {
    const kel_com_Image* level = &da->sets[i].levels[l];
    // With first set, the moving level is read straight from the rectangle without warping;
    // otherwise it is warped by transforms[i] after the offset.
    if (first != 0) {
      if (!levelBuilt(&da->sets[i], l, R)) return KEL_COM_ERROR_BAD_STATE;
      st = kel_com_Image_viewLuma(im[2], level, R.x0, R.y0, W, H);
      if (st == KEL_COM_OK) st = memoryOnly(kel_vc_ImageOps_gaussBlur7(da->pool, da->ctx, B, im[2], 1.0));
    } else {
      if (level->plane[0] == NULL) return KEL_COM_ERROR_BAD_STATE;
      kel_vc_Transform Ti;
      kel_vc_Transform_multiply(&Ti, &transforms[i], &da->levelOffsets[l]);
      st = lumaView(im[2], level);
      if (st == KEL_COM_OK)
        st = memoryOnly(kel_vc_ImageOps_warpHomography(da->scheduler, da->ctx, B, im[2], asMat3(&Ti)));
      if (st == KEL_COM_OK) st = memoryOnly(kel_vc_ImageOps_gaussBlur7(da->pool, da->ctx, B, B, 1.0));
    }
    if (st == KEL_COM_OK) st = cellFlow(da, A, B, NULL, l, F, E);
    if (st != KEL_COM_OK) break;
    // Up to 32 cells wide each cell is its own pair; wider grids use records of 4 x 4 cell blocks.
    if (cw <= 32) {
      const kel_com_Image* resp = &da->sets[0].cellResponse[l];
      for (int32_t cy = 0; cy < ch; ++cy) {
        const uint8_t* f = rowOf(F, cy);
        const uint8_t* e = rowOf(E, cy);
        const uint8_t* r = rowOf(resp, cy);
        for (int32_t cx = 0; cx < cw; ++cx) {
          const double X = 4 * (cx + 1) + R.x0, Y = 4 * (cy + 1) + R.y0;
          double u = 0.0, v = 0.0;
          kel_vc_Transform_mapPoint(&transforms[i], &u, &v, X, Y);
          u -= (static_cast<int32_t>(f[2 * cx]) - 128) / 64.0;
          v -= (static_cast<int32_t>(f[2 * cx + 1]) - 128) / 64.0;
          // Weight from the error weight table and raw response; cells whose product is not
          // positive add no pair.
          const double w = static_cast<double>(weights[e[cx]]) * r[cx];
          if (w > 0.0) kel_vc_Solver_addPairDouble(&da->solvers[0], 0, i, X, Y, u, v, w);
        }
      }
    } else {
      st = cellRecords(da, F, E, l, weights, true, G);
      if (st == KEL_COM_OK) addRecordPairs(&da->solvers[0], G, &transforms[i], R.x0, R.y0, i);
    }
    // Released per set, so each set's images are made afresh.
    releaseImage(F);
    releaseImage(E);
    releaseImage(G);
  }
  return st;
}

kel_com_Status kel_vc_DenseAlign_alignAll(kel_vc_DenseAlign* da) {
  if (da == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (da->setCount > KEL_VC_DENSE_MAX_SETS || da->setCount < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = checkAligner(da);
  if (st != KEL_COM_OK) return st;
  const int32_t n = da->setCount;
  // Each set starts from the identity at the coarsest level.
  for (int32_t k = 0; k < n; ++k) kel_vc_Transform_setIdentity(&da->imageTransforms[k]);
  float weights[256];
  fillWeights(weights, 512.0);
  const int32_t depth = da->depth > KEL_VC_DENSE_MAX_LEVELS ? KEL_VC_DENSE_MAX_LEVELS : da->depth;
  kel_vc_Solver* solver = &da->solvers[0];
  for (int32_t l = depth - 1; l >= 0; --l) {
    // A level too small for a cell is not solved, but its transforms are still doubled below.
    if (prepareLevelRect(da, l)) {
      if (!levelBuilt(&da->sets[0], l, da->levelRects[l])) return KEL_COM_ERROR_BAD_STATE;
      st = kel_vc_DenseAlign_flowLevel(da, NULL, l);
      // Coarser levels are solved twice, level 0 once.
      for (int pass = 0; pass < (l == 0 ? 1 : 2) && st == KEL_COM_OK; ++pass) {
        st = setUpSolver(da, solver, n, l);
        if (st == KEL_COM_OK)
          st = kel_vc_DenseAlign_refineFlowAlt(da, da->imageTransforms, pass == 0 && l == depth - 1, weights, l);
        if (st == KEL_COM_OK) {
          kel_vc_Solver_solve(solver);
          // Every node's transform, node 0 included, is taken only from a usable solve.
          for (int32_t k = 0; k < n; ++k) takeSolution(solver, &da->imageTransforms[k], k);
        }
        // Printed after the first pass of each solved level.
        if (st == KEL_COM_OK && pass == 0) {
          for (int32_t k = 0; k < n; ++k) {
            const double* m = da->imageTransforms[k].m;
            printf("%d:==========\n", k);
            printf("%f %f %f\n", m[0], m[1], m[2]);
            printf("%f %f %f\n", m[3], m[4], m[5]);
            printf("%f %f %f\n", m[6], m[7], m[8]);
          }
        }
        // Finalized after every pass, failed ones too.
        kel_vc_Solver_finalize(solver);
      }
      if (st != KEL_COM_OK) return st;
    }
    // Stopping here keeps the finest transforms from being doubled.
    if (l == 0) break;
    for (int32_t k = 0; k < n; ++k) {
      // Doubling moves each transform to the next finer level, whose pixels are half the size.
      st = kel_vc_Transform_rescale(&da->imageTransforms[k], &da->imageTransforms[k], NULL, 0, 2.0);
      if (st != KEL_COM_OK) return st;
    }
  }
  fflush(stdout);
  return KEL_COM_OK;
}

// Prints a copy whose diagonal normalizeDiagonal adjusts, three rows to four decimals; a null
// transform prints nothing.
void kel_vc_DenseAlign_printTransform(const kel_vc_Transform* transform) {
  if (transform == NULL) return;
  kel_vc_Transform t = *transform;
  kel_vc_Transform_normalizeDiagonal(&t, transform);
  for (int r = 0; r < 3; ++r) printf("%.4lf %.4lf %.4lf\n", t.m[3 * r], t.m[3 * r + 1], t.m[3 * r + 2]);
}

void kel_vc_DenseAlign_printRect(const kel_com_Rect* rect) {
  if (rect == NULL) return;
  // Order x0 y0 x1 y1, with a trailing space.
  printf("%d %d %d %d \n", rect->x0, rect->y0, rect->x1, rect->y1);
}

}  // extern "C"
