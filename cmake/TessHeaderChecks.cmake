# Every public header (a tess_library's include/ folder) compiles on its own includes: one
# translation unit per header, which includes nothing else, compiled with -fsyntax-only against
# what a user of the library sees (its public include folders, definitions and dependencies).
# A header that leans on something its includer happened to include first fails here.
#
# The checks are object libraries of their own, outside the unity batches and the shared
# precompiled headers (either would hide a missing include); scripts/header-check-compile runs the
# compiler with -fsyntax-only and leaves an empty object file, so the build tool sees the step
# done and repeats it only when the header or what it includes changes. Most headers include the
# JSON library, which takes most of their parsing time: it is precompiled for the checks, and the
# launcher uses it only for a header whose own includes reach it.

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
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  # The JSON library precompiled, for the headers that include it (the launcher leaves it out for
  # the others).
  set(pch "")
  if(TESS_PCH)
    set(pch tess_header_check_pch)
    set(stub ${PROJECT_BINARY_DIR}/header_checks/${pch}.cpp)
    file(CONFIGURE OUTPUT ${stub} CONTENT "// Carrier of the header checks' precompiled header.\n")
    add_library(${pch} OBJECT ${stub})
    target_link_libraries(${pch} PRIVATE nlohmann_json::nlohmann_json)
    target_precompile_headers(${pch} PRIVATE <nlohmann/json.hpp>)
    tess_header_check_options(${pch})
    set_target_properties(${pch} PROPERTIES EXCLUDE_FROM_ALL ON)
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
    endif()
    set_target_properties(${check} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}"
      UNITY_BUILD OFF EXCLUDE_FROM_ALL ON)
    add_dependencies(tess_header_checks ${check})
  endforeach()
endfunction()
