# Shared helpers for every layer's CMakeLists.txt.

include(TessBuildSpeed)

# lld links our large test executables about ten times faster than the default linker.
option(TESS_LLD "Link with lld when it is installed" ON)
find_program(TESS_LLD_PROGRAM ld.lld)
if(TESS_LLD AND TESS_LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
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
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tess_warnings(${name})
endfunction()

# tess_test(name SOURCES a_test.cpp ... LIBS ...)
# One GoogleTest executable, registered with CTest as one test.
function(tess_test name)
  if(NOT TESS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tess_register_target(${name} test)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  tess_warnings(${name})
  if(ARG_WORKING_DIRECTORY)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
