// Camera image kernels: semi-planar resize, YUV to 32-bit bitmap pixels with
// rotation on two threads, and packing of camera planes into one frame.
#include "bindings/panorama/image_convert.h"
#include "bindings/panorama/image_convert_vec.h"

#include <stddef.h>
#include <android/log.h>
#include <pthread.h>
#include <string.h>

namespace {

// Whether [a, a + an) and [b, b + bn) share a byte.
inline bool overlaps(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bn && pb < pa + an;
}

// 0 below 0, 255 from 2^24 on, else sum >> 16.
inline uint32_t clampChannel(int32_t sum) {
  sum = sum < 0 ? 0 : sum;
  sum = sum > 0xFFFFFF ? 0xFFFFFF : sum;
  return static_cast<uint32_t>(sum) >> 16;
}

// Rows of rowBytes from a strided source packed into dst; one copy when the
// stride is the row length.
uint8_t* copyRows(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t stride,
                  int32_t rowBytes) {
  if (rows <= 0 || rowBytes <= 0) return dst;
  if (stride == rowBytes) {
    size_t n = static_cast<size_t>(rows) * static_cast<size_t>(rowBytes);
    memcpy(dst, src, n);
    return dst + n;
  }
  for (int32_t r = 0; r < rows; ++r) {
    memcpy(dst, src + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(rowBytes));
    dst += rowBytes;
  }
  return dst;
}

// Interleaves the pairs of two semi-planar chroma buffers (first, second per
// pair) over the chroma rows of an h-row frame; strides are rounded down to
// even so that every pair starts on its own sample.
uint8_t* interleavePairs(uint8_t* dst, const uint8_t* first, int32_t firstStride,
                         const uint8_t* second, int32_t secondStride, int32_t w, int32_t h) {
  const ptrdiff_t fs = firstStride & ~1, ss = secondStride & ~1;
  for (int32_t k = 0; 2 * k < h; ++k) {
    const uint8_t* a = first + k * fs;
    const uint8_t* b = second + k * ss;
    // Whole vectors of pairs where a row has more than 16 and the scalar
    // order cannot matter; the loop below ends the row with the same values.
    const size_t pairs = static_cast<size_t>(w + 1) / 2;
    int32_t j = 0;
    if (pairs > 16 && !overlaps(dst, 2 * pairs, a, 2 * pairs) && !overlaps(dst, 2 * pairs, b, 2 * pairs)) {
      const size_t done = kel_jni_image::interleavePairsVec(dst, a, b, pairs);
      dst += 2 * done;
      j = static_cast<int32_t>(2 * done);
    }
    for (; j < w; j += 2) {
      *dst++ = a[j];
      *dst++ = b[j];
    }
  }
  return dst;
}

}  // namespace

