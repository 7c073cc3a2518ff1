// Row kernels of 4:2:0 -> RGB and of the 4:2:0 repackings (chroma split and
// merge, packed 4:2:2, 10-bit words and samples): the plain C rows, which are
// the reference, and the vector rows, which reproduce them byte for byte on
// every instruction set the build dispatches to.
#ifndef KEL_COMMON_IMAGE_YUV_RGB_ROWS_H
#define KEL_COMMON_IMAGE_YUV_RGB_ROWS_H

#include <stdint.h>

namespace kel_com_image {

// Packed destination layouts.
enum RgbLayoutId : int32_t { kRgbRgb888, kRgbBgr888, kRgbRgba8888, kRgbBgra8888, kRgbArgb8888, kRgbLayoutCount };

// One row pair (y1 and d1 given) or a last odd row (y1 and d1 NULL) of w
// pixels: chroma pairs at c (U first, or V first when vu), luma rows y0 and
// y1, destination rows d0 and d1. An odd width converts its last column from
// the pair that covers it. The C form starts at column x0 (even).
void yuv420spToRgbRowsC(RgbLayoutId layout, bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1,
                        uint8_t* d0, uint8_t* d1, int32_t x0, int32_t w);
void yuv420spToRgbRows(RgbLayoutId layout, bool vu, const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0,
                       uint8_t* d1, int32_t w);

// The chroma of one 4:2:0 or 4:2:2 row from column x0 (even): U of pair k at
// u[k * step], V at v[k * step]; step 1 for the planar layout, 2 for the
// interleaved pairs (u and v one byte apart).
struct Chroma420Row {
  const uint8_t* u;
  const uint8_t* v;
  int32_t step;
};

// The colour forms of the format converter's kernels: the 7-bit one of the
// 4:2:0 kernels (179, 91, 44, 227, rounded) and the 15-bit one of the 4:2:2
// and 4:4:4 kernels (45941, 11272, 23396, 58065, not rounded).
enum ColourForm : int32_t { kColour7, kColour15 };

// The vector part of a colour form over w pixels in pairs that share a
// chroma pair, of a row pair (y1 and d1 NULL: one row): bpp 3 or 4 bytes per
// pixel, pos the bytes of R, G, B and (bpp 4) alpha. Returns the pixels it
// converted, an even count from the first; the caller converts the rest.
// Rows that overlap, or positions that are not a permutation of a pixel's
// bytes, are left whole to the caller.
int32_t yuvToRgbPairRows(ColourForm form, const Chroma420Row& c, const uint8_t* y0, const uint8_t* y1, uint8_t* d0,
                         uint8_t* d1, int32_t w, int32_t bpp, const int pos[4]);

// The vector part of the RGB planes' 6-bit form over w pixels (a multiple of
// 8) of a row pair (y1 NULL: one row) with U-first pairs at c: R, G and B
// rows p0 (and p1). Returns the pixels converted from the first.
int32_t rgbPlanes6Rows(const uint8_t* c, const uint8_t* y0, const uint8_t* y1, uint8_t* const p0[3],
                       uint8_t* const p1[3], int32_t w);

// The n chroma pairs of c split into u and v, and merged back; iu is the
// byte of U in a pair (1 for V-first pairs). The dispatching merge returns
// how many pairs its vector body did, from the first: none where c meets u
// or v.
void splitPairsRow_C(uint8_t* u, uint8_t* v, const uint8_t* c, int32_t n, int iu);
void splitPairsRow(uint8_t* u, uint8_t* v, const uint8_t* c, int32_t n, int iu);
void mergePairsRow_C(uint8_t* c, const uint8_t* u, const uint8_t* v, int32_t n, int iu);
int32_t mergePairsRow(uint8_t* c, const uint8_t* u, const uint8_t* v, int32_t n, int iu);

// One row of w pixels of a 4:2:0 semi-planar frame into a packed 4:2:2 row:
// per pixel pair x, x + 1 the two lumas and the chroma bytes c[x], c[x + 1],
// at the byte positions pos[0], pos[1] (lumas), pos[2] (c[x]) and pos[3]
// (c[x + 1]) of its 4 bytes. A lone last pixel repeats its luma. The
// vector forms return how many pixels (samples below) their vector body did,
// from the first; the C row did the rest.
void packed422Row_C(uint8_t* out, const uint8_t* y, const uint8_t* c, int32_t w, const int pos[4]);
int32_t packed422Row(uint8_t* out, const uint8_t* y, const uint8_t* c, int32_t w, const int pos[4]);

// n 8-bit samples into little-endian 32-bit words of three 10-bit fields
// (s << 2 each, the first sample lowest); a last group of one or two
// samples leaves the missing fields 0.
void pack10Row_C(uint8_t* out, const uint8_t* in, int64_t n);
int64_t pack10Row(uint8_t* out, const uint8_t* in, int64_t n);

// n 8-bit samples into little-endian 16-bit samples s << 2.
void widen10Row_C(uint8_t* out, const uint8_t* in, int64_t n);
int64_t widen10Row(uint8_t* out, const uint8_t* in, int64_t n);

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_YUV_RGB_ROWS_H
