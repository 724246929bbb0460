#pragma once

// QEVR_scan's side of the house rules: --expect and --expect-file taken
// into the rules the walk judges rows by, and their counts after the
// summary.

#include <span>

#include "scan_options.hpp"
#include "walk/house_rules.hpp"

namespace qevr::scan {

// Parses the rules of `sources` into `rules`, reading each file of them.
// A rule refused, or a file that cannot be read, is said on standard error
// (with the hint to --help for a rule); then false, a usage error.
[[nodiscard]] bool load_house_rules(std::span<const rule_source> sources, walk::house_rules& rules);

// One line on standard error for each rule, with the rows that broke it.
// The errno of a write that failed, 0 when all went out.
[[nodiscard]] int write_rule_counts(const walk::house_rules& rules);

}  // namespace qevr::scan
