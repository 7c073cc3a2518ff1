// kel-test-labels: simd
// The 4:2:0 and whole-image conversions give, on every instruction set this
// machine runs, the very bytes their scalar forms gave before they had vector
// bodies: digests (status, destination bytes and the aligned rectangle) of
// fixed pseudo-random frames, odd and tiny sizes and rectangles included.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include "common/image/convert.h"
#include "common/image/format_kernels.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/yuv420_ops.h"
#include "tests/common/image/attach_kernels_golden.h"
#include "tests/support/golden_digest.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

// Each key is a case name exactly as Runner builds it, "kind, formats, optional rect index, then
// WxH", and each value is the digest that case produced. Lookups go by name, so renaming a case,
// changing the sizes list, or changing the integer value of a format that appears in a name leaves
// entries unmatched. A value changes whenever the returned status, any destination byte, the
// rectangle after the call, or the case's seed changes. The map sorts its keys, so the order
// written here is not the order the cases run in.
const std::map<std::string, uint64_t> kBefore = {
    {"convert 1 from 1 130x8", 0x5fac9fe8d41c4042ull}, {"convert 1 from 1 17x4", 0xcd48e12c0f863752ull},
    {"convert 1 from 1 1x1", 0x1c04a4773d2de5dfull}, {"convert 1 from 1 2x3", 0x94ca0f04c9252d2eull},
    {"convert 1 from 1 333x11", 0xa21b2ef9aa5d6db1ull}, {"convert 1 from 1 5x3", 0x060e9c347cdb96bdull},
    {"convert 1 from 1 67x9", 0xe5d675d8fcbd7315ull}, {"convert 1 from 1 9x5", 0xc94131a30d19eabfull},
    {"convert 1 from 3 130x8", 0x7abf63a5ea434d27ull}, {"convert 1 from 3 17x4", 0xfc1a8a224db7656full},
    {"convert 1 from 3 1x1", 0x984e3a79d679ae2full}, {"convert 1 from 3 2x3", 0xb40899133310940bull},
    {"convert 1 from 3 333x11", 0xabd1a7ad52369b7bull}, {"convert 1 from 3 5x3", 0x8e6b735c0a32d7dbull},
    {"convert 1 from 3 67x9", 0xfcc65e557ed7ad1aull}, {"convert 1 from 3 9x5", 0x4c0a962f3b9e11daull},
    {"convert 1 from 4 130x8", 0x0867ab29bdbbee56ull}, {"convert 1 from 4 17x4", 0x90ba98f10e0fec47ull},
    {"convert 1 from 4 1x1", 0xb180daa98a02487eull}, {"convert 1 from 4 2x3", 0x09e8b1ede6c0b2e3ull},
    {"convert 1 from 4 333x11", 0x8aabcf7e5dfc9360ull}, {"convert 1 from 4 5x3", 0xa407d8f2c8d1ee9cull},
    {"convert 1 from 4 67x9", 0xdf18aa11b8d7a328ull}, {"convert 1 from 4 9x5", 0x7010b09e6a6f42beull},
    {"convert 1 from 44 130x8", 0x38d0d54efab4173full}, {"convert 1 from 44 17x4", 0x8a9f1aa3430560e1ull},
    {"convert 1 from 44 1x1", 0x68cb5b44a1ab2593ull}, {"convert 1 from 44 2x3", 0xb20b43ce4288faf3ull},
    {"convert 1 from 44 333x11", 0xacfcf8fddb271641ull}, {"convert 1 from 44 5x3", 0x261500be6ec219c5ull},
    {"convert 1 from 44 67x9", 0x6c3dac394225e1e4ull}, {"convert 1 from 44 9x5", 0xe8dd7e26c71f35deull},
    {"convert 1 from 45 130x8", 0xec6c433a1654af1cull}, {"convert 1 from 45 17x4", 0x84d2edf8536b1499ull},
    {"convert 1 from 45 1x1", 0x6047e5b40474f309ull}, {"convert 1 from 45 2x3", 0xe6a2fc1e44511653ull},
    {"convert 1 from 45 333x11", 0xef79df03b9dae861ull}, {"convert 1 from 45 5x3", 0x699e71cf75e1d970ull},
    {"convert 1 from 45 67x9", 0x12c113833357f4a8ull}, {"convert 1 from 45 9x5", 0xf8be9b9c923493ccull},
    {"convert 1 from 47 130x8", 0x60819606795dffa1ull}, {"convert 1 from 47 17x4", 0xae3a348d7d2a4e3aull},
    {"convert 1 from 47 1x1", 0x65cea1e26cc3eb46ull}, {"convert 1 from 47 2x3", 0xf8125687d9d3a89cull},
    {"convert 1 from 47 333x11", 0x41dce411cddde398ull}, {"convert 1 from 47 5x3", 0xa66572eeda85c8caull},
    {"convert 1 from 47 67x9", 0x1057ae67b873298aull}, {"convert 1 from 47 9x5", 0x8769a4a76d45ff6aull},
    {"convert 1 from 48 130x8", 0x71a92484228e385dull}, {"convert 1 from 48 17x4", 0xf335725ff0a31854ull},
    {"convert 1 from 48 1x1", 0x353dd5fe15f805c2ull}, {"convert 1 from 48 2x3", 0x2bd9fb1fad794479ull},
    {"convert 1 from 48 333x11", 0xf03c2e51917c48bfull}, {"convert 1 from 48 5x3", 0x580085b80cc69e98ull},
    {"convert 1 from 48 67x9", 0xcad4849dfd5ee87cull}, {"convert 1 from 48 9x5", 0x5742ae0ccb4283f2ull},
    {"convert 1 from 49 130x8", 0xffe61fa03e25ccd8ull}, {"convert 1 from 49 17x4", 0x56f6e4cde1a31c9full},
    {"convert 1 from 49 1x1", 0x483ba85f983d5178ull}, {"convert 1 from 49 2x3", 0x01510307dee5ca9dull},
    {"convert 1 from 49 333x11", 0x401c4fc7ad27b785ull}, {"convert 1 from 49 5x3", 0xd2f1462548ba093eull},
    {"convert 1 from 49 67x9", 0x86c51801c15dee3cull}, {"convert 1 from 49 9x5", 0x63020a4fe769cb98ull},
    {"convert 1 from 5 130x8", 0xdd27321a32951f95ull}, {"convert 1 from 5 17x4", 0x91d2654a46c2c1e3ull},
    {"convert 1 from 5 1x1", 0xc3420c9302ffe835ull}, {"convert 1 from 5 2x3", 0xcc8e3e1cdb9fba3full},
    {"convert 1 from 5 333x11", 0x39db2a3bb2abcc35ull}, {"convert 1 from 5 5x3", 0xdf099a6334ae1934ull},
    {"convert 1 from 5 67x9", 0x8854f1ddf81c39f5ull}, {"convert 1 from 5 9x5", 0x87bd1504ad6af179ull},
    {"convert 10 from 1 130x8", 0xc77d27d3aad5e13aull}, {"convert 10 from 1 17x4", 0x28b8cf0e53d1f32bull},
    {"convert 10 from 1 1x1", 0x97cf0b524ad40205ull}, {"convert 10 from 1 2x3", 0x1a6af9ffe3188cdfull},
    {"convert 10 from 1 333x11", 0x8ed33cbd725ca457ull}, {"convert 10 from 1 5x3", 0xa32c6b01df696158ull},
    {"convert 10 from 1 67x9", 0x3e2a33b8391188f2ull}, {"convert 10 from 1 9x5", 0xd7a6c4d3424d3803ull},
    {"convert 10 from 48 130x8", 0x99e3dbffd3a559afull}, {"convert 10 from 48 17x4", 0x452388ed7669302bull},
    {"convert 10 from 48 1x1", 0xbd2f53f523925d3cull}, {"convert 10 from 48 2x3", 0x948a375ec0f32f0bull},
    {"convert 10 from 48 333x11", 0xd8218fc6d40b877dull}, {"convert 10 from 48 5x3", 0x32082509b5ab34c8ull},
    {"convert 10 from 48 67x9", 0x1d79ec4755644d14ull}, {"convert 10 from 48 9x5", 0xa770ebc5a5b15304ull},
    {"convert 10 from 49 130x8", 0x9b92e6e39635ce8bull}, {"convert 10 from 49 17x4", 0x6a3485115e2ad945ull},
    {"convert 10 from 49 1x1", 0xf7a83a745ffdfc02ull}, {"convert 10 from 49 2x3", 0xc16964f4daf92c30ull},
    {"convert 10 from 49 333x11", 0x0e74c96c2711e74bull}, {"convert 10 from 49 5x3", 0x8ef885e83ab762e5ull},
    {"convert 10 from 49 67x9", 0x53470060433cedb6ull}, {"convert 10 from 49 9x5", 0xea1542d23ceb15a2ull},
    {"convert 11 from 48 130x8", 0xd33267d395b16748ull}, {"convert 11 from 48 17x4", 0xb72f140230079b85ull},
    {"convert 11 from 48 1x1", 0xf341c8f87c94752aull}, {"convert 11 from 48 2x3", 0xf1fade22615fd928ull},
    {"convert 11 from 48 333x11", 0xfeb010c61eeee44eull}, {"convert 11 from 48 5x3", 0xb15aafc2688c9100ull},
    {"convert 11 from 48 67x9", 0x9b5e43fa67faedb9ull}, {"convert 11 from 48 9x5", 0x8662f81bf7b9c4fbull},
    {"convert 11 from 49 130x8", 0xc319ebfc676ad9ceull}, {"convert 11 from 49 17x4", 0x38a7688d576a3c5full},
    {"convert 11 from 49 1x1", 0xdf624be07148fb95ull}, {"convert 11 from 49 2x3", 0xfbd88759d700c8d2ull},
    {"convert 11 from 49 333x11", 0xd8fc9ac74bc14712ull}, {"convert 11 from 49 5x3", 0xfc2ec39126174d63ull},
    {"convert 11 from 49 67x9", 0x0e4794296b5c6268ull}, {"convert 11 from 49 9x5", 0xf9a9763e196b5ad4ull},
    {"convert 16 from 48 130x8", 0xc80b314e850c43b4ull}, {"convert 16 from 48 17x4", 0xdd201cc56526c254ull},
    {"convert 16 from 48 1x1", 0xbcb02b516720f802ull}, {"convert 16 from 48 2x3", 0xda1a78a555bd6c91ull},
    {"convert 16 from 48 333x11", 0x21d6db500f5898b8ull}, {"convert 16 from 48 5x3", 0x8d53270c21b2e635ull},
    {"convert 16 from 48 67x9", 0xe24658dc34acea91ull}, {"convert 16 from 48 9x5", 0x6176ad1da2b02719ull},
    {"convert 17 from 48 130x8", 0xa8e802bd67daa011ull}, {"convert 17 from 48 17x4", 0x7fd53a95554b0e46ull},
    {"convert 17 from 48 1x1", 0x13c3f146f83d6effull}, {"convert 17 from 48 2x3", 0xbe651f4a433b591aull},
    {"convert 17 from 48 333x11", 0x2cf04f52aa42a044ull}, {"convert 17 from 48 5x3", 0xdd2b63724a295aadull},
    {"convert 17 from 48 67x9", 0x3e3e37cc080f9649ull}, {"convert 17 from 48 9x5", 0xc07afc5cf1cbd2f1ull},
    {"convert 3 from 1 130x8", 0x721261821fd98c93ull}, {"convert 3 from 1 17x4", 0xe3028f16d6883934ull},
    {"convert 3 from 1 1x1", 0xdb4fba88932205ebull}, {"convert 3 from 1 2x3", 0xfbe97e0ef720d75bull},
    {"convert 3 from 1 333x11", 0x371dc741ba2e48e8ull}, {"convert 3 from 1 5x3", 0x94ec4b2fa6fe4f0eull},
    {"convert 3 from 1 67x9", 0xa609f38eba403afbull}, {"convert 3 from 1 9x5", 0x4e1a68e308359084ull},
    {"convert 3 from 3 130x8", 0xa4423a7f215f7120ull}, {"convert 3 from 3 17x4", 0x22cbe7b7a7e67789ull},
    {"convert 3 from 3 1x1", 0x8ee47543dd243358ull}, {"convert 3 from 3 2x3", 0x63b1985742892528ull},
    {"convert 3 from 3 333x11", 0xa9fca7cd564ee766ull}, {"convert 3 from 3 5x3", 0xfcc1ae5b63a9abc4ull},
    {"convert 3 from 3 67x9", 0x50faa3a369db9e2aull}, {"convert 3 from 3 9x5", 0x2ba846f01ab02d31ull},
    {"convert 3 from 48 130x8", 0x2bc59457e7fbc875ull}, {"convert 3 from 48 17x4", 0x4370d1e15011ddc9ull},
    {"convert 3 from 48 1x1", 0x91125d343ed3a2b3ull}, {"convert 3 from 48 2x3", 0x1e793d86994f00aaull},
    {"convert 3 from 48 333x11", 0x855123640db8764aull}, {"convert 3 from 48 5x3", 0x103f8ab7692818e6ull},
    {"convert 3 from 48 67x9", 0x9f2866df70145172ull}, {"convert 3 from 48 9x5", 0xaff5504bbb4e8f54ull},
    {"convert 3 from 49 130x8", 0x68b07952625e8c2aull}, {"convert 3 from 49 17x4", 0x1a334ab201de121bull},
    {"convert 3 from 49 1x1", 0xce6c2fe13a56006full}, {"convert 3 from 49 2x3", 0xa78520f25535b996ull},
    {"convert 3 from 49 333x11", 0x89f7a2d6e680ad36ull}, {"convert 3 from 49 5x3", 0x9e56b70975c7abeaull},
    {"convert 3 from 49 67x9", 0xfa50f0f2cc8353b1ull}, {"convert 3 from 49 9x5", 0x26f4d9263dc792c3ull},
    {"convert 3 from 5 130x8", 0xfe096b4712d195a9ull}, {"convert 3 from 5 17x4", 0x280022ac0ea0c45cull},
    {"convert 3 from 5 1x1", 0x3d690ef4a011e4fdull}, {"convert 3 from 5 2x3", 0x558d076e649f12fcull},
    {"convert 3 from 5 333x11", 0x152e5da0602a24a3ull}, {"convert 3 from 5 5x3", 0xd02cfa0661f2c4bdull},
    {"convert 3 from 5 67x9", 0x892e4446f568bf4dull}, {"convert 3 from 5 9x5", 0x09c9a737a2cad9d6ull},
    {"convert 4 from 1 130x8", 0xe302892896e3f804ull}, {"convert 4 from 1 17x4", 0x7c80844a12479c49ull},
    {"convert 4 from 1 1x1", 0xae651537429c1681ull}, {"convert 4 from 1 2x3", 0xa9971fa31704fe0eull},
    {"convert 4 from 1 333x11", 0xc0e6944d4a342904ull}, {"convert 4 from 1 5x3", 0x74d4f39078f122aeull},
    {"convert 4 from 1 67x9", 0xd76bf7c173728990ull}, {"convert 4 from 1 9x5", 0x99547efc0477ae1dull},
    {"convert 4 from 3 130x8", 0xdb2b139d6ed28bc2ull}, {"convert 4 from 3 17x4", 0x851c06a6537005cfull},
    {"convert 4 from 3 1x1", 0x8dfe76e952907fe1ull}, {"convert 4 from 3 2x3", 0x690e6d15615adc93ull},
    {"convert 4 from 3 333x11", 0x9c765efab504e34dull}, {"convert 4 from 3 5x3", 0xabb525f972954407ull},
    {"convert 4 from 3 67x9", 0xe1f3718533539d37ull}, {"convert 4 from 3 9x5", 0xe5f91b48900e2595ull},
    {"convert 4 from 4 130x8", 0xbd46a6f30abf4192ull}, {"convert 4 from 4 17x4", 0x6f4316f2e0258201ull},
    {"convert 4 from 4 1x1", 0x5a8652c9013d2a44ull}, {"convert 4 from 4 2x3", 0xea5689d8c62d8a8dull},
    {"convert 4 from 4 333x11", 0x187b9efe8eee9cc8ull}, {"convert 4 from 4 5x3", 0x31d58648a18e86a1ull},
    {"convert 4 from 4 67x9", 0xe88b4d3f67715db9ull}, {"convert 4 from 4 9x5", 0x56a0ec82fa8fe1faull},
    {"convert 4 from 44 130x8", 0xad65d7031cacc212ull}, {"convert 4 from 44 17x4", 0x26379433e42c25e6ull},
    {"convert 4 from 44 1x1", 0x59a4155ff878be96ull}, {"convert 4 from 44 2x3", 0x1cefcc4a209eee75ull},
    {"convert 4 from 44 333x11", 0xca2b3ad5d2f144e4ull}, {"convert 4 from 44 5x3", 0x2cb53f6b19ca353cull},
    {"convert 4 from 44 67x9", 0x2fe69f5fa6266d11ull}, {"convert 4 from 44 9x5", 0x9406949bc9ae5a88ull},
    {"convert 4 from 45 130x8", 0x68110754e5cb9738ull}, {"convert 4 from 45 17x4", 0x99b35af8f8cd30c7ull},
    {"convert 4 from 45 1x1", 0x14f0fc2d7ac20f37ull}, {"convert 4 from 45 2x3", 0x27f43552fafa824full},
    {"convert 4 from 45 333x11", 0x39d7709074519d9dull}, {"convert 4 from 45 5x3", 0x2a40c0658df68ef4ull},
    {"convert 4 from 45 67x9", 0xa776cbf77747d53bull}, {"convert 4 from 45 9x5", 0x75df493c48cd2504ull},
    {"convert 4 from 47 130x8", 0x54aff6e8631f3a1full}, {"convert 4 from 47 17x4", 0x879c8093e460da58ull},
    {"convert 4 from 47 1x1", 0x92ef4955a080dd3bull}, {"convert 4 from 47 2x3", 0x09edb064669ec676ull},
    {"convert 4 from 47 333x11", 0x7d0f451cd31c47bbull}, {"convert 4 from 47 5x3", 0xcce3efb70efc2861ull},
    {"convert 4 from 47 67x9", 0xb7788889ffe07d18ull}, {"convert 4 from 47 9x5", 0x1b565ed71546993bull},
    {"convert 4 from 48 130x8", 0xd93fdca1e827417bull}, {"convert 4 from 48 17x4", 0xaa8a5f47e8ba1d0full},
    {"convert 4 from 48 1x1", 0x37ebcc4168dd52acull}, {"convert 4 from 48 2x3", 0x13ea0c784ba6ab0dull},
    {"convert 4 from 48 333x11", 0x60b4ae8195cf923full}, {"convert 4 from 48 5x3", 0xc5739f7db0053db5ull},
    {"convert 4 from 48 67x9", 0x6aa383da21947fecull}, {"convert 4 from 48 9x5", 0x2a1ef527fe6e25b9ull},
    {"convert 4 from 49 130x8", 0xae8aa27fd9729141ull}, {"convert 4 from 49 17x4", 0xc9f28f4f43377036ull},
    {"convert 4 from 49 1x1", 0xcd45fd4ea37d5a93ull}, {"convert 4 from 49 2x3", 0x8c5405bb42166e23ull},
    {"convert 4 from 49 333x11", 0x26a4d7885f140503ull}, {"convert 4 from 49 5x3", 0x5deeac036d11a955ull},
    {"convert 4 from 49 67x9", 0xde20fa5887f0799eull}, {"convert 4 from 49 9x5", 0x328f817278cd5d90ull},
    {"convert 4 from 5 130x8", 0xaf75a03dc04f8bbbull}, {"convert 4 from 5 17x4", 0xba71e9c220a4157dull},
    {"convert 4 from 5 1x1", 0x0c3501b70cf3d13dull}, {"convert 4 from 5 2x3", 0xd4f543bc5a93dc78ull},
    {"convert 4 from 5 333x11", 0xe8dc9e5b7887e1bbull}, {"convert 4 from 5 5x3", 0x410597c0d33889afull},
    {"convert 4 from 5 67x9", 0x007d0ad7ded52b85ull}, {"convert 4 from 5 9x5", 0xc80ea12cbe606d52ull},
    {"convert 44 from 4 130x8", 0xc5ae0248b72bf41aull}, {"convert 44 from 4 17x4", 0xbfb1f298ff1c63c8ull},
    {"convert 44 from 4 1x1", 0xac95a76e5256bd86ull}, {"convert 44 from 4 2x3", 0x2eab803e121736bdull},
    {"convert 44 from 4 333x11", 0x251660a1537f0178ull}, {"convert 44 from 4 5x3", 0x31f34e2b8e136934ull},
    {"convert 44 from 4 67x9", 0xfe4a6dbab11f6d79ull}, {"convert 44 from 4 9x5", 0x077861ef41a59adcull},
    {"convert 44 from 5 130x8", 0x0b92c5af0d6485a7ull}, {"convert 44 from 5 17x4", 0xf8b4019165d576a0ull},
    {"convert 44 from 5 1x1", 0x8292e9006f5a2e54ull}, {"convert 44 from 5 2x3", 0x1b0ded1056e175c3ull},
    {"convert 44 from 5 333x11", 0xa6849cda7741c374ull}, {"convert 44 from 5 5x3", 0x482c4f2e9297b012ull},
    {"convert 44 from 5 67x9", 0x9c2dfd4dfd006e03ull}, {"convert 44 from 5 9x5", 0x38a4501e337797bfull},
    {"convert 45 from 4 130x8", 0x796d8946c0c08f45ull}, {"convert 45 from 4 17x4", 0x565d5cccec6a9075ull},
    {"convert 45 from 4 1x1", 0x47f6ddf1517be035ull}, {"convert 45 from 4 2x3", 0x9bb3dc224a5ba95cull},
    {"convert 45 from 4 333x11", 0x69b29f67da86966eull}, {"convert 45 from 4 5x3", 0xbefaa7e3fd16100aull},
    {"convert 45 from 4 67x9", 0xdde008ae698a4399ull}, {"convert 45 from 4 9x5", 0xf8eeef3b4b461bf1ull},
    {"convert 45 from 5 130x8", 0xe0a75bb80021d668ull}, {"convert 45 from 5 17x4", 0xf4f5fa8a0ab9ad2cull},
    {"convert 45 from 5 1x1", 0x6ce7546498a10368ull}, {"convert 45 from 5 2x3", 0xf09b977498d59e52ull},
    {"convert 45 from 5 333x11", 0xd004779d4f5f9b67ull}, {"convert 45 from 5 5x3", 0xf9f7a197f842c0eeull},
    {"convert 45 from 5 67x9", 0x2f1e0807c03d1ad9ull}, {"convert 45 from 5 9x5", 0x1dc2ba7e6d4015e3ull},
    {"convert 47 from 4 130x8", 0xa64272803b48e641ull}, {"convert 47 from 4 17x4", 0xf0e18012f9b55cb8ull},
    {"convert 47 from 4 1x1", 0x5f994e0f69d02249ull}, {"convert 47 from 4 2x3", 0x017afc53683cd7aaull},
    {"convert 47 from 4 333x11", 0xfdf9349322df746full}, {"convert 47 from 4 5x3", 0x6f535eb0f11736d9ull},
    {"convert 47 from 4 67x9", 0x026e39cad8dd99d6ull}, {"convert 47 from 4 9x5", 0xd212acaf0836f6d6ull},
    {"convert 47 from 5 130x8", 0x51d8b24b842066f1ull}, {"convert 47 from 5 17x4", 0x5b167b33c024fb15ull},
    {"convert 47 from 5 1x1", 0x3d0eb6c38f2eb71aull}, {"convert 47 from 5 2x3", 0xc34c8b8f16da1022ull},
    {"convert 47 from 5 333x11", 0xfcbedada0ff1ca60ull}, {"convert 47 from 5 5x3", 0x978f631ab503c196ull},
    {"convert 47 from 5 67x9", 0x77198450466a4124ull}, {"convert 47 from 5 9x5", 0xcedddef6afdcfa1eull},
    {"convert 48 from 10 130x8", 0xae7aa2fbc1552e45ull}, {"convert 48 from 10 17x4", 0x826af890d332a886ull},
    {"convert 48 from 10 1x1", 0x845e391a6201cc4cull}, {"convert 48 from 10 2x3", 0xe2160729b5b86257ull},
    {"convert 48 from 10 333x11", 0xc4483c944d51be57ull}, {"convert 48 from 10 5x3", 0xa23a744510f06c9full},
    {"convert 48 from 10 67x9", 0xd016574b0fc1c19bull}, {"convert 48 from 10 9x5", 0x95827b6dc82d4832ull},
    {"convert 48 from 4 130x8", 0xbf683759ff334abcull}, {"convert 48 from 4 17x4", 0x413106a0098fc421ull},
    {"convert 48 from 4 1x1", 0x7ff1a6756fff09d6ull}, {"convert 48 from 4 2x3", 0x3631b48d798134fcull},
    {"convert 48 from 4 333x11", 0x57b803744858abb3ull}, {"convert 48 from 4 5x3", 0x7d1518219e212b82ull},
    {"convert 48 from 4 67x9", 0xfb3a3fa9e7036ab9ull}, {"convert 48 from 4 9x5", 0xc5d0080b5957f0d0ull},
    {"convert 48 from 48 130x8", 0x8a6e5fe885bc82b2ull}, {"convert 48 from 48 17x4", 0xaaa2eac076e21c2eull},
    {"convert 48 from 48 1x1", 0x173d62bb4e0bd276ull}, {"convert 48 from 48 2x3", 0x13e03658b012559full},
    {"convert 48 from 48 333x11", 0xacbf185ed9f6a52aull}, {"convert 48 from 48 5x3", 0x90ff2e7152d603feull},
    {"convert 48 from 48 67x9", 0x0785ed4c65606d06ull}, {"convert 48 from 48 9x5", 0xb227dd57b4624571ull},
    {"convert 48 from 49 130x8", 0x18a4ef05b662670eull}, {"convert 48 from 49 17x4", 0xb7b5d712814aaa36ull},
    {"convert 48 from 49 1x1", 0x60ea57dc117f5efdull}, {"convert 48 from 49 2x3", 0x43816d187249e44aull},
    {"convert 48 from 49 333x11", 0x4a5a028b0b809ce5ull}, {"convert 48 from 49 5x3", 0x250cb034111828b0ull},
    {"convert 48 from 49 67x9", 0xae1eda75197be6b4ull}, {"convert 48 from 49 9x5", 0xea4fe502fe9cdaddull},
    {"convert 48 from 5 130x8", 0x3a0acc5bdecefa7bull}, {"convert 48 from 5 17x4", 0xcbf6b9c31a7d8788ull},
    {"convert 48 from 5 1x1", 0xc627c78df229510full}, {"convert 48 from 5 2x3", 0xdca11ff57710dadaull},
    {"convert 48 from 5 333x11", 0xace847e23dea1bf9ull}, {"convert 48 from 5 5x3", 0x20dbdaef5ea334fbull},
    {"convert 48 from 5 67x9", 0x268eada40db947f0ull}, {"convert 48 from 5 9x5", 0x0f306532cee2cd37ull},
    {"convert 48 from 9 130x8", 0x7a04dffda03e99ebull}, {"convert 48 from 9 17x4", 0xd9a6cc8f28925390ull},
    {"convert 48 from 9 1x1", 0x4a2f03b83cea202full}, {"convert 48 from 9 2x3", 0x76ce84683c3479ecull},
    {"convert 48 from 9 333x11", 0x3c4f1334eafa94b9ull}, {"convert 48 from 9 5x3", 0xc1031b25b3d00e56ull},
    {"convert 48 from 9 67x9", 0x411804704e802deeull}, {"convert 48 from 9 9x5", 0xd5ea19d6d6d21595ull},
    {"convert 49 from 10 130x8", 0xf731e4de84aa3a1full}, {"convert 49 from 10 17x4", 0x21b53d61a9ddf0cbull},
    {"convert 49 from 10 1x1", 0xa4c737e6ac7d58a8ull}, {"convert 49 from 10 2x3", 0xe293b488d88f1c0eull},
    {"convert 49 from 10 333x11", 0x2f644951684169b8ull}, {"convert 49 from 10 5x3", 0x9d8dba76b2ec8b91ull},
    {"convert 49 from 10 67x9", 0x8e137408168e9d5aull}, {"convert 49 from 10 9x5", 0xa32e929a1db6cbe5ull},
    {"convert 49 from 4 130x8", 0x0e9bb8385e7b7e2full}, {"convert 49 from 4 17x4", 0x33d29305dbe214baull},
    {"convert 49 from 4 1x1", 0xdb59ab647e05fc6eull}, {"convert 49 from 4 2x3", 0x192faea0d3eb8d60ull},
    {"convert 49 from 4 333x11", 0x07d4a27db9cdaffaull}, {"convert 49 from 4 5x3", 0xfc64239242210b8bull},
    {"convert 49 from 4 67x9", 0xfc3777aa096569feull}, {"convert 49 from 4 9x5", 0xcfe81e99532543feull},
    {"convert 49 from 49 130x8", 0xea406605fa262cafull}, {"convert 49 from 49 17x4", 0x72acbe08ccec601eull},
    {"convert 49 from 49 1x1", 0x1effb0aadb451468ull}, {"convert 49 from 49 2x3", 0x161ec2cdea07cd21ull},
    {"convert 49 from 49 333x11", 0xf7a63c8ac9d98b67ull}, {"convert 49 from 49 5x3", 0xb2fcd45a33a3b92cull},
    {"convert 49 from 49 67x9", 0xb1691a0f4fb51b3bull}, {"convert 49 from 49 9x5", 0x6800528e669ddcb6ull},
    {"convert 49 from 5 130x8", 0x3491c47977464c21ull}, {"convert 49 from 5 17x4", 0x935330eac508d45full},
    {"convert 49 from 5 1x1", 0xc627c78df229510full}, {"convert 49 from 5 2x3", 0xb6cbc485ee57c800ull},
    {"convert 49 from 5 333x11", 0x0d4f4c899ec79ab7ull}, {"convert 49 from 5 5x3", 0x3279113278348d45ull},
    {"convert 49 from 5 67x9", 0x4eed0483cd2af66bull}, {"convert 49 from 5 9x5", 0x1a318e59047a59abull},
    {"convert 49 from 9 130x8", 0xf94147d417196373ull}, {"convert 49 from 9 17x4", 0x2a5544ca0702689aull},
    {"convert 49 from 9 1x1", 0x4e7f5d17551844f2ull}, {"convert 49 from 9 2x3", 0xdfc6af4859409cb5ull},
    {"convert 49 from 9 333x11", 0xbae00fb11a9dd190ull}, {"convert 49 from 9 5x3", 0xc29c470e543422c1ull},
    {"convert 49 from 9 67x9", 0x2422c81b849ab3a5ull}, {"convert 49 from 9 9x5", 0xce1c014983708c11ull},
    {"convert 5 from 1 130x8", 0x92b472c21b176707ull}, {"convert 5 from 1 17x4", 0x2b100b01bc17910cull},
    {"convert 5 from 1 1x1", 0xd14deced63c01050ull}, {"convert 5 from 1 2x3", 0xbfde56fe0b2c1f78ull},
    {"convert 5 from 1 333x11", 0x6fd1cdc78a2f0626ull}, {"convert 5 from 1 5x3", 0x9a96dcca1e39e7c0ull},
    {"convert 5 from 1 67x9", 0x9e5b027db06236fdull}, {"convert 5 from 1 9x5", 0xcb2798efd8508fe4ull},
    {"convert 5 from 3 130x8", 0x7b632c82980581f0ull}, {"convert 5 from 3 17x4", 0xeec514e413358a23ull},
    {"convert 5 from 3 1x1", 0x87845e14cc9109ffull}, {"convert 5 from 3 2x3", 0x562c84bd707eddf7ull},
    {"convert 5 from 3 333x11", 0xfd56eb62e7a8d19cull}, {"convert 5 from 3 5x3", 0x37ae5bfe10b3c744ull},
    {"convert 5 from 3 67x9", 0xffc1b7c7ba163b8aull}, {"convert 5 from 3 9x5", 0x55ba0d65f89cd492ull},
    {"convert 5 from 4 130x8", 0xca3c9f50c6b952a5ull}, {"convert 5 from 4 17x4", 0x194f0449931b5d30ull},
    {"convert 5 from 4 1x1", 0x627c07131abcdc8dull}, {"convert 5 from 4 2x3", 0x4d243193bd3d521eull},
    {"convert 5 from 4 333x11", 0x763808ba7eacbb75ull}, {"convert 5 from 4 5x3", 0xb28ea4084f639e4bull},
    {"convert 5 from 4 67x9", 0x988ca3ed7127287bull}, {"convert 5 from 4 9x5", 0x92de94d0dd1e467bull},
    {"convert 5 from 44 130x8", 0x5988e95ed716ddf7ull}, {"convert 5 from 44 17x4", 0x154447998f5f8923ull},
    {"convert 5 from 44 1x1", 0x910ce293055f26a3ull}, {"convert 5 from 44 2x3", 0x3458803a9605b9a5ull},
    {"convert 5 from 44 333x11", 0xb7f3355d59dd198cull}, {"convert 5 from 44 5x3", 0xfbf4cd9c49a89cffull},
    {"convert 5 from 44 67x9", 0xca2b9b4a2f1e6de1ull}, {"convert 5 from 44 9x5", 0xd813b12868c17049ull},
    {"convert 5 from 45 130x8", 0xdce0b602cff6254dull}, {"convert 5 from 45 17x4", 0x20e20a76276ea53eull},
    {"convert 5 from 45 1x1", 0x7ef6eca813e2c5c6ull}, {"convert 5 from 45 2x3", 0x00084ca46e14d72dull},
    {"convert 5 from 45 333x11", 0x93aeb4c4b8450999ull}, {"convert 5 from 45 5x3", 0x25a4289e10f4c1f8ull},
    {"convert 5 from 45 67x9", 0x711801c3593da8a0ull}, {"convert 5 from 45 9x5", 0x3b9dcca653afbb84ull},
    {"convert 5 from 47 130x8", 0x7314dcbcb7a4e07eull}, {"convert 5 from 47 17x4", 0xa9e071d5171fe80eull},
    {"convert 5 from 47 1x1", 0x2932d23e2d558be1ull}, {"convert 5 from 47 2x3", 0x4220af72238821cfull},
    {"convert 5 from 47 333x11", 0x1dd165e0b1d25876ull}, {"convert 5 from 47 5x3", 0xa6acd7388cadb0ffull},
    {"convert 5 from 47 67x9", 0x435cd91e5a372623ull}, {"convert 5 from 47 9x5", 0x73ac84f1f57446a2ull},
    {"convert 5 from 48 130x8", 0x721e728ec1d91643ull}, {"convert 5 from 48 17x4", 0x18e757e5f5ab5422ull},
    {"convert 5 from 48 1x1", 0x681efda28f84b638ull}, {"convert 5 from 48 2x3", 0xa738ed37b1a7278dull},
    {"convert 5 from 48 333x11", 0x195af1f64c177390ull}, {"convert 5 from 48 5x3", 0xcf7b3724cd7bc389ull},
    {"convert 5 from 48 67x9", 0xa20d5cafae597c2cull}, {"convert 5 from 48 9x5", 0xe32d655344bb62dfull},
    {"convert 5 from 49 130x8", 0x17d7f0cb6121e2bfull}, {"convert 5 from 49 17x4", 0x2223171baaef7c31ull},
    {"convert 5 from 49 1x1", 0xdbeabbb0e23f9aa3ull}, {"convert 5 from 49 2x3", 0x1a4e72f0b93cc2ccull},
    {"convert 5 from 49 333x11", 0x566966236f0c5336ull}, {"convert 5 from 49 5x3", 0xc2e72d718c7fe7e6ull},
    {"convert 5 from 49 67x9", 0x7b191a34c03d4314ull}, {"convert 5 from 49 9x5", 0x0006ce42651aca2dull},
    {"convert 5 from 5 130x8", 0xebb7f244434feca2ull}, {"convert 5 from 5 17x4", 0x2deb9306d009f73dull},
    {"convert 5 from 5 1x1", 0x249b238dc3046844ull}, {"convert 5 from 5 2x3", 0xb9d8ad39a88e143full},
    {"convert 5 from 5 333x11", 0xbffae8035902b87full}, {"convert 5 from 5 5x3", 0xa1fb30cc8634ef40ull},
    {"convert 5 from 5 67x9", 0xa67d75bac106e779ull}, {"convert 5 from 5 9x5", 0xa891eb57f19a3df6ull},
    {"convert 9 from 1 130x8", 0x19ce98795d0a6282ull}, {"convert 9 from 1 17x4", 0x4976e8b45c445132ull},
    {"convert 9 from 1 1x1", 0xbdade5b9a594d987ull}, {"convert 9 from 1 2x3", 0x8a72a0dd56375c35ull},
    {"convert 9 from 1 333x11", 0xfb31ef409374700dull}, {"convert 9 from 1 5x3", 0x9d7c270f263bc987ull},
    {"convert 9 from 1 67x9", 0x3ff8bce769f40c1cull}, {"convert 9 from 1 9x5", 0x438c7dd38a3cf994ull},
    {"convert 9 from 48 130x8", 0xbc3da7c3b6a9e6b3ull}, {"convert 9 from 48 17x4", 0x5aef3c3473b60830ull},
    {"convert 9 from 48 1x1", 0x0a09913d4ce87c3bull}, {"convert 9 from 48 2x3", 0xaca8171fc059ee7cull},
    {"convert 9 from 48 333x11", 0x17914bc69a21e19bull}, {"convert 9 from 48 5x3", 0xbb8d18753ae6b906ull},
    {"convert 9 from 48 67x9", 0x0e637d7cbefd5330ull}, {"convert 9 from 48 9x5", 0x8fb2f3e2dc8ecfc7ull},
    {"convert 9 from 49 130x8", 0x7b7b54024ca88173ull}, {"convert 9 from 49 17x4", 0x473fb65cd307e6bdull},
    {"convert 9 from 49 1x1", 0xa7045feb3e18da71ull}, {"convert 9 from 49 2x3", 0xdb5cdd3f8e4e04eaull},
    {"convert 9 from 49 333x11", 0x819e2ed48d201891ull}, {"convert 9 from 49 5x3", 0xb4c739ddcbbb70cdull},
    {"convert 9 from 49 67x9", 0x3e9abb9ca808ed42ull}, {"convert 9 from 49 9x5", 0xcd8c09f1eae53bd5ull},
    {"i420 rgb888 rect0 130x8", 0xe5a76733278df838ull}, {"i420 rgb888 rect0 17x4", 0xdb533a8f26b97766ull},
    {"i420 rgb888 rect0 1x1", 0x1117864cee027853ull}, {"i420 rgb888 rect0 2x3", 0x6b9a21f2fe43f6bcull},
    {"i420 rgb888 rect0 333x11", 0x6a2bf274ecb7a2f7ull}, {"i420 rgb888 rect0 5x3", 0xd5be68a61f54a9b8ull},
    {"i420 rgb888 rect0 67x9", 0x18b1e07da2802585ull}, {"i420 rgb888 rect0 9x5", 0xe192c6494136ad34ull},
    {"i420 rgb888 rect1 130x8", 0xb70674ec8b73d788ull}, {"i420 rgb888 rect1 17x4", 0x5f5b239ff0d82454ull},
    {"i420 rgb888 rect1 1x1", 0x08b618d15e221d1cull}, {"i420 rgb888 rect1 2x3", 0x7a7bd5eebcaede93ull},
    {"i420 rgb888 rect1 333x11", 0x9ccbb58fe199a376ull}, {"i420 rgb888 rect1 5x3", 0xb4dc68f977fa35a2ull},
    {"i420 rgb888 rect1 67x9", 0x1513106cd25872e5ull}, {"i420 rgb888 rect1 9x5", 0x90cd8b97f42732bcull},
    {"i420 rgb888 rect2 130x8", 0xabe009085cd02408ull}, {"i420 rgb888 rect2 17x4", 0xe238455c1c4733e8ull},
    {"i420 rgb888 rect2 1x1", 0x93ed055a7672d96dull}, {"i420 rgb888 rect2 2x3", 0xd0c5d624ac1341b4ull},
    {"i420 rgb888 rect2 333x11", 0xf93962ccf3e47737ull}, {"i420 rgb888 rect2 5x3", 0x7b1ff94a687ce920ull},
    {"i420 rgb888 rect2 67x9", 0x768a9325766612e4ull}, {"i420 rgb888 rect2 9x5", 0x3525ed9a88a04b97ull},
    {"i420 to 11 130x8", 0xf7991cdce17ec791ull}, {"i420 to 11 17x4", 0x1cb7981c96a0f276ull},
    {"i420 to 11 1x1", 0x0dabad381c2f8d55ull}, {"i420 to 11 2x3", 0x1151f07dcbeb9688ull},
    {"i420 to 11 333x11", 0x11d29e49a6ec170cull}, {"i420 to 11 5x3", 0xe864c6787f71899bull},
    {"i420 to 11 67x9", 0x1c7b1b427268a4e5ull}, {"i420 to 11 9x5", 0x7811262f3e1edceaull},
    {"i420 to 12 130x8", 0x37a8b450c5466a23ull}, {"i420 to 12 17x4", 0x1357900b0f385ce5ull},
    {"i420 to 12 1x1", 0x82ad27e75c5ad0aeull}, {"i420 to 12 2x3", 0x3b3caf78716bcd4dull},
    {"i420 to 12 333x11", 0x0ea57ffe6dc3f5faull}, {"i420 to 12 5x3", 0x092e4e2c2f02d575ull},
    {"i420 to 12 67x9", 0xc676d80c5e527522ull}, {"i420 to 12 9x5", 0xd0b02b7e06a15d52ull},
    {"i420 to 13 130x8", 0xca51c292f53929faull}, {"i420 to 13 17x4", 0x59857e78046d9da6ull},
    {"i420 to 13 1x1", 0xe40e7e5a29b46955ull}, {"i420 to 13 2x3", 0xc1570f779a082c01ull},
    {"i420 to 13 333x11", 0x9e06569f48a9f0ddull}, {"i420 to 13 5x3", 0x4fbcf7ad8659b29eull},
    {"i420 to 13 67x9", 0x1d0d5fdab532484cull}, {"i420 to 13 9x5", 0xeca0a639711d9f8cull},
    {"i420 to 14 130x8", 0x439fcee2fe53009full}, {"i420 to 14 17x4", 0xe68e4676084f5373ull},
    {"i420 to 14 1x1", 0x6d52378c33719083ull}, {"i420 to 14 2x3", 0xe8d7b9411d3e6624ull},
    {"i420 to 14 333x11", 0x0f4bc62ce70b1c6cull}, {"i420 to 14 5x3", 0x4070e4cff937e4a0ull},
    {"i420 to 14 67x9", 0xe32f6e0fa1d63f75ull}, {"i420 to 14 9x5", 0xfd9d7d1963c4b14aull},
    {"i420 to 15 130x8", 0x5dab41409415f187ull}, {"i420 to 15 17x4", 0xd34873d13d58f892ull},
    {"i420 to 15 1x1", 0x62915ee2ff255e70ull}, {"i420 to 15 2x3", 0x6141682db495a5e1ull},
    {"i420 to 15 333x11", 0x34205126c803b0b0ull}, {"i420 to 15 5x3", 0xd5ebf12c465a44e8ull},
    {"i420 to 15 67x9", 0x5497ce3e451a6241ull}, {"i420 to 15 9x5", 0x7e86fb86573a4dbbull},
    {"i420 to 16 130x8", 0x51d9c78454450157ull}, {"i420 to 16 17x4", 0xb9bd47bffeca42c2ull},
    {"i420 to 16 1x1", 0xb3c4123ae8ba719aull}, {"i420 to 16 2x3", 0xaf93dd6fc3b3a3bdull},
    {"i420 to 16 333x11", 0xb08a399b7df7d0e5ull}, {"i420 to 16 5x3", 0x26e101a0ae151269ull},
    {"i420 to 16 67x9", 0xd8e039f4d6bf8f60ull}, {"i420 to 16 9x5", 0x49b7f2b03af67ff2ull},
    {"i420 to 17 130x8", 0xaf32c524a499c1a9ull}, {"i420 to 17 17x4", 0xefd0a30369b07aa2ull},
    {"i420 to 17 1x1", 0x6b7afd520486f76cull}, {"i420 to 17 2x3", 0x469681feff7f0840ull},
    {"i420 to 17 333x11", 0x1fd9d653c8b79193ull}, {"i420 to 17 5x3", 0x82a03554d5271894ull},
    {"i420 to 17 67x9", 0xdfa3dc6c2ea28034ull}, {"i420 to 17 9x5", 0x089fcc9ef1d7aa76ull},
    {"i420 to 18 130x8", 0x403362a3bd15c210ull}, {"i420 to 18 17x4", 0x3c431e69f7b468bcull},
    {"i420 to 18 1x1", 0x7307ee6c5e8724b8ull}, {"i420 to 18 2x3", 0x3ca1ed636aa8161eull},
    {"i420 to 18 333x11", 0x443849954d866793ull}, {"i420 to 18 5x3", 0xbd74fd56ecd9c607ull},
    {"i420 to 18 67x9", 0xffe81c6e9c5ed337ull}, {"i420 to 18 9x5", 0xc600fbbe89b7c3c5ull},
    {"i420 to 19 130x8", 0x7c7c12088702448bull}, {"i420 to 19 17x4", 0x41828ce3ddab089dull},
    {"i420 to 19 1x1", 0x527bbf085a45ba41ull}, {"i420 to 19 2x3", 0xc252584c9b8c2f39ull},
    {"i420 to 19 333x11", 0x6f54b18ef3a8999cull}, {"i420 to 19 5x3", 0xf70e043b5dc336cfull},
    {"i420 to 19 67x9", 0x927e9a7bd0fa1fa1ull}, {"i420 to 19 9x5", 0x3777c0fd3bd47d1full},
    {"i420 to 20 130x8", 0x196760d207871f0cull}, {"i420 to 20 17x4", 0x85632e72a9df21ebull},
    {"i420 to 20 1x1", 0x9f9822f48aaee73dull}, {"i420 to 20 2x3", 0x63ff0885873eeb36ull},
    {"i420 to 20 333x11", 0x97e8cbf0bc9c0c86ull}, {"i420 to 20 5x3", 0xf16bb9cc0f592db3ull},
    {"i420 to 20 67x9", 0x4a67c880a15c52d6ull}, {"i420 to 20 9x5", 0xa6b06d035c22375bull},
    {"i420 to 21 130x8", 0xf7aa9557bd56c752ull}, {"i420 to 21 17x4", 0xc776fb168b46c171ull},
    {"i420 to 21 1x1", 0x0e70f60fe8924ca9ull}, {"i420 to 21 2x3", 0xc152c1db1655e9c9ull},
    {"i420 to 21 333x11", 0x1e9a84164cda11d4ull}, {"i420 to 21 5x3", 0xa5670ed2124980c9ull},
    {"i420 to 21 67x9", 0x9fc900ea4243a379ull}, {"i420 to 21 9x5", 0xb6fe81886b6835f0ull},
    {"i420 to 22 130x8", 0xcb511ec7b262bf87ull}, {"i420 to 22 17x4", 0x39abdc1a9c01a8daull},
    {"i420 to 22 1x1", 0x4d15cb092f81da33ull}, {"i420 to 22 2x3", 0x16f273c16f3716c1ull},
    {"i420 to 22 333x11", 0xa8429d12024201cfull}, {"i420 to 22 5x3", 0x33656b0685f3b111ull},
    {"i420 to 22 67x9", 0x394f97ecae4e6334ull}, {"i420 to 22 9x5", 0xc4a768822cfcf371ull},
    {"i420 to 48 rect0 130x8", 0x055ef1231c171892ull}, {"i420 to 48 rect0 17x4", 0x32f9d14e3bf0c785ull},
    {"i420 to 48 rect0 1x1", 0x99ce920a410e8a54ull}, {"i420 to 48 rect0 2x3", 0x30f0e7e5f4a32155ull},
    {"i420 to 48 rect0 333x11", 0xb9c87433d880a14aull}, {"i420 to 48 rect0 5x3", 0x576b64a19801e95dull},
    {"i420 to 48 rect0 67x9", 0xd33a0a763e0d747eull}, {"i420 to 48 rect0 9x5", 0x61138516bd04a11dull},
    {"i420 to 48 rect1 130x8", 0x792147ecfa17aac3ull}, {"i420 to 48 rect1 17x4", 0x05ace2c648ec841full},
    {"i420 to 48 rect1 1x1", 0xf19dbfb8342965daull}, {"i420 to 48 rect1 2x3", 0x720e737a60b22be7ull},
    {"i420 to 48 rect1 333x11", 0xbda30582fa6d5c80ull}, {"i420 to 48 rect1 5x3", 0x8ca52b72d791b1daull},
    {"i420 to 48 rect1 67x9", 0x02c52f0c8c30305full}, {"i420 to 48 rect1 9x5", 0x44cd8be30087b3dbull},
    {"i420 to 48 rect2 130x8", 0x926e63dda8389242ull}, {"i420 to 48 rect2 17x4", 0xdabfbb0629c97964ull},
    {"i420 to 48 rect2 1x1", 0xbf73fa5dd6bdbc23ull}, {"i420 to 48 rect2 2x3", 0xcf936ba9a156a94bull},
    {"i420 to 48 rect2 333x11", 0x3b93beed47dc287cull}, {"i420 to 48 rect2 5x3", 0xdec8ed54b8272dc9ull},
    {"i420 to 48 rect2 67x9", 0xa9c1e0aa351e85d0ull}, {"i420 to 48 rect2 9x5", 0x11fa77e0f8f30736ull},
    {"i420 to 49 rect0 130x8", 0x359222482eeabe2aull}, {"i420 to 49 rect0 17x4", 0x07a1d18c27a686edull},
    {"i420 to 49 rect0 1x1", 0xc9f91a495b593727ull}, {"i420 to 49 rect0 2x3", 0x9584026eeb1b18a2ull},
    {"i420 to 49 rect0 333x11", 0x8159529ebd7159dbull}, {"i420 to 49 rect0 5x3", 0xd291c31c10af9295ull},
    {"i420 to 49 rect0 67x9", 0x8058ef7fa165c0b2ull}, {"i420 to 49 rect0 9x5", 0x68bf034c93fdd61bull},
    {"i420 to 49 rect1 130x8", 0x90e808f95b2f0abbull}, {"i420 to 49 rect1 17x4", 0xf5a5a7fca4f9a506ull},
    {"i420 to 49 rect1 1x1", 0xbb8baf8935636cecull}, {"i420 to 49 rect1 2x3", 0x359a877e85780687ull},
    {"i420 to 49 rect1 333x11", 0x9f7d1dcaddfbd080ull}, {"i420 to 49 rect1 5x3", 0x194bdd5a40018236ull},
    {"i420 to 49 rect1 67x9", 0xe21ab9018277cddfull}, {"i420 to 49 rect1 9x5", 0x4d6ad8cab2804085ull},
    {"i420 to 49 rect2 130x8", 0x9bece09dbd144e74ull}, {"i420 to 49 rect2 17x4", 0xcc880f1a24c4fbbdull},
    {"i420 to 49 rect2 1x1", 0x0961ed1d5b7a284aull}, {"i420 to 49 rect2 2x3", 0x0f6fbb8ea3850815ull},
    {"i420 to 49 rect2 333x11", 0x008373dece5d1221ull}, {"i420 to 49 rect2 5x3", 0xb0a25b8c5a2e2b2full},
    {"i420 to 49 rect2 67x9", 0x301d9170781c097full}, {"i420 to 49 rect2 9x5", 0x6d655d481a949e2bull},
    {"i420 to 9 130x8", 0xc009512e3d41e0f8ull}, {"i420 to 9 17x4", 0xaca59ffeef4dddc3ull},
    {"i420 to 9 1x1", 0x5485ce8d69e7567aull}, {"i420 to 9 2x3", 0xdc1c7af786fe29bbull},
    {"i420 to 9 333x11", 0xfefd3c8f92e20170ull}, {"i420 to 9 5x3", 0x852f51aaf6d9783bull},
    {"i420 to 9 67x9", 0xe6ed7b40f96de623ull}, {"i420 to 9 9x5", 0x30eabc294504d437ull},
    {"nv12 11 rect0 130x8", 0xf84ca350c749e154ull}, {"nv12 11 rect0 17x4", 0xd09c750a899341a2ull},
    {"nv12 11 rect0 1x1", 0x8aa61ed547c90e28ull}, {"nv12 11 rect0 2x3", 0xeb6dbbb8c6be695eull},
    {"nv12 11 rect0 333x11", 0xbef70e5eb1cc27f2ull}, {"nv12 11 rect0 5x3", 0xd51fe8c660401f67ull},
    {"nv12 11 rect0 67x9", 0x56247ffe6c3eee86ull}, {"nv12 11 rect0 9x5", 0xd95fe9725b795196ull},
    {"nv12 11 rect1 130x8", 0x0de248fcb015ef73ull}, {"nv12 11 rect1 17x4", 0x212af22d18f442f2ull},
    {"nv12 11 rect1 1x1", 0x605fcdf2fd671bf4ull}, {"nv12 11 rect1 2x3", 0x4f1542d74f756b78ull},
    {"nv12 11 rect1 333x11", 0xa38057657e4ecd58ull}, {"nv12 11 rect1 5x3", 0xa7aa52d72c030713ull},
    {"nv12 11 rect1 67x9", 0xaccbee0bd9950dbfull}, {"nv12 11 rect1 9x5", 0x892a9ef4d3d43110ull},
    {"nv12 11 rect2 130x8", 0x4269c1a4607bd583ull}, {"nv12 11 rect2 17x4", 0x6dd793772b36cd40ull},
    {"nv12 11 rect2 1x1", 0x6942945808618259ull}, {"nv12 11 rect2 2x3", 0xadde6698ef3ca7ccull},
    {"nv12 11 rect2 333x11", 0x79131429cfdb5609ull}, {"nv12 11 rect2 5x3", 0x84d39dac2f274e32ull},
    {"nv12 11 rect2 67x9", 0xb5174913802e003aull}, {"nv12 11 rect2 9x5", 0x908aa50ac4d4fc1dull},
    {"nv12 17 rect0 130x8", 0x1dd48a298ba35b20ull}, {"nv12 17 rect0 17x4", 0x1e630362b551518full},
    {"nv12 17 rect0 1x1", 0x2726908e17d613d9ull}, {"nv12 17 rect0 2x3", 0xfa94bedbea919a68ull},
    {"nv12 17 rect0 333x11", 0x8006dd0e9c709df9ull}, {"nv12 17 rect0 5x3", 0xfe573e08efa1ad98ull},
    {"nv12 17 rect0 67x9", 0x3bf314e5e7feda30ull}, {"nv12 17 rect0 9x5", 0x187f6f7f73bbbfd2ull},
    {"nv12 17 rect1 130x8", 0x17fd1396728b367aull}, {"nv12 17 rect1 17x4", 0x4ad9edf789f9a182ull},
    {"nv12 17 rect1 1x1", 0xe92dfd2ebe83e03full}, {"nv12 17 rect1 2x3", 0x62f40140bbdad8caull},
    {"nv12 17 rect1 333x11", 0x6c2410d13c41b589ull}, {"nv12 17 rect1 5x3", 0x5986b118f7d4209eull},
    {"nv12 17 rect1 67x9", 0x1cd18834effc6312ull}, {"nv12 17 rect1 9x5", 0xa990ef3f75a557d4ull},
    {"nv12 17 rect2 130x8", 0x893d293b9839f28full}, {"nv12 17 rect2 17x4", 0x4ea47da4025a1a9bull},
    {"nv12 17 rect2 1x1", 0x9868f2ef24ec713bull}, {"nv12 17 rect2 2x3", 0x831dd5bbc97efb0aull},
    {"nv12 17 rect2 333x11", 0xdc71cecf2e1820b8ull}, {"nv12 17 rect2 5x3", 0xeb63af9df0daf6d3ull},
    {"nv12 17 rect2 67x9", 0x4be0cc29e6b680ddull}, {"nv12 17 rect2 9x5", 0x2b0fc789041b7d82ull},
    {"nv12 22 rect0 130x8", 0x24ba66f84b09b4cfull}, {"nv12 22 rect0 17x4", 0x0f97fdcf3422868cull},
    {"nv12 22 rect0 1x1", 0x5773b6fc045f85cdull}, {"nv12 22 rect0 2x3", 0xd8140413966282bcull},
    {"nv12 22 rect0 333x11", 0x1804ff6e53f45ff8ull}, {"nv12 22 rect0 5x3", 0x71e6671e6c9aa85cull},
    {"nv12 22 rect0 67x9", 0x68cbc4f11b9f6fbaull}, {"nv12 22 rect0 9x5", 0x5194d163e918e288ull},
    {"nv12 22 rect1 130x8", 0xde92b1bf094241e7ull}, {"nv12 22 rect1 17x4", 0xac2ed8db32a1f504ull},
    {"nv12 22 rect1 1x1", 0xb1ee6c193d9ed662ull}, {"nv12 22 rect1 2x3", 0x25788992da8e0227ull},
    {"nv12 22 rect1 333x11", 0x3ee1495847d07e40ull}, {"nv12 22 rect1 5x3", 0x8a91781139208286ull},
    {"nv12 22 rect1 67x9", 0xf71ec4443cc01ddbull}, {"nv12 22 rect1 9x5", 0xa3c3cff5746e31fbull},
    {"nv12 22 rect2 130x8", 0xd2896d626ff3c773ull}, {"nv12 22 rect2 17x4", 0xe7c6190b3aef2be8ull},
    {"nv12 22 rect2 1x1", 0xe0b3842a7b9b60e8ull}, {"nv12 22 rect2 2x3", 0xc05243ac979c6065ull},
    {"nv12 22 rect2 333x11", 0x2fbc34d0e7365d17ull}, {"nv12 22 rect2 5x3", 0x99d811867630a7c9ull},
    {"nv12 22 rect2 67x9", 0xb738ba42be27dbd2ull}, {"nv12 22 rect2 9x5", 0x897d997cca9ae2a2ull},
    {"nv12 rgb888 rect0 130x8", 0x9e0293543ed80bacull}, {"nv12 rgb888 rect0 17x4", 0xe0f8c236837ca0f6ull},
    {"nv12 rgb888 rect0 1x1", 0x2ba674d312b619fdull}, {"nv12 rgb888 rect0 2x3", 0xa817710054a7dbf8ull},
    {"nv12 rgb888 rect0 333x11", 0x07527af7df1802b9ull}, {"nv12 rgb888 rect0 5x3", 0x9662f4e7e2494623ull},
    {"nv12 rgb888 rect0 67x9", 0x853f1a7e3de9121full}, {"nv12 rgb888 rect0 9x5", 0xb0e8c6ae1436bac6ull},
    {"nv12 rgb888 rect1 130x8", 0x4363239d9af00581ull}, {"nv12 rgb888 rect1 17x4", 0x62a41de4d6b85187ull},
    {"nv12 rgb888 rect1 1x1", 0xd7c51651e8c7ab81ull}, {"nv12 rgb888 rect1 2x3", 0x79ce1d3a85860146ull},
    {"nv12 rgb888 rect1 333x11", 0x3a96175475eb6e84ull}, {"nv12 rgb888 rect1 5x3", 0x8ee15470a2e9d10cull},
    {"nv12 rgb888 rect1 67x9", 0x150c2e7de9e082c7ull}, {"nv12 rgb888 rect1 9x5", 0x21f0e6e17cb015fbull},
    {"nv12 rgb888 rect2 130x8", 0x1ac116668bb4415cull}, {"nv12 rgb888 rect2 17x4", 0xf641dd69de9298c8ull},
    {"nv12 rgb888 rect2 1x1", 0xbe6f4fb25680bd8aull}, {"nv12 rgb888 rect2 2x3", 0xc523693a3c126fc2ull},
    {"nv12 rgb888 rect2 333x11", 0xbc79249f0469b61cull}, {"nv12 rgb888 rect2 5x3", 0x9770089a8e4a42c6ull},
    {"nv12 rgb888 rect2 67x9", 0x8cc79c27f00e60beull}, {"nv12 rgb888 rect2 9x5", 0x5c87c8a374c6dda8ull},
    {"nv12 to 11 130x8", 0x8f5a77a7d95b6441ull}, {"nv12 to 11 17x4", 0xf35f279279972b38ull},
    {"nv12 to 11 1x1", 0xd6dbcdd425c71388ull}, {"nv12 to 11 2x3", 0x3259e52f16766c73ull},
    {"nv12 to 11 333x11", 0xe15688d3d1df698dull}, {"nv12 to 11 5x3", 0x5020d053bf6eaf69ull},
    {"nv12 to 11 67x9", 0x94cea71d99f9aea4ull}, {"nv12 to 11 9x5", 0x70f2b6bff86b0f7cull},
    {"nv12 to 12 130x8", 0xafaa58e67941f526ull}, {"nv12 to 12 17x4", 0x0efd2a05a1c31847ull},
    {"nv12 to 12 1x1", 0xa7408d8ceac07cdeull}, {"nv12 to 12 2x3", 0xf0094108552f0c4bull},
    {"nv12 to 12 333x11", 0x9fa10505ec3a0fdaull}, {"nv12 to 12 5x3", 0xe6a8e9ec05b67b29ull},
    {"nv12 to 12 67x9", 0x258bf6f2c7fdb999ull}, {"nv12 to 12 9x5", 0x3909aebc94bfd8afull},
    {"nv12 to 13 130x8", 0xf730647c3bfd8a4aull}, {"nv12 to 13 17x4", 0x2511abd517dbfdeaull},
    {"nv12 to 13 1x1", 0x899629d23f849bb8ull}, {"nv12 to 13 2x3", 0xf8c3caf40ea86801ull},
    {"nv12 to 13 333x11", 0x0c74f806dd5da4fcull}, {"nv12 to 13 5x3", 0x54ef65ca3f0e034full},
    {"nv12 to 13 67x9", 0x7accb1f310894d5aull}, {"nv12 to 13 9x5", 0xfc5ee5b91203cbe7ull},
    {"nv12 to 14 130x8", 0x542bb58f37e40784ull}, {"nv12 to 14 17x4", 0x2ef19ec065933a10ull},
    {"nv12 to 14 1x1", 0x82d899d6f94d8c1bull}, {"nv12 to 14 2x3", 0xdff11dffc195e65eull},
    {"nv12 to 14 333x11", 0x4c262e90253dbaddull}, {"nv12 to 14 5x3", 0xf8af143c5c8c4359ull},
    {"nv12 to 14 67x9", 0x765f5967c7700607ull}, {"nv12 to 14 9x5", 0x4e55e246c57b1f8bull},
    {"nv12 to 15 130x8", 0x9af6ac9ae36a7836ull}, {"nv12 to 15 17x4", 0x9d171406e4ac4ec9ull},
    {"nv12 to 15 1x1", 0x687336a523755152ull}, {"nv12 to 15 2x3", 0x0e4dc33aedbeae4full},
    {"nv12 to 15 333x11", 0x04a6b21aec379f3bull}, {"nv12 to 15 5x3", 0x3ce1ca684cc85d33ull},
    {"nv12 to 15 67x9", 0x92b95e7d12b91d04ull}, {"nv12 to 15 9x5", 0x169b357da7733e06ull},
    {"nv12 to 16 130x8", 0xe184db628f648473ull}, {"nv12 to 16 17x4", 0x7c7a5bdbf3d2bd8full},
    {"nv12 to 16 1x1", 0x295a9e7ce6109fc7ull}, {"nv12 to 16 2x3", 0x2c9a038fa62baf25ull},
    {"nv12 to 16 333x11", 0x4d0707f2ed3749f8ull}, {"nv12 to 16 5x3", 0xbb62425d4e760701ull},
    {"nv12 to 16 67x9", 0x50da50248b8708c9ull}, {"nv12 to 16 9x5", 0x272df19a0c5b5c95ull},
    {"nv12 to 17 130x8", 0x29d47c7f882cd822ull}, {"nv12 to 17 17x4", 0xd8a15ebb1171a20eull},
    {"nv12 to 17 1x1", 0x374d7a3e44ca5b38ull}, {"nv12 to 17 2x3", 0x86e177a939351a68ull},
    {"nv12 to 17 333x11", 0x783e2f7434b57645ull}, {"nv12 to 17 5x3", 0xe251887666508b54ull},
    {"nv12 to 17 67x9", 0x85e6fd05cc3c59afull}, {"nv12 to 17 9x5", 0x3ec37b5ae34cd136ull},
    {"nv12 to 18 130x8", 0x248b1740da417d22ull}, {"nv12 to 18 17x4", 0xe5a2f9186ef6497dull},
    {"nv12 to 18 1x1", 0xcc40c24bace71481ull}, {"nv12 to 18 2x3", 0xff66a045deb29b0cull},
    {"nv12 to 18 333x11", 0x44bf0313a03e1ce7ull}, {"nv12 to 18 5x3", 0xd997b017e67b58e7ull},
    {"nv12 to 18 67x9", 0x30e617392d7d1511ull}, {"nv12 to 18 9x5", 0x98d1ebab22802f6full},
    {"nv12 to 19 130x8", 0xeceed9d20fda6036ull}, {"nv12 to 19 17x4", 0xe6010e8267072a51ull},
    {"nv12 to 19 1x1", 0x1c006394157867c7ull}, {"nv12 to 19 2x3", 0x12c75819cdcd9fd6ull},
    {"nv12 to 19 333x11", 0xaf7353cdd976577bull}, {"nv12 to 19 5x3", 0x6e691b24c22fca00ull},
    {"nv12 to 19 67x9", 0xb0bbad8a21aa0468ull}, {"nv12 to 19 9x5", 0xc30732978cc91fe6ull},
    {"nv12 to 20 130x8", 0x76a0b9642cf92127ull}, {"nv12 to 20 17x4", 0xf77b39d69629ce9cull},
    {"nv12 to 20 1x1", 0xaaa597e2db07958bull}, {"nv12 to 20 2x3", 0x1b3cb9297b05036full},
    {"nv12 to 20 333x11", 0x95038dbbe281f349ull}, {"nv12 to 20 5x3", 0xbe50650632da5ec5ull},
    {"nv12 to 20 67x9", 0xdc2eb09bed365e92ull}, {"nv12 to 20 9x5", 0x0f85a864423facabull},
    {"nv12 to 21 130x8", 0xef0b51b6181f1c28ull}, {"nv12 to 21 17x4", 0x20babb2eb3dfe39bull},
    {"nv12 to 21 1x1", 0xce6c87095364f1c1ull}, {"nv12 to 21 2x3", 0xd8f9c7181b63e693ull},
    {"nv12 to 21 333x11", 0xd40355853a6aa3dcull}, {"nv12 to 21 5x3", 0xf179874e4c395705ull},
    {"nv12 to 21 67x9", 0x7b0918929e0efbf0ull}, {"nv12 to 21 9x5", 0x05cdcf957ad7d553ull},
    {"nv12 to 22 130x8", 0x77361cf029317edcull}, {"nv12 to 22 17x4", 0x6868e5f5ee7a1639ull},
    {"nv12 to 22 1x1", 0x079465d6e5407106ull}, {"nv12 to 22 2x3", 0x601519f830978fb6ull},
    {"nv12 to 22 333x11", 0x9650d15e500e21b1ull}, {"nv12 to 22 5x3", 0xac018331228bca38ull},
    {"nv12 to 22 67x9", 0xabd47680d61f5b1cull}, {"nv12 to 22 9x5", 0x92011e89fcc844edull},
    {"nv12 to 9 130x8", 0x1053427d535281f3ull}, {"nv12 to 9 17x4", 0x056e4622acd317ceull},
    {"nv12 to 9 1x1", 0x45d8f4634199622bull}, {"nv12 to 9 2x3", 0x48b6b259abb12d9full},
    {"nv12 to 9 333x11", 0x76091c1d70ef07d7ull}, {"nv12 to 9 5x3", 0x89ff99ea8648a82bull},
    {"nv12 to 9 67x9", 0x66f602c2fb4110a2ull}, {"nv12 to 9 9x5", 0xcd48c6e50757d675ull},
    {"nv12 to i420 rect0 130x8", 0xce4caa4d6b49e29aull}, {"nv12 to i420 rect0 17x4", 0xd0c44828e9655123ull},
    {"nv12 to i420 rect0 1x1", 0x315933e4809108ffull}, {"nv12 to i420 rect0 2x3", 0x9ffca8e3a2bf7997ull},
    {"nv12 to i420 rect0 333x11", 0x7df93a7221362cbaull}, {"nv12 to i420 rect0 5x3", 0x6e611227fdb9d387ull},
    {"nv12 to i420 rect0 67x9", 0x6e2db7c691377ccdull}, {"nv12 to i420 rect0 9x5", 0x5c5d3f69fc371af2ull},
    {"nv12 to i420 rect1 130x8", 0x52f00147858b7a59ull}, {"nv12 to i420 rect1 17x4", 0x33d9d1779010e332ull},
    {"nv12 to i420 rect1 1x1", 0x88412447ea5cc637ull}, {"nv12 to i420 rect1 2x3", 0x00d357676e437bceull},
    {"nv12 to i420 rect1 333x11", 0xa7a7c12a25820ba2ull}, {"nv12 to i420 rect1 5x3", 0x480fd2e5e4d57dceull},
    {"nv12 to i420 rect1 67x9", 0xa8383e4f8044c557ull}, {"nv12 to i420 rect1 9x5", 0x5bba708e0e1672b7ull},
    {"nv12 to i420 rect2 130x8", 0x8a8d49d76da6c627ull}, {"nv12 to i420 rect2 17x4", 0x09e1477239531efeull},
    {"nv12 to i420 rect2 1x1", 0x8e835855d89890d1ull}, {"nv12 to i420 rect2 2x3", 0xe43742de9c63c4d4ull},
    {"nv12 to i420 rect2 333x11", 0x7cc29cd4fd907241ull}, {"nv12 to i420 rect2 5x3", 0x72e6be174628ae0cull},
    {"nv12 to i420 rect2 67x9", 0x1eacd7c7ca3a28f9ull}, {"nv12 to i420 rect2 9x5", 0x2ed00f03f9996a65ull},
    {"rgb planes 130x8", 0x8d1fb95e63b6eee8ull}, {"rgb planes 17x4", 0x5b8ce0d0f28b91f7ull},
    {"rgb planes 1x1", 0x33c6cedb498775bcull}, {"rgb planes 2x3", 0x5757fdcd082ce2fbull},
    {"rgb planes 333x11", 0xbdd52daadd3818e0ull}, {"rgb planes 5x3", 0x790d34a0bee2798eull},
    {"rgb planes 67x9", 0xd90da5e791f735a5ull}, {"rgb planes 9x5", 0x834bc22e437c4af5ull},
    {"nv12 to 36 130x8", 0x8a4b4f561a1cef03ull},
    {"nv12 to 36 17x4", 0xc31d7d27933179a1ull},
    {"nv12 to 36 1x1", 0x87209d2abe6e5f10ull},
    {"nv12 to 36 2x3", 0x90a1224e68e59adfull},
    {"nv12 to 36 333x11", 0xc1adaf356da867f7ull},
    {"nv12 to 36 5x3", 0x8dd4550304eab45bull},
    {"nv12 to 36 67x9", 0xbc5f6beb7fe03357ull},
    {"nv12 to 36 9x5", 0x78f1fff5f34c7fc8ull},
    {"nv12 to 37 130x8", 0x14b85e96f6d2a54eull},
    {"nv12 to 37 17x4", 0x910ac553e8c502b8ull},
    {"nv12 to 37 1x1", 0x6a5f0ebc38c40e09ull},
    {"nv12 to 37 2x3", 0xf8afa05ad79de888ull},
    {"nv12 to 37 333x11", 0x2500ffcc339c78c9ull},
    {"nv12 to 37 5x3", 0xe3b9d3a28fbd0cdeull},
    {"nv12 to 37 67x9", 0xbd77c969b41276b1ull},
    {"nv12 to 37 9x5", 0xf9ce1d48395d588dull},
    {"nv12 to 38 130x8", 0xce8ada868ee987bcull},
    {"nv12 to 38 17x4", 0xdc743793add2485eull},
    {"nv12 to 38 1x1", 0x84eb3eb5ad4c5020ull},
    {"nv12 to 38 2x3", 0xacd63c7a4196ae40ull},
    {"nv12 to 38 333x11", 0xe39abe3e9c84a8a2ull},
    {"nv12 to 38 5x3", 0x22b49a2582151d68ull},
    {"nv12 to 38 67x9", 0x8477f10c5bb83d78ull},
    {"nv12 to 38 9x5", 0x23cded0301b1ff81ull},
    {"nv12 to 39 130x8", 0xbf1f9614eafc5650ull},
    {"nv12 to 39 17x4", 0x092a31009a4bcd0eull},
    {"nv12 to 39 1x1", 0x5c99fb7e4f4bb650ull},
    {"nv12 to 39 2x3", 0x62c52ffa7f02f4d9ull},
    {"nv12 to 39 333x11", 0x6d6369918488b583ull},
    {"nv12 to 39 5x3", 0x922daaaef5665cfaull},
    {"nv12 to 39 67x9", 0xb2ddd2e797b7ac54ull},
    {"nv12 to 39 9x5", 0x989b33e731f080f7ull},
    {"nv12 to 40 130x8", 0x2c1bd3e005614e59ull},
    {"nv12 to 40 17x4", 0x7379087b237cadf4ull},
    {"nv12 to 40 1x1", 0x991f185dc18b674full},
    {"nv12 to 40 2x3", 0x78be80b0213abe02ull},
    {"nv12 to 40 333x11", 0x22a36401d7bbf39cull},
    {"nv12 to 40 5x3", 0x92abfcd2d6ca5723ull},
    {"nv12 to 40 67x9", 0xd32eefba4a8e06deull},
    {"nv12 to 40 9x5", 0x1b2e7713c87441cfull},
    {"nv12 to 41 130x8", 0x230f468abcd68303ull},
    {"nv12 to 41 17x4", 0xead25da36cc0b139ull},
    {"nv12 to 41 1x1", 0xa58a9912a94caee4ull},
    {"nv12 to 41 2x3", 0xb2be19b306674a4full},
    {"nv12 to 41 333x11", 0x57deaf355233acf4ull},
    {"nv12 to 41 5x3", 0x570b66ce05ae0cfaull},
    {"nv12 to 41 67x9", 0xb38e039852f9aa0aull},
    {"nv12 to 41 9x5", 0x6b0876bd26ef5613ull},
    {"nv12 to 42 130x8", 0x26e3491ae727f38aull},
    {"nv12 to 42 17x4", 0x0b9b0baaf7aa3b57ull},
    {"nv12 to 42 1x1", 0x55f47dc857be22ecull},
    {"nv12 to 42 2x3", 0x9b03571f06b8d202ull},
    {"nv12 to 42 333x11", 0xc8c57928c6926e35ull},
    {"nv12 to 42 5x3", 0x4d0d6f59c4e05235ull},
    {"nv12 to 42 67x9", 0x1553b04c1e057f95ull},
    {"nv12 to 42 9x5", 0x119b4ab7f167cf23ull},
    {"nv12 to 43 130x8", 0x8691585b962a5d5eull},
    {"nv12 to 43 17x4", 0x067031812ce6acdcull},
    {"nv12 to 43 1x1", 0xb6b8406102584867ull},
    {"nv12 to 43 2x3", 0x68bc458f79e024a8ull},
    {"nv12 to 43 333x11", 0x8015c51e8e0ae339ull},
    {"nv12 to 43 5x3", 0x6a4efba0b62fb2fcull},
    {"nv12 to 43 67x9", 0xe1a2159b595eafebull},
    {"nv12 to 43 9x5", 0x19fe0445194e6ef2ull},
    {"nv12 to 51 130x8", 0x4eb53e87cbd9f243ull},
    {"nv12 to 51 17x4", 0xc5282dca07bed0fdull},
    {"nv12 to 51 1x1", 0x6e7262b50e2fc84bull},
    {"nv12 to 51 2x3", 0x851368958eae2373ull},
    {"nv12 to 51 333x11", 0xacc52b341d5f61afull},
    {"nv12 to 51 5x3", 0xfd43daada33a99abull},
    {"nv12 to 51 67x9", 0x26de2b0c12650edbull},
    {"nv12 to 51 9x5", 0x9d52c1735c80d4dbull},
    {"nv12 to 61 130x8", 0x69351c393de7bc5dull},
    {"nv12 to 61 17x4", 0xe70014fabd5bf758ull},
    {"nv12 to 61 1x1", 0x4163555ca78bba67ull},
    {"nv12 to 61 2x3", 0xffe2137fa5302572ull},
    {"nv12 to 61 333x11", 0xb0f1733f3b221c7bull},
    {"nv12 to 61 5x3", 0x2a91deecbcea480full},
    {"nv12 to 61 67x9", 0x805a5333c6ab9acbull},
    {"nv12 to 61 9x5", 0xa07961a0687a8eedull},
    {"nv21 to 52 130x8", 0x4a7e2317af4c8b65ull},
    {"nv21 to 52 17x4", 0x11edc4c973e13253ull},
    {"nv21 to 52 1x1", 0xd30648db35c4dcdcull},
    {"nv21 to 52 2x3", 0x5f89f0f14015c0abull},
    {"nv21 to 52 333x11", 0x8d81419e4de283d9ull},
    {"nv21 to 52 5x3", 0xd5fe3d24485fe312ull},
    {"nv21 to 52 67x9", 0x35c4a9dc35dcf3a0ull},
    {"nv21 to 52 9x5", 0x5f3d266ae1a71e2cull},
};

