# Cross-compiles for 64-bit ARM Linux (arm64) with Debian's cross compilers; runs under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZELVO_CROSS_TRIPLET aarch64-linux-gnu)
set(ZELVO_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
