# qzutl60.dll for Windows: the same family sources, with the Windows files of the platform
# families in place of the POSIX ones, and an export table by ordinal built from the table.
set(UTL_FAMILIES frame defrewrite charset registry containers compression locale text)
set(UTL_SOURCES)
foreach(family ${UTL_FAMILIES})
  file(GLOB family_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${family}/*.c)
  list(APPEND UTL_SOURCES ${family_sources})
endforeach()
list(FILTER UTL_SOURCES EXCLUDE REGEX "_posix\\.c$")
# The POSIX side of the frame and the file-backed registry: replaced by library_win32.c (DllMain),
# wrappers_win32.c, registry_win32.c, and by the DLL's own export table instead of the resolver.
foreach(posix_only frame/exports.c frame/library.c frame/wrappers.c registry/registry_store.c)
  list(REMOVE_ITEM UTL_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${posix_only})
endforeach()

set(UTL_DEF_FILE ${CMAKE_CURRENT_BINARY_DIR}/qzutl60.def)
add_custom_command(
  OUTPUT ${UTL_DEF_FILE}
  COMMAND ${CMAKE_COMMAND} -DORDINALS=${CMAKE_CURRENT_SOURCE_DIR}/frame/ordinals.def
          -DOUTPUT=${UTL_DEF_FILE} -P ${PROJECT_SOURCE_DIR}/cmake/qzutl60-def.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/frame/ordinals.def ${PROJECT_SOURCE_DIR}/cmake/qzutl60-def.cmake
  COMMENT "Export table of qzutl60.dll from frame/ordinals.def"
  VERBATIM)

add_library(qzutl60 SHARED ${UTL_SOURCES} ${UTL_DEF_FILE})
set_target_properties(qzutl60 PROPERTIES PREFIX "" OUTPUT_NAME qzutl60 IMPORT_PREFIX "")
target_include_directories(qzutl60 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/frame)
target_compile_options(qzutl60 PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/frame/crt_win32.h)
target_link_libraries(qzutl60 PRIVATE ZLIB::ZLIB ws2_32)
# No runtime DLL of the compiler beside it: the library needs only system DLLs.
target_link_options(qzutl60 PRIVATE -static-libgcc -Wl,--no-undefined)
# Shipped stripped: the debug information and the symbol table go into qzutl60.dll.debug beside
# it, which a debugger finds through the DLL's debug link (name and checksum).
add_custom_command(
  TARGET qzutl60 POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:qzutl60> $<TARGET_FILE_NAME:qzutl60>.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:qzutl60>.debug
          $<TARGET_FILE_NAME:qzutl60>
  WORKING_DIRECTORY $<TARGET_FILE_DIR:qzutl60>
  COMMENT "Debug information of qzutl60.dll into qzutl60.dll.debug"
  VERBATIM)
