# Registers a GoogleTest binary's cases with ctest in batches: one ctest
# entry per test suite (`Suite.*`, run in one process), and one per case
# (`Suite.Case`) for the suites named in ONDRIX_TESTS_ONE_PROCESS_PER_CASE.
# Starting a sanitized test process (loading gRPC, OpenSSL and the sanitizer
# runtimes) costs more than most cases do, so a process per case doubled the
# cost of `make test`; tests/common/main.cpp gives every case its own empty
# HOME, so the cases of a suite still start from the same place.
#
# The cases are listed after each build of the binary, as gtest_discover_tests
# does, so a new case or suite needs no CMake edit.
#
#   ondrix_add_test_batches(<target> LABELS <labels> [PROPERTIES <ctest properties>...])

set(ONDRIX_TEST_BATCHES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(ondrix_add_test_batches target)
  cmake_parse_arguments(ARG "" "" "LABELS;PROPERTIES" ${ARGN})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches.cmake")
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  string(REPLACE ";" "," one_process_per_case "${ONDRIX_TESTS_ONE_PROCESS_PER_CASE}")
  string(REPLACE ";" "," properties "${ARG_PROPERTIES}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "ONDRIX_TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "ONDRIX_TEST_CTEST_FILE=${ctest_file}"
            -D "ONDRIX_TEST_LABELS=${labels}"
            -D "ONDRIX_TEST_PROPERTIES=${properties}"
            -D "ONDRIX_TEST_ONE_PROCESS_PER_CASE=${one_process_per_case}"
            -D "ONDRIX_TEST_WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -P ${ONDRIX_TEST_BATCHES_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()

# Run as a script after a build: list the binary's cases and write the ctest
# entries.
if(CMAKE_SCRIPT_MODE_FILE AND ONDRIX_TEST_EXECUTABLE)
  cmake_policy(VERSION 3.25)
  execute_process(COMMAND ${ONDRIX_TEST_EXECUTABLE} --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                  TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ONDRIX_TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
  endif()
  string(REPLACE "," ";" labels "${ONDRIX_TEST_LABELS}")
  string(REPLACE "," ";" per_case_suites "${ONDRIX_TEST_ONE_PROCESS_PER_CASE}")
  string(REPLACE "," ";" properties "${ONDRIX_TEST_PROPERTIES}")

  # Suite lines end in a dot; case lines are indented. Either may carry a
  # comment naming its type or value parameter.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite})
    elseif(line MATCHES "^  ([^ ]+)$")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_")
        list(APPEND cases_${suite} "${case}")
      endif()
    endif()
  endforeach()

  set(content "# Written by ${ONDRIX_TEST_BATCHES_SCRIPT} from ${ONDRIX_TEST_EXECUTABLE} --gtest_list_tests\n")
  foreach(suite IN LISTS suites)
    list(LENGTH cases_${suite} count)
    if(count EQUAL 0 OR suite MATCHES "^DISABLED_")
      continue()
    endif()
    # A parameterised suite `Values/Suite` is listed under its own name too.
    string(REGEX REPLACE "^.*/" "" suite_name "${suite}")
    string(REGEX REPLACE "/[0-9]+$" "" suite_name "${suite_name}")
    set(entries)
    if(suite IN_LIST per_case_suites OR suite_name IN_LIST per_case_suites)
      foreach(case IN LISTS cases_${suite})
        list(APPEND entries "${suite}.${case}")
      endforeach()
      set(timeout 120)
    else()
      set(entries "${suite}.*")
      # Generous: a batch fails on its cases' own bounded waits long before.
      math(EXPR timeout "120 + 30 * ${count}")
      if(timeout GREATER 900)
        set(timeout 900)
      endif()
    endif()
    foreach(entry IN LISTS entries)
      string(APPEND content
        "add_test([==[${entry}]==] [==[${ONDRIX_TEST_EXECUTABLE}]==] [==[--gtest_filter=${entry}]==])\n"
        "set_tests_properties([==[${entry}]==] PROPERTIES LABELS [==[${labels}]==] TIMEOUT ${timeout}"
        " WORKING_DIRECTORY [==[${ONDRIX_TEST_WORKING_DIRECTORY}]==]")
      foreach(property IN LISTS properties)
        string(APPEND content " ${property}")
      endforeach()
      string(APPEND content ")\n")
    endforeach()
  endforeach()
  file(WRITE "${ONDRIX_TEST_CTEST_FILE}" "${content}")
endif()
