// kel-test-labels: simd
// The alignment toolkit's sparse path and block matcher give, on every
// instruction set this machine runs, the very numbers their scalar forms gave
// before any of them had a vector body: digests (FNV-1a) of the distances of
// fixed pseudo-random record pairs, of the pairs that matching keeps from
// fixed lists of every descriptor type (with and without the epipolar gate,
// and serially), of the keypoints and descriptors of a fixed drawn scene, and
// of the block matcher's motion between two crops of it.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "engine/alignkit/block_matcher.h"
#include "engine/alignkit/feature_matcher.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Fnv;

// Records of one type: bodies that are random, or (every other one, when
// `twinOf` is given) a slightly disturbed copy of a record of `twinOf`.
kel_vc_FeatureDescriptor randomRecord(std::mt19937& g, int type) {
  // Zeroing the whole record first means every byte that the chosen type does not fill stays zero,
  // so each run hands the distance functions and the lists the same bytes.
  kel_vc_FeatureDescriptor r;
  memset(&r, 0, sizeof(r));
  // Positions fall in 0 to 639.99 across and 0 to 479.99 down, in steps of 0.01: g() % 64000 gives
  // 0 to 63999, which is then divided by 100.
  r.x = (float)(g() % 64000) / 100.0f;
  r.y = (float)(g() % 48000) / 100.0f;
  switch (type) {
    case 1:
      // Type 1 holds 43 floats in -0.2 to 0.2: the draw is 0 to 4000, minus 2000, over 10000.
      for (int k = 0; k < 43; ++k) reinterpret_cast<float*>(r.body)[k] = (float)((int)(g() % 4001) - 2000) / 10000.0f;
      break;
    case 2:
      // Type 2 holds 43 int16 values in -2000 to 2000.
      for (int k = 0; k < 43; ++k) reinterpret_cast<int16_t*>(r.body)[k] = (int16_t)((int)(g() % 4001) - 2000);
      break;
    case 3:
      // Type 3 holds 64 random bytes, the body that the Hamming distance reads.
      for (int k = 0; k < 64; ++k) r.body[k] = (uint8_t)g();
      break;
    default:
      // Type 0, the default, holds 128 floats in 0 to 255.99.
      for (int k = 0; k < 128; ++k) reinterpret_cast<float*>(r.body)[k] = (float)(g() % 25600) / 100.0f;
      break;
  }
  return r;
}

// A twin moves 2.5 across and 1.5 up, and twelve of its body entries are nudged, so its distance
// to the original stays small but not zero.
void disturb(std::mt19937& g, kel_vc_FeatureDescriptor* r, int type) {
  r->x += 2.5f;
  r->y -= 1.5f;
  for (int n = 0; n < 12; ++n) {
    const int k = (int)(g() % 43);
    switch (type) {
      // Each nudge is at most 0.01 here, at most 100 for type 2, one flipped bit for type 3, and
      // at most 10.0 for type 0.
      case 1: reinterpret_cast<float*>(r->body)[k] += (float)((int)(g() % 201) - 100) / 10000.0f; break;
      case 2: reinterpret_cast<int16_t*>(r->body)[k] += (int16_t)((int)(g() % 201) - 100); break;
      case 3: r->body[g() % 64] ^= (uint8_t)(1u << (g() % 8)); break;
      default: reinterpret_cast<float*>(r->body)[g() % 128] += (float)((int)(g() % 201) - 100) / 10.0f; break;
    }
  }
}

// Each of the five distance functions gets 400 pairs drawn from one generator, so the order of the
// draws below fixes every later value and every digest built from them.
uint64_t distanceDigest() {
  std::mt19937 g(101);
  Fnv f;
  const kel_vc_DescriptorDistance fns[5] = {kel_vc_Descriptor_distanceL1Float128, kel_vc_Descriptor_distanceL1Float,
                                            kel_vc_Descriptor_distanceL1Int16, kel_vc_Descriptor_distanceHamming,
                                            kel_vc_Descriptor_distanceCosine};
  // The fifth function, the cosine distance, reads type 1's float bodies.
  const int types[5] = {0, 1, 2, 3, 1};
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 400; ++i) {
      const kel_vc_FeatureDescriptor a = randomRecord(g, types[k]);
      // Every third pair (i = 0, 3, 6, ...) is two unrelated records, and the rest are a record
      // and its disturbed twin.
      kel_vc_FeatureDescriptor b = i % 3 == 0 ? randomRecord(g, types[k]) : a;
      if (i % 3 != 0) disturb(g, &b, types[k]);
      // A pair with i = 0, 4, 8, ... gets bound 0, so i = 0 is an unrelated pair with bound 0 and
      // i = 4 a twin with bound 0; the others draw a bound below 300.
      const int32_t bound = i % 4 == 0 ? 0 : (int32_t)(g() % 300);
      const int32_t d = fns[k](&a, &b, bound);
      f.add(&d, sizeof d);
    }
  return f.h;
}

