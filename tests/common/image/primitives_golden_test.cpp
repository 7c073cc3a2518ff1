// kel-test-labels: simd
// The whole-image primitives (bilinear enlargement of UINT8 and UINT16 rows,
// the numeric fills, pixel-wise and scalar-operand arithmetic, bit shifts and
// the blends) give, on every instruction set this machine runs, the bytes
// their scalar forms gave before they had vector bodies: digests of the
// status and of every byte of the destination's frame (so a write past the
// view shows too), over views of pseudo-random frames (Mersenne Twister,
// seeded per case) at odd widths, taken from those forms. A case prints its
// digest when it fails.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/image/arith.h"
#include "common/image/arith_scalar.h"
#include "common/image/bitshift.h"
#include "common/image/blend.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"
#include "common/image/pixel_format.h"
#include "common/image/resize.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

// Widths from 1 to 67: 1 and 3 are short, 8 is a whole block of eight, and 17, 31, 33 and 67 lie
// one or two past or short of a multiple, so each primitive runs its vector body, its tail or
// both. Every run walks this list in order, so adding or reordering a width changes the random
// draws, and so the digest, of every case.
constexpr int32_t kWidths[] = {1, 3, 8, 17, 31, 33, 67};

// A random frame two samples wider and taller than the view, the view at
// (x, y) inside it; float frames hold special values (zeros of both signs,
// infinities, NaNs, ties) among ordinary ones.
struct FramedView {
  // frame owns the whole random image, and view is the window inside it that the operations
  // receive; the destructor destroys both.
  kel_com_Image frame, view;
  // Construction draws on rng in a fixed order: first randomFrameView, then the float or INT32
  // overwrites. Any added draw here shifts every later frame of the same run and so changes every
  // digest recorded after it.
  FramedView(kel_com_MemCtx* ctx, kel_com_PixelFormat f, int32_t w, int32_t h, std::mt19937& rng, int32_t x = 1,
             int32_t y = 1, bool int32Edges = false) {
    const bool yuv = f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR || f == KEL_COM_PF_YUV420_PLANAR;
    // The three 4:2:0 formats always get their view at (2, 2), whatever x and y were passed, so
    // the offset is even in both directions.
    if (yuv) x = y = 2;
    // EXPECT_TRUE reports a frame that could not be built without stopping the test.
    EXPECT_TRUE(kel_test::randomFrameView(&frame, &view, ctx, f, w, h, x, y, 3, 3, rng));
    // Float frames are overwritten across the whole frame, margins included. About one sample in
    // three (rng() % 3 == 0) gets the pattern specialFloatBits returns, and the rest get a raw
    // 32-bit word, which may itself be any float.
    if (f == KEL_COM_PF_FLOAT) {
      for (int32_t r = 0; r < frame.height; ++r)
        for (int32_t c = 0; c < frame.width; ++c) {
          const uint32_t u = rng() % 3 == 0 ? kel_test::specialFloatBits(rng, true) : rng();
          // The byte offset of sample (r, c) is r strides plus 4 bytes per column; for example r =
          // 2, c = 5 with stride 80 gives 160 + 20 = 180. memcpy stores the word without relying
          // on the plane's alignment.
          memcpy(frame.plane[0] + static_cast<size_t>(r) * frame.stride[0] + 4 * static_cast<size_t>(c), &u, 4);
        }
    }
    // INT32 frames for the division: zero, -1 and the extremes half the
    // time, which random words almost never are.
    if (f == KEL_COM_PF_INT32 && int32Edges) {
      // These eight edge values are indexed by rng() % 8, so the table's size and that modulus
      // must change together.
      const int32_t edges[] = {0, -1, 1, INT32_MIN, INT32_MAX, 2, -2, 7};
      for (int32_t r = 0; r < frame.height; ++r)
        for (int32_t c = 0; c < frame.width; ++c) {
          // Half the samples come from the edge table. The others are a random word shifted right
          // by 0 to 30 bits, so magnitudes span every scale: a shift of 30 leaves only -2, -1, 0
          // or 1, while a shift of 0 leaves the full range.
          const int32_t v = rng() % 2 == 0 ? edges[rng() % 8] : static_cast<int32_t>(rng()) >> (rng() % 31);
          memcpy(frame.plane[0] + static_cast<size_t>(r) * frame.stride[0] + 4 * static_cast<size_t>(c), &v, 4);
        }
    }
  }
  // Destroys the view before the frame it was taken from.
  ~FramedView() {
    kel_com_Image_destroy(&view);
    kel_com_Image_destroy(&frame);
  }
  // Copying is deleted because two copies would each destroy the same two images in their
  // destructors.
  FramedView(const FramedView&) = delete;
  FramedView& operator=(const FramedView&) = delete;
  // Every byte of every plane of the frame. A float NaN counts as one
  // value: which NaN an operation gives (the operand it passes on, the sign
  // of a new one) is the machine's rule, x86 and AArch64 differ, and the
  // digests are shared by both.
  void addTo(kel_test::Fnv& f) const {
    // Row-count queries for the three planes, indexed by p in step with plane[p].
    const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
    for (int p = 0; p < 3; ++p) {
      // Null planes are skipped, so a format with one plane hashes plane 0 alone.
      if (frame.plane[p] == nullptr) continue;
      // The byte count is the stride times that plane's row count for the whole frame. Margins and
      // the bytes past each row's width are therefore hashed too, and a write outside the view
      // changes the digest.
      const size_t n = static_cast<size_t>(frame.stride[p]) *
                       kel_com_PixelFormat_getSize(frame.width, frame.height, frame.format, rows[p]);
      // Non-float planes are hashed as raw bytes in a single call.
      if (frame.format != KEL_COM_PF_FLOAT) {
        f.add(frame.plane[p], n);
        continue;
      }
      // Float planes are hashed one 4-byte word at a time, so that each NaN can be rewritten
      // before it is added.
      for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t u;
        memcpy(&u, frame.plane[p] + i, 4);
        // A word whose exponent bits are all set and whose fraction is nonzero is a NaN, and it
        // becomes the single quiet pattern 0x7FC00000. Infinities have a zero fraction and are
        // kept. For example, 0xFFC00001 and 0x7F800001 both hash as 0x7FC00000, while 0xFF800000
        // hashes as itself.
        if ((u & 0x7F800000u) == 0x7F800000u && (u & 0x7FFFFFu) != 0) u = 0x7FC00000u;
        f.add(&u, 4);
      }
    }
  }
};

