// Names of the status codes, for logs and test messages.
#include "common/base/status.h"

#include <stddef.h>

extern "C" const char* kel_com_Status_name(kel_com_Status s) {
  switch (s) {
#define KEL_COM_STATUS_CASE(name) \
  case name:                      \
    return #name;
    KEL_COM_STATUS_MAP(KEL_COM_STATUS_CASE)
#undef KEL_COM_STATUS_CASE
    default:
      return NULL;
  }
}
