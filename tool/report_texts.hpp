#pragma once

// Every text the tool prints, exactly as printed. "%s" takes a text from
// outside (a path, the format name or the comment), "%lu" an unsigned
// decimal number; all other bytes are printed unchanged, including the blank
// before some line feeds.

#include "report_text.hpp"

namespace qevr::info::report_texts {

inline constexpr report_text usage{"\nUsage: QEVR_info <QEVRPCM_file>\n\n"};
inline constexpr report_text open_failed{"\nFile not found...!!!\n\n"};
// Names only QEVRPCM, although ADPCM headers are recognised as well.
inline constexpr report_text not_recognised{"\n%s: Not QEVRPCM format!\n\n"};

inline constexpr report_text name{"\n%s\n"};
inline constexpr report_text frequency{"frequency = %lu \n"};
inline constexpr report_text channels{"channels = %lu \n"};
inline constexpr report_text data_length{"audio data length = %lu \n"};
inline constexpr report_text comment_length{"comment length = %lu \n"};
inline constexpr report_text duration{"\nDuration:- %lu:%lu \n"};
inline constexpr report_text separator{"\n"};
inline constexpr report_text comment_heading{"\nComment:-\n"};
inline constexpr report_text comment{"%s\n\n"};

}  // namespace qevr::info::report_texts
