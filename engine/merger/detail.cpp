// Difference-of-Gaussians detail filters and the band measure, in pool bands
// with rings of row-filtered lines.
#include "engine/merger/detail.h"

#include <string.h>

#include "common/base/math.h"
#include "engine/merger/detail_vec.h"
#include "engine/merger/merge_util.h"
#include "engine/merger/warp.h"

using namespace kel_vc_merger;

namespace {

// A ring needs 2R + 1 window rows plus R rows read after the band, which is 7 + 3 = 10 slots at R
// = 3.
constexpr int32_t kRingRows = 10;
// This caps the measure's bands, one partial sum each.
constexpr int32_t kEnergySlots = 64;

// The radius is 2 for the 5-tap modes and 3 for Enhance7, Mapped7 and the measure.
inline int32_t radiusOf(DetailOp m) { return m == kDetailMapped5 || m == kDetailEnhance5 ? 2 : 3; }

// Ring row of source row r for a band [r0, r1): rows after the band sit in
// their pre-read lines, the others cycle through the window.
inline int16_t* ringRow(int16_t* ring, const kel_vc_DetailBandJob* j, int32_t R, int32_t r) {
  const int32_t w = j->src->width, win = 2 * R + 1;
  // For R = 3 and the band [100, 120): row 97 goes to slot 0, row 104 goes to slot 0 again once 97
  // has left every window, and row 120 goes to slot 7. Rows at or after the end fill slots 7..9,
  // which the cycling never overwrites.
  const int32_t slot = r >= j->end ? win + (r - j->end) : (r - j->first + R) % win;
  return ring + static_cast<intptr_t>(slot) * w;
}

kel_com_Status filterInto(const kel_vc_DetailBandJob* j, int32_t R, int32_t r) {
  const int32_t H = j->src->height, w = j->src->width;
  // Rows outside the image repeat the edge, so r = -2 filters row 0.
  const uint8_t* in = rowOf(j->src, 0, clampi(r, 0, H - 1));
  auto filter = R == 3 ? kel_vc_Rows_filter7 : kel_vc_Rows_filter5;
  kel_com_Status st = filter(ringRow(j->ringA, j, R, r), in, w, j->kernelA);
  st |= filter(ringRow(j->ringB, j, R, r), in, w, j->kernelB);
  return st;
}

kel_com_Status prime(kel_vc_DetailBandJob* j, int32_t R) {
  kel_com_Status st = KEL_COM_OK;
  // For R = 3 and the band [100, 102), this reads rows 97..101 and then 102..104. Run primes every
  // band before any band writes output, so rows shared with neighbouring bands are read first.
  for (int32_t r = j->first - R; r < j->first + R && r < j->end; ++r) st |= filterInto(j, R, r);
  for (int32_t k = 0; k < R; ++k) st |= filterInto(j, R, j->end + k);
  return st;
}

// Shrinks v toward zero by c: v = 10 with c = 3 gives 7, and v = -2 gives 0.
inline int32_t core(int32_t v, int32_t c) { return v - clampi(v, -c, c); }
// The measure's sums wrap at 32 bits.
inline int32_t addWrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// GA or GB of column x from the 2R + 1 ring rows around the output row.
inline int32_t blurSingle(int16_t* const* rows, const int16_t* t, int32_t R, int32_t x) {
  // The taps are in units of 1/32768, and adding 16384 rounds the shift. t points at the centre
  // tap, so t[-R..R] are valid.
  int64_t sum = 16384;
  for (int32_t k = -R; k <= R; ++k) sum += static_cast<int64_t>(t[k]) * rows[R + k][x];
  return static_cast<int32_t>(sum >> 15);
}
// The 8-lane form: 16-bit pair sums, each term rounded (the centre truncated
// unless roundCentre) and saturated, the terms added in 16 bits.
inline int32_t blurGroup(int16_t* const* rows, const int16_t* t, int32_t R, int32_t x, bool roundCentre) {
  // Each term is the 16-bit doubled multiply-high, (2ab + 32768) >> 16, saturated. Pair sums and
  // the running sum wrap at 16 bits.
  int32_t sum = sat16((2 * static_cast<int64_t>(t[0]) * rows[R][x] + (roundCentre ? 32768 : 0)) >> 16);
  for (int32_t k = 1; k <= R; ++k) {
    const int16_t pair = static_cast<int16_t>(rows[R - k][x] + rows[R + k][x]);
    sum = static_cast<int16_t>(sum + sat16((2 * static_cast<int64_t>(t[k]) * pair + 32768) >> 16));
  }
  return static_cast<int16_t>(sum);
}
// The measure's single-pixel form: every term rounded on its own.
inline int32_t blurEnergySingle(int16_t* const* rows, const int16_t* t, int32_t R, int32_t x) {
  // Plain 32-bit arithmetic is used here, and the pair sum is not wrapped.
  int32_t sum = (t[0] * rows[R][x] + 16384) >> 15;
  for (int32_t k = 1; k <= R; ++k) sum += (t[k] * (rows[R - k][x] + rows[R + k][x]) + 16384) >> 15;
  return sum;
}

// Output row i (the measure: its sum). The groups go to vector lanes where
// the target has them (`vector`); what they leave, and every single pixel,
// is taken here one by one.
int32_t outputRow(const kel_vc_DetailBandJob* j, DetailOp mode, int32_t R, int32_t i, int16_t* const* ra,
                  int16_t* const* rb, bool vector) {
  // Mapped7 sets no groups, so every pixel takes the single forms. For width 21, pixels 0..15 are
  // groups and 16..20 are single.
  const int32_t w = j->src->width, groups = mode == kDetailMapped7 ? 0 : (w & ~7);
  const int32_t s = j->strength, c = j->coring;
  const uint8_t* P = rowOf(j->src, 0, i);
  uint8_t* out = mode == kDetailEnergy ? NULL : rowOf(j->dst, 0, i);
  const uint8_t* g = j->gainMap != NULL ? rowOf(j->gainMap, 0, i) : NULL;
  int32_t energy = 0, x = 0;
  if (vector && groups > 0) {
    DetailRow row = {{}, {}, j->kernelA, j->kernelB, R, P, g, out, s, c};
    for (int32_t k = 0; k <= 2 * R; ++k) row.a[k] = ra[k], row.b[k] = rb[k];
    uint32_t sum = 0;
    const int32_t done = detailGroups(mode, row, groups, &sum);
    // If the vector body does nothing (done is 0 or less), x stays 0. The loop then redoes every
    // group pixel with the 8-lane arithmetic, so the bytes match.
    if (done > 0) x = done, energy = static_cast<int32_t>(sum);
  }
  for (; x < w; ++x) {
    const bool group = x < groups;
    if (mode == kDetailEnergy) {
      const int32_t ga = group ? blurGroup(ra, j->kernelA, R, x, true) : blurEnergySingle(ra, j->kernelA, R, x);
      const int32_t gb = group ? blurGroup(rb, j->kernelB, R, x, true) : blurEnergySingle(rb, j->kernelB, R, x);
      // The measure adds |GA - GB| for each pixel, wrapping at 32 bits.
      energy = addWrapping(energy, ga > gb ? ga - gb : gb - ga);
      continue;
    }
    const int32_t ga = group ? blurGroup(ra, j->kernelA, R, x, false) : blurSingle(ra, j->kernelA, R, x);
    const int32_t gb = group ? blurGroup(rb, j->kernelB, R, x, false) : blurSingle(rb, j->kernelB, R, x);
    // The blurs are in 32nds of a pixel, so base is the pixel at that scale. Enhance7 replaces it
    // with the wider blur GB.
    int32_t base = 32 * P[x], d = 0;
    switch (mode) {
      case kDetailEnhance7:
        base = gb;
        // Both forms give s * (GB - GA) / 256. In the group form, 16 * 8 * 2 / 65536 = 1/256, with
        // 16-bit saturation at each step.
        d = group ? sat16((2 * static_cast<int64_t>(sat16(16 * static_cast<int64_t>(gb - ga))) *
                               sat16(8 * static_cast<int64_t>(s)) +
                           32768) >>
                          16)
                  : static_cast<int32_t>((static_cast<int64_t>(s) * (gb - ga) + 128) >> 8);
        break;
      case kDetailMapped7:
      case kDetailMapped5:
        if (group) {
          // Both forms scale by g * s / 32768. The group form cores the difference before scaling,
          // and the single form cores the scaled value.
          const int64_t m0 = (static_cast<int64_t>(g[x]) * s + 16) >> 5;
          const int64_t m = m0 < 32767 ? m0 : 32767;
          d = sat16((2 * static_cast<int64_t>(sat16(32 * static_cast<int64_t>(core(gb - ga, c)))) * m + 32768) >> 16);
        } else {
          d = core(static_cast<int32_t>(((gb - ga) * ((static_cast<int64_t>(s) * g[x]) >> 7) + 128) >> 8), c);
        }
        break;
      case kDetailEnhance5:
        // The factor is s / 256 in both forms: 32 * 4 * 2 / 65536.
        d = group ? sat16((2 * static_cast<int64_t>(sat16(32 * static_cast<int64_t>(core(gb - ga, c)))) *
                               sat16(4 * static_cast<int64_t>(s)) +
                           32768) >>
                          16)
                  : core(static_cast<int32_t>((static_cast<int64_t>(s) * (gb - ga) + 128) >> 8), c);
        break;
      case kDetailEnergy:
        break;
    }
    // For base 3200 (pixel 100) and d = 64, (3264 + 16) >> 5 = 102.
    out[x] = clampByte(sat32((static_cast<int64_t>(base) + d + 16) >> 5));
  }
  return energy;
}

kel_com_Status filterRows(kel_vc_DetailBandJob* j, DetailOp mode, bool vector) {
  const int32_t R = radiusOf(mode);
  kel_com_Status st = KEL_COM_OK;
  int16_t* ra[7];
  int16_t* rb[7];
  int32_t energy = 0;
  for (int32_t i = j->first; i < j->end; ++i) {
    // Row i + R overwrites the slot of row i - R - 1, which leaves the window at this step. Rows
    // at or past end were filled by prime.
    if (i + R < j->end) st |= filterInto(j, R, i + R);
    for (int32_t k = -R; k <= R; ++k) {
      ra[R + k] = ringRow(j->ringA, j, R, i + k);
      rb[R + k] = ringRow(j->ringB, j, R, i + k);
    }
    energy = addWrapping(energy, outputRow(j, mode, R, i, ra, rb, vector));
  }
  if (mode == kDetailEnergy && j->sum != NULL) *j->sum = energy;
  return st;
}

bool planeOk(const kel_com_Image* img) {
  return hasPixels(img) && (img->format == KEL_COM_PF_UINT8 || isNv(img->format));
}
bool sameSize(const kel_com_Image* a, const kel_com_Image* b) { return a->width == b->width && a->height == b->height; }

// These tables are indexed by DetailOp, so the order of their entries follows the enum's values,
// and the radii must match radiusOf.
kel_com_Status (*const kPrime[])(kel_vc_DetailBandJob*) = {kel_vc_Detail_prime7, kel_vc_Detail_prime7,
                                                           kel_vc_Detail_prime5, kel_vc_Detail_prime5,
                                                           kel_vc_Detail_bandEnergyPrime};
kel_com_Status (*const kRows[])(kel_vc_DetailBandJob*) = {kel_vc_Detail_enhanceRows7, kel_vc_Detail_enhanceMappedRows7,
                                                          kel_vc_Detail_enhanceMappedRows5, kel_vc_Detail_enhanceRows5,
                                                          kel_vc_Detail_bandEnergyRows};

kel_com_Status runBands(kel_com_ThreadPool* pool, kel_vc_DetailBandJob* jobs, int32_t n,
                        kel_com_Status (*step)(kel_vc_DetailBandJob*), bool serial) {
  kel_com_Status st = KEL_COM_OK;
  for (int32_t k = 0; k < n; ++k) {
    // Bands with no rows are skipped. This happens when there are more bands than rows.
    if (jobs[k].first >= jobs[k].end) continue;
    // A failed submission or serial step stops the loop, and the status is kept.
    st = serial ? step(&jobs[k])
                : kel_com_ThreadPool_submit(pool, reinterpret_cast<kel_com_PoolJobFn>(step), &jobs[k], sizeof(jobs[k]));
    if (st != KEL_COM_OK) break;
  }
  if (serial) return st;
  // Jobs already queued still use the rings: wait for them on every path.
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  return st != KEL_COM_OK ? st : waited;
}

kel_com_Status run(DetailOp mode, kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src,
                   const kel_com_Image* gainMap, double sigmaA, double sigmaB, double strength, double coring,
                   int32_t* sum) {
  if (src == NULL || (mode != kDetailEnergy && dst == NULL) ||
      ((mode == kDetailMapped7 || mode == kDetailMapped5) && gainMap == NULL))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!planeOk(src) || (dst != NULL && (!planeOk(dst) || !sameSize(dst, src))) ||
      (gainMap != NULL && (!planeOk(gainMap) || !sameSize(gainMap, src))))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The row filters refuse rows narrower than 7 pixels.
  if (src->width < 7) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t R = radiusOf(mode), H = src->height;
  int16_t kernelA[7], kernelB[7];
  kel_vc_Detail_makeKernel(kernelA, sigmaA, R == 2);
  kel_vc_Detail_makeKernel(kernelB, sigmaB, R == 2);