using Binary = kel_com_Status (*)(kel_com_ImageOps*, kel_com_Image*, const kel_com_Image*, const kel_com_Image*);
using WithScalar = kel_com_Status (*)(kel_com_ImageOps*, kel_com_Image*, const kel_com_Image*, float);

// A destination and a source pixel format. binaryRun builds both operand frames in src and the
// destination frame in dst.
struct Key {
  kel_com_PixelFormat dst, src;
};
// These short names appear in every case name and so in every kBefore key. Any format not listed,
// YUV420_PLANAR among those this file uses, prints "?", which is why the table has "fill ?" and
// "fillYuv ?". Renaming a format here renames all its recorded cases.
const char* formatName(kel_com_PixelFormat f) {
  switch (f) {
    case KEL_COM_PF_UINT8: return "u8";
    case KEL_COM_PF_UINT16: return "u16";
    case KEL_COM_PF_INT32: return "i32";
    case KEL_COM_PF_FLOAT: return "f32";
    case KEL_COM_PF_RGB888: return "rgb";
    case KEL_COM_PF_BGR888: return "bgr";
    case KEL_COM_PF_YUV420_SEMIPLANAR: return "nv12";
    case KEL_COM_PF_YVU420_SEMIPLANAR: return "nv21";
    default: return "?";
  }
}
// Joins the operation and the two formats. For example, keyName("add", {KEL_COM_PF_UINT8,
// KEL_COM_PF_YUV420_SEMIPLANAR}) gives "add u8<-nv12"; callers append " scalar" or " in place".
std::string keyName(const char* op, Key k) {
  return std::string(op) + " " + formatName(k.dst) + "<-" + formatName(k.src);
}

// Every format pair the operations accept, and one they refuse.
constexpr Key kArithKeys[] = {
    {KEL_COM_PF_UINT8, KEL_COM_PF_UINT8},   {KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR},
    {KEL_COM_PF_UINT16, KEL_COM_PF_UINT16}, {KEL_COM_PF_INT32, KEL_COM_PF_UINT8},
    {KEL_COM_PF_INT32, KEL_COM_PF_INT32},   {KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT},
    {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV420_SEMIPLANAR}, {KEL_COM_PF_UINT8, KEL_COM_PF_INT32},
};
// Format pairs for the scalar-operand operations: four same-format pairs and INT32 from UINT8.
constexpr Key kScalarKeys[] = {
    {KEL_COM_PF_UINT8, KEL_COM_PF_UINT8}, {KEL_COM_PF_UINT16, KEL_COM_PF_UINT16}, {KEL_COM_PF_INT32, KEL_COM_PF_UINT8},
    {KEL_COM_PF_INT32, KEL_COM_PF_INT32}, {KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT},
};
// Format pairs for the shift: narrowing, widening and same-width pairs among UINT8, UINT16 and
// INT32, plus the two semiplanar YUV sources.
constexpr Key kShiftKeys[] = {
    {KEL_COM_PF_UINT8, KEL_COM_PF_UINT8},  {KEL_COM_PF_UINT8, KEL_COM_PF_UINT16},
    {KEL_COM_PF_UINT8, KEL_COM_PF_INT32},  {KEL_COM_PF_UINT16, KEL_COM_PF_UINT8},
    {KEL_COM_PF_UINT16, KEL_COM_PF_YUV420_SEMIPLANAR}, {KEL_COM_PF_UINT16, KEL_COM_PF_UINT16},
    {KEL_COM_PF_UINT16, KEL_COM_PF_INT32}, {KEL_COM_PF_INT32, KEL_COM_PF_UINT8},
    {KEL_COM_PF_INT32, KEL_COM_PF_YVU420_SEMIPLANAR}, {KEL_COM_PF_INT32, KEL_COM_PF_INT32},
};

// Each test instance is parameterised by a target id (GetParam()), the same id that keys the
// produced and testsRun maps; ctx_ comes from SimdCtxTest.
class PrimitivesGolden : public kel_test::SimdCtxTest {
 protected:
  void SetUp() override {
    SimdCtxTest::SetUp();
    // The library's dispatch must follow the instruction set under test.
    ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());
    // ops_ is initialised from ctx_ only after the base SetUp and the target check, so each test
    // starts with operations set up for this target's context.
    kel_com_ImageOps_init(&ops_, &ctx_);
  }

  // op(dst, a, b) over every width, the destination's frame and the status
  // digested; with inPlace the destination is a itself.
  template <class Op>
  uint64_t binaryRun(Key k, uint32_t seed, bool inPlace, Op op, bool int32Edges = false) {
    kel_test::Fnv f;
    // One generator per run, seeded by the caller, so a case's frames depend only on its seed and
    // on the order of draws below.
    std::mt19937 rng(seed);
    for (int32_t w : kWidths) {
      // a, b and d are built in that order for every width, all 3 rows high with the view at (1,
      // 1). This happens even when inPlace leaves d unused or the operation ignores b, so the
      // number of draws per width never depends on either.
      FramedView a(&ctx_, k.src, w, 3, rng, 1, 1, int32Edges), b(&ctx_, k.src, w, 3, rng, 1, 1, int32Edges),
          d(&ctx_, k.dst, w, 3, rng);
      // In place, the destination is a's own view, so the operation reads and writes the same
      // samples.
      const kel_com_Status st = op(inPlace ? &a.view : &d.view, &a.view, &b.view);
      // The status is hashed before the frame, so a refused format pair still yields a digest,
      // made of its status and the untouched destination frame.
      f.add(&st, sizeof st);
      (inPlace ? a : d).addTo(f);
    }
    return f.h;
  }

  // Records a case's digest under its name. A second call with the same name overwrites the first,
  // so every name a test builds must be distinct.
  void check(const std::string& name, uint64_t got) { got_[name] = got; }

  // Each test checks the cases it produced; the table is one for all six
  // tests, so that every recorded case is produced is checked per instruction
  // set once all of them ran.
  void TearDown() override {
    // Collects kBefore's entries for just the names this test recorded, so the per-test check
    // compares only what this test produced.
    std::map<std::string, uint64_t> recorded;
    for (const auto& g : got_) {
      // Names this test produced that kBefore lacks stay in got_ alone.
      const auto it = kBefore.find(g.first);
      if (it != kBefore.end()) recorded.insert(*it);
    }
    kel_test::expectDigests(got_, recorded);
    // This test's digests join those of every earlier test on the same target, for the suite-wide
    // check.
    produced()[GetParam()].insert(got_.begin(), got_.end());
    ++testsRun()[GetParam()];
    SimdCtxTest::TearDown();
  }

  // Runs once after all tests of the suite, over every target that was seen.
  static void TearDownTestSuite() {
    for (const auto& t : produced())
      if (testsRun()[t.first] == kTests) {
        SCOPED_TRACE(hwy::TargetName(t.first));
        kel_test::expectDigests(t.second, kBefore);
      }
    // Both maps are cleared so that a later run of the suite in the same process starts empty.
    produced().clear();
    testsRun().clear();
  }

  // This must equal the number of TEST_P bodies below, which is six. With a seventh test, every
  // target's count would reach seven and the suite-wide check would never run.
  static constexpr int kTests = 6;
  // Digests per target id, filled by TearDown. It is a function-local static, so every test object
  // of the suite shares one map.
  static std::map<int64_t, std::map<std::string, uint64_t>>& produced() {
    static std::map<int64_t, std::map<std::string, uint64_t>> m;
    return m;
  }
  // Finished tests per target id, compared against kTests at suite end.
  static std::map<int64_t, int>& testsRun() {
    static std::map<int64_t, int> m;
    return m;
  }

  kel_com_ImageOps ops_;
  // This test's digests by case name; each test object starts with an empty map.
  std::map<std::string, uint64_t> got_;
  // The recorded digests by case name, defined at the end of the file.
  static const std::map<std::string, uint64_t> kBefore;
};

