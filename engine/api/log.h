// The engine's log output: every message goes to the Android log under the
// engine's tag. Which messages are written at which level is the caller's
// decision; this is only the sink.
#ifndef KEL_ENGINE_API_LOG_H
#define KEL_ENGINE_API_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_LOG_TAG "Kelvra_VC3"
#define KEL_VC_LOG_DEBUG 3
#define KEL_VC_LOG_ERROR 6

// Formats the message and hands it to the Android log with the engine's tag.
void kel_vc_Log_print(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_LOG_H
