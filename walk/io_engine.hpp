#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "file_probe.hpp"
#include "probe_pool.hpp"

namespace qevr::walk {

// How the regular files a walk meets are read: `automatic` through io_uring
// where the kernel allows it and on threads alone where it does not,
// `uring` and `threads` by the one named. The thread engine is probe_pool's
// (probe_pool.hpp), the other uring_engine (uring_engine.hpp); this is the
// one door to both.
enum class io_engine { automatic, uring, threads };

// Indexed by io_engine, as QEVR_scan's --io and Python's io= name them.
inline constexpr std::array<std::string_view, 3> engine_names{"auto", "uring", "threads"};

// The engine of that name, if any is.
[[nodiscard]] std::optional<io_engine> engine_named(std::string_view name);

class uring_engine;

// A run of the regular files a walk met, in one directory or several, as
// the walk reads it: through `engine` when it is usable, else on the pool's
// threads with probe_walked_file. The same results and rows either way,
// handed to `take` in order; the calling thread runs `idle` while the next
// row is not in.
void read_walked_files(probe_pool& pool, uring_engine& engine, std::size_t files,
                       const file_namer& name, const row_taker& take, const idle_work& idle = {});

// Opens a path from the command line or a list as given (a symbolic link
// is followed), but without waiting for a FIFO's writer: one with none
// reads as empty.
[[nodiscard]] int open_given(const char* path);

// A run of paths given, each opened with open_given and probed with
// probe_file against `list` and `waits`, on the pool's threads, their
// results handed to `take` in order. Whatever engine is chosen: a path
// given may be a link, a FIFO or a pipe, which io_uring's batches, made
// for a walk's regular files, do not open.
void read_given_files(probe_pool& pool, std::span<char* const> paths,
                      const std::optional<file_identity>& list, const wait_stop& waits,
                      const row_taker& take);

}  // namespace qevr::walk
