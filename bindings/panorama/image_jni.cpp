// Camera image methods and the gain estimate of the panorama binding: argument
// checks and Java array handling around the kernels of image_convert and gain.
#include <stddef.h>
#include <android/bitmap.h>
#include <stdlib.h>
#include <string.h>

#include "bindings/panorama/gain.h"
#include "bindings/panorama/image_convert.h"
#include "bindings/panorama/jni_util.h"

#ifdef KEL_JNI_GENERATED_HEADERS
#include "com_kelvrainc_core_KelvraVistacraft3.h"
#endif

using namespace kel_jni;

namespace {

// The three camera planes of a packing or gain call, checked against what the
// kernel reads for format id.
struct Planes {
  // Counts start at -1, so a check against any span of 0 or more fails unless directAddress sets
  // them.
  uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
  int64_t yc = -1, uc = -1, vc = -1;
};

// Fetches the address and byte count of each of the three buffers without judging them; planesFit
// later decides which null or short planes matter for the format.
Planes planesOf(JNIEnv* env, jobject y, jobject u, jobject v) {
  Planes p;
  p.y = directAddress(env, y, &p.yc);
  p.u = directAddress(env, u, &p.uc);
  p.v = directAddress(env, v, &p.vc);
  return p;
}

// The luma plane is always required. I420 needs both chroma planes unless the U span is 0. NV12
// and NV21 check each nonzero span through chromaHolds, which is also given the other plane. Any
// other id checks the luma only, since packing then writes only the luma.
bool planesFit(const Planes& p, const kel_jni_PackSpans& s, int32_t id) {
  if (p.y == nullptr || p.yc < s.y) return false;
  if (id == KEL_JNI_FORMAT_I420) return s.u == 0 || (p.u && p.uc >= s.u && p.v && p.vc >= s.v);
  if (id == KEL_JNI_FORMAT_NV12 || id == KEL_JNI_FORMAT_NV21) {
    const bool uOk = s.u == 0 || chromaHolds(p.u, p.uc, p.v, p.vc, s.u);
    const bool vOk = s.v == 0 || chromaHolds(p.v, p.vc, p.u, p.uc, s.v);
    return uOk && vOk;
  }
  return true;
}

// The product is taken in 64 bits, so w * h cannot wrap: 40000 x 40000 gives 2400000000 bytes at
// 3/2, above INT32_MAX, and is rejected.
bool sizesValid(int32_t w, int32_t h, int32_t ys, int32_t us, int32_t vs) {
  return w > 0 && h > 0 && ys >= 0 && us >= 0 && vs >= 0 &&
         static_cast<int64_t>(w) * h * 3 / 2 <= INT32_MAX;
}

int32_t formatOf(JNIEnv* env, jstring format) {
  StringChars name(env, format);
  return kel_jni_Format_fromName(name.get());
}

}  // namespace

