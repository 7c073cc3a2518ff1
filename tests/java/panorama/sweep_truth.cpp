// The native side of SweepTruth: the synthetic yaw sweep of the engine's
// end-to-end test at a camera size the caller picks, the same capture driven
// through the engine's C exports (the library the binding is linked to,
// loaded once in this process), the binding's gallery data through the
// engine handle its object holds, the figures against the world, and the
// allocation count of the preloaded counting allocator.
#include <dlfcn.h>
#include <jni.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "bindings/panorama/panorama_jni.h"
#include "com_kelvrainc_test_SweepTruth.h"
#include "engine/api/kelvra_vistacraft3.h"
#include "tests/support/equirect_sweep.h"

namespace {

using kel_sweep::Camera;

Camera cameraOf(jint w, jint h, jdouble aovx) {
  Camera c;
  c.w = w;
  c.h = h;
  c.aovx = aovx;
  return c;
}

// The remap tables of a camera are built once.
const kel_sweep::Frames& framesOf(const Camera& c) {
  static std::mutex lock;
  static std::map<std::tuple<int, int, double>, std::unique_ptr<kel_sweep::Frames>> cache;
  std::lock_guard<std::mutex> hold(lock);
  auto& slot = cache[std::make_tuple(c.w, c.h, c.aovx)];
  if (!slot) slot.reset(new kel_sweep::Frames(c));
  return *slot;
}

jbyteArray toJava(JNIEnv* env, const void* data, size_t n) {
  jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
  if (a != nullptr && n > 0) env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), static_cast<const jbyte*>(data));
  return a;
}

void setInt(JNIEnv* env, jobject o, const char* name, jint v) {
  jclass c = env->GetObjectClass(o);
  env->SetIntField(o, env->GetFieldID(c, name, "I"), v);
  env->DeleteLocalRef(c);
}

void setBytes(JNIEnv* env, jobject o, const char* name, const void* data, size_t n) {
  jclass c = env->GetObjectClass(o);
  jbyteArray a = toJava(env, data, n);
  env->SetObjectField(o, env->GetFieldID(c, name, "[B"), a);
  env->DeleteLocalRef(a);
  env->DeleteLocalRef(c);
}

void setInts(JNIEnv* env, jobject o, const char* name, const int32_t* v, int n) {
  jclass c = env->GetObjectClass(o);
  jintArray a = static_cast<jintArray>(env->GetObjectField(o, env->GetFieldID(c, name, "[I")));
  env->SetIntArrayRegion(a, 0, n, reinterpret_cast<const jint*>(v));
  env->DeleteLocalRef(a);
  env->DeleteLocalRef(c);
}

// The gallery data of an ended capture with the dates both paths give.
void gallery(JNIEnv* env, KelvraVistacraft3_Handle* h, const int32_t clip[4], jobject into) {
  std::vector<uint8_t> app1(4096);
  int32_t length = static_cast<int32_t>(app1.size());
  KelvraVistacraft3_GalleryInfo info;
  memset(&info, 0, sizeof info);
  const KelvraVistacraft3_Status s = KelvraVistacraft3_getGalleryData(
      h, app1.data(), &length, clip, "2026:12:14 10:00:00", "2026:12:14 10:00:09", &info);
  setInt(env, into, "galleryStatus", static_cast<jint>(s));
  setBytes(env, into, "gallery", app1.data(), s == 0 ? static_cast<size_t>(length) : 0);
  const int32_t fields[6] = {info.full_width,    info.full_height,   info.cropped_left,
                             info.cropped_top,   info.cropped_width, info.cropped_height};
  setInts(env, into, "galleryInfo", fields, 6);
}

