// Test seam of the compositor: replace the thread start that
// kel_vc_Compositor_start uses, so that a failed start can be forced. NULL
// puts kel_com_Thread_start back. Not part of any export.
#ifndef KEL_ENGINE_RENDER_COMPOSITOR_TESTING_H
#define KEL_ENGINE_RENDER_COMPOSITOR_TESTING_H

#include "common/base/thread.h"

extern "C" void kel_vc_CompositorTesting_setThreadStart(kel_com_Status (*start)(kel_com_Thread* thread,
                                                                               kel_com_ThreadFn fn, void* arg));

#endif  // KEL_ENGINE_RENDER_COMPOSITOR_TESTING_H
