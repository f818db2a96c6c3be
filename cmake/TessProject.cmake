# Shared helpers for every layer's CMakeLists.txt.

include(TessBuildSpeed)
include(TessHeaderChecks)

# lld links our large test executables about ten times faster than the default linker.
option(TESS_LLD "Link with lld when it is installed" ON)
find_program(TESS_LLD_PROGRAM ld.lld)
if(TESS_LLD AND TESS_LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()

# GCC collects the garbage of its heap from 128 MB on; a unity unit of ours grows past a gigabyte,
# collecting many times on the way. Letting the heap reach 1 GiB before the first collection took
# 9 to 12 % less CPU (the home screen's unit: 39.8 s against 44.0 s; an app test unit: 19.0 s
# against 20.9 s) for about a fifth more memory (1.6 against 1.3 GB at the peak). It is set where
# each processor the build may use (nproc, which honours taskset) has 3 GiB of memory or more, as
# on a two-core machine; a build with many jobs on less memory keeps GCC's default.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT DEFINED TESS_GCC_HEAP_MB)
  cmake_host_system_information(RESULT _tess_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
  execute_process(COMMAND nproc OUTPUT_VARIABLE _tess_cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tess_nproc_rc)
  set(_tess_heap 0)
  if(_tess_nproc_rc EQUAL 0 AND _tess_cores GREATER 0)
    math(EXPR _tess_per_core "${_tess_memory_mb} / ${_tess_cores}")
    if(_tess_per_core GREATER_EQUAL 3072)
      set(_tess_heap 1024)
    endif()
  endif()
  set(TESS_GCC_HEAP_MB ${_tess_heap} CACHE STRING "GCC's heap before its first garbage collection, in MiB (0: GCC's default)")
endif()
if(TESS_GCC_HEAP_MB GREATER 0)
  math(EXPR _tess_heap_kb "${TESS_GCC_HEAP_MB} * 1024")
  add_compile_options(--param=ggc-min-heapsize=${_tess_heap_kb})
endif()

if(TESS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for a target of ours (never for third-party code).
function(tess_warnings target)
  tess_register_target(${target} other)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    # GCC 12 reports false positives on inlined std::string code at -O3.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  if(TESS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tess_library(name SOURCES a.cpp ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in <folder>/include.
function(tess_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  tess_register_target(${name} library)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  tess_register_public_headers(${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tess_warnings(${name})
endfunction()

# Test groups: the tests of the layers of one group are compiled into one GoogleTest executable
# (tests/tests_<group> in the build folder), so that its unity batches are full and each
# precompiled header is loaded by few translation units. Each tess_test() still registers its own
# CTest entry, which runs that executable with a filter on the suites its sources define; an entry
# per group (<group>_unlisted) runs any test that no entry's filter names (a suite written in an
# unusual way, or added since the build folder was configured).
option(TESS_TEST_GROUPS "Compile the tests of each group of layers into one executable" ON)
# layer=group pairs; a layer not listed has one executable per tess_test().
set(TESS_TEST_GROUP_OF_LAYER runtime=lower state=lower toolkit=lower cloud=lower host=host
  backend=backend tools=backend app=app)

# Sets out_var to the group of the calling folder's layer; a test of a layer without a group (or
# every test, with TESS_TEST_GROUPS off) is a group of its own, named after the test.
function(_tess_test_group name own out_var)
  set(group ${name})
  if(TESS_TEST_GROUPS AND NOT own)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" layer "${relative}")
    foreach(pair IN LISTS TESS_TEST_GROUP_OF_LAYER)
      if(pair MATCHES "^${layer}=(.+)$")
        set(group ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  set(${out_var} ${group} PARENT_SCOPE)
endfunction()

# Sets out_var to the GoogleTest suites that the given sources define (TEST, TEST_F, TEST_P,
# TYPED_TEST, TYPED_TEST_P at the start of a line).
function(_tess_test_suites out_var)
  set(suites "")
  foreach(source IN LISTS ARGN)
    if(NOT EXISTS ${source})
      continue()
    endif()
    file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\([ \t]*[A-Za-z_][A-Za-z0-9_]*")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND suites ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out_var} ${suites} PARENT_SCOPE)
endfunction()

# tess_test(name SOURCES a_test.cpp ... LIBS ... [WORKING_DIRECTORY dir] [OWN_EXECUTABLE])
# GoogleTest cases registered with CTest as the test `name`, compiled into the executable of the
# layer's test group. `name` is an INTERFACE library that carries the test's links, include
# folders, definitions and dependencies into that executable: set them with INTERFACE, e.g.
# target_include_directories(name INTERFACE ...). OWN_EXECUTABLE keeps the test in an executable
# of its own (tests_<name>), for libraries that cannot be linked with the rest of the group.
function(tess_test name)
  if(NOT TESS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_EXECUTABLE" "WORKING_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  set(working_directory "")
  if(ARG_WORKING_DIRECTORY)
    set(working_directory WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  endif()
  _tess_test_group(${name} "${ARG_OWN_EXECUTABLE}" group)

  set(executable tests_${group})
  if(NOT TARGET ${executable})
    add_executable(${executable})
    tess_register_target(${executable} test)
    set_target_properties(${executable} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    target_link_libraries(${executable} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    tess_warnings(${executable})
    set_property(GLOBAL APPEND PROPERTY TESS_TEST_GROUPS_USED ${group})
  endif()
  set(sources "")
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE absolute)
    list(APPEND sources ${absolute})
    # Where the source's own properties (SKIP_UNITY_BUILD_INCLUSION, COMPILE_OPTIONS) are set.
    set_property(GLOBAL PROPERTY TESS_TEST_SOURCE_DIR_${absolute} ${CMAKE_CURRENT_SOURCE_DIR})
  endforeach()
  target_sources(${executable} PRIVATE ${sources})
  set_property(GLOBAL APPEND PROPERTY TESS_TEST_SOURCES_${group} ${sources})

  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  target_link_libraries(${executable} PRIVATE ${name})

  _tess_test_suites(suites ${sources})
  set_property(GLOBAL APPEND PROPERTY TESS_TEST_SUITES_${group} ${suites})
  set(filter "")
  foreach(suite IN LISTS suites)
    # Plain, typed (Suite/0.Case) and parameterised (Prefix/Suite.Case/0) names.
    string(APPEND filter "${suite}.*:${suite}/*:*/${suite}.*:")
  endforeach()
  if(filter STREQUAL "")
    message(FATAL_ERROR "tess_test(${name}): no TEST, TEST_F or TEST_P suite found in its sources")
  endif()
  add_test(NAME ${name} COMMAND ${executable} --gtest_filter=${filter} ${working_directory})
  # A bound against a hang, not a speed target: on two cores shared by four entries at once, the
  # entries that run neural models (the recogniser's, the language model's, the live decoder's and
  # the note jobs') take 150 to 300 s each.
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# The test executables' unity units are the build's largest (up to about 2 GB of memory each):
# however many jobs the build runs, at most one of them per 3 GiB of the machine's memory compiles
# at a time, so that a build with a job per core on little memory per core does not exhaust it
# (and starve whatever runs beside it). Ninja only; TESS_TEST_COMPILE_JOBS=0 lifts the bound.
if(NOT DEFINED TESS_TEST_COMPILE_JOBS)
  cmake_host_system_information(RESULT _tess_total_mb QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR _tess_test_jobs "${_tess_total_mb} / 3072")
  if(_tess_test_jobs LESS 1)
    set(_tess_test_jobs 1)
  endif()
  set(TESS_TEST_COMPILE_JOBS ${_tess_test_jobs} CACHE STRING "Test units compiled at once (0: as many as the build's jobs)")
endif()
if(TESS_TEST_COMPILE_JOBS GREATER 0 AND CMAKE_GENERATOR MATCHES "Ninja")
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS tess_test_units=${TESS_TEST_COMPILE_JOBS})
endif()

# Called once all layers are read: the group executables take the properties their sources were
# given in their own folders, and each group gets its entry for the tests no filter names.
function(tess_finish_test_groups)
  get_property(groups GLOBAL PROPERTY TESS_TEST_GROUPS_USED)
  foreach(group IN LISTS groups)
    set(executable tests_${group})
    if(TESS_TEST_COMPILE_JOBS GREATER 0 AND CMAKE_GENERATOR MATCHES "Ninja")
      set_property(TARGET ${executable} PROPERTY JOB_POOL_COMPILE tess_test_units)
    endif()
    get_property(sources GLOBAL PROPERTY TESS_TEST_SOURCES_${group})
    foreach(source IN LISTS sources)
      get_property(folder GLOBAL PROPERTY TESS_TEST_SOURCE_DIR_${source})
      foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES OBJECT_DEPENDS)
        get_source_file_property(value ${source} DIRECTORY ${folder} ${property})
        if(NOT value STREQUAL "NOTFOUND")
          set_source_files_properties(${source} TARGET_DIRECTORY ${executable} PROPERTIES ${property} "${value}")
        endif()
      endforeach()
    endforeach()
    get_property(suites GLOBAL PROPERTY TESS_TEST_SUITES_${group})
    list(REMOVE_DUPLICATES suites)
    set(list_file ${PROJECT_BINARY_DIR}/tests/${executable}.suites)
    list(JOIN suites "\n" content)
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${content}\n")
    add_test(NAME ${group}_unlisted
      COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${executable}> -DSUITES=${list_file}
        -P ${PROJECT_SOURCE_DIR}/cmake/TessUnlistedTests.cmake)
    set_tests_properties(${group}_unlisted PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
