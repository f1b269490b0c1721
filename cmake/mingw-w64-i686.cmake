# Cross-builds for 32-bit Windows: the 64-bit recipe of mingw-w64.cmake with
# MinGW-w64's i686 compilers.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DIMGBATCH_WINDOWS_PREFIX="$(tools/windows-libs i686 | tail -1)" ...
set(IMGBATCH_WINDOWS_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
