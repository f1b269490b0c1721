# Cross-builds for Windows with Debian's MinGW-w64 and runs the results under
# Wine: 64-bit programs by default, 32-bit ones through mingw-w64-i686.cmake,
# which sets IMGBATCH_WINDOWS_PROCESSOR to i686 and reads this file.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DIMGBATCH_WINDOWS_PREFIX="$(tools/windows-libs | tail -1)" ...
# IMGBATCH_WINDOWS_PREFIX is the folder tools/windows-libs installs the codec
# libraries into. Libraries, headers and packages are looked up there and in
# MinGW's own sysroot only, so nothing built for the host can leak in.

if(NOT IMGBATCH_WINDOWS_PROCESSOR)
  set(IMGBATCH_WINDOWS_PROCESSOR x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${IMGBATCH_WINDOWS_PROCESSOR})

set(_imgbatch_triple ${IMGBATCH_WINDOWS_PROCESSOR}-w64-mingw32)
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

# The programs run on Windows 7 SP1 and later: the headers declare nothing
# newer (MinGW's own default is Windows 10), so a newer function can only be
# reached through GetProcAddress with a fallback; the image's subsystem and
# OS versions say 6.1, the oldest the loader is asked to accept. The codec
# libraries of tools/windows-libs build with the same definitions.
set(_imgbatch_windows7 "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_C_FLAGS_INIT "${_imgbatch_windows7}")
set(CMAKE_CXX_FLAGS_INIT "${_imgbatch_windows7}")
set(CMAKE_RC_FLAGS_INIT "${_imgbatch_windows7}")

# Every .exe must run on its own, with no DLL beside it. The sysroot holds
# both libz.a and the import library libz.dll.a, and CMake prefers the latter.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ \
-Wl,--major-subsystem-version,6,--minor-subsystem-version,1,--major-os-version,6,--minor-os-version,1")
set(ZLIB_USE_STATIC_LIBS ON)

# Debian keeps the 64-bit loader out of PATH; it starts 32-bit programs too
# (through the loader of wine32). ctest needs WINEPREFIX (inside the build
# folder) and WINEDEBUG=-all from the caller.
find_program(IMGBATCH_WINE64 NAMES wine64 PATHS /usr/lib/wine DOC "Wine loader that runs the cross-built programs")
if(IMGBATCH_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IMGBATCH_WINE64})
endif()
