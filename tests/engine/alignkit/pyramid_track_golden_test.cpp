// kel-test-labels: simd
// The aligner's reductions and patch tracking give, on every instruction set
// this machine runs, the very bytes their scalar forms gave before they had
// vector bodies: digests (FNV-1a) of the 2, 3 and 4 reductions and the box
// halving over rectangles of every width class (fewer than eight pixels,
// whole groups, groups and a tail, odd first columns, rows of several of the
// widest vectors), of the patch costs and offset tables of both patch sizes,
// and of whole tracks of a textured picture with and without brightness
// offsets and refinement.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "engine/alignkit/downscale.h"
#include "engine/alignkit/downscale_vec.h"
#include "engine/alignkit/patch_cost_vec.h"
#include "engine/alignkit/patch_tracker.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Fnv;

// A textured picture: noise smoothed by a 5 x 5 box, so that patch costs
// fall toward a true offset, plus a few saturated spots.
std::vector<uint8_t> picture(int w, int h, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> n((size_t)w * h), out((size_t)w * h);
  for (auto& v : n) v = (uint8_t)(g() >> 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
          const int yy = y + j < 0 ? 0 : (y + j >= h ? h - 1 : y + j);
          const int xx = x + i < 0 ? 0 : (x + i >= w ? w - 1 : x + i);
          s += n[(size_t)yy * w + xx];
        }
      out[(size_t)y * w + x] = (uint8_t)(s / 25);
    }
  for (int k = 0; k < 40; ++k) out[g() % out.size()] = (g() & 1) ? 255 : 0;
  return out;
}

kel_com_Image view(std::vector<uint8_t>& px, int w, int h) {
  kel_com_Image img{};
  img.width = w;
  img.height = h;
  img.format = KEL_COM_PF_UINT8;
  img.external = 1;
  img.plane[0] = px.data();
  img.stride[0] = w;
  return img;
}

// Each rectangle of s box-halved into a fresh w x h image, status and bytes hashed.
template <size_t N>
void addHalvings(Fnv& f, const kel_com_Image& s, const kel_com_Rect (&rects)[N], int w, int h) {
  for (const kel_com_Rect& r : rects) {
    std::vector<uint8_t> out((size_t)w * h, 0x33);
    kel_com_Image d = view(out, w, h);
    const kel_com_Status st = kel_vc_GreyImage_halveBoxRect(&d, &s, &r);
    f.add(&st, sizeof st);
    f.add(out.data(), out.size());
  }
}

uint64_t reductionDigest() {
  const int W = 203, H = 61;
  std::mt19937 g(5);
  std::vector<uint8_t> src((size_t)W * H);
  for (auto& v : src) v = (uint8_t)(g() >> 24);
  for (int k = 0; k < 300; ++k) src[g() % src.size()] = 255;
  kel_com_Image s = view(src, W, H);
  Fnv f;
  const kel_com_Rect rects[] = {{0, 0, W, H}, {1, 2, 30, 20}, {5, 0, 150, 41}, {3, 3, 9, 11}, {7, 1, 77, 60}};
  for (const int32_t factor : {2, 3, 4})
    for (const kel_com_Rect& r : rects) {
      std::vector<uint8_t> out((size_t)(W / 2 + 1) * (H / 2 + 1), 0x33);
      kel_com_Image d = view(out, W / 2 + 1, H / 2 + 1);
      const kel_com_Status st = kel_vc_IntDownscale_run(&d, &s, factor, &r, nullptr);
      f.add(&st, sizeof st);
      f.add(out.data(), out.size());
    }
  const kel_com_Rect halves[] = {{0, 0, 100, 29}, {1, 1, 8, 9}, {3, 0, 40, 5}, {0, 4, 7, 29}, {2, 2, 99, 28}};
  addHalvings(f, s, halves, 101, 30);
  return f.h;
}

