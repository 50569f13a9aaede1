# Cross-compiles for 32-bit ARM Linux with hardware floating point (armhf) with Debian's cross
# compilers; runs under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZELVO_CROSS_TRIPLET arm-linux-gnueabihf)
set(ZELVO_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