TEST_P(PrimitivesGolden, PixelwiseArithmetic) {
  const struct {
    const char* name;
    Binary op;
  } ops[] = {{"add", kel_com_ImageOps_add},           {"subtract", kel_com_ImageOps_subtract},
             {"multiply", kel_com_ImageOps_multiply}, {"divide", kel_com_ImageOps_divide},
             {"mac", kel_com_ImageOps_multiplyAccumulate}, {"absdiff", kel_com_ImageOps_absDiff},
             {"max", kel_com_ImageOps_max},           {"min", kel_com_ImageOps_min}};
  // Seeds rise by one per case actually run, in the order of ops, then keys, then inPlace. Skipped
  // in-place pairs take no seed, and inserting an operation or key shifts the seed of every case
  // after it.
  uint32_t seed = 100;
  for (const auto& o : ops)
    for (const Key& k : kArithKeys)
      for (bool inPlace : {false, true}) {
        // In place is tried only when destination and source share a format, since a itself is
        // then the destination.
        if (inPlace && k.dst != k.src) continue;
        // The lambda captures o and ops_ by reference, and binaryRun calls it once per width.
        const uint64_t h = binaryRun(k, ++seed, inPlace, [&](kel_com_Image* d, const kel_com_Image* a, const kel_com_Image* b) {
          return o.op(&ops_, d, a, b);
        });
        check(keyName(o.name, k) + (inPlace ? " in place" : ""), h);
      }
  // Two extra division cases use INT32 frames full of zeros, -1 and the extremes. They take fixed
  // seeds 4242 and 4243 rather than the running seed, so they shift no other case.
  for (bool inPlace : {false, true})
    check(std::string("divide i32<-i32 edges") + (inPlace ? " in place" : ""),
          binaryRun({KEL_COM_PF_INT32, KEL_COM_PF_INT32}, inPlace ? 4243 : 4242, inPlace, [&](kel_com_Image* d, const kel_com_Image* a, const kel_com_Image* b) {
            return kel_com_ImageOps_divide(&ops_, d, a, b);
          }, true));
  // Pairs for the unary abs. The seed chain continues from the binary operations: 8 operations
  // over 8 pairs out of place, plus 5 pairs in place, take seeds 101 to 204, so abs starts at 205.
  const Key absKeys[] = {{KEL_COM_PF_UINT8, KEL_COM_PF_INT32}, {KEL_COM_PF_INT32, KEL_COM_PF_UINT8},
                         {KEL_COM_PF_INT32, KEL_COM_PF_INT32}, {KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT},
                         {KEL_COM_PF_UINT8, KEL_COM_PF_UINT8}};
  for (const Key& k : absKeys)
    for (bool inPlace : {false, true}) {
      if (inPlace && k.dst != k.src) continue;
      check(keyName("abs", k) + (inPlace ? " in place" : ""),
            binaryRun(k, ++seed, inPlace, [&](kel_com_Image* d, const kel_com_Image* a, const kel_com_Image*) {
              return kel_com_ImageOps_abs(&ops_, d, a);
            }));
    }
}

TEST_P(PrimitivesGolden, ScalarOperandArithmetic) {
  const struct {
    const char* name;
    WithScalar op;
  } ops[] = {{"add", kel_com_ImageOps_addScalar},           {"subtract", kel_com_ImageOps_subtractScalar},
             {"subtract from", kel_com_ImageOps_subtractFromScalar}, {"multiply", kel_com_ImageOps_multiplyScalar},
             {"max", kel_com_ImageOps_maxScalar},           {"min", kel_com_ImageOps_minScalar}};
  // Operands inside every sample range, at its edges, beyond it both ways,
  // fractions that the conversion rounds apart, and NaN.
  const float operands[] = {0.0f, 1.0f, 2.999995f, -2.5f, 100.0f, 255.0f, 256.0f, 300.0f, -1.0f, -300.0f,
                            65535.0f, 70000.0f, -70000.0f, 1e10f, -1e10f, NAN};
  // Each format pair and in-place choice takes sixteen seeds, one per operand, in the order the
  // operands are listed.
  uint32_t seed = 500;
  for (const auto& o : ops)
    for (const Key& k : kScalarKeys)
      for (bool inPlace : {false, true}) {
        if (inPlace && k.dst != k.src) continue;
        kel_test::Fnv f;
        for (float v : operands)
          f.h ^= binaryRun(k, ++seed, inPlace, [&](kel_com_Image* d, const kel_com_Image* a, const kel_com_Image*) {
            return o.op(&ops_, d, a, v);
          }) * 31;
        // The name puts " scalar" before any " in place", as in "subtract from u8<-u8 scalar in
        // place".
        check(keyName(o.name, k) + " scalar" + (inPlace ? " in place" : ""), f.h);
      }
}

TEST_P(PrimitivesGolden, BitShift) {
  // Shift counts from -31 to 31, including zero and both signs; each count runs with its own seed.
  const int32_t counts[] = {-31, -9, -4, -1, 0, 1, 3, 8, 15, 31};
  uint32_t seed = 900;
  for (const Key& k : kShiftKeys)
    for (bool inPlace : {false, true}) {
      if (inPlace && k.dst != k.src) continue;
      kel_test::Fnv f;
      for (int32_t n : counts)
        f.h ^= binaryRun(k, ++seed, inPlace, [&](kel_com_Image* d, const kel_com_Image* a, const kel_com_Image*) {
          return kel_com_ImageOps_shift(&ops_, d, a, n);
        }) * 31;
      check(keyName("shift", k) + (inPlace ? " in place" : ""), f.h);
    }
}

