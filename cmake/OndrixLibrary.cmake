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

# The sanitizer builds also compile a target's files in batches, one unity
# file per batch: most of a file's compile is the headers it shares with its
# neighbours, and batching cut the compile of a folder to a third. The plain
# build compiles file by file, so a missing include still shows there.
#
# A batch fails to compile when two of its files define the same private
# name (in an anonymous namespace, or static) differently, and which files
# share a batch shifts as files come and go. So every file that defines such
# a name that a file of its library also defines is compiled on its own, as
# listed here. Rename the name, or add the file here, when a batch reports
# "conflicting declaration" or "redefinition".
set(ONDRIX_UNITY_BUILD_ALONE
  os/websocket_task.cpp                          # kCancelled (os/url_session.cpp)
  os/virtual/mouse.cpp                           # device() (os/virtual/keyboard.cpp)
  os/virtual/pasteboard.cpp                      # device()
  os/virtual/web_view.cpp                        # device()
  os/virtual/desktop_control_commands.cpp        # success(), failure() (os/virtual/application_list.cpp)
  postprocess/formatter_client.cpp               # count_words() (email_text_signals.cpp), is_blank()
  postprocess/transcript_words.cpp               # is_blank(), is_word_byte() (email_text_signals.cpp)
  postprocess/punctuation_spacing.cpp            # is_digit() (address_like_spans.cpp), is_one_of()
  postprocess/identity_corrections.cpp           # is_name_byte() (address_like_spans.cpp)
  features/commands/select_command_feature.cpp   # kAction, kMinSelectionChars, kCaptureRetryPause
  features/commands/smart_commands_execute.cpp   #   (features/commands/quick_summarize_feature.cpp)
  features/text_to_speech/text_to_speech_feature.cpp  # the same, and log_info(), log_warn()
  features/voice_to_text/speech_token.cpp        # log_info(), log_warn() (streaming_speech_run.cpp)
)

function(ondrix_unity_build target)
  if(ONDRIX_SANITIZER STREQUAL "")
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${source})
    if(path IN_LIST ONDRIX_UNITY_BUILD_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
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
  ondrix_unity_build(${name})
endfunction()
