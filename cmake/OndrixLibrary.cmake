# The sanitizer builds (the ones CI makes from nothing) parse the headers
# nearly every file includes once per target; the plain build leaves them
# out, so that it still shows a file that forgets an include.
function(ondrix_precompile_common_headers target)
  if(NOT ONDRIX_SANITIZER STREQUAL "")
    target_precompile_headers(${target} PRIVATE
      <nlohmann/json.hpp> <string> <vector> <map> <memory> <functional> <chrono> <mutex> <thread> <atomic>
      <optional> ${ARGN})
  endif()
endfunction()

# One static library per top-level folder. Sources are collected from the
# folder (and its subfolders) so a new file needs no CMake edit; headers are
# included as "folder/file.h" from the repository root.
function(ondrix_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  ondrix_precompile_common_headers(${name})
endfunction()
