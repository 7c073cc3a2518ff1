// Digests of what the attach path's kernels make of fixed pseudo-random
// frames (the standard Mersenne Twister, seeded per case): 4:2:0 to packed
// RGB, the two seven-tap Gaussians, the 8-bit box means and the 3x3 extremes.
// The digests in the test were taken from these kernels' scalar forms before
// they had vector bodies, so they pin the bytes to what they always were.
#ifndef KEL_TESTS_COMMON_IMAGE_ATTACH_KERNELS_GOLDEN_H
#define KEL_TESTS_COMMON_IMAGE_ATTACH_KERNELS_GOLDEN_H

#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/box_mean.h"
#include "common/filter/gauss7.h"
#include "common/filter/max3x3.h"
#include "common/filter/min3x3.h"
#include "common/image/convert.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/pixel_format.h"
#include "engine/render/gaussian.h"
#include "tests/support/golden_digest.h"

namespace kel_golden {

// A Digest pairs a case name with its hash. The name is built from the kernel, the format code and
// the size.
struct Digest {
  std::string name;
  uint64_t value;
};

// FNV-1a over every row of every plane (the row's bytes only), then the status.
inline uint64_t digestOf(const kel_com_Image* img, kel_com_Status st) {
  kel_test::Fnv h;
  // Only each row's pixel bytes are hashed, so the contents of stride padding never change a
  // digest.
  const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
  const kel_com_SizeQuery bytes[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                      KEL_COM_SIZE_PLANE2_ROW_BYTES};
  for (int p = 0; p < 3; ++p) {
    // Planes the format does not use are null and are skipped.
    if (img->plane[p] == nullptr) continue;
    const size_t n = kel_com_PixelFormat_getSize(img->width, img->height, img->format, rows[p]);
    const size_t b = kel_com_PixelFormat_getSize(img->width, img->height, img->format, bytes[p]);
    h.addRows(img->plane[p], img->stride[p], b, static_cast<int32_t>(n));
  }
  // The status is hashed as four bytes, lowest first. A failed call therefore differs from a
  // success that leaves the same bytes.
  for (int s = 0; s < 32; s += 8) h.word(static_cast<uint8_t>(static_cast<uint32_t>(st) >> s));
  return h.h;
}

// Runner records one digest per kernel, format and size, in the order that run calls one. Each
// case's seed is its index plus 1, so adding or reordering a case changes every later frame and
// digest.
class Runner {
 public:
  // ops_ is initialised from ctx. ctx_ is also handed directly to the engine blurs.
  explicit Runner(kel_com_MemCtx* ctx) : ctx_(ctx) { kel_com_ImageOps_init(&ops_, ctx); }

  std::vector<Digest> run() {
    // The sizes run from 1x1 up to widths such as 67, 130 and 333, and include odd widths and
    // heights.
    const int sizes[][2] = {{1, 1}, {2, 3}, {9, 5}, {67, 9}, {130, 8}, {333, 11}};
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      char tag[32];
      snprintf(tag, sizeof(tag), " %dx%d", w, h);
      for (kel_com_PixelFormat to : {KEL_COM_PF_RGB888, KEL_COM_PF_BGR888, KEL_COM_PF_RGBA8888})
        one(std::string("nv21 to ") + std::to_string(to) + tag, KEL_COM_PF_YVU420_SEMIPLANAR, to, w, h,
            [&](kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_convert(&ops_, d, s); });
      one(std::string("nv12 to rgb888") + tag, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_RGB888, w, h,
          [&](kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_convert(&ops_, d, s); });
      for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_UINT88, KEL_COM_PF_RGB888}) {
        // Picks the seven-tap Gaussian entry point for the format. All three are run with the
        // value 1.2.
        const auto fn = f == KEL_COM_PF_UINT8    ? kel_com_ImageOps_gaussian7Uint8
                        : f == KEL_COM_PF_UINT88 ? kel_com_ImageOps_gaussian7Uint88
                                                 : kel_com_ImageOps_gaussian7Rgb888;
        one(std::string("gaussian7 ") + std::to_string(f) + tag, f, f, w, h,
            [&](kel_com_Image* d, kel_com_Image* s) { return fn(&ops_, d, s, 1.2); });
        one(std::string("box mean 5 ") + std::to_string(f) + tag, f, f, w, h,
            [&](kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_boxMean(&ops_, d, s, 5); });
      }
      one(std::string("box mean 3 nv21") + tag, KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR, w, h,
          [&](kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_boxMean(&ops_, d, s, 3); });
      // The engine blurs take nullptr and ctx_ instead of ops_.
      one(std::string("engine blur 8") + tag, KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, w, h,
          [&](kel_com_Image* d, kel_com_Image* s) { return kel_vc_ImageOps_gaussBlur7(nullptr, ctx_, d, s, 1.2); });
      one(std::string("engine blur 88") + tag, KEL_COM_PF_UINT88, KEL_COM_PF_UINT88, w, h,
          [&](kel_com_Image* d, kel_com_Image* s) {
            return kel_vc_ImageOps_gaussBlur7Uint88(nullptr, ctx_, d, s, 0.9);
          });
      for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_RGB888}) {
        one(std::string("max3x3 ") + std::to_string(f) + tag, f, f, w, h,
            [&](kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_max3x3(&ops_, d, s); });
        one(std::string("min3x3 ") + std::to_string(f) + tag, f, f, w, h,
            [&](kel_com_Image* d, kel_com_Image* s) { return kel_com_ImageOps_min3x3(&ops_, d, s); });
      }
    }
    return out_;
  }

 private:
  template <class Fn>
  void one(const std::string& name, kel_com_PixelFormat sf, kel_com_PixelFormat df, int w, int h, Fn fn) {
    kel_com_Image src, dst;
    kel_com_Image_init(&src, ctx_);
    kel_com_Image_init(&dst, ctx_);
    kel_com_Status st = kel_com_Image_create(&src, w, h, nullptr, sf);
    st |= kel_com_Image_create(&dst, w, h, nullptr, df);
    if (st == KEL_COM_OK) {
      std::mt19937 rng(static_cast<uint32_t>(out_.size() + 1));
      const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
      for (int p = 0; p < 3; ++p)
        if (src.plane[p] != nullptr) {
          // The whole buffer, stride times rows, gets the top byte of each draw, padding included.
          const size_t n = static_cast<size_t>(src.stride[p]) * kel_com_PixelFormat_getSize(w, h, sf, rows[p]);
          for (size_t i = 0; i < n; ++i) src.plane[p][i] = static_cast<uint8_t>(rng() >> 24);
        }
      for (int p = 0; p < 3; ++p)
        if (dst.plane[p] != nullptr)
          for (size_t i = 0; i < static_cast<size_t>(dst.stride[p]) * kel_com_PixelFormat_getSize(w, h, df, rows[p]);
               ++i)
            dst.plane[p][i] = 0x5A;
      // The status from creation is replaced by the kernel's status, which is what gets hashed.
      st = fn(&dst, &src);
    }
    out_.push_back({name, digestOf(&dst, st)});
    // Both images are destroyed whatever the status was.
    kel_com_Image_destroy(&src);
    kel_com_Image_destroy(&dst);
  }

  kel_com_MemCtx* ctx_;
  kel_com_ImageOps ops_;
  std::vector<Digest> out_;
};

}  // namespace kel_golden

#endif  // KEL_TESTS_COMMON_IMAGE_ATTACH_KERNELS_GOLDEN_H
