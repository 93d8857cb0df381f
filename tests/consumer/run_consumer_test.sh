#!/usr/bin/env bash
# The consumer test: an outside project (this folder) takes vekpslink from an install and
# builds a path server against it as C, once with find_package and once with pkg-config; each
# path server then runs once against a system controller from the same install. A small system
# controller on the stand-in platform and a test program over the controller API are built the
# same two ways and run against the path server; on Linux the four commands of
# docs/testing-a-path-server.md that give a path server's GoogleTest suite, and the four that
# give its pytest suite, run as written in an empty folder, and from the 64-bit .zip the lines of
# docs/install.md that run the demo under Wine run as written.
#
# Usage: run_consumer_test.sh linux <install-prefix>|<release.tar.gz>
#        run_consumer_test.sh windows-x64|windows-x86 <release.zip>
#
# An install prefix is one made by cmake --install; an archive is unpacked first. Windows: the
# .zip is unpacked, built against with the MinGW-w64 cross compilers (without the project's
# toolchain file: the consumer knows nothing of this repository) and run under Wine, in a Wine
# prefix of its own. Exits non-zero at the first failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ "$#" -ne 2 ]; then
    echo "usage: $0 linux <install-prefix>|<release.tar.gz> | windows-x64|windows-x86 <release.zip>" >&2
    exit 2
fi
platform=$1
# The version that the package must report: the project's, which CMakeLists.txt reads from
# the Python package's VERSION.
version=$(head -n 1 "$repo/python/vekpslink/VERSION")

work=$(mktemp -d "${TMPDIR:-/tmp}/vekpslink-consumer.XXXXXX")
cleanup() {
    # Only the wineservers of this test's own Wine prefixes.
    local prefix
    for prefix in "$work/wineprefix" "${package:-$work/none}/wineprefix"; do
        if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
    done
    if [ -n "${clean_namespace:-}" ] && [ -n "${RTAPI_NAMESPACE:-}" ]; then
        "$clean_namespace" "$RTAPI_NAMESPACE" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "consumer test ($platform): FAILED: $*" >&2
    exit 1
}

# The path server that the outside project builds: the example, as the install ships it.
path_server_source() { echo "$1/share/doc/vekpslink/examples/path_server.c"; }

# The installed tools print the package's version.
# Usage: check_tool_version <tool command...>
check_tool_version() {
    local output
    output=$("$@" --version) || fail "$* --version failed"
    case "$output" in
    *"$version"*) ;;
    *) fail "$* --version prints '$output', not $version" ;;
    esac
}

# Runs a path server against the controller, both with a deadline; both must exit 0.
# Usage: run_pair <label> <controller command...> -- <path server command...>
run_pair() {
    local label=$1
    shift
    local controller=()
    while [ "$1" != "--" ]; do controller+=("$1"); shift; done
    shift
    timeout 120 "${controller[@]}" >"$work/controller.out" 2>&1 &
    local controller_pid=$!
    local server_status=0 controller_status=0
    timeout 120 "$@" >"$work/server.out" 2>&1 || server_status=$?
    wait "$controller_pid" || controller_status=$?
    cat "$work/controller.out" "$work/server.out"
    # The POSIX stand-in keeps named objects until they are removed.
    if [ -n "${clean_namespace:-}" ]; then "$clean_namespace" "$RTAPI_NAMESPACE" >/dev/null; fi
    if [ "$server_status" -ne 0 ] || [ "$controller_status" -ne 0 ]; then
        fail "$label: path server exited $server_status, controller $controller_status"
    fi
    echo "consumer test ($platform): $label: passed"
}

