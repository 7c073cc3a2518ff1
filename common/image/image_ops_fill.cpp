// Whole-image fills on the task scheduler: ten row tasks over the one
// pattern-fill shape, and the black 4:2:0 fast path.
#include "common/image/image_ops_fill.h"

#include <string.h>

#include "common/base/float_bits.h"
#include "common/image/arith.h"
#include "common/image/format_kernels.h"
#include "common/image/kernels_fill.h"

using namespace kel_com_image;

namespace {

// Row r of plane 0 gets `width` copies of the N-byte pattern.
template <int N>
inline void fillImageRow(kel_com_FillTaskArg* a, int32_t r, const uint8_t (&pattern)[N],
                         int32_t samplesPerPixel = 1) {
  const kel_com_Image* img = a->image;
  uint8_t* row = img->plane[0] + static_cast<ptrdiff_t>(r) * img->stride[0];
  fillPatternRow<N>(row, static_cast<int64_t>(img->width) * samplesPerPixel, pattern);
  a->rowsDone.fetch_add(1, std::memory_order_release);
}

kel_com_Status zeroUint8Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  static const uint8_t p[1] = {0};
  fillImageRow(static_cast<kel_com_FillTaskArg*>(arg), r, p);
  return KEL_COM_OK;
}
kel_com_Status chromaPairsRow(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  static const uint8_t p[1] = {0x80};
  fillImageRow(static_cast<kel_com_FillTaskArg*>(arg), r, p, 2);
  return KEL_COM_OK;
}
kel_com_Status neutralUint8Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  static const uint8_t p[1] = {0x80};
  fillImageRow(static_cast<kel_com_FillTaskArg*>(arg), r, p);
  return KEL_COM_OK;
}
kel_com_Status zero32Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  static const uint8_t p[1] = {0};
  fillImageRow(static_cast<kel_com_FillTaskArg*>(arg), r, p, 4);
  return KEL_COM_OK;
}
kel_com_Status value32Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  kel_com_FillTaskArg* a = static_cast<kel_com_FillTaskArg*>(arg);
  uint8_t p[4];
  memcpy(p, &a->value.u32, 4);  // the float and the 32-bit value share the bytes
  fillImageRow(a, r, p);
  return KEL_COM_OK;
}
kel_com_Status valueUint8Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  kel_com_FillTaskArg* a = static_cast<kel_com_FillTaskArg*>(arg);
  const uint8_t p[1] = {a->value.u8};
  fillImageRow(a, r, p);
  return KEL_COM_OK;
}
kel_com_Status zeroUint16Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  static const uint8_t p[1] = {0};
  fillImageRow(static_cast<kel_com_FillTaskArg*>(arg), r, p, 2);
  return KEL_COM_OK;
}
kel_com_Status valueUint16Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  kel_com_FillTaskArg* a = static_cast<kel_com_FillTaskArg*>(arg);
  const uint8_t p[2] = {static_cast<uint8_t>(a->value.u16), static_cast<uint8_t>(a->value.u16 >> 8)};
  fillImageRow(a, r, p);
  return KEL_COM_OK;
}

template <kel_com_TaskSerial1Fn Row>
inline kel_com_TaskDesc rowTask() {
  return kel_com_TaskDesc{kel_com_Task_itemBatch<Row>, KEL_COM_TASK_SERIAL(Row), 1};
}

kel_com_Status runRows(kel_com_ImageOps* ops, const kel_com_TaskDesc* desc, kel_com_Image* img,
                       uint32_t value) {
  kel_com_FillTaskArg a;
  a.scheduler = ops->scheduler;
  a.image = img;
  a.value.u32 = value;
  // A single-byte or 16-bit task reads its own member of the union.
  if (desc == &kel_com_FillTask_valueUint8) a.value.u8 = static_cast<uint8_t>(value);
  if (desc == &kel_com_FillTask_valueUint16) a.value.u16 = static_cast<uint16_t>(value);
  // The scheduler's status is not passed on: a fill reports 0 once its rows
  // ran, on the scheduler or, when it ran none, on the caller's thread.
  runRowTask(ops->scheduler, desc, &a, img->height);
  return KEL_COM_OK;
}

// A one-plane UINT8 or UINT16 record over plane p of img (w samples by h rows
// at the plane's own stride), for running row tasks over a chroma plane.
kel_com_Status planeRecord(kel_com_Image* rec, const kel_com_Image* img, int p, int32_t w,
                           int32_t h, kel_com_PixelFormat f) {
  kel_com_ImagePlanes d;
  memset(&d, 0, sizeof(d));
  d.one.plane[0] = img->plane[p];
  d.one.stride[0] = img->stride[p];
  return kel_com_Image_configure(rec, w, h, &d, f);
}

