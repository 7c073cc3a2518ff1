// Feature matcher: extraction into descriptor lists and mutual nearest
// neighbour matching with a ratio test.
#include "engine/alignkit/feature_matcher.h"

#include <string.h>

#include "engine/alignkit/descriptor_distance_vec.h"

namespace {

// Returns record i of the list with no bounds check, so i must be below records.size.
const kel_vc_FeatureDescriptor* rec(const kel_vc_DescriptorList* list, int32_t i) {
  return static_cast<const kel_vc_FeatureDescriptor*>(list->records.items) + i;
}

// Best and second-best distance of a record against a whole list, both
// starting at the threshold; strict comparisons, so a tie with the best is a
// second best.
struct Nearest {
  // index stays -1 when no candidate scores strictly under the threshold.
  int32_t best, second, index;
};

// The list distances with a form that scores a run of candidates at once.
typedef void (*DistanceRun)(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);

// These five distance functions, compared by address, are the only ones with a batch form. Any
// other returns NULL, and scan then calls the pairwise distance per candidate.
DistanceRun runOf(kel_vc_DescriptorDistance dist) {
  if (dist == kel_vc_Descriptor_distanceHamming) return kel_vc_desc::hammingMany;
  if (dist == kel_vc_Descriptor_distanceL1Int16) return kel_vc_desc::l1Int16Many;
  if (dist == kel_vc_Descriptor_distanceL1Float) return kel_vc_desc::l1Float43Many;
  if (dist == kel_vc_Descriptor_distanceL1Float128) return kel_vc_desc::l1Float128Many;
  if (dist == kel_vc_Descriptor_distanceCosine) return kel_vc_desc::cosine43Many;
  return NULL;
}

// Example with best 5 and second 9: d = 3 gives best 3 and second 5; d = 5 only lowers second to
// 5; d = 9 changes nothing.
inline void consider(Nearest* r, int32_t d, int32_t j) {
  if (d < r->best) {
    r->second = r->best;
    r->best = d;
    r->index = j;
  } else if (d < r->second) {
    r->second = d;
  }
}

// line, when given, is an epipolar line (a, b, c). The batch path is used only without a line,
// because the line filter must skip candidates one by one.
Nearest scan(const kel_vc_FeatureDescriptor* q, const kel_vc_DescriptorList* list, kel_vc_DescriptorDistance dist,
             int32_t threshold, const double* line) {
  // Starting both at the threshold means a candidate counts only if it scores strictly below it.
  Nearest r = {threshold, threshold, -1};
  const int32_t n = list->records.size;
  const DistanceRun run = line == NULL ? runOf(dist) : NULL;
  if (run != NULL) {
    // Whole Hamming counts where the pairwise form stops early: a count it
    // returns early exceeds the running second best, and so does the whole
    // count, so neither changes the scan.
    enum { kRun = 64 };
    int32_t d[kRun];
    // Candidates are scored in runs of up to 64. Records are contiguous, so each run reads bodies
    // one record size apart; n = 150 gives runs of 64, 64 and 22.
    for (int32_t j0 = 0; j0 < n; j0 += kRun) {
      const int32_t m = n - j0 < kRun ? n - j0 : kRun;
      run(d, q->body, rec(list, j0)->body, (int32_t)sizeof(kel_vc_FeatureDescriptor), m);
      for (int32_t k = 0; k < m; ++k) consider(&r, d[k], j0 + k);
    }
    return r;
  }
  for (int32_t j = 0; j < n; ++j) {
    const kel_vc_FeatureDescriptor* c = rec(list, j);
    if (line != NULL) {
      const double e = line[0] * c->x + line[1] * c->y + line[2];
      // Skips candidates whose squared distance from the line exceeds 3. For example, line (0, 1,
      // -10) and y = 12 give 4, so that candidate is skipped.
      if (e * e / (line[0] * line[0] + line[1] * line[1]) > 3.0) continue;
    }
    // Passing the running second best lets the distance stop early once a candidate cannot enter
    // the top two.
    consider(&r, dist(q, c, r.second), j);
  }
  return r;
}

// Ratio test: a result passes when best is not negative and best <= 0.85 x second. For example,
// best 80 with second 100 passes, and best 90 fails. With one candidate under the threshold,
// second is the threshold itself.
bool passesBand(const Nearest& n) { return !(n.best < 0) && !((float)n.second * 0.85f < (float)n.best); }

kel_vc_DescriptorDistance pickDistance(const kel_vc_DescriptorList* query, kel_vc_DescriptorDistance distance) {
  return distance != NULL ? distance : query->distance;
}

kel_com_Status matchBands(kel_vc_FeatureMatcher* m, kel_com_Array* out, const kel_vc_DescriptorList* query,
                          const kel_vc_DescriptorList* train, kel_vc_DescriptorDistance distance, int32_t threshold,
                          const double* F) {
  if (m == NULL || out == NULL || query == NULL || train == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_DescriptorDistance dist = pickDistance(query, distance);
  if (dist == NULL) return KEL_COM_ERROR_BAD_STATE;
  // A threshold of 0 or below selects 0x40000.
  const int32_t t = threshold > 0 ? threshold : 0x40000;
  const int32_t n = query->records.size;
  kel_com_Array bands[4];
  kel_com_Status st = KEL_COM_OK;
  for (int k = 0; k < 4; ++k) kel_com_Array_init(&bands[k], m->ctx, sizeof(kel_vc_FeatureMatch));
  // Four jobs split the query rows at k n / 4; n = 10 gives [0,2), [2,5), [5,7) and [7,10). Each
  // job writes only its own band array.
  for (int k = 0; k < 4; ++k) {
    kel_vc_MatchBandJob job = {m, &bands[k], query, train, dist, F, t, k * n / 4, (k + 1) * n / 4};
    st |= kel_com_ThreadPool_submit(m->pool, kel_vc_FeatureMatcher_matchBand, &job, sizeof(job));
  }
  // The band arrays are read only after wait returns.
  st |= kel_com_ThreadPool_wait(m->pool);
  // Bands are merged in order, so out receives matches by rising query index after anything it
  // already held. A failed append ends that band's copy, but later bands are still tried.
  for (int k = 0; k < 4; ++k) {
    const kel_vc_FeatureMatch* items = static_cast<const kel_vc_FeatureMatch*>(bands[k].items);
    for (int32_t i = 0; i < bands[k].size; ++i)
      if (kel_com_Array_pushBack(out, &items[i]) != KEL_COM_OK) {
        st |= KEL_COM_ERROR_NO_MEMORY;
        break;
      }
    st |= kel_com_Array_destroy(&bands[k]);
  }
  return st;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_FeatureMatcher_init(kel_vc_FeatureMatcher* m, kel_com_MemCtx* ctx) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroing first leaves pool NULL until setThreadPool. The status returned is that of the random
  // state's init.
  memset(m, 0, sizeof(*m));
  m->ctx = ctx;
  kel_vc_KeypointDetector_init(&m->detector, ctx);
  kel_vc_DescriptorExtractor_init(&m->extractor, ctx);
  return kel_com_Random_init(&m->random, ctx);
}

kel_com_Status kel_vc_FeatureMatcher_destroy(kel_vc_FeatureMatcher* m) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Random_destroy(&m->random);
  kel_vc_KeypointDetector_destroy(&m->detector);
  kel_vc_DescriptorExtractor_destroy(&m->extractor);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureMatcher_setThreadPool(kel_vc_FeatureMatcher* m, kel_com_ThreadPool* pool) {
  if (m == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  m->pool = pool;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureMatcher_prepare(kel_vc_FeatureMatcher*) { return KEL_COM_OK; }

kel_com_Status kel_vc_FeatureMatcher_extract(kel_vc_FeatureMatcher* m, kel_vc_DescriptorList* list,
                                             const kel_com_Image* image) {
  if (m == NULL || list == NULL || image == NULL || image->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (image->format != KEL_COM_PF_UINT8 && image->format != KEL_COM_PF_YUV420_SEMIPLANAR &&
      image->format != KEL_COM_PF_YVU420_SEMIPLANAR)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Array kps;
  kel_com_Array_init(&kps, m->ctx, sizeof(kel_vc_Keypoint));
  // The matcher's pool is copied to the detector and extractor on each call, so setThreadPool
  // takes effect at the next extract.
  m->detector.pool = m->pool;
  kel_vc_KeypointDetector_setup(&m->detector, image->width, image->height);
  kel_vc_KeypointDetector_detect(&m->detector, &kps, image);
  kel_vc_DescriptorExtractor* ex = &m->extractor;
  ex->pool = m->pool;
  // The extractor reads the pyramid the detector just built, so detection must come first.
  kel_vc_DescriptorExtractor_setPyramid(ex, m->detector.pyramid);
  kel_vc_DescriptorExtractor_setup(ex, image->width, image->height);
  kel_vc_DescribeFn fn = NULL;
  // The list type picks the descriptor: 0 is a gradient histogram, 1 is float and 3 is binary,
  // each described one keypoint at a time. Type 2 lets describeAll fill the list itself. Any other
  // type adds no records and still returns OK.
  switch (list->type) {
    case 0:
      kel_vc_DescriptorExtractor_prepareGradients(ex);
      fn = kel_vc_DescriptorExtractor_describeGradientHistogram;
      break;
    case 1:
      kel_vc_DescriptorExtractor_initPattern(ex);
      fn = kel_vc_DescriptorExtractor_describeFloat;
      break;
    case 2: kel_vc_DescriptorExtractor_describeAll(ex, list, &kps); break;
    case 3:
      kel_vc_DescriptorExtractor_initPattern(ex);
      fn = kel_vc_DescriptorExtractor_describeBinary;
      break;
    default: break;
  }
  if (fn != NULL) {
    const kel_vc_Keypoint* items = static_cast<const kel_vc_Keypoint*>(kps.items);
    kel_vc_FeatureDescriptor buf;
    for (int32_t i = 0; i < kps.size; ++i) {
      // Zeroing each record keeps bytes a describer does not write at zero, so distances over the
      // whole body see the same value.
      memset(&buf, 0, sizeof(buf));
      fn(ex, &buf, &items[i]);
      kel_com_Array_pushBack(&list->records, &buf);
    }
  }
  kel_com_Array_destroy(&kps);
  return KEL_COM_OK;
}

// Pool job: for query rows [first, end) it keeps mutual nearest pairs that pass the 0.85 ratio
// test in both directions.
kel_com_Status kel_vc_FeatureMatcher_matchBand(void* arg) {
  const kel_vc_MatchBandJob* job = static_cast<const kel_vc_MatchBandJob*>(arg);
  for (int32_t i = job->first; i < job->end; ++i) {
    const kel_vc_FeatureDescriptor* q = rec(job->query, i);
    double line[3];
    const double* l = NULL;
    if (job->F != NULL) {
      const double* F = job->F;
      const double x = q->x, y = q->y;
      // With F stored row by row, the line is F transposed times (x, y, 1): the epipolar line of q
      // in the train image.
      line[0] = F[0] * x + F[3] * y + F[6];
      line[1] = F[1] * x + F[4] * y + F[7];
      line[2] = F[2] * x + F[5] * y + F[8];
      l = line;
    }
    const Nearest fwd = scan(q, job->train, job->distance, job->threshold, l);
    if (fwd.index < 0 || !passesBand(fwd)) continue;
    // Mutual check: the train record found must have q as its own nearest query, with no epipolar
    // limit on the way back.
    const Nearest rev = scan(rec(job->train, fwd.index), job->query, job->distance, job->threshold, NULL);
    if (rev.index != i || !passesBand(rev)) continue;
    const kel_vc_FeatureMatch mt = {i, fwd.index};
    // A failed append ends this band with NO_MEMORY; matches already appended stay in the band.
    if (kel_com_Array_pushBack(job->result, &mt) != KEL_COM_OK) return KEL_COM_ERROR_NO_MEMORY;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureMatcher_match(kel_vc_FeatureMatcher* m, kel_com_Array* out,
                                           const kel_vc_DescriptorList* query, const kel_vc_DescriptorList* train,
                                           kel_vc_DescriptorDistance distance, int32_t threshold) {
  return matchBands(m, out, query, train, distance, threshold, NULL);
}

kel_com_Status kel_vc_FeatureMatcher_matchEpipolar(kel_vc_FeatureMatcher* m, kel_com_Array* out,
                                                   const kel_vc_DescriptorList* query,
                                                   const kel_vc_DescriptorList* train,
                                                   kel_vc_DescriptorDistance distance, int32_t threshold,
                                                   const double* F) {
  return matchBands(m, out, query, train, distance, threshold, F);
}

// Single-threaded variant that runs the same mutual check as matchBand. It uses the threshold as
// given and ratios of 0.9 forward and 0.95 back. For example, best 90 with second 100 passes
// forward, since 90 is not below 90.
kel_com_Status kel_vc_FeatureMatcher_matchSerial(kel_vc_FeatureMatcher*, kel_com_Array* out,
                                                 const kel_vc_DescriptorList* query,
                                                 const kel_vc_DescriptorList* train,
                                                 kel_vc_DescriptorDistance distance, int32_t threshold) {
  if (out == NULL || query == NULL || train == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_DescriptorDistance dist = pickDistance(query, distance);
  if (dist == NULL) return KEL_COM_ERROR_BAD_STATE;
  for (int32_t i = 0; i < query->records.size; ++i) {
    const Nearest fwd = scan(rec(query, i), train, dist, threshold, NULL);
    if (fwd.index < 0 || fwd.best < 0 || (double)fwd.second * 0.9 < (double)fwd.best) continue;
    const Nearest rev = scan(rec(train, fwd.index), query, dist, threshold, NULL);
    if (rev.index != i || (double)rev.second * 0.95 < (double)rev.best) continue;
    const kel_vc_FeatureMatch mt = {i, fwd.index};
    kel_com_Array_pushBack(out, &mt);
  }
  return KEL_COM_OK;
}

}  // extern "C"
