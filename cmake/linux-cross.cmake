# What the Linux cross toolchain files share: Debian's cross compilers for ZELVO_CROSS_TRIPLET,
# the target's libraries and pkg-config files only, and qemu-user to run what is built (the
# tests, the man pages' --help).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZELVO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZELVO_CROSS_TRIPLET}-g++)
# Appended to, so a build can name its own sysroots too (-DCMAKE_FIND_ROOT_PATH=...).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZELVO_CROSS_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${ZELVO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# qemu-user's library root: the target architecture's own Debian packages where they are
# installed (multiarch: libc6:arm64, libstdc++6:arm64 ...), else the cross compiler's folder;
# never a mix. With the cross folder as root, the target's loader still finds installed
# multiarch libraries first, and a loader of one build of the C library with the C library of
# another hangs in the first pthread_create. The test scripts choose alike
# (tests/support/qemu_user.sh).
if(EXISTS /lib/${ZELVO_CROSS_TRIPLET}/libc.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVO_CROSS_EMULATOR} -L /)
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVO_CROSS_EMULATOR} -L /usr/${ZELVO_CROSS_TRIPLET})
endif()
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZELVO_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
