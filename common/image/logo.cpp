// Logo overlay: our mark (a blue disc with a white ring and an orange
// diamond, its inner field half transparent), resampled bilinearly onto a
// square in the bottom-right corner and blended per pixel layout.
#include "common/image/logo.h"

#include <string.h>

#include "common/base/heap.h"

namespace {

constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// The mark in doubled coordinates about the picture's centre (99.5, 99.5).
constexpr uint32_t markAt(int x, int y) {
  if (x < 4 || y < 4 || x >= KEL_COM_LOGO_SIDE - 4 || y >= KEL_COM_LOGO_SIDE - 4) return 0;
  const int dx = 2 * x - 199, dy = 2 * y - 199;
  const int r2 = dx * dx + dy * dy;
  const int outer = 184 * 184, edge = 172 * 172;
  if (r2 >= outer) return 0;
  const uint32_t a = r2 <= edge ? 128u : static_cast<uint32_t>(128 * (outer - r2) / (outer - edge));
  const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (adx + ady < 64) return rgba(250, 150, 30, 128);
  if (r2 >= 112 * 112 && r2 < 136 * 136) return rgba(240, 240, 240, a);
  if (r2 < 112 * 112) return rgba(40, 110, 200, 72);
  return rgba(20, 70, 160, a);
}

constexpr kel_com_LogoPicture makeMark() {
  kel_com_LogoPicture p{};
  for (int y = 0; y < KEL_COM_LOGO_SIDE; ++y)
    for (int x = 0; x < KEL_COM_LOGO_SIDE; ++x) p.entry[y * KEL_COM_LOGO_SIDE + x] = markAt(x, y);
  return p;
}

inline int32_t R(uint32_t c) { return (int32_t)(c & 255); }
inline int32_t G(uint32_t c) { return (int32_t)((c >> 8) & 255); }
inline int32_t B(uint32_t c) { return (int32_t)((c >> 16) & 255); }
inline int32_t A(uint32_t c) { return (int32_t)(c >> 24); }
inline int32_t channel(uint32_t c, int32_t i) { return (int32_t)((c >> (8 * i)) & 255); }

inline uint8_t blend(int32_t v, int32_t s, int32_t a) { return (uint8_t)((v * (128 - a) + s * a + 64) >> 7); }
inline void blendAt(uint8_t* p, int32_t s, int32_t a) { *p = blend(*p, s, a); }

// BT.601 full range.
inline int32_t lumaOf(uint32_t c) { return (77 * R(c) + 150 * G(c) + 29 * B(c) + 128) >> 8; }
inline int32_t uOf(uint32_t c) {
  const int32_t u = (128 * B(c) - 85 * G(c) - 43 * R(c) + 32896) >> 8;
  return u < 255 ? u : 255;
}
inline int32_t vOf(uint32_t c) {
  const int32_t v = (128 * R(c) - 107 * G(c) - 21 * B(c) + 32896) >> 8;
  return v < 255 ? v : 255;
}

// Channel means, opacity included.
inline uint32_t mean2(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= (uint32_t)((channel(a, i) + channel(b, i) + 1) >> 1) << (8 * i);
  return out;
}
inline uint32_t mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    out |= (uint32_t)((channel(a, i) + channel(b, i) + channel(c, i) + channel(d, i) + 2) >> 2) << (8 * i);
  }
  return out;
}

inline uint8_t* at(kel_com_Image* v, int32_t plane, int32_t x, int32_t y) {
  return v->plane[plane] + (int64_t)y * v->stride[plane] + x;
}

void blendLuma4(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  blendAt(at(v, 0, x, y), lumaOf(c), A(c));
  blendAt(at(v, 0, x + 1, y), lumaOf(d), A(d));
  blendAt(at(v, 0, x, y + 1), lumaOf(e), A(e));
  blendAt(at(v, 0, x + 1, y + 1), lumaOf(f), A(f));
}

// Interleaved chroma pair at a byte of plane 1: U at + o0, V at + o1.
void blendChromaPair(uint8_t* p, uint32_t m, int32_t o0, int32_t o1) {
  blendAt(p + o0, uOf(m), A(m));
  blendAt(p + o1, vOf(m), A(m));
}

