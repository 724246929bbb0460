# shellcheck shell=bash
# The trees the benchmarks walk, made in the work folder (the current
# directory) of copies of one QEVRPCM file of 1 KiB: one folder of 100,000
# (h), 100 folders of 1,000 (k100, with k1, one of them, and a
# --files0-from list of each), the archive (a) and 10,000 folders of 10
# (t); and 1,000,000 files for peak memory (m).

# One QEVRPCM file of 1 KiB with a comment of 36 bytes, whose copies all
# the trees are.
make_one_qevr() {
    local comment='Recorded for the QEVR_info benchmark'
    {
        printf 'QEVRPCM4\000\000\037\100\002\000\000\003\250\044'
        printf '%s' "$comment"
        head -c $((1024 - 18 - ${#comment})) /dev/zero
    } > one.qevr
}

# COUNT copies of FILE in DIR, named PREFIX0000... in byte-wise order, made
# by splitting one long file rather than by a process per copy.
copies() {  # file count dir [prefix [digits]]
    local size
    size=$(stat -c %s "$1")
    mkdir -p "$3"
    cp "$1" "$work/long"
    local n=1
    while [ "$n" -lt "$2" ]; do
        cat "$work/long" "$work/long" > "$work/longer"
        mv "$work/longer" "$work/long"
        n=$((n * 2))
    done
    truncate -s $(($2 * size)) "$work/long"
    split -b "$size" -d -a "${5:-$(( ${#2} > 5 ? ${#2} - 1 : 4 ))}" "$work/long" "$3/${4:-}"
    rm "$work/long"
}

# The archive: two years of twelve months, four speakers a month, 4 to 6
# sessions a speaker and 56 to 72 takes a session (64 on average), each
# count from a fixed rule so that every run walks the same tree. Beside
# each speaker's folder of a month lies one recording of its own, whose
# name sorts between that folder and the next, so that files and folders
# interleave as they do in a real archive.
make_archive() {
    copies one.qevr 72 takes take- 3
    local leaves=() files=() speaker_files=() n=0 k=0 year month speaker session i j
    for year in 2023 2024; do
        for month in 01 02 03 04 05 06 07 08 09 10 11 12; do
            for speaker in 01 02 03 04; do
                speaker_files+=("a/$year/$month/speaker-$speaker.qevr")
                for session in $(seq 1 $((4 + n % 3))); do
                    leaves+=("a/$year/$month/speaker-$speaker/session-$session")
                    files+=($((56 + k * 5 % 17)))
                    k=$((k + 1))
                done
                n=$((n + 1))
            done
        done
    done
    mkdir -p "${leaves[@]}"
    tee "${speaker_files[@]}" < one.qevr > /dev/null
    for i in "${!leaves[@]}"; do
        local takes=()
        for ((j = 0; j < files[i]; j++)); do
            printf -v 'takes[j]' 'takes/take-%03d' "$j"
        done
        cp "${takes[@]}" "${leaves[i]}/"
    done
    rm -r takes
}

# The trees, of copies of one.qevr. Sets trees, their names in the tables and their
# numbers of files.
make_trees() {
    copies one.qevr 1000 k1/0
    mkdir k100
    local i
    for i in $(seq -w 0 99); do cp -r k1/0 "k100/$i"; done
    find k1 -type f -print0 > k1.list0
    find k100 -type f -print0 > k100.list0
    copies one.qevr 100000 h
    make_archive
    copies one.qevr 10 ten
    mkdir -p t/{0000..9999}
    printf 't/%s\n' {0000..9999} | xargs -P "$(nproc)" -n 1 cp ten/0000 ten/0001 ten/0002 ten/0003 \
        ten/0004 ten/0005 ten/0006 ten/0007 ten/0008 ten/0009

    trees=(h k100 a t)
    local archive_files archive_leaves
    archive_files=$(find a -type f | wc -l)
    archive_leaves=$(find a -mindepth 4 -type d | wc -l)
    tree_names=("one folder of 100,000" "100 folders of 1,000" \
        "archive: $(thousands "$archive_files") files, $archive_leaves folders of 56 to 72, four levels" "10,000 folders of 10")
    tree_files=(100000 100000 "$archive_files" 100000)
}

# A million files for peak memory alone, so links to k100's files will do:
# ten copies of its 100 folders of 1,000, 1,000 folders of 1,000 in all.
link_million() {
    say "linking 1,000,000 files..."
    mkdir m
    local i
    for i in 0 1 2 3 4 5 6 7 8 9; do cp -al k100 "m/$i" & done
    wait
    [ "$("$scan" m | wc -l)" = 1000001 ] || { echo "QEVR_scan m did not give 1,000,000 rows" >&2; exit 1; }
}
