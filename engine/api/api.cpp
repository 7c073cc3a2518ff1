// The wrapper layer: one function per export, the capture handle and its state
// word, logging under the engine's tag and the debug dumps.
#include "engine/api/api.h"

#include <string.h>
#include <sys/time.h>

#include "common/base/mem.h"
#include "engine/api/log.h"
#include "engine/api/util.h"

// Errors at priority 6 from level 1, progress at priority 3 from level 2.
#define KEL_VC_LOGE(...)                                                                \
  do {                                                                                  \
    if (kel_vc_Api_logLevel() >= 1) kel_vc_Log_print(KEL_VC_LOG_ERROR, __VA_ARGS__);    \
  } while (0)
// Both macros read the process-wide level at each call, so the settings published by a later init
// also change what earlier handles log.
#define KEL_VC_LOGD(...)                                                                \
  do {                                                                                  \
    if (kel_vc_Api_logLevel() >= 2) kel_vc_Log_print(KEL_VC_LOG_DEBUG, __VA_ARGS__);    \
  } while (0)

namespace {

// A null handle variable and a null stored handle both give null, which every export turns into
// KEL_COM_ERROR_BAD_ARGUMENT.
kel_vc_ApiHandle* handleOf(kel_vc_ApiHandle** variable) { return variable == nullptr ? nullptr : *variable; }

// True when the given bit or the ALL bit is set in the process-wide dump type; for example, type 5
// enables the input and output dumps but not the preview, while type 8 enables all three.
bool dumpWanted(int32_t bit) {
  int32_t type = kel_vc_Api_dumpType();
  return (type & bit) != 0 || (type & KEL_VC_DUMP_ALL) != 0;
}

// Prints only when the log level is exactly 2, and prints the handle's copy, so goal angle shows
// the caller's value rather than the scaled value given to the engine.
void logInitParams(const kel_vc_ApiInitCopy& i) {
  if (kel_vc_Api_logLevel() != 2) return;
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "KelvraVistacraft3 Init Params:");
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "input format             : %d", i.input_format);
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "output format            : %d", i.output_format);
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "preview format           : %d", i.preview_format);
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "input image size         : %d x %d", i.width, i.height);
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "aovx                     : %lf", i.aovx);
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "aovy                     : %lf", i.aovy);
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "direction                : %d", i.direction);
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "goal angle               : %lf", i.goal_angle);
  kel_vc_Log_print(KEL_VC_LOG_DEBUG, "output rotation          : %d", i.output_rotation);
}

// Prints the runtime snapshot that the handle holds for the XML dump, once start has succeeded.
void logStartParams(const KelvraVistacraft3_RuntimeParams& r) {
  KEL_VC_LOGD("KelvraVistacraft3 Params:");
  KEL_VC_LOGD("aove_gain                : %lf", r.aov_gain);
  KEL_VC_LOGD("aspect_ratio_gain        : %lf", r.aspect_ratio_gain);
  KEL_VC_LOGD("draw_threshold           : %lf", r.draw_threshold);
  KEL_VC_LOGD("motion_detection_mode    : %d", r.motion_detection_mode);
  KEL_VC_LOGD("nr_strength              : %d", r.nr_strength);
  KEL_VC_LOGD("projection_mode          : %d", r.projection_mode);
  KEL_VC_LOGD("rotation_ratio           : %lf", r.rotation_ratio);
  KEL_VC_LOGD("shrink_ratio             : %lf", r.shrink_ratio);
  KEL_VC_LOGD("unsharp_strength         : %d", r.unsharp_strength);
  KEL_VC_LOGD("zrotation_coeff          : %lf", r.zrotation_coeff);
  KEL_VC_LOGD("use_deform               : %d", r.use_deform);
  KEL_VC_LOGD("use_deghost              : %d", r.use_deghost);
  KEL_VC_LOGD("distortion param : %lf %lf %lf %lf", r.distortion_k1, r.distortion_k2, r.distortion_k3,
              r.distortion_k4);
}

