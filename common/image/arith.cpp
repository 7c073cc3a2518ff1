// Pixel-wise arithmetic: one row template over (destination sample, source
// sample, operation), three ways to run it (caller's thread, pool bands, row
// tasks), and one sorted dispatch table per operation keyed dst << 8 | a.
#include "common/image/arith.h"

#include <algorithm>

#include "common/base/arm_semantics.h"
#include "common/image/prim_simd.h"
#include "common/image/yuv420_ops.h"

namespace {

using kel_com_image::eighthBandHeight;
using kel_com_image::formatKey;
using kel_com_image::loadSample;
using kel_com_image::planeRow;
using kel_com_image::storeSample;

// 32-bit two's complement without undefined overflow.
inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
// Two's complement difference: INT32_MIN - 1 gives INT32_MAX.
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// Low 32 bits of the product: 65536 * 65536 gives 0.
inline int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// |x| where INT32_MIN stays INT32_MIN.
inline int32_t wrapAbs(int32_t x) { return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x; }
inline int32_t clamp255(int32_t x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }
// Clears the sign bit in the bit pattern, so -0.0 becomes +0.0 and a NaN stays a NaN, with no
// float comparison made.
inline float clearSign(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  u &= 0x7FFFFFFFu;
  memcpy(&f, &u, 4);
  return f;
}

// Operations. f(a, b) for the two-source ones; Acc marks the one that also
// reads the destination sample. Integer samples arrive zero-extended.
struct OpAddSat8 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixAdd; static uint8_t f(int32_t a, int32_t b) { return static_cast<uint8_t>(std::min(a + b, 255)); } };
// Wraps: INT32_MAX + 1 gives INT32_MIN.
struct OpAddI32 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixAdd; static int32_t f(int32_t a, int32_t b) { return wrapAdd(a, b); } };
struct OpAddF { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixAdd; static float f(float a, float b) { return a + b; } };
// The difference is clamped to 0..255 even for an INT32 destination: 10 - 20 gives 0, and 255 - 0
// stays 255.
template <typename D>
struct OpSubClamp255 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixSub; static D f(int32_t a, int32_t b) { return static_cast<D>(clamp255(a - b)); } };
// Only the floor is needed, since two 16-bit samples differ by at most 65535: 5 - 9 gives 0.
struct OpSubU16 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixSub; static uint16_t f(int32_t a, int32_t b) { return static_cast<uint16_t>(std::max(a - b, 0)); } };
struct OpSubI32 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixSub; static int32_t f(int32_t a, int32_t b) { return wrapSub(a, b); } };
struct OpSubF { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixSub; static float f(float a, float b) { return a - b; } };
// Keeps the low 8 bits: 20 * 20 = 400 is stored as 144.
struct OpMulLow8 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMul; static uint8_t f(int32_t a, int32_t b) { return static_cast<uint8_t>(a * b); } };
// The product of two 16-bit samples fits 32 unsigned bits: it saturates as
// the number it is (65535 x 65535 stays 65535, not a wrapped negative).
struct OpMulU16 {
  static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMul;
  static uint16_t f(int32_t a, int32_t b) {
    return static_cast<uint16_t>(std::min<uint32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b), 65535u));
  }
};
struct OpMulI32 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMul; static int32_t f(int32_t a, int32_t b) { return wrapMul(a, b); } };
struct OpMulF { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMul; static float f(float a, float b) { return a * b; } };
struct OpDivI32 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixDiv; static int32_t f(int32_t a, int32_t b) { return kel_com_Arm_divInt32(a, b); } };
// IEEE division: a nonzero value over 0 gives an infinity, and 0 / 0 gives a NaN.
struct OpDivF { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixDiv; static float f(float a, float b) { return a / b; } };
struct OpMacF {
  static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMac;
  // kAcc makes Accumulates true, so rowLoop passes the current destination sample as the third
  // argument.
  static constexpr bool kAcc = true;
  static float f(float a, float b, float d) {
    const float p = a * b;  // rounded to single precision before the sum
    return d + p;
  }
};
// Both samples arrive zero-extended, so for 8- and 16-bit sources the difference is exact. For
// INT32 the subtraction wraps first, and a result that wraps to INT32_MIN stays there.
template <typename D>
struct OpAbsDiffInt { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixAbsDiff; static D f(int32_t a, int32_t b) { return static_cast<D>(wrapAbs(wrapSub(a, b))); } };
struct OpAbsDiffF { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixAbsDiff; static float f(float a, float b) { return clearSign(a - b); } };
template <typename D>
struct OpMaxInt { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMax; static D f(int32_t a, int32_t b) { return static_cast<D>(a > b ? a : b); } };
// Equal values, +0.0 against -0.0 included, return a.
struct OpMaxF { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMax; static float f(float a, float b) { return a >= b ? a : b; } };  // NaN: b
template <typename D>
struct OpMinInt { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMin; static D f(int32_t a, int32_t b) { return static_cast<D>(a < b ? a : b); } };
struct OpMinF { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixMin; static float f(float a, float b) { return a <= b ? a : b; } };  // NaN: b
// Single-source operations ignore b (the source is passed twice).
struct OpAbsLow8 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixAbs; static uint8_t f(int32_t a, int32_t) { return static_cast<uint8_t>(wrapAbs(a)); } };
// A UINT8 source is zero-extended, so its absolute value is the value itself.
struct OpCopyI32 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixCopy; static int32_t f(int32_t a, int32_t) { return a; } };
struct OpAbsI32 { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixAbs; static int32_t f(int32_t a, int32_t) { return wrapAbs(a); } };
struct OpAbsF { static constexpr kel_com_image::PixelOp kVec = kel_com_image::kPixAbs; static float f(float a, float) { return clearSign(a); } };

