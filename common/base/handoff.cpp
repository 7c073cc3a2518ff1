// The hand-off hook's slot: null, so the hand-off points cost a load and a
// branch, until a test installs a hook.
#include "common/base/handoff.h"

std::atomic<kel_com_HandoffHook> kel_com_handoffHook{nullptr};
