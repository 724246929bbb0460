# shellcheck shell=bash
# The tables of bench/scan's figures, each target's verdict beside its
# figure, and the line that says on what the figures were had. A missed
# target is recorded in the work folder's file missed, as a verdict is
# printed from a subshell.

# The names of bench/reference.tsv the tables use.
reference_names=(reference_commit reference_version reference_rss_one_folder reference_rss_million
    files_per_floor files_one_cpu_per_floor soxi_speedup warm_per_walk warm_per_floor4
    flat_warm_per_walk warm_one_cpu_per_walk warm_threads_per_walk cold_per_walk
    flat_cold_per_walk files_per_switch rss_growth bytes_per_entry rss_per_reference)

verdict() {  # 1, 0 or -
    case "$1" in
        1) echo met ;;
        0) echo MISSED; touch "$work/missed" ;;
        *) echo - ;;
    esac
}
fps() { awk -v s="$1" 'BEGIN { printf "%.0f", 10000 / s }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
at_most() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? 1 : 0 }'; }
at_least() { awk -v r="$1" -v t="$2" 'BEGIN { print (r >= t) ? 1 : 0 }'; }
cells() { local cell; printf '|'; for cell in "$@"; do printf ' %s |' "$cell"; done; printf '\n'; }

files_row() {  # command, time, target, met
    cells "$1" "$(ms "$2")" "$(fps "$2")" "$(ratio "$2" "$t_floor")" "$3" "$(verdict "$4")"
}

files_table() {
    local r
    echo
    echo "| 10,000 files of 1 KiB | median wall time | files per second | time / floor | target | |"
    echo "|---|---|---|---|---|---|"
    r=$(ratio "$t_scan" "$t_floor")
    files_row "\`QEVR_scan q\` (QEVRPCM)" "$t_scan" "<= ${reference[files_per_floor]} x floor" \
        "$(at_most "$r" "${reference[files_per_floor]}")"
    files_row "\`QEVR_scan --json q\`" "$t_json" "none" -
    r=$(ratio "$t_one_cpu" "$t_one_cpu_floor")
    files_row "\`taskset -c 0 QEVR_scan q\`: one processor, so one thread" "$t_one_cpu" \
        "<= ${reference[files_one_cpu_per_floor]} x the floor on one processor: $r x" \
        "$(at_most "$r" "${reference[files_one_cpu_per_floor]}")"
    files_row "\`taskset -c 0 floor ...\`: the floor on one processor" "$t_one_cpu_floor" "-" -
    files_row "\`QEVR_scan q/0000 ... q/9999\`: the floor's paths, no listing" "$t_paths" "none" -
    files_row "floor: open, read 18 bytes, close, printf (QEVRPCM)" "$t_floor" "-" -
    files_row "walking floor: lists and sorts \`q\` itself, then the same per file" "$t_walk_floor" \
        "none: QEVR_scan $(ratio "$t_scan" "$t_walk_floor") x its time" -
    cells "CPU time (user + system), QEVR_scan q" "$(ms "$c_scan")" \
        "floor: $(ms "$c_floor")" "$(ratio "$c_scan" "$c_floor")" "none" -
    cells "CPU time (user + system), one processor" "$(ms "$c_one_cpu")" \
        "floor: $(ms "$c_floor")" "$(ratio "$c_one_cpu" "$c_floor")" "none" -
    r=$(ratio "$t_soxi" "$t_scan")
    files_row "\`soxi\` (WAV)" "$t_soxi" "QEVR_scan >= ${reference[soxi_speedup]} x its files per second: $r x" \
        "$(at_least "$r" "${reference[soxi_speedup]}")"
    files_row "\`sndfile-info\` (WAV)" "$t_sndfile" "none: QEVR_scan $(ratio "$t_sndfile" "$t_scan") x" -
    files_row "\`xargs -n1 QEVR_info\` (QEVRPCM)" "$t_info" "none: QEVR_scan $(ratio "$t_info" "$t_scan") x" -
}

# A table with a column for each tree.
tree_header() {  # title
    local tree
    cells "$1" "${tree_names[@]}"
    printf '|---|'
    for tree in "${trees[@]}"; do printf -- '---|'; done
    printf '\n'
}

# One row of times on every tree: each cell the median wall time and its
# ratio to the walking floor, on one processor to the floor held there.
time_row() {  # label, kind, times' array name, base kind
    local -n times=$3
    local tree columns=()
    for tree in "${trees[@]}"; do
        columns+=("$(ms "${times[$2,$tree]}"), $(ratio "${times[$2,$tree]}" "${times[$4,$tree]}")")
    done
    cells "$1" "${columns[@]}"
}

