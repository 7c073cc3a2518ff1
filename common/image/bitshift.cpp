// Bit shift of integer samples: one row body per (destination type, source
// type, direction), run as row tasks for the 16-bit pairs and in place on the
// caller's thread for the others.
#include "common/image/bitshift.h"
#include "common/image/arith.h"
#include "common/image/prim_simd.h"
#include "common/image/sample_io.h"

#include <stddef.h>
#include <string.h>

#include <type_traits>

namespace {

using kel_com_image::loadSample;
using kel_com_image::storeSample;

// Shifts of the widened 32-bit sample. A magnitude of 32 or more shifts every
// bit out (the sign stays for an arithmetic right shift); below 32 these are
// the plain machine shifts.
inline uint32_t shl(uint32_t v, int32_t m) { return m >= 32 ? 0u : v << m; }
inline uint32_t shrLogical(uint32_t v, int32_t m) { return m >= 32 ? 0u : v >> m; }
inline int32_t shrArith(int32_t v, int32_t m) { return v >> (m >= 32 ? 31 : m); }

// One destination row from one source row. Src's samples are widened to 32
// bits (zero-extended unsigned, sign kept for int32_t), shifted, and cut to D.
template <typename D, typename S, bool Left>
void shiftRow(uint8_t* out, const uint8_t* in, int32_t width, int32_t m) {
  // Vectors where the rows are the same samples or apart; overlapping rows
  // keep the one-sample order.
  const bool apart = kel_com_image::rowsApart(out, sizeof(D) * static_cast<size_t>(width), in,
                                              sizeof(S) * static_cast<size_t>(width), sizeof(S) == sizeof(D));
  const int32_t done = apart ? kel_com_image::shiftRowVec(kel_com_image::primPairOf<D, S>(), Left, out, in, width, m) : 0;
  for (int32_t x = done; x < width; ++x) {
    const S s = loadSample<S>(in, x);
    uint32_t v;
    if (Left)
      v = shl(static_cast<uint32_t>(s), m);
    else if (std::is_signed<S>::value)  // signed source: arithmetic
      v = static_cast<uint32_t>(shrArith(static_cast<int32_t>(s), m));
    else
      v = shrLogical(static_cast<uint32_t>(s), m);
    storeSample<D>(out, x, static_cast<D>(v));
  }
}

inline uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

template <typename D, typename S, bool Left>
kel_com_Status rowTask(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  kel_com_ShiftTaskArg* a = static_cast<kel_com_ShiftTaskArg*>(arg);
  shiftRow<D, S, Left>(rowOf(a->dst, i), rowOf(a->src, i), a->dst->width, a->magnitude);
  a->rowsDone.fetch_add(1, std::memory_order_release);
  return KEL_COM_OK;
}

template <typename D, typename S, bool Left>
constexpr kel_com_TaskDesc descOf() {
  return kel_com_TaskDesc{kel_com_Task_itemBatch<rowTask<D, S, Left>>,
                          KEL_COM_TASK_SERIAL((rowTask<D, S, Left>)), 1};
}

// Whole image on the caller's thread, row by row; in place (dst == src) is
// fine for equal sample widths since each sample is read before it is written.
template <typename D, typename S>
void shiftImage(const kel_com_Image* dst, const kel_com_Image* src, bool left, int32_t m) {
  for (int32_t y = 0; y < dst->height; ++y) {
    if (left)
      shiftRow<D, S, true>(rowOf(dst, y), rowOf(src, y), dst->width, m);
    else
      shiftRow<D, S, false>(rowOf(dst, y), rowOf(src, y), dst->width, m);
  }
}

// Plane 0 of img can be addressed for `rows` rows of `rowBytes` bytes.
bool planeCovers(const kel_com_Image* img, int64_t rowBytes, int32_t rows) {
  if (img->plane[0] == NULL) return false;
  return rows <= 1 || img->stride[0] >= rowBytes;
}

int sampleBytes(int32_t format) {
  switch (format) {
    case KEL_COM_PF_UINT8:
    case KEL_COM_PF_YUV420_SEMIPLANAR:
    case KEL_COM_PF_YVU420_SEMIPLANAR:
      return 1;
    case KEL_COM_PF_UINT16:
      return 2;
    case KEL_COM_PF_INT32:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

const kel_com_TaskDesc kel_com_ShiftTask_leftUint8ToUint16 = descOf<uint16_t, uint8_t, true>();
const kel_com_TaskDesc kel_com_ShiftTask_rightUint8ToUint16 = descOf<uint16_t, uint8_t, false>();
const kel_com_TaskDesc kel_com_ShiftTask_leftUint16ToUint8 = descOf<uint8_t, uint16_t, true>();
const kel_com_TaskDesc kel_com_ShiftTask_rightUint16ToUint8 = descOf<uint8_t, uint16_t, false>();
const kel_com_TaskDesc kel_com_ShiftTask_leftUint16 = descOf<uint16_t, uint16_t, true>();
const kel_com_TaskDesc kel_com_ShiftTask_rightUint16 = descOf<uint16_t, uint16_t, false>();

kel_com_Status kel_com_ImageOps_shift(kel_com_ImageOps* ops, kel_com_Image* dst,
                                      const kel_com_Image* src, int32_t n) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const uint32_t key = static_cast<uint32_t>(dst->format) << 8 | static_cast<uint32_t>(src->format);
  const kel_com_TaskDesc* task = NULL;
  const bool left = n < 0;
  switch (key) {
    case 0x103: task = left ? &kel_com_ShiftTask_leftUint16ToUint8 : &kel_com_ShiftTask_rightUint16ToUint8; break;
    case 0x301: case 0x330: case 0x331:
      task = left ? &kel_com_ShiftTask_leftUint8ToUint16 : &kel_com_ShiftTask_rightUint8ToUint16;
      break;
    case 0x303: task = left ? &kel_com_ShiftTask_leftUint16 : &kel_com_ShiftTask_rightUint16; break;
    case 0x101: case 0x104: case 0x304: case 0x401: case 0x430: case 0x431: case 0x404: break;
    default: return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const int32_t w = dst->width, h = dst->height;
  if (w < 1 || h < 1) return KEL_COM_OK;
  // The rows walk dst's size over both images: the source must be as large
  // and both planes must hold those rows.
  if (src->width < w || src->height < h || !planeCovers(dst, int64_t{w} * sampleBytes(dst->format), h) ||
      !planeCovers(src, int64_t{w} * sampleBytes(src->format), h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // -n of the most negative count does not fit: every magnitude of 32 or
  // more shifts everything out alike.
  const int32_t m = left ? (n < -32 ? 32 : -n) : (n > 32 ? 32 : n);
  if (task != NULL) {
    kel_com_ShiftTaskArg arg = {ops != NULL ? ops->scheduler : NULL, dst, src, m, {0}};
    // A scheduler that ran no row leaves them to the caller's thread; rows
    // run only once either way, so a shift in place is not applied twice.
    kel_com_image::runRowTask(arg.scheduler, task, &arg, h);
    return KEL_COM_OK;
  }
  switch (key) {
    case 0x101: shiftImage<uint8_t, uint8_t>(dst, src, left, m); break;
    case 0x104: shiftImage<uint8_t, int32_t>(dst, src, left, m); break;
    case 0x304: shiftImage<uint16_t, int32_t>(dst, src, left, m); break;
    case 0x401: case 0x430: case 0x431: shiftImage<int32_t, uint8_t>(dst, src, left, m); break;
    default: shiftImage<int32_t, int32_t>(dst, src, left, m); break;  // 0x404
  }
  return KEL_COM_OK;
}

}  // extern "C"