// Frees the work buffer, when one was allocated, and then the handle. It does not close the dump
// files, so uninit closes them first; init's failure paths run before any file is opened.
void releaseHandle(kel_vc_ApiHandle* h) {
  if (h->workBuffer != nullptr) kel_com_Mem_free(nullptr, h->workBuffer);
  kel_com_Mem_free(nullptr, h);
}

// Opens the XML and gyroscope dump files of a new capture.
void openDumpFiles(kel_vc_ApiHandle* h) {
  // If the folders cannot be made, neither file is opened and the dump type stays as it was. Both
  // FILE pointers stay null from the handle's memset, which the gyro dump and uninit test before
  // using them.
  if (kel_vc_Api_makeDumpDirs(h->dumpPath, h->dumpFolder) != 0) {
    KEL_VC_LOGE("Failed to create dump path");
  } else {
    char path[1024];
    kel_vc_Api_formatPath(path, sizeof path, "%s/%s/kelvravistacraft3.xml", h->dumpPath, h->dumpFolder);
    h->xmlFile = fopen(path, "w");
    if (h->xmlFile == nullptr) {
      KEL_VC_LOGE("Failed to create xml file");
      // This turns dumping off for the whole process, not only for this capture, so other handles
      // stop dumping too.
      kel_vc_Api_setDumpType(0);
    }
    kel_vc_Api_formatPath(path, sizeof path, "%s/%s/gyro_info.txt", h->dumpPath, h->dumpFolder);
    h->gyroFile = fopen(path, "w");
    if (h->gyroFile == nullptr) {
      KEL_VC_LOGE("Failed to create gyro file");
      kel_vc_Api_setDumpType(0);
    }
  }
  KEL_VC_LOGD("Dump type : %d", kel_vc_Api_dumpType());
  KEL_VC_LOGD("Dump path : %s", h->dumpPath);
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_Api_init(kel_vc_ApiHandle** handle, const KelvraVistacraft3_InitParams* params) {
  // Each argument is checked before anything is allocated or published, so a rejected call changes
  // no state. The input format must be in 1..89.
  if (handle == nullptr || params == nullptr || params->width < 1 || params->height < 1 ||
      params->input_format < 1 || params->input_format > 89) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // Zeroed first so that engine fields this wrapper does not set reach the engine as zero.
  kelvra_Vistacraft_InitParams engine;
  memset(&engine, 0, sizeof engine);
  engine.input_format = kel_vc_Util_formatName(params->input_format);
  engine.output_format = kel_vc_Util_formatName(params->output_format);
  engine.preview_format = kel_vc_Util_formatName(params->preview_format);
  engine.direction = params->direction;
  engine.width = params->width;
  engine.height = params->height;
  engine.aovx = params->aovx;
  engine.aovy = params->aovy;
  engine.output_rotation = params->output_rotation;
  engine.goal_angle = params->goal_angle;

  kel_vc_DebugSettings settings;
  kel_com_Status status = kel_vc_Api_readDebugSettings(&settings);
  if (status != KEL_COM_OK) {
    // Nothing of the new settings is published: log at the level of the last.
    KEL_VC_LOGE("KelvraVistacraft3 internal get debug info error, ret = %x", status);
    KEL_VC_LOGE("Failed to kelvra vistacraft3 init, ret = %x", status);
    return status;
  }
  // With bypass on, dumping is forced off before the settings become process-wide, so a bypassed
  // capture never writes dumps.
  if (settings.bypass > 0) settings.dump_type = 0;
  kel_vc_Api_publishDebugSettings(&settings);
  // Sent through the error macro, so the version appears from log level 1 upward.
  KEL_VC_LOGE("KelvraVistacraft3 Internal SDK Version : %s", kel_vc_Api_getInternalVersion());

  kel_vc_ApiHandle* h = (kel_vc_ApiHandle*)kel_com_Mem_malloc(nullptr, sizeof(kel_vc_ApiHandle));
  if (h == nullptr) {
    KEL_VC_LOGD("Failed to malloc internal vistacraft3 obj");
    KEL_VC_LOGE("Failed to kelvra vistacraft3 init, ret = %x", KEL_COM_ERROR_NO_MEMORY);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  // Zeroed, so that the dumps never read an image record the caller never set.
  memset(h, 0, sizeof *h);
  h->drawLogo = 0;
  KEL_VC_LOGD("Draw Logo : %s", "false");
  // Both buffers are 512 bytes. Forcing the last byte to zero keeps the copy terminated even when
  // the settings path fills the whole buffer.
  memcpy(h->dumpPath, settings.dump_path, sizeof h->dumpPath);
  h->dumpPath[sizeof h->dumpPath - 1] = 0;

  struct timeval now;
  gettimeofday(&now, nullptr);
  // The folder name comes from the current time in whole seconds, so each capture gets its own
  // dump folder name.
  kel_vc_Api_formatDumpFolder(h->dumpFolder, sizeof h->dumpFolder, (int64_t)now.tv_sec);
  h->init.width = params->width;
  h->init.height = params->height;
  h->init.stride = params->stride;
  h->init.input_format = params->input_format;
  h->init.output_format = params->output_format;
  h->init.preview_format = params->preview_format;
  h->init.direction = params->direction;
  h->init.aovx = params->aovx;
  h->init.aovy = params->aovy;
  h->init.output_rotation = params->output_rotation;
  h->init.goal_angle = params->goal_angle;
  h->init.reserved = 0;

  // The engine states its work-buffer size. The wrapper allocates that buffer and hands it to the
  // engine, and releaseHandle frees it.
  h->workBufferSize = kelvra_Vistacraft_getBufferSize();
  h->workBuffer = kel_com_Mem_malloc(nullptr, (size_t)h->workBufferSize);
  if (h->workBuffer == nullptr) {
    KEL_VC_LOGE("KelvraVistacraft3 internal buffer malloc error, ret = %x", 0);
    KEL_VC_LOGE("Failed to kelvra vistacraft3 init, ret = %x", KEL_COM_ERROR_NO_MEMORY);
    releaseHandle(h);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  logInitParams(h->init);

  // The engine receives 1.6 times the caller's goal angle; for example, 100 becomes 160. The
  // handle's copy and the init log keep the unscaled 100.
  engine.goal_angle = params->goal_angle * 1.6;
  status = kelvra_Vistacraft_initialize(&h->state, h->workBuffer, h->workBufferSize, &engine);
  if (status != KEL_COM_OK) {
    KEL_VC_LOGE("Failed to kelvra vistacraft3 init, ret = %x", status);
    releaseHandle(h);
    return status;
  }
  // The state bit is set and *handle is written only after the engine has initialized, so on any
  // failure the caller's handle variable is left untouched.
  h->stateWord = KEL_VC_API_INITIALIZED;
  *handle = h;
  KEL_VC_LOGD("KelvraVistacraft3 init success.");
  // Dump files are opened only after the handle has been returned. A failure here is logged and
  // only disables dumping; it does not fail init.
  if (kel_vc_Api_dumpType() > 0) openDumpFiles(h);
  return status;
}

kel_com_Status kel_vc_Api_uninit(kel_vc_ApiHandle** handle) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Either bit is accepted. Because bits are only ever added, any handle that init returned passes
  // this check.
  if ((h->stateWord & (KEL_VC_API_INITIALIZED | KEL_VC_API_ENDED)) == 0) return KEL_COM_ERROR_BAD_STATE;
  // The files are closed and the handle freed even when finalize fails, and that failure is what
  // gets returned. Nulling *handle makes a second uninit return KEL_COM_ERROR_BAD_ARGUMENT instead
  // of freeing the handle again.
  kel_com_Status status = kelvra_Vistacraft_finalize(&h->state);
  if (status != KEL_COM_OK) {
    KEL_VC_LOGE("Failed to kelvra vistacraft3 finalize, ret = %x", status);
  } else {
    KEL_VC_LOGD("KelvraVistacraft3 uninit success.");
  }
  if (h->xmlFile != nullptr) fclose(h->xmlFile);
  if (h->gyroFile != nullptr) fclose(h->gyroFile);
  releaseHandle(h);
  *handle = nullptr;
  return status;
}

kel_com_Status kel_vc_Api_start(kel_vc_ApiHandle** handle) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((h->stateWord & KEL_VC_API_INITIALIZED) == 0) return KEL_COM_ERROR_BAD_STATE;
  kel_com_Status status = kelvra_Vistacraft_start(&h->state);
  if (status != KEL_COM_OK) {
    KEL_VC_LOGE("Faile to kelvra vistacraft3 start, ret = %x", status);
    return status;
  }
  // A failed parameter dump is only logged. STARTED is still set, but the dump's status becomes
  // the return value.
  status = kel_vc_Api_dumpParams(h);
  if (status != KEL_COM_OK) KEL_VC_LOGE("Faile to save debug info, ret = %x", status);
  h->stateWord |= KEL_VC_API_STARTED;
  KEL_VC_LOGD("KelvraVistacraft3 start success.");
  logStartParams(h->snapshot);
  return status;
}

kel_com_Status kel_vc_Api_attach(kel_vc_ApiHandle** handle, const KelvraVistacraft3_Image* frame,
                                 KelvraVistacraft3_AttachResult* result) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr || result == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // In bypass the frame is neither checked nor passed to the engine, and no state bit is required.
  // The result reports the init direction with zero position and guidance, and ATTACHED is set.
  if (kel_vc_Api_bypass() > 0) {
    result->direction = h->init.direction;
    result->direction_code = 0;
    result->position_x = 0;
    result->position_y = 0;
    result->guidance = 0;
    h->stateWord |= KEL_VC_API_ATTACHED;
    return KEL_COM_OK;
  }
  // An attach is valid after start or after an earlier attach.
  if ((h->stateWord & (KEL_VC_API_STARTED | KEL_VC_API_ATTACHED)) == 0) return KEL_COM_ERROR_BAD_STATE;
  if (frame == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The input dump is written before the engine sees the frame and is named by the frame counter
  // padded to five digits, for example input_1920x1080_00003.yuv.
  if (dumpWanted(KEL_VC_DUMP_INPUT)) {
    char path[1024];
    kel_vc_Api_formatPath(path, sizeof path, "%s/%s/input/input_%dx%d_%05d.yuv", h->dumpPath, h->dumpFolder,
                          frame->width, frame->height, h->frameCounter);
    kel_vc_Util_writeFrameFile(frame, path, h->init.input_format);
  }
  int32_t guidance = 0;
  kel_com_Status status = kelvra_Vistacraft_attach(&h->state, frame, &guidance);
  // An engine failure returns before the counter is advanced, so the next frame's dumps reuse the
  // same number and overwrite these files.
  if (status != KEL_COM_OK) return status;
  result->guidance = guidance;
  h->stateWord |= KEL_VC_API_ATTACHED;

  double x = 0, y = 0;
  int32_t direction = 0, code = 0;
  // The four statuses are OR-ed and the result fields are filled even if one call fails, so the
  // return value only shows that something went wrong.
  status = kelvra_Vistacraft_getCurrentPosition(&h->state, &x, &y);
  status |= kelvra_Vistacraft_updatePreviewImage(&h->state);
  status |= kelvra_Vistacraft_getDirection(&h->state, &direction);
  status |= kelvra_Vistacraft_getDirectionCode(&h->state, &code);
  result->position_x = x;
  result->position_y = y;
  result->direction = direction;
  result->direction_code = code;

  if (dumpWanted(KEL_VC_DUMP_PREVIEW)) {
    char path[1024];
    kel_vc_Api_formatPath(path, sizeof path, "%s/%s/thumbnail/preview_%dx%d_%05d.yuv", h->dumpPath,
                          h->dumpFolder, h->preview.width, h->preview.height, h->frameCounter);
    if (h->init.preview_format == 11) {
      // RGBA previews are written as their bare pixels.
      FILE* file = fopen(path, "wb+");
      if (file != nullptr) {
        // Four bytes per pixel; a 640x480 preview is 1,228,800 bytes. If the plane is null or a
        // size is not positive, the file is still created but left empty.
        size_t bytes = (size_t)h->preview.width * (size_t)h->preview.height * 4;
        if (h->preview.plane0 != nullptr && h->preview.width > 0 && h->preview.height > 0) {
          fwrite(h->preview.plane0, 1, bytes, file);
        }
        fclose(file);
      }
    } else {
      kel_vc_Util_writeFrameFile(&h->preview, path, h->init.preview_format);
    }
  }
  // Counts only frames the engine accepted. The gyro dump and gyro log tag their samples with this
  // value.
  h->frameCounter++;
  return status;
}

// The clip rectangle of the output as planes (chroma rows halved), with the
// output's own strides so that padded rows are stepped over as they lie.
kel_com_Status kel_vc_Api_drawLogoInClip(const kel_vc_ApiHandle* h, const int32_t clip[4]) {
  const KelvraVistacraft3_Image& o = h->output;
  KelvraVistacraft3_Image r;
  memset(&r, 0, sizeof r);
  // The clip is {x0, y0, x1, y1} with x1 and y1 exclusive, so {100, 50, 740, 530} gives a 640x480
  // region.
  r.width = clip[2] - clip[0];
  r.height = clip[3] - clip[1];
  // The row offset is computed in 64 bits so that y0 times the stride cannot overflow 32-bit
  // arithmetic on large outputs.
  if (o.plane0 != nullptr) r.plane0 = static_cast<uint8_t*>(o.plane0) + (int64_t)clip[1] * o.stride0 + clip[0];
  // Only the row is halved, not the column. For y0 = 51 and x0 = 100 the chroma start is 25 *
  // stride1 + 100. Plane 2 stays null from the memset.
  if (o.plane1 != nullptr) r.plane1 = static_cast<uint8_t*>(o.plane1) + (int64_t)(clip[1] / 2) * o.stride1 + clip[0];
  r.stride0 = o.stride0;
  r.stride1 = o.stride1;
  return kel_vc_Util_drawLogo(&r, h->init.output_format);
}

kel_com_Status kel_vc_Api_end(kel_vc_ApiHandle** handle, int32_t clip[4], int32_t mode, int32_t* endStatus) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr || clip == nullptr || endStatus == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A second end would stop and destroy the already destroyed core and finish
  // the output twice.
  if ((h->stateWord & KEL_VC_API_INITIALIZED) == 0 || (h->stateWord & KEL_VC_API_ENDED) != 0) {
    *endStatus = KEL_VC_END_NOT_FINISHED;
    return KEL_COM_ERROR_BAD_STATE;
  }
  // The parameters are dumped before the engine ends. A dump failure is only logged, and status is
  // then replaced by the engine's result.
  kel_com_Status status = kel_vc_Api_dumpParams(h);
  if (status != KEL_COM_OK) KEL_VC_LOGE("Faile to save debug info, ret = %x", status);

  status = kelvra_Vistacraft_end(&h->state, mode, endStatus);
  if (status != KEL_COM_OK) {
    KEL_VC_LOGE("Faile to kelvra vistacraft3 end, ret = %x", status);
    return status;
  }
  KEL_VC_LOGD("KelvraVistacraft3 end success.");
  // ENDED is set as soon as the engine has ended, before the clip rectangle is fetched, so a
  // clipping failure still blocks a second end.
  h->stateWord |= KEL_VC_API_ENDED;

  status = kelvra_Vistacraft_getClippingRect(&h->state, clip);
  if (status != KEL_COM_OK) {
    KEL_VC_LOGE("Faile to kelvra vistacraft3 get clipping rect, ret = %x", status);
    return status;
  }
  KEL_VC_LOGD("KelvraVistacraft3 clip out image, clip rect = (%d, %d, %d, %d)", clip[0], clip[1], clip[2],
              clip[3]);
  // From here the return value reflects only the logo and output-dump steps; a failed output dump
  // overrides a successful logo step.
  kel_com_Status result = KEL_COM_OK;
  if (h->drawLogo) {
    result = kel_vc_Api_drawLogoInClip(h, clip);
    if (result != KEL_COM_OK) {
      KEL_VC_LOGE("Failed to draw logo, disable draw_logo");
      // Clearing the flag means this handle does not try the logo again.
      h->drawLogo = 0;
    }
  }
  if (dumpWanted(KEL_VC_DUMP_OUTPUT)) {
    char path[1024];
    kel_vc_Api_formatPath(path, sizeof path, "%s/%s/output/output_%dx%d.yuv", h->dumpPath, h->dumpFolder,
                          h->output.width, h->output.height);
    result = kel_vc_Util_writeFrameFile(&h->output, path, h->init.output_format);
    if (result != KEL_COM_OK) KEL_VC_LOGE("Faile save output bounding image, ret = %x", result);
  }
  return result;
}