// Box halvings and 2 reductions of rows several vector steps long: every
// width class of the widest vectors (two steps at once, one step, the
// narrower steps after them, a scalar end), from even and odd first columns,
// of bytes at both extremes as well as between them.
uint64_t wideHalvingDigest() {
  const int W = 781, H = 13;
  std::mt19937 g(29);
  std::vector<uint8_t> src((size_t)W * H);
  for (auto& v : src) v = (uint8_t)(g() >> 24);
  for (size_t i = 0; i < src.size(); i += 1 + g() % 7) src[i] = (g() & 1) ? 255 : 0;
  kel_com_Image s = view(src, W, H);
  Fnv f;
  const kel_com_Rect halves[] = {{0, 0, 390, 6}, {1, 1, 389, 5}, {3, 0, 250, 4}, {0, 2, 200, 6}, {5, 1, 300, 3},
                                 {2, 0, 131, 2}, {0, 3, 264, 5}};
  addHalvings(f, s, halves, 391, 7);
  const kel_com_Rect reductions[] = {{0, 0, W, H}, {3, 1, 700, 12}, {1, 0, 513, 8}};
  for (const kel_com_Rect& r : reductions) {
    std::vector<uint8_t> out((size_t)391 * 7, 0x33);
    kel_com_Image d = view(out, 391, 7);
    const kel_com_Status st = kel_vc_IntDownscale_run(&d, &s, 2, &r, nullptr);
    f.add(&st, sizeof st);
    f.add(out.data(), out.size());
  }
  return f.h;
}

// Every cost and offset entry of windows of the picture against templates
// taken elsewhere in it, both patch sizes and every search radius.
uint64_t costDigest() {
  const int W = 120, H = 90;
  std::vector<uint8_t> pic = picture(W, H, 17);
  std::mt19937 g(23);
  Fnv f;
  for (const int p : {2, 3})
    for (int s = 0; s <= 8; ++s) {
      const int D = s + p, Wn = 2 * D + 1, P = 2 * p + 1, side = 2 * s + 1, Q = (2 * s + 16) & ~15;
      std::vector<uint8_t> win((size_t)Wn * Wn + 15), tpl((size_t)P * P + 15);
      std::vector<uint16_t> integral((size_t)(Wn + 1) * (Wn + 1) + 15, 0);
      std::vector<int16_t> offsets((size_t)side * Q + 15, 0);
      for (int k = 0; k < 4; ++k) {
        const int wx = (int)(g() % (W - Wn)), wy = (int)(g() % (H - Wn));
        const int tx = (int)(g() % (W - P)), ty = (int)(g() % (H - P));
        for (int y = 0; y < Wn; ++y) memcpy(&win[(size_t)y * Wn], &pic[(size_t)(wy + y) * W + wx], Wn);
        for (int y = 0; y < P; ++y) memcpy(&tpl[(size_t)y * P], &pic[(size_t)(ty + y) * W + tx], P);
        int32_t sum = 0;
        for (int i = 0; i < P * P; ++i) sum += tpl[i];
        const int32_t sums[] = {sum, sum + 3000, 0, 65535};
        const int32_t tsum = sums[k];
        for (int y = 0; y < Wn; ++y)
          for (int x = 0; x < Wn; ++x)
            integral[(y + 1) * (Wn + 1) + x + 1] =
                (uint16_t)(integral[(y + 1) * (Wn + 1) + x] + win[y * Wn + x] + integral[y * (Wn + 1) + x + 1] -
                           integral[y * (Wn + 1) + x]);
        (p == 2 ? kel_vc_PatchTracker_offsets5 : kel_vc_PatchTracker_offsets7)(offsets.data(), tsum, integral.data(),
                                                                             Wn, side);
        kel_vc_PatchSearch st{};
        st.templateSum = tsum;
        st.searchRadius = s;
        st.searchSide = side;
        st.windowSize = Wn;
        st.D = D;
        for (int dy = -s; dy <= s; ++dy) {
          f.add(&offsets[(size_t)(dy + s) * Q], sizeof(int16_t) * side);
          for (int dx = -s; dx <= s; ++dx) {
            st.dx = dx;
            st.dy = dy;
            const int16_t* o = k == 2 ? nullptr : &offsets[(size_t)(dy + s) * Q + dx + s];
            const int32_t c = (p == 2 ? kel_vc_PatchTracker_cost5 : kel_vc_PatchTracker_cost7)(win.data(), tpl.data(),
                                                                                              o, &st);
            f.add(&c, sizeof c);
          }
        }
      }
    }
  return f.h;
}