  int32_t n = poolBands(pool);
  // The three coring modes use at most 16 bands and the measure at most 64.
  if (mode == kDetailMapped7 || mode == kDetailMapped5 || mode == kDetailEnhance5) n = n < 16 ? n : 16;
  if (mode == kDetailEnergy) n = n < kEnergySlots ? n : kEnergySlots;
  if (n < 1) n = 1;
  // Serial mode runs each step in the calling thread without the pool.
  const bool serial = n == 1 && mode != kDetailEnergy;
  // A single band of the measure goes to the NULL pool, which runs it at once.
  if (n == 1) pool = NULL;
  // Floor and ceiling bounds both cover every row once. For H = 10 and n = 4, floor gives [0,2)
  // [2,5) [5,7) [7,10), and ceiling gives [0,3) [3,5) [5,8) [8,10).
  const bool floorBands = mode == kDetailEnhance7 || mode == kDetailEnergy;
  const size_t ringBytes = static_cast<size_t>(kRingRows) * src->width * sizeof(int16_t);
  int16_t* rings = static_cast<int16_t*>(kel_com_Mem_malloc(NULL, ringBytes * 2 * n));
  kel_vc_DetailBandJob* jobs =
      static_cast<kel_vc_DetailBandJob*>(kel_com_Mem_malloc(NULL, sizeof(kel_vc_DetailBandJob) * n));
  // Zeroed slots let skipped bands add nothing to the total.
  int32_t slots[kEnergySlots] = {0};
  if (rings == NULL || jobs == NULL) {
    kel_com_Mem_free(NULL, rings);
    kel_com_Mem_free(NULL, jobs);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  const int32_t strengthInt = kel_com_Arm_doubleToInt32(strength);
  // Coring is put in the blurs' 32nds: 1.5 becomes 48.
  const int32_t coringQ5 = kel_com_Arm_doubleToInt32(coring * 32.0);
  for (int32_t k = 0; k < n; ++k) {
    const int64_t a = static_cast<int64_t>(k) * H, b = static_cast<int64_t>(k + 1) * H;
    kel_vc_DetailBandJob& j = jobs[k];
    j.dst = dst;
    j.src = src;
    j.gainMap = gainMap;
    j.ringA = rings + (2 * k) * (ringBytes / sizeof(int16_t));
    j.ringB = rings + (2 * k + 1) * (ringBytes / sizeof(int16_t));
    // Offsetting by 3 lets the filters index taps -3..3 around the centre.
    j.kernelA = kernelA + 3;
    j.kernelB = kernelB + 3;
    j.strength = strengthInt;
    j.coring = coringQ5;
    j.first = static_cast<int32_t>(floorBands ? a / n : (a + n - 1) / n);
    j.end = static_cast<int32_t>(floorBands ? b / n : (b + n - 1) / n);
    // Only the measure writes through sum, and it has at most 64 bands.
    j.sum = k < kEnergySlots ? &slots[k] : NULL;
  }
  // Every band is primed, and the pool drained, before any band filters rows.
  kel_com_Status st = runBands(pool, jobs, n, kPrime[mode], serial);
  if (st == KEL_COM_OK) st = runBands(pool, jobs, n, kRows[mode], serial);
  if (st == KEL_COM_OK && sum != NULL) {
    int32_t total = 0;
    for (int32_t k = 0; k < kEnergySlots; ++k) total = addWrapping(total, slots[k]);
    *sum = total;
  }
  kel_com_Mem_free(NULL, rings);
  kel_com_Mem_free(NULL, jobs);
  return st;
}

}  // namespace

