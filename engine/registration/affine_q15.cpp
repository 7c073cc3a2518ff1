// The Q15 affine transform. Every 32-bit product and sum wraps as on the
// phone; the compose variants differ only in where they shift to stay in range.
#include "engine/registration/affine_q15.h"

#include <stddef.h>

#include "common/base/arm_semantics.h"
#include "common/base/soft_double.h"
#include "engine/registration/q15_arith.h"

namespace {

using kel_q15::add;
using kel_q15::mul;
using kel_q15::neg;
using kel_q15::sub;

typedef kel_com_SoftDouble Soft;

// B's linear inverse in the positive forms d/det, b/det, c/det, a/det (Q15),
// and B's translation rounded to whole pixels. False for a zero determinant.
struct LinearInverse {
  int32_t a, b, c, d;  // B.d / det, B.b / det, B.c / det, B.a / det
  int32_t x, y;        // B's translation in whole pixels
};

bool invertLinear(LinearInverse* inv, const kel_vc_AffineQ15* t) {
  // The determinant in Q21, and r so that (v r + 256) >> 9 is v / det in Q15.
  const int32_t det = sub(mul((t->a + 4) >> 3, (t->d + 4) >> 3), add(mul(t->b, t->c), 32) >> 6) >> 3;
  if (det == 0) return false;
  const int32_t r = kel_com_Arm_divInt32(0x40000000, det);
  inv->a = add(mul(t->d, r), 256) >> 9;
  inv->b = add(mul(t->b, r), 256) >> 9;
  inv->c = add(mul(t->c, r), 256) >> 9;
  inv->d = add(mul(t->a, r), 256) >> 9;
  inv->x = add(t->tx, 0x4000) >> 15;
  inv->y = add(t->ty, 0x4000) >> 15;
  return true;
}

// The linear part of A after B, shared by compose and composeFine.
void composeLinear(kel_vc_AffineQ15* out, const kel_vc_AffineQ15& A, const kel_vc_AffineQ15& B) {
  out->a = add(mul(A.a, B.a), mul(A.b, B.c)) >> 15;
  out->b = add(mul(A.a, B.b), mul(A.b, B.d)) >> 15;
  out->c = add(mul(A.c, B.a), mul(A.d, B.c)) >> 15;
  out->d = add(mul(A.c, B.b), mul(A.d, B.d)) >> 15;
}

Soft soft(int32_t q15) { return kel_com_SoftDouble_fromQ15(q15); }
Soft smul(Soft a, Soft b) { return kel_com_SoftDouble_mul(a, b); }
Soft sadd(Soft a, Soft b) { return kel_com_SoftDouble_add(a, b); }
Soft ssub(Soft a, Soft b) { return kel_com_SoftDouble_sub(a, b); }
Soft snegate(Soft a) { return a ^ (1ull << 63); }
int32_t q15(Soft a) { return kel_com_SoftDouble_toQ15(a); }

}  // namespace

