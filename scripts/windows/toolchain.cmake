# Cross-compiling for 64-bit Windows with mingw-w64 (GCC, posix threads, so
# that std::thread and std::mutex exist). ZV_WINDOWS_DEPS names the prefix that
# scripts/windows/deps filled with the libraries Debian does not ship for mingw.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ZV_WINDOWS_DEPS AND DEFINED ENV{ZV_WINDOWS_DEPS})
  set(ZV_WINDOWS_DEPS $ENV{ZV_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZV_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${ZV_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything is linked statically: the programs run from any folder (and under
# wine) without DLLs beside them. The libraries' headers are told so.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(_static "-DSODIUM_STATIC -DU_STATIC_IMPLEMENTATION -DCURL_STATICLIB -DPCRE2_STATIC -DPSL_STATIC -DZIP_STATIC")
set(CMAKE_C_FLAGS_INIT "${_static}")
set(CMAKE_CXX_FLAGS_INIT "${_static}")

# pkg-config answers for the Windows libraries only, with their private
# dependencies (static linking needs them).
if(ZV_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${ZV_WINDOWS_DEPS}/lib/pkgconfig:/usr/${_triple}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(PKG_CONFIG_EXECUTABLE pkg-config;--static CACHE STRING "")
endif()

find_program(_wine wine)
if(_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_wine})
endif()