# One row of ratios on every tree: a kind's times over another's.
ratio_row() {  # label, kind, times' array name, over: kind, over: times' array name
    local -n times=$3 over=$5
    local tree columns=()
    for tree in "${trees[@]}"; do
        columns+=("$(ratio "${times[$2,$tree]}" "${over[$4,$tree]}")")
    done
    cells "$1" "${columns[@]}"
}

warm_table() {
    local kind base
    echo
    tree_header "warm page cache: median wall time, / walking floor"
    for kind in "${warm_kinds[@]}"; do
        base=walk
        [ "${kind%1}" != "$kind" ] && base=walk1
        time_row "$(label_of "$kind")" "$kind" t_warm "$base"
    done
    ratio_row "processors busy, \`QEVR_scan TREE\`: CPU time (user + system) / wall time" scan c_warm scan t_warm
    ratio_row "processors busy, \`QEVR_scan --io=threads TREE\`" threads c_warm threads t_warm
}

cold_table() {
    local kind label
    echo
    if [ "$can_drop" != 1 ]; then
        if [ "$cold_runs" -gt 0 ]; then
            echo "cold page cache: skipped, dropping the page cache needs root"
        else
            echo "cold page cache: left out (COLD_RUNS 0)"
        fi
        return 0
    fi
    tree_header "cold page cache: median wall time of $cold_runs, / walking floor"
    for kind in "${cold_kinds[@]}"; do
        label=$(label_of "$kind")
        # Held to one processor, QEVR_scan is set beside the floor on all.
        [ "$kind" = scan1 ] && label="$label, / the walking floor on all"
        time_row "$label" "$kind" t_cold walk
    done
    ratio_row "\`QEVR_scan TREE\` / the 128-thread floor (no target)" scan t_cold floor128 t_cold
}

# One target on every tree: each cell the figure held to it and the verdict.
target_row() {  # label, then per tree: figure and met (1 or 0), or - for none
    local label=$1 columns=()
    shift
    while [ "$#" -gt 0 ]; do
        if [ "$1" = - ]; then
            columns+=(-)
            shift
        else
            columns+=("$1 $(verdict "$2")")
            shift 2
        fi
    done
    cells "$label" "${columns[@]}"
}
ratio_target() {  # label, kind, base kind, times' array name, most
    local -n times=$4
    local figures=() tree r
    for tree in "${trees[@]}"; do
        r=$(ratio "${times[$2,$tree]}" "${times[$3,$tree]}")
        figures+=("$r" "$(at_most "$r" "$5")")
    done
    target_row "$1" "${figures[@]}"
}
# The flat folder's targets before the trees were measured; the trees'
# targets are stricter, and these stay to show where an engine fell back.
flat_target() {  # label, time, base time, most
    local r
    r=$(ratio "$2" "$3")
    target_row "$1" "$r" "$(at_most "$r" "$4")" - - -
}
switch_target() {  # engine
    local figures=() i most_seen most_allowed per=${reference[files_per_switch]}
    for i in "${!trees[@]}"; do
        most_seen=$(most "${w_warm[$1,${trees[i]}]}")
        if [ -z "$most_seen" ]; then
            figures+=("no run read nothing from the disk" "-")
            continue
        fi
        most_allowed=$(( tree_files[i] / per ))
        figures+=("$most_seen of at most $(thousands "$most_allowed")" "$(at_most "$most_seen" "$most_allowed")")
    done
    target_row "warm, --io=$1: voluntary context switches <= 1 per $per files in each of $switch_runs warm runs (most)" "${figures[@]}"
}

target_table() {
    local walk=${reference[warm_per_walk]} threads=${reference[warm_threads_per_walk]}
    local one_cpu=${reference[warm_one_cpu_per_walk]} floor4=${reference[warm_per_floor4]}
    local flat=${reference[flat_warm_per_walk]} cold=${reference[cold_per_walk]}
    local flat_cold=${reference[flat_cold_per_walk]}
    echo
    tree_header "target"
    ratio_target "warm, default: <= $walk x walking floor" scan walk t_warm "$walk"
    ratio_target "warm, default: no slower than the four-thread floor (<= $floor4 x its time)" \
        scan floor4 t_warm "$floor4"
    flat_target "warm, default, the flat folder's earlier target: <= $flat x walking floor" \
        "${t_warm[scan,h]}" "${t_warm[walk,h]}" "$flat"
    ratio_target "warm, \`taskset -c 0\`: <= $one_cpu x walking floor on one processor" \
        scan1 walk1 t_warm "$one_cpu"
    ratio_target "warm, \`--io=threads\`: <= $threads x walking floor" threads walk t_warm "$threads"
    if [ "$can_drop" = 1 ]; then
        ratio_target "cold, default: <= $cold x walking floor" scan walk t_cold "$cold"
        flat_target "cold, default, the flat folder's earlier target: <= $flat_cold x walking floor" \
            "${t_cold[scan,h]}" "${t_cold[walk,h]}" "$flat_cold"
    fi
    switch_target auto
    switch_target threads
}

