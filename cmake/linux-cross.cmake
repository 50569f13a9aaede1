# What the Linux cross toolchain files share: Debian's cross compilers for ZELVO_CROSS_TRIPLET,
# the target's libraries and pkg-config files only, and qemu-user to run what is built (the
# tests, the man pages' --help), with the target's loader and libraries from its Debian folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZELVO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZELVO_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZELVO_CROSS_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${ZELVO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVO_CROSS_EMULATOR} -L /usr/${ZELVO_CROSS_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZELVO_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