// Casts a plain number to the pixel-format enum so that loop counters, pair-table ints and numbers
// spelled in names can be used as formats. Nothing checks that the number is a real format; an
// unknown one reaches create and the converter, and whatever status they give is recorded in the
// digest.
constexpr kel_com_PixelFormat F(int f) { return static_cast<kel_com_PixelFormat>(f); }

// Indexed by plane number: entry p is the size query that asks for plane p's row count, so
// fillSource and the prefill in one() can work out each plane's byte extent in the same way.
const kel_com_SizeQuery kRows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};

// Samples a conversion should see: bytes anywhere in 0..255; 32-bit integers
// around the byte range; floats around the byte and 16-bit ranges with
// fractions, negatives, NaN and infinities.
void fillSource(kel_com_Image* img, std::mt19937& rng) {
  // Walks all three plane slots. Formats with fewer planes leave the later slots null and are
  // skipped, so the same loop serves packed, semi-planar and planar layouts.
  for (int p = 0; p < 3; ++p) {
    // A null plane has no bytes to fill. Reading its stride or row count would give a size for
    // memory that does not exist.
    if (img->plane[p] == nullptr) continue;
    // Rows are asked per plane because chroma planes of subsampled formats can have fewer rows
    // than the luma plane; in the size tests a height of 481 gives 482 rows for plane 0 and 241
    // for plane 1.
    const size_t rows = kel_com_PixelFormat_getSize(img->width, img->height, img->format, kRows[p]);
    // The byte count is stride times rows, so padding past the visible width is filled too. A
    // kernel that reads into padding therefore sees fixed pseudo-random data rather than whatever
    // the allocation held, which keeps the digests repeatable.
    const size_t n = static_cast<size_t>(img->stride[p]) * rows;
    // Float and 32-bit integer sources get whole 4-byte samples drawn from chosen distributions.
    // Every other format is filled byte by byte.
    if (img->format == KEL_COM_PF_FLOAT) {
      // The bound i + 4 <= n stops before a trailing partial sample, so no write runs past the
      // plane. Any leftover bytes fewer than four keep their prior contents.
      for (size_t i = 0; i + 4 <= n; i += 4) {
        // The first draw chooses the kind of value. A second draw, taken only for ordinary values,
        // gives the magnitude. The number of draws per sample therefore varies, and changing this
        // logic shifts every later sample and every digest that uses a float source.
        const uint32_t r = rng();
        float f;
        // About one sample in fifty is a special value, so the conversions' handling of NaN and
        // infinities is always exercised on frames of a few hundred bytes or more.
        if (r % 50 == 0) {
          // Bit 64 of the same draw picks NaN. Otherwise bit 128 picks positive or negative
          // infinity.
          f = (r & 64) ? __builtin_nanf("") : ((r & 128) ? __builtin_inff() : -__builtin_inff());
        } else {
          // The low two bits pick the scale: 0 gives 70000, 1 gives 3e9, and 2 or 3 give 300.
          // About half of the ordinary floats therefore lie near the byte range, and the rest
          // stretch past 16-bit and 32-bit limits.
          const float scale = (r & 3) == 0 ? 70000.0f : (r & 3) == 1 ? 3e9f : 300.0f;
          // rng() % 2000001 / 1e6 lies in 0..2, so after subtracting 0.2 the factor spans
          // -0.2..1.8. With scale 300 the value lies in -60..540, with 70000 in -14000..126000,
          // and with 3e9 in -6e8..5.4e9. Each range holds negatives, in-range values and values
          // past the top, with fractions.
          f = (static_cast<float>(rng() % 2000001) / 1000000.0f - 0.2f) * scale;
        }
        // memcpy writes the float's bytes without assuming the byte pointer is aligned for a float
        // and without breaking aliasing rules.
        memcpy(img->plane[p] + i, &f, 4);
      }
    } else if (img->format == KEL_COM_PF_INT32) {
      // 32-bit integer sources are mostly near the byte range, with rare values from the full
      // signed range.
      for (size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t r = rng();
        // When the low three bits are zero, about one draw in eight, the value is a fresh draw
        // reinterpreted as signed, which can be any int32. Otherwise r % 600 - 150 gives
        // -150..449; r = 5 gives -145 and r = 500 gives 350, testing clamping at both ends of the
        // byte range.
        const int32_t v = (r & 7) == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(r % 600) - 150;
        memcpy(img->plane[p] + i, &v, 4);
      }
    } else {
      // Each byte comes from the top eight bits of its own draw, covering 0..255. Two-byte formats
      // filled this way get 16-bit values across their whole range.
      for (size_t i = 0; i < n; ++i) img->plane[p][i] = static_cast<uint8_t>(rng() >> 24);
    }
  }
}

