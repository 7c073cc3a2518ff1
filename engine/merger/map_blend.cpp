// Blend through upsampled weight and detail maps.
#include "engine/merger/map_blend.h"
#include "engine/merger/map_blend_vec.h"

#include "common/base/mem.h"
#include "engine/merger/merge_util.h"

using namespace kel_vc_merger;

namespace {

// Horizontal Q15 sampling of a map row onto W destination columns.
struct Columns {
  int32_t mw, W;
  int64_t m;  // step
  int32_t o;  // start
};

// Centres the map grid on the destination grid. For mw = 40 and W = 320, m = 4096 (an eighth of a
// map pixel) and o = -14336, so columns 0..3 sample left of map pixel 0 and column 4 lands at
// 2048.
Columns columnsOf(int32_t mw, int32_t W) {
  Columns c;
  c.mw = mw, c.W = W;
  c.m = (static_cast<int64_t>(mw) * 32768) / W;
  c.o = static_cast<int32_t>((static_cast<int64_t>(mw - W) * 32768) / (2 * W));
  return c;
}

// Fills out[0..W-1] in up to four stretches. Columns left of map pixel 0 copy row[0]; when
// upsampling, groups of 8 with 7-bit weights follow; then Q15 interpolation runs column by column;
// columns at or past the last map pixel copy row[mw - 1].
void resample(uint8_t* out, const uint8_t* row, const Columns& c, bool vector) {
  const int32_t W = c.W, mw = c.mw;
  int32_t j = 0;
  auto p = [&](int32_t col) { return c.o + col * c.m; };
  if (c.o < 0)
    for (; j < W && p(j) < 0; ++j) out[j] = row[0];
  if (mw <= W) {
    // Eight lanes share the group's 7-bit phase, each adding its own offset.
    const int64_t limit = W - 262144 / c.m;
    const int32_t done = vector ? upsampleGroups(out, row, mw, j, static_cast<int32_t>(limit), c.o,
                                                 static_cast<int32_t>(c.m))
                                : -1;
    // upsampleGroups gives -1 where it has no vector body, else the column after its last group,
    // from which the scalar groups go on.
    if (done >= 0) j = done;
    for (; j < limit; j += 8) {
      const int64_t pj = p(j);
      const int64_t q = pj >> 15;
      for (int32_t k = 0; k < 8; ++k) {
        // The lane's offset k*m, rounded to 1/256 pixel, is added to the group's 7-bit phase. A
        // sum of 128 or more carries into `at`, so each lane still interpolates between
        // neighbouring map pixels.
        const int64_t phi = ((pj >> 8) & 127) + ((k * c.m + 128) >> 8);
        const int64_t at = q + (phi >> 7);
        const int32_t f = static_cast<int32_t>(phi & 127);
        out[j + k] = static_cast<uint8_t>((row[at] * (128 - f) + row[at + 1] * f + 64) >> 7);
      }
    }
  }
  // Stops at the last map pixel, where row[k + 1] would fall outside the row.
  for (; j < W && p(j) < static_cast<int64_t>(mw - 1) * 32768; ++j) {
    const int64_t pj = p(j);
    const int64_t k = pj >> 15, f = pj & 32767;
    out[j] = static_cast<uint8_t>(((32768 - f) * row[k] + f * row[k + 1] + 16384) >> 15);
  }
  for (; j < W; ++j) out[j] = row[mw - 1];
}

// Two resampled rows of one map and the map rows they hold.
struct MapRows {
  const kel_com_Image* map;
  uint8_t* s[2];
  int32_t held[2];
  bool vector;
  // Moving down one map row swaps the buffers, so only the new lower row is resampled. Any other
  // change resamples both rows.
  void select(int32_t r0, int32_t r1, const Columns& c) {
    if (held[0] == r0 && held[1] == r1) return;
    if (held[1] == r0) {
      uint8_t* t = s[0];
      s[0] = s[1], s[1] = t;
      held[0] = r0;
    } else {
      resample(s[0], rowOf(map, 0, r0), c, vector);
      held[0] = r0;
    }
    resample(s[1], rowOf(map, 0, r1), c, vector);
    held[1] = r1;
  }
  // Vertical interpolation at column x: D = 128 takes the lower row s[1] wholly, and 0 takes the
  // upper row.
  int32_t at(int32_t x, int32_t D) const { return (D * s[1][x] + (128 - D) * s[0][x] + 64) >> 7; }
};

// Gives share a (0..128) of d and the rest of b, rounded. For a = 96, d = 200 and b = 40: (19200 +
// 1280 + 64) >> 7 = 160.
inline uint8_t mix(int32_t a, int32_t d, int32_t b) { return static_cast<uint8_t>((a * d + (128 - a) * b + 64) >> 7); }

kel_com_Status blendBand(kel_vc_BlendJob* job, bool vector = true) {
  kel_com_Image* dst = job->dst;
  const int32_t W = dst->width, H = dst->height;
  const int32_t mw = job->weightMap->width, mh = job->weightMap->height;
  const Columns c = columnsOf(mw, W);
  MapRows wr = {job->weightMap, {job->weightRow0, job->weightRow1}, {-1, -1}, vector};
  MapRows dr = {job->detailMap, {job->detailRow0, job->detailRow1}, {-1, -1}, vector};
  const bool chroma = dst->format != KEL_COM_PF_UINT8;
  for (int32_t i = job->first; i < job->end; ++i) {
    // Q15 map row of row i, centred like the columns. For mh = 30 and H = 240, i = 0 gives -14336,
    // so r0 and r1 both clamp to 0; i = 8 gives 18432, so r0 = 0, r1 = 1 and D = 72.
    const int64_t y = ((mh - H) + 2 * static_cast<int64_t>(mh) * i) * 32768 / (2 * static_cast<int64_t>(H));
    const int32_t r0 = clampi(static_cast<int32_t>(y >> 15), 0, mh - 1);
    const int32_t r1 = clampi(static_cast<int32_t>((y >> 15) + 1), 0, mh - 1);
    const int32_t D = static_cast<int32_t>(((y & 32767) + 128) >> 8);
    wr.select(r0, r1, c);
    if (job->detailMap != NULL) dr.select(r0, r1, c);
    uint8_t* out = rowOf(dst, 0, i);
    const uint8_t* b = rowOf(job->base, 0, i);
    const bool detail = job->detailMap != NULL;
    // mixGroups returns the column after its vector groups, and the scalar loop finishes the row
    // from there.
    const int32_t from =
        vector ? mixGroups(out, b, wr.s[0], wr.s[1], detail ? dr.s[0] : NULL, detail ? dr.s[1] : NULL, D, W) : 0;
    for (int32_t x = from; x < W; ++x) {
      int32_t t = b[x];
      // The detail map is centred on 128, so a detail value of 128 leaves the base pixel as it is.
      if (job->detailMap != NULL) t = clampByte(t + dr.at(x, D) - 128);
      out[x] = mix(wr.at(x, D), out[x], t);
    }
    // The interleaved chroma plane has half the rows. Each chroma row is blended once, at the odd
    // luma row of its pair, with that luma row's weights at the same byte column.
    if (chroma && (i & 1) != 0) {
      uint8_t* oc = rowOf(dst, 1, i >> 1);
      const uint8_t* bc = rowOf(job->base, 1, i >> 1);
      const int32_t done = vector ? mixGroups(oc, bc, wr.s[0], wr.s[1], NULL, NULL, D, W) : 0;
      for (int32_t x = done; x < W; ++x) oc[x] = mix(wr.at(x, D), oc[x], bc[x]);
    }
  }
  return KEL_COM_OK;
}

// Both entries run the same band, and blendBand itself tests detailMap.
kel_com_Status blendJob(void* arg) { return blendBand(static_cast<kel_vc_BlendJob*>(arg)); }
kel_com_Status blendDetailJob(void* arg) { return blendBand(static_cast<kel_vc_BlendJob*>(arg)); }

bool sameLayout(const kel_com_Image* a, const kel_com_Image* b) {
  return a->width == b->width && a->height == b->height && a->format == b->format;
}

}  // namespace

