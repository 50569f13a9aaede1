# GoogleTest: the installed one, or (cross-compiling, where the build machine's is of the wrong
# architecture) built for the target from Debian's sources (googletest), which name it
# GTest::gtest and GTest::gtest_main.
find_package(GTest QUIET)
if(NOT GTest_FOUND AND CMAKE_CROSSCOMPILING AND EXISTS /usr/src/googletest/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    target_compile_options(gtest PRIVATE -w)  # its own sources' warnings are not ours to fix
    if(MINGW)
        # mingw-w64's win32 thread model has no std::mutex, which GoogleTest's Notification uses.
        target_compile_options(gtest PUBLIC
            -include ${PROJECT_SOURCE_DIR}/tests/wine/gtest_win32_notification.h)
    endif()
elseif(NOT GTest_FOUND)
    message(FATAL_ERROR "the tests need GoogleTest (libgtest-dev), "
                        "or configure with -DZELVO_BUILD_TESTS=OFF")
endif()
include(GoogleTest)
