// Starts and steps (Q15) that drive the warp's group kernels down every
// path: level rows (groups), rising and falling rows (single pixels), wide
// steps that leave the group's window, the plane's last columns and rows
// (where the scalar reads clamp) and leftward walks. Sized for a luma plane
// of 97 x 6 and a chroma plane of 49 x 5 pairs.
#ifndef KEL_TESTS_ENGINE_MERGER_WARP_WALKS_H
#define KEL_TESTS_ENGINE_MERGER_WARP_WALKS_H

#include <stdint.h>

#include <random>

#include "engine/merger/warp_sample.h"
#include "tests/support/simd_testing.h"

namespace kel_test {

struct Walk {
  int32_t x, y, dx, dy;
};

constexpr int32_t kWalkLumaW = 97, kWalkLumaH = 6, kWalkChromaW = 49, kWalkChromaH = 5;

constexpr Walk kLumaWalks[] = {
    {3 << 15 | 0x1234, 1 << 15 | 0x0800, 0x8000 + 77, 0},    // level row: groups
    {2 << 15 | 0x4000, 2 << 15 | 0x7000, 0x8000 - 300, 40},  // rising, leaves the groups' rows
    {5 << 15, 3 << 15 | 0x100, 0x8000 + 333, -97},           // falling: single pixels
    {9 << 15 | 0x2345, 4 << 15, 0x6000 + 11, -1500},         // falling across rows
    {1 << 15, 1 << 15, 2 * 0x8000 + 5, 3},                   // wide steps leave the window
    {40 << 15 | 0x7fff, 4 << 15 | 0x7f00, 0x8000, 0},        // onto the last row
    {60 << 15, 0, 0x8000 + 9, 2},                            // onto the last columns
    {30 << 15, 2 << 15, -0x8000 + 100, 1},                   // leftwards
    {(kWalkLumaW - 1) << 15, (kWalkLumaH - 1) << 15, 0x4000, -5},  // the plane's last pixel
};

constexpr Walk kChromaWalks[] = {
    {3 << 15 | 0x1234, 1 << 15 | 0x0800, 0x8000 + 77, 0},     // level row: groups
    {2 << 15 | 0x4000, 2 << 15 | 0x7000, 0x8000 - 300, 600},  // rising across rows: pairs
    {5 << 15, 3 << 15 | 0x100, 0x8000 + 333, -97},            // falling: pairs
    {9 << 15 | 0x2345, 3 << 15, 0x6000 + 11, -1500},          // falling across rows
    {1 << 15, 1 << 15, 2 * 0x8000 + 5, 3},                    // wide steps leave the window
    {30 << 15, 3 << 15 | 0x7f00, 0x8000 + 9, 2},              // onto the last columns and row
    {40 << 15, 2 << 15, -0x8000 + 100, 1},                    // leftwards
};

// The walks' source plane of random bytes: the luma plane (1 channel) or
// the chroma plane of pairs (2), exactly its bytes at an odd address with
// guard bytes after it.
struct WalkPlane {
  int32_t W, H, C;
  GuardedRows rows;
  kel_vc_merger::SrcPlane s;
  WalkPlane(int32_t channels, uint32_t seed)
      : W(channels == 1 ? kWalkLumaW : kWalkChromaW),
        H(channels == 1 ? kWalkLumaH : kWalkChromaH),
        C(channels),
        rows(H, W * C),
        s{nullptr, W * C, W, H, C} {
    std::mt19937 rng(seed);
    randomBytes(rng, rows.data(), rows.bytes());
    s.p = rows.data();
  }
};

}  // namespace kel_test

#endif  // KEL_TESTS_ENGINE_MERGER_WARP_WALKS_H
