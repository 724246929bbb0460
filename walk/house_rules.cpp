#include "house_rules.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "name_filter.hpp"
#include "walk_state.hpp"

namespace qevr::walk {
namespace {

constexpr std::string_view blanks = " \t\r";

std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(blanks) + 1 - start);
}

constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// What a header that passes the plausibility check can hold in each
// numeric field: a frequency and audio data, one or two channels, and
// what the header's field is wide enough for.
struct field_domain {
    std::uint64_t low = 0;
    std::uint64_t high = most;
};

field_domain domain_of(rule_field field) {
    switch (field) {
    case rule_field::frequency:
        return {1, std::numeric_limits<decltype(audio_header::frequency)>::max()};
    case rule_field::channels:
        return {1, 2};
    case rule_field::data_length:
        return {1, most};
    case rule_field::comment_length:
        return {0, std::numeric_limits<decltype(audio_header::comment_length)>::max()};
    case rule_field::format:
    case rule_field::file_size:
    case rule_field::duration:
    case rule_field::comment:
        break;
    }
    return {};
}

struct parsed_value {
    std::uint64_t value = 0;
    rule_fault fault = rule_fault::none;
};

parsed_value whole_number(std::string_view text) {
    parsed_value parsed;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed.value);
    if (error == std::errc::result_out_of_range) {
        parsed.fault = rule_fault::too_large;
    } else if (text.empty() || error != std::errc{} || stop != end) {
        parsed.fault = rule_fault::not_a_number;
    }
    return parsed;
}

struct time_unit {
    std::string_view name;
    std::uint64_t milliseconds;
};
constexpr std::array<time_unit, 4> time_units{
    {{"ms", 1}, {"s", 1'000}, {"min", 60'000}, {"h", 3'600'000}}};

// A whole number and its unit, in milliseconds.
parsed_value duration_ms(std::string_view text) {
    const std::size_t unit_start = std::min(text.find_first_not_of("0123456789"), text.size());
    parsed_value parsed = whole_number(text.substr(0, unit_start));
    if (parsed.fault != rule_fault::none) {
        return parsed;
    }
    const std::string_view unit = text.substr(unit_start);
    const auto* const known = std::find_if(time_units.begin(), time_units.end(),
                                           [unit](const time_unit& u) { return u.name == unit; });
    if (known == time_units.end()) {
        parsed.fault = rule_fault::needs_unit;
    } else if (parsed.value > most / known->milliseconds) {
        parsed.fault = rule_fault::too_large;
    } else {
        parsed.value *= known->milliseconds;
    }
    return parsed;
}

parsed_value value_of(rule_field field, std::string_view text) {
    return field == rule_field::duration ? duration_ms(text) : whole_number(text);
}

// A value or LOW..HIGH, either end left out.
rule_fault parse_range(rule_field field, std::string_view text, rule_item& item) {
    const std::size_t dots = text.find("..");
    const std::string_view low = trimmed(text.substr(0, dots));
    const std::string_view high =
        dots == std::string_view::npos ? low : trimmed(text.substr(dots + 2));
    if (low.empty() && high.empty()) {
        return rule_fault::no_value;
    }
    for (const auto& [end_text, end] : {std::pair{low, &item.low}, std::pair{high, &item.high}}) {
        if (end_text.empty()) {
            continue;
        }
        const parsed_value parsed = value_of(field, end_text);
        if (parsed.fault != rule_fault::none) {
            return parsed.fault;
        }
        *end = parsed.value;
    }
    if (item.low > item.high) {
        return rule_fault::empty_range;
    }
    const field_domain domain = domain_of(field);
    if (item.high < domain.low || item.low > domain.high) {
        return rule_fault::never_holds;
    }
    return rule_fault::none;
}

rule_fault parse_items(std::string_view values, house_rule& rule) {
    if (rule.field == rule_field::comment) {
        const std::string_view word = trimmed(values);
        if (word != "present" && word != "absent") {
            return rule_fault::present_absent;
        }
        rule.comment_present = word == "present";
        return rule_fault::none;
    }
    for (;;) {
        const std::size_t comma = values.find(',');
        const std::string_view text = trimmed(values.substr(0, comma));
        rule_item item;
        if (text.empty()) {
            return rule_fault::no_value;
        }
        if (rule.field == rule_field::format) {
            item.pattern = text;
        } else if (const rule_fault fault = parse_range(rule.field, text, item);
                   fault != rule_fault::none) {
            return fault;
        }
        rule.items.push_back(std::move(item));
        if (comma == std::string_view::npos) {
            return rule_fault::none;
        }
        values.remove_prefix(comma + 1);
    }
}