# Configures and builds this folder against a package; the found package must be that one.
# Usage: build_with_cmake <package root> [cmake arguments...]
build_with_cmake() {
    local package=$1
    shift
    cmake -S "$here" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$package" -DPATH_SERVER_SOURCE="$(path_server_source "$package")" \
        -DEXPECTED_VERSION="$version" "$@" >"$work/configure.out" 2>&1 ||
        { cat "$work/configure.out"; fail "configuring the outside project"; }
    grep -qx "vekpslink_DIR:PATH=$package/lib/cmake/vekpslink" "$work/cmake/CMakeCache.txt" ||
        fail "find_package found $(grep '^vekpslink_DIR' "$work/cmake/CMakeCache.txt")"
    cmake --build "$work/cmake" -j 4 >"$work/build.out" 2>&1 ||
        { cat "$work/build.out"; fail "building the outside project"; }
}

# The shell blocks of a document that are marked as run by this script, as a user would copy
# them (tools/doc_blocks.py).
# Usage: doc_blocks <document>
doc_blocks() {
    python3 "$repo/tools/doc_blocks.py" extract --run-by tests/consumer/run_consumer_test.sh "$1"
}

# The shell blocks of docs/testing-a-path-server.md that give a path server's GoogleTest suite
# and its pytest suite, each in four commands, run as written one after the other in an empty
# folder, with VEKPSLINK_PREFIX the package and VEKPSLINK_PATH_SERVER the path server that
# pytest is to test, and nothing else of this test's environment that could help them.
# Usage: run_testing_blocks <package root> <path server>
run_testing_blocks() {
    local package=$1 path_server=$2 blocks folder=$work/empty
    blocks=$(doc_blocks docs/testing-a-path-server.md) ||
        fail "docs/testing-a-path-server.md has no shell block marked as run by this test"
    mkdir "$folder"
    (cd "$folder" && env -u VEKCTL_LIBRARY -u PYTHONPATH -u PATH_SERVER -u RTAPI_NAMESPACE \
        VEKPSLINK_PREFIX="$package" VEKPSLINK_PATH_SERVER="$path_server" \
        timeout 900 bash -euo pipefail -c "$blocks") >"$folder.out" 2>&1 ||
        { cat "$folder.out"; fail "the blocks of docs/testing-a-path-server.md"; }
    grep -q '100% tests passed' "$folder.out" || fail "the GoogleTest suite did not pass"
    grep -qE '^=+ [0-9]+ passed' "$folder.out" || fail "the pytest suite did not pass"
    echo "consumer test ($platform): docs/testing-a-path-server.md, GoogleTest and pytest" \
        "in four commands each: passed"
}

# Compiles the path server with the compiler and the flags that pkg-config gives, and the
# system controller's side as docs/install.md says: the layout header through vekpslink's
# --cflags, the stand-in platform's headers and library through vekpslink-rtapi.
# Usage: build_with_pkg_config <package root> <compiler> <path server> <controller>
build_with_pkg_config() {
    local package=$1 compiler=$2 output=$3 controller_output=$4
    local cflags libs layout_header
    export PKG_CONFIG_PATH="$package/lib/pkgconfig"
    cflags=$(pkg-config --cflags vekpslink) || fail "pkg-config does not find vekpslink"
    libs=$(pkg-config --libs vekpslink) || fail "pkg-config does not find vekpslink"
    [ "$(pkg-config --modversion vekpslink)" = "$version" ] || fail "pkg-config version"
    layout_header=$(pkg-config --variable=layout_header vekpslink)
    [ -f "$layout_header" ] || fail "pkg-config's layout_header '$layout_header' is no file"
    # shellcheck disable=SC2086 # the flags are words
    "$compiler" -std=c11 -Wall -Wextra -Wpedantic -Wconversion -Werror $cflags \
        "$(path_server_source "$package")" -o "$output" $libs || fail "building with pkg-config"
    [ "$(pkg-config --modversion vekpslink-rtapi)" = "$version" ] ||
        fail "pkg-config vekpslink-rtapi version"
    cflags=$(pkg-config --cflags vekpslink vekpslink-rtapi) ||
        fail "pkg-config does not find vekpslink-rtapi"
    libs=$(pkg-config --libs vekpslink-rtapi) || fail "pkg-config does not find vekpslink-rtapi"
    # shellcheck disable=SC2086
    "$compiler" -std=c11 -Wall -Wextra -Wpedantic -Wconversion -Werror $cflags \
        "$here/mini_controller.c" -o "$controller_output" $libs ||
        fail "building the controller with pkg-config"
}

