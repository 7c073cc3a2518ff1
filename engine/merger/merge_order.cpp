// Merge order by score and the debug text of a merge.
#include "engine/merger/merge_order.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "engine/merger/frame_intake.h"

namespace {

// frameCount held to 0..KEL_VC_STILL_MERGER_MAX_FRAMES, the number of entries the order holds.
int32_t framesOf(const kel_vc_StillMerger* m) {
  const int32_t n = m->frameCount;
  return n < 0 ? 0 : (n > KEL_VC_STILL_MERGER_MAX_FRAMES ? KEL_VC_STILL_MERGER_MAX_FRAMES : n);
}

// Shift m divided by the transform's m[8], in Q15: m = 1.5 with m[8] = 1 gives 49152.
int32_t q15Shift(const kel_vc_Transform* t, double m) { return kel_com_Arm_doubleToInt32(m * 32768.0 / t->m[8]); }

}  // namespace

extern "C" {

kel_com_Status kel_vc_StillMerger_getOrder(const kel_vc_StillMerger* merger, int32_t* order, int32_t* scores) {
  if (merger == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = framesOf(merger);
  // Key table sized for the maximum frame count and freed before the return.
  int64_t* key = static_cast<int64_t*>(kel_com_Mem_malloc(NULL, sizeof(int64_t) * KEL_VC_STILL_MERGER_MAX_FRAMES));
  if (key == NULL) return KEL_COM_ERROR_NO_MEMORY;
  for (int32_t i = 0; i < n; ++i) {
    // Usable means frame code 0 and a transform that passes the coverage check; other frames rank
    // with score 0, after every usable frame with a positive score.
    const bool usable =
        merger->frameCode[i] == 0 && kel_vc_StillMerger_checkCoverage(merger, NULL, &merger->transform[i]) != 0;
    // Score in the high half, reversed index in the low: equal scores keep
    // the lower index first.
    const int64_t s = usable ? merger->score[i] : 0;
    // With n = 3 and equal scores the low halves are 2, 1 and 0, so frame 0 ranks first.
    key[i] = static_cast<int64_t>(static_cast<uint64_t>(s) << 32) + (n - 1 - i);
  }
  // Exchange sort, largest key first: each later key larger than the one at rank r swaps into rank
  // r.
  for (int32_t r = 0; r < n; ++r)
    for (int32_t j = r + 1; j < n; ++j)
      if (key[j] > key[r]) {
        const int64_t t = key[j];
        key[j] = key[r], key[r] = t;
      }
  for (int32_t r = 0; r < n; ++r) {
    // The low half gives back the index as n - 1 - low; the high half gives the score the frame
    // ranked by.
    if (order != NULL) order[r] = n - 1 - static_cast<int32_t>(static_cast<uint32_t>(key[r]));
    if (scores != NULL) scores[r] = static_cast<int32_t>(key[r] >> 32);
  }
  kel_com_Mem_free(NULL, key);
  return KEL_COM_OK;
}

void kel_vc_StillMerger_appendText(char* buffer, size_t capacity, const char* format, ...) {
  if (buffer == NULL || capacity == 0) return;
  // The text already present is measured only up to capacity; a full buffer is only terminated.
  const size_t used = strnlen(buffer, capacity);
  if (used >= capacity - 1) {
    buffer[capacity - 1] = '\0';
    return;
  }
  va_list args;
  va_start(args, format);
  // vsnprintf writes at most the room left and terminates the text, cutting whatever does not fit.
  vsnprintf(buffer + used, capacity - used, format, args);
  va_end(args);
}

kel_com_Status kel_vc_StillMerger_formatDebugInfo(const kel_vc_StillMerger* merger, char* buffer, size_t capacity) {
  if (merger == NULL || buffer == NULL || capacity == 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = framesOf(merger);
  // Index order stands in when the order cannot be computed.
  int32_t order[KEL_VC_STILL_MERGER_MAX_FRAMES];
  for (int32_t i = 0; i < KEL_VC_STILL_MERGER_MAX_FRAMES; ++i) order[i] = i;
  kel_vc_StillMerger_getOrder(merger, order, NULL);
  // The order holds only frameCount entries.
  const int32_t count = merger->mergeCount < 0 ? 0 : (merger->mergeCount > n ? n : merger->mergeCount);
  buffer[0] = '\0';
  // NUM prints frameCount unclamped, and VALID_NUM the count of frames actually merged.
  kel_vc_StillMerger_appendText(buffer, capacity, "KELVRA STEADYBOX4 DEBUGINFO NUM:%d ", merger->frameCount);
  kel_vc_StillMerger_appendText(buffer, capacity, " MERGE_NUM:%d ", merger->mergeCount);
  kel_vc_StillMerger_appendText(buffer, capacity, " VALID_NUM:%d ", merger->mergedCount);
  kel_vc_StillMerger_appendText(buffer, capacity, " ORDER: ");
  for (int32_t r = 0; r < count; ++r) kel_vc_StillMerger_appendText(buffer, capacity, " %d ", order[r]);
  for (int32_t r = 0; r < count; ++r) {
    const int32_t a = order[r];
    const kel_vc_Transform* t = &merger->transform[a];
    kel_vc_StillMerger_appendText(buffer, capacity, " | %d: ", a);
    kel_vc_StillMerger_appendText(buffer, capacity, " FCODE:%d ", merger->frameCode[a]);
    // DX and DY are the transform's m[2] and m[5] in Q15, each divided by m[8].
    kel_vc_StillMerger_appendText(buffer, capacity, " DX:%d ", q15Shift(t, t->m[2]));
    kel_vc_StillMerger_appendText(buffer, capacity, " DY:%d ", q15Shift(t, t->m[5]));
    // GHOST is left out for the first rank.
    if (r >= 1) kel_vc_StillMerger_appendText(buffer, capacity, " GHOST:%d ", merger->ghostValue[a]);
  }
  return KEL_COM_OK;
}

}  // extern "C"
