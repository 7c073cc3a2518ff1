// Status codes of the common library and the engine.
#ifndef KEL_COMMON_BASE_STATUS_H
#define KEL_COMMON_BASE_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A status is a bit set: a sequence of steps ORs the statuses of its steps, so a
// result may carry several bits. The top bit marks a failure; the two codes
// without it (cancelled, not done) are conditions and pass a failure test.
typedef uint32_t kel_com_Status;

// The same codes as one list, for tables of names.
#define KEL_COM_STATUS_MAP(X)                      \
  X(KEL_COM_OK)                       \
  X(KEL_COM_ERROR_FAILED)             \
  X(KEL_COM_ERROR_BAD_ARGUMENT)       \
  X(KEL_COM_ERROR_BAD_STATE)          \
  X(KEL_COM_ERROR_NO_MEMORY)          \
  X(KEL_COM_ERROR_FILE_OPEN)          \
  X(KEL_COM_ERROR_UNSUPPORTED)        \
  X(KEL_COM_ERROR_NOT_FOUND)          \
  X(KEL_COM_ERROR_BAD_DATA)           \
  X(KEL_COM_ERROR_TIMEOUT)            \
  X(KEL_COM_ERROR_SYSTEM)             \
  X(KEL_COM_CANCELLED)                \
  X(KEL_COM_NOT_DONE)

#define KEL_COM_OK ((kel_com_Status)0x00000000u)
#define KEL_COM_ERROR_FAILED ((kel_com_Status)0x80000000u)
#define KEL_COM_ERROR_BAD_ARGUMENT ((kel_com_Status)0x80000001u)
#define KEL_COM_ERROR_BAD_STATE ((kel_com_Status)0x80000002u)
#define KEL_COM_ERROR_NO_MEMORY ((kel_com_Status)0x80000004u)
#define KEL_COM_ERROR_FILE_OPEN ((kel_com_Status)0x80000008u)
#define KEL_COM_ERROR_UNSUPPORTED ((kel_com_Status)0x80000010u)
#define KEL_COM_ERROR_NOT_FOUND ((kel_com_Status)0x80000020u)
#define KEL_COM_ERROR_BAD_DATA ((kel_com_Status)0x80000040u)
#define KEL_COM_ERROR_TIMEOUT ((kel_com_Status)0x80000080u)
#define KEL_COM_ERROR_SYSTEM ((kel_com_Status)0xC0000000u)
#define KEL_COM_CANCELLED ((kel_com_Status)0x00020000u)
#define KEL_COM_NOT_DONE ((kel_com_Status)0x00010000u)

// True when the status carries the failure bit.
static inline int kel_com_Status_isFailure(kel_com_Status s) { return (s & 0x80000000u) != 0; }

// The name of a single code ("KEL_COM_ERROR_BAD_ARGUMENT"), or NULL for a value
// that is no single code (a combination of bits, for example).
const char* kel_com_Status_name(kel_com_Status s);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_STATUS_H
