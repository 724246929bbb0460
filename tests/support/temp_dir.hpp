#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qevr::testing {

using bytes = std::vector<std::uint8_t>;

// A fresh folder for one test's fixtures, removed with everything in it.
class temp_dir {
public:
    temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Writes `content` to a file of that name in the folder; returns its path.
    std::filesystem::path write(std::string_view name, const bytes& content) const;

private:
    std::filesystem::path path_;
};

bytes to_bytes(std::string_view text);

}  // namespace qevr::testing
