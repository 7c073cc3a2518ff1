// kel-test-labels: simd
// Every per-format kernel the any-to-any converter reaches gives the bytes it
// gave before its loops were built to vectorise: one digest per source format
// and size over every destination format (status, then the destination's
// bytes), from fixed pseudo-random sources that include odd and tiny sizes
// and rows longer than the kernels' staging runs.
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include "common/image/convert_any.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "tests/common/image/attach_kernels_golden.h"
#include "tests/support/golden_digest.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

const std::map<std::string, uint64_t> kBefore = {
    {"from 1 1x1", 0xe095a384472e174dull}, {"from 1 37x5", 0x2e2fd6435c6183bfull},
    {"from 1 6x3", 0x7082337d9fa5e058ull}, {"from 10 1x1", 0xe5980903fa1e5517ull},
    {"from 10 37x5", 0x2232c0ba7b426486ull}, {"from 10 6x3", 0xc95146173138ff43ull},
    {"from 11 1x1", 0xde0e7b19df2e28b2ull}, {"from 11 37x5", 0x8abfb6b4923b7050ull},
    {"from 11 6x3", 0xe813d4c0a7df5973ull}, {"from 12 1x1", 0x715f1d49dd21abe7ull},
    {"from 12 37x5", 0x6977563b58789ab7ull}, {"from 12 6x3", 0xf37554d890278f97ull},
    {"from 13 1x1", 0xae51e4aa8c135d2full}, {"from 13 37x5", 0x72d31f1dcfaa472aull},
    {"from 13 6x3", 0x3447b68a13ba74e2ull}, {"from 14 1x1", 0x567d99d1e209c81full},
    {"from 14 37x5", 0xde946c7d3a58cfa0ull}, {"from 14 6x3", 0xc28a32f9cd7525fcull},
    {"from 15 1x1", 0xb85b8345a89de68dull}, {"from 15 37x5", 0xd36a223391e82bbfull},
    {"from 15 6x3", 0x158cc6d43bde8285ull}, {"from 16 1x1", 0x09d39632d865b471ull},
    {"from 16 37x5", 0x62def4d919c18e8dull}, {"from 16 6x3", 0x28959c64decaffdeull},
    {"from 17 1x1", 0x7e05d11271c0b530ull}, {"from 17 37x5", 0xad6bc4b43b56445bull},
    {"from 17 6x3", 0x720239787492e02dull}, {"from 18 1x1", 0x37d81de1852d930dull},
    {"from 18 37x5", 0x0ec20f563f63e8d1ull}, {"from 18 6x3", 0xa6c04ef82008b7fcull},
    {"from 19 1x1", 0xd36a6d5649589c88ull}, {"from 19 37x5", 0x6e53e4393f79700bull},
    {"from 19 6x3", 0x4da64a2834c5f283ull}, {"from 2 1x1", 0xe5980903fa1e5517ull},
    {"from 2 37x5", 0x2232c0ba7b426486ull}, {"from 2 6x3", 0xc95146173138ff43ull},
    {"from 20 1x1", 0x370e075c47197583ull}, {"from 20 37x5", 0x49ba1ef54f749895ull},
    {"from 20 6x3", 0x9d4d2d9b3131e17aull}, {"from 21 1x1", 0x3e9596907b8ca68bull},
    {"from 21 37x5", 0xbab7ad11d6a5ff39ull}, {"from 21 6x3", 0x60a2817f25de86c2ull},
    {"from 22 1x1", 0x1e27b18b2cafa8b9ull}, {"from 22 37x5", 0xbc4da1b2b23f36acull},
    {"from 22 6x3", 0x46fc525635873899ull}, {"from 23 1x1", 0xb45d7bd200b749f7ull},
    {"from 23 37x5", 0x309a8e453e408844ull}, {"from 23 6x3", 0xbe502420df572067ull},
    {"from 24 1x1", 0x6fdcdec24ab1f714ull}, {"from 24 37x5", 0x913d3448af6e31f0ull},
    {"from 24 6x3", 0xaa7d68b203571725ull}, {"from 25 1x1", 0xf6eeb760da43da96ull},
    {"from 25 37x5", 0x883ee43252fbb7baull}, {"from 25 6x3", 0x1951cee886bd0431ull},
    {"from 26 1x1", 0x3a2fd871981a6070ull}, {"from 26 37x5", 0x04fe8150c344a1edull},
    {"from 26 6x3", 0x8bccb09fa9a2c5b3ull}, {"from 27 1x1", 0xa2d26c43904bb29bull},
    {"from 27 37x5", 0xbb17f307288dbccdull}, {"from 27 6x3", 0x47dfbe5cd43d7b31ull},
    {"from 28 1x1", 0xe7e5628d9e620225ull}, {"from 28 37x5", 0x24c9c6f1a1c4b09dull},
    {"from 28 6x3", 0xe89952ef3e76d0f2ull}, {"from 29 1x1", 0xad521f0d617ed94aull},
    {"from 29 37x5", 0xd0b19b46bdb77c60ull}, {"from 29 6x3", 0x494db1c38ce4a2d9ull},
    {"from 3 1x1", 0xa42c8faf80df3d7eull}, {"from 3 37x5", 0x113d3dd8118fbcc3ull},
    {"from 3 6x3", 0xbffb413014c6aeafull}, {"from 30 1x1", 0xe5980903fa1e5517ull},
    {"from 30 37x5", 0x2232c0ba7b426486ull}, {"from 30 6x3", 0xc95146173138ff43ull},
    {"from 31 1x1", 0xe5980903fa1e5517ull}, {"from 31 37x5", 0x2232c0ba7b426486ull},
    {"from 31 6x3", 0xc95146173138ff43ull}, {"from 32 1x1", 0xe5980903fa1e5517ull},
    {"from 32 37x5", 0x2232c0ba7b426486ull}, {"from 32 6x3", 0xc95146173138ff43ull},
    {"from 33 1x1", 0xe5980903fa1e5517ull}, {"from 33 37x5", 0x2232c0ba7b426486ull},
    {"from 33 6x3", 0xc95146173138ff43ull}, {"from 34 1x1", 0xe5980903fa1e5517ull},
    {"from 34 37x5", 0x2232c0ba7b426486ull}, {"from 34 6x3", 0xc95146173138ff43ull},
    {"from 35 1x1", 0xd707dbd30d855da5ull}, {"from 35 37x5", 0x36f4309b25e464b7ull},
    {"from 35 6x3", 0x7135c4c974816f7cull}, {"from 36 1x1", 0xfe47f2892081b9eeull},
    {"from 36 37x5", 0x1d23cd9a3548b0f3ull}, {"from 36 6x3", 0xa4b6b7ae23491c89ull},
    {"from 37 1x1", 0x671f4706b5b7b447ull}, {"from 37 37x5", 0x0bc16c5d73c66ef5ull},
    {"from 37 6x3", 0xfa4dca1fa4aa5f9eull}, {"from 38 1x1", 0xdc039dd90a438803ull},
    {"from 38 37x5", 0x1b73782e177e8699ull}, {"from 38 6x3", 0x3c4be0fb2d77586bull},
    {"from 39 1x1", 0x264fac6935c12830ull}, {"from 39 37x5", 0x5d72d11cc787db89ull},
    {"from 39 6x3", 0xa1fe44697a4a08f2ull}, {"from 4 1x1", 0xd4959d2b84a16d46ull},
    {"from 4 37x5", 0xaac5c51fb1a8e9f7ull}, {"from 4 6x3", 0x3a3b424e8425a460ull},
    {"from 40 1x1", 0x6967584f0506d9adull}, {"from 40 37x5", 0x0443e057f22e0eebull},
    {"from 40 6x3", 0x784705846ad67202ull}, {"from 41 1x1", 0x4a67adeacf85df30ull},
    {"from 41 37x5", 0xd8d8d6f0d4e98f0eull}, {"from 41 6x3", 0xc45e88989d1dc769ull},
    {"from 42 1x1", 0x26de6fe5a17979c5ull}, {"from 42 37x5", 0x6fa5ba1e8cdaa707ull},
    {"from 42 6x3", 0x62c8ffebe24aaa06ull}, {"from 43 1x1", 0xe66ce4890cf21b21ull},
    {"from 43 37x5", 0x78235c4e2de01de0ull}, {"from 43 6x3", 0xfa43516972599450ull},
    {"from 44 1x1", 0x30301caa476eff95ull}, {"from 44 37x5", 0x9343e363b8e6a4dfull},
    {"from 44 6x3", 0xae28ce05c4bf19aaull}, {"from 45 1x1", 0x4d8f5ea48cd66c96ull},
    {"from 45 37x5", 0xa98bcedf669d4bd1ull}, {"from 45 6x3", 0x1e6173a7de0c1176ull},
    {"from 46 1x1", 0x2564abb4c3cf6540ull}, {"from 46 37x5", 0x07e44c17b118002eull},
    {"from 46 6x3", 0x4b8d887471cc9b0full}, {"from 47 1x1", 0x3fea4939c7a11098ull},
    {"from 47 37x5", 0x52ebf2a1fb86ec21ull}, {"from 47 6x3", 0x9020a08552a4e207ull},
    {"from 48 1x1", 0x9528cb81ed30dac2ull}, {"from 48 37x5", 0x736975977568d7daull},
    {"from 48 6x3", 0xc8d47625a00c3bd2ull}, {"from 49 1x1", 0x705f42bf1403956aull},
    {"from 49 37x5", 0xaa2d008b35acf42aull}, {"from 49 6x3", 0x44dd7868fd56ff24ull},
    {"from 5 1x1", 0xe0032155c4158325ull}, {"from 5 37x5", 0x9d3daf8bce10b65eull},
    {"from 5 6x3", 0x52ae029139548d63ull}, {"from 50 1x1", 0xdf69104270c32092ull},
    {"from 50 37x5", 0xe467b81ad1f74f0cull}, {"from 50 6x3", 0xbf085fce7031de26ull},
    {"from 51 1x1", 0xb70ae4513e36e3dfull}, {"from 51 37x5", 0x50b6f9d04bf3b674ull},
    {"from 51 6x3", 0xa25e343662898ee4ull}, {"from 52 1x1", 0x0c1b38080144421aull},
    {"from 52 37x5", 0xf4487d88b2500747ull}, {"from 52 6x3", 0x765c4aa7f20b9d6eull},
    {"from 53 1x1", 0x277bd35da0c093f1ull}, {"from 53 37x5", 0x4b4258a11c4fb306ull},
    {"from 53 6x3", 0xa9be40eee8c1ecf5ull}, {"from 54 1x1", 0x7641adb4edf89c96ull},
    {"from 54 37x5", 0x483abc9befb21cf7ull}, {"from 54 6x3", 0x36255105e0c6ad36ull},
    {"from 55 1x1", 0xef8a2687ad56f7abull}, {"from 55 37x5", 0xd8b963aca9f53533ull},
    {"from 55 6x3", 0x4bee13ced2243226ull}, {"from 56 1x1", 0x1e0c569604118f8aull},
    {"from 56 37x5", 0x9021551906283af8ull}, {"from 56 6x3", 0xecf96acbdd597bf3ull},
    {"from 57 1x1", 0xd53041b1177f3ddeull}, {"from 57 37x5", 0x398a15bccb895738ull},
    {"from 57 6x3", 0xb104257ee18d1d66ull}, {"from 58 1x1", 0x393c82fd9186391full},
    {"from 58 37x5", 0x6ef1457c9bb57da7ull}, {"from 58 6x3", 0x60109e6d8f351122ull},
    {"from 59 1x1", 0x2069ec5ac4aa50e8ull}, {"from 59 37x5", 0x11ef82f1c0ac7179ull},
    {"from 59 6x3", 0xbd8c9f60139e319full}, {"from 6 1x1", 0xe5980903fa1e5517ull},
    {"from 6 37x5", 0x2232c0ba7b426486ull}, {"from 6 6x3", 0xc95146173138ff43ull},
    {"from 60 1x1", 0x0e62e821252d4d70ull}, {"from 60 37x5", 0x81461662d25a32deull},
    {"from 60 6x3", 0x0049a8e34ebecb92ull}, {"from 61 1x1", 0xae0d011b36aa12ffull},
    {"from 61 37x5", 0x6c6de63b6067ccd3ull}, {"from 61 6x3", 0x41de62cf42400502ull},
    {"from 62 1x1", 0x073103d12feece2eull}, {"from 62 37x5", 0xa869d11580bde397ull},
    {"from 62 6x3", 0xb2657bd509a7b312ull}, {"from 63 1x1", 0x306ea7abf51d9b7full},
    {"from 63 37x5", 0x3b762243c5479812ull}, {"from 63 6x3", 0x3a5f361d07041a85ull},
    {"from 64 1x1", 0x0aa2a3d460e8bb0eull}, {"from 64 37x5", 0x96b2840fa0baed15ull},
    {"from 64 6x3", 0xa45d176679d7bb29ull}, {"from 65 1x1", 0xbf09fda79f7d6741ull},
    {"from 65 37x5", 0x0677b3eec78eb305ull}, {"from 65 6x3", 0xde058c0b48015fe5ull},
    {"from 66 1x1", 0x5f8d83bf684f33ebull}, {"from 66 37x5", 0xd5af8f3a1661c48cull},
    {"from 66 6x3", 0xf8fe0eaf1f65d4cbull}, {"from 67 1x1", 0x4c94b1391578c328ull},
    {"from 67 37x5", 0xe2141839690ec0a7ull}, {"from 67 6x3", 0x2a81d822c479a4a3ull},
    {"from 68 1x1", 0x37c6bd0a1fb2f990ull}, {"from 68 37x5", 0x15fda501fe892080ull},
    {"from 68 6x3", 0x1455d796022d66acull}, {"from 69 1x1", 0x0bd63b950094f7cbull},
    {"from 69 37x5", 0x5f0dc18f6fe6d646ull}, {"from 69 6x3", 0x23b1ccf735ed7f14ull},
    {"from 7 1x1", 0xe5980903fa1e5517ull}, {"from 7 37x5", 0x2232c0ba7b426486ull},
    {"from 7 6x3", 0xc95146173138ff43ull}, {"from 70 1x1", 0xed77ed30256071e0ull},
    {"from 70 37x5", 0xa9d7669c615e7d91ull}, {"from 70 6x3", 0x3bce283ac9e13838ull},
    {"from 71 1x1", 0x1cb4b181d1fb8cf5ull}, {"from 71 37x5", 0x4bce6f624cc886d6ull},
    {"from 71 6x3", 0x5f592d2f8ef8c1d3ull}, {"from 72 1x1", 0x5fa8517f93bdafa8ull},
    {"from 72 37x5", 0xe7fa570507e462b7ull}, {"from 72 6x3", 0xb73f247cbd70ad35ull},
    {"from 73 1x1", 0x394de8a4dbea23cdull}, {"from 73 37x5", 0xfe3209b6636e3416ull},
    {"from 73 6x3", 0x50c00eb51e271236ull}, {"from 74 1x1", 0xcf6850785250e66cull},
    {"from 74 37x5", 0xd2e3f958aa11d214ull}, {"from 74 6x3", 0x905c6c453a7bf491ull},
    {"from 75 1x1", 0x9d19e9b4c2148377ull}, {"from 75 37x5", 0x26870419059b94abull},
    {"from 75 6x3", 0x11c5099f076351aeull}, {"from 76 1x1", 0x1850684fc0806e96ull},
    {"from 76 37x5", 0x3920401ee4ae18c9ull}, {"from 76 6x3", 0xeee74a2042464085ull},
    {"from 77 1x1", 0xe5980903fa1e5517ull}, {"from 77 37x5", 0x2232c0ba7b426486ull},
    {"from 77 6x3", 0xc95146173138ff43ull}, {"from 78 1x1", 0xe5980903fa1e5517ull},
    {"from 78 37x5", 0x2232c0ba7b426486ull}, {"from 78 6x3", 0xc95146173138ff43ull},
    {"from 79 1x1", 0xe5980903fa1e5517ull}, {"from 79 37x5", 0x2232c0ba7b426486ull},
    {"from 79 6x3", 0xc95146173138ff43ull}, {"from 8 1x1", 0xa5c2a040868b2af9ull},
    {"from 8 37x5", 0x52fc90083183181cull}, {"from 8 6x3", 0xc707a39dd79c553cull},
    {"from 80 1x1", 0xe5980903fa1e5517ull}, {"from 80 37x5", 0x2232c0ba7b426486ull},
    {"from 80 6x3", 0xc95146173138ff43ull}, {"from 81 1x1", 0x2287144d28ad96c2ull},
    {"from 81 37x5", 0x4fe4c11ac1e4da92ull}, {"from 81 6x3", 0xa2ab169e768dbd00ull},
    {"from 82 1x1", 0x0d7614cc61e0ba8aull}, {"from 82 37x5", 0xf3a836d2545e9441ull},
    {"from 82 6x3", 0xd2b99b7c50b194ecull}, {"from 83 1x1", 0x1d9d47231fb543b6ull},
    {"from 83 37x5", 0x221617b2835bc45dull}, {"from 83 6x3", 0xd3bc857a7f48f2a4ull},
    {"from 84 1x1", 0xf24f84f41b6b01eeull}, {"from 84 37x5", 0x8c5d01f8a7f3f77eull},
    {"from 84 6x3", 0xa2ca409a33b894d9ull}, {"from 85 1x1", 0xe5980903fa1e5517ull},
    {"from 85 37x5", 0x2232c0ba7b426486ull}, {"from 85 6x3", 0xc95146173138ff43ull},
    {"from 86 1x1", 0xe5980903fa1e5517ull}, {"from 86 37x5", 0x2232c0ba7b426486ull},
    {"from 86 6x3", 0xc95146173138ff43ull}, {"from 9 1x1", 0xd103d4c2e47f4f9cull},
    {"from 9 37x5", 0x770845e4730ab21bull}, {"from 9 6x3", 0x12756ba74cc2c025ull},
    {"from 1 520x3", 0xc7b26dfa82f056cdull}, {"from 10 520x3", 0x44c76386d94e0062ull},
    {"from 11 520x3", 0xc612a3a9bbc5c4d9ull}, {"from 12 520x3", 0xb1c7c02ad06253baull},
    {"from 13 520x3", 0xb02b8472ed2880b3ull}, {"from 14 520x3", 0x999777a9493c4807ull},
    {"from 15 520x3", 0x813d17af0078c283ull}, {"from 16 520x3", 0x7808d95170804c89ull},
    {"from 17 520x3", 0x5c65dd1b3dac5f4full}, {"from 18 520x3", 0x2786a58d916f6c20ull},
    {"from 19 520x3", 0xf5a14de1296f6c86ull}, {"from 2 520x3", 0x44c76386d94e0062ull},
    {"from 20 520x3", 0xefb2c300b1987124ull}, {"from 21 520x3", 0x5c741abebe98817aull},
    {"from 22 520x3", 0x4ae3fffc6858764full}, {"from 23 520x3", 0x43a7d7c40f00b90eull},
    {"from 24 520x3", 0xd4046866f1da8b0bull}, {"from 25 520x3", 0x0a676d4bedd17b05ull},
    {"from 26 520x3", 0x60212c242b465dcfull}, {"from 27 520x3", 0x13f3840011284b3aull},
    {"from 28 520x3", 0xb00e3f9c65ae2e7aull}, {"from 29 520x3", 0xaab1c91bece0f0fbull},
    {"from 3 520x3", 0xc67e89c016746732ull}, {"from 30 520x3", 0x44c76386d94e0062ull},
    {"from 31 520x3", 0x44c76386d94e0062ull}, {"from 32 520x3", 0x44c76386d94e0062ull},
    {"from 33 520x3", 0x44c76386d94e0062ull}, {"from 34 520x3", 0x44c76386d94e0062ull},
    {"from 35 520x3", 0x900a7cba643890d3ull}, {"from 36 520x3", 0x77644528a6d7b44aull},
    {"from 37 520x3", 0x6c5dd009133087aeull}, {"from 38 520x3", 0x456f445c96ead426ull},
    {"from 39 520x3", 0x322e52dc12453417ull}, {"from 4 520x3", 0x680393fcb6015699ull},
    {"from 40 520x3", 0x869bb5e6d8e3e497ull}, {"from 41 520x3", 0xdde0ea36aa385f80ull},
    {"from 42 520x3", 0x3afa25785ae2f99aull}, {"from 43 520x3", 0x7b5adec5fd7d6f56ull},
    {"from 44 520x3", 0xecaf51ac64fbeb19ull}, {"from 45 520x3", 0x0e21191d8105d2f2ull},
    {"from 46 520x3", 0x91ff2cf6226bef42ull}, {"from 47 520x3", 0x2ec3e6d3a9fd2973ull},
    {"from 48 520x3", 0x4b095febb25eb5b1ull}, {"from 49 520x3", 0xe98aaf71be4d5306ull},
    {"from 5 520x3", 0xb39af99f2adb22f7ull}, {"from 50 520x3", 0x8e63b1815b36a5adull},
    {"from 51 520x3", 0x28a10dcbe3c41828ull}, {"from 52 520x3", 0xe72cb21181227082ull},
    {"from 53 520x3", 0x7a3d16c812cf2ec3ull}, {"from 54 520x3", 0x750ae59fd9ad099eull},
    {"from 55 520x3", 0x83b59b0a5f2183e6ull}, {"from 56 520x3", 0x79aece95decb6846ull},
    {"from 57 520x3", 0xc95499f23979d154ull}, {"from 58 520x3", 0x77d0146a3d30765bull},
    {"from 59 520x3", 0xf666c7ce595f4928ull}, {"from 6 520x3", 0x44c76386d94e0062ull},
    {"from 60 520x3", 0xa30533f5ab63424aull}, {"from 61 520x3", 0x92388353fde4d222ull},
    {"from 62 520x3", 0x1672af86a3f642afull}, {"from 63 520x3", 0x703d3069eb93f0daull},
    {"from 64 520x3", 0xc879e2773e2daaecull}, {"from 65 520x3", 0xa08f080c64edbe5bull},
    {"from 66 520x3", 0xdf028dafbe7e7e9eull}, {"from 67 520x3", 0x953c5108b93e114bull},
    {"from 68 520x3", 0xb86f2a3f32bfc291ull}, {"from 69 520x3", 0x07bf0dcca915e3eeull},
    {"from 7 520x3", 0x44c76386d94e0062ull}, {"from 70 520x3", 0xa0ece8c3b4f1946aull},
    {"from 71 520x3", 0xc5310a1e3e1b799cull}, {"from 72 520x3", 0xd26419fdec636fc5ull},
    {"from 73 520x3", 0x7c3bed67ab7c76d1ull}, {"from 74 520x3", 0x608571ee62d650fdull},
    {"from 75 520x3", 0x8097502917804851ull}, {"from 76 520x3", 0x82c102a0f2666b7eull},
    {"from 77 520x3", 0x44c76386d94e0062ull}, {"from 78 520x3", 0x44c76386d94e0062ull},
    {"from 79 520x3", 0x44c76386d94e0062ull}, {"from 8 520x3", 0x89d77232fa5dbc75ull},
    {"from 80 520x3", 0x44c76386d94e0062ull}, {"from 81 520x3", 0xa5516b2cbcae4328ull},
    {"from 82 520x3", 0x03f39d3c85f96b1dull}, {"from 83 520x3", 0x6ccfdc86e2481a21ull},
    {"from 84 520x3", 0x380fefd4269490e5ull}, {"from 85 520x3", 0x44c76386d94e0062ull},
    {"from 86 520x3", 0x44c76386d94e0062ull}, {"from 9 520x3", 0xa29f30dbee2eb832ull},
};

