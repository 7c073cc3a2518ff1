// The usual test fixture of the image operations: a memory context and an
// image-operation context without a pool; no injected allocation failure
// outlives a test.
#ifndef KEL_TESTS_SUPPORT_OPS_FIXTURE_H
#define KEL_TESTS_SUPPORT_OPS_FIXTURE_H

#include <gtest/gtest.h>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/image/image_ops.h"

namespace kel_test {

// Over any fixture base (a parameterised one, say).
template <class Base>
class OpsTestOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ImageOps_init(&ops_, &ctx_);
  }
  void TearDown() override {
    kel_com_MemTesting_failAfter(0, 0);
    Base::TearDown();
  }
  kel_com_MemCtx ctx_;
  kel_com_ImageOps ops_;
};
using OpsTest = OpsTestOf<::testing::Test>;

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_OPS_FIXTURE_H
