# A 32-bit (i386) build on an amd64 Debian machine with the i386 architecture enabled: the same
# compiler with -m32 (g++-multilib), libraries from /usr/lib/i386-linux-gnu (the :i386 -dev
# packages). Not a cross build to CMake: the build tools (Qt's moc and rcc among them) are the
# machine's own and run as they are.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# The machine's own libraries are of the wrong class here; pkg-config looks at i386's only.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
                      /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
