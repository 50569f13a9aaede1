# ZelvoDll's CMake package in the Windows kit, for MSVC, clang-cl and mingw-w64 alike:
#     cmake -DCMAKE_PREFIX_PATH=C:/path/to/ZelvoDll-1.2.0-windows ...
#     find_package(ZelvoDll 1.0 REQUIRED)
#     target_link_libraries(app PRIVATE ZelvoDll::ZelvoDll)
# The architecture follows the project's (x64 or x86), and the import library its toolchain
# (ZelvoDll.lib for MSVC-style linkers, ZelvoDll.dll.a for mingw). The target brings C++20 for
# zelvo/port.hpp. ZelvoDll_DLL names the DLL to put beside the program.
get_filename_component(_zelvo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_zelvo_arch x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_zelvo_arch x86)
else()
    set(ZelvoDll_FOUND FALSE)
    set(ZelvoDll_NOT_FOUND_MESSAGE "ZelvoDll's kit has x64 and x86 DLLs only")
    return()
endif()
if(MINGW)
    set(_zelvo_implib "${_zelvo_root}/${_zelvo_arch}/lib/ZelvoDll.dll.a")
else()
    set(_zelvo_implib "${_zelvo_root}/${_zelvo_arch}/lib/ZelvoDll.lib")
endif()
set(ZelvoDll_DLL "${_zelvo_root}/${_zelvo_arch}/bin/ZelvoDll.dll")
if(NOT TARGET ZelvoDll::ZelvoDll)
    add_library(ZelvoDll::ZelvoDll SHARED IMPORTED)
    set_target_properties(ZelvoDll::ZelvoDll PROPERTIES
        IMPORTED_LOCATION "${ZelvoDll_DLL}"
        IMPORTED_IMPLIB "${_zelvo_implib}"
        INTERFACE_INCLUDE_DIRECTORIES "${_zelvo_root}/include"
        INTERFACE_COMPILE_FEATURES cxx_std_20)
endif()
unset(_zelvo_root)
unset(_zelvo_arch)
unset(_zelvo_implib)
