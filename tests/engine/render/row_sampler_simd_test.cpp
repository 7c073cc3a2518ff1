// kel-test-labels: simd
// The bilinear row samplers on every instruction set this machine runs,
// against the kernels written out pixel by pixel: random rows in every
// direction and length around the vector widths, rows that end on the
// image's last row and columns, on planes allocated to their last byte (a
// read past it shows up under the address sanitizer), and nothing written
// past the row.
#include <stdint.h>

#include <random>
#include <vector>

#include "engine/render/row_sampler.h"
#include "tests/support/simd_testing.h"

namespace {

class RowSamplerSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(RowSamplerSimd);

// The kernel at column col, row row with the fractions of (x, y).
int luma7(const uint8_t* p, int stride, int32_t x, int32_t y, int32_t col, int32_t row) {
  const uint8_t* s = p + row * stride + col;
  const int fx = (x >> 8) & 127, fy = (y >> 8) & 127;
  const int top = (128 - fx) * s[0] + fx * s[1], bottom = (128 - fx) * s[stride] + fx * s[stride + 1];
  return (fy * bottom + (128 - fy) * top + 8192) >> 14;
}

int luma7(const uint8_t* p, int stride, int32_t x, int32_t y) { return luma7(p, stride, x, y, x >> 15, y >> 15); }

int chroma15(const uint8_t* p, int stride, int32_t x, int32_t y, int c) {
  const uint8_t* s = p + (y >> 15) * stride + 2 * (x >> 15) + c;
  const int fx = x & 0x7fff, fy = y & 0x7fff;
  const int top = ((32768 - fx) * s[0] + fx * s[2]) >> 10, bottom = ((32768 - fx) * s[stride] + fx * s[stride + 2]) >> 10;
  return (top * (32768 - fy) + fy * bottom) >> 20;
}

// A row of n positions from (x, y) by (dx, dy), each sample's integer part
// in [0, w - 2] x [0, h - 2]; ends pulled to the last row and column now and
// then.
struct Row {
  int32_t n, x, y, dx, dy;
};
Row randomRow(std::mt19937& rng, int w, int h) {
  const int32_t n = 1 + static_cast<int32_t>(rng() % 72);
  auto end = [&](int size) {
    const int32_t top = (size - 1) * 32768 - 1;
    const int32_t nearLast = top - static_cast<int32_t>(rng() % 40000);
    return rng() % 3 == 0 && nearLast >= 0 ? nearLast : static_cast<int32_t>(rng() % (top + 1));
  };
  int32_t x0 = end(w), x1 = end(w), y0 = end(h), y1 = end(h);
  // Mostly rows of a mesh cell: about a pixel a step, drifting slowly down
  // or up, so that runs of samples share their source rows.
  if (rng() % 4 != 0) {
    const int64_t step = 32768 + static_cast<int32_t>(rng() % 12000) - 6000;
    const int64_t far = static_cast<int64_t>(x0) + step * (n - 1), top = (w - 1) * int64_t{32768} - 1;
    x1 = static_cast<int32_t>(far > top ? top : far);
    const int64_t low = static_cast<int64_t>(y0) + static_cast<int32_t>(rng() % 4001) - 2000;
    y1 = static_cast<int32_t>(low < 0 ? 0 : low > (h - 1) * int64_t{32768} - 1 ? (h - 1) * int64_t{32768} - 1 : low);
  }
  const int32_t dx = n > 1 ? (x1 - x0) / (n - 1) : 0, dy = n > 1 ? (y1 - y0) / (n - 1) : 0;
  return Row{n, x0, y0, dx, dy};
}

// The clamped kernel takes rows anywhere, wrapping included: columns and
// rows below 0 read the first, the last column and row give 0.
TEST_P(RowSamplerSimd, ClampedRowsAreThePixelKernel) {
  std::mt19937 rng(28);
  for (const int w : {2, 4, 5, 37, 64}) {
    const int h = 2 + static_cast<int>(rng() % 9);
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    kel_test::randomBytes(rng, luma.data(), luma.size());
    kel_com_Image L;
    kel_com_Image_init(&L, nullptr);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&L, w, h, luma.data(), KEL_COM_PF_UINT8));
    for (int round = 0; round < 400; ++round) {
      const int32_t n = 1 + static_cast<int32_t>(rng() % 72);
      auto pos = [&](int size) { return static_cast<int32_t>(rng() % (3u * size * 32768u)) - size * 32768; };
      int32_t x = pos(w), y = pos(h), dx = static_cast<int32_t>(rng() % 80000) - 40000, dy = static_cast<int32_t>(rng() % 20000) - 10000;
      if (round % 50 == 0) x = INT32_MAX - 5 * 32768, dx = 40000;  // wraps to negative positions
      std::vector<uint8_t> out(n + 8, 0xEE);
      kel_vc_RowSampler_lumaBilinearClamp(out.data(), n, &L, x, y, dx, dy);
      for (int32_t i = 0; i < n; ++i) {
        const int32_t px = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(i) * static_cast<uint32_t>(dx));
        const int32_t py = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(i) * static_cast<uint32_t>(dy));
        const int32_t col = px < 0 ? 0 : px >> 15, row = py < 0 ? 0 : py >> 15;
        const int want = col >= w - 1 || row >= h - 1 ? 0 : luma7(luma.data(), w, px, py, col, row);
        ASSERT_EQ(want, out[i]) << "w " << w << " n " << n << " i " << i;
      }
      for (int i = 0; i < 8; ++i) ASSERT_EQ(0xEE, out[n + i]);
    }
  }
}

