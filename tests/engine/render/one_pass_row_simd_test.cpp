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

// A row of n bytes ending where a page that cannot be read begins: a vector
// that reads a byte past the row faults.
class PageEndRow {
 public:
  static constexpr size_t kMax = 1 << 16;
  PageEndRow() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    bytes_ = (kMax + page_ - 1) / page_ * page_;
    void* m = mmap(nullptr, bytes_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    if (base_ != nullptr) mprotect(base_ + bytes_, page_, PROT_NONE);
  }
  ~PageEndRow() {
    if (base_ != nullptr) munmap(base_, bytes_ + page_);
  }
  PageEndRow(const PageEndRow&) = delete;
  PageEndRow& operator=(const PageEndRow&) = delete;
  bool ok() const { return base_ != nullptr; }
  uint8_t* row(size_t n) { return base_ + bytes_ - n; }

 private:
  size_t page_ = 0, bytes_ = 0;
  uint8_t* base_ = nullptr;
};

class OnePassRowSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(OnePassRowSimd);

// The most 32-bit lanes of any target.
constexpr int32_t kMaxLanes = 16;

// Source widths for a destination width: general reductions and
// enlargements, near 1, a reduction by 3.5 (wide rows blended in more than
// one stretch), a huge reduction and rows of 1 to 5 samples. And reductions
// by a little over 4 up to 5: the last column samples source column S - 3,
// whose word would end past the row, so a vector that ends there (D a
// multiple of its lanes) reads its words from further left and shifts them.
std::vector<int32_t> sourceWidths(int32_t D) {
  std::vector<int32_t> s;
  for (int32_t v : {(3 * D + 1) / 2, (2 * D + 2) / 3, D + 1, D, D - 1, 37 * D + 5, 1, 2, 3, 4, 5, 2 * D, 7 * D / 2 + 1,
                    4 * D + 1, 9 * D / 2, 5 * D - 3, 5 * D})
    if (v >= 1) s.push_back(v);
  return s;
}

// Vertical fractions: both ends of fy (0 and 127) at both ends of their
// 256-wide bands, one half, and a random one.
std::vector<int32_t> fractions(std::mt19937& g) { return {0, 255, 256, 16384, 32512, 32767, static_cast<int32_t>(g() & 0x7fff)}; }

TEST_P(OnePassRowSimd, VectorColumnsAreTheCColumns) {
  PageEndRow pageEnd;
  ASSERT_TRUE(pageEnd.ok());
  std::mt19937 g(11);
  for (int32_t D : kel_test::simdTestWidths(301)) {
    for (int32_t S : sourceWidths(D)) {
      const int32_t step = static_cast<int32_t>(static_cast<int64_t>(S) * 32768 / D);
      const int32_t start = static_cast<int32_t>(static_cast<int64_t>(S - D) * 32768 / (2 * static_cast<int64_t>(D)));
      // The columns left of the first sample, and the first at or past the last.
      int32_t first = 0, interiorEnd = 0;
      for (int64_t p = start; interiorEnd < D && p < (static_cast<int64_t>(S) - 1) * 32768; ++interiorEnd, p += step)
        if (p < 0) first = interiorEnd + 1;
      for (int32_t f : fractions(g)) {
        for (int kind = 0; kind < 3; ++kind) {
          // Either row at a page's end, the other at an odd address.
          for (int upperAtPageEnd = 0; upperAtPageEnd < 2; ++upperAtPageEnd) {
            SCOPED_TRACE(::testing::Message() << S << " -> " << D << " f " << f << " content " << kind
                                              << (upperAtPageEnd ? " upper" : " lower") << " row at a page end");
            GuardedRows heapRow(1, S), want(1, D), got(1, D);
            uint8_t* U = upperAtPageEnd ? pageEnd.row(static_cast<size_t>(S)) : heapRow.data();
            uint8_t* L = upperAtPageEnd ? heapRow.data() : pageEnd.row(static_cast<size_t>(S));
            contents(U, S, kind, 0, g);
            contents(L, S, kind, 1, g);
            kel_vc_render::onePassRow_C(want.data(), 0, D, U, L, S, start, step, f);
            int32_t p = start;
            for (int32_t j = 0; j < first; ++j) p += step;
            const int32_t done = kel_vc_render::onePassRowVec(got.data(), first, D, U, L, S, &p, step, f >> 8);
            ASSERT_GE(done, first);
            ASSERT_LE(done, interiorEnd);
            // Only the columns it did, each the C loop's byte; the position
            // where the C loop's would be.
            ASSERT_EQ(static_cast<int64_t>(start) + static_cast<int64_t>(done) * step, p);
            for (int32_t j = 0; j < D; ++j)
              ASSERT_EQ(j >= first && j < done ? want.data()[j] : 0xA5, got.data()[j]) << "column " << j << " done " << done;
            ASSERT_TRUE(got.guardIntact());
            // On the widest rows a vector body leaves less than a vector of
            // the columns between the borders.
            if (D == 301 && GetParam() != HWY_SCALAR) {
              EXPECT_LT(interiorEnd - done, kMaxLanes) << "the vector body did " << done - first << " of "
                                                        << interiorEnd - first;
            }
          }
        }
      }
    }
  }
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
