// Runs a check once for every vector instruction set the library was built
// for and this CPU runs, so each vector body meets its scalar reference. On a
// build with a single static target (AArch64: NEON) the check runs once.
#ifndef KEL_TESTS_SUPPORT_SIMD_TARGETS_H
#define KEL_TESTS_SUPPORT_SIMD_TARGETS_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "common/image/row_simd.h"

namespace kel_test {

template <class F>
void forEachSimdTarget(F&& check) {
#if (HWY_TARGETS & (HWY_TARGETS - 1)) != 0
  for (const int64_t t : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(t);
    SCOPED_TRACE(hwy::TargetName(t));
    // The library's dispatch must really follow the target under test.
    ASSERT_EQ(kel_com_image::rowSimdTarget(), t);
    check();
  }
  hwy::SetSupportedTargetsForTest(0);
#else
  SCOPED_TRACE(hwy::TargetName(HWY_STATIC_TARGET));
  ASSERT_EQ(kel_com_image::rowSimdTarget(), HWY_STATIC_TARGET);
  check();
#endif
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_SIMD_TARGETS_H
