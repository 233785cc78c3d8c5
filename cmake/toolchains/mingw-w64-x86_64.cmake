# 64-bit Windows with Debian's mingw-w64. The -posix compilers, because the
# -win32 ones have no std::thread or std::mutex in GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_velmor_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_velmor_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_velmor_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_velmor_triple}-windres)
set(CMAKE_AR ${_velmor_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_velmor_triple}-ranlib CACHE FILEPATH "")

# The cross-built libraries' prefix is searched like the compiler's own root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMOR_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${_velmor_triple})
if(VELMOR_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${VELMOR_WINDOWS_DEPS}")
  set(ENV{PKG_CONFIG_LIBDIR} "${VELMOR_WINDOWS_DEPS}/lib/pkgconfig:${VELMOR_WINDOWS_DEPS}/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their runtime, so they start under wine with no DLL beside them.
# Their header asks for the product's main-thread stack, 1 MiB reserved and
# 4 KiB committed, where the linker's default reserve is 2 MiB.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Xlinker --stack=1048576,4096")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