kel_com_Status kel_vc_merger::blendRowsScalar(kel_vc_BlendJob* job) { return blendBand(job, false); }

extern "C" {

kel_com_Status kel_vc_MergeOps_blendRows(kel_vc_BlendJob* job) { return blendBand(job); }
kel_com_Status kel_vc_MergeOps_blendRowsWithDetail(kel_vc_BlendJob* job) { return blendBand(job); }

kel_com_Status kel_vc_MergeOps_blendThroughMaps(kel_com_ThreadPool* pool, kel_com_Image* dst,
                                                const kel_com_Image* base, const kel_com_Image* weightMap,
                                                const kel_com_Image* detailMap) {
  if (!hasPixels(dst) || !hasPixels(base) || !hasPixels(weightMap) || !sameLayout(dst, base))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->format != KEL_COM_PF_UINT8 && !(hasChroma(dst) && hasChroma(base))) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (weightMap->format != KEL_COM_PF_UINT8) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (detailMap != NULL && (!hasPixels(detailMap) || !sameLayout(detailMap, weightMap)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // A zero step would divide the group limit by zero.
  if ((static_cast<int64_t>(weightMap->width) * 32768) / dst->width == 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t W = dst->width, H = dst->height;
  const int32_t n = poolBands(pool) > 0 ? poolBands(pool) : 1;
  const int32_t perBand = detailMap != NULL ? 4 : 2;
  // Each band owns two W-byte weight rows. With a detail map, it also owns two detail rows in the
  // second half, from `half` on.
  uint8_t* scratch = static_cast<uint8_t*>(kel_com_Mem_malloc(NULL, static_cast<size_t>(n) * W * perBand));
  if (scratch == NULL) return KEL_COM_ERROR_NO_MEMORY;
  const size_t half = static_cast<size_t>(n) * W * 2;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t k = 0; k < n; ++k) {
    kel_vc_BlendJob job = {};
    job.dst = dst, job.base = base, job.weightMap = weightMap, job.detailMap = detailMap;
    // Band bounds are rounded down to even rows, so each odd row, and with it each chroma row,
    // lies in exactly one band.
    job.first = static_cast<int32_t>((static_cast<int64_t>(H) * k / n) & ~1);
    job.end = static_cast<int32_t>((static_cast<int64_t>(H) * (k + 1) / n) & ~1);
    job.weightRow0 = scratch + static_cast<size_t>(2 * k) * W;
    job.weightRow1 = job.weightRow0 + W;
    if (detailMap != NULL) {
      job.detailRow0 = scratch + half + static_cast<size_t>(2 * k) * W;
      job.detailRow1 = job.detailRow0 + W;
    }
    if (pool == NULL) {
      blendBand(&job);
    } else {
      // The pool copies the job, so the stack-local job can be refilled on the next pass. The
      // statuses of submit and wait are OR-ed.
      st |= kel_com_ThreadPool_submit(pool, detailMap != NULL ? blendDetailJob : blendJob, &job, sizeof job);
    }
  }
  if (pool != NULL) st |= kel_com_ThreadPool_wait(pool);
  // Freed only after the wait, because queued bands write into the scratch rows.
  kel_com_Mem_free(NULL, scratch);
  return st;
}

}  // extern "C"
