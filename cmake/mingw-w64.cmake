# Cross-builds for 64-bit Windows with Debian's MinGW-w64 and runs the results
# under Wine.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DIMGBATCH_WINDOWS_PREFIX="$(tools/windows-libs | tail -1)" ...
# IMGBATCH_WINDOWS_PREFIX is the folder tools/windows-libs installs the codec
# libraries into. Libraries, headers and packages are looked up there and in
# MinGW's own sysroot only, so nothing built for the host can leak in.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_imgbatch_triple x86_64-w64-mingw32)
set(_imgbatch_sysroot /usr/${_imgbatch_triple})

# The -win32 thread model of GCC 12 has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${_imgbatch_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_imgbatch_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_imgbatch_triple}-windres)

set(IMGBATCH_WINDOWS_PREFIX "" CACHE PATH "Install prefix of the codec libraries built by tools/windows-libs")
if(NOT IMGBATCH_WINDOWS_PREFIX)
  message(FATAL_ERROR "mingw-w64.cmake: pass -DIMGBATCH_WINDOWS_PREFIX=\"$(tools/windows-libs | tail -1)\"")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES IMGBATCH_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${IMGBATCH_WINDOWS_PREFIX} ${_imgbatch_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise answer with the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${IMGBATCH_WINDOWS_PREFIX}/lib/pkgconfig:${_imgbatch_sysroot}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Every .exe must run on its own, with no DLL beside it. The sysroot holds
# both libz.a and the import library libz.dll.a, and CMake prefers the latter.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# Debian keeps the 64-bit loader out of PATH. ctest needs WINEPREFIX (inside
# the build folder) and WINEDEBUG=-all from the caller.
find_program(IMGBATCH_WINE64 NAMES wine64 PATHS /usr/lib/wine DOC "Wine loader that runs the cross-built programs")
if(IMGBATCH_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IMGBATCH_WINE64})
endif()