TEST_P(PrimitivesGolden, Fill) {
  const kel_com_PixelFormat formats[] = {KEL_COM_PF_UINT8, KEL_COM_PF_UINT16, KEL_COM_PF_INT32, KEL_COM_PF_FLOAT,
                                         KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR,
                                         KEL_COM_PF_YUV420_PLANAR};
  // Values inside the UINT8 range, just past it (0x1FF), past UINT16 (0x12345), negative (-7) and
  // larger still (0x00100000). Whatever each format does with a value it cannot hold shows in the
  // digest.
  const int32_t values[] = {0, 1, 0x80, 0x1FF, 0x12345, -7, 0x00100000};
  uint32_t seed = 1300;
  for (kel_com_PixelFormat pf : formats) {
    // Each format gets three separate digests, one per fill function, each covering all widths and
    // values.
    kel_test::Fnv fill, fillYuv, fillFloat;
    // One generator per format. Frames for all widths and values come from it in turn, so each
    // digest depends on how many frames earlier iterations built.
    std::mt19937 rng(++seed);
    for (int32_t w : kWidths) {
      for (int32_t v : values) {
        // a receives fill and b receives fillYuv. Both are built before either call, drawing from
        // rng in that order.
        FramedView a(&ctx_, pf, w, 3, rng), b(&ctx_, pf, w, 3, rng);
        kel_com_Status st = kel_com_ImageOps_fill(&ops_, &a.view, v);
        fill.add(&st, sizeof st);
        a.addTo(fill);
        // Only the first value follows v; the other two stay at 128, and 128 or 99.
        st = kel_com_ImageOps_fillYuv(&ops_, &b.view, v, 128, v == 0 ? 128 : 99);
        fillYuv.add(&st, sizeof st);
        b.addTo(fillYuv);
      }
      // fillFloat runs only on INT32 and FLOAT frames, once per width, with -1.25, a value whose
      // fraction an INT32 sample cannot hold.
      if (pf == KEL_COM_PF_INT32 || pf == KEL_COM_PF_FLOAT) {
        FramedView c(&ctx_, pf, w, 3, rng);
        const kel_com_Status st = kel_com_ImageOps_fillFloat(&ops_, &c.view, -1.25f);
        fillFloat.add(&st, sizeof st);
        c.addTo(fillFloat);
      }
    }
    // YUV420_PLANAR prints as "?", so its cases are recorded as "fill ?" and "fillYuv ?".
    check(std::string("fill ") + formatName(pf), fill.h);
    check(std::string("fillYuv ") + formatName(pf), fillYuv.h);
    if (pf == KEL_COM_PF_INT32 || pf == KEL_COM_PF_FLOAT) check(std::string("fillFloat ") + formatName(pf), fillFloat.h);
  }
}

TEST_P(PrimitivesGolden, Blend) {
  const Key keys[] = {{KEL_COM_PF_UINT8, KEL_COM_PF_UINT8},
                      {KEL_COM_PF_RGB888, KEL_COM_PF_RGB888},
                      {KEL_COM_PF_BGR888, KEL_COM_PF_BGR888},
                      {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV420_SEMIPLANAR},
                      {KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR},
                      {KEL_COM_PF_UINT8, KEL_COM_PF_INT32}};
  uint32_t seed = 1700;
  for (const Key& k : keys)
    for (bool banded : {false, true}) {
      // Banded blending is skipped for every UINT8 destination, both u8<-u8 and u8<-i32, so those
      // keys have only unbanded cases.
      if (banded && k.dst == KEL_COM_PF_UINT8) continue;
      for (bool inPlace : {false, true}) {
        // One digest and one generator per key, banded choice and inPlace. The seed rises once for
        // each, and in-place runs here are tried for every pair, u8<-i32 included, with a's INT32
        // view as the destination.
        kel_test::Fnv f;
        std::mt19937 rng(++seed);
        for (int32_t w : kWidths) {
          // Heights 1, 2 and 5 give a single row, an even count and an odd count at every width.
          for (int32_t h : {1, 2, 5}) {
            FramedView a(&ctx_, k.src, w, h, rng), b(&ctx_, k.src, w, h, rng), d(&ctx_, k.dst, w, h, rng);
            // Weights mostly inside 0..128, the ends often, some beyond.
            const int32_t ww = k.dst == KEL_COM_PF_RGB888 || k.dst == KEL_COM_PF_BGR888 ? 3 * w : w;
            FramedView wt(&ctx_, KEL_COM_PF_UINT8, ww, h, rng);
            for (int32_t y = 0; y < h; ++y)
              for (int32_t x = 0; x < ww; ++x) {
                // r picks the weight: 0 gives 0, 1 gives 128, 2 gives 129 to 255 (129 + rng() %
                // 127), and 3 to 9 give 0 to 128. About one weight in ten sits at each end, and
                // one in ten lies past 128.
                const uint32_t r = rng() % 10;
                // Writes go through the view's stride and stay inside the view, so the weight
                // frame's margins keep their random bytes.
                wt.view.plane[0][y * wt.view.stride[0] + x] =
                    static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 128 : r == 2 ? 129 + rng() % 127 : rng() % 129);
              }
            kel_com_Image* dst = inPlace ? &a.view : &d.view;
            kel_com_Status st;
            if (banded) {
              // The band fields after the weight image are all zero.
              kel_com_BlendBandArg arg{&ops_, dst, &a.view, &b.view, &wt.view, 0, 0, 0, 0};
              st = kel_com_ImageOps_blendBanded(&arg);
            } else {
              st = kel_com_ImageOps_blend(&ops_, dst, &a.view, &b.view, &wt.view);
            }
            f.add(&st, sizeof st);
            (inPlace ? a : d).addTo(f);
          }
        }
        check(keyName(banded ? "blend banded" : "blend", k) + (inPlace ? " in place" : ""), f.h);
      }
    }
}

