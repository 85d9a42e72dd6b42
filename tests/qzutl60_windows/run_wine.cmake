# Runs one Windows program of the cross build under Wine, in the prefix the build test made, and
# fails when it does.
#   cmake -DWINE= -DWINESERVER= -DWINEPREFIX= -DPROGRAM= [-DARGUMENTS=a|b|...] [-DWORK=] -P run_wine.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
if(WORK)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
endif()
set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND ${WINESERVER} --wait)
execute_process(COMMAND ${WINE} ${PROGRAM} ${arguments} RESULT_VARIABLE status)
execute_process(COMMAND ${WINESERVER} --wait)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} fails under Wine (${status})")
endif()
