// The alignment drivers of the sparse feature path.
#include "engine/alignkit/feature_align.h"

#include <stdio.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/filter/gauss7.h"
#include "common/image/resize.h"
#include "engine/alignkit/two_view.h"
#include "engine/registration/solver.h"

namespace {

// Returns record i of the list with no bounds check, so i must be below records.size.
const kel_vc_FeatureDescriptor* rec(const kel_vc_DescriptorList* list, int32_t i) {
  return static_cast<const kel_vc_FeatureDescriptor*>(list->records.items) + i;
}

// Matched point lists of one pair of images; W only where weights are used.
struct PointLists {
  // S and D hold copies of the query and train records of each appended match, index for index. W
  // holds one weight per pair when weights are given, and matches holds the raw index pairs from
  // the matcher.
  kel_com_Array S, D, W, matches;
  explicit PointLists(kel_com_MemCtx* ctx) {
    kel_com_Array_init(&S, ctx, sizeof(kel_vc_FeatureDescriptor));
    kel_com_Array_init(&D, ctx, sizeof(kel_vc_FeatureDescriptor));
    kel_com_Array_init(&W, ctx, sizeof(float));
    kel_com_Array_init(&matches, ctx, sizeof(kel_vc_FeatureMatch));
  }
  ~PointLists() {
    kel_com_Array_destroy(&S);
    kel_com_Array_destroy(&D);
    kel_com_Array_destroy(&W);
    kel_com_Array_destroy(&matches);
  }
  // Empties the point lists but keeps matches, so each rectangle pass of matchPairs can rebuild S,
  // D and W from the same matches with new weights.
  void clearPoints() {
    kel_com_Array_clear(&S);
    kel_com_Array_clear(&D);
    kel_com_Array_clear(&W);
  }
  const kel_vc_FeatureMatch* match(int32_t k) const {
    return static_cast<const kel_vc_FeatureMatch*>(matches.items) + k;
  }
  // Appends the records of every match (and a weight when weights are kept).
  void append(const kel_vc_DescriptorList* a, const kel_vc_DescriptorList* b, int32_t k, const float* w) {
    kel_com_Array_pushBack(&S, rec(a, match(k)->query));
    kel_com_Array_pushBack(&D, rec(b, match(k)->train));
    if (w != NULL) kel_com_Array_pushBack(&W, w);
  }
};

// Half-open test against the rectangle, converted to float, so a point exactly on x1 or y1 counts
// as outside.
bool insideRect(const kel_vc_FeatureRect* r, const kel_vc_FeatureDescriptor* p) {
  return (float)r->x0 <= p->x && p->x < (float)r->x1 && (float)r->y0 <= p->y && p->y < (float)r->y1;
}

// Fits t by weighted homography sampling, then refines it on what keepInliers leaves. With fewer
// than 4 pairs before or after that step, the later stages are skipped and t keeps what it held.
// Seeding the random state with 0 makes every call on the same lists draw the same samples.
void weightedFit(kel_vc_FeatureMatcher* m, kel_vc_Transform* t, PointLists* pl) {
  if (pl->S.size < 4) return;
  // Starts at the worst score so that any sampled model can replace it.
  double score = 1e100;
  kel_com_Random_seed(&m->random, 0);
  kel_vc_FeatureMatcher_sampleHomographyWeighted(m, t, &score, &pl->S, &pl->W, &pl->D);
  kel_vc_FeatureMatcher_keepInliers(&pl->S, &pl->D, &pl->W, t, score);
  if (pl->S.size >= 4) kel_vc_FeatureMatcher_refineHomographyWeighted(m, t, &pl->S, &pl->D, &pl->W);
}

// Squared distance in pixels between t applied to s and the point d. For example, s mapped to (3,
// 4) against d at (0, 0) gives 25.
double squaredMiss(const kel_vc_Transform* t, const kel_vc_FeatureDescriptor* s, const kel_vc_FeatureDescriptor* d) {
  double x, y;
  kel_vc_Transform_mapPoint(t, &x, &y, s->x, s->y);
  return (x - d->x) * (x - d->x) + (y - d->y) * (y - d->y);
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_FeatureMatcher_matchAndEstimateHomography(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                                const kel_vc_DescriptorList* a,
                                                                const kel_vc_DescriptorList* b,
                                                                const kel_vc_FeatureRect* rect) {
  if (m == NULL || out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  PointLists pl(m->ctx);
  // A nonzero threshold override selects the caller's distance and threshold; otherwise cosine
  // distance is used with the fixed threshold shown.
  if (m->thresholdOverride != 0)
    kel_vc_FeatureMatcher_match(m, &pl.matches, a, b, m->distanceOverride, m->thresholdOverride);
  else
    kel_vc_FeatureMatcher_match(m, &pl.matches, a, b, kel_vc_Descriptor_distanceCosine, 209715);
  for (int32_t k = 0; k < pl.matches.size; ++k) pl.append(a, b, k, NULL);
  kel_com_Status st = KEL_COM_OK;
  // The estimate runs repeatedly on the same S and D lists, and the statuses are ORed, so an error
  // bit from any round is returned. out holds what the last round wrote.
  if (rect != NULL) {
    for (int i = 0; i < 11; ++i) st |= kel_vc_FeatureMatcher_estimateHomographyInRect(m, out, &pl.S, &pl.D, rect);
  } else {
    for (int i = 0; i < 12; ++i) st |= kel_vc_FeatureMatcher_estimateHomography(m, out, &pl.S, &pl.D);
  }
  return st;
}

kel_com_Status kel_vc_FeatureMatcher_matchAndEstimateFundamental(kel_vc_FeatureMatcher* m, double out[9],
                                                                 const kel_vc_DescriptorList* a,
                                                                 const kel_vc_DescriptorList* b) {
  if (m == NULL || out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Without the caller's eigen solver no fundamental matrix can be fitted.
  if (m->eigenHook == NULL) return KEL_COM_ERROR_BAD_STATE;
  PointLists pl(m->ctx);
  kel_vc_FeatureMatcher_match(m, &pl.matches, a, b, m->distanceOverride, m->thresholdOverride);
  for (int32_t k = 0; k < pl.matches.size; ++k) pl.append(a, b, k, NULL);
  // Sampling needs more than 15 pairs. With fewer, out is left as the caller passed it and OK is
  // still returned.
  if (pl.S.size > 15 && pl.S.size == pl.D.size) {
    double score;
    kel_com_Random_seed(&m->random, 0);
    kel_vc_FeatureMatcher_sampleFundamental(m, out, &score, &pl.S, &pl.D);
    kel_vc_FeatureMatcher_sampleFundamental(m, out, &score, &pl.S, &pl.D);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureMatcher_matchPairs(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                kel_vc_DescriptorList* const* lists,
                                                const kel_vc_FeatureRect* const* rects, int32_t n) {
  // There is no node n - 1 to read back below one image.
  if (m == NULL || out == NULL || lists == NULL || n < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Every list is checked before any work, so the solver is never started with a missing image.
  for (int32_t i = 0; i < n; ++i)
    if (lists[i] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, m->ctx);
  // There is one node per image, and every pair (pos, i) with pos < i is matched. For example, 3
  // images give (0,1), (0,2) and (1,2).
  kel_vc_Solver_setType(&solver, 2, (uint32_t)n);
  for (int32_t pos = 0; pos + 1 < n; ++pos)
    for (int32_t i = pos + 1; i < n; ++i) {
      const kel_vc_DescriptorList* A = lists[pos];
      const kel_vc_DescriptorList* B = lists[i];
      PointLists pl(m->ctx);
      kel_vc_FeatureMatcher_match(m, &pl.matches, A, B, m->distanceOverride, m->thresholdOverride);
      // The rectangle belongs to the first image of the pair. Without one, every match weighs 1
      // and a single fit writes out.
      const kel_vc_FeatureRect* rect = rects != NULL ? rects[pos] : NULL;
      if (rect == NULL) {
        const float one = 1.0f;
        for (int32_t k = 0; k < pl.matches.size; ++k) pl.append(A, B, k, &one);
        weightedFit(m, out, &pl);
      } else {
        kel_vc_Transform h1, h2;
        kel_vc_Transform_setIdentity(&h1);
        kel_vc_Transform_setIdentity(&h2);
        // Three fits: h1 weights matches inside the rectangle 8, and h2 weights those outside 8.
        // out then weights 16 the matches whose integer miss under h2 exceeds the one under h1,
        // and 1 otherwise.
        for (int pass = 0; pass < 3; ++pass) {
          pl.clearPoints();
          for (int32_t k = 0; k < pl.matches.size; ++k) {
            const kel_vc_FeatureDescriptor* s = rec(A, pl.match(k)->query);
            const kel_vc_FeatureDescriptor* d = rec(B, pl.match(k)->train);
            float w;
            if (pass < 2) {
              const bool in = insideRect(rect, s);
              w = (pass == 0) == in ? 8.0f : 1.0f;
            } else {
              const int64_t e1 = kel_com_Arm_doubleToInt64(squaredMiss(&h1, s, d));
              const int64_t e2 = kel_com_Arm_doubleToInt64(squaredMiss(&h2, s, d));
              // For example, e1 = 2 and e2 = 10 give 16; equal misses give 1.
              w = e2 - e1 > 0 ? 16.0f : 1.0f;
            }
            pl.append(A, B, k, &w);
          }
          // The pass picks which transform the fit writes, and pl is rebuilt before each pass, so
          // each fit sees only its own weights.
          weightedFit(m, pass == 0 ? &h1 : (pass == 1 ? &h2 : out), &pl);
        }
      }
      // The fit against image 0 seeds node i's prior, so out must hold this pair's transform at
      // this point; later pairs only add constraints.
      if (pos == 0) kel_vc_Solver_setPriorTransform(&solver, out, i);
      // Whatever weightedFit left in S, D and W becomes this pair's constraints. Both branches
      // append a weight per pair, so w[k] exists for every k.
      const kel_vc_FeatureDescriptor* s = static_cast<const kel_vc_FeatureDescriptor*>(pl.S.items);
      const kel_vc_FeatureDescriptor* d = static_cast<const kel_vc_FeatureDescriptor*>(pl.D.items);
      const float* w = static_cast<const float*>(pl.W.items);
      for (int32_t k = 0; k < pl.S.size; ++k)
        kel_vc_Solver_addPairDouble(&solver, pos, i, s[k].x, s[k].y, d[k].x, d[k].y, w[k]);
    }
  kel_vc_Solver_solve(&solver);
  // Only node n - 1's transform is returned. With n = 1 no pairs are added, and node 0 is read.
  kel_vc_Solver_getTransform(&solver, out, n - 1);
  kel_vc_Solver_destroy(&solver);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GlobalAligner_run(kel_com_MemCtx* ctx, kel_com_ThreadPool* pool, void*,
                                        kel_vc_Transform* out, const kel_com_Image* a, const kel_com_Image* b) {
  if (out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, ctx);
  ops.pool = pool;
  kel_com_Image ha, hb;
  kel_com_Image_init(&ha, ctx);
  kel_com_Image_init(&hb, ctx);
  // Both images are resized to half width and height, rounded down (7 x 5 becomes 3 x 2).
  // Extraction below runs only for an image whose plane 0 is set.
  if (kel_com_Image_create(&hb, b->width / 2, b->height / 2, NULL, b->format) == KEL_COM_OK)
    kel_com_ImageOps_resize(&ops, &hb, b);
  if (kel_com_Image_create(&ha, a->width / 2, a->height / 2, NULL, a->format) == KEL_COM_OK)
    kel_com_ImageOps_resize(&ops, &ha, a);
  // Each half image is blurred in place before detection.
  kel_com_ImageOps_gaussian7Uint8(&ops, &hb, &hb, 0.0);
  kel_com_ImageOps_gaussian7Uint8(&ops, &ha, &ha, 0.0);

  kel_vc_FeatureMatcher m1;
  kel_vc_FeatureMatcher_init(&m1, ctx);
  kel_vc_FeatureMatcher_prepare(&m1);
  kel_vc_FeatureMatcher_setThreadPool(&m1, pool);
  m1.detector.maxPerOctave = 1024;
  kel_vc_DescriptorList la, lb;
  kel_vc_DescriptorList_init(&la, ctx);
  kel_vc_DescriptorList_init(&lb, ctx);
  // Type 2 makes extract describe all keypoints through one describeAll call.
  kel_vc_DescriptorList_setType(&la, 2);
  kel_vc_DescriptorList_setType(&lb, 2);
  if (ha.plane[0] != NULL) kel_vc_FeatureMatcher_extract(&m1, &la, &ha);
  if (hb.plane[0] != NULL) kel_vc_FeatureMatcher_extract(&m1, &lb, &hb);
  printf("%d %d\n", la.records.size, lb.records.size);
  fflush(stdout);

  PointLists pq(ctx);  // S holds P (points of A'), D holds Q (points of B')
  // A threshold of 0 makes the matcher fall back to its default threshold.
  kel_vc_FeatureMatcher_match(&m1, &pq.matches, &la, &lb, la.distance, 0);
  for (int32_t k = 0; k < pq.matches.size; ++k) pq.append(&la, &lb, k, NULL);
  kel_vc_FeatureMatcher_destroy(&m1);
  kel_vc_DescriptorList_destroy(&la);
  kel_vc_DescriptorList_destroy(&lb);

  kel_vc_FeatureMatcher m2;
  kel_vc_FeatureMatcher_init(&m2, ctx);
  kel_vc_Transform scratch;
  kel_vc_Transform_setIdentity(&scratch);
  kel_vc_FeatureMatcher_estimateHomography(&m2, &scratch, &pq.D, &pq.S);

  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, ctx);
  kel_vc_Solver_setType(&solver, 4, 2);
  // Geometry is given in full-resolution pixels as twice the half size, which for an odd width is
  // one less than the original.
  kel_vc_Solver_setGeometry(&solver, 2 * hb.width, 2 * hb.height, 65.2);
  const kel_vc_FeatureDescriptor* P = static_cast<const kel_vc_FeatureDescriptor*>(pq.S.items);
  const kel_vc_FeatureDescriptor* Q = static_cast<const kel_vc_FeatureDescriptor*>(pq.D.items);
  // Matched coordinates come from the half images, so doubling them puts the pairs in
  // full-resolution pixels. Each pair links node 0 to node 1 with weight 1.
  for (int32_t k = 0; k < pq.S.size; ++k)
    kel_vc_Solver_addPairDouble(&solver, 0, 1, 2.0 * P[k].x, 2.0 * P[k].y, 2.0 * Q[k].x, 2.0 * Q[k].y, 1.0);
  kel_vc_Solver_solve(&solver);
  kel_vc_Solver_getTransform(&solver, out, 1);
  kel_vc_Solver_destroy(&solver);
  kel_vc_FeatureMatcher_destroy(&m2);
  kel_com_Image_destroy(&ha);
  kel_com_Image_destroy(&hb);
  kel_com_ImageOps_destroy(&ops);
  return KEL_COM_OK;
}

}  // extern "C"
