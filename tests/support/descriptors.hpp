#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace qevr::testing {

// How many descriptors this process holds, to tell that a call closed what
// it opened.
inline std::ptrdiff_t open_descriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
}

}  // namespace qevr::testing
