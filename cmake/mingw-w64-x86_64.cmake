# Cross-compiling for 64-bit Windows with Debian's MinGW-w64. scripts/windows-toolchain copies it
# into the toolchain cache and builds Qt with the copy; the program is then built through Qt's own
# toolchain file, which loads that copy (scripts/windows). The cache folder comes from
# TALVIREN_WINDOWS_CACHE, as the scripts set it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TALVIREN_MINGW x86_64-w64-mingw32)

# The -posix compilers: the win32 thread model has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${TALVIREN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVIREN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVIREN_MINGW}-windres)

if(DEFINED ENV{TALVIREN_WINDOWS_CACHE})
  set(TALVIREN_WINDOWS_PREFIX $ENV{TALVIREN_WINDOWS_CACHE}/prefix)
else()
  set(TALVIREN_WINDOWS_PREFIX /var/cache/talviren-windows/prefix)
endif()

# Libraries and headers only from MinGW and the cache; programs (moc, rcc, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TALVIREN_MINGW} ${TALVIREN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
