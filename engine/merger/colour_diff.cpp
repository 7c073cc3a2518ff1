// Colour-difference map: NV12 and NV21 row kernels and the band driver.
#include "engine/merger/colour_diff.h"

#include "common/image/colour_distance_rows.h"
#include "engine/merger/merge_util.h"

using namespace kel_vc_merger;

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

template <bool Nv21>
kel_com_Status diffRows(kel_vc_ColourDiffJob* job) {
  const kel_com_Image *map = job->map, *A = job->a, *B = job->b;
  const int32_t W = map->width, H = map->height, pairs = W >> 1;
  const int32_t w0 = job->weights.red, w1 = job->weights.green, w2 = job->weights.blue;
  // Rows go in pairs sharing one chroma row; the driver's band starts are multiples of 4, so i is
  // even and i >> 1 is that chroma row.
  for (int32_t i = job->first; i < job->end; i += 2) {
    // When a range reaches the last row of an odd height, the pair's second row falls back to H -
    // 1 instead of reading past the images.
    const int32_t rows[2] = {i, i + 1 < H ? i + 1 : H - 1};
    const uint8_t* ca = rowOf(A, 1, i >> 1);
    const uint8_t* cb = rowOf(B, 1, i >> 1);
    for (int32_t j = 0; j < pairs; ++j) {
      // NV21 stores V before U in each pair.
      const int32_t uOff = Nv21 ? 1 : 0, vOff = Nv21 ? 0 : 1;
      const int32_t dU = ca[2 * j + uOff] - cb[2 * j + uOff], dV = ca[2 * j + vOff] - cb[2 * j + vOff];
      int32_t rd, gd, bd;
      if (Nv21) {
        // Q15 products are rounded by adding 16384 before the shift; green sums two separately
        // rounded terms.
        rd = (45940 * dV + 16384) >> 15;
        gd = ((-11272 * dU + 16384) >> 15) + ((-23396 * dV + 16384) >> 15);
        bd = (58064 * dU + 16384) >> 15;
      } else {
        const kel_com_image::ColourTerms15 t = kel_com_image::colourTerms15(dU, dV);
        rd = t.r, gd = t.g, bd = t.b;
      }
      for (int32_t r = 0; r < 2; ++r) {
        const uint8_t* ya = rowOf(A, 0, rows[r]);
        const uint8_t* yb = rowOf(B, 0, rows[r]);
        uint8_t* out = rowOf(map, 0, rows[r]);
        for (int32_t x = 2 * j; x < 2 * j + 2; ++x) {
          const int32_t dY = ya[x] - yb[x];
          // Adding the luma difference to each chroma term gives the red, green and blue
          // differences, taken as magnitudes.
          const int32_t er = iabs(dY + rd), eg = iabs(dY + gd), eb = iabs(dY + bd);
          int32_t v;
          if (Nv21) {
            // Q13 weights applied nested: green's weight scales the larger of weighted red and raw
            // green. With all weights 8192 this is max(er, eg, eb); with red at 16384 and er = 10,
            // t1 = 20.
            const int32_t t1 = (w0 * er) >> 13;
            const int32_t t2 = static_cast<int32_t>((static_cast<int64_t>(w1) * (t1 > eg ? t1 : eg)) >> 13);
            const int32_t t3 = (w2 * eb) >> 13;
            v = clampi(t2 > t3 ? t2 : t3, 0, 255);
          } else {
            // The NV12 path ignores the weights and scales by 900/1024: er = 100 gives 87. Values
            // are never negative, so only the top is capped.
            const int32_t m = ((er > eg ? er : eg) * 900) >> 10, n = (eb * 900) >> 10;
            v = m > n ? m : n;
            v = v < 255 ? v : 255;
          }
          out[x] = static_cast<uint8_t>(v);
        }
      }
    }
    if (W & 1) {
      for (int32_t r = 0; r < 2; ++r) {
        uint8_t* out = rowOf(map, 0, rows[r]);
        // The column pairs cover only 2 * (W >> 1) columns; an odd width copies its neighbour,
        // e.g. W = 5 copies column 3 into column 4.
        out[W - 1] = out[W - 2];
      }
    }
  }
  return KEL_COM_OK;
}

bool covers(const kel_com_Image* img, const kel_com_Image* map) {
  return hasPixels(img) && hasChroma(img) && img->width >= map->width && img->height >= map->height;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_MergeOps_colourDifferenceRowsNv12(kel_vc_ColourDiffJob* job) { return diffRows<false>(job); }
kel_com_Status kel_vc_MergeOps_colourDifferenceRowsNv21(kel_vc_ColourDiffJob* job) { return diffRows<true>(job); }

kel_com_Status kel_vc_MergeOps_colourDifferenceMap(kel_com_ThreadPool* pool, kel_com_Image* map, const kel_com_Image* a,
                                                   const kel_com_Image* b, const kel_vc_ColourDiffWeights* weights) {
  if (map == NULL || a == NULL || b == NULL || weights == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isNv(a->format)) return KEL_COM_ERROR_UNSUPPORTED;
  // A map of height 0 has no band to end, one of width 1 no column pair.
  if (!hasPixels(map) || map->width < 2 || (map->format != KEL_COM_PF_UINT8 && !isNv(map->format)) || !covers(a, map) ||
      !covers(b, map))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status (*rows)(kel_vc_ColourDiffJob*) = a->format == KEL_COM_PF_YVU420_SEMIPLANAR
                                                      ? kel_vc_MergeOps_colourDifferenceRowsNv21
                                                      : kel_vc_MergeOps_colourDifferenceRowsNv12;
  // Bands are about a quarter of the height, rounded up to a multiple of 4: H = 1080 gives s = 272
  // and bands starting at 0, 272, 544 and 816.
  const int32_t H = map->height, s = ((H + 3) / 4 + 3) & ~3;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t y = 0; y < H; y += s) {
    // The last band ends at H - 1; the pair loop still writes row H - 1 for an even H but leaves
    // it for an odd one, and H = 1 yields no band at all.
    kel_vc_ColourDiffJob job = {y, y + s < H ? y + s : H - 1, *weights, map, a, b};
    if (job.first >= job.end) continue;
    st = kel_com_ThreadPool_submit(pool, reinterpret_cast<kel_com_PoolJobFn>(rows), &job, sizeof(job));
    if (st != KEL_COM_OK) break;
  }
  // Wait even after a failed submit, since queued bands still read the caller's images.
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  return st != KEL_COM_OK ? st : waited;
}

}  // extern "C"
