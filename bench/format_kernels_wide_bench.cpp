// Full-HD frames through the kernels whose loops are meant to vectorise:
// NV21 to RGB888, the 8-bit and 16-bit Bayer demosaics, M8L2 unpacking,
// 10-bit UYVY packing and the 16-to-8-bit shift; and a kernel of each family
// whose loops the compiler vectorises: RGB565 and packed 4:2:2 into RGB,
// RGBA into RGB888 and into 4:2:2, RGB888 into 4:4:4 and 4:2:2, 16-bit
// 4:2:2 into 10-bit RGB and float 4:2:2 into 8 bits; Bayer green extraction
// at steps 1 to 6, M8L2 packing, the RGB888 mosaic, the 10-bit words of the
// packed 4:2:0 layout and float RGBA into 10-bit 4:2:2 and into RGB888. The
// rows with vector bodies (UYVY blocks, 10-bit words into 16-bit samples,
// M8L2 unpacking and green, Bayer green at steps 3, 5 (8-bit) and 6, the wide
// demosaic's table pass) are timed again over the frame's rows, scalar body
// ("_C") beside the dispatching row.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include "common/base/mem.h"
#include "common/image/bayer.h"
#include "common/image/bitshift.h"
#include "common/image/format_kernels.h"
#include "common/image/format_rows_vec.h"
#include "common/image/yuv_wide.h"
#include "common/image/yvu_semiplanar.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Two owned images with deterministic source bytes, released at the end.
struct Frames {
  kel_com_MemCtx ctx;
  kel_com_Image src, dst;
  bool ok = false;
  Frames(kel_com_PixelFormat s, kel_com_PixelFormat d) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&src, &ctx);
    kel_com_Image_init(&dst, &ctx);
    ok = kel_com_Image_configure(&src, kW, kH, nullptr, s) == KEL_COM_OK &&
         kel_com_Image_configure(&dst, kW, kH, nullptr, d) == KEL_COM_OK;
    if (!ok) return;
    const uint32_t total = kel_com_PixelFormat_getSize(kW, kH, s, KEL_COM_SIZE_TOTAL);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < total; ++i) x = x * 1664525u + 1013904223u, src.plane[0][i] = static_cast<uint8_t>(x >> 24);
  }
  ~Frames() {
    kel_com_Image_destroy(&src);
    kel_com_Image_destroy(&dst);
  }
};

template <class Fn>
void run(benchmark::State& state, kel_com_PixelFormat s, kel_com_PixelFormat d, Fn fn) {
  Frames f(s, d);
  if (!f.ok) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(&f.dst, &f.src));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}

void BM_Nv21ToRgb888(benchmark::State& state) {
  run(state, KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_RGB888, kel_com_Image_convertYvu420SemiPlanarToRgb888);
}
BENCHMARK(BM_Nv21ToRgb888);

void BM_Bayer8Demosaic(benchmark::State& state) {
  run(state, KEL_COM_PF_BAYER8_GRBG, KEL_COM_PF_RGB888, kel_com_Image_convertBayer8ToRgb888);
}
BENCHMARK(BM_Bayer8Demosaic);

void BM_Bayer12Demosaic(benchmark::State& state) {
  run(state, KEL_COM_PF_BAYER12_UNPACKED_RGGB, KEL_COM_PF_RGB888, kel_com_Image_convertBayerWideToRgb888);
}
BENCHMARK(BM_Bayer12Demosaic);

void BM_Bayer10Unpack(benchmark::State& state) {
  run(state, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB, KEL_COM_PF_BAYER10_UNPACKED_RGGB,
      kel_com_Image_convertBayer10PackedToUnpacked);
}
BENCHMARK(BM_Bayer10Unpack);

void BM_Yuv10PlanarToUyvy(benchmark::State& state) {
  run(state, KEL_COM_PF_YUV10B422_PLANAR, KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY,
      kel_com_Image_convertYuv10b422PlanarToYuv10bPacked422);
}
BENCHMARK(BM_Yuv10PlanarToUyvy);

