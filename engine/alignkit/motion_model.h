// kel_vc_MotionModel: one image-to-image motion of the alignment toolkit, a
// Q15 affine, a double homography or a quaternion camera rotation, with the
// six operations of its kind in slots so that callers set, invert, compose and
// apply motions without knowing the kind. Around it: parameter access, the
// re-expressions between full resolution and pyramid levels, about a moved
// origin and shifted by a translation, and the wide Q15 affine arithmetic they
// rest on.
#ifndef KEL_ENGINE_ALIGNKIT_MOTION_MODEL_H
#define KEL_ENGINE_ALIGNKIT_MOTION_MODEL_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/registration/affine_q15.h"
#include "engine/registration/feature_list.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// A camera rotation: the quaternion as it was stored (x, y, z, w, w the scalar
// part, not normalised) and the rotation matrix of its normalised form.
typedef struct kel_vc_QuatModel {
  double q[4];
  kel_vc_Transform matrix;
} kel_vc_QuatModel;

typedef union kel_vc_MotionModelPayload {
  kel_vc_AffineQ15 affine;
  kel_vc_Transform homography;
  kel_vc_QuatModel rotation;
} kel_vc_MotionModelPayload;

// The aligner's model ids: 2, 6, 14, 24 affine; 8, 18 homography; 3 rotation.
typedef int32_t kel_vc_MotionModelType;

struct kel_vc_MotionModel;
typedef kel_com_Status (*kel_vc_MotionModel_SetIdentityFn)(struct kel_vc_MotionModel* model);
typedef kel_com_Status (*kel_vc_MotionModel_InvertFn)(struct kel_vc_MotionModel* dst,
                                                      const struct kel_vc_MotionModel* src);
typedef kel_com_Status (*kel_vc_MotionModel_ComposeFn)(struct kel_vc_MotionModel* dst,
                                                       const struct kel_vc_MotionModel* a,
                                                       const struct kel_vc_MotionModel* b);
typedef kel_com_Status (*kel_vc_MotionModel_MapPointFn)(const struct kel_vc_MotionModel* model, int32_t* xOut,
                                                        int32_t* yOut, int32_t x, int32_t y);
typedef kel_com_Status (*kel_vc_MotionModel_MapVectorFn)(const struct kel_vc_MotionModel* model, int32_t* aOut,
                                                         int32_t* bOut, int32_t* cOut, int32_t a, int32_t b,
                                                         int32_t c);

// Point hooks of the aligner: a homogeneous Q15 point (x, y, w) is replaced
// before the model maps it, and the model's (X, Y, W) is turned into a point
// after; the two extra arguments are the caller's.
typedef kel_com_Status (*kel_vc_PointHookPreFn)(void* user, int32_t* xOut, int32_t* yOut, int32_t* wOut, int32_t x,
                                                int32_t y, int32_t extra1, int32_t extra2);
typedef kel_com_Status (*kel_vc_PointHookPostFn)(void* user, int32_t* xOut, int32_t* yOut, int32_t x, int32_t y,
                                                 int32_t w, int32_t extra1, int32_t extra2);

typedef struct kel_vc_MotionModel {
  kel_vc_MotionModelPayload payload;
  kel_vc_MotionModelType type;
  kel_vc_MotionModel_SetIdentityFn setIdentity;
  kel_vc_MotionModel_InvertFn invert;
  kel_vc_MotionModel_ComposeFn compose;  // dst = a after b (b applied first)
  kel_vc_MotionModel_MapPointFn mapPointInt;
  kel_vc_MotionModel_MapPointFn mapPointQ15;
  kel_vc_MotionModel_MapVectorFn mapVectorQ15;
  struct {
    void* user;
    kel_vc_PointHookPreFn fn;
  } pointHookPre;
  struct {
    void* user;
    kel_vc_PointHookPostFn fn;
  } pointHookPost;
} kel_vc_MotionModel;

// Zeroes the record, stores the type and installs its slots; an unknown type
// is stored too but gets 0x80000001 and null slots.
kel_com_Status kel_vc_MotionModel_init(kel_vc_MotionModel* model, kel_vc_MotionModelType type);
// params: a kel_vc_AffineQ15, a kel_vc_Transform, or four doubles x, y, z, w.
kel_com_Status kel_vc_MotionModel_setParams(kel_vc_MotionModel* model, const void* params);
kel_com_Status kel_vc_MotionModel_getParams(const kel_vc_MotionModel* model, void* out);
kel_com_Status kel_vc_MotionModel_setFromTransform(kel_vc_MotionModel* model, const kel_vc_Transform* t);

// Re-expressions; the kind of src decides. Affine and homography write only
// dst's payload; a rotation is copied whole and unchanged. dst may be src.
// levelToFull and fullToLevel need s >= 1 (0x80000001 otherwise).
kel_com_Status kel_vc_MotionModel_levelToFull(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t s,
                                              int32_t ox, int32_t oy);
kel_com_Status kel_vc_MotionModel_fullToLevel(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t s,
                                              int32_t ox, int32_t oy);
