// Marks a function that every exchange runs. GCC and Clang put such functions in .text.hot,
// which the linker lays out as one run. An exchange comes long after the previous one left the
// caches and the TLB (a window lasts at least 100 ms), so each page of code it reaches costs a
// page walk; kept together, its code spans a few pages instead of one in every part of the
// library.
#pragma once

#define ZELVO_HOT_PATH __attribute__((hot))
