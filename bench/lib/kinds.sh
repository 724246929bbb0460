# shellcheck shell=bash
# The kinds of run on a tree: each one's command and its label in the
# tables. The ones held to one processor end in 1; the io_uring floor is one
# thread anyway, and is held there to be set beside QEVR_scan on one
# processor.

command_of() {  # kind tree
    case "$1" in
        walk) echo "./walk_floor $2" ;;
        scan) echo "$scan $2" ;;
        threads) echo "$scan --io=threads $2" ;;
        floor4) echo "./threads_floor 4 $2" ;;
        floor16) echo "./threads_floor 16 $2" ;;
        floor128) echo "./threads_floor 128 $2" ;;
        uring) echo "$uring_floor $2" ;;
        walk1) echo "taskset -c 0 ./walk_floor $2" ;;
        scan1) echo "taskset -c 0 $scan $2" ;;
        threads1) echo "taskset -c 0 $scan --io=threads $2" ;;
        uring1) echo "taskset -c 0 $uring_floor $2" ;;
    esac
}

label_of() {  # kind
    case "$1" in
        walk) echo "walking floor: \`scan_walk_floor TREE\`, one thread" ;;
        scan) echo "\`QEVR_scan TREE\` (--io=auto: io_uring where it serves)" ;;
        threads) echo "\`QEVR_scan --io=threads TREE\`" ;;
        floor4) echo "four-thread floor: \`scan_threads_floor 4 TREE\`, lines in order" ;;
        floor16) echo "16-thread floor: \`scan_threads_floor 16 TREE\`" ;;
        floor128) echo "128-thread floor: \`scan_threads_floor 128 TREE\`, the disk's pace" ;;
        uring) echo "io_uring floor, one thread: \`scan_uring_floor TREE\`, linked open, read, close" ;;
        walk1) echo "one processor: \`taskset -c 0 scan_walk_floor TREE\`" ;;
        scan1) echo "one processor: \`taskset -c 0 QEVR_scan TREE\`" ;;
        threads1) echo "one processor: \`taskset -c 0 QEVR_scan --io=threads TREE\`" ;;
        uring1) echo "one processor: \`taskset -c 0 scan_uring_floor TREE\`, linked open, read, close" ;;
    esac
}

# The kinds timed warm and cold, in the order of the tables' rows; the
# io_uring floor's only where it was built. From a cold cache, 128 threads
# keep the disk as busy as it gets: its pace.
choose_kinds() {
    warm_kinds=(walk scan threads floor4 floor16 walk1 scan1 threads1 ${uring_floor:+uring1})
    cold_kinds=(walk scan threads scan1 floor4 floor16 floor128 ${uring_floor:+uring})
}
