// kel-test-labels: simd threads
// The bilateral filter by levels and the five integral-histogram smoothers
// give, on every instruction set this machine runs, the bytes their scalar
// forms gave before they had vector bodies: digests of fixed pseudo-random
// images (Mersenne Twister, seeded per case) in strided views one byte into
// larger frames, taken from those forms, on the caller's thread and with a
// pool, out of place and in place. A case prints its digest when it fails.
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <random>
#include <string>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/bilateral.h"
#include "common/filter/hist_smooth.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/support/simd_testing.h"

namespace {

// The call's status, then the view's pixels: a refused call pins the bytes
// it left alone.
uint64_t digestOf(kel_com_Status st, const kel_com_Image& img) {
  kel_test::Fnv f;
  f.addValue(st);
  f.addRows(img.plane[0], img.stride[0], (size_t)img.width, img.height);
  return f.h;
}

// Three random 8-bit views of one size (source, guide, weights) and a
// destination view, each one byte into a larger frame.
struct Views {
  kel_com_Image frame[4], view[4];
  bool ok = true;
  Views(kel_com_MemCtx* ctx, int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 4; ++i)
      ok = ok && kel_test::randomFrameView(&frame[i], &view[i], ctx, KEL_COM_PF_UINT8, w, h, 1, 1, 3, 2, rng);
    // Weights with whole zero areas, so that windows without weight occur.
    for (int32_t y = 0; ok && y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if ((x / 5 + y / 4) % 3 == 0) weights()->plane[0][(size_t)y * weights()->stride[0] + x] = 0;
  }
  ~Views() {
    for (int i = 3; i >= 0; --i) kel_com_Image_destroy(&view[i]), kel_com_Image_destroy(&frame[i]);
  }
  kel_com_Image* src() { return &view[0]; }
  kel_com_Image* guide() { return &view[1]; }
  kel_com_Image* weights() { return &view[2]; }
  kel_com_Image* dst() { return &view[3]; }
};

class LevelSmoothingGolden : public kel_test::SimdTargetTest {
 protected:
  void SetUp() override {
    kel_test::SimdTargetTest::SetUp();
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ImageOps_init(&ops_, &ctx_);
  }
  void TearDown() override {
    kel_com_ImageOps_destroy(&ops_);
    kel_com_MemCtx_destroy(&ctx_);
    kel_test::SimdTargetTest::TearDown();
  }

  void check(const std::string& name, kel_com_Status st, const kel_com_Image& out) { got_[name] = digestOf(st, out); }

  void withPool(bool on, kel_com_ThreadPool* pool) { kel_com_ImageOps_setThreadPool(&ops_, on ? pool : nullptr); }

