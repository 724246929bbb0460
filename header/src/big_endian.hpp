#pragma once

#include <cstddef>
#include <cstdint>

#include "header_format.hpp"

namespace qevr {

// Builds the value from single bytes, so neither the host's byte order nor
// the field's alignment matters.
[[nodiscard]] constexpr std::uint32_t read_be32(const header_format::header_bytes& bytes,
                                                std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) << 24U |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 16U |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8U |
           static_cast<std::uint32_t>(bytes[offset + 3]);
}

}  // namespace qevr