int watchedRanges(uintptr_t* ranges, int max) {
  struct Found {
    uintptr_t* ranges;
    int max, n;
  } found = {ranges, max, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Found* f = static_cast<Found*>(data);
        const char* name = info->dlpi_name ? info->dlpi_name : "";
        const char* base = strrchr(name, '/');
        base = base ? base + 1 : name;
        if (strcmp(base, "libkelvra_vistacraft3.so") != 0 && strcmp(base, "libkelvra_vistacraft3_jni.so") != 0) {
          return 0;
        }
        for (int i = 0; i < info->dlpi_phnum && f->n < f->max; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          f->ranges[2 * f->n] = info->dlpi_addr + ph.p_vaddr;
          f->ranges[2 * f->n + 1] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
          ++f->n;
        }
        return 0;
      },
      &found);
  return found.n;
}

using WatchBegin = int (*)(const uintptr_t*, int);
using WatchEnd = int (*)(long*, long*);

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_kelvrainc_test_SweepTruth_frame(JNIEnv* env, jclass, jint w, jint h,
                                                                      jdouble aovx, jdouble yaw) {
  const std::vector<uint8_t> f = framesOf(cameraOf(w, h, aovx)).at(yaw);
  return toJava(env, f.data(), f.size());
}

JNIEXPORT jdouble JNICALL Java_com_kelvrainc_test_SweepTruth_aovy(JNIEnv*, jclass, jint w, jint h, jdouble aovx) {
  return kel_sweep::aovy(cameraOf(w, h, aovx));
}

JNIEXPORT jint JNICALL Java_com_kelvrainc_test_SweepTruth_direct(JNIEnv* env, jclass, jint w, jint h, jdouble aovx,
                                                                 jdouble sweep, jdouble step, jdouble goal, jint pw,
                                                                 jint ph, jobject into) {
  const Camera cam = cameraOf(w, h, aovx);
  const kel_sweep::Frames& frames = framesOf(cam);
  KelvraVistacraft3_Status first = 0;
  auto note = [&first](KelvraVistacraft3_Status s) {
    if (first == 0) first = s;
  };
  // The records the binding builds from its parameter object.
  KelvraVistacraft3_InitParams p;
  memset(&p, 0, sizeof p);
  p.width = p.stride = w;
  p.height = h;
  p.input_format = p.output_format = KEL_JNI_FORMAT_NV12;
  p.preview_format = KEL_JNI_FORMAT_RGBA8888;
  p.aovx = aovx;
  p.aovy = kel_sweep::aovy(cam);
  p.goal_angle = goal;
  p.direction = 6;
  KelvraVistacraft3_Handle handle = nullptr;
  note(KelvraVistacraft3_init(&handle, &p));
  note(KelvraVistacraft3_start(&handle));
  int32_t W = 0, H = 0;
  note(KelvraVistacraft3_getRecommendedOutputSize(&handle, &W, &H));
  std::vector<uint8_t> output(static_cast<size_t>(W) * H * 3 / 2, 0);
  std::vector<uint8_t> preview(static_cast<size_t>(pw) * ph * 4, 0);
  KelvraVistacraft3_Image out = {W, H, output.data(), output.data() + static_cast<size_t>(W) * H, nullptr, W, W, 0};
  KelvraVistacraft3_Image pv = {pw, ph, preview.data(), nullptr, nullptr, pw * 4, 0, 0};
  note(KelvraVistacraft3_setOutputImageAndPreviewImage(&handle, &out, &pv));
  const double dt = 1.0 / 30;
  int64_t t = 0;
  for (double yaw = 0; yaw <= sweep + 1e-9; yaw += step) {
    // The camera turns about its y axis, read by the gyroscope's x axis.
    KelvraVistacraft3_GyroSample g = {t, step * M_PI / 180 / dt, 0, 0};
    note(KelvraVistacraft3_setGyroscopeData(&handle, &g, 1));
    t += static_cast<int64_t>(dt * 1e9);
    std::vector<uint8_t> f = frames.at(yaw);
    KelvraVistacraft3_Image fi = {w, h, f.data(), f.data() + static_cast<size_t>(w) * h, nullptr, w, w, 0};
    KelvraVistacraft3_AttachResult r;
    note(KelvraVistacraft3_attach(&handle, &fi, &r));
  }
  int32_t clip[4] = {0, 0, 0, 0}, endStatus = -1;
  const KelvraVistacraft3_Status ended = KelvraVistacraft3_end(&handle, clip, 0, &endStatus);
  note(ended);
  gallery(env, &handle, clip, into);
  note(KelvraVistacraft3_uninit(&handle));
  setInt(env, into, "status", static_cast<jint>(ended));
  setInt(env, into, "endStatus", endStatus);
  setInt(env, into, "width", W);
  setInt(env, into, "height", H);
  setInts(env, into, "clip", clip, 4);
  setBytes(env, into, "output", output.data(), output.size());
  setBytes(env, into, "preview", preview.data(), preview.size());
  return static_cast<jint>(first);
}