// There is no START requirement, so parameters can be set right after init.
kel_com_Status kel_vc_Api_setParams(kel_vc_ApiHandle** handle, const KelvraVistacraft3_RuntimeParams* p) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr || p == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((h->stateWord & KEL_VC_API_INITIALIZED) == 0) return KEL_COM_ERROR_BAD_STATE;
  kelvra_Vistacraft_State** s = &h->state;
  kel_com_Status status = KEL_COM_OK;
  // A negative value leaves that parameter unchanged. Motion detection mode, projection mode and
  // distortion have no such test and are always sent to the engine.
  if (p->aspect_ratio_gain >= 0) status |= kelvra_Vistacraft_setAspectRatioGain(s, p->aspect_ratio_gain);
  if (p->shrink_ratio >= 0) status |= kelvra_Vistacraft_setShrinkRatio(s, p->shrink_ratio);
  if (p->zrotation_coeff >= 0) status |= kelvra_Vistacraft_setZRotationCoeff(s, p->zrotation_coeff);
  if (p->draw_threshold >= 0) status |= kelvra_Vistacraft_setDrawThreshold(s, p->draw_threshold);
  if (p->unsharp_strength >= 0) status |= kelvra_Vistacraft_setUnsharpStrength(s, p->unsharp_strength);
  if (p->nr_strength >= 0) status |= kelvra_Vistacraft_setNrStrength(s, p->nr_strength);
  if (p->aov_gain >= 0) status |= kelvra_Vistacraft_setAovGain(s, p->aov_gain);
  if (p->rotation_ratio >= 0) status |= kelvra_Vistacraft_setRotationRatio(s, p->rotation_ratio);
  if (p->use_deform >= 0) status |= kelvra_Vistacraft_setUseDeform(s, p->use_deform);
  if (p->use_deghost >= 0) status |= kelvra_Vistacraft_setUseDeghost(s, p->use_deghost);
  if (p->fast_warning >= 0) status |= kelvra_Vistacraft_setFastThreshold(s, p->fast_warning);
  // Every setter runs even after one fails, and their statuses are OR-ed together, so the result
  // is nonzero if any setter failed but may not equal any single error code.
  status |= kelvra_Vistacraft_setMotionDetectionMode(s, p->motion_detection_mode);
  status |= kelvra_Vistacraft_setProjectionMode(s, p->projection_mode);
  // The warning and error thresholds are set as a pair, and only when both values are
  // non-negative.
  if (p->reverse_warning >= 0 && p->reverse_error >= 0) {
    status |= kelvra_Vistacraft_setReverseThresholds(s, p->reverse_warning, p->reverse_error);
  }
  if (p->too_far_warning >= 0 && p->too_far_error >= 0) {
    status |= kelvra_Vistacraft_setTooFarThresholds(s, p->too_far_warning, p->too_far_error);
  }
  status |= kelvra_Vistacraft_setDistortion(s, p->distortion_k1, p->distortion_k2, p->distortion_k3,
                                            p->distortion_k4);
  if (status != KEL_COM_OK) {
    KEL_VC_LOGE("Failed to set params, ret = %x", status);
  } else {
    KEL_VC_LOGD("Set params success.");
  }
  return status;
}

