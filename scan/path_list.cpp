#include "path_list.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
    // The whole paths of each read are scanned as one run, on threads when
    // they are many: 16 KiB hold some 400 paths of 40 bytes. A larger chunk
    // starts threads less often, but a long list would then touch more
    // memory than a short one; this much stays within a tenth.
    std::array<char, 16384> chunk;
    std::string carried;  // a path begun in an earlier chunk
    std::vector<char*> paths;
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
        const std::string_view rest(chunk.data(), static_cast<std::size_t>(count));
        std::size_t start = rest.find('\0');
        if (start == std::string_view::npos) {
            carried.append(rest);
            continue;
        }
        // The first path ends here, and may have begun in an earlier chunk;
        // the others are whole in this one, each ended by its zero byte.
        carried.append(rest.data(), start);
        paths.assign(1, carried.data());
        for (std::size_t end = rest.find('\0', ++start); end != std::string_view::npos;
             end = rest.find('\0', start)) {
            paths.push_back(chunk.data() + start);
            start = end + 1;
        }
        scan_paths(state, paths);
        carried.assign(rest.substr(start));
    }
    if (readable && !carried.empty() && !state.out.failed) {
        scan_path(state, carried.c_str());
    }
    if (list_fd != STDIN_FILENO) {
        ::close(list_fd);
    }
    return readable;
}

}  // namespace qevr::scan
