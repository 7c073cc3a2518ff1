// Descriptor records, lists, the sampling pattern, the four descriptor types
// and their distances.
#include "engine/alignkit/descriptors.h"

#include <string.h>

#include <array>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/alignkit/descriptor_distance_vec.h"

namespace {

// Pi held as a float, so the pattern angles, the orientation in degrees and the disc arithmetic
// below all run in single precision.
constexpr float kPiF = 3.1415927410125732f;

// The comparison pairs: a fixed ordering of all unordered pairs of the 43
// pattern points. The leading pairs and pairs 510..513 are fixed; the rest
// follow a stride through the pairs in (larger, smaller) order so that the
// bits spread over the whole pattern.
constexpr int kFixedHead[24][2] = {{39, 17}, {41, 15}, {39, 15}, {36, 25}, {41, 17}, {31, 25}, {22, 16}, {11, 8},
                                   {21, 16}, {5, 3},   {40, 34}, {6, 2},   {40, 33}, {17, 15}, {18, 14}, {23, 20},
                                   {41, 39}, {11, 0},  {8, 0},   {42, 38}, {35, 32}, {29, 27}, {30, 26}, {23, 0}};
// buildPairs marks these four as used, so the stride pass never places them a second time.
constexpr int kFixedAt510[4][2] = {{14, 3}, {25, 2}, {25, 6}, {33, 8}};

// Built at compile time. The 24 head pairs take slots 0..23 and the four above take 510..513.
// Every other pair (a, b) with b < a is then placed into the lowest free slot in stride order. All
// 28 fixed pairs are distinct, so the remaining pairs exactly fill the free slots.
constexpr std::array<int32_t, 2 * KEL_VC_COMPARISON_PAIRS> buildPairs() {
  std::array<int32_t, 2 * KEL_VC_COMPARISON_PAIRS> t{};
  bool used[43][43] = {};
  bool filled[KEL_VC_COMPARISON_PAIRS] = {};
  for (int i = 0; i < 24; ++i) {
    t[2 * i] = kFixedHead[i][0];
    t[2 * i + 1] = kFixedHead[i][1];
    used[kFixedHead[i][0]][kFixedHead[i][1]] = true;
    filled[i] = true;
  }
  for (int i = 0; i < 4; ++i) {
    t[2 * (510 + i)] = kFixedAt510[i][0];
    t[2 * (510 + i) + 1] = kFixedAt510[i][1];
    used[kFixedAt510[i][0]][kFixedAt510[i][1]] = true;
    filled[510 + i] = true;
  }
  // hi/lo list every pair in (a, b) order: index = a(a-1)/2 + b, from (1,0) at 0 through (42,41)
  // at 902.
  int hi[KEL_VC_COMPARISON_PAIRS] = {}, lo[KEL_VC_COMPARISON_PAIRS] = {};
  int n = 0;
  for (int a = 1; a < 43; ++a)
    for (int b = 0; b < a; ++b) {
      hi[n] = a;
      lo[n] = b;
      ++n;
    }
  int pos = 0;
  // 397 shares no factor with the 903 pairs (3·7·43), so s·397 mod 903 visits each index once. For
  // example, s = 0 gives (1,0) in slot 24 and s = 1 gives index 397 = (28,19) in slot 25.
  for (int s = 0; s < KEL_VC_COMPARISON_PAIRS; ++s) {
    const int k = (s * 397) % KEL_VC_COMPARISON_PAIRS;
    if (used[hi[k]][lo[k]]) continue;
    while (filled[pos]) ++pos;
    t[2 * pos] = hi[k];
    t[2 * pos + 1] = lo[k];
    filled[pos] = true;
  }
  return t;
}

// writeBits reads pairs 0..511, or 0..512 when paired. The full table is also exported below.
constexpr std::array<int32_t, 2 * KEL_VC_COMPARISON_PAIRS> kPairs = buildPairs();

// Row y of plane 0, using the plane's byte stride. row16 reads the 16-bit sample levels.
inline const uint16_t* row16(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<const uint16_t*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}
// The gradient planes hold two floats per pixel: g[2j] is added as a weight, and g[2j+1] is read
// as an angle in radians.
inline const float* rowF(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<const float*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}

// Each describe function checks this before sampling and returns BAD_STATE when it fails.
bool pyramidReady(const kel_vc_DescriptorExtractor* ex) {
  return ex->pyramid != NULL && ex->pyramid->octaveCount > 0 && ex->width > 0 && ex->height > 0;
}

// g counts levels in thirds of an octave, with negative values taken as 0. The octave is g/3,
// capped at the last one, and the level is g%3 + 1. Past the last octave the level is 4. With 4
// octaves, g = 7 gives octave 2, level 2, and g = 13 gives octave 3, level 4.
void pickLevel(const kel_vc_ScalePyramid* pyr, int32_t g, int32_t* octave, int32_t* level) {
  if (g < 0) g = 0;
  const int32_t n = pyr->octaveCount;
  *octave = g / 3 < n - 1 ? g / 3 : n - 1;
  *level = g / 3 < n ? g % 3 + 1 : 4;
}

// The 43 pattern samples of a keypoint, the offsets rotated by (cosT, sinT).
void sampleRing(const kel_vc_DescriptorExtractor* ex, const kel_vc_Keypoint* kp, float e, float cosT, float sinT,
                bool rotate, bool paired, int32_t v[KEL_VC_PATTERN_POINTS]) {
  const kel_vc_ScalePyramid* pyr = ex->pyramid;
  const kel_com_Image* base = &pyr->octaves[0].level[0];
  const float W = paired ? (float)base->width : (float)ex->width;
  const float H = paired ? (float)base->height : (float)ex->height;
  float d = 0;
  // Both branches compute 3·log2 of the keypoint scale over 1024. Only the unpaired form also
  // scales by the base level's width over the extractor width.
  if (!paired) {
    const float s = ((float)base->width / (float)ex->width) * (float)kp->scale / 1024.0f;
    d = (float)(3.0 * kel_com_Math_log(s) / kel_com_Math_log(2.0));
  } else {
    d = (float)(kel_com_Math_log(kp->scale / 1024.0) / kel_com_Math_log(kel_com_Math_pow(2.0, 1.0 / 3.0)));
  }
  const float kx = (float)kp->x / 32768.0f, ky = (float)kp->y / 32768.0f;
  for (int k = 0; k < KEL_VC_PATTERN_POINTS; ++k) {
    const kel_vc_PatternPoint* p = &ex->pattern[k];
    // The unpaired level is rounded to nearest (+0.5 before truncation); the paired level is
    // truncated.
    const int32_t g = paired ? kel_com_Arm_floatToInt32(p->levelOffset + d)
                             : kel_com_Arm_floatToInt32(p->levelOffset + d + 0.5f);
    int32_t oc, lv;
    pickLevel(pyr, g, &oc, &lv);
    const kel_com_Image* img = &pyr->octaves[oc].level[lv];
    const int32_t wl = img->width, hl = img->height;
    float ox = e * p->x, oy = e * p->y;
    if (rotate) {
      ox = e * (cosT * p->x - sinT * p->y);
      oy = e * (sinT * p->x + cosT * p->y);
    }
    // Maps a coordinate u of the W-wide image to the pixel-centred position (u + 0.5)·wl/W − 0.5
    // on the level. For example, W = 640, wl = 320 and u = 10 give 4.75.
    const float x = ((kx + ox) * 2.0f * wl - W + wl) / (2.0f * W);
    const float y = ((ky + oy) * 2.0f * hl - H + hl) / (2.0f * H);
    // The clamp limits keep x1 and y1 inside the level. The unpaired form stops one pixel short,
    // at wl−2 and hl−2.
    const float mx = (float)(paired ? wl - 1 : wl - 2), my = (float)(paired ? hl - 1 : hl - 2);
    auto clampf = [](float a, float hiv) { return a < 0 ? 0.0f : (a > hiv ? hiv : a); };
    const int32_t x0 = kel_com_Arm_floatToInt32(clampf(x, mx)), x1 = kel_com_Arm_floatToInt32(clampf(x + 1, mx));
    const int32_t y0 = kel_com_Arm_floatToInt32(clampf(y, my)), y1 = kel_com_Arm_floatToInt32(clampf(y + 1, my));
    // The weights are floats; blending them in double is exact, so a flat
    // patch gives back its own value.
    const double fx = (float)x1 - x, fy = (float)y1 - y;
    const uint16_t* r0 = row16(img, y0);
    const uint16_t* r1 = row16(img, y1);
    // Bilinear blend, with fx weighting column x0 and fy weighting row y0. The result is truncated
    // to an integer sample.
    v[k] = kel_com_Arm_doubleToInt32(fy * (fx * r0[x0] + (1 - fx) * r0[x1]) + (1 - fy) * (fx * r1[x0] + (1 - fx) * r1[x1]));
  }
}

// Both passes: the orientation from the unrotated samples, then the samples
// rotated by it. Returns the orientation angle t.
float sampleOriented(const kel_vc_DescriptorExtractor* ex, const kel_vc_Keypoint* kp, float e, bool paired,
                     kel_vc_FeatureDescriptor* out, int32_t v[KEL_VC_PATTERN_POINTS]) {
  // The first pass samples the pattern unrotated; its values only feed the orientation estimate.
  sampleRing(ex, kp, e, 1, 0, false, paired, v);
  float gx = 0, gy = 0;
  // Each pair adds its sample difference times (dx, dy)/|d|², so the sum is a gradient estimate
  // for the patch.
  for (int32_t i = 0; i < ex->pairCount; ++i) {
    const kel_vc_OrientationPair* p = &ex->pairs[i];
    const float dv = (float)(v[p->n] - v[p->k]);
    gx += dv * p->vx;
    gy += dv * p->vy;
  }
  // atan2 gives t in [−π, π]. The orientation field stores trunc((t+π)·180/π), so t = 0 is stored
  // as 180 degrees.
  const float t = (float)kel_com_Math_atan2(gy, gx);
  out->x = (float)kp->x / 32768.0f;
  out->y = (float)kp->y / 32768.0f;
  out->scale = paired ? (float)kp->scale / 512.0f : (float)kp->scale / 1024.0f;
  out->orientation = kel_com_Arm_floatToInt32((t + kPiF) * 360.0f / (2.0f * kPiF));
  // The second pass overwrites v with samples rotated by t; the describe functions build their
  // bodies from these.
  sampleRing(ex, kp, e, (float)kel_com_Math_cos(t), (float)kel_com_Math_sin(t), true, paired, v);
  return t;
}

// norm = sqrt(Σv² − (Σv)²/43), which is the length of v minus its mean. Dividing by it gives a
// centred vector of unit length.
void meanNorm(const double* v, double* mean, double* norm) {
  double sum = 0, sq = 0;
  for (int k = 0; k < KEL_VC_PATTERN_POINTS; ++k) {
    sum += v[k];
    sq += v[k] * v[k];
  }
  *mean = sum / 43;
  *norm = kel_com_Math_sqrt(sq - sum * sum / 43);
}

// Writes 16 words of 32 bits (the first 64 body bytes), most significant bit first. Unpaired, bit
// b of word w is set when pair p = 32w+b has v[first] ≥ v[second]. Paired, the bit is cleared only
// when pairs p and p+1 both compare strictly less.
void writeBits(kel_vc_FeatureDescriptor* out, const int32_t* v, bool paired) {
  uint32_t* words = reinterpret_cast<uint32_t*>(out->body);
  for (int w = 0; w < 16; ++w) {
    uint32_t word = 0;
    for (int b = 0; b < 32; ++b) {
      bool bit;
      if (!paired) {
        const int p = 32 * w + b;
        bit = v[kPairs[2 * p]] >= v[kPairs[2 * p + 1]];
      } else {
        const int i = 64 * w + 2 * b;
        bit = !(v[kPairs[i]] < v[kPairs[i + 1]] && v[kPairs[i + 2]] < v[kPairs[i + 3]]);
      }
      if (bit) word |= 0x80000000u >> b;
    }
    words[w] = word;
  }
  int64_t sum = 0;
  for (int k = 0; k < KEL_VC_PATTERN_POINTS; ++k) sum += v[k];
  // Integer division truncates toward zero. The tail, from body byte 128 on, holds the 43 samples
  // minus this mean as int32 values.
  const int32_t mean = (int32_t)(sum / 43);
  int32_t* tail = reinterpret_cast<int32_t*>(out->body + 128);
  for (int k = 0; k < KEL_VC_PATTERN_POINTS; ++k) tail[k] = v[k] - mean;
}

}  // namespace

