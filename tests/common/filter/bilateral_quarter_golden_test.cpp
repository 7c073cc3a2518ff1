// kel-test-labels: simd
// The quarter bilateral filter's expansion keeps, on every instruction set
// this machine runs, the bytes it gave before its vector body grew: one
// digest per width (1 to 67, and two that span several chunks of columns) of
// the float accumulators' whole frames after expansion jobs over heights 4
// to 13, row bands starting on and off a group of four, column ranges from
// and to odd columns, every level; the quarter images and accumulators hold
// moderate values of either sign, positive floats of every exponent (sums
// that overflow to infinity, subnormal products) or zeros and subnormals,
// under random guides, all-255 guides, guides at and next to the levels and
// ramps. Positive extremes only, so that no NaN (whose bits differ between
// processors) ever forms. Then the whole filter at those widths, out of
// place and in place, with a wide and a tiny range sigma, at heights whose
// interior bands hold whole groups of four rows and at heights that hold none.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/filter/bilateral.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/bilateral_quarter_testing.h"
#include "tests/support/golden_digest.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

using Golden = kel_test::WidthDigest;

// A w x h view at (1, 1) of a frame 3 wider and 2 taller, so that rows are
// strided and the bytes around the view are pinned with it.
struct Framed {
  kel_com_Image frame, view;
  Framed(kel_com_MemCtx* ctx, kel_com_PixelFormat f, int32_t w, int32_t h) {
    kel_com_Image_init(&frame, ctx);
    kel_com_Image_init(&view, ctx);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&frame, w + 3, h + 2, nullptr, f));
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &frame, 1, 1, w, h));
  }
  ~Framed() {
    kel_com_Image_destroy(&view);
    kel_com_Image_destroy(&frame);
  }
  Framed(const Framed&) = delete;
  Framed& operator=(const Framed&) = delete;
  uint8_t* row(int32_t y) { return frame.plane[0] + static_cast<size_t>(y) * frame.stride[0]; }
  size_t bytes() const { return static_cast<size_t>(frame.stride[0]) * frame.height; }
};

// The guides: random, all 255, at and next to the levels, a ramp.
uint8_t guideOf(int kind, int32_t x, int32_t y, std::mt19937& rng) {
  switch (kind) {
    case 0: return static_cast<uint8_t>(rng() >> 24);
    case 1: return 255;
    case 2: {
      // One draw a statement: the operands of + are drawn in no fixed order.
      const int level = 42 * static_cast<int>(rng() % 7);
      const int offset = static_cast<int>(rng() % 5) - 2;
      return static_cast<uint8_t>(level + offset + (rng() % 7 == 0 ? 3 : 0));
    }
    default: return static_cast<uint8_t>(x * 5 + y * 3);
  }
}

void fillFloats(Framed& f, int kind, std::mt19937& rng) {
  for (int32_t y = 0; y < f.frame.height; ++y) {
    float* r = reinterpret_cast<float*>(f.row(y));
    for (int32_t x = 0; x < f.frame.width; ++x) r[x] = kel_test::quarterFloat(kind, rng);
  }
}

class BilateralQuarterGolden : public kel_test::OpsTest {
 protected:
  // The expansion job alone, its accumulators' frames digested.
  uint64_t expansion(int32_t w) {
    kel_test::Fnv d;
    for (int32_t h : {4, 5, 7, 13})
      for (int kind = 0; kind < 4; ++kind) {
        std::mt19937 rng(static_cast<uint32_t>(w * 1009 + h * 17 + kind));
        const int32_t qw = (w + 3) / 4, qh = (h + 3) / 4;
        Framed N(&ctx_, KEL_COM_PF_FLOAT, w, h), D(&ctx_, KEL_COM_PF_FLOAT, w, h);
        Framed Q1(&ctx_, KEL_COM_PF_FLOAT, qw, qh), Q2(&ctx_, KEL_COM_PF_FLOAT, qw, qh);
        Framed g(&ctx_, KEL_COM_PF_UINT8, w, h);
        const int fk = kind % 3;  // the ramp guide over moderate values
        for (Framed* f : {&N, &D, &Q1, &Q2}) fillFloats(*f, fk, rng);
        for (int32_t y = 0; y < g.frame.height; ++y)
          for (int32_t x = 0; x < g.frame.width; ++x) g.row(y)[x] = guideOf(kind, x, y, rng);
        const int32_t bands[][2] = {{0, 2}, {h - 2, h}, {2, h - 2}, {1, h}, {3, h - 1}, {0, h}};
        const int32_t cols[][2] = {{0, w}, {1, w}, {3, w - 1}, {2, w}, {5, w - 2}};
        int step = 0;
        for (const auto& b : bands)
          for (const auto& c : cols) {
            const uint8_t level = static_cast<uint8_t>(42 * (step++ % 7));
            if (b[0] >= b[1] || c[0] >= c[1]) continue;
            kel_com_BilateralQuarterExpand job = {&ops_, &N.view, &D.view, &Q1.view, &Q2.view, &g.view,
                                                  level,  42,      c[0],    b[0],     c[1],     b[1]};
            d.addValue(kel_com_BilateralQuarter_expandJob(&job));
          }
        d.add(N.frame.plane[0], N.bytes());
        d.add(D.frame.plane[0], D.bytes());
      }
    return d.h;
  }