kel_com_Status kel_vc_MotionModel_toFinerLevel(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src);
kel_com_Status kel_vc_MotionModel_toCoarserLevels(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src,
                                                  int32_t count);
// dx, dy and px, py in Q15 pixels.
kel_com_Status kel_vc_MotionModel_translate(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t dx,
                                            int32_t dy);
kel_com_Status kel_vc_MotionModel_moveOrigin(kel_vc_MotionModel* dst, const kel_vc_MotionModel* src, int32_t px,
                                             int32_t py);

// Q15 affine arithmetic with 64-bit products and floor shifts, the payload
// arithmetic of the affine kind. (The registration engine's compose and
// invert keep their own 32-bit forms.)
kel_com_Status kel_vc_AffineQ15_composeWide(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* a,
                                            const kel_vc_AffineQ15* b);
// 0x80000001 and the identity for a zero determinant.
kel_com_Status kel_vc_AffineQ15_invertWide(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* src);
kel_com_Status kel_vc_AffineQ15_mapPointQ15(const kel_vc_AffineQ15* a, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y);
// (a, b, c) is taken as the point (a / c, b / c); c' is not written.
kel_com_Status kel_vc_AffineQ15_mapVectorQ15(const kel_vc_AffineQ15* m, int32_t* aOut, int32_t* bOut, int32_t* cOut,
                                             int32_t a, int32_t b, int32_t c);
kel_com_Status kel_vc_AffineQ15_fromTransform(kel_vc_AffineQ15* a, const kel_vc_Transform* t);
kel_com_Status kel_vc_AffineQ15_toTransform(kel_vc_Transform* t, const kel_vc_AffineQ15* a);
// px, py in Q15 pixels.
kel_com_Status kel_vc_AffineQ15_moveOriginQ15(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* a, int32_t px,
                                              int32_t py);

// px, py in pixels.
kel_com_Status kel_vc_Transform_moveOrigin(kel_vc_Transform* dst, const kel_vc_Transform* h, double px, double py);
kel_com_Status kel_vc_Transform_divideByM22(kel_vc_Transform* dst, const kel_vc_Transform* src);
kel_com_Status kel_vc_Transform_mapVectorQ15(const kel_vc_Transform* t, int32_t* aOut, int32_t* bOut, int32_t* cOut,
                                             int32_t a, int32_t b, int32_t c);

kel_com_Status kel_vc_QuatModel_setIdentity(kel_vc_QuatModel* m);
kel_com_Status kel_vc_QuatModel_setQuaternion(kel_vc_QuatModel* m, const double q[4]);
kel_com_Status kel_vc_QuatModel_invert(kel_vc_QuatModel* dst, const kel_vc_QuatModel* src);
kel_com_Status kel_vc_QuatModel_compose(kel_vc_QuatModel* dst, const kel_vc_QuatModel* a, const kel_vc_QuatModel* b);
// A rotation has no pixel point map: 0x80000010, nothing written.
kel_com_Status kel_vc_QuatModel_mapPointInt(const kel_vc_QuatModel* m, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y);
kel_com_Status kel_vc_QuatModel_mapPointQ15(const kel_vc_QuatModel* m, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y);
kel_com_Status kel_vc_QuatModel_mapVectorQ15(const kel_vc_QuatModel* m, int32_t* aOut, int32_t* bOut, int32_t* cOut,
                                             int32_t a, int32_t b, int32_t c);
kel_com_Status kel_vc_QuatModel_setFromTransform(kel_vc_QuatModel* m, const kel_vc_Transform* t);

// Hooks the model's point maps: a point becomes the homogeneous Q15 point
// (x, y, 0x8000), goes through preHook, the vector map and postHook (or a plain
// division, refused with 0x80000001 for W = 0 or a quotient outside int32); the
// integer map rounds the Q15 result. The hooks' extra arguments are 0 here.
kel_com_Status kel_vc_MotionModel_setPointHooks(kel_vc_MotionModel* model, void* preUser, kel_vc_PointHookPreFn preHook,
                                               void* postUser, kel_vc_PointHookPostFn postHook);
// The model's Q15 and integer point maps with the hooks' two extra arguments
// (the aligner passes the level size); an unhooked model ignores them.
kel_com_Status kel_vc_MotionModel_mapPointQ15At(const kel_vc_MotionModel* model, int32_t* xOut, int32_t* yOut,
                                               int32_t x, int32_t y, int32_t extra1, int32_t extra2);
kel_com_Status kel_vc_MotionModel_mapPointIntAt(const kel_vc_MotionModel* model, int32_t* xOut, int32_t* yOut,
                                               int32_t x, int32_t y, int32_t extra1, int32_t extra2);
// *out = trunc(x * 32768.0 / w); 0x80000001 (nothing written) for w = 0 or a
// quotient outside int32.
kel_com_Status kel_vc_Q15_homogeneousToPoint(int32_t* out, int32_t x, int32_t w);

// Copies src's count items into dst's storage, which must hold them.
kel_com_Status kel_vc_FeatureList_copyItems(kel_vc_FeatureList* dst, const kel_vc_FeatureList* src);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_MOTION_MODEL_H
