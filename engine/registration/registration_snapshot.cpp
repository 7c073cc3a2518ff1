// The registration snapshot (the reference's stores and, optionally, its
// coarsest level as bytes) and the photometric residual of a level.
#include <stddef.h>
#include <string.h>

#include "engine/registration/registration.h"

namespace {

const int32_t kQ15 = 32768;

// Size of the snapshot; false when a count or the total does not fit 32 bits.
bool snapshotSize(const kel_vc_Registration* reg, int32_t withImage, int64_t* out) {
  int64_t size = 4 + 4LL * reg->levelCount;
  for (int32_t i = 0; i < reg->levelCount; ++i) {
    int32_t b = 0;
    kel_vc_DescriptorStore_getSerializedSize(&reg->levelStores[i], &b);
    size += b;
  }
  if (reg->fullResEnable) {
    int32_t b = 0;
    kel_vc_DescriptorStore_getSerializedSize(&reg->fullResStore, &b);
    size += 12 + b;
  } else {
    size += 8;
  }
  if (withImage) {
    const kel_com_Image* c = &reg->refLevels[reg->levelCount - 1];
    size += ((int64_t)c->width * c->height + 3) & ~3LL;
  }
  *out = size;
  return size <= INT32_MAX;
}

int32_t readInt(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

void writeInt(uint8_t** p, int32_t v) {
  memcpy(*p, &v, 4);
  *p += 4;
}

// Bilinear sample of a grey image at a point in 1/256 pixel, or false
// outside.
bool sample(const kel_com_Image* img, int64_t x8, int64_t y8, int32_t* v) {
  const int64_t x = x8 >> 8, y = y8 >> 8;
  if (x < 0 || y < 0 || x + 1 >= img->width || y + 1 >= img->height) return false;
  const int32_t fx = (int32_t)(x8 & 255), fy = (int32_t)(y8 & 255);
  const uint8_t* r0 = img->plane[0] + (ptrdiff_t)y * img->stride[0] + x;
  const uint8_t* r1 = r0 + img->stride[0];
  const int32_t top = r0[0] * (256 - fx) + r0[1] * fx, bottom = r1[0] * (256 - fx) + r1[1] * fx;
  *v = (top * (256 - fy) + bottom * fy + 32768) >> 16;
  return true;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Registration_getSnapshotSize(const kel_vc_Registration* reg, int32_t* out, int32_t withImage) {
  if (reg == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state != 2) return KEL_COM_ERROR_BAD_STATE;
  int64_t size = 0;
  if (!snapshotSize(reg, withImage, &size)) return KEL_COM_ERROR_BAD_DATA;
  *out = (int32_t)size;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Registration_writeSnapshot(kel_vc_Registration* reg, void* out, int32_t withImage) {
  if (reg == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state != 2) return KEL_COM_ERROR_BAD_STATE;
  uint8_t* p = static_cast<uint8_t*>(out);
  kel_com_Status st = KEL_COM_OK;
  writeInt(&p, reg->levelCount);
  for (int32_t i = 0; i < reg->levelCount; ++i) {
    int32_t b = 0;
    kel_vc_DescriptorStore_getSerializedSize(&reg->levelStores[i], &b);
    writeInt(&p, reg->levelStores[i].count);
    st |= kel_vc_DescriptorStore_write(&reg->levelStores[i], p);
    p += b;
  }
  writeInt(&p, reg->fullResEnable);
  if (reg->fullResEnable) {
    int32_t b = 0;
    kel_vc_DescriptorStore_getSerializedSize(&reg->fullResStore, &b);
    writeInt(&p, reg->fullResStore.count);
    st |= kel_vc_DescriptorStore_write(&reg->fullResStore, p);
    p += b;
  }
  writeInt(&p, withImage);
  if (withImage) {
    const kel_com_Image* c = &reg->refLevels[reg->levelCount - 1];
    const int32_t w = c->width, h = c->height;
    for (int32_t y = 0; y < h; ++y, p += w) memcpy(p, c->plane[0] + (ptrdiff_t)y * c->stride[0], (size_t)w);
    const int64_t pad = (((int64_t)w * h + 3) & ~3LL) - (int64_t)w * h;
    memset(p, 0, (size_t)pad);
  }
  return st;
}

kel_com_Status kel_vc_Registration_readSnapshot(kel_vc_Registration* reg, const void* in, int32_t size) {
  if (reg == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state == 0) return KEL_COM_ERROR_BAD_STATE;
  const uint8_t* base = static_cast<const uint8_t*>(in);
  const int32_t record = kel_vc_DescriptorStore_recordBytes(reg->descriptorKind);
  const int32_t L = reg->levelCount;
  const kel_com_Image* coarsest = &reg->refLevels[L - 1];
  // Walk the whole buffer before touching the reference: a snapshot of
  // another configuration, or counts that run past the buffer, are refused.
  int64_t at = 0;
  auto take = [&](int64_t bytes) { return bytes >= 0 && at + bytes <= size ? (at += bytes, true) : false; };
  if (size < 4 || readInt(base) != L) return KEL_COM_ERROR_BAD_DATA;
  at = 4;
  for (int32_t i = 0; i < L; ++i) {
    if (!take(4)) return KEL_COM_ERROR_BAD_DATA;
    const int32_t n = readInt(base + at - 4);
    if (n < 0 || !take((int64_t)n * record)) return KEL_COM_ERROR_BAD_DATA;
  }
  if (!take(4) || readInt(base + at - 4) != (reg->fullResEnable != 0)) return KEL_COM_ERROR_BAD_DATA;
  if (reg->fullResEnable) {
    if (!take(4)) return KEL_COM_ERROR_BAD_DATA;
    const int32_t n = readInt(base + at - 4);
    if (n < 0 || !take((int64_t)n * record)) return KEL_COM_ERROR_BAD_DATA;
  }
  if (!take(4)) return KEL_COM_ERROR_BAD_DATA;
  const int32_t withImage = readInt(base + at - 4);
  if (withImage && (coarsest->format != KEL_COM_PF_UINT8 || !take((int64_t)coarsest->width * coarsest->height)))
    return KEL_COM_ERROR_BAD_DATA;

  kel_com_Status st = KEL_COM_OK;
  const uint8_t* p = base + 4;
  for (int32_t i = 0; i < L; ++i) {
    const int32_t n = readInt(p);
    p += 4;
    st |= kel_vc_DescriptorStore_read(&reg->levelStores[i], n, p, reg->descriptorKind);
    p += (int64_t)n * record;
  }
  p += 4;
  if (reg->fullResEnable) {
    const int32_t n = readInt(p);
    p += 4;
    st |= kel_vc_DescriptorStore_read(&reg->fullResStore, n, p, reg->descriptorKind);
    p += (int64_t)n * record;
  }
  p += 4;
  if (withImage) {
    for (int32_t y = 0; y < coarsest->height; ++y, p += coarsest->width)
      memcpy(coarsest->plane[0] + (ptrdiff_t)y * coarsest->stride[0], p, (size_t)coarsest->width);
  }
  reg->state = 2;
  return st;
}

kel_com_Status kel_vc_Registration_measureResidual(const kel_vc_Registration* reg, int32_t* out,
                                                   const kel_vc_Transform* transform, int32_t level, int32_t step,
                                                   int32_t shift) {
  if (reg == NULL || out == NULL || transform == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (reg->state != 2) return KEL_COM_ERROR_BAD_STATE;
  if (level < 0 || level >= reg->levelCount || step < 1 || shift < 0 || shift > 15) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Image* ref = &reg->refLevels[level];
  const kel_com_Image* cur = &reg->curLevels[level];
  if (ref->format != KEL_COM_PF_UINT8 || cur->format != KEL_COM_PF_UINT8) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t e = step, nx = (ref->width >> shift) + 1, ny = (ref->height >> shift) + 1;
  int32_t* nodes = static_cast<int32_t*>(kel_com_Mem_malloc(reg->ctx, (size_t)nx * ny * 2 * sizeof(int32_t)));
  if (nodes == NULL) return KEL_COM_ERROR_NO_MEMORY;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t j = 0; j < ny; ++j)
    for (int32_t i = 0; i < nx; ++i)
      st |= kel_vc_Transform_mapPointQ15(transform, &nodes[2 * (j * nx + i)], &nodes[2 * (j * nx + i) + 1],
                                         i * e * kQ15, j * e * kQ15);
  double accumulated = 0.0;
  int64_t counted = 0;
  for (int32_t j = 0; j + 1 < ny; ++j)
    for (int32_t i = 0; i + 1 < nx; ++i) {
      const int32_t* c[4] = {&nodes[2 * (j * nx + i)], &nodes[2 * (j * nx + i + 1)], &nodes[2 * ((j + 1) * nx + i)],
                             &nodes[2 * ((j + 1) * nx + i + 1)]};
      int64_t sumRef = 0, sumCur = 0, sumSq = 0, n = 0;
      for (int32_t v = 0; v < e; ++v)
        for (int32_t u = 0; u < e; ++u) {
          const int32_t x = i * e + u, y = j * e + v;
          if (x >= ref->width || y >= ref->height) continue;
          // Bilinear position between the four mapped corners, weights in 1/256.
          const int64_t wu = (int64_t)u * 256 / e, wv = (int64_t)v * 256 / e;
          int64_t mx = 0, my = 0;
          const int64_t w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
          for (int k = 0; k < 4; ++k) {
            mx += w[k] * c[k][0];
            my += w[k] * c[k][1];
          }
          int32_t s = 0;
          if (!sample(cur, (mx >> 16) >> 7, (my >> 16) >> 7, &s)) continue;
          const int32_t r = ref->plane[0][(ptrdiff_t)y * ref->stride[0] + x];
          sumRef += r;
          sumCur += s;
          sumSq += (int64_t)(r - s) * (r - s);
          ++n;
        }
      if (n == 0) continue;
      const double d = (double)(sumRef - sumCur);
      accumulated += (double)sumSq - d * d / (double)n;
      counted += n;
    }
  kel_com_Mem_free(reg->ctx, nodes);
  *out = counted > 0 ? (int32_t)(accumulated / (double)counted) : 0x40000000;
  return st;
}

}  // extern "C"