# Compiles the controller API's test program as C89 with the compiler and the flags that
# pkg-config gives for vekctl.
# Usage: build_api_client_with_pkg_config <package root> <compiler> <output>
build_api_client_with_pkg_config() {
    local package=$1 compiler=$2 output=$3
    local cflags libs
    export PKG_CONFIG_PATH="$package/lib/pkgconfig"
    [ "$(pkg-config --modversion vekctl)" = "$version" ] || fail "pkg-config vekctl version"
    cflags=$(pkg-config --cflags vekctl) || fail "pkg-config does not find vekctl"
    libs=$(pkg-config --libs vekctl) || fail "pkg-config does not find vekctl"
    # shellcheck disable=SC2086 # the flags are words
    "$compiler" -std=c89 -Wall -Wextra -Wpedantic -Wconversion -Werror $cflags \
        "$here/api_client.c" -o "$output" $libs || fail "building the API client with pkg-config"
}

case "$platform" in
linux)
    if [ -d "$2" ]; then
        prefix=$(cd "$2" && pwd)
    else
        mkdir "$work/unpacked"
        tar -xzf "$2" -C "$work/unpacked" || fail "unpacking $2"
        prefix=$work/unpacked/$(basename "$2" .tar.gz)
        [ -f "$prefix/README.txt" ] || fail "$(basename "$2") has no README.txt"
    fi
    # The installed library: versioned soname, and a run path only to its own folder (where
    # the stand-in platform lies), never into a build tree; the same for every installed file.
    [ -f "$prefix/include/vekpslink/link_layout.h" ] || fail "no include/vekpslink/link_layout.h"
    library=$prefix/lib/libvekpslink.so.${version%%.*}
    [ -f "$library" ] || fail "no $library"
    readelf -d "$library" | grep -q "Library soname: \[libvekpslink.so.${version%%.*}\]" ||
        fail "soname of $library"
    while IFS= read -r file; do
        if readelf -d "$file" 2>/dev/null | grep -E '\((RUNPATH|RPATH)\)' |
            grep -vE '\[\$ORIGIN(/[^:]*)?\]$'; then # a literal $ORIGIN
            fail "$file has a run path that is not relative to itself"
        fi
    done < <(find "$prefix" -type f)
    clean_namespace=$prefix/bin/rtapi_clean

    build_with_cmake "$prefix"
    build_with_pkg_config "$prefix" cc "$work/pkg_config_path_server" "$work/pkg_config_controller"
    # The system controller (for the installed tool: "$prefix/bin/vek-controller" <arguments>).
    controller=("$prefix/bin/vek-controller" demo --cycles 20 --no-progress)
    check_tool_version "$prefix/bin/rtapi_clean"
    if [ -e "$prefix/bin/vek-controller" ]; then check_tool_version "$prefix/bin/vek-controller"; fi

    export RTAPI_NAMESPACE=consumer-$$
    run_pair "find_package path server" "${controller[@]}" -- "$work/cmake/path_server"
    export RTAPI_NAMESPACE=consumer-pc-$$
    # The program runs as the pkg-config line built it: the loader finds the library through
    # the run path of the line, with nothing in the environment to help it.
    run_pair "pkg-config path server" "${controller[@]}" -- \
        env -u LD_LIBRARY_PATH "$work/pkg_config_path_server"

    # The small system controller on the installed stand-in, built both ways; the pkg-config
    # one, too, finds its library through the run path of the line.
    export RTAPI_NAMESPACE=consumer-ctl-$$
    run_pair "find_package system controller" "$work/cmake/mini_controller" -- \
        "$work/cmake/path_server"
    export RTAPI_NAMESPACE=consumer-ctl-pc-$$
    run_pair "pkg-config system controller" env -u LD_LIBRARY_PATH "$work/pkg_config_controller" \
        -- "$work/cmake/path_server"

    # The controller API: a test program that opens the namespace by name, from a process
    # whose own environment names none.
    build_api_client_with_pkg_config "$prefix" cc "$work/pkg_config_api_client"
    export RTAPI_NAMESPACE=consumer-api-$$
    run_pair "find_package controller API" env -u RTAPI_NAMESPACE "$work/cmake/api_client" \
        "$RTAPI_NAMESPACE" -- "$work/cmake/path_server"
    export RTAPI_NAMESPACE=consumer-api-pc-$$
    run_pair "pkg-config controller API" env -u RTAPI_NAMESPACE -u LD_LIBRARY_PATH \
        "$work/pkg_config_api_client" "$RTAPI_NAMESPACE" -- "$work/cmake/path_server"
    unset RTAPI_NAMESPACE

    # A path server's own suites from an empty folder, in the four commands of
    # docs/testing-a-path-server.md for each: GoogleTest over find_package, and pytest over the
    # Python package installed into a virtual environment, which finds the library beside
    # itself, against the path server built above.
    run_testing_blocks "$prefix" "$work/cmake/path_server"
    ;;
