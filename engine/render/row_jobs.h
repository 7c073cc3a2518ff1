// The row dispatcher shared by the engine's parallel image operations: every
// job is a kind-1 task descriptor whose batch function claims item indices by
// atomic fetch-and-add and pins its thread once per task. Internal.
#ifndef KEL_ENGINE_RENDER_ROW_JOBS_H
#define KEL_ENGINE_RENDER_ROW_JOBS_H

#include <stdint.h>

#include <atomic>

#include "common/base/cpu.h"
#include "common/base/task.h"

namespace kel_vc_render {

// Batch function: claim items until the end, pinning to the mask before the
// first item this worker runs of the task. Row bodies never fail.
template <kel_com_TaskSerial1Fn Body>
kel_com_Status rowDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next, int32_t end,
                           uint32_t mask, int32_t* pinned) {
  int32_t flag = *pinned;
  for (;;) {
    const int32_t i = next->fetch_add(1);
    if (i >= end) break;
    if (!flag) {
      if (mask != 0) kel_com_Cpu_setAffinity(NULL, mask);
      flag = 1;
    }
    Body(arg, i, tctx);
  }
  *pinned = flag;
  return KEL_COM_OK;
}

// The constant descriptor of a row body.
template <kel_com_TaskSerial1Fn Body>
const kel_com_TaskDesc* rowJob() {
  static const kel_com_TaskDesc desc = {&rowDispatch<Body>, KEL_COM_TASK_SERIAL(Body), 1};
  return &desc;
}

// Rows [k H / n, min(H, (k + 1) H / n)) of band k of n.
inline void bandRows(int32_t k, int32_t n, int32_t H, int32_t* first, int32_t* end) {
  if (n <= 0) n = 1;
  const int64_t a = static_cast<int64_t>(k) * H / n, b = static_cast<int64_t>(k + 1) * H / n;
  *first = static_cast<int32_t>(a);
  *end = static_cast<int32_t>(b < H ? b : H);
}

// The item count of the running task (1 when a body is called on its own).
inline int32_t itemCount(const kel_com_TaskThreadCtx* tctx) {
  return tctx != NULL && tctx->count > 0 ? tctx->count : 1;
}

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_ROW_JOBS_H