// Unlike setParams there is no state-word check. Every getter runs, and their statuses are OR-ed.
kel_com_Status kel_vc_Api_getParams(kel_vc_ApiHandle** handle, KelvraVistacraft3_RuntimeParams* p) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr || p == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kelvra_Vistacraft_State** s = &h->state;
  kel_com_Status status = kelvra_Vistacraft_getUseDeform(s, &p->use_deform);
  status |= kelvra_Vistacraft_getUseDeghost(s, &p->use_deghost);
  status |= kelvra_Vistacraft_getNrStrength(s, &p->nr_strength);
  status |= kelvra_Vistacraft_getUnsharpStrength(s, &p->unsharp_strength);
  status |= kelvra_Vistacraft_getAspectRatioGain(s, &p->aspect_ratio_gain);
  status |= kelvra_Vistacraft_getShrinkRatio(s, &p->shrink_ratio);
  status |= kelvra_Vistacraft_getZRotationCoeff(s, &p->zrotation_coeff);
  status |= kelvra_Vistacraft_getDrawThreshold(s, &p->draw_threshold);
  status |= kelvra_Vistacraft_getDistortion(s, &p->distortion_k1, &p->distortion_k2, &p->distortion_k3,
                                            &p->distortion_k4);
  status |= kelvra_Vistacraft_getAovGain(s, &p->aov_gain);
  status |= kelvra_Vistacraft_getRotationRatio(s, &p->rotation_ratio);
  status |= kelvra_Vistacraft_getReverseThresholds(s, &p->reverse_warning, &p->reverse_error);
  status |= kelvra_Vistacraft_getTooFarThresholds(s, &p->too_far_warning, &p->too_far_error);
  status |= kelvra_Vistacraft_getFastThreshold(s, &p->fast_warning);
  status |= kelvra_Vistacraft_getMotionDetectionMode(s, &p->motion_detection_mode);
  status |= kelvra_Vistacraft_getProjectionMode(s, &p->projection_mode);
  return status;
}