windows-x64 | windows-x86)
    if [ "$platform" = windows-x64 ]; then
        triplet=x86_64-w64-mingw32 processor=x86_64 loader=wine64
    else
        triplet=i686-w64-mingw32 processor=x86 loader=wine
    fi
    zip=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
    mkdir "$work/unpacked"
    (cd "$work/unpacked" && cmake -E tar xf "$zip") || fail "unpacking $zip"
    package=$work/unpacked/$(basename "$zip" .zip)
    for file in README.txt bin/vekpslink.dll include/vekpslink.h include/vekpslink/link_layout.h \
        lib/libvekpslink.dll.a include/vekctl.h dev/vekctl.dll lib/libvekctl.dll.a \
        lib/pkgconfig/vekctl.pc lib/pkgconfig/vekpslink-rtapi.pc \
        lib/vekpslink.def lib/pkgconfig/vekpslink.pc dev/README.txt dev/rtapi_w32.dll \
        dev/librtapi_w32.dll.a dev/include/rtapi.h; do
        [ -f "$package/$file" ] || fail "$(basename "$zip") has no $file"
    done
    # dev\README.txt points to the document that says how to run the programs under Wine.
    if ! grep -qF 'share\doc\vekpslink\docs\install.md' "$package/dev/README.txt" ||
        [ ! -f "$package/share/doc/vekpslink/docs/install.md" ]; then
        fail "dev/README.txt does not point to share/doc/vekpslink/docs/install.md"
    fi
    # The stand-in platform is only ever in dev/, never where vekpslink.dll is deployed from.
    stray=$(find "$package" -iname 'rtapi_w32.dll' ! -path "$package/dev/*")
    [ -z "$stray" ] || fail "a stand-in outside dev/: $stray"

    build_with_cmake "$package" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$processor" \
        -DCMAKE_C_COMPILER="$triplet-gcc-posix" -DCMAKE_CXX_COMPILER="$triplet-g++-posix" \
        -DSTANDIN_DEV_DIR="$package/dev"
    build_with_pkg_config "$package" "$triplet-gcc-posix" "$work/pkg_config_path_server.exe" \
        "$work/pkg_config_controller.exe"
    # The system controller (for the installed tool: "$package/dev/vek-controller.exe" ...).
    controller=("$package/dev/vek-controller.exe" demo --cycles 20 --no-progress)

    # The programs find vekpslink.dll in bin\ and the stand-in in dev\ through the PATH that
    # Wine gives them; Z: is the Unix root.
    windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }
    WINEPATH="$(windows_path "$package/bin");$(windows_path "$package/dev")"
    export WINEPATH
    export WINEPREFIX=$work/wineprefix
    wine_run=("$repo/cmake/wine_run.sh" "$loader" "$WINEPREFIX")
    # Make the prefix before the two programs start, so that neither's deadline includes it.
    "${wine_run[@]}" cmd /c exit 0 >/dev/null 2>&1 || true
    check_tool_version "${wine_run[@]}" "$package/dev/rtapi_clean.exe"
    if [ -e "$package/dev/vek-controller.exe" ]; then
        check_tool_version "${wine_run[@]}" "$package/dev/vek-controller.exe"
    fi

    export RTAPI_NAMESPACE=consumer-$$
    run_pair "find_package path server" "${wine_run[@]}" "${controller[@]}" -- \
        "${wine_run[@]}" "$work/cmake/path_server.exe"
    export RTAPI_NAMESPACE=consumer-pc-$$
    run_pair "pkg-config path server" "${wine_run[@]}" "${controller[@]}" -- \
        "${wine_run[@]}" "$work/pkg_config_path_server.exe"

    # The small system controller on the stand-in in dev\, built both ways.
    export RTAPI_NAMESPACE=consumer-ctl-$$
    run_pair "find_package system controller" "${wine_run[@]}" "$work/cmake/mini_controller.exe" \
        -- "${wine_run[@]}" "$work/cmake/path_server.exe"
    export RTAPI_NAMESPACE=consumer-ctl-pc-$$
    run_pair "pkg-config system controller" "${wine_run[@]}" "$work/pkg_config_controller.exe" \
        -- "${wine_run[@]}" "$work/cmake/path_server.exe"

    # The controller API (vekctl.dll in dev\), opening the namespace by name.
    build_api_client_with_pkg_config "$package" "$triplet-gcc-posix" "$work/pkg_config_api_client.exe"
    export RTAPI_NAMESPACE=consumer-api-$$
    run_pair "find_package controller API" env -u RTAPI_NAMESPACE "${wine_run[@]}" \
        "$work/cmake/api_client.exe" "$RTAPI_NAMESPACE" -- "${wine_run[@]}" "$work/cmake/path_server.exe"
    export RTAPI_NAMESPACE=consumer-api-pc-$$
    run_pair "pkg-config controller API" env -u RTAPI_NAMESPACE "${wine_run[@]}" \
        "$work/pkg_config_api_client.exe" "$RTAPI_NAMESPACE" -- \
        "${wine_run[@]}" "$work/cmake/path_server.exe"

    # The lines of docs/install.md that run the demo from the unpacked archive under Wine, as
    # written, in a fresh shell in the unpacked folder: a Wine prefix of their own, WINEPATH to
    # bin\ and dev\, the example built with the 64-bit MinGW-w64 compiler that they name.
    if [ "$platform" = windows-x64 ]; then
        block=$(doc_blocks docs/install.md) ||
            fail "docs/install.md has no shell block marked as run by this script"
        (cd "$package" && env -u WINEPREFIX -u WINEPATH -u RTAPI_NAMESPACE \
            timeout 300 bash -euo pipefail -c "$block") >"$work/wine_doc.out" 2>&1 ||
            { cat "$work/wine_doc.out"; fail "the Wine lines of docs/install.md"; }
        cat "$work/wine_doc.out"
        # The path server that they start in the background ends at the demo's stop code.
        WINEPREFIX=$package/wineprefix timeout 60 wineserver -w ||
            fail "the Wine lines of docs/install.md leave a program running"
        grep -q 'demo: 1000 cycles, 0 mismatches' "$work/wine_doc.out" ||
            fail "the Wine lines of docs/install.md do not run the demo"
        echo "consumer test ($platform): the Wine lines of docs/install.md: passed"
    fi
    ;;
*)
    echo "$0: unknown platform '$platform'" >&2
    exit 2
    ;;
esac
echo "consumer test ($platform): passed"
