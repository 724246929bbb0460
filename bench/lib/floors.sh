# shellcheck shell=bash
# The floor programs, built statically in this run with the compiler that
# built QEVR_scan, and the check that each walks every tree as QEVR_scan
# does.

# Builds them into the work folder; uring_floor is left empty where there
# is no liburing, as QEVR_scan then reads on threads alone.
build_floors() {
    "$cc" -O2 -static -o "$work/floor" bench/scan_floor.c
    "$cc" -O2 -static -o "$work/walk_floor" bench/scan_walk_floor.c
    "$cc" -O2 -static -pthread -o "$work/threads_floor" bench/scan_threads_floor.c
    uring_floor=
    if "$cc" -O2 -static -o "$work/uring_floor" bench/scan_uring_floor.c -luring 2>/dev/null; then
        uring_floor=./uring_floor
    fi
}

# The floors must walk each tree as QEVR_scan does, or their times say
# nothing about it: the same paths, in the same order, each read whole.
# Stops the run where one does not.
check_floors() {
    say "checking that every floor walks each tree as QEVR_scan does..."
    local i tree rows floor
    local floors=(./walk_floor "./threads_floor 4" "./threads_floor 16" ${uring_floor:+"$uring_floor"})
    for i in "${!trees[@]}"; do
        tree=${trees[i]}
        "$scan" "$tree" | tail -n +2 | cut -f1 > "$tree.rows"
        rows=$(wc -l < "$tree.rows")
        if [ "$rows" != "${tree_files[i]}" ]; then
            echo "QEVR_scan $tree gave $rows rows, not ${tree_files[i]}" >&2
            exit 1
        fi
        for floor in "${floors[@]}"; do
            $floor "$tree" > "$tree.floor"
            if ! awk '$2 != 18 { exit 1 }' "$tree.floor" || ! cut -d' ' -f1 "$tree.floor" | cmp -s - "$tree.rows"; then
                echo "$floor $tree does not read the files of QEVR_scan's $rows rows in their order:" >&2
                cut -d' ' -f1 "$tree.floor" | diff - "$tree.rows" | head -5 >&2
                exit 1
            fi
        done
        rm "$tree.floor"
    done
    [ "$(./walk_floor q | wc -l)" = 10000 ] || { echo "the walking floor did not read q's 10,000 files" >&2; exit 1; }
}