// Checks the bitmap and frame, locks both, and resizes the frame when its size differs from the
// bitmap as turned by the rotation. It then converts into the pixels, and releases everything in
// reverse order on every path after the lock.
KEL_PANORAMA_METHOD(jint, nativeYuv2Bitmap8888)(JNIEnv* env, jclass, jbyteArray yuv, jint width,
                                                jint height, jobject bitmap, jint rotation, jint vu) {
  logEntry("nativeYuv2Bitmap8888");
  if (bitmap == nullptr) return kBadArgument;
  AndroidBitmapInfo info;
  int r1 = AndroidBitmap_getInfo(env, bitmap, &info);
  if (r1 < 0) return r1;
  // Rows of exactly width 4-byte pixels, or nothing is written.
  const int64_t bw = info.width, bh = info.height;
  // bw * bh is capped at INT32_MAX / 4, so the bitmap's byte count fits in 32 bits. The frame
  // array must hold the semi-planar bytes of the given width and height.
  if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || bw == 0 || bh == 0 ||
      static_cast<int64_t>(info.stride) != bw * 4 || bw * bh > INT32_MAX / 4 ||
      width <= 0 || height <= 0 || !arrayHolds(env, yuv, kel_jni_Yuv_semiPlanarBytes(width, height)) ||
      // Another angle would size the frame for a turned bitmap and write it
      // upright, past the end of a bitmap that is not square.
      (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)) {
    return kBadArgument;
  }
  void* pixels = nullptr;
  int r2 = AndroidBitmap_lockPixels(env, bitmap, &pixels);
  if (r2 < 0) return r1 | r2;
  jbyte* frame = env->GetByteArrayElements(yuv, nullptr);
  // A failed fetch leaves a Java exception pending; it is cleared, and the bitmap already locked
  // is unlocked before returning.
  if (frame == nullptr) {
    env->ExceptionClear();
    AndroidBitmap_unlockPixels(env, bitmap);
    return kNoMemory;
  }
  // For 90 and 270 the frame is laid out against the turned bitmap. A 480 x 640 bitmap at 90 gives
  // tw 640 and th 480, so a 1280 x 960 frame is resized to 640 x 480.
  const bool upright = rotation == 0 || rotation == 180;
  const int32_t tw = static_cast<int32_t>(upright ? bw : bh), th = static_cast<int32_t>(upright ? bh : bw);
  const uint8_t* source = reinterpret_cast<const uint8_t*>(frame);
  uint8_t* resized = nullptr;
  jint status = kOk;
  if (width != tw || height != th) {
    // Zeroed: the resize writes the even-sized part, and an odd last row or
    // column shows black rather than old memory.
    resized = static_cast<uint8_t*>(calloc(static_cast<size_t>(kel_jni_Yuv_semiPlanarBytes(tw, th)), 1));
    if (resized == nullptr) {
      status = kNoMemory;
    } else {
      // The chroma plane follows the tw * th luma bytes, as in the source frame.
      kel_jni_YuvSemiPlanar dst = {tw, th, resized, resized + static_cast<ptrdiff_t>(tw) * th};
      kel_jni_YuvSemiPlanar src = {width, height, const_cast<uint8_t*>(source),
                                   const_cast<uint8_t*>(source) + static_cast<ptrdiff_t>(width) * height};
      kel_jni_Yuv_resize(&dst, &src);
      source = resized;
    }
  }
  // When allocation fails, conversion is skipped, but the cleanup below still runs.
  if (status == kOk) {
    kel_jni_Yuv_toArgbRotated(tw, th, static_cast<int32_t>(bw), static_cast<int32_t>(bh), source,
                              static_cast<uint32_t*>(pixels), rotation, vu != 0);
  }
  // resized is still null when no resize was needed.
  free(resized);
  AndroidBitmap_unlockPixels(env, bitmap);
  env->ReleaseByteArrayElements(yuv, frame, JNI_ABORT);  // read only
  return status;
}

// The three unnamed ints are ignored. Spans are computed for packPlanes' layout (nv12 = 0), and
// every buffer is checked before any byte is written.
KEL_PANORAMA_METHOD(jint, nativeRenderByteArray)(JNIEnv* env, jclass, jbyteArray dst, jobject y,
                                                 jobject u, jobject v, jint ys, jint us, jint vs, jint,
                                                 jint, jint, jstring format, jint width, jint height) {
  const int32_t id = formatOf(env, format);
  if (!sizesValid(width, height, ys, us, vs)) return kBadArgument;
  const kel_jni_PackSpans spans = kel_jni_Yuv_packSpans(id, ys, us, vs, width, height, 0);
  const Planes p = planesOf(env, y, u, v);
  if (!planesFit(p, spans, id) || !arrayHolds(env, dst, spans.dst)) return kBadArgument;
  jbyte* d = env->GetByteArrayElements(dst, nullptr);
  if (d == nullptr) {
    env->ExceptionClear();
    return kNoMemory;
  }
  jint status = static_cast<jint>(kel_jni_Yuv_packPlanes(reinterpret_cast<uint8_t*>(d), p.y, p.u, p.v,
                                                         id, ys, us, vs, width, height));
  // Mode 0 copies the packed bytes back into the Java array and frees the copy.
  env->ReleaseByteArrayElements(dst, d, 0);
  return status;
}

// The same checks as the array form, with spans for the NV12 layout; d is null when directBytes
// rejects dst. The result is packNv12's byte count, or 0 for other ids.
KEL_PANORAMA_METHOD(jint, nativeRenderByteBuffer)(JNIEnv* env, jclass, jobject dst, jobject y,
                                                  jobject u, jobject v, jint ys, jint us, jint vs, jint,
                                                  jint, jint, jstring format, jint width, jint height) {
  const int32_t id = formatOf(env, format);
  if (!sizesValid(width, height, ys, us, vs)) return kBadArgument;
  const kel_jni_PackSpans spans = kel_jni_Yuv_packSpans(id, ys, us, vs, width, height, 1);
  const Planes p = planesOf(env, y, u, v);
  uint8_t* d = directBytes(env, dst, spans.dst);
  if (!planesFit(p, spans, id) || d == nullptr) return kBadArgument;
  return kel_jni_Yuv_packNv12(d, p.y, p.u, p.v, id, ys, us, vs, width, height);
}