// Each source is the destination itself, sample for sample, or apart from it.
template <typename D, typename A>
bool samplesApart(const uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t n) {
  // Spans are in bytes. With D int32_t, A uint8_t and n = 100, the destination covers 400 bytes
  // and each source 100.
  const size_t dn = sizeof(D) * static_cast<size_t>(n), an = sizeof(A) * static_cast<size_t>(n);
  return kel_com_image::rowsApart(d, dn, a, an, sizeof(A) == sizeof(D)) &&
         kel_com_image::rowsApart(d, dn, b, an, sizeof(A) == sizeof(D));
}

// When Op::kAcc exists, decltype(void(Op::kAcc)) is void and the specialisation below is chosen;
// otherwise this primary template gives false.
template <typename Op, typename = void>
struct Accumulates { static constexpr bool value = false; };
template <typename Op>
struct Accumulates<Op, decltype(void(Op::kAcc))> { static constexpr bool value = Op::kAcc; };

// Arithmetic type a sample is computed in.
template <typename A>
using Calc = typename std::conditional<std::is_same<A, float>::value, float, int32_t>::type;

// pixelwiseRowVec returns how many samples it handled from x0. The scalar loop finishes the rest,
// or the whole span when the rows overlap.
template <typename D, typename A, typename Op>
void rowLoop(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t x0, int32_t x1) {
  // Rows that overlap in memory keep the one-sample order.
  if (x1 > x0 && samplesApart<D, A>(d + sizeof(D) * x0, a + sizeof(A) * x0, b + sizeof(A) * x0, x1 - x0))
    x0 += kel_com_image::pixelwiseRowVec(Op::kVec, kel_com_image::primPairOf<D, A>(), d + sizeof(D) * x0,
                                         a + sizeof(A) * x0, b + sizeof(A) * x0, x1 - x0);
  for (int32_t x = x0; x < x1; ++x) {
    // Integer samples widen to int32_t and floats stay float, so Op::f always sees Calc<A> values.
    const Calc<A> va = static_cast<Calc<A>>(loadSample<A>(a, x));
    const Calc<A> vb = static_cast<Calc<A>>(loadSample<A>(b, x));
    // if constexpr compiles only the call that matches the operation's arity, so two-argument ops
    // never see a third argument.
    if constexpr (Accumulates<Op>::value)
      storeSample<D>(d, x, Op::f(va, vb, loadSample<D>(d, x)));
    else
      storeSample<D>(d, x, Op::f(va, vb));
  }
}

