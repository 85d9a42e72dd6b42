# Helpers shared by every folder's build: runtime libraries under their setup names, tests, fuzzers.

# A runtime library that travels in every setup folder keeps the file name the setup's layout gives it.
# It searches the libraries it loads beside itself only: the build folder in its run path would
# be searched first on every machine the setup is copied to.
function(qz_runtime_library target file_name)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME ${file_name}
                        BUILD_WITH_INSTALL_RPATH ON)
endfunction()

# The window toolkit, one target for both programs and whatever drives their windows. Nothing under
# an engine/ folder or shared/ links it (tests/architecture checks).
add_library(qz_wx INTERFACE)
target_include_directories(qz_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(qz_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(qz_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(qz_wx INTERFACE ${wxWidgets_LIBRARIES})

# Tests marked POSTGRES also run their PostgreSQL cases, against a throwaway cluster that the
# fixture qz_postgres starts (tests/tools/pg_cluster.sh) and that they find through QZ_TEST_PG.
# AUTO: when PostgreSQL 15 is installed; ON: required (`./qz test`); OFF: only a QZ_TEST_PG that
# the caller sets.
set(QZ_TEST_POSTGRES AUTO CACHE STRING "Run the PostgreSQL cases on a throwaway cluster (AUTO, ON, OFF)")
set(QZ_PG_CLUSTER ${CMAKE_SOURCE_DIR}/tests/tools/pg_cluster.sh)
set(QZ_PG_CLUSTER_STATE ${CMAKE_BINARY_DIR}/tests/pg_cluster.state)
set(QZ_TEST_POSTGRES_ENABLED OFF)
if(QZ_TEST_POSTGRES STREQUAL "AUTO")
  if(EXISTS /usr/lib/postgresql/15/bin/initdb)
    set(QZ_TEST_POSTGRES_ENABLED ON)
  endif()
elseif(QZ_TEST_POSTGRES)
  if(NOT EXISTS /usr/lib/postgresql/15/bin/initdb)
    message(FATAL_ERROR "QZ_TEST_POSTGRES is on, but PostgreSQL 15 is not installed (postgresql-15)")
  endif()
  set(QZ_TEST_POSTGRES_ENABLED ON)
endif()

# One GoogleTest executable per module, registered with ctest under the module's name.
#   qz_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...] [LABELS l ...] [TIMEOUT s]
#               [POSTGRES])
function(qz_add_test)
  cmake_parse_arguments(T "POSTGRES" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_POSTGRES AND QZ_TEST_POSTGRES_ENABLED)
    add_test(NAME ${T_NAME} COMMAND ${QZ_PG_CLUSTER} exec ${QZ_PG_CLUSTER_STATE} $<TARGET_FILE:${T_NAME}>
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Logins are roles of the whole cluster, which each test program makes and drops: one such
    # program at a time.
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED qz_postgres
                         RESOURCE_LOCK qz_postgres_roles)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QZ_SOURCE_DIR=${CMAKE_SOURCE_DIR};QZ_BIN_DIR=${QZ_BIN_DIR};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Every fuzz target, so a fuzzing build can build them alone.
add_custom_target(fuzzers)

# A libFuzzer target. In a fuzzing build (QZ_FUZZ) it is a real fuzzer; in every other build the
# same entry point is linked with a small driver that replays the seed corpus as a ctest.
#   qz_add_fuzzer(NAME name SOURCES a.cpp ... LIBS lib ... CORPUS dir)
function(qz_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${F_NAME})
  if(QZ_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME ${F_NAME}_corpus COMMAND ${F_NAME} ${F_CORPUS})
  endif()
endfunction()