extern "C" {

int64_t kel_jni_planeSpan(int64_t rows, int64_t stride, int64_t rowBytes) {
  if (rows <= 0 || rowBytes <= 0) return 0;
  return (rows - 1) * stride + rowBytes;
}

int64_t kel_jni_Yuv_semiPlanarBytes(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  // The last chroma row's last pair, whose second byte the converters read.
  int64_t chroma = static_cast<int64_t>((h - 1) / 2) * w + ((w - 1) & ~1) + 2;
  return static_cast<int64_t>(w) * h + chroma;
}

void kel_jni_Yuv_resize(const kel_jni_YuvSemiPlanar* dst, const kel_jni_YuvSemiPlanar* src) {
  const int32_t ws = src->width, hs = src->height, wd = dst->width, hd = dst->height;
  const int32_t hEven = hd & ~1, wEven = wd & ~1;
  if (hEven <= 0 || wEven <= 0 || ws <= 0 || hs <= 0) return;
  const int32_t sx = static_cast<int32_t>((static_cast<int64_t>(ws) * 32768) / wd);
  for (int32_t j = 0; j < hEven; ++j) {
    const int64_t py = (static_cast<int64_t>(j) * hs * 32768) / hd;
    const int32_t y0 = static_cast<int32_t>(py >> 15);
    const int32_t y1 = y0 < hs - 1 ? y0 + 1 : y0;
    const int32_t fy = static_cast<int32_t>((py & 0x7FFF) >> 11);
    const uint8_t* r0 = src->luma + static_cast<ptrdiff_t>(y0) * ws;
    const uint8_t* r1 = src->luma + static_cast<ptrdiff_t>(y1) * ws;
    uint8_t* out = dst->luma + static_cast<ptrdiff_t>(j) * wd;
    const bool chromaRow = (j & 1) == 0;
    const uint8_t* cs = src->chroma + static_cast<ptrdiff_t>(py >> 16) * ws;
    uint8_t* cd = dst->chroma + static_cast<ptrdiff_t>(j / 2) * wd;
    // Whole vectors of columns first; the loop ends the row with the same values.
    int32_t x = kel_jni_image::resizeRowVec(out, chromaRow ? cd : nullptr, r0, r1, cs, ws, sx, fy, wEven);
    int32_t px = x * sx;
    for (; x < wEven; ++x, px += sx) {
      const int32_t x0 = px >> 15;
      const int32_t xr = x0 < ws - 1 ? x0 + 1 : x0;
      const int32_t fx = (px & 0x7FFF) >> 11;
      const int32_t top = (16 - fx) * r0[x0] + fx * r0[xr];
      const int32_t bottom = (16 - fx) * r1[x0] + fx * r1[xr];
      out[x] = static_cast<uint8_t>((top * (16 - fy) + bottom * fy) >> 8);
      if (chromaRow) cd[x] = cs[(x0 & ~1) + (x & 1)];
    }
  }
}

void* kel_jni_Yuv_toArgbRows(void* arg) {
  const kel_jni_ArgbBand* b = static_cast<const kel_jni_ArgbBand*>(arg);
  const int32_t ws = b->sourceWidth, chromaStride = ws & ~1;
  // Columns [x, n) of a row: whole vectors first, the pixels after them
  // here with the same sums. x is even, so both pixels of a pair take its
  // sample.
  auto convert = [](uint32_t* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v, int32_t n) {
    for (int32_t i = kel_jni_image::argbRowVec(out, luma, u, v, n); i < n; ++i) {
      const int32_t cu = u[i & ~1] - 128, cv = v[i & ~1] - 128;
      const int32_t y16 = luma[i] << 16;
      out[i] = 0xFF000000u | clampChannel(y16 + 91881 * cv) << 16 | clampChannel(y16 - 22544 * cu - 46793 * cv) << 8 |
               clampChannel(y16 + 116130 * cu);
    }
  };
  if (b->pixelStep == 1) {
    // Unrotated: each source row is a run of bitmap pixels.
    for (int32_t y = 0; y < b->rows; ++y) {
      const ptrdiff_t chromaRow = (y / 2) * static_cast<ptrdiff_t>(chromaStride);
      convert(b->out + static_cast<ptrdiff_t>(y) * b->rowStep, b->y + static_cast<ptrdiff_t>(y) * ws,
              b->u + chromaRow, b->v + chromaRow, ws);
    }
    return nullptr;
  }
  // Square tiles, formed whole in a local tile and then stored: at 90 and
  // 270 degrees a tile column is a run of one bitmap row, so each bitmap row
  // is written a run at a time; at 180 each tile row is a run. The order
  // changes no value.
  constexpr int32_t kTile = 64;
  const bool turned = b->rowStep == 1 || b->rowStep == -1;
  uint32_t tile[kTile][kTile];
  for (int32_t ty = 0; ty < b->rows; ty += kTile) {
    const int32_t rows = ty + kTile < b->rows ? kTile : b->rows - ty;
    for (int32_t tx = 0; tx < ws; tx += kTile) {
      const int32_t n = tx + kTile < ws ? kTile : ws - tx;
      for (int32_t r = 0; r < rows; ++r) {
        const int32_t y = ty + r;
        const ptrdiff_t chromaRow = (y / 2) * static_cast<ptrdiff_t>(chromaStride) + tx;
        convert(tile[r], b->y + static_cast<ptrdiff_t>(y) * ws + tx, b->u + chromaRow, b->v + chromaRow, n);
      }
      uint32_t* const corner = b->out + static_cast<ptrdiff_t>(ty) * b->rowStep + static_cast<ptrdiff_t>(tx) * b->pixelStep;
      if (turned) {
        for (int32_t i = 0; i < n; ++i) {
          uint32_t* out = corner + static_cast<ptrdiff_t>(i) * b->pixelStep;
          for (int32_t r = 0; r < rows; ++r) out[r * b->rowStep] = tile[r][i];
        }
      } else {
        for (int32_t r = 0; r < rows; ++r) {
          uint32_t* out = corner + static_cast<ptrdiff_t>(r) * b->rowStep;
          for (int32_t i = 0; i < n; ++i) out[i * b->pixelStep] = tile[r][i];
        }
      }
    }
  }
  return nullptr;
}

void kel_jni_Yuv_toArgbRotated(int32_t ws, int32_t hs, int32_t w, int32_t h, const uint8_t* frame,
                               uint32_t* pixels, int32_t rotation, int vFirst) {
  ptrdiff_t start = 0;
  int32_t pixelStep = 1, rowStep = w;
  switch (rotation) {
    case 90: start = w - 1; pixelStep = w; rowStep = -1; break;
    case 180: start = static_cast<ptrdiff_t>(w) * h - 1; pixelStep = -1; rowStep = -w; break;
    case 270: start = static_cast<ptrdiff_t>(w) * (h - 1); pixelStep = -w; rowStep = 1; break;
    default: break;
  }
  const uint8_t* chroma = frame + static_cast<ptrdiff_t>(ws) * hs;
  const int32_t m = (hs / 2) & ~1;
  kel_jni_ArgbBand bands[2];
  for (int i = 0; i < 2; ++i) {
    const int32_t first = i == 0 ? 0 : m;
    kel_jni_ArgbBand& b = bands[i];
    b.sourceWidth = ws;
    b.rows = i == 0 ? m : hs - m;
    b.bitmapWidth = w;
    b.bitmapHeight = h;
    b.y = frame + static_cast<ptrdiff_t>(first) * ws;
    const uint8_t* c = chroma + static_cast<ptrdiff_t>(first / 2) * ws;
    b.v = vFirst ? c : c + 1;
    b.u = vFirst ? c + 1 : c;
    b.out = pixels + start + static_cast<ptrdiff_t>(first) * rowStep;
    b.rotation = rotation;
    b.pixelStep = pixelStep;
    b.rowStep = rowStep;
  }
  pthread_t upper;
  // Without a second thread the upper band is converted here too.
  const bool threaded = bands[0].rows > 0 && pthread_create(&upper, nullptr, kel_jni_Yuv_toArgbRows, &bands[0]) == 0;
  kel_jni_Yuv_toArgbRows(&bands[1]);
  if (threaded) {
    pthread_join(upper, nullptr);
  } else {
    kel_jni_Yuv_toArgbRows(&bands[0]);
  }
}

kel_jni_PackSpans kel_jni_Yuv_packSpans(int32_t id, int32_t ys, int32_t us, int32_t vs, int32_t w,
                                        int32_t h, int nv12) {
  kel_jni_PackSpans s = {0, 0, 0, 0};
  const int64_t wh = static_cast<int64_t>(w) * h;
  s.dst = wh;
  s.y = ys == w ? wh : kel_jni_planeSpan(h, ys, w);
  const int64_t rows = (h + 1) / 2;
  switch (id) {
    case 47: {
      if (nv12) break;
      const int32_t c = w / 2;
      s.u = us == c ? static_cast<int64_t>(h / 2) * c : kel_jni_planeSpan(rows, us, c);
      s.v = vs == c ? static_cast<int64_t>(h / 2) * c : kel_jni_planeSpan(rows, vs, c);
      s.dst += (us == c ? static_cast<int64_t>(h / 2) * c : rows * c) +
               (vs == c ? static_cast<int64_t>(h / 2) * c : rows * c);
      break;
    }
    case 48:
      s.u = us == w ? wh / 2 : kel_jni_planeSpan(rows, us, w);
      s.dst += us == w ? wh / 2 : rows * w;
      break;
    case 49: {
      const int64_t pairs = (w + 1) / 2;
      const int64_t last = 2 * (pairs - 1) + 1;
      s.u = rows > 0 && pairs > 0 ? (rows - 1) * (us & ~1) + last : 0;
      s.v = rows > 0 && pairs > 0 ? (rows - 1) * (vs & ~1) + last : 0;
      s.dst += rows * pairs * 2;
      break;
    }
    default: break;
  }
  return s;
}

kel_com_Status kel_jni_Yuv_packPlanes(uint8_t* dst, const uint8_t* y, const uint8_t* u,
                                      const uint8_t* v, int32_t id, int32_t ys, int32_t us,
                                      int32_t vs, int32_t w, int32_t h) {
  dst = copyRows(dst, y, h, ys, w);
  const int32_t rows = (h + 1) / 2;
  switch (id) {
    case 47: {
      const int32_t c = w / 2;
      dst = us == c ? copyRows(dst, u, 1, us, (h / 2) * us) : copyRows(dst, u, rows, us, c);
      if (vs == c) {
        copyRows(dst, v, 1, vs, (h / 2) * vs);
      } else {
        copyRows(dst, v, rows, vs, c);
      }
      return KEL_COM_OK;
    }
    case 48:
      if (us == w) {
        copyRows(dst, u, 1, 0, static_cast<int32_t>(static_cast<int64_t>(w) * h / 2));
      } else {
        copyRows(dst, u, rows, us, w);
      }
      return KEL_COM_OK;
    case 49:
      interleavePairs(dst, v, vs, u, us, w, h);
      return KEL_COM_OK;
    default:
      __android_log_print(ANDROID_LOG_ERROR, "kelvra_vistacraft3_jni", "Format id[%d] is unsupported.", id);
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

int32_t kel_jni_Yuv_packNv12(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                             int32_t id, int32_t ys, int32_t us, int32_t vs, int32_t w, int32_t h) {
  dst = copyRows(dst, y, h, ys, w);
  switch (id) {
    case 48:
      if (us == w) {
        copyRows(dst, u, 1, 0, static_cast<int32_t>(static_cast<int64_t>(w) * h / 2));
      } else {
        copyRows(dst, u, (h + 1) / 2, us, w);
      }
      break;
    case 49:
      interleavePairs(dst, u, us, v, vs, w, h);
      break;
    default:
      return 0;
  }
  return static_cast<int32_t>(static_cast<int64_t>(w) * h * 3 / 2);
}

int32_t kel_jni_Yuv_rawToNv12(uint8_t* dst, const uint8_t* src, int32_t id, int32_t w, int32_t h) {
  const size_t wh = static_cast<size_t>(w) * static_cast<size_t>(h);
  memcpy(dst, src, wh);
  // The chroma of a packed frame is what follows the luma in w x h x 3 / 2 bytes.
  const size_t chroma = static_cast<size_t>(static_cast<int64_t>(w) * h * 3 / 2) - wh;
  switch (id) {
    case 48:
      memcpy(dst + wh, src + wh, chroma);
      break;
    case 49: {
      // Pairs of (h + 1) / 2 rows of (w + 1) / 2, but never past the frame: for
      // odd sizes that count runs beyond the chroma bytes there are.
      size_t pairs = static_cast<size_t>((h + 1) / 2) * static_cast<size_t>((w + 1) / 2);
      if (2 * pairs > chroma) pairs = chroma / 2;
      const uint8_t* s = src + wh;
      uint8_t* d = dst + wh;
      // In place the scalar order decides the bytes, so only apart.
      size_t j = overlaps(d, 2 * pairs, s, 2 * pairs) ? 0 : 2 * kel_jni_image::swapPairsVec(d, s, pairs);
      for (; j < 2 * pairs; j += 2) {
        d[j] = s[j + 1];
        d[j + 1] = s[j];
      }
      if (2 * pairs < chroma) memcpy(d + 2 * pairs, s + 2 * pairs, chroma - 2 * pairs);
      break;
    }
    default:
      return 0;
  }
  return static_cast<int32_t>(wh + chroma);
}

}  // extern "C"