template <typename D, typename A, typename Op>
void rowsOf(kel_com_Image* dst, const kel_com_Image* a, const kel_com_Image* b, int32_t y0, int32_t y1) {
  // Only plane 0 is walked, and all three images are read over the destination's width.
  const int32_t w = dst->width;
  for (int32_t y = y0; y < y1; ++y)
    rowLoop<D, A, Op>(planeRow(dst, 0, y), planeRow(a, 0, y), planeRow(b, 0, y), 0, w);
}

using RunFn = kel_com_Status (*)(kel_com_ImageOps*, kel_com_Image*, const kel_com_Image*,
                                 const kel_com_Image*);

template <typename D, typename A, typename Op>
kel_com_Status runCaller(kel_com_ImageOps*, kel_com_Image* dst, const kel_com_Image* a,
                         const kel_com_Image* b) {
  // A zero width yields zero rows, so nothing is touched.
  rowsOf<D, A, Op>(dst, a, b, 0, dst->width > 0 ? dst->height : 0);
  return KEL_COM_OK;
}

template <typename D, typename A, typename Op>
kel_com_Status bandJob(kel_com_ArithBandArg* arg) {
  // Each band job covers columns [x0, x1) of rows [y0, y1), taken from its own argument record.
  const int32_t w = arg->x1;
  for (int32_t y = arg->y0; y < arg->y1; ++y)
    rowLoop<D, A, Op>(planeRow(arg->dst, 0, y), planeRow(arg->a, 0, y), planeRow(arg->b, 0, y),
                      arg->x0, w);
  return KEL_COM_OK;
}

template <typename D, typename A, typename Op>
kel_com_Status runPool(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                       const kel_com_Image* b) {
  // Bands are eighthBandHeight(h) rows tall. The lambda writes each band's row range into that
  // band's copy of proto. Without ops there is no pool.
  const int32_t h = dst->width > 0 ? dst->height : 0;
  const kel_com_ArithBandArg proto{ops, dst, a, b, 0, 0, dst->width, 0};
  kel_com_image::runBands<kel_com_ArithBandArg, &bandJob<D, A, Op>>(
      ops ? ops->pool : nullptr, proto, h, eighthBandHeight(h), [](kel_com_ArithBandArg* arg, int32_t y0, int32_t y1) {
        arg->y0 = y0;
        arg->y1 = y1;
      });
  return KEL_COM_OK;  // the pool's statuses are not the caller's business here
}

// One task item is one row r. rowsDone is incremented with release order after the row is written.
template <typename T>
kel_com_Status minRow(void* argp, int32_t r, kel_com_TaskThreadCtx*) {
  kel_com_ArithTaskArg* arg = static_cast<kel_com_ArithTaskArg*>(argp);
  using Op = typename std::conditional<std::is_same<T, float>::value, OpMinF, OpMinInt<T>>::type;
  rowLoop<T, T, Op>(planeRow(arg->dst, 0, r), planeRow(arg->a, 0, r), planeRow(arg->b, 0, r), 0,
                    arg->dst->width);
  arg->rowsDone.fetch_add(1, std::memory_order_release);
  return KEL_COM_OK;
}

template <const kel_com_TaskDesc* Desc>
kel_com_Status runSched(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                        const kel_com_Image* b) {
  // An empty image returns before any task is built.
  if (dst->width < 1 || dst->height < 1) return KEL_COM_OK;
  kel_com_ArithTaskArg arg;
  arg.scheduler = ops ? ops->scheduler : nullptr;
  arg.dst = dst;
  arg.a = a;
  arg.b = b;
  kel_com_image::runRowTask(arg.scheduler, Desc, &arg, dst->height);
  return KEL_COM_OK;
}

