# What the two MinGW-w64 toolchain files share; VEKPSLINK_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${VEKPSLINK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEKPSLINK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VEKPSLINK_MINGW_TRIPLET}-windres)
find_program(CMAKE_DLLTOOL ${VEKPSLINK_MINGW_TRIPLET}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP ${VEKPSLINK_MINGW_TRIPLET}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VEKPSLINK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes libgcc, libstdc++ and winpthread from their archives; the system DLLs
# (kernel32, msvcrt) are still imported, as their libraries are import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
