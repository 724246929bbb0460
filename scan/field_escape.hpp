#pragma once

// A row's text fields are escaped by output's one escape loop, in the
// forms tsv, csv and json; these are its names where the row writer and
// the messages of QEVR_scan use them.

#include "output/text_escape.hpp"

namespace qevr::scan {

using output::for_each_escaped_piece;
using output::is_valid_utf8;
using output::text_form;

}  // namespace qevr::scan