template <bool VFirst>
kel_com_Status runColourDistance(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                 const kel_com_Image* b) {
  // The colour distance reads plane 1 of both sources, so a non-empty destination with either
  // plane missing is refused. VFirst gives it the chroma order.
  if (dst->width > 0 && dst->height > 0 && (!a->plane[1] || !b->plane[1])) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_image::colourDistance(ops, dst, a, b, VFirst);
  return KEL_COM_OK;
}

// One dispatch row: a key built by K and the runner for that pair of formats.
struct Entry {
  uint32_t key;
  RunFn run;
};

// Strictly increasing keys are both sorted and free of duplicates, which the binary search in
// dispatch depends on.
template <size_t N>
constexpr bool sortedUnique(const Entry (&t)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (!(t[i - 1].key < t[i].key)) return false;
  return true;
}

template <size_t N>
kel_com_Status dispatch(const Entry (&table)[N], kel_com_ImageOps* ops, kel_com_Image* dst,
                        const kel_com_Image* a, const kel_com_Image* b) {
  // Null images are refused before formatKey reads them.
  if (dst == nullptr || a == nullptr || b == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The key covers dst and a only; b is read with a's sample type.
  const uint32_t key = formatKey(dst, a);
  // lower_bound finds the first entry not below key, and any other key there means the pair is
  // unsupported. Example: INT32 from UINT8 looks up K(I32, U8).
  const Entry* e = std::lower_bound(table, table + N, key, [](const Entry& x, uint32_t k) { return x.key < k; });
  if (e == table + N || e->key != key) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Images without the planes their formats promise are refused rather than
  // read through a null pointer.
  if (dst->width > 0 && dst->height > 0 && (!dst->plane[0] || !a->plane[0] || !b->plane[0]))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The runner's status becomes the call's status; runPool and runSched report success on every
  // path.
  return e->run(ops, dst, a, b);
}

// The destination format goes in the high bits and the source in the low 8, so tables sort by
// destination first, then source. Keys stay distinct only while every source format number fits in
// 8 bits.
constexpr uint32_t K(int d, int s) { return static_cast<uint32_t>(d) << 8 | static_cast<uint32_t>(s); }
// Short names for the formats used in the tables.
constexpr int U8 = KEL_COM_PF_UINT8, U16 = KEL_COM_PF_UINT16, I32 = KEL_COM_PF_INT32,
              F32 = KEL_COM_PF_FLOAT, NV12 = KEL_COM_PF_YUV420_SEMIPLANAR,
              NV21 = KEL_COM_PF_YVU420_SEMIPLANAR;

// Every runner here walks plane 0 only, so for NV12 and NV21 only luma is added and the
// destination's chroma plane is left as it was.
constexpr Entry kAdd[] = {
    {K(U8, U8), runCaller<uint8_t, uint8_t, OpAddSat8>},
    {K(U8, NV12), runCaller<uint8_t, uint8_t, OpAddSat8>},
    {K(U8, NV21), runCaller<uint8_t, uint8_t, OpAddSat8>},
    {K(I32, U8), runCaller<int32_t, uint8_t, OpAddI32>},
    {K(I32, I32), runCaller<int32_t, int32_t, OpAddI32>},
    {K(F32, F32), runPool<float, float, OpAddF>},
    {K(NV12, NV12), runCaller<uint8_t, uint8_t, OpAddSat8>},
    {K(NV21, NV21), runCaller<uint8_t, uint8_t, OpAddSat8>},
};
// The luma difference does not depend on the chroma order, so UINT8 from a
// V-first image is accepted as from a U-first one.
constexpr Entry kSubtract[] = {
    {K(U8, U8), runCaller<uint8_t, uint8_t, OpSubClamp255<uint8_t>>},
    {K(U8, NV12), runCaller<uint8_t, uint8_t, OpSubClamp255<uint8_t>>},
    {K(U8, NV21), runCaller<uint8_t, uint8_t, OpSubClamp255<uint8_t>>},
    {K(U16, U16), runCaller<uint16_t, uint16_t, OpSubU16>},
    {K(I32, U8), runCaller<int32_t, uint8_t, OpSubClamp255<int32_t>>},
    {K(I32, I32), runCaller<int32_t, int32_t, OpSubI32>},
    {K(F32, F32), runPool<float, float, OpSubF>},
    {K(NV12, NV12), runCaller<uint8_t, uint8_t, OpSubClamp255<uint8_t>>},
    {K(NV21, NV21), runCaller<uint8_t, uint8_t, OpSubClamp255<uint8_t>>},
};
// There are no semi-planar entries, so multiply refuses those formats.
constexpr Entry kMultiply[] = {
    {K(U8, U8), runCaller<uint8_t, uint8_t, OpMulLow8>},
    {K(U16, U16), runCaller<uint16_t, uint16_t, OpMulU16>},
    {K(I32, U8), runCaller<int32_t, uint8_t, OpMulI32>},
    {K(I32, I32), runCaller<int32_t, int32_t, OpMulI32>},
    {K(F32, F32), runPool<float, float, OpMulF>},
};
// Division exists only for INT32 and float.
constexpr Entry kDivide[] = {
    {K(I32, I32), runCaller<int32_t, int32_t, OpDivI32>},
    {K(F32, F32), runPool<float, float, OpDivF>},
};
// Float only; d + a * b reads each destination sample before overwriting it.
constexpr Entry kMultiplyAccumulate[] = {
    {K(F32, F32), runPool<float, float, OpMacF>},
};
// UINT8 from NV12 or NV21 is a colour distance here, not the luma difference that add and subtract
// give for the same key.
constexpr Entry kAbsDiff[] = {
    {K(U8, U8), runCaller<uint8_t, uint8_t, OpAbsDiffInt<uint8_t>>},
    {K(U8, NV12), runColourDistance<false>},
    {K(U8, NV21), runColourDistance<true>},
    {K(U16, U16), runCaller<uint16_t, uint16_t, OpAbsDiffInt<uint16_t>>},
    {K(I32, U8), runCaller<int32_t, uint8_t, OpAbsDiffInt<int32_t>>},
    {K(I32, I32), runCaller<int32_t, int32_t, OpAbsDiffInt<int32_t>>},
    {K(F32, F32), runCaller<float, float, OpAbsDiffF>},
    {K(NV12, NV12), runCaller<uint8_t, uint8_t, OpAbsDiffInt<uint8_t>>},
    {K(NV21, NV21), runCaller<uint8_t, uint8_t, OpAbsDiffInt<uint8_t>>},
};
// UINT16 is accepted here as in the minimum.
constexpr Entry kMax[] = {
    {K(U8, U8), runCaller<uint8_t, uint8_t, OpMaxInt<uint8_t>>},
    {K(U16, U16), runCaller<uint16_t, uint16_t, OpMaxInt<uint16_t>>},
    {K(I32, U8), runCaller<int32_t, uint8_t, OpMaxInt<int32_t>>},
    {K(I32, I32), runCaller<int32_t, int32_t, OpMaxInt<int32_t>>},
    {K(F32, F32), runCaller<float, float, OpMaxF>},
};
// The same-type minimums run as row tasks; INT32 from UINT8 runs on the caller's thread.
constexpr Entry kMin[] = {
    {K(U8, U8), runSched<&kel_com_MinTask_uint8>},
    {K(U16, U16), runSched<&kel_com_MinTask_uint16>},
    {K(I32, U8), runCaller<int32_t, uint8_t, OpMinInt<int32_t>>},
    {K(I32, I32), runSched<&kel_com_MinTask_int32>},
    {K(F32, F32), runSched<&kel_com_MinTask_float>},
};
// Single-source table: abs passes its one source as both a and b.
constexpr Entry kAbs[] = {
    {K(U8, I32), runCaller<uint8_t, int32_t, OpAbsLow8>},
    {K(I32, U8), runCaller<int32_t, uint8_t, OpCopyI32>},
    {K(I32, I32), runCaller<int32_t, int32_t, OpAbsI32>},
    {K(F32, F32), runCaller<float, float, OpAbsF>},
};
// An unsorted or duplicated key fails the build, rather than making a lookup miss at run time.
static_assert(sortedUnique(kAdd) && sortedUnique(kSubtract) && sortedUnique(kMultiply) &&
                  sortedUnique(kDivide) && sortedUnique(kMultiplyAccumulate) &&
                  sortedUnique(kAbsDiff) && sortedUnique(kMax) && sortedUnique(kMin) &&
                  sortedUnique(kAbs),
              "dispatch keys must be sorted and unique");

}  // namespace

