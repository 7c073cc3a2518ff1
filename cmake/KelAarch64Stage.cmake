# What the AArch64 stage (scripts/cross-aarch64.sh) builds differently from the
# host trees. It configures the top of the tree twice, with clang
# (cmake/aarch64-linux-gnu-clang.cmake, build/aarch64-clang) and with GCC
# (cmake/aarch64-linux-gnu.cmake, build/aarch64), so every library builds
# from the same definitions and options; the packages are Debian's arm64
# builds, found as the host's are, except:
# - Highway is compiled for its static NEON target alone (the phones run
#   NEON; no run-time dispatch among the Arm instruction sets);
# - the JNI headers come from the host's JDK (they are the same for every
#   Linux architecture; no arm64 JDK is installed beside the host's);
# - the tests: every test file is built and run under qemu-user except those
#   that need a Java virtual machine, test what the renderer draws, start the
#   tree's programs as child processes, or link a peer library named below
#   (the rule and the list of files it leaves out: tests/CMakeLists.txt).
#   The stage does so in the clang tree; in GCC's it builds the five
#   libraries and the two tools alone and runs only the exports entries.
set(KEL_AARCH64_STAGE ON)

# The peer libraries that the tests take as oracles and that have no arm64
# build here (scripts/install-deps.sh installs the host's only): a test that
# links one of them stays on x86. Any other library a test lacks fails the
# stage, as it fails a host tree.
set(KEL_AARCH64_HOST_ONLY_LIBS kel_opencv kel_opencv_ximgproc opencv_imgcodecs kel_libyuv kel_avutil)

find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(hwy REQUIRED)
set_property(TARGET hwy::hwy APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS HWY_COMPILE_ONLY_STATIC=1)

set(java_home $ENV{JAVA_HOME})
if(NOT java_home)
  set(java_home /usr/lib/jvm/java-17-openjdk-amd64)
endif()
set(JNI_INCLUDE_DIRS ${java_home}/include ${java_home}/include/linux)
