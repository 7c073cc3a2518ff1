// kel-test-labels: simd
// Both demosaics give the bytes they gave before their rows were built to
// vectorise: one digest per order over widths 1 to 67 (every edge and run
// length) and 520 (several staging runs), from the per-pixel loop. The wide
// demosaic runs with tables and a matrix that pass the sample values through
// unchanged (clamped at 255), so that every least significant bit of its
// neighbour means reaches the output; with the default tables most of them
// are lost in the scaling.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include "common/base/mem.h"
#include "common/image/bayer.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "tests/support/golden_digest.h"

namespace {

const std::map<std::string, uint64_t> kBefore = {
    {"bayer10 order 0", 0x6278162ae8631a7dull},
    {"bayer10 order 1", 0xc36383623b6cd3e0ull},
    {"bayer10 order 2", 0x42ae8a2279239217ull},
    {"bayer10 order 3", 0x40c6e38c8f5de404ull},
    {"bayer12 order 0", 0x6278162ae8631a7dull},
    {"bayer12 order 1", 0xc36383623b6cd3e0ull},
    {"bayer12 order 2", 0x42ae8a2279239217ull},
    {"bayer12 order 3", 0x40c6e38c8f5de404ull},
    {"bayer16 order 0", 0x6278162ae8631a7dull},
    {"bayer16 order 1", 0xc36383623b6cd3e0ull},
    {"bayer16 order 2", 0x42ae8a2279239217ull},
    {"bayer16 order 3", 0x40c6e38c8f5de404ull},
    {"bayer8 order 0", 0x8b24b0af53b45f35ull},
    {"bayer8 order 1", 0xe661b425f20c9736ull},
    {"bayer8 order 2", 0xfc83a151dbf10d2cull},
    {"bayer8 order 3", 0x4c2bd8a69e695b3full},
};

// Samples up to 300: most are passed through, some clamp at 255.
void fillSamples(kel_com_Image* img, bool wide, std::mt19937* rng) {
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
    for (int32_t x = 0; x < img->width; ++x) {
      if (wide) {
        const uint32_t v = (*rng)() % 301;
        row[2 * x] = static_cast<uint8_t>(v), row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        row[x] = static_cast<uint8_t>((*rng)());
      }
    }
  }
}

// Tables of n entries that give entry i = i (gain n / 1024 in Q15) and a
// matrix of 4.0 on the diagonal (the tables' 10-bit scale back to samples).
kel_com_BayerDemosaicParams passThrough(int32_t n) {
  kel_com_BayerDemosaicParams p;
  kel_com_BayerDemosaicParams_init(&p);
  for (int c = 0; c < 3; ++c) {
    p.gain[c] = 0x8000 * (n / 1024);
    p.matrix[4 * c] = 0x20000;
  }
  return p;
}

std::map<std::string, uint64_t> digests() {
  std::map<std::string, uint64_t> out;
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  struct Family {
    const char* name;
    int32_t first;  // the RGGB format; the other orders follow
    int32_t n;      // table size of the wide demosaic, 0 for the plain one
  };
  const Family families[] = {{"bayer8", KEL_COM_PF_BAYER8_RGGB, 0},
                             {"bayer10", KEL_COM_PF_BAYER10_UNPACKED_RGGB, 1024},
                             {"bayer12", KEL_COM_PF_BAYER12_UNPACKED_RGGB, 4096},
                             {"bayer16", KEL_COM_PF_BAYER16_RGGB, 65536}};
  for (const Family& f : families) {
    for (int order = 0; order < 4; ++order) {
      kel_test::Fnv h;
      // Widths 1 to 67, and 520: interior runs of 256, 256 and 6 columns.
      for (int32_t w = 1; w <= 68; ++w) {
        if (w == 68) w = 520;
        const int32_t rows = 3 + (w & 1);
        kel_com_Image src, dst;
        kel_com_Image_init(&src, &ctx);
        kel_com_Image_init(&dst, &ctx);
        kel_com_Status st = kel_com_Image_create(&src, w, rows, nullptr, static_cast<kel_com_PixelFormat>(f.first + order));
        if (st == KEL_COM_OK) {
          std::mt19937 rng(static_cast<uint32_t>(w * 7 + order));
          fillSamples(&src, f.n != 0, &rng);
          if (f.n == 0) {
            st = kel_com_Image_convertBayer8ToRgb888(&dst, &src);
          } else {
            const kel_com_BayerDemosaicParams p = passThrough(f.n);
            st = kel_com_Image_demosaicBayerWide(&dst, &src, &p);
          }
        }
        h.addValue(st);
        if (st == KEL_COM_OK) h.addRows(dst.plane[0], dst.stride[0], 3 * static_cast<size_t>(w), rows);
        kel_com_Image_destroy(&src);
        kel_com_Image_destroy(&dst);
      }
      out[std::string(f.name) + " order " + std::to_string(order)] = h.h;
    }
  }
  return out;
}

TEST(BayerDemosaicGolden, SameBytesAsBefore) { kel_test::expectDigests(digests(), kBefore); }

}  // namespace
