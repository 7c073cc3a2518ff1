// kel-test-labels: simd
// The attach path's kernels give, on every instruction set this machine runs,
// the very bytes their scalar forms gave before the vector bodies existed:
// digests of fixed pseudo-random frames (see attach_kernels_golden.h) taken
// from those forms, including sizes too small for a window (their status).
#include "tests/common/image/attach_kernels_golden.h"

#include <stdint.h>

#include <map>
#include <string>

#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

const std::map<std::string, uint64_t> kBefore = {
    {"nv21 to 9 1x1", 0x675acbc1e19e5547ull},         {"nv21 to 10 1x1", 0x6cbb213c5b5e2573ull},
    {"nv21 to 11 1x1", 0xa048cdf824f6983cull},        {"nv12 to rgb888 1x1", 0x3c145986378f6925ull},
    {"gaussian7 1 1x1", 0x3aa6e7102ef8df51ull},       {"box mean 5 1 1x1", 0x172b5a02881273daull},
    {"gaussian7 6 1x1", 0xb34164a33f7d605eull},       {"box mean 5 6 1x1", 0xbe143bbdf6cbe5f2ull},
    {"gaussian7 9 1x1", 0xc333845797884efeull},       {"box mean 5 9 1x1", 0x8c2182a44c0f156aull},
    {"box mean 3 nv21 1x1", 0xccdf13dcff23bc52ull},   {"engine blur 8 1x1", 0x16f07e3eecd6506cull},
    {"engine blur 88 1x1", 0x4ca38b67f034b2e5ull},    {"max3x3 1 1x1", 0xf6e6f706a5f62900ull},
    {"min3x3 1 1x1", 0x6c62d3f6b3e18fceull},          {"max3x3 9 1x1", 0x5dc994c743730d46ull},
    {"min3x3 9 1x1", 0x54fa41ec1c3cf76full},          {"nv21 to 9 2x3", 0xb087e8d808107ac2ull},
    {"nv21 to 10 2x3", 0xb5f306201056b7bfull},        {"nv21 to 11 2x3", 0x42112cdd6a52eaf0ull},
    {"nv12 to rgb888 2x3", 0xda5ce4fd379f572aull},    {"gaussian7 1 2x3", 0xec82ac277bbc3ba0ull},
    {"box mean 5 1 2x3", 0xccdf13dcff23bc52ull},      {"gaussian7 6 2x3", 0x4e08a8bd7dde9848ull},
    {"box mean 5 6 2x3", 0x86ebf378a9996bc2ull},      {"gaussian7 9 2x3", 0x2b0fba1ad2342bacull},
    {"box mean 5 9 2x3", 0xa3e42cf57ad65e72ull},      {"box mean 3 nv21 2x3", 0x86ebf378a9996bc2ull},
    {"engine blur 8 2x3", 0xe64bddf92f1712f8ull},     {"engine blur 88 2x3", 0xef6a31c19b7e46e7ull},
    {"max3x3 1 2x3", 0x4bf700e9122abd51ull},          {"min3x3 1 2x3", 0xd6ccc9925914bc3full},
    {"max3x3 9 2x3", 0x8ba1da3d24e02521ull},          {"min3x3 9 2x3", 0x2859e9df62f1ff37ull},
    {"nv21 to 9 9x5", 0x32e590f034473130ull},         {"nv21 to 10 9x5", 0x3f7f4772f69c6506ull},
    {"nv21 to 11 9x5", 0xb618446f89cc248aull},        {"nv12 to rgb888 9x5", 0x9d2e4d85d39cb0f1ull},
    {"gaussian7 1 9x5", 0xf407de94b1227657ull},       {"box mean 5 1 9x5", 0x85515d065c6f1502ull},
    {"gaussian7 6 9x5", 0xfeb109174fc29fdfull},       {"box mean 5 6 9x5", 0x1045a49c71dab7a1ull},
    {"gaussian7 9 9x5", 0x8fa45a27412830cfull},       {"box mean 5 9 9x5", 0xc2a46708462ee8c1ull},
    {"box mean 3 nv21 9x5", 0x57d3219a313177b2ull},   {"engine blur 8 9x5", 0x5abc43abb80036a7ull},
    {"engine blur 88 9x5", 0xad9f79302c4030a4ull},    {"max3x3 1 9x5", 0x9e8399624c260ee7ull},
    {"min3x3 1 9x5", 0xe16bc87e52351f8eull},          {"max3x3 9 9x5", 0xca299b222f80fb42ull},
    {"min3x3 9 9x5", 0xb023cc94e14870afull},          {"nv21 to 9 67x9", 0x51a4ee7665334022ull},
    {"nv21 to 10 67x9", 0x555c537acf34d295ull},       {"nv21 to 11 67x9", 0x805f7271adadc6d4ull},
    {"nv12 to rgb888 67x9", 0x94574472538d7d58ull},   {"gaussian7 1 67x9", 0x587a3503c5dcd4b7ull},
    {"box mean 5 1 67x9", 0xf021eefb89ced4afull},     {"gaussian7 6 67x9", 0xa81e75ef0670d47eull},
    {"box mean 5 6 67x9", 0x8d768ee48be411caull},     {"gaussian7 9 67x9", 0x17e365cc66ea86c6ull},
    {"box mean 5 9 67x9", 0x31b12b04e79acf8dull},     {"box mean 3 nv21 67x9", 0xba959a846d708d42ull},
    {"engine blur 8 67x9", 0x0b59337550586b95ull},    {"engine blur 88 67x9", 0xa27cd7cc14e8fe6dull},
    {"max3x3 1 67x9", 0x7bffdb99e7964b12ull},         {"min3x3 1 67x9", 0x7765cf81aface74aull},
    {"max3x3 9 67x9", 0xf628c8743224bb01ull},         {"min3x3 9 67x9", 0x133def75c9ea4b6aull},
    {"nv21 to 9 130x8", 0x3734e772f4194200ull},       {"nv21 to 10 130x8", 0x889ccebf6315fa32ull},
    {"nv21 to 11 130x8", 0xa74d0773e158f7d2ull},      {"nv12 to rgb888 130x8", 0x1f71131b6094077eull},
    {"gaussian7 1 130x8", 0xb042647775dcb2a9ull},     {"box mean 5 1 130x8", 0x33d3a8fa7e83fdffull},
    {"gaussian7 6 130x8", 0x655e1d610ceb6e14ull},     {"box mean 5 6 130x8", 0x2da7249922b1bcdeull},
    {"gaussian7 9 130x8", 0x14b510b59cc23826ull},     {"box mean 5 9 130x8", 0xd46071479edf47d6ull},
    {"box mean 3 nv21 130x8", 0xeacc60bb422ef340ull}, {"engine blur 8 130x8", 0x096ed9f540c3bd3dull},
    {"engine blur 88 130x8", 0xcabface9a5c391a2ull},  {"max3x3 1 130x8", 0xd1e6b907a9838647ull},
    {"min3x3 1 130x8", 0x27947730f1f5f421ull},        {"max3x3 9 130x8", 0x5cd068941204eae2ull},
    {"min3x3 9 130x8", 0x934b9ca2c927dc38ull},        {"nv21 to 9 333x11", 0x8a561d0fb092dfa8ull},
    {"nv21 to 10 333x11", 0x151a9efbe1f0ff05ull},     {"nv21 to 11 333x11", 0x97ee4fe6209ece18ull},
    {"nv12 to rgb888 333x11", 0x7cd81f00872ef861ull}, {"gaussian7 1 333x11", 0x97b90173b3c7ba74ull},
    {"box mean 5 1 333x11", 0x83c36475fe193506ull},   {"gaussian7 6 333x11", 0xb53a28a79c5a6090ull},
    {"box mean 5 6 333x11", 0x8c9901803742013aull},   {"gaussian7 9 333x11", 0x5afb57a1f695f0c4ull},
    {"box mean 5 9 333x11", 0x820419743df4a8a0ull},   {"box mean 3 nv21 333x11", 0x86470d038ad86142ull},
    {"engine blur 8 333x11", 0x290b4958060f40c6ull},  {"engine blur 88 333x11", 0xc5733ac2060b2e29ull},
    {"max3x3 1 333x11", 0x97cf7f8be5fa8effull},       {"min3x3 1 333x11", 0x91e9255c08d259e2ull},
    {"max3x3 9 333x11", 0xd543efdd4a6a3c89ull},       {"min3x3 9 333x11", 0xb78594d25f511476ull},
};

class AttachKernelsGolden : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {};
KEL_SIMD_TARGET_SUITE(AttachKernelsGolden);

TEST_P(AttachKernelsGolden, SameBytesAsTheScalarKernelsGave) {
  kel_golden::Runner runner(&ctx_);
  std::map<std::string, uint64_t> got;
  for (const kel_golden::Digest& d : runner.run()) got[d.name] = d.value;
  kel_test::expectDigests(got, kBefore);
}

}  // namespace
