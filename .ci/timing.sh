# Sourced by the CI scripts: `timed NAME COMMAND...` runs the command and
# notes its wall time; `print_timings TITLE` lists them.
timings=()
timed() {
    local name=$1 start=${EPOCHREALTIME/./}
    shift
    "$@"
    local tenths=$(((${EPOCHREALTIME/./} - start) / 100000))
    timings+=("$(printf '%-26s %5d.%d s' "$name" $((tenths / 10)) $((tenths % 10)))")
}
print_timings() {
    echo "$1"
    printf '  %s\n' "${timings[@]}"
}
