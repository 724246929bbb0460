# shellcheck shell=bash
# Wall and CPU times: of the trees from a cold page cache, timed by the
# shell, and warm, of the 10,000 files and of the trees, timed by hyperfine.
# Each hyperfine round runs every command twice, one after the other, so
# that the load of a busy machine falls on all of them alike; wall time is
# the median over all rounds, CPU time (user and system) the mean.

# Sets can_drop to 1 where the page cache may be dropped (as root), t_cold
# to the median of each kind's cold runs on each tree, and w_cold to the
# engines' context switches from a cold cache, one run each on 100 folders
# of 1,000: what waiting for the disk costs.
declare -A t_cold
can_drop=0
w_cold=()
measure_cold() {
    if [ "$cold_runs" -le 0 ]; then
        return 0
    fi
    if [ "$(id -u)" != 0 ] || ! sync || ! (echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
        say "cold cache: skipped, dropping the page cache needs root"
        return 0
    fi
    can_drop=1
    say "measuring the four trees from a cold page cache ($cold_runs rounds of $(( ${#trees[@]} * ${#cold_kinds[@]} )) runs, dropping the cache before each)..."
    local round tree kind start io command
    for round in $(seq 1 "$cold_runs"); do
        for tree in "${trees[@]}"; do
            for kind in "${cold_kinds[@]}"; do
                read -ra command <<< "$(command_of "$kind" "$tree")"
                sync
                echo 3 > /proc/sys/vm/drop_caches
                start=$(date +%s%N)
                "${command[@]}" > /dev/null || true
                echo $(( $(date +%s%N) - start )) >> "cold-$kind-$tree.ns"
            done
        done
    done
    for tree in "${trees[@]}"; do
        for kind in "${cold_kinds[@]}"; do
            t_cold[$kind,$tree]=$(median_of "$cold_runs" < "cold-$kind-$tree.ns" | awk '{ print $1 / 1e9 }')
        done
    done
    for io in auto threads; do
        sync
        echo 3 > /proc/sys/vm/drop_caches
        w_cold+=("$(/usr/bin/time -f %w "$scan" --io=$io k100 2>&1 >/dev/null | tail -1)")
    done
    # Each run since has read from the disk: one walk of every tree takes it
    # all back into the page cache.
    for tree in "${trees[@]}"; do ./walk_floor "$tree" > /dev/null; done
}

median_time() {  # index of the command, and the rounds' prefix
    jq -s --argjson i "$1" '[.[].results[$i].times[]] | sort | .[length / 2 | floor]' "${2:-round}"-*.json
}
cpu_time() {  # index of the command, and the rounds' prefix
    jq -s --argjson i "$1" '[.[].results[$i] | .user + .system] | add / length' "${2:-round}"-*.json
}

# Sets t_NAME (wall) and c_NAME (CPU) for each command on the 10,000 files.
measure_files() {
    say "measuring 10,000 files, warm (hyperfine, $rounds rounds)..."
    # Paths relative to the work folder keep each command line of 10,000
    # paths below the 128 KiB a single argument may hold. QEVR_scan reads a
    # folder's files on as many threads as it may use processors, up to
    # four; taskset holds it to one processor, so one thread.
    local fast=("$scan q" "./floor $qevr_paths" "soxi $wav_paths" "sndfile-info $wav_paths" \
        "$scan --json q" "$scan $qevr_paths" "./walk_floor q" "taskset -c 0 $scan q" \
        "taskset -c 0 ./floor $qevr_paths")
    hyperfine -N -i --warmup 3 --runs 2 --style none "${fast[@]}" >/dev/null 2>&1
    local round
    for round in $(seq -w 1 "$rounds"); do
        hyperfine -N -i --runs 2 --style none --export-json "round-$round.json" "${fast[@]}" >/dev/null 2>&1
    done
    hyperfine -N -i --warmup 1 --runs 3 --style none --export-json slow.json \
        "xargs -a q.list -n1 $info" >/dev/null 2>&1
    t_scan=$(median_time 0) t_floor=$(median_time 1) t_soxi=$(median_time 2)
    t_sndfile=$(median_time 3) t_json=$(median_time 4) t_paths=$(median_time 5)
    t_walk_floor=$(median_time 6) t_one_cpu=$(median_time 7) t_one_cpu_floor=$(median_time 8)
    c_scan=$(cpu_time 0) c_floor=$(cpu_time 1) c_one_cpu=$(cpu_time 7)
    t_info=$(jq '.results[0].median' slow.json)
}

# Every tree's runs in each round, so that a busy machine's load falls on
# all trees alike: fewer rounds than for 10,000 files, as each run is ten
# times as long and a round makes 36 of them, twice. Sets tree_rounds, and
# t_warm and c_warm for each kind on each tree.
declare -A t_warm c_warm
measure_trees() {
    tree_rounds=$(( rounds / 5 > 3 ? rounds / 5 : 3 ))
    local -A at
    local warm=() tree kind round key
    for tree in "${trees[@]}"; do
        for kind in "${warm_kinds[@]}"; do
            at[$kind,$tree]=${#warm[@]}
            warm+=("$(command_of "$kind" "$tree")")
        done
    done
    say "measuring the four trees, warm (hyperfine, $tree_rounds rounds of ${#warm[@]} commands)..."
    for round in $(seq -w 1 "$tree_rounds"); do
        hyperfine -N -i --runs 2 --style none --export-json "tree-$round.json" "${warm[@]}" >/dev/null 2>&1
    done
    for key in "${!at[@]}"; do
        t_warm[$key]=$(median_time "${at[$key]}" tree)
        # shellcheck disable=SC2034 # read by name, in the tables
        c_warm[$key]=$(cpu_time "${at[$key]}" tree)
    done
}
