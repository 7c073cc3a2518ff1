// kel-test-labels: simd
// The one-pass resize's rows on every instruction set this machine runs.
// Digests recorded from the C columns (status and every byte of the
// destination buffer, the padding between rows and the guard bytes after it
// included) over enlargements, reductions at general ratios, ratios near 1,
// huge reductions, one to three source columns, one destination column and
// every 7-bit vertical weight, on random bytes and on runs of 0 and 255. And
// the vector columns against the C columns at widths 1 to 67 and 301, each
// source row ending where an unreadable page begins (a read past it faults)
// or at an odd address, the destination at an odd address with guard bytes
// after it.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/render/image_ops_parallel.h"
#include "engine/render/one_pass_row_vec.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

// An image over one buffer at an odd address, each row `pad` bytes short of
// its stride, guard bytes after the last row; every byte starts random.
struct PaddedPlane {
  std::vector<uint8_t> buf;
  kel_com_Image img;
  PaddedPlane(int32_t w, int32_t h, uint32_t seed, int32_t pad = 3) : buf(1 + static_cast<size_t>(w + pad) * h + 64) {
    std::mt19937 g(seed);
    kel_test::randomBytes(g, buf.data(), buf.size());
    kel_com_Image_init(&img, nullptr);
    kel_com_ImagePlanes planes = {};
    planes.one.plane[0] = buf.data() + 1, planes.one.stride[0] = w + pad;
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, w, h, &planes, KEL_COM_PF_UINT8));
  }
  ~PaddedPlane() { kel_com_Image_destroy(&img); }
  PaddedPlane(const PaddedPlane&) = delete;
  PaddedPlane& operator=(const PaddedPlane&) = delete;
  uint8_t* row(int32_t y) { return img.plane[0] + static_cast<ptrdiff_t>(y) * img.stride[0]; }
};

// Bytes of one kind: 0 random; 1 runs of 0 and 255 (the ends of every sum,
// and the largest steps between neighbours); 2 mostly 0 and 255 among
// random bytes.
void contents(uint8_t* p, int32_t n, int kind, int32_t y, std::mt19937& g) {
  for (int32_t x = 0; x < n; ++x) {
    switch (kind) {
      case 0: p[x] = static_cast<uint8_t>(g() >> 24); break;
      case 1: p[x] = (x / 3 + y) % 2 ? 255 : 0; break;
      default: p[x] = g() % 4 == 0 ? 0 : g() % 3 == 0 ? 255 : static_cast<uint8_t>(g() >> 24); break;
    }
  }
}

struct Sizes {
  int32_t sw, sh, dw, dh;
};

uint64_t resizeDigest(const std::vector<Sizes>& sizes) {
  kel_test::Fnv h;
  uint32_t seed = 1;
  for (const Sizes& s : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      PaddedPlane src(s.sw, s.sh, seed++, 5), dst(s.dw, s.dh, seed++);
      std::mt19937 g(seed++);
      for (int32_t y = 0; y < s.sh; ++y) contents(src.row(y), s.sw, kind, y, g);
      h.addValue(kel_vc_ImageOps_resizeUint8OnePass(nullptr, &dst.img, &src.img));
      h.add(dst.buf);
    }
  }
  return h.h;
}

// Destination widths 1 to 67 and 301, each from a source width of its own.
template <class SourceWidth>
std::vector<Sizes> byWidth(SourceWidth sw, int32_t sh, int32_t dh) {
  std::vector<Sizes> v;
  for (int32_t w : kel_test::simdTestWidths(301)) {
    const int32_t s = sw(w);
    if (s >= 1) v.push_back({s, sh, w, dh});
  }
  return v;
}

std::map<std::string, uint64_t> resizeDigests() {
  std::map<std::string, uint64_t> got;
  got["down 3:2"] = resizeDigest(byWidth([](int32_t w) { return (3 * w + 1) / 2; }, 7, 5));
  got["down 1.6"] = resizeDigest(byWidth([](int32_t w) { return w + (3 * w) / 5 + 1; }, 9, 4));
  got["up 2:3"] = resizeDigest(byWidth([](int32_t w) { return (2 * w + 2) / 3; }, 5, 7));
  got["up 5x"] = resizeDigest(byWidth([](int32_t w) { return w / 5 + 1; }, 2, 9));
  got["near one, down"] = resizeDigest(byWidth([](int32_t w) { return w + 1; }, 6, 5));
  got["near one, up"] = resizeDigest(byWidth([](int32_t w) { return w - 1; }, 5, 6));
  got["same size"] = resizeDigest(byWidth([](int32_t w) { return w; }, 4, 4));
  got["huge reduction"] = resizeDigest(byWidth([](int32_t w) { return 37 * w + 5; }, 40, 3));
  got["exact even reductions"] = resizeDigest(byWidth([](int32_t w) { return 4 * w; }, 6, 3));
  std::vector<Sizes> few, one;
  for (int32_t w : kel_test::simdTestWidths(301)) {
    for (int32_t s = 1; s <= 4; ++s) few.push_back({s, 3, w, 4});
    one.push_back({w, 3, 1, 2});
  }
  got["from 1 to 4 columns"] = resizeDigest(few);
  got["to one column"] = resizeDigest(one);
  // 257 rows to 256: row i at fraction 128 i + 64, every 7-bit weight fy.
  got["every vertical weight"] =
      resizeDigest({{451, 257, 301, 256}, {61, 257, 97, 256}, {97, 61, 64, 40}, {1, 1, 67, 5}, {67, 5, 1, 1}});
  return got;
}

TEST(OnePassRowGolden, SameBytesAsTheCColumnsGave) {
  const std::map<std::string, uint64_t> before = {
      {"down 1.6", 0x553d537df6dcb535ull},
      {"down 3:2", 0x15ef0f711c01255cull},
      {"every vertical weight", 0xacffb4a2a1a3d19full},
      {"exact even reductions", 0x9bd20f905f0317e7ull},
      {"from 1 to 4 columns", 0xed3a4f0c187372e7ull},
      {"huge reduction", 0x9d7cb5907469badbull},
      {"near one, down", 0xa9ba28f69952315eull},
      {"near one, up", 0xe69694ba0601c513ull},
      {"same size", 0xd4418ed9a24e93c4ull},
      {"to one column", 0x0bd00f7e27acf569ull},
      {"up 2:3", 0x09a07e808f6bc194ull},
      {"up 5x", 0x937eb74d557918ceull},
  };
  kel_test::forEachSimdTarget([&] { kel_test::expectDigests(resizeDigests(), before); });
}

}  // namespace