switch_cell() {  # switches' answer
    local aside
    aside=$(set_aside "$1")
    echo "$(kept "$1")$([ "$aside" = 0 ] || echo " ($aside that read from the disk set aside)")"
}
switch_table() {
    local i
    echo
    echo "| voluntary context switches, warm | tree | \`QEVR_scan TREE\`: $switch_runs runs | \`QEVR_scan --io=threads TREE\`: $switch_runs runs |"
    echo "|---|---|---|---|"
    for i in "${!trees[@]}"; do
        cells "${tree_names[i]}" "${trees[i]}" \
            "$(switch_cell "${w_warm[auto,${trees[i]}]}")" "$(switch_cell "${w_warm[threads,${trees[i]}]}")"
    done
    if [ "$can_drop" = 1 ]; then
        cells "one run each from a cold page cache (each wait for the disk is a switch)" \
            k100 "${w_cold[0]}" "${w_cold[1]}"
    fi
}

# A row of two peaks, their ratio and the verdict on it.
memory_row() {  # label, left peak, right peak, ratio, most
    cells "$1" "$2" "$3" "$4" "<= $5" "$(verdict "$(at_most "$4" "$5")")"
}
memory_tables() {
    local growth=${reference[rss_growth]} per_entry most_per_entry=${reference[bytes_per_entry]}
    local runs_note="median of 11" most=${reference[rss_per_reference]}
    echo
    echo "| peak resident memory (KiB) | 1,000 files | 100,000 files | ratio | target | |"
    echo "|---|---|---|---|---|---|"
    memory_row "walk (100 folders of 1,000 for 100,000)" "$m_1k" "$m_100k" "$(ratio "$m_100k" "$m_1k")" "$growth"
    memory_row "--files0-from list" "$m_list_1k" "$m_list_100k" "$(ratio "$m_list_100k" "$m_list_1k")" "$growth"
    per_entry=$(awk -v a="$m_h" -v b="$m_1k" 'BEGIN { printf "%.1f", (a - b) * 1024 / 99000 }')
    cells "one folder of 100,000 (names of 5 bytes): bytes per entry" "$m_1k" "$m_h" \
        "$per_entry" "<= $most_per_entry bytes per entry" "$(verdict "$(at_most "$per_entry" "$most_per_entry")")"
    echo
    [ -n "$reference_scan" ] && runs_note="median of 21"
    echo "| peak resident memory (KiB) | QEVR_scan | ${reference[reference_version]} (${reference[reference_commit]}), $reference_kind | ratio | target | |"
    echo "|---|---|---|---|---|---|"
    memory_row "one folder of 100,000, $runs_note" "$m_h" "$rss_h" "$(ratio "$m_h" "$rss_h")" "$most"
    memory_row "1,000,000 files in 1,000 folders of 1,000, two levels, $runs_note" "$m_m" "$rss_m" \
        "$(ratio "$m_m" "$rss_m")" "$most"
}

# What the figures were had on: the binaries, the machine, the runs.
settings_line() {
    local cold_note cpu_model
    if [ "$can_drop" = 1 ]; then
        cold_note="cold runs the median of $cold_runs"
    elif [ "$cold_runs" -gt 0 ]; then
        cold_note="no cold runs (dropping the page cache needs root)"
    else
        cold_note="no cold runs (COLD_RUNS 0)"
    fi
    cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | sort | uniq -c | sed 's/^ *\([0-9]*\) /\1 x /' | paste -sd ';')
    echo
    echo "QEVR_scan: $(file -b "$scan" 2>/dev/null | cut -d, -f1-2,4 || echo static); Linux $(uname -r);" \
        "processors: $(nproc) to use of $(nproc --all), $cpu_model; floors: $("$cc" --version | head -1), -O2 -static;" \
        "hyperfine, $rounds interleaved rounds of 2 runs (3 runs for xargs; $tree_rounds for the trees)," \
        "$cold_note, memory the median of 11 runs (21 beside ${reference[reference_commit]}); $(( $(date +%s) - started )) s in all"
}

print_tables() {
    files_table
    warm_table
    cold_table
    target_table
    switch_table
    memory_tables
    settings_line
}

# 1 where a target was missed, else 0.
missed_status() {
    if [ -e "$work/missed" ]; then echo 1; else echo 0; fi
}