void BM_ShiftUint16ToUint8(benchmark::State& state) {
  run(state, KEL_COM_PF_UINT16, KEL_COM_PF_UINT8,
      [](kel_com_Image* d, const kel_com_Image* s) { return kel_com_ImageOps_shift(nullptr, d, s, 8); });
}
BENCHMARK(BM_ShiftUint16ToUint8);

void BM_Rgb565ToRgba8888(benchmark::State& state) {
  run(state, KEL_COM_PF_RGB565, KEL_COM_PF_RGBA8888, kel_com_Image_convertRgb565ToRgba8888);
}
BENCHMARK(BM_Rgb565ToRgba8888);

void BM_Rgba8888ToRgb888(benchmark::State& state) {
  run(state, KEL_COM_PF_RGBA8888, KEL_COM_PF_RGB888, kel_com_Image_convertRgba8888ToRgb888);
}
BENCHMARK(BM_Rgba8888ToRgb888);

void BM_Rgba8888ToYuv422SemiPlanar(benchmark::State& state) {
  run(state, KEL_COM_PF_RGBA8888, KEL_COM_PF_YUV422_SEMIPLANAR, kel_com_Image_convertRgba8888ToYuv422SemiPlanar);
}
BENCHMARK(BM_Rgba8888ToYuv422SemiPlanar);

void BM_Rgb888ToYuv444Planar(benchmark::State& state) {
  run(state, KEL_COM_PF_RGB888, KEL_COM_PF_YUV444_PLANAR, kel_com_Image_convertRgb888ToYuv444Planar);
}
BENCHMARK(BM_Rgb888ToYuv444Planar);

void BM_Rgb888ToYuv422Planar(benchmark::State& state) {
  run(state, KEL_COM_PF_RGB888, KEL_COM_PF_YUV422_PLANAR, kel_com_Image_convertRgb888ToYuv422Planar);
}
BENCHMARK(BM_Rgb888ToYuv422Planar);

void BM_YuyvToRgb888(benchmark::State& state) {
  run(state, KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_RGB888, kel_com_Image_convertYuv422PackedToRgb888);
}
BENCHMARK(BM_YuyvToRgb888);

void BM_Yuv16b422PlanarToRgb10b(benchmark::State& state) {
  run(state, KEL_COM_PF_YUV16B422_PLANAR, KEL_COM_PF_RGB10B_PACKED_LE_XBGR,
      kel_com_Image_convertYuv16b422PlanarToRgb10bPacked);
}
BENCHMARK(BM_Yuv16b422PlanarToRgb10b);

void BM_Yuv32f422PlanarToYuv422Planar(benchmark::State& state) {
  run(state, KEL_COM_PF_YUV32F422_PLANAR, KEL_COM_PF_YUV422_PLANAR, kel_com_Image_convertYuv32f422PlanarToYuv422Planar);
}
BENCHMARK(BM_Yuv32f422PlanarToYuv422Planar);

// Green over the whole frame at a step, from a source of format s.
void BM_Green(benchmark::State& state, int32_t step, kel_com_PixelFormat s,
              kel_com_Status (*fn)(kel_com_Image*, const kel_com_Image*, const kel_com_Rect*, int32_t)) {
  run(state, s, KEL_COM_PF_UINT8, [=](kel_com_Image* d, const kel_com_Image* src) {
    const kel_com_Rect r = {0, 0, kW, kH};
    return fn(d, src, &r, step);
  });
}
BENCHMARK_CAPTURE(BM_Green, Bayer8Step1, 1, KEL_COM_PF_BAYER8_GRBG, kel_com_Image_extractLumaBayer8);
BENCHMARK_CAPTURE(BM_Green, Bayer10PackedStep1, 1, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB,
                  kel_com_Image_extractLumaBayer10Packed);
BENCHMARK_CAPTURE(BM_Green, Bayer10PackedStep2, 2, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB,
                  kel_com_Image_extractLumaBayer10Packed);
