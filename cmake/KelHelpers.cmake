# Small helpers shared by the build files of the tree.

# kel_static_library(<name> <dir> [LIBS ...])
# A static PIC library of every .cpp below <dir>; tests link it directly, so
# internal functions stay testable. New sources are picked up without editing.
function(kel_static_library name dir)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# kel_shared_library(<name> MAP <version script> [SOURCES ...] [WHOLE ...] [LIBS ...])
# A deliverable: everything in the WHOLE static libraries is linked in, and the
# version script decides the only symbols it exports.
function(kel_shared_library name)
  cmake_parse_arguments(A "" "MAP" "SOURCES;WHOLE;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    set(A_SOURCES ${PROJECT_SOURCE_DIR}/cmake/empty.c)
  endif()
  add_library(${name} SHARED ${A_SOURCES})
  foreach(w ${A_WHOLE})
    get_target_property(type ${w} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      # Raw flags rather than the WHOLE_ARCHIVE feature: the same archive is also
      # reached as an ordinary dependency of another one.
      target_link_libraries(${name} PRIVATE
        -Wl,--whole-archive $<TARGET_FILE:${w}> -Wl,--no-whole-archive)
      add_dependencies(${name} ${w})
      get_target_property(deps ${w} INTERFACE_LINK_LIBRARIES)
      # A dependency that is itself linked whole must not come in a second time
      # as an ordinary archive ahead of it (its members would be defined twice).
      if(deps)
        list(REMOVE_ITEM deps ${A_WHOLE})
      endif()
      if(deps)
        target_link_libraries(${name} PRIVATE ${deps})
      endif()
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--version-script=${A_MAP} -Wl,--no-undefined)
  # Linked by the C++ driver even when its own sources are C: the archives it
  # takes whole need the C++ run time.
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${A_MAP} LINKER_LANGUAGE CXX)
endfunction()

# kel_keep_modules(<target> <PRIVATE|INTERFACE>)
# In the address-sanitizer tree a program that links <target> (or <target>
# itself) keeps every module it loads for its life, so that the leak checker
# never sees what a closed module held (tests/process/keep_modules.cpp says
# why): the object goes onto the program's own link line, and its dlclose
# into the program's dynamic symbols, where the libraries the program loads
# find it first. Nothing happens in any other tree.
function(kel_keep_modules target scope)
  if(NOT KEL_SANITIZE)
    return()
  endif()
  if(NOT TARGET kel_keep_modules)
    add_library(kel_keep_modules OBJECT ${PROJECT_SOURCE_DIR}/tests/process/keep_modules.cpp)
    target_link_libraries(kel_keep_modules PUBLIC ${CMAKE_DL_LIBS})
  endif()
  target_link_libraries(${target} ${scope} $<TARGET_OBJECTS:kel_keep_modules> ${CMAKE_DL_LIBS})
  target_link_options(${target} ${scope} "LINKER:--export-dynamic-symbol=dlclose")
  add_dependencies(${target} kel_keep_modules)
endfunction()