kel_com_Status kel_vc_merger::detailBandRows(kel_vc_DetailBandJob* job, DetailOp op, bool vector) {
  return filterRows(job, op, vector);
}

extern "C" {

void kel_vc_Detail_makeKernel(int16_t taps[7], double sigma, int32_t fiveTap) {
  const double q = 2.0 * sigma * sigma;
  double e[4] = {1.0, 0.0, 0.0, 0.0};
  const int32_t R = fiveTap ? 2 : 3;
  // For sigma 1 with five taps: e1 ≈ 0.6065, e2 ≈ 0.1353 and S ≈ 2.4837. This gives t1 ≈ 8002, t2
  // ≈ 1786 and a centre of 32768 - 2 * 9788 = 13192.
  for (int32_t k = 1; k <= R; ++k) e[k] = kel_com_Math_exp(-(k * k) / q);
  const double S = fiveTap ? e[2] + e[1] + e[0] + e[1] + e[2] : e[3] + e[2] + e[1] + e[0] + e[1] + e[2] + e[3];
  int32_t t[4] = {0, 0, 0, 0};
  for (int32_t k = 1; k <= R; ++k) t[k] = kel_com_Arm_doubleToInt32(e[k] * 32768.0 / S + 0.5);
  // The centre takes the remainder, so the taps sum to exactly 32768 despite the rounding.
  t[0] = 32768 - 2 * (t[1] + t[2] + t[3]);
  for (int32_t k = 0; k <= 3; ++k) {
    // 32768 does not fit: the centre of an identity kernel wraps to -32768,
    // and both passes negate it back.
    const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(t[k]));
    // The taps are mirrored around taps[3]. With five taps, taps[0] and taps[6] are 0.
    taps[3 - k] = v;
    taps[3 + k] = v;
  }
}

