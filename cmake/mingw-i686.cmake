# Cross-build for 32-bit Windows with Debian's MinGW-w64 (tools/windows.sh).
# The posix thread model gives std::thread and std::mutex; static linking
# leaves the executables needing only the DLLs Windows itself has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEXO_MINGW_PREFIX i686-w64-mingw32)

set(CMAKE_C_COMPILER ${VEXO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Floating point in SSE2 registers, as on x86-64: the x87 unit's 80-bit
# intermediates would round differently, and the encoder's output must be
# the same bytes on both systems. Every processor that runs a Windows of
# this century has SSE2; the SIMD kernels still choose AVX2 at run time.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests and tools run under Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
