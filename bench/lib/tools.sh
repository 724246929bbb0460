# shellcheck shell=bash
# The programs bench/scan measures: QEVR_scan's release build, and
# QEVR_scan at the earlier release whose peak memory it is held to.

# Sets scan and info to the release binaries, and cc to the C compiler of
# the one that built them, for the floors.
build_release() {
    cmake --workflow --preset release >/dev/null
    scan=$source_dir/build/release/QEVR_scan
    info=$source_dir/build/release/QEVR_info
    local compiler
    compiler=$(cmake -L -N build/release 2>/dev/null | sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p')
    case "$(basename "$compiler")" in
        clang++*) cc=clang ;;
        *) cc=gcc ;;
    esac
}

# Sets reference_scan to QEVR_scan built at the reference commit in
# reference_dir, or leaves it empty where the history lacks the commit or
# it does not build.
build_reference() {  # commit
    reference_scan=
    reference_dir=
    git -C "$source_dir" cat-file -e "$1^{commit}" 2>/dev/null || return 0
    say "building QEVR_scan at $1 for its peak memory..."
    reference_dir=$(mktemp -d)
    git -C "$source_dir" archive "$1" | tar -x -C "$reference_dir"
    if (cd "$reference_dir" && cmake --preset release >/dev/null &&
        cmake --build build/release --target QEVR_scan >/dev/null); then
        reference_scan=$reference_dir/build/release/QEVR_scan
    else
        echo "QEVR_scan at $1 did not build: its recorded figures stand in" >&2
    fi
}
