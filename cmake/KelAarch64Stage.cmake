# What the AArch64 stage finds in place of the host's packages. The stage
# configures the top of the tree with cmake/aarch64-linux-gnu.cmake, so the
# libraries build from the same definitions and options as the host trees;
# only Debian's AArch64 C library and compiler are installed, so:
# - Highway is compiled for its static NEON target alone, from its headers
#   (no AArch64 Highway library is needed);
# - EGL, GLES and the JNI headers are architecture-neutral and come from the
#   host's include folders, reached through links in the build tree (the host
#   include folder itself holds x86 headers);
# - the deliverable shared libraries, the tools and the key derivation, which
#   need AArch64 builds of EGL, libjpeg, libpng and libcrypto, are not linked;
# - GoogleTest is built from its Debian sources (which name its targets
#   GTest::gtest and GTest::gtest_main, as the host's package does).
set(KEL_SHARED_LIBS OFF)
set(KEL_SIMD_STAGE ON)

set(shim ${CMAKE_BINARY_DIR}/include)
foreach(dir hwy EGL KHR GLES2 GLES3)
  if(NOT EXISTS ${shim}/${dir})
    file(MAKE_DIRECTORY ${shim})
    file(CREATE_LINK /usr/include/${dir} ${shim}/${dir} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${shim})

add_library(hwy::hwy INTERFACE IMPORTED)
set_target_properties(hwy::hwy PROPERTIES INTERFACE_COMPILE_DEFINITIONS HWY_COMPILE_ONLY_STATIC=1)
add_library(OpenGL::EGL INTERFACE IMPORTED)

set(java_home $ENV{JAVA_HOME})
if(NOT java_home)
  set(java_home /usr/lib/jvm/java-17-openjdk-amd64)
endif()
set(JNI_INCLUDE_DIRS ${java_home}/include ${java_home}/include/linux)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