// The black 4:2:0 fill: luma rows zero, then every chroma sample 128. The
// chroma covers (width + 1) / 2 by (height + 1) / 2 samples, as the general
// kernel does, so an odd-sized frame is black to its last column and row.
kel_com_Status blackFill420(kel_com_ImageOps* ops, kel_com_Image* img, bool planar) {
  const int32_t w = img->width, h = img->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (!planeHolds(img, 0, w, h) || !planeHolds(img, 1, (planar ? 1 : 2) * int64_t{cw}, ch) ||
      (planar && !planeHolds(img, 2, cw, ch)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  runRows(ops, &kel_com_FillTask_zeroUint8, img, 0);
  if (cw == 0 || ch == 0) return KEL_COM_OK;
  kel_com_Image view;
  kel_com_Image_init(&view, ops->ctx);
  kel_com_Status st = KEL_COM_OK;
  if (planar) {
    for (int p = 1; p <= 2 && st == KEL_COM_OK; ++p) {
      st = planeRecord(&view, img, p, cw, ch, KEL_COM_PF_UINT8);
      if (st == KEL_COM_OK) runRows(ops, &kel_com_FillTask_neutralUint8, &view, 0);
    }
  } else if (img->stride[1] == 2 * cw) {
    // Chroma rows back to back: one 16-bit sample per pair.
    st = planeRecord(&view, img, 1, cw, ch, KEL_COM_PF_UINT16);
    if (st == KEL_COM_OK) runRows(ops, &kel_com_FillTask_chromaPairs, &view, 0);
  } else {
    // Padded chroma rows: 2 x cw bytes of each, the padding untouched.
    st = planeRecord(&view, img, 1, 2 * cw, ch, KEL_COM_PF_UINT8);
    if (st == KEL_COM_OK) runRows(ops, &kel_com_FillTask_neutralUint8, &view, 0);
  }
  const kel_com_Status ds = kel_com_Image_destroy(&view);
  return st != KEL_COM_OK ? st : ds;
}

// The row task of a numeric format and the sample bytes it writes; NULL for
// other formats.
const kel_com_TaskDesc* numericTask(int32_t format, bool zero, int* bytes) {
  switch (format) {
    case KEL_COM_PF_UINT8:
      *bytes = 1;
      return zero ? &kel_com_FillTask_zeroUint8 : &kel_com_FillTask_valueUint8;
    case KEL_COM_PF_UINT16:
      *bytes = 2;
      return zero ? &kel_com_FillTask_zeroUint16 : &kel_com_FillTask_valueUint16;
    case KEL_COM_PF_INT32:
      *bytes = 4;
      return zero ? &kel_com_FillTask_zeroInt32 : &kel_com_FillTask_valueInt32;
    case KEL_COM_PF_FLOAT:
      *bytes = 4;
      return zero ? &kel_com_FillTask_zeroFloat : &kel_com_FillTask_valueFloat;
    default:
      return NULL;
  }
}

}  // namespace

extern "C" {

const kel_com_TaskDesc kel_com_FillTask_zeroUint8 = rowTask<zeroUint8Row>();
const kel_com_TaskDesc kel_com_FillTask_chromaPairs = rowTask<chromaPairsRow>();
const kel_com_TaskDesc kel_com_FillTask_neutralUint8 = rowTask<neutralUint8Row>();
const kel_com_TaskDesc kel_com_FillTask_zeroFloat = rowTask<zero32Row>();
const kel_com_TaskDesc kel_com_FillTask_valueFloat = rowTask<value32Row>();
const kel_com_TaskDesc kel_com_FillTask_valueUint8 = rowTask<valueUint8Row>();
const kel_com_TaskDesc kel_com_FillTask_zeroInt32 = rowTask<zero32Row>();
const kel_com_TaskDesc kel_com_FillTask_valueInt32 = rowTask<value32Row>();
const kel_com_TaskDesc kel_com_FillTask_zeroUint16 = rowTask<zeroUint16Row>();
const kel_com_TaskDesc kel_com_FillTask_valueUint16 = rowTask<valueUint16Row>();

kel_com_Status kel_com_ImageOps_fill(kel_com_ImageOps* ops, kel_com_Image* img, int32_t value) {
  if (ops == NULL || img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t f = img->format;
  if (f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR)
    return kel_com_Image_fillYuv420SemiPlanar(img, value, 128, 128);
  int bytes = 0;
  const kel_com_TaskDesc* desc = numericTask(f, value == 0, &bytes);
  if (desc == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!planeHolds(img, 0, static_cast<uint64_t>(img->width) * bytes, img->height))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const uint32_t v =
      f == KEL_COM_PF_FLOAT ? kel_com_floatBits(static_cast<float>(value)) : static_cast<uint32_t>(value);
  return runRows(ops, desc, img, v);
}

kel_com_Status kel_com_ImageOps_fillYuv(kel_com_ImageOps* ops, kel_com_Image* img, int32_t y,
                                        int32_t u, int32_t v) {
  if (ops == NULL || img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool black = y == 0 && u == 128 && v == 128;
  switch (img->format) {
    case KEL_COM_PF_UINT8:
      return kel_com_Image_fillUint8(img, y);
    case KEL_COM_PF_UINT16:
      return kel_com_Image_fillUint16(img, y);
    case KEL_COM_PF_INT32:
      return kel_com_Image_fillInt32(img, y);
    case KEL_COM_PF_FLOAT:
      return kel_com_Image_fillFloat(img, static_cast<float>(y));
    case KEL_COM_PF_YUV420_PLANAR:
      return black ? blackFill420(ops, img, true) : kel_com_Image_fillYuv420Planar(img, y, u, v);
    case KEL_COM_PF_YUV420_SEMIPLANAR:
    case KEL_COM_PF_YVU420_SEMIPLANAR:
      return black ? blackFill420(ops, img, false) : kel_com_Image_fillYuv420SemiPlanar(img, y, u, v);
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

kel_com_Status kel_com_ImageOps_fillFloat(kel_com_ImageOps* ops, kel_com_Image* img, float value) {
  if (ops == NULL || img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Only images of 4-byte samples in plane 0 take the float.
  if (!planeHolds(img, 0, 4 * static_cast<uint64_t>(img->width), img->height) ||
      kLayouts[img->format].plane[0].bytes != 4 || kLayouts[img->format].plane[0].pixels != 1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return runRows(ops, &kel_com_FillTask_valueFloat, img, kel_com_floatBits(value));
}

}  // extern "C"
