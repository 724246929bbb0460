#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace qevr::testing {

// Names each case of a parameterised test after its `what` field.
struct case_name {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.what;
    }
};

// Prints a case as its `what` in test listings, rather than as raw bytes. A
// test file brings it in with `using testing::PrintTo;` beside its cases.
template <typename Case>
requires requires(const Case& c) {
    c.what;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

}  // namespace qevr::testing