// Runs every case in a fixed order and collects a name-to-digest map. Each case's seed comes from
// how many names are already in the map, so the order of the calls in run() is part of the
// expected results.
class Runner {
 public:
  // The ops object is set up once with the memory context and is shared by the whole-image
  // conversion cases and the RGB-plane case. Every image in the cases also draws on the same
  // context.
  explicit Runner(kel_com_MemCtx* ctx) : ctx_(ctx) { kel_com_ImageOps_init(&ops_, ctx); }

  // Returns the digests of all cases. Appending a case at the end of this method leaves earlier
  // seeds unchanged; inserting one earlier moves every later seed, and with it every later digest
  // in the table.
  std::map<std::string, uint64_t> run() {
    // Tiny, odd and wider sizes. Widths such as 17, 67, 130 and 333 leave varied remainders after
    // any fixed block width, so the tail loops after vector bodies run. Heights of 3, 5, 9 and 11
    // are odd, so the last luma row has no partner row in 4:2:0 chroma.
    const int sizes[][2] = {{1, 1}, {2, 3}, {5, 3}, {9, 5}, {17, 4}, {67, 9}, {130, 8}, {333, 11}};
    // These three formats are used by the named conversion cases in both loops below. Their enum
    // values appear in names built with std::to_string.
    const kel_com_PixelFormat i420 = KEL_COM_PF_YUV420_PLANAR, nv12 = KEL_COM_PF_YUV420_SEMIPLANAR,
                              nv21 = KEL_COM_PF_YVU420_SEMIPLANAR;
    // First pass over the sizes. For each size, cases run in this order: the RGB family, the
    // rectangle cases, the pair table, then the RGB planes.
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      // The tag starts with a space, so every key ends in " WxH", which is how the table spells
      // sizes.
      const std::string tag = " " + std::to_string(w) + "x" + std::to_string(h);
      // Rectangles: whole, from (1, 1) to the far edges (odd ends survive),
      // and an inner one (its ends rounded down to even).
      const kel_com_Rect rects[3] = {{0, 0, w, h}, {1 % w, 1 % h, w, h}, {w / 3, h / 3, w - w / 3, h - h / 3}};

      // 4:2:0 into RGB and the RGBA orders, whole images and rectangles.
      for (int f = 9; f <= 22; ++f) {
        // Format 10 has no case in this loop, and the table has no "i420 to 10" or "nv12 to 10"
        // names. Adding it would raise the case count and move the seeds of every later case.
        if (f == 10) continue;
        // The destination is written as its number, so these keys read "to 9" to "to 22" and tie
        // the table to those enum values.
        const std::string to = " to " + std::to_string(f);
        // The lambda captures f by reference, which works because one() calls it before the loop
        // moves on. Its parameter s is the source image and hides the size pair of the loop.
        one("i420" + to + tag, i420, F(f), w, h, [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect*) {
          // Only 9 uses the RGB888 converter. Every other number in the range goes to the RGBA8888
          // converter together with a destination of that format, and whatever status that
          // combination yields is what the table records.
          return f == 9 ? kel_com_Image_convertYuv420PlanarToRgb888(d, s)
                        : kel_com_Image_convertYuv420PlanarToRgba8888(d, s);
        });
        // The semi-planar twin of the case above, run on the same formats. Its seed is one higher
        // because the planar case was just added to the map.
        one("nv12" + to + tag, nv12, F(f), w, h, [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect*) {
          return f == 9 ? kel_com_Image_convertYuv420SemiPlanarToRgb888(d, s)
                        : kel_com_Image_convertYuv420SemiPlanarToRgba8888(d, s);
        });
      }
      // For each of the three rectangles: the two RGB888 rect converters, the RGBA rect converter
      // on three formats, and planar/semi-planar repacking both ways.
      for (int k = 0; k < 3; ++k) {
        // For 1x1 every rectangle is the whole image, since 1 % 1 is 0 and 1 / 3 is 0. For 2x3,
        // rect1 is {1, 1, 2, 3} and rect2 is {0, 1, 2, 2}.
        const std::string rt = " rect" + std::to_string(k) + tag;
        // The rectangle is passed by value into one(), which hands the converter a pointer to its
        // own copy. Any change the converter makes to it is hashed into the digest.
        one("i420 rgb888" + rt, i420, KEL_COM_PF_RGB888, w, h,
            [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect* r) {
              return kel_com_Image_convertRectYuv420PlanarToRgb888(d, s, r);
            }, rects[k]);
        // Same rectangle and destination as the planar case just above, but a semi-planar source,
        // so both chroma layouts are tested under one rectangle.
        one("nv12 rgb888" + rt, nv12, KEL_COM_PF_RGB888, w, h,
            [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect* r) {
              return kel_com_Image_convertRectYuv420SemiPlanarToRgb888(d, s, r);
            }, rects[k]);
        // Three RGBA-family destination numbers go through the single RGBA8888 rect converter.
        // These names have no "to", as in "nv12 11 rect0 5x3", matching the table.
        for (int f : {11, 17, 22})
          one("nv12 " + std::to_string(f) + rt, nv12, F(f), w, h,
              [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect* r) {
                // The destination format chosen by the loop is carried only in dst; the converter
                // is the same for all three.
                return kel_com_Image_convertRectYuv420SemiPlanarToRgba8888(d, s, r);
              }, rects[k]);
        // Planar <-> semi-planar repacking in both chroma orders.
        for (kel_com_PixelFormat to : {nv12, nv21})
          one("i420 to " + std::to_string(to) + rt, i420, to, w, h,
              [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect* r) {
                // One converter serves both destinations, so the chroma order must come from dst's
                // format. The name holds the destination's enum value, which is why the table keys
                // read "i420 to 48 rect..." and "i420 to 49 rect...".
                return kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar(d, s, r);
              }, rects[k]);
        // The reverse repack, semi-planar back to planar, for the same rectangle. Its name uses
        // the word "i420" rather than a number.
        one("nv12 to i420" + rt, nv12, i420, w, h, [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect* r) {
          return kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(d, s, r);
        }, rects[k]);
      }

      // Every pair of the whole-image conversion.
      enum : int {
        // An unnamed int enum holding the format values, so the pair table can be a plain int
        // array and the numbers printed in "convert D from S" names are these values.
        U8 = KEL_COM_PF_UINT8, U16 = KEL_COM_PF_UINT16, I32 = KEL_COM_PF_INT32, F32 = KEL_COM_PF_FLOAT,
        RGB = KEL_COM_PF_RGB888, BGR = KEL_COM_PF_BGR888, RGBA = KEL_COM_PF_RGBA8888, BGRA = KEL_COM_PF_BGRA8888,
        ARGB = KEL_COM_PF_ARGB8888, P422 = KEL_COM_PF_YUV422_PLANAR, SP422 = KEL_COM_PF_YUV422_SEMIPLANAR,
        P420 = KEL_COM_PF_YUV420_PLANAR, NV12 = KEL_COM_PF_YUV420_SEMIPLANAR, NV21 = KEL_COM_PF_YVU420_SEMIPLANAR,
      };
      // {destination, source}
      const int pairs[][2] = {
          {U8, U8},      {U8, U16},     {U8, I32},     {U8, F32},     {U8, P422},   {U8, SP422},  {U8, P420},
          {U8, NV12},    {U8, NV21},    {U16, U8},     {U16, U16},    {U16, F32},   {U16, NV12},  {U16, NV21},
          {I32, U8},     {I32, U16},    {I32, I32},    {I32, F32},    {I32, P422},  {I32, SP422}, {I32, P420},
          {I32, NV12},   {I32, NV21},   {F32, U8},     {F32, U16},    {F32, I32},   {F32, F32},   {F32, P422},
          {F32, SP422},  {F32, P420},   {F32, NV12},   {F32, NV21},   {RGB, U8},    {RGB, NV12},  {RGB, NV21},
          {BGR, U8},     {BGR, NV12},   {BGR, NV21},   {RGBA, NV12},  {RGBA, NV21}, {BGRA, NV12}, {ARGB, NV12},
          {P422, I32},   {P422, F32},   {SP422, I32},  {SP422, F32},  {P420, I32},  {P420, F32},  {NV12, I32},
          {NV12, F32},   {NV12, RGB},   {NV12, BGR},   {NV12, NV12},  {NV21, I32},  {NV21, F32},  {NV21, RGB},
          {NV21, BGR},   {NV21, NV21},  {NV12, NV21}};
      // The first entry of each pair is the destination and the second the source, but one() takes
      // the source format first, hence F(p[1]) before F(p[0]). Every pair runs through the generic
      // ops conversion, and the pair order sets the seeds.
      for (const auto& p : pairs)
        one("convert " + std::to_string(p[0]) + " from " + std::to_string(p[1]) + tag, F(p[1]), F(p[0]), w, h,
            [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect*) { return kel_com_ImageOps_convert(&ops_, d, s); });

      // RGB planes of a 4:2:0 semi-planar frame.
      rgbPlanes("rgb planes" + tag, w, h);
    }
    // The 4:2:0 semi-planar source repacked into the packed 4:2:2 orders and
    // the 10-bit layouts, after the cases above so that their seeds stay.
    for (const auto& s : sizes) {
      // A second pass over the sizes, so all of these cases come after every case of the first
      // pass. This keeps the first pass's seeds and table entries as they were.
      const int w = s[0], h = s[1];
      const std::string tag = " " + std::to_string(w) + "x" + std::to_string(h);
      // The loop relies on the enumerators from YUYV to VUYY being consecutive integers. The table
      // holds names 36 through 43 for this range, so renumbering or inserting enumerators here
      // changes the names.
      for (int f = KEL_COM_PF_YUV422_YUYV; f <= KEL_COM_PF_YUV422_VUYY; ++f)
        one("nv12 to " + std::to_string(f) + tag, nv12, F(f), w, h, [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect*) {
          // Here too s is the lambda's source image, not the loop's size pair. The packed order is
          // taken from dst's format, since the same converter is called for every value of f.
          return kel_com_Image_convertYuv420SemiPlanarToYuv422Packed(d, s);
        });
      // The 61 in this name is written as a literal, not derived from the enum, so the key stays
      // the same even if the enumerator's value changes.
      one("nv12 to 61" + tag, nv12, KEL_COM_PF_YUV10B_PACKED_LE_420S, w, h, [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect*) {
        return kel_com_Image_convertYuv420SemiPlanarToYuv10bPacked420(d, s);
      });
      // The literal 51 names the 10-bit semi-planar 4:2:0 destination. The source is the 8-bit
      // semi-planar frame.
      one("nv12 to 51" + tag, nv12, KEL_COM_PF_YUV10B420_SEMIPLANAR, w, h, [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect*) {
        return kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar(d, s);
      });
      // The same converter as above, but with an NV21 source and a YVU 10-bit destination, so the
      // chroma order must follow the images' formats. The literal 52 keeps this key fixed.
      one("nv21 to 52" + tag, nv21, KEL_COM_PF_YVU10B420_SEMIPLANAR, w, h, [&](kel_com_Image* d, kel_com_Image* s, kel_com_Rect*) {
        return kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar(d, s);
      });
    }
    // The Runner should run once. On a second call every name already exists, so out_.size() stays
    // the same, every case gets the same seed, and the digests no longer match.
    return out_;
  }

 private:
  // Runs one case. It builds a source and a destination at w x h, fills the source from this
  // case's seed, prefills the destination, calls fn, and stores a digest of the rectangle and the
  // result under name. Whole-image cases keep the default rectangle {0, 0, 0, 0}, which is still
  // hashed.
  template <class Fn>
  void one(const std::string& name, kel_com_PixelFormat sf, kel_com_PixelFormat df, int w, int h, Fn fn,
           kel_com_Rect rect = {0, 0, 0, 0}) {
    kel_com_Image src, dst;
    // Both images are initialised before anything can fail, so the destroy calls at the end are
    // reached on every path, including after a failed create.
    kel_com_Image_init(&src, ctx_);
    kel_com_Image_init(&dst, ctx_);
    // A null data pointer is passed to create. When create succeeds, the code below writes
    // straight into the planes, so it relies on create having provided them.
    kel_com_Status st = kel_com_Image_create(&src, w, h, nullptr, sf);
    // The two statuses are OR-ed so that one comparison with KEL_COM_OK decides whether the
    // conversion runs.
    st |= kel_com_Image_create(&dst, w, h, nullptr, df);
    // If either create fails, nothing is filled and fn is not called. The digest then records the
    // failed status and the destination as it stands.
    if (st == KEL_COM_OK) {
      // The seed is taken before this case's name is added, so the first case gets seed 1, the
      // next seed 2, and so on. A case that fails to create still takes its slot in the count.
      std::mt19937 rng(static_cast<uint32_t>(out_.size() + 1));
      fillSource(&src, rng);
      // Each destination plane is set to 0x5A over stride times rows before the call. Bytes the
      // converter leaves alone, such as padding or pixels outside a rectangle, then have a fixed
      // value, and the digest shows whether a kernel wrote outside its area.
      for (int p = 0; p < 3; ++p)
        if (dst.plane[p] != nullptr)
          memset(dst.plane[p], 0x5A,
                 static_cast<size_t>(dst.stride[p]) * kel_com_PixelFormat_getSize(w, h, df, kRows[p]));
      // The converter gets the destination, the source and this call's own rectangle. Its status
      // replaces the create status for the digest.
      st = fn(&dst, &src, &rect);
    }
    kel_test::Fnv f;
    // The rectangle is hashed after the call, so a converter that adjusts it in place, as the rect
    // converters may for odd ends, has that result pinned too.
    f.add(&rect, sizeof(rect));
    // The status and the destination are digested together, so a changed return code changes the
    // digest even when the bytes are the same.
    const uint64_t image = kel_golden::digestOf(&dst, st);
    f.add(&image, sizeof(image));
    // A repeated name would replace the earlier digest without growing the map. That would give
    // the next case the same seed as the one before and leave the count below the table's.
    out_[name] = f.h;
    // Both images are released on every path, including when create failed.
    kel_com_Image_destroy(&src);
    kel_com_Image_destroy(&dst);
  }

  // Splits one semi-planar 4:2:0 frame into three single-byte planes through the ops object. The
  // digests of the three planes are chained in order into one value.
  void rgbPlanes(const std::string& name, int w, int h) {
    kel_com_Image src, p[3];
    kel_com_Image_init(&src, ctx_);
    // Only the source format is fixed here. Each destination is created below as UINT8 at the same
    // size.
    kel_com_Status st = kel_com_Image_create(&src, w, h, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR);
    // The seed is taken before create, using the same count rule as one(), so this case takes its
    // slot even when creation fails.
    std::mt19937 rng(static_cast<uint32_t>(out_.size() + 1));
    // The source is filled only if it exists. A failed create leaves st non-OK and the conversion
    // is skipped.
    if (st == KEL_COM_OK) fillSource(&src, rng);
    // Each destination is initialised before create, so destroy in the digest loop is valid for
    // all three even after a failure.
    for (kel_com_Image& q : p) {
      kel_com_Image_init(&q, ctx_);
      // Failures accumulate into st: if the source or any plane fails to create, the conversion
      // below does not run.
      st |= kel_com_Image_create(&q, w, h, nullptr, KEL_COM_PF_UINT8);
      // A UINT8 plane has one row per image row, so stride times h covers it. The 0x5A prefill
      // shows any byte the split leaves unwritten.
      if (q.plane[0] != nullptr) memset(q.plane[0], 0x5A, static_cast<size_t>(q.stride[0]) * h);
    }
    // The three planes are passed in array order, and the digest loop below hashes them in that
    // same order.
    if (st == KEL_COM_OK) st = kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(&ops_, &p[0], &p[1], &p[2], &src);
    kel_test::Fnv f;
    for (kel_com_Image& q : p) {
      // Each plane is digested with the shared status, so the failure status is recorded for all
      // three planes.
      const uint64_t d = kel_golden::digestOf(&q, st);
      f.add(&d, sizeof(d));
      // Each plane is destroyed right after it is hashed. The source is destroyed after the loop.
      kel_com_Image_destroy(&q);
    }
    // Unlike one(), no rectangle goes into this digest, only the three plane digests.
    out_[name] = f.h;
    kel_com_Image_destroy(&src);
  }

  // Not owned by the Runner: it must outlive the Runner and every image created through it.
  kel_com_MemCtx* ctx_;
  // Set up in the constructor and used by the pair table and the RGB-plane case.
  kel_com_ImageOps ops_;
  // Name-to-digest results. Its size is also the seed counter for the next case.
  std::map<std::string, uint64_t> out_;
};

// The fixture combines the ops test base with the SIMD target parameter and supplies the ctx_
// memory context used below.
class Yuv420ConvertGolden : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {};
// Ties the parameterised suite to the SIMD targets, so the test body runs once per target
// parameter.
KEL_SIMD_TARGET_SUITE(Yuv420ConvertGolden);

// Each run builds a fresh Runner, so seeds start from 1 again and every target sees the same
// inputs.
TEST_P(Yuv420ConvertGolden, SameBytesAsTheScalarFormsGave) {
  // The Runner keeps a pointer to the fixture's context, so it must not outlive this test body.
  Runner runner(&ctx_);
  const auto got = runner.run();
  // A count mismatch means a case was added, dropped or named twice. EXPECT rather than ASSERT
  // lets the per-name comparison still run and show which names differ.
  EXPECT_EQ(got.size(), kBefore.size());
  // Compares each digest by name against the recorded table.
  kel_test::expectDigests(got, kBefore);
}

}  // namespace
