# Cross-builds Dorevo for 64-bit Windows with MinGW-w64 (the posix-threads compilers), linked
# statically so that dorevo.exe needs nothing beyond the system's own DLLs. The programs built
# here run through Wine (cmake/wine_run.sh), which ctest and the test discovery use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DOREVO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DOREVO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOREVO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DOREVO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DOREVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