BENCHMARK_CAPTURE(BM_Green, Bayer8Step3, 3, KEL_COM_PF_BAYER8_GRBG, kel_com_Image_extractLumaBayer8);
BENCHMARK_CAPTURE(BM_Green, Bayer16Step4, 4, KEL_COM_PF_BAYER16_GRBG, kel_com_Image_extractLumaBayer16);
BENCHMARK_CAPTURE(BM_Green, Bayer8Step5, 5, KEL_COM_PF_BAYER8_GRBG, kel_com_Image_extractLumaBayer8);
BENCHMARK_CAPTURE(BM_Green, Bayer16Step6, 6, KEL_COM_PF_BAYER16_GRBG, kel_com_Image_extractLumaBayer16);

// A conversion kernel from format s into format d.
void BM_Convert(benchmark::State& state, kel_com_PixelFormat s, kel_com_PixelFormat d,
                kel_com_Status (*fn)(kel_com_Image*, const kel_com_Image*)) {
  run(state, s, d, fn);
}
BENCHMARK_CAPTURE(BM_Convert, Bayer10Pack, KEL_COM_PF_BAYER10_UNPACKED_RGGB, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB,
                  kel_com_Image_convertBayer10UnpackedToPacked);
BENCHMARK_CAPTURE(BM_Convert, Rgb888MosaicToBayer16, KEL_COM_PF_RGB888, KEL_COM_PF_BAYER16_GRBG,
                  kel_com_Image_mosaicRgb888ToBayer16);
BENCHMARK_CAPTURE(BM_Convert, Nv12ToYuv10bPacked420, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV10B_PACKED_LE_420S,
                  kel_com_Image_convertYuv420SemiPlanarToYuv10bPacked420);
BENCHMARK_CAPTURE(BM_Convert, Yuv10bPacked420ToNv12, KEL_COM_PF_YUV10B_PACKED_LE_420S, KEL_COM_PF_YUV420_SEMIPLANAR,
                  kel_com_Image_convertYuv10bPacked420ToYuv420SemiPlanar);
BENCHMARK_CAPTURE(BM_Convert, Yuv10b420ToYuv10bPacked420, KEL_COM_PF_YUV10B420_SEMIPLANAR,
                  KEL_COM_PF_YUV10B_PACKED_LE_420S, kel_com_Image_convertYuv10b420SemiPlanarToYuv10bPacked420);
BENCHMARK_CAPTURE(BM_Convert, Yuv10bPacked420ToYuv10b420, KEL_COM_PF_YUV10B_PACKED_LE_420S,
                  KEL_COM_PF_YUV10B420_SEMIPLANAR, kel_com_Image_convertYuv10bPacked420ToYuv10b420SemiPlanar);
BENCHMARK_CAPTURE(BM_Convert, Rgba32fToYuv10b422Planar, KEL_COM_PF_RGBA32F, KEL_COM_PF_YUV10B422_PLANAR,
                  kel_com_Image_convertRgba32fToYuv10b422Planar);
BENCHMARK_CAPTURE(BM_Convert, Rgba32fToRgb888, KEL_COM_PF_RGBA32F, KEL_COM_PF_RGB888,
                  kel_com_Image_convertRgba32fToRgb888);

// A frame's rows through one row kernel: each row's source and destination
// bytes in two tight blocks, sources deterministic.
template <class Row>
void rowsOfFrame(benchmark::State& state, size_t inRow, size_t outRow, Row row, int rows = kH) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  uint8_t* in = static_cast<uint8_t*>(kel_com_Mem_malloc(&ctx, inRow * rows));
  uint8_t* out = static_cast<uint8_t*>(kel_com_Mem_malloc(&ctx, outRow * rows));
  if (in == nullptr || out == nullptr) {
    state.SkipWithError("allocation failed");
  } else {
    uint32_t x = 777;
    for (size_t i = 0; i < inRow * rows; ++i) x = x * 1664525u + 1013904223u, in[i] = static_cast<uint8_t>(x >> 24);
    for (auto _ : state) {
      for (int y = 0; y < rows; ++y) row(out + outRow * y, in + inRow * y);
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
  }
  kel_com_Mem_free(&ctx, in);
  kel_com_Mem_free(&ctx, out);
  kel_com_MemCtx_destroy(&ctx);
}