kel_com_Status kel_vc_Api_getRecommendedOutputSize(kel_vc_ApiHandle** handle, int32_t* width, int32_t* height) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr || width == nullptr || height == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status status = kelvra_Vistacraft_getRecommendedOutputSize(&h->state, width, height);
  if (status != KEL_COM_OK) {
    KEL_VC_LOGE("Failed to get recommended ouput image size, ret = %x", status);
  } else {
    KEL_VC_LOGD("KelvraVistacraft3 get recommended output size : %dx%d", *width, *height);
  }
  return status;
}

kel_com_Status kel_vc_Api_setOutputImageAndPreviewImage(kel_vc_ApiHandle** handle,
                                                        const KelvraVistacraft3_Image* output,
                                                        const KelvraVistacraft3_Image* preview) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr || output == nullptr || preview == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The engine receives only the size and the three plane pointers, not the strides. The strides
  // are kept only in the handle's copy, which the logo step and the dumps use.
  kelvra_Vistacraft_Planes planes = {output->width, output->height, output->plane0, output->plane1,
                                     output->plane2};
  kel_com_Status outputStatus = kelvra_Vistacraft_setOutputImage(&h->state, &planes);
  if (outputStatus == KEL_COM_OK) {
    // The handle keeps an image only after the engine accepts it, so dumps and the logo never use
    // a record the engine rejected.
    h->output = *output;
    KEL_VC_LOGD("KelvraVistacraft3 set output image : %dx%d", output->width, output->height);
  } else {
    KEL_VC_LOGE("Failed to set ouput image, ret = %x", outputStatus);
  }
  // The preview is still set when the output failed. The return value ORs both statuses.
  planes = {preview->width, preview->height, preview->plane0, preview->plane1, preview->plane2};
  kel_com_Status previewStatus = kelvra_Vistacraft_setPreviewImage(&h->state, &planes);
  if (previewStatus == KEL_COM_OK) {
    h->preview = *preview;
    KEL_VC_LOGD("KelvraVistacraft3 set preview image : %dx%d", preview->width, preview->height);
  } else {
    KEL_VC_LOGE("Failed to set preview image, ret = %x", previewStatus);
  }
  return outputStatus | previewStatus;
}

