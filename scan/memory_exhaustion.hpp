#pragma once

#include "output/output_buffer.hpp"

namespace qevr::scan {

// Makes a failed allocation end the scan, and the rows found so far kept:
// the whole rows buffered in `rows` are written, then the message, and
// the status is that of rows that cannot be written. Only the calling
// thread, which owns `rows`, ever writes them: another thread that runs
// out (a reader ahead, a large folder's, the progress line's) hands the
// end over to it and waits for it, and the owner ends the scan as soon as
// it is between rows, even while it waits for that thread. Until this
// goes away; an allocation that fails after it ends the process all the
// same, with the message alone.
class end_scan_when_memory_runs_out {
public:
    explicit end_scan_when_memory_runs_out(output::output_buffer& rows);
    end_scan_when_memory_runs_out(const end_scan_when_memory_runs_out&) = delete;
    end_scan_when_memory_runs_out& operator=(const end_scan_when_memory_runs_out&) = delete;
    ~end_scan_when_memory_runs_out();
};

// Held by the owner while it changes or writes the rows: a hand-over that
// comes meanwhile waits for the end of it.
class rows_in_use {
public:
    rows_in_use();
    rows_in_use(const rows_in_use&) = delete;
    rows_in_use& operator=(const rows_in_use&) = delete;
    ~rows_in_use();
};

}  // namespace qevr::scan