extern "C" {

// One task descriptor per sample type of the minimum, each built over minRow. runSched takes them
// as template arguments, so kMin binds them at compile time.
const kel_com_TaskDesc kel_com_MinTask_float = {kel_com_Task_itemBatch<minRow<float>>,
                                                KEL_COM_TASK_SERIAL(minRow<float>), 1};
const kel_com_TaskDesc kel_com_MinTask_int32 = {kel_com_Task_itemBatch<minRow<int32_t>>,
                                                KEL_COM_TASK_SERIAL(minRow<int32_t>), 1};
const kel_com_TaskDesc kel_com_MinTask_uint16 = {kel_com_Task_itemBatch<minRow<uint16_t>>,
                                                 KEL_COM_TASK_SERIAL(minRow<uint16_t>), 1};
const kel_com_TaskDesc kel_com_MinTask_uint8 = {kel_com_Task_itemBatch<minRow<uint8_t>>,
                                                KEL_COM_TASK_SERIAL(minRow<uint8_t>), 1};
// Order: float, int32, uint16, uint8.
const kel_com_TaskDesc* const kel_com_MinTaskTable[4] = {&kel_com_MinTask_float, &kel_com_MinTask_int32,
                                                         &kel_com_MinTask_uint16, &kel_com_MinTask_uint8};

// Each public operation goes through its own table. An unsupported format pair, a null image or a
// missing plane 0 gives KEL_COM_ERROR_BAD_ARGUMENT.
kel_com_Status kel_com_ImageOps_add(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                    const kel_com_Image* b) {
  return dispatch(kAdd, ops, dst, a, b);
}
kel_com_Status kel_com_ImageOps_subtract(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                         const kel_com_Image* b) {
  return dispatch(kSubtract, ops, dst, a, b);
}
kel_com_Status kel_com_ImageOps_multiply(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                         const kel_com_Image* b) {
  return dispatch(kMultiply, ops, dst, a, b);
}
kel_com_Status kel_com_ImageOps_divide(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                       const kel_com_Image* b) {
  return dispatch(kDivide, ops, dst, a, b);
}
kel_com_Status kel_com_ImageOps_multiplyAccumulate(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                   const kel_com_Image* a, const kel_com_Image* b) {
  return dispatch(kMultiplyAccumulate, ops, dst, a, b);
}
kel_com_Status kel_com_ImageOps_absDiff(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                        const kel_com_Image* b) {
  return dispatch(kAbsDiff, ops, dst, a, b);
}
kel_com_Status kel_com_ImageOps_max(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                    const kel_com_Image* b) {
  return dispatch(kMax, ops, dst, a, b);
}
kel_com_Status kel_com_ImageOps_min(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                    const kel_com_Image* b) {
  return dispatch(kMin, ops, dst, a, b);
}
// Because src is passed twice, the plane check in dispatch tests it twice, and the single-source
// operations ignore b.
kel_com_Status kel_com_ImageOps_abs(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src) {
  return dispatch(kAbs, ops, dst, src, src);
}

}  // extern "C"