const kel_com_SizeQuery kRows[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS, KEL_COM_SIZE_PLANE2_ROWS};

void fill(kel_com_Image* img, uint8_t value, std::mt19937* rng) {
  for (int p = 0; p < 3; ++p) {
    if (img->plane[p] == nullptr) continue;
    const size_t n = static_cast<size_t>(img->stride[p]) *
                     kel_com_PixelFormat_getSize(img->width, img->height, img->format, kRows[p]);
    if (rng != nullptr)
      kel_test::randomBytes(*rng, img->plane[p], n);
    else
      memset(img->plane[p], value, n);
  }
}

std::map<std::string, uint64_t> digests(kel_com_MemCtx* ctx) {
  std::map<std::string, uint64_t> out;
  // 520 columns: rows that the kernels split into runs of 256 pixels.
  const int sizes[][2] = {{1, 1}, {6, 3}, {37, 5}, {520, 3}};
  for (const auto& s : sizes) {
    for (int from = 1; from < KEL_COM_PIXEL_FORMAT_COUNT; ++from) {
      kel_test::Fnv f;
      for (int to = 1; to < KEL_COM_PIXEL_FORMAT_COUNT; ++to) {
        kel_com_Image src, dst;
        kel_com_Image_init(&src, ctx);
        kel_com_Image_init(&dst, ctx);
        kel_com_Status st = kel_com_Image_create(&src, s[0], s[1], nullptr, static_cast<kel_com_PixelFormat>(from));
        st |= kel_com_Image_create(&dst, s[0], s[1], nullptr, static_cast<kel_com_PixelFormat>(to));
        if (st == KEL_COM_OK) {
          std::mt19937 rng(static_cast<uint32_t>(from * 131 + s[0]));
          fill(&src, 0, &rng);
          fill(&dst, 0x5A, nullptr);
          st = kel_com_Image_convertFormat(&dst, &src);
        }
        const uint64_t d = kel_golden::digestOf(&dst, st);
        f.add(&d, sizeof(d));
        kel_com_Image_destroy(&src);
        kel_com_Image_destroy(&dst);
      }
      out["from " + std::to_string(from) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1])] = f.h;
    }
  }
  return out;
}

class FormatKernelsGolden : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {};
KEL_SIMD_TARGET_SUITE(FormatKernelsGolden);

TEST_P(FormatKernelsGolden, SameBytesAsBefore) {
  ASSERT_EQ(kel_com_image::rowSimdTarget(), GetParam());  // the dispatch follows the set under test
  const auto got = digests(&ctx_);
  EXPECT_EQ(got.size(), kBefore.size());
  kel_test::expectDigests(got, kBefore);
}

}  // namespace
