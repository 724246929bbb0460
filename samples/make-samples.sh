#!/usr/bin/env bash
# Writes the sample files beside this script. Every number in a header is
# unsigned and stored most significant byte first.
set -euo pipefail
cd "$(dirname "$0")"

# ADPCM, version 2 (4 samples a byte), 200 Hz, then 3300 bytes of audio
# data: 13200 samples, 66 seconds.
{
    printf 'ADPCM2'
    printf '\x00\x00\x00\xc8'
    head -c 3300 /dev/zero | tr '\0' '\125'
} > voice.adpcm

# QEVRPCM, version 4 (2 samples a byte), 8000 Hz, 2 channels, a stored data
# length of 960000 bytes (two minutes), and a 36-byte comment. The audio
# data itself is left out: the tool reads no further than the comment.
comment='Recorded for the QEVR_info examples.'
{
    printf 'QEVRPCM4'
    printf '\x00\x00\x1f\x40'
    printf '\x02'
    printf '\x00\x0e\xa6\x00'
    printf "\\$(printf '%03o' "${#comment}")"
    printf '%s' "$comment"
} > greeting.qevr

# QEVRPCM, version 5, 22050 Hz, but 3 channels: the header is reported field
# by field and fails the plausibility check, so no duration is printed.
{
    printf 'QEVRPCM5'
    printf '\x00\x00\x56\x22'
    printf '\x03'
    printf '\x00\x01\x00\x00'
    printf '\x0b'
    printf 'three-voice'
} > implausible.qevr
