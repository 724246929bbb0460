#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qevr/audio_header.hpp"

namespace qevr {

// A comment holds at most 255 bytes, so one fixed buffer of 256 always fits
// it and its terminating zero.
struct comment_text {
    std::array<char, 256> bytes{};
    std::size_t size = 0;

    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// Owns the input file from read_header until close. The comment is read
// later from the same open file, where the header left the position.
class header_reader {
public:
    header_reader() = default;
    header_reader(const header_reader&) = delete;
    header_reader& operator=(const header_reader&) = delete;
    ~header_reader();

    // After ok and after not_recognised the file stays open until close().
    header_status read_header(const char* path, audio_header& header);

    // Call only after ok, with the header's comment_length. A comment cut
    // short by the end of the file holds only the bytes that arrived; the
    // text ends at its first zero byte.
    comment_text read_comment(std::uint8_t comment_length);

    // Closes the file if one is open; calling it again does nothing.
    void close();

private:
    int fd_ = -1;
};

}  // namespace qevr
