# shellcheck shell=bash
# Peak resident memory (/usr/bin/time's %M), the median of 11 runs, or of
# 21 runs in turn with QEVR_scan at the reference commit: a process's peak
# moves by some 100 KiB from one run to the next.

median_rss() {  # runs, then the command
    local runs=$1
    shift
    for _ in $(seq 1 "$runs"); do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done |
        median_of "$runs"
}

# Ours and the reference's peaks, runs in turn: "OURS REFERENCE", medians.
paired_rss() {  # runs, then the arguments
    local runs=$1 ours=() theirs=()
    shift
    for _ in $(seq 1 "$runs"); do
        ours+=("$(/usr/bin/time -f %M "$scan" "$@" 2>&1 >/dev/null | tail -1)")
        theirs+=("$(/usr/bin/time -f %M "$reference_scan" "$@" 2>&1 >/dev/null | tail -1)")
    done
    echo "$(printf '%s\n' "${ours[@]}" | median_of "$runs")" \
        "$(printf '%s\n' "${theirs[@]}" | median_of "$runs")"
}

# Sets m_1k, m_100k, m_list_1k and m_list_100k: the walk's and a list's
# peaks for 1,000 and 100,000 files; and m_h, on one folder of 100,000,
# what a listing holds beside 1,000 entries. Beside the reference, sets
# rss_h to its peak there and reference_kind to how it was had; else rss_h
# is the recorded figure.
measure_memory() {
    say "measuring peak memory (/usr/bin/time)..."
    m_1k=$(median_rss 11 "$scan" k1)
    m_100k=$(median_rss 11 "$scan" k100)
    m_list_1k=$(median_rss 11 "$scan" --files0-from=k1.list0)
    m_list_100k=$(median_rss 11 "$scan" --files0-from=k100.list0)
    reference_kind="recorded on one machine"
    rss_h=${reference[reference_rss_one_folder]}
    if [ -n "$reference_scan" ]; then
        read -r m_h rss_h < <(paired_rss 21 h)
        reference_kind="measured in this run, in turn"
    else
        m_h=$(median_rss 11 "$scan" h)
    fi
}

# Sets m_m and rss_m, ours and the reference's peak on the million files.
measure_memory_million() {
    rss_m=${reference[reference_rss_million]}
    if [ -n "$reference_scan" ]; then
        read -r m_m rss_m < <(paired_rss 21 m)
    else
        m_m=$(median_rss 11 "$scan" m)
    fi
}
