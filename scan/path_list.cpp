#include "path_list.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "call_retry.hpp"
#include "memory_exhaustion.hpp"
#include "stop_signals.hpp"

namespace qevr::scan {
namespace {

// The kernel refuses a path this long or longer, so no more of a name is
// worth holding, however long the list leaves it unended.
constexpr std::size_t longest_kept = PATH_MAX;

// Appends to a name begun in an earlier read what fits below longest_kept.
void keep(std::string& name, std::string_view piece) {
    name.append(piece.substr(0, longest_kept - std::min(name.size(), longest_kept)));
}

// A list that is not a regular file is read once: a path naming it, such as
// /dev/stdin for a pipe, would read the rest of the list as a file.
std::optional<walk::file_identity> identity_to_avoid(int list_fd) {
    struct stat status {};
    if (::fstat(list_fd, &status) != 0 || S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return walk::file_identity{status.st_dev, status.st_ino};
}

}  // namespace

int open_path_list(const char* name) {
    if (std::strcmp(name, "-") == 0) {
        return STDIN_FILENO;
    }
    return ::open(name, O_RDONLY | O_NOCTTY);
}

bool scan_path_list(scan_state& state, int list_fd) {
    state.walk.list = identity_to_avoid(list_fd);
    // The whole paths of each read are scanned as one run, on threads when
    // they are many: 16 KiB hold some 400 paths of 40 bytes. A larger chunk
    // starts threads less often, but a long list would then touch more
    // memory than a short one; this much stays within a tenth.
    std::array<char, 16384> chunk;
    std::string carried;  // a path begun in an earlier chunk
    std::vector<char*> paths;
    bool readable = true;
    bool first = true;
    call_retry interrupted;
    while (!state.walk.stopped) {
        const ssize_t count = ::read(list_fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR && stop_signal() != 0) {
            break;  // the list is sound: the scan was asked to stop
        }
        if (count < 0 && errno == EINTR && interrupted.again()) {
            continue;
        }
        if (count < 0) {
            readable = false;
            break;
        }
        if (first) {
            const rows_in_use in_use;
            write_heading(state.out, state.form);
            first = false;
        }
        if (count == 0) {
            break;
        }
        const std::string_view rest(chunk.data(), static_cast<std::size_t>(count));
        std::size_t start = rest.find('\0');
        if (start == std::string_view::npos) {
            keep(carried, rest);
            continue;
        }
        // The first path ends here, and may have begun in an earlier chunk;
        // the others are whole in this one, each ended by its zero byte, and
        // cut where one is too long.
        keep(carried, rest.substr(0, start));
        paths.assign(1, carried.data());
        for (std::size_t end = rest.find('\0', ++start); end != std::string_view::npos;
             end = rest.find('\0', start)) {
            if (end - start > longest_kept) {
                chunk[start + longest_kept] = '\0';
            }
            paths.push_back(chunk.data() + start);
            start = end + 1;
        }
        walk::walk_paths(state.walk, paths);
        carried.clear();
        keep(carried, rest.substr(start));
    }
    if (readable && !carried.empty() && !state.walk.stopped) {
        walk::walk_path(state.walk, carried.data());
    }
    if (list_fd != STDIN_FILENO) {
        ::close(list_fd);
    }
    return readable;
}

}  // namespace qevr::scan