kel_com_Status kel_vc_Api_setInitialRotationByGravity(kel_vc_ApiHandle** handle, double x, double y, double z) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status status = kelvra_Vistacraft_setInitialRotationByGravity(&h->state, x, y, z);
  if (status != KEL_COM_OK) KEL_VC_LOGE("Failed to set initial rotation by gravity, ret = %x", status);
  return status;
}

kel_com_Status kel_vc_Api_setRotationVector(kel_vc_ApiHandle** handle,
                                            const KelvraVistacraft3_RotationVector* vector) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status status = kelvra_Vistacraft_setRotationVector(&h->state, vector);
  if (status != KEL_COM_OK) KEL_VC_LOGE("Failed to set initial rotation vector, ret = %x", status);
  return status;
}

kel_com_Status kel_vc_Api_setGyroscopeData(kel_vc_ApiHandle** handle, const KelvraVistacraft3_GyroSample* samples,
                                           int32_t count) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status status = kelvra_Vistacraft_setGyroscopeData(&h->state, samples, count);
  if (status != KEL_COM_OK) {
    KEL_VC_LOGE("Failed to set gyro scope data, ret = %x", status);
  } else {
    // Samples are logged only when the engine accepts them, each tagged with the number of frames
    // attached so far.
    for (int32_t i = 0; i < count; ++i) {
      KEL_VC_LOGD("Gyro data(frame_%05d) : %lld %lf %lf %lf", h->frameCounter, (long long)samples[i].timestamp,
                  samples[i].rate_x, samples[i].rate_y, samples[i].rate_z);
    }
  }
  // The dump is written whatever status the engine returned. The count and null checks here
  // protect only the dump loop; the engine gets samples and count as given.
  if (kel_vc_Api_dumpType() > 0 && h->gyroFile != nullptr && count > 0 && samples != nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      fprintf(h->gyroFile, "%d %lld %lf %lf %lf\n", h->frameCounter, (long long)samples[i].timestamp,
              samples[i].rate_x, samples[i].rate_y, samples[i].rate_z);
    }
  }
  return status;
}

