#include "path_list.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace qevr::scan {

int open_path_list(const char* name) {
    if (std::strcmp(name, "-") == 0) {
        return STDIN_FILENO;
    }
    return ::open(name, O_RDONLY | O_NOCTTY);
}

bool scan_path_list(scan_state& state, int list_fd) {
    // One page: a long list costs more reads, but the memory a run touches
    // stays the same for a list of any length.
    std::array<char, 4096> chunk;
    std::string path;  // the path read so far, across chunk boundaries
    bool readable = true;
    while (!state.out.failed) {
        const ssize_t count = ::read(list_fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            readable = count == 0;
            break;
        }
        std::string_view rest(chunk.data(), static_cast<std::size_t>(count));
        for (std::size_t end = rest.find('\0'); end != std::string_view::npos && !state.out.failed;
             end = rest.find('\0')) {
            path.append(rest.data(), end);
            scan_path(state, path.c_str());
            path.clear();
            rest.remove_prefix(end + 1);
        }
        path.append(rest);
    }
    if (readable && !path.empty() && !state.out.failed) {
        scan_path(state, path.c_str());
    }
    if (list_fd != STDIN_FILENO) {
        ::close(list_fd);
    }
    return readable;
}

}  // namespace qevr::scan
