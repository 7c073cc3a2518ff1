// kel_vc_RegistrationGroup: a ring of recent frames and a few key frames,
// each held as the reference of its own registration engine, aligned jointly.
// A new frame is registered against every kept frame (as pool jobs when a
// pool is given), the inlier matches feed one global solver, and the caller
// reads the transform between any two kept frames by their age.
#ifndef KEL_ENGINE_ALIGNKIT_REGISTRATION_GROUP_H
#define KEL_ENGINE_ALIGNKIT_REGISTRATION_GROUP_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/registration.h"
#include "engine/registration/solver.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_ThreadPool kel_com_ThreadPool;

typedef struct kel_vc_RegistrationGroup {
  kel_com_MemCtx* ctx;
  int32_t width, height;
  kel_vc_Solver solver;  // nodes = slots
  int32_t slotCount;     // c, 6
  int32_t keyCount;      // r, 0: slots 0..r-1 are key slots, r..c-1 the ring
  int32_t mode;          // 0, 1 or 2
  int32_t fitMode;       // 3
  int32_t minLevelArea;  // -1: width * height / 4
  int32_t featuresPerLevel;  // 256
  int32_t searchParams[2];   // 3, 1
  kel_com_Rect crop;         // copied when not empty
  double inlierFactor;       // 4.0
  double radialGain;         // 1.0
  double keyWeight;          // 1.0
  kel_vc_Registration** slots;
  kel_vc_Registration* registrations;
  int32_t* slotNode;
  int32_t watchedSlot;
  int32_t currentSlot;
  kel_vc_Transform* pairTransforms;   // by slot: slot frame -> newest frame
  kel_vc_Transform* node0Transforms;  // by node: node 0's frame -> that node's frame
  int32_t firstRun;
  int32_t status;
  int32_t inliers, outliers;
  double minInlierRatio;
  double watchedInlierRatio;
  int32_t meanScore;
  kel_com_ThreadPool* pool;  // used when c > 2
  kel_com_Image scratch;
  int32_t allocatedSlots;  // the size of the arrays, 0 before setup
} kel_vc_RegistrationGroup;

kel_com_Status kel_vc_RegistrationGroup_init(kel_vc_RegistrationGroup* g, kel_com_MemCtx* ctx);
// r < 0, or r >= c once set up, is refused with 0x80000001.
kel_com_Status kel_vc_RegistrationGroup_setKeyCount(kel_vc_RegistrationGroup* g, int32_t r);
// c < 2, r >= c or a mode above 2: 0x80000001. A repeated setup rebuilds
// everything for the new size and slot count.
kel_com_Status kel_vc_RegistrationGroup_setup(kel_vc_RegistrationGroup* g, int32_t width, int32_t height, int32_t c);
// Before setup 0x80000002; a frame of another size 0x80000001.
kel_com_Status kel_vc_RegistrationGroup_run(kel_vc_RegistrationGroup* g, const kel_com_Image* frame);
kel_com_Status kel_vc_RegistrationGroup_solve(kel_vc_RegistrationGroup* g);
kel_com_Status kel_vc_RegistrationGroup_getRelative(kel_vc_RegistrationGroup* g, kel_vc_Transform* out, int32_t ageA,
                                                    int32_t ageB);
kel_com_Status kel_vc_RegistrationGroup_getStatus(const kel_vc_RegistrationGroup* g, int32_t* out);
kel_com_Status kel_vc_RegistrationGroup_advance(kel_vc_RegistrationGroup* g);
kel_com_Status kel_vc_RegistrationGroup_promote(kel_vc_RegistrationGroup* g);
kel_com_Status kel_vc_RegistrationGroup_destroy(kel_vc_RegistrationGroup* g);
// The slot that holds the frame of the given age (-1 outside 0..c-1).
int32_t kel_vc_RegistrationGroup_slotOfAge(const kel_vc_RegistrationGroup* g, int32_t age);
// (a * b * c * 3) / 4, truncating toward zero.
int32_t kel_vc_RegistrationGroup_workSize(int32_t a, int32_t b, int32_t c);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_REGISTRATION_GROUP_H
