// Test seam of end: replace the thread start that runs the core's release
// beside the finishing, so that a release held back, or one that must run in
// line, can be forced. NULL puts kel_com_Thread_start back. Not part of any
// export.
#ifndef KEL_ENGINE_API_END_TESTING_H
#define KEL_ENGINE_API_END_TESTING_H

#include "common/base/thread.h"

extern "C" void kel_vc_EndTesting_setThreadStart(kel_com_Status (*start)(kel_com_Thread* thread,
                                                                        kel_com_ThreadFn fn, void* arg));

#endif  // KEL_ENGINE_API_END_TESTING_H
