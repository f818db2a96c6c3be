# Build-time settings applied to every target of ours once all layers are read: precompiled
# headers shared between targets, unity builds, and the compiler cache's settings for them.
#
# Targets are recorded by the helpers in TessProject.cmake (tess_library, tess_test, and
# tess_warnings for the rest); tess_apply_build_speed() runs at the end of the top-level
# CMakeLists.txt, when every link is known.
#
# Precompiled headers: a few carrier targets compile one header set each (the standard library,
# nlohmann/json, the runtime layer; the state layer and the toolkit's widgets and elements for
# targets that link the toolkit; GoogleTest for test executables). Every target reuses the
# carrier that fits what it links (REUSE_FROM), so each set is compiled once per build folder.
# The carriers take the same flags as our targets (warnings, -Werror, sanitizers), and GCC is told
# to reject a header that does not fit (-Winvalid-pch, an error under -Werror).
#
# Unity builds: the sources of a target are compiled in batches (TESS_UNITY_BATCH sources per
# translation unit). A source that cannot share a translation unit with its neighbours is marked
# with SKIP_UNITY_BUILD_INCLUSION in its layer's CMakeLists.txt; generated sources are always
# compiled on their own.

# Both are on in the default and sanitize presets (what CI builds); off otherwise.
option(TESS_PCH "Use precompiled headers" OFF)
option(TESS_UNITY "Compile the sources of each target in batches (unity build)" OFF)
set(TESS_UNITY_BATCH 16 CACHE STRING "Sources per translation unit of a unity build")
# The app's test executable has some 230 small sources that share most of what they include (the
# toolkit's tester, the fakes of each layer), so its batches are larger: two batches of 16 compiled
# as one unit take less CPU than apart, and its file-local names are unique across the whole
# executable (docs/compile-speed.md). group=sources pairs; the other groups keep TESS_UNITY_BATCH
# (a few dozen sources, where one unit would leave a core idle).
set(TESS_TEST_UNITY_BATCH_OF_GROUP app=32 CACHE STRING "Sources per unity batch of a test group's executable")

# ccache caches users of a precompiled header only when told to ignore the header's time stamps
# and the macros defined before it.
find_program(TESS_CCACHE ccache)
if(TESS_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_tess_launcher env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${TESS_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_tess_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_tess_launcher})
endif()

