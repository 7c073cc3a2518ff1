// The five descriptor kinds: extraction, search and the serialised forms.
#include "engine/registration/descriptor.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "engine/registration/grey_search.h"

namespace {

// Positions are handled in 1/32 pixel inside the gradient tracking.
const int32_t kMaxMoves = 20;
const int32_t kWorstCost = 0x31000000;  // 49 * 2^24, above any patch cost

bool isGrey(const kel_com_Image* img) {
  return img != NULL && img->format == KEL_COM_PF_UINT8 && img->plane[0] != NULL;
}

inline const uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + (ptrdiff_t)y * img->stride[0];
}

inline int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One Newton step in 1/32 pixel, truncated, limited to one pixel either way.
inline int32_t stepOf(int64_t e, int32_t curvature) {
  const int64_t d = kel_com_Arm_divInt64(e, curvature);
  return d < -32 ? -32 : (d > 32 ? 32 : (int32_t)d);
}

// ---- Kind 0: gradient patch ------------------------------------------------

kel_com_Status extractGradient(void* record, const kel_com_Image* image, int32_t x, int32_t y, int32_t) {
  if (record == NULL || !isGrey(image)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The gradients of the 7 x 7 patch read one pixel beyond it on every side.
  if (x < 4 || y < 4 || x > image->width - 5 || y > image->height - 5) return KEL_COM_ERROR_FAILED;
  kel_vc_GradientPatch* p = static_cast<kel_vc_GradientPatch*>(record);
  int32_t gxx = 0, gyy = 0, cx = 0, cy = 0;
  for (int32_t r = 0; r < 7; ++r) {
    const uint8_t* above = rowOf(image, y - 4 + r);
    const uint8_t* row = rowOf(image, y - 3 + r);
    const uint8_t* below = rowOf(image, y - 2 + r);
    for (int32_t k = 0; k < 7; ++k) {
      const int32_t px = x - 3 + k;
      const int32_t gx = (int32_t)row[px - 1] - (int32_t)row[px + 1];
      const int32_t gy = (int32_t)above[px] - (int32_t)below[px];
      p->gradient[2 * (7 * r + k)] = gx;
      p->gradient[2 * (7 * r + k) + 1] = gy;
      gxx += gx * gx;
      gyy += gy * gy;
      cx += row[px] * gx;
      cy += row[px] * gy;
    }
  }
  // An edge (one direction with under 1/32 of the other's energy) or a flat
  // patch cannot be tracked in two dimensions.
  if (gxx < (gyy >> 5) || gyy < (gxx >> 5) || gxx < 32 || gyy < 32) return KEL_COM_ERROR_FAILED;
  p->cx = 32 * cx;
  p->cy = 32 * cy;
  p->ax = gxx / 2;
  p->ay = gyy / 2;
  return KEL_COM_OK;
}

// The record's gradients correlated with the current image at the four whole
// pixel offsets (a, b) of bilinear interpolation around origin (l, t).
struct Correlations {
  int32_t sx[2][2];  // [b][a]
  int32_t sy[2][2];
};

Correlations correlate(const kel_vc_GradientPatch* p, const kel_com_Image* image, int32_t l, int32_t t) {
  Correlations c;
  memset(&c, 0, sizeof c);
  for (int32_t r = 0; r < 7; ++r) {
    const uint8_t* row0 = rowOf(image, t + r) + l;
    const uint8_t* row1 = rowOf(image, t + r + 1) + l;
    for (int32_t k = 0; k < 7; ++k) {
      const int32_t gx = p->gradient[2 * (7 * r + k)], gy = p->gradient[2 * (7 * r + k) + 1];
      c.sx[0][0] += gx * row0[k];
      c.sx[0][1] += gx * row0[k + 1];
      c.sx[1][0] += gx * row1[k];
      c.sx[1][1] += gx * row1[k + 1];
      c.sy[0][0] += gy * row0[k];
      c.sy[0][1] += gy * row0[k + 1];
      c.sy[1][0] += gy * row1[k];
      c.sy[1][1] += gy * row1[k + 1];
    }
  }
  return c;
}

kel_com_Status searchGradient(const void* record, const kel_com_Image* image, int32_t* x, int32_t* y,
                              const int32_t* radius, int32_t*) {
  if (record == NULL || !isGrey(image) || x == NULL || y == NULL || radius == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_GradientPatch* p = static_cast<const kel_vc_GradientPatch*>(record);
  const int32_t w = image->width, h = image->height, m = *radius;
  const int32_t l0 = (*x >> 15) - 3, t0 = (*y >> 15) - 3;
  int32_t fx = (*x >> 10) & 31, fy = (*y >> 10) & 31;
  *x = *y = KEL_VC_DESCRIPTOR_LOST;
  if (l0 < 0 || l0 > w - 8 || t0 < 0 || t0 > h - 8) return KEL_COM_OK;
  const int32_t lMin = l0 - m > 0 ? l0 - m : 0, lMax = l0 + m < w - 8 ? l0 + m : w - 8;
  const int32_t tMin = t0 - m > 0 ? t0 - m : 0, tMax = t0 + m < h - 8 ? t0 + m : h - 8;

  int32_t l = l0, t = t0;
  Correlations c = correlate(p, image, l, t);
  bool havePrev = false, havePrev2 = false;
  int32_t prevX = 0, prevY = 0, prev2X = 0, prev2Y = 0;
  for (int32_t moves = 0;;) {
    fx = clampInt(fx, 0, 31);
    fy = clampInt(fy, 0, 31);
    // Newton steps in 1/32 pixel on the bilinearly interpolated correlations;
    // ax and ay are the curvatures (a record read from outside may hold 0).
    const int64_t ex = (int64_t)fy * (((int64_t)c.sx[1][1] * fx + (int64_t)c.sx[1][0] * (32 - fx)) >> 5) +
                       (int64_t)(32 - fy) * (((int64_t)c.sx[0][1] * fx + (int64_t)c.sx[0][0] * (32 - fx)) >> 5) -
                       p->cx;
    const int64_t ey = (int64_t)(32 - fy) * (((int64_t)c.sy[0][0] * (32 - fx) + (int64_t)c.sy[0][1] * fx) >> 5) +
                       (int64_t)fy * (((int64_t)c.sy[1][0] * (32 - fx) + (int64_t)c.sy[1][1] * fx) >> 5) - p->cy;
    const int32_t dx = stepOf(ex, p->ax), dy = stepOf(ey, p->ay);
    fx += dx;
    fy += dy;
    const int32_t px = 32 * l + fx, py = 32 * t + fy;
    if (havePrev && px == prevX && py == prevY) {
      *x = (l + 3) * 32768 + fx * 1024;
      *y = (t + 3) * 32768 + fy * 1024;
      return KEL_COM_OK;
    }
    if (havePrev2 && px == prev2X && py == prev2Y) return KEL_COM_OK;  // oscillation
    prev2X = prevX;
    prev2Y = prevY;
    havePrev2 = havePrev;
    prevX = px;
    prevY = py;
    havePrev = true;

    const int32_t oldL = l, oldT = t;
    if (fx >= 32) {
      ++l;
      fx -= 32;
    } else if (fx < 0) {
      --l;
      fx += 32;
    }
    if (fy >= 32) {
      ++t;
      fy -= 32;
    } else if (fy < 0) {
      --t;
      fy += 32;
    }
    if (l < lMin || l > lMax || t < tMin || t > tMax) return KEL_COM_OK;
    // Every step without convergence counts, so that a cycle of more than two
    // positions at one origin ends as well.
    if (++moves >= kMaxMoves) return KEL_COM_OK;
    if (l != oldL || t != oldT) c = correlate(p, image, l, t);
  }
}

void putInt32(uint8_t* out, int32_t v) { memcpy(out, &v, 4); }
int32_t getInt32(const uint8_t* in) {
  int32_t v;
  memcpy(&v, in, 4);
  return v;
}
void putInt16(uint8_t* out, int32_t v) {
  const int16_t s = (int16_t)(uint16_t)(uint32_t)v;
  memcpy(out, &s, 2);
}
int32_t getInt16(const uint8_t* in) {
  int16_t s;
  memcpy(&s, in, 2);
  return s;
}

int32_t gradientSize(void) { return KEL_VC_DESCRIPTOR_GRADIENT_BYTES; }

kel_com_Status writeGradient(void* record, void* out, int32_t x, int32_t y, int32_t score) {
  if (record == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_GradientPatch* p = static_cast<const kel_vc_GradientPatch*>(record);
  uint8_t* o = static_cast<uint8_t*>(out);
  putInt16(o + 0, x);
  putInt16(o + 2, y);
  putInt16(o + 4, score);
  putInt32(o + 8, p->cx);
  putInt32(o + 12, p->cy);
  putInt32(o + 16, p->ax);
  putInt32(o + 20, p->ay);
  // Nine bits per value: bits 1 to 8 in one byte, bit 0 packed seven a byte.
  for (int i = 0; i < 98; ++i) o[24 + i] = (uint8_t)(p->gradient[i] >> 1);
  for (int j = 0; j < 14; ++j) {
    uint8_t bits = 0;
    for (int b = 0; b < 7; ++b) bits |= (uint8_t)((p->gradient[7 * j + b] & 1) << (6 - b));
    o[122 + j] = bits;
  }
  return KEL_COM_OK;
}

kel_com_Status readGradient(void* record, int32_t* x, int32_t* y, int32_t* score, const void* in) {
  if (record == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_GradientPatch* p = static_cast<kel_vc_GradientPatch*>(record);
  const uint8_t* s = static_cast<const uint8_t*>(in);
  if (x != NULL) *x = getInt16(s + 0);
  if (y != NULL) *y = getInt16(s + 2);
  if (score != NULL) *score = getInt16(s + 4);
  p->cx = getInt32(s + 8);
  p->cy = getInt32(s + 12);
  p->ax = getInt32(s + 16);
  p->ay = getInt32(s + 20);
  for (int i = 0; i < 98; ++i) {
    const int32_t high = (int32_t)(int8_t)s[24 + i];
    const int32_t low = (s[122 + i / 7] >> (6 - i % 7)) & 1;
    p->gradient[i] = high * 2 + low;
  }
  return KEL_COM_OK;
}

// ---- Kinds 1 and 3: grey patch -------------------------------------------

kel_com_Status extractGrey(void* record, const kel_com_Image* image, int32_t x, int32_t y, int32_t) {
  if (record == NULL || !isGrey(image)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (x < 3 || y < 3 || x >= image->width - 3 || y >= image->height - 3) return KEL_COM_ERROR_FAILED;
  kel_vc_GreyPatch* p = static_cast<kel_vc_GreyPatch*>(record);
  int32_t sum = 0;
  for (int32_t r = 0; r < 7; ++r) {
    const uint8_t* row = rowOf(image, y - 3 + r) + x - 3;
    for (int32_t k = 0; k < 7; ++k) {
      p->pixels[7 * r + k] = row[k];
      sum += row[k];
    }
  }
  p->mean = kel_vc_reg::greyPatchMean(sum);
  return KEL_COM_OK;
}

// Zero-mean sum of absolute differences in Q16 at candidate centre (cx, cy).
int32_t patchCost(const kel_vc_GreyPatch* p, const kel_com_Image* image, int32_t cx, int32_t cy) {
  return kel_vc_reg::greyPatchCost(p->pixels, p->mean, rowOf(image, cy - 3) + cx - 3, image->stride[0]);
}

// The widest search whose costs are taken all at once, as a square of centres.
constexpr int32_t kGridRadius = 16;
constexpr int32_t kGridSide = 2 * kGridRadius + 1;
constexpr int32_t kWindowStride = kGridSide + 6 + kel_vc_reg::kGreyCostOverread;

kel_com_Status searchGrey(const void* record, const kel_com_Image* image, int32_t* x, int32_t* y,
                          const int32_t* radius, int32_t* confidence, bool rate) {
  if (record == NULL || !isGrey(image) || x == NULL || y == NULL || radius == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_GreyPatch* p = static_cast<const kel_vc_GreyPatch*>(record);
  const int32_t x0 = *x >> 15, y0 = *y >> 15, r = *radius;
  // Near the border (or with no radius) the start stays as it is.
  if (r < 0 || x0 - 3 < r || y0 - 3 < r || x0 + r + 3 >= image->width || y0 + r + 3 >= image->height)
    return KEL_COM_OK;

  // The square's costs at once, from a copy of the values its patches cover
  // (the vector body reads a little past each row); a wider search costs
  // centre by centre.
  const int32_t side = 2 * r + 1;
  int32_t grid[kGridSide * kGridSide];
  const bool gridded = r <= kGridRadius;
  if (gridded) {
    uint8_t window[(kGridSide + 6) * kWindowStride];
    for (int32_t j = 0; j < side + 6; ++j) {
      uint8_t* row = window + j * kWindowStride;
      memcpy(row, rowOf(image, y0 - r - 3 + j) + x0 - r - 3, (size_t)(side + 6));
      memset(row + side + 6, 0, (size_t)kel_vc_reg::kGreyCostOverread);
    }
    kel_vc_reg::greyPatchCosts(p->pixels, p->mean, window, kWindowStride, side, grid);
  }

  int32_t cx = x0, cy = y0, bestX = x0, bestY = y0;
  int32_t best = kWorstCost, second = kWorstCost;
  // Square spiral: legs 1, 1, 2, 2, ..., 2r, 2r, turning right, down, left,
  // up, then a last leg of 2r to the right.
  static const int32_t kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
  int32_t leg = 0, dir = 0, legLength = 1, left = r > 0 ? 1 : 0;
  const int64_t total = (int64_t)(2 * r + 1) * (2 * r + 1);
  for (int64_t visited = 0; visited < total; ++visited) {
    const int32_t gx = cx - (x0 - r), gy = cy - (y0 - r);
    const int32_t cost = gridded && gx >= 0 && gx < side && gy >= 0 && gy < side ? grid[gy * side + gx]
                                                                                 : patchCost(p, image, cx, cy);
    if (cost < best) {
      second = best;
      best = cost;
      bestX = cx;
      bestY = cy;
    } else if (cost < second) {
      second = cost;
    }
    if (left == 0) {
      ++leg;
      dir = (dir + 1) & 3;
      if (leg < 4 * r) legLength = leg / 2 + 1;
      else legLength = 2 * r;
      left = legLength;
    }
    cx += kDx[dir];
    cy += kDy[dir];
    --left;
  }
  *x = bestX * 32768;
  *y = bestY * 32768;
  if (rate && confidence != NULL) {
    const int32_t margin = (int32_t)(((int64_t)second - best + 0xFFFF) >> 16);
    *confidence = clampInt(margin, 0, 255);
  }
  return KEL_COM_OK;
}

kel_com_Status searchGreyPlain(const void* record, const kel_com_Image* image, int32_t* x, int32_t* y,
                               const int32_t* radius, int32_t* confidence) {
  return searchGrey(record, image, x, y, radius, confidence, false);
}

kel_com_Status searchGreyRated(const void* record, const kel_com_Image* image, int32_t* x, int32_t* y,
                               const int32_t* radius, int32_t* confidence) {
  return searchGrey(record, image, x, y, radius, confidence, true);
}

int32_t greySize(void) { return KEL_VC_DESCRIPTOR_GREY_BYTES; }

kel_com_Status writeGrey(void* record, void* out, int32_t x, int32_t y, int32_t score) {
  if (record == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_GreyPatch* p = static_cast<kel_vc_GreyPatch*>(record);
  p->x = x;
  p->y = y;
  p->score = score;
  uint8_t* o = static_cast<uint8_t*>(out);
  memcpy(o, p->pixels, 49);
  memset(o + 49, 0, 3);
  putInt32(o + 52, x);
  putInt32(o + 56, y);
  putInt32(o + 60, score);
  putInt32(o + 64, p->mean);
  return KEL_COM_OK;
}

kel_com_Status readGrey(void* record, int32_t* x, int32_t* y, int32_t* score, const void* in) {
  if (record == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_GreyPatch* p = static_cast<kel_vc_GreyPatch*>(record);
  const uint8_t* s = static_cast<const uint8_t*>(in);
  memcpy(p->pixels, s, 49);
  p->x = getInt32(s + 52);
  p->y = getInt32(s + 56);
  p->score = getInt32(s + 60);
  p->mean = getInt32(s + 64);
  if (x != NULL) *x = p->x;
  if (y != NULL) *y = p->y;
  if (score != NULL) *score = p->score;
  return KEL_COM_OK;
}

// ---- Kinds 2 and 4: adaptive -----------------------------------------------

bool isInnerKind(int32_t kind) { return kind == 0 || kind == 1 || kind == 3; }

kel_com_Status extractAdaptive(void* record, const kel_com_Image* image, int32_t x, int32_t y, int32_t strength,
                               int32_t innerKind) {
  if (record == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_AdaptiveDescriptor* a = static_cast<kel_vc_AdaptiveDescriptor*>(record);
  a->innerKind = innerKind;
  kel_vc_DescriptorOps_init(&a->innerOps, (uint32_t)innerKind);
  return a->innerOps.extract(&a->inner, image, x, y, strength);
}

// Weak corners are matched as grey patches, strong ones tracked by gradients.
kel_com_Status extractAdaptive2(void* record, const kel_com_Image* image, int32_t x, int32_t y, int32_t strength) {
  return extractAdaptive(record, image, x, y, strength, strength < 31 ? 1 : 0);
}

kel_com_Status extractAdaptive4(void* record, const kel_com_Image* image, int32_t x, int32_t y, int32_t strength) {
  return extractAdaptive(record, image, x, y, strength, strength <= 50 ? 3 : 0);
}

// The inner kind decides, never the stored table alone: a slot that was never
// extracted or read holds no valid function pointers.
kel_com_Status searchAdaptive(const void* record, const kel_com_Image* image, int32_t* x, int32_t* y,
                              const int32_t* radius, int32_t* confidence) {
  if (record == NULL || radius == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AdaptiveDescriptor* a = static_cast<const kel_vc_AdaptiveDescriptor*>(record);
  switch (a->innerKind) {
    case 0: return searchGradient(&a->inner, image, x, y, &radius[0], confidence);
    case 1: return searchGreyPlain(&a->inner, image, x, y, &radius[1], confidence);
    case 3: return searchGreyRated(&a->inner, image, x, y, &radius[1], confidence);
    default: return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

int32_t adaptiveSize(void) { return KEL_VC_DESCRIPTOR_ADAPTIVE_BYTES; }

kel_com_Status writeAdaptive(void* record, void* out, int32_t x, int32_t y, int32_t score) {
  if (record == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_AdaptiveDescriptor* a = static_cast<kel_vc_AdaptiveDescriptor*>(record);
  if (!isInnerKind(a->innerKind)) return KEL_COM_ERROR_BAD_ARGUMENT;
  uint8_t* o = static_cast<uint8_t*>(out);
  putInt32(o, a->innerKind);
  if (a->innerKind == 0) return writeGradient(&a->inner, o + 4, x, y, score);
  memset(o + 4 + KEL_VC_DESCRIPTOR_GREY_BYTES, 0, KEL_VC_DESCRIPTOR_GRADIENT_BYTES - KEL_VC_DESCRIPTOR_GREY_BYTES);
  return writeGrey(&a->inner, o + 4, x, y, score);
}

// Only the inner kinds that extraction makes are accepted: an adaptive inner
// kind would read a record of 140 bytes from the 136 that follow, and nest.
kel_com_Status readAdaptive(void* record, int32_t* x, int32_t* y, int32_t* score, const void* in) {
  if (record == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const uint8_t* s = static_cast<const uint8_t*>(in);
  const int32_t kind = getInt32(s);
  if (!isInnerKind(kind)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_AdaptiveDescriptor* a = static_cast<kel_vc_AdaptiveDescriptor*>(record);
  a->innerKind = kind;
  kel_vc_DescriptorOps_init(&a->innerOps, (uint32_t)kind);
  return a->innerOps.read(&a->inner, x, y, score, s + 4);
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_DescriptorOps_init(kel_vc_DescriptorOps* ops, uint32_t kind) {
  if (ops == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(ops, 0, sizeof *ops);
  switch (kind) {
    case 0:
      *ops = {extractGradient, searchGradient, gradientSize, writeGradient, readGradient};
      return KEL_COM_OK;
    case 1:
      *ops = {extractGrey, searchGreyPlain, greySize, writeGrey, readGrey};
      return KEL_COM_OK;
    case 2:
      *ops = {extractAdaptive2, searchAdaptive, adaptiveSize, writeAdaptive, readAdaptive};
      return KEL_COM_OK;
    case 3:
      *ops = {extractGrey, searchGreyRated, greySize, writeGrey, readGrey};
      return KEL_COM_OK;
    case 4:
      *ops = {extractAdaptive4, searchAdaptive, adaptiveSize, writeAdaptive, readAdaptive};
      return KEL_COM_OK;
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

}  // extern "C"
