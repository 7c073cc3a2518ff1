# What the AArch64 stage (scripts/cross-aarch64.sh) builds differently from the
# host trees. It configures the top of the tree with cmake/aarch64-linux-gnu.cmake,
# so every library builds from the same definitions and options; the packages
# are Debian's arm64 builds, found as the host's are, except:
# - Highway is compiled for its static NEON target alone (the phones run
#   NEON; no run-time dispatch among the Arm instruction sets);
# - the JNI headers come from the host's JDK (they are the same for every
#   Linux architecture; no arm64 JDK is installed beside the host's);
# - the tests built are those labelled "simd" or "aarch64", which need neither
#   a Java virtual machine nor a peer library built for the host only.
set(KEL_AARCH64_STAGE ON)

find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(hwy REQUIRED)
set_property(TARGET hwy::hwy APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS HWY_COMPILE_ONLY_STATIC=1)

set(java_home $ENV{JAVA_HOME})
if(NOT java_home)
  set(java_home /usr/lib/jvm/java-17-openjdk-amd64)
endif()
set(JNI_INCLUDE_DIRS ${java_home}/include ${java_home}/include/linux)
