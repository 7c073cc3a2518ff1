// kel-test-labels: simd
// Self-guided smoothing gives, on every instruction set this machine runs,
// the bytes its scalar stages gave before they had vector bodies: digests of
// the status and every output byte over a table of sizes (odd widths, sizes
// at the radius, images taller than the 256-row rings), windows, strengths
// (0 included, where flat windows divide 0 by 0) and noise maps, for the
// coefficient engine, the direct output, and the three drivers (in place and
// into another plane). Sources and planes sit at odd addresses, rows exactly
// their width apart. A case without its recorded digest prints its line.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/self_guided.h"
#include "common/image/image.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedPlane;

// Noise over a ramp with a step, and a flat block, so that windows of zero
// variance, textured windows and edges all occur.
void scene(GuardedPlane& p, uint32_t seed) {
  // Seeding from the size keeps each scene repeatable while giving every size different noise, for
  // example 17x9 gets seed 17 * 31 + 9 = 536 from the engine test.
  std::mt19937 rng(seed);
  // Width and height come from the plane's image, so the one generator serves every size in the
  // table.
  const int32_t w = p.img.width, h = p.img.height;
  // Every pixel of the plane is written, so no byte of the source depends on how the guarded plane
  // was first filled.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Ramp plus step plus noise: rng() % 29 - 14 spans -14 to 14. At w = 17, x = 10, y = 3 the
      // base is 40 + 20 + 3 + 90 = 153, since 10 > 17 / 2 = 8.
      int v = 40 + 2 * x + y + (x > w / 2 ? 90 : 0) + static_cast<int>(rng() % 29) - 14;
      // The top-left third is a constant 77, which gives windows of zero variance. At 5x5 the
      // block is only the pixel (0, 0), because 5 / 3 = 1.
      if (x < w / 3 && y < h / 3) v = 77;
      // Pixels on the diagonals where (x + y) % 11 == 0 become random bytes, even inside the flat
      // block. For example, (0, 0) is always replaced, so isolated outliers appear everywhere.
      if ((x + y) % 11 == 0) v = static_cast<int>(rng() & 0xFF);
      // The value is clamped to 0..255 before narrowing, so the ramp's overflow saturates instead
      // of wrapping. The row is found through the stride, not the width.
      p.img.plane[0][static_cast<size_t>(y) * p.img.stride[0] + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// This is the noise map the filters take as an optional extra input, drawn from its own seed.
void noise(GuardedPlane& p, uint32_t seed) {
  // The seed is derived from the size by the caller, so the map differs from the scene it
  // accompanies.
  std::mt19937 rng(seed);
  // The map's values lie in 0..47 (rng() % 48), and every pixel is written.
  for (int32_t y = 0; y < p.img.height; ++y)
    for (int32_t x = 0; x < p.img.width; ++x)
      p.img.plane[0][static_cast<size_t>(y) * p.img.stride[0] + x] = static_cast<uint8_t>(rng() % 48);
}

// The fixture's base provides ctx_, which is passed to every image and filter call below.
class SelfGuidedGolden : public kel_test::SimdCtxTest {
 protected:
  // The coefficient image's bytes, row by row.
  static void addImage(kel_test::Fnv& f, const kel_com_Image& img, int32_t bpp) {
    // Only width * bpp bytes of each row are hashed, so padding past the width never enters a
    // digest.
    for (int32_t y = 0; y < img.height; ++y)
      f.add(img.plane[0] + static_cast<size_t>(y) * img.stride[0], static_cast<size_t>(img.width) * bpp);
  }
};
KEL_SIMD_TARGET_SUITE(SelfGuidedGolden);

// The 41x270 case is taller than 256 rows, and windows up to 9 meet images as small as 5x5.
const int32_t kSizes[][2] = {{5, 5}, {8, 6}, {9, 7}, {17, 9}, {33, 12}, {67, 40}, {41, 270}};

TEST_P(SelfGuidedGolden, EngineKeepsItsDigests) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  // A std::map keeps the names sorted, so the digests are gathered in a fixed order. Each named
  // Fnv accumulates across the strength and map loops.
  std::map<std::string, kel_test::Fnv> sums;
  for (const auto& s : kSizes) {
    // Every case below at this size reuses one scene and one noise map.
    const int32_t w = s[0], h = s[1];
    // A fresh source and map are made per size, with seeds from the size: 17x9 gives scene seed
    // 536 and map seed 17 + 63 = 80.
    GuardedPlane src(w, h), map(w, h);
    scene(src, static_cast<uint32_t>(w * 31 + h));
    noise(map, static_cast<uint32_t>(w + 7 * h));
    // There are 4 windows × 3 strengths × 2 map settings, so 24 runs feed the two named digests of
    // each window.
    for (int window : {3, 4, 5, 9})
      for (float strength : {0.0f, 2.5f, 9.0f})
        for (bool withMap : {false, true}) {
          // These are per-run digests, whose final values are folded into the named sums below.
          kel_test::Fnv coef, direct;
          kel_com_Image c;
          // The image is bound to the context before creation, and the create is asserted, so a
          // failed allocation stops the run instead of hashing garbage.
          kel_com_Image_init(&c, &ctx_);
          // The pixel format gives two bytes per pixel, which is why addImage is called with bpp
          // 2.
          ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&c, w, h, nullptr, KEL_COM_PF_UINT88));
          // The whole plane, stride times height, is preset to 0x3C, so any byte the engine leaves
          // unwritten has a fixed value and the digest stays deterministic.
          memset(c.plane[0], 0x3C, static_cast<size_t>(c.stride[0]) * h);
          // The status is hashed whatever it is, so a case that fails is pinned by its code as
          // much as one that succeeds.
          kel_com_Status st = kel_com_SelfGuided_computeCoefficients(nullptr, nullptr, &ctx_, &c, &src.img, window,
                                                                       withMap ? &map.img : nullptr, strength);
          coef.add(&st, sizeof st);
          // The coefficient bytes are hashed right after the status, so the status and the image
          // of one run form one value.
          addImage(coef, c, 2);
          // The coefficient image is freed inside the loop, since each run creates its own.
          kel_com_Image_destroy(&c);
          // The output is given 0x3C, the byte the coefficient plane is preset to, so unwritten
          // pixels hash the same on every target.
          GuardedPlane out(w, h, 0x3C);
          // The direct path uses the same source, window, map and strength as the engine run just
          // before it.
          st = kel_com_SelfGuided_filterDirect(nullptr, nullptr, &ctx_, &out.img, &src.img, window,
                                               withMap ? &map.img : nullptr, strength);
          direct.add(&st, sizeof st);
          const std::vector<uint8_t> bytes = out.bytes();
          direct.add(bytes.data(), bytes.size());
          // One digest per size and window for each output, over strengths
          // and maps in order.
          const std::string tail = " " + std::to_string(w) + "x" + std::to_string(h) + " w" + std::to_string(window);
          // The recorded table requires windows 4 and 5 to give identical digests at every size,
          // both for coefficients and for direct output.
          sums["coef" + tail].add(&coef.h, sizeof coef.h);
          sums["direct" + tail].add(&direct.h, sizeof direct.h);
        }
  }
  // The accumulators are flattened to name and final hash, the form expectDigests compares
  // against.
  std::map<std::string, uint64_t> got;
  for (const auto& e : sums) got[e.first] = e.second.h;
  // The sorted map lines up with the table's order, where "coef 17x9" sorts before "coef 5x5"
  // because the comparison is by character.
  kel_test::expectDigests(got, {
                                  {"coef 17x9 w3", 0x29a5ae03577b0fdeull},
                                  {"coef 17x9 w4", 0x42a8358c90f5ebabull},
                                  {"coef 17x9 w5", 0x42a8358c90f5ebabull},
                                  {"coef 17x9 w9", 0x0cc7583f73932b99ull},
                                  {"coef 33x12 w3", 0xd621577a78961bceull},
                                  {"coef 33x12 w4", 0xd9285d10ea30ebeeull},
                                  {"coef 33x12 w5", 0xd9285d10ea30ebeeull},
                                  {"coef 33x12 w9", 0xf9790d60bc2be486ull},
                                  {"coef 41x270 w3", 0x009dfa529239f0a6ull},
                                  {"coef 41x270 w4", 0x46e478e34d8f3740ull},
                                  {"coef 41x270 w5", 0x46e478e34d8f3740ull},
                                  {"coef 41x270 w9", 0x1cba4c80b93dee49ull},
                                  {"coef 5x5 w3", 0x7bd1e5afb4b3a939ull},
                                  {"coef 5x5 w4", 0x47f2bddefd5ee018ull},
                                  {"coef 5x5 w5", 0x47f2bddefd5ee018ull},
                                  {"coef 5x5 w9", 0x588d418a96ddf339ull},
                                  {"coef 67x40 w3", 0x5beb0c9192d2be2eull},
                                  {"coef 67x40 w4", 0x76272c581fbe3d4dull},
                                  {"coef 67x40 w5", 0x76272c581fbe3d4dull},
                                  {"coef 67x40 w9", 0xf83547335fff2664ull},
                                  {"coef 8x6 w3", 0xe60d607c829b37d9ull},
                                  {"coef 8x6 w4", 0x6b86cb1a2e03a27cull},
                                  {"coef 8x6 w5", 0x6b86cb1a2e03a27cull},
                                  {"coef 8x6 w9", 0x9afc7a130c463ec9ull},
                                  {"coef 9x7 w3", 0xc3f21bdd928066deull},
                                  {"coef 9x7 w4", 0xba1e349979456142ull},
                                  {"coef 9x7 w5", 0xba1e349979456142ull},
                                  {"coef 9x7 w9", 0x392e3435ff087c7aull},
                                  {"direct 17x9 w3", 0xf24ae37b2888fa85ull},
                                  {"direct 17x9 w4", 0x34958a0e54244aefull},
                                  {"direct 17x9 w5", 0x34958a0e54244aefull},
                                  {"direct 17x9 w9", 0x3f4b45f4d2bdec17ull},
                                  {"direct 33x12 w3", 0x557b8429552e7226ull},
                                  {"direct 33x12 w4", 0xf7a4643532e5cf89ull},
                                  {"direct 33x12 w5", 0xf7a4643532e5cf89ull},
                                  {"direct 33x12 w9", 0x10fb0bee9f5122a1ull},
                                  {"direct 41x270 w3", 0x581b86577408db8full},
                                  {"direct 41x270 w4", 0x25812283a9bef069ull},
                                  {"direct 41x270 w5", 0x25812283a9bef069ull},
                                  {"direct 41x270 w9", 0xb02a735461ed0542ull},
                                  {"direct 5x5 w3", 0x9c65ae39d208f8a3ull},
                                  {"direct 5x5 w4", 0xec143c136593183eull},
                                  {"direct 5x5 w5", 0xec143c136593183eull},
                                  {"direct 5x5 w9", 0x5f275eab7949f7adull},
                                  {"direct 67x40 w3", 0x7d59f6a73d43eecdull},
                                  {"direct 67x40 w4", 0x88a7039def815f5dull},
                                  {"direct 67x40 w5", 0x88a7039def815f5dull},
                                  {"direct 67x40 w9", 0x143fed5e200eda8eull},
                                  {"direct 8x6 w3", 0x9c7c88dc8f5ee62full},
                                  {"direct 8x6 w4", 0x0fd89ec5dda7518aull},
                                  {"direct 8x6 w5", 0x0fd89ec5dda7518aull},
                                  {"direct 8x6 w9", 0xcce40b683e82acc8ull},
                                  {"direct 9x7 w3", 0x61f2d844e689814full},
                                  {"direct 9x7 w4", 0xeec5a896ff27986eull},
                                  {"direct 9x7 w5", 0xeec5a896ff27986eull},
                                  {"direct 9x7 w9", 0xe0fa456c5a90858cull},
                              });
}

