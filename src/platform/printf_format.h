// Lets GCC and Clang check printf-style format strings; nothing on compilers without the attribute.
#pragma once

#if defined(__GNUC__)
#define ZELVO_PRINTF_FORMAT(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define ZELVO_PRINTF_FORMAT(format_index, first_arg)
#endif