void blendUV(kel_com_Image* v, int32_t x, int32_t y, uint32_t m) {
  blendAt(at(v, 1, x, y), uOf(m), A(m));
  blendAt(at(v, 2, x, y), vOf(m), A(m));
}

template <int Bytes>
void blendRgbPixel(uint8_t* p, uint32_t c, int32_t o0, int32_t o1, int32_t o2) {
  blendAt(p + o0, R(c), A(c));
  blendAt(p + o1, G(c), A(c));
  blendAt(p + o2, B(c), A(c));
}

template <int Bytes>
void blendRgbBlock(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                   int32_t o0, int32_t o1, int32_t o2) {
  blendRgbPixel<Bytes>(at(v, 0, Bytes * x, y), c, o0, o1, o2);
  blendRgbPixel<Bytes>(at(v, 0, Bytes * (x + 1), y), d, o0, o1, o2);
  blendRgbPixel<Bytes>(at(v, 0, Bytes * x, y + 1), e, o0, o1, o2);
  blendRgbPixel<Bytes>(at(v, 0, Bytes * (x + 1), y + 1), f, o0, o1, o2);
}

void blendYuv444(uint8_t* p, uint32_t c, int32_t o0, int32_t o1, int32_t o2) {
  blendAt(p + o0, lumaOf(c), A(c));
  blendAt(p + o1, uOf(c), A(c));
  blendAt(p + o2, vOf(c), A(c));
}

