# Shared part of the mingw-w64 toolchain files; KX_MINGW_TRIPLET is set by
# the file that includes this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KX_MINGW_TRIPLET}-windres)

# What Debian does not ship for mingw (GoogleTest, libsodium) is cross-built
# by scripts/install_windows_deps.sh into this prefix.
if(DEFINED ENV{KX_MINGW_DEPS})
  set(KX_MINGW_DEPS $ENV{KX_MINGW_DEPS})
else()
  set(KX_MINGW_DEPS /opt/kx-mingw)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${KX_MINGW_TRIPLET} ${KX_MINGW_DEPS}/${KX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static everything: the DLL and the test programs carry their runtime
# (libstdc++, libgcc, winpthread), zlib and libsodium, and import only
# system DLLs.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_C_FLAGS_INIT "-DSODIUM_STATIC")
set(CMAKE_CXX_FLAGS_INIT "-DSODIUM_STATIC")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
