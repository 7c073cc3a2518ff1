// The merge order of a burst and the one-line debug text of a merge.
#ifndef KEL_ENGINE_MERGER_MERGE_ORDER_H
#define KEL_ENGINE_MERGER_MERGE_ORDER_H

#include <stddef.h>
#include <stdint.h>

#include "engine/merger/still_merger.h"

extern "C" {

// Room for the longest text, its NUL included.
#define KEL_VC_STILL_MERGER_DEBUG_TEXT_BYTES 3248

// Writes frameCount entries into each array given: the frame at each rank
// (usable frames by score, best first) and the score it ranked by (0 for a
// frame that is not usable). 0x80000004 with nothing written when the key
// table cannot be allocated.
kel_com_Status kel_vc_StillMerger_getOrder(const kel_vc_StillMerger* merger, int32_t* order, int32_t* scores);
// Appends the formatted text to the string in buffer, never writing past
// capacity bytes: the text is cut there and stays NUL-terminated.
void kel_vc_StillMerger_appendText(char* buffer, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The debug text of the last merge into buffer (capacity bytes; the longest
// text needs KEL_VC_STILL_MERGER_DEBUG_TEXT_BYTES and a smaller buffer gets
// its start). 0x80000001 for a missing buffer or merger.
kel_com_Status kel_vc_StillMerger_formatDebugInfo(const kel_vc_StillMerger* merger, char* buffer, size_t capacity);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_MERGE_ORDER_H