// Whole tracks: templates of one picture followed into a copy moved by a
// few pixels and brightened, from predictions off by up to the radius.
uint64_t trackDigest(int plainSad, int subpixel) {
  const int W = 160, H = 120;
  std::vector<uint8_t> a = picture(W + 8, H + 8, 29), b((size_t)W * H), ta((size_t)W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      ta[(size_t)y * W + x] = a[(size_t)(y + 4) * (W + 8) + x + 4];
      const int v = a[(size_t)(y + 2) * (W + 8) + x + 7] + 9;
      b[(size_t)y * W + x] = (uint8_t)(v > 255 ? 255 : v);
    }
  kel_com_Image ia = view(ta, W, H), ib = view(b, W, H);
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::mt19937 g(31);
  Fnv f;
  for (const int p : {2, 3})
    for (const int s : {0, 1, 3, 5, 8}) {
      kel_vc_AlignerSettings set{};
      set.searchRadius = s;
      set.patchRadius = p;
      set.subpixel = subpixel;
      set.plainSad = plainSad;
      kel_vc_PatchTemplate t;
      kel_vc_PatchTracker tr;
      kel_vc_PatchTemplate_init(&t, &ctx);
      kel_vc_PatchTracker_init(&tr, &ctx);
      EXPECT_EQ(KEL_COM_OK, kel_vc_PatchTemplate_setup(&t, &set));
      EXPECT_EQ(KEL_COM_OK, kel_vc_PatchTracker_setup(&tr, &set));
      kel_vc_PatchTracker_bindImage(&tr, &ib);
      for (int k = 0; k < 40; ++k) {
        kel_vc_Feature item{};
        const int x = 12 + (int)(g() % (W - 24)), y = 12 + (int)(g() % (H - 24));
        item.x = x << 15;
        item.y = y << 15;
        kel_vc_PatchTemplate_extract(&t, &ia, &item);
        const int jx = s > 0 ? (int)(g() % (2 * s + 1)) - s : 0, jy = s > 0 ? (int)(g() % (2 * s + 1)) - s : 0;
        item.reserved0[0] = (x - 3 + jx) << 15;
        item.reserved0[1] = (y + 2 + jy) << 15;
        const kel_com_Status st = kel_vc_PatchTracker_track(&tr, &t, &item);
        f.add(&st, sizeof st);
        f.add(item.reserved0, sizeof item.reserved0);
        f.add(item.reserved1, sizeof item.reserved1);
      }
      kel_vc_PatchTemplate_destroy(&t);
      kel_vc_PatchTracker_destroy(&tr);
    }
  kel_com_MemCtx_destroy(&ctx);
  return f.h;
}

std::map<std::string, uint64_t> digests() {
  std::map<std::string, uint64_t> d;
  d["reductions"] = reductionDigest();
  d["wide halvings"] = wideHalvingDigest();
  d["costs"] = costDigest();
  for (int plain = 0; plain < 2; ++plain)
    for (int sub = 0; sub < 2; ++sub)
      d["track " + std::to_string(plain) + std::to_string(sub)] = trackDigest(plain, sub);
  return d;
}

const std::map<std::string, uint64_t> kBefore = {
    {"costs", 0xf7d992d5e0e407a1ull},    {"reductions", 0xdcc2b6eeeaecb870ull}, {"track 00", 0x466e053777002fd3ull},
    {"track 01", 0x7fad7212dfa6c458ull}, {"track 10", 0x04e42846fb8285d4ull},   {"track 11", 0x961aece9d478c2c6ull},
    {"wide halvings", 0x40487c80cdd4e1c7ull},
};

class PyramidTrackGolden : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(PyramidTrackGolden);

TEST_P(PyramidTrackGolden, SameBytesAsTheScalarFormsGave) {
  ASSERT_EQ(GetParam(), kel_vc_downscale::downscaleSimdTarget());
  ASSERT_EQ(GetParam(), kel_vc_patch::patchCostSimdTarget());
  kel_test::expectDigests(digests(), kBefore);
}

}  // namespace
