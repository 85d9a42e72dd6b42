# Builds qzutl60.dll and its Windows runner with MinGW-w64 and, given Wine, makes the Wine prefix
# they run in.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... [-DWINE=...] -P prepare.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
                        --toolchain ${SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the cross build of qzutl60.dll does not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the cross build of qzutl60.dll fails")
endif()
# The first start of Wine makes its prefix, which takes a while; done once, not per case.
if(WINE AND NOT EXISTS ${BINARY_DIR}/wineprefix/system.reg)
  set(ENV{WINEPREFIX} ${BINARY_DIR}/wineprefix)
  set(ENV{WINEDEBUG} -all)
  set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
  execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Wine does not make its prefix in ${BINARY_DIR}/wineprefix")
  endif()
endif()
