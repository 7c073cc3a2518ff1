// Debug settings from system properties, the dump folder and the XML
// parameter file.
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "engine/api/api.h"
#include "engine/api/util.h"

namespace {

// The settings are shared by every capture of the process. The three values
// read on every call are atomics; the path is copied under the lock.
kel_vc_DebugSettings g_settings;
pthread_mutex_t g_settingsLock = PTHREAD_MUTEX_INITIALIZER;

int32_t loadInt(const int32_t* field) { return __atomic_load_n(field, __ATOMIC_RELAXED); }
void storeInt(int32_t* field, int32_t value) { __atomic_store_n(field, value, __ATOMIC_RELAXED); }

const char* kPropEnable = "debug.kelvra.vistacraft3.debug_enable";
const char* kPropBypass = "debug.kelvra.vistacraft3.bypass";
const char* kPropLogLevel = "debug.kelvra.vistacraft3.log_level";
const char* kPropDrawLogo = "debug.kelvra.vistacraft3.draw_logo";
const char* kPropDumpType = "debug.kelvra.vistacraft3.dump_type";
const char* kPropDumpPath = "debug.kelvra.vistacraft3.dump_path";

// Creates a folder that does not exist yet; 0 when it exists or was made.
int32_t makeFolder(const char* path) {
  struct stat info;
  if (stat(path, &info) == 0) return 0;
  // Readable by all, writable by the owner only.
  return mkdir(path, 0755);
}

void writeElementInt(FILE* f, const char* name, int32_t value) {
  fprintf(f, "        <%-22s type=\"int\">%d</%s>\n", name, value, name);
}
void writeElementDouble(FILE* f, const char* name, double value) {
  fprintf(f, "        <%-22s type=\"double\">%f</%s>\n", name, value, name);
}
void writeElementString(FILE* f, const char* name, const char* value) {
  fprintf(f, "        <%-22s type=\"string\">%s</%s>\n", name, value, name);
}

void writeXml(FILE* f, const kel_vc_ApiHandle* h) {
  const kel_vc_ApiInitCopy& i = h->init;
  const KelvraVistacraft3_RuntimeParams& r = h->snapshot;
  fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\n");
  fprintf(f, "<!-- Kelvra Vistacraft3 capture parameters -->\n");
  fprintf(f, "<!-- run-time values as they were at start -->\n\n");
  fprintf(f, "<KelvraVistacraft31>\n");
  fprintf(f, "    <InitParams>\n");
  writeElementInt(f, "output_rotation", i.output_rotation);
  writeElementInt(f, "direction", i.direction);
  writeElementInt(f, "width", i.width);
  writeElementInt(f, "height", i.height);
  writeElementInt(f, "stride", i.stride);
  writeElementDouble(f, "goal_angle", i.goal_angle);
  writeElementDouble(f, "aovx", i.aovx);
  writeElementDouble(f, "aovy", i.aovy);
  writeElementInt(f, "input_format", i.input_format);
  writeElementInt(f, "output_format", i.output_format);
  writeElementInt(f, "preview_format", i.preview_format);
  fprintf(f, "    </InitParams>\n\n");
  fprintf(f, "    <RuntimeParams>\n");
  writeElementInt(f, "nr_strength", r.nr_strength);
  writeElementInt(f, "projection_mode", r.projection_mode);
  writeElementInt(f, "motion_detection_mode", r.motion_detection_mode);
  writeElementInt(f, "unsharp_strength", r.unsharp_strength);
  writeElementInt(f, "use_deform", r.use_deform);
  writeElementInt(f, "use_deghost", r.use_deghost);
  writeElementDouble(f, "aspect_ratio_gain", r.aspect_ratio_gain);
  writeElementDouble(f, "rotation_ratio", r.rotation_ratio);
  writeElementDouble(f, "zrotation_coeff", r.zrotation_coeff);
  writeElementDouble(f, "draw_threshold", r.draw_threshold);
  writeElementDouble(f, "shrink_ratio", r.shrink_ratio);
  writeElementDouble(f, "aov_gain", r.aov_gain);
  writeElementDouble(f, "distortion1", r.distortion_k1);
  writeElementDouble(f, "distortion2", r.distortion_k2);
  writeElementDouble(f, "distortion3", r.distortion_k3);
  writeElementDouble(f, "distortion4", r.distortion_k4);
  fprintf(f, "    </RuntimeParams>\n\n");
  fprintf(f, "    <OtherParams>\n");
  writeElementInt(f, "pre_width", h->preview.width);
  writeElementInt(f, "pre_height", h->preview.height);
  writeElementInt(f, "read_image_mode", 1);
  writeElementString(f, "out_image_str", "dump");
  fprintf(f, "    </OtherParams>\n");
  fprintf(f, "</KelvraVistacraft31>\n");
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Api_readDebugSettings(kel_vc_DebugSettings* s) {
  if (s == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(s, 0, sizeof *s);
  kel_com_Status status = kel_vc_Util_getSystemPropertyInt(kPropEnable, &s->debug_enable);
  if (s->debug_enable > 0) {
    status |= kel_vc_Util_getSystemPropertyInt(kPropBypass, &s->bypass);
    status |= kel_vc_Util_getSystemPropertyInt(kPropLogLevel, &s->log_level);
    status |= kel_vc_Util_getSystemPropertyInt(kPropDrawLogo, &s->draw_logo);
    status |= kel_vc_Util_getSystemPropertyInt(kPropDumpType, &s->dump_type);
    status |= kel_vc_Util_getSystemPropertyString(kPropDumpPath, s->dump_path);
  }
  return status;
}

void kel_vc_Api_publishDebugSettings(const kel_vc_DebugSettings* s) {
  pthread_mutex_lock(&g_settingsLock);
  storeInt(&g_settings.debug_enable, s->debug_enable);
  storeInt(&g_settings.bypass, s->bypass);
  storeInt(&g_settings.log_level, s->log_level);
  storeInt(&g_settings.draw_logo, s->draw_logo);
  storeInt(&g_settings.dump_type, s->dump_type);
  memcpy(g_settings.dump_path, s->dump_path, sizeof g_settings.dump_path);
  g_settings.dump_path[sizeof g_settings.dump_path - 1] = 0;
  pthread_mutex_unlock(&g_settingsLock);
}

void kel_vc_Api_getDebugSettings(kel_vc_DebugSettings* copy) {
  pthread_mutex_lock(&g_settingsLock);
  copy->debug_enable = loadInt(&g_settings.debug_enable);
  copy->bypass = loadInt(&g_settings.bypass);
  copy->log_level = loadInt(&g_settings.log_level);
  copy->draw_logo = loadInt(&g_settings.draw_logo);
  copy->dump_type = loadInt(&g_settings.dump_type);
  memcpy(copy->dump_path, g_settings.dump_path, sizeof copy->dump_path);
  pthread_mutex_unlock(&g_settingsLock);
}

int32_t kel_vc_Api_logLevel(void) { return loadInt(&g_settings.log_level); }
int32_t kel_vc_Api_bypass(void) { return loadInt(&g_settings.bypass); }
int32_t kel_vc_Api_dumpType(void) { return loadInt(&g_settings.dump_type); }
void kel_vc_Api_setDumpType(int32_t dumpType) { storeInt(&g_settings.dump_type, dumpType); }

void kel_vc_Api_formatDumpFolder(char* buffer, int32_t size, int64_t seconds) {
  time_t t = (time_t)seconds;
  struct tm parts;
  gmtime_r(&t, &parts);
  // The hour is moved by eight without carrying into the date.
  snprintf(buffer, (size_t)size, "%04d%02d%02d_%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
           parts.tm_mday, parts.tm_hour + 8, parts.tm_min, parts.tm_sec);
}

int32_t kel_vc_Api_formatPath(char* buffer, int32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, (size_t)size, format, args);
  va_end(args);
  return n;
}

int32_t kel_vc_Api_formatDirPath(char* buffer, int32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, (size_t)size, format, args);
  va_end(args);
  return n;
}

int32_t kel_vc_Api_makeDumpDirs(const char* dumpPath, const char* folder) {
  if (dumpPath == nullptr || folder == nullptr) return -1;
  char main[512];
  kel_vc_Api_formatDirPath(main, sizeof main, "%s/%s", dumpPath, folder);
  int32_t result = makeFolder(main);
  static const char* const kSubfolders[] = {"input", "thumbnail", "output"};
  for (const char* sub : kSubfolders) {
    char path[256];
    kel_vc_Api_formatDirPath(path, sizeof path, "/%s/%s", main, sub);
    result |= makeFolder(path);
  }
  return result;
}

kel_com_Status kel_vc_Api_dumpParams(kel_vc_ApiHandle* h) {
  if (h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (h->stateWord == KEL_VC_API_INITIALIZED) {
    kelvra_Vistacraft_State** s = &h->state;
    KelvraVistacraft3_RuntimeParams& r = h->snapshot;
    kel_com_Status status = kelvra_Vistacraft_getAovGain(s, &r.aov_gain);
    status |= kelvra_Vistacraft_getAspectRatioGain(s, &r.aspect_ratio_gain);
    status |= kelvra_Vistacraft_getDrawThreshold(s, &r.draw_threshold);
    status |= kelvra_Vistacraft_getMotionDetectionMode(s, &r.motion_detection_mode);
    status |= kelvra_Vistacraft_getNrStrength(s, &r.nr_strength);
    status |= kelvra_Vistacraft_getProjectionMode(s, &r.projection_mode);
    status |= kelvra_Vistacraft_getRotationRatio(s, &r.rotation_ratio);
    status |= kelvra_Vistacraft_getShrinkRatio(s, &r.shrink_ratio);
    status |= kelvra_Vistacraft_getUnsharpStrength(s, &r.unsharp_strength);
    status |= kelvra_Vistacraft_getZRotationCoeff(s, &r.zrotation_coeff);
    status |= kelvra_Vistacraft_getUseDeform(s, &r.use_deform);
    status |= kelvra_Vistacraft_getUseDeghost(s, &r.use_deghost);
    status |= kelvra_Vistacraft_getDistortion(s, &r.distortion_k1, &r.distortion_k2, &r.distortion_k3,
                                              &r.distortion_k4);
    status |= kelvra_Vistacraft_getReverseThresholds(s, &r.reverse_warning, &r.reverse_error);
    status |= kelvra_Vistacraft_getTooFarThresholds(s, &r.too_far_warning, &r.too_far_error);
    status |= kelvra_Vistacraft_getFastThreshold(s, &r.fast_warning);
    return status;
  }
  if (kel_vc_Api_dumpType() > 0 && h->xmlFile != nullptr) {
    writeXml(h->xmlFile, h);
    fclose(h->xmlFile);
    h->xmlFile = nullptr;
  }
  return KEL_COM_OK;
}

const char* kel_vc_Api_getInternalVersion(void) { return "Kelvra Internal Vistacraft3 Ver.1.0.1 2022-06-10"; }

}  // extern "C"
