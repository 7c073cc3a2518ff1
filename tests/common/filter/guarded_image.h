// Images of the plane filters' tests over exact-size guarded rows (see
// GuardedRows): single-plane UINT8, UINT16 and FLOAT images and 4:2:0 frames
// whose planes follow each other in one block, rows exactly as wide as the
// image unless a test asks for padding, so that a kernel that reads or
// writes past a row's end, or relies on alignment, shows up; and their
// filling with random samples.
#ifndef KEL_TESTS_COMMON_FILTER_GUARDED_IMAGE_H
#define KEL_TESTS_COMMON_FILTER_GUARDED_IMAGE_H

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "tests/support/simd_testing.h"

namespace kel_test {

inline int sampleBytesOf(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_FLOAT ? 4 : f == KEL_COM_PF_UINT16 ? 2 : 1;
}
inline bool isYuv420(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR || f == KEL_COM_PF_YUV420_PLANAR;
}

// An image of format f (w even for 4:2:0) whose block starts `skew` bytes
// past an aligned address: odd by default, or the sample size. A
// single-plane image's rows may be `pad` samples longer than its width, as a
// view's rows are.
struct GuardedImage {
  GuardedRows rows;
  kel_com_Image img;
  GuardedImage(kel_com_PixelFormat f, int32_t w, int32_t h, size_t skew = 1, int32_t pad = 0)
      : rows(isYuv420(f) ? h + (h + 1) / 2 : h, (w + (isYuv420(f) ? 0 : pad)) * sampleBytesOf(f), 0xA5, skew) {
    kel_com_Image_init(&img, nullptr);
    kel_com_ImagePlanes planes = {};
    if (f == KEL_COM_PF_YUV420_PLANAR) {
      uint8_t* chroma = rows.row(h);
      planes.three.plane[0] = rows.data(), planes.three.stride[0] = w;
      planes.three.plane[1] = chroma, planes.three.stride[1] = w / 2;
      planes.three.plane[2] = chroma + static_cast<size_t>(w / 2) * ((h + 1) / 2), planes.three.stride[2] = w / 2;
    } else if (isYuv420(f)) {
      planes.two.plane[0] = rows.data(), planes.two.stride[0] = w;
      planes.two.plane[1] = rows.row(h), planes.two.stride[1] = w;
    } else {
      planes.one.plane[0] = rows.data(), planes.one.stride[0] = rows.stride();
    }
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, w, h, &planes, f));
  }
  ~GuardedImage() { kel_com_Image_destroy(&img); }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;
  const std::vector<uint8_t>& all() const { return rows.all(); }
};

// Random bytes in every plane; for FLOAT, samples from specialFloatBits.
inline void fillRandom(GuardedImage& g, kel_com_PixelFormat f, bool nans, std::mt19937& rng) {
  if (f != KEL_COM_PF_FLOAT) {
    randomBytes(rng, g.rows.data(), g.rows.bytes());
    return;
  }
  for (size_t i = 0; i < g.rows.bytes(); i += 4) {
    const uint32_t u = specialFloatBits(rng, nans);
    memcpy(g.rows.data() + i, &u, 4);
  }
}

// One filter run into a digest: the call out of place and, where source and
// destination share a layout, again in place, each call's status followed by
// every byte of the block it wrote (guard bytes included).
template <class Call>
void addFilterRun(Fnv& f, Call&& call, GuardedImage& d, GuardedImage& s, bool inPlace) {
  const kel_com_Status st = call(&d.img, &s.img);
  f.add(&st, sizeof(st));
  f.add(d.all().data(), d.all().size());
  if (inPlace) {
    const kel_com_Status again = call(&s.img, &s.img);
    f.add(&again, sizeof(again));
    f.add(s.all().data(), s.all().size());
  }
}

}  // namespace kel_test

#endif  // KEL_TESTS_COMMON_FILTER_GUARDED_IMAGE_H
