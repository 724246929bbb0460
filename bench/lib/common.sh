# shellcheck shell=bash
# What every part of the benchmarks uses: the Debian packages they need,
# their progress lines, numbers with thousands separators, the median of a
# column of numbers, and the reference figures and targets of
# bench/reference.tsv.

# Installs from Debian's packages what is missing of the COMMAND:PACKAGE
# pairs, and of the PACKAGES named alone, which have no command to look
# for.
install_missing() {  # COMMAND:PACKAGE or PACKAGE ...
    local missing=() wanted
    for wanted in "$@"; do
        case "$wanted" in
            *:*) command -v "${wanted%%:*}" >/dev/null 2>&1 || missing+=("${wanted#*:}") ;;
            *) dpkg-query -W -f='${Status}' "$wanted" 2>/dev/null | grep -q 'install ok installed' ||
                missing+=("$wanted") ;;
        esac
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "installing: ${missing[*]}" >&2
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
    fi
}

started=$(date +%s)
say() { echo "[$(( $(date +%s) - started )) s] $*" >&2; }

thousands() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

# The middle one of COUNT numbers on standard input (the lower of the two
# middle ones of an even count).
median_of() {  # count
    sort -n | sed -n "$(( ($1 + 1) / 2 ))p"
}

# Every figure the tables use must be in the file, so that a figure missing
# stops the run before anything is measured rather than blanks a verdict.
declare -A reference
load_reference() {  # file, then the names it must hold
    local file=$1 name value
    shift
    while IFS=$'\t' read -r name value _; do
        case "$name" in
            '' | '#'*) continue ;;
        esac
        reference[$name]=$value
    done < "$file"
    for name in "$@"; do
        [ -n "${reference[$name]:-}" ] || { echo "$file gives no $name" >&2; exit 1; }
    done
}
