# What `cmake --install` puts where, in the GNUInstallDirs layout:
#
#   include/vekpslink.h                    the public header (C and C++)
#   include/vekpslink/link_layout.h        the layout of both blocks in C, for the system
#                                          controller's side (vekpslink::layout)
#   Linux:   lib/libvekpslink.so.0         the library (soname libvekpslink.so.0)
#            lib/librtapi.so.0             the stand-in platform it runs on
#            include/vekpslink/rtapi/      rtapi.h and rtapi_standin.h of the stand-in
#            bin/                          the tools
#   Windows: bin/vekpslink.dll             the library
#            lib/libvekpslink.dll.a        its MinGW import library
#            lib/vekpslink.def             for a Microsoft import library (lib /def:...)
#            dev/                          the stand-in rtapi_w32.dll and the tools, kept
#                                          apart: the real platform provides rtapi_w32.dll
#   include/vekctl.h, vekctl.hpp           the controller API, for a path server's tests
#   Linux:   lib/libvekctl.so.0            its library
#   Windows: dev/vekctl.dll, lib/libvekctl.dll.a, lib/vekctl.def
#   share/vekpslink/python/                the Python package over it, for pip (on Linux with
#                                          the library and the stand-in beside it)
#   lib/cmake/vekpslink/                   the CMake package (vekpslink::vekpslink; the
#                                          component vekctl: vekpslink::vekctl)
#   lib/pkgconfig/vekpslink.pc, vekctl.pc  for pkg-config
#   lib/pkgconfig/vekpslink-rtapi.pc       the stand-in platform for pkg-config, as
#                                          vekpslink::rtapi is for CMake (on Windows its
#                                          headers and import library in dev/)
#   share/doc/vekpslink/                   README.md, docs/ and the example path server's source
#
# Nothing installed carries a run path into the build tree: CMake drops the build tree's
# run paths at install time, and the run paths set here are relative to the installed file.
include(CMakePackageConfigHelpers)

set(VEKPSLINK_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vekpslink)
if(WIN32)
    # Everything that exists only for testing on a machine without the real platform.
    set(VEKPSLINK_DEV_DIR dev)
    set(VEKPSLINK_TOOLS_DIR ${VEKPSLINK_DEV_DIR})
else()
    set(VEKPSLINK_TOOLS_DIR ${CMAKE_INSTALL_BINDIR})
endif()

