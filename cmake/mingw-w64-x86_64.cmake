# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (packages mingw-w64,
# libz-mingw-w64-dev).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QZ_MINGW_TRIPLE x86_64-w64-mingw32)

# The win32 thread model: the library uses the platform's own threads, no winpthreads DLL.
find_program(CMAKE_C_COMPILER NAMES ${QZ_MINGW_TRIPLE}-gcc-win32 ${QZ_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QZ_MINGW_TRIPLE}-g++-win32 ${QZ_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QZ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib goes into the DLL itself, so that qzutl60.dll travels alone.
set(ZLIB_USE_STATIC_LIBS ON)