// Owns one matcher, a query list of 150 random records, a target list of 171 records, and the
// output array that each match call fills.
struct Lists {
  kel_com_MemCtx ctx;
  kel_vc_FeatureMatcher m;
  kel_vc_DescriptorList q, t;
  kel_com_Array out;
  explicit Lists(int type) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_vc_FeatureMatcher_init(&m, &ctx);
    kel_vc_DescriptorList_init(&q, &ctx);
    kel_vc_DescriptorList_init(&t, &ctx);
    kel_vc_DescriptorList_setType(&q, type);
    kel_vc_DescriptorList_setType(&t, type);
    kel_com_Array_init(&out, &ctx, sizeof(kel_vc_FeatureMatch));
    // The seed 7 + type gives each descriptor type lists of its own.
    std::mt19937 g(7 + type);
    std::vector<kel_vc_FeatureDescriptor> qs;
    for (int i = 0; i < 150; ++i) qs.push_back(randomRecord(g, type));
    for (const auto& r : qs) kel_com_Array_pushBack(&q.records, &r);
    for (int j = 0; j < 171; ++j) {
      // Even j takes a disturbed copy of query (j * 13) % 150, so j = 0 gives query 0, j = 2 query
      // 26 and j = 12 query 6; odd j is unrelated, which makes 86 twins in all.
      kel_vc_FeatureDescriptor r = j % 2 == 0 ? qs[(j * 13) % qs.size()] : randomRecord(g, type);
      if (j % 2 == 0) disturb(g, &r, type);
      kel_com_Array_pushBack(&t.records, &r);
    }
  }
  ~Lists() {
    kel_com_Array_destroy(&out);
    kel_vc_DescriptorList_destroy(&q);
    kel_vc_DescriptorList_destroy(&t);
    kel_vc_FeatureMatcher_destroy(&m);
  }
  // The count is hashed before the matches, so results of different lengths can't run together,
  // and clearing leaves the array empty for the next call.
  void addOut(Fnv* f) {
    const int32_t n = out.size;
    f->add(&n, sizeof n);
    f->add(out.items, (size_t)out.size * sizeof(kel_vc_FeatureMatch));
    kel_com_Array_clear(&out);
  }
};

uint64_t matchDigest(int type) {
  Lists l(type);
  Fnv f;
  // A fixed 3x3 matrix for the epipolar gate; only its staying fixed matters to the digest.
  const double F[9] = {0, -0.001, 0.3, 0.001, 0, -0.5, -0.3, 0.5, 0.01};
  // Thresholds: the default, and one that leaves some queries without a
  // candidate (type by type, about the disturbed twins' distances).
  const int32_t tight[4] = {20000, 900000, 2000, 60};
  // Two rounds of three calls (threshold 0, then the tight one) hash six results in a fixed order.
  for (const int32_t th : {0, tight[type]}) {
    EXPECT_EQ(KEL_COM_OK, kel_vc_FeatureMatcher_match(&l.m, &l.out, &l.q, &l.t, nullptr, th));
    // With the default threshold most of the 86 twins should be found.
    if (th == 0) { EXPECT_GT(l.out.size, 40) << type; }  // the twins are found
    l.addOut(&f);
    EXPECT_EQ(KEL_COM_OK, kel_vc_FeatureMatcher_matchEpipolar(&l.m, &l.out, &l.q, &l.t, nullptr, th, F));
    l.addOut(&f);
    // The serial form is given 0x40000 in place of a threshold of 0.
    EXPECT_EQ(KEL_COM_OK, kel_vc_FeatureMatcher_matchSerial(&l.m, &l.out, &l.q, &l.t, nullptr, th > 0 ? th : 0x40000));
    l.addOut(&f);
  }
  // Type 1 also hashes a seventh result, matched with the cosine distance at threshold 300000.
  if (type == 1) {
    EXPECT_EQ(KEL_COM_OK,
              kel_vc_FeatureMatcher_match(&l.m, &l.out, &l.q, &l.t, kel_vc_Descriptor_distanceCosine, 300000));
    l.addOut(&f);
  }
  return f.h;
}

