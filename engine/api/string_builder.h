// Bounded text builder over a caller's buffer with a small printf-style
// formatter (integers, characters, strings) that never writes past the buffer
// and undoes a whole append that does not fit.
#ifndef KEL_ENGINE_API_STRING_BUILDER_H
#define KEL_ENGINE_API_STRING_BUILDER_H

#include <stdint.h>

#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_StringBuilder {
  char* start;  // the buffer
  char* end;    // end of the text; a zero byte is always stored here
  char* limit;  // one past the buffer's last byte
} kel_vc_StringBuilder;

void kel_vc_StringBuilder_init(kel_vc_StringBuilder* builder, char* buffer, int32_t size);
void kel_vc_StringBuilder_reset(kel_vc_StringBuilder* builder);
// Appends the formatted text; 0x80000001 for an unsupported conversion or
// length (or a zero %c, a null %s), 0x80000010 when it does not fit. A failed
// append leaves the text exactly as it was.
kel_com_Status kel_vc_StringBuilder_appendFormat(kel_vc_StringBuilder* builder, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
kel_vc_StringBuilder* kel_vc_StringBuilder_destroy(kel_vc_StringBuilder* builder);

// Removes the characters [max(first, 0), min(end, length)) in place.
void kel_vc_String_erase(char** string, int32_t first, int32_t end);
int32_t kel_vc_String_length(char** string);
// One more than the line feeds between the builder's start and end; 1 when
// end is not after start.
int32_t kel_vc_String_countLines(const kel_vc_StringBuilder* text);
// Offset just past the n-th line feed; -1 when there are fewer. For n <= 0 or
// an empty string: 0 when n is 0, else -1.
int32_t kel_vc_String_lineOffset(char** string, int32_t n);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_API_STRING_BUILDER_H
