# Every public header (a tess_library's include/ folder) compiles on its own includes: one
# translation unit per header, which includes nothing else, compiled with -fsyntax-only against
# what a user of the library sees (its public include folders, definitions and dependencies).
# A header that leans on something its includer happened to include first fails here.
#
# The checks are object libraries of their own, outside the unity batches and the shared
# precompiled headers of the build (either would hide a missing include); scripts/header-check-compile
# runs the compiler with -fsyntax-only and leaves an empty object file, so the build tool sees the
# step done and repeats it only when the header or what it includes changes.
#
# Most of a header's parsing time goes to what it includes: the standard library, the JSON library,
# the runtime's futures, the state layer's providers, the toolkit's widgets. Those are precompiled
# for the checks in a few tiers (below), and the launcher gives a header the
# heaviest tier whose files the header's own includes reach anyway, as the preprocessor lists them:
# a precompiled header never stands in for an include a header lacks.

option(TESS_HEADER_CHECKS "Compile each public header alone (the target tess_header_checks)" OFF)

# Records the include folder of a library (called by tess_library).
function(tess_register_public_headers name folder)
  set_property(GLOBAL APPEND PROPERTY TESS_PUBLIC_HEADER_FOLDERS ${folder})
  set_property(GLOBAL APPEND PROPERTY TESS_PUBLIC_HEADER_LIBS_${folder} ${name})
endfunction()

# The warnings of our targets (tess_warnings), without recording the target for the build-speed
# settings: the checks take no unity batches and no precompiled header but their own.
function(tess_header_check_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  if(TESS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(tess_add_header_checks)
  if(NOT TESS_HEADER_CHECKS)
    return()
  endif()
  add_custom_target(tess_header_checks ALL)
  set(launcher ${PROJECT_SOURCE_DIR}/scripts/header-check-compile)
  # The tiers: a name, then its headers and the libraries whose include folders they need,
  # separated by "|", each list by ",". The first tier is the one the checks' targets name (REUSE_FROM); the launcher
  # is told of the others.
  set(tiers
    "json|<nlohmann/json.hpp>|nlohmann_json::nlohmann_json"
    "std|<string>,<vector>,<memory>,<optional>,<functional>,<tuple>,<array>,<unordered_map>|"
    "runtime|<tess/runtime/future.hpp>|tess_runtime"
    "runtime_json|<nlohmann/json.hpp>,<tess/runtime/future.hpp>|tess_runtime,nlohmann_json::nlohmann_json"
    "state|<tess/state/provider.hpp>|tess_state"
    "state_json|<nlohmann/json.hpp>,<tess/state/provider.hpp>|tess_state,nlohmann_json::nlohmann_json"
    "toolkit|<tess/toolkit/widget.hpp>|tess_toolkit"
    "toolkit_json|<nlohmann/json.hpp>,<tess/toolkit/widget.hpp>|tess_toolkit,nlohmann_json::nlohmann_json")
  set(pch "")
  set(tier_pchs "")
  if(TESS_PCH)
    foreach(tier IN LISTS tiers)
      string(REPLACE "|" ";" fields "${tier}")
      list(GET fields 0 name)
      list(GET fields 1 headers)
      list(GET fields 2 libs)
      string(REPLACE "," ";" headers "${headers}")
      string(REPLACE "," ";" libs "${libs}")
      set(carrier tess_header_check_pch_${name})
      set(stub ${PROJECT_BINARY_DIR}/header_checks/${carrier}.cpp)
      file(CONFIGURE OUTPUT ${stub} CONTENT "// Carrier of a precompiled header of the header checks.\n")
      add_library(${carrier} OBJECT ${stub})
      if(libs)
        target_link_libraries(${carrier} PRIVATE ${libs})
      endif()
      target_precompile_headers(${carrier} PRIVATE ${headers})
      tess_header_check_options(${carrier})
      set_target_properties(${carrier} PROPERTIES EXCLUDE_FROM_ALL ON UNITY_BUILD OFF)
      set(hxx ${PROJECT_BINARY_DIR}/CMakeFiles/${carrier}.dir/cmake_pch.hxx)
      if(NOT pch)
        set(pch ${carrier})
      else()
        list(APPEND launcher --tier ${hxx})
        list(APPEND tier_pchs ${hxx}.gch)
      endif()
    endforeach()
  endif()
  # The launcher's own options come first, then the compiler launcher of the build (if any).
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  get_property(folders GLOBAL PROPERTY TESS_PUBLIC_HEADER_FOLDERS)
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    set(include_dir ${folder}/include)
    if(NOT IS_DIRECTORY ${include_dir})
      continue()
    endif()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${include_dir}/*.hpp ${include_dir}/*.h)
    if(NOT headers)
      continue()
    endif()
    # Libraries that share one include folder are checked together: a header there may be any
    # of theirs.
    get_property(libs GLOBAL PROPERTY TESS_PUBLIC_HEADER_LIBS_${folder})
    list(GET libs 0 first)
    set(check tess_header_check_${first})
    set(sources "")
    foreach(header IN LISTS headers)
      file(RELATIVE_PATH relative ${include_dir} ${header})
      set(source ${PROJECT_BINARY_DIR}/header_checks/${first}/${relative}.cpp)
      file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
      list(APPEND sources ${source})
    endforeach()
    add_library(${check} OBJECT ${sources})
    target_link_libraries(${check} PRIVATE ${libs})
    tess_header_check_options(${check})
    if(pch)
      target_precompile_headers(${check} REUSE_FROM ${pch})
      # The other tiers are built before any check that may take one.
      set_source_files_properties(${sources} PROPERTIES OBJECT_DEPENDS "${tier_pchs}")
    endif()
    set_target_properties(${check} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}"
      UNITY_BUILD OFF EXCLUDE_FROM_ALL ON)
    add_dependencies(tess_header_checks ${check})
  endforeach()
endfunction()