extern "C" {

kel_vc_AffineQ15* kel_vc_AffineQ15_alloc(kel_com_MemCtx* mem) {
  (void)mem;
  return (kel_vc_AffineQ15*)kel_com_Mem_malloc(NULL, sizeof(kel_vc_AffineQ15));
}

int32_t kel_vc_AffineQ15_free(kel_com_MemCtx* mem, kel_vc_AffineQ15* t) {
  (void)mem;
  if (t != NULL) kel_com_Mem_free(NULL, t);
  return 1;
}

kel_com_Status kel_vc_AffineQ15_copy(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *dst = *src;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_setIdentity(kel_vc_AffineQ15* t) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *t = kel_vc_AffineQ15{0x8000, 0, 0, 0, 0x8000, 0};
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_setZero(kel_vc_AffineQ15* t) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *t = kel_vc_AffineQ15{0, 0, 0, 0, 0, 0};
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_translate(kel_vc_AffineQ15* t, int32_t dx, int32_t dy) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  t->tx = add(t->tx, mul(dx, 0x8000));
  t->ty = add(t->ty, mul(dy, 0x8000));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_mapPoint(const kel_vc_AffineQ15* t, int32_t* xOut, int32_t* yOut, int32_t x,
                                         int32_t y) {
  if (t == NULL || xOut == NULL || yOut == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *xOut = add(add(mul(t->a, x), mul(t->b, y)), add(t->tx, 0x4000)) >> 15;
  *yOut = add(add(mul(t->c, x), mul(t->d, y)), add(t->ty, 0x4000)) >> 15;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_moveOrigin(kel_vc_AffineQ15* t, int32_t x, int32_t y) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  t->tx = add(t->tx, sub(add(mul(t->a, x), mul(t->b, y)), mul(x, 0x8000)));
  t->ty = add(t->ty, sub(add(mul(t->c, x), mul(t->d, y)), mul(y, 0x8000)));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_rescale(kel_vc_AffineQ15* t, int32_t sx, int32_t sy) {
  if (t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A zero scale has no ratio: the division gives 0, as the phone's does.
  t->b = mul(kel_com_Arm_divInt32(mul(sx, 256), sy), t->b) >> 8;
  t->c = mul(kel_com_Arm_divInt32(mul(sy, 256), sx), t->c) >> 8;
  t->tx = mul(sx >> 7, t->tx >> 8);
  t->ty = mul(sy >> 7, t->ty >> 8);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_compose(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a, const kel_vc_AffineQ15* b) {
  if (out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AffineQ15 A = *a, B = *b;
  composeLinear(out, A, B);
  out->tx = add(add(A.tx, mul(A.a >> 5, B.tx >> 10)), mul(A.b, B.ty >> 10) >> 5);
  out->ty = add(add(A.ty, mul(A.c, B.tx >> 10) >> 5), mul(A.d >> 5, B.ty >> 10));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_composeFine(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a,
                                            const kel_vc_AffineQ15* b) {
  if (out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AffineQ15 A = *a, B = *b;
  composeLinear(out, A, B);
  // The cross terms multiply a Q15 factor by an unshifted Q15 translation: in
  // 32 bits that wraps from a few pixels on, so they are formed in 64 bits
  // (identical wherever the 32-bit product fits).
  const int32_t crossX = (int32_t)(((int64_t)A.b * B.ty) >> 10);
  const int32_t crossY = (int32_t)(((int64_t)A.c * B.tx) >> 10);
  out->tx = add(A.tx, add(mul(A.a >> 5, B.tx >> 5), crossX) >> 5);
  out->ty = add(A.ty, add(mul(A.d >> 5, B.ty >> 5), crossY) >> 5);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_composeCoarse(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a,
                                              const kel_vc_AffineQ15* b) {
  if (out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_AffineQ15 A = *a, B = *b;
  auto p = [](int32_t x, int32_t y) { return mul(x >> 5, y >> 5) >> 5; };
  out->a = add(p(A.a, B.a), p(A.b, B.c));
  out->b = add(p(A.a, B.b), p(A.b, B.d));
  out->c = add(p(A.c, B.a), p(A.d, B.c));
  out->d = add(p(A.c, B.b), p(A.d, B.d));
  out->tx = add(A.tx, add(p(A.a, B.tx), p(A.b, B.ty)));
  out->ty = add(A.ty, add(p(A.c, B.tx), p(A.d, B.ty)));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_composeSoft(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a,
                                            const kel_vc_AffineQ15* b) {
  if (out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Soft aa = soft(a->a), ab = soft(a->b), ac = soft(a->c), ad = soft(a->d);
  const Soft ba = soft(b->a), bb = soft(b->b), bc = soft(b->c), bd = soft(b->d);
  const Soft btx = soft(b->tx), bty = soft(b->ty);
  const int32_t tx = add(a->tx, q15(sadd(smul(aa, btx), smul(ab, bty))));
  const int32_t ty = add(a->ty, q15(sadd(smul(ac, btx), smul(ad, bty))));
  out->a = q15(sadd(smul(aa, ba), smul(ab, bc)));
  out->b = q15(sadd(smul(aa, bb), smul(ab, bd)));
  out->c = q15(sadd(smul(ac, ba), smul(ad, bc)));
  out->d = q15(sadd(smul(ac, bb), smul(ad, bd)));
  out->tx = tx;
  out->ty = ty;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_invert(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  LinearInverse inv;
  if (!invertLinear(&inv, src)) return KEL_COM_ERROR_FAILED;
  const int32_t a = inv.a, b = neg(inv.b), c = neg(inv.c), d = inv.d;
  dst->a = a;
  dst->b = b;
  dst->c = c;
  dst->d = d;
  dst->tx = neg(add(mul(a, inv.x), mul(b, inv.y)));
  dst->ty = neg(add(mul(c, inv.x), mul(d, inv.y)));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_invertSoft(kel_vc_AffineQ15* dst, const kel_vc_AffineQ15* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Soft a = soft(src->a), b = soft(src->b), c = soft(src->c), d = soft(src->d);
  const Soft tx = soft(src->tx), ty = soft(src->ty);
  const Soft det = ssub(smul(a, d), smul(b, c));
  if ((det & ~(1ull << 63)) == 0) return KEL_COM_ERROR_FAILED;
  const Soft h = kel_com_SoftDouble_div(kel_com_SoftDouble_fromInt(1), det);
  const Soft ia = smul(d, h), ib = snegate(smul(b, h)), ic = snegate(smul(c, h)), id = smul(a, h);
  dst->a = q15(ia);
  dst->b = q15(ib);
  dst->c = q15(ic);
  dst->d = q15(id);
  dst->tx = q15(snegate(sadd(smul(ia, tx), smul(ib, ty))));
  dst->ty = q15(snegate(sadd(smul(ic, tx), smul(id, ty))));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineQ15_composeInverse(kel_vc_AffineQ15* out, const kel_vc_AffineQ15* a,
                                               const kel_vc_AffineQ15* b) {
  if (out == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  LinearInverse inv;
  if (!invertLinear(&inv, b)) return KEL_COM_ERROR_FAILED;
  const kel_vc_AffineQ15 A = *a;
  // B^-1's translation in Q5 pixels.
  const int32_t u = sub(mul(inv.b, inv.y), mul(inv.x, inv.a)) >> 10;
  const int32_t v = sub(mul(inv.c, inv.x), mul(inv.y, inv.d)) >> 10;
  out->a = sub(mul(A.a, inv.a), mul(A.b, inv.c)) >> 15;
  out->b = sub(mul(A.b, inv.d), mul(A.a, inv.b)) >> 15;
  out->c = sub(mul(A.c, inv.a), mul(A.d, inv.c)) >> 15;
  out->d = sub(mul(A.d, inv.d), mul(A.c, inv.b)) >> 15;
  out->tx = add(add(A.tx, mul(A.a >> 5, u)), mul(A.b, v) >> 5);
  out->ty = add(add(A.ty, mul(A.d >> 5, v)), mul(A.c, u) >> 5);
  return KEL_COM_OK;
}

}  // extern "C"
