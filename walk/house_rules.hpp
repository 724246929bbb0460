#pragma once

// An archive's house rules: what it asks of its recordings beyond a sound
// header, such as one sampling rate or a few, mono or stereo, certain
// formats, a playing time within bounds, a comment. A row that breaks one
// keeps its status, which is the header's own verdict; the fields whose
// rules it breaks are marked in the row, and each rule counts the rows
// that break it. Every face of a scan takes the same rules and the same
// judgement from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "file_row.hpp"

namespace qevr::walk {

struct walk_state;

// The fields a rule may name, in the order a row lists the rules it
// breaks. Each bit of file_row::unmet_rules stands for one.
enum class rule_field : std::uint8_t {
    format,
    frequency,
    channels,
    data_length,
    file_size,
    comment_length,
    duration,
    comment
};

// Indexed by rule_field: the names a rule gives them.
inline constexpr std::array<std::string_view, 8> rule_field_names{
    "format",    "frequency",      "channels", "data_length",
    "file_size", "comment_length", "duration", "comment"};

static_assert(rule_field_names.size() <= 8 * sizeof(file_row::unmet_rules));

// One value or range of a rule's list, both ends included; for the format,
// an fnmatch(3) pattern. A duration counts milliseconds.
struct rule_item {
    std::uint64_t low = 0;
    std::uint64_t high = std::numeric_limits<std::uint64_t>::max();
    std::string pattern;
};

struct house_rule {
    rule_field field = rule_field::format;
    std::string text;  // the rule as given, without the blanks around it
    // The rule holds when the field matches any of them.
    std::vector<rule_item> items;
    bool comment_present = true;  // for the comment: present, or absent
};

// Why a rule was refused.
enum class rule_fault {
    none,
    no_field,        // no "=", or nothing before it
    unknown_field,   // a name that is no field's
    no_value,        // an empty value, or a range with neither end
    not_a_number,    // what a number should be
    too_large,       // a number beyond 2^64 - 1 (in milliseconds, for a duration)
    needs_unit,      // a duration without its unit, or with one that is none
    empty_range,     // its low end above its high one
    never_holds,     // a value no plausible header can have
    present_absent,  // the comment takes present or absent
};

// Indexed by rule_fault: what is wrong with the rule, in words.
inline constexpr std::array<std::string_view, 10> rule_fault_texts{
    "",
    "a rule is FIELD=VALUES",
    "no such field (format, frequency, channels, data_length, file_size, comment_length, "
    "duration or comment)",
    "a value is missing",
    "not a whole number",
    "a number is too large",
    "a duration needs its unit: ms, s, min or h",
    "a range is empty",
    "no file with a plausible header can meet it",
    "the comment is present or absent"};

struct rule_parse {
    house_rule rule;
    rule_fault fault = rule_fault::none;
};

// FIELD=ITEM[,ITEM]..., blanks (spaces, tabs, carriage returns) around the
// name and each item ignored. An item is a value or a range LOW..HIGH with
// either end left out; a duration is a whole number and its unit (ms, s,
// min or h); a format is a pattern; the comment is present or absent. A
// rule no plausible header can meet (channels=3, frequency=0) is refused,
// as is any item of it that none can.
[[nodiscard]] rule_parse parse_house_rule(std::string_view text);

// The rules of a file of them: one a line, blank lines and comments (from
// a '#' at the start of a line or after a blank, to the line's end) left
// out. `fault` and `line` (counted from 1) tell the first line refused, and
// `rule` its text.
struct rule_lines_parse {
    std::vector<house_rule> rules;
    rule_fault fault = rule_fault::none;
    std::size_t line = 0;
    std::string_view rule;
};
[[nodiscard]] rule_lines_parse parse_house_rule_lines(std::string_view text);

// Whether `row`'s field meets `rule`. Only rows with a header are judged;
// a field the row has no value for (the playing time of an implausible
// header, the size of a pipe) meets no rule.
[[nodiscard]] bool rule_holds(const house_rule& rule, const file_row& row);

// The rules of a scan, and how many rows broke each.
struct house_rules {
    std::vector<house_rule> rules;
    std::vector<std::uint64_t> breaches;  // one for each rule
    std::uint64_t rows_breaking = 0;      // the rows that broke any

    void add(house_rule rule);
    [[nodiscard]] bool empty() const { return rules.empty(); }

    // Marks in `row` the fields whose rules it breaks, and counts them.
    void judge(file_row& row);
};

// Makes the walk judge each row by `rules` before its sink takes it; the
// rules must outlive the walk. Set the sink first.
void judge_rows_of_walk(walk_state& state, house_rules& rules);

}  // namespace qevr::walk
