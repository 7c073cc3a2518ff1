// Test images whose planes are separate heap blocks of exactly the layout's
// size, so that a kernel reading or writing one row or column too far lands
// in a sanitizer's red zone (or in a neighbouring plane a test can check).
#ifndef KEL_TESTS_COMMON_IMAGE_IMAGE_TESTING_H
#define KEL_TESTS_COMMON_IMAGE_IMAGE_TESTING_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"

namespace kel_test {

inline kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

class PlaneImage {
 public:
  PlaneImage(int w, int h, int format, kel_com_MemCtx* ctx = nullptr) {
    kel_com_Image_init(&img_, ctx);
    const kel_com_PixelFormat f = F(format);
    const kel_com_SizeQuery rowBytesQ[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                            KEL_COM_SIZE_PLANE2_ROW_BYTES};
    const kel_com_SizeQuery rowsQ[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS,
                                        KEL_COM_SIZE_PLANE2_ROWS};
    kel_com_ImagePlanes planes{};
    void** ptr = planes.three.plane;
    const int n = kel_com_PixelFormat_getPlaneCount(f);
    int32_t* stride = n == 1 ? planes.one.stride : n == 2 ? planes.two.stride : planes.three.stride;
    for (int p = 0; p < n; ++p) {
      rowBytes_[p] = kel_com_PixelFormat_getSize(w, h, f, rowBytesQ[p]);
      rows_[p] = kel_com_PixelFormat_getSize(w, h, f, rowsQ[p]);
      const size_t bytes = static_cast<size_t>(rowBytes_[p]) * rows_[p];
      buf_[p].reset(bytes ? new uint8_t[bytes] : nullptr);
      if (bytes) memset(buf_[p].get(), 0xA5, bytes);
      bytes_[p] = bytes;
      ptr[p] = buf_[p].get();
      stride[p] = static_cast<int32_t>(rowBytes_[p]);
    }
    kel_com_Image_configure(&img_, w, h, &planes, f);
  }
  ~PlaneImage() { kel_com_Image_destroy(&img_); }
  PlaneImage(const PlaneImage&) = delete;
  PlaneImage& operator=(const PlaneImage&) = delete;

  kel_com_Image* get() { return &img_; }
  const kel_com_Image* get() const { return &img_; }
  kel_com_Image* operator->() { return &img_; }
  uint8_t* plane(int p) { return buf_[p].get(); }
  size_t bytes(int p) const { return bytes_[p]; }
  int32_t stride(int p) const { return static_cast<int32_t>(rowBytes_[p]); }
  uint8_t* row(int p, int r) { return buf_[p].get() + static_cast<size_t>(r) * rowBytes_[p]; }
  std::vector<uint8_t> snapshot() const {
    std::vector<uint8_t> all;
    for (int p = 0; p < 3; ++p) all.insert(all.end(), buf_[p].get(), buf_[p].get() + bytes_[p]);
    return all;
  }
  void randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p)
      for (size_t i = 0; i < bytes_[p]; ++i) buf_[p][i] = static_cast<uint8_t>(rng());
  }
  void fill(int p, uint8_t v) { memset(buf_[p].get(), v, bytes_[p]); }

 private:
  kel_com_Image img_;
  std::unique_ptr<uint8_t[]> buf_[3];
  size_t bytes_[3] = {0, 0, 0};
  uint32_t rowBytes_[3] = {0, 0, 0};
  uint32_t rows_[3] = {0, 0, 0};
};

template <typename T>
T Get(const uint8_t* row, int i) {
  T v;
  memcpy(&v, row + sizeof(T) * i, sizeof(T));
  return v;
}
template <typename T>
void Put(uint8_t* row, int i, T v) {
  memcpy(row + sizeof(T) * i, &v, sizeof(T));
}

}  // namespace kel_test

#endif  // KEL_TESTS_COMMON_IMAGE_IMAGE_TESTING_H
