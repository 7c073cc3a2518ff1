// The bytes of the system mutex and condition blocks, from which the work
// sizes of the locks, queues, pools and the scheduler are figured. The
// phone's C library has 40 and 48, and so has glibc on x86-64; glibc's
// AArch64 mutex has 48 bytes, and its block grows to hold it.
#ifndef KEL_TESTS_COMMON_BASE_SYSTEM_BLOCKS_H
#define KEL_TESTS_COMMON_BASE_SYSTEM_BLOCKS_H

namespace kel_system_blocks {

#if defined(__aarch64__) && defined(__GLIBC__)
constexpr int kMutexBytes = 48;
#else
constexpr int kMutexBytes = 40;
#endif
constexpr int kCondBytes = 48;

}  // namespace kel_system_blocks

#endif  // KEL_TESTS_COMMON_BASE_SYSTEM_BLOCKS_H
