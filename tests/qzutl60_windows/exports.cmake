# Reads the export table of qzutl60.dll with objdump and requires exactly the ordinals of the
# table, every one without a name except mbconvertfile2native_ex at 399.
#   cmake -DOBJDUMP= -DLIBRARY= -DORDINALS= -P exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump cannot read ${LIBRARY}")
endif()

file(STRINGS ${ORDINALS} rows REGEX "^QZ_ORDINAL\\(")
set(expected)
foreach(row IN LISTS rows)
  string(REGEX MATCH "^QZ_ORDINAL\\(([0-9]+)," match "${row}")
  list(APPEND expected ${CMAKE_MATCH_1})
endforeach()

string(REGEX MATCH "Export Address Table -- Ordinal Base ([0-9]+)" match "${dump}")
set(base ${CMAKE_MATCH_1})
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] [0-9a-f]+ Export RVA" entries "${dump}")
set(exported)
foreach(entry IN LISTS entries)
  string(REGEX MATCH "\\+base\\[ *([0-9]+)\\]" match "${entry}")
  list(APPEND exported ${CMAKE_MATCH_1})
endforeach()
list(LENGTH expected expected_count)
list(LENGTH exported exported_count)
message("export address table: ${exported_count} entries, ordinal base ${base}")
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported ordinals differ from the table:\n  exported ${exported}\n  table    ${expected}")
endif()

# The name table: one row, index 398 from base 1.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)*)" match "${dump}")
string(STRIP "${CMAKE_MATCH_1}" names)
math(EXPR named_index "399 - ${base}")
if(NOT names MATCHES "^\\[ *${named_index}\\] mbconvertfile2native_ex$")
  message(FATAL_ERROR "the name table is not mbconvertfile2native_ex alone at 399:\n${names}")
endif()