kel_com_Status kel_vc_Detail_prime7(kel_vc_DetailBandJob* job) { return prime(job, 3); }
kel_com_Status kel_vc_Detail_prime5(kel_vc_DetailBandJob* job) { return prime(job, 2); }
// The measure uses radius 3, as radiusOf gives for kDetailEnergy.
kel_com_Status kel_vc_Detail_bandEnergyPrime(kel_vc_DetailBandJob* job) { return prime(job, 3); }
kel_com_Status kel_vc_Detail_enhanceRows7(kel_vc_DetailBandJob* job) { return filterRows(job, kDetailEnhance7, true); }
kel_com_Status kel_vc_Detail_enhanceMappedRows7(kel_vc_DetailBandJob* job) {
  return filterRows(job, kDetailMapped7, true);
}
kel_com_Status kel_vc_Detail_enhanceMappedRows5(kel_vc_DetailBandJob* job) {
  return filterRows(job, kDetailMapped5, true);
}
kel_com_Status kel_vc_Detail_enhanceRows5(kel_vc_DetailBandJob* job) { return filterRows(job, kDetailEnhance5, true); }
kel_com_Status kel_vc_Detail_bandEnergyRows(kel_vc_DetailBandJob* job) { return filterRows(job, kDetailEnergy, true); }

