// The projective warp's rounded runs in the shared warp lanes: one sample a
// 32-bit lane with the scalar kernels' integer arithmetic.
#include "engine/render/projective_runs_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/projective_runs_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "engine/render/sample_kernels.h"
#include "engine/render/warp_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// A run of `count` samples: 0 <= count dx < 458752 (0x70000) for 8, below
// 262144 for 4 pairs, and all on the same two source rows.
struct RunCondition {
  bool operator()(int64_t y, int32_t dx, int32_t dy, int32_t count) const {
    return runFits(static_cast<int32_t>(y), dx, dy, count);
  }
};

HWY_INLINE void storeBytes(WV v, uint8_t* p) {
  const hn::Rebind<uint8_t, WD> d8;
  hn::StoreU(hn::DemoteTo(d8, v), d8, p);
}

int32_t LumaRuns(uint8_t* out, int32_t groups, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
                 int32_t dy) {
  const SrcPlane s = planeOf(img, 1);
  return lumaGroups(
      groups, s, x, y, dx, dy, [&](int32_t i, int32_t k0, WV sample) { storeBytes(sample, out + i + k0); },
      [&](int32_t i, int64_t gx, int64_t gy) {
        lumaRun8(out + i, img, static_cast<int32_t>(gx), static_cast<int32_t>(gy), dx, dy);
      },
      RunCondition());
}

int32_t ChromaRuns(uint8_t* out, int32_t pairs, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
                   int32_t dy) {
  const SrcPlane s = planeOf(img, 2);
  return chromaGroups(
      pairs, s, x, y, dx, dy, [](int32_t) { return true; },
      [&](int32_t p, int32_t j0, WV sample, bool) { storeBytes(sample, out + 2 * p + j0); },
      [&](int32_t p, int64_t gx, int64_t gy) {
        chromaRun4(out + 2 * p, img, static_cast<int32_t>(gx), static_cast<int32_t>(gy), dx, dy);
      },
      RunCondition());
}
#else
// A single lane: the scalar groups do all.
int32_t LumaRuns(uint8_t*, int32_t, const kel_com_Image*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t ChromaRuns(uint8_t*, int32_t, const kel_com_Image*, int32_t, int32_t, int32_t, int32_t) { return 0; }
#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_render {

HWY_EXPORT(LumaRuns);
HWY_EXPORT(ChromaRuns);

int32_t lumaRunsVec(uint8_t* out, int32_t groups, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
                    int32_t dy) {
  return HWY_DYNAMIC_DISPATCH(LumaRuns)(out, groups, img, x, y, dx, dy);
}

int32_t chromaRunsVec(uint8_t* out, int32_t pairs, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
                      int32_t dy) {
  return HWY_DYNAMIC_DISPATCH(ChromaRuns)(out, pairs, img, x, y, dx, dy);
}

}  // namespace kel_vc_render
#endif  // HWY_ONCE
