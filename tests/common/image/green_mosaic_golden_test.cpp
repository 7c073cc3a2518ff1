// kel-test-labels: simd
// Bayer green extraction, the mosaics from RGB888 and float RGBA into 4:2:2
// give the bytes they gave before their loops were built to vectorise: one
// digest per family (and step) over output widths 1 to 67 and 520, both
// parities of the rectangle's corner, the rectangle reaching the source's
// right edge or not.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include "common/base/mem.h"
#include "common/image/bayer.h"
#include "common/image/format_kernels.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "tests/common/image/attach_kernels_golden.h"
#include "tests/common/image/bayer_green_families.h"
#include "tests/support/golden_digest.h"

namespace {

const std::map<std::string, uint64_t> kBefore = {
    {"green bayer10p step 1", 0xf8098f24a234573full},
    {"green bayer10p step 2", 0x3885d9d45de32810ull},
    {"green bayer10p step 3", 0x531dd92f428b8352ull},
    {"green bayer10p step 4", 0xd0e13f6093bb9297ull},
    {"green bayer10p step 5", 0xf3aa42a64ea125afull},
    {"green bayer10p step 6", 0xb021d67446a42057ull},
    {"green bayer10u step 1", 0xa03ea1cb0a3e34dcull},
    {"green bayer10u step 2", 0x37f5e76c3248f60cull},
    {"green bayer10u step 3", 0x592a7c8cd2896f8eull},
    {"green bayer10u step 4", 0x3f944bbaeccea55dull},
    {"green bayer10u step 5", 0x4a5ceca713cad919ull},
    {"green bayer10u step 6", 0x7e705694c6043a82ull},
    {"green bayer12 step 1", 0x24b0868e4fb27f57ull},
    {"green bayer12 step 2", 0x260946af17a2ec53ull},
    {"green bayer12 step 3", 0xb5f7b31b04fe83ecull},
    {"green bayer12 step 4", 0x3d1bcdd95f9397c3ull},
    {"green bayer12 step 5", 0xcb72319f17dc45a3ull},
    {"green bayer12 step 6", 0xb056b9a48afb7226ull},
    {"green bayer16 step 1", 0x6731e64060d9cb97ull},
    {"green bayer16 step 2", 0x23a0cf88dff56600ull},
    {"green bayer16 step 3", 0xf583d221a65f74bdull},
    {"green bayer16 step 4", 0xce04864dabcd518cull},
    {"green bayer16 step 5", 0xae3b8d0dde61fe87ull},
    {"green bayer16 step 6", 0xa31c074260106840ull},
    {"green bayer8 step 1", 0xcd3ab5074cddd757ull},
    {"green bayer8 step 2", 0xa26c3c7f50d2f1ecull},
    {"green bayer8 step 3", 0xaa51b569bc964fb2ull},
    {"green bayer8 step 4", 0x2d2de24f48ca1ea7ull},
    {"green bayer8 step 5", 0xbbfffba287939024ull},
    {"green bayer8 step 6", 0x0c0ce835bc66434dull},
    {"mosaic16 order 0 from 9", 0xfc9b61bed45c639eull},
    {"mosaic16 order 1 from 9", 0xf4da75d0afca7932ull},
    {"mosaic16 order 2 from 9", 0x50a88c7c65e9ad8cull},
    {"mosaic16 order 3 from 9", 0x14200936614bdfa7ull},
    {"mosaic8 order 0 from 9", 0x6428358a348086feull},
    {"mosaic8 order 1 from 9", 0xfd1b583384af9162ull},
    {"mosaic8 order 2 from 9", 0x1217131448c9e78cull},
    {"mosaic8 order 3 from 9", 0xeeaff4200f3b99d1ull},
    {"rgba32f to rgb888 from 25", 0x2d8b01a9fe066d6cull},
    {"rgba32f to rgb888 from 26", 0x588559afa0ffdeb5ull},
    {"rgba32f to rgb888 from 27", 0x603ef3f52409d54cull},
    {"rgba32f to rgb888 from 28", 0xc4ce22a3f705a10eull},
    {"rgba32f to yuv10b422 from 25", 0xd6ae8dc8742630d3ull},
    {"rgba32f to yuv10b422 from 26", 0xd829c220cccffa66ull},
    {"rgba32f to yuv10b422 from 27", 0xbca49cea54b09b95ull},
    {"rgba32f to yuv10b422 from 28", 0x83f83cffdaf2f606ull},
    {"rgba32f to yuv32f422 from 25", 0x33fcf960fd16dc85ull},
    {"rgba32f to yuv32f422 from 26", 0x0578ba099acda7e3ull},
    {"rgba32f to yuv32f422 from 27", 0x18b78fbc5e524b07ull},
    {"rgba32f to yuv32f422 from 28", 0xaea962b4869570f7ull},
};

typedef kel_com_Status (*ConvertFn)(kel_com_Image*, const kel_com_Image*);

// Random bytes, or `value` everywhere without rng (a destination's bytes
// before the call, so that what it leaves unwritten is pinned too).
void fillPlanes(kel_com_Image* img, std::mt19937* rng, uint8_t value = 0) {
  const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
  for (int p = 0; p < 3; ++p) {
    if (img->plane[p] == nullptr) continue;
    const size_t n = static_cast<size_t>(img->stride[p]) *
                     kel_com_PixelFormat_getSize(img->width, img->height, img->format, rows[p]);
    for (size_t i = 0; i < n; ++i) img->plane[p][i] = rng != nullptr ? static_cast<uint8_t>((*rng)()) : value;
  }
}

// Floats from -0.25 to 1.25: both clamps and every code between.
void randomFloats(kel_com_Image* img, std::mt19937* rng) {
  std::uniform_real_distribution<float> d(-0.25f, 1.25f);
  for (int32_t y = 0; y < img->height; ++y) {
    float* row = reinterpret_cast<float*>(img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0]);
    for (int32_t x = 0; x < 4 * img->width; ++x) row[x] = d(*rng);
  }
}