// UYVY rows: a planar row is 2 kW bytes of luma and kW bytes of each chroma,
// laid one after another; a packed row kW / 6 blocks of 16 bytes.
constexpr size_t kPlanar = 4 * kW, kUyvyRow = 16 * kW / 6, kPairs = kW / 2;
void BM_UyvyPackRow(benchmark::State& state, bool scalar, bool from16) {
  rowsOfFrame(state, kPlanar, kUyvyRow, [=](uint8_t* out, const uint8_t* in) {
    if (scalar)
      kel_com_image::uyvyPackRow_C(out, in, in + 2 * kW, in + 3 * kW, kPairs, 0, from16);
    else
      kel_com_image::uyvyPackRow(out, in, in + 2 * kW, in + 3 * kW, kPairs, from16);
  });
}
BENCHMARK_CAPTURE(BM_UyvyPackRow, From10_C, true, false);
BENCHMARK_CAPTURE(BM_UyvyPackRow, From10, false, false);
BENCHMARK_CAPTURE(BM_UyvyPackRow, From16_C, true, true);
BENCHMARK_CAPTURE(BM_UyvyPackRow, From16, false, true);

void BM_UyvyUnpackRow(benchmark::State& state, bool scalar, bool to16) {
  rowsOfFrame(state, kUyvyRow, kPlanar, [=](uint8_t* out, const uint8_t* in) {
    if (scalar)
      kel_com_image::uyvyUnpackRow_C(out, out + 2 * kW, out + 3 * kW, in, kPairs, 0, to16);
    else
      kel_com_image::uyvyUnpackRow(out, out + 2 * kW, out + 3 * kW, in, kPairs, to16);
  });
}
BENCHMARK_CAPTURE(BM_UyvyUnpackRow, To10_C, true, false);
BENCHMARK_CAPTURE(BM_UyvyUnpackRow, To10, false, false);
BENCHMARK_CAPTURE(BM_UyvyUnpackRow, To16_C, true, true);
BENCHMARK_CAPTURE(BM_UyvyUnpackRow, To16, false, true);

// A 4:2:0 luma row of kW samples in kW / 3 words.
void BM_Unpack10To16Row(benchmark::State& state, bool scalar) {
  rowsOfFrame(state, 4 * kW / 3, 2 * kW, [=](uint8_t* out, const uint8_t* in) {
    if (scalar)
      kel_com_image::unpack10To16Row_C(out, in, kW, 0);
    else
      kel_com_image::unpack10To16Row(out, in, kW);
  });
}
BENCHMARK_CAPTURE(BM_Unpack10To16Row, C, true);
BENCHMARK_CAPTURE(BM_Unpack10To16Row, Vec, false);

void BM_M8l2UnpackRow(benchmark::State& state, bool scalar) {
  rowsOfFrame(state, 5 * kW / 4, 2 * kW, [=](uint8_t* out, const uint8_t* in) {
    if (scalar)
      kel_com_image::m8l2UnpackRow_C(out, in, kW, 0);
    else
      kel_com_image::m8l2UnpackRow(out, in, kW);
  });
}
BENCHMARK_CAPTURE(BM_M8l2UnpackRow, C, true);
BENCHMARK_CAPTURE(BM_M8l2UnpackRow, Vec, false);

// Green at step 1 of an M8L2 row, greens at odd pixels (q 1, an RGGB frame's
// first row).
void BM_M8l2GreenRow(benchmark::State& state, bool scalar) {
  rowsOfFrame(state, 5 * kW / 4, kW, [=](uint8_t* out, const uint8_t* in) {
    if (scalar)
      kel_com_image::m8l2GreenRow_C(out, in, 0, kW, kW, 1, 0);
    else
      kel_com_image::m8l2GreenRow(out, in, 0, kW, kW, 1);
  });
}
BENCHMARK_CAPTURE(BM_M8l2GreenRow, C, true);
BENCHMARK_CAPTURE(BM_M8l2GreenRow, Vec, false);


