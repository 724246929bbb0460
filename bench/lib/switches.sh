# shellcheck shell=bash
# The voluntary context switches of warm runs of each engine on each tree
# (/usr/bin/time's %w).
#
# A system may give back page cache it has not used for a while (DAMON's
# pageout does, within seconds), and then a run reads part of the tree from
# the disk again: such a run is not warm. Only runs that read nothing from
# the disk (/usr/bin/time's %I) are kept, up to three times as many tried,
# and the runs set aside are counted.

switch_runs=5

switches() {  # tree, then QEVR_scan's options: "KEPT ... | SET_ASIDE"
    local tree=$1 kept=() aside=0 switched inputs
    shift
    for _ in $(seq 1 $(( 3 * switch_runs ))); do
        read -r switched inputs < <(/usr/bin/time -f '%w %I' "$scan" "$@" "$tree" 2>&1 >/dev/null | tail -1)
        if [ "$inputs" = 0 ]; then
            kept+=("$switched")
            [ "${#kept[@]}" -ge "$switch_runs" ] && break
        else
            aside=$(( aside + 1 ))
        fi
    done
    echo "${kept[*]} | $aside"
}

# Sets w_warm to switches' answer for each engine on each tree.
declare -A w_warm
count_switches() {
    say "counting context switches (/usr/bin/time, $switch_runs warm runs of each engine on each tree)..."
    local tree
    for tree in "${trees[@]}"; do
        # Every wait for the disk is a switch: a first run takes back what
        # the page cache let go of since the tree was last read.
        "$scan" "$tree" > /dev/null
        w_warm[auto,$tree]=$(switches "$tree" --io=auto)
        w_warm[threads,$tree]=$(switches "$tree" --io=threads)
    done
}

# The parts of switches' answer: the counts kept, the number set aside, and
# the most of those kept.
kept() { echo "${1% | *}"; }
set_aside() { echo "${1##* | }"; }
most() { kept "$1" | tr ' ' '\n' | sort -n | tail -1; }
