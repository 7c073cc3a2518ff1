# The phones' own pair: clang for AArch64 (target aarch64-linux-gnu), against
# the same multiarch headers and libraries as the GCC cross toolchain, whose
# C++ library, start files and linker clang takes from Debian's AArch64 GCC.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
