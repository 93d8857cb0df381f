# The release archive of this platform, made by cpack from the install rules: a .tar.gz on
# Linux, a .zip on Windows, named vekpslink-<version>-<platform>. A README.txt at the top of
# the archive says what is inside and which file goes where. tools/package.sh makes all three.
if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(VEKPSLINK_PACKAGE_PLATFORM windows-x64)
        set(VEKPSLINK_MSVC_MACHINE x64)
    else()
        set(VEKPSLINK_PACKAGE_PLATFORM windows-x86)
        set(VEKPSLINK_MSVC_MACHINE x86)
    endif()
    set(CPACK_GENERATOR ZIP)
    set(package_readme_template ${PROJECT_SOURCE_DIR}/cmake/packaging/README-windows.txt.in)
else()
    set(VEKPSLINK_PACKAGE_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_GENERATOR TGZ)
    set(package_readme_template ${PROJECT_SOURCE_DIR}/cmake/packaging/README-linux.txt.in)
endif()

set(CPACK_PACKAGE_NAME vekpslink)
set(CPACK_PACKAGE_VENDOR vekpslink)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "The path server's side of the link to the system controller")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vekpslink-${PROJECT_VERSION}-${VEKPSLINK_PACKAGE_PLATFORM})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
# The archives carry the optimised build without its debug information.
set(CPACK_STRIP_FILES TRUE)

# The archive's README.txt is the archive's own: a plain `cmake --install` into /usr/local has
# no business putting one at the top of the prefix. CPack copies this folder into the archive
# besides what the install rules put there.
configure_file(${package_readme_template} ${PROJECT_BINARY_DIR}/package/archive_top/README.txt
    @ONLY)
set(CPACK_INSTALLED_DIRECTORIES ${PROJECT_BINARY_DIR}/package/archive_top .)

include(CPack)