void addGreen(std::map<std::string, uint64_t>* out, kel_com_MemCtx* ctx) {
  kel_golden::eachGreenCase(out, 520, [ctx](const kel_golden::GreenFamily& f, int32_t step, int order,
                                            const kel_com_Rect& r, int32_t w, kel_test::Fnv* h) {
    // Odd widths end at the source's right edge; even ones leave columns
    // after the rectangle (rounded up to whole packed groups).
    const int32_t srcW = (r.x1 + ((w & 1) ? 0 : 3)) & ~((w & 1) ? 0 : 3);
    kel_com_Image src, dst;
    kel_com_Image_init(&src, ctx);
    kel_com_Image_init(&dst, ctx);
    kel_com_Status st =
        kel_com_Image_create(&src, srcW, r.y1 + 1, nullptr, static_cast<kel_com_PixelFormat>(f.first + order));
    if (st == KEL_COM_OK) {
      std::mt19937 rng(static_cast<uint32_t>(w * 13 + step * 5 + order));
      fillPlanes(&src, &rng);
      st = f.fn(&dst, &src, &r, step);
    }
    h->word(kel_golden::digestOf(&dst, st));
    kel_com_Image_destroy(&src);
    kel_com_Image_destroy(&dst);
  });
}

// Whole-image conversions over widths 1 to 67 and 520, four rows (five for
// odd widths), from sources of every format in [first, last].
void addConversion(std::map<std::string, uint64_t>* out, kel_com_MemCtx* ctx, const char* name, int32_t first,
                   int32_t last, kel_com_PixelFormat to, ConvertFn fn, bool floats) {
  for (int32_t from = first; from <= last; ++from) {
    kel_test::Fnv h;
    for (int32_t w = 1; w <= 68; ++w) {
      if (w == 68) w = 520;
      kel_com_Image src, dst;
      kel_com_Image_init(&src, ctx);
      kel_com_Image_init(&dst, ctx);
      const int32_t rows = 4 + (w & 1);
      kel_com_Status st = kel_com_Image_create(&src, w, rows, nullptr, static_cast<kel_com_PixelFormat>(from));
      st |= kel_com_Image_create(&dst, w, rows, nullptr, to);
      if (st == KEL_COM_OK) {
        fillPlanes(&dst, nullptr, 0x5A);
        std::mt19937 rng(static_cast<uint32_t>(w * 11 + from));
        if (floats)
          randomFloats(&src, &rng);
        else
          fillPlanes(&src, &rng);
        st = fn(&dst, &src);
      }
      h.word(kel_golden::digestOf(&dst, st));
      kel_com_Image_destroy(&src);
      kel_com_Image_destroy(&dst);
    }
    (*out)[std::string(name) + " from " + std::to_string(from)] = h.h;
  }
}

std::map<std::string, uint64_t> digests() {
  std::map<std::string, uint64_t> out;
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  addGreen(&out, &ctx);
  for (int order = 0; order < 4; ++order) {
    const std::string o = " order " + std::to_string(order);
    addConversion(&out, &ctx, ("mosaic8" + o).c_str(), KEL_COM_PF_RGB888, KEL_COM_PF_RGB888,
                  static_cast<kel_com_PixelFormat>(KEL_COM_PF_BAYER8_RGGB + order), kel_com_Image_mosaicRgb888ToBayer8,
                  false);
    addConversion(&out, &ctx, ("mosaic16" + o).c_str(), KEL_COM_PF_RGB888, KEL_COM_PF_RGB888,
                  static_cast<kel_com_PixelFormat>(KEL_COM_PF_BAYER16_RGGB + order),
                  kel_com_Image_mosaicRgb888ToBayer16, false);
  }
  addConversion(&out, &ctx, "rgba32f to yuv10b422", KEL_COM_PF_RGBA32F, KEL_COM_PF_RGBA32F + 3,
                KEL_COM_PF_YUV10B422_PLANAR, kel_com_Image_convertRgba32fToYuv10b422Planar, true);
  addConversion(&out, &ctx, "rgba32f to yuv32f422", KEL_COM_PF_RGBA32F, KEL_COM_PF_RGBA32F + 3,
                KEL_COM_PF_YUV32F422_PLANAR, kel_com_Image_convertRgba32fToYuv32f422Planar, true);
  addConversion(&out, &ctx, "rgba32f to rgb888", KEL_COM_PF_RGBA32F, KEL_COM_PF_RGBA32F + 3, KEL_COM_PF_RGB888,
                kel_com_Image_convertRgba32fToRgb888, true);
  return out;
}

TEST(GreenMosaicGolden, SameBytesAsBefore) { kel_test::expectDigests(digests(), kBefore); }

}  // namespace
