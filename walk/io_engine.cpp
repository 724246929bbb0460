#include "io_engine.hpp"

#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "uring_engine.hpp"

namespace qevr::walk {

std::optional<io_engine> engine_named(std::string_view name) {
    for (std::size_t i = 0; i < engine_names.size(); ++i) {
        if (name == engine_names[i]) {
            return static_cast<io_engine>(i);
        }
    }
    return std::nullopt;
}

void read_walked_files(probe_pool& pool, uring_engine& engine, std::size_t files,
                       const file_namer& name, const row_taker& take, const idle_work& idle) {
    if (engine.usable()) {
        engine.read_files(pool, files, name, take, idle);
        return;
    }
    read_walked_on_threads(pool, files, name, take, idle);
}

int open_given(const char* path) {
    return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

void read_given_files(probe_pool& pool, std::span<char* const> paths,
                      const std::optional<file_identity>& list, const wait_stop& waits,
                      const row_taker& take) {
    pool.run(
        paths.size(),
        [paths, &list, &waits](std::size_t index, file_row& row) {
            const int fd = open_given(paths[index]);
            if (fd < 0) {
                row = file_row{};
                row.error = errno;
                return probe_result::row;
            }
            const probe_result result = probe_file(fd, row, list, waits);
            ::close(fd);
            return result;
        },
        take);
}

}  // namespace qevr::walk
