# Cross build of the 32-bit Windows DLL with MinGW-w64 (i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TESSERA_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