  kel_com_MemCtx ctx_;
  kel_com_ImageOps ops_;
  std::map<std::string, uint64_t> got_;
};

// Taken from the scalar forms.
const std::map<std::string, uint64_t> kLevels = {
    {"levels 130x70 q0 s1000000", 0xe4ea2eb71f27ad97ull},
    {"levels 130x70 q0 s20", 0xbaec5c1524ff3944ull},
    {"levels 130x70 q0 s3", 0x5518977825ea16b8ull},
    {"levels 130x70 q3000 s1000000", 0xa00d7a85d7793050ull},
    {"levels 130x70 q3000 s20 pool", 0x832c5b6d63ceb30eull},
    {"levels 130x70 q3000 s20", 0x832c5b6d63ceb30eull},
    {"levels 130x70 q3000 s3", 0x812a7e02e33bc5acull},
    {"levels 130x70 q30000 s1000000", 0x12de7a78e5beaba2ull},
    {"levels 130x70 q30000 s20", 0x142ab5eeef30ed92ull},
    {"levels 130x70 q30000 s3", 0xf76d90af1604191cull},
    {"levels 16x9 q0 s1000000", 0x21d33ab508aeb33dull},
    {"levels 16x9 q0 s20", 0x43d3b65ade844c92ull},
    {"levels 16x9 q0 s3", 0xfb1f1937ff9c97ddull},
    {"levels 16x9 q3000 s1000000", 0xa91c8ea9264762f8ull},
    {"levels 16x9 q3000 s20 pool", 0xefa7d0066e87b72dull},
    {"levels 16x9 q3000 s20", 0xefa7d0066e87b72dull},
    {"levels 16x9 q3000 s3", 0x458493622afc4d07ull},
    {"levels 16x9 q30000 s1000000", 0xdadbe33401d5cde9ull},
    {"levels 16x9 q30000 s20", 0x49a347a53e543a7cull},
    {"levels 16x9 q30000 s3", 0xcdb760781aaec4f8ull},
    {"levels 1x1 q0 s1000000", 0x7465c0c4c59a85daull},
    {"levels 1x1 q0 s20", 0x746542c4c599afc0ull},
    {"levels 1x1 q0 s3", 0x746589c4c59a2865ull},
    {"levels 1x1 q3000 s1000000", 0x74651cc4c5996f2eull},
    {"levels 1x1 q3000 s20 pool", 0x746525c4c5997e79ull},
    {"levels 1x1 q3000 s20", 0x746525c4c5997e79ull},
    {"levels 1x1 q3000 s3", 0x746555c4c599d009ull},
    {"levels 1x1 q30000 s1000000", 0x7465c3c4c59a8af3ull},
    {"levels 1x1 q30000 s20", 0x746592c4c59a37b0ull},
    {"levels 1x1 q30000 s3", 0x7465dac4c59ab208ull},
    {"levels 67x41 q0 s1000000", 0xae8a08cf23853280ull},
    {"levels 67x41 q0 s20", 0x2857a680fb7e19a8ull},
    {"levels 67x41 q0 s3", 0x48bc187ef0d1d2c1ull},
    {"levels 67x41 q3000 s1000000", 0x2ec60e6e0ccdc403ull},
    {"levels 67x41 q3000 s20 pool", 0x1ff49419aebe94b8ull},
    {"levels 67x41 q3000 s20", 0x1ff49419aebe94b8ull},
    {"levels 67x41 q3000 s3", 0x390e94eba77a4d24ull},
    {"levels 67x41 q30000 s1000000", 0x3b8f154490d176b1ull},
    {"levels 67x41 q30000 s20", 0x40a4ce59b7d26b32ull},
    {"levels 67x41 q30000 s3", 0x80cdddafcf26aabcull},
    {"levels 7x5 q0 s1000000", 0x42cc64e64eeacff7ull},
    {"levels 7x5 q0 s20", 0x690ffaa4a267bdd4ull},
    {"levels 7x5 q0 s3", 0xaffbf0a6d7eb9819ull},
    {"levels 7x5 q3000 s1000000", 0xf25ae11f3d6b4db3ull},
    {"levels 7x5 q3000 s20 pool", 0x878b7d3cd600ad0dull},
    {"levels 7x5 q3000 s20", 0x878b7d3cd600ad0dull},
    {"levels 7x5 q3000 s3", 0x2b5769f251394d4full},
    {"levels 7x5 q30000 s1000000", 0xef8a6636d82aa982ull},
    {"levels 7x5 q30000 s20", 0x6ef457b48a95ccdfull},
    {"levels 7x5 q30000 s3", 0xdadcac6ca224dcfdull},
    {"levels half", 0x6f8cfb22600f64faull},
    {"levels self in place 130x70 q0 s1000000", 0x651ddd5423f28028ull},
    {"levels self in place 130x70 q0 s20", 0x3c2e889a3e502241ull},
    {"levels self in place 130x70 q0 s3", 0x674891d533084519ull},
    {"levels self in place 130x70 q3000 s1000000", 0x6f89a5b42c56abd0ull},
    {"levels self in place 130x70 q3000 s20 pool", 0xe8ee959801378d9dull},
    {"levels self in place 130x70 q3000 s20", 0xe8ee959801378d9dull},
    {"levels self in place 130x70 q3000 s3", 0xafeaff9e1c07f651ull},
    {"levels self in place 130x70 q30000 s1000000", 0x15168681c4f7e372ull},
    {"levels self in place 130x70 q30000 s20", 0x7fa0ad50a7f2e178ull},
    {"levels self in place 130x70 q30000 s3", 0xdae19f3533091f3full},
    {"levels self in place 16x9 q0 s1000000", 0x3b044cc441ed702bull},
    {"levels self in place 16x9 q0 s20", 0x4e1209aeaf8e7320ull},
    {"levels self in place 16x9 q0 s3", 0x594ec6ae66dde52cull},
    {"levels self in place 16x9 q3000 s1000000", 0x568c130a520e3738ull},
    {"levels self in place 16x9 q3000 s20 pool", 0xa87f86dca3caf805ull},
    {"levels self in place 16x9 q3000 s20", 0xa87f86dca3caf805ull},
    {"levels self in place 16x9 q3000 s3", 0x282a5a0d52288861ull},
    {"levels self in place 16x9 q30000 s1000000", 0x8fcb1b74ced6f509ull},
    {"levels self in place 16x9 q30000 s20", 0xe0ff482b829c7095ull},
    {"levels self in place 16x9 q30000 s3", 0xdde9c889170c72cdull},
    {"levels self in place 1x1 q0 s1000000", 0x746569c4c599f205ull},
    {"levels self in place 1x1 q0 s20", 0x7465c6c4c59a900cull},
    {"levels self in place 1x1 q0 s3", 0x74653cc4c599a58eull},
    {"levels self in place 1x1 q3000 s1000000", 0x74651cc4c5996f2eull},
    {"levels self in place 1x1 q3000 s20 pool", 0x746564c4c599e986ull},
    {"levels self in place 1x1 q3000 s20", 0x746564c4c599e986ull},
    {"levels self in place 1x1 q3000 s3", 0x7465c6c4c59a900cull},
    {"levels self in place 1x1 q30000 s1000000", 0x7465eac4c59acd38ull},
    {"levels self in place 1x1 q30000 s20", 0x746570c4c599fdeaull},
    {"levels self in place 1x1 q30000 s3", 0x746575c4c59a0669ull},
    {"levels self in place 67x41 q0 s1000000", 0x623f75df8b5999ebull},
    {"levels self in place 67x41 q0 s20", 0xca733963ae77b29cull},
    {"levels self in place 67x41 q0 s3", 0xbc6800cae494adf0ull},
    {"levels self in place 67x41 q3000 s1000000", 0x813d66d2cff1cc58ull},
    {"levels self in place 67x41 q3000 s20 pool", 0xaaec3a5b8e38a9ddull},
    {"levels self in place 67x41 q3000 s20", 0xaaec3a5b8e38a9ddull},
    {"levels self in place 67x41 q3000 s3", 0xacc9992523bb3005ull},
    {"levels self in place 67x41 q30000 s1000000", 0xad615ac9af55873eull},
    {"levels self in place 67x41 q30000 s20", 0xa23ea5707f3156e8ull},
    {"levels self in place 67x41 q30000 s3", 0x7ff53cf7b852da93ull},
    {"levels self in place 7x5 q0 s1000000", 0x7512185d87cea848ull},
    {"levels self in place 7x5 q0 s20", 0xace490974f2b075full},
    {"levels self in place 7x5 q0 s3", 0x0531e11f5a46b333ull},
    {"levels self in place 7x5 q3000 s1000000", 0xb458ec14d45baca8ull},
    {"levels self in place 7x5 q3000 s20 pool", 0x515157c93e80195aull},
    {"levels self in place 7x5 q3000 s20", 0x515157c93e80195aull},
    {"levels self in place 7x5 q3000 s3", 0x47a5438b574f550cull},
    {"levels self in place 7x5 q30000 s1000000", 0x9219a62332bd2dccull},
    {"levels self in place 7x5 q30000 s20", 0x821df34f8ff441a5ull},
    {"levels self in place 7x5 q30000 s3", 0xccff7a647faf2c71ull},
    {"levels third", 0xd5fbfed71e71e3a3ull},
};

const std::map<std::string, uint64_t> kHistogram = {
    {"guided 130x40 d10 s40", 0x578a2d55ffa1dce2ull},
    {"guided 130x40 d300 s40", 0x1e07af30b36b5272ull},
    {"guided 130x40 d60 s6", 0xf916a53ffa6c706full},
    {"guided 17x9 d10 s40", 0x57fd39a37a62c51full},
    {"guided 17x9 d300 s40", 0xceaeca6c0fd787b8ull},
    {"guided 17x9 d60 s6", 0x7f9f1e5bfa8f4cffull},
    {"guided 1x1 d10 s40", 0x74657fc4c59a1767ull},
    {"guided 1x1 d300 s40", 0x746531c4c59992ddull},
    {"guided 1x1 d60 s6", 0x746573c4c59a0303ull},
    {"guided 5x3 d10 s40", 0x5b78cbecdc742091ull},
    {"guided 5x3 d300 s40", 0xe2c4fd99d44ebc5full},
    {"guided 5x3 d60 s6", 0x0e90f5e336d0fd03ull},
    {"guided 67x41 d10 s40", 0xce735ce5dea851fbull},
    {"guided 67x41 d300 s40", 0x98ff70fc6a386138ull},
    {"guided 67x41 d60 s6", 0x8af25eccb3ae9811ull},
    {"guided in place 130x40 d10 s40", 0xb255402d15d9e3eaull},
    {"guided in place 130x40 d300 s40", 0xd4c1ef1ad3a17c69ull},
    {"guided in place 130x40 d60 s6", 0x37b29547ce566ec8ull},
    {"guided in place 17x9 d10 s40", 0x300ab15f4fb9db41ull},
    {"guided in place 17x9 d300 s40", 0x7f32f5db7aa4cbc3ull},
    {"guided in place 17x9 d60 s6", 0x88ba4da2d67c365eull},
    {"guided in place 1x1 d10 s40", 0x746505c4c5994819ull},
    {"guided in place 1x1 d300 s40", 0x746510c4c5995acaull},
    {"guided in place 1x1 d60 s6", 0x746509c4c5994ee5ull},
    {"guided in place 5x3 d10 s40", 0xdbd730ef4962432cull},
    {"guided in place 5x3 d300 s40", 0xe84bb2ed08340b5aull},
    {"guided in place 5x3 d60 s6", 0xe4a71ad96bf04a10ull},
    {"guided in place 67x41 d10 s40", 0xb42a79036a04f0b4ull},
    {"guided in place 67x41 d300 s40", 0xf21267345dda7043ull},
    {"guided in place 67x41 d60 s6", 0xe1d58d7d129f29a3ull},
    {"guided serial 130x40 d10 s40", 0x8a6f9adb25837d9dull},
    {"guided serial 130x40 d300 s40", 0x5903b1cea29686a9ull},
    {"guided serial 130x40 d60 s6", 0xb6e5e7985c353faaull},
    {"guided serial 17x9 d10 s40", 0x57fd39a37a62c51full},
    {"guided serial 17x9 d300 s40", 0x8fca07753ba993acull},
    {"guided serial 17x9 d60 s6", 0x9e5447869370a6a9ull},
    {"guided serial 1x1 d10 s40", 0x74657fc4c59a1767ull},
    {"guided serial 1x1 d300 s40", 0x746531c4c59992ddull},
    {"guided serial 1x1 d60 s6", 0x746573c4c59a0303ull},
    {"guided serial 5x3 d10 s40", 0x5b78cbecdc742091ull},
    {"guided serial 5x3 d300 s40", 0xf8fba33bbdf9fe0eull},
    {"guided serial 5x3 d60 s6", 0x0e90f5e336d0fd03ull},
    {"guided serial 67x41 d10 s40", 0xce735ce5dea851fbull},
    {"guided serial 67x41 d300 s40", 0xc8e7a66b2f90d270ull},
    {"guided serial 67x41 d60 s6", 0x96ad31a7bf00a6b6ull},
    {"guided serial in place 130x40 d10 s40", 0x358d878b18f6a503ull},
    {"guided serial in place 130x40 d300 s40", 0xa0225ba6bc659c2cull},
    {"guided serial in place 130x40 d60 s6", 0xa56a577b1b5d41cfull},
    {"guided serial in place 17x9 d10 s40", 0x300ab15f4fb9db41ull},
    {"guided serial in place 17x9 d300 s40", 0x95565a73dfb7205cull},
    {"guided serial in place 17x9 d60 s6", 0x5e3d63abb52ca577ull},
    {"guided serial in place 1x1 d10 s40", 0x746505c4c5994819ull},
    {"guided serial in place 1x1 d300 s40", 0x746510c4c5995acaull},
    {"guided serial in place 1x1 d60 s6", 0x746509c4c5994ee5ull},
    {"guided serial in place 5x3 d10 s40", 0xdbd730ef4962432cull},
    {"guided serial in place 5x3 d300 s40", 0xe9b60f297c08bdc4ull},
    {"guided serial in place 5x3 d60 s6", 0xe4a71ad96bf04a10ull},
    {"guided serial in place 67x41 d10 s40", 0xb42a79036a04f0b4ull},
    {"guided serial in place 67x41 d300 s40", 0xa4f0c48ba209cfdeull},
    {"guided serial in place 67x41 d60 s6", 0xe86466ab19184c22ull},
    {"self 130x40 d10 s40", 0x04feec411d6493d3ull},
    {"self 130x40 d300 s40", 0xff98c5bb0ad118feull},
    {"self 130x40 d60 s6", 0xc03e4f9329e877f3ull},
    {"self 17x9 d10 s40", 0x740660d4232d57e9ull},
    {"self 17x9 d300 s40", 0x6c5bdbc1b731af7eull},
    {"self 17x9 d60 s6", 0x3569fb7aba15bb2eull},
    {"self 1x1 d10 s40", 0x746580c4c59a191aull},
    {"self 1x1 d300 s40", 0x74652ac4c59986f8ull},
    {"self 1x1 d60 s6", 0x746575c4c59a0669ull},
    {"self 5x3 d10 s40", 0xe5b8c13c6e69f1efull},
    {"self 5x3 d300 s40", 0xbedea85d3dbb177aull},
    {"self 5x3 d60 s6", 0xdb3dd9e05112933full},
    {"self 67x41 d10 s40", 0xcdb3d71d3bc452a7ull},
    {"self 67x41 d300 s40", 0x2ddccacddb4282eaull},
    {"self 67x41 d60 s6", 0x900356ea91a8b5edull},
    {"weighted 130x40 d10 s40", 0xabbc74bf7013ffddull},
    {"weighted 130x40 d300 s40", 0x417d88bd90244253ull},
    {"weighted 130x40 d60 s6", 0x74aa569ce541f327ull},
    {"weighted 17x9 d10 s40", 0x1be05ac39fc5e95eull},
    {"weighted 17x9 d300 s40", 0x6cc41b56fde2de19ull},
    {"weighted 17x9 d60 s6", 0xeca047e0541a2955ull},
    {"weighted 1x1 d10 s40", 0x74657fc4c59a1767ull},
    {"weighted 1x1 d300 s40", 0x746531c4c59992ddull},
    {"weighted 1x1 d60 s6", 0x746573c4c59a0303ull},
    {"weighted 5x3 d10 s40", 0x5b78cbecdc742091ull},
    {"weighted 5x3 d300 s40", 0xf3a17775c3b58b26ull},
    {"weighted 5x3 d60 s6", 0x0e90f5e336d0fd03ull},
    {"weighted 67x41 d10 s40", 0x701581f0859697aeull},
    {"weighted 67x41 d300 s40", 0x92c1a0311f9cbebeull},
    {"weighted 67x41 d60 s6", 0x1be7ba4338cd4259ull},
    {"weighted in place 130x40 d10 s40", 0x80bae9970df400d4ull},
    {"weighted in place 130x40 d300 s40", 0xc93b49ab6349613aull},
    {"weighted in place 130x40 d60 s6", 0x22633eb0f1f64cc0ull},
    {"weighted in place 17x9 d10 s40", 0x6e6884eb2b1448d5ull},
    {"weighted in place 17x9 d300 s40", 0xd6e7783b86fc85c2ull},
    {"weighted in place 17x9 d60 s6", 0x50be2ad82579368dull},
    {"weighted in place 1x1 d10 s40", 0x746505c4c5994819ull},
    {"weighted in place 1x1 d300 s40", 0x746510c4c5995acaull},
    {"weighted in place 1x1 d60 s6", 0x746509c4c5994ee5ull},
    {"weighted in place 5x3 d10 s40", 0xc0cbe5ef39c5078dull},
    {"weighted in place 5x3 d300 s40", 0xe84bb2ed08340b5aull},
    {"weighted in place 5x3 d60 s6", 0xe4a71ad96bf04a10ull},
    {"weighted in place 67x41 d10 s40", 0x8d05f8e7d022b398ull},
    {"weighted in place 67x41 d300 s40", 0x0e53d6d576857876ull},
    {"weighted in place 67x41 d60 s6", 0xb32e407b22c97fb9ull},
    {"weighted serial 130x40 d10 s40", 0x1bd5242ee4694e5bull},
    {"weighted serial 130x40 d300 s40", 0xb253e8ba93823910ull},
    {"weighted serial 130x40 d60 s6", 0x275039150db98478ull},
    {"weighted serial 17x9 d10 s40", 0x57fd39a37a62c51full},
    {"weighted serial 17x9 d300 s40", 0xf003beba0ca83b09ull},
    {"weighted serial 17x9 d60 s6", 0x2e65fa565ff2b839ull},
    {"weighted serial 1x1 d10 s40", 0x74657fc4c59a1767ull},
    {"weighted serial 1x1 d300 s40", 0x746531c4c59992ddull},
    {"weighted serial 1x1 d60 s6", 0x746573c4c59a0303ull},
    {"weighted serial 5x3 d10 s40", 0x5b78cbecdc742091ull},
    {"weighted serial 5x3 d300 s40", 0xf3a17775c3b58b26ull},
    {"weighted serial 5x3 d60 s6", 0x0e90f5e336d0fd03ull},
    {"weighted serial 67x41 d10 s40", 0xce735ce5dea851fbull},
    {"weighted serial 67x41 d300 s40", 0x99dd8be2bfe2c226ull},
    {"weighted serial 67x41 d60 s6", 0x2bef6cb6829eafb7ull},
    {"weighted serial in place 130x40 d10 s40", 0x4e6a51f810a965eeull},
    {"weighted serial in place 130x40 d300 s40", 0x0f72ef31839d154dull},
    {"weighted serial in place 130x40 d60 s6", 0xfd1f881faf9fa972ull},
    {"weighted serial in place 17x9 d10 s40", 0x300ab15f4fb9db41ull},
    {"weighted serial in place 17x9 d300 s40", 0x05efff3e4a798672ull},
    {"weighted serial in place 17x9 d60 s6", 0x08f1d7de30a47c67ull},
    {"weighted serial in place 1x1 d10 s40", 0x746505c4c5994819ull},
    {"weighted serial in place 1x1 d300 s40", 0x746510c4c5995acaull},
    {"weighted serial in place 1x1 d60 s6", 0x746509c4c5994ee5ull},
    {"weighted serial in place 5x3 d10 s40", 0xdbd730ef4962432cull},
    {"weighted serial in place 5x3 d300 s40", 0xe9b60f297c08bdc4ull},
    {"weighted serial in place 5x3 d60 s6", 0xe4a71ad96bf04a10ull},
    {"weighted serial in place 67x41 d10 s40", 0xb42a79036a04f0b4ull},
    {"weighted serial in place 67x41 d300 s40", 0x70932caeeff8faa8ull},
    {"weighted serial in place 67x41 d60 s6", 0x099eb109620f9f6bull},
};

KEL_SIMD_TARGET_SUITE(LevelSmoothingGolden);

std::string sizeName(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Windows from 1 (q15 0) up to nearly the whole image; a tiny sigma, a
// middle one and one so large that every range weight is the same.
TEST_P(LevelSmoothingGolden, BilateralLevels) {
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx_);
  pool.threads = 3;
  pool.callerJoins = 0;
  ASSERT_EQ(kel_com_ThreadPool_start(&pool, 3, 8), KEL_COM_OK);
  const int32_t sizes[][2] = {{1, 1}, {7, 5}, {16, 9}, {67, 41}, {130, 70}};
  for (const auto& sz : sizes) {
    const int32_t w = sz[0], h = sz[1];
    for (int32_t q15 : {0, 3000, 30000}) {
      for (double sigma : {3.0, 20.0, 1e6}) {
        // Bands on a pool for one setting of each size.
        const int pooledRuns = q15 == 3000 && sigma == 20.0 ? 2 : 1;
        for (int pooled = 0; pooled < pooledRuns; ++pooled) {
          withPool(pooled, &pool);
          const std::string tail = " " + sizeName(w, h) + " q" + std::to_string(q15) + " s" +
                                   std::to_string((int)sigma) + (pooled ? " pool" : "");
          Views v(&ctx_, w, h, (uint32_t)(w * 977 + h * 31 + q15 + (int)sigma));
          ASSERT_TRUE(v.ok);
          const kel_com_Status st =
              kel_com_ImageOps_bilateralLevels(&ops_, v.dst(), v.src(), v.guide(), q15, sigma);
          // A window larger than the image is refused by its box sums; the
          // digest holds the refusal and the destination it left alone.
          check("levels" + tail, st, *v.dst());
          // In place over the guide, which is also the source.
          check("levels self in place" + tail,
                kel_com_ImageOps_bilateralLevels(&ops_, v.guide(), v.guide(), v.guide(), q15, sigma), *v.guide());
        }
      }
    }
  }
  withPool(false, &pool);
  Views v(&ctx_, 67, 41, 5);
  ASSERT_TRUE(v.ok);
  check("levels half", kel_com_ImageOps_bilateralLevelsHalf(&ops_, v.dst(), v.src(), v.guide(), 6000, 12.0), *v.dst());
  check("levels third", kel_com_ImageOps_bilateralLevelsThird(&ops_, v.dst(), v.src(), v.guide(), 6000, 12.0),
        *v.dst());
  kel_com_ThreadPool_destroy(&pool);
  kel_test::expectDigests(got_, kLevels);
}

// Radii from 0 to past the image's width; each form out of place and, where
// it allows it, in place.
TEST_P(LevelSmoothingGolden, HistogramSmoothing) {
  const int32_t sizes[][2] = {{1, 1}, {5, 3}, {17, 9}, {67, 41}, {130, 40}};
  for (const auto& sz : sizes) {
    const int32_t w = sz[0], h = sz[1];
    for (int32_t d : {10, 60, 300}) {
      {
        const int32_t sigma = d == 60 ? 6 : 40;
        const int32_t sq = sigma * 32768 + 12345;
        const std::string tail = " " + sizeName(w, h) + " d" + std::to_string(d) + " s" + std::to_string(sigma);
        const uint32_t seed = (uint32_t)(w * 7919 + h * 13 + d + sigma);
        {
          Views v(&ctx_, w, h, seed);
          ASSERT_TRUE(v.ok);
          check("self" + tail, kel_com_ImageOps_histSmooth(&ops_, v.dst(), v.src(), sq, d), *v.dst());
          check("guided" + tail, kel_com_ImageOps_histSmoothGuided(&ops_, v.dst(), v.src(), v.guide(), sq, d),
                *v.dst());
          check("weighted" + tail,
                kel_com_ImageOps_histSmoothWeighted(&ops_, v.dst(), v.src(), v.guide(), v.weights(), sq, d), *v.dst());
          check("guided serial" + tail, kel_com_HistSmooth_guidedSerial(v.dst(), v.src(), v.guide(), sq, d), *v.dst());
          check("weighted serial" + tail,
                kel_com_HistSmooth_weightedSerial(v.dst(), v.src(), v.guide(), v.weights(), sq, d), *v.dst());
        }
        Views v(&ctx_, w, h, seed + 1);
        ASSERT_TRUE(v.ok);
        check("guided in place" + tail,
              kel_com_ImageOps_histSmoothGuided(&ops_, v.src(), v.src(), v.src(), sq, d), *v.src());
        check("weighted in place" + tail,
              kel_com_ImageOps_histSmoothWeighted(&ops_, v.guide(), v.src(), v.guide(), v.weights(), sq, d),
              *v.guide());
        check("guided serial in place" + tail, kel_com_HistSmooth_guidedSerial(v.src(), v.src(), v.guide(), sq, d),
              *v.src());
        check("weighted serial in place" + tail,
              kel_com_HistSmooth_weightedSerial(v.weights(), v.src(), v.guide(), v.weights(), sq, d), *v.weights());
      }
    }
  }
  kel_test::expectDigests(got_, kHistogram);
}

}  // namespace