  // The whole filter (2 columns and 4 rows at least), out of place and in
  // place over the source, with a wide and a tiny range sigma; heights whose
  // interior bands hold no group of four rows, one, and groups in bands of 8.
  uint64_t filter(int32_t w) {
    kel_test::Fnv d;
    if (w < 2) return d.h;
    for (int32_t h : {4, 7, 10, 37})
      for (int kind = 0; kind < 4; ++kind) {
        std::mt19937 rng(static_cast<uint32_t>(w * 733 + h * 29 + kind));
        Framed s(&ctx_, KEL_COM_PF_UINT8, w, h), g(&ctx_, KEL_COM_PF_UINT8, w, h), o(&ctx_, KEL_COM_PF_UINT8, w, h);
        for (Framed* f : {&s, &g, &o})
          for (int32_t y = 0; y < f->frame.height; ++y)
            for (int32_t x = 0; x < f->frame.width; ++x)
              f->row(y)[x] = f == &g ? guideOf(kind, x, y, rng) : static_cast<uint8_t>(rng() >> 24);
        const double sigma = kind % 2 == 0 ? 20.0 : 0.5;
        d.addValue(kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &o.view, &s.view, &g.view, 3000, sigma));
        d.add(o.frame.plane[0], o.bytes());
        d.addValue(kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &s.view, &s.view, &g.view, 9000, sigma));
        d.add(s.frame.plane[0], s.bytes());
      }
    return d.h;
  }
};