TEST_P(SelfGuidedGolden, DriversKeepTheirDigests) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  std::map<std::string, kel_test::Fnv> sums;
  for (const auto& s : kSizes) {
    const int32_t w = s[0], h = s[1];
    // A single noise map per size is shared by every blend run, from its own seed 3 * w + h.
    GuardedPlane map(w, h);
    noise(map, static_cast<uint32_t>(3 * w + h));
    // With 2 windows and in place or not, each named digest collects the out-of-place runs first.
    for (int window : {3, 5})
      for (bool inPlace : {false, true}) {
        const std::string tail = " " + std::to_string(w) + "x" + std::to_string(h) + " w" + std::to_string(window);
        // Each driver on a fresh source, into a fresh plane or onto it.
        auto run = [&](const std::string& name, auto&& call) {
          // The source is rebuilt for every run, so an in-place run never starts from an earlier
          // run's output. The window is part of the scene seed, so w3 and w5 smooth different
          // scenes.
          GuardedPlane src(w, h), dst(w, h, 0x3C);
          scene(src, static_cast<uint32_t>(w * 17 + h + window));
          // In place, the driver writes over the very plane it reads, and dst is left unused.
          kel_com_Image* out = inPlace ? &src.img : &dst.img;
          const kel_com_Status st = call(out, &src.img);
          kel_test::Fnv f;
          f.add(&st, sizeof st);
          // The plane that received the output is the one hashed, so both modes digest a result
          // and not an untouched plane.
          const std::vector<uint8_t> bytes = inPlace ? src.bytes() : dst.bytes();
          f.add(bytes.data(), bytes.size());
          sums[name + tail].add(&f.h, sizeof f.h);  // out of place, then in place
        };
        // The plain driver runs at strength 6.
        run("filter", [&](kel_com_Image* d, kel_com_Image* src) {
          return kel_com_SelfGuided_filter(nullptr, nullptr, &ctx_, d, src, window, 6.0f);
        });
        // All three scales fold into the one "scaled" digest for this size and window, in the
        // order 1, 2, 3.
        for (float scale : {1.0f, 2.0f, 3.0f})
          run("scaled", [&](kel_com_Image* d, kel_com_Image* src) {
            return kel_com_SelfGuided_filterScaled(nullptr, nullptr, &ctx_, d, src, window, 6.0f, scale);
          });
        // Three keep values × with and without the map give six runs per mode in the "blend"
        // digest, with the two other numbers fixed at 1.5 and 1.
        for (float keep : {0.0f, 0.3f, 1.0f})
          for (bool withMap : {false, true})
            run("blend",
                [&](kel_com_Image* d, kel_com_Image* src) {
                  return kel_com_SelfGuided_filterScaledBlend(nullptr, nullptr, &ctx_, d, src, window,
                                                              withMap ? &map.img : nullptr, 1.5f, 1.0f, keep);
                });
      }
  }
  std::map<std::string, uint64_t> got;
  for (const auto& e : sums) got[e.first] = e.second.h;
  // Keys here hold only the windows 3 and 5 the loop uses, so every recorded name is produced.
  kel_test::expectDigests(got, {
                                  {"blend 17x9 w3", 0x77a9e10ebcf5defaull},
                                  {"blend 17x9 w5", 0x9659ef36cc86bc5aull},
                                  {"blend 33x12 w3", 0x82438cc19e379d1full},
                                  {"blend 33x12 w5", 0xcd8df646ae8f6009ull},
                                  {"blend 41x270 w3", 0xf49d55d3d94d5c86ull},
                                  {"blend 41x270 w5", 0xb4f171924fd61a47ull},
                                  {"blend 5x5 w3", 0x60e200b1e19d769eull},
                                  {"blend 5x5 w5", 0x46b38cbc3cc7cc27ull},
                                  {"blend 67x40 w3", 0x8577ac31f998b124ull},
                                  {"blend 67x40 w5", 0x2b2eaab738b7356bull},
                                  {"blend 8x6 w3", 0xa5df02e9912c6c81ull},
                                  {"blend 8x6 w5", 0x64dbafdae1f32e16ull},
                                  {"blend 9x7 w3", 0x1cc4b3804aba3ac8ull},
                                  {"blend 9x7 w5", 0x166634eddb58e7b4ull},
                                  {"filter 17x9 w3", 0x662d7a610ece4470ull},
                                  {"filter 17x9 w5", 0x46373b976cfacc06ull},
                                  {"filter 33x12 w3", 0xfeb4dc5073e0c641ull},
                                  {"filter 33x12 w5", 0xbe1839045140f334ull},
                                  {"filter 41x270 w3", 0x1029be6d1f8122a5ull},
                                  {"filter 41x270 w5", 0x19fb22311351c7f6ull},
                                  {"filter 5x5 w3", 0x9fdc208300c409b9ull},
                                  {"filter 5x5 w5", 0xd145ae2cac95ba28ull},
                                  {"filter 67x40 w3", 0xc978c7bd845eb7a8ull},
                                  {"filter 67x40 w5", 0x5936a63c2417dbcbull},
                                  {"filter 8x6 w3", 0xac315c7dbc46fad1ull},
                                  {"filter 8x6 w5", 0x6f34759ddd9ac222ull},
                                  {"filter 9x7 w3", 0xae43734fc9aa7586ull},
                                  {"filter 9x7 w5", 0xe983b13004f340d3ull},
                                  {"scaled 17x9 w3", 0x087ac2dcd5f453fdull},
                                  {"scaled 17x9 w5", 0x55c0c4ada26ade8aull},
                                  {"scaled 33x12 w3", 0xf30d3614d711bed6ull},
                                  {"scaled 33x12 w5", 0x3231d1ae6fba2a39ull},
                                  {"scaled 41x270 w3", 0x3b92da85f9a1ff00ull},
                                  {"scaled 41x270 w5", 0xa52a1a63288fef69ull},
                                  {"scaled 5x5 w3", 0x109a4b7f93d192b4ull},
                                  {"scaled 5x5 w5", 0xb1078fdaae4b08d0ull},
                                  {"scaled 67x40 w3", 0xf2218fb6b368c359ull},
                                  {"scaled 67x40 w5", 0x779345cb4baccd2full},
                                  {"scaled 8x6 w3", 0x64e24b981608918eull},
                                  {"scaled 8x6 w5", 0xa272cfd3d6424410ull},
                                  {"scaled 9x7 w3", 0x13648dadddd88752ull},
                                  {"scaled 9x7 w5", 0x4a512b09d0663015ull},
                              });
}

}  // namespace