# ---- The library and its header ----------------------------------------------------------
install(TARGETS vekpslink EXPORT vekpslinkTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vekpslink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The layout header, on every system: a system controller includes it without the library.
install(TARGETS vekpslink_layout EXPORT vekpslinkTargets INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set_target_properties(vekpslink_layout PROPERTIES EXPORT_NAME layout)
install(FILES ${PROJECT_SOURCE_DIR}/include/vekpslink/link_layout.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vekpslink)

if(WIN32)
    # The export table as a module-definition file: a Microsoft toolchain makes its own import
    # library from it, since it cannot read MinGW's libvekpslink.dll.a.
    install(FILES ${PROJECT_SOURCE_DIR}/link/vekpslink.def DESTINATION ${CMAKE_INSTALL_LIBDIR})

    # The stand-in rtapi_w32.dll with its import library and headers, and a text that says
    # why it never goes next to vekpslink.dll on a machine with the real platform.
    install(TARGETS rtapi_w32
        RUNTIME DESTINATION ${VEKPSLINK_DEV_DIR}
        ARCHIVE DESTINATION ${VEKPSLINK_DEV_DIR})
    install(FILES ${PROJECT_SOURCE_DIR}/platform/rtapi.h ${PROJECT_SOURCE_DIR}/platform/rtapi_standin.h
        DESTINATION ${VEKPSLINK_DEV_DIR}/include)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/packaging/dev-README.txt
        DESTINATION ${VEKPSLINK_DEV_DIR} RENAME README.txt)
else()
    # A versioned soname, so that a later incompatible release can live beside this one. The
    # stand-in platform is versioned with the project that owns it.
    set_target_properties(vekpslink rtapi PROPERTIES
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # The library finds the stand-in platform beside itself, wherever the prefix is.
    set_target_properties(vekpslink PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS rtapi EXPORT vekpslinkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vekpslink/rtapi)
    set_target_properties(rtapi PROPERTIES EXPORT_NAME rtapi)
    install(FILES ${PROJECT_SOURCE_DIR}/platform/rtapi.h ${PROJECT_SOURCE_DIR}/platform/rtapi_standin.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vekpslink/rtapi)
endif()

# ---- The controller API, for a path server's tests ------------------------------------------
# An export set and a pkg-config file of its own, so that a path server never links it by
# accident: find_package(vekpslink COMPONENTS vekctl) or pkg-config vekctl. On Windows the DLL
# goes with the tools into dev/, never into bin/ beside the path server's vekpslink.dll.
install(TARGETS vekctl EXPORT vekctlTargets
    RUNTIME DESTINATION ${VEKPSLINK_TOOLS_DIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set_target_properties(vekctl PROPERTIES EXPORT_NAME vekctl)
install(FILES ${PROJECT_SOURCE_DIR}/include/vekctl.h ${PROJECT_SOURCE_DIR}/include/vekctl.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/api/vekctl.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The Python package (pure Python over ctypes), ready for pip. On Linux the library and the
# stand-in platform lie beside the package, where it looks for them, and pip takes them along.
set(VEKPSLINK_PYTHON_DIR ${CMAKE_INSTALL_DATADIR}/vekpslink/python)
# The package's metadata reads its readme and its version (vekpslink/VERSION) from these files.
install(FILES ${PROJECT_SOURCE_DIR}/python/pyproject.toml ${PROJECT_SOURCE_DIR}/python/README.md
    DESTINATION ${VEKPSLINK_PYTHON_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vekpslink DESTINATION ${VEKPSLINK_PYTHON_DIR}
    FILES_MATCHING PATTERN "*.py" PATTERN "VERSION" PATTERN "py.typed"
    PATTERN "__pycache__" EXCLUDE)
if(NOT WIN32)
    install(TARGETS vekctl rtapi LIBRARY DESTINATION ${VEKPSLINK_PYTHON_DIR}/vekpslink
        NAMELINK_SKIP)
endif()

# ---- The tools ---------------------------------------------------------------------------
# Installs a tool of tools/: next to the stand-in on Windows (it needs rtapi_w32.dll beside
# it), in bin/ elsewhere, with a run path from there to the installed libraries.
function(vekpslink_install_tool target)
    if(NOT WIN32)
        file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${VEKPSLINK_TOOLS_DIR})
endfunction()

vekpslink_install_tool(rtapi_clean)
if(TARGET vek-controller)
    vekpslink_install_tool(vek-controller)
endif()

# ---- Documentation and the example -------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documents beside it, where the README's links find them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
if(TARGET vek_example_path_server)
    install(FILES ${PROJECT_SOURCE_DIR}/examples/path_server.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
    # A path server's own tests over the controller API, an outside project as it stands.
    install(FILES ${PROJECT_SOURCE_DIR}/examples/testing/CMakeLists.txt
        ${PROJECT_SOURCE_DIR}/examples/testing/path_server_test.cpp
        ${PROJECT_SOURCE_DIR}/examples/testing/test_path_server.py
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/testing)
    if(EXISTS ${PROJECT_SOURCE_DIR}/examples/README.md)
        install(FILES ${PROJECT_SOURCE_DIR}/examples/README.md
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
    endif()
endif()

# ---- The CMake package and the pkg-config file -------------------------------------------
install(EXPORT vekpslinkTargets NAMESPACE vekpslink:: DESTINATION ${VEKPSLINK_CMAKE_PACKAGE_DIR})
install(EXPORT vekctlTargets NAMESPACE vekpslink:: DESTINATION ${VEKPSLINK_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vekpslinkConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/vekpslinkConfig.cmake
    INSTALL_DESTINATION ${VEKPSLINK_CMAKE_PACKAGE_DIR})
# 0.x releases: a request for 0.1 takes any 0.1.z and nothing else.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/vekpslinkConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/vekpslinkConfig.cmake
    ${PROJECT_BINARY_DIR}/package/vekpslinkConfigVersion.cmake
    DESTINATION ${VEKPSLINK_CMAKE_PACKAGE_DIR})

file(RELATIVE_PATH VEKPSLINK_PC_PREFIX_FROM_PCFILEDIR
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VEKPSLINK_PC_PREFIX_FROM_PCFILEDIR "${VEKPSLINK_PC_PREFIX_FROM_PCFILEDIR}")
# A program built with the pkg-config flags gets a run path to the library's folder, so that it
# starts as built, wherever the archive was unpacked; the loader would not look there otherwise.
# Windows finds a DLL by the program's folder and PATH, not by a run path.
if(WIN32)
    set(VEKPSLINK_PC_RUNPATH "")
else()
    set(VEKPSLINK_PC_RUNPATH "-Wl,-rpath,\${libdir} ")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vekpslink.pc.in ${PROJECT_BINARY_DIR}/package/vekpslink.pc
    @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/vekpslink.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vekctl.pc.in ${PROJECT_BINARY_DIR}/package/vekctl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/vekctl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The stand-in platform for a program that plays the system controller: the folder of rtapi.h
# and the library, as the CMake target vekpslink::rtapi gives them on Linux. On Windows they
# are the test aids in dev/, the stand-in's headers and its import library.
if(WIN32)
    set(VEKPSLINK_PC_RTAPI_INCLUDEDIR ${VEKPSLINK_DEV_DIR}/include)
    set(VEKPSLINK_PC_RTAPI_LIBDIR ${VEKPSLINK_DEV_DIR})
    set(VEKPSLINK_PC_RTAPI_LIBRARY rtapi_w32)
else()
    set(VEKPSLINK_PC_RTAPI_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vekpslink/rtapi)
    set(VEKPSLINK_PC_RTAPI_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    set(VEKPSLINK_PC_RTAPI_LIBRARY rtapi)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vekpslink-rtapi.pc.in
    ${PROJECT_BINARY_DIR}/package/vekpslink-rtapi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/vekpslink-rtapi.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- What an install takes -----------------------------------------------------------------
# cmake --install copies what a build has made and builds nothing itself. This target builds
# every file that the rules above take from the build, so that a build of some targets only
# (tools/demo.sh builds this one beside the example) installs as well as a full build does.
if(WIN32)
    set(standin_target rtapi_w32)
else()
    set(standin_target rtapi)
endif()
add_custom_target(vekpslink_install_set)
add_dependencies(vekpslink_install_set vekpslink ${standin_target} vekctl rtapi_clean)
if(TARGET vek-controller)
    add_dependencies(vekpslink_install_set vek-controller)
endif()
