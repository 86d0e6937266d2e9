# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, package g++-mingw-w64-x86-64-posix). Tests run under wine: set
# CMAKE_CROSSCOMPILING_EMULATOR to the wine64 binary (the windows preset does).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BALER_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BALER_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BALER_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BALER_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BALER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs run alone: no libgcc, libstdc++ or winpthread DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
