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

    std::array<char, capacity> bytes{};
    std::size_t size = 0;

    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// One decoded header. The defaults are what a field holds when the layout
// does not store it: an ADPCM header has one channel and no comment.
struct audio_header {
    format_name_text format_name;
    std::uint8_t version = 0;  // an ASCII character, compared by its code
    std::uint32_t frequency = 0;
    std::uint8_t channels = 1;
    // 64 bits wide because an ADPCM file's data length is its size minus
    // the header, and files of 4 GiB and more exist.
    std::uint64_t data_length = 0;
    std::uint8_t comment_length = 0;
    std::uint8_t max_version = '3';
    bool valid = true;
};

enum class header_status { ok, open_failed, not_recognised };

// A comment holds at most 255 bytes, so one fixed buffer of 256 always fits
// it and its terminating zero.
struct comment_text {
    std::array<char, 256> bytes{};
    std::size_t size = 0;

    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// Playing time; seconds is always below 60 and minutes is not folded into
// hours. Minutes is 64 bits wide for data lengths beyond 4 GiB.
struct duration {
    std::uint64_t minutes = 0;
    std::uint32_t seconds = 0;
};

}  // namespace qevr