// A grey scene drawn in integers: discs and boxes of random grey on a ramp,
// then two passes of a 3x3 box sum, so that it has corners and blobs at
// several sizes.
std::vector<uint8_t> scene(int w, int h, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<int> v((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[(size_t)y * w + x] = 60 + (x * 40) / w + (y * 30) / h;
  // A 200 x 150 scene gets 42 shapes and a 360 x 220 one 113, each with radius 2 to 15 and a grey
  // of 0 to 255.
  for (int s = 0; s < w * h / 700; ++s) {
    const int cx = (int)(g() % w), cy = (int)(g() % h), r = 2 + (int)(g() % 14), c = (int)(g() % 256);
    const bool disc = g() % 2 == 0;
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if (x >= 0 && y >= 0 && x < w && y < h && (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r))
          v[(size_t)y * w + x] = c;
  }
  for (int pass = 0; pass < 2; ++pass) {
    // The copy keeps the border rows and columns as they were, and each pass reads only the
    // previous pass's values.
    std::vector<int> o(v);
    for (int y = 1; y + 1 < h; ++y)
      for (int x = 1; x + 1 < w; ++x) {
        int s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) s += v[(size_t)(y + dy) * w + x + dx];
        // The mean of nine values in 0 to 255 stays in that range, so the cast to uint8_t below
        // can't wrap.
        o[(size_t)y * w + x] = s / 9;
      }
    v.swap(o);
  }
  std::vector<uint8_t> b(v.size());
  for (size_t i = 0; i < v.size(); ++i) b[i] = (uint8_t)v[i];
  return b;
}

// Row y of the crop comes from row y0 + y at column x0, so the caller must keep the crop inside
// the picture: here 320 + 27 = 347 <= 360 and 180 + 21 = 201 <= 220.
void copyCrop(kel_com_Image* img, const std::vector<uint8_t>& pic, int picW, int x0, int y0) {
  for (int y = 0; y < img->height; ++y)
    memcpy(img->plane[0] + (size_t)y * img->stride[0], pic.data() + (size_t)(y + y0) * picW + x0, img->width);
}

// Extracts from the whole 200 x 150 scene and hashes the record count and then every record's
// bytes.
uint64_t extractDigest(int type) {
  const int w = 200, h = 150;
  const std::vector<uint8_t> pic = scene(w, h, 3);
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_Image img;
  kel_com_Image_init(&img, &ctx);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, w, h, nullptr, KEL_COM_PF_UINT8));
  copyCrop(&img, pic, w, 0, 0);
  kel_vc_FeatureMatcher m;
  kel_vc_FeatureMatcher_init(&m, &ctx);
  kel_vc_DescriptorList list;
  kel_vc_DescriptorList_init(&list, &ctx);
  kel_vc_DescriptorList_setType(&list, type);
  kel_vc_FeatureMatcher_extract(&m, &list, &img);
  Fnv f;
  const int32_t n = list.records.size;
  f.add(&n, sizeof n);
  f.add(list.records.items, (size_t)n * sizeof(kel_vc_FeatureDescriptor));
  EXPECT_GT(n, 20) << type;
  kel_vc_DescriptorList_destroy(&list);
  kel_vc_FeatureMatcher_destroy(&m);
  kel_com_Image_destroy(&img);
  return f.h;
}

uint64_t blockMatcherDigest() {
  const std::vector<uint8_t> pic = scene(360, 220, 11);
  kel_vc_BlockMatcher m;
  kel_vc_BlockMatcher_init(&m, nullptr);
  m.minReduction = 1;
  kel_vc_BlockMatcher_setFrameSize(&m, 320, 320, 180);
  kel_vc_BlockMatcher_planLevels(&m, 40, 160, 40, 3, 25);
  Fnv f;
  EXPECT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_setup(&m));
  const int offsets[4][2] = {{20, 20}, {23, 18}, {27, 15}, {26, 21}};
  // The four crops are hashed in order, each with its status and the bytes of the whole result.
  for (const auto& o : offsets) {
    kel_com_Image_create(&m.current[0], 320, 180, nullptr, KEL_COM_PF_UINT8);
    copyCrop(&m.current[0], pic, 360, o[0], o[1]);
    const kel_com_Status st = kel_vc_BlockMatcher_estimate(&m, nullptr, nullptr);
    f.add(&st, sizeof st);
    f.add(&m.result, sizeof m.result);
  }
  kel_vc_BlockMatcher_teardown(&m);
  return f.h;
}

// Keys are sorted by std::map, so the digests compare key by key and not in the order they are
// computed.
std::map<std::string, uint64_t> digests() {
  std::map<std::string, uint64_t> d;
  d["distances"] = distanceDigest();
  for (int t = 0; t < 4; ++t) d["match " + std::to_string(t)] = matchDigest(t);
  for (int t = 0; t < 4; ++t) d["extract " + std::to_string(t)] = extractDigest(t);
  d["block matcher"] = blockMatcherDigest();
  return d;
}

// Any change to a seed, a count or the order of the draws above changes the matching digest, so
// these values hold only for the inputs as they stand.
const std::map<std::string, uint64_t> kBefore = {
    {"block matcher", 0xa75a1267b53f396aull}, {"distances", 0x5491319dffff7ff8ull},
    {"extract 0", 0x76f49382f3385ad5ull},     {"extract 1", 0xad60979004db846cull},
    {"extract 2", 0x46c031585f5474b9ull},     {"extract 3", 0x6d3d349341c73243ull},
    {"match 0", 0xe8a2e38c355ff4c3ull},       {"match 1", 0x9eb797fefee6204eull},
    {"match 2", 0xfe3d211de60938a6ull},       {"match 3", 0x83e62c035ca1ce93ull},
};

// The fixture is parameterised by instruction set, so the test below runs once for each set this
// machine runs.
class AlignkitGolden : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(AlignkitGolden);

// Every digest is computed again under each target and must equal the scalar one.
TEST_P(AlignkitGolden, SameNumbersAsTheScalarFormsGave) {
  kel_test::expectDigests(digests(), kBefore);
}

}  // namespace
