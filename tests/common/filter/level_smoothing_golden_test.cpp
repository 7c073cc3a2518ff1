// kel-test-labels: simd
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

uint64_t digestOf(const kel_com_Image& img) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) h = (h ^ img.plane[0][(size_t)y * img.stride[0] + x]) * 1099511628211ull;
  return h;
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
  }

  void check(const std::string& name, kel_com_Status st, const kel_com_Image& out) {
    EXPECT_EQ(st, KEL_COM_OK) << name;
    const uint64_t got = digestOf(out);
    const auto it = kBefore.find(name);
    if (it == kBefore.end() || it->second != got) {
      printf("    {\"%s\", 0x%016llxull},\n", name.c_str(), (unsigned long long)got);
      ADD_FAILURE() << name;
    }
  }

  void withPool(bool on, kel_com_ThreadPool* pool) { kel_com_ImageOps_setThreadPool(&ops_, on ? pool : nullptr); }

  kel_com_MemCtx ctx_;
  kel_com_ImageOps ops_;
  static const std::map<std::string, uint64_t> kBefore;
};

const std::map<std::string, uint64_t> LevelSmoothingGolden::kBefore = {
    {"guided 130x40 d10 s40", 0x5c685000344f8392ull},
    {"guided 130x40 d300 s40", 0xaeba249c2f450522ull},
    {"guided 130x40 d60 s6", 0x1aab2866a576bf1full},
    {"guided 17x9 d10 s40", 0x0a40e81687d81cefull},
    {"guided 17x9 d300 s40", 0xcbc62a655992f3e8ull},
    {"guided 17x9 d60 s6", 0x572aa4a9cae4f9afull},
    {"guided 1x1 d10 s40", 0x44bd75d473cd7557ull},
    {"guided 1x1 d300 s40", 0x44bd47d473cd272dull},
    {"guided 1x1 d60 s6", 0x44bd69d473cd60f3ull},
    {"guided 5x3 d10 s40", 0x7eb9fc0ad184c2a1ull},
    {"guided 5x3 d300 s40", 0x09224eaf1cdd22efull},
    {"guided 5x3 d60 s6", 0x24c343943bfa8cb3ull},
    {"guided 67x41 d10 s40", 0xd714e212502179cbull},
    {"guided 67x41 d300 s40", 0x5abba88b905b0328ull},
    {"guided 67x41 d60 s6", 0x5b8a02c45cbefc41ull},
    {"guided in place 130x40 d10 s40", 0x5878452ca3c6f01aull},
    {"guided in place 130x40 d300 s40", 0xf20dcedecc14aeb9ull},
    {"guided in place 130x40 d60 s6", 0x818651bc0f0e9298ull},
    {"guided in place 17x9 d10 s40", 0x49c136d0c6aff631ull},
    {"guided in place 17x9 d300 s40", 0x5f13afc9caaa5c33ull},
    {"guided in place 17x9 d60 s6", 0x19d367f17d8237eeull},
    {"guided in place 1x1 d10 s40", 0x44bd5bd473cd4929ull},
    {"guided in place 1x1 d300 s40", 0x44bd66d473cd5bdaull},
    {"guided in place 1x1 d60 s6", 0x44bd5fd473cd4ff5ull},
    {"guided in place 5x3 d10 s40", 0xe5fc9ab926c8aa5cull},
    {"guided in place 5x3 d300 s40", 0x43c47c22183c1ecaull},
    {"guided in place 5x3 d60 s6", 0xf8c2e7ab3c9ce6e0ull},
    {"guided in place 67x41 d10 s40", 0xf2777d1f3a43fd24ull},
    {"guided in place 67x41 d300 s40", 0x026320706e365153ull},
    {"guided in place 67x41 d60 s6", 0x318fbb23b11e44b3ull},
    {"guided serial 130x40 d10 s40", 0x34598f6811100dadull},
    {"guided serial 130x40 d300 s40", 0xc72f7dae4676b459ull},
    {"guided serial 130x40 d60 s6", 0x56555b951efd19baull},
    {"guided serial 17x9 d10 s40", 0x0a40e81687d81cefull},
    {"guided serial 17x9 d300 s40", 0x53818fa11a04483cull},
    {"guided serial 17x9 d60 s6", 0x2b640b77b4793039ull},
    {"guided serial 1x1 d10 s40", 0x44bd75d473cd7557ull},
    {"guided serial 1x1 d300 s40", 0x44bd47d473cd272dull},
    {"guided serial 1x1 d60 s6", 0x44bd69d473cd60f3ull},
    {"guided serial 5x3 d10 s40", 0x7eb9fc0ad184c2a1ull},
    {"guided serial 5x3 d300 s40", 0x845169eb1aa980feull},
    {"guided serial 5x3 d60 s6", 0x24c343943bfa8cb3ull},
    {"guided serial 67x41 d10 s40", 0xd714e212502179cbull},
    {"guided serial 67x41 d300 s40", 0xa8b2900fe21cb0c0ull},
    {"guided serial 67x41 d60 s6", 0xeb0eddb5d28fcfc6ull},
    {"guided serial in place 130x40 d10 s40", 0x61667a3a63af9ef3ull},
    {"guided serial in place 130x40 d300 s40", 0x8e44cdc11f01aedcull},
    {"guided serial in place 130x40 d60 s6", 0x8af70675125b23dfull},
    {"guided serial in place 17x9 d10 s40", 0x49c136d0c6aff631ull},
    {"guided serial in place 17x9 d300 s40", 0x619eb3509d4fbdecull},
    {"guided serial in place 17x9 d60 s6", 0x2c20564ec9467707ull},
    {"guided serial in place 1x1 d10 s40", 0x44bd5bd473cd4929ull},
    {"guided serial in place 1x1 d300 s40", 0x44bd66d473cd5bdaull},
    {"guided serial in place 1x1 d60 s6", 0x44bd5fd473cd4ff5ull},
    {"guided serial in place 5x3 d10 s40", 0xe5fc9ab926c8aa5cull},
    {"guided serial in place 5x3 d300 s40", 0xde4de71aabcf8ff4ull},
    {"guided serial in place 5x3 d60 s6", 0xf8c2e7ab3c9ce6e0ull},
    {"guided serial in place 67x41 d10 s40", 0xf2777d1f3a43fd24ull},
    {"guided serial in place 67x41 d300 s40", 0x226a424053f1f56eull},
    {"guided serial in place 67x41 d60 s6", 0x9770c63b2f465772ull},
    {"levels 130x70 q0 s1000000", 0x3d9244384a108447ull},
    {"levels 130x70 q0 s20", 0xe012b926227c5174ull},
    {"levels 130x70 q0 s3", 0x9bcbaf988de15228ull},
    {"levels 130x70 q3000 s1000000", 0xe5e3c1917533dc80ull},
    {"levels 130x70 q3000 s20 pool", 0xf64ea345203365feull},
    {"levels 130x70 q3000 s20", 0xf64ea345203365feull},
    {"levels 130x70 q3000 s3", 0x63ac68de1a6f0abcull},
    {"levels 16x9 q0 s1000000", 0x69169708fb86c64dull},
    {"levels 16x9 q0 s20", 0x39bceaa5d2f75162ull},
    {"levels 16x9 q0 s3", 0xfcb59bd4eeffa80dull},
    {"levels 16x9 q3000 s1000000", 0xd23e717254548688ull},
    {"levels 16x9 q3000 s20 pool", 0xcbbf7873864c0cddull},
    {"levels 16x9 q3000 s20", 0xcbbf7873864c0cddull},
    {"levels 16x9 q3000 s3", 0x1263e2091c2cc117ull},
    {"levels 1x1 q0 s1000000", 0x44bcb6d473cc30caull},
    {"levels 1x1 q0 s20", 0x44bd98d473cdb0d0ull},
    {"levels 1x1 q0 s3", 0x44bcdfd473cc7675ull},
    {"levels 1x1 q3000 s1000000", 0x44bd52d473cd39deull},
    {"levels 1x1 q3000 s20 pool", 0x44bd3bd473cd12c9ull},
    {"levels 1x1 q3000 s20", 0x44bd3bd473cd12c9ull},
    {"levels 1x1 q3000 s3", 0x44bd8bd473cd9ab9ull},
    {"levels 1x1 q30000 s1000000", 0x44bd19d473ccd903ull},
    {"levels 1x1 q30000 s20", 0x44bcc8d473cc4f60ull},
    {"levels 1x1 q30000 s3", 0x44bd10d473ccc9b8ull},
    {"levels 67x41 q0 s1000000", 0xe10abbe589400110ull},
    {"levels 67x41 q0 s20", 0x5d033d3a80749218ull},
    {"levels 67x41 q0 s3", 0x0ade0e99bd356711ull},
    {"levels 67x41 q3000 s1000000", 0x730a3f3d4a691413ull},
    {"levels 67x41 q3000 s20 pool", 0x32da00eeb1671e08ull},
    {"levels 67x41 q3000 s20", 0x32da00eeb1671e08ull},
    {"levels 67x41 q3000 s3", 0xe886ba8ad6875ab4ull},
    {"levels 7x5 q0 s1000000", 0x3c7035b48cf69647ull},
    {"levels 7x5 q0 s20", 0x297b5e2937c8e5c4ull},
    {"levels 7x5 q0 s3", 0xaac5ca3b88e98929ull},
    {"levels 7x5 q3000 s1000000", 0xf9c4c0ff9f52cac3ull},
    {"levels 7x5 q3000 s20 pool", 0x1d1fe54a69f4313dull},
    {"levels 7x5 q3000 s20", 0x1d1fe54a69f4313dull},
    {"levels 7x5 q3000 s3", 0x910a7c574c6e481full},
    {"levels 7x5 q30000 s1000000", 0xd0afe9e8282aa772ull},
    {"levels 7x5 q30000 s20", 0x4e30b85d3b2644efull},
    {"levels 7x5 q30000 s3", 0xa8c64b564cf02fcdull},
    {"levels half", 0x3ee41a46dc144b2aull},
    {"levels self in place 130x70 q0 s1000000", 0x58e356116fbf3738ull},
    {"levels self in place 130x70 q0 s20", 0xb4f6a2759abaacd1ull},
    {"levels self in place 130x70 q0 s3", 0x9df052409a95ba49ull},
    {"levels self in place 130x70 q3000 s1000000", 0x2457cdecd0ccf700ull},
    {"levels self in place 130x70 q3000 s20 pool", 0x0a31982d46f1e46dull},
    {"levels self in place 130x70 q3000 s20", 0x0a31982d46f1e46dull},
    {"levels self in place 130x70 q3000 s3", 0x54284e76802e7061ull},
    {"levels self in place 16x9 q0 s1000000", 0x7f05b3381e1b905bull},
    {"levels self in place 16x9 q0 s20", 0x2dcf5ae46b3b5eb0ull},
    {"levels self in place 16x9 q0 s3", 0x576b58aaf4daca3cull},
    {"levels self in place 16x9 q3000 s1000000", 0x87a879521a4268c8ull},
    {"levels self in place 16x9 q3000 s20 pool", 0xdfe21c2fb50a9175ull},
    {"levels self in place 16x9 q3000 s20", 0xdfe21c2fb50a9175ull},
    {"levels self in place 16x9 q3000 s3", 0x77c54e7091566eb1ull},
    {"levels self in place 1x1 q0 s1000000", 0x44bd7fd473cd8655ull},
    {"levels self in place 1x1 q0 s20", 0x44bd1cd473ccde1cull},
    {"levels self in place 1x1 q0 s3", 0x44bd32d473cd037eull},
    {"levels self in place 1x1 q3000 s1000000", 0x44bd52d473cd39deull},
    {"levels self in place 1x1 q3000 s20 pool", 0x44bd7ad473cd7dd6ull},
    {"levels self in place 1x1 q3000 s20", 0x44bd7ad473cd7dd6ull},
    {"levels self in place 1x1 q3000 s3", 0x44bd1cd473ccde1cull},
    {"levels self in place 1x1 q30000 s1000000", 0x44bd00d473ccae88ull},
    {"levels self in place 1x1 q30000 s20", 0x44bd86d473cd923aull},
    {"levels self in place 1x1 q30000 s3", 0x44bd6bd473cd6459ull},
    {"levels self in place 67x41 q0 s1000000", 0x91a57b411e79dbbbull},
    {"levels self in place 67x41 q0 s20", 0x41f3213e413e96ccull},
    {"levels self in place 67x41 q0 s3", 0xf613eb403e4ed160ull},
    {"levels self in place 67x41 q3000 s1000000", 0x2100ef21b648d948ull},
    {"levels self in place 67x41 q3000 s20 pool", 0xa893b211f1c07b6dull},
    {"levels self in place 67x41 q3000 s20", 0xa893b211f1c07b6dull},
    {"levels self in place 67x41 q3000 s3", 0x39cf13f32530e475ull},
    {"levels self in place 7x5 q0 s1000000", 0x405986c077ab0ed8ull},
    {"levels self in place 7x5 q0 s20", 0x227f067e3c5a474full},
    {"levels self in place 7x5 q0 s3", 0x0e924de42f9cc223ull},
    {"levels self in place 7x5 q3000 s1000000", 0xf5135bf60ebdb558ull},
    {"levels self in place 7x5 q3000 s20 pool", 0x3466ca78635da5eaull},
    {"levels self in place 7x5 q3000 s20", 0x3466ca78635da5eaull},
    {"levels self in place 7x5 q3000 s3", 0x29e8ead1f32e5d3cull},
    {"levels self in place 7x5 q30000 s1000000", 0xe7f20b9849b6c41cull},
    {"levels self in place 7x5 q30000 s20", 0x0e1248db0ba4ead5ull},
    {"levels self in place 7x5 q30000 s3", 0xfb3585f4d33b75a1ull},
    {"levels third", 0x821fa2efcb90de53ull},
    {"self 130x40 d10 s40", 0x7fe54f707be7ed23ull},
    {"self 130x40 d300 s40", 0x52c8d0982e9e046eull},
    {"self 130x40 d60 s6", 0xbe24fe69923ba423ull},
    {"self 17x9 d10 s40", 0x6e901e5662c04259ull},
    {"self 17x9 d300 s40", 0x15561b77f4c0384eull},
    {"self 17x9 d60 s6", 0x5b456e947f3edfdeull},
    {"self 1x1 d10 s40", 0x44bd76d473cd770aull},
    {"self 1x1 d300 s40", 0x44bd40d473cd1b48ull},
    {"self 1x1 d60 s6", 0x44bd6bd473cd6459ull},
    {"self 5x3 d10 s40", 0xf29645b95fde421full},
    {"self 5x3 d300 s40", 0xf3cf33a294ed9aeaull},
    {"self 5x3 d60 s6", 0x741d095c6f26858full},
    {"self 67x41 d10 s40", 0xa5f4860e77032d17ull},
    {"self 67x41 d300 s40", 0x1518df0d39cd0a5aull},
    {"self 67x41 d60 s6", 0xbec5a7e535c1a9ddull},
    {"weighted 130x40 d10 s40", 0xf17d3a8715d9ae8dull},
    {"weighted 130x40 d300 s40", 0xea4f5a2ed4c61083ull},
    {"weighted 130x40 d60 s6", 0x2c8cf2fcc623cff7ull},
    {"weighted 17x9 d10 s40", 0xa01f098b81ebc7ceull},
    {"weighted 17x9 d300 s40", 0x6b4dbd17f6934629ull},
    {"weighted 17x9 d60 s6", 0xc48c8fba1296d885ull},
    {"weighted 1x1 d10 s40", 0x44bd75d473cd7557ull},
    {"weighted 1x1 d300 s40", 0x44bd47d473cd272dull},
    {"weighted 1x1 d60 s6", 0x44bd69d473cd60f3ull},
    {"weighted 5x3 d10 s40", 0x7eb9fc0ad184c2a1ull},
    {"weighted 5x3 d300 s40", 0xbd32e6d6f0cdb4d6ull},
    {"weighted 5x3 d60 s6", 0x24c343943bfa8cb3ull},
    {"weighted 67x41 d10 s40", 0x6aed0a9a24b13adeull},
    {"weighted 67x41 d300 s40", 0xac8669a37e51260eull},
    {"weighted 67x41 d60 s6", 0xf6dc365b37d14929ull},
    {"weighted in place 130x40 d10 s40", 0xb98cc624fdbddc44ull},
    {"weighted in place 130x40 d300 s40", 0x4b95cfbf748308caull},
    {"weighted in place 130x40 d60 s6", 0x58c54dafcff7ef90ull},
    {"weighted in place 17x9 d10 s40", 0x6c46e7a0c3067345ull},
    {"weighted in place 17x9 d300 s40", 0xe2691deb46a3cb92ull},
    {"weighted in place 17x9 d60 s6", 0x919521a7dfc82d9dull},
    {"weighted in place 1x1 d10 s40", 0x44bd5bd473cd4929ull},
    {"weighted in place 1x1 d300 s40", 0x44bd66d473cd5bdaull},
    {"weighted in place 1x1 d60 s6", 0x44bd5fd473cd4ff5ull},
    {"weighted in place 5x3 d10 s40", 0xcaf0cfb9172a953dull},
    {"weighted in place 5x3 d300 s40", 0x43c47c22183c1ecaull},
    {"weighted in place 5x3 d60 s6", 0xf8c2e7ab3c9ce6e0ull},
    {"weighted in place 67x41 d10 s40", 0x163696529de3d968ull},
    {"weighted in place 67x41 d300 s40", 0xe65faf20b52a8446ull},
    {"weighted in place 67x41 d60 s6", 0xc6fea60f4b459b49ull},
    {"weighted serial 130x40 d10 s40", 0xf3b5ba80eb30e4ebull},
    {"weighted serial 130x40 d300 s40", 0x1fd3e22f1695bda0ull},
    {"weighted serial 130x40 d60 s6", 0x722390c5ab426948ull},
    {"weighted serial 17x9 d10 s40", 0x0a40e81687d81cefull},
    {"weighted serial 17x9 d300 s40", 0x03caff18929ebd19ull},
    {"weighted serial 17x9 d60 s6", 0x84f6666f14fe8029ull},
    {"weighted serial 1x1 d10 s40", 0x44bd75d473cd7557ull},
    {"weighted serial 1x1 d300 s40", 0x44bd47d473cd272dull},
    {"weighted serial 1x1 d60 s6", 0x44bd69d473cd60f3ull},
    {"weighted serial 5x3 d10 s40", 0x7eb9fc0ad184c2a1ull},
    {"weighted serial 5x3 d300 s40", 0xbd32e6d6f0cdb4d6ull},
    {"weighted serial 5x3 d60 s6", 0x24c343943bfa8cb3ull},
    {"weighted serial 67x41 d10 s40", 0xd714e212502179cbull},
    {"weighted serial 67x41 d300 s40", 0x1366df4db4e83f96ull},
    {"weighted serial 67x41 d60 s6", 0xcc9fed3a827c4fe7ull},
    {"weighted serial in place 130x40 d10 s40", 0xde7a62120e0b32beull},
    {"weighted serial in place 130x40 d300 s40", 0x9d77362b83dad39dull},
    {"weighted serial in place 130x40 d60 s6", 0xcbe46ddfc3a08782ull},
    {"weighted serial in place 17x9 d10 s40", 0x49c136d0c6aff631ull},
    {"weighted serial in place 17x9 d300 s40", 0x21c429a892644462ull},
    {"weighted serial in place 17x9 d60 s6", 0x99fd4d029f089f97ull},
    {"weighted serial in place 1x1 d10 s40", 0x44bd5bd473cd4929ull},
    {"weighted serial in place 1x1 d300 s40", 0x44bd66d473cd5bdaull},
    {"weighted serial in place 1x1 d60 s6", 0x44bd5fd473cd4ff5ull},
    {"weighted serial in place 5x3 d10 s40", 0xe5fc9ab926c8aa5cull},
    {"weighted serial in place 5x3 d300 s40", 0xde4de71aabcf8ff4ull},
    {"weighted serial in place 5x3 d60 s6", 0xf8c2e7ab3c9ce6e0ull},
    {"weighted serial in place 67x41 d10 s40", 0xf2777d1f3a43fd24ull},
    {"weighted serial in place 67x41 d300 s40", 0x021bf4d60f404f18ull},
    {"weighted serial in place 67x41 d60 s6", 0xce232d8cb50ded9bull},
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
          // A window larger than the image is refused by its box sums.
          if (st != KEL_COM_OK) {
            EXPECT_EQ(st, KEL_COM_ERROR_BAD_ARGUMENT) << tail;
            continue;
          }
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
}

}  // namespace
