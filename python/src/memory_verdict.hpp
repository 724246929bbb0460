#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qevr/file_inspection.hpp"

namespace qevr::python {

// The verdict inspect_descriptor gives for a file holding `bytes` (its first
// `size` bytes, or all of them) whose whole size is `stream_size`, or
// unknown as for a pipe: the same status, header, comment, problems,
// playing time and truncation. `bytes` may be null when `size` is 0.
[[nodiscard]] file_inspection inspect_memory(const void* bytes, std::size_t size,
                                             std::optional<std::uint64_t> stream_size);

}  // namespace qevr::python
