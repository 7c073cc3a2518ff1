// What the vector-kernel tests share: running a check on every instruction
// set, random bytes from a fixed seed, and a row buffer that sits one byte
// past an aligned start with guard bytes after it, so that a vector body that
// reads or writes past its row, or relies on alignment, shows up.
#ifndef KEL_TESTS_SUPPORT_SIMD_TESTING_H
#define KEL_TESTS_SUPPORT_SIMD_TESTING_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "hwy/highway.h"
#if (HWY_TARGETS & (HWY_TARGETS - 1)) != 0
#include "hwy/tests/hwy_gtest.h"
#else
#include <gtest/gtest.h>
#endif

#include "hwy/targets.h"

#include "common/base/mem.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "common/image/row_simd.h"
#include "tests/support/float_specials.h"
#include "tests/support/golden_digest.h"

namespace kel_test {

// Per-target tests: where the library dispatches among several instruction
// sets, Highway's fixture runs each test once per set this CPU runs (the
// library's dispatch follows it); a build with one static target (AArch64:
// NEON) runs each test once, without Highway's run-time library.
#if (HWY_TARGETS & (HWY_TARGETS - 1)) != 0
using SimdTargetBase = hwy::TestWithParamTarget;
#define KEL_SIMD_TARGET_SUITE(suite) HWY_TARGET_INSTANTIATE_TEST_SUITE_P(suite)
#else
using SimdTargetBase = ::testing::TestWithParam<int64_t>;
#define KEL_SIMD_TARGET_SUITE(suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(suite##Group, suite, ::testing::Values(int64_t{HWY_STATIC_TARGET}), \
                           [](const ::testing::TestParamInfo<int64_t>& i) { return std::string(hwy::TargetName(i.param)); })
#endif

// On the phones' architecture the library must run its NEON bodies: a build
// left on Highway's portable emulation would agree with every scalar body and
// golden digest while testing nothing that the phones run.
inline ::testing::AssertionResult runsThePhonesTarget() {
#if HWY_ARCH_ARM_A64
  if (kel_com_image::rowSimdTarget() != HWY_NEON)
    return ::testing::AssertionFailure() << "the library runs " << hwy::TargetName(kel_com_image::rowSimdTarget())
                                         << " on AArch64, not NEON";
#endif
  return ::testing::AssertionSuccess();
}

// The base of every per-target fixture. Its set-up pins the set under test
// and checks that the library's dispatch follows it; its tear-down lets the
// next test choose again. A fixture that overrides either without calling
// this one would run every "target" on the same set, or leave the next test
// pinned, and pass: so each records that it ran, and the fixture's end fails
// the test when one did not.
class SimdTargetTest : public SimdTargetBase {
 protected:
  void SetUp() override {
    SimdTargetBase::SetUp();
    setUpRan_ = true;
    ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam())
        << "the library dispatches to " << hwy::TargetName(kel_com_image::rowSimdTarget()) << ", not to "
        << hwy::TargetName(GetParam());
    ASSERT_TRUE(runsThePhonesTarget());
  }
  void TearDown() override {
    tearDownRan_ = true;
    SimdTargetBase::TearDown();
  }
  ~SimdTargetTest() override {
    if (!setUpRan_) ADD_FAILURE() << "the fixture's SetUp did not call SimdTargetTest::SetUp";
    if (!tearDownRan_) ADD_FAILURE() << "the fixture's TearDown did not call SimdTargetTest::TearDown";
  }

 private:
  bool setUpRan_ = false, tearDownRan_ = false;
};

// A per-target test with a memory context of its own.
class SimdCtxTest : public SimdTargetTest {
 protected:
  void SetUp() override {
    SimdTargetTest::SetUp();
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
  }
  void TearDown() override {
    kel_com_MemCtx_destroy(&ctx_);
    SimdTargetTest::TearDown();
  }
  kel_com_MemCtx ctx_;
};