TEST_P(PrimitivesGolden, BilinearEnlargement) {
  // Widening by whole and fractional factors (the 8-sample blocks and the
  // Q15 tail), equal widths with a taller destination, and sources of one
  // or two columns.
  const struct {
    int32_t sw, sh, dw, dh;
  } sizes[] = {{1, 2, 9, 3},    {2, 2, 17, 4},   {4, 3, 8, 5},     {5, 3, 17, 6},    {7, 2, 67, 3},
               {10, 3, 33, 7},  {17, 4, 40, 5},  {33, 2, 33, 5},   {64, 3, 130, 4},  {100, 3, 150, 2},
               {67, 5, 131, 9}, {40, 4, 67, 4},  {13, 3, 200, 3},  {3, 3, 256, 2},   {120, 2, 127, 3}};
  // Exact doublings across, with rows doubled too, kept, reduced or
  // enlarged by another factor: the fixed quarter phases.
  const struct {
    int32_t sw, sh, dw, dh;
  } doublings[] = {{1, 1, 2, 2},   {3, 2, 6, 4},     {8, 4, 16, 8},   {9, 3, 18, 6},   {33, 5, 66, 10},
                   {67, 4, 134, 8}, {130, 3, 260, 6}, {33, 5, 66, 5}, {33, 6, 66, 3}, {40, 3, 80, 7}};
  // Each table has its own run of seeds, per format in turn.
  auto run = [&](uint32_t seed, std::initializer_list<kel_com_PixelFormat> formats, const auto& table) {
    for (kel_com_PixelFormat pf : formats) {
      for (const auto& s : table) {
        // Semiplanar YUV skips sources narrower or shorter than two before the seed rises, so the
        // table has no nv12 1x2 or 1x1 case and no seed is spent on them.
        if (pf == KEL_COM_PF_YUV420_SEMIPLANAR && (s.sw < 2 || s.sh < 2)) continue;
        // Each size gets a fresh generator from the next seed. seed is the lambda's own copy, so
        // each call's run starts from the value passed in.
        std::mt19937 rng(++seed);
        // Source, then destination, both random, so any destination sample the resize leaves
        // unwritten keeps its random value and shows in the digest.
        FramedView src(&ctx_, pf, s.sw, s.sh, rng), dst(&ctx_, pf, s.dw, s.dh, rng);
        kel_test::Fnv f;
        const kel_com_Status st = kel_com_ImageOps_resize(&ops_, &dst.view, &src.view);
        f.add(&st, sizeof st);
        dst.addTo(f);
        // Case names carry both sizes, as in "resize u16 5x3 to 17x6".
        check(std::string("resize ") + formatName(pf) + " " + std::to_string(s.sw) + "x" + std::to_string(s.sh) +
                  " to " + std::to_string(s.dw) + "x" + std::to_string(s.dh),
              f.h);
      }
    }
  };
  // The sizes table takes seeds 2101 to 2144: 15 cases each for UINT8 and UINT16, then 14 for
  // semiplanar YUV, which skips the 1x2 source.
  run(2100, {KEL_COM_PF_UINT8, KEL_COM_PF_UINT16, KEL_COM_PF_YUV420_SEMIPLANAR}, sizes);
  // The doublings take seeds 2201 to 2219: 10 UINT8 cases, then 9 semiplanar YUV cases without the
  // 1x1 source. UINT16 is not run on this table.
  run(2200, {KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR}, doublings);
}

// Instantiates PrimitivesGolden through the project's macro. Each parameter is the target that
// SetUp checks against rowSimdTarget().
KEL_SIMD_TARGET_SUITE(PrimitivesGolden);