// No handle is involved: the goal angle is computed from the init parameters and ratio alone, so
// this can be called before init.
kel_com_Status kel_vc_Api_getGoalAngle(double* goal, const KelvraVistacraft3_InitParams* params, double ratio) {
  kel_com_Status status = kelvra_Vistacraft_getGoalAngle(goal, params, ratio);
  if (status != KEL_COM_OK) KEL_VC_LOGE("Failed to get goal angle, ret = %x", status);
  return status;
}

kel_com_Status kel_vc_Api_setOutputAngleHw(kel_vc_ApiHandle** handle, double angle) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status status = kelvra_Vistacraft_setOutputAngleHw(&h->state, angle);
  if (status != KEL_COM_OK) KEL_VC_LOGE("Failed to set output angle by hardware, ret = %x", status);
  return status;
}

kel_com_Status kel_vc_Api_getGalleryData(kel_vc_ApiHandle** handle, uint8_t* buffer, int32_t* length,
                                         const int32_t clip[4], const char* firstDate, const char* lastDate,
                                         KelvraVistacraft3_GalleryInfo* info) {
  kel_vc_ApiHandle* h = handleOf(handle);
  if (h == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The buffer, length, clip, dates and info are passed through unchecked; only the handle is
  // validated here.
  kel_com_Status status = kelvra_Vistacraft_getGalleryData(&h->state, buffer, length, clip, firstDate, lastDate, info);
  if (status != KEL_COM_OK) KEL_VC_LOGE("Failed to get gallery data, ret = %x", status);
  return status;
}

}  // extern "C"