kel_com_Status kel_vc_Detail_enhance7(kel_com_ThreadPool* pool, kel_com_MemCtx*, kel_com_Image* dst,
                                      const kel_com_Image* src, double sigmaA, double sigmaB, double strength) {
  run(kDetailEnhance7, pool, dst, src, NULL, sigmaA, sigmaB, strength, 0.0, NULL);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Detail_enhanceMapped7(kel_com_ThreadPool* pool, kel_com_MemCtx*, kel_com_Image* dst,
                                            const kel_com_Image* src, const kel_com_Image* gainMap, double sigmaA,
                                            double sigmaB, double strength, double coring) {
  return run(kDetailMapped7, pool, dst, src, gainMap, sigmaA, sigmaB, strength, coring, NULL);
}

kel_com_Status kel_vc_Detail_enhanceMapped5(kel_com_ThreadPool* pool, kel_com_MemCtx*, kel_com_Image* dst,
                                            const kel_com_Image* src, const kel_com_Image* gainMap, double sigmaA,
                                            double sigmaB, double strength, double coring) {
  return run(kDetailMapped5, pool, dst, src, gainMap, sigmaA, sigmaB, strength, coring, NULL);
}

kel_com_Status kel_vc_Detail_enhance5(kel_com_ThreadPool* pool, kel_com_MemCtx*, kel_com_Image* dst,
                                      const kel_com_Image* src, double sigmaA, double sigmaB, double strength,
                                      double coring) {
  return run(kDetailEnhance5, pool, dst, src, NULL, sigmaA, sigmaB, strength, coring, NULL);
}

kel_com_Status kel_vc_Detail_bandEnergy(kel_com_ThreadPool* pool, kel_com_MemCtx*, int32_t* sum,
                                        const kel_com_Image* src, double sigmaA, double sigmaB) {
  if (sum == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *sum = 0;
  return run(kDetailEnergy, pool, NULL, src, NULL, sigmaA, sigmaB, 0.0, 0.0, sum);
}

}  // extern "C"
