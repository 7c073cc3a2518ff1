// The interface wrapper layer between the exported functions and the engine's
// internal API: the capture handle and its state word, logging under the
// engine's tag, the debug settings and the debug dumps.
#ifndef KEL_ENGINE_API_API_H
#define KEL_ENGINE_API_API_H

#include <stdint.h>
#include <stdio.h>

#include "common/base/status.h"
#include "engine/api/kelvra_vistacraft3.h"
#include "engine/api/vistacraft.h"

#ifdef __cplusplus
extern "C" {
#endif

// State word of a capture handle; bits are only ever added.
enum kel_vc_ApiState {
  KEL_VC_API_INITIALIZED = 1,
  KEL_VC_API_STARTED = 2,
  KEL_VC_API_ATTACHED = 4,
  KEL_VC_API_ENDED = 8
};

// Dump bits of the dump type.
enum {
  KEL_VC_DUMP_INPUT = 1,
  KEL_VC_DUMP_PREVIEW = 2,
  KEL_VC_DUMP_OUTPUT = 4,
  KEL_VC_DUMP_ALL = 8
};

// The process-wide debug settings, re-read by every init.
typedef struct kel_vc_DebugSettings {
  int32_t debug_enable;
  int32_t bypass;
  int32_t log_level;
  int32_t draw_logo;
  int32_t dump_type;
  char dump_path[512];
} kel_vc_DebugSettings;

// The caller's init record as the handle keeps it.
typedef struct kel_vc_ApiInitCopy {
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t input_format;  // public numbers
  int32_t output_format;
  int32_t preview_format;
  int32_t direction;
  double aovx;
  double aovy;
  int32_t output_rotation;
  double goal_angle;  // as the caller gave it
  int64_t reserved;
} kel_vc_ApiInitCopy;

#define KEL_VC_DUMP_FOLDER_SIZE 72
#define KEL_VC_DUMP_PATH_SIZE 512

typedef struct kel_vc_ApiHandle {
  void* workBuffer;
  int32_t workBufferSize;
  kel_vc_ApiInitCopy init;
  KelvraVistacraft3_RuntimeParams snapshot;  // taken at start, for the XML dump
  kelvra_Vistacraft_State* state;
  int32_t drawLogo;
  int32_t frameCounter;
  FILE* xmlFile;
  FILE* gyroFile;
  uint32_t stateWord;
  KelvraVistacraft3_Image preview;
  KelvraVistacraft3_Image output;
  char dumpFolder[KEL_VC_DUMP_FOLDER_SIZE];
  // The dump path as this capture's init read it, so that a later init of
  // another capture cannot move this one's files.
  char dumpPath[KEL_VC_DUMP_PATH_SIZE];
} kel_vc_ApiHandle;

// Wrapper functions, one per export.
kel_com_Status kel_vc_Api_init(kel_vc_ApiHandle** handle, const KelvraVistacraft3_InitParams* params);
kel_com_Status kel_vc_Api_uninit(kel_vc_ApiHandle** handle);
kel_com_Status kel_vc_Api_start(kel_vc_ApiHandle** handle);
kel_com_Status kel_vc_Api_attach(kel_vc_ApiHandle** handle, const KelvraVistacraft3_Image* frame,
                                 KelvraVistacraft3_AttachResult* result);
kel_com_Status kel_vc_Api_end(kel_vc_ApiHandle** handle, int32_t clip[4], int32_t mode, int32_t* endStatus);
// End's logo step: the logo in the clip rectangle {x0, y0, x1, y1} of the
// output copy, by the output's public format.
kel_com_Status kel_vc_Api_drawLogoInClip(const kel_vc_ApiHandle* h, const int32_t clip[4]);
kel_com_Status kel_vc_Api_setParams(kel_vc_ApiHandle** handle, const KelvraVistacraft3_RuntimeParams* params);
kel_com_Status kel_vc_Api_getParams(kel_vc_ApiHandle** handle, KelvraVistacraft3_RuntimeParams* params);
kel_com_Status kel_vc_Api_getRecommendedOutputSize(kel_vc_ApiHandle** handle, int32_t* width, int32_t* height);
kel_com_Status kel_vc_Api_setOutputImageAndPreviewImage(kel_vc_ApiHandle** handle,
                                                        const KelvraVistacraft3_Image* output,
                                                        const KelvraVistacraft3_Image* preview);
kel_com_Status kel_vc_Api_setInitialRotationByGravity(kel_vc_ApiHandle** handle, double x, double y, double z);
kel_com_Status kel_vc_Api_setRotationVector(kel_vc_ApiHandle** handle, const KelvraVistacraft3_RotationVector* vector);
kel_com_Status kel_vc_Api_setGyroscopeData(kel_vc_ApiHandle** handle, const KelvraVistacraft3_GyroSample* samples,
                                           int32_t count);
kel_com_Status kel_vc_Api_getGoalAngle(double* goal, const KelvraVistacraft3_InitParams* params, double ratio);
kel_com_Status kel_vc_Api_setOutputAngleHw(kel_vc_ApiHandle** handle, double angle);
kel_com_Status kel_vc_Api_getGalleryData(kel_vc_ApiHandle** handle, uint8_t* buffer, int32_t* length,
                                         const int32_t clip[4], const char* firstDate, const char* lastDate,
                                         KelvraVistacraft3_GalleryInfo* info);

// Debug settings and dumps.
kel_com_Status kel_vc_Api_readDebugSettings(kel_vc_DebugSettings* settings);
// The process-wide settings: a copy, and the three values the wrapper reads
// on every call.
void kel_vc_Api_getDebugSettings(kel_vc_DebugSettings* copy);
int32_t kel_vc_Api_logLevel(void);
// Makes the settings the process-wide ones (every init does).
void kel_vc_Api_publishDebugSettings(const kel_vc_DebugSettings* settings);
// Switches dumping off or on for the whole process.
void kel_vc_Api_setDumpType(int32_t dumpType);
int32_t kel_vc_Api_bypass(void);
int32_t kel_vc_Api_dumpType(void);
// Forms the dump folder name of the given time (seconds since the epoch).
void kel_vc_Api_formatDumpFolder(char* buffer, int32_t size, int64_t seconds);
// Creates the dump folder and its input, thumbnail and output subfolders;
// -1 for a null path, else the OR of the failed creations' results.
int32_t kel_vc_Api_makeDumpDirs(const char* dumpPath, const char* folder);
int32_t kel_vc_Api_formatPath(char* buffer, int32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t kel_vc_Api_formatDirPath(char* buffer, int32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
kel_com_Status kel_vc_Api_dumpParams(kel_vc_ApiHandle* handle);
const char* kel_vc_Api_getInternalVersion(void);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_API_H