extern "C" {

// The kPairs table in C form: 28 blocks of 64 entries, plus 8, plus 6, for 1806 values, which is
// two per pair.
const int32_t kel_vc_Descriptor_comparisonPairs[2 * KEL_VC_COMPARISON_PAIRS] = {
#define P(i) kPairs[i]
#define P8(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7)
#define P64(i) P8(i), P8(i + 8), P8(i + 16), P8(i + 24), P8(i + 32), P8(i + 40), P8(i + 48), P8(i + 56)
    P64(0),    P64(64),   P64(128),  P64(192),  P64(256),  P64(320),  P64(384),  P64(448),  P64(512),
    P64(576),  P64(640),  P64(704),  P64(768),  P64(832),  P64(896),  P64(960),  P64(1024), P64(1088),
    P64(1152), P64(1216), P64(1280), P64(1344), P64(1408), P64(1472), P64(1536), P64(1600), P64(1664),
    P64(1728), P8(1792), P(1800), P(1801), P(1802), P(1803), P(1804), P(1805)
#undef P64
#undef P8
#undef P
};

kel_com_Status kel_vc_DescriptorList_init(kel_vc_DescriptorList* list, kel_com_MemCtx* ctx) {
  if (list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(list, 0, sizeof(*list));
  list->ctx = ctx;
  // Type −1 and a NULL distance remain until setType. describeAll fills nothing for type −1.
  list->type = -1;
  return kel_com_Array_init(&list->records, ctx, sizeof(kel_vc_FeatureDescriptor));
}

kel_com_Status kel_vc_DescriptorList_setType(kel_vc_DescriptorList* list, int32_t type) {
  if (list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  list->type = type;
  // Type 0 (the gradient histogram) and any unlisted type get the 128-float L1 distance. No type
  // selects the cosine distance here.
  switch (type) {
    case 1: list->distance = kel_vc_Descriptor_distanceL1Float; break;
    case 2: list->distance = kel_vc_Descriptor_distanceL1Int16; break;
    case 3: list->distance = kel_vc_Descriptor_distanceHamming; break;
    default: list->distance = kel_vc_Descriptor_distanceL1Float128; break;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorList_destroy(kel_vc_DescriptorList* list) {
  if (list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Array_destroy(&list->records);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_init(kel_vc_DescriptorExtractor* ex, kel_com_MemCtx* ctx) {
  if (ex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(ex, 0, sizeof(*ex));
  ex->ctx = ctx;
  kel_com_ImageOps_init(&ex->ownOps, ctx);
  kel_vc_ScalePyramid_init(&ex->ownPyramid, ctx);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_release(kel_vc_DescriptorExtractor* ex) {
  if (ex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_ImageOps_destroy(&ex->ownOps);
  kel_vc_ScalePyramid_clear(&ex->ownPyramid);
  // An outside pyramid given through setPyramid stays set; only a pointer to the extractor's own
  // pyramid is cleared.
  if (ex->pyramid == &ex->ownPyramid) ex->pyramid = NULL;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_destroy(kel_vc_DescriptorExtractor* ex) {
  return kel_vc_DescriptorExtractor_release(ex);
}

kel_com_Status kel_vc_DescriptorExtractor_setPyramid(kel_vc_DescriptorExtractor* ex, kel_vc_ScalePyramid* pyr) {
  if (ex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  ex->pyramid = pyr;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_setup(kel_vc_DescriptorExtractor* ex, int32_t width, int32_t height) {
  if (ex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The extractor's own ops are prepared only when no ops are set; the pool is handed to whichever
  // ops are in use on every call.
  if (ex->ops == NULL) {
    kel_com_ImageOps_prepare(&ex->ownOps);
    ex->ops = &ex->ownOps;
  }
  kel_com_ImageOps_setThreadPool(ex->ops, ex->pool);
  ex->width = width;
  ex->height = height;
  // The own pyramid is allocated only when none is set. Once one is set, even the own one from an
  // earlier call, a new width and height do not reallocate it.
  if (ex->pyramid == NULL) {
    ex->ownPyramid.ops = ex->ops;
    ex->ownPyramid.pool = ex->pool;
    kel_vc_ScalePyramid_allocate(&ex->ownPyramid, width, height);
    ex->pyramid = &ex->ownPyramid;
  }
  return KEL_COM_OK;
}

// This function always returns FAILED.
kel_com_Status kel_vc_DescriptorExtractor_reserved(void) { return KEL_COM_ERROR_FAILED; }

kel_com_Status kel_vc_DescriptorExtractor_initPattern(kel_vc_DescriptorExtractor* ex) {
  if (ex == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  ex->pattern[0] = {0.0f, 0.0f, 1.0f, 0.0f};
  const double log2v = kel_com_Math_log(2.0);
  // Seven rings of six points follow the centre point, for 43 points. Ring i has r = e^(i/π) and
  // its points sit at radius 2r. Even rings are turned by 30°, so neighbouring rings interleave.
  for (int i = 0; i < 7; ++i) {
    const float r = (float)kel_com_Math_exp((double)((float)i / kPiF));
    for (int j = 0; j < 6; ++j) {
      const float a = ((i % 2 == 0) ? kPiF / 6.0f : 0.0f) + (float)j * kPiF / 3.0f;
      kel_vc_PatternPoint* p = &ex->pattern[1 + 6 * i + j];
      p->x = (float)(2.0 * r * kel_com_Math_cos(a));
      p->y = (float)(2.0 * r * kel_com_Math_sin(a));
      p->ring = r;
      // This is the sampling level in thirds of an octave, so outer rings read coarser levels. For
      // example, ring 3 has r ≈ 2.60 and an offset of about 4.13.
      p->levelOffset = (float)(3.0 * kel_com_Math_log(r) / log2v);
    }
  }
  ex->pairCount = 0;
  // Pairs are scanned from point 42 downward, so the outer rings come first, until
  // KEL_VC_ORIENTATION_PAIRS is reached.
  for (int n = 42; n >= 1 && ex->pairCount < KEL_VC_ORIENTATION_PAIRS; --n)
    for (int k = n - 1; k >= 0 && ex->pairCount < KEL_VC_ORIENTATION_PAIRS; --k) {
      const double dx = (double)ex->pattern[n].x - ex->pattern[k].x;
      const double dy = (double)ex->pattern[n].y - ex->pattern[k].y;
      const double d2 = dx * dx + dy * dy;
      const float rn = ex->pattern[n].ring, rk = ex->pattern[k].ring;
      const float dr = rn - rk;
      // Neighbouring rings differ by a factor of about 1.375, so the tolerance keeps only points
      // on one ring, plus the centre (r = 1) with ring 0. On a ring the points are at least 60°
      // apart, so d2 ≥ 4r² and the distance test holds.
      if (d2 >= (double)rn * rk && (dr < 0 ? -dr : dr) <= 1e-4f) {
        kel_vc_OrientationPair* p = &ex->pairs[ex->pairCount++];
        p->n = n;
        p->k = k;
        p->vx = (float)(dx / d2);
        p->vy = (float)(dy / d2);
      }
    }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_prepareGradients(kel_vc_DescriptorExtractor* ex) {
  // The pool is copied onto the pyramid before the gradients are built, so the build can use it.
  if (ex == NULL || ex->pyramid == NULL) return KEL_COM_ERROR_BAD_STATE;
  ex->pyramid->pool = ex->pool;
  return kel_vc_ScalePyramid_buildGradients(ex->pyramid);
}

kel_com_Status kel_vc_DescriptorExtractor_describeFloat(kel_vc_DescriptorExtractor* ex, kel_vc_FeatureDescriptor* out,
                                                        const kel_vc_Keypoint* kp) {
  if (ex == NULL || out == NULL || kp == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!pyramidReady(ex)) return KEL_COM_ERROR_BAD_STATE;
  int32_t v[KEL_VC_PATTERN_POINTS];
  // The scale factor 5/2048 sets the pattern's size relative to the keypoint scale; the Int16 form
  // uses 7/2048.
  sampleOriented(ex, kp, (float)kp->scale * 5.0f / 2048.0f, false, out, v);
  double f[KEL_VC_PATTERN_POINTS];
  for (int k = 0; k < KEL_VC_PATTERN_POINTS; ++k) f[k] = (float)v[k];
  float* body = reinterpret_cast<float*>(out->body);
  // In pass 0 the vector is centred, set to unit length and clipped to ±0.2. Pass 1 centres and
  // normalises the clipped values again without clipping. The 1e-15 makes a flat patch give zeros
  // rather than divide by zero.
  for (int pass = 0; pass < 2; ++pass) {
    double mean, norm;
    meanNorm(f, &mean, &norm);
    for (int k = 0; k < KEL_VC_PATTERN_POINTS; ++k) {
      float x = (float)((f[k] - mean) / (norm + 1e-15));
      if (pass == 0) x = x < -0.2f ? -0.2f : (x > 0.2f ? 0.2f : x);
      body[k] = x;
      f[k] = x;
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_describeInt16(kel_vc_DescriptorExtractor* ex, kel_vc_FeatureDescriptor* out,
                                                        const kel_vc_Keypoint* kp) {
  if (ex == NULL || out == NULL || kp == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!pyramidReady(ex)) return KEL_COM_ERROR_BAD_STATE;
  int32_t v[KEL_VC_PATTERN_POINTS];
  sampleOriented(ex, kp, (float)kp->scale * 7.0f / 2048.0f, false, out, v);
  double f[KEL_VC_PATTERN_POINTS];
  // Each sample is narrowed to int16 before the mean and norm are taken.
  for (int k = 0; k < KEL_VC_PATTERN_POINTS; ++k) f[k] = (int16_t)v[k];
  double mean, norm;
  meanNorm(f, &mean, &norm);
  int16_t* body = reinterpret_cast<int16_t*>(out->body);
  // The centred unit vector has every entry in [−1, 1], so the ×4096 values stay within ±4096 and
  // fit int16.
  for (int k = 0; k < KEL_VC_PATTERN_POINTS; ++k)
    body[k] = (int16_t)kel_com_Arm_doubleToInt32(4096.0 / (norm + 1e-15) * (f[k] - mean));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_describeBinary(kel_vc_DescriptorExtractor* ex, kel_vc_FeatureDescriptor* out,
                                                         const kel_vc_Keypoint* kp) {
  if (ex == NULL || out == NULL || kp == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!pyramidReady(ex)) return KEL_COM_ERROR_BAD_STATE;
  int32_t v[KEL_VC_PATTERN_POINTS];
  sampleOriented(ex, kp, (float)kp->scale * 5.0f / 2048.0f, false, out, v);
  writeBits(out, v, false);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_describeBinaryPaired(kel_vc_DescriptorExtractor* ex,
                                                               kel_vc_FeatureDescriptor* out,
                                                               const kel_vc_Keypoint* kp) {
  if (ex == NULL || out == NULL || kp == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!pyramidReady(ex)) return KEL_COM_ERROR_BAD_STATE;
  int32_t v[KEL_VC_PATTERN_POINTS];
  // The paired form uses a larger pattern factor (scale·18/512) and the paired sampling rules in
  // sampleRing.
  sampleOriented(ex, kp, (float)kp->scale * 3.0f / 512.0f * 6.0f, true, out, v);
  writeBits(out, v, true);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_describeGradientHistogram(kel_vc_DescriptorExtractor* ex,
                                                                    kel_vc_FeatureDescriptor* out,
                                                                    const kel_vc_Keypoint* kp) {
  if (ex == NULL || out == NULL || kp == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!pyramidReady(ex)) return KEL_COM_ERROR_BAD_STATE;
  const kel_vc_ScalePyramid* pyr = ex->pyramid;
  const int32_t W = ex->width, H = ex->height;
  const int32_t w0 = pyr->octaves[0].level[0].width;
  // The integer division truncates scale·w0/W before the division by 1024. The level is then
  // trunc(3·log2 s), with no rounding.
  const float s = (float)(((int64_t)kp->scale * w0) / W) / 1024.0f;
  int32_t oc, lv;
  pickLevel(pyr, kel_com_Arm_doubleToInt32(3.0 * kel_com_Math_log(s) / kel_com_Math_log(2.0)), &oc, &lv);
  const kel_com_Image* grad = &pyr->octaves[oc].gradient[lv];
  // Without built gradients (see prepareGradients) the plane is NULL and this function returns
  // BAD_STATE.
  if (grad->plane[0] == NULL) return KEL_COM_ERROR_BAD_STATE;
  const int32_t wl = pyr->octaves[oc].level[lv].width, hl = pyr->octaves[oc].level[lv].height;
  const float xk = ((float)kp->x / 32768.0f * 2.0f * wl - W + wl) / (2.0f * W);
  const float yk = ((float)kp->y / 32768.0f * 2.0f * hl - H + hl) / (2.0f * H);
  const int32_t F = kel_com_Arm_floatToInt32(xk), Yc = kel_com_Arm_floatToInt32(yk);
  // A is the keypoint scale measured in level pixels; the orientation disc has radius 3A and the
  // grid 3A.
  const float A = 2.0f * (float)kp->scale * wl / ((float)W * 1024.0f);
  out->x = (float)kp->x / 32768.0f;
  out->y = (float)kp->y / 32768.0f;
  out->scale = (float)kp->scale / 1024.0f;

  // Orientation: a 32-bin histogram of the gradient directions in a disc.
  float bins[32] = {};
  // Rows and columns are kept in [1, hl−2] and [1, wl−2], and only pixels within distance B of (F,
  // Yc) are counted.
  const int32_t B = kel_com_Arm_floatToInt32(3.0f * A);
  for (int32_t i = (Yc - B > 1 ? Yc - B : 1); i < (Yc + B + 1 < hl - 1 ? Yc + B + 1 : hl - 1); ++i) {
    const float* g = rowF(grad, i);
    for (int32_t j = (F - B > 1 ? F - B : 1); j < (F + B + 1 < wl - 1 ? F + B + 1 : wl - 1); ++j) {
      if ((int64_t)(i - Yc) * (i - Yc) + (int64_t)(F - j) * (F - j) > (int64_t)B * B) continue;
      // 5.092958 is 32/(2π), giving 32 bins of 11.25°. The & 31 maps negative bins around, so −1
      // becomes 31.
      int32_t bin = kel_com_Arm_floatToInt32(g[2 * j + 1] * 5.092958f);
      bins[bin & 31] += g[2 * j];
    }
  }
  // Four passes of a circular three-bin box filter smooth the histogram.
  for (int pass = 0; pass < 4; ++pass) {
    float t[32];
    for (int k = 0; k < 32; ++k) t[k] = bins[(k + 31) & 31] + bins[k] + bins[(k + 1) & 31];
    memcpy(bins, t, sizeof(t));
  }
  int32_t index = 0;
  // M holds the peak truncated to an integer, so a later bin wins when it exceeds that integer.
  // For example, with bins[0] = 10.7, a later bin of 10.5 still beats M = 10.
  int32_t M = kel_com_Arm_floatToInt32(bins[0]);
  for (int k = 1; k < 32; ++k)
    if (bins[k] > (float)M) {
      index = k;
      M = kel_com_Arm_floatToInt32(bins[k]);
    }
  const float N = bins[(index + 31) & 31], O = bins[(index + 1) & 31];
  const float denom = N + O - 2.0f * (float)M;
  // A flat histogram or a plateau has no parabola through the peak: take the
  // peak bin itself rather than divide 0 by 0.
  const float offset = denom != 0.0f ? (N - O) * 0.5f / denom : 0.0f;
  // The parabola's vertex offset moves the peak between bins. 11.25 turns bins into degrees, and
  // the loops bring P into [0, 360].
  int32_t P = kel_com_Arm_floatToInt32((offset + (float)index) * 11.25f);
  while (P < 0) P += 360;
  while (P > 360) P -= 360;
  out->orientation = P;

  // The 4x4x8 histogram on the grid turned by the orientation.
  float* hist = reinterpret_cast<float*>(out->body);
  memset(hist, 0, 128 * sizeof(float));
  // 0.017453292 is π/180, so t is the orientation P in radians.
  const float t = (float)P * 0.017453292f;
  const float st = (float)kel_com_Math_sin(t), ct = (float)kel_com_Math_cos(t);
  const float R = A;
  // The cells are 1.5R wide and Z, Y run from −2 to 2 cells, so the grid reaches 3R. The square of
  // half-side 5R covers it at any angle.
  const int32_t S = kel_com_Arm_floatToInt32(5.0f * R);
  for (int32_t X = (Yc - S > 1 ? Yc - S : 1); X < (Yc + S + 1 < hl - 1 ? Yc + S + 1 : hl - 1); ++X) {
    const float* g = rowF(grad, X);
    for (int32_t c = (F - S > 1 ? F - S : 1); c < (F + S + 1 < wl - 1 ? F + S + 1 : wl - 1); ++c) {
      const float dx = (float)c - xk, dy = yk - (float)X;
      const float Z = (dy * st - dx * ct) / (1.5f * R), Y = (dy * ct + dx * st) / (1.5f * R);
      // This is checked before truncation: truncation toward zero would send Z = −2.5 to cell 0.
      // The negated form also rejects NaN.
      if (!(Z >= -2.0f && Y >= -2.0f)) continue;
      const int32_t zi = kel_com_Arm_floatToInt32(Z + 2.0f), yi = kel_com_Arm_floatToInt32(Y + 2.0f);
      if (zi > 3 || yi > 3) continue;
      // 1.2732395 is 8/(2π), so each bin spans 45°. For example, a diff of 1.0 falls in bin 1, and
      // a diff of −1.0 gives −1 + 8, which is bin 7.
      const float diff = t - g[2 * c + 1];
      int32_t bin = kel_com_Arm_floatToInt32(diff * 1.2732395f);
      if (diff < 0) bin += 8;
      bin = ((bin % 8) + 8) % 8;
      // The index is 32 per grid row yi, 8 per column zi, and 8 orientation bins, for 128 floats.
      hist[32 * yi + 8 * zi + bin] += g[2 * c];
    }
  }
  double sq = 0;
  for (int k = 0; k < 128; ++k) sq += (double)hist[k] * hist[k];
  double n1 = kel_com_Math_sqrt(sq);
  for (int k = 0; k < 128; ++k) {
    // Values are scaled to a norm of 32768 and each is capped at 6553.6 (0.2 of that). The loop
    // below then renormalises to 255. The 1e-9 keeps an empty histogram at zero.
    float v = (float)(hist[k] * 32768.0 / (n1 + 1e-9));
    hist[k] = v < 6553.6f ? v : 6553.6f;
  }
  sq = 0;
  for (int k = 0; k < 128; ++k) sq += (double)hist[k] * hist[k];
  n1 = kel_com_Math_sqrt(sq);
  for (int k = 0; k < 128; ++k) hist[k] = (float)(hist[k] * 255.0 / (n1 + 1e-9));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_DescriptorExtractor_describeBand(void* arg) {
  const kel_vc_DescribeJob* job = static_cast<const kel_vc_DescribeJob*>(arg);
  const kel_vc_Keypoint* kps = static_cast<const kel_vc_Keypoint*>(job->keypoints->items);
  kel_vc_FeatureDescriptor* recs = static_cast<kel_vc_FeatureDescriptor*>(job->list->records.items);
  // Each band handles keypoints [first, end) and writes the record with the same index. The first
  // failure returns its status and leaves later records of the band untouched.
  for (int32_t i = job->first; i < job->end; ++i) {
    // Zeroing first keeps bytes a describe function leaves unwritten at zero. For example,
    // writeBits leaves body bytes 64..127 unwritten, so they add nothing to a Hamming count.
    memset(&recs[i], 0, sizeof(recs[i]));
    const kel_com_Status st = job->describe(job->extractor, &recs[i], &kps[i]);
    if (st != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

void kel_vc_DescriptorExtractor_describeAll(kel_vc_DescriptorExtractor* ex, kel_vc_DescriptorList* list,
                                            const kel_com_Array* keypoints) {
  if (ex == NULL || list == NULL || keypoints == NULL) return;
  const int32_t n = keypoints->size;
  if (kel_com_Array_resize(&list->records, n) != KEL_COM_OK) return;
  kel_vc_DescribeFn fn = NULL;
  // Type 3 uses the unpaired binary form. Any other unlisted type, including −1, returns with the
  // records resized but not filled.
  switch (list->type) {
    case 0:
      if (ex->pyramid != NULL) kel_vc_DescriptorExtractor_prepareGradients(ex);
      fn = kel_vc_DescriptorExtractor_describeGradientHistogram;
      break;
    case 1: fn = kel_vc_DescriptorExtractor_describeFloat; break;
    case 2: fn = kel_vc_DescriptorExtractor_describeInt16; break;
    case 3: fn = kel_vc_DescriptorExtractor_describeBinary; break;
    default: return;
  }
  // The pattern and orientation pairs are rebuilt on each call for the pattern types.
  if (list->type != 0) kel_vc_DescriptorExtractor_initPattern(ex);
  const int32_t m = kel_vc_Alignkit_bandCount(ex->pool);
  for (int32_t i = 0; i < m; ++i) {
    // Band i covers [i·n/m, (i+1)·n/m), computed in 64 bits. For example, n = 10 and m = 3 give
    // [0,3), [3,6) and [6,10).
    kel_vc_DescribeJob job = {ex, (int32_t)((int64_t)i * n / m), (int32_t)((int64_t)(i + 1) * n / m), fn, keypoints,
                              list};
    // A failed submit stops the loop only when a pool is set. With no pool the loop goes on to the
    // next band whatever the status, and no band status reaches the caller.
    if (kel_com_ThreadPool_submit(ex->pool, kel_vc_DescriptorExtractor_describeBand, &job, sizeof(job)) !=
        KEL_COM_OK && ex->pool != NULL)
      break;
  }
  kel_com_ThreadPool_wait(ex->pool);
}

// The last argument is ignored by every distance here except Hamming, which returns early once its
// count passes the bound.
int32_t kel_vc_Descriptor_distanceL1Float(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                          int32_t) {
  return kel_vc_desc::l1Float43(reinterpret_cast<const float*>(a->body), reinterpret_cast<const float*>(b->body));
}

int32_t kel_vc_Descriptor_distanceL1Int16(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                          int32_t) {
  return kel_vc_desc::l1Int16(reinterpret_cast<const int16_t*>(a->body), reinterpret_cast<const int16_t*>(b->body));
}

int32_t kel_vc_Descriptor_distanceHamming(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                          int32_t bound) {
  return kel_vc_desc::hamming(a->body, b->body, bound);
}

// The pairwise 128-float and cosine distances call the scalar bodies directly; only their Many
// forms have vector bodies.
int32_t kel_vc_Descriptor_distanceL1Float128(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                             int32_t) {
  return kel_vc_desc::l1Float128_C(reinterpret_cast<const float*>(a->body), reinterpret_cast<const float*>(b->body));
}

int32_t kel_vc_Descriptor_distanceCosine(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                         int32_t) {
  return kel_vc_desc::cosine43_C(reinterpret_cast<const float*>(a->body), reinterpret_cast<const float*>(b->body));
}

}  // extern "C"
