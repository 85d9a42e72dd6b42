# Runs the cases of one group through the Linux library and, when given a Windows runner, through
# qzutl60.dll under Wine; each must meet the expectations, and both must print the same results.
#   cmake -DGROUP= -DLOCALE= -DWORK= -DPOSIX_RUNNER= -DPOSIX_LIBRARY= -DFIXTURES=
#         [-DWINE= -DWINESERVER= -DWINDOWS_RUNNER= -DWINDOWS_LIBRARY= -DWINEPREFIX=] -P compare.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/posix ${WORK}/windows ${WORK}/registry)
set(ENV{TZ} UTC0)
set(ENV{LC_ALL} ${LOCALE})
set(ENV{QZ_REGISTRY_DIR} ${WORK}/registry)

execute_process(COMMAND ${POSIX_RUNNER} ${POSIX_LIBRARY} ${GROUP} ${WORK}/posix ${FIXTURES}
                OUTPUT_VARIABLE posix_output ERROR_VARIABLE posix_error RESULT_VARIABLE posix_status)
message("Linux (${LOCALE}):\n${posix_output}${posix_error}")
if(NOT posix_status EQUAL 0)
  message(FATAL_ERROR "the Linux cases of group ${GROUP} fail")
endif()
if(NOT WINDOWS_RUNNER)
  return()
endif()

set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND ${WINESERVER} --wait)
execute_process(COMMAND ${WINE} ${WINDOWS_RUNNER} ${WINDOWS_LIBRARY} ${GROUP} ${WORK}/windows ${FIXTURES}
                OUTPUT_VARIABLE windows_output ERROR_VARIABLE windows_error
                RESULT_VARIABLE windows_status)
execute_process(COMMAND ${WINESERVER} --wait)
string(REPLACE "\r\n" "\n" windows_output "${windows_output}")
message("Windows under Wine (${LOCALE}):\n${windows_output}${windows_error}")
if(NOT windows_status EQUAL 0)
  message(FATAL_ERROR "the Windows cases of group ${GROUP} fail under Wine")
endif()
if(NOT windows_output MATCHES "export table: 157 ordinals in the table, 157 resolve\n")
  message(FATAL_ERROR "qzutl60.dll does not export the 157 ordinals of the table")
endif()
# Lines of platform data (the locale databases of the two systems) are checked by each runner
# against its own expectation and left out of the comparison.
string(REGEX REPLACE "export table: [^\n]*\n" "" windows_cases "${windows_output}")
string(REGEX REPLACE "[^\n]*\\(platform data\\)[^\n]*\n" "" windows_cases "${windows_cases}")
string(REGEX REPLACE "[^\n]*\\(platform data\\)[^\n]*\n" "" posix_cases "${posix_output}")
if(NOT windows_cases STREQUAL posix_cases)
  message(FATAL_ERROR "qzutl60.dll under Wine and the Linux library give different results")
endif()