TEST_P(RowSamplerSimd, BilinearRowsAreThePixelKernels) {
  std::mt19937 rng(27);
  for (const int w : {2, 3, 5, 37, 64}) {
    const int h = w == 2 ? 2 : 5 + static_cast<int>(rng() % 9);
    // Planes exactly as large as the image: tight rows, no bytes after them.
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h), chroma(static_cast<size_t>(2 * w) * h);
    kel_test::randomBytes(rng, luma.data(), luma.size());
    kel_test::randomBytes(rng, chroma.data(), chroma.size());
    for (int k = 0; k < 40; ++k) luma[rng() % luma.size()] = 0;  // kernels that come to 0
    kel_com_Image L, C;
    kel_com_Image_init(&L, nullptr);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&L, w, h, luma.data(), KEL_COM_PF_UINT8));
    C = L;
    C.width = w;  // w pairs of two channels
    C.plane[0] = chroma.data();
    C.stride[0] = 2 * w;
    for (int round = 0; round < 400; ++round) {
      const Row r = randomRow(rng, w, h);
      std::vector<uint8_t> plain(r.n + 8, 0xEE), lifted(r.n + 8, 0xEE), pairs(2 * r.n + 8, 0xEE);
      kel_vc_RowSampler_lumaBilinear(plain.data(), r.n, &L, r.x, r.y, r.dx, r.dy);
      kel_vc_RowSampler_lumaBilinearLift(lifted.data(), r.n, &L, r.x, r.y, r.dx, r.dy);
      kel_vc_RowSampler_chromaBilinear(pairs.data(), 2 * r.n, &C, r.x, r.y, r.dx, r.dy);
      for (int32_t i = 0; i < r.n; ++i) {
        const int32_t x = r.x + i * r.dx, y = r.y + i * r.dy;
        const int want = luma7(luma.data(), w, x, y);
        ASSERT_EQ(want, plain[i]) << "w " << w << " n " << r.n << " i " << i;
        ASSERT_EQ(want == 0 ? 1 : want, lifted[i]) << "w " << w << " n " << r.n << " i " << i;
        for (int c = 0; c < 2; ++c)
          ASSERT_EQ(chroma15(chroma.data(), 2 * w, x, y, c), pairs[2 * i + c]) << "w " << w << " n " << r.n << " i " << i;
      }
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(0xEE, plain[r.n + i]);
        ASSERT_EQ(0xEE, lifted[r.n + i]);
        ASSERT_EQ(0xEE, pairs[2 * r.n + i]);
      }
    }
  }
}

}  // namespace
