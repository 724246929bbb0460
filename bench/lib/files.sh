# shellcheck shell=bash
# bench/scan's 10,000 QEVRPCM and 10,000 WAV files of 1 KiB, in q and w of
# the work folder (the current directory).

# A mono 16-bit WAV file of 1 KiB, as one.qevr is (44 header bytes, 490
# samples).
make_one_wav() {
    # The input side needs the rate too, or sox synthesises at 48 kHz and resamples.
    sox -V1 -r 8000 -n -r 8000 -b 16 -c 1 one.wav synth 490s sine 440 vol 0.5
    [ "$(stat -c %s one.wav)" = 1024 ] || { echo "the WAV file is not 1 KiB" >&2; exit 1; }
}

# The 10,000 files of each format. Sets qevr_paths and wav_paths to the
# paths of q's and w's files, one space after each, for command lines.
make_files() {
    make_one_qevr
    make_one_wav
    copies one.qevr 10000 q
    copies one.wav 10000 w
    qevr_paths=$(printf '%s ' q/*)
    wav_paths=$(printf '%s ' w/*)
    printf '%s\n' q/* > q.list
}