// Green at a step of 3, 5 or 6 over a frame, a band of `step` source rows (of
// 8-bit or 16-bit samples, GRBG from the top left) for each output row; step
// 5 of 8-bit samples only, the 16-bit one having no vector body.
void BM_BlockGreenRow(benchmark::State& state, int step, bool scalar, bool wide) {
  const size_t rowBytes = (wide ? 2 : 1) * size_t{kW};
  const int shift = wide ? 8 : 0;
  rowsOfFrame(
      state, step * rowBytes, kW / step,
      [=](uint8_t* out, const uint8_t* in) {
        const uint8_t* rows[6];
        for (int y = 0; y < step; ++y) rows[y] = in + y * rowBytes;
        if (step == 3 && scalar)
          kel_com_image::green3Row_C(out, rows, 0, kW / 3, 0, wide, shift, 0);
        else if (step == 3)
          kel_com_image::green3Row(out, rows, 0, kW / 3, 0, wide, shift);
        else if (step == 5 && scalar)
          kel_com_image::green5Row_C(out, rows, 0, kW / 5, 0, wide, shift, 0);
        else if (step == 5)
          kel_com_image::green5Row(out, rows, 0, kW / 5, 0, wide, shift);
        else if (scalar)
          kel_com_image::green6Row_C(out, rows, 0, kW / 6, 0, wide, shift, 0);
        else
          kel_com_image::green6Row(out, rows, 0, kW / 6, 0, wide, shift);
      },
      kH / step);
}
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer8Step3_C, 3, true, false);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer8Step3, 3, false, false);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer16Step3_C, 3, true, true);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer16Step3, 3, false, true);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer8Step5_C, 5, true, false);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer8Step5, 5, false, false);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer8Step6_C, 6, true, false);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer8Step6, 6, false, false);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer16Step6_C, 6, true, true);
BENCHMARK_CAPTURE(BM_BlockGreenRow, Bayer16Step6, 6, false, true);

// The wide demosaic's table pass over a frame's rows at its defaults for
// 12-bit samples (tables of 4096 entries, identity matrix), from staged
// channel values that cover the tables and a little past them.
void BM_DemosaicMapRow(benchmark::State& state, bool scalar) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  constexpr int32_t kN = 4096;
  int32_t* mem = static_cast<int32_t*>(kel_com_Mem_malloc(&ctx, sizeof(int32_t) * (3 * kN + 3 * kW)));
  uint8_t* out = static_cast<uint8_t*>(kel_com_Mem_malloc(&ctx, 3 * size_t{kW}));
  if (mem == nullptr || out == nullptr) {
    state.SkipWithError("allocation failed");
  } else {
    kel_com_image::DemosaicMap map = {{mem, mem + kN, mem + 2 * kN}, kN - 1, {0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x8000}, true};
    for (int32_t i = 0; i < 3 * kN; ++i) mem[i] = (i % kN) * 1024 / kN;
    int32_t* v = mem + 3 * kN;
    uint32_t x = 99;
    for (int32_t i = 0; i < 3 * kW; ++i) x = x * 1664525u + 1013904223u, v[i] = static_cast<int32_t>((x >> 8) % (kN + 64));
    for (auto _ : state) {
      for (int y = 0; y < kH; ++y) {
        if (scalar)
          kel_com_image::demosaicMapRow_C(out, v, v + kW, v + 2 * kW, kW, map, 0);
        else
          kel_com_image::demosaicMapRow(out, v, v + kW, v + 2 * kW, kW, map);
        benchmark::ClobberMemory();
      }
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
  }
  kel_com_Mem_free(&ctx, mem);
  kel_com_Mem_free(&ctx, out);
  kel_com_MemCtx_destroy(&ctx);
}
BENCHMARK_CAPTURE(BM_DemosaicMapRow, C, true);
BENCHMARK_CAPTURE(BM_DemosaicMapRow, Vec, false);

}  // namespace