// Keys must match the names check() builds, character for character. The map holds them sorted
// whatever the listing order, and a key repeated in this list would keep only its first value.
const std::map<std::string, uint64_t> PrimitivesGolden::kBefore = {
    {"abs f32<-f32 in place", 0xb2f2ef4ff4e8ebb2ull},
    {"abs f32<-f32", 0x16c6bf27f37e7571ull},
    {"abs i32<-i32 in place", 0x79d499581c1f3fa6ull},
    {"abs i32<-i32", 0x2decd7b0a00e8ab5ull},
    {"abs i32<-u8", 0xe7e9c1987ea9cb13ull},
    {"abs u8<-i32", 0x9fc78de2ea3d1941ull},
    {"abs u8<-u8 in place", 0x4bfd3e8d36471ff2ull},
    {"abs u8<-u8", 0x14b7d5a488f11dc8ull},
    {"absdiff f32<-f32 in place", 0x79d7eea43ede6ec0ull},
    {"absdiff f32<-f32", 0x0da223be18bfefc2ull},
    {"absdiff i32<-i32 in place", 0x2361f0873d354ca3ull},
    {"absdiff i32<-i32", 0xb3fa9d374c4e265full},
    {"absdiff i32<-u8", 0x74286b44b27dedb8ull},
    {"absdiff nv12<-nv12 in place", 0xf0fc7451ecac5bb6ull},
    {"absdiff nv12<-nv12", 0x173f9ef284f981c8ull},
    {"absdiff u16<-u16 in place", 0x48e685267075bc94ull},
    {"absdiff u16<-u16", 0xe7c3ac9e2f27b3a6ull},
    {"absdiff u8<-i32", 0x40e956711ade53eeull},
    {"absdiff u8<-nv12", 0xd643ca7acd9701c8ull},
    {"absdiff u8<-u8 in place", 0xecdad72bba8fc787ull},
    {"absdiff u8<-u8", 0x6aff5099b10fff4cull},
    {"add f32<-f32 in place", 0xe3c7e5f7901faa43ull},
    {"add f32<-f32 scalar in place", 0x9786d69af91b5b79ull},
    {"add f32<-f32 scalar", 0xa4c41c9f54816fbaull},
    {"add f32<-f32", 0xea3abbed7e13aaa9ull},
    {"add i32<-i32 in place", 0x225b6d676415cca3ull},
    {"add i32<-i32 scalar in place", 0x73306cc320141b32ull},
    {"add i32<-i32 scalar", 0xf7c74682be5eb92full},
    {"add i32<-i32", 0x66875338779027edull},
    {"add i32<-u8 scalar", 0x993d318760db1303ull},
    {"add i32<-u8", 0x69ada165e10a8d51ull},
    {"add nv12<-nv12 in place", 0xfb29c76f14c439d9ull},
    {"add nv12<-nv12", 0xccf3429528b9fa68ull},
    {"add u16<-u16 in place", 0x26386e5944523891ull},
    {"add u16<-u16 scalar in place", 0x66c7fc92f3c14d6aull},
    {"add u16<-u16 scalar", 0xa70951fa75d3ac37ull},
    {"add u16<-u16", 0x82d05b2937e804dcull},
    {"add u8<-i32", 0xfd81f1c5152208c0ull},
    {"add u8<-nv12", 0x52c08279bd12c4e2ull},
    {"add u8<-u8 in place", 0xcbc2b28e445c9346ull},
    {"add u8<-u8 scalar in place", 0x6c4450d08cd4250eull},
    {"add u8<-u8 scalar", 0xd8da73ede7f387b7ull},
    {"add u8<-u8", 0xc1ca956badf11d02ull},
    {"blend banded bgr<-bgr in place", 0xb328791b834fd7afull},
    {"blend banded bgr<-bgr", 0xd2657408510c3fbdull},
    {"blend banded nv12<-nv12 in place", 0xbd9f8eb689b4384bull},
    {"blend banded nv12<-nv12", 0x1848002dc249b921ull},
    {"blend banded nv21<-nv21 in place", 0xb1c065524986f88full},
    {"blend banded nv21<-nv21", 0xb585eeae58205dafull},
    {"blend banded rgb<-rgb in place", 0xcc0134cdda81f938ull},
    {"blend banded rgb<-rgb", 0xdd7092853e9f377cull},
    {"blend bgr<-bgr in place", 0x925ac2be0b210d42ull},
    {"blend bgr<-bgr", 0x0f677e356aeb6de8ull},
    {"blend nv12<-nv12 in place", 0xe8bbc3255e9ea346ull},
    {"blend nv12<-nv12", 0xcd18ba62bed869a3ull},
    {"blend nv21<-nv21 in place", 0xf20ea22dc0a92df2ull},
    {"blend nv21<-nv21", 0x8227b6e8bf63d968ull},
    {"blend rgb<-rgb in place", 0x666c308627ed344cull},
    {"blend rgb<-rgb", 0xab1dc8b9befa66bfull},
    {"blend u8<-i32 in place", 0x9a5d4253c6c5edd4ull},
    {"blend u8<-i32", 0xf0d6eef156db9bdeull},
    {"blend u8<-u8 in place", 0x9aa690175770cf49ull},
    {"blend u8<-u8", 0xf1a833ccd58af89bull},
    {"divide f32<-f32 in place", 0xc9157ba752de10edull},
    {"divide f32<-f32", 0x4cfa78b7016022e5ull},
    {"divide i32<-i32 in place", 0xeced0c52a6ee0a76ull},
    {"divide i32<-i32", 0xebec45ec44f32e84ull},
    {"divide i32<-i32 edges", 0xaa27e84111ee5266ull},
    {"divide i32<-i32 edges in place", 0x3907ef4f07741d0bull},
    {"divide i32<-u8", 0x40221abbc145a758ull},
    {"divide nv12<-nv12 in place", 0xa83495db81eda684ull},
    {"divide nv12<-nv12", 0xc3282959840e2e17ull},
    {"divide u16<-u16 in place", 0x6f19c11da3ca1a5dull},
    {"divide u16<-u16", 0xc69e946b93341aafull},
    {"divide u8<-i32", 0x67f1a48de8bc4619ull},
    {"divide u8<-nv12", 0xa4620d3099a5a108ull},
    {"divide u8<-u8 in place", 0x44606662502e83ffull},
    {"divide u8<-u8", 0x53152baaa2e5eebfull},
    {"fill ?", 0x89a8d96347f3a708ull},
    {"fill f32", 0xeaf7f9c803b3f420ull},
    {"fill i32", 0x8e3426e362bde202ull},
    {"fill nv12", 0xc0b430d694732d23ull},
    {"fill nv21", 0xc0ef279dd1dd56a2ull},
    {"fill u16", 0x23062e4d62c2924full},
    {"fill u8", 0x4316c4a5259b5d83ull},
    {"fillFloat f32", 0xe197160271f6bb9cull},
    {"fillFloat i32", 0xfc47a1aa2523b9eaull},
    {"fillYuv ?", 0xd25a518c1249fc65ull},
    {"fillYuv f32", 0x7011b7d13146d494ull},
    {"fillYuv i32", 0xf798c604391694f4ull},
    {"fillYuv nv12", 0xac2d4592fce1beb3ull},
    {"fillYuv nv21", 0x36f22a9ae2fb2c68ull},
    {"fillYuv u16", 0x29965a45db2c8cc3ull},
    {"fillYuv u8", 0x668fdb1f73a47a82ull},
    {"mac f32<-f32 in place", 0xb2ea1181976b9edeull},
    {"mac f32<-f32", 0xfe6078de6f1fe9efull},
    {"mac i32<-i32 in place", 0x27ddb2bd607772b2ull},
    {"mac i32<-i32", 0x7cff5912ef3aa64bull},
    {"mac i32<-u8", 0xfa6950e6de84c0b5ull},
    {"mac nv12<-nv12 in place", 0xf7c10e87ef2fb312ull},
    {"mac nv12<-nv12", 0x15b0f7acf3536babull},
    {"mac u16<-u16 in place", 0x2444e56ee8fa4412ull},
    {"mac u16<-u16", 0x06a4f5023aa6262bull},
    {"mac u8<-i32", 0xbcaf44fa52b24ac6ull},
    {"mac u8<-nv12", 0x7fbd880ba1ee4b92ull},
    {"mac u8<-u8 in place", 0xc6098640db99b9f6ull},
    {"mac u8<-u8", 0x4704217cc4bc55fdull},
    {"max f32<-f32 in place", 0xd06288fc38f15fd4ull},
    {"max f32<-f32 scalar in place", 0x7d8e2405c5ff4c44ull},
    {"max f32<-f32 scalar", 0x21e123ebd9ea3e02ull},
    {"max f32<-f32", 0x9e718fd35071b32eull},
    {"max i32<-i32 in place", 0x0349c894c17f7520ull},
    {"max i32<-i32 scalar in place", 0x8e88d0fbe39447efull},
    {"max i32<-i32 scalar", 0x816cfacf7b8738a6ull},
    {"max i32<-i32", 0xce6d526c2a2875edull},
    {"max i32<-u8 scalar", 0xf221c30b6cdecfbdull},
    {"max i32<-u8", 0xc5ac61d87c6aa15bull},
    {"max nv12<-nv12 in place", 0xbc3c8d63d439bd2full},
    {"max nv12<-nv12", 0xb46255842281d04cull},
    {"max u16<-u16 in place", 0xb969e60db4eddd04ull},
    {"max u16<-u16 scalar in place", 0x3ee445c35a283532ull},
    {"max u16<-u16 scalar", 0xf6e443f56448624eull},
    {"max u16<-u16", 0xdffad70e558ce34cull},
    {"max u8<-i32", 0x3ebff2c756c4f5deull},
    {"max u8<-nv12", 0xb1dc40e79bc905baull},
    {"max u8<-u8 in place", 0x6ba20c50fb8e6d27ull},
    {"max u8<-u8 scalar in place", 0xa369a7bcbae60550ull},
    {"max u8<-u8 scalar", 0x6cba078ee7885a73ull},
    {"max u8<-u8", 0x007273f8e5eb001cull},
    {"min f32<-f32 in place", 0xbb2ef747b09b3cddull},
    {"min f32<-f32 scalar in place", 0xb2d836593105f247ull},
    {"min f32<-f32 scalar", 0x4f78becaa0fadb44ull},
    {"min f32<-f32", 0xf6b73f9cbc1268b4ull},
    {"min i32<-i32 in place", 0x5a6c803b7bad450eull},
    {"min i32<-i32 scalar in place", 0xf5c80be5e5dbd19dull},
    {"min i32<-i32 scalar", 0x0c02e924d2b07f30ull},
    {"min i32<-i32", 0xfbefe30525ca7decull},
    {"min i32<-u8 scalar", 0xf505bb748fdaef6bull},
    {"min i32<-u8", 0xdefcbf52522a57beull},
    {"min nv12<-nv12 in place", 0x8cfee636b247716eull},
    {"min nv12<-nv12", 0x1e827d0cdc3d5376ull},
    {"min u16<-u16 in place", 0x475be8484a15cb9bull},
    {"min u16<-u16 scalar in place", 0x174b6ebee5b61ecdull},
    {"min u16<-u16 scalar", 0xe9564ef348e2e8e6ull},
    {"min u16<-u16", 0x98537388521ee23dull},
    {"min u8<-i32", 0x21f6458cef3b0f7full},
    {"min u8<-nv12", 0xf2b9b6a574a2cb1dull},
    {"min u8<-u8 in place", 0x65f6ca4521a82b05ull},
    {"min u8<-u8 scalar in place", 0x2db7db6e395b21b9ull},
    {"min u8<-u8 scalar", 0xcdd2c5b5c3337ec5ull},
    {"min u8<-u8", 0xc3bf4eac7b5e57a3ull},
    {"multiply f32<-f32 in place", 0x3892249c328763e9ull},
    {"multiply f32<-f32 scalar in place", 0xd6336bbe161a144bull},
    {"multiply f32<-f32 scalar", 0x9be85ead6810249aull},
    {"multiply f32<-f32", 0x58ba65489d4388a0ull},
    {"multiply i32<-i32 in place", 0x857a4fd338909552ull},
    {"multiply i32<-i32 scalar in place", 0xf7ff6c4caee56a00ull},
    {"multiply i32<-i32 scalar", 0x96ea138f5cf19aedull},
    {"multiply i32<-i32", 0xecc8d2b52c2421e9ull},
    {"multiply i32<-u8 scalar", 0x03ac6fda720962afull},
    {"multiply i32<-u8", 0x12092f215dc52dd4ull},
    {"multiply nv12<-nv12 in place", 0xd91e3d79af96f7a0ull},
    {"multiply nv12<-nv12", 0xf5c6ce7462411824ull},
    {"multiply u16<-u16 in place", 0x2a8af60e64d0a3e8ull},
    {"multiply u16<-u16 scalar in place", 0x962edaba1dc45ff1ull},
    {"multiply u16<-u16 scalar", 0x54b501f46e793d63ull},
    {"multiply u16<-u16", 0x761352b782e4609full},
    {"multiply u8<-i32", 0xb44b65a3910ddf1aull},
    {"multiply u8<-nv12", 0x372bc57c53444fe2ull},
    {"multiply u8<-u8 in place", 0x1da14bdc12ce5378ull},
    {"multiply u8<-u8 scalar in place", 0x2b5002af437e765aull},
    {"multiply u8<-u8 scalar", 0x027c9b86eeaa2edcull},
    {"multiply u8<-u8", 0xd143af09f7f2ed5bull},
    {"resize nv12 100x3 to 150x2", 0x224f91de51daed26ull},
    {"resize nv12 10x3 to 33x7", 0xa94b87745818f513ull},
    {"resize nv12 120x2 to 127x3", 0xb11556b4cbb9a7c3ull},
    {"resize nv12 13x3 to 200x3", 0x766a61210eacadefull},
    {"resize nv12 17x4 to 40x5", 0x05027d9e8549c26bull},
    {"resize nv12 2x2 to 17x4", 0x3e0f24944aea1368ull},
    {"resize nv12 33x2 to 33x5", 0x2a2c0de72095ba60ull},
    {"resize nv12 3x3 to 256x2", 0x86f25e5634ebb5c4ull},
    {"resize nv12 40x4 to 67x4", 0xa5e681eae169aab0ull},
    {"resize nv12 4x3 to 8x5", 0xfd10dd017ac7cc34ull},
    {"resize nv12 5x3 to 17x6", 0xebd8fe0163b3d15eull},
    {"resize nv12 64x3 to 130x4", 0xe0677eec2361c333ull},
    {"resize nv12 67x5 to 131x9", 0xadc258111cb069b4ull},
    {"resize nv12 7x2 to 67x3", 0xcc21ade5af20d45eull},
    {"resize nv12 130x3 to 260x6", 0x181fcfb0d85fcaa9ull},
    {"resize nv12 33x5 to 66x10", 0xb907c1a204424ff4ull},
    {"resize nv12 33x5 to 66x5", 0x9263fd5947f1e8c1ull},
    {"resize nv12 33x6 to 66x3", 0x0ead22e1ac7000b8ull},
    {"resize nv12 3x2 to 6x4", 0x4baef1c27ad3d656ull},
    {"resize nv12 40x3 to 80x7", 0x389be5ba0938a9bcull},
    {"resize nv12 67x4 to 134x8", 0x2db56457d14133faull},
    {"resize nv12 8x4 to 16x8", 0xc12423f4502515f4ull},
    {"resize nv12 9x3 to 18x6", 0x0f8305cf48fb0f34ull},
    {"resize u8 130x3 to 260x6", 0x379c379c83139accull},
    {"resize u8 1x1 to 2x2", 0x02bae2dde63ba0f0ull},
    {"resize u8 33x5 to 66x10", 0x13fbb5b43494b751ull},
    {"resize u8 33x5 to 66x5", 0x026181dc5f5d5096ull},
    {"resize u8 33x6 to 66x3", 0xc02768a301e46bd1ull},
    {"resize u8 3x2 to 6x4", 0xa1921bd8819ac65bull},
    {"resize u8 40x3 to 80x7", 0x38b2716b865e805cull},
    {"resize u8 67x4 to 134x8", 0x17d97743853f3c46ull},
    {"resize u8 8x4 to 16x8", 0x7370fb4b2e04a660ull},
    {"resize u8 9x3 to 18x6", 0x3c8f543c92903135ull},
    {"resize u16 100x3 to 150x2", 0x42e32a7aa5fe66f4ull},
    {"resize u16 10x3 to 33x7", 0xd7998dd839219c20ull},
    {"resize u16 120x2 to 127x3", 0xf2b4b6cdbc25e33aull},
    {"resize u16 13x3 to 200x3", 0xba6cab0b961921dbull},
    {"resize u16 17x4 to 40x5", 0x79a99f1ad6a29ee6ull},
    {"resize u16 1x2 to 9x3", 0xd88365c9033bb031ull},
    {"resize u16 2x2 to 17x4", 0x42a4c8d921900b53ull},
    {"resize u16 33x2 to 33x5", 0xa2ecd4a225f21275ull},
    {"resize u16 3x3 to 256x2", 0xe442f66633b685e8ull},
    {"resize u16 40x4 to 67x4", 0xd0ee240ce806e51bull},
    {"resize u16 4x3 to 8x5", 0xccf2e9899bd67768ull},
    {"resize u16 5x3 to 17x6", 0x22f1f2f45c2a471full},
    {"resize u16 64x3 to 130x4", 0x73327f70058c64f4ull},
    {"resize u16 67x5 to 131x9", 0x822602e746cae2f3ull},
    {"resize u16 7x2 to 67x3", 0x471cd3e5a927f679ull},
    {"resize u8 100x3 to 150x2", 0x09acc4a3a116f3daull},
    {"resize u8 10x3 to 33x7", 0x5f28803e2e2e4b9dull},
    {"resize u8 120x2 to 127x3", 0x83c252343c326b40ull},
    {"resize u8 13x3 to 200x3", 0xf9e75f8d1e4b4582ull},
    {"resize u8 17x4 to 40x5", 0xa514d11e99bb2650ull},
    {"resize u8 1x2 to 9x3", 0x17b09ac529134f62ull},
    {"resize u8 2x2 to 17x4", 0xdd823b9ce748235eull},
    {"resize u8 33x2 to 33x5", 0x24d5bb1ae5924b33ull},
    {"resize u8 3x3 to 256x2", 0x539771ce406736cfull},
    {"resize u8 40x4 to 67x4", 0xbc2ed615e4cd29d6ull},
    {"resize u8 4x3 to 8x5", 0x3abfa1641ea7c802ull},
    {"resize u8 5x3 to 17x6", 0xae16b0bc5b41712dull},
    {"resize u8 64x3 to 130x4", 0x4623a1612b1ccb6aull},
    {"resize u8 67x5 to 131x9", 0x8d9dd45ebc293a82ull},
    {"resize u8 7x2 to 67x3", 0xee9d137eea3a8973ull},
    {"shift i32<-i32 in place", 0xe724a00cfed640b9ull},
    {"shift i32<-i32", 0x6769ac62eac113b3ull},
    {"shift i32<-nv21", 0x85cf38ba5a95f555ull},
    {"shift i32<-u8", 0x9dccd520fb6573a8ull},
    {"shift u16<-i32", 0xb391c91c3dc47808ull},
    {"shift u16<-nv12", 0xa086ffedddc2821cull},
    {"shift u16<-u16 in place", 0x811f2864e2e39d5bull},
    {"shift u16<-u16", 0x58de4eaf0b252befull},
    {"shift u16<-u8", 0xc90576a8da91a5ceull},
    {"shift u8<-i32", 0xc066c168feb9dcf5ull},
    {"shift u8<-u16", 0x205245c00ddafeeaull},
    {"shift u8<-u8 in place", 0xf13d4cb4f7c35934ull},
    {"shift u8<-u8", 0xcab82308c45e6b55ull},
    {"subtract f32<-f32 in place", 0x44282fa820ac4a63ull},
    {"subtract f32<-f32 scalar in place", 0x473288176c1313f8ull},
    {"subtract f32<-f32 scalar", 0xde3765f4ce25ef1eull},
    {"subtract f32<-f32", 0x65b0b4102ff889edull},
    {"subtract from f32<-f32 scalar in place", 0x776f9910a3096a14ull},
    {"subtract from f32<-f32 scalar", 0xd07de5f04e6d0516ull},
    {"subtract from i32<-i32 scalar in place", 0x64d1f31a9a9b56b3ull},
    {"subtract from i32<-i32 scalar", 0xbb3f3e9d36ee8834ull},
    {"subtract from i32<-u8 scalar", 0x2fdfa9fdd739f09aull},
    {"subtract from u16<-u16 scalar in place", 0x64d484d4ab0d592aull},
    {"subtract from u16<-u16 scalar", 0x4363b2edd540664bull},
    {"subtract from u8<-u8 scalar in place", 0xccb7443667f32140ull},
    {"subtract from u8<-u8 scalar", 0xc6d37ed3956d50cdull},
    {"subtract i32<-i32 in place", 0xcbabb2da103aa189ull},
    {"subtract i32<-i32 scalar in place", 0xcbd2a53f100ccfe4ull},
    {"subtract i32<-i32 scalar", 0xcf8346e75b4d389bull},
    {"subtract i32<-i32", 0xb1dcfdeabe468c57ull},
    {"subtract i32<-u8 scalar", 0x1950922672a6fd30ull},
    {"subtract i32<-u8", 0x66c7a56092941d93ull},
    {"subtract nv12<-nv12 in place", 0x1ec380ff9b6f49faull},
    {"subtract nv12<-nv12", 0x3d703b7ef47853a0ull},
    {"subtract u16<-u16 in place", 0xc2b20ef05be409e8ull},
    {"subtract u16<-u16 scalar in place", 0xcdf7773e1be5130dull},
    {"subtract u16<-u16 scalar", 0x011ab76ab9f3d85aull},
    {"subtract u16<-u16", 0x6a742fc27c7bc94dull},
    {"subtract u8<-i32", 0x94175d87286977f1ull},
    {"subtract u8<-nv12", 0xe80dc051ac7ad90full},
    {"subtract u8<-u8 in place", 0x6a2af4ef3a6d3f01ull},
    {"subtract u8<-u8 scalar in place", 0xe82bc16cad8bfd2full},
    {"subtract u8<-u8 scalar", 0x97c23189877255a4ull},
    {"subtract u8<-u8", 0x04fdff3da2ba5dcfull},
};

}  // namespace
