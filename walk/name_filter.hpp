#pragma once

#include <string_view>
#include <vector>

namespace qevr::walk {

// Which of the regular files met in a walk are read, by base name, as GNU
// grep's --include and --exclude choose: a file is read when it matches
// some include pattern (or there is none) and no exclude pattern. Paths
// given on the command line or in a list are always read.
struct name_filter {
    // fnmatch(3) patterns, matched with no flags: '*' matches a leading dot
    // too. They point into argv, which outlives the scan.
    std::vector<const char*> includes;
    std::vector<const char*> excludes;

    [[nodiscard]] bool wanted(std::string_view base_name) const;
};

}  // namespace qevr::walk
