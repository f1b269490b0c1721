# Cross-builds for 32-bit Windows: the 64-bit recipe of mingw-w64.cmake with
# MinGW-w64's i686 compilers.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DIMGBATCH_WINDOWS_PREFIX="$(tools/windows-libs i686 | tail -1)" ...
set(IMGBATCH_WINDOWS_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Floating point in SSE2 registers, as on x86-64: i686 GCC otherwise computes
# on the x87 unit with 80-bit intermediates, and lossy decoders (JPEG 2000,
# AVIF, JPEG XL) then round a few pixels otherwise than the 64-bit programs.
# This needs a processor with SSE2 (Pentium 4, Athlon 64 and later); the
# programs say so at start on one without. A 32-bit Windows thread's stack
# is kept aligned to 4 bytes only, so functions that spill SSE registers
# realign their own. tools/windows-libs builds every codec library with the
# same flags (it reads them from here).
set(IMGBATCH_WINDOWS_ARCH_FLAGS "-msse2 -mfpmath=sse -mstackrealign")
string(APPEND CMAKE_C_FLAGS_INIT " ${IMGBATCH_WINDOWS_ARCH_FLAGS}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${IMGBATCH_WINDOWS_ARCH_FLAGS}")
