#pragma once

namespace qevr::info::exit_status {

inline constexpr int ok = 0;
// Every failure shares one status: no argument, file not opened, file not
// recognised, report not written.
inline constexpr int failure = 5;

}  // namespace qevr::info::exit_status
