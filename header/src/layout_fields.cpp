#include "layout_fields.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "big_endian.hpp"
#include "qevr/header_decoder.hpp"

namespace qevr {
namespace {

namespace fmt = header_format;

bool starts_with(const fmt::header_bytes& bytes, std::string_view magic) {
    // Compares as unsigned bytes, since a plain char may be signed. The magic's length sets how
    // many bytes are read.
    return std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char expected, std::uint8_t actual) {
                          return static_cast<std::uint8_t>(expected) == actual;
                      });
}

void append(format_name_text& name, std::string_view text) {
    // No check for room: the array must hold the longest name built here.
    for (const char c : text) {
        name.bytes[name.size++] = c;
    }
}

void append(format_name_text& name, std::uint8_t byte) {
    name.bytes[name.size++] = static_cast<char>(byte);
}

// The magic and its version character; a zero version byte adds nothing.
format_name_text plain_name(std::string_view magic, std::uint8_t version) {
    format_name_text name;
    append(name, magic);
    if (version != 0) {
        append(name, version);
    }
    return name;
}

format_name_text qevrpcm_name(std::uint8_t version) {
    format_name_text name = plain_name(fmt::qevrpcm::magic, version);
    if (version == '4' || version == '5') {
        append(name, "-");
        // Subtracting makes this character fall as the version rises: '5' gives one lower than
        // '4'.
        append(name, static_cast<std::uint8_t>(fmt::qevrpcm::suffix_base - version));
        append(name, fmt::qevrpcm::suffix_tail);
    }
    return name;
}

}  // namespace

std::optional<header_layout> recognise_layout(const fmt::header_bytes& bytes) {
    if (starts_with(bytes, fmt::adpcm::magic)) {
        return header_layout::adpcm;
    }
    if (starts_with(bytes, fmt::qevrpcm::magic)) {
        return header_layout::qevrpcm;
    }
    return std::nullopt;
}

audio_header decode_adpcm(const fmt::header_bytes& bytes, std::uint64_t data_length) {
    audio_header header;
    header.layout = header_layout::adpcm;
    header.version = bytes[fmt::adpcm::version_offset];
    header.frequency = read_be32(bytes, fmt::adpcm::frequency_offset);
    // Channels and comment length are not set here and keep audio_header's initial values.
    header.data_length = data_length;
    header.max_version = fmt::adpcm::max_version;
    header.format_name = plain_name(fmt::adpcm::magic, header.version);
    return header;
}

audio_header decode_qevrpcm(const fmt::header_bytes& bytes) {
    audio_header header;
    header.layout = header_layout::qevrpcm;
    header.version = bytes[fmt::qevrpcm::version_offset];
    header.frequency = read_be32(bytes, fmt::qevrpcm::frequency_offset);
    header.channels = bytes[fmt::qevrpcm::channels_offset];
    header.data_length = read_be32(bytes, fmt::qevrpcm::data_length_offset);
    header.comment_length = bytes[fmt::qevrpcm::comment_length_offset];
    header.max_version = fmt::qevrpcm::max_version;
    header.format_name = qevrpcm_name(header.version);
    return header;
}

std::uint64_t adpcm_data_length(std::optional<std::uint64_t> stream_size) {
    // Tested before subtracting, as an unsigned difference would wrap to a huge length.
    if (!stream_size || *stream_size < fmt::adpcm::header_size) {
        return 0;
    }
    return *stream_size - fmt::adpcm::header_size;
}

comment_text comment_from(const char* arrived, std::size_t size) {
    comment_text comment;
    const std::string_view text(arrived, std::min(size, max_comment_size));
    // With no zero byte find gives npos, so min falls back to the capped size; "ab\0c" gives 2.
    comment.size = std::min(text.find('\0'), text.size());
    std::copy_n(arrived, comment.size, comment.bytes.data());
    return comment;
}

fmt::header_bytes header_prefix(const void* bytes, std::size_t size) {
    fmt::header_bytes prefix{};
    if (bytes != nullptr) {
        std::copy_n(static_cast<const std::uint8_t*>(bytes), std::min(size, prefix.size()),
                    prefix.begin());
    }
    return prefix;
}

}  // namespace qevr