void blend565(uint8_t* p, uint32_t c) {
  uint16_t v;
  memcpy(&v, p, 2);
  const int32_t a = A(c);
  // Widened and truncated back: the low bits are not rounded.
  const int32_t r = (((v >> 11) & 31) * 8 * (128 - a) + R(c) * a + 64) >> 7;
  const int32_t g = (((v >> 5) & 63) * 4 * (128 - a) + G(c) * a + 64) >> 7;
  const int32_t b = ((v & 31) * 8 * (128 - a) + B(c) * a + 64) >> 7;
  v = (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
  memcpy(p, &v, 2);
}

void blend16(uint8_t* p, int32_t s, int32_t a) {
  uint16_t v;
  memcpy(&v, p, 2);
  v = (uint16_t)(((int32_t)v * (128 - a) + 257 * s * a + 64) >> 7);
  memcpy(p, &v, 2);
}

struct KernelEntry {
  kel_com_LogoKernel kernel;
  int8_t o[4];
};

// Kernel and channel offsets by format number; no kernel where unsupported.
KernelEntry kernelFor(kel_com_PixelFormat f) {
  static const int8_t kRgba[12][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0},
                                      {1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {3, 1, 2}, {2, 3, 1}, {3, 2, 1}};
  static const int8_t kYuv444[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  static const int8_t kYuv422[8][4] = {{0, 2, 1, 3}, {0, 2, 3, 1}, {1, 3, 0, 2}, {1, 3, 2, 0},
                                       {0, 1, 2, 3}, {0, 1, 3, 2}, {2, 3, 0, 1}, {2, 3, 1, 0}};
  static const int8_t kBayer[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
  const int32_t n = (int32_t)f;
  if (n == 8) return {&kel_com_Logo_blendRgb565, {0, 0, 0, 0}};
  if (n == 9) return {&kel_com_Logo_blendRgb888, {0, 1, 2, 0}};
  if (n >= 11 && n <= 22) {
    const int8_t* o = kRgba[n - 11];
    return {&kel_com_Logo_blendRgba8888, {o[0], o[1], o[2], 0}};
  }
  if (n >= 29 && n <= 34) {
    const int8_t* o = kYuv444[n - 29];
    return {&kel_com_Logo_blendYuv444Packed, {o[0], o[1], o[2], 0}};
  }
  if (n == 35) return {&kel_com_Logo_blendYuv444Planar, {0, 0, 0, 0}};
  if (n >= 36 && n <= 43) {
    const int8_t* o = kYuv422[n - 36];
    return {&kel_com_Logo_blendYuv422Packed, {o[0], o[1], o[2], o[3]}};
  }
  if (n == 44) return {&kel_com_Logo_blendYuv422Planar, {0, 0, 0, 0}};
  if (n == 45) return {&kel_com_Logo_blendYuv422SemiPlanar, {0, 1, 0, 0}};
  if (n == 46) return {&kel_com_Logo_blendYuv422SemiPlanar, {1, 0, 0, 0}};
  if (n == 47) return {&kel_com_Logo_blendYuv420Planar, {0, 0, 0, 0}};
  if (n == 48) return {&kel_com_Logo_blendYuv420SemiPlanar, {0, 1, 0, 0}};
  if (n == 49) return {&kel_com_Logo_blendYuv420SemiPlanar, {1, 0, 0, 0}};
  if (n >= 65 && n <= 68) {
    const int8_t* o = kBayer[n - 65];
    return {&kel_com_Logo_blendBayer8, {o[0], o[1], o[2], o[3]}};
  }
  if (n >= 81 && n <= 84) {
    const int8_t* o = kBayer[n - 81];
    return {&kel_com_Logo_blendBayer16, {o[0], o[1], o[2], o[3]}};
  }
  return {nullptr, {0, 0, 0, 0}};
}

// Wraps the caller's planes by the format's plane count; strides NULL takes
// the tight ones. Any check that fails leaves the image empty.
void wrapPlanes(kel_com_Image* img, int32_t width, int32_t height, void* const planes[3], const int32_t* strides,
                const char* formatName) {
  if (formatName == nullptr) return;
  const kel_com_PixelFormat id = kel_com_PixelFormat_fromName(formatName);
  if ((int32_t)id > 86 || (int32_t)id <= 0 || width < 0 || height < 0) return;
  static const kel_com_SizeQuery kRows[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                             KEL_COM_SIZE_PLANE2_ROW_BYTES};
  int32_t rows[3];
  for (int i = 0; i < 3; ++i) rows[i] = (int32_t)kel_com_PixelFormat_getSize(width, height, id, kRows[i]);
  const int count = rows[2] != 0 ? 3 : rows[1] != 0 ? 2 : rows[0] != 0 ? 1 : 0;
  if (count == 0) return;
  for (int i = 0; i < count; ++i) {
    if (width != 0 && height != 0 && planes[i] == nullptr) return;
    if (strides != nullptr && strides[i] < rows[i]) return;
  }
  if (strides == nullptr) {
    void* list[3] = {planes[0], planes[1], planes[2]};
    kel_com_Image_create(img, width, height, count == 1 ? planes[0] : static_cast<void*>(list), id);
    return;
  }
  kel_com_ImagePlanes d;
  memset(&d, 0, sizeof d);
  for (int i = 0; i < count; ++i) {
    // The union's members lay pointers first, then the strides of as many planes.
    void** p = count == 1 ? d.one.plane : count == 2 ? d.two.plane : d.three.plane;
    int32_t* s = count == 1 ? d.one.stride : count == 2 ? d.two.stride : d.three.stride;
    p[i] = planes[i];
    s[i] = strides[i];
  }
  kel_com_Image_configure(img, width, height, &d, id);
}

kel_com_Status drawWrapped(int32_t width, int32_t height, void* const planes[3], const int32_t* strides,
                           const char* formatName) {
  // The wrapping record needs a context; nothing is allocated from it.
  alignas(16) uint8_t pool[512];
  kel_com_MemCtx ctx;
  kel_com_MemCtx_initHeap(&ctx, pool, sizeof pool);
  kel_com_Image img;
  kel_com_Image_init(&img, &ctx);
  wrapPlanes(&img, width, height, planes, strides, formatName);
  // An empty image makes the corner view fail: nothing is drawn.
  kel_com_Logo_drawImage(&img);
  kel_com_Image_destroy(&img);
  kel_com_MemCtx_destroyHeap(&ctx);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

constexpr kel_com_LogoPicture kel_com_IF_Logo_mark = makeMark();

const char* kel_com_getVersion(void) { return "Kelvra Common Ver.1.3.0 2020/08/21"; }

void kel_com_Logo_blendRgb565(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                              int32_t, int32_t, int32_t, int32_t) {
  blend565(at(v, 0, 2 * x, y), c);
  blend565(at(v, 0, 2 * (x + 1), y), d);
  blend565(at(v, 0, 2 * x, y + 1), e);
  blend565(at(v, 0, 2 * (x + 1), y + 1), f);
}

void kel_com_Logo_blendRgb888(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                              int32_t o0, int32_t o1, int32_t o2, int32_t) {
  blendRgbBlock<3>(v, x, y, c, d, e, f, o0, o1, o2);
}

void kel_com_Logo_blendRgba8888(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                uint32_t f, int32_t o0, int32_t o1, int32_t o2, int32_t) {
  blendRgbBlock<4>(v, x, y, c, d, e, f, o0, o1, o2);
}

void kel_com_Logo_blendYuv444Packed(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                    uint32_t f, int32_t o0, int32_t o1, int32_t o2, int32_t) {
  blendYuv444(at(v, 0, 3 * x, y), c, o0, o1, o2);
  blendYuv444(at(v, 0, 3 * (x + 1), y), d, o0, o1, o2);
  blendYuv444(at(v, 0, 3 * x, y + 1), e, o0, o1, o2);
  blendYuv444(at(v, 0, 3 * (x + 1), y + 1), f, o0, o1, o2);
}

void kel_com_Logo_blendYuv444Planar(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                    uint32_t f, int32_t, int32_t, int32_t, int32_t) {
  blendLuma4(v, x, y, c, d, e, f);
  blendUV(v, x, y, c);
  blendUV(v, x + 1, y, d);
  blendUV(v, x, y + 1, e);
  blendUV(v, x + 1, y + 1, f);
}

void kel_com_Logo_blendYuv422Packed(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                    uint32_t f, int32_t o0, int32_t o1, int32_t o2, int32_t o3) {
  const uint32_t pairs[2][2] = {{c, d}, {e, f}};
  for (int r = 0; r < 2; ++r) {
    uint8_t* p = at(v, 0, (2 * x) & ~3, y + r);
    const uint32_t first = pairs[r][0], second = pairs[r][1], m = mean2(first, second);
    blendAt(p + o0, lumaOf(first), A(first));
    blendAt(p + o1, lumaOf(second), A(second));
    blendAt(p + o2, uOf(m), A(m));
    blendAt(p + o3, vOf(m), A(m));
  }
}

void kel_com_Logo_blendYuv422Planar(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                    uint32_t f, int32_t, int32_t, int32_t, int32_t) {
  blendLuma4(v, x, y, c, d, e, f);
  blendUV(v, x / 2, y, mean2(c, d));
  blendUV(v, x / 2, y + 1, mean2(e, f));
}

void kel_com_Logo_blendYuv422SemiPlanar(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f, int32_t o0, int32_t o1, int32_t, int32_t) {
  blendLuma4(v, x, y, c, d, e, f);
  blendChromaPair(at(v, 1, x & ~1, y), mean2(c, d), o0, o1);
  blendChromaPair(at(v, 1, x & ~1, y + 1), mean2(e, f), o0, o1);
}

void kel_com_Logo_blendYuv420Planar(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                    uint32_t f, int32_t, int32_t, int32_t, int32_t) {
  blendLuma4(v, x, y, c, d, e, f);
  blendUV(v, x / 2, y / 2, mean4(c, d, e, f));
}

void kel_com_Logo_blendYuv420SemiPlanar(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f, int32_t o0, int32_t o1, int32_t, int32_t) {
  blendLuma4(v, x, y, c, d, e, f);
  blendChromaPair(at(v, 1, x & ~1, y / 2), mean4(c, d, e, f), o0, o1);
}

void kel_com_Logo_blendBayer8(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                              int32_t o0, int32_t o1, int32_t o2, int32_t o3) {
  blendAt(at(v, 0, x, y), channel(c, o0), A(c));
  blendAt(at(v, 0, x + 1, y), channel(d, o1), A(d));
  blendAt(at(v, 0, x, y + 1), channel(e, o2), A(e));
  blendAt(at(v, 0, x + 1, y + 1), channel(f, o3), A(f));
}

void kel_com_Logo_blendBayer16(kel_com_Image* v, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e,
                               uint32_t f, int32_t o0, int32_t o1, int32_t o2, int32_t o3) {
  blend16(at(v, 0, 2 * x, y), channel(c, o0), A(c));
  blend16(at(v, 0, 2 * (x + 1), y), channel(d, o1), A(d));
  blend16(at(v, 0, 2 * x, y + 1), channel(e, o2), A(e));
  blend16(at(v, 0, 2 * (x + 1), y + 1), channel(f, o3), A(f));
}

void kel_com_Logo_render(kel_com_Image* view, kel_com_LogoKernel kernel, int32_t o0, int32_t o1, int32_t o2,
                         int32_t o3) {
  if (view == nullptr || kernel == nullptr) return;
  const int32_t n = view->width;
  if (n != view->height || n < 1) return;
  // Output pixel j samples the picture's inner 192 entries centre-aligned:
  // 4 + (j + 0.5) 192 / n - 0.5, in 8.24 fixed point with a 12-bit fraction.
  const uint32_t step = ((1u << 24) + (uint32_t)n / 2) / (uint32_t)n;
  const uint32_t e0 = ((uint32_t)(7 * n) + 192) >> 1;
  auto coordinate = [&](int32_t j) { return (e0 + 192u * (uint32_t)j) * step + 2048u; };
  const uint32_t* pic = kel_com_IF_Logo_mark.entry;
  auto colour = [&](int32_t j, int32_t i) {
    const uint32_t X = coordinate(j), Y = coordinate(i);
    const uint32_t ix = X >> 24, iy = Y >> 24, fx = (X >> 12) & 4095, fy = (Y >> 12) & 4095;
    const uint32_t* p = pic + iy * KEL_COM_LOGO_SIDE + ix;
    const uint64_t w00 = (uint64_t)(4096 - fx) * (4096 - fy), w01 = (uint64_t)fx * (4096 - fy);
    const uint64_t w10 = (uint64_t)(4096 - fx) * fy, w11 = (uint64_t)fx * fy;
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
      const uint64_t sum = channel(p[0], k) * w00 + channel(p[1], k) * w01 +
                           channel(p[KEL_COM_LOGO_SIDE], k) * w10 + channel(p[KEL_COM_LOGO_SIDE + 1], k) * w11;
      out |= (uint32_t)((sum + (1u << 23)) >> 24) << (8 * k);
    }
    return out;
  };
  for (int32_t i = 0; i + 1 < n; i += 2) {
    for (int32_t j = 0; j + 1 < n; j += 2) {
      kernel(view, j, i, colour(j, i), colour(j + 1, i), colour(j, i + 1), colour(j + 1, i + 1), o0, o1, o2, o3);
    }
  }
}

kel_com_Status kel_com_Logo_drawImage(kel_com_Image* img) {
  if (img == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t W = img->width, H = img->height;
  const int32_t m = W < H ? W : H;
  const int32_t S = ((10 * m + 100) / 200) * 2;
  const int32_t C = ((5 * m + 50) / 100) * 2;
  const int32_t x = ((C + 2 * (W - C - S) + 2) >> 2) * 2;
  const int32_t y = ((C + 2 * (H - C - S) + 2) >> 2) * 2;
  kel_com_Image view;
  kel_com_Image_init(&view, img->ctx);
  kel_com_Status st = kel_com_Image_viewRect(&view, img, x, y, S, S);
  if (st == KEL_COM_OK) {
    const KernelEntry k = kernelFor(img->format);
    if (k.kernel == nullptr) {
      st = KEL_COM_ERROR_UNSUPPORTED;
    } else {
      kel_com_Logo_render(&view, k.kernel, k.o[0], k.o[1], k.o[2], k.o[3]);
    }
  }
  kel_com_Image_destroy(&view);
  return st;
}

kel_com_Status kel_com_Logo_drawStrided(const kel_com_LogoPlanesStrided* record, const char* formatName) {
  if (record == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  void* const planes[3] = {record->plane0, record->plane1, record->plane2};
  const int32_t strides[3] = {record->stride0, record->stride1, record->stride2};
  return drawWrapped(record->width, record->height, planes, strides, formatName);
}

kel_com_Status kel_com_Logo_drawPlanes(const kel_com_LogoPlanes* record, const char* formatName) {
  if (record == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  void* const planes[3] = {record->plane0, record->plane1, record->plane2};
  return drawWrapped(record->width, record->height, planes, nullptr, formatName);
}

}  // extern "C"