JNIEXPORT void JNICALL Java_com_kelvrainc_test_SweepTruth_galleryData(JNIEnv* env, jclass, jlong object,
                                                                      jintArray clip, jobject into) {
  // The engine handle is the native object's first slot.
  kel_jni_PanoramaObject* o = reinterpret_cast<kel_jni_PanoramaObject*>(static_cast<intptr_t>(object));
  int32_t c[4];
  env->GetIntArrayRegion(clip, 0, 4, reinterpret_cast<jint*>(c));
  gallery(env, &o->engine, c, into);
}

JNIEXPORT jdoubleArray JNICALL Java_com_kelvrainc_test_SweepTruth_figures(JNIEnv* env, jclass, jbyteArray output,
                                                                          jint W, jint H, jintArray clip,
                                                                          jboolean turn, jint w, jint h,
                                                                          jdouble aovx) {
  std::vector<uint8_t> luma(static_cast<size_t>(W) * H);
  env->GetByteArrayRegion(output, 0, W * H, reinterpret_cast<jbyte*>(luma.data()));
  int32_t c[4];
  env->GetIntArrayRegion(clip, 0, 4, reinterpret_cast<jint*>(c));
  jdouble values[4] = {0, 0, 0, 0};
  const cv::Rect r(c[0], c[1], c[2] - c[0], c[3] - c[1]);
  if (r.width > 96 && r.height > 0 && (cv::Rect(0, 0, W, H) & r) == r) {
    const kel_sweep::WorldFigures f = kel_sweep::worldFigures(cv::Mat(H, W, CV_8U, luma.data()), r, turn,
                                                              kel_sweep::canvasScale(cameraOf(w, h, aovx)));
    values[0] = f.inside;
    values[1] = f.across;
    values[2] = f.widthError;
    values[3] = f.reachGoal() ? 1 : 0;
  }
  jdoubleArray a = env->NewDoubleArray(4);
  if (a != nullptr) env->SetDoubleArrayRegion(a, 0, 4, values);
  return a;
}

JNIEXPORT jboolean JNICALL Java_com_kelvrainc_test_SweepTruth_watchAllocations(JNIEnv*, jclass) {
  WatchBegin begin = reinterpret_cast<WatchBegin>(dlsym(RTLD_DEFAULT, "kel_allocWatch_begin"));
  if (begin == nullptr) return JNI_FALSE;
  uintptr_t ranges[32];
  const int n = watchedRanges(ranges, 16);
  return n >= 2 && begin(ranges, n) == 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlongArray JNICALL Java_com_kelvrainc_test_SweepTruth_allocationsSinceWatch(JNIEnv* env, jclass) {
  WatchEnd end = reinterpret_cast<WatchEnd>(dlsym(RTLD_DEFAULT, "kel_allocWatch_end"));
  jlong values[2] = {-1, -1};
  long live = 0, made = 0;
  if (end != nullptr && end(&live, &made) == 0) {
    values[0] = live;
    values[1] = made;
  }
  jlongArray a = env->NewLongArray(2);
  if (a != nullptr) env->SetLongArrayRegion(a, 0, 2, values);
  return a;
}

}  // extern "C"
