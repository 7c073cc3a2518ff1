// Test hook of the CPU helpers: see every affinity mask the library asks for
// instead of pinning the thread. Not part of any export.
#ifndef KEL_COMMON_BASE_CPU_TESTING_H
#define KEL_COMMON_BASE_CPU_TESTING_H

#include <stdint.h>

extern "C" {

// While a hook is set, kel_com_Cpu_setAffinity calls it (on the calling
// thread) instead of the system. NULL restores the system call.
void kel_com_CpuTesting_setAffinityHook(void (*hook)(uint32_t mask));
// The affinity system calls the calling thread has made.
long kel_com_CpuTesting_getSystemCalls(void);

}  // extern "C"

#endif  // KEL_COMMON_BASE_CPU_TESTING_H
