// The rows QEVR_scan writes for cases no file in a test can reach: a
// playing time beyond 2^64 - 1 ms needs an ADPCM file of petabytes, and
// an error the C library has no name for no call gives. And the ids the
// field visitor hands with the fields, by which every sink chooses what it
// writes.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "row_format.hpp"
#include "support/case_name.hpp"
#include "walk/row_fields.hpp"

namespace qevr {
namespace {

using scan::output_form;
using testing::PrintTo;

// What write_row writes for `row`, read back through a pipe.
std::string written(output_form form, const scan::file_row& row) {
    std::array<int, 2> fds{};
    EXPECT_EQ(::pipe(fds.data()), 0);
    output::output_buffer out;
    out.fd = fds[1];
    scan::write_row(out, form, "p", row);
    EXPECT_TRUE(flush(out));
    ::close(fds[1]);
    std::string text;
    std::array<char, 4096> chunk{};
    for (ssize_t count; (count = ::read(fds[0], chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    return text;
}

// An ADPCM file of 2^60 bytes at 1 Hz, as the library finds it: its
// samples fit in 64 bits, its milliseconds do not, and the count it gives
// is the largest 64-bit number, flagged as not fitting.
scan::file_row petabytes_row() {
    scan::file_row row;
    row.status = scan::row_status::ok;
    row.header.format_name.bytes = {'A', 'D', 'P', 'C', 'M', '2'};
    row.header.format_name.size = 6;
    row.header.frequency = 1;
    row.header.data_length = std::uint64_t{1} << 60U;
    row.file_size = row.header.data_length + 10;
    row.duration_ms = {.value = std::numeric_limits<std::uint64_t>::max(), .fits = false};
    return row;
}

struct beyond_case {
    const char* what;
    output_form form;
    std::string row;
};

class row_beyond_64_bits : public ::testing::TestWithParam<beyond_case> {};

TEST_P(row_beyond_64_bits, leaves_the_playing_time_empty) {
    EXPECT_EQ(written(GetParam().form, petabytes_row()), GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(
    forms, row_beyond_64_bits,
    ::testing::Values(
        beyond_case{"tsv", output_form::tsv,
                    "p\tok\tADPCM2\t1\t1\t1152921504606846976\t1152921504606846986\t0\t\t\t\t\n"},
        beyond_case{"csv", output_form::csv,
                    "p,ok,ADPCM2,1,1,1152921504606846976,1152921504606846986,0,,,,\r\n"},
        beyond_case{"json", output_form::json,
                    "{\"path\":\"p\",\"status\":\"ok\",\"format\":\"ADPCM2\",\"frequency\":1,"
                    "\"channels\":1,\"data_length\":1152921504606846976,"
                    "\"file_size\":1152921504606846986,\"comment_length\":0,\"duration_ms\":null,"
                    "\"problems\":[],\"comment\":null,\"error\":null}\n"}),
    testing::case_name{});

TEST(row_within_64_bits, gives_the_largest_playing_time_that_fits) {
    scan::file_row row = petabytes_row();
    row.duration_ms.fits = true;
    EXPECT_EQ(written(output_form::tsv, row),
              "p\tok\tADPCM2\t1\t1\t1152921504606846976\t1152921504606846986\t0\t"
              "18446744073709551615\t\t\t\n");
}

struct error_case {
    const char* what;
    scan::row_status status;
    int error;
    std::string tsv;  // the row's last field
    std::string json;
};

class row_error : public ::testing::TestWithParam<error_case> {};

TEST_P(row_error, names_the_error_of_a_row_that_failed) {
    scan::file_row row;
    row.status = GetParam().status;
    row.error = GetParam().error;
    const std::string tsv = written(output_form::tsv, row);
    EXPECT_EQ(tsv.substr(tsv.rfind('\t') + 1), GetParam().tsv + "\n");
    const std::string json = written(output_form::json, row);
    EXPECT_EQ(json.substr(json.rfind(':') + 1), GetParam().json + "}\n");
}

INSTANTIATE_TEST_SUITE_P(
    errors, row_error,
    ::testing::Values(
        error_case{"open_failed", scan::row_status::open_failed, ENOENT, "ENOENT", "\"ENOENT\""},
        error_case{"read_failed", scan::row_status::read_failed, EIO, "EIO", "\"EIO\""},
        error_case{"list_failed", scan::row_status::list_failed, ENOMEM, "ENOMEM", "\"ENOMEM\""},
        // No name: its number, after an E that keeps it one word.
        error_case{"unnamed", scan::row_status::open_failed, 4242, "E4242", "\"E4242\""},
        error_case{"unnamed_of_many_digits", scan::row_status::read_failed,
                   std::numeric_limits<int>::max(), "E2147483647", "\"E2147483647\""},
        // Only a failure has an error, and only one that gave its errno.
        error_case{"none_given", scan::row_status::open_failed, 0, "", "null"},
        error_case{"not_recognised", scan::row_status::not_recognised, EIO, "", "null"}),
    testing::case_name{});

// The ids of the fields as the visitor hands them over, whatever their
// values.
struct field_ids {
    std::vector<walk::field> ids;

    void text(walk::field id, std::string_view /*value*/) { ids.push_back(id); }
    void word(walk::field id, std::string_view /*value*/) { ids.push_back(id); }
    void number(walk::field id, std::uint64_t /*value*/) { ids.push_back(id); }
    void none(walk::field id) { ids.push_back(id); }
    void problems(walk::field id, const scan::file_row& /*row*/) { ids.push_back(id); }
};

struct status_case {
    const char* what;
    scan::row_status status;
};

class field_visitor : public ::testing::TestWithParam<status_case> {};

// A sink that writes a field by its id writes it where its name says only
// if every field comes once, under its own id, in the order of the names.
TEST_P(field_visitor, names_every_field_once_in_the_order_of_its_name) {
    scan::file_row row = petabytes_row();
    row.status = GetParam().status;
    row.error = EIO;
    field_ids sink;
    walk::for_each_field("p", row, sink);
    ASSERT_EQ(sink.ids.size(), walk::field_names.size());
    for (std::size_t i = 0; i < sink.ids.size(); ++i) {
        EXPECT_EQ(walk::name_of(sink.ids[i]), walk::field_names[i]) << "field " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    statuses, field_visitor,
    ::testing::Values(status_case{"ok", scan::row_status::ok},
                      status_case{"implausible", scan::row_status::implausible},
                      status_case{"open_failed", scan::row_status::open_failed},
                      status_case{"not_recognised", scan::row_status::not_recognised},
                      status_case{"read_failed", scan::row_status::read_failed},
                      status_case{"truncated", scan::row_status::truncated},
                      status_case{"list_failed", scan::row_status::list_failed}),
    testing::case_name{});

}  // namespace
}  // namespace qevr