namespace {

// The layout's bytes: the semi-planar formats are converted whole, the others
// lose all but their luma.
int64_t rawBytes(int32_t id, int32_t w, int32_t h) {
  const int64_t area = static_cast<int64_t>(w) * h;
  // At 640 x 480, NV12 or NV21 needs 460800 bytes and any other id 307200.
  return (id == KEL_JNI_FORMAT_NV12 || id == KEL_JNI_FORMAT_NV21) ? area * 3 / 2 : area;
}

}  // namespace

// src is fetched only when dst was. On failure, the dst copy is dropped with JNI_ABORT. Otherwise
// src is released unchanged and dst is copied back with the result.
KEL_PANORAMA_METHOD(jint, nativeRenderByteArrayRaw)(JNIEnv* env, jclass, jbyteArray dst,
                                                    jbyteArray src, jstring format, jint width,
                                                    jint height) {
  const int32_t id = formatOf(env, format);
  if (!sizesValid(width, height, 0, 0, 0)) return kBadArgument;
  const int64_t bytes = rawBytes(id, width, height);
  if (!arrayHolds(env, dst, bytes) || !arrayHolds(env, src, bytes)) return kBadArgument;
  jbyte* d = env->GetByteArrayElements(dst, nullptr);
  jbyte* s = d ? env->GetByteArrayElements(src, nullptr) : nullptr;
  if (s == nullptr) {
    env->ExceptionClear();
    if (d != nullptr) env->ReleaseByteArrayElements(dst, d, JNI_ABORT);
    return kNoMemory;
  }
  jint n = kel_jni_Yuv_rawToNv12(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), id,
                                 width, height);
  env->ReleaseByteArrayElements(src, s, JNI_ABORT);  // read only
  env->ReleaseByteArrayElements(dst, d, 0);
  return n;
}

KEL_PANORAMA_METHOD(jint, nativeRenderByteBufferRaw)(JNIEnv* env, jclass, jobject dst, jbyteArray src,
                                                     jstring format, jint width, jint height) {
  const int32_t id = formatOf(env, format);
  if (!sizesValid(width, height, 0, 0, 0)) return kBadArgument;
  const int64_t bytes = rawBytes(id, width, height);
  uint8_t* d = directBytes(env, dst, bytes);
  // The array is checked before its elements are fetched, so no release is needed on this path.
  if (d == nullptr || !arrayHolds(env, src, bytes)) return kBadArgument;
  jbyte* s = env->GetByteArrayElements(src, nullptr);
  if (s == nullptr) {
    env->ExceptionClear();
    return kNoMemory;
  }
  jint n = kel_jni_Yuv_rawToNv12(d, reinterpret_cast<const uint8_t*>(s), id, width, height);
  env->ReleaseByteArrayElements(src, s, JNI_ABORT);  // read only
  return n;
}

// Formats that are not 4:2:0 skip the estimate, but still get 1.0 written with kUnsupported. A bad
// luma plane returns kBadArgument before the gain array is touched.
KEL_PANORAMA_METHOD(jint, nativeGetGain)(JNIEnv* env, jclass, jobject y, jobject u, jobject v,
                                         jint ys, jint us, jint vs, jint, jint, jint, jstring format,
                                         jint width, jint height, jdoubleArray gain) {
  const int32_t id = formatOf(env, format);
  if (!arrayHolds(env, gain, 1)) return kBadArgument;
  const bool yuv420 = id == KEL_JNI_FORMAT_I420 || id == KEL_JNI_FORMAT_NV12 || id == KEL_JNI_FORMAT_NV21;
  double value = 1.0;
  jint status = kUnsupported;
  if (yuv420) {
    // Only the luma plane is read.
    uint8_t* Y = width > 0 && height > 0 && ys >= width ? directBytes(env, y, kel_jni_planeSpan(height, ys, width))
                                                        : nullptr;
    if (Y == nullptr) return kBadArgument;
    KelvraVistacraft3_Image frame;
    // The frame is zeroed, so the fields left unset (other planes and strides) are 0.
    memset(&frame, 0, sizeof frame);
    frame.width = width;
    frame.height = height;
    frame.plane0 = Y;
    frame.stride0 = ys;
    (void)u;
    (void)v;
    (void)us;
    (void)vs;
    value = kel_jni_Gain_estimate(&frame);
    status = kOk;
  }
  jdouble* g = env->GetDoubleArrayElements(gain, nullptr);
  if (g == nullptr) {
    env->ExceptionClear();
    return kNoMemory;
  }
  g[0] = value;
  env->ReleaseDoubleArrayElements(gain, g, 0);
  return status;
}
