# Cross build of the 64-bit Windows DLLs with MinGW-w64; the tests run under Wine.
#
# The -posix compilers are the ones whose C++ runtime has std::thread and std::mutex (GCC's
# win32 thread model lacks them). Everything links statically, so that neither the DLLs nor the
# test programs need a MinGW runtime DLL next to them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEKPSLINK_MINGW_TRIPLET x86_64-w64-mingw32)
# The Wine loader that runs 64-bit programs.
set(VEKPSLINK_WINE_LOADER wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
