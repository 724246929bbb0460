#pragma once

#include "output/output_buffer.hpp"
#include "progress.hpp"
#include "row_format.hpp"
#include "walk/path_walk.hpp"

namespace qevr::scan {

// One run of QEVR_scan: the walk, and where its rows go.
struct scan_state {
    walk::walk_state walk;
    output::output_buffer out;
    output_form form = output_form::tsv;
    bool all_ok = true;      // no row so far had another status than ok
    bool any_row = false;    // a file, or a folder that failed, gave a row
    scan_progress progress;  // counts every row written
};

// Raises the soft limit on open descriptors to the hard limit, as tools
// that walk large trees do, and gives the walk what is then free.
void prepare_descriptors(scan_state& state);

// Makes the walk's rows lines of the state's output, counted by its
// progress; the walk stops once they cannot be written, or at the row a
// stop signal comes in.
void write_rows_of_walk(scan_state& state);

}  // namespace qevr::scan