# The header sets, from the lightest to the heaviest.
set(TESS_PCH_STD
  <algorithm> <array> <chrono> <cstddef> <cstdint> <deque> <exception> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view> <unordered_map>
  <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(TESS_PCH_RUNTIME <tess/runtime/runtime.hpp>)
set(TESS_PCH_TOOLKIT <tess/state/state.hpp> <tess/toolkit/toolkit.hpp> <tess/toolkit/channels.hpp>
  <tess/toolkit/consumer.hpp>)
set(TESS_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
set(TESS_PCH_TOOLKIT_TEST <tess/toolkit/tester.hpp>)

# Records a target of ours; kind is "library", "test" or "other".
function(tess_register_target name kind)
  get_property(known GLOBAL PROPERTY TESS_TARGETS)
  if(name IN_LIST known)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TESS_TARGETS ${name})
  set_property(GLOBAL PROPERTY TESS_TARGET_KIND_${name} ${kind})
endfunction()

# Sets out_var to the targets whose headers `name` sees: those it links, and those they link
# publicly.
function(_tess_link_closure name out_var)
  set(seen "")
  set(queue ${name})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    set(links "")
    if(current STREQUAL name)
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${current} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(link IN LISTS links)
      # Plain target names only: $<LINK_ONLY:x> (a static library's private link) brings no headers.
      if(NOT link MATCHES "[$<>]" AND TARGET ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# The carrier target of one header set, created on first use.
function(_tess_pch_carrier tier is_test out_var)
  set(carrier tess_pch_${tier})
  if(is_test)
    string(APPEND carrier _test)
  endif()
  if(NOT TARGET ${carrier})
    set(headers ${TESS_PCH_STD})
    set(includes "")
    if(tier STREQUAL "runtime" OR tier STREQUAL "toolkit")
      list(APPEND headers ${TESS_PCH_RUNTIME})
      list(APPEND includes ${PROJECT_SOURCE_DIR}/runtime/include)
    endif()
    if(tier STREQUAL "toolkit")
      list(APPEND headers ${TESS_PCH_TOOLKIT})
      list(APPEND includes ${PROJECT_SOURCE_DIR}/state/include ${PROJECT_SOURCE_DIR}/toolkit/include)
    endif()
    if(is_test)
      list(APPEND headers ${TESS_PCH_TEST})
      if(tier STREQUAL "toolkit")
        list(APPEND headers ${TESS_PCH_TOOLKIT_TEST})
      endif()
    endif()
    set(stub ${PROJECT_BINARY_DIR}/tess_pch/${carrier}.cpp)
    file(CONFIGURE OUTPUT ${stub} CONTENT "// Carrier of the precompiled header ${carrier}.\n")
    add_library(${carrier} OBJECT ${stub})
    target_include_directories(${carrier} PRIVATE ${includes})
    # The headers' own dependencies, without linking (and so without depending on) our libraries.
    # A macro the header was compiled with must be defined alike in every user (GCC refuses the
    # header otherwise), so a carrier takes only the usage requirements all of its users share:
    # those of the runtime layer (Boost's headers) for the runtime and toolkit sets.
    target_link_libraries(${carrier} PRIVATE nlohmann_json::nlohmann_json)
    if(NOT tier STREQUAL "std")
      target_link_libraries(${carrier} PRIVATE Boost::headers Threads::Threads)
    endif()
    if(is_test)
      target_link_libraries(${carrier} PRIVATE GTest::gtest GTest::gmock)
    endif()
    target_precompile_headers(${carrier} PRIVATE ${headers})
    tess_warnings(${carrier})
  endif()
  set(${out_var} ${carrier} PARENT_SCOPE)
endfunction()

function(tess_apply_build_speed)
  get_property(targets GLOBAL PROPERTY TESS_TARGETS)
  if(TESS_PCH)
    find_package(nlohmann_json REQUIRED)
    find_package(Boost 1.74 REQUIRED)
  endif()
  foreach(name IN LISTS targets)
    if(NOT TARGET ${name})
      continue()
    endif()
    get_property(kind GLOBAL PROPERTY TESS_TARGET_KIND_${name})
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR name MATCHES "^tess_pch_")
      continue()
    endif()

    if(TESS_PCH)
      _tess_link_closure(${name} closure)
      if("tess_toolkit" IN_LIST closure)
        set(tier toolkit)
      elseif("tess_runtime" IN_LIST closure)
        set(tier runtime)
      else()
        set(tier std)
      endif()
      set(is_test FALSE)
      if(kind STREQUAL "test")
        set(is_test TRUE)
      endif()
      _tess_pch_carrier(${tier} ${is_test} carrier)
      target_precompile_headers(${name} REUSE_FROM ${carrier})
    endif()

    if(TESS_UNITY AND (kind STREQUAL "test" OR kind STREQUAL "library"))
      set(batch ${TESS_UNITY_BATCH})
      if(kind STREQUAL "test")
        foreach(pair IN LISTS TESS_TEST_UNITY_BATCH_OF_GROUP)
          if("tests_${pair}" MATCHES "^${name}=([0-9]+)$")
            set(batch ${CMAKE_MATCH_1})
          endif()
        endforeach()
      endif()
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC takes a source's own classes for a header's once the source is included in a batch,
        # and warns of their members of types in an anonymous namespace, which are sound in a
        # source. The warning is off inside the batch's includes only.
        set_target_properties(${name} PROPERTIES
          UNITY_BUILD_CODE_BEFORE_INCLUDE "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wsubobject-linkage\""
          UNITY_BUILD_CODE_AFTER_INCLUDE "#pragma GCC diagnostic pop")
      endif()
      # Generated sources (message tables, event builders) stay in translation units of their own.
      get_target_property(sources ${name} SOURCES)
      foreach(source IN LISTS sources)
        get_source_file_property(generated ${source} TARGET_DIRECTORY ${name} GENERATED)
        if(generated)
          set_source_files_properties(${source} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