const Golden kExpansion[] = {
    {1, 0x661a230b85f7e082ull}, {2, 0xeb6e656b93a1858aull}, {3, 0xd25412c0e86fe75aull},
    {4, 0x4a920364d52a7e22ull}, {5, 0x9f745586505b8850ull}, {6, 0xf0ca889612c5c3aaull},
    {7, 0x0de6f76a1755c17dull}, {8, 0x92f0ca422134cd86ull}, {9, 0x7b912828fe3899cdull},
    {10, 0xcfbbc8f68c8432dbull}, {11, 0x714563ed08a4aa00ull}, {12, 0xabf3747b38601002ull},
    {13, 0x60b6b1d5428fc0d7ull}, {14, 0x8f436df14f049f6dull}, {15, 0xc052f3b451e35965ull},
    {16, 0x307ab568dfb8a629ull}, {17, 0xa6f4ab73d0ea0a44ull}, {18, 0xb70f207d7e9abeb7ull},
    {19, 0xc11443d147deeb4full}, {20, 0x0772afd24bf7f5bdull}, {21, 0x01912e631a18e06eull},
    {22, 0x35f5bef65b77d829ull}, {23, 0x4dd3c1b41bb856abull}, {24, 0xef1f799e40d5a86aull},
    {25, 0x5f188445bc32c72cull}, {26, 0x83be01fa13d1d6a2ull}, {27, 0x7f73f855e66257c6ull},
    {28, 0x2d58bac5b337b64dull}, {29, 0xdd92caa2cc3018d4ull}, {30, 0x64ff72c832f3c8b4ull},
    {31, 0x1eee80431b0aec39ull}, {32, 0xe7e4847d78855ac2ull}, {33, 0x74290c8d8efec26eull},
    {34, 0x7b650b742ac62b96ull}, {35, 0x5a5fd28ac032df5cull}, {36, 0x1bbb04c5d51496d8ull},
    {37, 0x3e46caf8c745edb6ull}, {38, 0xe0a10fcc822e5f8cull}, {39, 0x9d85b0bef734c0d6ull},
    {40, 0xb2401fade099304cull}, {41, 0x335b250c754e13caull}, {42, 0x81ffc75b5466f319ull},
    {43, 0xbe8f33e9b9c60fb2ull}, {44, 0x55e391d2dbe0bc71ull}, {45, 0xce6de51955716d48ull},
    {46, 0x76bd3c1d08ba5ff8ull}, {47, 0x98a8b937eb6eedb2ull}, {48, 0xe602d599c7401d92ull},
    {49, 0x824d4a14e2962281ull}, {50, 0x956061c8b2f4ba8aull}, {51, 0xd0452f090bf6068dull},
    {52, 0xfd9ef3115691fb84ull}, {53, 0x7e06f0b2bd613163ull}, {54, 0x8f56b89d49895d7eull},
    {55, 0x77ad38e917beaed1ull}, {56, 0x1527bdbb99201b59ull}, {57, 0xd01d71200134ccafull},
    {58, 0xe046a5207436478cull}, {59, 0x46e853c145b1f322ull}, {60, 0x68282cc7389d3d20ull},
    {61, 0xb4a4644274a39afeull}, {62, 0xa4d49192b52f504full}, {63, 0x01395728873a3940ull},
    {64, 0x3d57d88fbc8792fcull}, {65, 0x6de006bb1782d3bcull}, {66, 0x3526e658d4161b4full},
    {67, 0x0aa54b11b3d6fb44ull}, {131, 0x6b0d43004592be83ull}, {301, 0x84019d6762e2f48cull},
};
const Golden kFilter[] = {
    {1, 0x14650fb0739d0383ull}, {2, 0x528188ba77f43e64ull}, {3, 0xdad6326a6af36fccull},
    {4, 0x441180c49ab1224bull}, {5, 0x7d5642d8e3a66564ull}, {6, 0x4c1062d06059f6d8ull},
    {7, 0x603ed62ac60dc592ull}, {8, 0x2bb29be0578fd45bull}, {9, 0x08fbe13b1e22187cull},
    {10, 0xc9bdf442d551b53bull}, {11, 0x696c5e124553b1e7ull}, {12, 0x2317d407f4917153ull},
    {13, 0x6b38797d1e07897cull}, {14, 0xe1e25ab0efcd379dull}, {15, 0x5a3a6145c6f8039aull},
    {16, 0x24d7dc1f6e6d9f68ull}, {17, 0x24bbc9606f4adb56ull}, {18, 0x77e47ce51728341bull},
    {19, 0xa24871c951051e40ull}, {20, 0x39475e9028153aaaull}, {21, 0x2d1e948b0b0d591dull},
    {22, 0x4103db240bd2e56dull}, {23, 0x16144b2d8666b05aull}, {24, 0xb8426865de0429b2ull},
    {25, 0xb8961ff4a63a4baeull}, {26, 0xcea83e4b4a91f70bull}, {27, 0x8672449d1020330cull},
    {28, 0x52e32b38849fa148ull}, {29, 0x5d3686e9d0f33b83ull}, {30, 0x57124d5092687e92ull},
    {31, 0x552e058d33ef539full}, {32, 0x5bb40a415564f05dull}, {33, 0x0af322d07d2d6aaaull},
    {34, 0x27b7546308c1759aull}, {35, 0x07f0361eecea787bull}, {36, 0x619924f7290f8ac2ull},
    {37, 0x4df927082d376addull}, {38, 0xe3f29868cabaca10ull}, {39, 0xfe9ec98bbcadc17dull},
    {40, 0x7eb7257118d9bbe4ull}, {41, 0x1d01190706128b94ull}, {42, 0xb20d74ed157ce328ull},
    {43, 0x27febc1b7372377bull}, {44, 0x8f0ef2b431e551e6ull}, {45, 0x45e0941d037f9bc1ull},
    {46, 0x3ce86a5f2987195cull}, {47, 0x1d906c1ed735fcaaull}, {48, 0x20e87d65c2cd0ebeull},
    {49, 0x5f89434e127a68c1ull}, {50, 0x1f5ee39cac6fe021ull}, {51, 0x7ed0f566f04f0894ull},
    {52, 0x335297ddf2d25091ull}, {53, 0x2063b1a36198cf49ull}, {54, 0x3b719080f8230881ull},
    {55, 0xee1e3993e2139028ull}, {56, 0xec8342c59492375full}, {57, 0x605e05bdb2c5f9b8ull},
    {58, 0x4a249cfc36907ea3ull}, {59, 0x57229186cb41e2d2ull}, {60, 0x9f213672366ab603ull},
    {61, 0x3368628b6d42d937ull}, {62, 0x27b653ecf04ee774ull}, {63, 0xb59d39ff5e09060full},
    {64, 0x0aecb9edca911ba6ull}, {65, 0xe06f3444ceaac612ull}, {66, 0xb686d8ce17c2f0b6ull},
    {67, 0xedecfdfd1cdff772ull}, {131, 0xc8379e4f55724cbeull}, {301, 0xcd355682cb2753e7ull},
};

TEST_F(BilateralQuarterGolden, ExpansionAccumulators) {
  kel_test::expectWidthDigestsOnEveryTarget(kExpansion, [&](int32_t w) { return expansion(w); });
}

TEST_F(BilateralQuarterGolden, WholeFilter) {
  kel_test::expectWidthDigestsOnEveryTarget(kFilter, [&](int32_t w) { return filter(w); });
}

}  // namespace
