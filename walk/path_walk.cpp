#include "path_walk.hpp"

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "file_probe.hpp"
#include "io_engine.hpp"
#include "tree_walk.hpp"

namespace qevr::walk {
namespace {

// walk_paths with the index among all the paths given of paths[0].
void walk_paths_from(walk_state& state, std::span<char* const> paths, std::size_t first) {
    while (!paths.empty() && !state.stopped) {
        if (state.pool.threads_for(paths.size()) == 1) {
            for (std::size_t i = 0; i < paths.size() && !state.stopped; ++i) {
                state.given = first + i;
                walk_path(state, paths[i]);
            }
            return;
        }
        // A directory ends the run: its walk needs the threads, and its rows
        // come in its place. So does a file that found no descriptor free,
        // to be tried again alone. The paths after it are read in a run of
        // their own, those read ahead of it again.
        std::size_t stop = paths.size();
        read_given_files(state.pool, paths, state.list, state.waits,
                         [&](std::size_t index, probe_result result, const file_row& row) {
                             if (result == probe_result::directory || out_of_descriptors(row)) {
                                 stop = index;
                                 return false;
                             }
                             state.given = first + index;
                             hand_over(state, paths[index], row);
                             return !state.stopped;
                         });
        if (stop == paths.size()) {
            return;
        }
        state.given = first + stop;
        walk_path(state, paths[stop]);
        paths = paths.subspan(stop + 1);
        first += stop + 1;
    }
}

}  // namespace

void walk_path(walk_state& state, const char* path) {
    file_row row;
    const int fd = open_given(path);
    if (fd < 0) {
        row.error = errno;
        hand_over(state, path, row);
        return;
    }
    if (probe_file(fd, row, state.list, state.waits) == probe_result::row) {
        ::close(fd);
        hand_over(state, path, row);
        return;
    }
    walk_tree(state, path, fd);
}

void walk_listed(walk_state& state, const char* folder, std::span<const std::string> names) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        hand_over(state, folder, failure_row(row_status::open_failed, errno));
        return;
    }
    read_listed_files(state, folder, fd, names);
}

void walk_paths(walk_state& state, std::span<char* const> paths) {
    walk_paths_from(state, paths, 0);
}

void walk_given(walk_state& state, std::span<char* const> paths,
                std::span<const listed_names> listed) {
    const auto is_listed = [listed](std::size_t i) {
        return i < listed.size() && listed[i].has_value();
    };
    for (std::size_t first = 0; first < paths.size() && !state.stopped;) {
        if (is_listed(first)) {
            state.given = first;
            walk_listed(state, paths[first], *listed[first]);
            ++first;
            continue;
        }
        std::size_t end = first + 1;
        while (end < paths.size() && !is_listed(end)) {
            ++end;
        }
        walk_paths_from(state, paths.subspan(first, end - first), first);
        first = end;
    }
}

}  // namespace qevr::walk
