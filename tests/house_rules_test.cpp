// The house rules of an archive: what each rule says, what it takes a row
// to meet it, and what is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_name.hpp"
#include "walk/house_rules.hpp"
#include "walk/row_fields.hpp"

namespace qevr {
namespace {

using testing::PrintTo;

using walk::file_row;
using walk::row_status;
using walk::rule_fault;

void set_text(format_name_text& name, std::string_view text) {
    name.size = text.copy(name.bytes.data(), name.bytes.size());
}

// A plausible QEVRPCM4 row: 44100 Hz, stereo, 1 MB of data playing for
// 11,337 ms, 1,000,036 bytes with its comment "tape 7".
file_row recording() {
    file_row row;
    row.status = row_status::ok;
    set_text(row.header.format_name, "QEVRPCM4-FDC");
    row.header.frequency = 44100;
    row.header.channels = 2;
    row.header.data_length = 1'000'000;
    row.header.comment_length = 6;
    row.header.layout = header_layout::qevrpcm;
    std::string_view("tape 7").copy(row.comment.bytes.data(), 6);
    row.comment.size = 6;
    row.duration_ms.value = 11'337;
    row.file_size = 1'000'024;
    return row;
}

file_row with_format(std::string_view name) {
    file_row row = recording();
    set_text(row.header.format_name, name);
    return row;
}

file_row with_frequency(std::uint32_t frequency) {
    file_row row = recording();
    row.header.frequency = frequency;
    return row;
}

file_row with_channels(std::uint8_t channels) {
    file_row row = recording();
    row.header.channels = channels;
    return row;
}

file_row with_duration_ms(std::uint64_t milliseconds) {
    file_row row = recording();
    row.duration_ms.value = milliseconds;
    return row;
}

file_row without_comment() {
    file_row row = recording();
    row.comment.size = 0;
    return row;
}

file_row with_status(row_status status) {
    file_row row = recording();
    row.status = status;
    return row;
}

struct holds_case {
    const char* what;
    std::string rule;
    file_row row;
    bool holds;
};

class house_rule_holds : public ::testing::TestWithParam<holds_case> {};

TEST_P(house_rule_holds, judges_the_field_the_rule_names) {
    const walk::rule_parse parsed = walk::parse_house_rule(GetParam().rule);
    ASSERT_EQ(parsed.fault, rule_fault::none) << GetParam().rule;
    EXPECT_EQ(walk::rule_holds(parsed.rule, GetParam().row), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(
    rules, house_rule_holds,
    ::testing::Values(
        holds_case{"frequency_listed", "frequency=44100,48000", recording(), true},
        holds_case{"frequency_second_of_list", "frequency=48000,44100", recording(), true},
        holds_case{"frequency_not_listed", "frequency=48000,96000", recording(), false},
        holds_case{"frequency_range", "frequency=8000..48000", recording(), true},
        holds_case{"frequency_low_end_included", "frequency=44100..48000", recording(), true},
        holds_case{"frequency_high_end_included", "frequency=8000..44100", recording(), true},
        holds_case{"frequency_above_range", "frequency=8000..44099", recording(), false},
        holds_case{"frequency_below_range", "frequency=44101..", recording(), false},
        holds_case{"frequency_open_high", "frequency=8000..", with_frequency(4'000'000'000U), true},
        holds_case{"frequency_open_low", "frequency=..8000", with_frequency(8000), true},
        holds_case{"values_and_ranges_mixed", "frequency=8000, 22050..32000 ,48000",
                   with_frequency(32000), true},
        holds_case{"channels_mono", "channels=1", with_channels(1), true},
        holds_case{"channels_mono_of_stereo", "channels=1", recording(), false},
        holds_case{"channels_either", "channels=1,2", recording(), true},
        holds_case{"format_exact", "format=QEVRPCM4-FDC", recording(), true},
        holds_case{"format_other", "format=QEVRPCM5-EDC,ADPCM2", recording(), false},
        holds_case{"format_glob", "format=ADPCM*", with_format("ADPCM3"), true},
        holds_case{"format_glob_of_other", "format=ADPCM*", recording(), false},
        holds_case{"format_question_mark", "format=QEVRPCM?-*DC", recording(), true},
        holds_case{"format_bracket", "format=ADPCM[23]", with_format("ADPCM3"), true},
        // A pattern matches the whole name, and counts case.
        holds_case{"format_prefix_only", "format=QEVRPCM4", recording(), false},
        holds_case{"format_case", "format=qevrpcm4-fdc", recording(), false},
        holds_case{"data_length", "data_length=1..1000000", recording(), true},
        holds_case{"data_length_short", "data_length=1000001..", recording(), false},
        holds_case{"file_size", "file_size=1000024", recording(), true},
        holds_case{"comment_length", "comment_length=1..255", recording(), true},
        holds_case{"comment_length_none", "comment_length=0", recording(), false},
        holds_case{"duration_seconds", "duration=1s..3h", recording(), true},
        holds_case{"duration_milliseconds_edge", "duration=11337ms", recording(), true},
        holds_case{"duration_whole_seconds", "duration=11s..", recording(), true},
        holds_case{"duration_a_second_short", "duration=12s..", recording(), false},
        holds_case{"duration_one_millisecond_short", "duration=..11336ms", recording(), false},
        holds_case{"duration_minutes", "duration=1min..", with_duration_ms(60'000), true},
        holds_case{"duration_under_a_minute", "duration=1min..", with_duration_ms(59'999), false},
        holds_case{"duration_hours", "duration=..3h", with_duration_ms(10'800'000), true},
        holds_case{"duration_past_hours", "duration=..3h", with_duration_ms(10'800'001), false},
        holds_case{"comment_present", "comment=present", recording(), true},
        holds_case{"comment_present_missing", "comment=present", without_comment(), false},
        holds_case{"comment_absent", "comment=absent", without_comment(), true},
        holds_case{"comment_absent_there", "comment=absent", recording(), false},
        holds_case{"blanks_around", "  channels = 2 \r", recording(), true},
        // A truncated file still has every field of its header.
        holds_case{"truncated_judged", "duration=1s..", with_status(row_status::truncated), true},
        // A field the row has no value for meets no rule on it.
        holds_case{"implausible_has_no_duration", "duration=0ms..",
                   with_status(row_status::implausible), false},
        holds_case{"playing_time_beyond_count", "duration=0ms..",
                   [] {
                       file_row row = recording();
                       row.duration_ms.fits = false;
                       return row;
                   }(),
                   false},
        holds_case{"size_unknown", "file_size=0..",
                   [] {
                       file_row row = recording();
                       row.file_size.reset();
                       return row;
                   }(),
                   false}),
    testing::case_name{});

struct refused_case {
    const char* what;
    std::string rule;
    rule_fault fault;
};

class house_rule_refused : public ::testing::TestWithParam<refused_case> {};

TEST_P(house_rule_refused, says_why) {
    EXPECT_EQ(walk::parse_house_rule(GetParam().rule).fault, GetParam().fault) << GetParam().rule;
}

INSTANTIATE_TEST_SUITE_P(
    rules, house_rule_refused,
    ::testing::Values(
        refused_case{"no_equals", "frequency", rule_fault::no_field},
        refused_case{"no_field", "=44100", rule_fault::no_field},
        refused_case{"blank_field", " =44100", rule_fault::no_field},
        refused_case{"empty", "", rule_fault::no_field},
        refused_case{"unknown_field", "freq=44100", rule_fault::unknown_field},
        refused_case{"row_field_name", "duration_ms=100", rule_fault::unknown_field},
        refused_case{"field_case", "Frequency=44100", rule_fault::unknown_field},
        refused_case{"no_value", "frequency=", rule_fault::no_value},
        refused_case{"empty_item", "frequency=44100,,48000", rule_fault::no_value},
        refused_case{"trailing_comma", "channels=1,", rule_fault::no_value},
        refused_case{"range_without_ends", "frequency=..", rule_fault::no_value},
        refused_case{"empty_format", "format= ", rule_fault::no_value},
        refused_case{"letters", "frequency=44.1k", rule_fault::not_a_number},
        refused_case{"sign", "frequency=+44100", rule_fault::not_a_number},
        refused_case{"negative", "channels=-1", rule_fault::not_a_number},
        refused_case{"blank_inside", "frequency=44 100", rule_fault::not_a_number},
        refused_case{"three_dots", "frequency=1...2", rule_fault::not_a_number},
        refused_case{"beyond_64_bits", "file_size=18446744073709551616", rule_fault::too_large},
        refused_case{"top_of_64_bits", "file_size=..18446744073709551615", rule_fault::none},
        refused_case{"duration_beyond_64_bits", "duration=5124095576030432h",
                     rule_fault::too_large},
        refused_case{"duration_without_unit", "duration=60", rule_fault::needs_unit},
        refused_case{"duration_unknown_unit", "duration=1d", rule_fault::needs_unit},
        refused_case{"duration_unit_alone", "duration=s", rule_fault::not_a_number},
        refused_case{"duration_unit_case", "duration=1S", rule_fault::needs_unit},
        refused_case{"empty_range", "frequency=48000..44100", rule_fault::empty_range},
        refused_case{"empty_duration_range", "duration=1h..59min", rule_fault::empty_range},
        refused_case{"three_channels", "channels=3", rule_fault::never_holds},
        refused_case{"no_channels", "channels=0", rule_fault::never_holds},
        refused_case{"one_good_one_not", "channels=1,3", rule_fault::never_holds},
        refused_case{"channels_above_two", "channels=3..", rule_fault::never_holds},
        refused_case{"channels_reaching_in", "channels=0..5", rule_fault::none},
        refused_case{"zero_frequency", "frequency=0", rule_fault::never_holds},
        refused_case{"frequency_beyond_its_field", "frequency=4294967296..",
                     rule_fault::never_holds},
        refused_case{"no_data", "data_length=0", rule_fault::never_holds},
        refused_case{"comment_too_long", "comment_length=256", rule_fault::never_holds},
        refused_case{"comment_word", "comment=yes", rule_fault::present_absent},
        refused_case{"comment_list", "comment=present,absent", rule_fault::present_absent}),
    testing::case_name{});

TEST(house_rule_lines, reads_one_rule_a_line_and_leaves_out_comments) {
    const walk::rule_lines_parse parsed = walk::parse_house_rule_lines(
        "# The archive's rules\n"
        "\n"
        "frequency=44100,48000   # CD and DAT\r\n"
        "   \t\n"
        "format=QEVRPCM#4 #a pattern may hold a '#'\n"
        "channels=1,2");
    ASSERT_EQ(parsed.fault, rule_fault::none);
    ASSERT_EQ(parsed.rules.size(), 3U);
    EXPECT_EQ(parsed.rules[0].text, "frequency=44100,48000");
    EXPECT_EQ(parsed.rules[1].text, "format=QEVRPCM#4");
    EXPECT_EQ(parsed.rules[1].items[0].pattern, "QEVRPCM#4");
    EXPECT_EQ(parsed.rules[2].text, "channels=1,2");
}

TEST(house_rule_lines, names_the_first_line_refused) {
    const walk::rule_lines_parse parsed =
        walk::parse_house_rule_lines("channels=1\n# mono\n\nchannels=3 # oops\nfreq=1\n");
    EXPECT_EQ(parsed.fault, rule_fault::never_holds);
    EXPECT_EQ(parsed.line, 4U);
    EXPECT_EQ(parsed.rule, "channels=3");
}

TEST(house_rules, marks_the_fields_a_row_breaks_and_counts_each_rule) {
    walk::house_rules rules;
    for (const char* text :
         {"frequency=48000", "channels=2", "channels=1", "comment=absent", "duration=1min.."}) {
        rules.add(walk::parse_house_rule(text).rule);
    }
    file_row row = recording();
    rules.judge(row);
    const auto flags = walk::problem_flags(row);
    std::vector<std::string_view> named;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) {
            named.push_back(walk::problem_names[i]);
        }
    }
    EXPECT_EQ(named, (std::vector<std::string_view>{"expected_frequency", "expected_channels",
                                                    "expected_duration", "expected_comment"}));
    file_row mono = with_channels(1);
    rules.judge(mono);
    // Rows without a header are not judged: nothing is known of them.
    for (const row_status status : {row_status::open_failed, row_status::not_recognised,
                                    row_status::read_failed, row_status::list_failed}) {
        file_row bare;
        bare.status = status;
        rules.judge(bare);
        EXPECT_EQ(bare.unmet_rules, 0);
    }
    EXPECT_EQ(rules.breaches, (std::vector<std::uint64_t>{2, 1, 1, 2, 2}));
    EXPECT_EQ(rules.rows_breaking, 2U);
    file_row judged_twice = with_frequency(48000);
    judged_twice.unmet_rules = 0xFF;
    walk::house_rules none_broken;
    none_broken.add(walk::parse_house_rule("frequency=48000").rule);
    none_broken.judge(judged_twice);
    EXPECT_EQ(judged_twice.unmet_rules, 0);
    EXPECT_EQ(none_broken.rows_breaking, 0U);
}

}  // namespace
}  // namespace qevr
