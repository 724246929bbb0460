#include "scan_state.hpp"

#include <sys/resource.h>

#include "memory_exhaustion.hpp"
#include "stop_signals.hpp"

namespace qevr::scan {

void prepare_descriptors(scan_state& state) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
    }
    walk::budget_descriptors(state.walk, walk::free_descriptors());
}

void write_rows_of_walk(scan_state& state) {
    state.walk.sink = [&state](std::string_view path, const walk::file_row& row) {
        {
            const rows_in_use in_use;
            write_row(state.out, state.form, path, row);
        }
        state.progress.count(row);
        state.any_row = true;
        if (row.status != walk::row_status::ok) {
            state.all_ok = false;
        }
        return !state.out.failed && stop_signal() == 0;
    };
    // A wait for a FIFO's writer ends when a stop signal comes.
    state.walk.waits.requested = [](void*) { return stop_signal() != 0; };
}

}  // namespace qevr::scan