std::optional<rule_field> field_named(std::string_view name) {
    const auto* const found = std::find(rule_field_names.begin(), rule_field_names.end(), name);
    if (found == rule_field_names.end()) {
        return std::nullopt;
    }
    return static_cast<rule_field>(found - rule_field_names.begin());
}

// The value a row shows in the field, as its number; none where the row
// shows none. The playing time is as the row's duration_ms has it.
std::optional<std::uint64_t> number_in(rule_field field, const file_row& row) {
    const audio_header& header = row.header;
    switch (field) {
    case rule_field::frequency:
        return header.frequency;
    case rule_field::channels:
        return header.channels;
    case rule_field::data_length:
        return header.data_length;
    case rule_field::file_size:
        return row.file_size;
    case rule_field::comment_length:
        return header.comment_length;
    case rule_field::duration:
        if (row.status != row_status::implausible && row.duration_ms.fits) {
            return row.duration_ms.value;
        }
        return std::nullopt;
    case rule_field::format:
    case rule_field::comment:
        break;
    }
    return std::nullopt;
}

bool format_matches(const house_rule& rule, const file_row& row) {
    // Matched as a walk matches names, byte by byte whatever the locale.
    name_filter patterns;
    for (const rule_item& item : rule.items) {
        patterns.includes.push_back(item.pattern.c_str());
    }
    return patterns.wanted(row.header.format_name.view());
}

// Where a comment starts in a line of a file of rules: at a '#' that
// starts the line or follows a blank.
std::size_t comment_start(std::string_view line) {
    for (std::size_t at = line.find('#'); at != std::string_view::npos;
         at = line.find('#', at + 1)) {
        if (at == 0 || blanks.find(line[at - 1]) != std::string_view::npos) {
            return at;
        }
    }
    return line.size();
}

}  // namespace

rule_parse parse_house_rule(std::string_view text) {
    rule_parse parsed;
    text = trimmed(text);
    parsed.rule.text = text;
    const std::size_t equals = text.find('=');
    const std::string_view name =
        trimmed(text.substr(0, equals == std::string_view::npos ? 0 : equals));
    if (name.empty()) {
        parsed.fault = rule_fault::no_field;
        return parsed;
    }
    const std::optional<rule_field> field = field_named(name);
    if (!field) {
        parsed.fault = rule_fault::unknown_field;
        return parsed;
    }
    parsed.rule.field = *field;
    parsed.fault = parse_items(text.substr(equals + 1), parsed.rule);
    return parsed;
}

rule_lines_parse parse_house_rule_lines(std::string_view text) {
    rule_lines_parse parsed;
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::string_view rule = trimmed(line.substr(0, comment_start(line)));
        if (rule.empty()) {
            continue;
        }
        rule_parse one = parse_house_rule(rule);
        if (one.fault != rule_fault::none) {
            parsed.fault = one.fault;
            parsed.line = number;
            parsed.rule = rule;
            return parsed;
        }
        parsed.rules.push_back(std::move(one.rule));
    }
    return parsed;
}

bool rule_holds(const house_rule& rule, const file_row& row) {
    if (rule.field == rule_field::format) {
        return format_matches(rule, row);
    }
    if (rule.field == rule_field::comment) {
        return row.comment.view().empty() != rule.comment_present;
    }
    const std::optional<std::uint64_t> value = number_in(rule.field, row);
    return value &&
           std::any_of(rule.items.begin(), rule.items.end(), [&value](const rule_item& item) {
               return item.low <= *value && *value <= item.high;
           });
}

void house_rules::add(house_rule rule) {
    rules.push_back(std::move(rule));
    breaches.push_back(0);
}

void house_rules::judge(file_row& row) {
    row.unmet_rules = 0;
    if (!has_header(row.status)) {
        return;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!rule_holds(rules[i], row)) {
            row.unmet_rules |=
                static_cast<std::uint8_t>(1U << static_cast<unsigned>(rules[i].field));
            ++breaches[i];
        }
    }
    if (row.unmet_rules != 0) {
        ++rows_breaking;
    }
}

void judge_rows_of_walk(walk_state& state, house_rules& rules) {
    state.sink = [&rules, next = std::move(state.sink)](std::string_view path,
                                                        const file_row& row) {
        file_row judged = row;
        rules.judge(judged);
        return next(path, judged);
    };
}

}  // namespace qevr::walk
