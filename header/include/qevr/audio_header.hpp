#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qevr {

// The longest name is "QEVRPCM4-FDC"; it is kept inline so that decoding a
// header never allocates.
struct format_name_text {
    static constexpr std::size_t capacity = 12;

    std::array<char, capacity> bytes{};  // only the first `size` are the name
    std::size_t size = 0;

    // The name as text; it may hold any byte the version held but zero.
    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// Which of the two layouts a header was decoded from, told by its magic.
enum class header_layout {
    adpcm,    // "ADPCM": 10 bytes, no channel count, no data length, no comment
    qevrpcm,  // "QEVRPCM": 18 bytes, then a comment of up to 255 bytes
};

// One decoded header. The defaults are what a field holds when the layout
// does not store it: an ADPCM header has one channel and no comment.
struct audio_header {
    format_name_text format_name;  // the magic, the version and any suffix
    std::uint8_t version = 0;      // an ASCII character, compared by its code
    std::uint32_t frequency = 0;   // samples per second per channel
    std::uint8_t channels = 1;
    // Bytes of audio data. 64 bits wide because an ADPCM file's data length
    // is its size minus the header, and files of 4 GiB and more exist.
    std::uint64_t data_length = 0;
    std::uint8_t comment_length = 0;  // bytes of comment the header announces
    std::uint8_t max_version = '3';   // the highest version the layout admits
    bool valid = true;                // cleared by check_header
    header_layout layout = header_layout::adpcm;
};

// The outcome of reading or decoding a header.
enum class header_status {
    ok,              // a header was recognised and decoded
    open_failed,     // the file could not be opened
    not_recognised,  // the first bytes match neither magic
    read_failed,     // reading failed (EIO and the like): nothing is known of the file
};

// A comment holds at most 255 bytes, so one fixed buffer of 256 always fits
// it and its terminating zero.
struct comment_text {
    std::array<char, 256> bytes{};  // only the first `size` are the text
    std::size_t size = 0;

    // The comment's bytes as stored, up to the first zero byte.
    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// Playing time; seconds is always below 60 and minutes is not folded into
// hours. Minutes is 64 bits wide for data lengths beyond 4 GiB.
struct duration {
    std::uint64_t minutes = 0;  // whole minutes
    std::uint32_t seconds = 0;  // the whole seconds beyond them, 0 to 59
};

}  // namespace qevr