// The same as a loop inside one test: `check` runs once per instruction set,
// and the library's dispatch must really follow the set under test.
template <class F>
void forEachSimdTarget(F&& check) {
#if (HWY_TARGETS & (HWY_TARGETS - 1)) != 0
  for (const int64_t t : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(t);
    SCOPED_TRACE(hwy::TargetName(t));
    ASSERT_EQ(kel_com_image::rowSimdTarget(), t);
    check();
  }
  hwy::SetSupportedTargetsForTest(0);
#else
  SCOPED_TRACE(hwy::TargetName(HWY_STATIC_TARGET));
  ASSERT_EQ(kel_com_image::rowSimdTarget(), HWY_STATIC_TARGET);
  ASSERT_TRUE(runsThePhonesTarget());
  check();
#endif
}

// Each width's digest from run(w) against the recorded one, on every
// instruction set.
template <class Run, size_t N>
void expectWidthDigestsOnEveryTarget(const WidthDigest (&table)[N], Run&& run) {
  forEachSimdTarget([&] { expectWidthDigests(table, run); });
}

// The widths the vector tests run: 1 to 67 (every remainder of every vector
// width and a few whole vectors) and one wide one.
inline std::vector<int32_t> simdTestWidths(int32_t wide = 301) {
  std::vector<int32_t> w;
  for (int32_t i = 1; i <= 67; ++i) w.push_back(i);
  w.push_back(wide);
  return w;
}

inline void randomBytes(std::mt19937& rng, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng() >> 24);
}

// rows x stride bytes `skew` bytes past the start of a heap block (an odd
// address by default; 2 for 16-bit samples), followed by kGuard bytes of 0x5A.
class GuardedRows {
 public:
  static constexpr size_t kGuard = 64;
  GuardedRows(int rows, int32_t stride, uint8_t fill = 0xA5, size_t skew = 1)
      : skew_(skew), stride_(stride), bytes_(static_cast<size_t>(rows) * stride), buf_(bytes_ + kGuard + skew, fill) {
    for (size_t i = 0; i < kGuard; ++i) buf_[skew_ + bytes_ + i] = 0x5A;
  }
  uint8_t* data() { return buf_.data() + skew_; }
  uint8_t* row(int r) { return data() + static_cast<size_t>(r) * stride_; }
  int32_t stride() const { return stride_; }
  size_t bytes() const { return bytes_; }
  bool guardIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (buf_[skew_ + bytes_ + i] != 0x5A) return false;
    return true;
  }
  const std::vector<uint8_t>& all() const { return buf_; }

 private:
  size_t skew_;
  int32_t stride_;
  size_t bytes_;
  std::vector<uint8_t> buf_;
};

// A UINT8 image over exact-size guarded rows (an odd address, rows exactly w
// bytes apart), every byte `fill` to start with.
struct GuardedPlane {
  GuardedRows rows;
  kel_com_Image img;
  GuardedPlane(int32_t w, int32_t h, uint8_t fill = 0xA5) : rows(h, w, fill) {
    kel_com_Image_init(&img, nullptr);
    kel_com_ImagePlanes planes = {};
    planes.one.plane[0] = rows.data(), planes.one.stride[0] = w;
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, w, h, &planes, KEL_COM_PF_UINT8));
  }
  ~GuardedPlane() { kel_com_Image_destroy(&img); }
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;
  std::vector<uint8_t> bytes() const { return rows.all(); }
};

// A frame of random bytes (every plane) that is w + extraW by h + extraH, and
// a view of w x h at (x, y) in it, so that the view's rows are strided and
// bytes around it can be checked. Both start initialised; false when either
// cannot be made.
inline bool randomFrameView(kel_com_Image* frame, kel_com_Image* view, kel_com_MemCtx* ctx, kel_com_PixelFormat f,
                            int w, int h, int x, int y, int extraW, int extraH, std::mt19937& rng) {
  kel_com_Image_init(frame, ctx);
  kel_com_Image_init(view, ctx);
  if (kel_com_Image_create(frame, w + extraW, h + extraH, nullptr, f) != KEL_COM_OK) return false;
  const kel_com_SizeQuery rows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};
  for (int p = 0; p < 3; ++p)
    if (frame->plane[p] != nullptr)
      randomBytes(
          rng, frame->plane[p],
          static_cast<size_t>(frame->stride[p]) * kel_com_PixelFormat_getSize(frame->width, frame->height, f, rows[p]));
  return kel_com_Image_viewRect(view, frame, x, y, w, h) == KEL_COM_OK;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_SIMD_TESTING_H
