// The descriptor store of one reference pyramid level: every usable corner
// feature with its descriptor record, and after each matching where it was
// found in the current frame, its score and its inlier flag. Also the
// serialised form of a store that the registration snapshot is made of.
#ifndef KEL_ENGINE_REGISTRATION_DESCRIPTOR_STORE_H
#define KEL_ENGINE_REGISTRATION_DESCRIPTOR_STORE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/descriptor.h"
#include "engine/registration/feature_list.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_ThreadPool kel_com_ThreadPool;

// Maps a point into (or out of) the coordinates in which the model is fitted.
// width and height are those of the image being matched; invHalfDiagonal is
// 1 / (0.5 * hypot(width, height)). The result is ignored.
typedef int (*kel_vc_PointMapFn)(void* user, double* xOut, double* yOut, double x, double y, double width,
                                 double height, double invHalfDiagonal);

// A matched position: not found (a lost point, or not matched yet) and not
// searched (the prediction fell outside the search band).
#define KEL_VC_MATCH_NOT_FOUND ((int32_t)0xC0000000)
#define KEL_VC_MATCH_NOT_SEARCHED ((int32_t)0xE0000000)

typedef struct kel_vc_DescriptorStore {
  int32_t count;  // features held
  int32_t kind;   // descriptor kind of the last fill or read
  int32_t* x;     // reference positions, whole level pixels
  int32_t* y;
  int32_t* matchedX;  // Q15 level pixels; negative: no match
  int32_t* matchedY;
  int32_t* score;
  int32_t* flags;  // inlier flags of the last fit
  int32_t historyCount;
  int32_t* history;  // per feature {sum of squared residuals (1/32 px^2), count}
  kel_vc_DescriptorOps ops;
  kel_vc_DescriptorSlot* records;
  kel_com_MemCtx* ctx;
  void* pointMapUser;
  kel_vc_PointMapFn undistortFn;
  kel_vc_PointMapFn distortFn;
} kel_vc_DescriptorStore;

kel_com_Status kel_vc_DescriptorStore_init(kel_vc_DescriptorStore* store, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_DescriptorStore_destroy(kel_vc_DescriptorStore* store);
kel_com_Status kel_vc_DescriptorStore_release(kel_vc_DescriptorStore* store);

// Builds the store from the list's features on a UINT8 level; features too
// near the border, or whose descriptor cannot be extracted, are dropped.
kel_com_Status kel_vc_DescriptorStore_fill(kel_vc_DescriptorStore* store, const kel_vc_FeatureList* list,
                                           const kel_com_Image* image, int32_t kind);

// Searches every feature around its prediction through T; on the pool in 16
// jobs for large stores.
kel_com_Status kel_vc_DescriptorStore_match(kel_vc_DescriptorStore* store, const kel_com_Image* image,
                                            const kel_vc_Transform* prediction, const int32_t radii[2],
                                            kel_com_ThreadPool* pool);

// The same search in a patch mapped through a grey-value table (mean and
// deviation are accepted and not used).
kel_com_Status kel_vc_DescriptorStore_matchThroughTable(kel_vc_DescriptorStore* store, const kel_com_Image* image,
                                                        const kel_vc_Transform* prediction, const int32_t radii[2],
                                                        int32_t mean, int32_t deviation, const int32_t table[256]);

kel_com_Status kel_vc_DescriptorStore_accumulateResiduals(kel_vc_DescriptorStore* store,
                                                          const kel_vc_Transform* transform);
kel_com_Status kel_vc_DescriptorStore_copy(kel_vc_DescriptorStore* dst, const kel_vc_DescriptorStore* src);

kel_com_Status kel_vc_DescriptorStore_getSerializedSize(const kel_vc_DescriptorStore* store, int32_t* out);
kel_com_Status kel_vc_DescriptorStore_write(kel_vc_DescriptorStore* store, void* out);
// Rebuilds the store from n serialised records of the kind. A null store or
// buffer does nothing and returns 0.
kel_com_Status kel_vc_DescriptorStore_read(kel_vc_DescriptorStore* store, int32_t n, const void* in, int32_t kind);

// Serialised size of one record of a kind (0 for an unknown kind).
int32_t kel_vc_DescriptorStore_recordBytes(int32_t kind);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_DESCRIPTOR_STORE_H
