# Installing: the header, the library (with its SONAME links or import library), the tools,
# a CMake package (find_package(ZelvoDll) -> ZelvoDll::ZelvoDll) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS ZelvoDll EXPORT ZelvoDllTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zelvo/port.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelvo)
install(EXPORT ZelvoDllTargets NAMESPACE ZelvoDll::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelvoDll)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZelvoDllConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZelvoDllConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelvoDll)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelvoDllConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelvoDllConfig.cmake
              ${PROJECT_BINARY_DIR}/ZelvoDllConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelvoDll)

if(WIN32)
    # The .def the import libraries were made from (on 32-bit mingw, the decorated one).
    install(FILES ${ZELVO_LINK_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME ZelvoDll.def)
else()
    # Installed to /usr (a distribution's package) the pkg-config file names its folders plainly,
    # so pkg-config drops the system ones from the flags. Anywhere else it works out its prefix
    # from where it was installed, so a staged or unpacked copy still finds itself: as many levels
    # up from its folder as the library folder is deep (lib/x86_64-linux-gnu/pkgconfig: three).
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        set(zelvo_pc_prefix "/usr")
    else()
        file(RELATIVE_PATH zelvo_pc_up "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
             "${CMAKE_INSTALL_PREFIX}")
        string(REGEX REPLACE "/$" "" zelvo_pc_up "${zelvo_pc_up}")
        set(zelvo_pc_prefix "\${pcfiledir}/${zelvo_pc_up}")
    endif()
    file(READ ${PROJECT_SOURCE_DIR}/packaging/zelvodll.pc.in zelvo_pc)
    string(REPLACE "@CMAKE_INSTALL_PREFIX@" "${zelvo_pc_prefix}" zelvo_pc "${zelvo_pc}")
    file(WRITE ${PROJECT_BINARY_DIR}/zelvodll.pc.in "${zelvo_pc}")
    configure_file(${PROJECT_BINARY_DIR}/zelvodll.pc.in ${PROJECT_BINARY_DIR}/zelvodll.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/zelvodll.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    configure_file(${PROJECT_SOURCE_DIR}/docs/ZelvoDll.3.in ${PROJECT_BINARY_DIR}/ZelvoDll.3 @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/ZelvoDll.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()
