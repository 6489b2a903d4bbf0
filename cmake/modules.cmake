# Modules and tests. Every file pattern must match and every dependency must
# already be a target: a missing file or target stops the configuration. A
# module can only link what was defined before it, so the link graph has no
# cycles, and only modules of the layers cmake/layers.txt lets its own layer
# use.

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt kx_layer_lines REGEX "^[a-z]")
foreach(line IN LISTS kx_layer_lines)
  string(REPLACE " " ";" words "${line}")
  list(POP_FRONT words layer)
  set(KX_LAYER_USES_${layer} ${words})
  list(APPEND KX_LAYERS ${layer})
endforeach()

# The layer of the current directory (src/<layer> or app), "" outside them
# (tests, bench, fuzz: they may use every layer).
function(kx_current_layer out)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^src/" "" name "${dir}")
  if(name IN_LIST KX_LAYERS)
    set(${out} ${name} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The sources of the current directory matching the patterns; each must match.
function(kx_sources out who)
  set(sources "")
  foreach(pattern IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
    if(NOT found)
      message(FATAL_ERROR "${who}: no file matches ${pattern} in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND sources ${found})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Each dependency must exist and, from a layer, be of a layer it may use.
function(kx_check_deps who layer)
  foreach(dep IN LISTS ARGN)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${who}: ${dep} is not a target (defined later, or not at all)")
    endif()
    get_target_property(dep_layer ${dep} KX_LAYER)
    if(layer AND dep_layer AND NOT dep_layer STREQUAL layer
       AND NOT dep_layer IN_LIST KX_LAYER_USES_${layer})
      message(FATAL_ERROR "${who}: layer ${layer} may not use ${dep} of layer ${dep_layer}")
    endif()
  endforeach()
endfunction()

# The files of the other platform: where Linux and Windows differ, a file
# ends in _posix.cpp or _w32.cpp and is built only on its own platform.
if(WIN32)
  set(KX_OTHER_PLATFORM "_posix\\.cpp")
else()
  set(KX_OTHER_PLATFORM "_w32\\.cpp")
endif()

# kx_module(NAME FILES <glob patterns...> [DEPS <targets...>]): a static
# library of the files in the current directory matching the patterns,
# less those of the other platform.
function(kx_module name)
  cmake_parse_arguments(M "" "" "FILES;DEPS" ${ARGN})
  kx_current_layer(layer)
  kx_sources(sources "module ${name}" ${M_FILES})
  list(FILTER sources EXCLUDE REGEX "${KX_OTHER_PLATFORM}$")
  if(NOT sources)
    message(FATAL_ERROR "module ${name}: no file of this platform in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  kx_check_deps("module ${name}" "${layer}" ${M_DEPS})
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES KX_LAYER "${layer}")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# kx_test(NAME FILES <patterns...> DEPS <targets...>): one GoogleTest binary;
# each test case is registered with ctest under GoogleTest's own name
# (NO_PRETTY_VALUES: without it a parameterised case's printed parameter
# would join its name), so `ctest -R` and `--gtest_filter` take the same name.
# COST: ctest's scheduling weight of each of its tests, where a fresh tree
# has no timings yet (the longest start first).
function(kx_test name)
  cmake_parse_arguments(T "" "COST" "FILES;DEPS" ${ARGN})
  kx_sources(sources "test ${name}" ${T_FILES})
  kx_check_deps("test ${name}" "" ${T_DEPS})
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(cost)
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ${cost}
               ENVIRONMENT "KX_SOURCE_DIR=${PROJECT_SOURCE_DIR};KX_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
